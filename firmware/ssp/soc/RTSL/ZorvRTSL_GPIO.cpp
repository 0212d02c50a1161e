/*
 * Pin set-up. Initialisation writes every pin register of each group from the pin words of its
 * state record (taken from the board table when one is given) and hooks the group's interrupt
 * line. The pin interrupt dispatch is installed but stays dormant: no pin interrupt is enabled
 * in the GPIO blocks and IRQ is masked for the whole run.
 */
#include "ZorvRTSL_GPIO.h"

#include "ZorvCSL_RCT.h"
#include "ZorvCSL_RTC.h"
#include "ZorvRTSL_VIC.h"

static_assert(sizeof(ZORV_GPIO_PIN_GROUP_s) == 40, "ten pin words per group");
static_assert(sizeof(ZORV_GPIO_PIN_GROUP_CONFIG_s) == 160, "four groups");
static_assert(offsetof(ZORV_RTSL_GPIO_CTRL_s, DriveStrength) == 32, "state record");
static_assert(offsetof(ZORV_RTSL_GPIO_CTRL_s, IntID) == 40, "state record");
static_assert(offsetof(ZORV_RTSL_GPIO_CTRL_s, pISR) == 44, "state record");
static_assert(offsetof(ZORV_RTSL_GPIO_CTRL_s, GPIO_IsrTable) == 48, "state record");
// The record ends in 32 handler pointers of four bytes each: 48 + 32 * 4 = 176. Two bytes of
// padding follow the 16-bit IntID, which puts pISR at 44.
static_assert(sizeof(ZORV_RTSL_GPIO_CTRL_s) == 176, "state record");

#define GPIO_PINS_PER_GROUP 32u
#define GPIO_PIN_NUMBER_MASK 0x0FFFu
// A pin id carries the pin number in its low 12 bits and the function number above them: 0x3025 is
// pin 37 with function 3.
#define GPIO_PIN_FUNC_SHIFT 12u
#define GPIO_CLEAR_ALL_INTS 0xFFFFFFFFu
#define GPIO_GROUP1_RESERVED_INIT 0x2000u

extern "C" {

// Declared ahead because the state table below stores their addresses.
static void GPIO_Group0Isr(int IntID);
static void GPIO_Group1Isr(int IntID);
static void GPIO_Group2Isr(int IntID);
static void GPIO_Group3Isr(int IntID);

// Default pin words, which stay in force until a board table replaces them. The three function
// words are read as bit columns: 0x07FF0000 in the third word gives pins 16 to 26 function 4, and
// 0x06000000 in group 2's first word gives pins 89 and 90 function 1.
ZORV_RTSL_GPIO_CTRL_s ZorvRTSL_GpioCtrl[ZORV_NUM_GPIO_GROUP] = {
    {{0, 0, 0x07FF0000u}, 0, 0xFFFFFFFFu, 0, 0, 0, {0, 0}, ZORV_VIC_INT_ID10_GPIO0, GPIO_Group0Isr, {}},
    {{0x003FC07Cu, 0x60BFC000u, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0, 0}, ZORV_VIC_INT_ID11_GPIO1,
     GPIO_Group1Isr, {}},
    {{0x06000000u, 0, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0, 0}, ZORV_VIC_INT_ID30_GPIO2, GPIO_Group2Isr, {}},
    {{0, 0, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0, 0}, ZORV_VIC_INT_ID29_GPIO3, GPIO_Group3Isr, {}},
};

ZORV_GPIO_GROUP_ISR_f ZorvRTSL_GpioIsrCallBack;

/* Serves the lowest pending pin of a group: its handler (if any), then its pending bit. */
static void GPIO_IntHandler(UINT32 PinGroup)
{
    ZORV_GPIO_REG_s *pGpio = pZorvGPIO_Reg[PinGroup];
    UINT32 Bit;

    for (Bit = 0; Bit < GPIO_PINS_PER_GROUP; Bit++) {
        if ((pGpio->IntStatus.Data & (1u << Bit)) != 0) {
            break;
        }
    }
    // Nothing is pending, so the clear register is left untouched.
    if (Bit == GPIO_PINS_PER_GROUP) {
        return;
    }
    ZORV_GPIO_ISR_f pIsr = ZorvRTSL_GpioCtrl[PinGroup].GPIO_IsrTable[Bit];
    if (pIsr != nullptr) {
        // The handler gets the global pin number, so bit 5 of group 2 arrives as pin 69. Its
        // pending bit is still set while it runs.
        pIsr(static_cast<ZORV_GPIO_PIN_ID_e>(PinGroup * GPIO_PINS_PER_GROUP + Bit));
    }
    ZORV_GPIO_INT_CLEAR_REG_u Clear;
    Clear.Data = pGpio->IntClear.Data;
    // Adds this pin's bit alone; other pending pins keep theirs for a later entry.
    Clear.Data |= 1u << Bit;
    pGpio->IntClear.Data = Clear.Data;
}

// A group entry receives only the interrupt line number, so each group has its own entry that
// supplies the group index.
static void GPIO_Group0Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(ZORV_GPIO_GROUP0);
}

static void GPIO_Group1Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(ZORV_GPIO_GROUP1);
}

static void GPIO_Group2Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(ZORV_GPIO_GROUP2);
}

static void GPIO_Group3Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(ZORV_GPIO_GROUP3);
}

}  // extern "C"

namespace {

void GpioEnableGroup(ZORV_GPIO_REG_s *pGpio)
{
    ZORV_GPIO_ENABLE_REG_u En;

    // Goes through a copy of the whole word, so the register's other bits are written back as
    // read.
    En.Data = pGpio->Enable.Data;
    En.Bits.Enable = 1;
    pGpio->Enable.Data = En.Data;
}

// Leaves IntID, pISR and the handler table alone, as a board table has none of them. The copied
// words replace the defaults for good: a later initialisation with NULL applies them again.
void GpioTakePinWords(ZORV_RTSL_GPIO_CTRL_s *pCtrl, const ZORV_GPIO_PIN_GROUP_s *pCfg)
{
    for (UINT32 i = 0; i < 3; i++) {
        pCtrl->Function[i] = pCfg->Function[i];
    }
    pCtrl->Direction = pCfg->Direction;
    pCtrl->Mask = pCfg->Mask;
    pCtrl->State = pCfg->State;
    pCtrl->PullEnable = pCfg->PullEnable;
    pCtrl->PullSelect = pCfg->PullSelect;
    pCtrl->DriveStrength[0] = pCfg->DriveStrength[0];
    pCtrl->DriveStrength[1] = pCfg->DriveStrength[1];
}

void GpioApplyGroup(UINT32 Group)
{
    ZORV_GPIO_REG_s *pGpio = pZorvGPIO_Reg[Group];
    ZORV_RTSL_GPIO_CTRL_s *pCtrl = &ZorvRTSL_GpioCtrl[Group];

    GpioEnableGroup(pGpio);
    ZorvCSL_GpioSetPinGrpFunc(Group, pCtrl->Function);
    pGpio->PinDirection.Data = pCtrl->Direction;
    pGpio->PinMask.Data = pCtrl->Mask;
    pGpio->PinLevel.Data = pCtrl->State;
    // Pull settings sit in the RTC block and drive strengths in the RCT block, both indexed by
    // group, not in the group's own GPIO registers.
    _pZorvRTC_Reg->GpioPullEn[Group].Data = pCtrl->PullEnable;
    _pZorvRTC_Reg->GpioPullDir[Group].Data = pCtrl->PullSelect;
    pZorvRCT_Reg->IoCtrlGpioDS[Group].DS0.Data = pCtrl->DriveStrength[0];
    pZorvRCT_Reg->IoCtrlGpioDS[Group].DS1.Data = pCtrl->DriveStrength[1];
    // Stale pending bits and old handlers go before the line is enabled below. Handlers installed
    // earlier are therefore lost on a repeated initialisation.
    pGpio->IntClear.Data = GPIO_CLEAR_ALL_INTS;
    for (UINT32 i = 0; i < GPIO_PINS_PER_GROUP; i++) {
        pCtrl->GPIO_IsrTable[i] = nullptr;
    }

    /* A repeated initialisation finds the slot taken: the hook is refused, the enable repeated. */
    const ZORV_VIC_INT_ID_e IntID = static_cast<ZORV_VIC_INT_ID_e>(pCtrl->IntID);
    ZorvRTSL_VicIsrHook(IntID, pCtrl->IntID, ZORV_VIC_INT_HIGH_LEVEL_TRIGGER, pCtrl->pISR);
    ZorvRTSL_VicIntEnable(IntID);
}

}  // namespace

extern "C" void ZorvRTSL_GpioInit(ZORV_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig)
{
    ZorvRTSL_GpioIsrCallBack = nullptr;
    if (pGpioGroupConfig != nullptr) {
        // All four records are filled before the first register is written.
        for (UINT32 Group = 0; Group < ZORV_NUM_GPIO_GROUP; Group++) {
            GpioTakePinWords(&ZorvRTSL_GpioCtrl[Group], &pGpioGroupConfig->PinGroup[Group]);
        }
    }
    for (UINT32 Group = 0; Group < ZORV_NUM_GPIO_GROUP; Group++) {
        GpioApplyGroup(Group);
    }
    pZorvGPIO_Reg[ZORV_GPIO_GROUP1]->Reserved = GPIO_GROUP1_RESERVED_INIT;
    GpioEnableGroup(pZorvGPIO_Reg[ZORV_GPIO_GROUP1]);
}

extern "C" int ZorvRTSL_GpioConfigAltFunc(ZORV_GPIO_PIN_ID_e GpioPinID)
{
    const UINT32 Pin = GpioPinID & GPIO_PIN_NUMBER_MASK;
    // Checked before the group is derived, so the register table is never indexed past group 3.
    // The last valid pin, 113, is bit 17 of that group.
    if (Pin >= ZORV_NUM_GPIO_PIN) {
        return -1;
    }
    const UINT32 Group = Pin / GPIO_PINS_PER_GROUP;
    const UINT32 BitPos = Pin % GPIO_PINS_PER_GROUP;
    // For id 0x2031 the pin is 49, hence group 1, bit 17, and the function is 2.
    const UINT32 AltFunc = static_cast<UINT32>(GpioPinID) >> GPIO_PIN_FUNC_SHIFT;
    ZORV_GPIO_REG_s *pGpio = pZorvGPIO_Reg[Group];
    ZORV_GPIO_PIN_MASK_REG_u Mask;

    // Only this pin's mask bit is cleared, before its function is switched. The state record's
    // mask word is not updated, so a later ZorvRTSL_GpioInit overwrites the change.
    Mask.Data = pGpio->PinMask.Data;
    Mask.Data &= ~(1u << BitPos);
    pGpio->PinMask.Data = Mask.Data;

    ZorvCSL_GpioEnableAltFunc(Group, BitPos, AltFunc);
    return 0;
}

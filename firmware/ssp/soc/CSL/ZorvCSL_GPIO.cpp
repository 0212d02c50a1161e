/*
 * Places the GPIO groups and the pin multiplexer at their fixed addresses and selects pin
 * functions, either for a whole group or for one pin. A pin's function number is spread over three
 * words, one bit in each, so both setters write all three and then pulse the shared latch. Neither
 * setter checks its arguments, and both update shared registers in several steps, so calls must
 * not interleave.
 */
#include "ZorvCSL_GPIO.h"

static_assert(sizeof(ZORV_GPIO_PIN_LEVEL_REG_u) == 4 && sizeof(ZORV_IOMUX_PIN_FUNC_REG_u) == 4,
              "pin registers are one word");
static_assert(offsetof(ZORV_GPIO_REG_s, PinLevel) == 0x00, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, PinDirection) == 0x04, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntType) == 0x08, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntDualEdge) == 0x0C, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntPolarity) == 0x10, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntEnable) == 0x14, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, Reserved) == 0x18, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntStatusRaw) == 0x1C, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntStatus) == 0x20, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, IntClear) == 0x24, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, PinMask) == 0x28, "GPIO map");
static_assert(offsetof(ZORV_GPIO_REG_s, Enable) == 0x2C, "GPIO map");
static_assert(sizeof(ZORV_GPIO_REG_s) == 0x30, "GPIO map");
static_assert(sizeof(ZORV_IOMUX_PIN_CONFIG_REG_s) == 12, "three function words per group");
static_assert(offsetof(ZORV_IOMUX_REG_s, RegSet[1].RegValLow) == 0x0C, "IOMUX map");
static_assert(offsetof(ZORV_IOMUX_REG_s, RegSet[3].RegValHi) == 0x2C, "IOMUX map");
static_assert(offsetof(ZORV_IOMUX_REG_s, Reserved) == 0x30, "IOMUX map");
static_assert(offsetof(ZORV_IOMUX_REG_s, RegCtrl) == 0xF0, "IOMUX map");

extern "C" {

// Indexed by group, that is pin / 32. The bases are not evenly spaced, so they cannot be computed
// from the group number.
ZORV_GPIO_REG_s *const pZorvGPIO_Reg[ZORV_NUM_GPIO_GROUP] = {
    reinterpret_cast<ZORV_GPIO_REG_s *>(0xE8009000u),
    reinterpret_cast<ZORV_GPIO_REG_s *>(0xE800A000u),
    reinterpret_cast<ZORV_GPIO_REG_s *>(0xE800E000u),
    reinterpret_cast<ZORV_GPIO_REG_s *>(0xE8010000u),
};

ZORV_IOMUX_REG_s *const pZorvIOMUX_Reg = reinterpret_cast<ZORV_IOMUX_REG_s *>(0xE8016000u);

}  // extern "C"

namespace {

/* The multiplexer takes the function words only on a set-then-clear of RegCtrl.Enable. */
void IomuxLatch(void)
{
    ZORV_IOMUX_CTRL_REG_u Ctrl;

    // Read, change, write keeps the other bits of the control register as they were; the word is
    // read afresh before Enable is cleared.
    Ctrl.Data = pZorvIOMUX_Reg->RegCtrl.Data;
    Ctrl.Bits.Enable = 1;
    pZorvIOMUX_Reg->RegCtrl.Data = Ctrl.Data;
    Ctrl.Data = pZorvIOMUX_Reg->RegCtrl.Data;
    Ctrl.Bits.Enable = 0;
    pZorvIOMUX_Reg->RegCtrl.Data = Ctrl.Data;
}

}  // namespace

// Replaces the words outright, so pPinFuncs must hold three words describing all 32 pins of the
// group, including those meant to keep their function. PinGroup must be 0 to 3.
extern "C" int ZorvCSL_GpioSetPinGrpFunc(UINT32 PinGroup, UINT32 *pPinFuncs)
{
    ZORV_IOMUX_PIN_CONFIG_REG_s *pSet = &pZorvIOMUX_Reg->RegSet[PinGroup];

    pSet->RegValLow.Data = pPinFuncs[0];
    pSet->RegValMid.Data = pPinFuncs[1];
    pSet->RegValHi.Data = pPinFuncs[2];
    IomuxLatch();
    return 0;
}

/* Clears the pin's high bit before the middle one is written and sets it last, in the order the
 * multiplexer expects for a pin changing function. */
extern "C" int ZorvCSL_GpioEnableAltFunc(UINT32 PinGroup, UINT32 BitPos, UINT32 AltFunc)
{
    ZORV_IOMUX_PIN_CONFIG_REG_s *pSet = &pZorvIOMUX_Reg->RegSet[PinGroup];
    // BitPos must be 0 to 31, since a shift by 32 or more is undefined. For GPIO_PIN_55_NAND_CE
    // the caller passes group 1, bit 23 and function 2, which leaves the pin's low bit 0, middle
    // bit 1 and high bit 0.
    const UINT32 PinBit = 1u << BitPos;
    ZORV_IOMUX_PIN_FUNC_REG_u Val;

    Val.Data = pSet->RegValLow.Data;
    // Only this pin's bit is replaced; the other 31 pins of the group keep theirs, unlike in
    // ZorvCSL_GpioSetPinGrpFunc.
    Val.Data = (Val.Data & ~PinBit) | ((AltFunc & 1u) << BitPos);
    pSet->RegValLow.Data = Val.Data;

    Val.Data = pSet->RegValHi.Data;
    Val.Data &= ~PinBit;
    pSet->RegValHi.Data = Val.Data;

    Val.Data = pSet->RegValMid.Data;
    Val.Data = (Val.Data & ~PinBit) | (((AltFunc >> 1) & 1u) << BitPos);
    pSet->RegValMid.Data = Val.Data;

    Val.Data = pSet->RegValHi.Data;
    // An OR is enough because the bit was cleared above. Only functions 4 to 7 set it again.
    Val.Data |= ((AltFunc >> 2) & 1u) << BitPos;
    pSet->RegValHi.Data = Val.Data;

    IomuxLatch();
    return 0;
}

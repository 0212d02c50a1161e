/*
 * PLL register layer. A PLL takes a new control word, fraction or scaler only on a 0, 1, 0 pulse
 * of the word's WriteEnable; the load sequence therefore writes each word, pulses it, and holds
 * the VCO clamped (and the divider bypassed) while the new settings are taken.
 */
#include "ZorvCSL_PLL.h"

static_assert(sizeof(ZORV_PLL_REGS_VAL_s) == 24, "six words");
static_assert(offsetof(ZORV_PLL_REGS_VAL_s, Fraction) == 12, "table order");
static_assert(offsetof(ZORV_PLL_REGS_VAL_s, Postscaler) == 20, "table order");

#define RCT(Offset) (ZORV_RCT_BASE_ADDR + (Offset))

#define PLL_CTRL2_ABILITY_LOADING 0x0010u
#define PLL_SHORT_WAIT_COUNT 0xFFF
#define PLL_SETTLE_WAIT_COUNT 40000
#define PLL_PULSE_TRAIN_COUNT 8u

extern "C" const UINT32 PllCtrlRegsAddrTable[ZORV_NUM_PLL][ZORV_NUM_PLL_REG] = {
    /* Ctrl      Ctrl2       Ctrl3       Fraction    Prescaler   Postscaler */
    {RCT(0x0C0), RCT(0x13C), RCT(0x140), RCT(0x0C4), RCT(0x0C8), RCT(0x0CC)}, /* VOUT_LCD */
    {RCT(0x4AC), RCT(0x4B4), RCT(0x4B8), RCT(0x4B0), 0, 0},                   /* SD */
    {RCT(0x024), RCT(0x11C), RCT(0x120), RCT(0x028), RCT(0x04C), RCT(0x030)}, /* SENSOR */
    {RCT(0x0E4), RCT(0x108), RCT(0x10C), RCT(0x0E8), 0, RCT(0x1F4)},          /* IDSP */
    {RCT(0x0DC), RCT(0x110), RCT(0x114), RCT(0x0E0), 0, 0},                   /* DDRIO */
    {RCT(0x000), RCT(0x100), RCT(0x104), RCT(0x004), 0, 0},                   /* CORE */
    {RCT(0x054), RCT(0x124), RCT(0x12C), RCT(0x058), RCT(0x060), RCT(0x05C)}, /* AUDIO */
    {RCT(0x164), RCT(0x150), RCT(0x154), RCT(0x168), RCT(0x170), 0},          /* HDMI */
    {RCT(0x264), RCT(0x26C), RCT(0x270), RCT(0x268), 0, 0},                   /* CORTEX */
    {RCT(0x520), RCT(0x528), RCT(0x52C), RCT(0x524), 0, RCT(0x534)},          /* ENET */
};

extern "C" {

/* Counts down from Count through 0: Count + 1 passes. One out-of-line function for every wait,
 * so that a probe on its entry sees each wait and its count. */
__attribute__((noipa)) static void PllWait(INT32 Count)
{
    for (volatile INT32 Counter = Count; Counter >= 0; Counter = Counter - 1) {
    }
}

}  // extern "C"

namespace {

volatile UINT32 *PllReg(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REG_e Reg)
{
    return reinterpret_cast<volatile UINT32 *>(PllCtrlRegsAddrTable[PllIdx][Reg]);
}

bool PllHasReg(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REG_e Reg)
{
    return PllCtrlRegsAddrTable[PllIdx][Reg] != 0;
}

void PllWriteCtrl(ZORV_PLL_IDX_e PllIdx, const ZORV_PLL_REGS_VAL_s *pRegs)
{
    *PllReg(PllIdx, ZORV_PLL_REG_CTRL) = pRegs->Ctrl.Data;
}

/* 0, 1, 0 on a scaler's WriteEnable, with a short wait after each of the first two writes. */
void PllPulseScaler(volatile UINT32 *pReg, ZORV_JDIV_SCALER_REG_u *pScaler)
{
    pScaler->Bits.WriteEnable = 0;
    *pReg = pScaler->Data;
    PllWait(PLL_SHORT_WAIT_COUNT);
    pScaler->Bits.WriteEnable = 1;
    *pReg = pScaler->Data;
    PllWait(PLL_SHORT_WAIT_COUNT);
    pScaler->Bits.WriteEnable = 0;
    *pReg = pScaler->Data;
}

}  // namespace

extern "C" int ZorvCSL_PllGetRegsVal(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REGS_VAL_s *pRegsVal)
{
    pRegsVal->Ctrl.Data = *PllReg(PllIdx, ZORV_PLL_REG_CTRL);
    pRegsVal->Ctrl2.Data = *PllReg(PllIdx, ZORV_PLL_REG_CTRL2);
    pRegsVal->Ctrl3.Data = *PllReg(PllIdx, ZORV_PLL_REG_CTRL3);
    pRegsVal->Fraction = PllHasReg(PllIdx, ZORV_PLL_REG_FRACTION)
                             ? static_cast<INT32>(*PllReg(PllIdx, ZORV_PLL_REG_FRACTION))
                             : 0;
    if (PllHasReg(PllIdx, ZORV_PLL_REG_PRESCALER)) {
        pRegsVal->Prescaler.Data = *PllReg(PllIdx, ZORV_PLL_REG_PRESCALER);
    } else {
        pRegsVal->Prescaler.Data = 0;
    }
    if (PllHasReg(PllIdx, ZORV_PLL_REG_POSTSCALER)) {
        pRegsVal->Postscaler.Data = *PllReg(PllIdx, ZORV_PLL_REG_POSTSCALER);
    } else {
        pRegsVal->Postscaler.Data = 0;
    }
    pRegsVal->Prescaler.Bits.WriteEnable = 0;
    pRegsVal->Postscaler.Bits.WriteEnable = 0;
    return 0;
}

extern "C" int ZorvCSL_PllSetRegsVal(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REGS_VAL_s *pOldRegsVal,
                                     ZORV_PLL_REGS_VAL_s *pNewRegsVal)
{
    ZORV_PLL_REGS_VAL_s *pNew = pNewRegsVal;
    volatile UINT32 *pCtrl2 = PllReg(PllIdx, ZORV_PLL_REG_CTRL2);
    volatile UINT32 *pCtrl3 = PllReg(PllIdx, ZORV_PLL_REG_CTRL3);
    const bool PoweringUp = pOldRegsVal->Ctrl.Bits.PowerDown != 0;

    /* Clamp the VCO and bypass the divider while the new settings go in. */
    pNew->Ctrl3.Bits.VcoClamp = 1;
    pNew->Ctrl3.Bits.BypassJDiv = 1;
    *pCtrl3 = pNew->Ctrl3.Data;
    pNew->Ctrl2.Bits.CtrlAbility = PLL_CTRL2_ABILITY_LOADING;
    *pCtrl2 = pNew->Ctrl2.Data;

    if (PoweringUp) {
        pNew->Ctrl.Bits.PowerDown = 0;
        pNew->Ctrl.Bits.ForcePllReset = 0;
        PllWriteCtrl(PllIdx, pNew);
        PllWait(PLL_SHORT_WAIT_COUNT);
        pNew->Ctrl.Bits.ForcePllReset = 1;
        PllWriteCtrl(PllIdx, pNew);
        PllWait(PLL_SHORT_WAIT_COUNT);
        pNew->Ctrl.Bits.ForcePllReset = 0;
        PllWriteCtrl(PllIdx, pNew);
    }

    if (PllHasReg(PllIdx, ZORV_PLL_REG_FRACTION)) {
        *PllReg(PllIdx, ZORV_PLL_REG_FRACTION) = static_cast<UINT32>(pNew->Fraction);
        /* A fraction of 0 leaves fractional mode for good: the mode is read back next time. */
        if (pNew->Ctrl.Bits.FractionalMode != 0 && pNew->Fraction == 0) {
            pNew->Ctrl.Bits.FractionalMode = 0;
        }
    }
    if (PllHasReg(PllIdx, ZORV_PLL_REG_PRESCALER)) {
        PllPulseScaler(PllReg(PllIdx, ZORV_PLL_REG_PRESCALER), &pNew->Prescaler);
    }
    if (PllHasReg(PllIdx, ZORV_PLL_REG_POSTSCALER)) {
        PllPulseScaler(PllReg(PllIdx, ZORV_PLL_REG_POSTSCALER), &pNew->Postscaler);
    }

    pNew->Ctrl.Bits.WriteEnable = 0;
    PllWriteCtrl(PllIdx, pNew);
    if (PoweringUp) {
        PllWait(PLL_SHORT_WAIT_COUNT);
    }
    pNew->Ctrl.Bits.WriteEnable = 1;
    PllWriteCtrl(PllIdx, pNew);
    if (PoweringUp) {
        PllWait(PLL_SHORT_WAIT_COUNT);
    }
    pNew->Ctrl.Bits.WriteEnable = 0;
    PllWriteCtrl(PllIdx, pNew);

    pNew->Ctrl3.Bits.BypassJDiv = 0;
    *pCtrl3 = pNew->Ctrl3.Data;
    pNew->Ctrl2.Bits.CtrlAbility = 0;
    *pCtrl2 = pNew->Ctrl2.Data;

    /* The CPU PLL clocks this code: no reset pulse for it. */
    if (PllIdx != ZORV_PLL_CORTEX) {
        pNew->Ctrl.Bits.ForcePllReset = 0;
        PllWriteCtrl(PllIdx, pNew);
        pNew->Ctrl.Bits.ForcePllReset = 1;
        PllWriteCtrl(PllIdx, pNew);
        pNew->Ctrl.Bits.ForcePllReset = 0;
        PllWriteCtrl(PllIdx, pNew);
    }

    pNew->Ctrl3.Bits.VcoClamp = 0;
    *pCtrl3 = pNew->Ctrl3.Data;

    for (UINT32 i = 0; i < PLL_PULSE_TRAIN_COUNT; i++) {
        pNew->Ctrl.Bits.WriteEnable = 0;
        PllWriteCtrl(PllIdx, pNew);
        pNew->Ctrl.Bits.WriteEnable = 1;
        PllWriteCtrl(PllIdx, pNew);
        pNew->Ctrl.Bits.WriteEnable = 0;
        PllWriteCtrl(PllIdx, pNew);
    }

    *pCtrl2 = pNew->Ctrl2.Data;
    *pCtrl3 = pNew->Ctrl3.Data;

    if (PllIdx != ZORV_PLL_HDMI) {
        PllWait(PLL_SETTLE_WAIT_COUNT);
    }
    return 0;
}

extern "C" int ZorvCSL_PllPowerDown(ZORV_PLL_IDX_e PllIdx)
{
    volatile UINT32 *pReg = PllReg(PllIdx, ZORV_PLL_REG_CTRL);
    ZORV_PLL_CTRL_REG_u Ctrl;

    Ctrl.Data = *pReg;
    Ctrl.Bits.PowerDown = 1;
    *pReg = Ctrl.Data;
    return 0;
}

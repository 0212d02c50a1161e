/*
 * Clock record and PLL readout. The getters each store their domain's frequency in one slot of
 * the record; a refresh runs ten of them in table order, and the order matters (the VOUT TV
 * getter leaves its value in the HDMI slot for the VOUT LCD getter, which the HDMI getter then
 * overwrites).
 */
#include "ZorvRTSL_PLL.h"

#include <string.h>

#include "ZorvCSL_PLL.h"
#include "ZorvCSL_PWC.h"
#include "ZorvCSL_RCT.h"
#include "ZorvCSL_RTC.h"

// With 4-byte members and no padding the offsets add up as 4 + 10 * 4 = 44, then 84, 124 and 164,
// so an inserted field or an eleventh PLL stops the build here.
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, ClkRefFreq) == 0, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, PllRefFreq) == 4, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, PllOutClkFreq) == 44, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, ExtClkConfig) == 84, "record layout");
static_assert(sizeof(ZORV_PLL_EXT_CLK_CONFIG_s) == 40, "ten words");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, fPllVcoFreq) == 124, "record layout");
static_assert(sizeof(ZORV_CLK_DOMAIN_CTRL_s) == 164, "record layout");

#define ZORV_CLK_REF_DEFAULT 24000000u

extern "C" {
// Both reference fields start at the same 24 MHz, so a first ZorvRTSL_PllSetClkRef with that value
// finds no change and can leave PllRefFreq alone. An output slot reads 0 until its getter has run.
ZORV_CLK_DOMAIN_CTRL_s ZorvClkDomainCtrl = {
    ZORV_CLK_REF_DEFAULT,
    {ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT,
     ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT,
     ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};
}

namespace {

// Serves as the first value past UINT32 and as the weight of the PLL fraction.
constexpr double kTwoPow32 = 4294967296.0;

/* Nearest Hz, halves up; beyond the 32-bit range the largest frequency. */
UINT32 PllRoundHz(double Freq)
{
    const double Rounded = Freq + 0.5;
    // The range is checked before the cast because converting an out-of-range double to an integer
    // is undefined in C++.
    if (Rounded >= kTwoPow32) {
        return 0xFFFFFFFFu;
    }
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
    if (!(Rounded >= 0.0)) {
        return 0;
    }
    return static_cast<UINT32>(Rounded);
}

/* The reference an external-source selection points at (0 when no configuration was given). */
UINT32 PllExtRef(UINT32 Source)
{
    return ZorvClkDomainCtrl.ExtClkConfig.VaSrcClkFreq[Source];
}

}  // namespace

extern "C" {

// Computes reference * (Sdiv + 1) * (IntProg + 1 + fraction) / prescaler for the VCO, then divides
// by the output and post dividers. With 24 MHz, Sdiv 0, IntProg 24 and a prescaler field of 0 the
// VCO is 600 MHz. PllRefFreq must be current before the call, since the selection of a reference
// is left to the getters.
UINT32 PLL_GetPllFreq(ZORV_PLL_IDX_e PllIdx)
{
    ZORV_PLL_REGS_VAL_s Regs;

    ZorvCSL_PllGetRegsVal(PllIdx, &Regs);
    // A PLL held in reset or powered down reads as 0 Hz; its fPllVcoFreq entry keeps the value of
    // an earlier readout.
    if (Regs.Ctrl.Bits.ForcePllReset != 0 || Regs.Ctrl.Bits.PowerDown != 0) {
        return 0;
    }
    // In bypass the reference comes out undivided, so the dividers are skipped and the VCO entry
    // is again left alone.
    if (Regs.Ctrl.Bits.Bypass != 0) {
        return ZorvClkDomainCtrl.PllRefFreq[PllIdx];
    }

    /* The product wraps like the hardware's 32-bit multiplier input would. */
    const UINT32 RefMulHz = ZorvClkDomainCtrl.PllRefFreq[PllIdx] * (Regs.Ctrl.Bits.Sdiv + 1u);
    const double RefMul = static_cast<double>(RefMulHz);
    double N = static_cast<double>(Regs.Ctrl.Bits.IntProg + 1u);
    // The fraction counts in units of 2^-32 and only in fractional mode: 0x40000000 adds 0.25,
    // turning a multiplier of 25 into 25.25.
    if (Regs.Ctrl.Bits.FractionalMode != 0 && Regs.Fraction != 0) {
        N = N + static_cast<double>(Regs.Fraction) / kTwoPow32;
    }
    const double Vco = N * RefMul / static_cast<double>(Regs.Prescaler.Bits.IntDivValue + 1u);
    // The float keeps about seven digits, so the output below is computed from the double and not
    // from this entry.
    ZorvClkDomainCtrl.fPllVcoFreq[PllIdx] = static_cast<float>(Vco);

    // Both fields hold the divisor less one: Sout 1 and a post-divider field of 3 give 2 * 4 = 8,
    // so a 600 MHz VCO yields 75 MHz.
    const UINT32 Divider = (Regs.Ctrl.Bits.Sout + 1u) * (Regs.Postscaler.Bits.IntDivValue + 1u);
    return PllRoundHz(Vco / static_cast<double>(Divider));
}

UINT32 PLL_GetVoutTvClkFreq(void)
{
    ZORV_CLK_DOMAIN_CTRL_s *pClk = &ZorvClkDomainCtrl;

    // The reference entry has to be set before PLL_GetPllFreq reads it. The select bit sits in the
    // HDMI register, the source number in a VOUT TV one.
    if (pZorvRCT_Reg->HdmiRefClkCtrl.Bits.ClkRefSel != 0) {
        pClk->PllRefFreq[ZORV_PLL_HDMI] = PllExtRef(pZorvRCT_Reg->VoutTvRefClkCtrl1.Bits.ExtClkSrcFromVIN);
    } else {
        pClk->PllRefFreq[ZORV_PLL_HDMI] = pClk->ClkRefFreq;
    }
    // The TV clock is a tenth of the PLL output, with the remainder dropped: 742500000 gives
    // 74250000.
    pClk->PllOutClkFreq[ZORV_PLL_HDMI] = PLL_GetPllFreq(ZORV_PLL_HDMI) / 10u;
    return pClk->PllOutClkFreq[ZORV_PLL_HDMI];
}

UINT32 PLL_GetVoutLcdClkFreq(void)
{
    ZORV_CLK_DOMAIN_CTRL_s *pClk = &ZorvClkDomainCtrl;

    /* Sharing the VOUT TV clock: whatever the HDMI slot holds at this moment. */
    if (pZorvRCT_Reg->VoutLcdUseVoutTvClk.Bits.UseCommonVOClk != 0) {
        // A call outside the refresh needs PLL_GetVoutTvClkFreq just before it, because a finished
        // refresh leaves the undivided HDMI output in that slot. This path does not touch the LCD
        // reference and VCO entries.
        pClk->PllOutClkFreq[ZORV_PLL_VOUT_LCD] = pClk->PllOutClkFreq[ZORV_PLL_HDMI];
        return pClk->PllOutClkFreq[ZORV_PLL_VOUT_LCD];
    }
    if (pZorvRCT_Reg->VoutLcdRefClkCtrl0.Bits.ClkRefSel != 0) {
        pClk->PllRefFreq[ZORV_PLL_VOUT_LCD] = PllExtRef(pZorvRCT_Reg->VoutLcdRefClkCtrl1.Bits.ExtClkSrcFromVIN);
    } else {
        pClk->PllRefFreq[ZORV_PLL_VOUT_LCD] = pClk->ClkRefFreq;
    }
    pClk->PllOutClkFreq[ZORV_PLL_VOUT_LCD] = PLL_GetPllFreq(ZORV_PLL_VOUT_LCD);
    return pClk->PllOutClkFreq[ZORV_PLL_VOUT_LCD];
}

UINT32 PLL_GetSdClkFreq(void)
{
    // There is no source selection for this domain; it uses the reference last stored by
    // ZorvRTSL_PllSetClkRef.
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_SD] = PLL_GetPllFreq(ZORV_PLL_SD);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_SD];
}

UINT32 PLL_GetHdmiClkFreq(void)
{
    // Puts back the main reference, which the VOUT TV getter may have replaced with an external
    // one in this shared entry.
    ZorvClkDomainCtrl.PllRefFreq[ZORV_PLL_HDMI] = ZorvClkDomainCtrl.ClkRefFreq;
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_HDMI] = PLL_GetPllFreq(ZORV_PLL_HDMI);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_HDMI];
}

UINT32 PLL_GetAudioClkFreq(void)
{
    ZORV_CLK_DOMAIN_CTRL_s *pClk = &ZorvClkDomainCtrl;

    if (pZorvRCT_Reg->AudioRefClkCtrl0.Bits.ClkRefSel != 0) {
        pClk->PllRefFreq[ZORV_PLL_AUDIO] = PllExtRef(pZorvRCT_Reg->AudioRefClkCtrl1.Bits.ExtClkSrcFromVIN);
    } else {
        pClk->PllRefFreq[ZORV_PLL_AUDIO] = pClk->ClkRefFreq;
    }
    // The PLL is read even if the external clock then replaces the result, so its VCO entry is
    // still brought up to date.
    UINT32 Freq = PLL_GetPllFreq(ZORV_PLL_AUDIO);
    if (pZorvRCT_Reg->AudioExtClkCtrl.Bits.ExtClkSrc != 0) {
        Freq = pClk->ExtClkConfig.AudioFreq;
    }
    pClk->PllOutClkFreq[ZORV_PLL_AUDIO] = Freq;
    return Freq;
}

UINT32 PLL_GetSensorClkFreq(void)
{
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_SENSOR] = PLL_GetPllFreq(ZORV_PLL_SENSOR);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_SENSOR];
}

UINT32 PLL_GetIdspClkFreq(void)
{
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_IDSP] = PLL_GetPllFreq(ZORV_PLL_IDSP);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_IDSP];
}

UINT32 PLL_GetDdrioClkFreq(void)
{
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_DDRIO] = PLL_GetPllFreq(ZORV_PLL_DDRIO);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_DDRIO];
}

UINT32 PLL_GetCoreClkFreq(void)
{
    // The slot holds the PLL rate, so the core clock itself is half of it.
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORE] = PLL_GetPllFreq(ZORV_PLL_CORE);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORE];
}

/* The CPU clock also sets the delay counts of the RTC and power-controller layers. */
UINT32 PLL_GetCortexClkFreq(void)
{
    // The slot is stored first because both delay setters are given its value.
    // ZorvRTSL_PllSetCortexClk relies on this getter to bring the delays in line with a new CPU
    // clock.
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORTEX] = PLL_GetPllFreq(ZORV_PLL_CORTEX);
    ZorvCSL_PwcSetDelayTime(ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORTEX]);
    ZorvCSL_RtcSetDelayTime(ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORTEX]);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORTEX];
}

UINT32 PLL_GetEnetClkFreq(void)
{
    ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_ENET] = PLL_GetPllFreq(ZORV_PLL_ENET);
    return ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_ENET];
}

// Entries go by position, not by ZORV_PLL_IDX_e: VOUT TV has no index of its own and shares the
// HDMI one. The Ethernet getter must stay last, as the refresh stops one entry short.
ZORV_PLL_GET_FREQ_f const PLL_GetPllOutClkFreqTable[PLL_NUM_GETTERS] = {
    PLL_GetVoutTvClkFreq, PLL_GetVoutLcdClkFreq, PLL_GetSdClkFreq,    PLL_GetHdmiClkFreq,
    PLL_GetAudioClkFreq,  PLL_GetSensorClkFreq,  PLL_GetIdspClkFreq,  PLL_GetDdrioClkFreq,
    PLL_GetCoreClkFreq,   PLL_GetCortexClkFreq,  PLL_GetEnetClkFreq,
};

int ZorvRTSL_PllSetClkRef(UINT32 ClkRefFreq)
{
    // Only a changed reference rewrites the ten inputs, but the refresh below runs either way, so
    // calling with the same value rereads the registers.
    if (ClkRefFreq != ZorvClkDomainCtrl.ClkRefFreq) {
        ZorvClkDomainCtrl.ClkRefFreq = ClkRefFreq;
        for (UINT32 i = 0; i < ZORV_NUM_PLL; i++) {
            ZorvClkDomainCtrl.PllRefFreq[i] = ClkRefFreq;
        }
    }
    /* Ten refreshes: the Ethernet getter, the last entry, is left out. */
    for (UINT32 i = 0; i < PLL_NUM_REFRESH_GETTERS; i++) {
        (void)PLL_GetPllOutClkFreqTable[i]();
    }
    return 0;
}

int ZorvRTSL_PllInit(UINT32 ClkRefFreq, ZORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig)
{
    // Copied before the refresh, whose getters read the external frequencies. A null pointer keeps
    // the configuration already held.
    if (pExtClkConfig != nullptr) {
        memcpy(&ZorvClkDomainCtrl.ExtClkConfig, pExtClkConfig, sizeof(ZorvClkDomainCtrl.ExtClkConfig));
    }

    /* The mode bit only: no write-enable pulse, the programming reads it back. */
    volatile ZORV_PLL_CTRL_REG_u *const IntegerPlls[] = {
        &pZorvRCT_Reg->CortexCtrl, &pZorvRCT_Reg->CoreCtrl, &pZorvRCT_Reg->DdrCtrl,
        &pZorvRCT_Reg->IdspCtrl,   &pZorvRCT_Reg->SdCtrl,
    };
    volatile ZORV_PLL_CTRL_REG_u *const FractionalPlls[] = {
        &pZorvRCT_Reg->AudioCtrl, &pZorvRCT_Reg->EnetCtrl,    &pZorvRCT_Reg->SensorCtrl,
        &pZorvRCT_Reg->HdmiCtrl,  &pZorvRCT_Reg->VoutLcdCtrl,
    };
    ZORV_PLL_CTRL_REG_u Ctrl;
    // Each register is read once, changed in a local copy and written back as a whole word, so the
    // other control bits survive.
    for (volatile ZORV_PLL_CTRL_REG_u *pReg : IntegerPlls) {
        Ctrl.Data = pReg->Data;
        Ctrl.Bits.FractionalMode = 0;
        pReg->Data = Ctrl.Data;
    }
    for (volatile ZORV_PLL_CTRL_REG_u *pReg : FractionalPlls) {
        Ctrl.Data = pReg->Data;
        Ctrl.Bits.FractionalMode = 1;
        pReg->Data = Ctrl.Data;
    }

    // Comes last because the readout depends on the mode bits set above: a fraction is ignored in
    // integer mode.
    ZorvRTSL_PllSetClkRef(ClkRefFreq);
    return 0;
}

}  // extern "C"

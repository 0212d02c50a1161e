/*
 * Setting a PLL to a frequency: post-divider, coefficients, the fraction for what the integer
 * settings miss, the analogue words, then the register sequence. The stored output is not
 * updated here; the setters read the PLL back through its getter.
 */
#include <math.h>

#include "ZorvCSL_PLL.h"
#include "ZorvRTSL_PLL.h"

#define PLL_POSTDIV_THRESHOLD_HZ 125000000u
#define PLL_POSTDIV_MAX 16u
#define PLL_INT_PROG_MAX 127u
#define PLL_GENERAL_FREQ_MAX_HZ 800000000u
#define PLL_NO_CHANGE_TOLERANCE_HZ 2.0
#define PLL_CTRL2_VIDEO 0x3F710000u
#define PLL_CTRL2_DEFAULT 0x3F770000u
#define PLL_CTRL3_FRACTIONAL 0x00069300u
#define PLL_CTRL3_INTEGER 0x00068300u
#define PLL_IDSP_CAP_HZ 504000000u
#define PLL_CORE_CAP_HZ 396000000u
#define PLL_CORTEX_CAP_HZ 800000000u

namespace {

constexpr double kTwoPow32 = 4294967296.0;

/* Fraction of the multiplier (units of 2^-32) that closes the gap D, within the signed range. */
INT32 PllFraction(UINT32 OutDiv, INT32 D, UINT32 RefMul)
{
    const double Fraction = static_cast<double>(OutDiv) * static_cast<double>(D) /
                            static_cast<double>(RefMul) * kTwoPow32;
    if (Fraction >= 2147483647.0) {
        return 2147483647;
    }
    if (Fraction <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<INT32>(Fraction);
}

UINT32 PllMin(UINT32 a, UINT32 b)
{
    return a < b ? a : b;
}

}  // namespace

extern "C" {

int ZorvRTSL_PllSetFreq(ZORV_PLL_IDX_e PllIdx, UINT32 Frequency)
{
    ZORV_CLK_DOMAIN_CTRL_s *pClk = &ZorvClkDomainCtrl;

    if (Frequency == 0) {
        ZorvCSL_PllPowerDown(PllIdx);
        pClk->fPllVcoFreq[PllIdx] = 0.0f;
        pClk->PllOutClkFreq[PllIdx] = 0;
        return 0;
    }
    if (fabs(static_cast<double>(Frequency) - static_cast<double>(pClk->PllOutClkFreq[PllIdx])) <
        PLL_NO_CHANGE_TOLERANCE_HZ) {
        return 0;
    }

    ZORV_PLL_REGS_VAL_s Old;
    ZORV_PLL_REGS_VAL_s New;
    ZorvCSL_PllGetRegsVal(PllIdx, &Old);
    New = Old;

    const UINT32 R = pClk->PllRefFreq[PllIdx] / (Old.Prescaler.Bits.IntDivValue + 1u);
    ZORV_PLL_COEFF_s Coeff;
    UINT32 k = 1;
    if (PllIdx == ZORV_PLL_HDMI || PllIdx == ZORV_PLL_SD) {
        if (ZorvRTSL_CalculateHdmiPllCoeff(R, Frequency, &Coeff) != 0) {
            return -1;
        }
    } else {
        if (Frequency > PLL_GENERAL_FREQ_MAX_HZ) {
            return -1;
        }
        /* The smallest post-divider that lifts the target to 125 MHz, at most 16. */
        k = PllMin((Frequency + (PLL_POSTDIV_THRESHOLD_HZ - 1u)) / Frequency, PLL_POSTDIV_MAX);
        if (ZorvRTSL_CalculatePllCoeff(R, Frequency * k, &Coeff) != 0) {
            return -1;
        }
    }

    New.Ctrl.Bits.IntProg = Coeff.IntProg;
    New.Ctrl.Bits.Sdiv = Coeff.Sdiv;
    New.Ctrl.Bits.Sout = Coeff.Sout;
    New.Ctrl.Bits.PowerDown = 0;
    New.Postscaler.Bits.IntDivValue = k - 1u;

    /* What the integer settings reach, to the nearest Hz; the fraction makes up the rest. */
    const UINT32 OutDiv = k * (Coeff.Sout + 1u);
    const double Achieved = static_cast<double>(R) * static_cast<double>(Coeff.IntProg + 1u) *
                                static_cast<double>(Coeff.Sdiv + 1u) / static_cast<double>(OutDiv) +
                            0.5;
    const INT32 A = static_cast<INT32>(static_cast<UINT32>(static_cast<INT64>(Achieved)));
    const INT32 D = static_cast<INT32>(Frequency - static_cast<UINT32>(A));
    const INT32 Fraction = (D == 0) ? 0 : PllFraction(OutDiv, D, (Coeff.Sdiv + 1u) * R);

    New.Ctrl.Bits.ForcePllLock = 1;
    New.Fraction = Fraction;
    New.Ctrl2.Data = (PllIdx == ZORV_PLL_VOUT_LCD || PllIdx == ZORV_PLL_HDMI) ? PLL_CTRL2_VIDEO
                                                                             : PLL_CTRL2_DEFAULT;
    if (New.Ctrl.Bits.FractionalMode != 0) {
        New.Ctrl3.Data = PLL_CTRL3_FRACTIONAL;
    } else {
        New.Ctrl3.Data = PLL_CTRL3_INTEGER;
        /* In integer mode these two round the multiplier up rather than run below the target. */
        if ((PllIdx == ZORV_PLL_IDSP || PllIdx == ZORV_PLL_CORE) && Fraction > 0) {
            if (Coeff.IntProg == PLL_INT_PROG_MAX) {
                return -1; /* a multiplier of 129 does not fit */
            }
            New.Ctrl.Bits.IntProg = Coeff.IntProg + 1u;
        }
    }

    ZorvCSL_PllSetRegsVal(PllIdx, &Old, &New);
    return 0;
}

int ZorvRTSL_PllSetIdspClk(UINT32 Frequency)
{
    (void)ZorvRTSL_PllSetFreq(ZORV_PLL_IDSP, PllMin(Frequency, PLL_IDSP_CAP_HZ));
    (void)PLL_GetIdspClkFreq();
    return 0;
}

/* The core PLL runs at twice the core clock. */
int ZorvRTSL_PllSetCoreClk(UINT32 Frequency)
{
    (void)ZorvRTSL_PllSetFreq(ZORV_PLL_CORE, 2u * PllMin(Frequency, PLL_CORE_CAP_HZ));
    (void)PLL_GetCoreClkFreq();
    return 0;
}

int ZorvRTSL_PllSetCortexClk(UINT32 Frequency)
{
    (void)ZorvRTSL_PllSetFreq(ZORV_PLL_CORTEX, PllMin(Frequency, PLL_CORTEX_CAP_HZ));
    (void)PLL_GetCortexClkFreq();
    return 0;
}

}  // extern "C"

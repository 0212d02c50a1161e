/*
 * Multiplier and output divider for a PLL target. The output divider is the largest that keeps
 * the VCO at or below 800 MHz; the multiplier brings the reference nearest to that VCO. Targets
 * the fields cannot express (an output divider above 16, a multiplier outside 1 to 128, no
 * reference) are refused with -1 and the record is left as it was, instead of loading the low
 * bits of a setting that does not fit.
 */
#include "ZorvRTSL_PLL.h"

#define PLL_VCO_MAX_HZ 800000000u
#define PLL_HDMI_HIGH_FREQ_HZ 799999999u
#define PLL_SOUT_MAX 15u
#define PLL_INT_PROG_MAX 127u

namespace {

int PllCoeffFromDivider(UINT32 RefFreq, UINT32 Frequency, UINT32 Sout, ZORV_PLL_COEFF_s *pPllCoeff)
{
    if (RefFreq == 0 || Sout > PLL_SOUT_MAX) {
        return -1;
    }
    const double M = static_cast<double>(Sout + 1u);
    /* Nearest multiplier, halves up; it must fit IntProg + 1 = 1 to 128. */
    const double Multiplier = static_cast<double>(Frequency) * M / static_cast<double>(RefFreq) + 0.5;
    if (!(Multiplier >= 1.0) || Multiplier >= static_cast<double>(PLL_INT_PROG_MAX + 2u)) {
        return -1;
    }
    const UINT32 IntProg = static_cast<UINT32>(Multiplier) - 1u;

    pPllCoeff->Sdiv = 0;
    pPllCoeff->Sout = Sout;
    pPllCoeff->IntProg = IntProg;
    pPllCoeff->Ratio = static_cast<double>(IntProg + 1u) / M;
    return 0;
}

/* Sout for the general case; a target above the VCO limit or too low for 16 has no divider. */
bool PllGeneralSout(UINT32 Frequency, UINT32 *pSout)
{
    if (Frequency == 0 || Frequency > PLL_VCO_MAX_HZ) {
        return false;
    }
    *pSout = PLL_VCO_MAX_HZ / Frequency - 1u;
    return *pSout <= PLL_SOUT_MAX;
}

}  // namespace

extern "C" {

int ZorvRTSL_CalculatePllCoeff(UINT32 RefFreq, UINT32 Frequency, ZORV_PLL_COEFF_s *pPllCoeff)
{
    UINT32 Sout;
    if (!PllGeneralSout(Frequency, &Sout)) {
        return -1;
    }
    return PllCoeffFromDivider(RefFreq, Frequency, Sout, pPllCoeff);
}

/* HDMI and SD run their VCO at the target itself from 800 MHz up. */
int ZorvRTSL_CalculateHdmiPllCoeff(UINT32 RefFreq, UINT32 Frequency, ZORV_PLL_COEFF_s *pPllCoeff)
{
    UINT32 Sout = 0;
    if (Frequency <= PLL_HDMI_HIGH_FREQ_HZ && !PllGeneralSout(Frequency, &Sout)) {
        return -1;
    }
    return PllCoeffFromDivider(RefFreq, Frequency, Sout, pPllCoeff);
}

}  // extern "C"

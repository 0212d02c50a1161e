/*
 * Derives cycles per millisecond from a clock frequency: 48000000 gives 48000.
 */
#include "ZorvCSL_PWC.h"

extern "C" {

UINT32 PwcDelayMS;

void ZorvCSL_PwcSetDelayTime(UINT32 Frequency)
{
    PwcDelayMS = Frequency / 1000u;
}

}  // extern "C"

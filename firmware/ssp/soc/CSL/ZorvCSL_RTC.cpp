/*
 * Places the RTC register block at its fixed address, checks the register layout at compile time
 * and keeps the delay count derived from a clock frequency.
 */
#include "ZorvCSL_RTC.h"

static_assert(offsetof(ZORV_RTC_REG_s, GpioPullEn[0]) == 0x60, "RTC map");
static_assert(offsetof(ZORV_RTC_REG_s, GpioPullEn[3]) == 0x6C, "RTC map");
static_assert(offsetof(ZORV_RTC_REG_s, GpioPullDir[0]) == 0x74, "RTC map");
static_assert(offsetof(ZORV_RTC_REG_s, GpioPullDir[3]) == 0x80, "RTC map");
static_assert(sizeof(ZORV_RTC_REG_s) == 0x84, "RTC map");

extern "C" {

ZORV_RTC_REG_s *const _pZorvRTC_Reg = reinterpret_cast<ZORV_RTC_REG_s *>(0xE8015020u);

UINT32 RtcDelayMS;

void ZorvCSL_RtcSetDelayTime(UINT32 Frequency)
{
    // 24000000 gives 24000; below 1000 the count is 0.
    RtcDelayMS = Frequency / 1000u;
}

}  // extern "C"

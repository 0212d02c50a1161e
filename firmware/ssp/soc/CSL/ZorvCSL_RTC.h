/*
 * RTC and power-controller block at 0xE8015020: of its registers only the GPIO pull enables and
 * pull directions are named; the rest is reserved here. Also the RTC layer's delay count.
 */
#ifndef ZORV_CSL_RTC_H
#define ZORV_CSL_RTC_H

#include "ZorvCSL_GPIO.h"
#include "ZorvTypes.h"

ZORV_GPIO_PIN_REG(ZORV_RTC_GPIO_PULL_EN_REG_u, Enable);
ZORV_GPIO_PIN_REG(ZORV_RTC_GPIO_PULL_DIR_REG_u, Direction);

typedef struct {
    volatile UINT32 Reserved0[24];                                  /* 0x00 */
    volatile ZORV_RTC_GPIO_PULL_EN_REG_u GpioPullEn[ZORV_NUM_GPIO_GROUP];   /* 0x60 */
    volatile UINT32 Reserved1;                                      /* 0x70 */
    volatile ZORV_RTC_GPIO_PULL_DIR_REG_u GpioPullDir[ZORV_NUM_GPIO_GROUP]; /* 0x74 */
} ZORV_RTC_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_RTC_REG_s *const _pZorvRTC_Reg;

/* CPU cycles per millisecond for the RTC layer's delays; read by nothing in this program. */
extern UINT32 RtcDelayMS;

/* RtcDelayMS = Frequency / 1000, truncated. */
void ZorvCSL_RtcSetDelayTime(UINT32 Frequency);

#ifdef __cplusplus
}
#endif

#endif

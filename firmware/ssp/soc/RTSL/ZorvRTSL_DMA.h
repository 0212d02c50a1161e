/* Flash DMA run-time layer: the wait for the flash channel with the capture of its two status
 * words, and their decode. */
#ifndef ZORV_RTSL_DMA_H
#define ZORV_RTSL_DMA_H

#include "ZorvCSL_DMA.h"
#include "ZorvTypes.h"

typedef struct {
    UINT32 Status;      /* the channel's main status word */
    UINT32 SpareStatus; /* its spare status word */
} ZORV_DMA_CHAN_s;

typedef struct {
    ZORV_DMA_CHAN_s DmaChan[ZORV_NUM_DMA_CHANNEL];
} ZORV_RTSL_DMA_CTRL_s;

static_assert(sizeof(ZORV_DMA_CHAN_s) == 8, "two words per channel");
static_assert(sizeof(ZORV_RTSL_DMA_CTRL_s) == 64, "eight channels");

#ifdef __cplusplus
extern "C" {
#endif

/* Captured status of the last transfer; only the flash channel's entry is used. */
extern ZORV_RTSL_DMA_CTRL_s ZorvRTSL_DmaCtrl;

/* Waits for the flash channel (no time-out), captures and clears its main and spare status. */
void ZorvRTSL_FDmaWaitInt(void);
/* -1 when a captured word reports an address, bus or memory error; else 0. */
int ZorvRTSL_FDmaParseStatus(void);

#ifdef __cplusplus
}
#endif

#endif

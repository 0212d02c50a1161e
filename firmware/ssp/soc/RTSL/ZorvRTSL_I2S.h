/* I2S run-time layer: the one step the flash path needs from the I2S block. */
#ifndef ZORV_RTSL_I2S_H
#define ZORV_RTSL_I2S_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the I2S block's flash-DMA selection bits, so that the flash DMA is selected. */
void ZorvRTSL_I2sEnableFdma(void);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Selects the flash DMA through the first I2S register block.
 */
#include "ZorvRTSL_I2S.h"

#include "ZorvCSL_I2S.h"

extern "C" void ZorvRTSL_I2sEnableFdma(void)
{
    ZorvCSL_I2sEnableFdma(pZorvI2S_Reg[0]);
}

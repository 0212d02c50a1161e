/*
 * Polls until the flash DMA channel interrupts, then saves both status words; the parse judges
 * only those copies, so the wait must run first.
 */
#include "ZorvRTSL_DMA.h"

/* AddrError (23), BusError (25) and MemError (26) of the main and the spare status. */
#define FDMA_STATUS_ERROR_MASK 0x06800000u

extern "C" {

ZORV_RTSL_DMA_CTRL_s ZorvRTSL_DmaCtrl;

void ZorvRTSL_FDmaWaitInt(void)
{
    ZORV_DMA_CHAN_s *pChan = &ZorvRTSL_DmaCtrl.DmaChan[ZORV_DMA_CHANNEL_FDMA];

    while (_pZorvFDMA_Reg->IrqStatus.Bits.Channel0 == 0) {
    }
    pChan->Status = _pZorvFDMA_Reg->Main.Status.Data;
    // Cleared only after the copy, which the parse still needs.
    _pZorvFDMA_Reg->Main.Status.Data = 0;
    pChan->SpareStatus = _pZorvFDMA_Reg->Spare.Status.Data;
    _pZorvFDMA_Reg->Spare.Status.Data = 0;
}

int ZorvRTSL_FDmaParseStatus(void)
{
    const ZORV_DMA_CHAN_s *pChan = &ZorvRTSL_DmaCtrl.DmaChan[ZORV_DMA_CHANNEL_FDMA];

    // Bit 23 alone (0x00800000) in either word gives -1.
    if ((pChan->Status & FDMA_STATUS_ERROR_MASK) != 0 ||
        (pChan->SpareStatus & FDMA_STATUS_ERROR_MASK) != 0) {
        return -1;
    }
    return 0;
}

}  // extern "C"

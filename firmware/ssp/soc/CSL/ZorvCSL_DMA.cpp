/*
 * Pins the flash DMA engine's register and descriptor layout at compile time, then arms a transfer
 * from two prepared descriptors. A caller fills a main and a spare descriptor, with the FIFO base
 * returned here as their device side, and hands over both at once. Nothing here waits for the
 * transfer, so finding out when it ends is left to the caller.
 */
#include "ZorvCSL_DMA.h"

static_assert(sizeof(ZORV_DMA_DESC_s) == 24, "descriptor: six words");
static_assert(offsetof(ZORV_DMA_DESC_s, pStatus) == 12, "descriptor");
static_assert(offsetof(ZORV_DMA_DESC_s, DataSize) == 16, "descriptor");
static_assert(offsetof(ZORV_DMA_DESC_s, Ctrl) == 20, "descriptor");
static_assert(sizeof(ZORV_DMA_DESC_CTRL_s) == 4 && sizeof(ZORV_DMA_CTRL_REG_u) == 4 &&
                  sizeof(ZORV_DMA_MAIN_STATUS_REG_u) == 4 && sizeof(ZORV_DMA_SPARE_STATUS_REG_u) == 4,
              "engine registers are one word each");
static_assert(offsetof(ZORV_FDMA_REG_s, Spare.Count) == 0x200, "Spare.Count");
static_assert(offsetof(ZORV_FDMA_REG_s, Spare.Src) == 0x204, "Spare.Src");
static_assert(offsetof(ZORV_FDMA_REG_s, Spare.Dest) == 0x208, "Spare.Dest");
static_assert(offsetof(ZORV_FDMA_REG_s, Spare.Status) == 0x20C, "Spare.Status");
static_assert(offsetof(ZORV_FDMA_REG_s, SpareDesc) == 0x280, "SpareDesc");
static_assert(offsetof(ZORV_FDMA_REG_s, Main.Ctrl) == 0x300, "Main.Ctrl");
static_assert(offsetof(ZORV_FDMA_REG_s, Main.Status) == 0x30C, "Main.Status");
static_assert(offsetof(ZORV_FDMA_REG_s, MainDesc) == 0x380, "MainDesc");
static_assert(offsetof(ZORV_FDMA_REG_s, DsmCtrl) == 0x3A0, "DsmCtrl");
static_assert(offsetof(ZORV_FDMA_REG_s, IrqStatus) == 0x3F0, "IrqStatus");

extern "C" {

ZORV_FDMA_REG_s *const _pZorvFDMA_Reg = reinterpret_cast<ZORV_FDMA_REG_s *>(ZORV_FDMA_BASE_ADDR);

UINT32 ZorvCSL_FDmaGetFiFoBase(void)
{
    return ZORV_FDMA_FIFO_BASE_ADDR;
}

void ZorvCSL_FDmaDescReqDsm(ZORV_DMA_DESC_s *pMainDmaReq, ZORV_DMA_DESC_s *pSpareDmaReq)
{
    ZORV_DMA_CTRL_REG_u Ctrl;

    // Zeroed before arming, so that bits left by an earlier transfer are not read as the outcome
    // of this one.
    _pZorvFDMA_Reg->Main.Status.Data = 0;
    _pZorvFDMA_Reg->Spare.Status.Data = 0;
    // The pointer value goes into the register untranslated, so each descriptor must lie where its
    // CPU address equals its physical address, and must stay intact while the engine uses it.
    _pZorvFDMA_Reg->MainDesc = reinterpret_cast<UINT32>(pMainDmaReq);
    _pZorvFDMA_Reg->SpareDesc = reinterpret_cast<UINT32>(pSpareDmaReq);

    /* Arming reads both descriptors, so their addresses go first. */
    Ctrl.Data = 0;
    // Both bits are gathered in a local and stored by one write, 0xC0000000, so the engine is not
    // enabled without descriptor mode.
    Ctrl.Bits.Enable = 1;
    Ctrl.Bits.DescMode = 1;
    _pZorvFDMA_Reg->Main.Ctrl.Data = Ctrl.Data;
}

}  // extern "C"

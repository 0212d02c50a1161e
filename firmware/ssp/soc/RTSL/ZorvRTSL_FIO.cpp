/*
 * Every page transfer is one descriptor-mode (DSM) transfer: the main descriptor moves the main
 * bytes of the pages and the spare descriptor their spare bytes, both through the data FIFO
 * window. A side the caller does not hand still travels, through the scratch in g_FioBuf.
 *
 * Coherence is kept by ordering alone: data buffers are flushed (read) or cleaned (program)
 * before the descriptors are filled, the descriptors are cleaned before their addresses reach
 * the engine, and the DmaCtrl write that starts the transfer is the last access.
 */
#include "ZorvRTSL_FIO.h"

#include <string.h>

#include "ZorvCSL_DMA.h"
#include "ZorvCSL_FIO.h"
#include "ZorvCSL_RCT.h"
#include "ZorvHalt.h"
#include "ZorvMemcpy.h"
#include "ZorvRTSL_CACHE.h"
#include "ZorvRTSL_MMU.h"

#define FIO_COPY_BLOCK 32u
#define FIO_SOFT_RESET_FLASH_PATH 0x0000000Bu /* FlashReset, CfReset, FioReset1 */
#define FIO_SOFT_RESET_DELAY 0x1FFFFu
#define FIO_DESC_BUS_BLOCK ZORV_DMA_BUS_BLOCK_512BYTE

extern "C" {

ZORV_RTSL_FIO_CTRL_s g_ZorvRTSL_FioCtrl;

/* One data-cache line each, so that cleaning one never touches its neighbour. */
__attribute__((aligned(32))) ZORV_DMA_DESC_s g_MainDmaReq;
__attribute__((aligned(32))) ZORV_DMA_DESC_s g_SpareDmaReq;
UINT32 g_MainDmaRpt;
UINT32 g_SpareDmaRpt;

/* Filled by DMA or by a copy before it is read, so start-up leaves it as memory held it. */
__attribute__((section(".bss.noinit"), aligned(32))) UINT8 g_FioBuf[ZORV_FIO_BUF_SIZE];

static UINT32 FIO_Phys(const void *pAddr)
{
    return ZorvRTSL_MmuVirtToPhys(reinterpret_cast<UINT32>(pAddr));
}

/* The main descriptor's control word: 512-byte bus blocks, the FIFO side fixed, 4-byte bus
 * words into memory for a read and 8-byte words out of memory for a program. */
static UINT32 FIO_MainDescCtrl(bool Program)
{
    ZORV_DMA_DESC_CTRL_s Ctrl;

    Ctrl.Data = 0;
    Ctrl.Bits.StopOnError = 1;
    Ctrl.Bits.IrqOnError = 1;
    Ctrl.Bits.IrqOnDone = 1;
    Ctrl.Bits.BusBlockSize = FIO_DESC_BUS_BLOCK;
    Ctrl.Bits.NoBusAddrInc = 1;
    Ctrl.Bits.EndOfChain = 1;
    if (Program) {
        Ctrl.Bits.BusDataSize = ZORV_DMA_BUS_DATA_8BYTE;
        Ctrl.Bits.ReadMem = 1;
    } else {
        Ctrl.Bits.BusDataSize = ZORV_DMA_BUS_DATA_4BYTE;
        Ctrl.Bits.WriteMem = 1;
    }
    return Ctrl.Data;
}

static void FIO_FillDesc(ZORV_DMA_DESC_s *pDesc, bool Program, UINT8 *pBuf, UINT32 Len,
                         UINT32 *pStatus, UINT32 Ctrl)
{
    const UINT32 Fifo = ZorvRTSL_MmuVirtToPhys(ZorvCSL_FDmaGetFiFoBase());

    if (Program) {
        pDesc->pSrcAddr = FIO_Phys(pBuf);
        pDesc->pDestAddr = Fifo;
    } else {
        pDesc->pSrcAddr = Fifo;
        pDesc->pDestAddr = FIO_Phys(pBuf);
    }
    pDesc->pNextDesc = 0;
    pDesc->pStatus = FIO_Phys(pStatus);
    pDesc->DataSize = Len;
    pDesc->Ctrl.Data = Ctrl;
}

/* The one set-up behind both directions. */
static void FIO_DmaSetupDsm(ZORV_FLASH_TX_s *pFlashTx, bool Program)
{
    const ZORV_NAND_DEV_s *pDev = pFlashTx->Arg.pNandDev;
    const UINT32 MainSize = pDev->DevLogicInfo.MainSize;
    const UINT32 SpareSize = pDev->DevLogicInfo.SpareSize;
    UINT32 MainLen = pFlashTx->Arg.MainLen;
    UINT32 SpareLen = pFlashTx->Arg.SpareLen;
    UINT8 *pMain = pFlashTx->Arg.pMain;
    UINT8 *pSpare = pFlashTx->Arg.pSpare;

    if (MainLen == 0 && SpareLen == 0) {
        ZorvHalt();
    }
    /* Whole pages always move: a side not handed comes from or goes to the scratch. */
    if (MainLen == 0) {
        MainLen = (SpareLen / SpareSize) * MainSize;
        pMain = &g_FioBuf[ZORV_FIO_BUF_MAIN_OFFSET];
        if (Program) {
            memset(pMain, 0xFF, MainLen);
        }
    } else if (SpareLen == 0) {
        SpareLen = (MainLen / MainSize) * SpareSize;
        pSpare = &g_FioBuf[ZORV_FIO_BUF_SPARE_OFFSET];
        if (Program) {
            memset(pSpare, 0xFF, SpareLen);
        }
    }

    if (Program) {
        ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(pMain), MainLen);
        ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(pSpare), SpareLen);
    } else {
        ZorvRTSL_CacheFlushDataCacheRange(reinterpret_cast<UINT32>(pMain), MainLen);
        ZorvRTSL_CacheFlushDataCacheRange(reinterpret_cast<UINT32>(pSpare), SpareLen);
    }

    FIO_FillDesc(&g_MainDmaReq, Program, pMain, MainLen, &g_MainDmaRpt, FIO_MainDescCtrl(Program));
    FIO_FillDesc(&g_SpareDmaReq, Program, pSpare, SpareLen, &g_SpareDmaRpt, 0);
    ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(&g_MainDmaReq), sizeof(g_MainDmaReq));
    ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(&g_SpareDmaReq), sizeof(g_SpareDmaReq));

    ZorvCSL_FDmaDescReqDsm(reinterpret_cast<ZORV_DMA_DESC_s *>(FIO_Phys(&g_MainDmaReq)),
                           reinterpret_cast<ZORV_DMA_DESC_s *>(FIO_Phys(&g_SpareDmaReq)));
    ZorvCSL_FioDmaDsmSetup(Program ? 1u : 0u, pFlashTx->Arg.Addr, MainLen, SpareLen);
}

void ZorvRTSL_FioDmaSetupDev2MemDsm(ZORV_FLASH_TX_s *pFlashTx)
{
    FIO_DmaSetupDsm(pFlashTx, false);
}

void ZorvRTSL_FioDmaSetupMem2DevDsm(ZORV_FLASH_TX_s *pFlashTx)
{
    FIO_DmaSetupDsm(pFlashTx, true);
}

void ZorvRTSL_FioWaitCmdInt(void)
{
    g_ZorvRTSL_FioCtrl.FlashTx.EccRpt = pZorvFIO_Reg->EccRpt.Data;
    pZorvFIO_Reg->EccRpt.Data = 0;
}

void ZorvRTSL_FioWaitDmaInt(void)
{
    g_ZorvRTSL_FioCtrl.FlashTx.FioDmaStatus = pZorvFIO_Reg->DmaStatus.Data;
    pZorvFIO_Reg->DmaStatus.Data = 0;
}

int ZorvRTSL_FioDmaParseStatus(void)
{
    ZORV_FIO_DMA_STATUS_REG_u Status;
    Status.Data = g_ZorvRTSL_FioCtrl.FlashTx.FioDmaStatus;
    return ZorvCSL_FioDmaParseStatus(&Status);
}

int ZorvRTSL_FioParseEccRpt(ZORV_NAND_DEV_s *pDev, UINT8 *pSpare, UINT32 Pages)
{
    /* One 16-byte spare chunk per 512-byte sector; byte 6 holds ECC on every programmed
     * sector and is never 0xFF there, so a 0xFF marks an erased page. */
    constexpr UINT32 kChunkBytes = 16;
    constexpr UINT32 kBlankMarker = 6;
    ZORV_FIO_ECC_REPORT_REG_u Rpt;

    Rpt.Data = g_ZorvRTSL_FioCtrl.FlashTx.EccRpt;
    if (ZorvCSL_FioParseEccRpt(&Rpt) != -2) {
        return 0; /* clean, or corrected */
    }
    const UINT32 Chunks = Pages * pDev->DevLogicInfo.SectorsPerPage;
    if (Chunks == 0) {
        return 0;
    }
    for (UINT32 i = 0; i < Chunks; i++) {
        if (pSpare[kChunkBytes * i + kBlankMarker] == 0xFF) {
            return 0;
        }
    }
    return -2;
}

void *ZorvRTSL_FioGetBuf(void)
{
    return g_FioBuf;
}

void ZorvRTSL_FioMemcpyFromAlign(void *pDst, void *pSrc, UINT32 Len)
{
    const UINT32 Dst = reinterpret_cast<UINT32>(pDst);

    if (Len % FIO_COPY_BLOCK != 0) {
        memcpy(pDst, pSrc, Len);
    } else if (Len == 0) {
        return;
    } else if (Dst % 8 == 4) {
        ZorvMemcpy_32to32(pDst, pSrc, Len);
    } else if (Dst % 4 == 2) {
        ZorvMemcpy_32to16(pSrc, pDst, Len);
    } else {
        ZorvMemcpy_32to8(pSrc, pDst, Len);
    }
}

void ZorvRTSL_FioMemcpyToAlign(void *pDst, void *pSrc, UINT32 Len)
{
    const UINT32 Src = reinterpret_cast<UINT32>(pSrc);

    if (Len % FIO_COPY_BLOCK != 0) {
        memcpy(pDst, pSrc, Len);
    } else if (Len == 0) {
        return;
    } else if (Src % 8 == 4) {
        ZorvMemcpy_32to32(pDst, pSrc, Len);
    } else if (Src % 4 == 2) {
        ZorvMemcpy_16to32(pDst, pSrc, Len);
    } else {
        ZorvMemcpy_8to32(pDst, pSrc, Len);
    }
}

static void FIO_SoftResetDelay(void)
{
    volatile UINT32 Count = FIO_SOFT_RESET_DELAY;
    while (Count-- != 0) {
    }
}

void ZorvRTSL_FioResetAll(void)
{
    /* Whole-word writes: the register is never read, whatever it held. */
    pZorvRCT_Reg->SoftReset1.Data = FIO_SOFT_RESET_FLASH_PATH;
    FIO_SoftResetDelay();
    pZorvRCT_Reg->SoftReset1.Data = 0;
    FIO_SoftResetDelay();
}

void ZorvRTSL_FioExitRandomMode(void)
{
    ZORV_FIO_CTRL_REG_u FioCtrl;
    FioCtrl.Data = pZorvFIO_Reg->FioCtrl.Data;
    FioCtrl.Bits.RandomReadMode = 0;
    pZorvFIO_Reg->FioCtrl.Data = FioCtrl.Data;
}

}  // extern "C"

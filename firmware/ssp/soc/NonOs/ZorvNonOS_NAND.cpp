/*
 * Flash manager, NAND unit: the primitive operations on the one NAND device (erase, page read,
 * page program, read ID, reset), bad-block marking, and the image writer.
 *
 * Each primitive hands one command to the controller driver, waits for it by polling and turns
 * the captured reports into one result code. Buffers that are not 8-byte aligned are staged
 * through the driver's bounce buffer: main data at its offset 0, spare data at 0x20000.
 *
 * Marking never nests: while NandMarkBlock runs (its marker program and the table rewrite its
 * update starts), a failed program reports its code without marking again. The condition is
 * held in one flag of this unit, set and restored by NandMarkBlock alone.
 */
#include "ZorvNonOS_NAND.h"

#include <string.h>

#include "ZorvHalt.h"
#include "ZorvNonOS_NandBBT.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_CACHE.h"
#include "ZorvRTSL_DMA.h"
#include "ZorvRTSL_FIO.h"
#include "ZorvRTSL_NAND.h"

#define NAND_CHECK_BUF_SIZE 16384u
#define NAND_DMA_ALIGN 8u
/* Two pages of at most 128 spare bytes: the marker of pages 2 and 3. */
#define NAND_MARK_SPARE_SIZE 256u
#define NAND_MARK_FIRST_PAGE 2u
#define NAND_MARK_PAGES 2u
#define NAND_PROGRESS_DONE 100

/* Status byte bits of the standard NAND status register. */
#define NAND_STATUS_FAIL 0x01u
#define NAND_STATUS_FAILC 0x02u
#define NAND_STATUS_ARDY 0x20u
#define NAND_STATUS_RDY 0x40u
#define NAND_STATUS_NOT_WP 0x80u

static const char kReadName[] = "ZorvNonOS_NandRead";
static const char kProgramName[] = "ZorvNonOS_NandProgram";

extern "C" {

/* The writer's read-back of one page's main area; aligned so a read lands in it directly. */
__attribute__((aligned(32))) UINT8 CheckBuf[NAND_CHECK_BUF_SIZE];

/* Set while NandMarkBlock runs. */
static bool MarkInProgress = false;

static ZORV_NAND_HOST_s *NandHost(void)
{
    ZORV_NAND_HOST_s *pHost = ZorvRTSL_NandGetHost();
    if (pHost == nullptr) {
        ZorvHalt();
    }
    return pHost;
}

static bool NandAligned(const UINT8 *pBuf)
{
    return (reinterpret_cast<UINT32>(pBuf) % NAND_DMA_ALIGN) == 0;
}

static UINT8 *NandBounceMain(void)
{
    return static_cast<UINT8 *>(ZorvRTSL_FioGetBuf()) + ZORV_FIO_BUF_MAIN_OFFSET;
}

static UINT8 *NandBounceSpare(void)
{
    return static_cast<UINT8 *>(ZorvRTSL_FioGetBuf()) + ZORV_FIO_BUF_SPARE_OFFSET;
}

/* The flash byte address of a page: page index in 32 bits, the product with the main size in
 * 64. */
static UINT64 NandFlashAddr(const ZORV_NAND_DEV_s *pDev, UINT32 Block, UINT32 Page)
{
    const ZORV_NAND_DEV_LOGIC_INFO_s *pLogic = &pDev->DevLogicInfo;
    const UINT32 PageIdx = Block * pLogic->PagesPerBlock + Page;
    return static_cast<UINT64>(PageIdx) * pLogic->MainSize;
}

/* Bytes of each side that an area moves for Pages pages; halts for an area above 4. */
static void NandAreaLengths(const ZORV_NAND_DEV_s *pDev, UINT32 Pages, UINT32 Area,
                            UINT32 *pMainLen, UINT32 *pSpareLen)
{
    if (Area > NAND_AREA_ALL_ECC) {
        ZorvHalt();
    }
    const bool Main = (Area == NAND_AREA_MAIN || Area == NAND_AREA_MAIN_ECC || Area == NAND_AREA_ALL_ECC);
    const bool Spare = (Area == NAND_AREA_SPARE || Area == NAND_AREA_SPARE_ECC || Area == NAND_AREA_ALL_ECC);
    *pMainLen = Main ? Pages * pDev->DevLogicInfo.MainSize : 0;
    *pSpareLen = Spare ? Pages * pDev->DevLogicInfo.SpareSize : 0;
}

/* 0 when the device reports success; -3 for FAIL or FAILC, -6 when not ready or write-protected.
 * Only the low byte of the status word is looked at. */
static __attribute__((noipa)) int NandStatusParse(UINT32 Status)
{
    if ((Status & (NAND_STATUS_FAIL | NAND_STATUS_FAILC)) != 0) {
        return ZORV_NAND_ERR_STATUS;
    }
    if ((Status & (NAND_STATUS_ARDY | NAND_STATUS_RDY)) == 0) {
        return ZORV_NAND_ERR_NOT_READY;
    }
    if ((Status & NAND_STATUS_NOT_WP) == 0) {
        return ZORV_NAND_ERR_NOT_READY;
    }
    return ZORV_NAND_OK;
}

/* Marks the block after a failed program, unless a mark is already in progress. */
static void NandMarkAfterFailure(UINT32 Block)
{
    if (!MarkInProgress) {
        (void)NandMarkBlock(Block);
    }
}

void ZorvNonOS_NandReset(void)
{
    (void)NandHost();
    ZorvRTSL_NandReset();
    ZorvRTSL_NandWaitInt();
    ZorvRTSL_FioWaitCmdInt();
}

void ZorvNonOS_NandReadID(ZORV_NAND_DEV_s *pDev)
{
    (void)NandHost();
    ZorvRTSL_NandReadIDCmd(pDev);
    ZorvRTSL_NandWaitInt();
    ZorvRTSL_FioWaitCmdInt();
    ZorvRTSL_NandReadIDResult(pDev);
}

int ZorvNonOS_NandErase(UINT32 Block)
{
    ZORV_NAND_HOST_s *pHost = NandHost();
    const UINT64 Addr = NandFlashAddr(&pHost->Device, Block, 0);

    ZorvRTSL_NandErase(&pHost->Device, static_cast<UINT32>(Addr >> 32), static_cast<UINT32>(Addr));
    ZorvRTSL_NandWaitInt();
    ZorvRTSL_FioWaitCmdInt();
    const int Rval = NandStatusParse(ZorvRTSL_NandReadStatusResult());
    if (Rval < 0) {
        ZorvNonOS_NandReset();
        return Rval;
    }
    /* An erased block is good again: a mark the table holds for it is lifted. */
    if (ZorvNonOS_NandBbtIsBadBlock(Block) != ZORV_NAND_BLOCK_GOOD) {
        (void)ZorvNonOS_NandBbtUpdate(0, Block, 0);
    }
    return ZORV_NAND_OK;
}

int ZorvNonOS_NandRead(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare,
                       UINT32 Area)
{
    ZORV_NAND_HOST_s *pHost = NandHost();
    UINT32 MainLen;
    UINT32 SpareLen;
    int Rval = ZORV_NAND_OK;

    NandAreaLengths(&pHost->Device, Pages, Area, &MainLen, &SpareLen);
    const bool MainBounced = (MainLen != 0 && !NandAligned(pMain));
    const bool SpareBounced = (SpareLen != 0 && !NandAligned(pSpare));
    UINT8 *pMainX = MainBounced ? NandBounceMain() : pMain;
    /* Without a spare side the driver leaves the pages' spare bytes in the bounce spare area,
     * which the ECC decode then reads. */
    UINT8 *pSpareX = (SpareLen == 0 || SpareBounced) ? NandBounceSpare() : pSpare;
    const UINT64 Addr = NandFlashAddr(&pHost->Device, Block, StartPage);

    ZorvRTSL_NandRead(pHost, static_cast<UINT32>(Addr >> 32), static_cast<UINT32>(Addr), pMainX,
                      pSpareX, MainLen, SpareLen, Area);
    ZorvRTSL_FDmaWaitInt();
    ZorvRTSL_FioWaitCmdInt();
    ZorvRTSL_FioWaitDmaInt();
    ZorvRTSL_NandWaitInt();

    /* Lines the CPU may have pulled in while the engine wrote behind the cache. */
    ZorvRTSL_CacheInvalidateDataCacheRange(reinterpret_cast<UINT32>(pMainX), MainLen);
    if (MainBounced) {
        ZorvRTSL_FioMemcpyFromAlign(pMain, pMainX, MainLen);
        ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(pMain), MainLen);
    }
    ZorvRTSL_CacheInvalidateDataCacheRange(reinterpret_cast<UINT32>(pSpareX), SpareLen);
    if (SpareBounced) {
        ZorvRTSL_FioMemcpyFromAlign(pSpare, pSpareX, SpareLen);
        ZorvRTSL_CacheCleanDataCacheRange(reinterpret_cast<UINT32>(pSpare), SpareLen);
    }

    if (Area >= NAND_AREA_MAIN_ECC && ZorvRTSL_FioParseEccRpt(&pHost->Device, pSpareX, Pages) < 0) {
        ZorvNonOS_UartPrintf("\r\n%s ECC error", kReadName);
        Rval = ZORV_NAND_ERR_IO;
    }
    if (ZorvRTSL_FioDmaParseStatus() < 0 || ZorvRTSL_FDmaParseStatus() < 0) {
        ZorvNonOS_UartPrintf("\r\n%s DMA error", kReadName);
        return ZORV_NAND_ERR_IO;
    }
    return Rval;
}

int ZorvNonOS_NandProgram(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain,
                          UINT8 *pSpare, UINT32 Area)
{
    ZORV_NAND_HOST_s *pHost = NandHost();
    UINT32 MainLen;
    UINT32 SpareLen;

    NandAreaLengths(&pHost->Device, Pages, Area, &MainLen, &SpareLen);
    UINT8 *pMainX = pMain;
    if (!NandAligned(pMain)) {
        pMainX = NandBounceMain();
        ZorvRTSL_FioMemcpyToAlign(pMainX, pMain, MainLen);
    }
    UINT8 *pSpareX = pSpare;
    if (pSpare == nullptr || !NandAligned(pSpare)) {
        pSpareX = NandBounceSpare();
        if (pSpare != nullptr) {
            ZorvRTSL_FioMemcpyToAlign(pSpareX, pSpare, SpareLen);
        }
    }
    const UINT64 Addr = NandFlashAddr(&pHost->Device, Block, StartPage);

    ZorvRTSL_NandProgram(pHost, static_cast<UINT32>(Addr >> 32), static_cast<UINT32>(Addr), pMainX,
                         pSpareX, MainLen, SpareLen, Area);
    ZorvRTSL_NandWaitInt();
    ZorvRTSL_FioWaitCmdInt();
    ZorvRTSL_FioWaitDmaInt();
    ZorvRTSL_FDmaWaitInt();

    /* The first failure found is the one reported. */
    if (ZorvRTSL_FioParseEccRpt(&pHost->Device, pSpareX, Pages) < 0) {
        ZorvNonOS_UartPrintf("\r\n%s ECC error", kProgramName);
        NandMarkAfterFailure(Block);
        return ZORV_NAND_ERR_IO;
    }
    if (ZorvRTSL_FioDmaParseStatus() < 0 || ZorvRTSL_FDmaParseStatus() < 0) {
        ZorvNonOS_UartPrintf("\r\n%s DMA error", kProgramName);
        return ZORV_NAND_ERR_IO;
    }
    const int Rval = NandStatusParse(ZorvRTSL_NandReadStatusResult());
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("\r\n%s failed (block %d)!", kProgramName, static_cast<int>(Block));
        NandMarkAfterFailure(Block);
        return Rval;
    }
    return ZORV_NAND_OK;
}

/* The marking itself; NandMarkBlock holds the in-progress flag around it. */
static int NandMarkBlockSteps(UINT32 Block)
{
    const UINT32 SpareSize = NandHost()->Device.DevLogicInfo.SpareSize;
    alignas(NAND_DMA_ALIGN) UINT8 Spare[NAND_MARK_SPARE_SIZE];

    memset(Spare, 0xFF, sizeof(Spare));
    if (SpareSize == 64 || SpareSize == 128) {
        Spare[offsetof(NAND_SPARE_LAYOUT_LARGE_s, BI)] = NAND_BAD_BLOCK_BYTE;
        Spare[SpareSize + offsetof(NAND_SPARE_LAYOUT_LARGE_s, BI)] = NAND_BAD_BLOCK_BYTE;
    } else if (SpareSize == 16) {
        Spare[offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI)] = NAND_BAD_BLOCK_BYTE;
        Spare[SpareSize + offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI)] = NAND_BAD_BLOCK_BYTE;
    } else {
        ZorvNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        return ZORV_NAND_ERR_IO;
    }

    /* Raw, without ECC, so the bytes land exactly as set. */
    int Rval = ZorvNonOS_NandProgram(Block, NAND_MARK_FIRST_PAGE, NAND_MARK_PAGES, nullptr, Spare,
                                     NAND_AREA_SPARE);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Program failed. <block %d, page %d, pages %d>.", static_cast<int>(Block),
                             static_cast<int>(NAND_MARK_FIRST_PAGE), static_cast<int>(NAND_MARK_PAGES));
        return Rval;
    }
    Rval = ZorvNonOS_NandBbtUpdate(Block, 0, ZORV_NAND_BLOCK_LATE_BAD);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Update BBT failed!");
        return Rval;
    }
    return (ZorvNonOS_NandBbtIsBadBlock(Block) == ZORV_NAND_BLOCK_LATE_BAD) ? ZORV_NAND_OK
                                                                           : ZORV_NAND_ERR_IO;
}

int NandMarkBlock(UINT32 Block)
{
    const bool WasInProgress = MarkInProgress;

    MarkInProgress = true;
    const int Rval = NandMarkBlockSteps(Block);
    MarkInProgress = WasInProgress;
    return Rval;
}

void ZorvNonOS_NandOutputBadBlock(UINT32 Block, int Type)
{
    if ((Type & ZORV_NAND_BLOCK_INITIAL_BAD) != 0) {
        ZorvNonOS_UartPrintf("\r\ninitial bad block found. <block %d>", static_cast<int>(Block));
    } else if ((Type & ZORV_NAND_BLOCK_LATE_BAD) != 0) {
        ZorvNonOS_UartPrintf("\r\nlate developed bad block found. <block %d>", static_cast<int>(Block));
    } else {
        ZorvNonOS_UartPrintf("\r\nother bad block found. <block %d>", static_cast<int>(Block));
    }
}

/* Progress of the writer in whole percent. A step of 0 (RawSize below 100) is only reached here
 * with an incomplete image when blocks have no pages, and nothing has been written then. */
static int NandProgress(UINT32 Offset, UINT32 RawSize, UINT32 Step)
{
    if (Offset >= RawSize) {
        return NAND_PROGRESS_DONE;
    }
    if (Step == 0) {
        return 0;
    }
    return static_cast<int>(Offset / Step);
}

/* Programs, reads back and compares the pages of one erased block from the image at Offset.
 * Returns the offset reached; *pFailed tells whether a page failed, *pComplete whether the image
 * ended in this block. */
static UINT32 NandProgPages(UINT8 *pRaw, UINT32 RawSize, UINT32 Block, UINT32 Offset,
                            bool *pFailed, bool *pComplete)
{
    const ZORV_NAND_DEV_s *pDev = ZorvRTSL_NandGetDev();
    const UINT32 MainSize = pDev->DevLogicInfo.MainSize;
    const UINT32 PagesPerBlock = pDev->pNandInfo->PagesPerBlock;

    *pFailed = false;
    for (UINT32 Page = 0; Page < PagesPerBlock; Page++) {
        if (ZorvNonOS_NandProgram(Block, Page, 1, pRaw + Offset, nullptr, NAND_AREA_MAIN_ECC) < 0) {
            ZorvNonOS_UartPrintf("\r\nprogram failed. <block %d, page %d>", static_cast<int>(Block),
                                 static_cast<int>(Page));
            *pFailed = true;
            return Offset;
        }
        if (ZorvNonOS_NandRead(Block, Page, 1, CheckBuf, nullptr, NAND_AREA_MAIN_ECC) < 0) {
            ZorvNonOS_UartPrintf("\r\nread failed. <block %d, page %d>", static_cast<int>(Block),
                                 static_cast<int>(Page));
            *pFailed = true;
            return Offset;
        }
        if (memcmp(pRaw + Offset, CheckBuf, MainSize) != 0) {
            ZorvNonOS_UartPrintf("\r\ncheck failed. <block %d, page %d>", static_cast<int>(Block),
                                 static_cast<int>(Page));
            *pFailed = true;
            return Offset;
        }
        Offset += MainSize;
        if (Offset >= RawSize) {
            *pComplete = true;
            return Offset;
        }
    }
    return Offset;
}

/* Marks an abandoned block; false when the mark did not take. */
static bool NandMarkAbandoned(UINT32 Block)
{
    if (NandMarkBlock(Block) != 0) {
        ZorvNonOS_UartPrintf("\r\nmark bad block failed. <block %d>...", static_cast<int>(Block));
        return false;
    }
    return true;
}

int ZorvNonOS_NandProgBlock(UINT8 *pRaw, UINT32 RawSize, UINT32 StartBlk, UINT32 NumBlks,
                            ZORV_NAND_PROGRESS_f OutputProgress, void *pArg)
{
    const ZORV_NAND_DEV_s *pDev = ZorvRTSL_NandGetDev();
    const UINT32 EndBlk = StartBlk + NumBlks;

    if (StartBlk >= EndBlk) {
        return ZORV_NAND_ERR_IO;
    }
    if (pDev == nullptr || pDev->pNandInfo == nullptr) {
        ZorvHalt();
    }
    const UINT32 Step = RawSize / 100u;
    UINT32 StartOffset = 0;
    bool Complete = false;
    /* A block left behind unmarked before the image was complete would be read as part of the
     * image by whatever boots from the flash: the image is then not sound. */
    bool UnmarkedAbandoned = false;
    int LastResult = ZORV_NAND_OK;

    for (UINT32 Block = StartBlk; Block < EndBlk; Block++) {
        const int Kind = ZorvNonOS_NandBbtIsBadBlock(Block);
        if ((Kind & ZORV_NAND_BLOCK_INITIAL_BAD) != 0) {
            ZorvNonOS_NandOutputBadBlock(Block, Kind);
            LastResult = ZORV_NAND_OK;
            continue;
        }
        LastResult = ZorvNonOS_NandErase(Block);
        if (LastResult < 0) {
            ZorvNonOS_UartPrintf("\r\nerase failed. <block %d>", static_cast<int>(Block));
            if (!NandMarkAbandoned(Block) && !Complete) {
                UnmarkedAbandoned = true;
            }
            ZorvNonOS_UartPrintf("\r\nTry next block...");
            continue;
        }
        if (Complete) {
            continue;
        }
        bool Failed;
        const UINT32 Offset = NandProgPages(pRaw, RawSize, Block, StartOffset, &Failed, &Complete);
        LastResult = ZORV_NAND_OK;
        if (Failed) {
            if (!NandMarkAbandoned(Block)) {
                UnmarkedAbandoned = true;
            }
            ZorvNonOS_NandOutputBadBlock(Block, ZorvNonOS_NandBbtIsBadBlock(Block));
            continue;
        }
        StartOffset = Offset;
        if (OutputProgress != nullptr) {
            (void)OutputProgress(NandProgress(StartOffset, RawSize, Step), pArg);
        }
    }
    if (!Complete || LastResult < 0 || UnmarkedAbandoned) {
        return ZORV_NAND_ERR_IO;
    }
    return ZORV_NAND_OK;
}

}  // extern "C"

/*
 * Bad block table: 2 bits per block in memory, kept on the device in a main and a mirror copy.
 *
 * In memory (g_Bbt, 2048 bytes, room for 8192 blocks) block b has its entry in byte b/4 from bit
 * 2 x (b mod 4): 00 good, 11 initial (factory) bad, 01 late-developed bad; 10 is never written
 * and reads as late developed.
 *
 * One copy on the flash takes one block; only its page 0 is programmed, with main and spare
 * together under BCH, and the other pages stay erased:
 *
 *   page 0 main, bytes 0 to ceil(TotalBlocks/4)-1   the table, each byte complemented: per block
 *                                                   11 good, 00 initial bad, 10 late developed
 *   page 0 main, the rest of the page               0xFF
 *   page 0 spare, byte 0                            0xFF (the bad-block byte of a good block)
 *   page 0 spare, bytes 1-4                         "Bbt2" in the main copy, "3tbB" in the mirror
 *   page 0 spare, every other byte                  0xFF as handed; the controller puts its ECC
 *                                                   bytes there
 *
 * A table without bad blocks is therefore a main area of 0xFF, and only the signature tells a
 * copy from an erased page. The entries past the last block of a partly used byte are stored as
 * good. Both copies live among the top 64 blocks: the search looks at the 64 blocks from the
 * highest good block down, and a copy that is not located goes into the highest block that is
 * not initial bad and not the other copy's. A located copy is rewritten in place; one that does
 * not read back as written is erased again, so that no signature stands over a wrong table.
 *
 * Before the table exists (BBT_EXIST below 0) a query reads the bad-block bytes of pages 0-3 of
 * the block from the device; factory marks sit in pages 0 and 1, the program's own in 2 and 3.
 * A block the scan cannot read is marked, and taken as bad once its marker is programmed, even
 * when the marking cannot read the mark back; one whose marker program fails stays good. The
 * table must not hold a block bad that the flash does not declare bad, nor a block good that it
 * has just marked.
 *
 * The table writes nest: the erase of a copy's block lifts a mark the table holds for it, which
 * rewrites both copies from inside that erase, and a failed program marks its block, which
 * rewrites them again. A write whose copy was rewritten by such a nested write while it erased
 * leaves the copy as the nested write left it: its own program would hit a page already
 * programmed since the erase.
 */
#include "ZorvNonOS_NandBBT.h"

#include <string.h>

#include "ZorvHalt.h"
#include "ZorvNonOS_NAND.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_NAND.h"

#define BBT_PAGE_BUF_SIZE 2048u
#define BBT_SPARE_BUF_SIZE 128u
#define BBT_CHECK_BUF_SIZE 2048u
#define BBT_PATTERN_OFFSET 1u
#define BBT_PATTERN_LEN 4u
#define BBT_MAX_SEARCH_BLKS 64u
#define BBT_SCAN_PAGES 4u
#define BBT_ENTRY_GOOD 0x0u
#define BBT_ENTRY_LATE_BAD 0x1u
#define BBT_ENTRY_INITIAL_BAD 0x3u
#define BBT_ENTRY_MASK 0x3u

extern "C" {

UINT8 g_Bbt[ZORV_NAND_BBT_SIZE];
int BBT_EXIST = -1;

UINT8 g_MainBbtPattern[BBT_PATTERN_LEN] = {'B', 'b', 't', '2'};
UINT8 g_MirrBbtPattern[BBT_PATTERN_LEN] = {'3', 't', 'b', 'B'};

ZORV_NAND_BBT_DESC_s g_MainBbtDesc = {0, ZORV_NAND_BBT_BLOCK_NONE, BBT_PATTERN_OFFSET,
                                      BBT_PATTERN_LEN, BBT_MAX_SEARCH_BLKS, g_MainBbtPattern};
ZORV_NAND_BBT_DESC_s g_MirrBbtDesc = {0, ZORV_NAND_BBT_BLOCK_NONE, BBT_PATTERN_OFFSET,
                                      BBT_PATTERN_LEN, BBT_MAX_SEARCH_BLKS, g_MirrBbtPattern};

}  // extern "C"

namespace {

/* Shared by every operation of this unit, nested calls included. Cache-line aligned so that the
 * maintenance around a transfer into them touches nothing else. */
__attribute__((aligned(32))) UINT8 PageBuf[BBT_PAGE_BUF_SIZE];
__attribute__((aligned(32))) UINT8 SpareBuf[BBT_SPARE_BUF_SIZE];
__attribute__((aligned(32))) UINT8 CheckBuf[BBT_CHECK_BUF_SIZE];

/* Programs of each copy's page 0 made by a table write, and the result of the last such
 * write: how an outer write sees that a nested one already rewrote its copy. */
struct BbtCopyWrites {
    UINT32 Programs;
    int Result;
};
BbtCopyWrites MainWrites;
BbtCopyWrites MirrWrites;

/* Set by the block check when the block's spare areas could not be read. */
bool CheckUnreadable;

/* Updates the table took: how the scan sees that a marking got past its marker program. */
UINT32 Updates;

BbtCopyWrites *BbtWritesOf(const ZORV_NAND_BBT_DESC_s *pDesc)
{
    return (pDesc == &g_MainBbtDesc) ? &MainWrites : &MirrWrites;
}

const ZORV_NAND_DEV_LOGIC_INFO_s *BbtGeometry(void)
{
    ZORV_NAND_HOST_s *pHost = ZorvRTSL_NandGetHost();
    if (pHost == nullptr) {
        ZorvHalt();
    }
    return &pHost->Device.DevLogicInfo;
}

/* Blocks the table covers: those of the device, at most 8192. */
UINT32 BbtBlocks(void)
{
    const UINT32 Total = BbtGeometry()->TotalBlocks;
    return (Total < ZORV_NAND_BBT_MAX_BLOCKS) ? Total : ZORV_NAND_BBT_MAX_BLOCKS;
}

/* Table bytes a copy stores: ceil(blocks / 4). */
UINT32 BbtBytes(void)
{
    return (BbtBlocks() + 3u) / 4u;
}

UINT32 BbtEntry(UINT32 Block)
{
    return (g_Bbt[Block / 4u] >> (2u * (Block % 4u))) & BBT_ENTRY_MASK;
}

void BbtOrEntry(UINT32 Block, UINT32 Entry)
{
    g_Bbt[Block / 4u] = static_cast<UINT8>(g_Bbt[Block / 4u] | (Entry << (2u * (Block % 4u))));
}

void BbtClearEntry(UINT32 Block)
{
    g_Bbt[Block / 4u] = static_cast<UINT8>(g_Bbt[Block / 4u] & ~(BBT_ENTRY_MASK << (2u * (Block % 4u))));
}

}  // namespace

extern "C" {

/* 0 when the PatternLen bytes of pSpare from PatternOffset are the descriptor's pattern. */
static __attribute__((noipa)) int NandBbtCheckPattern(const UINT8 *pSpare,
                                                      const ZORV_NAND_BBT_DESC_s *pDesc)
{
    return (memcmp(pSpare + pDesc->PatternOffset, pDesc->pPattern, pDesc->PatternLen) == 0) ? 0 : -1;
}

/* The kind of a block from its bad-block bytes in pages 0-3 on the device: the first marked
 * page decides. A block whose spare cannot be read counts as initial bad. */
static __attribute__((noipa)) int NandBbtCheckBlock(UINT32 Block)
{
    const UINT32 SpareSize = BbtGeometry()->SpareSize;

    CheckUnreadable = false;
    if (ZorvNonOS_NandRead(Block, 0, BBT_SCAN_PAGES, nullptr, CheckBuf, NAND_AREA_SPARE) < 0) {
        ZorvNonOS_UartPrintf("ZorvNand_Read failed, treat this block as bad block!");
        CheckUnreadable = true;
        return ZORV_NAND_BLOCK_INITIAL_BAD;
    }
    UINT32 BiOffset;
    if (SpareSize == 64 || SpareSize == 128) {
        BiOffset = offsetof(NAND_SPARE_LAYOUT_LARGE_s, BI);
    } else if (SpareSize == 16) {
        BiOffset = offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI);
    } else {
        ZorvNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        return ZORV_NAND_BLOCK_INITIAL_BAD;
    }
    for (UINT32 Page = 0; Page < BBT_SCAN_PAGES; Page++) {
        if (CheckBuf[Page * SpareSize + BiOffset] != NAND_GOOD_BLOCK_BYTE) {
            return (Page < 2) ? ZORV_NAND_BLOCK_INITIAL_BAD : ZORV_NAND_BLOCK_LATE_BAD;
        }
    }
    return ZORV_NAND_BLOCK_GOOD;
}

/* A block outside the device or beyond the table's 8192 entries is reported initial bad, so
 * that nothing places data or a copy there. */
int ZorvNonOS_NandBbtIsBadBlock(UINT32 Block)
{
    if (Block >= BbtBlocks()) {
        return ZORV_NAND_BLOCK_INITIAL_BAD;
    }
    if (BBT_EXIST < 0) {
        return NandBbtCheckBlock(Block);
    }
    switch (BbtEntry(Block)) {
    case BBT_ENTRY_GOOD:
        return ZORV_NAND_BLOCK_GOOD;
    case BBT_ENTRY_INITIAL_BAD:
        return ZORV_NAND_BLOCK_INITIAL_BAD;
    default:
        return ZORV_NAND_BLOCK_LATE_BAD;
    }
}

/* Looks for the descriptor's copy in the 64 blocks from the highest good block down (never
 * below block 0). 0 and the descriptor's Block set when found, else -1. */
static __attribute__((noipa)) int NandBbtSearch(ZORV_NAND_BBT_DESC_s *pMainDesc)
{
    const UINT32 Total = BbtGeometry()->TotalBlocks;
    UINT32 Start = 0;

    if (Total > 1) {
        Start = Total - 1;
        while (Start > 0 && ZorvNonOS_NandBbtIsBadBlock(Start) != ZORV_NAND_BLOCK_GOOD) {
            Start--;
        }
    }
    pMainDesc->Block = ZORV_NAND_BBT_BLOCK_NONE;
    for (UINT32 k = 0; k < pMainDesc->MaxSearchBlks && k <= Start; k++) {
        const UINT32 Block = Start - k;
        if (Block >= Total) {
            break;
        }
        if (ZorvNonOS_NandRead(Block, 0, 1, nullptr, SpareBuf, NAND_AREA_SPARE) < 0) {
            ZorvNonOS_UartPrintf("Read spare failed <block %d, page 0>, try next block.",
                                 static_cast<int>(Block));
            continue;
        }
        if (NandBbtCheckPattern(SpareBuf, pMainDesc) == 0) {
            pMainDesc->Block = Block;
            return 0;
        }
    }
    return ZORV_NAND_ERR_IO;
}

/* Loads the table from the descriptor's block into pBbt; the read's result. */
static __attribute__((noipa)) int NandBbtRead(const ZORV_NAND_BBT_DESC_s *pDesc, UINT8 *pBbt)
{
    const int Rval = ZorvNonOS_NandRead(pDesc->Block, 0, 1, PageBuf, nullptr, NAND_AREA_MAIN_ECC);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Read failed. <block %d, page 0>.", static_cast<int>(pDesc->Block));
        return Rval;
    }
    const UINT32 Bytes = BbtBytes();
    for (UINT32 k = 0; k < Bytes; k++) {
        pBbt[k] = static_cast<UINT8>(~PageBuf[k]);
    }
    return Rval;
}

/* Marks a block the scan could not read; true when its marker was programmed. The marking
 * records its block in the table only after that program, so an update during the marking says
 * so also when the marking then fails to read its mark back. */
static bool NandBbtMarkUnreadable(UINT32 Block)
{
    const UINT32 UpdatesBefore = Updates;

    (void)NandMarkBlock(Block);
    return Updates != UpdatesBefore;
}

/* Builds the table from the bad-block bytes of every block. */
static __attribute__((noipa)) void NandBbtCreate(void)
{
    const UINT32 Blocks = BbtBlocks();
    bool Found = false;

    ZorvNonOS_UartPrintf("\r\nScanning device to create bad blocks table.");
    memset(g_Bbt, 0, sizeof(g_Bbt));
    for (UINT32 Block = 0; Block < Blocks; Block++) {
        const int Kind = NandBbtCheckBlock(Block);
        if (Kind == ZORV_NAND_BLOCK_INITIAL_BAD) {
            /* Taken as bad only because it could not be read: the flash must say so too, since
             * after the run's erase pass no copy may be left to say it. A block whose marker
             * cannot be programmed stays good, and the writer's read-back proves it; one whose
             * marker was programmed is bad on the flash, confirmed or not. The entry is set
             * after the mark, whose own update would leave block 0 good. */
            if (CheckUnreadable && !NandBbtMarkUnreadable(Block)) {
                continue;
            }
            ZorvNonOS_UartPrintf("\r\nInitial bad block found at %d.", static_cast<int>(Block));
            BbtOrEntry(Block, BBT_ENTRY_INITIAL_BAD);
            Found = true;
        } else if (Kind == ZORV_NAND_BLOCK_LATE_BAD) {
            ZorvNonOS_UartPrintf("\r\nLate developed bad block found at %d.", static_cast<int>(Block));
            BbtOrEntry(Block, BBT_ENTRY_LATE_BAD);
            Found = true;
        }
    }
    if (!Found) {
        ZorvNonOS_UartPrintf("\r\nNo bad block found.");
    }
}

/* The block for a copy not yet located: the highest of the top MaxSearchBlks that is neither
 * initial bad nor the other copy's. False when none is left. */
static bool NandBbtChooseBlock(const ZORV_NAND_BBT_DESC_s *pDesc, const ZORV_NAND_BBT_DESC_s *pOther,
                               UINT32 *pBlock)
{
    const UINT32 Total = BbtGeometry()->TotalBlocks;

    for (UINT32 i = 0; i < pDesc->MaxSearchBlks && i < Total; i++) {
        const UINT32 Block = Total - 1 - i;
        if (ZorvNonOS_NandBbtIsBadBlock(Block) == ZORV_NAND_BLOCK_INITIAL_BAD) {
            continue;
        }
        if (pOther != nullptr && Block == pOther->Block) {
            continue;
        }
        *pBlock = Block;
        return true;
    }
    return false;
}

/* A copy that read back different from what was written must not stay on the flash, where its
 * signature would make the software booting from it take a wrong table. -1 (erase result
 * ignored: nothing more can be done for the block). */
static int NandBbtWithdrawCopy(UINT32 Block)
{
    (void)ZorvNonOS_NandErase(Block);
    return ZORV_NAND_ERR_IO;
}

/* Programs page 0 of an erased block with the copy's images and reads both sides back under
 * BCH. 0, or the first failure's code. */
static int NandBbtProgramCopy(const ZORV_NAND_BBT_DESC_s *pDesc, UINT32 Block)
{
    const ZORV_NAND_DEV_LOGIC_INFO_s *pGeo = BbtGeometry();
    const UINT32 Bytes = BbtBytes();

    memset(PageBuf, 0xFF, pGeo->MainSize);
    memset(SpareBuf, 0xFF, pGeo->SpareSize);
    for (UINT32 k = 0; k < Bytes; k++) {
        PageBuf[k] = static_cast<UINT8>(~g_Bbt[k]);
    }
    memcpy(SpareBuf + pDesc->PatternOffset, pDesc->pPattern, pDesc->PatternLen);

    int Rval = ZorvNonOS_NandProgram(Block, 0, 1, PageBuf, SpareBuf, NAND_AREA_ALL_ECC);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Program failed. <block %d, page 0>.", static_cast<int>(Block));
        return Rval;
    }
    Rval = ZorvNonOS_NandRead(Block, 0, 1, CheckBuf, nullptr, NAND_AREA_MAIN_ECC);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Read failed. <block %d, page 0>.", static_cast<int>(Block));
        return Rval;
    }
    if (memcmp(CheckBuf, PageBuf, pGeo->MainSize) != 0) {
        ZorvNonOS_UartPrintf("Check failed. <block %d, page 0>.", static_cast<int>(Block));
        return NandBbtWithdrawCopy(Block);
    }
    Rval = ZorvNonOS_NandRead(Block, 0, 1, nullptr, CheckBuf, NAND_AREA_SPARE_ECC);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Read failed. <block %d, page 0>.", static_cast<int>(Block));
        return Rval;
    }
    if (NandBbtCheckPattern(CheckBuf, pDesc) != 0) {
        ZorvNonOS_UartPrintf("Check spare failed. <block %d, page 0>.", static_cast<int>(Block));
        return NandBbtWithdrawCopy(Block);
    }
    return Rval;
}

/* Writes the copy of pMainDesc (erase, program, read-back), in its located block or in one it
 * chooses away from pMirrDesc's. The images are built after the erase, which may have run a
 * nested rewrite through the same buffers. */
static __attribute__((noipa)) int NandBbtWrite(ZORV_NAND_BBT_DESC_s *pMainDesc,
                                               ZORV_NAND_BBT_DESC_s *pMirrDesc)
{
    BbtCopyWrites *pWrites = BbtWritesOf(pMainDesc);
    UINT32 Block = pMainDesc->Block;

    if (Block == ZORV_NAND_BBT_BLOCK_NONE && !NandBbtChooseBlock(pMainDesc, pMirrDesc, &Block)) {
        ZorvNonOS_UartPrintf("No space left to write bad block table.");
        return ZORV_NAND_ERR_IO;
    }
    const UINT32 ProgramsBefore = pWrites->Programs;
    int Rval = ZorvNonOS_NandErase(Block);
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("Erase failed. <block %d>.", static_cast<int>(Block));
        return Rval;
    }
    if (pWrites->Programs != ProgramsBefore) {
        return pWrites->Result;
    }
    pWrites->Programs++;
    Rval = NandBbtProgramCopy(pMainDesc, Block);
    pWrites->Result = Rval;
    if (Rval >= 0) {
        pMainDesc->Block = Block;
    }
    return Rval;
}

/* Loads the table from a located copy (main first) or builds it by a scan, then writes the
 * copies that are missing, main before mirror. */
static __attribute__((noipa)) int NandBbtCheckCreate(ZORV_NAND_BBT_DESC_s *pMainDesc,
                                                     ZORV_NAND_BBT_DESC_s *pMirrDesc)
{
    const bool MainFound = (pMainDesc->Block != ZORV_NAND_BBT_BLOCK_NONE);
    const bool MirrFound = (pMirrDesc->Block != ZORV_NAND_BBT_BLOCK_NONE);
    int Rval;

    if (MainFound || MirrFound) {
        Rval = NandBbtRead(MainFound ? pMainDesc : pMirrDesc, g_Bbt);
        if (Rval < 0) {
            return Rval;
        }
    } else {
        NandBbtCreate();
        Rval = 0;
    }
    if (!MainFound) {
        Rval = NandBbtWrite(pMainDesc, pMirrDesc);
        if (Rval < 0) {
            return Rval;
        }
    }
    if (!MirrFound) {
        Rval = NandBbtWrite(pMirrDesc, pMainDesc);
    }
    return Rval;
}

int ZorvNonOS_NandBbtUpdate(UINT32 BadBlock, UINT32 GoodBlock, UINT32 Type)
{
    const UINT32 Blocks = BbtBlocks();

    /* A block the table has no entry for is refused, not written past the table. */
    if (BadBlock != 0) {
        if (BadBlock >= Blocks) {
            return ZORV_NAND_ERR_IO;
        }
        /* Entries only gain bits: an initial mark is never weakened to late developed. */
        BbtOrEntry(BadBlock, ((Type & ZORV_NAND_BLOCK_LATE_BAD) != 0) ? BBT_ENTRY_LATE_BAD
                                                                     : BBT_ENTRY_INITIAL_BAD);
    } else {
        if (GoodBlock >= Blocks) {
            return ZORV_NAND_ERR_IO;
        }
        BbtClearEntry(GoodBlock);
    }
    Updates++;
    if (BBT_EXIST <= 0) {
        return 0;
    }
    const int Rval = NandBbtWrite(&g_MainBbtDesc, &g_MirrBbtDesc);
    if (Rval < 0) {
        return Rval;
    }
    return NandBbtWrite(&g_MirrBbtDesc, &g_MainBbtDesc);
}

int ZorvNonOS_NandBbtExist(void)
{
    (void)NandBbtSearch(&g_MainBbtDesc);
    (void)NandBbtSearch(&g_MirrBbtDesc);
    int Rval = NandBbtCheckCreate(&g_MainBbtDesc, &g_MirrBbtDesc);
    if (Rval < 0) {
        /* Forget both copies: the second attempt always scans and writes both anew. */
        g_MainBbtDesc.Block = ZORV_NAND_BBT_BLOCK_NONE;
        g_MirrBbtDesc.Block = ZORV_NAND_BBT_BLOCK_NONE;
        Rval = NandBbtCheckCreate(&g_MainBbtDesc, &g_MirrBbtDesc);
    }
    /* The table in memory is valid either way, loaded or scanned. */
    BBT_EXIST = 1;
    return Rval;
}

}  // extern "C"

/*
 * Partition table and meta record of partition 1 (the partition table's own partition).
 *
 * One copy of each lives in the first block of partition 1 that the bad block table reports
 * good, written and read as main area under BCH ECC:
 *
 *   bytes 0-4095      the 4096-byte table, pages 0 to ceil(4096 / main size) - 1
 *   bytes 4096-6143   the 2048-byte meta record, from the page after the table's last one
 *
 * The table has no checksum: an entry, and the parameter block, is valid by its magic alone.
 * Every table write goes through the image writer, which erases the whole partition first, so
 * the meta record is written again behind every table (by the partition-programming unit).
 *
 * Main sizes that do not divide a record read whole pages into the staging buffer and copy
 * only the record out of it, so a read never runs past the caller's record.
 */
#include <string.h>

#include "ZorvNAND_PartitionTable.h"
#include "ZorvNonOS_NAND.h"
#include "ZorvNonOS_NandBBT.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_NAND.h"

#define NAND_PTB_PAGE_DATA_SIZE 16384u
/* The meta record starts at this byte of the table's block, behind the table. */
#define NAND_META_BLOCK_OFFSET 4096u

/* Staging buffer of the table writer (and of the readers' partial pages); line-aligned for
 * the flash DMA, zero-filled before each write so whole pages past the table carry zeros. */
alignas(32) static UINT8 PageData[NAND_PTB_PAGE_DATA_SIZE];

static_assert(sizeof(ZORV_NAND_PART_TABLE_s) == NAND_META_BLOCK_OFFSET,
              "the meta record follows the table");

/* Reads a record of Size bytes from StartPage of Block as whole pages with ECC. Returns the
 * read's result, or -1 when the main size is 0 or the pages do not fit the staging buffer. */
static int NandReadRecord(UINT32 Block, UINT32 StartPage, UINT8 *pRecord, UINT32 Size,
                          UINT32 MainSize)
{
    if (MainSize == 0) {
        return -1;
    }
    const UINT32 Pages = (Size + MainSize - 1u) / MainSize;
    if (Pages * MainSize == Size) {
        return ZorvNonOS_NandRead(Block, StartPage, Pages, pRecord, nullptr, NAND_AREA_MAIN_ECC);
    }
    /* The last page reaches past the record: stage the pages, hand over only the record. */
    if (Pages * MainSize > sizeof(PageData)) {
        return -1;
    }
    const int Rval = ZorvNonOS_NandRead(Block, StartPage, Pages, PageData, nullptr,
                                        NAND_AREA_MAIN_ECC);
    if (Rval >= 0) {
        memcpy(pRecord, PageData, Size);
    }
    return Rval;
}

/* Gives Param and entries 0 to 9 that lack their magic a cleared body and the magic; valid
 * ones, entries 10 to 14 and Rsv stay as they are. Changes the caller's record. */
static void NandSanitizePartTable(ZORV_NAND_PART_TABLE_s *pTable)
{
    if (pTable->Param.Magic != ZORV_NAND_PART_MAGIC) {
        memset(&pTable->Param, 0, sizeof(pTable->Param));
        pTable->Param.Magic = ZORV_NAND_PART_MAGIC;
    }
    for (int i = 0; i < ZORV_NAND_NUM_FW_PART; i++) {
        if (pTable->Part[i].Magic != ZORV_NAND_PART_MAGIC) {
            memset(&pTable->Part[i], 0, sizeof(pTable->Part[i]));
            pTable->Part[i].Magic = ZORV_NAND_PART_MAGIC;
        }
    }
}

extern "C" {

/* First block of partition 1 that the bad block table reports good. Returns 0 with *pBlock
 * set, or -1 when the range holds none (also when it is empty). */
int ZorvNonOS_NandGetPtbBlock(UINT32 *pBlock)
{
    const UINT32 StartBlk = ZorvNAND_FwPartInfo.StartBlk[ZORV_NAND_PARTITION_TABLE];
    const UINT32 EndBlk = StartBlk + ZorvNAND_FwPartInfo.NumBlks[ZORV_NAND_PARTITION_TABLE];

    for (UINT32 Block = StartBlk; Block < EndBlk; Block++) {
        if (ZorvNonOS_NandBbtIsBadBlock(Block) == ZORV_NAND_BLOCK_GOOD) {
            *pBlock = Block;
            return 0;
        }
    }
    return -1;
}

/* Reads the table into the caller's 4096-byte record. Returns 0, or -2 with the record filled
 * with 0xFF; a failed read of the first good block ends the search. Magics are not looked at. */
int ZorvNonOS_NandGetPartTable(ZORV_NAND_PART_TABLE_s *pTable)
{
    const UINT32 MainSize = ZorvRTSL_NandGetDev()->DevLogicInfo.MainSize;
    UINT32 Block;
    int Rval = -1;

    if (MainSize != 0) {
        const UINT32 Pages = (sizeof(*pTable) + MainSize - 1u) / MainSize;
        if (Pages * MainSize > sizeof(PageData)) {
            ZorvNonOS_UartPrintf("\r\nOut of buf");
        }
    }
    if (ZorvNonOS_NandGetPtbBlock(&Block) == 0) {
        Rval = NandReadRecord(Block, 0, reinterpret_cast<UINT8 *>(pTable), sizeof(*pTable),
                              MainSize);
    }
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("\r\nGet ptb failed");
        memset(pTable, 0xFF, sizeof(*pTable));
        return ZORV_NAND_ERR_PTB_READ;
    }
    return ZORV_NAND_OK;
}

/* Sanitises the caller's record in place, writes it over partition 1 (which the image writer
 * erases) and then the meta record behind it. Returns 0, -3 (table not written) or -4 (meta). */
int ZorvNonOS_NandSetPartTable(ZORV_NAND_PART_TABLE_s *pTable)
{
    const UINT32 MainSize = ZorvRTSL_NandGetDev()->DevLogicInfo.MainSize;

    NandSanitizePartTable(pTable);

    memset(PageData, 0, sizeof(PageData));
    memcpy(PageData, pTable, sizeof(*pTable));

    /* The image writer programs whole pages from the buffer: a page larger than the buffer
     * would be taken from beyond it. */
    if (MainSize > sizeof(PageData) ||
        ZorvNonOS_NandProgBlock(PageData, sizeof(*pTable),
                                ZorvNAND_FwPartInfo.StartBlk[ZORV_NAND_PARTITION_TABLE],
                                ZorvNAND_FwPartInfo.NumBlks[ZORV_NAND_PARTITION_TABLE], nullptr,
                                nullptr) < 0) {
        ZorvNonOS_UartPrintf("\r\nSet ptb failed");
        return ZORV_NAND_ERR_STATUS;
    }
    return ZorvNonOS_NandSetMeta();
}

/* Called on the finished record right before it is written; this board adds nothing. */
void ZorvNonOS_NandGetDevParam(ZORV_NAND_PART_TABLE_s *pTable)
{
    (void)pTable;
}

/* Reads the meta record into the caller's 2048-byte record. Returns 0, or -5 with the record
 * filled with 0xFF; neither its magic nor its CRC is looked at. */
int ZorvNonOS_NandGetMeta(ZORV_NAND_PART_META_s *pMeta)
{
    const UINT32 MainSize = ZorvRTSL_NandGetHost()->Device.DevLogicInfo.MainSize;
    UINT32 Block;
    int Rval = -1;

    if (MainSize != 0 && ZorvNonOS_NandGetPtbBlock(&Block) == 0) {
        /* The page after the table's last one, also where the main size does not divide it. */
        const UINT32 StartPage = (NAND_META_BLOCK_OFFSET + MainSize - 1u) / MainSize;
        Rval = NandReadRecord(Block, StartPage, reinterpret_cast<UINT8 *>(pMeta), sizeof(*pMeta),
                              MainSize);
    }
    if (Rval < 0) {
        ZorvNonOS_UartPrintf("\r\nGet meta failed");
        memset(pMeta, 0xFF, sizeof(*pMeta));
        return ZORV_NAND_ERR_META_READ;
    }
    return ZORV_NAND_OK;
}

}  // extern "C"

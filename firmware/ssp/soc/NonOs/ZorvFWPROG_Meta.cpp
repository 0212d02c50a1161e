/*
 * Meta record writer: rebuilds the 2048-byte record from the layout in memory on every write and
 * puts it behind the partition table, in the pages the table writer has just erased.
 *
 *   bytes 0-599      15 entries of 40 bytes: start block, block count, display name (no
 *                    terminator, zero-filled)
 *   600              magic 0x33219FBD
 *   604-791          PartDev and ModelName, zeros
 *   792-903          load regions of the system software (slots 0 and 5), linker stub, DSP buffer
 *   904              CRC-32 of bytes 0-947, taken while this word and FwProgStatus are zero
 *   908-2047         FwProgStatus, FwProgMagic and Rsv, zeros
 *
 * A failed program or read-back shows only as a record that does not compare equal.
 */
#include <string.h>

#include "ZorvFwLoader_RegionInfo.h"
#include "ZorvNAND_PartitionTable.h"
#include "ZorvNonOS_NAND.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_NAND.h"
#include "ZorvUtility.h"

#define NAND_META_PAGE_DATA_SIZE 16384u
/* The meta record starts at this byte of the table's block, behind the table. */
#define NAND_META_BLOCK_OFFSET 4096u
#define NAND_META_PLOAD_SLOT_MAIN 0
#define NAND_META_PLOAD_SLOT_5 5

/* Staging buffer of the meta writer, also the read-back; line-aligned for the flash DMA. */
alignas(32) static UINT8 PageData[NAND_META_PAGE_DATA_SIZE];

static_assert(sizeof(ZORV_NAND_PART_TABLE_s) == NAND_META_BLOCK_OFFSET,
              "the meta record follows the table");

/* Builds the record from the names, both layout records as they stand, the load-region
 * constants and the CRC. */
static void NandUpdateMeta(ZORV_NAND_PART_META_s *pMeta)
{
    memset(pMeta, 0, sizeof(*pMeta));

    for (int i = 0; i < ZORV_NUM_NAND_PARTITION; i++) {
        const char *pName = ZorvNAND_PartitionName[i];
        memcpy(pMeta->PartInfo[i].Name, pName, strnlen(pName, sizeof(pMeta->PartInfo[i].Name)));
        pMeta->PartDev[i] = 0;
    }
    pMeta->Magic = ZORV_NAND_META_MAGIC;

    for (int i = 0; i < ZORV_NAND_NUM_FW_PART; i++) {
        pMeta->PartInfo[i].StartBlk = ZorvNAND_FwPartInfo.StartBlk[i];
        pMeta->PartInfo[i].NumBlks = ZorvNAND_FwPartInfo.NumBlks[i];
    }
    for (int i = 0; i < ZORV_NAND_NUM_NFTL_PART; i++) {
        pMeta->PartInfo[ZORV_NAND_PARTITION_STORAGE0 + i].StartBlk = ZorvNAND_NftlPartInfo.StartBlk[i];
        pMeta->PartInfo[ZORV_NAND_PARTITION_STORAGE0 + i].NumBlks = ZorvNAND_NftlPartInfo.NumBlks[i];
    }

    ZORV_PLOAD_PARTITION_s *pLoad = &pMeta->PloadInfo;
    pLoad->RegionRoStart[NAND_META_PLOAD_SLOT_MAIN] = Region0RoBase;
    pLoad->RegionRoSize[NAND_META_PLOAD_SLOT_MAIN] = Region0RoLength;
    pLoad->RegionRwStart[NAND_META_PLOAD_SLOT_MAIN] = Region0RwBase;
    pLoad->RegionRwSize[NAND_META_PLOAD_SLOT_MAIN] = Region0RwLength;
    pLoad->RegionRoStart[NAND_META_PLOAD_SLOT_5] = Region5RoBase;
    pLoad->RegionRoSize[NAND_META_PLOAD_SLOT_5] = Region5RoLength;
    pLoad->RegionRwStart[NAND_META_PLOAD_SLOT_5] = Region5RwBase;
    pLoad->RegionRwSize[NAND_META_PLOAD_SLOT_5] = Region5RwLength;
    pLoad->LinkerStubStart = LinkerStubBase;
    pLoad->LinkerStubSize = LinkerStubLength;
    pLoad->DspBufStart = DspBufBase;
    pLoad->DspBufSize = DspBufLength;

    /* Crc32 and FwProgStatus are still zero here and are covered as zeros. */
    pMeta->Crc32 = ZorvUtility_Crc32(reinterpret_cast<const UINT8 *>(pMeta),
                                     ZORV_NAND_META_CRC_BYTES);
}

extern "C" {

/* Builds the meta record and writes it behind the table, then reads it back and compares.
 * Returns 0, or -4. The table writer has just erased the record's pages; nothing erases here. */
int ZorvNonOS_NandSetMeta(void)
{
    const UINT32 MainSize = ZorvRTSL_NandGetDev()->DevLogicInfo.MainSize;
    ZORV_NAND_PART_META_s Meta;
    UINT32 Block;

    /* Whole pages move through the staging buffer: they must fit it. */
    if (MainSize == 0 || MainSize > sizeof(PageData)) {
        ZorvNonOS_UartPrintf("set meta failed");
        return ZORV_NAND_ERR_META_WRITE;
    }
    /* The page after the table's last one, also where the main size does not divide it. */
    const UINT32 StartPage = (NAND_META_BLOCK_OFFSET + MainSize - 1u) / MainSize;
    const UINT32 Pages = (sizeof(Meta) + MainSize - 1u) / MainSize;

    NandUpdateMeta(&Meta);

    memset(PageData, 0, sizeof(PageData));
    memcpy(PageData, &Meta, sizeof(Meta));

    if (ZorvNonOS_NandGetPtbBlock(&Block) != 0) {
        ZorvNonOS_UartPrintf("set meta failed");
        return ZORV_NAND_ERR_META_WRITE;
    }

    /* The program's result is not looked at: the read-back decides. A read-back that fails
     * fails the record even when its bytes arrived intact, since no reader could take it. */
    (void)ZorvNonOS_NandProgram(Block, StartPage, Pages, PageData, nullptr, NAND_AREA_MAIN_ECC);
    memset(PageData, 0, sizeof(PageData));
    const int ReadBack = ZorvNonOS_NandRead(Block, StartPage, Pages, PageData, nullptr,
                                            NAND_AREA_MAIN_ECC);

    if (ReadBack < 0 || memcmp(PageData, &Meta, sizeof(Meta)) != 0) {
        ZorvNonOS_UartPrintf("set meta failed");
        return ZORV_NAND_ERR_META_WRITE;
    }
    return ZORV_NAND_OK;
}

}  // extern "C"

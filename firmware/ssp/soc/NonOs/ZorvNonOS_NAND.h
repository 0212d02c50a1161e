/*
 * NAND flash manager: bad-block-aware erase, read and program of the one NAND device on top of
 * the controller driver, bad-block marking, the image writer, the start of the flash manager
 * with the media-partition layout, and the partition table and meta record in partition 1.
 *
 * Every operation returns 0 (or a non-negative value) for success and one of the codes below
 * for failure; a caller treats any negative value as failure.
 */
#ifndef ZORV_NONOS_NAND_H
#define ZORV_NONOS_NAND_H

#include "ZorvNAND.h"
#include "ZorvNAND_PartTable.h"
#include "ZorvTypes.h"

/* Result codes of the flash manager. */
enum : int {
    ZORV_NAND_OK = 0,
    /* transfer (ECC or DMA), image not completely written, marking not confirmed, bad block
     * table copy not found, not placeable or not equal on read-back, configuration refused */
    ZORV_NAND_ERR_IO = -1,
    ZORV_NAND_ERR_PTB_READ = -2,
    /* the NAND status reports a failed erase or program; the partition table write failed */
    ZORV_NAND_ERR_STATUS = -3,
    ZORV_NAND_ERR_META_WRITE = -4,
    ZORV_NAND_ERR_META_READ = -5,
    /* the device is not ready or write-protected */
    ZORV_NAND_ERR_NOT_READY = -6,
};

/* Told the written share of an image in whole percent, once per finished block. */
typedef int (*ZORV_NAND_PROGRESS_f)(int Percentage, void *pArg);

#ifdef __cplusplus
extern "C" {
#endif

/* Primitive operations; blocks absolute from 0, pages from 0 within the block. */
int ZorvNonOS_NandErase(UINT32 Block);
int ZorvNonOS_NandRead(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare,
                       UINT32 Area);
int ZorvNonOS_NandProgram(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain,
                          UINT8 *pSpare, UINT32 Area);
void ZorvNonOS_NandReadID(ZORV_NAND_DEV_s *pDev);
void ZorvNonOS_NandReset(void);

/* Marks a block bad on the flash (pages 2 and 3) and in the bad block table. */
int NandMarkBlock(UINT32 Block);

/* Writes RawSize bytes from pRaw into the first good blocks of StartBlk to StartBlk + NumBlks - 1
 * with read-back comparison, and erases the rest of the range. */
int ZorvNonOS_NandProgBlock(UINT8 *pRaw, UINT32 RawSize, UINT32 StartBlk, UINT32 NumBlks,
                            ZORV_NAND_PROGRESS_f OutputProgress, void *pArg);
void ZorvNonOS_NandOutputBadBlock(UINT32 Block, int Type);

/* Once per run, before any other flash operation. */
int ZorvNonOS_NandInit(const ZORV_NAND_DEV_INFO_s *pNandDevInfo);

/* Partition table and meta record in the first good block of partition 1. */
int ZorvNonOS_NandGetPartTable(ZORV_NAND_PART_TABLE_s *pTable);
int ZorvNonOS_NandSetPartTable(ZORV_NAND_PART_TABLE_s *pTable);
void ZorvNonOS_NandGetDevParam(ZORV_NAND_PART_TABLE_s *pTable);
int ZorvNonOS_NandGetMeta(ZORV_NAND_PART_META_s *pMeta);
int ZorvNonOS_NandSetMeta(void);

#ifdef __cplusplus
}
#endif

#endif

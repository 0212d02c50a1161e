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

/* The bad-block byte: 0xFF (erased) in a good block, anything else marks it bad; the program
 * writes 0x00. Factory marks sit in pages 0 and 1 of a block, the program's own in pages 2 and 3;
 * only the byte of a page's first spare chunk counts. */
#define NAND_BAD_BLOCK_BYTE 0x00u
#define NAND_GOOD_BLOCK_BYTE 0xFFu

/* One 16-byte spare chunk per 512-byte sector of a large page (64- and 128-byte spare areas). */
typedef struct ZORV_PACKED {
    UINT8 BI;      /* bad-block byte, first chunk of the page */
    UINT8 Rsv1;
    UINT8 Lsn[3];
    UINT8 Pub;
    UINT16 Rsv2;   /* byte 6 holds ECC on a programmed sector: 0xFF there means never programmed */
    UINT8 Ecc[3];
    UINT16 LsnEcc;
    UINT8 Rsv3[3];
} NAND_SPARE_LAYOUT_LARGE_s;

/* The whole 16-byte spare area of a small (512-byte) page. */
typedef struct ZORV_PACKED {
    UINT8 Lsn[3];
    UINT16 Rsv1;
    UINT8 BI;      /* bad-block byte */
    UINT8 Ecc[3];
    UINT16 LsnEcc;
    UINT32 UspBlk;
    UINT8 Rsv2;
} NAND_SPARE_LAYOUT_SMALL_s;

static_assert(sizeof(NAND_SPARE_LAYOUT_LARGE_s) == 16, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, BI) == 0, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Rsv1) == 1, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Lsn) == 2, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Pub) == 5, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Rsv2) == 6, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Ecc) == 8, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, LsnEcc) == 11, "large-page spare chunk");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Rsv3) == 13, "large-page spare chunk");

static_assert(sizeof(NAND_SPARE_LAYOUT_SMALL_s) == 16, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, Lsn) == 0, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, Rsv1) == 3, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI) == 5, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, Ecc) == 6, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, LsnEcc) == 9, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, UspBlk) == 11, "small-page spare area");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, Rsv2) == 15, "small-page spare area");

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
/* The block both live in: 0 with *pBlock set, or -1 when partition 1 has no good block. */
int ZorvNonOS_NandGetPtbBlock(UINT32 *pBlock);
int ZorvNonOS_NandSetMeta(void);

#ifdef __cplusplus
}
#endif

#endif

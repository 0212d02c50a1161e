/*
 * On-flash records of partition 1 (the partition table's own partition), little-endian, written
 * byte for byte as they lie in memory:
 *
 *   pages 0-1 (bytes 0-4095)      ZORV_NAND_PART_TABLE_s: per partition id the first six words of
 *                                 the header of the image last written, each entry valid by its
 *                                 magic; a parameter block with a magic of its own
 *   page 2 (bytes 4096-6143)      ZORV_NAND_PART_META_s: block range and name of every
 *                                 partition, the load regions, a magic and a CRC-32
 *
 * Both lie in the first block of partition 1 that the bad block table reports good.
 */
#ifndef ZORV_NAND_PART_TABLE_H
#define ZORV_NAND_PART_TABLE_H

#include "ZorvTypes.h"

#define ZORV_NAND_PART_MAGIC 0x8732DFE6u
#define ZORV_NAND_META_MAGIC 0x33219FBDu
/* Sizes the entry arrays of both records (15 x 28 = 420 and 15 x 40 = 600 bytes), so another count
   moves every field behind them and stops the build at the layout checks. */
#define ZORV_NAND_NUM_PART 15
#define ZORV_NAND_NUM_PLOAD_REGION 6
#define ZORV_NAND_PART_NAME_SIZE 32

/* One partition-table entry: image header words and the entry's magic. */
typedef struct {
    /* The six words up to Flag have the same order and offsets (0 to 20) as in ZORV_IMG_HEADER, so
       the first 24 bytes of an image header fit here unchanged. */
    UINT32 Crc32;
    UINT32 VerNum;
    UINT32 VerDate;
    UINT32 ImgLen;
    UINT32 MemAddr;
    UINT32 Flag;
    /* Validity is judged per entry, so one slot can be filled while others are blank. An erased
       slot reads 0xFFFFFFFF here, which differs from ZORV_NAND_PART_MAGIC. */
    UINT32 Magic;
} ZORV_NAND_PART_s;

typedef struct {
    UINT8 Mac[6];
    /* Brings IP to offset 8, a word boundary; spelled out so that no hidden padding goes to flash. */
    UINT8 Rsv[2];
    UINT32 IP;
    UINT32 Mask;
    UINT32 Gateway;
} ZORV_NET_DEV_s;

/* The parameter block; nothing but Magic is read or set by the programmer. */
typedef struct {
    char SN[32];
    UINT8 UsbDlMode;
    UINT8 AutoBoot;
    /* Pads 32 + 1 + 1 to 36. CmdLine then ends at 36 + 1024 = 1060, which leaves SplashID
       word-aligned. */
    UINT8 Rsv[2];
    char CmdLine[1024];
    UINT32 SplashID;
    ZORV_NET_DEV_s Wifi[2];
    /* Last word of the block, at 1064 + 2 x 20 = 1104; inside the table that is byte 420 + 1104 =
       1524. */
    UINT32 Magic;
} ZORV_NAND_PARAM_s;

typedef struct {
    ZORV_NAND_PART_s Part[ZORV_NAND_NUM_PART];
    ZORV_NAND_PARAM_s Param;
    /* Fills the table to two whole 2048-byte pages: 4096 - 420 - 1108 = 2568. A field added to the
       parameter block has to be taken off this size. */
    UINT8 Rsv[2568];
} ZORV_NAND_PART_TABLE_s;

/* One partition in the meta record: its blocks and its display name without terminator. */
typedef struct {
    UINT32 StartBlk;
    /* Counted in erase blocks. On the fitted device one block is 64 pages of 2048 main bytes, 128
       KiB, so 8 blocks hold 1 MiB. */
    UINT32 NumBlks;
    /* A name of 32 characters fills the field and leaves no zero byte, so a reader must bound its
       length, for instance with %.32s. */
    char Name[ZORV_NAND_PART_NAME_SIZE];
} ZORV_NAND_META_PART_s;

/* Load regions of the system software. */
typedef struct {
    /* Four parallel arrays: one index picks the same region's read-only and read-write start and
       size. Each array takes 6 x 4 = 24 bytes, which puts the linker stub at offset 96. */
    UINT32 RegionRoStart[ZORV_NAND_NUM_PLOAD_REGION];
    UINT32 RegionRwStart[ZORV_NAND_NUM_PLOAD_REGION];
    UINT32 RegionRoSize[ZORV_NAND_NUM_PLOAD_REGION];
    UINT32 RegionRwSize[ZORV_NAND_NUM_PLOAD_REGION];
    UINT32 LinkerStubStart;
    UINT32 LinkerStubSize;
    UINT32 DspBufStart;
    UINT32 DspBufSize;
} ZORV_PLOAD_PARTITION_s;

/* The CRC-32 covers bytes 0 to 947 (up to FwProgMagic), taken while Crc32 and FwProgStatus are
 * zero. */
typedef struct {
    ZORV_NAND_META_PART_s PartInfo[ZORV_NAND_NUM_PART];
    /* Lies behind the partition entries at byte 600, not at the start of the record, and inside
       the CRC span. */
    UINT32 Magic;
    UINT32 PartDev[ZORV_NAND_NUM_PART];
    UINT8 ModelName[128];
    ZORV_PLOAD_PARTITION_s PloadInfo;
    /* This word lies inside the span it protects. To verify a record, save the stored value, set
       this word and all of FwProgStatus to zero, compute over 948 bytes and compare. */
    UINT32 Crc32;
    /* Counted as zero in the CRC, so a status stored here later does not invalidate the checksum. */
    int FwProgStatus[10];
    UINT8 FwProgMagic[4];
    /* Pads the record to one 2048-byte page (2048 - 952 = 1096). The CRC does not reach these
       bytes, so it cannot reveal a change in them. */
    UINT8 Rsv[1096];
} ZORV_NAND_PART_META_s;

/* Crc32 at 904, plus its 4 bytes, plus 10 status words of 4 bytes, gives 948. */
#define ZORV_NAND_META_CRC_BYTES 948u

/* The records are not packed and rely on natural alignment, so these checks hold each field at its
   place on flash. When one fails, the layout has changed and records already written would be
   misread. */
static_assert(sizeof(ZORV_NAND_PART_s) == 28, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, Crc32) == 0, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, VerNum) == 4, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, VerDate) == 8, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, ImgLen) == 12, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, MemAddr) == 16, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, Flag) == 20, "partition-table entry");
static_assert(offsetof(ZORV_NAND_PART_s, Magic) == 24, "partition-table entry");

static_assert(sizeof(ZORV_NET_DEV_s) == 20, "network device");
static_assert(offsetof(ZORV_NET_DEV_s, Mac) == 0, "network device");
static_assert(offsetof(ZORV_NET_DEV_s, Rsv) == 6, "network device");
static_assert(offsetof(ZORV_NET_DEV_s, IP) == 8, "network device");
static_assert(offsetof(ZORV_NET_DEV_s, Mask) == 12, "network device");
static_assert(offsetof(ZORV_NET_DEV_s, Gateway) == 16, "network device");

static_assert(sizeof(ZORV_NAND_PARAM_s) == 1108, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, SN) == 0, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, UsbDlMode) == 32, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, AutoBoot) == 33, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, Rsv) == 34, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, CmdLine) == 36, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, SplashID) == 1060, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, Wifi) == 1064, "parameter block");
static_assert(offsetof(ZORV_NAND_PARAM_s, Magic) == 1104, "parameter block");

static_assert(sizeof(ZORV_NAND_PART_TABLE_s) == 4096, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Part) == 0, "partition table");
static_assert(sizeof(ZORV_NAND_PART_TABLE_s::Part) == 420, "partition table");
/* The last entry starts at 392 and ends at 420, exactly where the parameter block begins. */
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Part[14]) == 28 * 14, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param) == 420, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.SN) == 420, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.UsbDlMode) == 452, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.AutoBoot) == 453, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.Rsv) == 454, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.CmdLine) == 456, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.SplashID) == 1480, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.Wifi[0]) == 1484, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.Wifi[1]) == 1504, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Param.Magic) == 1524, "partition table");
static_assert(offsetof(ZORV_NAND_PART_TABLE_s, Rsv) == 1528, "partition table");
static_assert(sizeof(ZORV_NAND_PART_TABLE_s::Rsv) == 2568, "partition table");

static_assert(sizeof(ZORV_NAND_META_PART_s) == 40, "meta partition entry");
static_assert(offsetof(ZORV_NAND_META_PART_s, StartBlk) == 0, "meta partition entry");
static_assert(offsetof(ZORV_NAND_META_PART_s, NumBlks) == 4, "meta partition entry");
static_assert(offsetof(ZORV_NAND_META_PART_s, Name) == 8, "meta partition entry");

static_assert(sizeof(ZORV_PLOAD_PARTITION_s) == 112, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, RegionRoStart) == 0, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, RegionRwStart) == 24, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, RegionRoSize) == 48, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, RegionRwSize) == 72, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, LinkerStubStart) == 96, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, LinkerStubSize) == 100, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, DspBufStart) == 104, "load regions");
static_assert(offsetof(ZORV_PLOAD_PARTITION_s, DspBufSize) == 108, "load regions");

static_assert(sizeof(ZORV_NAND_PART_META_s) == 2048, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PartInfo) == 0, "meta record");
static_assert(sizeof(ZORV_NAND_PART_META_s::PartInfo) == 600, "meta record");
/* Checks the stride inside the array as well: 12 entries of 40 bytes plus 8 bytes up to Name make
   488. */
static_assert(offsetof(ZORV_NAND_PART_META_s, PartInfo[12].Name) == 488, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, Magic) == 600, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PartDev) == 604, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, ModelName) == 664, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo) == 792, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.RegionRwStart) == 816, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.RegionRoSize) == 840, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.RegionRwSize) == 864, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.LinkerStubStart) == 888, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.LinkerStubSize) == 892, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.DspBufStart) == 896, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, PloadInfo.DspBufSize) == 900, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, Crc32) == 904, "meta record");
static_assert(offsetof(ZORV_NAND_PART_META_s, FwProgStatus) == 908, "meta record");
/* Ties the CRC length to the layout: a field added or resized before FwProgMagic fails here until
   ZORV_NAND_META_CRC_BYTES is changed with it. */
static_assert(offsetof(ZORV_NAND_PART_META_s, FwProgMagic) == ZORV_NAND_META_CRC_BYTES,
              "the CRC stops before FwProgMagic");
static_assert(offsetof(ZORV_NAND_PART_META_s, Rsv) == 952, "meta record");
static_assert(sizeof(ZORV_NAND_PART_META_s::Rsv) == 1096, "meta record");

#endif

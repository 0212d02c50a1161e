/*
 * The one NAND device as the controller driver and the flash manager share it: the compiled-in
 * device description, the configured device record, the host record that begins with it, and
 * the transfer area codes.
 *
 * Flash byte addresses count main-area bytes only: (block x pages per block + page) x main size,
 * handed over as a high and a low 32-bit word.
 */
#ifndef ZORV_NAND_H
#define ZORV_NAND_H

#include "ZorvTypes.h"

/* Which part of each page a transfer moves, and whether BCH ECC runs for it. */
enum : UINT32 {
    NAND_AREA_MAIN = 0,
    NAND_AREA_SPARE = 1,
    NAND_AREA_MAIN_ECC = 2,
    NAND_AREA_SPARE_ECC = 3,
    NAND_AREA_ALL_ECC = 4,
};

typedef enum : UINT8 {
    ZORV_NAND_SIZE_64M_BITS = 0,
    ZORV_NAND_SIZE_128M_BITS = 1,
    ZORV_NAND_SIZE_256M_BITS = 2,
    ZORV_NAND_SIZE_512M_BITS = 3,
    ZORV_NAND_SIZE_1G_BITS = 4,
    ZORV_NAND_SIZE_2G_BITS = 5,
    ZORV_NAND_SIZE_4G_BITS = 6,
    ZORV_NAND_SIZE_8G_BITS = 7,
} ZORV_NAND_SIZE_e;

/* One device as its data sheet describes it; timings in nanoseconds. Configuration raises an
 * EccBits of 1 to 5 to 6 in the description itself, so a description lives in writable storage. */
typedef struct {
    const char *pDevName;
    ZORV_NAND_SIZE_e ChipSize;
    UINT16 PageSize;      /* main plus spare bytes */
    UINT16 SpareSize;
    UINT16 PagesPerBlock;
    UINT16 BlocksPerPlane;
    UINT16 BlocksPerZone;
    UINT8 TotalZones;
    UINT8 TotalPlanes;
    UINT8 ColumnCycles;
    UINT8 PageCycles;
    UINT8 IdCycles;       /* 5: five-byte read ID; otherwise four bytes */
    UINT8 EccBits;        /* 0 and 1: no BCH */
    UINT32 PlaneAddrMask;
    UINT8 tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH, tWP, tWH, tWB, tRR;
    UINT8 tRP, tREH, tRB, tCEH, tREA, tCLR, tWHR, tIR, tWW, tRHZ, tAR;
} ZORV_NAND_DEV_INFO_s;

/* Logical geometry of the configured device. */
typedef struct {
    UINT16 Cap;
    UINT16 PlaneMap;
    UINT16 Intlve;
    UINT16 MainSize;
    UINT16 SpareSize;
    UINT16 PageSize;
    UINT16 SectorSize;
    UINT16 PagesPerBlock;
    UINT16 SectorsPerPage;
    UINT16 SectorsPerBlock;
    UINT16 BlocksPerPlane;
    UINT16 TotalBlocks;
    UINT16 TotalPlanes;
    UINT16 TotalZones;
} ZORV_NAND_DEV_LOGIC_INFO_s;

/* Translation layout of a media partition; nothing in the programmer fills it. */
typedef struct {
    INT32 StartBlock;
    INT32 StartTrlTbl;
    INT32 TrlBlocks;
    INT32 PagesPerTchunk;
    INT32 PartStartBlk;
    INT32 FtlBlocks;
    INT32 TotalZones;
    INT32 TotalBlocks;
    INT32 PBlksPerZone;
    INT32 LBlksPerZone;
    INT32 RBlksPerZone;
} ZORV_NAND_DEV_PART_INFO_s;

#define ZORV_NAND_NUM_DEV_PART_INFO 5
#define ZORV_NAND_DEV_NAME_SIZE 128

/* Images of the six timing registers, as loaded into the command unit. */
typedef struct {
    UINT32 Tim0;
    UINT32 Tim1;
    UINT32 Tim2;
    UINT32 Tim3;
    UINT32 Tim4;
    UINT32 Tim5;
} ZORV_NAND_TIMING_s;

typedef struct {
    ZORV_NAND_DEV_INFO_s *pNandInfo; /* NULL until configured */
    UINT32 Ctrl;                     /* default control word of the command unit */
    UINT32 ID;                       /* maker 31-24, device 23-16, third 15-8, fourth 7-0 */
    char Name[ZORV_NAND_DEV_NAME_SIZE];
    UINT8 Present;
    int Format[2];
    UINT32 Status;
    UINT64 DsmDWAddr64;              /* flash byte address for DSM dummy writes */
    ZORV_NAND_DEV_LOGIC_INFO_s DevLogicInfo;
    ZORV_NAND_DEV_PART_INFO_s DevPartInfo[ZORV_NAND_NUM_DEV_PART_INFO];
    ZORV_NAND_TIMING_s Timing;
} ZORV_NAND_DEV_s;

/* The device record comes first, so a host record is also its device record. */
typedef struct {
    ZORV_NAND_DEV_s Device;
    UINT32 LastCmd;
    UINT8 *pDWriteMain;  /* 2048 bytes of 0xFF */
    UINT8 *pDWriteSpare; /* 128 bytes of 0xFF */
} ZORV_NAND_HOST_s;

static_assert(sizeof(ZORV_NAND_DEV_INFO_s) == 52, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, ChipSize) == 4, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, PageSize) == 6, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, BlocksPerZone) == 14, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, IdCycles) == 20, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, EccBits) == 21, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, PlaneAddrMask) == 24, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, tCLS) == 28, "device description");
static_assert(offsetof(ZORV_NAND_DEV_INFO_s, tAR) == 50, "23 timings in a row");

static_assert(sizeof(ZORV_NAND_DEV_LOGIC_INFO_s) == 28, "14 geometry words");
static_assert(offsetof(ZORV_NAND_DEV_LOGIC_INFO_s, MainSize) == 6, "geometry");
static_assert(offsetof(ZORV_NAND_DEV_LOGIC_INFO_s, SectorsPerPage) == 16, "geometry");
static_assert(offsetof(ZORV_NAND_DEV_LOGIC_INFO_s, TotalBlocks) == 22, "geometry");
static_assert(sizeof(ZORV_NAND_DEV_PART_INFO_s) == 44, "11 words");

static_assert(offsetof(ZORV_NAND_DEV_s, Ctrl) == 4, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, ID) == 8, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, Name) == 12, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, Present) == 140, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, Format) == 144, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, Status) == 152, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, DsmDWAddr64) == 160, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, DevLogicInfo) == 168, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, DevPartInfo) == 196, "device record");
static_assert(offsetof(ZORV_NAND_DEV_s, Timing) == 416, "device record");
static_assert(sizeof(ZORV_NAND_DEV_s) == 440, "device record");

static_assert(offsetof(ZORV_NAND_HOST_s, Device) == 0, "a host record is its device record");
static_assert(offsetof(ZORV_NAND_HOST_s, LastCmd) == 440, "host record");
static_assert(offsetof(ZORV_NAND_HOST_s, pDWriteMain) == 444, "host record");
static_assert(offsetof(ZORV_NAND_HOST_s, pDWriteSpare) == 448, "host record");
static_assert(sizeof(ZORV_NAND_HOST_s) == 456, "host record");

#endif

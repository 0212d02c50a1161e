/*
 * NAND run-time layer: the host and device records and their configuration from a device
 * description, the bus timing, the command wrappers, the start of page transfers, and the
 * layout of the firmware partitions with the reserved-block formula of the media layout.
 */
#ifndef ZORV_RTSL_NAND_H
#define ZORV_RTSL_NAND_H

#include "ZorvNAND.h"
#include "ZorvTypes.h"

#define ZORV_NAND_NUM_FW_PART 10
#define ZORV_NAND_NUM_NFTL_PART 5

/* Firmware partitions 0 to 9, by partition id; StartBlk 0 for a partition without blocks. */
typedef struct {
    UINT32 StartBlk[ZORV_NAND_NUM_FW_PART];
    UINT32 NumBlks[ZORV_NAND_NUM_FW_PART];
} ZORV_NAND_FW_PART_s;

/* Media partitions 10 to 14, by partition id minus 10; block numbers are absolute. */
typedef struct {
    UINT32 StartBlk[ZORV_NAND_NUM_NFTL_PART];
    UINT32 NumBlks[ZORV_NAND_NUM_NFTL_PART]; /* the reserve included */
    UINT32 RsvBlk[ZORV_NAND_NUM_NFTL_PART];  /* reserved blocks per zone */
    UINT32 NumZones[ZORV_NAND_NUM_NFTL_PART];
    UINT32 NumTrlBlks[ZORV_NAND_NUM_NFTL_PART];
} ZORV_NAND_NFTL_PART_s;

static_assert(sizeof(ZORV_NAND_FW_PART_s) == 80, "firmware layout");
static_assert(offsetof(ZORV_NAND_FW_PART_s, NumBlks) == 40, "firmware layout");
static_assert(sizeof(ZORV_NAND_NFTL_PART_s) == 100, "media layout");
static_assert(offsetof(ZORV_NAND_NFTL_PART_s, NumBlks) == 20, "media layout");
static_assert(offsetof(ZORV_NAND_NFTL_PART_s, RsvBlk) == 40, "media layout");
static_assert(offsetof(ZORV_NAND_NFTL_PART_s, NumZones) == 60, "media layout");
static_assert(offsetof(ZORV_NAND_NFTL_PART_s, NumTrlBlks) == 80, "media layout");

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_NAND_FW_PART_s ZorvNAND_FwPartInfo;
extern ZORV_NAND_NFTL_PART_s ZorvNAND_NftlPartInfo;

/* The one host record; never NULL. Its device record is at the same address. */
ZORV_NAND_HOST_s *ZorvRTSL_NandGetHost(void);
ZORV_NAND_DEV_s *ZorvRTSL_NandGetDev(void);

/* Marks the record present and configures it from the description; returns 0. The
 * description's EccBits is raised from 1-5 to 6 in place (it lives in writable storage). */
int ZorvRTSL_NandSetDevInfo(ZORV_NAND_DEV_s *pDev, const ZORV_NAND_DEV_INFO_s *pNandDevInfo);
/* Halts for a record not marked present, a main size other than 2048 bytes, 8-bit ECC without
 * a 128-byte spare, and blocks per plane or per zone of 0. */
void ZorvRTSL_NandDBDevConfig(ZORV_NAND_DEV_s *pDev, const ZORV_NAND_DEV_INFO_s *pNandDB);
/* Controller init: Format, dummy-write buffers, the DSM dummy-write address; returns 0. */
int ZorvRTSL_NandInit(ZORV_NAND_HOST_s *pHost, ZORV_NAND_DEV_s *pDev);
/* Loads the record's six timing words into the command unit; halts for a NULL record. */
void ZorvRTSL_NandSetTiming(ZORV_NAND_DEV_s *pDev);

void ZorvRTSL_NandWaitInt(void);
void ZorvRTSL_NandReset(void);
/* Five-byte read ID when the description says five ID cycles, else four. */
void ZorvRTSL_NandReadIDCmd(ZORV_NAND_DEV_s *pDev);
/* Stores the ID register in pDev->ID. */
void ZorvRTSL_NandReadIDResult(ZORV_NAND_DEV_s *pDev);
/* The raw status word, all four bytes. */
UINT32 ZorvRTSL_NandReadStatusResult(void);
/* Starts a block erase; halts for a NULL record. */
void ZorvRTSL_NandErase(ZORV_NAND_DEV_s *pDev, UINT32 AddrHi, UINT32 Addr);

/* Record and start one transfer of whole pages; they return once it runs. Halts for a NULL
 * host, an area code above 4, and main and spare lengths both 0. */
void ZorvRTSL_NandRead(ZORV_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain,
                       UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen, UINT32 Area);
void ZorvRTSL_NandProgram(ZORV_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain,
                          UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen, UINT32 Area);

/* All fifteen partitions back to back from block 0 in whole blocks, in id order. */
void ZorvRTSL_NandCalFWPartInfo(ZORV_NAND_DEV_s *pDev);
/* Zones of ZoneT blocks covering NumBlk, and the reserve per zone (at least MinRsv). With
 * NumBlk or ZoneT of 0 or less there is nothing to reserve for: 0 zones, reserve 0. */
void ZorvRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv, int *pZones,
                             int *pRsvPerZone);

#ifdef __cplusplus
}
#endif

#endif

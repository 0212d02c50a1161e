/*
 * Flash manager start: device reset, ID, configuration, the write-protect pin, the bad block
 * table, and the two partition layouts.
 *
 * The firmware partitions go from block 0 upward (the controller driver lays them out). The
 * media partitions go from the top down, below the blocks kept for the table copies:
 * calibration data, user settings, the video-recording index and the second storage partition,
 * each with its reserve per zone and grown past factory-bad blocks, and last the first storage
 * partition in whatever is left above the firmware partitions.
 */
#include "ZorvNonOS_NAND.h"

#include <string.h>

#include "ZorvHalt.h"
#include "ZorvNAND_PartitionTable.h"
#include "ZorvNonOS_NandBBT.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_GPIO.h"
#include "ZorvRTSL_NAND.h"
#include "bsp.h"

/* Reserve of the media partitions: zones of 1000 blocks, 24 reserved blocks per 1000. */
#define NAND_MEDIA_ZONE_BLOCKS 1000
#define NAND_MEDIA_RSV_PER_ZONE 24
#define NAND_STORAGE_MIN_RSV 24
#define NAND_STORAGE_TRL_BLKS 16u
/* The table's copies take the two highest good blocks. */
#define NAND_BBT_COPIES 2u
#define NAND_ID_CYCLES_FIVE 5

namespace {

/* The media partitions placed from the top, in the order of placement; the first storage
 * partition (id 10) follows them and takes what is left. */
struct MediaPart {
    int Id;
    int MinRsv;
    UINT32 TrlBlks;
    const char *pNeedMsg;
};

constexpr MediaPart kTopMediaParts[] = {
    {ZORV_NAND_PARTITION_CALIBRATION_DATA, 5, 0, "Need %d blocks (%d bytes) for CAL partition."},
    {ZORV_NAND_PARTITION_USER_SETTING, 5, 0, "Need %d blocks (%d bytes) for PRF partition."},
    {ZORV_NAND_PARTITION_VIDEO_REC_INDEX, 24, NAND_STORAGE_TRL_BLKS,
     "Need %d blocks (%d bytes) for IDX partition."},
    {ZORV_NAND_PARTITION_STORAGE1, 24, NAND_STORAGE_TRL_BLKS,
     "Need %d blocks (%d bytes) for STG2 partition."},
};

constexpr int MediaIndex(int Id)
{
    return Id - ZORV_NAND_PARTITION_STORAGE0;
}

}  // namespace

extern "C" {

/* Blocks kept at the top for the table copies: 2, plus every bad block met from EndBlk down
 * before the second good one. Never looks below block 0. */
static __attribute__((noipa)) UINT32 NandGetBbtRsvBlks(UINT32 EndBlk)
{
    const UINT32 Total = ZorvRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    UINT32 BbtBlks = NAND_BBT_COPIES;

    for (UINT32 i = 0; i < BbtBlks; i++) {
        const UINT32 Block = EndBlk - i;
        /* Past block 0 the difference wraps to a number beyond the device. */
        if (i > EndBlk || Block >= Total) {
            break;
        }
        if (ZorvNonOS_NandBbtIsBadBlock(Block) != ZORV_NAND_BLOCK_GOOD) {
            BbtBlks++;
        }
    }
    return BbtBlks;
}

/* Grows *pNumBlks by one for every initial-bad block in the window of *pNumBlks blocks from
 * StartBlk in direction Dir; the window stops at the ends of the device. */
static __attribute__((noipa)) void NandCheckBlockAlloc(UINT32 StartBlk, int *pNumBlks, int Dir)
{
    const UINT32 Total = ZorvRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;

    for (int i = 0; i < *pNumBlks; i++) {
        const INT64 Block = static_cast<INT64>(StartBlk) + static_cast<INT64>(Dir) * i;
        if (Block < 0 || Block >= static_cast<INT64>(Total)) {
            break;
        }
        if (ZorvNonOS_NandBbtIsBadBlock(static_cast<UINT32>(Block)) == ZORV_NAND_BLOCK_INITIAL_BAD) {
            (*pNumBlks)++;
        }
    }
}

/* Places one of the top media partitions below EndBlk; returns the new EndBlk. */
static int NandPlaceMediaPart(const MediaPart &Part, int EndBlk, int BlockSize)
{
    const int k = MediaIndex(Part.Id);
    const INT32 Size = ZorvFW_PartitionSize[Part.Id];
    int NumBlks = Size / BlockSize + ((Size % BlockSize != 0) ? 1 : 0);

    if (NumBlks > 0) {
        int Zones;
        int Rsv;
        ZorvRTSL_NandGetRsvBlks(NumBlks, NAND_MEDIA_ZONE_BLOCKS, NAND_MEDIA_RSV_PER_ZONE, Part.MinRsv,
                                &Zones, &Rsv);
        ZorvNAND_NftlPartInfo.RsvBlk[k] = static_cast<UINT32>(Rsv);
        ZorvNAND_NftlPartInfo.NumZones[k] = static_cast<UINT32>(Zones);
        ZorvNAND_NftlPartInfo.NumTrlBlks[k] = Part.TrlBlks;
        NumBlks += Rsv * Zones;
        NandCheckBlockAlloc(static_cast<UINT32>(EndBlk - 1), &NumBlks, -1);
        ZorvNAND_NftlPartInfo.NumBlks[k] = static_cast<UINT32>(NumBlks);
    } else {
        NumBlks = 0;
    }
    EndBlk -= NumBlks;
    ZorvNAND_NftlPartInfo.StartBlk[k] = static_cast<UINT32>(EndBlk);
    return EndBlk;
}

/* The first storage partition: from MPStartBlk to EndBlk rounded down to a multiple of its
 * zones, reserve inside; left empty when the reserve would not leave a block. */
static void NandPlaceFirstStorage(int MPStartBlk, int EndBlk)
{
    const int k = MediaIndex(ZORV_NAND_PARTITION_STORAGE0);
    int NumBlks = EndBlk - MPStartBlk;
    int Zones = 0;
    int Rsv = 0;

    if (NumBlks <= 0) {
        return;
    }
    ZorvRTSL_NandGetRsvBlks(NumBlks, NAND_MEDIA_ZONE_BLOCKS, NAND_MEDIA_RSV_PER_ZONE,
                            NAND_STORAGE_MIN_RSV, &Zones, &Rsv);
    if (EndBlk % Zones != 0) {
        EndBlk -= EndBlk % Zones;
        NumBlks = EndBlk - MPStartBlk;
    }
    if (Rsv * Zones >= NumBlks) {
        return;
    }
    ZorvNAND_NftlPartInfo.StartBlk[k] = static_cast<UINT32>(MPStartBlk);
    ZorvNAND_NftlPartInfo.NumBlks[k] = static_cast<UINT32>(NumBlks);
    ZorvNAND_NftlPartInfo.RsvBlk[k] = static_cast<UINT32>(Rsv);
    ZorvNAND_NftlPartInfo.NumZones[k] = static_cast<UINT32>(Zones);
    ZorvNAND_NftlPartInfo.NumTrlBlks[k] = NAND_STORAGE_TRL_BLKS;
}

/* Lays the media partitions out from the top of the device down to the firmware partitions. */
static __attribute__((noipa)) void NandCalNftlPart(ZORV_NAND_DEV_s *pDev)
{
    const ZORV_NAND_DEV_LOGIC_INFO_s *pLogic = &pDev->DevLogicInfo;
    int MPStartBlk = 0;

    for (int Id = 0; Id < ZORV_NAND_NUM_FW_PART; Id++) {
        MPStartBlk += static_cast<int>(ZorvNAND_FwPartInfo.NumBlks[Id]);
    }
    const int Total = pLogic->TotalBlocks;
    int EndBlk = Total - static_cast<int>(NandGetBbtRsvBlks(static_cast<UINT32>(Total - 1)));

    memset(&ZorvNAND_NftlPartInfo, 0, sizeof(ZorvNAND_NftlPartInfo));
    if (EndBlk <= MPStartBlk) {
        ZorvNonOS_UartPrintf("Exceed %d blocks. No space for media partition!", MPStartBlk - EndBlk);
        return;
    }
    const int BlockSize = pLogic->MainSize * pLogic->PagesPerBlock;
    for (const MediaPart &Part : kTopMediaParts) {
        EndBlk = NandPlaceMediaPart(Part, EndBlk, BlockSize);
        if (EndBlk < MPStartBlk) {
            const int Short = MPStartBlk - EndBlk;
            ZorvNonOS_UartPrintf(Part.pNeedMsg, Short, Short * BlockSize);
            ZorvNonOS_UartPrintf("Warning: This partition overlaps the next partition.");
            return;
        }
    }
    NandPlaceFirstStorage(MPStartBlk, EndBlk);
}

int ZorvNonOS_NandInit(const ZORV_NAND_DEV_INFO_s *pNandDevInfo)
{
    ZORV_NAND_HOST_s *pHost = ZorvRTSL_NandGetHost();

    if (pHost == nullptr) {
        ZorvHalt();
    }
    ZORV_NAND_DEV_s *pDev = &pHost->Device;

    ZorvNonOS_NandReset();
    /* No description attached yet: the four-byte ID. */
    ZorvNonOS_NandReadID(pDev);
    if (ZorvRTSL_NandSetDevInfo(pDev, pNandDevInfo) < 0) {
        return ZORV_NAND_ERR_IO;
    }
    (void)ZorvRTSL_GpioConfigAltFunc(GPIO_PIN_54_NAND_WP);
    if (ZorvRTSL_NandInit(pHost, pDev) < 0) {
        return ZORV_NAND_ERR_IO;
    }
    if (pNandDevInfo->IdCycles == NAND_ID_CYCLES_FIVE) {
        ZorvNonOS_NandReadID(pDev);
    }
    (void)ZorvNonOS_NandBbtExist();
    ZorvRTSL_NandCalFWPartInfo(pDev);
    NandCalNftlPart(pDev);
    return ZORV_NAND_OK;
}

}  // extern "C"

/* Partition vocabulary: ids, media indexes and display names. */
#ifndef ZORV_NAND_PARTITION_TABLE_H
#define ZORV_NAND_PARTITION_TABLE_H

#include "ZorvTypes.h"

typedef enum : INT32 {
    ZORV_NAND_PARTITION_BOOTSTRAP = 0,
    ZORV_NAND_PARTITION_TABLE,
    ZORV_NAND_PARTITION_BOOTLOADER,
    ZORV_NAND_PARTITION_SD_FIRMWARE_UPDATE,
    ZORV_NAND_PARTITION_SYS_SOFTWARE,
    ZORV_NAND_PARTITION_DSP_uCODE,
    ZORV_NAND_PARTITION_SYS_ROM_DATA,
    ZORV_NAND_PARTITION_LINUX_KERNEL,
    ZORV_NAND_PARTITION_LINUX_ROOT_FS,
    ZORV_NAND_PARTITION_LINUX_HIBERNATION_IMAGE,
    ZORV_NAND_PARTITION_STORAGE0,
    ZORV_NAND_PARTITION_STORAGE1,
    ZORV_NAND_PARTITION_VIDEO_REC_INDEX,
    ZORV_NAND_PARTITION_USER_SETTING,
    ZORV_NAND_PARTITION_CALIBRATION_DATA,
    ZORV_NUM_NAND_PARTITION, /* also: the whole device, where an operation accepts it */
} ZORV_NAND_PARTITION_ID_e;

#define ZORV_NUM_NAND_MEDIA_PARTITION 5

/* Index of a media partition in the media layout arrays: its partition id minus 10. */
typedef enum : INT32 {
    MP_Storage0 = 0,
    MP_Storage1,
    MP_IndexForVideoRecording,
    MP_UserSetting,
    MP_CalibrationData,
    MP_MAX,
    MP_RESERVED5 = MP_MAX,
    MP_MAX_WITH_RSV,
} ZORV_MEDIA_PARTITION_LAYOUT_e;

static_assert(ZORV_NUM_NAND_PARTITION == 15, "fifteen partitions");
static_assert(ZORV_NAND_PARTITION_STORAGE0 + MP_MAX == ZORV_NUM_NAND_PARTITION,
              "media partitions are the last five ids");

#ifdef __cplusplus
extern "C" {
#endif

/* Display names by partition id 0 to 14, and "ALL" (the whole device) at 15. */
extern const char *const ZorvNAND_PartitionName[ZORV_NUM_NAND_PARTITION + 1];

#ifdef __cplusplus
}
#endif

#endif

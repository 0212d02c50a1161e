/* Board data of the camera board: partition sizes (and, with the pin set-up, the pin table). */
#ifndef ZORV_BSP_H
#define ZORV_BSP_H

#include "ZorvRTSL_GPIO.h"
#include "ZorvTypes.h"

typedef enum : INT32 {
    ZORV_PARTITION_BOOTSTRAP = 0,
    ZORV_PARTITION_TABLE,
    ZORV_PARTITION_BOOTLOADER,
    ZORV_PARTITION_SD_FIRMWARE_UPDATE,
    ZORV_PARTITION_SYS_SOFTWARE,
    ZORV_PARTITION_DSP_uCODE,
    ZORV_PARTITION_SYS_ROM_DATA,
    ZORV_PARTITION_LINUX_KERNEL,
    ZORV_PARTITION_LINUX_ROOT_FS,
    ZORV_PARTITION_LINUX_HIBERNATION_IMAGE,
    ZORV_PARTITION_STORAGE0,
    ZORV_PARTITION_STORAGE1,
    ZORV_PARTITION_VIDEO_REC_INDEX,
    ZORV_PARTITION_USER_SETTING,
    ZORV_PARTITION_CALIBRATION_DATA,
    ZORV_NUM_FW_PARTITION,
} ZORV_FW_PARTITION_ID_e;

#define ZORV_NUM_FW_MEDIA_PARTITION 5

#ifdef __cplusplus
extern "C" {
#endif

/* Size in bytes of each partition; each layout rounds it up to whole blocks. */
extern const INT32 ZorvFW_PartitionSize[ZORV_NUM_FW_PARTITION];

/* The board's pin table: function, direction, mask, level, pulls and drive of every pin. */
extern ZORV_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig;

#ifdef __cplusplus
}
#endif

#endif

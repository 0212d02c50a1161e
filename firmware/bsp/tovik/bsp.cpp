#include "bsp.h"

#include "ZorvNAND_PartitionTable.h"

static_assert(static_cast<int>(ZORV_NUM_FW_PARTITION) == static_cast<int>(ZORV_NUM_NAND_PARTITION),
              "board ids mirror the partition ids");

extern "C" const INT32 ZorvFW_PartitionSize[ZORV_NUM_FW_PARTITION] = {
    2048,     /* Bootstrap: less than a block, takes one */
    262144,   /* Partition Table */
    524288,   /* Bootloader */
    2097152,  /* SD Firmware Update Code */
    8388608,  /* System Software */
    7340032,  /* DSP uCode */
    25165824, /* System ROM Data */
    0,        /* Linux Kernel */
    0,        /* Linux Root FS */
    0,        /* Linux Hibernation Image */
    0,        /* Storage1: takes what the other media partitions leave */
    0,        /* Storage2 */
    8388608,  /* Index for Video Recording */
    1048576,  /* User Settings */
    1048576,  /* Calibration Data */
};

/* Function[0..2], Direction, Mask, State, PullEnable, PullSelect, DriveStrength[0..1] per group.
 * Pin 54 stays a general-purpose pin here; the flash manager switches it to NAND write protect. */
ZORV_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig = {{
    {{0xF800001Eu, 0x00858000u, 0x07000000u}, 0x003843E1u, 0xFFFFFFFFu, 0x000843E0u, 0, 0,
     {0xFFFFFFFFu, 0}},
    {{0x000BFFFFu, 0xFF800000u, 0}, 0x00160000u, 0xFFFFFFFFu, 0x00100000u, 0, 0, {0xFFFFFFFFu, 0}},
    {{0xFE000000u, 0x01FFFFFFu, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0xFFFFFFFFu, 0}},
    {{0x0003FFFFu, 0, 0}, 0x00020000u, 0xFFFFFFFFu, 0, 0, 0, {0xFFFFFFFFu, 0}},
}};

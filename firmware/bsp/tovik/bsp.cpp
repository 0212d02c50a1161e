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

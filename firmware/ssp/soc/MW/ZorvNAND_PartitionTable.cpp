#include "ZorvNAND_PartitionTable.h"

/* The storage names count from 1 while their ids count from 0. */
extern "C" const char *const ZorvNAND_PartitionName[ZORV_NUM_NAND_PARTITION + 1] = {
    "Bootstrap",
    "Partition Table",
    "Bootloader",
    "SD Firmware Update Code",
    "System Software",
    "DSP uCode",
    "System ROM Data",
    "Linux Kernel",
    "Linux Root FS",
    "Linux Hibernation Image",
    "Storage1",
    "Storage2",
    "Index for Video Recording",
    "User Settings",
    "Calibration Data",
    "ALL",
};

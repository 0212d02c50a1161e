/* The fitted NAND device: ATO AFND1G08U3, 1 Gbit, 2048 + 64 bytes per page, 64 pages per block,
 * 1024 blocks, one plane. */
#ifndef ZORV_NAND_AFND1G08U3_H
#define ZORV_NAND_AFND1G08U3_H

#include "ZorvNAND.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writable: configuration raises its EccBits from 1 to 6. */
extern ZORV_NAND_DEV_INFO_s ZorvNAND_DevInfo;

#ifdef __cplusplus
}
#endif

#endif

/* Partition programming: one carried image into its partition, and the erase of a partition by
 * the range the meta record on the flash gives. */
#ifndef ZORV_FWPROG_H
#define ZORV_FWPROG_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* pImage: the blob (header first); Len: the blob length, which takes part in no check. */
int ZorvFWPROG_NandPart(int PartID, UINT8 *pImage, UINT32 Len);
/* PartID 0 to 14, or 15 for the whole device. */
int ZorvFWPROG_EraseNandPart(int PartID);

#ifdef __cplusplus
}
#endif

#endif

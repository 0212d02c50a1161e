/* Partition programming: one carried image into its partition, and the erase of a partition by
 * the range the meta record on the flash gives. */
#ifndef ZORV_FWPROG_H
#define ZORV_FWPROG_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* pImage: the blob (header first); Len: the blob length, which only bounds the bytes the header's
 * ImgLen may claim. 0 on success, else -1 to -5. */
int ZorvFWPROG_NandPart(int PartID, UINT8 *pImage, UINT32 Len);
/* PartID 0 to 14, or 15 for the whole device; the range comes from the meta record on the
 * flash. 0 on success, else a negative code. */
int ZorvFWPROG_EraseNandPart(int PartID);

#ifdef __cplusplus
}
#endif

#endif

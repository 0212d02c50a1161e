#ifndef ZORV_UTILITY_H
#define ZORV_UTILITY_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const UINT32 _ZorvCrc32Table[256];

/* CRC-32 of IEEE 802.3 / zlib over Size bytes of pBuf; a size of 0 gives 0 without a read. */
UINT32 ZorvUtility_Crc32(const UINT8 *pBuf, UINT32 Size);

#ifdef __cplusplus
}
#endif

#endif

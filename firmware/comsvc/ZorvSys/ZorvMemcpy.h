/* Block copies between a word-aligned buffer and a narrower one, in whole 32-byte blocks.
 * The first argument is always the word-aligned side; Size mod 32 trailing bytes are not copied.
 * The buffers must not overlap. */
#ifndef ZORV_MEMCPY_H
#define ZORV_MEMCPY_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZorvMemcpy_32to32(void *pDst, const void *pSrc, UINT32 Size);
void ZorvMemcpy_16to32(void *pDst, const void *pSrc, UINT32 Size);
void ZorvMemcpy_8to32(void *pDst, const void *pSrc, UINT32 Size);
void ZorvMemcpy_32to16(const void *pSrc, void *pDst, UINT32 Size);
void ZorvMemcpy_32to8(const void *pSrc, void *pDst, UINT32 Size);

#ifdef __cplusplus
}
#endif

#endif

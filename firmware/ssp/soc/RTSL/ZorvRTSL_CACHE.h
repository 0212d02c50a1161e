/*
 * Data-cache maintenance around DMA. The L1 data cache (32-byte lines, 4 ways of 256 sets) is
 * maintained by virtual address; the L2 (an L2C-310) by physical address, and only where the
 * address maps declare a range outer-cacheable. The program finds the caches as they are and
 * never switches them.
 *
 * Every CP15 operation of this unit is issued from inside its four public functions.
 */
#ifndef ZORV_RTSL_CACHE_H
#define ZORV_RTSL_CACHE_H

#include "ZorvTypes.h"

/* Bracket every batch of L2 register writes; 0 from the entry hook means entered, anything
 * else skips the L2 work at hand. */
typedef int (*ZORV_CACHE_ENTER_CRITICAL_SECTION_f)(UINT32 *pKey);
typedef int (*ZORV_CACHE_EXIT_CRITICAL_SECTION_f)(UINT32 Key);

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_CACHE_ENTER_CRITICAL_SECTION_f _ZorvRTSL_CacheEnterCriticalSectionCallBack;
extern ZORV_CACHE_EXIT_CRITICAL_SECTION_f _ZorvRTSL_CacheExitCriticalSectionCallBack;

int CacheEnterCriticalSectionNonOS(UINT32 *pKey);
int CacheExitCriticalSectionNonOs(UINT32 Key);

/* Discards the whole L2 (when it is on), then the whole L1 data cache. */
void ZorvRTSL_CacheInvalidateEntireDataCache(void);
/* The range is StartAddr to StartAddr + Size - 1 and must not wrap; a Size of 0 does nothing. */
void ZorvRTSL_CacheInvalidateDataCacheRange(UINT32 StartAddr, UINT32 Size);
void ZorvRTSL_CacheCleanDataCacheRange(UINT32 StartAddr, UINT32 Size);
/* Clean and invalidate. */
void ZorvRTSL_CacheFlushDataCacheRange(UINT32 StartAddr, UINT32 Size);

#ifdef __cplusplus
}
#endif

#endif

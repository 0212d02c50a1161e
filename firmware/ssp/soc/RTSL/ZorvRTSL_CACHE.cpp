/*
 * Range maintenance: with the L2 off, one L1 line operation per 32-byte line and one barrier.
 * With the L2 on, the range is cut into pieces that stay inside one 4 KiB page (a page is the
 * unit the maps translate), each piece asks the maps whether it is outer-cacheable, and the L2
 * part of a cacheable piece goes out in chunks of at most 16 lines between critical sections.
 * Invalidate discards L2 before L1; clean writes L1 back before L2; flush cleans L1, cleans and
 * invalidates L2, then cleans and invalidates L1.
 */
#include "ZorvRTSL_CACHE.h"

#include "ZorvCSL_L2CC.h"
#include "ZorvRTSL_MMU.h"

#define CACHE_LINE_SIZE 32u
#define CACHE_LINE_MASK (CACHE_LINE_SIZE - 1u)
#define CACHE_L1_WAYS 4u
#define CACHE_L1_SETS 256u
#define CACHE_L1_WAY_SHIFT 30u
#define CACHE_L1_SET_SHIFT 5u
#define CACHE_PAGE_MASK 0xFFFu
#define CACHE_L2_CHUNK_SPAN 511u

namespace {

enum class L1Op { Invalidate, Clean, Flush };

/* Inlined, so that the CP15 operations stay inside the public functions. */
template <L1Op Op>
__attribute__((always_inline)) inline void L1Line(UINT32 Line)
{
    if constexpr (Op == L1Op::Invalidate) {
        __asm__ volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(Line) : "memory"); /* DCIMVAC */
    } else if constexpr (Op == L1Op::Clean) {
        __asm__ volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(Line) : "memory"); /* DCCMVAC */
    } else {
        __asm__ volatile("mcr p15, 0, %0, c7, c14, 1" : : "r"(Line) : "memory"); /* DCCIMVAC */
    }
}

__attribute__((always_inline)) inline void Dsb(void)
{
    __asm__ volatile("dsb" : : : "memory");
}

/* Lines First, First + 32, ... while not above Last; written so that the top line cannot wrap. */
template <L1Op Op>
__attribute__((always_inline)) inline void L1Lines(UINT32 First, UINT32 Last)
{
    UINT32 Line = First;
    for (;;) {
        L1Line<Op>(Line);
        if (Last - Line < CACHE_LINE_SIZE) {
            break;
        }
        Line += CACHE_LINE_SIZE;
    }
}

/* The L2 part of a cacheable piece, by physical address through one of the line registers. */
__attribute__((always_inline)) inline void L2Lines(volatile UINT32 *pLineReg, UINT32 PieceStart,
                                                   UINT32 PieceEnd, UINT32 *pKey)
{
    UINT32 Pa0 = ZorvRTSL_MmuVirtToPhys(PieceStart);
    const UINT32 Pa1 = ZorvRTSL_MmuVirtToPhys(PieceEnd);

    if (_ZorvRTSL_CacheEnterCriticalSectionCallBack(pKey) != 0) {
        return;
    }
    while (Pa0 <= Pa1) {
        const UINT32 Span = (Pa1 - Pa0 < CACHE_L2_CHUNK_SPAN) ? Pa1 - Pa0 : CACHE_L2_CHUNK_SPAN;
        const UINT32 ChunkEnd = Pa0 + Span;
        UINT32 Line = Pa0;
        for (;;) {
            *pLineReg = Line;
            if (ChunkEnd - Line < CACHE_LINE_SIZE) {
                break;
            }
            Line += CACHE_LINE_SIZE;
        }
        /* Leave the critical section between chunks so that it is never held for long. */
        (void)_ZorvRTSL_CacheExitCriticalSectionCallBack(*pKey);
        (void)_ZorvRTSL_CacheEnterCriticalSectionCallBack(pKey);
        if (Line + CACHE_LINE_SIZE < Line) {
            break; /* the last line of the address space */
        }
        Pa0 = Line + CACHE_LINE_SIZE;
    }
    _pZorvL2CC_Reg->CacheSync = 1;
    (void)_ZorvRTSL_CacheExitCriticalSectionCallBack(*pKey);
}

template <L1Op Op>
__attribute__((always_inline)) inline void Piece(UINT32 PieceStart, UINT32 PieceEnd, UINT32 *pKey)
{
    if constexpr (Op == L1Op::Invalidate) {
        if (ZorvRTSL_MmuIsL2Cacheable(PieceStart) == 0) {
            L2Lines(&_pZorvL2CC_Reg->InvalidateLinePA, PieceStart, PieceEnd, pKey);
        }
        L1Lines<L1Op::Invalidate>(PieceStart, PieceEnd);
        Dsb();
    } else if constexpr (Op == L1Op::Clean) {
        L1Lines<L1Op::Clean>(PieceStart, PieceEnd);
        Dsb();
        if (ZorvRTSL_MmuIsL2Cacheable(PieceStart) == 0) {
            L2Lines(&_pZorvL2CC_Reg->CleanLinePA, PieceStart, PieceEnd, pKey);
        }
    } else {
        if (ZorvRTSL_MmuIsL2Cacheable(PieceStart) == 0) {
            L1Lines<L1Op::Clean>(PieceStart, PieceEnd);
            Dsb();
            L2Lines(&_pZorvL2CC_Reg->CleanInvalidateLinePA, PieceStart, PieceEnd, pKey);
        }
        L1Lines<L1Op::Flush>(PieceStart, PieceEnd);
        Dsb();
    }
}

template <L1Op Op>
__attribute__((always_inline)) inline void Range(UINT32 StartAddr, UINT32 Size)
{
    UINT32 Key = 0;

    if (Size == 0) {
        return;
    }
    const UINT32 First = StartAddr & ~CACHE_LINE_MASK;
    const UINT32 Last = StartAddr + Size - 1u;

    if (_pZorvL2CC_Reg->Ctrl.Data == 0) {
        L1Lines<Op>(First, Last);
        Dsb();
        return;
    }
    UINT32 PieceStart = First;
    for (;;) {
        const UINT32 PageEnd = PieceStart | CACHE_PAGE_MASK;
        const UINT32 PieceEnd = (PageEnd < Last) ? PageEnd : Last;
        Piece<Op>(PieceStart, PieceEnd, &Key);
        if (PieceEnd == Last) {
            break;
        }
        PieceStart = PieceEnd + 1u;
    }
}

}  // namespace

extern "C" {

int CacheEnterCriticalSectionNonOS(UINT32 *pKey)
{
    (void)pKey;
    return 0;
}

int CacheExitCriticalSectionNonOs(UINT32 Key)
{
    (void)Key;
    return 0;
}

ZORV_CACHE_ENTER_CRITICAL_SECTION_f _ZorvRTSL_CacheEnterCriticalSectionCallBack =
    CacheEnterCriticalSectionNonOS;
ZORV_CACHE_EXIT_CRITICAL_SECTION_f _ZorvRTSL_CacheExitCriticalSectionCallBack =
    CacheExitCriticalSectionNonOs;

static __attribute__((noinline)) void CACHE_InvalidateLevel2DataCacheAll(void)
{
    UINT32 Key = 0;

    if (_ZorvRTSL_CacheEnterCriticalSectionCallBack(&Key) != 0) {
        return;
    }
    _pZorvL2CC_Reg->InvalidateByWay = ZORV_L2CC_ALL_WAYS;
    while (_pZorvL2CC_Reg->InvalidateByWay != 0) {
    }
    _pZorvL2CC_Reg->CacheSync = 1;
    (void)_ZorvRTSL_CacheExitCriticalSectionCallBack(Key);
}

void ZorvRTSL_CacheInvalidateEntireDataCache(void)
{
    if (_pZorvL2CC_Reg->Ctrl.Data != 0) {
        CACHE_InvalidateLevel2DataCacheAll();
    }
    for (UINT32 Way = 0; Way < CACHE_L1_WAYS; Way++) {
        for (UINT32 Set = 0; Set < CACHE_L1_SETS; Set++) {
            const UINT32 SetWay = (Way << CACHE_L1_WAY_SHIFT) | (Set << CACHE_L1_SET_SHIFT);
            __asm__ volatile("mcr p15, 0, %0, c7, c6, 2" : : "r"(SetWay) : "memory"); /* DCISW */
        }
    }
    Dsb();
}

void ZorvRTSL_CacheInvalidateDataCacheRange(UINT32 StartAddr, UINT32 Size)
{
    Range<L1Op::Invalidate>(StartAddr, Size);
}

void ZorvRTSL_CacheCleanDataCacheRange(UINT32 StartAddr, UINT32 Size)
{
    Range<L1Op::Clean>(StartAddr, Size);
}

void ZorvRTSL_CacheFlushDataCacheRange(UINT32 StartAddr, UINT32 Size)
{
    Range<L1Op::Flush>(StartAddr, Size);
}

}  // extern "C"

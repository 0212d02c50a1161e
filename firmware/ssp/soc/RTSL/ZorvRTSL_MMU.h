/*
 * Address translation as the DMA set-up needs it: the program's own address maps, a fixed table
 * of five device regions and an optional user table. The translation hardware's page tables are
 * never consulted; DRAM is in no map and translates to itself.
 */
#ifndef ZORV_RTSL_MMU_H
#define ZORV_RTSL_MMU_H

#include "ZorvTypes.h"

typedef union {
    UINT32 Data;
    struct {
        UINT32 DescType : 2;   /* [1:0] */
        UINT32 Buffered : 1;   /* [2] */
        UINT32 Cached : 1;     /* [3] */
        UINT32 ExeNever : 1;   /* [4] */
        UINT32 Domain : 4;     /* [8:5] */
        UINT32 AP : 3;         /* [11:9] */
        UINT32 TEX : 3;        /* [14:12] */
        UINT32 Reserved0 : 1;  /* [15] */
        UINT32 Shared : 1;     /* [16] */
        UINT32 NotGlobal : 1;  /* [17] */
        UINT32 Reserved1 : 1;  /* [18] */
        UINT32 NonSecure : 1;  /* [19] */
        UINT32 Reserved2 : 12; /* [31:20] */
    } Bits;
} ZORV_MMU_MAP_ATTR_u;

/* The region is VirtAddr up to, not including, VirtAddr + Size. */
typedef struct {
    UINT32 VirtAddr;
    UINT32 PhysAddr;
    UINT32 Size;
    ZORV_MMU_MAP_ATTR_u Attr;
} ZORV_MMU_MAP_INFO_s;

typedef struct {
    void (*MemMapInit)(void);
    ZORV_MMU_MAP_INFO_s *pMemMapInfo;
    int MemMapNumRegion;
    UINT8 HighVectFlag;
} ZORV_MMU_USER_CTRL_s;

#ifdef __cplusplus
extern "C" {
#endif

/* The user map; the programmer's unit defines it and leaves it empty. */
extern ZORV_MMU_USER_CTRL_s ZorvMmuUserCtrl;

/* The physical address of VirtAddr: the first map region that holds it, else VirtAddr itself. */
UINT32 ZorvRTSL_MmuVirtToPhys(UINT32 VirtAddr);
/* 0 when the maps declare VirtAddr outer-cacheable (with the MMU and data cache on), else -1. */
int ZorvRTSL_MmuIsL2Cacheable(UINT32 VirtAddr);

#ifdef __cplusplus
}
#endif

#endif

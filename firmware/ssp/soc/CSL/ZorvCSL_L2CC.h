/*
 * L2 cache controller at 0xF0002000 (L2C-310 register interface). The programmer never turns it
 * on or off: it reads the control register and issues maintenance by physical address and by
 * way. Only those registers are named; the rest of the block is reserved padding.
 */
#ifndef ZORV_CSL_L2CC_H
#define ZORV_CSL_L2CC_H

#include "ZorvTypes.h"

#define ZORV_L2CC_BASE_ADDR 0xF0002000u
#define ZORV_L2CC_ALL_WAYS 0xFFFFu

typedef union {
    UINT32 Data;
    struct {
        UINT32 L2CacheEnable : 1; /* [0] */
        UINT32 Reserved : 31;     /* [31:1] */
    } Bits;
} ZORV_L2CC_CTRL_REG_u;

typedef struct {
    volatile UINT32 Reserved0[64];          /* 0x000 */
    volatile ZORV_L2CC_CTRL_REG_u Ctrl;     /* 0x100 any non-zero value: the L2 is on */
    volatile UINT32 Reserved1[395];         /* 0x104 */
    volatile UINT32 CacheSync;              /* 0x730 */
    volatile UINT32 Reserved2[15];          /* 0x734 */
    volatile UINT32 InvalidateLinePA;       /* 0x770 */
    volatile UINT32 Reserved3[2];           /* 0x774 */
    volatile UINT32 InvalidateByWay;        /* 0x77C reads 0 once the ways are done */
    volatile UINT32 Reserved4[12];          /* 0x780 */
    volatile UINT32 CleanLinePA;            /* 0x7B0 */
    volatile UINT32 Reserved5[15];          /* 0x7B4 */
    volatile UINT32 CleanInvalidateLinePA;  /* 0x7F0 */
} ZORV_L2CC_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_L2CC_REG_s *const _pZorvL2CC_Reg;

#ifdef __cplusplus
}
#endif

#endif

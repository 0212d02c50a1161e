/*
 * Vectored interrupt controllers: three of 32 lines each. Line n is index n % 32 of controller
 * n / 32. The registers from VicIntSelectInt to VicIntEvtClrInt take a line index: a write to
 * an ...Int register sets that line's setting, a write to its ...ClrInt partner clears it.
 */
#ifndef ZORV_CSL_VIC_H
#define ZORV_CSL_VIC_H

#include "ZorvTypes.h"

typedef enum : UINT8 {
    ZORV_VIC_INT_ID0 = 0,
    ZORV_VIC_INT_ID1 = 1,
    ZORV_VIC_INT_ID2 = 2,
    ZORV_VIC_INT_ID3 = 3,
    ZORV_VIC_INT_ID4 = 4,
    ZORV_VIC_INT_ID5 = 5,
    ZORV_VIC_INT_ID6 = 6,
    ZORV_VIC_INT_ID7 = 7,
    ZORV_VIC_INT_ID8 = 8,
    ZORV_VIC_INT_ID9 = 9,
    ZORV_VIC_INT_ID10_GPIO0 = 10,
    ZORV_VIC_INT_ID11_GPIO1 = 11,
    ZORV_VIC_INT_ID12 = 12,
    ZORV_VIC_INT_ID13 = 13,
    ZORV_VIC_INT_ID14 = 14,
    ZORV_VIC_INT_ID15 = 15,
    /* Command completion and DMA completion have separate lines, so their priorities and triggers
       can be set independently. */
    ZORV_VIC_INT_ID16_FLASH_CMD_DONE = 16,
    ZORV_VIC_INT_ID17_FLASH_DMA_DONE = 17,
    ZORV_VIC_INT_ID18 = 18,
    ZORV_VIC_INT_ID19 = 19,
    ZORV_VIC_INT_ID20 = 20,
    ZORV_VIC_INT_ID21 = 21,
    ZORV_VIC_INT_ID22 = 22,
    ZORV_VIC_INT_ID23 = 23,
    ZORV_VIC_INT_ID24 = 24,
    ZORV_VIC_INT_ID25 = 25,
    ZORV_VIC_INT_ID26 = 26,
    ZORV_VIC_INT_ID27 = 27,
    ZORV_VIC_INT_ID28 = 28,
    ZORV_VIC_INT_ID29_GPIO3 = 29,
    ZORV_VIC_INT_ID30_GPIO2 = 30,
    ZORV_VIC_INT_ID31 = 31,
    /* First line of the second controller: 32 / 32 is 1 and 32 % 32 is 0. */
    ZORV_VIC_INT_ID32 = 32,
    ZORV_VIC_INT_ID33 = 33,
    ZORV_VIC_INT_ID34 = 34,
    ZORV_VIC_INT_ID35 = 35,
    ZORV_VIC_INT_ID36 = 36,
    ZORV_VIC_INT_ID37 = 37,
    ZORV_VIC_INT_ID38 = 38,
    ZORV_VIC_INT_ID39 = 39,
    ZORV_VIC_INT_ID40 = 40,
    ZORV_VIC_INT_ID41 = 41,
    ZORV_VIC_INT_ID42 = 42,
    ZORV_VIC_INT_ID43 = 43,
    ZORV_VIC_INT_ID44 = 44,
    ZORV_VIC_INT_ID45 = 45,
    ZORV_VIC_INT_ID46 = 46,
    ZORV_VIC_INT_ID47 = 47,
    ZORV_VIC_INT_ID48 = 48,
    ZORV_VIC_INT_ID49 = 49,
    ZORV_VIC_INT_ID50 = 50,
    ZORV_VIC_INT_ID51 = 51,
    ZORV_VIC_INT_ID52 = 52,
    ZORV_VIC_INT_ID53 = 53,
    ZORV_VIC_INT_ID54 = 54,
    ZORV_VIC_INT_ID55 = 55,
    ZORV_VIC_INT_ID56 = 56,
    ZORV_VIC_INT_ID57 = 57,
    ZORV_VIC_INT_ID58 = 58,
    ZORV_VIC_INT_ID59 = 59,
    ZORV_VIC_INT_ID60 = 60,
    ZORV_VIC_INT_ID61 = 61,
    ZORV_VIC_INT_ID62 = 62,
    ZORV_VIC_INT_ID63 = 63,
    /* First line of the third controller, index 0 of _pZorvVIC_Reg[2]. */
    ZORV_VIC_INT_ID64 = 64,
    ZORV_VIC_INT_ID65 = 65,
    ZORV_VIC_INT_ID66 = 66,
    ZORV_VIC_INT_ID67 = 67,
    ZORV_VIC_INT_ID68 = 68,
    ZORV_VIC_INT_ID69 = 69,
    ZORV_VIC_INT_ID70 = 70,
    ZORV_VIC_INT_ID71 = 71,
    ZORV_VIC_INT_ID72 = 72,
    ZORV_VIC_INT_ID73 = 73,
    ZORV_VIC_INT_ID74 = 74,
    ZORV_VIC_INT_ID75 = 75,
    ZORV_VIC_INT_ID76 = 76,
    ZORV_VIC_INT_ID77 = 77,
    ZORV_VIC_INT_ID78 = 78,
    ZORV_VIC_INT_ID79 = 79,
    ZORV_VIC_INT_ID80 = 80,
    ZORV_VIC_INT_ID81 = 81,
    ZORV_VIC_INT_ID82 = 82,
    ZORV_VIC_INT_ID83 = 83,
    ZORV_VIC_INT_ID84 = 84,
    ZORV_VIC_INT_ID85 = 85,
    ZORV_VIC_INT_ID86 = 86,
    ZORV_VIC_INT_ID87 = 87,
    ZORV_VIC_INT_ID88 = 88,
    ZORV_VIC_INT_ID89 = 89,
    ZORV_VIC_INT_ID90 = 90,
    ZORV_VIC_INT_ID91 = 91,
    ZORV_VIC_INT_ID92 = 92,
    ZORV_VIC_INT_ID93 = 93,
    ZORV_VIC_INT_ID94 = 94,
    ZORV_VIC_INT_ID95 = 95,
} ZORV_VIC_INT_ID_e;

/* Must stay equal to ZORV_NUM_VIC * ZORV_VIC_LINES_PER_CTRL, here 3 * 32. */
#define ZORV_NUM_VIC_INTERRUPT 96
#define ZORV_NUM_VIC 3
/* Both the divisor that selects a controller and the modulus that gives the index. It matches the
   32 bits of a line mask and the 5-bit range of an index register. */
#define ZORV_VIC_LINES_PER_CTRL 32

/* These codes are not register values. ZorvCSL_VicIntConfig translates them into the sense,
   both-edge and event settings of a line. */
typedef enum : UINT32 {
    ZORV_VIC_INT_HIGH_LEVEL_TRIGGER = 0,
    ZORV_VIC_INT_LOW_LEVEL_TRIGGER = 1,
    ZORV_VIC_INT_RISING_EDGE_TRIGGER = 2,
    ZORV_VIC_INT_FALLING_EDGE_TRIGGER = 3,
    ZORV_VIC_INT_BOTH_EDGE_TRIGGER = 4,
} ZORV_VIC_INT_CONFIG_e;

/* There is no context argument, so a handler that needs state has to find it through IntID or in
   static data. */
typedef void (*ZORV_VIC_ISR_f)(int IntID);

/* One bit per line of the controller. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 Int0 : 1; UINT32 Int1 : 1; UINT32 Int2 : 1; UINT32 Int3 : 1;
        UINT32 Int4 : 1; UINT32 Int5 : 1; UINT32 Int6 : 1; UINT32 Int7 : 1;
        UINT32 Int8 : 1; UINT32 Int9 : 1; UINT32 Int10 : 1; UINT32 Int11 : 1;
        UINT32 Int12 : 1; UINT32 Int13 : 1; UINT32 Int14 : 1; UINT32 Int15 : 1;
        UINT32 Int16 : 1; UINT32 Int17 : 1; UINT32 Int18 : 1; UINT32 Int19 : 1;
        UINT32 Int20 : 1; UINT32 Int21 : 1; UINT32 Int22 : 1; UINT32 Int23 : 1;
        UINT32 Int24 : 1; UINT32 Int25 : 1; UINT32 Int26 : 1; UINT32 Int27 : 1;
        UINT32 Int28 : 1; UINT32 Int29 : 1; UINT32 Int30 : 1; UINT32 Int31 : 1;
    } Bits;
} ZORV_VIC_LINE_MASK_REG_u;

/* Index register: the line a write applies to. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 IntIndex : 5;  /* [4:0] */
        UINT32 Reserved : 27; /* [31:5] */
    } Bits;
} ZORV_VIC_INT_INDEX_REG_u;

/* Six 5-bit priorities; index i lies in word i / 6 at bit 5 * (i % 6). */
typedef union {
    /* Six fields use 30 bits and none crosses a word boundary, which is why the index is divided
       by 6. Index 31 falls in word 5 as Priority1, so Priority2 to Priority5 of that last word
       belong to no line. */
    UINT32 Data;
    struct {
        UINT32 Priority0 : 5; /* [4:0] */
        UINT32 Priority1 : 5; /* [9:5] */
        UINT32 Priority2 : 5; /* [14:10] */
        UINT32 Priority3 : 5; /* [19:15] */
        UINT32 Priority4 : 5; /* [24:20] */
        UINT32 Priority5 : 5; /* [29:25] */
        /* Left unchanged by a priority update, whose highest field ends at bit 29. */
        UINT32 Reserved : 2;  /* [31:30] */
    } Bits;
} ZORV_VIC_INT_PRIORITY_REG_u;

typedef union {
    UINT32 Data;
    struct {
        /* ZorvCSL_VicIntSetPriority writes it as 1 and then as 0, after the priority word has been
           stored. */
        UINT32 IntRePrioitize : 1; /* [0] a pulse makes new priorities take effect */
        UINT32 Reserved : 31;
    } Bits;
} ZORV_VIC_INT_RE_PRIORITIZE_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 IntDelayEn : 1; /* [0] */
        UINT32 Reserved : 31;
    } Bits;
} ZORV_VIC_DELAY_EN_REG_u;

typedef union {
    UINT32 Data;
    struct {
        /* Holds 0 to 65535; the enable bit is in a separate register, VicDelayEn. */
        UINT32 IntDelay : 16; /* [15:0] */
        UINT32 Reserved : 16;
    } Bits;
} ZORV_VIC_INT_DELAY_REG_u;

/* The member order and sizes are the hardware map, and the offsets are checked at compile time in
   ZorvCSL_VIC.cpp. A new member must replace reserved space, not be inserted. The members are
   volatile so that register accesses are neither dropped nor merged. */
typedef struct {
    volatile ZORV_VIC_LINE_MASK_REG_u VicIrqStatus;         /* 0x00 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicFiqStatus;         /* 0x04 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicRawIntr;           /* 0x08 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicIntSelect;         /* 0x0C */
    volatile ZORV_VIC_LINE_MASK_REG_u VicIntEnable;         /* 0x10 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicIntEnClear;        /* 0x14 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicSoftInt;           /* 0x18 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicSoftIntClear;      /* 0x1C */
    volatile UINT32 VicProtection;                          /* 0x20 */
    /* Bit set: level triggered; bit clear: edge triggered. The index registers VicIntSenseInt and
       VicIntSenseClrInt change it for one line. */
    volatile ZORV_VIC_LINE_MASK_REG_u VicSense;             /* 0x24 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicBothEdge;          /* 0x28 */
    /* Polarity: set for high level or rising edge, clear for low level or falling edge. */
    volatile ZORV_VIC_LINE_MASK_REG_u VicEvent;             /* 0x2C */
    volatile UINT32 VicIntPtr0Reg;                          /* 0x30 */
    /* Holds the gap at 0x34 so that VicEdgeClear stays at 0x38. */
    volatile UINT32 Reserved;                               /* 0x34 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicEdgeClear;         /* 0x38 */
    /* From here to VicIntEvtClrInt a write names one line, so a setting changes without a
       read-modify-write of a mask shared by 32 lines. */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntSelectInt;      /* 0x3C */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntSelectClrInt;   /* 0x40 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntEnINT;          /* 0x44 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntEnClrINT;       /* 0x48 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicSoftIntInt;        /* 0x4C */
    volatile ZORV_VIC_INT_INDEX_REG_u VicSoftIntClrInt;     /* 0x50 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntSenseInt;       /* 0x54 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntSenseClrInt;    /* 0x58 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntBothEdgeInt;    /* 0x5C */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntBothEdgeClrInt; /* 0x60 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntEvtInt;         /* 0x64 */
    volatile ZORV_VIC_INT_INDEX_REG_u VicIntEvtClrInt;      /* 0x68 */
    volatile ZORV_VIC_LINE_MASK_REG_u VicIntPending;        /* 0x6C */
    volatile ZORV_VIC_INT_RE_PRIORITIZE_REG_u VicIntRePrioritizeEn; /* 0x70 */
    /* Six words give 36 fields for 32 lines; the last word is at 0x74 + 5 * 4 = 0x88. */
    volatile ZORV_VIC_INT_PRIORITY_REG_u VicIntPriority[6]; /* 0x74 */
    volatile ZORV_VIC_DELAY_EN_REG_u VicDelayEn;            /* 0x8C */
    volatile ZORV_VIC_INT_DELAY_REG_u VicIntDelay;          /* 0x90 */
} ZORV_VIC_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

/* The pointers are constant but the registers behind them are writable. Index it with line / 32,
   not with the line number. */
extern ZORV_VIC_REG_s *const _pZorvVIC_Reg[ZORV_NUM_VIC];

/* Sets the 5-bit priority of a line (0 to 95, unchecked) and pulses re-prioritisation; returns 0. */
int ZorvCSL_VicIntSetPriority(ZORV_VIC_INT_ID_e IntID, UINT32 Priority);
/* Sets the trigger type of a line (0 to 95, unchecked); an unknown type writes nothing; returns 0. */
int ZorvCSL_VicIntConfig(ZORV_VIC_INT_ID_e IntID, ZORV_VIC_INT_CONFIG_e IntConfig);

#ifdef __cplusplus
}
#endif

#endif

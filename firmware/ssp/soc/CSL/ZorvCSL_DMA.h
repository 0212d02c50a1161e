/*
 * Flash DMA engine at 0xE0012000, channel 0 (the flash channel), used in descriptor mode only:
 * a main and a spare descriptor move the main and the spare bytes of the same pages, both with
 * the data FIFO window at 0xE0000000 as their device side.
 */
#ifndef ZORV_CSL_DMA_H
#define ZORV_CSL_DMA_H

#include "ZorvTypes.h"

#define ZORV_FDMA_BASE_ADDR 0xE0012000u
#define ZORV_FDMA_FIFO_BASE_ADDR 0xE0000000u
#define ZORV_DMA_CHANNEL_FDMA 0
#define ZORV_NUM_DMA_CHANNEL 8

typedef enum : UINT32 {
    ZORV_DMA_BUS_BLOCK_8BYTE = 0,
    ZORV_DMA_BUS_BLOCK_16BYTE = 1,
    ZORV_DMA_BUS_BLOCK_32BYTE = 2,
    ZORV_DMA_BUS_BLOCK_64BYTE = 3,
    ZORV_DMA_BUS_BLOCK_128BYTE = 4,
    ZORV_DMA_BUS_BLOCK_256BYTE = 5,
    ZORV_DMA_BUS_BLOCK_512BYTE = 6,
    ZORV_DMA_BUS_BLOCK_1024BYTE = 7,
} ZORV_DMA_BUS_REQUEST_SIZE_e;

typedef enum : UINT32 {
    ZORV_DMA_BUS_DATA_1BYTE = 0,
    ZORV_DMA_BUS_DATA_2BYTE = 1,
    ZORV_DMA_BUS_DATA_4BYTE = 2,
    ZORV_DMA_BUS_DATA_8BYTE = 3,
} ZORV_DMA_BUS_DATA_SIZE_e;

typedef union {
    UINT32 Data;
    struct {
        UINT32 StopOnError : 1;  /* [0] */
        UINT32 IrqOnError : 1;   /* [1] */
        UINT32 IrqOnDone : 1;    /* [2] */
        UINT32 Reserved0 : 13;   /* [15:3] */
        UINT32 BusBlockSize : 3; /* [18:16] ZORV_DMA_BUS_REQUEST_SIZE_e */
        UINT32 BusDataSize : 2;  /* [20:19] ZORV_DMA_BUS_DATA_SIZE_e */
        UINT32 NoBusAddrInc : 1; /* [21] the device-side address stays */
        UINT32 ReadMem : 1;      /* [22] memory to device */
        UINT32 WriteMem : 1;     /* [23] device to memory */
        UINT32 EndOfChain : 1;   /* [24] */
        UINT32 Reserved1 : 7;    /* [31:25] */
    } Bits;
} ZORV_DMA_DESC_CTRL_s;

/* Read by the engine from memory at its physical address; every address in it is physical. */
typedef struct {
    UINT32 pSrcAddr;
    UINT32 pDestAddr;
    UINT32 pNextDesc;
    UINT32 pStatus;   /* where the engine writes this descriptor's completion status */
    UINT32 DataSize;  /* bytes */
    ZORV_DMA_DESC_CTRL_s Ctrl;
} ZORV_DMA_DESC_s;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;    /* [21:0] */
        UINT32 Reserved : 10; /* [31:22] */
    } Bits;
} ZORV_DMA_SPARE_COUNT_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SrcAddr : 22;  /* [21:0] */
        UINT32 Reserved : 10; /* [31:22] */
    } Bits;
} ZORV_DMA_SPARE_SRC_ADDR_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;        /* [21:0] */
        UINT32 DmaDone : 1;       /* [22] */
        UINT32 AddrError : 1;     /* [23] */
        UINT32 Reserved : 1;      /* [24] */
        UINT32 BusError : 1;      /* [25] */
        UINT32 MemError : 1;      /* [26] */
        UINT32 DescDmaDone : 1;   /* [27] */
        UINT32 DescChainDone : 1; /* [28] */
        UINT32 DescAddrError : 1; /* [29] */
        UINT32 DescDmaError : 1;  /* [30] */
        UINT32 DescMemError : 1;  /* [31] */
    } Bits;
} ZORV_DMA_SPARE_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;        /* [21:0] */
        UINT32 BusDataSize : 2;   /* [23:22] */
        UINT32 BusBlockSize : 3;  /* [26:24] */
        UINT32 NoBusAddrInc : 1;  /* [27] */
        UINT32 ReadMem : 1;       /* [28] */
        UINT32 WriteMem : 1;      /* [29] */
        UINT32 DescMode : 1;      /* [30] */
        UINT32 Enable : 1;        /* [31] */
    } Bits;
} ZORV_DMA_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;             /* [21:0] */
        UINT32 DmaDone : 1;            /* [22] */
        UINT32 AddrError : 1;          /* [23] */
        UINT32 BusReadWriteError : 1;  /* [24] */
        UINT32 BusError : 1;           /* [25] */
        UINT32 MemError : 1;           /* [26] */
        UINT32 DescDmaDone : 1;        /* [27] */
        UINT32 DescChainDone : 1;      /* [28] */
        UINT32 DescAddrError : 1;      /* [29] */
        UINT32 DescDmaError : 1;       /* [30] */
        UINT32 DescMemError : 1;       /* [31] */
    } Bits;
} ZORV_DMA_MAIN_STATUS_REG_u;

/* Same layout as the flash I/O controller's DsmCtrl. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareJumpSize : 4; /* [3:0] */
        UINT32 MainJumpSize : 4;  /* [7:4] */
        UINT32 Reserved : 23;     /* [30:8] */
        UINT32 DsmEnable : 1;     /* [31] */
    } Bits;
} ZORV_DMA_DSM_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Channel0 : 1;  /* [0] the flash channel has finished */
        UINT32 Channel1 : 1;  /* [1] */
        UINT32 Channel2 : 1;  /* [2] */
        UINT32 Channel3 : 1;  /* [3] */
        UINT32 Channel4 : 1;  /* [4] */
        UINT32 Channel5 : 1;  /* [5] */
        UINT32 Channel6 : 1;  /* [6] */
        UINT32 Channel7 : 1;  /* [7] */
        UINT32 Reserved : 24; /* [31:8] */
    } Bits;
} ZORV_DMA_IRQ_STATUS_REG_u;

typedef struct {
    volatile ZORV_DMA_SPARE_COUNT_REG_u Count;
    volatile ZORV_DMA_SPARE_SRC_ADDR_REG_u Src;
    volatile UINT32 Dest;
    volatile ZORV_DMA_SPARE_STATUS_REG_u Status;
} ZORV_DMA_SPARE_REG_s;

typedef struct {
    volatile ZORV_DMA_CTRL_REG_u Ctrl;
    volatile UINT32 Src;
    volatile UINT32 Dest;
    volatile ZORV_DMA_MAIN_STATUS_REG_u Status;
} ZORV_DMA_MAIN_REG_s;

typedef struct {
    volatile UINT32 Reserved0[128];             /* 0x000 */
    ZORV_DMA_SPARE_REG_s Spare;                 /* 0x200 */
    volatile UINT32 Reserved1[28];              /* 0x210 */
    volatile UINT32 SpareDesc;                  /* 0x280 physical address */
    volatile UINT32 Reserved2[31];              /* 0x284 */
    ZORV_DMA_MAIN_REG_s Main;                   /* 0x300 */
    volatile UINT32 Reserved3[28];              /* 0x310 */
    volatile UINT32 MainDesc;                   /* 0x380 physical address */
    volatile UINT32 Reserved4[7];               /* 0x384 */
    volatile ZORV_DMA_DSM_CTRL_REG_u DsmCtrl;   /* 0x3A0 */
    volatile UINT32 Reserved5[19];              /* 0x3A4 */
    volatile ZORV_DMA_IRQ_STATUS_REG_u IrqStatus; /* 0x3F0 */
} ZORV_FDMA_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_FDMA_REG_s *const _pZorvFDMA_Reg;

/* The data FIFO window: the device side of both descriptors. */
UINT32 ZorvCSL_FDmaGetFiFoBase(void);
/* Clears both status registers, loads the descriptors' physical addresses and arms channel 0. */
void ZorvCSL_FDmaDescReqDsm(ZORV_DMA_DESC_s *pMainDmaReq, ZORV_DMA_DESC_s *pSpareDmaReq);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Flash I/O controller at 0xE0001000: the control word that switches ECC and BCH, the DMA
 * registers that start a page transfer, its DMA status and its ECC report. The NAND command
 * unit's registers follow at 0xE0001100 (ZorvCSL_NAND).
 */
#ifndef ZORV_CSL_FIO_H
#define ZORV_CSL_FIO_H

#include "ZorvTypes.h"

#define ZORV_FIO_BASE_ADDR 0xE0001000u

typedef union {
    UINT32 Data;
    struct {
        UINT32 Reserved : 1;        /* [0] */
        UINT32 RandomReadMode : 1;  /* [1] */
        UINT32 EccEnable : 1;       /* [2] */
        UINT32 StopOnError : 1;     /* [3] */
        UINT32 SpareReadEnable : 1; /* [4] */
        UINT32 Bch8Bits : 1;        /* [5] */
        UINT32 BchEnable : 1;       /* [6] */
        UINT32 Reserved1 : 1;       /* [7] */
        UINT32 SDPresent : 1;       /* [8] */
        UINT32 Reserved2 : 7;       /* [15:9] */
        UINT32 DmaRequest : 1;      /* [16] */
        UINT32 DmaAck : 1;          /* [17] */
        UINT32 Reserved3 : 14;      /* [31:18] */
    } Bits;
} ZORV_FIO_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 FlashCmdDoneInt : 1; /* [0] */
        UINT32 Reserved : 31;       /* [31:1] */
    } Bits;
} ZORV_FIO_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TxByteCount : 22;   /* [21:0] bytes to move */
        UINT32 BusXfrSize : 2;     /* [23:22] */
        UINT32 BurstBlockSize : 4; /* [27:24] */
        UINT32 MemTarget : 2;      /* [29:28] */
        UINT32 ReadMem : 1;        /* [30] 1: memory to device, a program */
        UINT32 DmaEnable : 1;      /* [31] starts the transfer */
    } Bits;
} ZORV_FIO_DMA_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 XfrByteCount : 22; /* [21:0] */
        UINT32 Reserved : 2;      /* [23:22] */
        UINT32 DmaDone : 1;       /* [24] */
        UINT32 AddrError : 1;     /* [25] */
        UINT32 ReadError : 1;     /* [26] */
        UINT32 Reserved1 : 5;     /* [31:27] */
    } Bits;
} ZORV_FIO_DMA_STATUS_REG_u;

/* Main and spare data of a page laid out for one descriptor-mode (DSM) transfer; the flash DMA
 * engine has a register of the same layout, and both always hold the same word. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareJumpSize : 4; /* [3:0] log2 of a sector's share of the spare area */
        UINT32 MainJumpSize : 4;  /* [7:4] log2 of the sector size */
        UINT32 Reserved : 23;     /* [30:8] */
        UINT32 DsmEnable : 1;     /* [31] */
    } Bits;
} ZORV_FIO_DSM_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 EccRptBlock : 15;  /* [14:0] */
        UINT32 Reserved : 15;     /* [29:15] */
        UINT32 EccFailed : 1;     /* [30] uncorrectable */
        UINT32 EccCorrected : 1;  /* [31] */
    } Bits;
} ZORV_FIO_ECC_REPORT_REG_u;

typedef struct {
    volatile ZORV_FIO_CTRL_REG_u FioCtrl;           /* 0x00 */
    volatile ZORV_FIO_STATUS_REG_u FioStatus;       /* 0x04 */
    volatile UINT32 Reserved[30];                   /* 0x08 */
    volatile ZORV_FIO_DMA_CTRL_REG_u DmaCtrl;       /* 0x80 */
    volatile UINT32 DmaAddr;                        /* 0x84 low word of the flash byte address */
    volatile UINT32 Reserved1;                      /* 0x88 */
    volatile ZORV_FIO_DMA_STATUS_REG_u DmaStatus;   /* 0x8C */
    volatile UINT32 Reserved2[4];                   /* 0x90 */
    volatile ZORV_FIO_DSM_CTRL_REG_u DsmCtrl;       /* 0xA0 */
    volatile ZORV_FIO_ECC_REPORT_REG_u EccRpt;      /* 0xA4 */
} ZORV_FIO_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_FIO_REG_s *const pZorvFIO_Reg;

/* DmaAddr, then DmaCtrl for (MainLen + SpareLen) bytes; the DmaCtrl write starts the transfer.
 * ReadMem is 0 for a read and 1 for a program. */
void ZorvCSL_FioDmaDsmSetup(UINT32 ReadMem, UINT32 Addr, UINT32 MainLen, UINT32 SpareLen);
/* -1 for ReadError, else -2 for AddrError, else 0. */
int ZorvCSL_FioDmaParseStatus(ZORV_FIO_DMA_STATUS_REG_u *pFioDmaStatus);
/* -2 for EccFailed, else -1 for EccCorrected, else 0. */
int ZorvCSL_FioParseEccRpt(ZORV_FIO_ECC_REPORT_REG_u *pEccRpt);

#ifdef __cplusplus
}
#endif

#endif

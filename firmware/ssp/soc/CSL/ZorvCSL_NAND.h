/*
 * NAND command unit of the flash I/O controller at 0xE0001100: control word, command and
 * address, bus timing, status, ID and the command-done flag. A command runs from the write of
 * its code into Command until the unit puts the Command field back to 0 and sets CmdDoneInt.
 * Page reads and programs are started by the controller's DmaCtrl, not here.
 */
#ifndef ZORV_CSL_NAND_H
#define ZORV_CSL_NAND_H

#include "ZorvTypes.h"

#define ZORV_NAND_BASE_ADDR 0xE0001100u

#define ZORV_NAND_CMD_RESET 0x2u
#define ZORV_NAND_CMD_BLOCK_ERASE 0x9u
#define ZORV_NAND_CMD_READ_ID 0xAu

typedef union {
    UINT32 Data;
    struct {
        UINT32 DataBusWidth : 2;      /* [1:0] */
        UINT32 ExternalBanks : 2;     /* [3:2] */
        UINT32 FlashChipSize : 3;     /* [6:4] ZORV_NAND_SIZE_e */
        UINT32 FlashDataBus : 1;      /* [7] */
        UINT32 InterruptEnable : 1;   /* [8] */
        UINT32 WriteProtect : 1;      /* [9] */
        UINT32 WriteStatusUpdate : 1; /* [10] */
        UINT32 Reserved : 5;          /* [15:11] */
        UINT32 EccGenEnable : 2;      /* [17:16] */
        UINT32 EccCheckEnable : 2;    /* [19:18] */
        UINT32 CopyEnable : 1;        /* [20] */
        UINT32 CopyConfirm : 1;       /* [21] */
        UINT32 ReadConfirm : 1;       /* [22] */
        UINT32 ReadIDFour : 1;        /* [23] */
        UINT32 PageAddrThree : 1;     /* [24] */
        UINT32 ColumnAddrTwo : 1;     /* [25] */
        UINT32 SpareEnable : 1;       /* [26] */
        UINT32 SpareAddr : 1;         /* [27] */
        UINT32 AddressHi : 2;         /* [29:28] bits 32-33 of the flash byte address */
        UINT32 Reserved1 : 2;         /* [31:30] */
    } Bits;
} ZORV_NAND_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Command : 4;  /* [3:0] back to 0 when the command has finished */
        UINT32 Address : 28; /* [31:4] */
    } Bits;
} ZORV_NAND_CMD_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TDS : 8;  /* [7:0] */
        UINT32 TCS : 8;  /* [15:8] */
        UINT32 TAls : 8; /* [23:16] */
        UINT32 TCls : 8; /* [31:24] */
    } Bits;
} ZORV_NAND_TIMING0_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TDH : 8;  /* [7:0] */
        UINT32 TCH : 8;  /* [15:8] */
        UINT32 TAlh : 8; /* [23:16] */
        UINT32 TClh : 8; /* [31:24] */
    } Bits;
} ZORV_NAND_TIMING1_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TRR : 8; /* [7:0] */
        UINT32 TWB : 8; /* [15:8] */
        UINT32 TWH : 8; /* [23:16] */
        UINT32 TWP : 8; /* [31:24] */
    } Bits;
} ZORV_NAND_TIMING2_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TCeh : 8; /* [7:0] */
        UINT32 TRB : 8;  /* [15:8] */
        UINT32 TReh : 8; /* [23:16] */
        UINT32 TRP : 8;  /* [31:24] */
    } Bits;
} ZORV_NAND_TIMING3_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TIR : 8;     /* [7:0] */
        UINT32 TWhr : 8;    /* [15:8] */
        UINT32 TClr : 8;    /* [23:16] */
        UINT32 TRDelay : 8; /* [31:24] TRP + TReh */
    } Bits;
} ZORV_NAND_TIMING4_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TAR : 8;      /* [7:0] */
        UINT32 TRhz : 8;     /* [15:8] */
        UINT32 TWW : 8;      /* [23:16] */
        UINT32 Reserved : 8; /* [31:24] */
    } Bits;
} ZORV_NAND_TIMING5_REG_u;

/* The six timing register images together. */
typedef struct {
    ZORV_NAND_TIMING0_REG_u Timing0;
    ZORV_NAND_TIMING1_REG_u Timing1;
    ZORV_NAND_TIMING2_REG_u Timing2;
    ZORV_NAND_TIMING3_REG_u Timing3;
    ZORV_NAND_TIMING4_REG_u Timing4;
    ZORV_NAND_TIMING5_REG_u Timing5;
} ZORV_NAND_TIMING_CTRL_s;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Status0 : 8; /* [7:0] the device's status byte */
        UINT32 Status1 : 8; /* [15:8] */
        UINT32 Status2 : 8; /* [23:16] */
        UINT32 Status3 : 8; /* [31:24] */
    } Bits;
} ZORV_NAND_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ID4 : 8;      /* [7:0] */
        UINT32 ID3 : 8;      /* [15:8] */
        UINT32 DeviceID : 8; /* [23:16] */
        UINT32 MakerID : 8;  /* [31:24] */
    } Bits;
} ZORV_NAND_ID_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Command : 4;   /* [3:0] */
        UINT32 Reserved : 12; /* [15:4] */
        UINT32 Length : 15;   /* [30:16] */
        UINT32 Reserved1 : 1; /* [31] */
    } Bits;
} ZORV_NAND_LENGTH_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 CmdDoneInt : 1; /* [0] set by the unit, cleared by writing 0 */
        UINT32 Reserved : 31;  /* [31:1] */
    } Bits;
} ZORV_NAND_INT_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ReadCmdWord2 : 8; /* [7:0] */
        UINT32 Reserved : 8;     /* [15:8] */
        UINT32 ReadCmdWord1 : 8; /* [23:16] */
        UINT32 Reserved1 : 8;    /* [31:24] */
    } Bits;
} ZORV_NAND_READ_CMD_WORD_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ProgCmdWord2 : 8; /* [7:0] */
        UINT32 Reserved : 8;     /* [15:8] */
        UINT32 ProgCmdWord1 : 8; /* [23:16] */
        UINT32 Reserved1 : 8;    /* [31:24] */
    } Bits;
} ZORV_NAND_PROG_CMD_WORD_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareDouble : 1; /* [0] 128-byte spare area */
        UINT32 Reserved : 22;   /* [22:1] */
        UINT32 ReadIDFive : 1;  /* [23] */
        UINT32 Reserved1 : 8;   /* [31:24] */
    } Bits;
} ZORV_NAND_EXT_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ID5 : 8;       /* [7:0] */
        UINT32 Reserved : 24; /* [31:8] */
    } Bits;
} ZORV_NAND_EXT_ID_REG_u;

typedef struct {
    volatile UINT32 Reserved[8];                         /* 0x00 */
    volatile ZORV_NAND_CTRL_REG_u Ctrl;                  /* 0x20 */
    volatile ZORV_NAND_CMD_REG_u Command;                /* 0x24 */
    volatile ZORV_NAND_TIMING0_REG_u Timing0;            /* 0x28 */
    volatile ZORV_NAND_TIMING1_REG_u Timing1;            /* 0x2C */
    volatile ZORV_NAND_TIMING2_REG_u Timing2;            /* 0x30 */
    volatile ZORV_NAND_TIMING3_REG_u Timing3;            /* 0x34 */
    volatile ZORV_NAND_TIMING4_REG_u Timing4;            /* 0x38 */
    volatile ZORV_NAND_TIMING5_REG_u Timing5;            /* 0x3C */
    volatile ZORV_NAND_STATUS_REG_u Status;              /* 0x40 */
    volatile ZORV_NAND_ID_REG_u ID;                      /* 0x44 */
    volatile UINT32 CopyAddr;                            /* 0x48 */
    volatile ZORV_NAND_LENGTH_REG_u Length;              /* 0x4C */
    volatile ZORV_NAND_INT_REG_u Interrupt;              /* 0x50 */
    volatile ZORV_NAND_READ_CMD_WORD_REG_u RdCmdWord;    /* 0x54 */
    volatile ZORV_NAND_PROG_CMD_WORD_REG_u PgCmdWord;    /* 0x58 */
    volatile ZORV_NAND_EXT_CTRL_REG_u ExtCtrl;           /* 0x5C */
    volatile ZORV_NAND_EXT_ID_REG_u ID5;                 /* 0x60 */
} ZORV_NAND_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_NAND_REG_s *const pZorvNAND_Reg;

/* BCH and the DSM layout for the ECC strength and spare size (0 or 1 bits: BCH stays off). */
void ZorvCSL_NandEnableBch(UINT32 EccBits, UINT32 SpareSize);
/* ECC off in FioCtrl, spare read on; the DSM registers keep the last enable's word. */
void ZorvCSL_NandDisableBch(void);
/* Waits for CmdDoneInt, then clears it. No time-out. */
void ZorvCSL_NandWaitInt(void);
void ZorvCSL_NandReset(void);
void ZorvCSL_NandReadID4Cmd(void);
void ZorvCSL_NandReadID5Cmd(void);
/* The whole ID register: the first four ID bytes. */
UINT32 ZorvCSL_NandReadID4Result(void);
/* Waits until the Command field reads 0, then returns the whole Status register. */
UINT32 ZorvCSL_NandReadStatusResult(void);
/* Starts a block erase at the flash byte address AddrHi:Addr. */
void ZorvCSL_NandErase(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
/* Control words of a page read and a page program; the transfer is started elsewhere. */
void ZorvCSL_NandReadDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
void ZorvCSL_NandProgramDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
/* Writes Timing0 to Timing5 in this order. */
void ZorvCSL_NandSetTiming(UINT32 Timing0, UINT32 Timing1, UINT32 Timing2, UINT32 Timing3,
                           UINT32 Timing4, UINT32 Timing5);

#ifdef __cplusplus
}
#endif

#endif

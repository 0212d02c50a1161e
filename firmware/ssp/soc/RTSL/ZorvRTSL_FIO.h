/*
 * Flash I/O run-time layer: the driver state record with the one NAND host and the current page
 * transfer, the descriptor-mode set-up of a transfer, the captures of the controller's ECC report
 * and DMA status, the bounce buffer with its aligned copies, and the flash-path bring-up.
 */
#ifndef ZORV_RTSL_FIO_H
#define ZORV_RTSL_FIO_H

#include "ZorvCSL_DMA.h"
#include "ZorvNAND.h"
#include "ZorvTypes.h"

#define ZORV_FLASH_TX_CMD_READ 14u
#define ZORV_FLASH_TX_CMD_PROGRAM 15u

/* Bounce buffer: main-area data from offset 0, spare-area data from offset 0x20000. */
#define ZORV_FIO_BUF_SIZE 0x80000u
#define ZORV_FIO_BUF_MAIN_OFFSET 0x00000u
#define ZORV_FIO_BUF_MAIN_SIZE 0x20000u
#define ZORV_FIO_BUF_SPARE_OFFSET 0x20000u
#define ZORV_FIO_BUF_SPARE_SIZE 0x60000u

/* One transfer as its caller handed it; derived lengths are not written back. */
typedef struct {
    ZORV_NAND_HOST_s *pNandHost;
    ZORV_NAND_DEV_s *pNandDev; /* the same address as pNandHost */
    UINT32 Bank;
    UINT32 AddrHi;
    UINT32 Addr;
    UINT32 Dest;
    UINT8 *pMain;
    UINT8 *pSpare;
    UINT32 MainLen;
    UINT32 SpareLen;
    UINT32 Area;
} ZORV_FLASH_TX_ARG_s;

/* The current page transfer, kept until the next one overwrites it. */
typedef struct {
    UINT32 FlashType;
    UINT32 Cmd;          /* 14 read, 15 program */
    ZORV_FLASH_TX_ARG_s Arg;
    UINT32 DescXferID;
    UINT32 EccRpt;       /* captured controller ECC report */
    UINT32 FioDmaStatus; /* captured controller DMA status */
} ZORV_FLASH_TX_s;

typedef struct {
    UINT32 FlagID;
    ZORV_NAND_HOST_s NandHost;
    ZORV_FLASH_TX_s FlashTx;
} ZORV_RTSL_FIO_CTRL_s;

static_assert(sizeof(ZORV_FLASH_TX_ARG_s) == 44, "eleven words");
static_assert(offsetof(ZORV_FLASH_TX_s, Arg) == 8, "transfer record");
static_assert(offsetof(ZORV_FLASH_TX_s, DescXferID) == 52, "transfer record");
static_assert(offsetof(ZORV_FLASH_TX_s, EccRpt) == 56, "transfer record");
static_assert(offsetof(ZORV_FLASH_TX_s, FioDmaStatus) == 60, "transfer record");
static_assert(sizeof(ZORV_FLASH_TX_s) == 64, "transfer record");
static_assert(offsetof(ZORV_RTSL_FIO_CTRL_s, NandHost) == 8, "driver state");
static_assert(offsetof(ZORV_RTSL_FIO_CTRL_s, FlashTx) == 464, "driver state");
static_assert(sizeof(ZORV_RTSL_FIO_CTRL_s) == 528, "driver state");

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_RTSL_FIO_CTRL_s g_ZorvRTSL_FioCtrl;
extern ZORV_DMA_DESC_s g_MainDmaReq;
extern ZORV_DMA_DESC_s g_SpareDmaReq;
extern UINT32 g_MainDmaRpt;
extern UINT32 g_SpareDmaRpt;

/* Set up and start one DSM transfer of the recorded pages (read, program). */
void ZorvRTSL_FioDmaSetupDev2MemDsm(ZORV_FLASH_TX_s *pFlashTx);
void ZorvRTSL_FioDmaSetupMem2DevDsm(ZORV_FLASH_TX_s *pFlashTx);

/* Neither waits: each copies its register into FlashTx and clears the register. */
void ZorvRTSL_FioWaitCmdInt(void);
void ZorvRTSL_FioWaitDmaInt(void);
/* The captured DMA status: 0, -1 read error, -2 address error. */
int ZorvRTSL_FioDmaParseStatus(void);
/* The captured ECC report: 0 when clean, corrected, or uncorrectable on a blank page (a 0xFF at
 * byte 6 of one of the Pages x SectorsPerPage 16-byte spare chunks in pSpare); else -2. */
int ZorvRTSL_FioParseEccRpt(ZORV_NAND_DEV_s *pDev, UINT8 *pSpare, UINT32 Pages);

void *ZorvRTSL_FioGetBuf(void);
/* Copies between the bounce buffer and a buffer of any alignment, with the widest accesses the
 * unaligned side allows for whole 32-byte blocks. */
void ZorvRTSL_FioMemcpyFromAlign(void *pDst, void *pSrc, UINT32 Len);
void ZorvRTSL_FioMemcpyToAlign(void *pDst, void *pSrc, UINT32 Len);

/* Bring-up, once, before the device is configured. */
void ZorvRTSL_FioResetAll(void);
void ZorvRTSL_FioExitRandomMode(void);

#ifdef __cplusplus
}
#endif

#endif

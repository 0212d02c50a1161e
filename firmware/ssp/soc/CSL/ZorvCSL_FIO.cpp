/*
 * Builds the flash I/O controller's DMA control word, starts page transfers with it, and turns the
 * status and ECC report words into result codes. Registers other than the flash address and the
 * control word must be ready before the set-up call, because its last write starts the transfer.
 * The two parsers work on a copy of a register supplied by the caller and touch no hardware.
 */
#include "ZorvCSL_FIO.h"

static_assert(sizeof(ZORV_FIO_CTRL_REG_u) == 4 && sizeof(ZORV_FIO_DMA_CTRL_REG_u) == 4 &&
                  sizeof(ZORV_FIO_DMA_STATUS_REG_u) == 4 && sizeof(ZORV_FIO_DSM_CTRL_REG_u) == 4 &&
                  sizeof(ZORV_FIO_ECC_REPORT_REG_u) == 4,
              "controller registers are one word each");
static_assert(offsetof(ZORV_FIO_REG_s, FioCtrl) == 0x00, "FioCtrl");
static_assert(offsetof(ZORV_FIO_REG_s, FioStatus) == 0x04, "FioStatus");
static_assert(offsetof(ZORV_FIO_REG_s, DmaCtrl) == 0x80, "DmaCtrl");
static_assert(offsetof(ZORV_FIO_REG_s, DmaAddr) == 0x84, "DmaAddr");
static_assert(offsetof(ZORV_FIO_REG_s, DmaStatus) == 0x8C, "DmaStatus");
static_assert(offsetof(ZORV_FIO_REG_s, DsmCtrl) == 0xA0, "DsmCtrl");
static_assert(offsetof(ZORV_FIO_REG_s, EccRpt) == 0xA4, "EccRpt");

/* The controller moves main and spare bytes as one count of at most 22 bits. */
#define FIO_DMA_COUNT_MASK 0x003FFFFFu
// The comparison is strict: 16 bytes still take the small setting, 17 the large one.
#define FIO_DMA_BURST_THRESHOLD 16u
#define FIO_DMA_BURST_LARGE 6u
#define FIO_DMA_BURST_SMALL 1u
#define FIO_DMA_BUS_XFR_READ 2u
#define FIO_DMA_BUS_XFR_PROGRAM 3u

extern "C" {

ZORV_FIO_REG_s *const pZorvFIO_Reg = reinterpret_cast<ZORV_FIO_REG_s *>(ZORV_FIO_BASE_ADDR);

void ZorvCSL_FioDmaDsmSetup(UINT32 ReadMem, UINT32 Addr, UINT32 MainLen, UINT32 SpareLen)
{
    // For 2048 main and 64 spare bytes the count is 2112 (0x840), giving a control word of
    // 0x86800840 for a read and 0xC6C00840 for a program. A sum of 0x400000 or more loses its
    // upper bits, so callers must stay below that.
    const UINT32 Count = (MainLen + SpareLen) & FIO_DMA_COUNT_MASK;
    ZORV_FIO_DMA_CTRL_REG_u DmaCtrl;

    DmaCtrl.Data = 0;
    DmaCtrl.Bits.TxByteCount = Count;
    DmaCtrl.Bits.BurstBlockSize = (Count > FIO_DMA_BURST_THRESHOLD) ? FIO_DMA_BURST_LARGE
                                                                    : FIO_DMA_BURST_SMALL;
    DmaCtrl.Bits.MemTarget = 0;
    DmaCtrl.Bits.DmaEnable = 1;
    // Any nonzero ReadMem selects a program, not just 1.
    if (ReadMem == 0) {
        DmaCtrl.Bits.BusXfrSize = FIO_DMA_BUS_XFR_READ;
        DmaCtrl.Bits.ReadMem = 0;
    } else {
        DmaCtrl.Bits.BusXfrSize = FIO_DMA_BUS_XFR_PROGRAM;
        DmaCtrl.Bits.ReadMem = 1;
    }

    pZorvFIO_Reg->DmaAddr = Addr;
    /* Last access of a transfer set-up: this write starts it. */
    pZorvFIO_Reg->DmaCtrl.Data = DmaCtrl.Data;
}

// A result of 0 says only that neither error bit is set; DmaDone is not examined, so the end of
// the transfer must be established separately. With both bits set, ReadError wins.
int ZorvCSL_FioDmaParseStatus(ZORV_FIO_DMA_STATUS_REG_u *pFioDmaStatus)
{
    if (pFioDmaStatus->Bits.ReadError != 0) {
        return -1;
    }
    if (pFioDmaStatus->Bits.AddrError != 0) {
        return -2;
    }
    return 0;
}

// EccFailed is tested first, so a report with both bits set counts as uncorrectable. The codes
// overlap with those of ZorvCSL_FioDmaParseStatus but mean different things, so keep the two
// results apart.
int ZorvCSL_FioParseEccRpt(ZORV_FIO_ECC_REPORT_REG_u *pEccRpt)
{
    if (pEccRpt->Bits.EccFailed != 0) {
        return -2;
    }
    if (pEccRpt->Bits.EccCorrected != 0) {
        return -1;
    }
    return 0;
}

}  // extern "C"

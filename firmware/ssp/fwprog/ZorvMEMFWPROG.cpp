/*
 * The programmer's whole run: hardware set-up, flash manager start, whole-device erase, one
 * programming pass per carried image in partition-id order, the report, and the hand-over to the
 * host (result record at 0x01F50000, closing message, jump to address 0). Nothing ends the run
 * early: every path reaches the record copy and the jump.
 */
#include "ZorvMEMFWPROG.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ZorvFWPROG.h"
#include "ZorvImgHeader.h"
#include "ZorvNAND_AFND1G08U3.h"
#include "ZorvNAND_PartitionTable.h"
#include "ZorvNonOS_NAND.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_CACHE.h"
#include "ZorvRTSL_FIO.h"
#include "ZorvRTSL_GPIO.h"
#include "ZorvRTSL_I2S.h"
#include "ZorvRTSL_MMU.h"
#include "ZorvRTSL_NAND.h"
#include "ZorvRTSL_PLL.h"
#include "bsp.h"

#define MEMFWPROG_HYPHENS "----------------------------------------------------------------"
#define MEMFWPROG_LOGO                                                                             \
    "\r\n" MEMFWPROG_HYPHENS "\r\n"                                                                \
    " NAND Flash Programming Utility"                                                              \
    "\r\n"                                                                                         \
    " Writes the carried images into their NAND partitions"                                        \
    "\r\n" MEMFWPROG_HYPHENS "\r\n"

static_assert(sizeof(MEMFWPROG_HYPHENS) - 1 == 64, "banner rule is 64 hyphens");

/* Partitions fed from the carried-image table and the ones the report visits. */
#define MEMFWPROG_NUM_FED_PARTITIONS 10
#define MEMFWPROG_PRINT_BUF_SIZE 64

extern "C" {
UINT32 BstImageBegin, BstImageEnd, BldImageBegin, BldImageEnd, PbaImageBegin, PbaImageEnd;
UINT32 SysImageBegin, SysImageEnd, RomImageBegin, RomImageEnd, DspImageBegin, DspImageEnd;
UINT32 LnxImageBegin, LnxImageEnd, DtbImageBegin, DtbImageEnd, RfsImageBegin, RfsImageEnd;

/* The user memory map of the address translation: left empty, no user regions. */
ZORV_MMU_USER_CTRL_s ZorvMmuUserCtrl;
}

namespace {

constexpr int kReportOrder[] = {
    ZORV_NAND_PARTITION_BOOTSTRAP,     ZORV_NAND_PARTITION_BOOTLOADER,
    ZORV_NAND_PARTITION_SD_FIRMWARE_UPDATE, ZORV_NAND_PARTITION_SYS_SOFTWARE,
    ZORV_NAND_PARTITION_DSP_uCODE,     ZORV_NAND_PARTITION_SYS_ROM_DATA,
    ZORV_NAND_PARTITION_LINUX_KERNEL,  ZORV_NAND_PARTITION_LINUX_ROOT_FS,
};

constexpr UINT32 kFlagCodeMask = 0xFF000000u;
constexpr UINT32 kFlagLenMask = 0x00FFFFFFu;
constexpr int kFlagCodeShift = 24;
constexpr int kBadBlockCode = -6;

/* Copies the table into the ImageBegin/ImageEnd globals and notes, per fed partition, where its
 * blob starts and how long it is (0: not carried). The device tree blob feeds no partition. */
void TakeImageTable(UINT32 *pPartLen, UINT32 *pImageStart)
{
    BstImageBegin = begin_bst_image;
    BldImageBegin = begin_bld_image;
    PbaImageBegin = begin_pba_image;
    SysImageBegin = begin_sys_image;
    RomImageBegin = begin_rom_image;
    DspImageBegin = begin_dsp_image;
    LnxImageBegin = begin_lnx_image;
    DtbImageBegin = begin_dtb_image;
    RfsImageBegin = begin_rfs_image;
    BstImageEnd = end_bst_image;
    BldImageEnd = end_bld_image;
    PbaImageEnd = end_pba_image;
    SysImageEnd = end_sys_image;
    RomImageEnd = end_rom_image;
    DspImageEnd = end_dsp_image;
    LnxImageEnd = end_lnx_image;
    DtbImageEnd = end_dtb_image;
    RfsImageEnd = end_rfs_image;

    const struct {
        int PartID;
        UINT32 Begin;
        UINT32 End;
    } Feeds[] = {
        {ZORV_NAND_PARTITION_BOOTSTRAP, BstImageBegin, BstImageEnd},
        {ZORV_NAND_PARTITION_BOOTLOADER, BldImageBegin, BldImageEnd},
        {ZORV_NAND_PARTITION_SD_FIRMWARE_UPDATE, PbaImageBegin, PbaImageEnd},
        {ZORV_NAND_PARTITION_SYS_SOFTWARE, SysImageBegin, SysImageEnd},
        {ZORV_NAND_PARTITION_DSP_uCODE, DspImageBegin, DspImageEnd},
        {ZORV_NAND_PARTITION_SYS_ROM_DATA, RomImageBegin, RomImageEnd},
        {ZORV_NAND_PARTITION_LINUX_KERNEL, LnxImageBegin, LnxImageEnd},
        {ZORV_NAND_PARTITION_LINUX_ROOT_FS, RfsImageBegin, RfsImageEnd},
    };
    for (const auto &Feed : Feeds) {
        pPartLen[Feed.PartID] = Feed.End - Feed.Begin;
        pImageStart[Feed.PartID] = Feed.Begin;
    }
}

[[noreturn]] void JumpToZero(void)
{
    /* ARM state: bit 0 of the target is clear. */
    __asm__ volatile("mov r0, #0\n\tbx r0" ::: "r0", "memory");
    __builtin_unreachable();
}

}  // namespace

extern "C" {

/* Erases every block of the device, the bad ones and those of the bad block table's copies
 * included; a failed erase is reported and the pass goes on. */
void ZorvNonOS_NandForceEraseAll(void)
{
    const UINT32 TotalBlocks = ZorvRTSL_NandGetHost()->Device.DevLogicInfo.TotalBlocks;

    for (UINT32 Block = 0; Block < TotalBlocks; Block++) {
        if (ZorvNonOS_NandErase(Block) < 0) {
            ZorvNonOS_UartPrintf("\r\nErase failed!! (%d)", Block);
        }
    }
    ZorvNonOS_UartPrintf("\r\nErase done!!");
}

/* One carried image into its partition; the result of the partition programming unchanged. */
int ZorvFWPROG_ProgPart(int PartID, UINT8 *pImage, UINT32 Len)
{
    return ZorvFWPROG_NandPart(PartID, pImage, Len);
}

/* Formats one line bounded into a 64-byte buffer and prints the buffer. */
__attribute__((format(printf, 1, 2))) static void OutputLine(const char *pFormat, ...)
{
    char PrintBuf[MEMFWPROG_PRINT_BUF_SIZE];
    va_list Args;

    va_start(Args, pFormat);
    vsnprintf(PrintBuf, sizeof(PrintBuf), pFormat, Args);
    va_end(Args);
    ZorvNonOS_UartPrintf(PrintBuf);
}

/* Prints the seven header lines of the blob at pHeader; shown before the header is checked, so
 * a refused header is on the console too. */
void OutputHeader(ZORV_IMG_HEADER *pHeader)
{
    const unsigned VerNum = pHeader->VerNum;
    const unsigned VerDate = pHeader->VerDate;

    OutputLine("\r\tCrc32  :\t0x%x\n", static_cast<unsigned>(pHeader->Crc32));
    OutputLine("\r\tVersion:\t%d.%d.%d\n", static_cast<int>(VerNum >> 24),
               static_cast<int>((VerNum >> 16) & 0xFF), static_cast<int>(VerNum & 0xFFFF));
    OutputLine("\r\tVerDate:\t%d/%d/%d\n", static_cast<int>(VerDate >> 16),
               static_cast<int>((VerDate >> 8) & 0xFF), static_cast<int>(VerDate & 0xFF));
    OutputLine("\r\tImgLen :\t%d\n", static_cast<int>(pHeader->ImgLen));
    OutputLine("\r\tMemAddr:\t0x%x\n", static_cast<unsigned>(pHeader->MemAddr));
    OutputLine("\r\tFlag   :\t0x%x\n", static_cast<unsigned>(pHeader->Flag & 0xF));
    OutputLine("\r\tMagic  :\t0x%x\n", static_cast<unsigned>(pHeader->Magic));
}

void OutputReport(const char *pName, int Flag)
{
    ZorvNonOS_UartPrintf("\r%-26s:\t", pName);
    if ((static_cast<UINT32>(Flag) & kFlagCodeMask) == 0) {
        ZorvNonOS_UartPrintf("success\n");
    } else {
        ZorvNonOS_UartPrintf("FAILED!\n");
    }
}

void OutputFailure(int ErrCode)
{
    if (ErrCode < 0) {
        ZorvNonOS_UartPrintf("\r\nfailed\n");
    } else {
        ZorvNonOS_UartPrintf("\r\nprogram ok\n\n");
    }
}

/* Programs partition PartID from its blob and stores the partition's word in the record: the
 * low 24 bits of the blob length and the size of the result code above them. */
static void ProgramPartition(int PartID, const UINT32 *pPartLen, const UINT32 *pImageStart,
                             ZORV_FWPROG_RESULT_s *pResult)
{
    UINT8 *pImage = reinterpret_cast<UINT8 *>(pImageStart[PartID]);
    int RetVal;
    UINT32 Code;

    OutputHeader(reinterpret_cast<ZORV_IMG_HEADER *>(pImage));
    RetVal = ZorvFWPROG_ProgPart(PartID, pImage, pPartLen[PartID]);
    Code = static_cast<UINT32>(RetVal < 0 ? -RetVal : RetVal);
    pResult->Flag[PartID] = (pPartLen[PartID] & kFlagLenMask) | (Code << kFlagCodeShift);
    if (RetVal == kBadBlockCode) {
        pResult->BadBlockInfo |= 1u << PartID;
    }
    OutputFailure(RetVal);
}

int main(void)
{
    UINT32 PartLen[MEMFWPROG_NUM_FED_PARTITIONS];
    UINT32 ImageStart[MEMFWPROG_NUM_FED_PARTITIONS];
    ZORV_FWPROG_RESULT_s Result;
    int FwProgResult;
    char PrintBuf[MEMFWPROG_PRINT_BUF_SIZE];

    ZorvRTSL_CacheInvalidateEntireDataCache();
    memset(PartLen, 0, sizeof(PartLen));
    memset(ImageStart, 0, sizeof(ImageStart));

    /* Clocks: the core and IDSP PLLs before the CPU PLL. */
    ZorvRTSL_PllInit(24000000u, nullptr);
    ZorvRTSL_PllSetCoreClk(216000000u);
    ZorvRTSL_PllSetIdspClk(264000000u);
    ZorvRTSL_PllSetCortexClk(504000000u);

    ZorvRTSL_GpioInit(&GpioPinGrpConfig);
    /* The flash path, before anything configures the NAND device. */
    ZorvRTSL_I2sEnableFdma();
    ZorvRTSL_FioResetAll();
    ZorvRTSL_FioExitRandomMode();
    ZorvNonOS_UartInit();

    ZorvNonOS_UartPrintf("\e[4l");
    ZorvNonOS_UartPrintf("\r\n");
    ZorvNonOS_UartPrintf(MEMFWPROG_LOGO);

    /* Its result is not examined: the run goes on whatever the flash manager's start gave. */
    (void)ZorvNonOS_NandInit(&ZorvNAND_DevInfo);

    ZorvNonOS_NandForceEraseAll();

    memset(&Result, 0, sizeof(Result));
    TakeImageTable(PartLen, ImageStart);
    Result.Magic = ZORV_FWPROG_RESULT_MAGIC;

    /* The bootstrap first, then the others in id order; a failure does not stop the run. */
    if (PartLen[ZORV_NAND_PARTITION_BOOTSTRAP] != 0) {
        snprintf(PrintBuf, sizeof(PrintBuf), "\r\n %s code found in firmware!\n",
                 ZorvNAND_PartitionName[ZORV_NAND_PARTITION_BOOTSTRAP]);
        ZorvNonOS_UartPrintf(PrintBuf);
        ProgramPartition(ZORV_NAND_PARTITION_BOOTSTRAP, PartLen, ImageStart, &Result);
    }
    for (int PartID = ZORV_NAND_PARTITION_BOOTLOADER; PartID < MEMFWPROG_NUM_FED_PARTITIONS;
         PartID++) {
        if (PartLen[PartID] == 0) {
            continue;
        }
        snprintf(PrintBuf, sizeof(PrintBuf), "\r %s code found in firmware!\n",
                 ZorvNAND_PartitionName[PartID]);
        ZorvNonOS_UartPrintf(PrintBuf);
        ProgramPartition(PartID, PartLen, ImageStart, &Result);
    }

    ZorvNonOS_UartPrintf("\r\n------ Report ------\r\n");
    FwProgResult = 0;
    for (int PartID : kReportOrder) {
        if (PartLen[PartID] == 0) {
            continue;
        }
        OutputReport(ZorvNAND_PartitionName[PartID], static_cast<int>(Result.Flag[PartID]));
        if ((Result.Flag[PartID] & kFlagCodeMask) != 0) {
            FwProgResult = -1;
        }
    }
    if (FwProgResult == 0) {
        ZorvNonOS_UartPrintf("\r\n\t- Program Terminated: SUCCESS -\r\n");
    } else {
        ZorvNonOS_UartPrintf("\r\n\t- Program Terminated: FAIL -\r\n");
    }

    memcpy(&__memfwprog_result, &Result, sizeof(Result));
    ZorvNonOS_UartPrintf("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n");
    JumpToZero();
}

}  // extern "C"

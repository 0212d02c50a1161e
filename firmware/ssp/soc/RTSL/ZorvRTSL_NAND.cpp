/*
 * The NAND device record is configured once from its compiled-in description and read by
 * everyone afterwards. The firmware partitions are laid out from block 0 upward in whole blocks;
 * the media entries of the same pass are replaced by the flash manager's layout from the top.
 */
#include "ZorvRTSL_NAND.h"

#include <string.h>

#include "ZorvCSL_NAND.h"
#include "ZorvHalt.h"
#include "ZorvNAND_PartitionTable.h"
#include "ZorvRTSL_FIO.h"
#include "ZorvRTSL_PLL.h"
#include "bsp.h"

/* InterruptEnable, WriteProtect, CopyConfirm, ReadConfirm, ReadIDFour, PageAddrThree and
 * ColumnAddrTwo; the chip size code goes into bits 4-6. */
#define NAND_DEFAULT_CTRL 0x03E00300u
#define NAND_CHIP_SIZE_MASK 0x7u
#define NAND_CHIP_SIZE_SHIFT 4u
#define NAND_CAP 0xFFFCu
#define NAND_SECTOR_SIZE 512u
#define NAND_SECTOR_SHIFT 9u
#define NAND_MAIN_SIZE 2048u
#define NAND_SPARE_SIZE_BCH8 128u
#define NAND_BCH_MIN_BITS 6u
#define NAND_DUMMY_WRITE_MAIN_SIZE 2048u
#define NAND_DUMMY_WRITE_SPARE_SIZE 128u
/* DSM dummy writes go to page 16 of the second block from the top. */
#define NAND_DSM_DW_BLOCKS_FROM_TOP 2u
#define NAND_DSM_DW_PAGE 16u

static_assert(ZORV_NAND_NUM_FW_PART + ZORV_NAND_NUM_NFTL_PART == ZORV_NUM_NAND_PARTITION,
              "the two layouts cover every partition");

extern "C" {

ZORV_NAND_FW_PART_s ZorvNAND_FwPartInfo;
ZORV_NAND_NFTL_PART_s ZorvNAND_NftlPartInfo;

UINT8 DummyWriteMainBuffer[NAND_DUMMY_WRITE_MAIN_SIZE];
UINT8 DummyWriteSpareBuffer[NAND_DUMMY_WRITE_SPARE_SIZE];

ZORV_NAND_HOST_s *ZorvRTSL_NandGetHost(void)
{
    return &g_ZorvRTSL_FioCtrl.NandHost;
}

ZORV_NAND_DEV_s *ZorvRTSL_NandGetDev(void)
{
    return &g_ZorvRTSL_FioCtrl.NandHost.Device;
}

/* Cycles of the NAND clock (in whole MHz) that cover t nanoseconds, rounded up; 8 bits. */
static UINT32 NandCycles(UINT32 Ns, UINT32 NandClkFreq)
{
    return ((Ns * NandClkFreq + 999u) / 1000u) & 0xFFu;
}

/* The command unit runs on the core clock, half the core PLL's output. Kept out of line so that
 * it keeps its own symbol. */
static __attribute__((noinline)) void NandConfigTiming(ZORV_NAND_DEV_s *pDev,
                                                       ZORV_NAND_DEV_INFO_s *pNandDB)
{
    ZORV_NAND_TIMING_CTRL_s Tim;

    if (pNandDB == nullptr) {
        ZorvHalt();
    }
    const UINT32 NandClkFreq = (ZorvClkDomainCtrl.PllOutClkFreq[ZORV_PLL_CORE] / 2u) / 1000000u;

    Tim.Timing0.Data = 0;
    Tim.Timing0.Bits.TDS = NandCycles(pNandDB->tDS, NandClkFreq);
    Tim.Timing0.Bits.TCS = NandCycles(pNandDB->tCS, NandClkFreq);
    Tim.Timing0.Bits.TAls = NandCycles(pNandDB->tALS, NandClkFreq);
    Tim.Timing0.Bits.TCls = NandCycles(pNandDB->tCLS, NandClkFreq);

    Tim.Timing1.Data = 0;
    Tim.Timing1.Bits.TDH = NandCycles(pNandDB->tDH, NandClkFreq);
    Tim.Timing1.Bits.TCH = NandCycles(pNandDB->tCH, NandClkFreq);
    Tim.Timing1.Bits.TAlh = NandCycles(pNandDB->tALH, NandClkFreq);
    Tim.Timing1.Bits.TClh = NandCycles(pNandDB->tCLH, NandClkFreq);

    Tim.Timing2.Data = 0;
    Tim.Timing2.Bits.TRR = NandCycles(pNandDB->tRR, NandClkFreq);
    Tim.Timing2.Bits.TWB = NandCycles(pNandDB->tWB, NandClkFreq);
    Tim.Timing2.Bits.TWH = NandCycles(pNandDB->tWH, NandClkFreq);
    Tim.Timing2.Bits.TWP = NandCycles(pNandDB->tWP, NandClkFreq);

    Tim.Timing3.Data = 0;
    Tim.Timing3.Bits.TCeh = NandCycles(pNandDB->tCEH, NandClkFreq);
    Tim.Timing3.Bits.TRB = NandCycles(pNandDB->tRB, NandClkFreq);
    Tim.Timing3.Bits.TReh = NandCycles(pNandDB->tREH, NandClkFreq);
    Tim.Timing3.Bits.TRP = NandCycles(pNandDB->tRP, NandClkFreq);

    Tim.Timing4.Data = 0;
    Tim.Timing4.Bits.TIR = NandCycles(pNandDB->tIR, NandClkFreq);
    Tim.Timing4.Bits.TWhr = NandCycles(pNandDB->tWHR, NandClkFreq);
    Tim.Timing4.Bits.TClr = NandCycles(pNandDB->tCLR, NandClkFreq);
    Tim.Timing4.Bits.TRDelay = (Tim.Timing3.Bits.TRP + Tim.Timing3.Bits.TReh) & 0xFFu;

    /* tRHZ is the one timing rounded down. */
    Tim.Timing5.Data = 0;
    Tim.Timing5.Bits.TAR = NandCycles(pNandDB->tAR, NandClkFreq);
    Tim.Timing5.Bits.TRhz = (pNandDB->tRHZ * NandClkFreq / 1000u) & 0xFFu;
    Tim.Timing5.Bits.TWW = NandCycles(pNandDB->tWW, NandClkFreq);
    Tim.Timing5.Bits.Reserved = 0;

    pDev->Timing.Tim0 = Tim.Timing0.Data;
    pDev->Timing.Tim1 = Tim.Timing1.Data;
    pDev->Timing.Tim2 = Tim.Timing2.Data;
    pDev->Timing.Tim3 = Tim.Timing3.Data;
    pDev->Timing.Tim4 = Tim.Timing4.Data;
    pDev->Timing.Tim5 = Tim.Timing5.Data;
    ZorvRTSL_NandSetTiming(pDev);
}

void ZorvRTSL_NandSetTiming(ZORV_NAND_DEV_s *pDev)
{
    if (pDev == nullptr) {
        ZorvHalt();
    }
    ZorvCSL_NandSetTiming(pDev->Timing.Tim0, pDev->Timing.Tim1, pDev->Timing.Tim2,
                          pDev->Timing.Tim3, pDev->Timing.Tim4, pDev->Timing.Tim5);
}

int ZorvRTSL_NandSetDevInfo(ZORV_NAND_DEV_s *pDev, const ZORV_NAND_DEV_INFO_s *pNandDevInfo)
{
    pDev->Present = 1;
    ZorvRTSL_NandDBDevConfig(pDev, pNandDevInfo);
    return 0;
}

void ZorvRTSL_NandDBDevConfig(ZORV_NAND_DEV_s *pDev, const ZORV_NAND_DEV_INFO_s *pNandDB)
{
    /* The description is writable storage (configuration raises its EccBits); the record keeps
     * it as such. */
    ZORV_NAND_DEV_INFO_s *pInfo = const_cast<ZORV_NAND_DEV_INFO_s *>(pNandDB);
    ZORV_NAND_DEV_LOGIC_INFO_s *pLogic = &pDev->DevLogicInfo;

    if (pDev->Present == 0) {
        ZorvHalt();
    }
    /* Without a description every step below would read through address 0. */
    if (pInfo == nullptr) {
        ZorvHalt();
    }
    pDev->pNandInfo = pInfo;
    /* A name of 128 characters or more keeps its first 128 and no terminating zero. */
    const size_t NameLen = strnlen(pInfo->pDevName, sizeof(pDev->Name));
    memcpy(pDev->Name, pInfo->pDevName, NameLen);
    memset(&pDev->Name[NameLen], 0, sizeof(pDev->Name) - NameLen);
    pDev->Ctrl = NAND_DEFAULT_CTRL |
                 ((static_cast<UINT32>(pInfo->ChipSize) & NAND_CHIP_SIZE_MASK) << NAND_CHIP_SIZE_SHIFT);

    const UINT16 MainSize = static_cast<UINT16>(pInfo->PageSize - pInfo->SpareSize);
    pLogic->SectorsPerPage = static_cast<UINT16>(MainSize >> NAND_SECTOR_SHIFT);
    pLogic->SectorSize = NAND_SECTOR_SIZE;
    pLogic->SectorsPerBlock = static_cast<UINT16>(pLogic->SectorsPerPage * pInfo->PagesPerBlock);
    pLogic->Cap = NAND_CAP;

    /* The weakest BCH the controller offers corrects 6 bits: 1 to 5 run as 6. */
    if (pInfo->EccBits >= 1 && pInfo->EccBits < NAND_BCH_MIN_BITS) {
        pInfo->EccBits = NAND_BCH_MIN_BITS;
    }
    if (MainSize != NAND_MAIN_SIZE) {
        ZorvHalt();
    }
    const UINT32 EccBits = pInfo->EccBits;
    if (EccBits == 8 && pInfo->SpareSize != NAND_SPARE_SIZE_BCH8) {
        ZorvHalt();
    }
    if (EccBits > 1) {
        ZorvCSL_NandEnableBch(EccBits, pInfo->SpareSize);
    }

    pLogic->MainSize = MainSize;
    pLogic->Intlve = 1;
    pLogic->SpareSize = pInfo->SpareSize;
    pLogic->PageSize = pInfo->PageSize;
    pLogic->SectorSize = NAND_SECTOR_SIZE;
    pLogic->PagesPerBlock = pInfo->PagesPerBlock;
    pLogic->BlocksPerPlane = pInfo->BlocksPerPlane;
    pLogic->TotalBlocks = static_cast<UINT16>(pInfo->BlocksPerPlane * pInfo->TotalPlanes);
    /* Such a description is invalid; stopping beats dividing by zero. */
    if (pInfo->BlocksPerPlane == 0 || pInfo->BlocksPerZone == 0) {
        ZorvHalt();
    }
    pLogic->TotalPlanes = static_cast<UINT16>(pLogic->TotalBlocks / pInfo->BlocksPerPlane);
    pLogic->TotalZones = static_cast<UINT16>(pLogic->TotalBlocks / pInfo->BlocksPerZone);
    pLogic->PlaneMap = 1;

    NandConfigTiming(pDev, pInfo);
}

int ZorvRTSL_NandInit(ZORV_NAND_HOST_s *pHost, ZORV_NAND_DEV_s *pDev)
{
    pDev->Format[0] = -1;
    pDev->Format[1] = -1;
    pHost->pDWriteMain = DummyWriteMainBuffer;
    pHost->pDWriteSpare = DummyWriteSpareBuffer;
    memset(DummyWriteMainBuffer, 0xFF, sizeof(DummyWriteMainBuffer));
    memset(DummyWriteSpareBuffer, 0xFF, sizeof(DummyWriteSpareBuffer));

    if (pDev->pNandInfo != nullptr && pDev->pNandInfo->EccBits > 1) {
        const ZORV_NAND_DEV_LOGIC_INFO_s *pLogic = &pDev->DevLogicInfo;
        const UINT32 Page = (static_cast<UINT32>(pLogic->TotalBlocks) - NAND_DSM_DW_BLOCKS_FROM_TOP) *
                                pLogic->PagesPerBlock +
                            NAND_DSM_DW_PAGE;
        pDev->DsmDWAddr64 = static_cast<UINT64>(Page) * pLogic->MainSize;
    }
    return 0;
}

void ZorvRTSL_NandWaitInt(void)
{
    ZorvCSL_NandWaitInt();
}

void ZorvRTSL_NandReset(void)
{
    ZorvCSL_NandReset();
}

void ZorvRTSL_NandReadIDCmd(ZORV_NAND_DEV_s *pDev)
{
    if (pDev->pNandInfo != nullptr && pDev->pNandInfo->IdCycles == 5) {
        ZorvCSL_NandReadID5Cmd();
    } else {
        ZorvCSL_NandReadID4Cmd();
    }
}

void ZorvRTSL_NandReadIDResult(ZORV_NAND_DEV_s *pDev)
{
    pDev->ID = ZorvCSL_NandReadID4Result();
}

UINT32 ZorvRTSL_NandReadStatusResult(void)
{
    return ZorvCSL_NandReadStatusResult();
}

void ZorvRTSL_NandErase(ZORV_NAND_DEV_s *pDev, UINT32 AddrHi, UINT32 Addr)
{
    if (pDev == nullptr) {
        ZorvHalt();
    }
    ZorvCSL_NandErase(pDev->Ctrl, AddrHi, Addr);
}

/* Records the transfer in FlashTx and switches BCH for its area; returns the default control
 * word. The program entry differs only in the command and the operations it starts. */
static UINT32 NandRecordTransfer(ZORV_NAND_HOST_s *pHost, UINT32 Cmd, UINT32 AddrHi, UINT32 Addr,
                                 UINT8 *pMain, UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen,
                                 UINT32 Area)
{
    ZORV_FLASH_TX_s *pTx = &g_ZorvRTSL_FioCtrl.FlashTx;

    if (pHost == nullptr) {
        ZorvHalt();
    }
    const UINT32 Ctrl = pHost->Device.Ctrl;

    pTx->FlashType = 0;
    pTx->Arg.pNandHost = pHost;
    pTx->Arg.pNandDev = &pHost->Device;
    pTx->Arg.AddrHi = AddrHi;
    pTx->Arg.Addr = Addr;
    pTx->Arg.pMain = pMain;
    pTx->Arg.pSpare = pSpare;
    pTx->Arg.MainLen = MainLen;
    pTx->Arg.SpareLen = SpareLen;
    pTx->Cmd = Cmd;
    if (Area > NAND_AREA_ALL_ECC) {
        ZorvHalt();
    }
    pTx->Arg.Area = Area;

    if (Area == NAND_AREA_MAIN || Area == NAND_AREA_SPARE) {
        ZorvCSL_NandDisableBch();
    } else {
        const ZORV_NAND_DEV_INFO_s *pInfo = pHost->Device.pNandInfo;
        ZorvCSL_NandEnableBch(pInfo->EccBits, pInfo->SpareSize);
    }
    return Ctrl;
}

void ZorvRTSL_NandRead(ZORV_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain,
                       UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen, UINT32 Area)
{
    const UINT32 Ctrl = NandRecordTransfer(pHost, ZORV_FLASH_TX_CMD_READ, AddrHi, Addr, pMain,
                                           pSpare, MainLen, SpareLen, Area);
    ZorvCSL_NandReadDsm(Ctrl, AddrHi, Addr);
    ZorvRTSL_FioDmaSetupDev2MemDsm(&g_ZorvRTSL_FioCtrl.FlashTx);
}

void ZorvRTSL_NandProgram(ZORV_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain,
                          UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen, UINT32 Area)
{
    const UINT32 Ctrl = NandRecordTransfer(pHost, ZORV_FLASH_TX_CMD_PROGRAM, AddrHi, Addr, pMain,
                                           pSpare, MainLen, SpareLen, Area);
    ZorvCSL_NandProgramDsm(Ctrl, AddrHi, Addr);
    ZorvRTSL_FioDmaSetupMem2DevDsm(&g_ZorvRTSL_FioCtrl.FlashTx);
}

void ZorvRTSL_NandCalFWPartInfo(ZORV_NAND_DEV_s *pDev)
{
    const ZORV_NAND_DEV_INFO_s *pInfo = pDev->pNandInfo;
    /* The description's page size counts the spare area. */
    const INT32 BlockSize = (pInfo->PageSize - pInfo->SpareSize) * pInfo->PagesPerBlock;
    UINT32 Start = 0;
    UINT32 PrevCount = 0;

    for (int Id = 0; Id < ZORV_NUM_NAND_PARTITION; Id++) {
        const INT32 Size = ZorvFW_PartitionSize[Id];
        const UINT32 Count = static_cast<UINT32>(Size / BlockSize + ((Size % BlockSize != 0) ? 1 : 0));

        Start += PrevCount;
        const UINT32 StartBlk = (Count != 0) ? Start : 0;
        if (Id < ZORV_NAND_NUM_FW_PART) {
            ZorvNAND_FwPartInfo.NumBlks[Id] = Count;
            ZorvNAND_FwPartInfo.StartBlk[Id] = StartBlk;
        } else {
            ZorvNAND_NftlPartInfo.NumBlks[Id - ZORV_NAND_NUM_FW_PART] = Count;
            ZorvNAND_NftlPartInfo.StartBlk[Id - ZORV_NAND_NUM_FW_PART] = StartBlk;
        }
        PrevCount = Count;
    }
}

void ZorvRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv, int *pZones,
                             int *pRsvPerZone)
{
    /* No blocks, or no zone size: nothing to reserve for, and nothing to divide by. */
    if (NumBlk <= 0 || ZoneT <= 0) {
        *pZones = 0;
        *pRsvPerZone = 0;
        return;
    }
    const int Zones = NumBlk / ZoneT + ((NumBlk % ZoneT != 0) ? 1 : 0);
    const int BlksPerZone = NumBlk / Zones;
    const int Reserve = BlksPerZone * RsvPerZone;
    int Rsv = Reserve / ZoneT + ((Reserve % ZoneT != 0) ? 1 : 0);

    if (Rsv < MinRsv) {
        Rsv = MinRsv;
    }
    *pZones = Zones;
    *pRsvPerZone = Rsv;
}

}  // extern "C"

/*
 * Partition programming: one carried image into its partition, and the erase of a partition by
 * the block range that the meta record on the flash gives for it.
 *
 * A carried blob is the 256-byte image header, ImgLen bytes of image data and zero fill up to the
 * next page. The header is checked (magic, version, date, then the CRC-32 of the data) and the
 * data is written in place from the payload, never copied. A Linux kernel leaves the last block of
 * its partition to the device tree blob. After a write the header's first six words go into the
 * partition's entry of the partition table, whose write also rewrites the meta record.
 */
#include "ZorvFWPROG.h"

#include <stdio.h>
#include <string.h>

#include "ZorvImgHeader.h"
#include "ZorvMEMFWPROG.h"
#include "ZorvNAND_PartTable.h"
#include "ZorvNAND_PartitionTable.h"
#include "ZorvNonOS_NAND.h"
#include "ZorvNonOS_NandBBT.h"
#include "ZorvNonOS_UART.h"
#include "ZorvRTSL_NAND.h"
#include "ZorvUtility.h"
#include "bsp.h"

#define FWPROG_PRINT_BUF_SIZE 64
#define FWPROG_BST_MAX_LEN 2048u
#define FWPROG_NUM_FW_PART 10
/* The flattened device tree header: big-endian magic at byte 0, version at byte 20. The magic
 * read as a little-endian word is the byte-swapped value. */
#define FWPROG_FDT_MAGIC_LE 0xEDFE0DD0u
#define FWPROG_FDT_VERSION_OFFSET 20u
#define FWPROG_FDT_MIN_VERSION 16u

extern "C" {

/* True when a blob of BlobLen bytes holds its header and the ImgLen data bytes behind it. */
static bool FWPROG_ImageFitsBlob(UINT32 ImgLen, UINT32 BlobLen)
{
    return BlobLen >= ZORV_IMG_HEADER_SIZE && ImgLen <= BlobLen - ZORV_IMG_HEADER_SIZE;
}

/* Header check of the blob at pImage, Len bytes long. Returns 0, or -1 (magic), -4 (version),
 * -5 (date), -3 (data not all inside the blob, or CRC-32 mismatch); the first failure decides. */
static int NandValidateImage(UINT8 *pImage, UINT32 Len)
{
    const ZORV_IMG_HEADER *pHeader = reinterpret_cast<const ZORV_IMG_HEADER *>(pImage);
    UINT32 Crc;

    if (pHeader->Magic != ZORV_IMG_HEADER_MAGIC) {
        ZorvNonOS_UartPrintf("\r\nwrong magic!");
        return -1;
    }
    if (pHeader->VerNum == 0) {
        ZorvNonOS_UartPrintf("\r\ninvalid version!");
        return -4;
    }
    if (pHeader->VerDate == 0) {
        ZorvNonOS_UartPrintf("\r\ninvalid date!");
        return -5;
    }
    /* The CRC reads ImgLen bytes in place: a length past the blob would read whatever follows
     * the payload (buffers, stacks, the result record), so such an image is refused unread. */
    if (!FWPROG_ImageFitsBlob(pHeader->ImgLen, Len)) {
        ZorvNonOS_UartPrintf("\r\nimage length %u reaches past its blob of %u bytes!",
                             pHeader->ImgLen, Len);
        return -3;
    }
    ZorvNonOS_UartPrintf("\r\nverifying image crc ...");
    Crc = ZorvUtility_Crc32(pImage + ZORV_IMG_HEADER_SIZE, pHeader->ImgLen);
    if (Crc != pHeader->Crc32) {
        ZorvNonOS_UartPrintf("0x%08x != 0x%08x failed!", Crc, pHeader->Crc32);
        return -3;
    }
    ZorvNonOS_UartPrintf(" Done\n");
    return 0;
}

/* The image writer's progress callback: one line per finished block. Always 0. */
static int NandOutputProgress(int Percentage, void *pArg)
{
    char PrintBuf[FWPROG_PRINT_BUF_SIZE];

    (void)pArg;
    snprintf(PrintBuf, sizeof(PrintBuf), "\rprogress: %d", Percentage);
    ZorvNonOS_UartPrintf(PrintBuf);
    return 0;
}

/* Prints a message with one name in it, formatted bounded into a 64-byte buffer. */
static void FWPROG_PrintName(const char *pFormat, const char *pName)
{
    char PrintBuf[FWPROG_PRINT_BUF_SIZE];

    snprintf(PrintBuf, sizeof(PrintBuf), pFormat, pName);
    ZorvNonOS_UartPrintf(PrintBuf);
}

/* Size limit of partition PartID: 0, or -2 when ImgLen is above it. The bootstrap's limit is
 * its fixed 2048 bytes, whatever the size table says. */
static int FWPROG_CheckSize(int PartID, UINT32 ImgLen)
{
    if (PartID == ZORV_NAND_PARTITION_BOOTSTRAP) {
        if (ImgLen > FWPROG_BST_MAX_LEN) {
            ZorvNonOS_UartPrintf("BST length is bigger than 2KB");
            return -2;
        }
        return 0;
    }
    if (ImgLen > static_cast<UINT32>(ZorvFW_PartitionSize[PartID])) {
        FWPROG_PrintName("%s length is bigger than partition size", ZorvNAND_PartitionName[PartID]);
        return -2;
    }
    return 0;
}

/* Reserve test of a kernel of ImgLen bytes in NumBlks blocks: 0 when a block stays free for
 * the device tree blob, else -2. The block size is the partition's size over its blocks. */
static int FWPROG_CheckDtbReserve(UINT32 ImgLen, UINT32 NumBlks)
{
    UINT32 BlkSize = 0;
    UINT32 Need = 0;

    if (NumBlks != 0) {
        BlkSize = static_cast<UINT32>(ZorvFW_PartitionSize[ZORV_NAND_PARTITION_LINUX_KERNEL]) /
                  NumBlks;
    }
    /* A block size of 0 (a size table smaller than the layout's block count) has no room. */
    if (BlkSize != 0) {
        Need = ImgLen / BlkSize + ((ImgLen % BlkSize) != 0 ? 1u : 0u) + 1u;
    }
    if (NumBlks == 0 || BlkSize == 0 || NumBlks < Need) {
        FWPROG_PrintName("Please reserve 1 block for Linux DTB! %s",
                         ZorvNAND_PartitionName[ZORV_NAND_PARTITION_LINUX_KERNEL]);
        return -2;
    }
    return 0;
}

/* True when a device tree blob is carried whose data starts with the FDT magic and whose
 * version is above 16. */
static bool FWPROG_DtbFound(void)
{
    const UINT8 *pData;
    UINT32 Version;

    if (DtbImageBegin == 0) {
        return false;
    }
    pData = reinterpret_cast<const UINT8 *>(DtbImageBegin) + ZORV_IMG_HEADER_SIZE;
    if (*reinterpret_cast<const UINT32 *>(pData) != FWPROG_FDT_MAGIC_LE) {
        return false;
    }
    memcpy(&Version, pData + FWPROG_FDT_VERSION_OFFSET, sizeof(Version));
    return __builtin_bswap32(Version) > FWPROG_FDT_MIN_VERSION;
}

/* Places the device tree blob into the last block of the kernel's range and takes that block
 * off *pNumBlks; without a usable blob the kernel keeps the whole range. Returns 0, or -3 when
 * the blob's ImgLen reaches past the blob (nothing written). */
static int FWPROG_ProgramDtb(UINT32 StartBlk, UINT32 *pNumBlks)
{
    const ZORV_IMG_HEADER *pDtb;

    if (!FWPROG_DtbFound()) {
        ZorvNonOS_UartPrintf("\r\nDTB is not found in firmware!");
        ZorvNonOS_UartPrintf("\r\nLinux can't be booted!\r\n");
        return 0;
    }
    pDtb = reinterpret_cast<const ZORV_IMG_HEADER *>(DtbImageBegin);
    /* Bounded like the image itself: the writer reads ImgLen bytes in place. */
    if (DtbImageEnd < DtbImageBegin ||
        !FWPROG_ImageFitsBlob(pDtb->ImgLen, DtbImageEnd - DtbImageBegin)) {
        ZorvNonOS_UartPrintf("\r\nDTB length %u reaches past its blob of %u bytes!", pDtb->ImgLen,
                             DtbImageEnd - DtbImageBegin);
        return -3;
    }
    ZorvNonOS_UartPrintf("\r\nDTB found in firmware!");
    ZorvNonOS_UartPrintf("\r\nProgram DTB to the last block of Linux partition!\r\n");
    /* A failed DTB write does not stop the kernel: the writer has reported it. */
    (void)ZorvNonOS_NandProgBlock(reinterpret_cast<UINT8 *>(DtbImageBegin) + ZORV_IMG_HEADER_SIZE,
                                  pDtb->ImgLen, StartBlk + *pNumBlks - 1, 1, NandOutputProgress,
                                  nullptr);
    *pNumBlks -= 1;
    return 0;
}

/* True when entries 0 to 9 all carry the entry magic. */
static bool FWPROG_PtbCurrent(const ZORV_NAND_PART_TABLE_s *pPtb)
{
    for (int PartID = 0; PartID < FWPROG_NUM_FW_PART; PartID++) {
        if (pPtb->Part[PartID].Magic != ZORV_NAND_PART_MAGIC) {
            return false;
        }
    }
    return true;
}

/* Clears an outdated table (keeping a valid parameter block) and gives entries 0 to 9 their
 * magic; entries 10 to 14 stay zero without one. */
static void FWPROG_SanitizePtb(ZORV_NAND_PART_TABLE_s *pPtb)
{
    ZorvNonOS_UartPrintf("\r\nPTB on flash is outdated, sanitizing ...");
    if (pPtb->Param.Magic == ZORV_NAND_PART_MAGIC) {
        ZorvNonOS_UartPrintf("\r\nKeep net device info ...");
        memset(pPtb->Part, 0, sizeof(pPtb->Part));
    } else {
        memset(pPtb, 0, sizeof(*pPtb));
    }
    for (int PartID = 0; PartID < FWPROG_NUM_FW_PART; PartID++) {
        pPtb->Part[PartID].Magic = ZORV_NAND_PART_MAGIC;
    }
}

/* Stores the header words of the image just written in entry PartID of the table on the flash
 * and writes the table back (with the meta record). Returns the table write's result. */
static int FWPROG_RecordImage(int PartID, const ZORV_IMG_HEADER *pHeader,
                              ZORV_NAND_PART_TABLE_s *pPtb)
{
    ZORV_NAND_PART_s *pEntry = &pPtb->Part[PartID];

    if (ZorvNonOS_NandGetPartTable(pPtb) < 0) {
        ZorvNonOS_UartPrintf("\r\nCan't get ptb, erase it");
    }
    if (!FWPROG_PtbCurrent(pPtb)) {
        FWPROG_SanitizePtb(pPtb);
    }
    pEntry->Crc32 = pHeader->Crc32;
    pEntry->VerNum = pHeader->VerNum;
    pEntry->VerDate = pHeader->VerDate;
    pEntry->ImgLen = pHeader->ImgLen;
    pEntry->MemAddr = pHeader->MemAddr;
    pEntry->Flag = pHeader->Flag;
    pEntry->Magic = ZORV_NAND_PART_MAGIC;
    ZorvNonOS_NandGetDevParam(pPtb);
    return ZorvNonOS_NandSetPartTable(pPtb);
}

/* Writes the blob at pImage (Len bytes, header first) into partition PartID. Returns 0, or -1
 * (id, magic, writer), -2 (size, DTB reserve), -3 (CRC, blob bounds, table), -4, -5. */
int ZorvFWPROG_NandPart(int PartID, UINT8 *pImage, UINT32 Len)
{
    ZORV_NAND_PART_TABLE_s Ptb;
    const ZORV_IMG_HEADER *pHeader = reinterpret_cast<const ZORV_IMG_HEADER *>(pImage);
    UINT8 *pRaw = pImage + ZORV_IMG_HEADER_SIZE;
    UINT32 StartBlk;
    UINT32 NumBlks;
    int RetVal;

    if (PartID < 0 || PartID >= FWPROG_NUM_FW_PART || PartID == ZORV_NAND_PARTITION_TABLE) {
        return -1;
    }
    FWPROG_PrintName("\r\nProgram %s to NAND flash ...", ZorvNAND_PartitionName[PartID]);
    StartBlk = ZorvNAND_FwPartInfo.StartBlk[PartID];
    NumBlks = ZorvNAND_FwPartInfo.NumBlks[PartID];

    RetVal = NandValidateImage(pImage, Len);
    if (RetVal < 0) {
        return RetVal;
    }
    RetVal = FWPROG_CheckSize(PartID, pHeader->ImgLen);
    if (RetVal < 0) {
        return RetVal;
    }
    if (PartID == ZORV_NAND_PARTITION_LINUX_KERNEL) {
        RetVal = FWPROG_CheckDtbReserve(pHeader->ImgLen, NumBlks);
        if (RetVal < 0) {
            return RetVal;
        }
        RetVal = FWPROG_ProgramDtb(StartBlk, &NumBlks);
        if (RetVal < 0) {
            return RetVal;
        }
    }

    RetVal = ZorvNonOS_NandProgBlock(pRaw, pHeader->ImgLen, StartBlk, NumBlks, NandOutputProgress,
                                     nullptr);
    if (RetVal >= 0) {
        RetVal = FWPROG_RecordImage(PartID, pHeader, &Ptb);
    }
    /* Whatever was written, a hibernation image no longer matches the new system. */
    if (PartID == ZORV_NAND_PARTITION_SYS_SOFTWARE || PartID == ZORV_NAND_PARTITION_LINUX_KERNEL) {
        (void)ZorvFWPROG_EraseNandPart(ZORV_NAND_PARTITION_LINUX_HIBERNATION_IMAGE);
    }
    return RetVal;
}

/* Erases Block unless it is initial bad. Returns 0 for a skipped or erased block, else the
 * erase's code. */
static int FWPROG_EraseBlock(UINT32 Block)
{
    const int Kind = ZorvNonOS_NandBbtIsBadBlock(Block);
    int RetVal;

    if ((Kind & ZORV_NAND_BLOCK_INITIAL_BAD) != 0) {
        ZorvNonOS_NandOutputBadBlock(Block, Kind);
        return 0;
    }
    RetVal = ZorvNonOS_NandErase(Block);
    if (RetVal < 0) {
        ZorvNonOS_UartPrintf(" failed! <block %d>", Block);
    }
    return RetVal;
}

/* Voids entry PartID of the table on the flash and writes the table back (with the meta
 * record). Returns the table write's result. */
static int FWPROG_VoidPtbEntry(int PartID)
{
    ZORV_NAND_PART_TABLE_s Ptb;
    int RetVal;

    if (ZorvNonOS_NandGetPartTable(&Ptb) < 0) {
        ZorvNonOS_UartPrintf("Can't get ptb, erase it");
    }
    memset(&Ptb.Part[PartID], 0xFF, sizeof(Ptb.Part[PartID]));
    RetVal = ZorvNonOS_NandSetPartTable(&Ptb);
    if (RetVal < 0) {
        ZorvNonOS_UartPrintf("Unable to update PTB!");
    }
    return RetVal;
}

/* Erases partition PartID (0 to 14) over the range the meta record on the flash gives, or the
 * whole device for 15, passing over initial bad blocks, then voids the partition's table entry.
 * Returns 0, or -1 (id), -5 (meta record unreadable or its range past the device), the last
 * block's erase code (-3, -6), or the table write's (-3, -4). */
int ZorvFWPROG_EraseNandPart(int PartID)
{
    ZORV_NAND_PART_META_s Meta;
    const UINT32 TotalBlocks = ZorvRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    UINT32 StartBlk;
    UINT32 EndBlk;
    int RetVal;

    if (PartID < 0 || PartID > ZORV_NUM_NAND_PARTITION) {
        return -1;
    }
    ZorvNonOS_UartPrintf("\r\nerase %s ...", ZorvNAND_PartitionName[PartID]);
    RetVal = ZorvNonOS_NandGetMeta(&Meta);
    if (RetVal < 0) {
        return RetVal;
    }
    if (PartID == ZORV_NUM_NAND_PARTITION) {
        StartBlk = 0;
        EndBlk = TotalBlocks;
    } else {
        StartBlk = Meta.PartInfo[PartID].StartBlk;
        EndBlk = StartBlk + Meta.PartInfo[PartID].NumBlks;
        /* A range that wraps is empty; one that runs off the device is not a record this
         * program wrote, so none of it is trusted. */
        if (StartBlk < EndBlk && EndBlk > TotalBlocks) {
            ZorvNonOS_UartPrintf("\r\nrange of %s reaches past the last block <%u + %u>!",
                                 ZorvNAND_PartitionName[PartID], StartBlk,
                                 Meta.PartInfo[PartID].NumBlks);
            return -5;
        }
    }

    for (UINT32 Block = StartBlk; Block < EndBlk; Block++) {
        RetVal = FWPROG_EraseBlock(Block);
    }

    if (RetVal >= 0 && PartID != ZORV_NUM_NAND_PARTITION && PartID != ZORV_NAND_PARTITION_TABLE) {
        RetVal = FWPROG_VoidPtbEntry(PartID);
        if (RetVal < 0) {
            return RetVal;
        }
    }
    if (RetVal >= 0 && ZorvNAND_FwPartInfo.NumBlks[ZORV_NAND_PARTITION_BOOTSTRAP] != 0) {
        ZorvNonOS_UartPrintf("Done");
    }
    return RetVal;
}

}  // extern "C"

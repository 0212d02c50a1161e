// The Linux kernel path, with the kernel partition given three blocks in the board's size table
// (in the configuration as built it has none): the block reserved for the device tree blob, the
// blob found and written into the partition's last block, a blob that does not count as found,
// and a blob whose header claims more bytes than it holds.
#include "FwprogTest.h"

namespace {

using namespace fwprogtest;

constexpr int kLinuxKernel = 7;
constexpr uint32_t kKernelStart = 335, kKernelBlocks = 3;  // right after the system ROM data
constexpr uint32_t kDtbBlock = kKernelStart + kKernelBlocks - 1;

// The board's sizes with `bytes` for the kernel (three whole blocks unless a test says otherwise).
std::vector<int32_t> KernelSizes(int32_t bytes = static_cast<int32_t>(kKernelBlocks * kBlockBytes))
{
    std::vector<int32_t> sizes = BoardSizes();
    sizes[kLinuxKernel] = bytes;
    return sizes;
}

class KernelTest : public FwprogTest {
protected:
    explicit KernelTest(const board::BoardOptions &options = {}, int32_t kernelBytes = kKernelBlocks * kBlockBytes,
                        uint32_t kernelBlocks = kKernelBlocks)
        : FwprogTest(options), kernelBytes_(kernelBytes), kernelBlocks_(kernelBlocks)
    {
    }

    void SetUp() override
    {
        FwprogTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartFlash(KernelSizes(kernelBytes_)));
        ASSERT_EQ(FwStart(kLinuxKernel), kKernelStart);
        ASSERT_EQ(FwBlocks(kLinuxKernel), kernelBlocks_);
        EraseAll();
    }

    int ProgramKernel(const std::vector<uint8_t> &kernel)
    {
        header_ = HeaderFor(kernel);
        header_.memAddr = 0x00008000;
        return NandPart(kLinuxKernel, kBlob, LayBlob(kBlob, header_, kernel));
    }
    // Of the blob's own header only ImgLen counts: magic and CRC are not checked.
    void CarryDeviceTree(const std::vector<uint8_t> &dtb)
    {
        ImageHeader h;
        h.imgLen = static_cast<uint32_t>(dtb.size());
        h.magic = 0;
        h.crc32 = 0xDEADBEEF;
        CarryDtb(h, dtb);
    }

    ImageHeader header_;
    const int32_t kernelBytes_;
    const uint32_t kernelBlocks_;
};

TEST_F(KernelTest, EveryKernelThatLeavesNoBlockForTheDeviceTreeIsRefused)
{
    CarryDeviceTree(DeviceTree(17));
    // The partition's size over its blocks is 131072 bytes: a kernel needs its blocks plus one.
    const uint32_t kRefused[] = {2 * kBlockBytes + 1, kKernelBlocks * kBlockBytes};
    for (uint32_t bytes : kRefused) {
        SCOPED_TRACE(bytes);
        m().ClearConsole();
        EXPECT_EQ(ProgramKernel(nandtest::RandomBytes(bytes, 1)), -2);
        EXPECT_TRUE(Printed("Please reserve 1 block for Linux DTB! Linux Kernel"));
        EXPECT_FALSE(PrintedContaining("DTB found"));
        EXPECT_FALSE(PrintedContaining("erase Linux Hibernation Image"));
        EXPECT_EQ(ProgrammedPages(), 0u);
    }
}

TEST_F(KernelTest, DeviceTreeFoundGoesToTheLastBlockAndTheKernelStopsBeforeIt)
{
    const std::vector<uint8_t> dtb = DeviceTree(17);
    ASSERT_GT(dtb.size(), 40u);
    CarryDeviceTree(dtb);
    // Two blocks exactly: the most a three-block partition takes.
    const std::vector<uint8_t> kernel = nandtest::RandomBytes(2 * kBlockBytes, 2);
    EXPECT_EQ(ProgramKernel(kernel), 0);

    EXPECT_TRUE(Printed("\r\nDTB found in firmware!"));
    EXPECT_TRUE(Printed("\r\nProgram DTB to the last block of Linux partition!\r\n"));
    // Both writes report their progress: the blob's one block, then the kernel's two.
    EXPECT_EQ(PrintedStartingWith("\rprogress: "),
              (std::vector<std::string>{"\rprogress: 100", "\rprogress: 50", "\rprogress: 100"}));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kKernelStart, kernel));
    // Still there afterwards, so the kernel's write did not erase its block.
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kDtbBlock, dtb));
    EXPECT_EQ(EntryIn(TableOnFlash(), kLinuxKernel), EntryOf(header_));
    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
}

// The device tree blob's write fails: not looked at, the kernel is written into the shortened
// range all the same.
class KernelDtbWriteFailureTest : public KernelTest {
protected:
    KernelDtbWriteFailureTest() : KernelTest(WithFaults("erase-fail=" + std::to_string(kDtbBlock))) {}
};

TEST_F(KernelDtbWriteFailureTest, KernelIsWrittenAllTheSame)
{
    CarryDeviceTree(DeviceTree(17));
    const std::vector<uint8_t> kernel = nandtest::RandomBytes(kBlockBytes + 500, 3);
    EXPECT_EQ(ProgramKernel(kernel), 0);
    EXPECT_TRUE(Printed("\r\nDTB found in firmware!"));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kKernelStart, kernel));
    EXPECT_EQ(EntryIn(TableOnFlash(), kLinuxKernel), EntryOf(header_));
}

// Without a usable device tree the kernel keeps the whole range. Page 0 of its first block fails
// to program, so a two-block kernel fits only when the third block is still its own.
struct NotFoundCase {
    const char *name;
    int version;       // 0: no device tree carried
    bool breakMagic;   // its first byte changed: version 17 behind a magic that is not the FDT's
};

// Names the row in test names and failure messages.
void PrintTo(const NotFoundCase &c, std::ostream *os) { *os << c.name; }

class DeviceTreeNotFoundTest : public KernelTest, public ::testing::WithParamInterface<NotFoundCase> {
protected:
    DeviceTreeNotFoundTest() : KernelTest(WithFaults("program-fail=" + std::to_string(kKernelStart) + ":0")) {}
};

TEST_P(DeviceTreeNotFoundTest, KernelIsWrittenOverTheWholeRange)
{
    if (GetParam().version != 0) {
        std::vector<uint8_t> dtb = DeviceTree(GetParam().version);
        ASSERT_GT(dtb.size(), 24u);
        if (GetParam().breakMagic) {
            dtb[0] ^= 0x01;
        }
        CarryDeviceTree(dtb);
    }
    const std::vector<uint8_t> kernel = nandtest::RandomBytes(2 * kBlockBytes, 4);
    EXPECT_EQ(ProgramKernel(kernel), 0);

    EXPECT_TRUE(Printed("\r\nDTB is not found in firmware!"));
    EXPECT_TRUE(Printed("\r\nLinux can't be booted!\r\n"));
    EXPECT_FALSE(PrintedContaining("DTB found"));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kKernelStart + 1, kernel));
    EXPECT_EQ(EntryIn(TableOnFlash(), kLinuxKernel), EntryOf(header_));
    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceTreeNotFoundTest,
                         ::testing::Values(NotFoundCase{"NoneCarried", 0, false}, NotFoundCase{"Version16", 16, false},
                                           NotFoundCase{"NotAFlattenedDeviceTree", 17, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The reserve test's block size is the partition's size shared out over its blocks, not the
// device's: with a size that is no whole number of blocks the share is smaller than a block, and
// a kernel needs more shares than its length in device blocks would say.
struct ReserveCase {
    const char *name;
    int32_t partitionBytes;
    uint32_t blocks;  // the layout's whole blocks for it
    uint32_t kernelBytes;
    int code;
};

// Names the row in test names and failure messages.
void PrintTo(const ReserveCase &c, std::ostream *os) { *os << c.name; }

const ReserveCase kReserveCases[] = {
    // 327680 bytes over 3 blocks: shares of 109226 bytes. Two shares and the blob's block fit;
    // one byte more needs three shares (in device blocks it would still be two).
    {"TwoSharesOfTwoAndAHalfBlocks", 327680, 3, 2 * 109226, 0},
    {"OneByteOverTwoShares", 327680, 3, 2 * 109226 + 1, -2},
    // 393217 bytes over 4 blocks: shares of 98304 bytes; three device blocks are four shares.
    {"ThreeBlocksOfThreeBlocksAndAByte", 393217, 4, 3 * kBlockBytes, -2},
    // A kernel of no byte needs no share of its own: a partition of one byte in one block passes
    // the reserve (shares of 1 byte), its block takes the device tree, and the kernel's write is
    // left without a block (-1).
    {"NoByteInAOneBlockPartition", 1, 1, 0, -1},
};

class KernelReserveTest : public KernelTest, public ::testing::WithParamInterface<ReserveCase> {
protected:
    KernelReserveTest() : KernelTest({}, GetParam().partitionBytes, GetParam().blocks) {}
};

TEST_P(KernelReserveTest, SharesOfThePartitionSizeCount)
{
    const ReserveCase &c = GetParam();
    const std::vector<uint8_t> dtb = DeviceTree(17);
    CarryDeviceTree(dtb);
    const std::vector<uint8_t> kernel = nandtest::RandomBytes(c.kernelBytes, 6);
    EXPECT_EQ(ProgramKernel(kernel), c.code);
    EXPECT_EQ(Printed("Please reserve 1 block for Linux DTB! Linux Kernel"), c.code == -2);
    if (c.code == -2) {
        EXPECT_EQ(ProgrammedPages(), 0u);
        return;
    }
    if (c.code == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kKernelStart, kernel));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(kKernelStart + c.blocks - 1, dtb));
}

INSTANTIATE_TEST_SUITE_P(Rows, KernelReserveTest, ::testing::ValuesIn(kReserveCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KernelTest, DeviceTreeWhoseLengthReachesPastItsBlobIsRefusedBeforeAnyWrite)
{
    const std::vector<uint8_t> dtb = DeviceTree(17);
    ImageHeader h;
    h.imgLen = static_cast<uint32_t>(dtb.size());
    CarryDtb(h, dtb);
    const uint32_t blobLen = m().Read32(m().Sym("DtbImageEnd")) - kDtbBlob;
    // One byte more than the data and the fill the blob holds.
    m().Write32(kDtbBlob + 12, blobLen - kImgHeaderBytes + 1);

    nandtest::MemoryWatch beyond(m(), kDtbBlob + blobLen, 0x10000, false);
    EXPECT_EQ(ProgramKernel(nandtest::RandomBytes(kBlockBytes, 5)), -3);
    EXPECT_EQ(beyond.Total(), 0u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\nDTB length %u reaches past its blob of %u bytes!",
                  blobLen - kImgHeaderBytes + 1, blobLen);
    EXPECT_TRUE(Printed(expected)) << expected;
    EXPECT_FALSE(PrintedContaining("erase Linux Hibernation Image"));
    EXPECT_EQ(ProgrammedPages(), 0u);
}

}  // namespace

// main's own steps around the partition programming: the erase pass over the whole device, the
// header printer and the report row.
#include "FwprogTest.h"

namespace {

using namespace fwprogtest;

class ErasePassTest : public FwprogTest {
protected:
    ErasePassTest() : FwprogTest(WithFaults("erase-fail=5,700;marked=9")) {}

    void SetUp() override
    {
        FwprogTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartFlash());
        m().ClearConsole();
    }
};

TEST_F(ErasePassTest, EveryBlockErasedWithoutAskingTheBadBlockTable)
{
    ASSERT_EQ(m().Call("ZorvNonOS_NandBbtIsBadBlock", {9}), 1u);
    ASSERT_FALSE(BlockErased(1023)) << "the table's main copy, written by the initialisation";
    // A page of data at both ends of the device and between, so that a pass that starts late or
    // stops early leaves it behind.
    const std::vector<uint8_t> data = nandtest::RandomBytes(kMainBytes, 3);
    m().Write(kRecord, data.data(), data.size());
    for (uint32_t block : {0u, 1u, 512u, 1021u}) {
        ASSERT_EQ(m().Call("ZorvNonOS_NandProgram", {block, 0, 1, kRecord, 0, nandtest::kAreaMainEcc}), 0u);
        ASSERT_FALSE(BlockErased(block)) << block;
    }
    m().ClearConsole();

    m().Call("ZorvNonOS_NandForceEraseAll");

    EXPECT_EQ(m().Console(), (std::vector<std::string>{"\r\nErase failed!! (5)", "\r\nErase failed!! (700)",
                                                      "\r\nErase done!!"}));
    // The factory-marked block is erased like the rest, its mark gone and reclaimed in the
    // table; the table's copies are erased too (the reclaim rewrote them before the pass reached
    // the top blocks).
    for (uint32_t block = 0; block < kTotalBlocks; block++) {
        EXPECT_TRUE(BlockErased(block)) << block;
    }
    EXPECT_EQ(m().Call("ZorvNonOS_NandBbtIsBadBlock", {9}), 0u);
}

// The pass covers the blocks the device record gives, not those of the fitted device: none, then
// the lower half (a device of 512 blocks).
TEST_F(ErasePassTest, DeviceRecordOfFewerBlocksBoundsThePass)
{
    const std::vector<uint8_t> data = nandtest::RandomBytes(kMainBytes, 4);
    m().Write(kRecord, data.data(), data.size());
    for (uint32_t block : {511u, 512u}) {
        ASSERT_EQ(m().Call("ZorvNonOS_NandProgram", {block, 0, 1, kRecord, 0, nandtest::kAreaMainEcc}), 0u);
    }
    m().ClearConsole();
    // TotalBlocks of the device record's logical geometry.
    const uint32_t totalBlocks = Host() + nandtest::dev::DevLogicInfo + 2 * 11;
    for (const uint16_t blocks : {uint16_t{0}, uint16_t{512}}) {
        SCOPED_TRACE(blocks);
        m().Write(totalBlocks, &blocks, 2);
        m().Call("ZorvNonOS_NandForceEraseAll");
        std::vector<std::string> console = {"\r\nErase done!!"};
        if (blocks != 0) {
            console.insert(console.begin(), "\r\nErase failed!! (5)");
        }
        EXPECT_EQ(m().Console(), console);
        EXPECT_EQ(BlockErased(511), blocks == 512);
        EXPECT_FALSE(BlockErased(512));
        EXPECT_FALSE(BlockErased(1023));
        EXPECT_EQ(Page(9, 0)[kMainBytes] != 0xFF, blocks == 0) << "the factory mark";
        m().ClearConsole();
    }
}

struct HeaderLines {
    const char *name;
    ImageHeader header;
    std::vector<std::string> lines;
};

// Names the row in test names and failure messages.
void PrintTo(const HeaderLines &c, std::ostream *os) { *os << c.name; }

const HeaderLines kHeaders[] = {
    {"CarriedBootloader",
     {0x1A2B3C4D, 0x01010000, 0x07E80C12, 73916, 0xA0001000, 0xFFFFFFF5, kImgMagic},
     {"\r\tCrc32  :\t0x1a2b3c4d\n", "\r\tVersion:\t1.1.0\n", "\r\tVerDate:\t2024/12/18\n",
      "\r\tImgLen :\t73916\n", "\r\tMemAddr:\t0xa0001000\n", "\r\tFlag   :\t0x5\n", "\r\tMagic  :\t0xa324eb90\n"}},
    // Every field at its widest still fits the 64-byte buffer; ImgLen is shown signed.
    {"AllOnes",
     {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u},
     {"\r\tCrc32  :\t0xffffffff\n", "\r\tVersion:\t255.255.65535\n", "\r\tVerDate:\t65535/255/255\n",
      "\r\tImgLen :\t-1\n", "\r\tMemAddr:\t0xffffffff\n", "\r\tFlag   :\t0xf\n", "\r\tMagic  :\t0xffffffff\n"}},
};

class OutputHeaderTest : public fwtest::FirmwareTest, public ::testing::WithParamInterface<HeaderLines> {
protected:
    void SetUp() override { Boot(); }
};

TEST_P(OutputHeaderTest, SevenLinesInOrder)
{
    const ImageHeader &h = GetParam().header;
    const uint32_t words[7] = {h.crc32, h.verNum, h.verDate, h.imgLen, h.memAddr, h.flag, h.magic};
    m().Write(kBlob, words, sizeof words);
    m().Call("OutputHeader", {kBlob});
    EXPECT_EQ(m().Console(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputHeaderTest, ::testing::ValuesIn(kHeaders),
                         [](const auto &info) { return std::string(info.param.name); });

// A report row: the name left-aligned in 26 columns, then the verdict from bits 24 to 31 of the
// partition's word alone; the length in the bits below them never fails a row.
struct ReportRow {
    const char *name;
    uint32_t flag;
    const char *verdict;
};

// Names the row in test names and failure messages.
void PrintTo(const ReportRow &c, std::ostream *os) { *os << c.name; }

const ReportRow kReportRows[] = {
    {"EveryLengthBit", 0x00FFFFFF, "success\n"},
    {"LowestCodeBit", 0x01000000, "FAILED!\n"},
    {"HighestCodeBit", 0x80000000, "FAILED!\n"},
};

class OutputReportTest : public fwtest::FirmwareTest, public ::testing::WithParamInterface<ReportRow> {
protected:
    void SetUp() override { Boot(); }
};

TEST_P(OutputReportTest, VerdictFromTheCodeBitsAlone)
{
    const char name[] = "Bootloader";
    m().Write(kBlob, name, sizeof name);
    m().Call("OutputReport", {kBlob, GetParam().flag});
    EXPECT_EQ(m().Console(), (std::vector<std::string>{"\rBootloader                :\t", GetParam().verdict}));
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputReportTest, ::testing::ValuesIn(kReportRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

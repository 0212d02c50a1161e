// One carried image into its partition: the header check in its order and with its codes, the
// image bounded by its blob, the size limits, the write in place with progress, and the
// partition-table entry of a written image, on a device that main's erase pass left erased.
#include "FwprogTest.h"

namespace {

using namespace fwprogtest;

constexpr int kBootstrap = 0, kTable = 1, kBootloader = 2, kSysSoftware = 4, kLinuxKernel = 7,
              kLinuxRootFs = 8, kHibernation = 9, kStorage0 = 10;
constexpr uint32_t kBootloaderSize = 524288;

class NandPartTest : public FwprogTest {
protected:
    void SetUp() override
    {
        FwprogTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartFlash());
        EraseAll();
    }
};

// What a header check row lays down and what the call must give.
struct HeaderCase {
    const char *name;
    int partition;
    uint32_t dataBytes;
    void (*edit)(ImageHeader &h);  // applied to a valid header
    bool fill;                     // the blob's zero fill after the data
    int code;
    const char *message;  // a console line the call must print ("" for none at all)
    bool crcComputed;
};

// Names the row in test names and failure messages.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

void Keep(ImageHeader &) {}

// Codes and messages of the partition programming; each refused row shows why it is refused.
const HeaderCase kHeaderCases[] = {
    // The magic decides first: a wrong CRC behind it is never computed.
    {"WrongMagicWithWrongCrc", kBootloader, 6000,
     [](ImageHeader &h) { h.magic = 0xA324EB91; h.crc32 ^= 1; }, true, -1, "\r\nwrong magic!", false},
    {"WrongMagicBeforeVersionAndDate", kBootloader, 6000,
     [](ImageHeader &h) { h.magic = 0; h.verNum = 0; h.verDate = 0; }, true, -1, "\r\nwrong magic!", false},
    {"VersionAndDateZero", kBootloader, 6000,
     [](ImageHeader &h) { h.verNum = 0; h.verDate = 0; }, true, -4, "\r\ninvalid version!", false},
    {"DateZero", kBootloader, 6000, [](ImageHeader &h) { h.verDate = 0; }, true, -5, "\r\ninvalid date!", false},
    {"CrcMismatch", kBootloader, 6000, [](ImageHeader &h) { h.crc32 ^= 0x80000000; }, true, -3,
     "\r\nverifying image crc ...", true},
    // ImgLen 0: the CRC-32 of no bytes is 0.
    {"ImgLenZeroWithCrcZero", kBootloader, 0, Keep, true, 0, " Done\n", true},
    {"ImgLenZeroWithCrcNonzero", kBootloader, 0, [](ImageHeader &h) { h.crc32 = 0x1234; }, true, -3,
     "0x00000000 != 0x00001234 failed!", true},
    // The bootstrap's fixed 2048-byte limit; the size check follows a passing CRC.
    {"BootstrapOf2048Bytes", kBootstrap, 2048, Keep, true, 0, " Done\n", true},
    {"BootstrapOf2049Bytes", kBootstrap, 2049, Keep, true, -2, "BST length is bigger than 2KB", true},
    // Another partition's limit is its size in the size table.
    {"BootloaderAsLongAsItsPartition", kBootloader, kBootloaderSize, Keep, true, 0, " Done\n", true},
    {"BootloaderOneByteLonger", kBootloader, kBootloaderSize + 1, Keep, true, -2,
     "Bootloader length is bigger than partition size", true},
    // Partitions 7 and 8 have size 0 in this configuration.
    {"KernelOfOneByte", kLinuxKernel, 1, Keep, true, -2, "Linux Kernel length is bigger than partition size", true},
    {"KernelOfNoByte", kLinuxKernel, 0, Keep, true, -2, "Please reserve 1 block for Linux DTB! Linux Kernel", true},
    {"RootFsOfOneByte", kLinuxRootFs, 1, Keep, true, -2, "Linux Root FS length is bigger than partition size",
     true},
    // Only a kernel keeps a block for the device tree: a root file system of no byte passes its
    // size and fails in the writer, its partition having no block.
    {"RootFsOfNoByte", kLinuxRootFs, 0, Keep, true, -1, "\r\nProgram Linux Root FS to NAND flash ...", true},
    // Id 9 is taken like the other firmware ids: its partition has no block, so the writer fails.
    {"HibernationIdOfNoByte", kHibernation, 0, Keep, true, -1,
     "\r\nProgram Linux Hibernation Image to NAND flash ...", true},
    // The CRC reads ImgLen bytes in place: they must all lie inside the blob.
    {"ImgLenFillingTheBlobWithoutFill", kBootloader, 4096, Keep, false, 0, " Done\n", true},
    // The header alone, 256 bytes, holds an image of no byte: it passes the check (here for the
    // root file system, whose writer then finds no block and reads nothing).
    {"HeaderAloneHoldsAnImageOfNoByte", kLinuxRootFs, 0, Keep, false, -1, " Done\n", true},
    {"ImgLenOneBytePastTheBlob", kBootloader, 4096, [](ImageHeader &h) { h.imgLen += 1; }, false, -3,
     "\r\nimage length 4097 reaches past its blob of 4352 bytes!", false},
    {"ImgLenFarPastTheBlob", kBootloader, 6000, [](ImageHeader &h) { h.imgLen = 0x7FFFFFFF; }, true, -3,
     "\r\nimage length 2147483647 reaches past its blob of 6400 bytes!", false},
    // Ids that no image feeds: refused before anything is printed.
    {"PartitionTableId", kTable, 6000, Keep, true, -1, "", false},
    {"MediaPartitionId", kStorage0, 6000, Keep, true, -1, "", false},
    {"NegativeId", -1, 6000, Keep, true, -1, "", false},
};

class HeaderCheckTest : public NandPartTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCheckTest, CodeMessageAndWhatReachesTheFlash)
{
    const HeaderCase &c = GetParam();
    const std::vector<uint8_t> data = nandtest::RandomBytes(c.dataBytes, 11);
    ImageHeader h = HeaderFor(data);
    c.edit(h);
    const uint32_t len = LayBlob(kBlob, h, data, c.fill);
    const auto crcCalls = CountCalls("ZorvUtility_Crc32");

    // Nothing past the blob may be read, whatever its header claims.
    nandtest::MemoryWatch beyond(m(), kBlob + len, 0x10000, false);
    EXPECT_EQ(NandPart(c.partition, kBlob, len), c.code);
    EXPECT_EQ(beyond.Total(), 0u) << "bytes read past the blob";

    if (*c.message == '\0') {
        EXPECT_TRUE(m().Console().empty()) << m().Console().front();
    } else {
        EXPECT_TRUE(Printed(c.message)) << c.message;
    }
    EXPECT_EQ(Printed("\r\nverifying image crc ..."), c.crcComputed);
    if (!c.crcComputed) {
        EXPECT_EQ(*crcCalls, 0);
    }
    if (c.code != 0) {
        EXPECT_EQ(ProgrammedPages(), 0u) << "a refused image writes nothing, the table included";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(FwStart(c.partition), data));
    EXPECT_EQ(EntryIn(TableOnFlash(), c.partition), EntryOf(h));
}

INSTANTIATE_TEST_SUITE_P(Rows, HeaderCheckTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The bootstrap's limit is the constant 2048 bytes, whatever its entry in the size table says:
// with the entry above it an image of 2049 bytes is still refused, with the entry below it one of
// 2048 bytes still passes (either way the partition is one block).
struct BootstrapLimitCase {
    const char *name;
    int32_t tableSize;
    uint32_t dataBytes;
    int code;
};

// Names the row in test names and failure messages.
void PrintTo(const BootstrapLimitCase &c, std::ostream *os) { *os << c.name; }

class BootstrapLimitTest : public FwprogTest, public ::testing::WithParamInterface<BootstrapLimitCase> {
protected:
    void SetUp() override
    {
        FwprogTest::SetUp();
        std::vector<int32_t> sizes = BoardSizes();
        sizes[kBootstrap] = GetParam().tableSize;
        ASSERT_NO_FATAL_FAILURE(StartFlash(sizes));
        ASSERT_EQ(FwBlocks(kBootstrap), 1u);
        EraseAll();
    }
};

TEST_P(BootstrapLimitTest, LimitIsTheFixed2048Bytes)
{
    const BootstrapLimitCase &c = GetParam();
    const std::vector<uint8_t> data = nandtest::RandomBytes(c.dataBytes, 12);
    EXPECT_EQ(NandPart(kBootstrap, kBlob, LayBlob(kBlob, HeaderFor(data), data)), c.code);
    EXPECT_EQ(Printed("BST length is bigger than 2KB"), c.code == -2);
    if (c.code == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectImageAt(0, data));
    } else {
        EXPECT_EQ(ProgrammedPages(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BootstrapLimitTest,
                         ::testing::Values(BootstrapLimitCase{"TableSaysMoreAnd2049Bytes", 4096, 2049, -2},
                                           BootstrapLimitCase{"TableSaysLessAnd2048Bytes", 1024, 2048, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NandPartTest, CrcMismatchNamesTheComputedValueThenTheHeaders)
{
    const std::vector<uint8_t> data = nandtest::RandomBytes(3000, 5);
    ImageHeader h = HeaderFor(data);
    const uint32_t computed = h.crc32;
    h.crc32 = 0x0BADC0DE;
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), -3);
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%08x != 0x0badc0de failed!", computed);
    EXPECT_TRUE(Printed(expected)) << expected;
    EXPECT_FALSE(Printed(" Done\n"));
}

TEST_F(NandPartTest, FirstImageOfARunWritesItsDataAndAFreshTable)
{
    const std::vector<uint8_t> data = nandtest::RandomBytes(kBootloaderSize, 2);
    ImageHeader h = HeaderFor(data);
    h.memAddr = 0xA0001000;
    h.flag = 0xFFFFFFF5;  // copied whole, though only bits 0-3 are shown
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), 0);

    EXPECT_TRUE(Printed("\r\nProgram Bootloader to NAND flash ..."));
    // One report per finished block: four blocks of a 512 KiB image (step 5242).
    EXPECT_EQ(PrintedStartingWith("\rprogress: "),
              (std::vector<std::string>{"\rprogress: 25", "\rprogress: 50", "\rprogress: 75", "\rprogress: 100"}));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(3, data));

    // The erased table read as 0xFF: outdated, and without a valid parameter block cleared whole.
    EXPECT_TRUE(Printed("\r\nPTB on flash is outdated, sanitizing ..."));
    EXPECT_FALSE(Printed("\r\nKeep net device info ..."));
    const std::vector<uint8_t> table = TableOnFlash();
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(id);
        const Entry expected = id == kBootloader ? EntryOf(h) : id < 10 ? kEmptyEntry : Entry{};
        EXPECT_EQ(EntryIn(table, id), expected);
    }
    EXPECT_EQ(Word(table, kParamMagicOffset), kPartMagic);
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + kParamOffset, table.begin() + kParamMagicOffset),
              std::vector<uint8_t>(kParamBytes - 4, 0));
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + kTableRsvOffset, table.end()),
              std::vector<uint8_t>(kTableBytes - kTableRsvOffset, 0));
    // The meta record behind it, with the bootloader's range.
    const std::vector<uint8_t> meta = MetaOnFlash();
    EXPECT_EQ(Word(meta, 600), kMetaMagic);
    EXPECT_EQ(Word(meta, kMetaEntryBytes * kBootloader), 3u);
    EXPECT_EQ(Word(meta, kMetaEntryBytes * kBootloader + 4), 4u);
    // A bootloader is not the system software: the hibernation partition is left alone.
    EXPECT_FALSE(PrintedContaining("erase Linux Hibernation Image"));
}

// One image into each partition that takes one on this board, in id order as main feeds them: each
// lands at its partition's first block and stays there through the later writes, the table ends
// with the six entries, and only the system software is followed by the hibernation erase.
TEST_F(NandPartTest, OneImageIntoEveryPartitionThatTakesOne)
{
    struct Image {
        int id;
        uint32_t firstBlock;
        std::vector<uint8_t> data;
        ImageHeader header;
    };
    std::vector<Image> images;
    for (const auto &[id, firstBlock] : {std::pair{0, 0u}, {2, 3u}, {3, 7u}, {4, 23u}, {5, 87u}, {6, 143u}}) {
        SCOPED_TRACE(id);
        Image image{id, firstBlock, nandtest::RandomBytes(id == kBootstrap ? 2048 : 1000u * id + 77, 30 + id), {}};
        image.header = HeaderFor(image.data);
        image.header.memAddr = 0xA0000000u + id;
        image.header.flag = (image.header.imgLen << 4) | static_cast<uint32_t>(id);
        m().ClearConsole();
        EXPECT_EQ(NandPart(id, kBlob, LayBlob(kBlob, image.header, image.data)), 0);
        EXPECT_EQ(PrintedContaining("erase Linux Hibernation Image"), id == kSysSoftware);
        images.push_back(image);
    }
    const std::vector<uint8_t> table = TableOnFlash();
    std::vector<Entry> expected(15, Entry{});
    for (int id = 0; id < 10; id++) {
        expected[id] = kEmptyEntry;
    }
    for (const Image &image : images) {
        SCOPED_TRACE(image.id);
        ASSERT_NO_FATAL_FAILURE(ExpectImageAt(image.firstBlock, image.data));
        expected[image.id] = EntryOf(image.header);
    }
    for (int id = 0; id < 15; id++) {
        EXPECT_EQ(EntryIn(table, id), expected[id]) << id;
    }
}

// The device parameter hook gets the finished record right before the table write: the image's
// entry filled and every firmware entry valid, so that the table writer has nothing left to mend
// and what a board's hook puts into the record reaches the flash as the hook left it. This
// board's hook adds nothing; here it is answered as a board would fill it: a serial number in a
// valid parameter block.
TEST_F(NandPartTest, DeviceParameterHookGetsTheRecordAsItIsWritten)
{
    const std::vector<uint8_t> data = nandtest::RandomBytes(5000, 14);
    const ImageHeader h = HeaderFor(data);
    const std::string sn = "SN-2024-0042";
    std::vector<std::vector<uint8_t>> atHook;
    m().OnExecute(m().Sym("ZorvNonOS_NandGetDevParam"), [&](board::Machine &mm) {
        const uint32_t record = mm.Reg(UC_ARM_REG_R0);
        mm.Write(record + kParamOffset, sn.data(), sn.size());
        mm.Write32(record + kParamMagicOffset, kPartMagic);
        atHook.push_back(mm.ReadBytes(record, kTableBytes));
    });
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), 0);

    ASSERT_EQ(atHook.size(), 1u);
    const std::vector<uint8_t> table = TableOnFlash();
    EXPECT_EQ(table, atHook[0]);
    EXPECT_EQ(std::string(table.begin() + kParamOffset, table.begin() + kParamOffset + sn.size()), sn);
    for (int id = 0; id < 15; id++) {
        EXPECT_EQ(EntryIn(table, id), id == kBootloader ? EntryOf(h) : id < 10 ? kEmptyEntry : Entry{}) << id;
    }
}

// The table or meta record that cannot be written is the call's result: the meta record's page
// reads back with seven flipped bits in a sector, so its read-back never compares equal.
TEST_F(NandPartTest, MetaRecordThatDoesNotReadBackGivesMinus4)
{
    board().nand().SetFaults(board::nand::Faults::Parse("flip=1:2:0x7"));
    const std::vector<uint8_t> data = nandtest::RandomBytes(7000, 13);
    const ImageHeader h = HeaderFor(data);
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), -4);
    EXPECT_TRUE(Printed("set meta failed"));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(3, data));
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), EntryOf(h)) << "the table is written before the record";
}

// The outdated test looks at entries 0 to 9: one of them without its magic, the first, one
// between or the last, makes the whole table outdated.
class OutdatedTableTest : public NandPartTest, public ::testing::WithParamInterface<int> {};

TEST_P(OutdatedTableTest, TableWithAValidParameterBlockKeepsItAndClearsTheEntries)
{
    std::vector<uint8_t> table(kTableBytes, 0xA5);
    for (int id = 0; id < 10; id++) {
        PutEntry(table, id, Entry{{1, 2, 3, 4, 5, 6, id == GetParam() ? 0u : kPartMagic}});
    }
    const std::string sn = "SN-0042";
    std::copy(sn.begin(), sn.end(), table.begin() + kParamOffset);
    PutWord(table, kParamMagicOffset, kPartMagic);
    ASSERT_NO_FATAL_FAILURE(WriteRawTable(table));

    const std::vector<uint8_t> data = nandtest::RandomBytes(5000, 3);
    const ImageHeader h = HeaderFor(data);
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), 0);

    EXPECT_TRUE(Printed("\r\nPTB on flash is outdated, sanitizing ..."));
    EXPECT_TRUE(Printed("\r\nKeep net device info ..."));
    const std::vector<uint8_t> now = TableOnFlash();
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(EntryIn(now, id), id == kBootloader ? EntryOf(h) : id < 10 ? kEmptyEntry : Entry{});
    }
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + kParamOffset, now.end()),
              std::vector<uint8_t>(table.begin() + kParamOffset, table.end()))
        << "parameter block and reserved bytes as read";
}

INSTANTIATE_TEST_SUITE_P(EntryWithoutItsMagic, OutdatedTableTest, ::testing::Values(0, 3, 9),
                         [](const auto &info) { return "Entry" + std::to_string(info.param); });

TEST_F(NandPartTest, TableWithAllTenMagicsIsUsedAsRead)
{
    // Entry 12 has no magic; the media entries are not part of the outdated test.
    std::vector<uint8_t> table(kTableBytes, 0);
    for (int id = 0; id < 15; id++) {
        PutEntry(table, id, Entry{{0x100u + id, 2, 3, 4, 5, 6, id == 12 ? 0x12121212u : kPartMagic}});
    }
    PutWord(table, kParamMagicOffset, 0x5A5A5A5A);  // not looked at by the outdated test
    ASSERT_NO_FATAL_FAILURE(WriteRawTable(table));

    const std::vector<uint8_t> data = nandtest::RandomBytes(5000, 4);
    const ImageHeader h = HeaderFor(data);
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, h, data)), 0);

    EXPECT_FALSE(Printed("\r\nPTB on flash is outdated, sanitizing ..."));
    const std::vector<uint8_t> now = TableOnFlash();
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(EntryIn(now, id), id == kBootloader ? EntryOf(h) : EntryIn(table, id));
    }
}

TEST_F(NandPartTest, SecondImageOfARunKeepsTheFirstOnesEntry)
{
    const std::vector<uint8_t> bst = nandtest::RandomBytes(2048, 6), bld = nandtest::RandomBytes(9000, 7);
    const ImageHeader hb = HeaderFor(bst), hl = HeaderFor(bld);
    EXPECT_EQ(NandPart(kBootstrap, kBlob, LayBlob(kBlob, hb, bst)), 0);
    m().ClearConsole();
    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, hl, bld)), 0);

    EXPECT_FALSE(Printed("\r\nPTB on flash is outdated, sanitizing ..."));
    const std::vector<uint8_t> table = TableOnFlash();
    EXPECT_EQ(EntryIn(table, kBootstrap), EntryOf(hb));
    EXPECT_EQ(EntryIn(table, kBootloader), EntryOf(hl));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(0, bst));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(3, bld));
}

TEST_F(NandPartTest, UnreadableTableIsRebuiltWithOnlyThisImagesEntry)
{
    const std::vector<uint8_t> bst = nandtest::RandomBytes(2048, 9), bld = nandtest::RandomBytes(9000, 10);
    const ImageHeader hb = HeaderFor(bst), hl = HeaderFor(bld);
    ASSERT_EQ(NandPart(kBootstrap, kBlob, LayBlob(kBlob, hb, bst)), 0);
    // Seven flipped bits in the table's first sector: beyond what BCH corrects, on every read.
    board().nand().SetFaults(board::nand::Faults::Parse("flip=1:0:0x7"));
    m().ClearConsole();

    EXPECT_EQ(NandPart(kBootloader, kBlob, LayBlob(kBlob, hl, bld)), 0);
    EXPECT_TRUE(Printed("\r\nCan't get ptb, erase it"));
    EXPECT_TRUE(Printed("\r\nPTB on flash is outdated, sanitizing ..."));
    // Block 1 no longer reads back: the table writer moved on to block 2. The bootstrap's entry
    // written earlier in the run is lost with the table that could not be read.
    const std::vector<uint8_t> table = TableOnFlash(2);
    EXPECT_EQ(EntryIn(table, kBootloader), EntryOf(hl));
    EXPECT_EQ(EntryIn(table, kBootstrap), kEmptyEntry);
}

// The system software's own two failures: refused by its check (no erase of partition 9) and
// failing in the writer (partition 9 erased all the same).
class SysSoftwareTest : public NandPartTest {
protected:
    std::vector<uint8_t> data_ = nandtest::RandomBytes(20000, 8);
};

TEST_F(SysSoftwareTest, WrittenThenHibernationPartitionErasedWithItsEntryVoided)
{
    ImageHeader h = HeaderFor(data_);
    h.memAddr = 0xA0001000;
    h.flag = h.imgLen << 4;
    EXPECT_EQ(NandPart(kSysSoftware, kBlob, LayBlob(kBlob, h, data_)), 0);

    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(23, data_));
    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
    EXPECT_TRUE(Printed("Done"));
    // The image's entry is recorded first: the erase finds the table this write left.
    EXPECT_LT(IndexOf("\r\nPTB on flash is outdated, sanitizing ..."), IndexOf("\r\nerase Linux Hibernation Image ..."));
    EXPECT_GE(IndexOf("\r\nPTB on flash is outdated, sanitizing ..."), 0);
    // Entry 9 was voided and written back as an empty entry; the image's own entry stays.
    const std::vector<uint8_t> table = TableOnFlash();
    EXPECT_EQ(EntryIn(table, kSysSoftware), EntryOf(h));
    EXPECT_EQ(EntryIn(table, 9), kEmptyEntry);
}

// The hibernation erase's own failure is not the image's: here the meta record it takes the
// range from no longer reads (seven flipped bits in its sector from the erase's start on).
TEST_F(SysSoftwareTest, HibernationEraseThatFailsLeavesTheResultToTheWrite)
{
    const ImageHeader h = HeaderFor(data_);
    m().OnExecute(m().Sym("ZorvFWPROG_EraseNandPart"), [this](board::Machine &) {
        board().nand().SetFaults(board::nand::Faults::Parse("flip=1:2:0x7"));
    });
    EXPECT_EQ(NandPart(kSysSoftware, kBlob, LayBlob(kBlob, h, data_)), 0);

    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
    EXPECT_TRUE(Printed("\r\nGet meta failed"));
    EXPECT_FALSE(Printed("Done"));
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(23, data_));
    EXPECT_EQ(EntryIn(TableOnFlash(), kSysSoftware), EntryOf(h));
}

TEST_F(SysSoftwareTest, FailingItsCrcLeavesPartitionNineAlone)
{
    ImageHeader h = HeaderFor(data_);
    h.crc32 = ~h.crc32;
    EXPECT_EQ(NandPart(kSysSoftware, kBlob, LayBlob(kBlob, h, data_)), -3);
    EXPECT_FALSE(PrintedContaining("erase Linux Hibernation Image"));
    EXPECT_EQ(ProgrammedPages(), 0u);
}

class SysSoftwareWriterFailureTest : public SysSoftwareTest {
protected:
    SysSoftwareWriterFailureTest()
    {
        // The range's last block fails its erase: the writer returns -1 with the image written.
        board().nand().SetFaults(board::nand::Faults::Parse("erase-fail=86"));
    }
};

TEST_F(SysSoftwareWriterFailureTest, FailingInTheWriterStillErasesPartitionNine)
{
    const ImageHeader h = HeaderFor(data_);
    EXPECT_EQ(NandPart(kSysSoftware, kBlob, LayBlob(kBlob, h, data_)), -1);

    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
    // The table was not given the image's entry: what stands on the flash is the hibernation
    // erase's rewrite of the erased table, every firmware entry empty.
    const std::vector<uint8_t> table = TableOnFlash();
    for (int id = 0; id < 10; id++) {
        EXPECT_EQ(EntryIn(table, id), kEmptyEntry) << id;
    }
    EXPECT_EQ(Word(MetaOnFlash(), 600), kMetaMagic);
}

// Both blocks of partition 1 fail their erase: the table cannot be written.
class SysSoftwareTableFailureTest : public SysSoftwareTest {
protected:
    SysSoftwareTableFailureTest() { board().nand().SetFaults(board::nand::Faults::Parse("erase-fail=1,2")); }
};

TEST_F(SysSoftwareTableFailureTest, TableWriteFailsAndPartitionNineIsStillErased)
{
    EXPECT_EQ(NandPart(kSysSoftware, kBlob, LayBlob(kBlob, HeaderFor(data_), data_)), -3);
    ASSERT_NO_FATAL_FAILURE(ExpectImageAt(23, data_));
    EXPECT_TRUE(Printed("\r\nSet ptb failed"));
    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
}

}  // namespace

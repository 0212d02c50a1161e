// Partition erase over the range the meta record on the flash gives: initial bad blocks passed
// over, late-developed ones erased, the outcome of the range's last block deciding the result,
// the partition's table entry voided and the table rewritten; ids and ranges that would reach
// outside the device erase nothing.
#include "FwprogTest.h"

namespace {

using namespace fwprogtest;

constexpr int kTable = 1, kBootloader = 2, kDsp = 5, kHibernation = 9, kAll = 15;
// The bootloader's blocks 3 to 6 and their neighbours, a few blocks elsewhere, and the top block
// below the bad block table's copies.
const uint32_t kFilled[] = {0, 2, 3, 4, 5, 6, 7, 400, 1000, 1021};
const Entry kBootloaderEntry = {{0x11, 0x01010000, 0x07E80C12, 73916, 0, 0, kPartMagic}};
const Entry kDspEntry = {{0x55, 0x01010000, 0x07E80C12, 5074944, 0, 5074944u << 4, kPartMagic}};
const Entry kHibernationEntry = {{0x99, 9, 9, 9, 9, 9, kPartMagic}};

class ErasePartTest : public FwprogTest {
protected:
    explicit ErasePartTest(const board::BoardOptions &options = {}) : FwprogTest(options) {}

    // No erase pass: factory marks from the fault plan stay on the flash and in the table. The
    // table and meta record are written by the table writer, then a page of data goes into
    // every block of kFilled that is not factory marked.
    void SetUp() override
    {
        FwprogTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartFlash());
        std::vector<uint8_t> table(kTableBytes, 0);
        PutEntry(table, kBootloader, kBootloaderEntry);
        PutEntry(table, kDsp, kDspEntry);
        PutEntry(table, kHibernation, kHibernationEntry);
        m().Write(kRecord, table.data(), table.size());
        ASSERT_EQ(m().Call("ZorvNonOS_NandSetPartTable", {kRecord}), 0u);
        m().Write(kRecord, fill_.data(), fill_.size());
        for (uint32_t block : kFilled) {
            if (!board().nand().HasFactoryMark(block)) {
                ASSERT_EQ(m().Call("ZorvNonOS_NandProgram", {block, 0, 1, kRecord, 0, nandtest::kAreaMainEcc}), 0u);
            }
        }
        m().ClearConsole();
    }

    bool Holds(uint32_t block) { return MainBytes(block, 0, 1) == fill_; }
    bool MarkKept(uint32_t block) { return Page(block, 0)[kMainBytes] != 0xFF; }

    std::vector<uint8_t> fill_ = nandtest::RandomBytes(kMainBytes, 77);
};

TEST_F(ErasePartTest, PartitionRangeErasedAndItsEntryVoided)
{
    EXPECT_EQ(EraseNandPart(kBootloader), 0);
    // Neither a block's erase nor the table write says it failed.
    EXPECT_EQ(m().Console(), (std::vector<std::string>{"\r\nerase Bootloader ...", "Done"}));
    for (uint32_t block : {3u, 4u, 5u, 6u}) {
        EXPECT_TRUE(BlockErased(block)) << block;
    }
    EXPECT_TRUE(Holds(7)) << "the next partition";
    EXPECT_TRUE(Holds(0)) << "the previous partition";
    // The void entry reaches the flash as an empty one; the others stay as they were.
    const std::vector<uint8_t> table = TableOnFlash();
    EXPECT_EQ(EntryIn(table, kBootloader), kEmptyEntry);
    EXPECT_EQ(EntryIn(table, kDsp), kDspEntry);
    EXPECT_EQ(EntryIn(table, kHibernation), kHibernationEntry);
    EXPECT_EQ(Word(MetaOnFlash(), 600), kMetaMagic);
}

TEST_F(ErasePartTest, PartitionTableErasedAndNotWrittenAgain)
{
    EXPECT_EQ(EraseNandPart(kTable), 0);
    EXPECT_TRUE(Printed("\r\nerase Partition Table ..."));
    EXPECT_TRUE(Printed("Done"));
    EXPECT_TRUE(BlockErased(1));
    EXPECT_TRUE(BlockErased(2));
    EXPECT_TRUE(Holds(3));
}

TEST_F(ErasePartTest, EmptyRangeErasesNothingAndStillRewritesTheTable)
{
    // Partition 9 has size 0: its meta entry is block 0 with no block.
    EXPECT_EQ(EraseNandPart(kHibernation), 0);
    EXPECT_TRUE(Printed("\r\nerase Linux Hibernation Image ..."));
    EXPECT_TRUE(Printed("Done"));
    for (uint32_t block : kFilled) {
        if (block != 2) {
            EXPECT_TRUE(Holds(block)) << block;
        }
    }
    const std::vector<uint8_t> table = TableOnFlash();
    EXPECT_EQ(EntryIn(table, kHibernation), kEmptyEntry);
    EXPECT_EQ(EntryIn(table, kBootloader), kBootloaderEntry);
    EXPECT_EQ(Word(MetaOnFlash(), 600), kMetaMagic);
}

// Every partition id but the table's own in turn, on a table whose fifteen entries each hold words
// of their own: the id's entry is voided (an empty entry with the magic for ids 0 to 9; 28 bytes of
// 0xFF for the media ids 10 to 14, which the table writer leaves as they stand), every other entry
// keeps what it held or what an earlier erase made of it, and together the ranges of the meta
// record cover every block but the table's and the bad block table's copies.
TEST_F(ErasePartTest, EachIdVoidsItsOwnEntryOverTheMetaRecordsRange)
{
    std::vector<uint8_t> table(kTableBytes, 0);
    std::vector<Entry> expected;
    for (uint32_t id = 0; id < 15; id++) {
        expected.push_back(Entry{{0x1000u + id, 0x01010000, 0x07E80C12, 100 * id, 0xA0000000u + id, id, kPartMagic}});
        PutEntry(table, static_cast<int>(id), expected.back());
    }
    m().Write(kRecord, table.data(), table.size());
    ASSERT_EQ(m().Call("ZorvNonOS_NandSetPartTable", {kRecord}), 0u);

    for (int id = 0; id < 15; id++) {
        if (id == kTable) {
            continue;
        }
        SCOPED_TRACE(id);
        m().ClearConsole();
        EXPECT_EQ(EraseNandPart(id), 0);
        EXPECT_TRUE(Printed("Done"));
        expected[id] = id < 10 ? kEmptyEntry : kVoidEntry;
        const std::vector<uint8_t> now = TableOnFlash();
        for (int other = 0; other < 15; other++) {
            EXPECT_EQ(EntryIn(now, other), expected[other]) << "entry " << other;
        }
    }
    for (uint32_t block = 0; block < kTotalBlocks; block++) {
        EXPECT_EQ(BlockErased(block), block != 1 && block < 1022) << block;
    }
}

// A device record of 512 blocks (the fitted device has 1024): the whole device ends at its last
// block, and a range of the meta record that reaches past it is refused, though the fitted
// device would hold it.
TEST_F(ErasePartTest, DeviceRecordOfFewerBlocksBoundsTheRanges)
{
    const uint16_t blocks = 512;
    m().Write(Host() + nandtest::dev::DevLogicInfo + 2 * 11, &blocks, 2);
    std::vector<uint8_t> table(kTableBytes, 0);
    PutEntry(table, kBootloader, kBootloaderEntry);
    std::vector<uint8_t> meta = MetaOnFlash();
    PutWord(meta, kMetaEntryBytes * kBootloader, 400);
    PutWord(meta, kMetaEntryBytes * kBootloader + 4, 113);
    ASSERT_NO_FATAL_FAILURE(WriteRawTable(table, meta));

    EXPECT_EQ(EraseNandPart(kBootloader), -5);
    EXPECT_TRUE(PrintedContaining("reaches past the last block"));
    EXPECT_TRUE(Holds(400));

    m().ClearConsole();
    EXPECT_EQ(EraseNandPart(kAll), 0);
    EXPECT_TRUE(Printed("\r\nerase ALL ..."));
    // Not a block past the device's last is looked at, not even to be reported bad.
    EXPECT_FALSE(PrintedContaining("bad block found"));
    for (uint32_t block : kFilled) {
        EXPECT_EQ(BlockErased(block), block < blocks) << block;
        EXPECT_EQ(Holds(block), block >= blocks) << block;
    }
    EXPECT_FALSE(BlockErased(1022) || BlockErased(1023)) << "the bad block table's copies";
}

TEST_F(ErasePartTest, LateDevelopedBadBlockIsErasedAndReclaimed)
{
    ASSERT_EQ(m().Call("NandMarkBlock", {5}), 0u);
    ASSERT_EQ(m().Call("ZorvNonOS_NandBbtIsBadBlock", {5}), 2u);
    m().ClearConsole();
    EXPECT_EQ(EraseNandPart(kBootloader), 0);
    EXPECT_TRUE(BlockErased(5));
    EXPECT_EQ(m().Call("ZorvNonOS_NandBbtIsBadBlock", {5}), 0u);
    EXPECT_FALSE(PrintedContaining("bad block found"));
}

TEST_F(ErasePartTest, IdOutsideTheRangeIsRefusedWithNothingErased)
{
    for (int id : {16, 100, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(EraseNandPart(id), -1);
        EXPECT_TRUE(m().Console().empty());
    }
    for (uint32_t block : kFilled) {
        EXPECT_TRUE(Holds(block)) << block;
    }
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), kBootloaderEntry);
}

// A partition and the whole device alike, though the whole device's range does not come from
// the record.
TEST_F(ErasePartTest, UnreadableMetaRecordErasesNothing)
{
    // Seven flipped bits in the record's first sector: beyond what BCH corrects.
    board().nand().SetFaults(board::nand::Faults::Parse("flip=1:2:0x7"));
    for (const auto &[id, name] : {std::pair{kBootloader, "Bootloader"}, {kAll, "ALL"}}) {
        SCOPED_TRACE(name);
        m().ClearConsole();
        EXPECT_EQ(EraseNandPart(id), -5);
        // The erase's own first line, then the reader's messages, and nothing after them.
        ASSERT_GE(m().Console().size(), 2u);
        EXPECT_EQ(m().Console().front(), std::string("\r\nerase ") + name + " ...");
        EXPECT_EQ(m().Console().back(), "\r\nGet meta failed");
        for (uint32_t block : kFilled) {
            EXPECT_TRUE(Holds(block)) << block;
        }
        EXPECT_FALSE(BlockErased(1022) || BlockErased(1023)) << "the bad block table's copies";
        EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), kBootloaderEntry);
    }
}

TEST_F(ErasePartTest, UnreadableTableIsWrittenBackWithOnlyTheVoidedEntry)
{
    board().nand().SetFaults(board::nand::Faults::Parse("flip=1:0:0x7"));
    EXPECT_EQ(EraseNandPart(kBootloader), 0);
    EXPECT_TRUE(Printed("Can't get ptb, erase it"));
    EXPECT_TRUE(Printed("Done"));
    EXPECT_TRUE(BlockErased(3));
    // The 0xFF record went back sanitised (into block 2, block 1 no longer reading back): every
    // entry written earlier is lost.
    const std::vector<uint8_t> table = TableOnFlash(2);
    for (int id = 0; id < 10; id++) {
        EXPECT_EQ(EntryIn(table, id), kEmptyEntry) << id;
    }
}

TEST_F(ErasePartTest, TableThatCannotBeWrittenIsReportedAndReturnedWithoutDone)
{
    // Both blocks of partition 1 fail their erase from here on: the table writer finds no block.
    board().nand().SetFaults(board::nand::Faults::Parse("erase-fail=1,2"));
    EXPECT_EQ(EraseNandPart(kBootloader), -3);
    // The writer's own message, then this one, and nothing after it.
    const std::vector<std::string> tail = {"\r\nSet ptb failed", "Unable to update PTB!"};
    const std::vector<std::string> &console = m().Console();
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(console.end() - static_cast<std::ptrdiff_t>(tail.size()), console.end()), tail);
    EXPECT_FALSE(Printed("Done"));
    for (uint32_t block : {3u, 4u, 5u, 6u}) {
        EXPECT_TRUE(BlockErased(block)) << block;
    }
}

// The second write of the table update fails: the table is written, the meta record behind it
// takes main byte 0 changed on its way to the device, so its read-back differs. The meta
// writer's -4 is the result.
TEST_F(ErasePartTest, MetaRecordThatCannotBeWrittenIsTheResult)
{
    board().nand().SetFaults(board::nand::Faults::Parse("program-corrupt=1:2"));
    EXPECT_EQ(EraseNandPart(kBootloader), -4);
    const std::vector<std::string> tail = {"set meta failed", "Unable to update PTB!"};
    const std::vector<std::string> &console = m().Console();
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(console.end() - static_cast<std::ptrdiff_t>(tail.size()), console.end()), tail);
    EXPECT_TRUE(BlockErased(3));
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), kEmptyEntry) << "the table is written";
}

TEST_F(ErasePartTest, NoDoneWhileTheBootstrapHasNoBlockInTheLayout)
{
    // The bootstrap's block count as it stands before the flash manager lays the partitions out.
    m().Write32(m().Sym("ZorvNAND_FwPartInfo") + 40, 0);
    EXPECT_EQ(EraseNandPart(kBootloader), 0);
    EXPECT_TRUE(BlockErased(3));
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), kEmptyEntry) << "the table was rewritten";
    EXPECT_FALSE(Printed("Done"));
}

// The bootloader's range as a meta record on the flash gives it, laid raw behind a table.
struct MetaRangeCase {
    const char *name;
    bool metaErased;  // no record behind the table: the page reads as 0xFF
    uint32_t startBlk, numBlks;
    int code;
    uint32_t firstErased, endErased;  // the blocks erased, [first, end)
    bool tableRewritten;
};

// Names the row in test names and failure messages.
void PrintTo(const MetaRangeCase &c, std::ostream *os) { *os << c.name; }

const MetaRangeCase kMetaRanges[] = {
    // The erased record: 0xFFFFFFFF + 0xFFFFFFFF wraps below the start, so the range is empty.
    {"ErasedRecord", true, 0, 0, 0, 0, 0, true},
    // A range that runs off the device is not one the table writer wrote: nothing of it is
    // erased and the table is left alone.
    {"PastTheLastBlock", false, 1000, 50, -5, 0, 0, false},
    {"OneBlockPastTheLastBlock", false, 1021, 4, -5, 0, 0, false},
    // Ending on the last block is inside the device.
    {"EndingOnTheLastBlock", false, 1020, 4, 0, 1020, 1024, true},
    // A count that wraps the sum below the start is an empty range.
    {"WrappingCount", false, 1000, 0xFFFFFF00, 0, 0, 0, true},
    // So is a count of 0, wherever it starts: it holds no block past the last one.
    {"EmptyRangeStartingPastTheLastBlock", false, 2000, 0, 0, 0, 0, true},
};

class MetaRangeTest : public ErasePartTest, public ::testing::WithParamInterface<MetaRangeCase> {};

TEST_P(MetaRangeTest, NothingOutsideTheDeviceIsErased)
{
    const MetaRangeCase &c = GetParam();
    std::vector<uint8_t> table(kTableBytes, 0);
    PutEntry(table, kBootloader, kBootloaderEntry);
    std::vector<uint8_t> meta;
    if (!c.metaErased) {
        meta = MetaOnFlash();
        PutWord(meta, kMetaEntryBytes * kBootloader, c.startBlk);
        PutWord(meta, kMetaEntryBytes * kBootloader + 4, c.numBlks);
    }
    ASSERT_NO_FATAL_FAILURE(WriteRawTable(table, meta));
    const bool copiesBefore = !BlockErased(1022) && !BlockErased(1023);
    ASSERT_TRUE(copiesBefore) << "the bad block table's copies are in the top two blocks";

    EXPECT_EQ(EraseNandPart(kBootloader), c.code);
    for (uint32_t block = 3; block < kTotalBlocks; block++) {
        const bool inRange = block >= c.firstErased && block < c.endErased;
        if (inRange) {
            EXPECT_TRUE(BlockErased(block)) << block;
        } else if (block == 1022 || block == 1023) {
            EXPECT_FALSE(BlockErased(block)) << block;
        } else if (std::find(std::begin(kFilled), std::end(kFilled), block) != std::end(kFilled)) {
            EXPECT_TRUE(Holds(block)) << block;
        }
    }
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), c.tableRewritten ? kEmptyEntry : kBootloaderEntry);
    EXPECT_EQ(Printed("Done"), c.code == 0);
    if (c.code == -5) {
        EXPECT_TRUE(PrintedContaining("reaches past the last block"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MetaRangeTest, ::testing::ValuesIn(kMetaRanges),
                         [](const auto &info) { return std::string(info.param.name); });

// Factory marks and failing erases inside the range.
struct FaultCase {
    const char *name;
    const char *plan;
    int id;
    int code;
    const char *message;
    std::vector<uint32_t> erased, kept;  // blocks erased, blocks that keep their data or mark
    bool tableRewritten;
};

// Names the row in test names and failure messages.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    // The last block initial bad: reported, not erased, and the outcome 0.
    {"LastBlockInitialBad", "marked=6", kBootloader, 0, "\r\ninitial bad block found. <block 6>", {3, 4, 5}, {6},
     true},
    // An initial bad last block gives 0 whatever went before it, the failed erase of the block
    // just before included: that failure shows only in its message.
    {"LastBlockInitialBadAfterAFailedErase", "erase-fail=5;marked=6", kBootloader, 0,
     "\r\ninitial bad block found. <block 6>", {3, 4}, {5, 6}, true},
    // A failure in the middle shows only in its message.
    {"MiddleBlockFailsItsErase", "erase-fail=4", kBootloader, 0, " failed! <block 4>", {3, 5, 6}, {4}, true},
    // The last block's failure is the result: no table update, no "Done".
    {"LastBlockFailsItsErase", "erase-fail=6", kBootloader, -3, " failed! <block 6>", {3, 4, 5}, {6}, false},
    // The table's own partition: not written again, and an initial bad last block gives 0 here
    // too, where no table write follows to replace the outcome.
    {"TablePartitionWithItsLastBlockInitialBad", "marked=2", kTable, 0, "\r\ninitial bad block found. <block 2>",
     {1}, {2}, false},
    // The whole device, the table's partition and the bad block table's copies included; the
    // table is not written again.
    {"WholeDevice", "marked=500", kAll, 0, "\r\ninitial bad block found. <block 500>",
     {0, 1, 2, 3, 7, 400, 1000, 1021, 1022, 1023}, {500}, false},
};

class EraseFaultTest : public ErasePartTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    EraseFaultTest() : ErasePartTest(WithFaults(GetParam().plan)) {}
};

TEST_P(EraseFaultTest, OutcomeOfTheRangesLastBlockDecides)
{
    const FaultCase &c = GetParam();
    EXPECT_EQ(EraseNandPart(c.id), c.code);
    const char *name = c.id == kAll ? "ALL" : c.id == kTable ? "Partition Table" : "Bootloader";
    EXPECT_TRUE(Printed(std::string("\r\nerase ") + name + " ..."));
    EXPECT_TRUE(Printed(c.message)) << c.message;
    for (uint32_t block : c.erased) {
        EXPECT_TRUE(BlockErased(block)) << block;
    }
    for (uint32_t block : c.kept) {
        EXPECT_TRUE(Holds(block) || MarkKept(block)) << block;
    }
    EXPECT_EQ(Printed("Done"), c.code == 0);
    if (c.id == kTable || c.id == kAll) {
        EXPECT_TRUE(BlockErased(1)) << "the table is not written again";
        for (uint32_t block = 0; c.id == kAll && block < kTotalBlocks; block++) {
            EXPECT_EQ(BlockErased(block), block != 500) << block;
        }
        return;
    }
    EXPECT_EQ(EntryIn(TableOnFlash(), kBootloader), c.tableRewritten ? kEmptyEntry : kBootloaderEntry);
}

INSTANTIATE_TEST_SUITE_P(Rows, EraseFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

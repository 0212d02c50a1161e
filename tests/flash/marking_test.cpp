// Bad-block marking: the spare image of pages 2 and 3 by spare size (programmed raw on the
// device, or handed to the flash DMA where the board's geometry cannot take it), the table kind
// afterwards, the blocks that cannot be recorded bad, and the one-level rule shown with a marker
// program that fails.
#include "FlashTest.h"

namespace {

using namespace flashtest;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr uint32_t kBuf = kScratch;
constexpr uint32_t kSpareSizeField = dev::DevLogicInfo + 2 * 4;  // DevLogicInfo.SpareSize

class MarkingTest : public FlashTest {
protected:
    int Mark(uint32_t block) { return Fw("NandMarkBlock", {block}); }
    uint32_t ProgramTransfers()
    {
        uint32_t n = 0;
        for (const auto &[a, v] : FlashWrites()) {
            n += (a == kFioDmaCtrl && (v & (1u << 31)) && (v & (1u << 30))) ? 1 : 0;
        }
        return n;
    }
    void SetSpareSize(uint16_t size) { Poke16(Host() + kSpareSizeField, size); }
};

TEST_F(MarkingTest, A64ByteSpareGetsTheMarkerAtBytes0And64ProgrammedRaw)
{
    AllowMarking(300);
    LogPrimitives();
    EXPECT_EQ(Mark(300), 0);
    ASSERT_FALSE(Calls().empty());
    const PrimitiveCall &marker = Calls().front();
    EXPECT_EQ(marker.name, "ZorvNonOS_NandProgram");
    // Block 300 from page 2, two pages, no main buffer, raw spare: no ECC over the marker.
    EXPECT_EQ(marker.args[0], 300u);
    EXPECT_EQ(marker.args[1], 2u);
    EXPECT_EQ(marker.args[2], 2u);
    EXPECT_EQ(marker.args[3], 0u);
    EXPECT_EQ(marker.args[5], kAreaSpare);
    for (uint32_t page : {2u, 3u}) {
        SCOPED_TRACE(page);
        std::vector<uint8_t> spare(kSpareBytes, 0xFF);
        spare[0] = 0x00;
        EXPECT_EQ(Cells(300, page, kMainBytes, kSpareBytes), spare);
        EXPECT_EQ(MainCells(300, page), std::vector<uint8_t>(kMainBytes, 0xFF));
    }
    // No table yet: the kind comes from the flash, and only the in-memory entry changed.
    EXPECT_EQ(Kind(300), kLateBad);
    EXPECT_EQ(Entry(300), 1u);
    EXPECT_TRUE(BlockErased(1023)) << "no copy is written before the table exists";
    EXPECT_THAT(Console(), IsEmpty());
}

// Spare sizes the fitted device does not have: the image the marking hands to the flash DMA.
// The board refuses such a transfer (its pages have 64 spare bytes), which the marking reports.
TEST_F(MarkingTest, TheSpareImageFollowsTheSpareSize)
{
    struct Case {
        uint16_t spareSize;
        uint32_t bytes;
        std::vector<uint32_t> zeros;
    } cases[] = {
        {128, 256, {0, 128}},
        {16, 32, {5, 21}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spareSize);
        SetSpareSize(c.spareSize);
        m().ClearConsole();
        EXPECT_LT(Mark(310), 0);
        std::vector<uint32_t> words(6);
        m().Read(m().Sym("g_SpareDmaReq"), words.data(), 24);
        ASSERT_EQ(words[desc::DataSize], c.bytes);
        const std::vector<uint8_t> image = m().ReadBytes(words[desc::pSrcAddr], c.bytes);
        for (uint32_t i = 0; i < c.bytes; i++) {
            const bool zero = std::find(c.zeros.begin(), c.zeros.end(), i) != c.zeros.end();
            EXPECT_EQ(image[i], zero ? 0x00 : 0xFF) << "byte " << i;
        }
        EXPECT_EQ(Printed("Program failed. <block 310, page 2, pages 2>."), 1);
    }
    SetSpareSize(kSpareBytes);
    EXPECT_TRUE(Erased(310, 2) && Erased(310, 3));
}

TEST_F(MarkingTest, AnUnknownSpareSizeIsRefusedWithoutAProgram)
{
    SetSpareSize(32);
    EXPECT_EQ(Mark(320), kErrIo);
    SetSpareSize(kSpareBytes);
    EXPECT_THAT(Console(), ElementsAreArray({"Unknown spare size, treat this block as bad block"}));
    EXPECT_EQ(ProgramTransfers(), 0u);
    EXPECT_EQ(Entry(320), 0u);
}

// With the table in force the mark goes into both copies; block 0 and an initial-bad block
// cannot end up late developed, so their marking is not confirmed.
TEST_F(MarkingTest, TheTableDecidesWhetherTheMarkTook)
{
    struct Case {
        uint32_t block;
        uint32_t entryBefore;
        int result;
        int kind;
    } cases[] = {
        {330, 0, 0, kLateBad},
        {0, 0, kErrIo, kGood},          // an update with bad block 0 records block 0 good
        {0, 1, kErrIo, kGood},          // ... and so lifts a mark it held
        {331, 3, kErrIo, kInitialBad},  // the entry only gains bits
    };
    SetBbtExist(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        AllowMarking(c.block);
        SetEntry(c.block, c.entryBefore);
        EXPECT_EQ(Mark(c.block), c.result);
        EXPECT_EQ(SpareByte(c.block, 2, 0), 0x00) << "the marker bytes are programmed in any case";
        EXPECT_EQ(SpareByte(c.block, 3, 0), 0x00);
        EXPECT_EQ(Kind(c.block), c.kind);
        EXPECT_EQ(CopyKinds(1023)[c.block], c.kind);
        EXPECT_EQ(CopyKinds(1022)[c.block], c.kind);
    }
}

TEST_F(MarkingTest, BeforeTheTableAFactoryMarkInPage0Or1Wins)
{
    FactoryMark(340, 1);
    AllowMarking(340);
    EXPECT_EQ(Mark(340), kErrIo);
    EXPECT_EQ(Kind(340), kInitialBad);
}

// The update fails on either copy; a copy's program that fails inside the mark is itself not
// marked (the one-level rule covers the table rewrite too).
TEST_F(MarkingTest, AFailedTableUpdateIsReportedWithItsCode)
{
    struct Case {
        const char *plan;
        std::vector<std::string> console;
    } cases[] = {
        {"erase-fail=1023", {"Erase failed. <block 1023>.", "Update BBT failed!"}},
        {"erase-fail=1022", {"Erase failed. <block 1022>.", "Update BBT failed!"}},
        {"program-fail=1023:0",
         {"\r\nZorvNonOS_NandProgram failed (block 1023)!", "Program failed. <block 1023, page 0>.",
          "Update BBT failed!"}},
    };
    uint32_t block = 350;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        SetBbtExist(1);
        Faults(c.plan);
        AllowMarking(block);
        m().ClearConsole();
        EXPECT_EQ(Mark(block), kErrStatus);
        EXPECT_THAT(Console(), ElementsAreArray(c.console));
        EXPECT_EQ(Entry(block), 1u) << "the in-memory table already holds the mark";
        EXPECT_EQ(Entry(1023), 0u);
        EXPECT_EQ(SpareByte(1023, 2, 0), 0xFF) << "no marker in a copy's block";
        block++;
    }
}

// The marker program's own failure, by its code; a failure of its second page fails it too.
TEST_F(MarkingTest, AFailedMarkerProgramReturnsItsCodeAndLeavesTheTable)
{
    struct Case {
        const char *plan;
        int result;
    } cases[] = {
        {"program-fail=370:3", kErrStatus},
        {"wp", kErrNotReady},
        {"dma=addr-error:1", kErrIo},
    };
    SetBbtExist(1);
    AllowMarking(370);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        Faults(c.plan);
        m().ClearConsole();
        EXPECT_EQ(Mark(370), c.result);
        EXPECT_EQ(Printed("Program failed. <block 370, page 2, pages 2>."), 1);
        EXPECT_EQ(Entry(370), 0u);
        EXPECT_TRUE(BlockErased(1023)) << "no table write";
    }
}

// A page program that fails marks its block; the marker program, failing too, only reports.
TEST_F(MarkingTest, MarkingDoesNotNest)
{
    Faults("program-fail=360:5,360:2");
    AllowMarking(360);
    const std::vector<uint8_t> data = RandomBytes(kMainBytes, 1);
    m().Write(kBuf, data.data(), data.size());
    EXPECT_EQ(Fw("ZorvNonOS_NandProgram", {360, 5, 1, kBuf, 0, kAreaMainEcc}), kErrStatus);
    EXPECT_EQ(ProgramTransfers(), 2u) << "the page, then one marker program";
    EXPECT_EQ(Printed("\r\nZorvNonOS_NandProgram failed (block 360)!"), 2);
    EXPECT_EQ(Printed("Program failed. <block 360, page 2, pages 2>."), 1);

    // Called by itself the marking returns the marker program's code, the table untouched.
    m().trace().Clear();
    m().ClearConsole();
    EXPECT_EQ(Mark(360), kErrStatus);
    EXPECT_EQ(ProgramTransfers(), 1u);
    EXPECT_EQ(Entry(360), 0u);

    // Marking is over once it returned: the next failed program marks its block again.
    Faults("program-fail=361:5");
    AllowMarking(361);
    EXPECT_EQ(Fw("ZorvNonOS_NandProgram", {361, 5, 1, kBuf, 0, kAreaMainEcc}), kErrStatus);
    EXPECT_EQ(Kind(361), kLateBad);
}

}  // namespace

// The image writer: a byte image over a block range, page by page with read-back comparison,
// factory-bad blocks skipped, failing blocks marked and their data restarted on the next block,
// the rest of the range erased; its progress reports, its result, and the flash it leaves as
// software booting from it would read it (bad blocks from the table copy, else the marks).
#include "FlashTest.h"

namespace {

using namespace flashtest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr uint32_t kImage = kScratch;  // the image, followed by readable bytes to a whole page
constexpr uint32_t kBlockBytes = kPagesPerBlock * kMainBytes;
// A `bx lr` in DRAM the firmware never uses: the progress callback, watched by a code hook.
constexpr uint32_t kProgressProbe = 0x00080000;
constexpr uint32_t kProgressArg = 0x00ABCDEF;

class WriterTest : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        m().trace().Enable(false);
        m().Write32(kProgressProbe, 0xE12FFF1Eu);
        m().OnExecute(kProgressProbe, [this](board::Machine &mm) {
            progress_.push_back(static_cast<int32_t>(mm.Reg(UC_ARM_REG_R0)));
            EXPECT_EQ(mm.Reg(UC_ARM_REG_R1), kProgressArg);
        });
    }
    // An image of `size` bytes with random content up to the next whole page.
    std::vector<uint8_t> LayImage(uint32_t size, uint32_t seed)
    {
        const uint32_t padded = std::max<uint32_t>(kMainBytes, (size + kMainBytes - 1) / kMainBytes * kMainBytes);
        std::vector<uint8_t> image = RandomBytes(padded, seed);
        m().Write(kImage, image.data(), image.size());
        image.resize(padded);
        return image;
    }
    int Write(uint32_t size, uint32_t start, uint32_t count, bool progress = true)
    {
        return Fw("ZorvNonOS_NandProgBlock",
                  {kImage, size, start, count, progress ? kProgressProbe : 0u, kProgressArg});
    }
    // The pages the booting software reads for an image of `size` bytes from a range: every good
    // block in order, bad ones by the table copy in block 1023 or else by their marks.
    std::vector<uint8_t> ReadBack(uint32_t start, uint32_t count, uint32_t size)
    {
        const bool table = HoldsCopy(1023, kMainPattern);
        const std::vector<int> kinds = table ? CopyKinds(1023) : std::vector<int>{};
        std::vector<uint8_t> out;
        for (uint32_t b = start; b < start + count && out.size() < size; b++) {
            if ((table ? kinds[b] : MarkKind(b)) != kGood) {
                continue;
            }
            for (uint32_t p = 0; p < kPagesPerBlock && out.size() < size; p++) {
                const std::vector<uint8_t> page = MainCells(b, p);
                out.insert(out.end(), page.begin(), page.end());
            }
        }
        out.resize(std::min<size_t>(out.size(), size));
        return out;
    }
    std::vector<uint8_t> Prefix(const std::vector<uint8_t> &image, uint32_t n)
    {
        return {image.begin(), image.begin() + n};
    }
    // Pages of a block holding data (not erased).
    uint32_t WrittenPages(uint32_t block)
    {
        uint32_t n = 0;
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            n += Erased(block, p) ? 0 : 1;
        }
        return n;
    }
    void PreFill(uint32_t block)
    {
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            std::fill_n(MutableCells(block, p), kMainBytes, 0x00);
        }
    }

    std::vector<int> progress_;
};

TEST_F(WriterTest, AnEmptyOrWrappingRangeDoesNothing)
{
    m().trace().Enable(true);
    m().trace().Clear();
    LayImage(4096, 1);
    EXPECT_EQ(Write(4096, 500, 0), kErrIo);
    EXPECT_EQ(Write(4096, 0xFFFFFFF0u, 0x20), kErrIo);
    EXPECT_THAT(FlashAccesses(), IsEmpty());
    EXPECT_THAT(Console(), IsEmpty());
    EXPECT_THAT(progress_, IsEmpty());
}

// Rows from the writer's steps: pages programmed in the first block, the blocks after it only
// erased, and the reports of whole percent per finished block.
TEST_F(WriterTest, ImagesOfEachShapeFillTheirPagesAndLeaveTheRestErased)
{
    struct Case {
        const char *what;
        uint32_t size;
        uint32_t count;
        std::vector<uint32_t> pagesPerBlock;  // written pages of each block of the range
        std::vector<int> progress;
    } cases[] = {
        {"size 0: one page", 0, 2, {1, 0}, {100}},
        {"below 100 bytes: no step", 50, 2, {1, 0}, {100}},
        {"two pages in a two-block range", 4096, 2, {2, 0}, {100}},
        {"ends on a block boundary", kBlockBytes, 3, {64, 0, 0}, {100}},
        // The step is 2621: 131072 / 2621 = 50, 262144 / 2621 = 100 (the step rounds down).
        {"262194 bytes", 262194, 4, {64, 64, 1, 0}, {50, 100, 100}},
    };
    uint32_t start = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        progress_.clear();
        for (uint32_t b = start; b < start + c.count; b++) {
            PreFill(b);  // so an erase-only block shows
        }
        const std::vector<uint8_t> image = LayImage(c.size, c.size);
        EXPECT_EQ(Write(c.size, start, c.count), 0);
        std::vector<uint32_t> written;
        for (uint32_t b = start; b < start + c.count; b++) {
            written.push_back(WrittenPages(b));
        }
        EXPECT_EQ(written, c.pagesPerBlock);
        EXPECT_EQ(progress_, c.progress);
        const uint32_t pages = std::max<uint32_t>(1, (c.size + kMainBytes - 1) / kMainBytes);
        EXPECT_EQ(ReadBack(start, c.count, pages * kMainBytes), image) << "padding included";
        EXPECT_THAT(Console(), IsEmpty());
        start += c.count;
    }
}

TEST_F(WriterTest, AFactoryBadBlockIsSkippedAndALateDevelopedOneReclaimedAndUsed)
{
    Faults("bad=410");
    SetBbtExist(1);
    SetEntry(410, 3);
    SetEntry(411, 1);
    const std::vector<uint8_t> image = LayImage(3 * kMainBytes, 2);
    EXPECT_EQ(Write(3 * kMainBytes, 410, 3), 0);
    EXPECT_THAT(Console(), ElementsAre("\r\ninitial bad block found. <block 410>"));
    EXPECT_EQ(progress_, (std::vector<int>{100})) << "none for the skipped block";
    EXPECT_EQ(WrittenPages(411), 3u);
    EXPECT_EQ(Entry(411), 0u) << "its erase cleared the mark";
    EXPECT_EQ(CopyKinds(1023)[411], kGood);
    EXPECT_EQ(ReadBack(410, 3, 3 * kMainBytes), image);
}

// A page that fails its check is abandoned with its block: the block is marked and the same
// data starts again at page 0 of the next block. Rows: a page that reads back clean but
// different (in its first main byte, from the board's fault, or in its last, laid into the cells
// with its ECC just before the read-back), and one whose read-back fails on seven flipped ECC
// bits while its main bytes come back exactly as written.
TEST_F(WriterTest, AFailedCompareOrReadBackRestartsTheBlocksDataOnTheNextBlock)
{
    struct Case {
        const char *plan;
        std::vector<std::string> console;
        bool lastByteChanged = false;
    } cases[] = {
        {"program-corrupt=421:5",
         {"\r\ncheck failed. <block 421, page 5>", "\r\nlate developed bad block found. <block 421>"}},
        {"",
         {"\r\ncheck failed. <block 421, page 5>", "\r\nlate developed bad block found. <block 421>"},
         true},
        {"ecc-flip=421:5:2x7",
         {"\r\nZorvNonOS_NandRead ECC error", "\r\nread failed. <block 421, page 5>",
          "\r\nlate developed bad block found. <block 421>"}},
    };
    bool changeLastByte = false;
    m().OnExecute(m().Sym("ZorvNonOS_NandRead"), [this, &changeLastByte](board::Machine &mm) {
        if (changeLastByte && mm.Reg(UC_ARM_REG_R0) == 421 && mm.Reg(UC_ARM_REG_R1) == 5) {
            uint8_t *cells = MutableCells(421, 5);
            cells[kMainBytes - 1] ^= 0x80;
            board::Bch::Get().EncodeSectors(cells, cells + kMainBytes, 4);
            changeLastByte = false;
        }
    });
    const uint32_t size = kBlockBytes + 10 * kMainBytes;
    const std::vector<uint8_t> image = LayImage(size, 3);
    AllowMarking(421);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastByteChanged ? "last byte changed" : c.plan);
        changeLastByte = c.lastByteChanged;
        SetBbtExist(1);
        Faults("");
        for (uint32_t b = 420; b < 424; b++) {
            ASSERT_EQ(Erase(b), 0);
        }
        Faults(c.plan);
        m().ClearConsole();
        progress_.clear();
        EXPECT_EQ(Write(size, 420, 4), 0);
        EXPECT_THAT(Console(), ElementsAreArray(c.console));
        EXPECT_EQ(WrittenPages(421), 6u) << "pages 0-5, the marker in 2 and 3";
        EXPECT_EQ(SpareByte(421, 2, 0), 0x00);
        EXPECT_EQ(SpareByte(421, 3, 0), 0x00);
        EXPECT_EQ(MainCells(422, 0),
                  std::vector<uint8_t>(image.begin() + kBlockBytes, image.begin() + kBlockBytes + kMainBytes));
        EXPECT_EQ(WrittenPages(422), 10u);
        EXPECT_TRUE(BlockErased(423));
        EXPECT_EQ(progress_, (std::vector<int>{86, 100})) << "131072 / 1515; none for the failed block";
        EXPECT_EQ(ReadBack(420, 4, size), image);
    }
}

// The read-back decodes the page with the controller's ECC: flips it corrects leave the page,
// its block and the image as written.
TEST_F(WriterTest, BitsTheEccCorrectsAtReadBackLeaveTheBlockInUse)
{
    const char *plans[] = {
        "flip=425:3:0x1",
        "flip=425:3:2x6",
        "flip=425:0:0x6,425:0:1x6,425:0:2x6,425:0:3x6;flip=425:63:3x6",
        "ecc-flip=425:3:1x6",
    };
    const uint32_t size = 2 * kBlockBytes;
    const std::vector<uint8_t> image = LayImage(size, 8);
    for (const char *plan : plans) {
        SCOPED_TRACE(plan);
        Faults(plan);
        m().ClearConsole();
        progress_.clear();
        EXPECT_EQ(Write(size, 425, 3), 0);
        EXPECT_THAT(Console(), IsEmpty());
        EXPECT_EQ(MarkKind(425), kGood);
        EXPECT_EQ(Kind(425), kGood);
        EXPECT_EQ(WrittenPages(425), kPagesPerBlock);
        EXPECT_EQ(progress_, (std::vector<int>{50, 100}));
        EXPECT_EQ(ReadBack(425, 3, size), image);
    }
}

// How the end of the range decides the result.
TEST_F(WriterTest, TheLastBlockOfTheRangeDecidesTheResult)
{
    struct Case {
        const char *what;
        const char *plan;
        uint32_t size;
        int result;
        int marked;  // the block of 430-432 that ends up marked late developed, or -1
        const char *report;  // the line its fault prints, also once the image is complete
    } cases[] = {
        {"erase fails after the image is complete", "erase-fail=432", kMainBytes, kErrIo, 432,
         "\r\nerase failed. <block 432>"},
        // Only the range's last block counts: a failed erase before it is marked and passed over.
        {"erase fails after the image is complete, before the last block", "erase-fail=431", kMainBytes, 0, 431,
         "\r\nerase failed. <block 431>"},
        // A block after the complete image is not read as part of it, marked or not.
        {"erase and marker fail after the image is complete", "erase-fail=431;program-fail=431:2", kMainBytes, 0,
         -1, "\r\nmark bad block failed. <block 431>..."},
        {"factory bad after the image is complete", "bad=432", kMainBytes, 0, -1,
         "\r\ninitial bad block found. <block 432>"},
        // A skip ends the range as well as a good block: the failed erase before it does not count.
        {"factory bad after a failed erase, the image complete", "erase-fail=431;bad=432", kMainBytes, 0, 431,
         "\r\ninitial bad block found. <block 432>"},
        {"a page fails before the image is complete", "program-fail=432:7", 3 * kBlockBytes, kErrIo, 432,
         "\r\nprogram failed. <block 432, page 7>"},
        {"the range is too short", "", 4 * kBlockBytes, kErrIo, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetBbtExist(1);
        Faults("");
        for (uint32_t b = 430; b < 433; b++) {
            ASSERT_EQ(Erase(b), 0);
            SetEntry(b, 0);
        }
        Faults(c.plan);
        const bool factoryBad = std::string(c.plan).find("bad=432") != std::string::npos;
        if (factoryBad) {
            SetEntry(432, 3);
        }
        AllowMarking(431);
        AllowMarking(432);
        m().ClearConsole();
        LayImage(c.size, 4);
        EXPECT_EQ(Write(c.size, 430, 3), c.result);
        if (c.report != nullptr) {
            EXPECT_EQ(Printed(c.report), 1);
        }
        for (uint32_t b = 430; b < 433; b++) {
            const uint32_t entry = static_cast<int>(b) == c.marked ? 1u : (factoryBad && b == 432) ? 3u : 0u;
            EXPECT_EQ(Entry(b), entry) << "block " << b;
        }
    }
    // A range too short for the image says nothing of its own.
    EXPECT_THAT(Console(), IsEmpty());
}

// A block abandoned before the image was complete and left without its mark would be read as
// part of the image: the writer finishes the range as usual and then reports the failure. The
// mark fails when its marker program fails (-3), or when the table cannot record the block, as
// for block 0 (-1).
TEST_F(WriterTest, AnAbandonedBlockThatCouldNotBeMarkedFailsTheImage)
{
    struct Case {
        const char *what;
        const char *plan;
        uint32_t start;
        uint32_t failing;
        std::vector<std::string> console;
    } cases[] = {
        {"page program and marker fail", "program-fail=441:2", 440, 441,
         {"\r\nZorvNonOS_NandProgram failed (block 441)!", "\r\nZorvNonOS_NandProgram failed (block 441)!",
          "Program failed. <block 441, page 2, pages 2>.", "\r\nprogram failed. <block 441, page 2>",
          "\r\nZorvNonOS_NandProgram failed (block 441)!", "Program failed. <block 441, page 2, pages 2>.",
          "\r\nmark bad block failed. <block 441>...", "\r\nother bad block found. <block 441>"}},
        {"erase and marker fail", "erase-fail=441;program-fail=441:2", 440, 441,
         {"\r\nerase failed. <block 441>", "\r\nZorvNonOS_NandProgram failed (block 441)!",
          "Program failed. <block 441, page 2, pages 2>.", "\r\nmark bad block failed. <block 441>...",
          "\r\nTry next block..."}},
        {"compare fails on block 0", "program-corrupt=0:5", 0, 0,
         {"\r\ncheck failed. <block 0, page 5>", "\r\nmark bad block failed. <block 0>...",
          "\r\nother bad block found. <block 0>"}},
        {"erase of block 0 fails", "erase-fail=0", 0, 0,
         {"\r\nerase failed. <block 0>", "\r\nmark bad block failed. <block 0>...", "\r\nTry next block..."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetBbtExist(1);
        Faults("");
        for (uint32_t b = c.start; b < c.start + 4; b++) {
            ASSERT_EQ(Erase(b), 0);
        }
        Faults(c.plan);
        AllowMarking(c.failing);
        m().ClearConsole();
        const uint32_t size = kBlockBytes + 4 * kMainBytes;
        const std::vector<uint8_t> image = LayImage(size, 5);
        EXPECT_EQ(Write(size, c.start, 4), kErrIo);
        EXPECT_EQ(Entry(c.failing), 0u) << "the table never heard of the block";
        EXPECT_THAT(Console(), ElementsAreArray(c.console));
        // The range was still finished as usual: the image lies in the two other blocks.
        EXPECT_EQ(WrittenPages(c.start + 2), 4u);
        EXPECT_TRUE(BlockErased(c.start + 3));
    }
}

// The division by a zero step would return 0 through the run-time library's handler, so the
// handler is watched.
TEST_F(WriterTest, WithoutPagesPerBlockTheProgressIsZeroAndNothingDividesByZero)
{
    int divisionsByZero = 0;
    m().OnExecute(m().Sym("__aeabi_idiv0") & ~1u, [&divisionsByZero](board::Machine &) { divisionsByZero++; });
    const uint32_t pagesPerBlock = m().Sym("ZorvNAND_DevInfo") + info::PagesPerBlock;
    Poke16(pagesPerBlock, 0);
    LayImage(50, 6);
    EXPECT_EQ(Write(50, 450, 2), kErrIo);
    Poke16(pagesPerBlock, kPagesPerBlock);
    EXPECT_EQ(progress_, (std::vector<int>{0, 0}));
    EXPECT_EQ(divisionsByZero, 0);
}

// A device record without its description has no pages per block to write by: the writer stops
// the program rather than read a geometry from address 0. An empty range is refused before.
TEST_F(WriterTest, ADeviceWithoutADescriptionHaltsTheWriter)
{
    m().Write32(Host() + dev::pNandInfo, 0);
    LayImage(4096, 9);
    EXPECT_EQ(Write(4096, 460, 0), kErrIo);
    ExpectHalt("ZorvNonOS_NandProgBlock", {kImage, 4096, 460, 2, 0, 0});
}

// The read-back buffer holds one page's main area of up to 16 KiB, and lies aligned so that a
// page read goes into it without the bounce buffer.
TEST_F(WriterTest, TheReadBackBufferIs16KiBAligned)
{
    const auto checkBuf = m().FindSymbol("CheckBuf");
    ASSERT_TRUE(checkBuf.has_value());
    EXPECT_EQ(checkBuf->size, 16384u);
    EXPECT_EQ(checkBuf->value % 8, 0u);
}

// An image of more than three blocks over a range with a factory-bad block and a block whose
// page program fails, after the table was built: it reads back byte for byte from the remaining
// blocks, and the failing block carries the mark in pages 2 and 3.
TEST_F(WriterTest, AnImageReadsBackWholeAroundAFactoryBadAndAFailingBlock)
{
    Faults("bad=201;program-fail=203:10");
    AllowMarking(203);
    ASSERT_EQ(Fw("ZorvNonOS_NandBbtExist"), 0);
    m().ClearConsole();
    const uint32_t size = 3 * kBlockBytes + 12345;
    const std::vector<uint8_t> image = LayImage(size, 7);
    EXPECT_EQ(Write(size, 200, 8), 0);
    EXPECT_EQ(ReadBack(200, 8, size), Prefix(image, size));
    EXPECT_EQ(MarkKind(203), kLateBad);
    EXPECT_EQ(SpareByte(203, 2, 0), 0x00);
    EXPECT_EQ(SpareByte(203, 3, 0), 0x00);
    EXPECT_EQ(CopyKinds(1023)[201], kInitialBad);
    EXPECT_EQ(CopyKinds(1023)[203], kLateBad);
    EXPECT_EQ(CopyKinds(1022)[203], kLateBad);
    for (uint32_t b : {206u, 207u}) {
        EXPECT_TRUE(BlockErased(b)) << b;
    }
    EXPECT_EQ(Printed("\r\ninitial bad block found. <block 201>"), 1);
    EXPECT_EQ(Printed("\r\nlate developed bad block found. <block 203>"), 1);
}

}  // namespace

// Whole runs of the default job on a flash with faults: factory-bad blocks in the partitions, and
// a page program failing inside the system software, then a clean run on the flash it left.
#include "Firmware.h"
#include "WholeRun.h"

namespace {

using namespace e2e;

bool Has(const std::vector<std::string> &console, const std::string &message)
{
    return std::find(console.begin(), console.end(), message) != console.end();
}

std::string Format(const char *format, uint32_t value)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(value));
    return buf;
}

// The default job, its record and its console, with the flash checked afterwards.
void ExpectDefaultJob(const host::RunReport &report, board::Board &board, const FlashExpectation &expected)
{
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.ExitStatus(), 0);
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(kDefaultFlags.begin(), kDefaultFlags.end()));
    ExpectImageMessages(report.console, expected.images, {});
    const std::vector<std::string> tail = ReportTail(expected.images, {});
    EXPECT_EQ(LastMessages(report.console, tail.size()), tail);

    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    ExpectFlashAfterRun(board, report, expected);
}

TEST(FlashFaults, FactoryBadBlocksArePassedOverInEveryPartition)
{
    // The first block of the table's and of the bootloader's partition, blocks amid and behind
    // the images' data, one in the first storage partition, and two in the top blocks that move
    // the bad block table's copies and the media partitions down.
    const std::vector<uint32_t> bad = {1, 3, 50, 100, 200, 330, 500, 1015, 1023};
    board::BoardOptions options;
    options.faultPlan = "bad=1,3,50,100,200,330,500,1015,1023";
    board::Board board(options);
    const host::RunReport report = RunOnBoard(board, fwtest::FirmwareBin(), fwtest::FirmwareElf());

    FlashExpectation expected;
    expected.images = ReadCarriedImages(fwtest::FirmwareElf());
    expected.factoryBad.insert(bad.begin(), bad.end());
    // Calibration data grown past block 1015 below the three top blocks kept for the table.
    expected.media = {{{335, 571}, {906, 0}, {906, 88}, {994, 13}, {1007, 14}}};
    ExpectDefaultJob(report, board, expected);

    const std::vector<std::string> &console = report.console;
    for (uint32_t b : bad) {
        EXPECT_TRUE(Has(console, Format("\r\nInitial bad block found at %d.", b))) << b;
        EXPECT_TRUE(Has(console, Format("\r\nErase failed!! (%d)", b))) << b;
    }
    // Skipped by the image writer: the images' blocks, the table's on every table write, and the
    // blocks behind an image that are only erased.
    for (uint32_t b : {1u, 3u, 50u, 100u, 200u, 330u}) {
        EXPECT_TRUE(Has(console, Format("\r\ninitial bad block found. <block %d>", b))) << b;
    }
    EXPECT_FALSE(Has(console, Format("\r\ninitial bad block found. <block %d>", 500)));
}

TEST(FlashFaults, ProgramFailureInTheSystemSoftwareThenACleanRunFindsTheTable)
{
    TempDir dir;
    const std::vector<CarriedImage> images = ReadCarriedImages(fwtest::FirmwareElf());
    board::BoardOptions options;
    options.nandImage = dir / "fwprog.nand";
    options.faultPlan = "program-fail=30:5";  // the eighth block of the system software
    {
        board::Board board(options);
        const host::RunReport report = RunOnBoard(board, fwtest::FirmwareBin(), fwtest::FirmwareElf());

        // Block 30 marked in pages 2 and 3, both table copies written with it, and the data that
        // block was to hold written again from block 31 on.
        FlashExpectation expected;
        expected.images = images;
        expected.marked = {{30, 5}};
        expected.bbtCopies = FlashExpectation::Copies{1023, 1022};
        ExpectDefaultJob(report, board, expected);
        EXPECT_TRUE(Has(report.console, "\r\nprogram failed. <block 30, page 5>"));
        EXPECT_TRUE(Has(report.console, "\r\nlate developed bad block found. <block 30>"));
        EXPECT_FALSE(report.reprograms.empty()) << "the marks are programmed over the data pages";
    }

    // The clean run loads the table instead of scanning, reclaims block 30 in its erase pass and
    // leaves the flash of a run that never met a fault.
    options.faultPlan = "";
    board::Board board(options);
    const host::RunReport report = RunOnBoard(board, fwtest::FirmwareBin(), fwtest::FirmwareElf());
    FlashExpectation expected;
    expected.images = images;
    ExpectDefaultJob(report, board, expected);
    EXPECT_FALSE(Has(report.console, "\r\nScanning device to create bad blocks table."));
    EXPECT_TRUE(Has(report.console, "\r\nErase done!!"));
}

}  // namespace

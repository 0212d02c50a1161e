// Whole runs of firmware builds with test payloads: none at all, and the default images with a
// bootloader whose header carries a wrong CRC-32.
#include "Firmware.h"
#include "WholeRun.h"

namespace {

using namespace e2e;

TEST(TestPayloads, NoImageReportsNothingAndSucceeds)
{
    board::Board board;
    const host::RunReport report = RunOnBoard(board, FWPROG_VARIANT_NONE_BIN, FWPROG_VARIANT_NONE_ELF);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.ExitStatus(), 0);
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(15, 0));

    // From the erase pass straight to the report heading, without a row.
    const std::vector<std::string> tail = {"\r\nErase done!!", "\r\n------ Report ------\r\n",
                                           "\r\n\t- Program Terminated: SUCCESS -\r\n",
                                           "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n"};
    ASSERT_GE(report.console.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(report.console.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                       report.console.end()),
              tail);
    for (const std::string &message : report.console) {
        EXPECT_EQ(message.find("code found"), std::string::npos) << message;
    }

    // Nothing written after the erase pass: not even a table.
    const Flash flash = FlashOf(board);
    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    ExpectOnlyMarkerReprograms(report.reprograms, flash);
    const std::vector<std::string> problems = FlashProblems(flash, FlashExpectation{});
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

TEST(TestPayloads, BootloaderWithAWrongCrcFailsAloneAndTheLaterImagesAreWritten)
{
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_BLD_BAD_CRC_ELF);
    ASSERT_EQ(images.size(), 5u);
    const CarriedImage &bld = images[1];
    ASSERT_EQ(bld.kind, "bld");
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, bld.blob.data() + kImageHeaderBytes, bld.header.imgLen));
    ASSERT_NE(bld.header.crc32, crc) << "the payload's premise";

    board::Board board;
    const host::RunReport report = RunOnBoard(board, FWPROG_VARIANT_BLD_BAD_CRC_BIN, FWPROG_VARIANT_BLD_BAD_CRC_ELF);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.ExitStatus(), 1) << "a failed partition";
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);
    std::array<uint32_t, 15> flags = kDefaultFlags;
    flags[2] = 0x03012900;  // code -3: the CRC-32 check
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(flags.begin(), flags.end()));

    const std::set<int> failed = {2};
    ExpectImageMessages(report.console, images, failed);
    const std::vector<std::string> tail = ReportTail(images, failed);
    ASSERT_GE(report.console.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(report.console.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                       report.console.end()),
              tail);
    char mismatch[64];
    std::snprintf(mismatch, sizeof mismatch, "0x%08x != 0x%08x failed!", crc, bld.header.crc32);
    const std::vector<std::string> refusal = {"\r\nProgram Bootloader to NAND flash ...", "\r\nverifying image crc ...",
                                              mismatch, "\r\nfailed\n"};
    EXPECT_NE(std::search(report.console.begin(), report.console.end(), refusal.begin(), refusal.end()),
              report.console.end())
        << "the bootloader's refusal";

    // The bootloader's partition stays erased and its entry valid but empty; the rest as usual.
    const Flash flash = FlashOf(board);
    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    ExpectOnlyMarkerReprograms(report.reprograms, flash);
    FlashExpectation expected;
    expected.images = images;
    expected.refused = failed;
    const std::vector<std::string> problems = FlashProblems(flash, expected);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

}  // namespace

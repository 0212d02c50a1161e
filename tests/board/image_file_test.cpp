// The NAND image file: nanddump layout, kept across boards, created erased when missing, refused
// (and left alone) when it has the wrong size; and the host tool's --nand and --faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board.h"
#include "Firmware.h"
#include "TempDir.h"
#include "fio_host_driver.h"

namespace {

namespace fs = std::filesystem;
namespace nand = board::nand;
using testing::HasSubstr;

using fwtest::TempDir;

board::BoardOptions WithImage(const std::string &path, const std::string &plan = "")
{
    board::BoardOptions o;
    o.nandImage = path;
    o.faultPlan = plan;
    return o;
}

// Gives back n bytes in every case. Bytes the read does not reach stay zero, which is why the
// tests that look for a 0x00 mark first assert the size of the file.
std::vector<uint8_t> FileBytes(const std::string &path, uint64_t offset, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(n));
    return bytes;
}

// Builds a board and drops it again at once. A board that is accepted yields a text that none of
// the expected substrings match, so a missing refusal fails the caller's check.
std::string Throws(const board::BoardOptions &options)
{
    try {
        board::Board b(options);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(accepted)";
}

// An arbitrary page well inside the device. With 64 pages to a block it is page 123 * 64 + 45 =
// 7917, and at 2112 bytes a page it starts at byte 16720704 of the file.
constexpr uint32_t kBlock = 123, kPage = 45;
// DRAM addresses clear of the driver's own descriptors at 0x00800000 and its scratch from
// 0x00900000.
constexpr uint32_t kMainBuf = 0x00400000, kSpareBuf = 0x00480000;

TEST(NandImageFile, ProgrammedPageSurvivesCloseAndReopen)
{
    TempDir dir("nand");
    const std::string image = dir / "flash.nand";
    std::vector<uint8_t> main(nand::kMainBytes), spare(nand::kSpareBytes, 0xFF);
    std::mt19937 rng(9);
    for (auto &b : main) {
        b = static_cast<uint8_t>(rng());
    }
    // Byte 1 of the first spare chunk lies ahead of the parity bytes, so the value must come back
    // unchanged from the read at the end.
    spare[1] = 0x42;
    std::vector<uint8_t> stored;
    {
        // This board lives in its own scope because an image can belong to one board at a time. It
        // has to be gone before the file is inspected and opened again.
        board::Board b(WithImage(image, "bad=5"));
        EXPECT_TRUE(b.nand().image().Created());
        fiotest::HostDriver d(b);
        d.BringUp();
        b.machine().Write(kMainBuf, main.data(), main.size());
        b.machine().Write(kSpareBuf, spare.data(), spare.size());
        // The area with ECC makes Transfer switch BCH on. Both lengths are nonzero, so neither
        // side goes through the driver's scratch buffers.
        d.Transfer(true, fiotest::kAreaAllEcc, {kBlock, kPage, 1}, {kMainBuf, kSpareBuf, 2048, 64});
        // The expected bytes come from the cells and not from the two buffers, because programming
        // with ECC puts parity into the spare area. They are copied out here since the pointer is
        // of no use once the board is gone.
        const uint8_t *cells = b.nand().Cells(kBlock * nand::kPagesPerBlock + kPage);
        stored.assign(cells, cells + nand::kPageBytes);
    }
    // Stops the test here on a wrong size, as the reads at fixed offsets below would then mean
    // nothing.
    ASSERT_EQ(fs::file_size(image), nand::kImageBytes);
    // nanddump with OOB: page after page, main bytes then spare bytes.
    const uint64_t offset = (uint64_t{kBlock} * nand::kPagesPerBlock + kPage) * nand::kPageBytes;
    EXPECT_EQ(FileBytes(image, offset, nand::kPageBytes), stored);
    // Page 44 was not programmed, so a layout shifted by one page would show up here.
    EXPECT_EQ(FileBytes(image, offset - nand::kPageBytes, nand::kPageBytes),
              std::vector<uint8_t>(nand::kPageBytes, 0xFF))
        << "the page before is erased";
    // With 64 pages of 2112 bytes to a block, this is byte 5 * 135168 + 2048 = 677888, the first
    // spare byte of the block's page 0.
    EXPECT_EQ(FileBytes(image, 5 * nand::kBlockBytes + nand::kMainBytes, 1)[0], 0x00)
        << "factory mark of block 5 written when the file was created";

    // The plan now names block 6 and no longer block 5. The mark on block 5 can therefore come
    // only from the file, and the one on block 6 only from this plan.
    board::Board again(WithImage(image, "bad=6"));
    EXPECT_FALSE(again.nand().image().Created());
    EXPECT_TRUE(again.nand().HasFactoryMark(6)) << "a plan's bad block is marked in a kept image too";
    EXPECT_TRUE(again.nand().HasFactoryMark(5));
    fiotest::HostDriver d(again);
    d.BringUp();
    // Reads into other addresses than the ones used for programming, and through the same ECC
    // path.
    const fiotest::Completion r = d.Transfer(false, fiotest::kAreaAllEcc, {kBlock, kPage, 1},
                                             {kMainBuf + 0x10000, kSpareBuf + 0x1000, 2048, 64});
    EXPECT_EQ(r.eccRpt, 0u);
    EXPECT_EQ(again.machine().ReadBytes(kMainBuf + 0x10000, 2048), main);
    EXPECT_EQ(again.machine().ReadBytes(kSpareBuf + 0x1000, 2)[1], 0x42);
    // Erase returns the whole status word, so the device's byte is masked out. 0xE1 is ready (bits
    // 5 and 6), not write-protected (bit 7) and failed (bit 0).
    EXPECT_EQ(d.Erase(6) & 0xFF, 0xE1u) << "a plan's bad block fails in an old image too";
}

TEST(NandImageFile, WrongSizedOrUnusableFilesAreRefusedAndLeftAlone)
{
    TempDir dir("nand");
    const std::string small = dir / "small.nand";
    // The temporary stream is closed at the end of the statement, so all 4096 bytes are in the
    // file before a board looks at it.
    std::ofstream(small, std::ios::binary) << std::string(4096, 'x');
    EXPECT_THAT(Throws(WithImage(small)), HasSubstr("is 4096 bytes, but an image of this device is "
                                                    "138412032 bytes"));
    EXPECT_EQ(fs::file_size(small), 4096u) << "never truncated";
    EXPECT_EQ(FileBytes(small, 0, 4), (std::vector<uint8_t>{'x', 'x', 'x', 'x'})) << "never overwritten";

    const std::string big = dir / "big.nand";
    {
        // resize_file needs an existing file, hence the empty one first. One byte too many is
        // enough to show that the size must match exactly.
        std::ofstream(big, std::ios::binary).close();
        fs::resize_file(big, nand::kImageBytes + 1);
    }
    EXPECT_THAT(Throws(WithImage(big)), HasSubstr("refusing to use it"));
    EXPECT_EQ(fs::file_size(big), nand::kImageBytes + 1);

    EXPECT_THAT(Throws(WithImage(dir / "")), HasSubstr("NAND image"));  // a directory
    EXPECT_THAT(Throws(WithImage(dir / "no/such/dir/flash.nand")), HasSubstr("does not exist"));

    // A malformed plan is refused before anything is created.
    EXPECT_THAT(Throws(WithImage(dir / "new.nand", "bad=5;oops")), HasSubstr("unknown fault \"oops\""));
    EXPECT_FALSE(fs::exists(dir / "new.nand"));

    // One image, one board.
    board::Board first(WithImage(dir / "shared.nand"));
    // The first board is still alive here and holds the image. Ending it earlier would make this
    // open succeed, as the reopening in the test above does.
    EXPECT_THAT(Throws(WithImage(dir / "shared.nand")), HasSubstr("in use by another board"));
}

TEST(NandImageFile, HostToolKeepsTheImageAndCountsTheFaults)
{
    TempDir dir("nand");
    const std::string image = dir / "run.nand";
    // The build without payload: the file and the faults are the subject, not the images.
    const std::string run = fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN + " --nand " +
                            image + " --json " + (dir / "run.json");
    // Whatever the programmer does with the flash, the run must end properly (status 0 or 1),
    // the marks are written into the new file and counted, and the summary names the image.
    auto json = [&] {
        // Parsed afresh on each call, because the second run writes its summary to the same path.
        std::ifstream in(dir / "run.json");
        return nlohmann::json::parse(in);
    };
    std::string out;
    // The single quotes keep the shell from taking the semicolon as the end of the command, and
    // 2>&1 brings error output into the captured text.
    EXPECT_LT(fwtest::RunCommand(run + " --faults 'bad=5;marked=9' 2>&1", &out), 2) << out;
    EXPECT_THAT(out, HasSubstr("NAND image: " + image + " (created erased)"));
    EXPECT_THAT(out, HasSubstr("faults injected: "));
    EXPECT_THAT(out, HasSubstr("board clock: "));
    nlohmann::json summary = json();
    EXPECT_TRUE(summary.at("faults").at("total").is_number());
    EXPECT_EQ(summary.at("faults").at("marked"), 1);
    // Only a lower bound: writing the mark counts once, and each erase or program the firmware
    // tries on block 5 adds to it.
    EXPECT_GE(summary.at("faults").at("bad"), 1);
    EXPECT_TRUE(summary.at("board_clock_ns").is_number());
    EXPECT_EQ(summary.at("nand_image"), image);
    ASSERT_EQ(fs::file_size(image), nand::kImageBytes);
    EXPECT_EQ(FileBytes(image, 5 * nand::kBlockBytes + nand::kMainBytes, 1)[0], 0x00)
        << "block 5's factory mark, which no erase can remove";

    // The second run finds the file: nothing is created or marked.
    EXPECT_LT(fwtest::RunCommand(run + " --faults 'marked=10' 2>&1", &out), 2) << out;
    // The newline straight after the path proves that the note about creation is absent.
    EXPECT_THAT(out, HasSubstr("NAND image: " + image + "\n"));
    // A marked item takes effect only when the file is created, unlike a bad item, whose mark is
    // also written into a kept image.
    EXPECT_EQ(json().at("faults").at("marked"), 0);

    // Status 2 is kept for a run that could not start properly, so it is told apart from the 0 or
    // 1 accepted above. The item lacks its bit count; a complete one looks like 1:2:3x4.
    EXPECT_EQ(fwtest::RunCommand(run + " --faults 'flip=1:2:3' 2>&1", &out), 2);
    EXPECT_THAT(out, HasSubstr("fault plan item \"flip=1:2:3\": \"3\" is not of the form SECTORxBITS"));
}

}  // namespace

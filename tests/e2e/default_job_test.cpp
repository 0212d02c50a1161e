// The default job as a user runs it: the host tool with the build's image on a flash file, fresh
// and then again on the flash it left.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>

#include "Firmware.h"
#include "WholeRun.h"

namespace {

using namespace e2e;

nlohmann::json ReadJson(const std::string &path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

std::vector<board::nand::Reprogram> Reprograms(const nlohmann::json &json)
{
    std::vector<board::nand::Reprogram> out;
    for (const auto &p : json.at("reprograms").at("pages")) {
        out.push_back({p.at(0).get<uint32_t>(), p.at(1).get<uint32_t>(), p.at(2).get<uint32_t>()});
    }
    return out;
}

// `lines` appear in `text` as whole lines, in this order.
void ExpectLinesInOrder(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "no line \"" << line << "\" (in order) in:\n" << text.substr(at, 2000);
        at = found + line.size() + 1;
    }
}

class DefaultJob : public ::testing::Test {
protected:
    DefaultJob() : images_(ReadCarriedImages(fwtest::FirmwareElf())) { expected_.images = images_; }

    // One run of the host tool on the flash file; checks what it prints and its summary.
    nlohmann::json Run(const std::string &name)
    {
        std::string out;
        const std::string json = dir_ / (name + ".json");
        const int status = fwtest::RunCommand(fwtest::HostTool() + " run --image " + fwtest::FirmwareBin() +
                                                  " --nand " + nand_ + " --json " + json + " 2>&1",
                                              &out);
        EXPECT_EQ(status, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);

        // Into a pipe every message ends its line: the rows, the verdict and the summary.
        std::vector<std::string> lines;
        for (const CarriedImage &image : images_) {
            lines.push_back("Program " + std::string(kPartitionNames[image.partition]) + " to NAND flash ...");
            lines.push_back("progress: 100");
        }
        lines.push_back("------ Report ------");
        for (const CarriedImage &image : images_) {
            char row[64];
            std::snprintf(row, sizeof row, "%-26s:\tsuccess", kPartitionNames[image.partition]);
            lines.push_back(row);
        }
        lines.insert(lines.end(), {"\t- Program Terminated: SUCCESS -", "ended: jump-to-zero",
                                   "pages programmed again since their erase: 0", "Magic        0xB0329AC3 (ok)",
                                   "Flag[ 0]     0x00001100  length 0x001100  code 0",
                                   "Flag[ 6]     0x0039D900  length 0x39D900  code 0", "exit status: 0"});
        ExpectLinesInOrder(out, lines);

        const nlohmann::json j = ReadJson(json);
        EXPECT_EQ(j.at("ended"), "jump-to-zero");
        EXPECT_EQ(j.at("exit_status"), 0);
        EXPECT_EQ(j.at("result").at("magic"), kResultMagic);
        EXPECT_EQ(j.at("result").at("bad_block_info"), 0u);
        EXPECT_EQ(j.at("result").at("flag").get<std::vector<uint32_t>>(),
                  std::vector<uint32_t>(kDefaultFlags.begin(), kDefaultFlags.end()));
        EXPECT_EQ(j.at("faults").at("total"), 0);
        EXPECT_EQ(j.at("flash_errors").at("count"), 0);

        const auto console = j.at("console").get<std::vector<std::string>>();
        ExpectImageMessages(console, images_, {});
        const std::vector<std::string> tail = ReportTail(images_, {});
        EXPECT_EQ(LastMessages(console, tail.size()), tail);
        return j;
    }

    TempDir dir_;
    const std::string nand_ = dir_ / "fwprog.nand";
    std::vector<CarriedImage> images_;
    FlashExpectation expected_;
};

TEST_F(DefaultJob, FreshFlashThenAgainOnTheFlashItLeft)
{
    ASSERT_EQ(images_.size(), 5u);
    for (const CarriedImage &image : images_) {
        EXPECT_EQ(image.header.verNum, 0x01010000u) << image.kind;
    }

    const nlohmann::json first = Run("first");
    EXPECT_TRUE(Reprograms(first).empty());
    const Flash left = Flash::FromFile(nand_);
    const std::vector<std::string> problems = FlashProblems(left, expected_);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
    ExpectOnlyMarkerReprograms(Reprograms(first), left);
    // The records as the booting software reads them (the byte comparison above covers them too).
    const PartTable table = ReadPartTable(left, 1);
    for (const CarriedImage &image : images_) {
        const PartEntry &e = table.part[image.partition];
        const ImageHeader &h = image.header;
        EXPECT_TRUE(e.Valid()) << image.kind;
        EXPECT_EQ((std::array{e.crc32, e.verNum, e.verDate, e.imgLen, e.memAddr, e.flag}),
                  (std::array{h.crc32, h.verNum, h.verDate, h.imgLen, h.memAddr, h.flag}))
            << image.kind;
    }
    for (int id : {1, 3, 7, 8, 9}) {
        EXPECT_TRUE(table.part[id].ValidEmpty()) << id << (id == 9 ? ": voided, then written empty" : "");
    }
    // The media partitions' entries: zeros without a magic.
    EXPECT_TRUE(std::all_of(table.bytes.begin() + 28 * 10, table.bytes.begin() + 28 * 15,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(table.paramMagic, kPartMagic);
    const Meta meta = ReadMeta(left, 1);
    EXPECT_EQ(meta.magic, kMetaMagic);
    EXPECT_EQ(meta.crc32, meta.ComputedCrc());
    EXPECT_EQ(meta.part[4].startBlk, 23u);
    EXPECT_EQ(meta.part[4].numBlks, 64u);
    EXPECT_EQ(meta.part[12].name, "Index for Video Recording");
    EXPECT_EQ(meta.part[10].startBlk, 335u);
    EXPECT_EQ(meta.part[10].numBlks, 573u);

    const auto console = first.at("console").get<std::vector<std::string>>();
    EXPECT_EQ(std::count(console.begin(), console.end(), "\r\tVersion:\t1.1.0\n"), 5);

    // The flash it left has no table copy (the erase pass erased them and nothing marked a block
    // afterwards), so the second run scans again and does exactly what the first did.
    const nlohmann::json second = Run("second");
    EXPECT_EQ(second.at("console"), first.at("console"));
    EXPECT_TRUE(Reprograms(second).empty());
    const Flash again = Flash::FromFile(nand_);
    uint32_t differing = 0;
    for (uint32_t page = 0; page < kBlocks * kPagesPerBlock; page++) {
        const uint32_t block = page / kPagesPerBlock, p = page % kPagesPerBlock;
        differing += std::memcmp(left.Main(block, p), again.Main(block, p), kPageBytes) != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "pages that the second run left otherwise";
}

}  // namespace

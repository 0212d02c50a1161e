// The campaign's judge: a flash laid down by hand (images in the board's layout, table copies,
// bad-block bytes) and the facts of a run, each row with the verdict it must get. A judge that
// cannot see a corruption would make every campaign pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Campaign.h"
#include "Firmware.h"

namespace {

using flashread::kBlocks;
using flashread::kMainBytes;
using flashread::kPageBytes;
using flashread::kPagesPerBlock;

class Cells {
public:
    Cells() : bytes_(uint64_t{kBlocks} * kPagesPerBlock * kPageBytes, 0xFF) {}
    uint8_t *Page(uint32_t block, uint32_t page)
    {
        return bytes_.data() + (uint64_t{block} * kPagesPerBlock + page) * kPageBytes;
    }
    flashread::Flash Flash()
    {
        return flashread::Flash([this](uint32_t page) { return bytes_.data() + uint64_t{page} * kPageBytes; });
    }
    // Data page after page over the blocks from `block` on, passing over `skip`.
    void Lay(uint32_t block, const std::vector<uint8_t> &data, const std::vector<uint32_t> &skip = {})
    {
        for (size_t at = 0; at < data.size(); block++) {
            if (std::find(skip.begin(), skip.end(), block) != skip.end()) {
                continue;
            }
            for (uint32_t p = 0; p < kPagesPerBlock && at < data.size(); p++) {
                const size_t n = std::min<size_t>(kMainBytes, data.size() - at);
                std::memcpy(Page(block, p), data.data() + at, n);
                at += n;
            }
        }
    }
    // A table copy in page 0: the entries complemented, 2 bits per block, the signature at
    // spare byte 1.
    void Copy(uint32_t block, bool mirror, const std::vector<uint32_t> &lateBad)
    {
        uint8_t *page = Page(block, 0);
        for (uint32_t b : lateBad) {
            page[b / 4] = static_cast<uint8_t>(page[b / 4] & ~(1u << (2 * (b % 4))));
        }
        std::memcpy(page + kMainBytes + 1, mirror ? "3tbB" : "Bbt2", 4);
    }
    void Mark(uint32_t block) { Page(block, 2)[kMainBytes] = 0x00; }

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Data(size_t n, uint8_t seed)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) {
        d[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 11));
    }
    return d;
}

class JudgeTest : public ::testing::Test {
protected:
    JudgeTest()
    {
        // Two images: a bootloader of a block and a half, system software of three blocks.
        images_ = {{2, 0x31100, Data(200001, 7)}, {4, 0x61900, Data(3 * 131072 + 5, 9)}};
        facts_.run.ended = board::Ended::JumpToZero;
        facts_.recordRead = true;
        facts_.magic = 0xB0329AC3;
        facts_.flag[2] = 0x031100;
        facts_.flag[4] = 0x061900;
    }
    campaign::Verdict Judge() { return campaign::Judge(cells_.Flash(), images_, facts_); }
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> k;
        for (const auto &v : Judge().violations) {
            k.push_back(v.kind);
        }
        return k;
    }

    Cells cells_;
    std::vector<campaign::CarriedImage> images_;
    campaign::RunFacts facts_;
};

TEST_F(JudgeTest, ImagesInTheirPartitionsPass)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    const campaign::Verdict v = Judge();
    EXPECT_EQ(v.written, 2);
    EXPECT_EQ(v.failed, 0);
    EXPECT_TRUE(v.violations.empty());
}

TEST_F(JudgeTest, AWrongByteOrAShortImageIsASilentCorruption)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    cells_.Page(24, 7)[100] ^= 0x01;
    const auto v = Judge().violations;
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].kind, "silent-corruption");
    EXPECT_NE(v[0].detail.find("partition 4"), std::string::npos) << v[0].detail;
    EXPECT_NE(v[0].detail.find("block 24"), std::string::npos) << v[0].detail;

    // The same image reported failed is not judged.
    facts_.flag[4] |= 0x01000000;
    EXPECT_TRUE(Judge().violations.empty());
    EXPECT_EQ(Judge().failed, 1);

    // A written bootloader whose partition has too few good blocks for it.
    facts_.flag[4] &= 0x00FFFFFF;
    cells_.Page(24, 7)[100] ^= 0x01;
    for (uint32_t b = 3; b < 7; b++) {
        cells_.Mark(b);
    }
    EXPECT_EQ(Kinds(), std::vector<std::string>{"silent-corruption"});
}

TEST_F(JudgeTest, TheBadBlocksComeFromTheMainCopyElseTheMirrorElseTheMarks)
{
    // The system software passes over block 24, which holds a stale half-written block's data.
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data, {24});
    std::memset(cells_.Page(24, 0), 0x5A, kMainBytes);
    EXPECT_EQ(Kinds(), std::vector<std::string>{"silent-corruption"}) << "no copy, no mark";

    cells_.Mark(24);
    EXPECT_TRUE(Kinds().empty()) << "the mark declares it";

    cells_.Copy(1022, true, {24});
    cells_.Copy(1023, false, {});
    EXPECT_EQ(Kinds(), std::vector<std::string>{"silent-corruption"})
        << "the main copy wins over the mirror and the mark, and it says block 24 is good";

    std::memset(cells_.Page(1023, 0) + kMainBytes, 0xFF, 8);
    EXPECT_TRUE(Kinds().empty()) << "without the main copy, the mirror";
}

TEST_F(JudgeTest, TheRunMustEndWithTheJumpAndTheRecord)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    const struct {
        board::Ended ended;
        const char *kind;
    } rows[] = {{board::Ended::Budget, "hang"},
                {board::Ended::Halt, "halt"},
                {board::Ended::Exception, "exception"},
                {board::Ended::BusError, "bus-error"},
                {board::Ended::EmuError, "emulator-error"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        facts_.run.ended = row.ended;
        facts_.recordRead = false;
        EXPECT_EQ(Kinds(), (std::vector<std::string>{row.kind, "record"}));
    }
    facts_.run.ended = board::Ended::JumpToZero;
    facts_.recordRead = true;
    facts_.magic = 0xB0329AC2;
    EXPECT_EQ(Kinds(), std::vector<std::string>{"record"});
    facts_.magic = 0xB0329AC3;
    facts_.flag[2] = 0x031000;  // not the blob length
    facts_.flag[9] = 1;         // a partition not fed
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"record", "record"}));
}

TEST_F(JudgeTest, OnlyTheMarkerPagesOfAMarkedBlockMayBeProgrammedAgain)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    facts_.markedBlocks = {40};
    facts_.reprograms = {{40, 2, 2}, {40, 3, 3}};
    EXPECT_TRUE(Kinds().empty());
    facts_.reprograms = {{40, 4, 2}, {41, 2, 2}};
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"reprogram", "reprogram"}));
}

// The campaign's variant itself, without faults and with the plans of a few seeds: the judge
// reads what a real run leaves.
TEST(CampaignRun, TheVariantPassesWithoutFaultsAndPlansAreFixedBySeed)
{
    const campaign::Program program{FWPROG_VARIANT_CAMPAIGN_BIN, FWPROG_VARIANT_CAMPAIGN_ELF};
    const campaign::Outcome o = campaign::RunOne(program, 0, "", 600'000'000, 60'000'000);
    EXPECT_EQ(o.ended, board::Ended::JumpToZero) << o.detail;
    EXPECT_EQ(o.verdict.written, 5);
    EXPECT_TRUE(o.verdict.violations.empty());

    EXPECT_EQ(campaign::MakePlan(17), campaign::MakePlan(17));
    EXPECT_NE(campaign::MakePlan(17), campaign::MakePlan(18));
    bool eccFlip = false;
    for (uint64_t seed = 1; seed <= 200; seed++) {
        EXPECT_NO_THROW(board::nand::Faults::Parse(campaign::MakePlan(seed))) << campaign::MakePlan(seed);
        eccFlip = eccFlip || campaign::MakePlan(seed).find("ecc-flip=") != std::string::npos;
    }
    EXPECT_TRUE(eccFlip) << "parity-byte flips are among the faults drawn";
}

// A plan that does not parse is refused before any run, with the parser's reason.
TEST(CampaignTool, APlanThatDoesNotParseIsAUsageError)
{
    std::string out;
    EXPECT_EQ(fwtest::RunCommand(std::string(FWPROG_CAMPAIGN) + " --plan 'bad=abc' --seed 3 2>&1", &out), 2);
    EXPECT_EQ(out, "fwprog-campaign: --plan: fault plan item \"bad=abc\": block \"abc\" is not a decimal number\n");
}

}  // namespace

// The campaign's judge: a flash laid down by hand (images in the board's layout, table copies,
// bad-block bytes, the partition table and meta record of a clean run) and the facts of a run,
// each row with the verdict it must get; and the records of real runs with a wrong layout planted
// in them. A judge that cannot see a corruption would make every campaign pass.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>

#include "Campaign.h"
#include "Firmware.h"
#include "Layout.h"
#include "fio/Bch.h"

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
    // Data page after page over the blocks from `block` on, passing over `skip`, each page with
    // the controller's parity as a program leaves it.
    void Lay(uint32_t block, const std::vector<uint8_t> &data, const std::vector<uint32_t> &skip = {})
    {
        for (size_t at = 0; at < data.size(); block++) {
            if (std::find(skip.begin(), skip.end(), block) != skip.end()) {
                continue;
            }
            for (uint32_t p = 0; p < kPagesPerBlock && at < data.size(); p++) {
                const size_t n = std::min<size_t>(kMainBytes, data.size() - at);
                std::memcpy(Page(block, p), data.data() + at, n);
                Seal(block, p);
                at += n;
            }
        }
    }
    void Seal(uint32_t block, uint32_t page)
    {
        board::Bch::Get().EncodeSectors(Page(block, page), Page(block, page) + kMainBytes, 4);
    }
    std::vector<uint8_t> &bytes() { return bytes_; }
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

campaign::CarriedImage Image(int part, uint32_t blobLength, std::vector<uint8_t> data)
{
    campaign::CarriedImage image{part, blobLength, {}, std::move(data)};
    image.header = {static_cast<uint32_t>(crc32_z(0, image.data.data(), image.data.size())), 0x01010000, 0x07E80601,
                    static_cast<uint32_t>(image.data.size()), 0, 0, 0xA324EB90};
    return image;
}

std::array<std::array<uint32_t, 6>, campaign::kFirmwareParts> Headers(const std::vector<campaign::CarriedImage> &images)
{
    std::array<std::array<uint32_t, 6>, campaign::kFirmwareParts> h{};
    for (const auto &image : images) {
        std::copy_n(image.header.begin(), 6, h[static_cast<size_t>(image.part)].begin());
    }
    return h;
}

// The layout records as the firmware keeps them in memory.
std::array<uint32_t, 45> Words(const campaign::Layout &l)
{
    std::array<uint32_t, 45> w{};
    for (size_t id = 0; id < 10; id++) {
        w[id] = l.firmware[id].startBlk;
        w[10 + id] = l.firmware[id].numBlks;
    }
    for (size_t k = 0; k < 5; k++) {
        w[20 + k] = l.media.startBlk[k];
        w[25 + k] = l.media.numBlks[k];
        w[30 + k] = l.media.rsvBlk[k];
        w[35 + k] = l.media.numZones[k];
        w[40 + k] = l.media.numTrlBlks[k];
    }
    return w;
}

std::vector<std::string> KindsOf(const std::vector<campaign::Violation> &violations)
{
    std::vector<std::string> k;
    for (const auto &v : violations) {
        k.push_back(v.kind);
    }
    return k;
}

std::string Details(const std::vector<campaign::Violation> &violations)
{
    std::string s;
    for (const auto &v : violations) {
        s += v.kind + ": " + v.detail + "\n";
    }
    return s;
}

std::set<std::string> KindSet(const std::vector<campaign::Violation> &violations)
{
    const auto k = KindsOf(violations);
    return {k.begin(), k.end()};
}

class JudgeTest : public ::testing::Test {
protected:
    JudgeTest()
    {
        // Two images: a bootloader of a block and a half, system software of three blocks.
        images_ = {Image(2, 0x31100, Data(200001, 7)), Image(4, 0x61900, Data(3 * 131072 + 5, 9))};
        facts_.run.ended = board::Ended::JumpToZero;
        facts_.recordRead = true;
        facts_.magic = 0xB0329AC3;
        facts_.flag[2] = 0x031100;
        facts_.flag[4] = 0x061900;
        // A clean run on a flash without bad blocks: the bootloader's entry finds the erased table
        // and rebuilds it, the system software's keeps it, the erase of partition 9 voids entry 9.
        facts_.console = {"\r\n----------------------------------------------------------------\r\n",
                          "\r Bootloader code found in firmware!\n",
                          "\r\nPTB on flash is outdated, sanitizing ...",
                          "\r\nprogram ok\n\n",
                          "\r System Software code found in firmware!\n",
                          "\r\nerase Linux Hibernation Image ...",
                          "Done",
                          "\r\nprogram ok\n\n",
                          "\r\n------ Report ------\r\n"};
        facts_.tableAtLayout = campaign::BlockKinds{};
        layout_ = campaign::ComputeLayout(campaign::BlockKinds{});
        facts_.layoutRecords = Words(layout_);
        LayTable({2, 4});
        LayMeta(campaign::ExpectedMeta(layout_));
    }
    campaign::Verdict Judge() { return campaign::Judge(cells_.Flash(), images_, facts_); }
    std::vector<std::string> Kinds() { return KindsOf(Judge().violations); }

    void LayTable(std::initializer_list<int> held)
    {
        campaign::TableState state;
        for (int p : held) {
            state.held[static_cast<size_t>(p)] = true;
        }
        const std::vector<uint8_t> table = campaign::ExpectedTable(state, Headers(images_));
        for (uint32_t page = 0; page < 2; page++) {
            std::memcpy(cells_.Page(1, page), table.data() + page * kMainBytes, kMainBytes);
            cells_.Seal(1, page);
        }
    }
    void LayMeta(const std::vector<uint8_t> &meta)
    {
        std::memcpy(cells_.Page(1, 2), meta.data(), meta.size());
        cells_.Seal(1, 2);
    }

    Cells cells_;
    std::vector<campaign::CarriedImage> images_;
    campaign::RunFacts facts_;
    campaign::Layout layout_;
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

    // The same image reported failed is not judged (and has no entry in the table).
    facts_.flag[4] |= 0x01000000;
    LayTable({2});
    EXPECT_TRUE(Judge().violations.empty());
    EXPECT_EQ(Judge().failed, 1);

    // A written bootloader whose partition has too few good blocks for it.
    facts_.flag[4] &= 0x00FFFFFF;
    LayTable({2, 4});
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

// The layout worked out from the rules, against the worked layouts of this board: no bad block;
// the top block and one inside the calibration window initial bad; the same two late developed
// (kept blocks grow, windows do not); no room left above the firmware partitions; a window that
// grows through a run of bad blocks until the next partition overlaps the firmware partitions.
TEST(Layout, WorkedLayoutsOfThisBoard)
{
    using flashread::Kind;
    struct Media {
        uint32_t start, num, rsv, zones, trl;
    };
    const struct {
        const char *name;
        std::function<void(campaign::BlockKinds &)> bad;
        Media media[5];  // Storage1, Storage2, index, user settings, calibration
    } rows[] = {
        {"none", [](campaign::BlockKinds &) {},
         {{335, 573, 24, 1, 16}, {908, 0, 0, 0, 0}, {908, 88, 24, 1, 16}, {996, 13, 5, 1, 0}, {1009, 13, 5, 1, 0}}},
        {"1023 and 1015 initial bad",
         [](campaign::BlockKinds &k) { k[1023] = k[1015] = Kind::InitialBad; },
         {{335, 571, 24, 1, 16}, {906, 0, 0, 0, 0}, {906, 88, 24, 1, 16}, {994, 13, 5, 1, 0}, {1007, 14, 5, 1, 0}}},
        {"1023 and 1015 late bad",
         [](campaign::BlockKinds &k) { k[1023] = k[1015] = Kind::LateBad; },
         {{335, 572, 24, 1, 16}, {907, 0, 0, 0, 0}, {907, 88, 24, 1, 16}, {995, 13, 5, 1, 0}, {1008, 13, 5, 1, 0}}},
        {"335 to 1023 bad",
         [](campaign::BlockKinds &k) { std::fill(k.begin() + 335, k.end(), Kind::InitialBad); },
         {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"340 to 1000 initial bad",
         [](campaign::BlockKinds &k) { std::fill(k.begin() + 340, k.begin() + 1001, Kind::InitialBad); },
         {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {247, 88, 24, 1, 16}, {335, 674, 5, 1, 0}, {1009, 13, 5, 1, 0}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        campaign::BlockKinds kinds{};
        row.bad(kinds);
        const campaign::Layout l = campaign::ComputeLayout(kinds);
        for (size_t id = 0; id < 10; id++) {
            EXPECT_EQ(l.firmware[id].startBlk, flashread::kFirmwareLayout[id].startBlk) << id;
            EXPECT_EQ(l.firmware[id].numBlks, flashread::kFirmwareLayout[id].numBlks) << id;
        }
        for (size_t k = 0; k < 5; k++) {
            const Media &m = row.media[k];
            EXPECT_EQ((std::array<uint32_t, 5>{l.media.startBlk[k], l.media.numBlks[k], l.media.rsvBlk[k],
                                               l.media.numZones[k], l.media.numTrlBlks[k]}),
                      (std::array<uint32_t, 5>{m.start, m.num, m.rsv, m.zones, m.trl}))
                << "media entry " << k;
            EXPECT_TRUE(l.media.decided[k]);
        }
    }

    // The reserve formula: zones of 1000 blocks, 24 per 1000 rounded up, at least the minimum.
    const struct {
        int numBlk, minRsv, zones, perZone;
    } reserves[] = {{8, 5, 1, 5}, {64, 24, 1, 24}, {300, 5, 1, 8}, {573, 24, 1, 24},
                    {1000, 24, 1, 24}, {1001, 24, 2, 24}, {2500, 5, 3, 20}};
    for (const auto &r : reserves) {
        const campaign::Reserve got = campaign::ReserveBlocks(r.numBlk, 1000, 24, r.minRsv);
        EXPECT_EQ(got.zones, r.zones) << r.numBlk;
        EXPECT_EQ(got.perZone, r.perZone) << r.numBlk;
    }
}

// Each image's entry as its outcome and the console allow: the entries of earlier images are lost
// only where the firmware says it could not read the table, a failed image has none, and a table
// that was read is not rebuilt.
TEST_F(JudgeTest, TheTableHoldsWhatTheRunsStepsAllow)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    const std::vector<std::string> clean = facts_.console;
    const auto at = [&clean](const std::string &after) {
        return std::find(clean.begin(), clean.end(), after) - clean.begin() + 1;
    };
    const struct {
        const char *name;
        std::initializer_list<int> held;
        std::vector<std::string> extra;  // inserted behind the system software's "code found"
        uint32_t bootloaderCode;
        std::vector<std::string> kinds;
    } rows[] = {
        {"both entries", {2, 4}, {}, 0, {}},
        {"the bootloader's entry lost", {4}, {}, 0, {"partition-table"}},
        {"lost after a failed read",
         {4},
         {"\r\nGet ptb failed", "\r\nCan't get ptb, erase it", "\r\nPTB on flash is outdated, sanitizing ..."},
         0,
         {}},
        {"a read table rebuilt", {4}, {"\r\nPTB on flash is outdated, sanitizing ..."}, 0, {"partition-table"}},
        {"a failed bootloader with an entry", {2, 4}, {}, 1, {"partition-table"}},
        {"a failed bootloader without one", {4}, {}, 1, {"partition-table"}},
        {"the system software's entry missing", {2}, {}, 0, {"partition-table"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        facts_.console = clean;
        facts_.console.insert(facts_.console.begin() + at("\r System Software code found in firmware!\n"),
                              row.extra.begin(), row.extra.end());
        facts_.flag[2] = 0x031100 | row.bootloaderCode << 24;
        LayTable(row.held);
        EXPECT_EQ(Kinds(), row.kinds) << Details(Judge().violations);
    }
}

// The meta record and the layout records against the judge's layout: a wrong range, a wrong
// name, a wrong reserve in memory, and a table at the layout that the records do not follow.
TEST_F(JudgeTest, TheRecordsHoldTheLayoutOfTheTableAtTheLayout)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    const std::vector<uint8_t> meta = campaign::ExpectedMeta(layout_);
    const auto refresh = [](std::vector<uint8_t> &m) {  // the record's own CRC-32 over its change
        std::memset(m.data() + 904, 0, 4);
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, m.data(), 948));
        std::memcpy(m.data() + 904, &crc, 4);
    };
    const struct {
        const char *name;
        std::function<void(std::vector<uint8_t> &, campaign::RunFacts &)> plant;
        std::set<std::string> kinds;
    } rows[] = {
        {"as laid", [](std::vector<uint8_t> &, campaign::RunFacts &) {}, {}},
        {"the index one block higher in the meta record",
         [&refresh](std::vector<uint8_t> &m, campaign::RunFacts &) { m[40 * 12]++, refresh(m); },
         {"layout"}},
        {"Storage2's name changed", [&refresh](std::vector<uint8_t> &m, campaign::RunFacts &) { m[40 * 11 + 15] = '3', refresh(m); },
         {"meta"}},
        {"a stale CRC-32", [](std::vector<uint8_t> &m, campaign::RunFacts &) { m[904] ^= 1; }, {"meta"}},
        {"a load region", [&refresh](std::vector<uint8_t> &m, campaign::RunFacts &) { m[792 + 21] = 0, refresh(m); },
         {"meta"}},
        {"the index's reserve in memory",
         [](std::vector<uint8_t> &, campaign::RunFacts &f) { (*f.layoutRecords)[30 + 2] = 23; },
         {"layout"}},
        {"the bootloader's range in memory",
         [](std::vector<uint8_t> &, campaign::RunFacts &f) { (*f.layoutRecords)[2] = 4; },
         {"layout"}},
        {"block 1015 initial bad at the layout, after faults",
         [](std::vector<uint8_t> &, campaign::RunFacts &f) {
             (*f.tableAtLayout)[1015] = flashread::Kind::InitialBad;
             f.faultsBeforeLayout = true;
         },
         {"layout"}},
        {"block 1015 initial bad at the layout without a fault or a mark",
         [](std::vector<uint8_t> &, campaign::RunFacts &f) { (*f.tableAtLayout)[1015] = flashread::Kind::InitialBad; },
         {"layout", "bad-block-table"}},
        {"the layout step never entered", [](std::vector<uint8_t> &, campaign::RunFacts &f) { f.tableAtLayout.reset(); },
         {"layout"}},
    };
    const campaign::RunFacts facts = facts_;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> m = meta;
        facts_ = facts;
        row.plant(m, facts_);
        LayMeta(m);
        EXPECT_EQ(KindSet(Judge().violations), row.kinds) << Details(Judge().violations);
    }
}

// A page that no read can return as programmed, through the plan's lasting flips in its main or
// parity bytes, is not written, whatever the run reported; six flipped bits the ECC corrects.
TEST_F(JudgeTest, LastingFlipsBeyondTheEccLeaveAPageUnread)
{
    cells_.Lay(3, images_[0].data);
    cells_.Lay(23, images_[1].data);
    const struct {
        const char *plan;
        std::vector<std::string> kinds;
    } rows[] = {
        {"ecc-flip=24:7:1x6", {}},
        {"flip=24:7:1x6", {}},
        {"random=3:0.5;ecc-flip=24:7:1x6", {}},
        {"ecc-flip=24:7:1x7", {"silent-corruption"}},
        {"flip=24:7:1x3;ecc-flip=24:7:1x4", {"silent-corruption"}},
        {"ecc-flip=40:7:1x40", {}},  // a page that holds no data
        {"ecc-flip=1:0:3x9", {"partition-table"}},
        // The meta record's page, which its writer must not take as written.
        {"ecc-flip=1:2:0x9", {"meta"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.plan);
        facts_.plan = row.plan;
        const campaign::Verdict v = Judge();
        EXPECT_EQ(KindsOf(v.violations), row.kinds) << Details(v.violations);
    }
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

// The records a real run leaves, over bad blocks that move the media partitions, pass; the same
// flash with a wrong layout, a wrong entry or a wrong meta record planted in it does not.
TEST(CampaignRun, AWrongLayoutPlantedInARealRunIsReported)
{
    const campaign::Program program{FWPROG_VARIANT_CAMPAIGN_BIN, FWPROG_VARIANT_CAMPAIGN_ELF};
    std::vector<uint8_t> cells;
    std::vector<campaign::CarriedImage> images;
    campaign::RunFacts facts;
    const campaign::Outcome o = campaign::RunOne(
        program, 0, "bad=1015,1023", 600'000'000, 60'000'000,
        [&](const flashread::Flash &flash, const std::vector<campaign::CarriedImage> &i, const campaign::RunFacts &f) {
            cells.resize(uint64_t{kBlocks} * kPagesPerBlock * kPageBytes);
            for (uint32_t page = 0; page < kBlocks * kPagesPerBlock; page++) {
                std::memcpy(cells.data() + uint64_t{page} * kPageBytes, flash.Main(page / kPagesPerBlock, page % kPagesPerBlock),
                            kPageBytes);
            }
            images = i;
            facts = f;
        });
    ASSERT_EQ(o.ended, board::Ended::JumpToZero) << o.detail;
    EXPECT_TRUE(o.verdict.violations.empty()) << Details(o.verdict.violations);
    EXPECT_TRUE(o.verdict.mediaMoved);
    EXPECT_TRUE(o.verdict.marksJudged) << "no fault fires before the layout";
    EXPECT_TRUE(o.verdict.metaJudged);
    const auto block = [&cells](uint32_t b, uint32_t p) { return cells.data() + (uint64_t{b} * kPagesPerBlock + p) * kPageBytes; };
    // The table and meta record are in block 1; calibration data at 1007 for 14 blocks.
    ASSERT_EQ(block(1, 2)[40 * 14], 1007 & 0xFF);
    ASSERT_EQ(block(1, 2)[40 * 14 + 4], 14);

    const struct {
        const char *name;
        uint32_t page, offset;
        uint8_t value;
        const char *kind;
    } rows[] = {
        {"calibration data one block lower", 2, 40 * 14, 1006 & 0xFF, "layout"},
        {"Storage1 a block longer", 2, 40 * 10 + 4, 572 & 0xFF, "layout"},
        {"the magic", 2, 600, 0xBE, "meta"},
        {"the bootloader's CRC-32 in its entry", 0, 28 * 2, 0, "partition-table"},
        {"entry 9 voided", 0, 28 * 9 + 24, 0xFF, "partition-table"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t *page = block(1, row.page);
        const uint8_t was = page[row.offset];
        page[row.offset] = row.value;
        board::Bch::Get().EncodeSectors(page, page + kMainBytes, 4);
        const flashread::Flash flash([&cells](uint32_t p) { return cells.data() + uint64_t{p} * kPageBytes; });
        const auto violations = campaign::Judge(flash, images, facts).violations;
        EXPECT_TRUE(KindSet(violations).count(row.kind)) << Details(violations);
        page[row.offset] = was;
        board::Bch::Get().EncodeSectors(page, page + kMainBytes, 4);
    }
}

// A plan that does not parse is refused before any run, with the parser's reason.
TEST(CampaignTool, APlanThatDoesNotParseIsAUsageError)
{
    std::string out;
    EXPECT_EQ(fwtest::RunCommand(std::string(FWPROG_CAMPAIGN) + " --plan 'bad=abc' --seed 3 2>&1", &out), 2);
    EXPECT_EQ(out, "fwprog-campaign: --plan: fault plan item \"bad=abc\": block \"abc\" is not a decimal number\n");
}

}  // namespace

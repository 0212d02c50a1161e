// The partition vocabulary (ids, names, sizes), the firmware partition layout in whole blocks
// from block 0, and the reserved-block formula of the media layout.
#include <gmock/gmock.h>

#include "../nand_driver/NandDriverTest.h"

namespace {

using namespace nandtest;

// ZORV_NAND_FW_PART_s: StartBlk[10], NumBlks[10]; ZORV_NAND_NFTL_PART_s: StartBlk[5],
// NumBlks[5], RsvBlk[5], NumZones[5], NumTrlBlks[5].
constexpr uint32_t kFwNumBlks = 40;
constexpr uint32_t kNftlNumBlks = 20, kNftlRsvBlk = 40;

struct Partition {
    const char *name;
    int32_t size;
    uint32_t numBlks, startBlk;
};
// The partitions of this board on the fitted device (131072-byte blocks).
const Partition kLayout[15] = {
    {"Bootstrap", 2048, 1, 0},
    {"Partition Table", 262144, 2, 1},
    {"Bootloader", 524288, 4, 3},
    {"SD Firmware Update Code", 2097152, 16, 7},
    {"System Software", 8388608, 64, 23},
    {"DSP uCode", 7340032, 56, 87},
    {"System ROM Data", 25165824, 192, 143},
    {"Linux Kernel", 0, 0, 0},
    {"Linux Root FS", 0, 0, 0},
    {"Linux Hibernation Image", 0, 0, 0},
    {"Storage1", 0, 0, 0},
    {"Storage2", 0, 0, 0},
    {"Index for Video Recording", 8388608, 64, 335},
    {"User Settings", 1048576, 8, 399},
    {"Calibration Data", 1048576, 8, 407},
};

class LayoutTest : public NandDriverTest {
protected:
    uint32_t Fw(uint32_t offset, int id) { return m().Read32(m().Sym("ZorvNAND_FwPartInfo") + offset + 4 * id); }
    uint32_t Nftl(uint32_t offset, int index)
    {
        return m().Read32(m().Sym("ZorvNAND_NftlPartInfo") + offset + 4 * index);
    }
    // (StartBlk, NumBlks) of a partition id from whichever record holds it.
    std::pair<uint32_t, uint32_t> Blocks(int id)
    {
        if (id < 10) {
            return {Fw(0, id), Fw(kFwNumBlks, id)};
        }
        return {Nftl(0, id - 10), Nftl(kNftlNumBlks, id - 10)};
    }
    void SetSizes(const std::vector<int32_t> &sizes)
    {
        m().Write(m().Sym("ZorvFW_PartitionSize"), sizes.data(), 4 * sizes.size());
    }
};

TEST_F(LayoutTest, PartitionNamesAndSizesByPartitionId)
{
    const uint32_t names = m().Sym("ZorvNAND_PartitionName");
    const uint32_t sizes = m().Sym("ZorvFW_PartitionSize");
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(m().ReadString(m().Read32(names + 4 * id)), kLayout[id].name);
        EXPECT_EQ(static_cast<int32_t>(m().Read32(sizes + 4 * id)), kLayout[id].size);
    }
    EXPECT_EQ(m().ReadString(m().Read32(names + 4 * 15)), "ALL") << "id 15, the whole device";
    EXPECT_EQ(m().FindSymbol("ZorvNAND_PartitionName")->size, 16u * 4);
    EXPECT_EQ(m().FindSymbol("ZorvFW_PartitionSize")->size, 15u * 4) << "no size entry for id 15";
}

TEST_F(LayoutTest, FittedDeviceLaysAllFifteenPartitionsOutFromBlockZero)
{
    Configure();
    // The media entries' other fields belong to the media layout and stay as they are.
    m().Fill(m().Sym("ZorvNAND_NftlPartInfo") + kNftlRsvBlk, 0x5A, 60);
    m().Call("ZorvRTSL_NandCalFWPartInfo", {Host()});
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(kLayout[id].name);
        EXPECT_EQ(Blocks(id), (std::pair{kLayout[id].startBlk, kLayout[id].numBlks}));
    }
    EXPECT_EQ(m().ReadBytes(m().Sym("ZorvNAND_NftlPartInfo") + kNftlRsvBlk, 60), std::vector<uint8_t>(60, 0x5A));
    // The firmware partitions end at block 335.
    EXPECT_EQ(Fw(0, 6) + Fw(kFwNumBlks, 6), 335u);
}

TEST_F(LayoutTest, SizesRoundUpToWholeBlocksAndEmptyPartitionsTakeNone)
{
    Configure();
    struct Case {
        const char *name;
        std::vector<int32_t> sizes;
        std::vector<std::pair<uint32_t, uint32_t>> blocks;  // (StartBlk, NumBlks) of ids 0-14
        // Another device description in use: pages per block, spare size and main bytes per page
        // (the page size is main plus spare). The block size is taken from it, not from the
        // record's geometry.
        uint16_t pagesPerBlock = 64, spareSize = 64, mainSize = 2048;
    };
    std::vector<std::pair<uint32_t, uint32_t>> none(15, {0, 0});
    auto with = [&](std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>> set) {
        auto b = none;
        for (const auto &[id, v] : set) {
            b[id] = v;
        }
        return b;
    };
    const Case cases[] = {
        {"every size 0", std::vector<int32_t>(15, 0), none},
        {"exactly 3 blocks, then one byte more",
         {3 * 131072, 3 * 131072 + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         with({{0, {0, 3}}, {1, {3, 4}}})},
        {"an empty id in between moves the start on by nothing",
         {1, 0, 0, 131072, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         with({{0, {0, 1}}, {3, {1, 1}}, {14, {2, 1}}})},
        {"64 KiB blocks: 32 pages of 2048 bytes and a 128-byte spare",
         {65536, 65537, 0, 131072, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200000},
         with({{0, {0, 1}}, {1, {1, 2}}, {3, {3, 2}}, {14, {5, 4}}}), 32, 128},
        {"256 KiB blocks: 64 pages of 4096 main bytes and a 128-byte spare",
         {262144, 262145, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, with({{0, {0, 1}}, {1, {1, 2}}}), 64, 128,
         4096},
        {"the largest size, 2^31 - 1 bytes, rounds up to 16384 blocks",
         {0x7FFFFFFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         with({{0, {0, 16384}}, {1, {16384, 1}}})},
    };
    const uint32_t fitted = m().Sym("ZorvNAND_DevInfo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) {
            Poke16(at + info::PagesPerBlock, c.pagesPerBlock);
            Poke16(at + info::SpareSize, c.spareSize);
            Poke16(at + info::PageSize, static_cast<uint16_t>(c.mainSize + c.spareSize));
        });
        const bool asFitted = c.pagesPerBlock == 64 && c.spareSize == 64 && c.mainSize == 2048;
        m().Write32(Host() + dev::pNandInfo, asFitted ? fitted : d);
        SetSizes(c.sizes);
        m().Call("ZorvRTSL_NandCalFWPartInfo", {Host()});
        for (int id = 0; id < 15; id++) {
            EXPECT_EQ(Blocks(id), c.blocks[id]) << "id " << id;
        }
    }
}

TEST_F(LayoutTest, ReservedBlocksPerZone)
{
    struct Case {
        int numBlk, zoneT, rsvPerZone, minRsv;
        int zones, rsv;
    };
    const Case cases[] = {
        // The formula's table: ZoneT 1000, RsvPerZone 24.
        {8, 1000, 24, 5, 1, 5},
        {64, 1000, 24, 24, 1, 24},
        {300, 1000, 24, 5, 1, 8},
        {573, 1000, 24, 24, 1, 24},
        {1000, 1000, 24, 24, 1, 24},
        {1001, 1000, 24, 24, 2, 24},
        {2500, 1000, 24, 5, 3, 20},
        {1000, 1000, 24, 5, 1, 24},  // one zone never holds more than 1000 blocks: at most 24
        {1999, 1000, 24, 5, 2, 24},
        // Inputs with no defined result: no zones and no reserve, without a hang or a division by 0.
        {0, 1000, 24, 24, 0, 0},
        {-5, 1000, 24, 24, 0, 0},
        {500, 0, 24, 24, 0, 0},
        {500, -1000, 24, 24, 0, 0},
    };
    const uint32_t out = kScratch;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "NumBlk " << c.numBlk << ", ZoneT " << c.zoneT << ", MinRsv " << c.minRsv);
        m().Write32(out, 0xDEAD);
        m().Write32(out + 4, 0xDEAD);
        m().budget().instructions = 1'000'000;
        const board::RunResult r = m().TryCall(
            "ZorvRTSL_NandGetRsvBlks", {static_cast<uint32_t>(c.numBlk), static_cast<uint32_t>(c.zoneT),
                                        static_cast<uint32_t>(c.rsvPerZone), static_cast<uint32_t>(c.minRsv), out, out + 4});
        m().budget().instructions = 0;
        ASSERT_EQ(r.ended, board::Ended::Returned) << r.detail;
        EXPECT_EQ(static_cast<int32_t>(m().Read32(out)), c.zones);
        EXPECT_EQ(static_cast<int32_t>(m().Read32(out + 4)), c.rsv);
    }
}

}  // namespace

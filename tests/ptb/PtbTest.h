// Fixture of the partition table and meta record tests: a fresh board started the way main starts
// it, up to and including the flash manager's initialisation, and a reader of partition 1 that
// decodes the two records from the NAND cells on the host, from their on-flash layouts alone.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Firmware.h"

namespace ptbtest {

using Bytes = std::vector<uint8_t>;

// Geometry of the fitted device.
inline constexpr uint32_t kMainBytes = 2048, kSpareBytes = 64, kPageBytes = kMainBytes + kSpareBytes;
inline constexpr uint32_t kPagesPerBlock = 64, kTotalBlocks = 1024;

// Partition table, 4096 bytes: entries of 28 bytes from 0, the parameter block of 1108 bytes at
// 420 (its magic at 1524), the reserved rest from 1528.
inline constexpr uint32_t kTableBytes = 4096, kEntryBytes = 28, kEntryMagic = 24;
inline constexpr uint32_t kParam = 420, kParamBytes = 1108, kParamMagic = kParam + 1104;
inline constexpr uint32_t kTableRsv = 1528;
inline constexpr uint32_t kPartMagic = 0x8732DFE6;

// Meta record, 2048 bytes: 15 entries of 40 (start, count, 32-byte name), magic at 600, PartDev
// at 604, ModelName at 664, the load regions at 792, Crc32 at 904 over bytes 0-947.
inline constexpr uint32_t kMetaBytes = 2048, kMetaEntryBytes = 40, kMetaName = 8, kMetaNameBytes = 32;
inline constexpr uint32_t kMetaMagicAt = 600, kMetaPload = 792, kMetaCrc = 904, kMetaCrcBytes = 948;
inline constexpr uint32_t kMetaMagic = 0x33219FBD;

// Where the tests hand records to the firmware: DRAM far from its image and stacks.
inline constexpr uint32_t kRecord = 0x01000000;

// Partition 1 on this device: blocks 1 and 2.
inline constexpr uint32_t kPtbFirst = 1, kPtbBlocks = 2;

inline uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint32_t Le32(const Bytes &b, size_t at) { return Le32(b.data() + at); }
inline void PutLe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline Bytes Slice(const Bytes &b, size_t at, size_t n) { return {b.begin() + at, b.begin() + at + n}; }
inline Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }
inline Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}
// The CRC-32 of IEEE 802.3, as zlib computes it.
inline uint32_t Crc32(const uint8_t *p, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}
// Offset of the first byte where a and b differ, -1 when they are equal (sizes included).
inline long FirstDifference(const Bytes &a, const Bytes &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Display names by partition id (the name table of the partition vocabulary).
inline const char *const kNames[15] = {
    "Bootstrap",     "Partition Table", "Bootloader",   "SD Firmware Update Code",
    "System Software", "DSP uCode",     "System ROM Data", "Linux Kernel",
    "Linux Root FS", "Linux Hibernation Image", "Storage1", "Storage2",
    "Index for Video Recording", "User Settings", "Calibration Data",
};

struct Blocks {
    uint32_t start, count;
};
// The layout of this device without bad blocks: firmware partitions from block 0 in whole
// blocks of their sizes, media partitions from block 1021 down with their reserves, Storage1
// taking the rest (blocks 1022 and 1023 hold the bad block table's copies).
inline constexpr Blocks kLayout[15] = {
    {0, 1},    {1, 2},    {3, 4},     {7, 16},    {23, 64}, {87, 56},   {143, 192}, {0, 0},
    {0, 0},    {0, 0},    {335, 573}, {908, 0},   {908, 88}, {996, 13}, {1009, 13},
};

// The load regions of the carried system software, in the record's order: read-only starts,
// read-write starts, read-only sizes, read-write sizes (six slots each), then the linker stub
// and the DSP buffer (start, size).
struct Pload {
    std::array<uint32_t, 6> roStart{}, rwStart{}, roSize{}, rwSize{};
    uint32_t stubStart = 0, stubSize = 0, dspStart = 0, dspSize = 0;
};
inline Pload DefaultPload()
{
    Pload p;
    p.roStart[0] = 0xA0001000;
    p.roSize[0] = 0x4822F4;
    p.rwStart[0] = 0xA04A9000;
    p.rwSize[0] = 0x6E03C;
    p.roStart[5] = 0xA0483300;
    p.rwStart[5] = 0xA0517040;
    p.stubStart = 0xA03ACEF0;
    p.stubSize = 0x48;
    p.dspStart = 0xA0484000;
    p.dspSize = 0x24A78;
    return p;
}

// The 2048 bytes a meta record of this layout and these load regions must hold.
inline Bytes ExpectedMeta(const Blocks (&layout)[15], const Pload &p)
{
    Bytes m(kMetaBytes, 0);
    for (int i = 0; i < 15; i++) {
        const uint32_t at = kMetaEntryBytes * i;
        PutLe32(m, at, layout[i].start);
        PutLe32(m, at + 4, layout[i].count);
        const std::string name = kNames[i];
        std::copy(name.begin(), name.end(), m.begin() + at + kMetaName);
    }
    PutLe32(m, kMetaMagicAt, kMetaMagic);
    for (int s = 0; s < 6; s++) {
        PutLe32(m, kMetaPload + 4 * s, p.roStart[s]);
        PutLe32(m, kMetaPload + 24 + 4 * s, p.rwStart[s]);
        PutLe32(m, kMetaPload + 48 + 4 * s, p.roSize[s]);
        PutLe32(m, kMetaPload + 72 + 4 * s, p.rwSize[s]);
    }
    PutLe32(m, kMetaPload + 96, p.stubStart);
    PutLe32(m, kMetaPload + 100, p.stubSize);
    PutLe32(m, kMetaPload + 104, p.dspStart);
    PutLe32(m, kMetaPload + 108, p.dspSize);
    PutLe32(m, kMetaCrc, Crc32(m.data(), kMetaCrcBytes));
    return m;
}

// NAND contents laid down before the firmware first runs (marks, old records).
using LayDown = std::function<void(board::nand::NandDevice &)>;
// Memory prepared after the ELF is loaded and before the start-up runs.
using BeforeBoot = std::function<void(board::Machine &)>;

class PtbTest : public ::testing::Test {
protected:
    void TearDown() override { ExpectNoReprograms(); }

    // A fresh board with a fault plan (the previous board is checked and dropped): contents
    // laid down, the ELF loaded, the start-up run to main, and with `init` main's set-up and
    // the flash manager's initialisation.
    void StartBoard(const std::string &faultPlan = "", const LayDown &layDown = {},
                    const BeforeBoot &beforeBoot = {}, bool init = true)
    {
        ExpectNoReprograms();
        board::BoardOptions options;
        options.faultPlan = faultPlan;
        plan_ = faultPlan;
        board_ = std::make_unique<board::Board>(options);
        if (layDown) {
            layDown(nand());
        }
        m().LoadElf(fwtest::FirmwareElf());
        if (beforeBoot) {
            beforeBoot(m());
        }
        const board::RunResult r = m().RunToMain();
        ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
        if (init) {
            InitLikeMain();
        }
    }

    board::Board &board() { return *board_; }
    board::Machine &m() { return board_->machine(); }
    board::nand::NandDevice &nand() { return board_->nand(); }

    int Call(std::string_view name, std::initializer_list<uint32_t> args = {})
    {
        return static_cast<int32_t>(m().Call(name, args));
    }
    int GetPartTable(uint32_t at = kRecord) { return Call("ZorvNonOS_NandGetPartTable", {at}); }
    int SetPartTable(uint32_t at = kRecord) { return Call("ZorvNonOS_NandSetPartTable", {at}); }
    int GetMeta(uint32_t at = kRecord) { return Call("ZorvNonOS_NandGetMeta", {at}); }

    // Adds fault-plan items from here on; the items of the board's own plan stay in force.
    void AddFaults(const std::string &items)
    {
        const std::string plan = plan_.empty() ? items : plan_ + ";" + items;
        nand().SetFaults(board::nand::Faults::Parse(plan));
    }

    Bytes Mem(uint32_t at, size_t n) { return m().ReadBytes(at, n); }
    void PutMem(uint32_t at, const Bytes &b) { m().Write(at, b.data(), b.size()); }

    // Main bytes of `pages` pages from `page` of `block`, straight from the cells.
    Bytes MainArea(uint32_t block, uint32_t page, uint32_t pages = 1)
    {
        Bytes out;
        for (uint32_t p = page; p < page + pages; p++) {
            const uint8_t *c = nand().Cells(block * kPagesPerBlock + p);
            out.insert(out.end(), c, c + kMainBytes);
        }
        return out;
    }
    Bytes SpareArea(uint32_t block, uint32_t page)
    {
        const uint8_t *c = nand().Cells(block * kPagesPerBlock + page);
        return {c + kMainBytes, c + kPageBytes};
    }
    Bytes TableOnFlash(uint32_t block) { return MainArea(block, 0, 2); }
    Bytes MetaOnFlash(uint32_t block) { return MainArea(block, 2); }
    bool PageErased(uint32_t block, uint32_t page)
    {
        const uint8_t *c = nand().Cells(block * kPagesPerBlock + page);
        return std::all_of(c, c + kPageBytes, [](uint8_t b) { return b == 0xFF; });
    }
    // Pages of `block` from `from` on that hold anything but 0xFF.
    std::vector<uint32_t> WrittenPages(uint32_t block, uint32_t from = 0)
    {
        std::vector<uint32_t> pages;
        for (uint32_t p = from; p < kPagesPerBlock; p++) {
            if (!PageErased(block, p)) {
                pages.push_back(p);
            }
        }
        return pages;
    }
    // Lays main bytes into a page's cells, its spare left as it is.
    static void LayMain(board::nand::NandDevice &nand, uint32_t block, uint32_t page, const Bytes &main)
    {
        uint8_t *c = nand.image().MutablePage(block * kPagesPerBlock + page);
        std::copy(main.begin(), main.end(), c);
    }
    // A late-developed bad block as the programmer marks one: 0x00 at the bad-block byte of
    // pages 2 and 3.
    static void LayLateMark(board::nand::NandDevice &nand, uint32_t block)
    {
        nand.image().MutablePage(block * kPagesPerBlock + 2)[kMainBytes] = 0x00;
        nand.image().MutablePage(block * kPagesPerBlock + 3)[kMainBytes] = 0x00;
    }

    bool Printed(const std::string &text)
    {
        const auto &c = m().Console();
        return std::find(c.begin(), c.end(), text) != c.end();
    }

    void ExpectNoReprograms()
    {
        if (!board_) {
            return;
        }
        for (const auto &r : nand().Reprograms()) {
            ADD_FAILURE() << "block " << r.block << " page " << r.page << " programmed " << r.programs
                          << " times since its erase";
        }
    }

private:
    // What main runs before the flash manager, then the flash manager's initialisation.
    void InitLikeMain()
    {
        fwtest::RunSetUpOfMain(m());
        ASSERT_EQ(Call("ZorvNonOS_NandInit", {m().Sym("ZorvNAND_DevInfo")}), 0);
        m().ClearConsole();
    }

    std::unique_ptr<board::Board> board_;
    std::string plan_;
};

}  // namespace ptbtest

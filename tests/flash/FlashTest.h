// Fixture of the flash manager tests: the real firmware on a fresh board with the device
// configured as the flash manager's start leaves it, the flash manager's operations called by
// name, fault plans set per test, the console, and a reader of the flash written from the
// on-flash formats (bad-block bytes, table copies) independently of the firmware.
//
// Every test ends with the check that no page was programmed twice between erases, except
// pages 2 and 3 of the blocks a test declares as being marked.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../nand_driver/NandDriverTest.h"
#include "fio/Bch.h"

namespace flashtest {

using namespace nandtest;

inline constexpr uint32_t kBlocks = 1024;
inline constexpr int kGood = 0, kInitialBad = 1, kLateBad = 2;
inline constexpr int kErrIo = -1, kErrStatus = -3, kErrNotReady = -6;

// The table copies' signatures, at byte 1 of page 0's spare area.
inline const std::array<uint8_t, 4> kMainPattern = {'B', 'b', 't', '2'};
inline const std::array<uint8_t, 4> kMirrPattern = {'3', 't', 'b', 'B'};

// Offsets of the descriptor ZORV_NAND_BBT_DESC_s.
namespace bbtdesc {
inline constexpr uint32_t Options = 0, Block = 4, PatternOffset = 8, PatternLen = 9, MaxSearchBlks = 10,
                          pPattern = 12;
}

// One call of a flash manager primitive as the firmware made it (first six AAPCS arguments).
struct PrimitiveCall {
    std::string name;
    std::array<uint32_t, 6> args;
};

class FlashTest : public NandDriverTest {
protected:
    void SetUp() override
    {
        NandDriverTest::SetUp();
        Configure();
        m().trace().Clear();
        m().ClearConsole();
    }
    void TearDown() override
    {
        for (const board::nand::Reprogram &r : board().nand().Reprograms()) {
            const bool marker = (r.page == 2 || r.page == 3) && marking_.count(r.block) != 0;
            EXPECT_TRUE(marker) << "page " << r.page << " of block " << r.block << " programmed "
                                << r.programs << " times since its erase";
        }
    }

    // Pages 2 and 3 of this block may be programmed again by its marking.
    void AllowMarking(uint32_t block) { marking_.insert(block); }

    // A new fault plan from here on; the factory marks of its `bad` and `marked` blocks are
    // written as the board writes them into a new image.
    void Faults(const std::string &plan)
    {
        board::nand::Faults f = board::nand::Faults::Parse(plan);
        for (uint32_t b : f.BadBlocks()) {
            FactoryMark(b, 0);
        }
        for (uint32_t b : f.MarkedBlocks()) {
            FactoryMark(b, 0);
        }
        board().nand().SetFaults(std::move(f));
    }

    int Fw(std::string_view name, std::initializer_list<uint32_t> args = {})
    {
        return static_cast<int32_t>(m().Call(name, args));
    }
    int Erase(uint32_t block) { return Fw("ZorvNonOS_NandErase", {block}); }
    int Read(uint32_t block, uint32_t page, uint32_t pages, uint32_t pMain, uint32_t pSpare, uint32_t area)
    {
        return Fw("ZorvNonOS_NandRead", {block, page, pages, pMain, pSpare, area});
    }
    int Program(uint32_t block, uint32_t page, uint32_t pages, uint32_t pMain, uint32_t pSpare,
                uint32_t area)
    {
        return Fw("ZorvNonOS_NandProgram", {block, page, pages, pMain, pSpare, area});
    }
    int Kind(uint32_t block) { return Fw("ZorvNonOS_NandBbtIsBadBlock", {block}); }

    // The flash manager's globals.
    int BbtExist() { return static_cast<int32_t>(m().Read32(m().Sym("BBT_EXIST"))); }
    void SetBbtExist(int v) { m().Write32(m().Sym("BBT_EXIST"), static_cast<uint32_t>(v)); }
    uint32_t DescBlock(const char *desc) { return m().Read32(m().Sym(desc) + bbtdesc::Block); }
    // The table as a fresh start holds it: no table, no copy located (and the in-memory table
    // stale, to show what is loaded).
    void Forget()
    {
        SetBbtExist(-1);
        m().Write32(m().Sym("g_MainBbtDesc") + bbtdesc::Block, 0xFFFFFFFF);
        m().Write32(m().Sym("g_MirrBbtDesc") + bbtdesc::Block, 0xFFFFFFFF);
        m().Fill(m().Sym("g_Bbt"), 0xA5, 2048);
    }
    // The in-memory entry of a block (2 bits).
    uint32_t Entry(uint32_t block)
    {
        uint8_t byte = 0;
        m().Read(m().Sym("g_Bbt") + block / 4, &byte, 1);
        return (byte >> (2 * (block % 4))) & 3u;
    }
    void SetEntry(uint32_t block, uint32_t entry)
    {
        const uint32_t at = m().Sym("g_Bbt") + block / 4;
        uint8_t byte = 0;
        m().Read(at, &byte, 1);
        byte = static_cast<uint8_t>((byte & ~(3u << (2 * (block % 4)))) | (entry << (2 * (block % 4))));
        m().Write(at, &byte, 1);
    }

    // Console.
    int Printed(const std::string &message)
    {
        const auto &c = m().Console();
        return static_cast<int>(std::count(c.begin(), c.end(), message));
    }
    const std::vector<std::string> &Console() { return m().Console(); }

    // Cells.
    const uint8_t *PageCells(uint32_t block, uint32_t page) { return board().nand().Cells(block * kPagesPerBlock + page); }
    uint8_t *MutableCells(uint32_t block, uint32_t page)
    {
        return board().nand().image().MutablePage(block * kPagesPerBlock + page);
    }
    uint8_t SpareByte(uint32_t block, uint32_t page, uint32_t i) { return PageCells(block, page)[kMainBytes + i]; }
    void FactoryMark(uint32_t block, uint32_t page) { MutableCells(block, page)[kMainBytes] = 0x00; }
    bool Erased(uint32_t block, uint32_t page)
    {
        const uint8_t *c = PageCells(block, page);
        return std::all_of(c, c + kMainBytes + kSpareBytes, [](uint8_t b) { return b == 0xFF; });
    }
    bool BlockErased(uint32_t block)
    {
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            if (!Erased(block, p)) {
                return false;
            }
        }
        return true;
    }
    std::vector<uint8_t> MainCells(uint32_t block, uint32_t page)
    {
        const uint8_t *c = PageCells(block, page);
        return {c, c + kMainBytes};
    }

    // The reader of the flash: the kind of a block from its bad-block bytes (pages 0-3, byte 0
    // of the spare area), as software booting from the flash reads it without a table.
    int MarkKind(uint32_t block)
    {
        for (uint32_t p = 0; p < 4; p++) {
            if (SpareByte(block, p, 0) != 0xFF) {
                return p < 2 ? kInitialBad : kLateBad;
            }
        }
        return kGood;
    }
    // Whether page 0 of a block carries a table copy with this signature, its ECC decoding clean.
    bool HoldsCopy(uint32_t block, const std::array<uint8_t, 4> &pattern)
    {
        std::vector<uint8_t> page(PageCells(block, 0), PageCells(block, 0) + kMainBytes + kSpareBytes);
        if (!std::equal(pattern.begin(), pattern.end(), page.begin() + kMainBytes + 1)) {
            return false;
        }
        board::Bch::Result results[4];
        board::Bch::Get().DecodeSectors(page.data(), page.data() + kMainBytes, 4, results);
        return std::all_of(std::begin(results), std::end(results),
                           [](const board::Bch::Result &r) { return r.outcome == board::Bch::Outcome::Clean; });
    }
    // The kinds a copy stores for blocks 0 to blocks-1: the main bytes complemented, 2 bits per
    // block (00 good, 11 initial, 01 or 10 late).
    std::vector<int> CopyKinds(uint32_t block, uint32_t blocks = kBlocks)
    {
        const uint8_t *c = PageCells(block, 0);
        std::vector<int> kinds(blocks);
        for (uint32_t b = 0; b < blocks; b++) {
            const uint32_t e = (static_cast<uint8_t>(~c[b / 4]) >> (2 * (b % 4))) & 3u;
            kinds[b] = e == 0 ? kGood : e == 3 ? kInitialBad : kLateBad;
        }
        return kinds;
    }
    // Lays down a table copy in page 0 of a block, with the controller's ECC, as the firmware
    // would write it: kinds[b] for each block, the signature at spare byte 1.
    void LayCopy(uint32_t block, const std::vector<int> &kinds, const std::array<uint8_t, 4> &pattern)
    {
        std::vector<uint8_t> main(kMainBytes, 0xFF), spare(kSpareBytes, 0xFF);
        for (uint32_t b = 0; b < kinds.size(); b++) {
            const uint32_t e = kinds[b] == kGood ? 0u : kinds[b] == kInitialBad ? 3u : 1u;
            main[b / 4] = static_cast<uint8_t>(main[b / 4] & ~(e << (2 * (b % 4))));
        }
        std::copy(pattern.begin(), pattern.end(), spare.begin() + 1);
        board::Bch::Get().EncodeSectors(main.data(), spare.data(), 4);
        uint8_t *c = MutableCells(block, 0);
        std::copy(main.begin(), main.end(), c);
        std::copy(spare.begin(), spare.end(), c + kMainBytes);
    }
    std::vector<int> NoBadBlocks(uint32_t blocks = kBlocks) { return std::vector<int>(blocks, kGood); }

    // Records every call of the flash manager's primitives from here on.
    void LogPrimitives()
    {
        for (const char *name : {"ZorvNonOS_NandErase", "ZorvNonOS_NandRead", "ZorvNonOS_NandProgram"}) {
            m().OnExecute(m().Sym(name), [this, name](board::Machine &mm) {
                PrimitiveCall c{name, {}};
                c.args[0] = mm.Reg(UC_ARM_REG_R0);
                c.args[1] = mm.Reg(UC_ARM_REG_R1);
                c.args[2] = mm.Reg(UC_ARM_REG_R2);
                c.args[3] = mm.Reg(UC_ARM_REG_R3);
                const uint32_t sp = mm.Reg(UC_ARM_REG_SP);
                c.args[4] = mm.Read32(sp);
                c.args[5] = mm.Read32(sp + 4);
                calls_.push_back(c);
            });
        }
    }
    const std::vector<PrimitiveCall> &Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

    // While *armed, the next call of the driver's host getter answers 0, no host record, and
    // disarms; the flag lives in the test.
    void AnswerNoHostRecordWhileArmed(bool *armed)
    {
        m().OnExecute(m().Sym("ZorvRTSL_NandGetHost"), [armed](board::Machine &mm) {
            if (*armed) {
                *armed = false;
                mm.SetReg(UC_ARM_REG_R0, 0);
                mm.SetReg(UC_ARM_REG_PC, mm.Reg(UC_ARM_REG_LR));
            }
        });
    }

private:
    std::set<uint32_t> marking_;
    std::vector<PrimitiveCall> calls_;
};

}  // namespace flashtest

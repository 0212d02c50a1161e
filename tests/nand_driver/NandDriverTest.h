// Fixture of the NAND controller driver tests: the real firmware on a fresh board with the flash
// models, the driver's records read by their field offsets, and the completion sequences the
// flash manager runs after a transfer.
//
// The field offsets follow the record layouts field by field; the firmware pins the same
// offsets with static_assert, so a disagreement fails one side's build or the other's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "Firmware.h"

namespace nandtest {

// Register addresses, as the hardware manuals of the blocks give them.
inline constexpr uint32_t kFio = 0xE0001000;
inline constexpr uint32_t kFioCtrl = kFio + 0x00;
inline constexpr uint32_t kFioDmaCtrl = kFio + 0x80;
inline constexpr uint32_t kFioDmaAddr = kFio + 0x84;
inline constexpr uint32_t kFioDmaStatus = kFio + 0x8C;
inline constexpr uint32_t kFioDsmCtrl = kFio + 0xA0;
inline constexpr uint32_t kFioEccRpt = kFio + 0xA4;
inline constexpr uint32_t kNand = 0xE0001100;
inline constexpr uint32_t kNandCtrl = kNand + 0x20;
inline constexpr uint32_t kNandCommand = kNand + 0x24;
inline constexpr uint32_t kNandTiming0 = kNand + 0x28;
inline constexpr uint32_t kNandStatus = kNand + 0x40;
inline constexpr uint32_t kNandId = kNand + 0x44;
inline constexpr uint32_t kNandInterrupt = kNand + 0x50;
inline constexpr uint32_t kNandExtCtrl = kNand + 0x5C;
inline constexpr uint32_t kFdma = 0xE0012000;
inline constexpr uint32_t kFdmaSpareStatus = kFdma + 0x20C;
inline constexpr uint32_t kFdmaSpareDesc = kFdma + 0x280;
inline constexpr uint32_t kFdmaMainCtrl = kFdma + 0x300;
inline constexpr uint32_t kFdmaMainStatus = kFdma + 0x30C;
inline constexpr uint32_t kFdmaMainDesc = kFdma + 0x380;
inline constexpr uint32_t kFdmaDsmCtrl = kFdma + 0x3A0;
inline constexpr uint32_t kFdmaIrqStatus = kFdma + 0x3F0;
inline constexpr uint32_t kFifo = 0xE0000000;
inline constexpr uint32_t kSoftReset1 = 0xEC170074;
inline constexpr uint32_t kI2sBitmuxMode24 = 0xE001A050;

inline bool IsFlashRegister(uint32_t a)
{
    return (a >= kFio && a < kFio + 0x200) || (a >= kFdma && a < kFdma + 0x400);
}

// Device record (the host record starts with it).
namespace dev {
inline constexpr uint32_t pNandInfo = 0, Ctrl = 4, ID = 8, Name = 12, Present = 140, Format = 144,
                          DsmDWAddr64 = 160, DevLogicInfo = 168, DevPartInfo = 196, Timing = 416,
                          pDWriteMain = 444, pDWriteSpare = 448, Size = 440;
}
// The fourteen geometry words of DevLogicInfo, in order.
inline const char *const kLogicFields[] = {
    "Cap",           "PlaneMap",       "Intlve",          "MainSize",    "SpareSize",
    "PageSize",      "SectorSize",     "PagesPerBlock",   "SectorsPerPage", "SectorsPerBlock",
    "BlocksPerPlane", "TotalBlocks",   "TotalPlanes",     "TotalZones",
};
// Device description.
namespace info {
inline constexpr uint32_t pDevName = 0, ChipSize = 4, PageSize = 6, SpareSize = 8, PagesPerBlock = 10,
                          BlocksPerPlane = 12, BlocksPerZone = 14, TotalZones = 16, TotalPlanes = 17,
                          ColumnCycles = 18, PageCycles = 19, IdCycles = 20, EccBits = 21, PlaneAddrMask = 24,
                          Timings = 28, Size = 52;
// The 23 timings, in their order from offset 28.
enum Timing { tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH, tWP, tWH, tWB, tRR,
              tRP, tREH, tRB, tCEH, tREA, tCLR, tWHR, tIR, tWW, tRHZ, tAR };
}  // namespace info
// Driver state g_ZorvRTSL_FioCtrl: FlagID, the host record at 8, the transfer record at 464.
inline constexpr uint32_t kHostInState = 8;
inline constexpr uint32_t kFlashTxInState = 464;
namespace tx {
inline constexpr uint32_t FlashType = 0, Cmd = 4, pNandHost = 8, pNandDev = 12, Bank = 16, AddrHi = 20,
                          Addr = 24, Dest = 28, pMain = 32, pSpare = 36, MainLen = 40, SpareLen = 44,
                          Area = 48, DescXferID = 52, EccRpt = 56, FioDmaStatus = 60;
}
// DMA descriptor words, by index.
namespace desc {
inline constexpr size_t pSrcAddr = 0, pDestAddr = 1, pNextDesc = 2, pStatus = 3, DataSize = 4, Ctrl = 5;
}

inline constexpr uint32_t kAreaMain = 0, kAreaSpare = 1, kAreaMainEcc = 2, kAreaSpareEcc = 3,
                          kAreaAllEcc = 4;
inline constexpr uint32_t kMainBytes = 2048, kSpareBytes = 64, kPagesPerBlock = 64;
inline constexpr uint32_t kBounceSpareOffset = 0x20000;
// Scratch DRAM for the tests' own buffers, far from the firmware's image and stacks.
inline constexpr uint32_t kScratch = 0x01000000;

inline uint32_t FlashAddress(uint32_t block, uint32_t page) { return (block * kPagesPerBlock + page) * kMainBytes; }

// Counts the CPU's accesses to a range of memory by width (1, 2, 4 or 8 bytes).
class MemoryWatch {
public:
    MemoryWatch(board::Machine &m, uint32_t begin, uint32_t size, bool writes) : uc_(m.uc())
    {
        const int type = writes ? UC_HOOK_MEM_WRITE : UC_HOOK_MEM_READ;
        if (uc_hook_add(uc_, &hook_, type, reinterpret_cast<void *>(&MemoryWatch::OnAccess), this,
                        begin, begin + size - 1) != UC_ERR_OK) {
            throw std::runtime_error("memory watch: uc_hook_add failed");
        }
    }
    ~MemoryWatch() { uc_hook_del(uc_, hook_); }
    MemoryWatch(const MemoryWatch &) = delete;
    MemoryWatch &operator=(const MemoryWatch &) = delete;

    std::map<int, uint64_t> widths;  // access size in bytes -> count
    uint64_t Total() const
    {
        uint64_t n = 0;
        for (const auto &[w, c] : widths) {
            n += c;
        }
        return n;
    }

private:
    static void OnAccess(uc_engine *, uc_mem_type, uint64_t, int size, int64_t, void *user)
    {
        static_cast<MemoryWatch *>(user)->widths[size]++;
    }
    uc_engine *uc_;
    uc_hook hook_ = 0;
};

// Counts the CPU's data reads of each address in a range. A busy delay shows as the reads of
// its counter: the address read most often. Code Unicorn translated before the hook existed may
// skip it, so the functions to be counted are translated again.
class ReadCounter {
public:
    ReadCounter(board::Machine &m, uint32_t begin, uint32_t size, std::initializer_list<std::string_view> functions)
        : uc_(m.uc())
    {
        if (uc_hook_add(uc_, &hook_, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&ReadCounter::OnRead), this,
                        begin, begin + size - 1) != UC_ERR_OK) {
            throw std::runtime_error("read counter: uc_hook_add failed");
        }
        for (std::string_view name : functions) {
            const uint32_t entry = m.Sym(name) & ~1u;
            uc_ctl_remove_cache(uc_, entry, entry + m.FindSymbol(name)->size);
        }
    }
    ~ReadCounter() { uc_hook_del(uc_, hook_); }
    ReadCounter(const ReadCounter &) = delete;
    ReadCounter &operator=(const ReadCounter &) = delete;

    // The reads of the address read most often since the last call; counting starts again.
    uint64_t TakeMost()
    {
        uint64_t most = 0;
        for (const auto &[address, n] : counts_) {
            most = std::max(most, n);
        }
        counts_.clear();
        return most;
    }

private:
    static void OnRead(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user)
    {
        static_cast<ReadCounter *>(user)->counts_[static_cast<uint32_t>(address)]++;
    }
    uc_engine *uc_;
    uc_hook hook_ = 0;
    std::map<uint32_t, uint64_t> counts_;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

class NandDriverTest : public fwtest::FirmwareTest {
protected:
    // The driver's register sequences are checked in the bus trace.
    explicit NandDriverTest(const board::BoardOptions &options = {}) : FirmwareTest(options)
    {
        m().trace().Enable(true);
    }

    void SetUp() override { Boot(); }

    uint32_t Host() { return m().Sym("g_ZorvRTSL_FioCtrl") + kHostInState; }
    uint32_t FlashTx() { return m().Sym("g_ZorvRTSL_FioCtrl") + kFlashTxInState; }
    uint32_t TxWord(uint32_t offset) { return m().Read32(FlashTx() + offset); }
    uint32_t DevWord(uint32_t offset) { return m().Read32(Host() + offset); }
    uint16_t Logic(int index)
    {
        uint16_t v = 0;
        m().Read(Host() + dev::DevLogicInfo + 2 * static_cast<uint32_t>(index), &v, 2);
        return v;
    }
    uint32_t FioBuf() { return m().Sym("g_FioBuf"); }
    uint32_t Signed(int v) { return static_cast<uint32_t>(v); }

    // The core PLL output that the timing reads from the clock record (PllOutClkFreq[5]).
    void SetCorePllHz(uint32_t hz) { m().Write32(m().Sym("ZorvClkDomainCtrl") + 44 + 4 * 5, hz); }

    // Flash-path bring-up as main runs it.
    void BringUp()
    {
        m().Call("ZorvRTSL_I2sEnableFdma");
        m().Call("ZorvRTSL_FioResetAll");
        m().Call("ZorvRTSL_FioExitRandomMode");
    }
    // Bring-up, then the configuration of a device (the fitted one by default) with the core PLL
    // at 432 MHz (the programmed 216 MHz core clock), then the controller init.
    void Configure(uint32_t description = 0)
    {
        BringUp();
        SetCorePllHz(432'000'000);
        const uint32_t d = description != 0 ? description : m().Sym("ZorvNAND_DevInfo");
        ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
        ASSERT_EQ(m().Call("ZorvRTSL_NandInit", {Host(), Host()}), 0u);
    }

    // A copy of the fitted device's description at `at`, changed by `edit`.
    uint32_t CopyDescription(uint32_t at, const std::function<void(uint32_t)> &edit = {})
    {
        const std::vector<uint8_t> bytes = m().ReadBytes(m().Sym("ZorvNAND_DevInfo"), info::Size);
        m().Write(at, bytes.data(), bytes.size());
        if (edit) {
            edit(at);
        }
        return at;
    }
    void Poke8(uint32_t at, uint8_t v) { m().Write(at, &v, 1); }
    void Poke16(uint32_t at, uint16_t v) { m().Write(at, &v, 2); }

    // Starts a transfer and runs the completion the flash manager runs after it; the captured
    // words are then in FlashTx and ZorvRTSL_DmaCtrl.
    void Program(uint32_t block, uint32_t page, uint32_t pMain, uint32_t pSpare, uint32_t mainLen,
                 uint32_t spareLen, uint32_t area)
    {
        m().Call("ZorvRTSL_NandProgram",
                 {Host(), 0, FlashAddress(block, page), pMain, pSpare, mainLen, spareLen, area});
        m().Call("ZorvRTSL_NandWaitInt");
        m().Call("ZorvRTSL_FioWaitCmdInt");
        m().Call("ZorvRTSL_FioWaitDmaInt");
        m().Call("ZorvRTSL_FDmaWaitInt");
    }
    void Read(uint32_t block, uint32_t page, uint32_t pMain, uint32_t pSpare, uint32_t mainLen,
              uint32_t spareLen, uint32_t area)
    {
        m().Call("ZorvRTSL_NandRead",
                 {Host(), 0, FlashAddress(block, page), pMain, pSpare, mainLen, spareLen, area});
        m().Call("ZorvRTSL_FDmaWaitInt");
        m().Call("ZorvRTSL_FioWaitCmdInt");
        m().Call("ZorvRTSL_FioWaitDmaInt");
        m().Call("ZorvRTSL_NandWaitInt");
    }

    int EccResult(uint32_t pSpare, uint32_t pages)
    {
        return static_cast<int32_t>(m().Call("ZorvRTSL_FioParseEccRpt", {Host(), pSpare, pages}));
    }
    int FioDmaResult() { return static_cast<int32_t>(m().Call("ZorvRTSL_FioDmaParseStatus")); }
    int FDmaResult() { return static_cast<int32_t>(m().Call("ZorvRTSL_FDmaParseStatus")); }

    // A call that must end in the firmware's halt function: not a hang, not a fault.
    void ExpectHalt(std::string_view name, std::initializer_list<uint32_t> args)
    {
        m().budget().instructions = 50'000'000;
        const board::RunResult r = m().TryCall(name, args);
        m().budget().instructions = 0;
        EXPECT_EQ(r.ended, board::Ended::Halt) << board::EndedName(r.ended) << ": " << r.detail;
    }

    // Accesses of the flash blocks since the trace was last cleared.
    std::vector<board::BusAccess> FlashAccesses()
    {
        std::vector<board::BusAccess> out;
        for (const board::BusAccess &a : m().trace().Accesses()) {
            if (IsFlashRegister(a.address)) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The writes among them, as (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> FlashWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const board::BusAccess &a : FlashAccesses()) {
            if (a.write) {
                out.emplace_back(a.address, a.value);
            }
        }
        return out;
    }
    // Host-side register access that leaves no trace behind.
    uint32_t Reg(uint32_t address)
    {
        const auto v = m().bus().HostRead(address);
        m().trace().Clear();
        return v.value_or(0xDEADBEEF);
    }
    void SetReg(uint32_t address, uint32_t value)
    {
        m().bus().HostWrite(address, value);
        m().trace().Clear();
    }

    std::vector<uint8_t> Cells(uint32_t block, uint32_t page, uint32_t from, uint32_t n)
    {
        const uint8_t *c = board().nand().Cells(block * kPagesPerBlock + page);
        return {c + from, c + from + n};
    }
};

}  // namespace nandtest

// Fixture and helpers for the SoC bring-up tests: a booted board, the clock record, and bus
// writes in the host tool's trace format so that a failing sequence prints readably.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Firmware.h"

namespace soctest {

using board::Rct;

inline std::string W(uint32_t address, uint32_t value)
{
    return board::FormatAccess({true, address, value, 4});
}
inline std::string R(uint32_t address, uint32_t value)
{
    return board::FormatAccess({false, address, value, 4});
}

inline std::vector<std::string> Format(const std::vector<board::BusAccess> &accesses)
{
    std::vector<std::string> out;
    for (const auto &a : accesses) {
        out.push_back(board::FormatAccess(a));
    }
    return out;
}

inline constexpr uint32_t Bit(int n) { return 1u << n; }

// Offsets in ZORV_CLK_DOMAIN_CTRL_s.
inline constexpr uint32_t kClkRefFreq = 0;
inline constexpr uint32_t kPllRefFreq = 4;
inline constexpr uint32_t kPllOutClkFreq = 44;
inline constexpr uint32_t kExtClkConfig = 84;
inline constexpr uint32_t kFPllVcoFreq = 124;
inline constexpr uint32_t kClkRecordBytes = 164;

// A DRAM word below the image that the firmware never touches: a `bx lr` there serves as a
// handler whose calls a code hook can watch.
inline constexpr uint32_t kProbeHandler = 0x00080000;
inline constexpr uint32_t kBxLr = 0xE12FFF1Eu;

class SocTest : public fwtest::FirmwareTest {
protected:
    SocTest() { m().trace().Enable(true); }
    void SetUp() override { Boot(); }

    static int Idx(Rct::Pll pll) { return static_cast<int>(pll); }

    uint32_t ClkWord(uint32_t offset) { return m().Read32(m().Sym("ZorvClkDomainCtrl") + offset); }
    void SetClkWord(uint32_t offset, uint32_t value)
    {
        m().Write32(m().Sym("ZorvClkDomainCtrl") + offset, value);
    }
    uint32_t OutSlot(Rct::Pll pll) { return ClkWord(kPllOutClkFreq + 4 * Idx(pll)); }
    uint32_t RefSlot(Rct::Pll pll) { return ClkWord(kPllRefFreq + 4 * Idx(pll)); }
    void SetRefSlot(Rct::Pll pll, uint32_t hz) { SetClkWord(kPllRefFreq + 4 * Idx(pll), hz); }
    float VcoSlot(Rct::Pll pll)
    {
        const uint32_t bits = ClkWord(kFPllVcoFreq + 4 * Idx(pll));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    uint32_t Rct(uint32_t offset) { return board().rct().Get(offset); }
    // Register contents as the hardware would hold them, without a bus access or its effects.
    void PresetRct(uint32_t offset, uint32_t value) { board().rct().Set(offset, value); }
    // A bus write, with the effects a write has (write-enable pulses latch).
    void WriteRct(uint32_t offset, uint32_t value)
    {
        ASSERT_TRUE(m().bus().HostWrite(Rct::kBase + offset, value));
    }
    std::vector<std::string> RctWrites()
    {
        return Format(m().trace().Writes(Rct::kBase, Rct::kBase + Rct::kSize));
    }

    uint32_t Call(std::string_view name, std::initializer_list<uint32_t> args = {})
    {
        return m().Call(name, args);
    }

    // Clock set-up of the start-up sequence, as main runs it.
    void StartClocks()
    {
        Call("ZorvRTSL_PllInit", {24000000, 0});
        Call("ZorvRTSL_PllSetCoreClk", {216000000});
        Call("ZorvRTSL_PllSetIdspClk", {264000000});
        Call("ZorvRTSL_PllSetCortexClk", {504000000});
    }
};

}  // namespace soctest

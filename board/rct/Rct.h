// Reset and clock controller at 0xEC170000: the ten PLLs (control, two analogue words, fraction,
// pre- and post-scaler where fitted), the reference selections, the UART clock, the flash path's
// soft reset and the pin drive strengths. Every other offset is a bus error.
//
// A PLL takes a new control word (multiplier, dividers, fractional mode) and its fraction only on
// a rising edge of the control word's WriteEnable, and a scaler's divider only on a rising edge
// of the scaler's own WriteEnable. PowerDown, ForcePllReset and Bypass act as soon as they are
// written. From the latched settings the model computes the output each PLL produces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "RegisterBlock.h"

namespace board {

class Rct : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xEC170000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kSoftReset1 = 0x74;
    // SoftReset1 bits: FlashReset 0, CfReset 1, FioReset1 3; the others read back as 0.
    static constexpr uint32_t kFlashReset = 1u << 0;
    static constexpr uint32_t kCfReset = 1u << 1;
    static constexpr uint32_t kFioReset1 = 1u << 3;

    // The crystal every PLL and the UART run from unless an external source is selected.
    static constexpr uint32_t kRefHz = 24'000'000;

    static constexpr uint32_t kUartDivider = 0x038;
    static constexpr uint32_t kUartClkSrcSel = 0x1C8;
    static constexpr uint32_t kAudioRefClkCtrl0 = 0x0A4;
    static constexpr uint32_t kAudioExtClkCtrl = 0x0A8;
    static constexpr uint32_t kHdmiRefClkCtrl = 0x0AC;
    static constexpr uint32_t kAudioRefClkCtrl1 = 0x0B4;
    static constexpr uint32_t kVoutTvRefClkCtrl1 = 0x0B8;
    static constexpr uint32_t kVoutLcdRefClkCtrl1 = 0x0D0;
    static constexpr uint32_t kVoutLcdRefClkCtrl0 = 0x0D8;
    static constexpr uint32_t kVoutLcdUseVoutTvClk = 0x1D4;
    // IoCtrlGpioDS[group]: DS0 at kIoCtrlGpioDS + 8 * group, DS1 four bytes further.
    static constexpr uint32_t kIoCtrlGpioDS = 0x314;

    // PLL control word fields.
    static constexpr uint32_t kWriteEnable = 1u << 0;
    static constexpr uint32_t kBypass = 1u << 2;
    static constexpr uint32_t kFractionalMode = 1u << 3;
    static constexpr uint32_t kForcePllReset = 1u << 4;
    static constexpr uint32_t kPowerDown = 1u << 5;

    // The firmware's PLL numbering.
    enum class Pll : int { VoutLcd, Sd, Sensor, Idsp, Ddrio, Core, Audio, Hdmi, Cortex, Enet };
    static constexpr int kNumPlls = 10;

    struct PllOffsets {
        const char *name;
        uint32_t ctrl, ctrl2, ctrl3, fraction;
        uint32_t prescaler, postscaler;  // 0: not fitted
        uint32_t ctrlReset;
    };
    static const std::array<PllOffsets, kNumPlls> kPlls;
    static const PllOffsets &Offsets(Pll pll) { return kPlls[static_cast<int>(pll)]; }

    // What the PLL takes on its write-enable pulses.
    struct PllLatched {
        uint32_t ctrl = 0;      // IntProg, Sdiv, Sout and FractionalMode are used
        int32_t fraction = 0;
        uint32_t preDiv = 0;    // IntDivValue
        uint32_t postDiv = 0;   // IntDivValue
        uint32_t latches = 0;   // control-word pulses seen
    };

    Rct();
    // Register hooks hold `this`: a model stays where it was built.
    Rct(const Rct &) = delete;
    Rct &operator=(const Rct &) = delete;

    // Called with the new SoftReset1 word after every write; a block model resets itself while
    // its bit is set (the firmware pulses 0x0000000B, then 0).
    void OnSoftReset1(std::function<void(uint32_t value, uint32_t old)> fn)
    {
        softReset1Listeners_.push_back(std::move(fn));
    }

    const PllLatched &Latched(Pll pll) const { return latched_[static_cast<int>(pll)]; }
    // The output the PLL produces now, to the nearest Hz (0: powered down, held in reset, or an
    // external reference selected, none being fitted on this board; 0xFFFFFFFF for 2^32 Hz and
    // above).
    uint32_t PllOutputHz(Pll pll) const;
    double PllVcoHz(Pll pll) const;

    // The core PLL runs at twice the core clock; the NAND controller is clocked by the latter.
    uint32_t CoreClockHz() const { return PllOutputHz(Pll::Core) / 2; }
    uint32_t CpuClockHz() const { return PllOutputHz(Pll::Cortex); }
    // Called with the new core clock whenever it changes.
    void OnCoreClock(std::function<void(uint32_t hz)> fn) { coreClockListeners_.push_back(std::move(fn)); }

    // UART reference after the clock controller's divider (source 0 is the crystal; the other
    // sources are not fitted and give 0).
    uint32_t UartClockHz() const;

private:
    void DefinePll(int index);
    void CheckCoreClock();

    std::vector<std::function<void(uint32_t, uint32_t)>> softReset1Listeners_;
    std::vector<std::function<void(uint32_t)>> coreClockListeners_;
    std::array<PllLatched, kNumPlls> latched_{};
    uint32_t lastCoreClockHz_ = 0;
};

}  // namespace board

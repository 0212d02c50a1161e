/*
 * Models a clock and reset controller as registers whose write hooks keep a second, latched copy
 * of the PLL settings. Construction defines the registers and attaches the hooks; a write-enable
 * pulse then copies a control word with its fraction, or a scaler's divider, into latched_.
 * Frequencies are computed on demand, with power-down, reset and bypass taken from the live
 * control word and the factors from the latched settings. Control and scaler writes end by
 * recomputing the core clock, and its listeners are called when it has changed.
 */
#include "Rct.h"

#include <cmath>
#include <string>

namespace board {

namespace {

// Control word: bits 23 and 31 are reserved and read as 0.
constexpr uint32_t kCtrlWritable = 0x7F7FFFFFu;
// Scalers: WriteEnable (bit 0) and IntDivValue (bits 4-7).
constexpr uint32_t kScalerWritable = 0x000000F1u;
constexpr uint32_t kScalerWriteEnable = 1u << 0;

// These fields hold one less than the factor they stand for, and the callers add 1. The Idsp reset
// word 0x17020000 gives IntProg 23 and Sout 2, so 24 MHz x 24 / 3 = 192 MHz.
uint32_t IntProg(uint32_t ctrl) { return (ctrl >> 24) & 0x7Fu; }
uint32_t Sdiv(uint32_t ctrl) { return (ctrl >> 12) & 0xFu; }
uint32_t Sout(uint32_t ctrl) { return (ctrl >> 16) & 0xFu; }
uint32_t IntDivValue(uint32_t scaler) { return (scaler >> 4) & 0xFu; }

// The bit must go from 0 to 1 between two writes: writing again with WriteEnable still set latches
// nothing until the bit has been written as 0.
bool Rising(uint32_t old, uint32_t now, uint32_t bit) { return (old & bit) == 0 && (now & bit) != 0; }

}  // namespace

// Reset state: the core, DDR I/O, IDSP, SD and CPU PLLs run from the crystal (core PLL 384 MHz,
// that is a 192 MHz core clock; IDSP 192 MHz; CPU 384 MHz; DDR I/O 396 MHz; SD 96 MHz), none of
// them at the start-up targets; the sensor, audio, HDMI, VOUT LCD and Ethernet PLLs are powered
// down.
const std::array<Rct::PllOffsets, Rct::kNumPlls> Rct::kPlls = {{
    {"VoutLcd", 0x0C0, 0x13C, 0x140, 0x0C4, 0x0C8, 0x0CC, kPowerDown},
    {"Sd", 0x4AC, 0x4B4, 0x4B8, 0x4B0, 0, 0, 0x0F030000u},
    {"Sensor", 0x024, 0x11C, 0x120, 0x028, 0x04C, 0x030, kPowerDown},
    {"Idsp", 0x0E4, 0x108, 0x10C, 0x0E8, 0, 0x1F4, 0x17020000u},
    {"Ddr", 0x0DC, 0x110, 0x114, 0x0E0, 0, 0, 0x20010000u},
    {"Core", 0x000, 0x100, 0x104, 0x004, 0, 0, 0x0F000000u},
    {"Audio", 0x054, 0x124, 0x12C, 0x058, 0x060, 0x05C, kPowerDown},
    {"Hdmi", 0x164, 0x150, 0x154, 0x168, 0x170, 0, kPowerDown},
    {"Cortex", 0x264, 0x26C, 0x270, 0x268, 0, 0, 0x0F000000u},
    {"Enet", 0x520, 0x528, 0x52C, 0x524, 0, 0x534, kPowerDown},
}};

Rct::Rct() : RegisterBlock("RCT", kSize)
{
    Define(kSoftReset1, "SoftReset1", 0, kFlashReset | kCfReset | kFioReset1).onWrite =
        [this](Register &r, uint32_t old) {
            // The list is walked at write time, so listeners registered after construction are
            // reached, in the order they were added.
            for (auto &fn : softReset1Listeners_) {
                fn(r.value, old);
            }
        };

    for (int i = 0; i < kNumPlls; i++) {
        DefinePll(i);
    }

    Define(kUartDivider, "UartDivider", 1, 0x00FFFFFFu);
    Define(kUartClkSrcSel, "UartClkSrcSel", 0, 0x3u);
    Define(kAudioRefClkCtrl0, "AudioRefClkCtrl0", 0, 0x1u);
    Define(kAudioExtClkCtrl, "AudioExtClkCtrl", 0, 0x1u);
    Define(kHdmiRefClkCtrl, "HdmiRefClkCtrl", 0, 0x1u);
    Define(kAudioRefClkCtrl1, "AudioRefClkCtrl1", 0, 0x3u);
    Define(kVoutTvRefClkCtrl1, "VoutTvRefClkCtrl1", 0, 0x3u);
    Define(kVoutLcdRefClkCtrl1, "VoutLcdRefClkCtrl1", 0, 0x3u);
    Define(kVoutLcdRefClkCtrl0, "VoutLcdRefClkCtrl0", 0, 0x1u);
    Define(kVoutLcdUseVoutTvClk, "VoutLcdUseVoutTvClk", 0, 0x1u);
    for (uint32_t group = 0; group < 4; group++) {
        Define(kIoCtrlGpioDS + 8 * group, "IoCtrlGpioDS" + std::to_string(group) + ".DS0");
        Define(kIoCtrlGpioDS + 8 * group + 4, "IoCtrlGpioDS" + std::to_string(group) + ".DS1");
    }

    // Must come after DefinePll, since it reads the core PLL's register and latched settings.
    // Starting from the reset clock keeps the first unrelated write from being reported as a
    // change.
    lastCoreClockHz_ = CoreClockHz();
}

void Rct::DefinePll(int index)
{
    const PllOffsets &o = kPlls[index];
    const std::string name = o.name;
    PllLatched &latched = latched_[index];
    // The reset word counts as already latched, so a PLL that is not powered down has an output
    // before any pulse.
    latched.ctrl = o.ctrlReset;

    Define(o.ctrl, name + "Ctrl", o.ctrlReset, kCtrlWritable).onWrite = [this, index](Register &r,
                                                                                      uint32_t old) {
        PllLatched &l = latched_[index];
        if (Rising(old, r.value, kWriteEnable)) {
            // Control word and fraction are taken together, so a newly written fraction has no
            // effect before this pulse. The cast makes it signed: 0xC0000000 becomes -0.25 in
            // PllVcoHz.
            l.ctrl = r.value;
            l.fraction = static_cast<int32_t>(Get(kPlls[index].fraction));
            l.latches++;
        }
        // Outside the rising-edge test because PowerDown, ForcePllReset and Bypass change the
        // output without a pulse.
        CheckCoreClock();
    };
    // The analogue words are plain storage, reserved bits included: the configuration values
    // the firmware loads set some of them.
    Define(o.ctrl2, name + "Ctrl2");
    Define(o.ctrl3, name + "Ctrl3");
    Define(o.fraction, name + "Fraction");
    // Offset 0 is the core PLL's control word, so defining an absent scaler would collide with it.
    // The divider of an absent scaler stays 0, which divides by 1.
    if (o.prescaler != 0) {
        Define(o.prescaler, name + "Prescaler", 0, kScalerWritable).onWrite =
            [this, index](Register &r, uint32_t old) {
                if (Rising(old, r.value, kScalerWriteEnable)) {
                    latched_[index].preDiv = IntDivValue(r.value);
                }
                CheckCoreClock();
            };
    }
    if (o.postscaler != 0) {
        Define(o.postscaler, name + "Postscaler", 0, kScalerWritable).onWrite =
            [this, index](Register &r, uint32_t old) {
                if (Rising(old, r.value, kScalerWriteEnable)) {
                    latched_[index].postDiv = IntDivValue(r.value);
                }
                CheckCoreClock();
            };
    }
}

double Rct::PllVcoHz(Pll pll) const
{
    const int index = static_cast<int>(pll);
    const PllLatched &l = latched_[index];
    const uint32_t ctrl = Get(kPlls[index].ctrl);
    // Tested before Bypass, so a PLL that is powered down or held in reset gives 0 even when
    // bypassed.
    if ((ctrl & (kPowerDown | kForcePllReset)) != 0) {
        return 0.0;
    }
    uint32_t refHz = kRefHz;
    const bool external = (pll == Pll::Hdmi && (Get(kHdmiRefClkCtrl) & 1u) != 0) ||
                          (pll == Pll::VoutLcd && (Get(kVoutLcdRefClkCtrl0) & 1u) != 0) ||
                          (pll == Pll::Audio && (Get(kAudioRefClkCtrl0) & 1u) != 0);
    if (external) {
        refHz = 0;
    }
    if ((ctrl & kBypass) != 0) {
        return refHz;
    }
    double n = IntProg(l.ctrl) + 1.0;
    // The fraction is in units of 2^-32 of the multiplier: IntProg 15 with fraction 0x40000000
    // gives 16.25, which is 390 MHz from the crystal.
    if ((l.ctrl & kFractionalMode) != 0) {
        n += l.fraction / 4294967296.0;
    }
    return refHz * (Sdiv(l.ctrl) + 1.0) * n / (l.preDiv + 1.0);
}

uint32_t Rct::PllOutputHz(Pll pll) const
{
    const int index = static_cast<int>(pll);
    const PllLatched &l = latched_[index];
    const uint32_t ctrl = Get(kPlls[index].ctrl);
    const double vco = PllVcoHz(pll);
    // Bypass passes the reference on undivided, so Sout and the post-scaler are left out.
    if ((ctrl & kBypass) != 0) {
        return static_cast<uint32_t>(vco);
    }
    const double out = std::floor(vco / ((Sout(l.ctrl) + 1.0) * (l.postDiv + 1.0)) + 0.5);
    // Large multipliers with Sdiv reach tens of GHz: report the most a 32-bit word holds, as the
    // firmware's readout does, rather than a wrapped value.
    return out >= 4294967296.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(out);
}

uint32_t Rct::UartClockHz() const
{
    const uint32_t divider = Get(kUartDivider);
    // A zero divider is caught here, before the division below.
    if ((Get(kUartClkSrcSel) & 3u) != 0 || divider == 0) {
        return 0;
    }
    return kRefHz / divider;
}

void Rct::CheckCoreClock()
{
    const uint32_t hz = CoreClockHz();
    if (hz == lastCoreClockHz_) {
        return;
    }
    // Stored before the calls, so a listener that writes to this block does not have the same
    // clock announced again. A listener must not register another one from here: growing the
    // vector would invalidate the loop.
    lastCoreClockHz_ = hz;
    for (auto &fn : coreClockListeners_) {
        fn(hz);
    }
}

}  // namespace board

// Pin hardware: the four GPIO groups (0xE8009000, 0xE800A000, 0xE800E000, 0xE8010000), the pin
// multiplexer (0xE8016000) and the pull registers of the RTC and power-controller block
// (0xE8015020). Pin n is bit n % 32 of group n / 32; the chip has pins 0 to 113.
#pragma once

#include <array>
#include <cstdint>

#include "RegisterBlock.h"

namespace board {

// One GPIO group. PinLevel takes a write only on the pins whose PinMask bit is 1 (the mask hands
// a pin to software); IntStatus is the raw status masked by IntEnable; a 1 written to IntClear
// clears that pin's raw status (IntClear reads 0).
class GpioGroup : public RegisterBlock {
public:
    static constexpr uint32_t kSize = 0x30;
    static constexpr uint32_t kPinLevel = 0x00;
    static constexpr uint32_t kPinDirection = 0x04;
    static constexpr uint32_t kIntType = 0x08;
    static constexpr uint32_t kIntDualEdge = 0x0C;
    static constexpr uint32_t kIntPolarity = 0x10;
    static constexpr uint32_t kIntEnable = 0x14;
    static constexpr uint32_t kReserved = 0x18;
    static constexpr uint32_t kIntStatusRaw = 0x1C;
    static constexpr uint32_t kIntStatus = 0x20;
    static constexpr uint32_t kIntClear = 0x24;
    static constexpr uint32_t kPinMask = 0x28;
    static constexpr uint32_t kEnable = 0x2C;

    explicit GpioGroup(int group);
    // Register hooks hold `this`: a model stays where it was built.
    GpioGroup(const GpioGroup &) = delete;
    GpioGroup &operator=(const GpioGroup &) = delete;

    // A pin interrupt condition arising on the pins in `pins` (sets their raw status).
    void RaisePins(uint32_t pins) { Set(kIntStatusRaw, Get(kIntStatusRaw) | pins); }
};

// The pin multiplexer: RegSet[group] holds bit 0, 1 and 2 of each pin's function number in
// RegValLow, RegValMid and RegValHi; the words take effect on a rising edge of RegCtrl.Enable.
class Iomux : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xE8016000;
    static constexpr uint32_t kSize = 0xF4;
    static constexpr uint32_t kRegCtrl = 0xF0;
    static constexpr int kNumPins = 114;

    Iomux();
    // Register hooks hold `this`: a model stays where it was built.
    Iomux(const Iomux &) = delete;
    Iomux &operator=(const Iomux &) = delete;

    // The function the pin carries now (0: general-purpose pin).
    int PinFunction(int pin) const;
    uint32_t Latches() const { return latches_; }

private:
    std::array<uint32_t, 12> active_{};
    uint32_t latches_ = 0;
};

// The RTC and power-controller block, as far as this board's firmware uses it: GpioPullEn[4] at
// 0x60 and GpioPullDir[4] at 0x74, offsets from the block's base 0xE8015020.
class RtcPulls : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xE8015020;
    static constexpr uint32_t kSize = 0x84;
    static constexpr uint32_t kGpioPullEn = 0x60;
    static constexpr uint32_t kGpioPullDir = 0x74;

    RtcPulls();
    // Register hooks hold `this`: a model stays where it was built.
    RtcPulls(const RtcPulls &) = delete;
    RtcPulls &operator=(const RtcPulls &) = delete;
};

inline constexpr std::array<uint32_t, 4> kGpioGroupBase = {0xE8009000, 0xE800A000, 0xE800E000,
                                                          0xE8010000};

}  // namespace board

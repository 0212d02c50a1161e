/*
 * Builds the pin register blocks, with the behaviour held in hooks that run on register access.
 * GPIO writes are filtered by a mask and interrupt status is derived from the raw bits, while the
 * multiplexer copies its words into active_ on an enable edge, and PinFunction decodes that copy.
 */
#include "Gpio.h"

#include <stdexcept>
#include <string>

namespace board {

// Reset: every register 0 (all pins inputs, masked from software, no pull, group disabled).
GpioGroup::GpioGroup(int group) : RegisterBlock("GPIO" + std::to_string(group), kSize)
{
    Define(kPinLevel, "PinLevel").onWrite = [this](Register &r, uint32_t old) {
        const uint32_t mask = Get(kPinMask);
        // With old 0xF0, a write of 0x0F and mask 0x3C, the result is 0xC0 | 0x0C = 0xCC. PinMask
        // must be set first, as a mask of 0 drops the whole write.
        r.value = (old & ~mask) | (r.value & mask);
    };
    Define(kPinDirection, "PinDirection");
    Define(kIntType, "IntType");
    Define(kIntDualEdge, "IntDualEdge");
    Define(kIntPolarity, "IntPolarity");
    Define(kIntEnable, "IntEnable");
    Define(kReserved, "Reserved");
    Define(kIntStatusRaw, "IntStatusRaw", 0, 0);
    Define(kIntStatus, "IntStatus", 0, 0).onRead = [this](Register &) {
        // Raw status is kept for disabled pins too, so enabling a pin later exposes an event
        // raised earlier.
        return Get(kIntStatusRaw) & Get(kIntEnable);
    };
    Define(kIntClear, "IntClear").onWrite = [this](Register &r, uint32_t) {
        Set(kIntStatusRaw, Get(kIntStatusRaw) & ~r.value);
        r.value = 0;
    };
    Define(kPinMask, "PinMask");
    Define(kEnable, "Enable", 0, 0x1u);
}

// Reset: every pin's function 0.
Iomux::Iomux() : RegisterBlock("IOMUX", kSize)
{
    static const char *const kWords[] = {"RegValLow", "RegValMid", "RegValHi"};
    for (uint32_t group = 0; group < 4; group++) {
        for (uint32_t word = 0; word < 3; word++) {
            Define(12 * group + 4 * word, "RegSet" + std::to_string(group) + "." + kWords[word]);
        }
    }
    Define(kRegCtrl, "RegCtrl", 0, 0x1u).onWrite = [this](Register &r, uint32_t old) {
        // Enable left at 1 does not latch again; software must write 0 and then 1 for new RegSet
        // words to count.
        if ((old & 1u) == 0 && (r.value & 1u) != 0) {
            for (uint32_t i = 0; i < active_.size(); i++) {
                active_[i] = Get(4 * i);
            }
            latches_++;
        }
    };
}

int Iomux::PinFunction(int pin) const
{
    if (pin < 0 || pin >= kNumPins) {
        throw std::out_of_range("IOMUX: no pin " + std::to_string(pin));
    }
    const uint32_t group = static_cast<uint32_t>(pin) / 32;
    const uint32_t bit = 1u << (pin % 32);
    int function = 0;
    for (uint32_t word = 0; word < 3; word++) {
        // Pin 40 is bit 8 of group 1, words 3 to 5; that bit set in words 3 and 5 gives function 1
        // + 4 = 5.
        if ((active_[3 * group + word] & bit) != 0) {
            function |= 1 << word;
        }
    }
    return function;
}

// Reset: no pull enabled, every direction bit 0.
RtcPulls::RtcPulls() : RegisterBlock("RTC", kSize)
{
    for (uint32_t group = 0; group < 4; group++) {
        // The enables end at 0x6C and the directions start at 0x74, so offset 0x70 stays
        // undefined.
        Define(kGpioPullEn + 4 * group, "GpioPullEn" + std::to_string(group));
        Define(kGpioPullDir + 4 * group, "GpioPullDir" + std::to_string(group));
    }
}

}  // namespace board

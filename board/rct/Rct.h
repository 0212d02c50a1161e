// Reset and clock controller at 0xEC170000. The clock registers (PLLs, dividers, reference
// selections, drive strengths) are added with the clock models; the flash path's soft reset is here
// so that the flash blocks can be reset through it.
#pragma once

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

    Rct();

    // Called with the new SoftReset1 word after every write; a block model resets itself while
    // its bit is set (the firmware pulses 0x0000000B, then 0).
    void OnSoftReset1(std::function<void(uint32_t value, uint32_t old)> fn)
    {
        softReset1Listeners_.push_back(std::move(fn));
    }

private:
    std::vector<std::function<void(uint32_t, uint32_t)>> softReset1Listeners_;
};

}  // namespace board

// The I2S controller at 0xE001A000, as far as the flash path meets it: the 24-bit mux mode word
// `BitmuxMode24` at 0x50, whose `FdmaBurst` (bit 1) and `DmaBootSel` (bit 3) must be clear for
// the flash DMA to be selected. Every other offset of the block is a bus error.
#pragma once

#include <cstdint>

#include "RegisterBlock.h"

namespace board {

class I2s : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xE001A000;
    static constexpr uint32_t kSize = 0x1000;

    static constexpr uint32_t kBitmuxMode24 = 0x50;
    static constexpr uint32_t kMulti24En = 1u << 0;
    static constexpr uint32_t kFdmaBurst = 1u << 1;
    static constexpr uint32_t kReset0 = 1u << 2;
    static constexpr uint32_t kDmaBootSel = 1u << 3;
    // As the chip's DMA boot leaves it: the boot path, not the flash DMA, selected.
    static constexpr uint32_t kBitmuxMode24Reset = kFdmaBurst | kDmaBootSel;

    I2s() : RegisterBlock("I2S", kSize)
    {
        Define(kBitmuxMode24, "BitmuxMode24", kBitmuxMode24Reset,
               kMulti24En | kFdmaBurst | kReset0 | kDmaBootSel);
    }

    bool FlashDmaSelected() const { return (Get(kBitmuxMode24) & (kFdmaBurst | kDmaBootSel)) == 0; }
};

}  // namespace board

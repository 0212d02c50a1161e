// One of the three vectored interrupt controllers (0xE0003000 lines 0-31, 0xE0010000 lines
// 32-63, 0xE001C000 lines 64-95), 32 lines each, addressed by the line's index 0-31.
//
// The index registers (VicIntSelectInt .. VicIntEvtClrInt) take a line index in bits 0-4: a write
// to an ...Int register sets that line's bit in the matching mask register, a write to its
// ...ClrInt partner clears it; they read 0. The priority words take effect on a rising edge of
// VicIntRePrioritizeEn bit 0. No interrupt is delivered to the CPU (the firmware keeps IRQ and
// FIQ masked); the status registers still report what would be pending.
#pragma once

#include <array>
#include <cstdint>

#include "RegisterBlock.h"

namespace board {

class Vic : public RegisterBlock {
public:
    static constexpr uint32_t kSize = 0x94;
    static constexpr int kLines = 32;

    static constexpr uint32_t kIrqStatus = 0x00;
    static constexpr uint32_t kFiqStatus = 0x04;
    static constexpr uint32_t kRawIntr = 0x08;
    static constexpr uint32_t kIntSelect = 0x0C;
    static constexpr uint32_t kIntEnable = 0x10;
    static constexpr uint32_t kIntEnClear = 0x14;
    static constexpr uint32_t kSoftInt = 0x18;
    static constexpr uint32_t kSoftIntClear = 0x1C;
    static constexpr uint32_t kProtection = 0x20;
    static constexpr uint32_t kSense = 0x24;
    static constexpr uint32_t kBothEdge = 0x28;
    static constexpr uint32_t kEvent = 0x2C;
    static constexpr uint32_t kIntPtr0 = 0x30;
    static constexpr uint32_t kEdgeClear = 0x38;
    static constexpr uint32_t kIntSelectInt = 0x3C;
    static constexpr uint32_t kIntSelectClrInt = 0x40;
    static constexpr uint32_t kIntEnInt = 0x44;
    static constexpr uint32_t kIntEnClrInt = 0x48;
    static constexpr uint32_t kSoftIntInt = 0x4C;
    static constexpr uint32_t kSoftIntClrInt = 0x50;
    static constexpr uint32_t kIntSenseInt = 0x54;
    static constexpr uint32_t kIntSenseClrInt = 0x58;
    static constexpr uint32_t kIntBothEdgeInt = 0x5C;
    static constexpr uint32_t kIntBothEdgeClrInt = 0x60;
    static constexpr uint32_t kIntEvtInt = 0x64;
    static constexpr uint32_t kIntEvtClrInt = 0x68;
    static constexpr uint32_t kIntPending = 0x6C;
    static constexpr uint32_t kIntRePrioritizeEn = 0x70;
    static constexpr uint32_t kIntPriority = 0x74;  // six words
    static constexpr uint32_t kDelayEn = 0x8C;
    static constexpr uint32_t kIntDelay = 0x90;

    enum class Trigger { HighLevel, LowLevel, RisingEdge, FallingEdge, BothEdges };

    explicit Vic(int controller);
    // Register hooks hold `this`: a model stays where it was built.
    Vic(const Vic &) = delete;
    Vic &operator=(const Vic &) = delete;

    // Settings of one line (index 0-31) as the controller applies them.
    bool Enabled(int index) const { return (Get(kIntEnable) >> index) & 1u; }
    Trigger TriggerOf(int index) const;
    // The priority in force (taken on the last re-prioritisation pulse).
    uint32_t Priority(int index) const { return activePriority_.at(index); }
    uint32_t RePrioritizations() const { return rePrioritizations_; }

private:
    void IndexPair(uint32_t setOffset, uint32_t clearOffset, const char *setName,
                   const char *clearName, uint32_t target);

    std::array<uint32_t, kLines> activePriority_{};
    uint32_t rePrioritizations_ = 0;
};

inline constexpr std::array<uint32_t, 3> kVicBase = {0xE0003000, 0xE0010000, 0xE001C000};

}  // namespace board

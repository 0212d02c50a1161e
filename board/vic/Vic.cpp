/*
 * Models an interrupt controller as mask registers with one bit per line, most of its behaviour
 * sitting in hooks attached by the constructor. Lines can be changed by whole-word set and clear
 * registers or by writing a line index, and both routes end in the same mask words. Status words
 * are computed when read. Priorities are the exception: they are copied into activePriority_ on a
 * pulse, so the written words and the ones in force can differ.
 */
#include "Vic.h"

#include <string>

namespace board {

namespace {
constexpr uint32_t kIndexMask = 0x1Fu;
constexpr uint32_t kPriorityWritable = 0x3FFFFFFFu;  // bits 30-31 hold no priority
}  // namespace

// Reset: every register 0 (lines disabled, IRQ, falling-edge trigger, priority 0).
Vic::Vic(int controller) : RegisterBlock("VIC" + std::to_string(controller), kSize)
{
    // VicIntSelect splits the enabled lines, so a line shows in one status word or the other, not
    // both. With raw and enable 0x6 and select 0x4, IRQ reads 0x2 and FIQ 0x4.
    Define(kIrqStatus, "VicIrqStatus", 0, 0).onRead = [this](Register &) {
        return Get(kRawIntr) & Get(kIntEnable) & ~Get(kIntSelect);
    };
    Define(kFiqStatus, "VicFiqStatus", 0, 0).onRead = [this](Register &) {
        return Get(kRawIntr) & Get(kIntEnable) & Get(kIntSelect);
    };
    // No source lines are wired in this model: the raw state is the software interrupts.
    Define(kRawIntr, "VicRawIntr", 0, 0).onRead = [this](Register &) { return Get(kSoftInt); };
    Define(kIntSelect, "VicIntSelect");
    // A write can add lines but not remove them: 0x2 written over 0x5 leaves 0x7. Disabling goes
    // through the clear registers.
    Define(kIntEnable, "VicIntEnable").onWrite = [](Register &r, uint32_t old) { r.value |= old; };
    Define(kIntEnClear, "VicIntEnClear").onWrite = [this](Register &r, uint32_t) {
        // Depends on Set storing the word without running VicIntEnable's write hook, which would
        // OR the old bits back in. The same holds for VicSoftInt below.
        Set(kIntEnable, Get(kIntEnable) & ~r.value);
        r.value = 0;
    };
    Define(kSoftInt, "VicSoftInt").onWrite = [](Register &r, uint32_t old) { r.value |= old; };
    Define(kSoftIntClear, "VicSoftIntClear").onWrite = [this](Register &r, uint32_t) {
        Set(kSoftInt, Get(kSoftInt) & ~r.value);
        r.value = 0;
    };
    Define(kProtection, "VicProtection", 0, 0x1u);
    Define(kSense, "VicSense");
    Define(kBothEdge, "VicBothEdge");
    Define(kEvent, "VicEvent");
    Define(kIntPtr0, "VicIntPtr0Reg");
    Define(kEdgeClear, "VicEdgeClear").onWrite = [](Register &r, uint32_t) { r.value = 0; };

    IndexPair(kIntSelectInt, kIntSelectClrInt, "VicIntSelectInt", "VicIntSelectClrInt", kIntSelect);
    IndexPair(kIntEnInt, kIntEnClrInt, "VicIntEnINT", "VicIntEnClrINT", kIntEnable);
    IndexPair(kSoftIntInt, kSoftIntClrInt, "VicSoftIntInt", "VicSoftIntClrInt", kSoftInt);
    IndexPair(kIntSenseInt, kIntSenseClrInt, "VicIntSenseInt", "VicIntSenseClrInt", kSense);
    IndexPair(kIntBothEdgeInt, kIntBothEdgeClrInt, "VicIntBothEdgeInt", "VicIntBothEdgeClrInt",
              kBothEdge);
    IndexPair(kIntEvtInt, kIntEvtClrInt, "VicIntEvtInt", "VicIntEvtClrInt", kEvent);

    Define(kIntPending, "VicIntPending", 0, 0).onRead = [this](Register &) {
        return Get(kRawIntr) & Get(kIntEnable);
    };
    Define(kIntRePrioritizeEn, "VicIntRePrioritizeEn", 0, 0x1u).onWrite =
        [this](Register &r, uint32_t old) {
            // Acts on bit 0 going from 0 to 1, so the firmware must write 0 before it can pulse
            // again.
            if ((old & 1u) != 0 || (r.value & 1u) == 0) {
                return;
            }
            for (int i = 0; i < kLines; i++) {
                const uint32_t word = Get(kIntPriority + 4 * static_cast<uint32_t>(i / 6));
                activePriority_[i] = (word >> (5 * (i % 6))) & 0x1Fu;
            }
            rePrioritizations_++;
        };
    for (uint32_t i = 0; i < 6; i++) {
        Define(kIntPriority + 4 * i, "VicIntPriority" + std::to_string(i), 0, kPriorityWritable);
    }
    Define(kDelayEn, "VicDelayEn", 0, 0x1u);
    Define(kIntDelay, "VicIntDelay", 0, 0xFFFFu);
}

// Both hooks capture the target's offset by value, so one function serves all six mask registers.
void Vic::IndexPair(uint32_t setOffset, uint32_t clearOffset, const char *setName,
                    const char *clearName, uint32_t target)
{
    Define(setOffset, setName, 0, kIndexMask).onWrite = [this, target](Register &r, uint32_t) {
        // The 5-bit index mask keeps the shift below 32. Index 5 sets 0x20, and index 0 is a real
        // line, so writing 0 sets bit 0.
        Set(target, Get(target) | (1u << r.value));
        r.value = 0;
    };
    Define(clearOffset, clearName, 0, kIndexMask).onWrite = [this, target](Register &r, uint32_t) {
        Set(target, Get(target) & ~(1u << r.value));
        r.value = 0;
    };
}

// Level sensing overrides VicBothEdge, which overrides the polarity in VicEvent; a level line
// therefore ignores its both-edge bit. The index must be 0-31, as it is used as a shift count
// unchecked.
Vic::Trigger Vic::TriggerOf(int index) const
{
    const bool level = (Get(kSense) >> index) & 1u;
    const bool event = (Get(kEvent) >> index) & 1u;
    const bool both = (Get(kBothEdge) >> index) & 1u;
    if (level) {
        return event ? Trigger::HighLevel : Trigger::LowLevel;
    }
    if (both) {
        return Trigger::BothEdges;
    }
    return event ? Trigger::RisingEdge : Trigger::FallingEdge;
}

}  // namespace board

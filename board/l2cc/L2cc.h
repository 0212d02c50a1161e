// L2 cache controller at 0xF0002000 with the L2C-310 register interface, as far as the firmware
// uses it: the control register (read only here: whether the L2 is on is a board option, the
// firmware never switches it), cache sync, the three line operations by physical address and
// invalidate by way. Every maintenance write is recorded in order. There is no cache behind it:
// the emulated memory is always coherent, so the model only answers and records.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RegisterBlock.h"

namespace board {

class L2cc : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xF0002000;
    static constexpr uint32_t kSize = 0x1000;

    static constexpr uint32_t kCtrl = 0x100;
    static constexpr uint32_t kCacheSync = 0x730;
    static constexpr uint32_t kInvalidateLinePa = 0x770;
    static constexpr uint32_t kInvalidateByWay = 0x77C;
    static constexpr uint32_t kCleanLinePa = 0x7B0;
    static constexpr uint32_t kCleanInvalidateLinePa = 0x7F0;

    static constexpr uint32_t kCtrlEnable = 1u << 0;
    static constexpr uint32_t kAllWays = 0xFFFF;  // 16 ways
    // Reads of invalidate-by-way that still see the ways in progress after a write; the next
    // read sees 0 (done).
    static constexpr int kInvalidateByWayBusyReads = 2;

    enum class Op { InvalidateLine, CleanLine, CleanInvalidateLine, InvalidateByWay, Sync };
    struct Event {
        Op op;
        uint32_t value;  // the line's physical address, the way mask, or what sync received
        bool operator==(const Event &) const = default;
    };

    explicit L2cc(bool enabled);

    bool Enabled() const { return (Get(kCtrl) & kCtrlEnable) != 0; }
    const std::vector<Event> &Events() const { return events_; }
    // Also called for each event as it happens.
    std::function<void(const Event &)> onEvent;
    void ClearEvents() { events_.clear(); }
    // Reads of invalidate-by-way, busy or done, since construction.
    uint64_t InvalidateByWayPolls() const { return polls_; }

private:
    void DefineLineOp(uint32_t offset, const char *name, Op op);
    void Record(Op op, uint32_t value);

    std::vector<Event> events_;
    int busyReads_ = 0;
    uint64_t polls_ = 0;
};

}  // namespace board

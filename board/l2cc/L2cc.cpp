#include "L2cc.h"

namespace board {

namespace {
// Line operations take bits 31-5 (the line); the low bits are reserved and kept out.
constexpr uint32_t kLineMask = ~0x1Fu;
}  // namespace

L2cc::L2cc(bool enabled) : RegisterBlock("L2CC", kSize)
{
    Define(kCtrl, "Control", enabled ? kCtrlEnable : 0, 0);

    Define(kCacheSync, "CacheSync", 0, 0x1).onWrite = [this](Register &r, uint32_t) {
        Record(Op::Sync, r.value);
        r.value = 0;  // the sync completes at once
    };
    DefineLineOp(kInvalidateLinePa, "InvalidateLinePA", Op::InvalidateLine);
    DefineLineOp(kCleanLinePa, "CleanLinePA", Op::CleanLine);
    DefineLineOp(kCleanInvalidateLinePa, "CleanInvalidateLinePA", Op::CleanInvalidateLine);

    Register &byWay = Define(kInvalidateByWay, "InvalidateByWay", 0, kAllWays);
    byWay.onWrite = [this](Register &r, uint32_t) {
        Record(Op::InvalidateByWay, r.value);
        busyReads_ = r.value != 0 ? kInvalidateByWayBusyReads : 0;
    };
    byWay.onRead = [this](Register &r) -> uint32_t {
        polls_++;
        if (busyReads_ > 0) {
            busyReads_--;
            return r.value;
        }
        r.value = 0;
        return 0;
    };
}

void L2cc::DefineLineOp(uint32_t offset, const char *name, Op op)
{
    Define(offset, name, 0, kLineMask).onWrite = [this, op](Register &r, uint32_t) {
        Record(op, r.value);
        r.value = 0;  // a line operation by address is done when the write is
    };
}

void L2cc::Record(Op op, uint32_t value)
{
    events_.push_back({op, value});
    if (onEvent) {
        onEvent(events_.back());
    }
}

}  // namespace board

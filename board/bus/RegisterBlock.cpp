/*
 * Implements registers as stored words with optional hooks. Bus accesses may be 1, 2 or 4 bytes
 * wide but must be aligned to their size; they are shifted to their byte lanes, masked and passed
 * to the hooks. At, Get and Set work on whole words, bypass hooks and masks, and throw on an
 * undefined offset.
 */
#include "RegisterBlock.h"

#include <stdexcept>

namespace board {

namespace {
uint32_t LaneMask(unsigned size)
{
    // Four bytes are a separate case because shifting a 32-bit value by 32 is undefined; size 2
    // gives 0xFFFF.
    return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}
}  // namespace

Register &RegisterBlock::Define(uint32_t offset, std::string name, uint32_t reset, uint32_t writable)
{
    if (offset % 4 != 0 || offset >= size_) {
        throw std::invalid_argument(name_ + ": register " + name + " outside the block");
    }
    Register &r = regs_[offset];
    // Map nodes do not move, so this pointer survives later definitions.
    byWord_[offset / 4] = &r;
    r.name = std::move(name);
    r.reset = reset;
    r.value = reset;
    r.writable = writable;
    return r;
}

void RegisterBlock::Reset()
{
    for (auto &[offset, r] : regs_) {
        r.value = r.reset;
    }
}

Register &RegisterBlock::At(uint32_t offset)
{
    Register *r = offset % 4 == 0 ? Find(offset) : nullptr;
    if (r == nullptr) {
        throw std::out_of_range(name_ + ": no register at this offset");
    }
    return *r;
}

uint32_t RegisterBlock::Get(uint32_t offset) const
{
    const Register *r = offset % 4 == 0 ? Find(offset) : nullptr;
    if (r == nullptr) {
        throw std::out_of_range(name_ + ": no register at this offset");
    }
    return r->value;
}

void RegisterBlock::Set(uint32_t offset, uint32_t value)
{
    At(offset).value = value;
}

std::optional<uint32_t> RegisterBlock::Read(uint32_t offset, unsigned size)
{
    Register *found = Find(offset);
    if (found == nullptr || (offset % size) != 0) {
        return std::nullopt;
    }
    Register &r = *found;
    uint32_t word = r.onRead ? r.onRead(r) : r.value;
    return (word >> (8 * (offset & 3u))) & LaneMask(size);
}

bool RegisterBlock::Write(uint32_t offset, uint32_t value, unsigned size)
{
    Register *found = Find(offset);
    if (found == nullptr || (offset % size) != 0) {
        return false;
    }
    Register &r = *found;
    const unsigned shift = 8 * (offset & 3u);
    const uint32_t lanes = LaneMask(size) << shift;
    const uint32_t old = r.value;
    const uint32_t change = lanes & r.writable;
    // Writing byte 0xAB at offset 1 over 0x11223344 gives 0x1122AB44 if those bits are writable.
    r.value = (old & ~change) | ((value << shift) & change);
    if (r.onWrite) {
        r.onWrite(r, old);
    }
    return true;
}

}  // namespace board

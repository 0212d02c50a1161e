// A register table for block models: offset, name, reset value, writable bits, and hooks for the
// registers with side effects. Accesses to offsets the table does not define are bus errors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Bus.h"

namespace board {

struct Register {
    std::string name;
    uint32_t reset = 0;
    uint32_t writable = 0xFFFFFFFFu;  // bits a write may change; the others read back as stored
    uint32_t value = 0;
    // Called for a read; returns what the bus sees (the stored value when unset).
    std::function<uint32_t(Register &)> onRead;
    // Called after a write has updated `value`; `old` is the value before it.
    std::function<void(Register &, uint32_t old)> onWrite;
};

class RegisterBlock : public Device {
public:
    RegisterBlock(std::string name, uint32_t size)
        : name_(std::move(name)), size_(size), byWord_((size + 3) / 4, nullptr)
    {
    }
    // byWord_ points into regs_.
    RegisterBlock(const RegisterBlock &) = delete;
    RegisterBlock &operator=(const RegisterBlock &) = delete;

    std::string Name() const override { return name_; }
    uint32_t Size() const { return size_; }

    Register &Define(uint32_t offset, std::string name, uint32_t reset = 0,
                     uint32_t writable = 0xFFFFFFFFu);
    // Every register back to its reset value (hooks are not called).
    void Reset();

    Register &At(uint32_t offset);
    uint32_t Get(uint32_t offset) const;
    void Set(uint32_t offset, uint32_t value);  // the hardware's own update: no hooks, no mask

    std::optional<uint32_t> Read(uint32_t offset, unsigned size) override;
    bool Write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    Register *Find(uint32_t offset) const { return offset < size_ ? byWord_[offset / 4] : nullptr; }

    std::string name_;
    uint32_t size_;
    std::map<uint32_t, Register> regs_;
    // The register of each word of the block (null where none is defined): every bus access
    // looks one up.
    std::vector<Register *> byWord_;
};

}  // namespace board

// The board's MMIO bus: on-chip block models claim address ranges, every access can be traced, and
// an access that nothing claims ends the run with a bus error naming the address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace board {

// One on-chip block model. Offsets are relative to the block's base. A model returns nullopt from
// Read or false from Write for a register it does not define: that is a bus error, not a guess.
class Device {
public:
    virtual ~Device() = default;
    virtual std::string Name() const = 0;
    virtual std::optional<uint32_t> Read(uint32_t offset, unsigned size) = 0;
    virtual bool Write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

struct BusAccess {
    bool write;
    uint32_t address;
    uint32_t value;
    uint8_t size;  // bytes

    bool operator==(const BusAccess &) const = default;
};

// "W 0xEC170000 0x00011000 4": the host tool's trace line format.
std::string FormatAccess(const BusAccess &access);

// Off until a caller enables it: a whole run makes a few million accesses that nobody reads.
// Reading a trace that is off throws, so that a check of an empty trace cannot pass unnoticed.
class BusTrace {
public:
    void Record(const BusAccess &access)
    {
        if (enabled_) {
            accesses_.push_back(access);
        }
    }
    const std::vector<BusAccess> &Accesses() const;
    void Clear() { accesses_.clear(); }
    void Enable(bool on) { enabled_ = on; }
    bool Enabled() const { return enabled_; }
    // The writes only, in order, optionally limited to [begin, end).
    std::vector<BusAccess> Writes(uint32_t begin = 0, uint32_t end = 0xFFFFFFFFu) const;

private:
    std::vector<BusAccess> accesses_;
    bool enabled_ = false;
};

struct BusError {
    uint32_t address;
    bool write;
    uint32_t value;
    unsigned size;
    std::string reason;
};

class Bus {
public:
    explicit Bus(uc_engine *uc);
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // Claims [base, base + size) for the device. Ranges may share a 4 KiB page; they may not
    // overlap. The device must outlive the bus.
    void Map(uint32_t base, uint32_t size, Device &device);

    BusTrace &Trace() { return trace_; }
    const std::optional<BusError> &Error() const { return error_; }
    void ClearError() { error_.reset(); }
    // Ends the current run as a bus error (also used for unmapped memory accesses).
    void Fault(const BusError &error);

    // Host-side register access without emulation: same dispatch, same trace, same strictness.
    std::optional<uint32_t> HostRead(uint32_t address, unsigned size = 4);
    bool HostWrite(uint32_t address, uint32_t value, unsigned size = 4);

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        Device *device;
    };
    struct Page {
        Bus *bus;
        uint32_t base;
    };

    Region *Find(uint32_t address);
    uint32_t DoRead(uint32_t address, unsigned size);
    void DoWrite(uint32_t address, uint32_t value, unsigned size);
    static uint64_t MmioRead(uc_engine *uc, uint64_t offset, unsigned size, void *user);
    static void MmioWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *user);

    uc_engine *uc_;
    std::vector<Region> regions_;
    size_t last_ = 0;  // index of the region hit last
    std::vector<std::unique_ptr<Page>> pages_;
    BusTrace trace_;
    std::optional<BusError> error_;
};

}  // namespace board

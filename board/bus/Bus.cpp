/*
 * Routes each register access, whether from an emulated instruction or from the host, to the
 * device that claims its address. Unicorn calls back per mapped page; the page's base turns the
 * offset into a full address, a region lookup finds the device, and the device gets an offset from
 * its own base. A refused access is kept as the bus error and stops emulation. That error stays
 * until it is cleared.
 */
#include "Bus.h"

#include <cstdio>
#include <stdexcept>

namespace board {

namespace {
constexpr uint32_t kPageBytes = 0x1000;
}

std::string FormatAccess(const BusAccess &access)
{
    // The longest line is 27 characters: a letter, two ten-character hex words, a size of up to
    // three digits and three spaces.
    char line[48];
    std::snprintf(line, sizeof line, "%c 0x%08X 0x%08X %u", access.write ? 'W' : 'R',
                  access.address, access.value, access.size);
    return line;
}

const std::vector<BusAccess> &BusTrace::Accesses() const
{
    if (!enabled_) {
        throw std::logic_error("bus trace read while it is off: Enable(true) it before the run");
    }
    return accesses_;
}

std::vector<BusAccess> BusTrace::Writes(uint32_t begin, uint32_t end) const
{
    std::vector<BusAccess> writes;
    // Going through Accesses() makes this throw too when the trace is off.
    for (const BusAccess &a : Accesses()) {
        if (a.write && a.address >= begin && a.address < end) {
            writes.push_back(a);
        }
    }
    return writes;
}

Bus::Bus(uc_engine *uc) : uc_(uc) {}

void Bus::Map(uint32_t base, uint32_t size, Device &device)
{
    // The sum is taken in 64 bits so it cannot wrap: 0xFFFFF000 + 0x2000 is refused.
    if (size == 0 || uint64_t{base} + size > 0x100000000ull) {
        throw std::invalid_argument("bus: bad range for " + device.Name());
    }
    for (const Region &r : regions_) {
        if (base < r.base + r.size && r.base < base + size) {
            throw std::invalid_argument("bus: " + device.Name() + " overlaps " + r.device->Name());
        }
    }
    regions_.push_back({base, size, &device});

    // Unicorn maps whole pages; several small blocks may share one.
    for (uint64_t page = base & ~(kPageBytes - 1); page < uint64_t{base} + size; page += kPageBytes) {
        // A block of 0x100 bytes at 0xF80 touches pages 0x0 and 0x1000. A page already mapped for
        // a neighbour is skipped, as Unicorn rejects overlapping maps.
        bool mapped = false;
        for (const auto &p : pages_) {
            mapped = mapped || p->base == page;
        }
        if (mapped) {
            continue;
        }
        // Unicorn keeps this pointer as callback data, so the Page lives on the heap, where growth
        // of the vector cannot move it.
        pages_.push_back(std::make_unique<Page>(Page{this, static_cast<uint32_t>(page)}));
        Page *p = pages_.back().get();
        if (uc_mmio_map(uc_, page, kPageBytes, &Bus::MmioRead, p, &Bus::MmioWrite, p) != UC_ERR_OK) {
            throw std::runtime_error("bus: cannot map MMIO page for " + device.Name());
        }
    }
}

Bus::Region *Bus::Find(uint32_t address)
{
    // Drivers talk to one block at a time: try the last one first.
    if (last_ < regions_.size()) {
        Region &r = regions_[last_];
        if (address - r.base < r.size && address >= r.base) {
            return &r;
        }
    }
    for (size_t i = 0; i < regions_.size(); i++) {
        Region &r = regions_[i];
        if (address >= r.base && address - r.base < r.size) {
            // An index survives growth of regions_, where a pointer could dangle.
            last_ = i;
            return &r;
        }
    }
    return nullptr;
}

void Bus::Fault(const BusError &error)
{
    // The first error wins, so a later access cannot hide the cause.
    if (!error_) {
        error_ = error;
    }
    uc_emu_stop(uc_);
}

uint32_t Bus::DoRead(uint32_t address, unsigned size)
{
    Region *r = Find(address);
    std::optional<uint32_t> value;
    if (r != nullptr) {
        value = r->device->Read(address - r->base, size);
    }
    if (!value) {
        Fault({address, false, 0, size,
               r ? r->device->Name() + " defines no readable register here" : "no device claims it"});
        return 0;
    }
    // Reads are recorded once they succeed, as the value is known only then. Writes are recorded
    // before dispatch, so a refused write still shows in the trace.
    trace_.Record({false, address, *value, static_cast<uint8_t>(size)});
    return *value;
}

void Bus::DoWrite(uint32_t address, uint32_t value, unsigned size)
{
    trace_.Record({true, address, value, static_cast<uint8_t>(size)});
    Region *r = Find(address);
    if (r == nullptr || !r->device->Write(address - r->base, value, size)) {
        Fault({address, true, value, size,
               r ? r->device->Name() + " defines no writable register here" : "no device claims it"});
    }
}

std::optional<uint32_t> Bus::HostRead(uint32_t address, unsigned size)
{
    uint32_t v = DoRead(address, size);
    // An error left from an earlier access also gives nullopt here, until ClearError().
    if (error_) {
        return std::nullopt;
    }
    return v;
}

bool Bus::HostWrite(uint32_t address, uint32_t value, unsigned size)
{
    DoWrite(address, value, size);
    return !error_;
}

uint64_t Bus::MmioRead(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    auto *page = static_cast<Page *>(user);
    return page->bus->DoRead(page->base + static_cast<uint32_t>(offset), size);
}

void Bus::MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    auto *page = static_cast<Page *>(user);
    page->bus->DoWrite(page->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
}

}  // namespace board

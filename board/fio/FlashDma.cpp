/*
 * Models the descriptor-pair channel as a small state machine. A CPU write to Main.Ctrl runs Arm,
 * which copies both descriptors out of DRAM, so MainDesc and SpareDesc must be set before it. A
 * transfer then calls Prepare, which validates those copies against the byte counts, moves its
 * data with ReadMemory and WriteMemory, and ends in Complete, which posts status and disarms.
 * Errors found on the way are carried as status bits plus readable text instead of being thrown.
 */
#include "FlashDma.h"

#include <cstdio>
#include <exception>

#include "Machine.h"

namespace board {

namespace {

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The sum is taken in 64 bits so an address near the top cannot wrap: 0xFFFFFFF8 + 24 would become
// 0x10 in 32 bits and pass.
bool InDram(uint32_t address, uint32_t size)
{
    return uint64_t{address} + size <= kDramBytes;
}

// Status registers: the hardware sets bits, a write clears the bits written as 0.
void Clearable(Register &r)
{
    // On entry reg.value is the newly written word, so the AND can only drop bits: writing 0
    // clears everything, writing all ones changes nothing.
    r.onWrite = [](Register &reg, uint32_t old) { reg.value &= old; };
}

}  // namespace

bool FlashDma::Transfer::Failed() const
{
    // Each check that adds a problem text also sets one of these flags, so the texts need not be
    // consulted.
    return notArmed || main.error != 0 || spare.error != 0 || main.countMismatch ||
           spare.countMismatch;
}

FlashDma::FlashDma(Bus &bus, Machine &machine) : RegisterBlock("FDMA", kSize), bus_(bus), machine_(machine)
{
    Define(kSpareCount, "Spare.Count", 0, 0x003FFFFF);
    Define(kSpareSrc, "Spare.Src", 0, 0x003FFFFF);
    Define(kSpareDest, "Spare.Dest");
    Clearable(Define(kSpareStatus, "Spare.Status", 0, ~kStatusBusReadWriteError));
    Define(kSpareDesc, "SpareDesc");
    Define(kMainCtrl, "Main.Ctrl").onWrite = [this](Register &r, uint32_t) {
        if ((r.value & kCtrlEnable) == 0) {
            // Disarming leaves the fetched descriptors in main_ and spare_; code that uses them
            // must look at armed_ first.
            armed_ = false;
        } else if ((r.value & kCtrlDescMode) == 0) {
            bus_.Fault({kBase + kMainCtrl, true, r.value, 4,
                        "FDMA: Main.Ctrl Enable without DescMode (register mode) is not modelled; "
                        "the flash channel runs descriptor pairs only"});
        } else {
            Arm();
        }
    };
    Define(kMainSrc, "Main.Src");
    Define(kMainDest, "Main.Dest");
    Clearable(Define(kMainStatus, "Main.Status"));
    Define(kMainDesc, "MainDesc");
    Define(kDsmCtrl, "DsmCtrl", 0, 0x800000FF);
    // Computed on each read, so it drops to 0 only once both status registers are fully cleared; a
    // leftover byte count alone keeps it at 1.
    Define(kIrqStatus, "IrqStatus", 0, 0).onRead = [this](Register &) -> uint32_t {
        return (Get(kMainStatus) | Get(kSpareStatus)) != 0 ? 1u : 0u;
    };
}

std::optional<uint32_t> FlashDma::Read(uint32_t offset, unsigned size)
{
    // Runs before the value is fetched, so whatever the callback changes is already visible in
    // this read.
    if (onCpuRead) {
        onCpuRead();
    }
    return RegisterBlock::Read(offset, size);
}

bool FlashDma::Write(uint32_t offset, uint32_t value, unsigned size)
{
    // The existence probe calls the base class Read directly, so a lost write does not fire
    // onCpuRead.
    if (held_) {
        // Held in reset: the write is lost; the offset must still exist.
        const bool exists = RegisterBlock::Read(offset, size).has_value();
        if (exists && onGuestError) {
            onGuestError("FDMA written at offset " + Hex(offset) + " while held in soft reset");
        }
        return exists;
    }
    try {
        return RegisterBlock::Write(offset, value, size);
    } catch (const std::exception &e) {
        // A register hook that throws ends up here as a bus fault. Returning true keeps the access
        // from also counting as a missing register.
        bus_.Fault({kBase + offset, true, value, size, std::string("FDMA model error: ") + e.what()});
        return true;
    }
}

void FlashDma::HoldInReset(bool held)
{
    if (held) {
        // Clearing happens on entering reset only. Release restores nothing, so the channel must
        // be armed again afterwards.
        RegisterBlock::Reset();
        armed_ = false;
        main_ = {};
        spare_ = {};
    }
    held_ = held;
}

bool FlashDma::Fetch(uint32_t address, Descriptor &d, const char *which)
{
    // Starting from an empty descriptor means an early return leaves fetched false, while the
    // address is kept for the message Check builds.
    d = {};
    d.address = address;
    if (address % 4 != 0 || !InDram(address, kDescriptorBytes)) {
        return false;
    }
    if (onDmaBuffer) {
        onDmaBuffer(address, kDescriptorBytes, true);
    }
    uint32_t words[6];
    if (!ReadMemory(address, words, sizeof words)) {
        return false;
    }
    d.src = words[0];
    d.dest = words[1];
    d.next = words[2];
    d.status = words[3];
    d.size = words[4];
    d.ctrl = words[5];
    d.fetched = true;
    if (d.next != 0) {
        bus_.Fault({kBase + kMainCtrl, true, Get(kMainCtrl), 4,
                    std::string("FDMA: the ") + which + " descriptor at " + Hex(address) +
                        " chains to " + Hex(d.next) + "; descriptor chains are not modelled"});
    }
    return true;
}

void FlashDma::Arm()
{
    // The results are dropped on purpose of the flow: the channel arms even when a fetch fails,
    // and Check later turns fetched == false into address error bits.
    Fetch(Get(kMainDesc), main_, "main");
    Fetch(Get(kSpareDesc), spare_, "spare");
    armed_ = true;
}

FlashDma::Side FlashDma::Check(const Descriptor &d, const char *which, bool read, uint32_t bytes)
{
    Side side;
    auto name = [&] { return std::string(which) + " descriptor at " + Hex(d.address); };
    if (!d.fetched) {
        side.error = kStatusAddrError | kStatusDescAddrError;
        side.problems.push_back(name() + " is not a word-aligned address in DRAM");
        return side;
    }
    // The size must match exactly, also when bytes is 0: an unused side still needs a fetched
    // descriptor of size 0 with a valid status word, because Complete writes there.
    if (d.size != bytes) {
        side.countMismatch = true;
        side.problems.push_back(name() + " moves " + std::to_string(d.size) + " bytes, the pages have " +
                                std::to_string(bytes));
    }
    if (d.status % 4 != 0 || !InDram(d.status, 4)) {
        side.error |= kStatusAddrError;
        side.problems.push_back(name() + ": status word " + Hex(d.status) + " is not in DRAM");
    }
    if (bytes == 0) {
        return side;
    }
    // A flash read goes from the FIFO to DRAM, so src is the device side and dest the buffer;
    // programming swaps them.
    const uint32_t device = read ? d.src : d.dest;
    side.memory = read ? d.dest : d.src;
    if (device < kFifoBase || device >= kFifoBase + kFifoSize) {
        side.error |= kStatusAddrError;
        side.problems.push_back(name() + ": device side " + Hex(device) + " is not the FIFO window");
    }
    if (side.memory % 8 != 0 || !InDram(side.memory, bytes)) {
        side.error |= kStatusAddrError;
        side.problems.push_back(name() + ": buffer " + Hex(side.memory) + " (" + std::to_string(bytes) +
                                " bytes) is not an 8-byte aligned range of DRAM");
    }
    return side;
}

FlashDma::Transfer FlashDma::Prepare(bool read, uint32_t mainBytes, uint32_t spareBytes)
{
    Transfer t;
    if (!armed_) {
        t.notArmed = true;
        t.main.problems.push_back("transfer started with the flash DMA channel not armed");
        return t;
    }
    t.main = Check(main_, "main", read, mainBytes);
    t.spare = Check(spare_, "spare", read, spareBytes);
    // Buffers are reported only when both sides pass. The flag is !read because a flash read makes
    // the engine write memory.
    if (!t.Failed() && onDmaBuffer) {
        if (mainBytes != 0) {
            onDmaBuffer(t.main.memory, mainBytes, !read);
        }
        if (spareBytes != 0) {
            onDmaBuffer(t.spare.memory, spareBytes, !read);
        }
    }
    return t;
}

bool FlashDma::ReadMemory(uint32_t address, void *dst, uint32_t n)
{
    return uc_mem_read(machine_.uc(), address, dst, n) == UC_ERR_OK;
}

bool FlashDma::WriteMemory(uint32_t address, const void *src, uint32_t n)
{
    return uc_mem_write(machine_.uc(), address, src, n) == UC_ERR_OK;
}

void FlashDma::WriteStatusWord(const Descriptor &d, uint32_t value)
{
    // The checks are repeated since Complete also handles transfers that failed Check. An
    // unfetched descriptor has status 0, which would pass the other two tests and overwrite
    // address 0.
    if (d.fetched && d.status % 4 == 0 && InDram(d.status, 4)) {
        WriteMemory(d.status, &value, 4);
    }
}

void FlashDma::Complete(const Transfer &t, uint32_t mainMoved, uint32_t spareMoved, uint32_t mainError,
                        uint32_t spareError)
{
    // The done bits are set on failure too; only the error bits tell the outcome. A clean
    // 2048-byte main side gives 0x18400000 | 0x800 = 0x18400800.
    const uint32_t done = kStatusDmaDone | kStatusDescDmaDone | kStatusDescChainDone;
    uint32_t mainStatus = (mainMoved & kStatusCountMask) | done | mainError | t.main.error;
    uint32_t spareStatus = ((spareMoved & kStatusCountMask) | done | spareError | t.spare.error) &
                           ~kStatusBusReadWriteError;
    if (t.notArmed) {
        mainStatus = kStatusBusError | kStatusDmaDone;
        spareStatus = 0;
    }
    Set(kMainStatus, mainStatus);
    Set(kSpareStatus, spareStatus);
    // When not armed, main_ and spare_ may still describe an earlier transfer, so their status
    // words must not be touched.
    if (!t.notArmed) {
        WriteStatusWord(main_, mainStatus);
        WriteStatusWord(spare_, spareStatus);
        bytesMoved_ += uint64_t{mainMoved} + spareMoved;
    }
    // Enable drops with the arming, so each transfer needs a fresh write to Main.Ctrl.
    Set(kMainCtrl, Get(kMainCtrl) & ~kCtrlEnable);
    armed_ = false;
}

void FlashDma::Refuse(uint32_t error)
{
    // ORing keeps the count and done bits already there, and armed_ and the descriptors stay as
    // they are.
    Set(kMainStatus, Get(kMainStatus) | error);
}

}  // namespace board

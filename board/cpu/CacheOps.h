// Observer of the firmware's L1 data-cache maintenance, as a debug probe would see it: the CP15
// line operations never reach the bus, so the observer puts a code hook on every instruction of
// the named functions that encodes an MCR to p15 (and on every DSB/DMB/ISB), and when one runs
// it records the operation and the value of its source register.
//
// With the flash DMA watched, it also checks coherence for every buffer the engine touches: a
// buffer the engine reads must have had each of its lines cleaned (DCCMVAC or DCCIMVAC), and a
// buffer it writes each line flushed (DCCIMVAC), since the CPU last wrote the line and since the
// previous transfer that used it. A missed operation corrupts data on the real board and nowhere
// else, because the emulated memory is always coherent; this check is where it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace board {

class Machine;
class FlashDma;

enum class CacheOp {
    DCISW,     // invalidate by set/way
    DCCSW,     // clean by set/way
    DCCISW,    // clean and invalidate by set/way
    DCIMVAC,   // invalidate by address to the point of coherency
    DCCMVAC,   // clean by address to the point of coherency
    DCCIMVAC,  // clean and invalidate by address to the point of coherency
    Barrier,   // DSB, DMB, ISB (instruction or CP15 form)
    OtherCp15, // any other MCR to p15
};

const char *CacheOpName(CacheOp op);

struct CacheEvent {
    CacheOp op;
    uint32_t operand;  // the MCR's source register; for a barrier instruction 0
    uint32_t pc;

    bool operator==(const CacheEvent &) const = default;
};

class CacheOps {
public:
    // The firmware's cache unit: every CP15 operation it issues lies in these functions.
    static const std::vector<std::string> &CacheUnitFunctions();

    struct Options {
        // Hooks CPU stores to DRAM so that a write after the maintenance undoes it. It costs a
        // callback per store, so leave it off for long runs.
        bool trackCpuWrites = true;
    };

    // Hooks the functions of a loaded ELF (missing names are skipped). Install before the first
    // run so that no translated code bypasses the hooks.
    CacheOps(Machine &machine, const std::vector<std::string> &functions, Options options);
    explicit CacheOps(Machine &machine) : CacheOps(machine, CacheUnitFunctions(), Options{}) {}
    ~CacheOps();
    CacheOps(const CacheOps &) = delete;
    CacheOps &operator=(const CacheOps &) = delete;

    // The instructions hooked (MCR p15 and barriers).
    size_t Sites() const { return sites_; }

    const std::vector<CacheEvent> &Events() const { return events_; }
    // Also called for each event as it happens, for a test that interleaves it with other views.
    std::function<void(const CacheEvent &)> onEvent;
    void ClearEvents() { events_.clear(); }
    size_t Count(CacheOp op) const;
    // Operands of one kind of operation, in order.
    std::vector<uint32_t> Operands(CacheOp op) const;

    // Coherence: call for every buffer the flash DMA is about to read (device reads memory) or
    // write. WatchFlashDma connects this to the engine's report.
    void WatchFlashDma(FlashDma &dma);
    void CheckDmaBuffer(uint32_t address, uint32_t size, bool deviceReadsMemory);
    const std::vector<std::string> &Violations() const { return violations_; }
    void ClearViolations() { violations_.clear(); }
    uint64_t BuffersChecked() const { return buffersChecked_; }

private:
    enum LineState : uint8_t {
        kCleaned = 1,  // written back since the CPU last wrote it
        kFlushed = 2,  // written back and discarded since then
    };

    void Hook(uint32_t pc, uint32_t insn);
    void Record(const CacheEvent &event);
    void Apply(CacheOp op, uint32_t operand);
    static void OnStore(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                        void *user);

    Machine &machine_;
    size_t sites_ = 0;
    std::vector<CacheEvent> events_;
    std::vector<uint8_t> lines_;  // LineState per 32-byte line of DRAM
    std::vector<std::string> violations_;
    uint64_t buffersChecked_ = 0;
    uc_hook storeHook_ = 0;
    // The code hooks outlive the observer inside the machine; they check this first.
    std::shared_ptr<CacheOps *> alive_;
};

}  // namespace board

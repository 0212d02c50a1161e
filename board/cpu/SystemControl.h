// The system control register (SCTLR) as the program finds it.
//
// Unicorn's Cortex-A9 starts with the MMU and the caches off (SCTLR 0x00C50078), and it cannot be
// started with them on: that needs translation tables, which a program that never sets up the
// MMU does not bring. A board that stands for a core on which an earlier boot stage left the MMU
// and the data cache on presents another value instead: every SCTLR read among the loaded
// functions (MRC p15, 0, Rt, c1, c0, 0) is hooked and loads that value. Translation itself stays
// flat, as the identity map of such a boot stage would leave it; writes to SCTLR are not modelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

class Machine;
struct Symbol;

class SystemControl {
public:
    explicit SystemControl(Machine &machine) : machine_(machine) {}
    SystemControl(const SystemControl &) = delete;
    SystemControl &operator=(const SystemControl &) = delete;

    // Hooks the reads among the functions (value bit 0 set: Thumb code) as they lie in memory, so
    // that each loads `value`. Call once, before the first run.
    void HookFunctions(const std::vector<Symbol> &functions, uint32_t value);
    size_t Sites() const { return sites_; }

private:
    void OnSite(uint32_t pc);

    Machine &machine_;
    uint32_t value_ = 0;
    size_t sites_ = 0;
};

}  // namespace board

// CP10/CP11 (floating-point unit) access as the core's CPACR grants it.
//
// Unicorn 2.0.1 drops every write to CPACR (it reads 0) and never checks it, so on its own it
// runs a program that forgot the grant. It does enforce FPEXC.EN, which is 0 at reset as on the
// core: every VFP or Advanced SIMD instruction is undefined until FPEXC is enabled, except the
// VMRS/VMSR transfers of the system registers (FPSID, FPEXC, MVFR0/1), the very ones a start-up
// uses to enable it. So the board holds CPACR itself and hooks only the few instructions that
// matter, found in the program's functions: the CPACR write and read, the ISBs, and every
// VMRS/VMSR. A VMRS/VMSR while the CPACR value in effect denies access ends the run as the
// undefined-instruction exception the core would take, and so FPEXC can never be enabled
// without the grant. A CPACR write takes effect at the next ISB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

class Machine;
struct Symbol;

class FpuAccess {
public:
    // The bits the board keeps: the cp10 and cp11 fields. The others read 0 and ignore writes.
    static constexpr uint32_t kCpacrFields = 0x00F00000;

    explicit FpuAccess(Machine &machine) : machine_(machine) {}
    FpuAccess(const FpuAccess &) = delete;
    FpuAccess &operator=(const FpuAccess &) = delete;

    // Hooks the sites among the functions (value bit 0 set: Thumb code) as they lie in memory.
    // Call once, before the first run, so that no translated code bypasses the hooks.
    void HookFunctions(const std::vector<Symbol> &functions);
    size_t Sites() const { return sites_; }

    // CPACR as the program reads it: the last value written (reset value 0, no access).
    uint32_t Cpacr() const { return written_; }
    // Whether CP10/CP11 instructions may run now: the value in effect since the last ISB grants
    // privileged access to both coprocessors, with equal fields.
    bool Granted() const { return Grants(effective_); }
    static bool Grants(uint32_t cpacr);

private:
    void OnSite(uint32_t pc);
    void Undefined(uint32_t pc);

    Machine &machine_;
    size_t sites_ = 0;
    uint32_t written_ = 0;
    uint32_t effective_ = 0;
    uint32_t writtenAt_ = 0;  // where the last write was, for messages
};

}  // namespace board

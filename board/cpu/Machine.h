// One virtual board: a Cortex-A9 (Unicorn), DRAM from address 0, the MMIO bus with its block
// models, the firmware's symbols, and the console capture on the firmware's print entry.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicorn/unicorn.h>

#include "Bus.h"
#include "FpuAccess.h"
#include "SystemControl.h"

namespace board {

inline constexpr uint32_t kDramBytes = 0x02000000;
inline constexpr uint32_t kLoadAddress = 0x00100000;
// Where a called function returns to: inside the host command area, which the firmware never
// touches, so a return there can only be the end of a Call.
inline constexpr uint32_t kCallTrapAddress = 0x01F6FFF0;

enum class Ended {
    JumpToZero,  // the program's hand-over: PC reached address 0
    Returned,    // a Call returned to the trap address
    Halt,        // the firmware's halt function was entered
    Exception,   // breakpoint, undefined instruction, abort, ...
    BusError,    // an access nothing claims
    Budget,      // time or instruction budget used up
    Interrupted, // the host asked it to stop (Budget::interrupt)
    EmuError,    // anything else Unicorn reported
};

const char *EndedName(Ended ended);

struct RunResult {
    Ended ended = Ended::EmuError;
    std::string detail;     // the human-readable reason (address, vector, symbol)
    uint32_t pc = 0;        // where it stopped
    uint64_t instructions = 0;

    bool Ok() const { return ended == Ended::JumpToZero || ended == Ended::Returned; }
};

// Both bounds are checked in the block hook: Unicorn's own time-out would run a thread that
// wakes every few microseconds for the whole run.
struct Budget {
    uint64_t timeoutUs = 120'000'000;  // wall clock; 0: unbounded
    uint64_t instructions = 0;         // 0: unbounded
    // Nonzero (a signal handler sets it) stops the run at the next check, within 1024 blocks.
    const volatile std::sig_atomic_t *interrupt = nullptr;
};

struct Symbol {
    uint32_t value;
    uint32_t size;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // ELF: loadable bytes at their addresses (nothing beyond the file bytes is zeroed, as on the
    // board) and the symbol table. Throws std::runtime_error with the reason.
    void LoadElf(const std::string &path);
    // Symbols only, for a raw image run that still wants the console and halt detection.
    void LoadSymbols(const std::string &path);
    // A raw image at an address; returns its size.
    uint32_t LoadRaw(const std::string &path, uint32_t address = kLoadAddress);

    // The CPU state a run from the image's first word starts in (Run, RunToMain): the CPSR the
    // download mode leaves (default supervisor mode, IRQ and FIQ masked, ARM state; a Thumb bit
    // or a mode that is not one of the core's is refused), and the SCTLR value the program's
    // reads return (default Unicorn's own, MMU and caches off; see SystemControl.h), which
    // takes effect only when set before the first run. The general registers r0-r12 of the
    // entry mode hold what the download mode left in them (default 0, Unicorn's own).
    void SetEntryCpsr(uint32_t cpsr);
    void SetEntryRegisters(const std::array<uint32_t, 13> &values) { entryRegisters_ = values; }
    void PresentSctlr(uint32_t value) { sctlr_ = value; }

    // From entry (the image's first word) until the jump to 0 or another end.
    RunResult Run(uint32_t entry = kLoadAddress);
    // Runs the start-up to the first instruction of main and stops there.
    RunResult RunToMain();
    // Runs from `begin` until PC == `until` (or another end); the generic form of the above.
    RunResult RunUntil(uint32_t begin, uint32_t until);

    // Calls a firmware function by name with AAPCS arguments (r0-r3, then the stack), in
    // supervisor mode with IRQ/FIQ masked, on the firmware's supervisor stack. Returns r0; throws
    // when the function does not return (halt, fault, budget) — use TryCall to observe that.
    uint32_t Call(std::string_view name, std::initializer_list<uint32_t> args = {});
    RunResult TryCall(std::string_view name, std::initializer_list<uint32_t> args = {},
                      uint32_t *r0 = nullptr);
    // The same for code at an address (for instance a few instructions a test placed in DRAM).
    RunResult TryCallAt(uint32_t entry, std::initializer_list<uint32_t> args = {},
                        uint32_t *r0 = nullptr);

    // Memory and symbols.
    void Read(uint32_t address, void *dst, size_t n) const;
    void Write(uint32_t address, const void *src, size_t n);
    void Fill(uint32_t address, uint8_t byte, size_t n);
    uint32_t Read32(uint32_t address) const;
    void Write32(uint32_t address, uint32_t value);
    std::vector<uint8_t> ReadBytes(uint32_t address, size_t n) const;
    std::string ReadString(uint32_t address, size_t max = 4096) const;
    uint32_t Sym(std::string_view name) const;  // throws when missing
    std::optional<Symbol> FindSymbol(std::string_view name) const;
    // The function symbol that contains address (for messages); empty when none.
    std::string SymbolAt(uint32_t address) const;

    uint32_t Reg(int ucReg) const;
    void SetReg(int ucReg, uint32_t value);

    Bus &bus() { return *bus_; }
    BusTrace &trace() { return bus_->Trace(); }
    uc_engine *uc() { return uc_; }
    Budget &budget() { return budget_; }
    const std::vector<std::string> &Console() const { return console_; }
    void ClearConsole() { console_.clear(); }
    // Called with every console message as it is captured, while the run goes on (a host that
    // shows the console live); the message is in Console() already.
    void OnConsoleMessage(std::function<void(const std::string &)> fn) { onConsole_ = std::move(fn); }

    // Runs `fn` whenever the CPU is about to execute `address` (a narrow code hook).
    void OnExecute(uint32_t address, std::function<void(Machine &)> fn);

    // CP10/CP11 access through CPACR, which the board holds (Unicorn drops it); its sites are
    // hooked in the loaded functions when the first run starts.
    const FpuAccess &fpu() const { return fpu_; }

private:
    void EnterAsDownloadModeLeaves();
    friend class FpuAccess;  // ends a run as the core's undefined-instruction exception

    // DRAM is the board's own mapping, handed to Unicorn, so that a loaded ELF segment can be
    // mapped from the file instead of copied (see LoadElf).
    class Dram {
    public:
        Dram();
        ~Dram();
        Dram(const Dram &) = delete;
        Dram &operator=(const Dram &) = delete;
        uint8_t *bytes() const { return bytes_; }

    private:
        uint8_t *bytes_ = nullptr;
    };
    struct CodeHook {
        Machine *machine;
        uint32_t address;
        std::function<void(Machine &)> fn;
        uc_hook handle;
    };

    void LoadSegment(int fd, const char *raw, uint64_t offset, uint32_t address, uint32_t size);
    void InstallSymbolHooks();
    void Stop(Ended ended, std::string detail);
    [[gnu::noinline, gnu::cold]] void CheckBudget(uint32_t address);
    void OnPrintf();
    static void HookBlock(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void HookCode(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void HookIntr(uc_engine *uc, uint32_t intno, void *user);
    static bool HookUnmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                             int64_t value, void *user);

    Dram dram_;  // outlives uc_, which is closed first
    uc_engine *uc_ = nullptr;
    std::unique_ptr<Bus> bus_;
    std::map<std::string, Symbol, std::less<>> symbols_;
    std::vector<Symbol> functions_;  // function symbols with a size (value bit 0: Thumb)
    FpuAccess fpu_{*this};
    bool fpuHooked_ = false;
    SystemControl sctlrReads_{*this};
    std::optional<uint32_t> sctlr_;
    uint32_t entryCpsr_ = 0x1D3;  // supervisor mode, IRQ and FIQ masked, ARM state
    std::array<uint32_t, 13> entryRegisters_{};
    std::vector<std::unique_ptr<CodeHook>> codeHooks_;
    std::vector<std::string> console_;
    std::function<void(const std::string &)> onConsole_;
    Budget budget_;
    bool hooksInstalled_ = false;

    // Per-run state.
    std::optional<Ended> stop_;
    std::string stopDetail_;
    uint64_t instructions_ = 0;
    uint64_t blocks_ = 0;
    uint64_t instructionLimit_ = UINT64_MAX;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace board

/*
 * Runs firmware on a Unicorn ARM core with its own DRAM and bus, and reports how each run ended.
 * Images are placed in DRAM by LoadElf or LoadRaw; symbols from an ELF file give the addresses for
 * calls, hooks and messages. The run and call methods set up registers and go through RunUntil,
 * which clears the state of the last run, starts the engine and turns what happened into one
 * RunResult. During a run, hooks count instructions, watch the budgets, capture console output and
 * catch exceptions; they end it through Stop, which keeps the first reason. Memory persists from
 * one run to the next.
 */
#include "Machine.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Console.h"
#include "ElfFile.h"

namespace board {

namespace {

constexpr uint32_t kCpsrSvcMasked = 0x1D3;  // supervisor mode, IRQ and FIQ masked, ARM state
// These 64 bytes hold 16 words, so with r0 to r3 a call can take up to 20 arguments.
constexpr uint32_t kCallStackReserve = 64;  // room below the stack top for stacked arguments
// The clock is read once per this many blocks: a few microseconds of guest code at most.
constexpr uint64_t kBlocksPerClockCheck = 1024;

// QEMU's ARM exception numbers, as Unicorn hands them to the interrupt hook.
const char *ExceptionName(uint32_t intno)
{
    switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "software interrupt";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint";
    default: return "exception";
    }
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Turns a Unicorn error into an exception that names the step, for calls whose failure leaves
// nothing sensible to go on with.
void Check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}


}  // namespace

const char *EndedName(Ended ended)
{
    switch (ended) {
    case Ended::JumpToZero: return "jump-to-zero";
    case Ended::Returned: return "returned";
    case Ended::Halt: return "halt";
    case Ended::Exception: return "exception";
    case Ended::BusError: return "bus-error";
    case Ended::Budget: return "budget";
    case Ended::Interrupted: return "interrupted";
    case Ended::EmuError: return "emulator-error";
    }
    return "unknown";
}

Machine::Dram::Dram()
{
    // Untouched pages cost nothing; small pages, so that a test that touches a few kilobytes
    // here and there does not clear megabytes.
    void *p = mmap(nullptr, kDramBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot reserve the board's DRAM: ") + std::strerror(errno));
    }
    // The memory comes from mmap and not from the heap so that LoadSegment can later put file
    // pages over parts of it with MAP_FIXED.
    bytes_ = static_cast<uint8_t *>(p);
}

Machine::Dram::~Dram()
{
    munmap(bytes_, kDramBytes);
}

Machine::Machine()
{
    Check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    // The model must be chosen before the engine is used for anything else, because Unicorn fixes
    // the CPU when it initialises itself on first use.
    Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "Cortex-A9 model");
    // Secure state, as the core leaves reset. Unicorn's model starts Non-secure (SCR.NS 1), where
    // with SCR.FW 0 no MSR can set CPSR.F: a start-up's FIQ mask would never take effect.
    uc_arm_cp_reg scr{};
    scr.cp = 15;
    scr.crn = 1;
    scr.crm = 1;
    scr.val = 0;
    Check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &scr), "SCR");
    Check(uc_mem_map_ptr(uc_, 0, kDramBytes, UC_PROT_ALL, dram_.bytes()), "DRAM");
    bus_ = std::make_unique<Bus>(uc_);

    uc_hook h;
    // A range whose begin is above its end, here 1 and 0, tells Unicorn to call the hook for all
    // addresses. The handles are not kept, since these hooks last as long as the engine.
    Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Machine::HookBlock), this, 1, 0),
          "block hook");
    Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Machine::HookIntr), this, 1, 0),
          "interrupt hook");
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&Machine::HookUnmapped),
                      this, 1, 0),
          "unmapped hook");
}

Machine::~Machine()
{
    // The engine works directly on the DRAM pages, so it is closed here, before the members and
    // with them the mapping are destroyed.
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

// Fills two tables from the ELF symbol tables: symbols_, with one entry per name, and functions_,
// with each sized function. The second is kept apart because local functions may share a name, and
// the instruction scan before the first run must still cover them all.
void Machine::LoadSymbols(const std::string &path)
{
    ElfFile file(path);
    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(file.get(), scn)) != nullptr) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        const size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
        for (size_t i = 0; data != nullptr && i < count; i++) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr || sym.st_name == 0) {
                continue;
            }
            const char *name = elf_strptr(file.get(), shdr.sh_link, sym.st_name);
            const int type = GELF_ST_TYPE(sym.st_info);
            // Names that begin with '$' are ARM mapping symbols such as $a and $d, which mark code
            // and data; as labels in messages they would hide the real function names.
            if (name == nullptr || *name == '\0' || name[0] == '$' || type == STT_SECTION ||
                type == STT_FILE) {
                continue;
            }
            if (type == STT_FUNC && sym.st_size != 0) {
                functions_.push_back(
                    {static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size)});
            }
            // Globals win over locals of the same name (several units have a local Octcopy).
            const bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            auto it = symbols_.find(name);
            // A local name is stored only if the name is new, while a global one replaces what is
            // there, so the result does not depend on which comes first.
            if (it == symbols_.end() || global) {
                symbols_[name] = {static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size)};
            }
        }
    }
    InstallSymbolHooks();
}

// Places the file bytes of each loadable segment at its physical address, then reads the symbols.
// Memory that a segment claims beyond its file bytes is not cleared here; that is left to the
// program's start-up code. The inner block closes the file before LoadSymbols opens it again, and
// pages mapped from it stay valid after that.
void Machine::LoadElf(const std::string &path)
{
    {
        ElfFile file(path);
        size_t phnum = 0;
        if (elf_getphdrnum(file.get(), &phnum) != 0) {
            throw std::runtime_error(path + ": no program headers");
        }
        for (size_t i = 0; i < phnum; i++) {
            GElf_Phdr ph;
            if (gelf_getphdr(file.get(), static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD ||
                ph.p_filesz == 0) {
                continue;
            }
            // The ELF fields are 64 bits wide here, so the sum of two 32-bit values cannot wrap
            // and slip under the limit.
            if (ph.p_paddr + ph.p_filesz > kDramBytes) {
                throw std::runtime_error(path + ": a loadable segment lies outside DRAM");
            }
            size_t rawSize = 0;
            const char *raw = elf_rawfile(file.get(), &rawSize);
            if (raw == nullptr || ph.p_offset + ph.p_filesz > rawSize) {
                throw std::runtime_error(path + ": truncated segment");
            }
            LoadSegment(file.fd(), raw, ph.p_offset, static_cast<uint32_t>(ph.p_paddr),
                        static_cast<uint32_t>(ph.p_filesz));
        }
    }
    LoadSymbols(path);
}

void Machine::LoadSegment(int fd, const char *raw, uint64_t offset, uint32_t address, uint32_t size)
{
    // The pages that the segment fills entirely are mapped from the file, copy-on-write: a test
    // board with the 31 MB payload then costs only the pages the firmware touches. The pages it
    // shares with other bytes are copied, so that memory beyond the file bytes keeps what it
    // held. (Rebuilding the ELF while a board runs from it is then as wrong as it sounds.)
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t end = uint64_t{address} + size;
    // Rounds the start up and the end down to whole pages. With 4 KB pages, a segment of 0x3000
    // bytes at 0x1800 ends at 0x4800, so 0x2000 to 0x4000 can be mapped, and 0x1800 to 0x2000 and
    // 0x4000 to 0x4800 are copied.
    const uint64_t first = (address + page - 1) / page * page, last = end / page * page;
    bool mapped = false;
    // mmap needs a page-aligned file offset, so file offset and address must agree modulo the page
    // size: offset 0x800 fits address 0x1800, and page 0x2000 then comes from offset 0x1000. The
    // unsigned subtraction may wrap, which does not change the remainder for a power of two.
    if ((offset - address) % page == 0 && first < last) {
        uint8_t *at = dram_.bytes() + first;
        mapped = mmap(at, last - first, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                      static_cast<off_t>(offset + (first - address))) != MAP_FAILED;
        // A failed fixed mapping may have taken the range away: give it back, to be copied into.
        if (!mapped && mmap(at, last - first, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
            throw std::runtime_error("the board lost DRAM pages while loading a segment: " +
                                     std::string(std::strerror(errno)));
        }
    }
    // Reached when the segment fills no whole page, when its offset does not line up, or when the
    // mapping failed: all of it is copied.
    if (!mapped) {
        Write(address, raw + offset, size);
        return;
    }
    // mmap changed the bytes without the engine's knowledge, so code already translated from these
    // addresses would otherwise keep running in its old form.
    if (uc_ctl_remove_cache(uc_, first, last) != UC_ERR_OK) {
        throw std::runtime_error("cannot drop the translations of the loaded pages");
    }
    if (first > address) {
        Write(address, raw + offset, static_cast<uint32_t>(first - address));
    }
    if (end > last) {
        Write(static_cast<uint32_t>(last), raw + offset + (last - address), static_cast<uint32_t>(end - last));
    }
}

// Copies a plain image to the given address and returns its size. It loads no symbols, so lookups
// by name need a separate LoadSymbols call.
uint32_t Machine::LoadRaw(const std::string &path, uint32_t address)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // The stream was opened at its end, so the position is the file size. A failed tellg gives -1,
    // which becomes 0 and is reported as an empty file.
    const uint64_t size = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size == 0) {
        throw std::runtime_error(path + " is empty");
    }
    if (uint64_t{address} + size > kDramBytes) {
        throw std::runtime_error(path + " does not fit in DRAM at " + Hex(address));
    }
    // In pieces: an image with its payload is some 31 MB, which need not sit in memory twice.
    in.seekg(0);
    std::vector<char> piece(std::min<uint64_t>(size, 1u << 20));
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
        if (!in.read(piece.data(), static_cast<std::streamsize>(n))) {
            throw std::runtime_error("cannot read " + path);
        }
        Write(address + static_cast<uint32_t>(done), piece.data(), n);
        done += n;
    }
    return static_cast<uint32_t>(size);
}

void Machine::InstallSymbolHooks()
{
    // LoadSymbols may be called again for another file; without this flag each call would add a
    // second set of hooks, and every console message would appear twice.
    if (hooksInstalled_) {
        return;
    }
    hooksInstalled_ = true;
    if (auto halt = FindSymbol("ZorvHalt")) {
        // LR holds the return address, so the call lies 4 bytes before it. Looking up LR itself
        // could name the next function when the call is the last instruction of its caller.
        OnExecute(halt->value, [](Machine &m) { m.Stop(Ended::Halt, "halt function entered from " +
                                                        m.SymbolAt(m.Reg(UC_ARM_REG_LR) - 4)); });
    }
    if (auto print = FindSymbol("ZorvNonOS_UartPrintf")) {
        // At the function's first instruction the argument registers and SP are still as the
        // caller left them. The hook only reads them, and the guest function then runs as usual.
        OnExecute(print->value, [](Machine &m) { m.OnPrintf(); });
    }
}

void Machine::OnExecute(uint32_t address, std::function<void(Machine &)> fn)
{
    // Unicorn keeps the raw pointer to this record, so each one has its own allocation: the
    // address stays the same when codeHooks_ grows. Bit 0, which marks Thumb code in a symbol
    // value, is cleared because the hook needs the real address.
    auto hook = std::make_unique<CodeHook>(CodeHook{this, address & ~1u, std::move(fn), 0});
    Check(uc_hook_add(uc_, &hook->handle, UC_HOOK_CODE, reinterpret_cast<void *>(&Machine::HookCode),
                      hook.get(), hook->address, hook->address),
          "code hook");
    // A code hook is compiled into the translation of its address: a block translated before the
    // hook was added would run without it, so that translation is dropped.
    Check(uc_ctl_remove_cache(uc_, hook->address, hook->address + 4), "code hook");
    codeHooks_.push_back(std::move(hook));
}

void Machine::OnPrintf()
{
    uint32_t sp = Reg(UC_ARM_REG_SP);
    int next = 1;
    // The callback follows the ARM calling convention: with r0 taken by the format, the first
    // three words come from r1 to r3 and the fourth from the top of the stack. It advances a local
    // copy of SP, so the guest's register does not move.
    GuestArgs args{
        [this, &next, &sp]() -> uint32_t {
            if (next <= 3) {
                return Reg(UC_ARM_REG_R0 + next++);
            }
            const uint32_t w = Read32(sp);
            sp += 4;
            return w;
        },
        [this](uint32_t p) { return ReadString(p); },
    };
    const uint32_t format = Reg(UC_ARM_REG_R0);
    // A null format still adds an empty message, so the console has one entry per call.
    console_.push_back(format == 0 ? std::string() : FormatGuest(ReadString(format), args));
    if (onConsole_) {
        onConsole_(console_.back());
    }
}

// Only the first reason in a run is kept; a later hook that also asks to stop cannot hide the
// original cause. RunUntil reads it once the engine has returned.
void Machine::Stop(Ended ended, std::string detail)
{
    if (!stop_) {
        stop_ = ended;
        stopDetail_ = std::move(detail);
    }
    uc_emu_stop(uc_);
}

// Runs before every translated block, some hundred million times in a whole run: the checks that
// build messages stay out of line.
void Machine::HookBlock(uc_engine *, uint64_t address, uint32_t size, void *user)
{
    auto *m = static_cast<Machine *>(user);
    // Counts the whole block on entry and takes 4 bytes per instruction, so a Thumb block made of
    // 2-byte instructions counts as half its real number.
    m->instructions_ += size / 4;
    // The limit is compared at each block, but the interrupt flag and the clock are looked at only
    // at every 1024th. Without an instruction budget the limit is UINT64_MAX, so only the block
    // count leads to CheckBudget.
    if (m->instructions_ > m->instructionLimit_ || ++m->blocks_ % kBlocksPerClockCheck == 0) {
        m->CheckBudget(static_cast<uint32_t>(address));
    }
}

void Machine::CheckBudget(uint32_t address)
{
    // Stop keeps the first reason, so the order here sets the priority: an interrupt request comes
    // before the instruction budget, and that before the time budget.
    if (budget_.interrupt != nullptr && *budget_.interrupt != 0) {
        const std::string where = SymbolAt(address);
        Stop(Ended::Interrupted, "at " + Hex(address) + (where.empty() ? "" : " (" + where + ")"));
    }
    // The budget may be used in full: with 1000 allowed, a count of 1000 goes on and 1001 stops.
    if (budget_.instructions != 0 && instructions_ > budget_.instructions) {
        Stop(Ended::Budget, "instruction budget of " + std::to_string(budget_.instructions) + " used up");
    }
    if (budget_.timeoutUs != 0 && std::chrono::steady_clock::now() >= deadline_) {
        Stop(Ended::Budget, "time budget of " + std::to_string(budget_.timeoutUs / 1000) + " ms used up at " +
                                Hex(address));
    }
}

void Machine::HookCode(uc_engine *, uint64_t, uint32_t, void *user)
{
    auto *hook = static_cast<CodeHook *>(user);
    hook->fn(*hook->machine);
}

// Ends the run at any CPU exception. The guest's own vectors are not entered, so its handlers
// never see it.
void Machine::HookIntr(uc_engine *, uint32_t intno, void *user)
{
    auto *m = static_cast<Machine *>(user);
    const uint32_t pc = m->Reg(UC_ARM_REG_PC);
    std::string where = m->SymbolAt(pc);
    m->Stop(Ended::Exception, std::string(ExceptionName(intno)) + " at " + Hex(pc) +
                                  (where.empty() ? "" : " (" + where + ")"));
}

bool Machine::HookUnmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void *user)
{
    auto *m = static_cast<Machine *>(user);
    const bool write = type == UC_MEM_WRITE_UNMAPPED;
    // A fetch from unmapped memory means that control went astray, so it is reported as an
    // exception; data accesses go to the bus as faults.
    if (type == UC_MEM_FETCH_UNMAPPED) {
        m->Stop(Ended::Exception, "instruction fetch from unmapped " + Hex(static_cast<uint32_t>(address)));
        return false;
    }
    m->bus_->Fault({static_cast<uint32_t>(address), write, static_cast<uint32_t>(value),
                    static_cast<unsigned>(size), "no device claims it"});
    // Returning false tells Unicorn that the access was not resolved, which makes uc_emu_start
    // return with an error.
    return false;
}

// Starts at begin and runs until the PC reaches until or something ends the run earlier. Counters,
// stop reason, deadline and bus error start afresh, but registers are left alone, so the caller
// must set them first.
RunResult Machine::RunUntil(uint32_t begin, uint32_t until)
{
    stop_.reset();
    stopDetail_.clear();
    instructions_ = 0;
    blocks_ = 0;
    instructionLimit_ = budget_.instructions != 0 ? budget_.instructions : UINT64_MAX;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::microseconds(budget_.timeoutUs);
    bus_->ClearError();
    // At the first run rather than at load, so that the sites are those of the code as it runs,
    // patches a test made after loading included.
    if (!fpuHooked_ && !functions_.empty()) {
        fpu_.HookFunctions(functions_);
        if (sctlr_) {
            sctlrReads_.HookFunctions(functions_, *sctlr_);
        }
        fpuHooked_ = true;
    }
    // The two zeros switch off Unicorn's own time and instruction limits, since the block hook
    // enforces the budgets and can say which one ran out.
    const uc_err err = uc_emu_start(uc_, begin, until, 0, 0);

    RunResult r;
    r.pc = Reg(UC_ARM_REG_PC);
    r.instructions = instructions_;
    // The order matters: a bus error or a Stop also makes the engine return, often with an error
    // code of its own, so the more exact cause is looked at first. The PC is compared only when
    // nothing else explains the end.
    if (const auto &be = bus_->Error()) {
        r.ended = Ended::BusError;
        r.detail = std::string(be->write ? "write of " + Hex(be->value) + " to " : "read of ") +
                   Hex(be->address) + " (" + std::to_string(be->size) + " bytes): " + be->reason;
        const std::string where = SymbolAt(r.pc);
        if (!where.empty()) {
            r.detail += ", in " + where;
        }
    } else if (stop_) {
        r.ended = *stop_;
        r.detail = stopDetail_;
    } else if (err == UC_ERR_INSN_INVALID) {
        r.ended = Ended::Exception;
        r.detail = "undefined instruction at " + Hex(r.pc);
    } else if (err == UC_ERR_EXCEPTION) {
        r.ended = Ended::Exception;
        r.detail = "unhandled exception at " + Hex(r.pc);
    } else if (err != UC_ERR_OK) {
        r.ended = Ended::EmuError;
        r.detail = std::string(uc_strerror(err)) + " at " + Hex(r.pc);
    } else if (r.pc == until) {
        // Address 0 as the stop address means that the code jumped to zero, which is how Run waits
        // for an image to end; any other address counts as a normal return.
        r.ended = until == 0 ? Ended::JumpToZero : Ended::Returned;
    } else {
        // The budgets stop through the hook, so this is the emulator's own stop (a WFI, say).
        r.ended = Ended::EmuError;
        r.detail = "the emulator stopped at " + Hex(r.pc) + " on its own";
    }
    return r;
}

// Sets the CPSR that Run and RunToMain will load, and refuses a value with the Thumb bit or an
// unlisted mode. 0x1D3 passes with mode 0x13; 0x1F3 has bit 0x20 set and throws.
void Machine::SetEntryCpsr(uint32_t cpsr)
{
    static constexpr uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x16, 0x17, 0x1B, 0x1F};
    const uint32_t mode = cpsr & 0x1Fu;
    if ((cpsr & 0x20u) != 0 || std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
        throw std::invalid_argument("entry CPSR " + Hex(cpsr) + ": the image is entered in ARM state in a mode of the core");
    }
    entryCpsr_ = cpsr;
}

// Mode first: in FIQ mode r8-r12 are banked, and the entry mode's own registers are the ones set.
void Machine::EnterAsDownloadModeLeaves()
{
    SetReg(UC_ARM_REG_CPSR, entryCpsr_);
    for (size_t i = 0; i < entryRegisters_.size(); i++) {
        SetReg(UC_ARM_REG_R0 + static_cast<int>(i), entryRegisters_[i]);
    }
}

RunResult Machine::Run(uint32_t entry)
{
    EnterAsDownloadModeLeaves();
    return RunUntil(entry, 0);
}

// Runs the start-up code from the load address and stops before the first instruction of main, so
// that a test can go on from an initialised program. It throws if there is no symbol main.
RunResult Machine::RunToMain()
{
    EnterAsDownloadModeLeaves();
    RunResult r = RunUntil(kLoadAddress, Sym("main"));
    if (r.ended == Ended::Returned) {
        r.detail = "reached main";
    }
    return r;
}

RunResult Machine::TryCall(std::string_view name, std::initializer_list<uint32_t> args, uint32_t *r0)
{
    return TryCallAt(Sym(name), args, r0);
}

// Calls one guest function the way compiled ARM code would and reports how the run ended. The
// first four arguments go in r0 to r3, the rest on the stack, and LR points to a trap address
// where RunUntil stops.
RunResult Machine::TryCallAt(uint32_t entry, std::initializer_list<uint32_t> args, uint32_t *r0)
{
    if (args.size() > 4 + kCallStackReserve / 4) {
        throw std::invalid_argument("too many arguments for a Call");
    }
    // With __svc_stack_end at 0x8000 the call starts with SP at 0x7FC0. Without that symbol the
    // stack ends at the start of the 4 KB page that holds the trap address.
    uint32_t sp = (FindSymbol("__svc_stack_end") ? Sym("__svc_stack_end") : kCallTrapAddress & ~0xFFFu) -
                  kCallStackReserve;
    // The ARM calling convention wants SP aligned to 8 bytes at a function's entry.
    sp &= ~7u;
    size_t i = 0;
    for (uint32_t a : args) {
        if (i < 4) {
            // r0 to r3 are shared by all modes, so they can be set before the switch to supervisor
            // mode below.
            SetReg(UC_ARM_REG_R0 + static_cast<int>(i), a);
        } else {
            // The fifth argument lies at SP itself and the sixth at SP + 4, where the callee looks
            // for them.
            Write32(sp + 4 * static_cast<uint32_t>(i - 4), a);
        }
        i++;
    }
    // Mode first: SP and LR are banked. Flags and the FPU stay as they are.
    SetReg(UC_ARM_REG_CPSR, (Reg(UC_ARM_REG_CPSR) & 0xF8000000u) | kCpsrSvcMasked);
    SetReg(UC_ARM_REG_SP, sp);
    SetReg(UC_ARM_REG_LR, kCallTrapAddress);
    RunResult r = RunUntil(entry, kCallTrapAddress);
    // r0 is handed back however the run ended; it is the function's result only if the run ended
    // as Returned.
    if (r0 != nullptr) {
        *r0 = Reg(UC_ARM_REG_R0);
    }
    return r;
}

// The strict form of TryCall: a run that ends in any other way than by returning throws with the
// reason, so the value given back is a real result.
uint32_t Machine::Call(std::string_view name, std::initializer_list<uint32_t> args)
{
    uint32_t r0 = 0;
    const RunResult r = TryCall(name, args, &r0);
    if (r.ended != Ended::Returned) {
        throw std::runtime_error(std::string(name) + " did not return: " + EndedName(r.ended) +
                                 (r.detail.empty() ? "" : " (" + r.detail + ")"));
    }
    return r0;
}

void Machine::Read(uint32_t address, void *dst, size_t n) const
{
    Check(uc_mem_read(uc_, address, dst, n), "memory read");
}

void Machine::Write(uint32_t address, const void *src, size_t n)
{
    Check(uc_mem_write(uc_, address, src, n), "memory write");
}

void Machine::Fill(uint32_t address, uint8_t byte, size_t n)
{
    std::vector<uint8_t> bytes(n, byte);
    Write(address, bytes.data(), n);
}

uint32_t Machine::Read32(uint32_t address) const
{
    // The bytes are taken in host order, which matches the little-endian guest on a little-endian
    // host. Write32 relies on the same.
    uint32_t v = 0;
    Read(address, &v, 4);
    return v;
}

void Machine::Write32(uint32_t address, uint32_t value)
{
    Write(address, &value, 4);
}

std::vector<uint8_t> Machine::ReadBytes(uint32_t address, size_t n) const
{
    std::vector<uint8_t> bytes(n);
    Read(address, bytes.data(), n);
    return bytes;
}

std::string Machine::ReadString(uint32_t address, size_t max) const
{
    std::string s;
    char c;
    // Reads byte by byte and ends at the NUL, at max characters or at the first address that
    // cannot be read. A bad guest pointer thus gives a short or empty string and no exception.
    while (s.size() < max && uc_mem_read(uc_, address + s.size(), &c, 1) == UC_ERR_OK && c != '\0') {
        s += c;
    }
    return s;
}

// For symbols that must exist: it throws where FindSymbol returns nothing. The value is as in the
// ELF file, with bit 0 set for a Thumb function.
uint32_t Machine::Sym(std::string_view name) const
{
    auto s = FindSymbol(name);
    if (!s) {
        throw std::runtime_error("no symbol " + std::string(name) + " in the firmware");
    }
    return s->value;
}

std::optional<Symbol> Machine::FindSymbol(std::string_view name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string Machine::SymbolAt(uint32_t address) const
{
    for (const auto &[name, s] : symbols_) {
        const uint32_t start = s.value & ~1u;
        // Subtracting first avoids the overflow that start + size could have near the top of the
        // address space. A function at 0x1000 with size 0x20 matches 0x1000 to 0x101F.
        if (s.size != 0 && address >= start && address - start < s.size) {
            return name;
        }
    }
    // Labels without a size, common in assembly code, match only at their exact address, and only
    // after no sized symbol covers it. An address that matches nothing gives an empty string,
    // which callers test before adding a name.
    for (const auto &[name, s] : symbols_) {
        if ((s.value & ~1u) == address) {
            return name;
        }
    }
    return {};
}

uint32_t Machine::Reg(int ucReg) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, ucReg, &v);
    return v;
}

void Machine::SetReg(int ucReg, uint32_t value)
{
    uc_reg_write(uc_, ucReg, &value);
}

}  // namespace board

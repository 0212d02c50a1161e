/*
 * Watches cache maintenance in the emulated firmware and checks it against the buffers that the
 * flash DMA uses. The constructor scans the named functions and puts a code hook on each CP15
 * write and barrier. When a hook fires, the event is recorded and an operation by address sets
 * marks on its DRAM line, while a CPU store clears the marks of the lines it touches.
 * CheckDmaBuffer compares those marks with what the transfer's direction needs, notes a violation
 * for a buffer that falls short, and uses the marks up. Hook callbacks reach the observer through
 * a weak pointer, because they stay registered in the machine after it is gone.
 */
#include "CacheOps.h"

#include <cstdio>
#include <stdexcept>

#include "ArmDecode.h"
#include "Machine.h"
#include "fio/FlashDma.h"

namespace board {

namespace {

constexpr uint32_t kLineBytes = 32;

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

bool IsMcrP15(uint32_t insn)
{
    // cond 1110 opc1 0 CRn Rt 1111 opc2 1 CRm; cond 1111 would be MCR2.
    return (insn & 0x0F100F10u) == 0x0E000F10u && (insn >> 28) != 0xFu;
}

bool IsBarrierInsn(uint32_t insn)
{
    // The low four bits are the barrier's option, so every option counts as the same barrier: DSB
    // SY, 0xF57FF04F, is compared as 0xF57FF040.
    const uint32_t op = insn & 0xFFFFFFF0u;
    return op == 0xF57FF040u || op == 0xF57FF050u || op == 0xF57FF060u;  // DSB, DMB, ISB
}

CacheOp Classify(uint32_t insn)
{
    const uint32_t opc1 = (insn >> 21) & 7u;
    const uint32_t crn = (insn >> 16) & 0xFu;
    const uint32_t opc2 = (insn >> 5) & 7u;
    const uint32_t crm = insn & 0xFu;
    if (opc1 != 0 || crn != 7) {
        return CacheOp::OtherCp15;
    }
    // The key puts CRm in the high digit and opc2 in the low one. For example, 0xEE073F3A has CRn
    // 7, CRm 10 and opc2 1, which gives 0xA1, a clean by address with its operand in r3.
    switch ((crm << 4) | opc2) {
    case 0x61: return CacheOp::DCIMVAC;
    case 0x62: return CacheOp::DCISW;
    case 0xA1: return CacheOp::DCCMVAC;
    case 0xA2: return CacheOp::DCCSW;
    case 0xE1: return CacheOp::DCCIMVAC;
    case 0xE2: return CacheOp::DCCISW;
    case 0xA4:  // CP15DSB
    case 0xA5:  // CP15DMB
    case 0x54:  // CP15ISB
        return CacheOp::Barrier;
    default: return CacheOp::OtherCp15;
    }
}

}  // namespace

const char *CacheOpName(CacheOp op)
{
    switch (op) {
    case CacheOp::DCISW: return "DCISW";
    case CacheOp::DCCSW: return "DCCSW";
    case CacheOp::DCCISW: return "DCCISW";
    case CacheOp::DCIMVAC: return "DCIMVAC";
    case CacheOp::DCCMVAC: return "DCCMVAC";
    case CacheOp::DCCIMVAC: return "DCCIMVAC";
    case CacheOp::Barrier: return "barrier";
    case CacheOp::OtherCp15: return "other CP15";
    }
    return "?";
}

const std::vector<std::string> &CacheOps::CacheUnitFunctions()
{
    static const std::vector<std::string> names = {
        "ZorvRTSL_CacheInvalidateEntireDataCache", "ZorvRTSL_CacheInvalidateDataCacheRange",
        "ZorvRTSL_CacheCleanDataCacheRange",       "ZorvRTSL_CacheFlushDataCacheRange",
        "CACHE_InvalidateLevel2DataCacheAll",
    };
    return names;
}

CacheOps::CacheOps(Machine &machine, const std::vector<std::string> &functions, Options options)
    : machine_(machine), lines_(kDramBytes / kLineBytes, 0), alive_(std::make_shared<CacheOps *>(this))
{
    for (const std::string &name : functions) {
        const auto sym = machine_.FindSymbol(name);
        if (!sym) {
            continue;
        }
        const uint32_t begin = sym->value & ~3u;
        // The step is one ARM word, and a tail shorter than a word is left out. The scan tests bit
        // patterns only, so a literal that looks like an MCR gets a hook too, which stays idle
        // unless that address is executed.
        for (uint32_t pc = begin; pc + 4 <= begin + sym->size; pc += 4) {
            const uint32_t insn = machine_.Read32(pc);
            if (IsMcrP15(insn) || IsBarrierInsn(insn)) {
                Hook(pc, insn);
            }
        }
    }
    if (options.trackCpuWrites) {
        if (uc_hook_add(machine_.uc(), &storeHook_, UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void *>(&CacheOps::OnStore), this, 0, kDramBytes - 1) !=
            UC_ERR_OK) {
            throw std::runtime_error("cache observer: cannot hook CPU stores");
        }
    }
}

CacheOps::~CacheOps()
{
    *alive_ = nullptr;  // the code hooks stay in the machine and do nothing from now on
    if (storeHook_ != 0) {
        uc_hook_del(machine_.uc(), storeHook_);
    }
}

// The instruction word is captured here and not read again when the hook fires, so the operation
// reported is the one found by the scan. The hook runs before the instruction does, so the source
// register still holds the operand.
void CacheOps::Hook(uint32_t pc, uint32_t insn)
{
    sites_++;
    // Two cases end the callback early: the pointer has expired, or the destructor has put null
    // behind it. The first also covers a constructor that throws after some hooks were placed,
    // since the destructor does not run then.
    std::weak_ptr<CacheOps *> alive = alive_;
    machine_.OnExecute(pc, [alive, pc, insn](Machine &m) {
        auto self = alive.lock();
        if (!self || *self == nullptr) {
            return;
        }
        CacheOps &ops = **self;
        // Barrier instructions carry 0xF in the condition field and are unconditional, so they are
        // handled before the condition test. An MCR whose condition fails does nothing on the
        // core, hence it leaves no event.
        if (IsBarrierInsn(insn)) {
            ops.Record({CacheOp::Barrier, 0, pc});
            return;
        }
        if (!ConditionPassed(insn >> 28, m.Reg(UC_ARM_REG_CPSR))) {
            return;
        }
        const CacheOp op = Classify(insn);
        const uint32_t operand = m.Reg(ArmRegister((insn >> 12) & 0xFu));
        // The event goes out before the line marks change, so an onEvent callback that calls
        // CheckDmaBuffer sees the state from before this operation.
        ops.Record({op, operand, pc});
        ops.Apply(op, operand);
    });
}

void CacheOps::Record(const CacheEvent &event)
{
    events_.push_back(event);
    if (onEvent) {
        onEvent(event);
    }
}

void CacheOps::Apply(CacheOp op, uint32_t operand)
{
    const uint32_t line = operand / kLineBytes;
    if (line >= lines_.size()) {
        return;
    }
    if (op == CacheOp::DCCMVAC) {
        lines_[line] |= kCleaned;
    } else if (op == CacheOp::DCCIMVAC) {
        lines_[line] |= kCleaned | kFlushed;
    }
    // An invalidate alone writes nothing back; set/way operations name no address.
}

void CacheOps::OnStore(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user)
{
    auto *ops = static_cast<CacheOps *>(user);
    const uint64_t first = address / kLineBytes;
    const uint64_t last = (address + static_cast<uint64_t>(size > 0 ? size : 1) - 1) / kLineBytes;
    for (uint64_t l = first; l <= last && l < ops->lines_.size(); l++) {
        ops->lines_[l] = 0;
    }
}

size_t CacheOps::Count(CacheOp op) const
{
    size_t n = 0;
    for (const CacheEvent &e : events_) {
        n += e.op == op ? 1 : 0;
    }
    return n;
}

std::vector<uint32_t> CacheOps::Operands(CacheOp op) const
{
    std::vector<uint32_t> out;
    for (const CacheEvent &e : events_) {
        if (e.op == op) {
            out.push_back(e.operand);
        }
    }
    return out;
}

void CacheOps::WatchFlashDma(FlashDma &dma)
{
    std::weak_ptr<CacheOps *> alive = alive_;
    dma.onDmaBuffer = [alive](uint32_t address, uint32_t size, bool deviceReadsMemory) {
        auto self = alive.lock();
        if (self && *self != nullptr) {
            (*self)->CheckDmaBuffer(address, size, deviceReadsMemory);
        }
    };
}

void CacheOps::CheckDmaBuffer(uint32_t address, uint32_t size, bool deviceReadsMemory)
{
    buffersChecked_++;
    if (size == 0) {
        return;
    }
    const uint8_t need = deviceReadsMemory ? kCleaned : kFlushed;
    const uint64_t first = address / kLineBytes;
    // The sum is made in 64 bits so that a buffer near the top of the address space cannot wrap
    // round to a low line. The subtraction relies on the early return for size 0.
    const uint64_t last = (uint64_t{address} + size - 1) / kLineBytes;
    if (last >= lines_.size()) {
        // Lines the observer does not track would otherwise pass unchecked.
        violations_.push_back(std::string("flash DMA ") + (deviceReadsMemory ? "reads " : "writes ") +
                              Hex(address) + " (" + std::to_string(size) +
                              " bytes): outside DRAM, its maintenance cannot be checked");
        return;
    }
    uint64_t missed = 0;
    uint64_t firstMissed = 0;
    for (uint64_t l = first; l <= last; l++) {
        if ((lines_[l] & need) != need) {
            if (missed++ == 0) {
                firstMissed = l;
            }
        }
        // Each transfer must do its own maintenance.
        lines_[l] = static_cast<uint8_t>(lines_[l] & ~(kCleaned | kFlushed));
    }
    // One violation is added per buffer, however many lines fell short; it gives their number and
    // the address of the first.
    if (missed != 0) {
        violations_.push_back(
            std::string("flash DMA ") + (deviceReadsMemory ? "reads " : "writes ") + Hex(address) +
            " (" + std::to_string(size) + " bytes): " + std::to_string(missed) + " line(s), first " +
            Hex(static_cast<uint32_t>(firstMissed * kLineBytes)) + ", not " +
            (deviceReadsMemory ? "cleaned" : "flushed") + " since the CPU last wrote it or the last transfer");
    }
}

}  // namespace board

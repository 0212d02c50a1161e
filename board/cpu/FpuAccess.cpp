#include "FpuAccess.h"

#include <cstdio>
#include <set>
#include <string>

#include "ArmDecode.h"
#include "CodeScan.h"
#include "Machine.h"

namespace board {

namespace {

enum class Site {
    None,
    CpacrWrite,      // MCR p15, 0, Rt, c1, c0, 2
    CpacrRead,       // MRC p15, 0, Rt, c1, c0, 2
    Isb,             // ISB, or its CP15 form MCR p15, 0, Rt, c7, c5, 4
    SystemTransfer,  // VMRS/VMSR: the CP10 instructions that run with FPEXC.EN 0
};

// insn is an ARM instruction, or a 32-bit Thumb one as its first halfword << 16 | its second:
// the coprocessor encodings are then the ARM ones with condition 0xE.
Site Classify(uint32_t insn, bool thumb)
{
    if (thumb) {
        if ((insn & 0xFFFFFFF0u) == 0xF3BF8F60u) {
            return Site::Isb;
        }
        if ((insn >> 28) != 0xEu) {
            return Site::None;
        }
    } else if ((insn >> 28) == 0xFu) {
        return (insn & 0xFFFFFFF0u) == 0xF57FF060u ? Site::Isb : Site::None;
    }
    switch (insn & 0x0FFF0FFFu) {
    case 0x0E010F50u: return Site::CpacrWrite;
    case 0x0E110F50u: return Site::CpacrRead;
    case 0x0E070F95u: return Site::Isb;
    default: break;
    }
    return (insn & 0x0FE00FFFu) == 0x0EE00A10u ? Site::SystemTransfer : Site::None;
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

bool FpuAccess::Grants(uint32_t cpacr)
{
    // 01 privileged access, 11 full access; 00 none, 10 reserved. Unequal fields are
    // unpredictable on the core, so they grant nothing here.
    const uint32_t cp10 = (cpacr >> 20) & 3u, cp11 = (cpacr >> 22) & 3u;
    return cp10 == cp11 && (cp10 & 1u) != 0;
}

void FpuAccess::HookFunctions(const std::vector<Symbol> &functions)
{
    std::set<uint32_t> sites;
    ForEachInstruction(machine_, functions, [&sites](uint32_t pc, uint32_t insn, bool thumb) {
        if (Classify(insn, thumb) != Site::None) {
            sites.insert(pc);
        }
    });
    for (uint32_t pc : sites) {
        machine_.OnExecute(pc, [this, pc](Machine &) { OnSite(pc); });
    }
    sites_ += sites.size();
}

// The instruction is decoded as it stands when it runs, so a test may patch a site after the scan.
void FpuAccess::OnSite(uint32_t pc)
{
    const uint32_t cpsr = machine_.Reg(UC_ARM_REG_CPSR);
    const bool thumb = (cpsr & kCpsrThumb) != 0;
    const uint32_t insn = InstructionAt(machine_, pc, cpsr);
    const Site site = Classify(insn, thumb);
    // Thumb sites are taken as executed: an IT block's condition is not looked at.
    if (site == Site::None || (!thumb && !ConditionPassed(insn >> 28, cpsr))) {
        return;
    }
    const int rt = ArmRegister((insn >> 12) & 0xFu);
    switch (site) {
    case Site::CpacrWrite: {
        const uint32_t value = machine_.Reg(rt) & kCpacrFields;
        if (Grants(effective_) && !Grants(value)) {
            machine_.Stop(Ended::EmuError, "CPACR write of " + Hex(value) + " at " + Hex(pc) + " (" +
                                               machine_.SymbolAt(pc) + ") takes CP10/CP11 access away, " +
                                               "which the board does not model");
            return;
        }
        written_ = value;
        writtenAt_ = pc;
        return;
    }
    case Site::CpacrRead:
        // Unicorn would load 0: the board loads its own value and steps over the instruction.
        if (rt != UC_ARM_REG_PC) {
            machine_.SetReg(rt, written_);
            machine_.SetReg(UC_ARM_REG_PC, (pc + 4) | (thumb ? 1u : 0u));
        }
        return;
    case Site::Isb:
        effective_ = written_;
        return;
    case Site::SystemTransfer:
        if (!Granted()) {
            Undefined(pc);
        }
        return;
    case Site::None: return;
    }
}

void FpuAccess::Undefined(uint32_t pc)
{
    const std::string where = machine_.SymbolAt(pc);
    std::string detail =
        "undefined instruction at " + Hex(pc) + (where.empty() ? "" : " (" + where + ")") + ": ";
    if (Grants(written_)) {
        detail += "CP10/CP11 access before an ISB put the CPACR write at " + Hex(writtenAt_) + " (" +
                  machine_.SymbolAt(writtenAt_) + ") into effect";
    } else {
        detail += "CP10/CP11 access that CPACR " + Hex(written_) + " does not grant";
    }
    machine_.Stop(Ended::Exception, detail);
}

}  // namespace board

#include "SystemControl.h"

#include "ArmDecode.h"
#include "CodeScan.h"
#include "Machine.h"

namespace board {

namespace {

// MRC p15, 0, Rt, c1, c0, 0; a 32-bit Thumb instruction as its first halfword << 16 | its second,
// which is the ARM encoding with condition 0xE.
bool IsSctlrRead(uint32_t insn, bool thumb)
{
    if (thumb ? (insn >> 28) != 0xEu : (insn >> 28) == 0xFu) {
        return false;
    }
    return (insn & 0x0FFF0FFFu) == 0x0E110F10u;
}

}  // namespace

void SystemControl::HookFunctions(const std::vector<Symbol> &functions, uint32_t value)
{
    value_ = value;
    ForEachInstruction(machine_, functions, [this](uint32_t pc, uint32_t insn, bool thumb) {
        if (IsSctlrRead(insn, thumb)) {
            machine_.OnExecute(pc, [this, pc](Machine &) { OnSite(pc); });
            sites_++;
        }
    });
}

// Unicorn would load its own value: the board loads the presented one and steps over the read.
void SystemControl::OnSite(uint32_t pc)
{
    const uint32_t cpsr = machine_.Reg(UC_ARM_REG_CPSR);
    const bool thumb = (cpsr & kCpsrThumb) != 0;
    const uint32_t insn = InstructionAt(machine_, pc, cpsr);
    if (!IsSctlrRead(insn, thumb) || (!thumb && !ConditionPassed(insn >> 28, cpsr))) {
        return;
    }
    const int rt = ArmRegister((insn >> 12) & 0xFu);
    if (rt != UC_ARM_REG_PC) {
        machine_.SetReg(rt, value_);
        machine_.SetReg(UC_ARM_REG_PC, (pc + 4) | (thumb ? 1u : 0u));
    }
}

}  // namespace board

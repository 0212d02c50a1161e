#include "SystemControl.h"

#include "ArmDecode.h"
#include "Machine.h"

namespace board {

namespace {

constexpr uint32_t kCpsrThumb = 1u << 5;

// MRC p15, 0, Rt, c1, c0, 0; a 32-bit Thumb instruction as its first halfword << 16 | its second,
// which is the ARM encoding with condition 0xE.
bool IsSctlrRead(uint32_t insn, bool thumb)
{
    if (thumb ? (insn >> 28) != 0xEu : (insn >> 28) == 0xFu) {
        return false;
    }
    return (insn & 0x0FFF0FFFu) == 0x0E110F10u;
}

uint32_t ThumbPair(uint32_t littleEndianWord)
{
    return (littleEndianWord << 16) | (littleEndianWord >> 16);
}

}  // namespace

void SystemControl::HookFunctions(const std::vector<Symbol> &functions, uint32_t value)
{
    value_ = value;
    for (const Symbol &f : functions) {
        const bool thumb = (f.value & 1u) != 0;
        const uint32_t begin = f.value & ~(thumb ? 1u : 3u);
        if (f.size < 4 || uint64_t{begin} + f.size > kDramBytes) {
            continue;
        }
        const std::vector<uint8_t> code = machine_.ReadBytes(begin, f.size);
        for (uint32_t at = 0; at + 4 <= f.size; at += thumb ? 2 : 4) {
            const uint32_t word = static_cast<uint32_t>(code[at]) | code[at + 1] << 8 |
                                  code[at + 2] << 16 | static_cast<uint32_t>(code[at + 3]) << 24;
            if (IsSctlrRead(thumb ? ThumbPair(word) : word, thumb)) {
                const uint32_t pc = begin + at;
                machine_.OnExecute(pc, [this, pc](Machine &) { OnSite(pc); });
                sites_++;
            }
        }
    }
}

// Unicorn would load its own value: the board loads the presented one and steps over the read.
void SystemControl::OnSite(uint32_t pc)
{
    const uint32_t cpsr = machine_.Reg(UC_ARM_REG_CPSR);
    const bool thumb = (cpsr & kCpsrThumb) != 0;
    const uint32_t insn = thumb ? ThumbPair(machine_.Read32(pc)) : machine_.Read32(pc);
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

// The little ARM decoding that the board's narrow code hooks need: condition codes and register
// numbers.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace board {

// The ARM condition check of cond (bits 31-28 of an ARM instruction) against the CPSR flags.
inline bool ConditionPassed(uint32_t cond, uint32_t cpsr)
{
    const bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, c = (cpsr >> 29) & 1, v = (cpsr >> 28) & 1;
    bool result;
    switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;  // AL (and the unconditional space, which callers tell apart)
    }
    return (cond & 1) ? !result : result;
}

// Unicorn's register id for r0-r15.
inline int ArmRegister(uint32_t n)
{
    if (n <= 12) {
        return UC_ARM_REG_R0 + static_cast<int>(n);
    }
    return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
}

}  // namespace board

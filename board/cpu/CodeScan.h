// Finding the instructions of one kind among the loaded functions, for the board's narrow code
// hooks, and reading an instruction as the core would decode it.
#pragma once

#include <cstdint>
#include <vector>

#include "Machine.h"

namespace board {

inline constexpr uint32_t kCpsrThumb = 1u << 5;

// A 32-bit Thumb instruction, read as one little-endian word, as its first halfword << 16 | its
// second: the form in which it matches the ARM encoding with condition 0xE.
inline uint32_t ThumbPair(uint32_t littleEndianWord)
{
    return (littleEndianWord << 16) | (littleEndianWord >> 16);
}

// The instruction at pc in the instruction set the CPSR names.
inline uint32_t InstructionAt(Machine &machine, uint32_t pc, uint32_t cpsr)
{
    const uint32_t word = machine.Read32(pc);
    return (cpsr & kCpsrThumb) != 0 ? ThumbPair(word) : word;
}

// Calls visit(pc, insn, thumb) at every instruction position of the functions that lie in DRAM:
// each word of an ARM function, each halfword of a Thumb one (taken as a 32-bit pair).
template <typename Visit>
void ForEachInstruction(Machine &machine, const std::vector<Symbol> &functions, Visit visit)
{
    for (const Symbol &f : functions) {
        const bool thumb = (f.value & 1u) != 0;
        const uint32_t begin = f.value & ~(thumb ? 1u : 3u);
        if (f.size < 4 || uint64_t{begin} + f.size > kDramBytes) {
            continue;
        }
        const std::vector<uint8_t> code = machine.ReadBytes(begin, f.size);
        for (uint32_t at = 0; at + 4 <= f.size; at += thumb ? 2 : 4) {
            const uint32_t word = static_cast<uint32_t>(code[at]) | code[at + 1] << 8 |
                                  code[at + 2] << 16 | static_cast<uint32_t>(code[at + 3]) << 24;
            visit(begin + at, thumb ? ThumbPair(word) : word, thumb);
        }
    }
}

}  // namespace board

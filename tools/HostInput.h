// What fwprog-host checks before it builds a board: every input file, every output file and their
// combination, so that a wrong one is refused with one line, before the firmware runs and before
// anything is created or changed. The NAND image file is checked by the board itself, last.
//
// A raw program image is checked against its ELF (the one beside it or --symbols), whose loadable
// bytes, laid out from the load address as `objcopy -O binary` lays them, the image must equal
// byte for byte: a shorter image is truncated, a different one is not of that build. The ELF must
// carry the console print entry and the halt function. Without an ELF only the structure can be
// checked: the eight vectors, the reset handler behind the host words, and the result record and
// host command area named by the words at 0x40 and 0x50, in DRAM and outside the image.
#pragma once

#include <cstdint>
#include <string>

#include "Refusal.h"  // InputError, Shown, CheckDistinctFiles, CheckOutputFile

namespace host {

inline constexpr uint32_t kVectorBytes = 0x60;      // vectors, NOPs and the host words
inline constexpr uint32_t kCommandAddressWord = 0x50;
inline constexpr uint32_t kCommandAreaBytes = 0x10000;

// The checks of a raw program image. `elf` is the ELF to check it against ("" for none) and
// `elfRole` how messages name it ("--symbols" or "the ELF beside --image"). Throws InputError.
void CheckProgramImage(const std::string &image, const std::string &elf, const std::string &elfRole);

}  // namespace host

// Fault campaigns over the whole run: seeded fault plans, one whole run of the programmer per
// plan on a fresh board, and a judge that reads the flash as the software booting from it would.
//
// A run passes when it ends with the jump to address 0, leaves the result record with its magic,
// programs no page twice between erases (pages 2 and 3 of a block the firmware marked excepted),
// and every partition the record reports written reads back, over the bad blocks that the flash
// itself declares, as its carried image byte for byte. A partition reported written that does not
// read back is a silent corruption.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Board.h"
#include "FlashReader.h"

namespace campaign {

// The plan of one seed: random faults at one of several rates, mixed with factory-bad and
// factory-marked blocks, weak pages, erase and program failures and corrupted programs in the
// partitions and the top blocks (where the bad block table copies go), and DMA errors. The same
// seed always gives the same plan.
std::string MakePlan(uint64_t seed);

// One image the program carries: its partition and the bytes the judge expects there.
struct CarriedImage {
    int part = 0;
    uint32_t blobLength = 0;     // end minus begin in the carried-image table
    std::vector<uint8_t> data;   // the header's ImgLen bytes behind the header
};

// The carried images of a program, read from the carried-image table and the blobs in memory
// after the ELF is loaded (before any of the program runs).
std::vector<CarriedImage> CarriedImages(board::Machine &machine);

// Everything the judge needs besides the flash.
struct RunFacts {
    board::RunResult run;
    bool recordRead = false;
    uint32_t magic = 0;
    uint32_t flag[15] = {};
    std::vector<board::nand::Reprogram> reprograms;
    std::vector<uint32_t> markedBlocks;  // every block NandMarkBlock was called for
};

struct Violation {
    std::string kind;    // "silent-corruption", "hang", "halt", "exception", "bus-error", ...
    std::string detail;
};

struct Verdict {
    int written = 0;  // partitions the record reports written
    int failed = 0;   // partitions the record reports failed
    std::vector<Violation> violations;
};

// Judges one run. Partitions are read in the board's known layout (flashread::kFirmwareLayout),
// not in the layout the firmware recorded, so that a wrong record cannot hide a wrong write.
Verdict Judge(const flashread::Flash &flash, const std::vector<CarriedImage> &images,
              const RunFacts &facts);

struct Outcome {
    uint64_t seed = 0;
    std::string plan;
    board::Ended ended = board::Ended::EmuError;
    std::string detail;
    uint64_t instructions = 0;
    double wallSeconds = 0;
    std::map<std::string, uint64_t> faults;  // fired, by the plan's keywords
    Verdict verdict;
};

// The firmware variant the campaign runs: its raw image (what the host loads) and its ELF (the
// symbols for the console, the halt and the marking hook).
struct Program {
    std::string bin;
    std::string elf;
};

// A whole run of the program on a fresh board with the plan, judged. The budget bounds the run
// by instructions (deterministic) and by wall time (a safety net on a loaded machine).
Outcome RunOne(const Program &program, uint64_t seed, const std::string &plan,
               uint64_t instructionBudget, uint64_t timeoutUs);

}  // namespace campaign

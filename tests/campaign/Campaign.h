// Fault campaigns over the whole run: seeded fault plans, one whole run of the programmer per
// plan on a fresh board, and a judge that reads the flash as the software booting from it would.
//
// A run passes when it ends with the jump to address 0, leaves the result record with its magic,
// programs no page twice between erases (pages 2 and 3 of a block the firmware marked excepted),
// and every partition the record reports written reads back, over the bad blocks that the flash
// itself declares, as its carried image byte for byte, through the plan's lasting bit flips and
// the controller's ECC. A partition reported written that does not read back is a silent
// corruption.
//
// The judge also knows the layout: from the bad block table in force when the firmware laid the
// partitions out, it works out the layout itself (Layout.h) and holds the layout records, the
// meta record and the partition table the run left to it and to what each image's outcome allows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "FlashReader.h"
#include "Layout.h"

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
    std::array<uint32_t, 7> header{};  // Crc32, VerNum, VerDate, ImgLen, MemAddr, Flag, Magic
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
    std::string plan;                    // the fault plan, for its lasting bit flips
    std::vector<std::string> console;     // what the firmware said: failed table reads, the erase's end

    // The flash before the run, by its bad-block bytes.
    BlockKinds before{};
    // The in-memory bad block table when the firmware started to lay the partitions out, read
    // from DRAM as the board holds it (absent: the layout step was never entered), and whether any
    // fault had fired by then beyond the factory marks laid before the run.
    std::optional<BlockKinds> tableAtLayout;
    bool faultsBeforeLayout = false;

    // The firmware's layout records as DRAM held them at the end of the run: StartBlk and NumBlks
    // of ids 0-9, then StartBlk, NumBlks, RsvBlk, NumZones and NumTrlBlks of the five media
    // partitions.
    std::optional<std::array<uint32_t, 45>> layoutRecords;
};

struct Violation {
    // "silent-corruption", "hang", "halt", "exception", "bus-error", "record", "reprogram",
    // "layout", "meta", "partition-table", "bad-block-table"
    std::string kind;
    std::string detail;
};

struct Verdict {
    int written = 0;  // partitions the record reports written
    int failed = 0;   // partitions the record reports failed
    // What the layout judge could hold to the rules: the layout (the table at the layout was
    // seen), whether bad blocks moved the media partitions from where a flash without any puts
    // them, and whether the run's last table write left a table and a meta record to judge.
    bool layoutJudged = false;
    bool mediaMoved = false;
    bool marksJudged = false;  // the table at the layout held to the flash's marks (no fault by then)
    bool tableJudged = false;
    bool metaJudged = false;
    std::vector<Violation> violations;
};

// Judges one run. Partitions are read in the board's known layout (flashread::kFirmwareLayout),
// not in the layout the firmware recorded, so that a wrong record cannot hide a wrong write; the
// records are judged against the layout the judge works out itself.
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
// `inspect`, when given, sees the flash, the images and the facts before the board goes.
using Inspect = std::function<void(const flashread::Flash &, const std::vector<CarriedImage> &,
                                   const RunFacts &)>;
Outcome RunOne(const Program &program, uint64_t seed, const std::string &plan,
               uint64_t instructionBudget, uint64_t timeoutUs, const Inspect &inspect = {});

}  // namespace campaign

// Fault plans for the flash path: what a test or `fwprog-host run --faults PLAN` makes the NAND
// device, the flash controller and the flash DMA do wrong, and a count of every fault that fired,
// so that an injected failure can be told from a bug. Syntax and meaning: board/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace board::nand {

// How often each kind of fault fired; the names are the plan's keywords.
struct FaultCounts {
    uint64_t bad = 0;           // erases and programs refused by a factory-bad block
    uint64_t marked = 0;        // factory marks written into a new image for `marked` blocks
    uint64_t eraseFail = 0;     // erases reported FAIL
    uint64_t programFail = 0;   // page programs reported FAIL
    uint64_t programCorrupt = 0; // page programs whose data arrived changed at the device
    uint64_t flip = 0;          // page reads that saw flipped bits
    uint64_t eccFlip = 0;       // page reads that saw flipped bits in the ECC bytes
    uint64_t wp = 0;            // erases and programs refused by a write-protected device
    uint64_t busy = 0;          // operations on a device that never became ready
    uint64_t dmaReadError = 0;  // transfers that reported the controller's ReadError
    uint64_t dmaAddrError = 0;  // transfers that reported the controller's AddrError
    uint64_t fdmaMemError = 0;  // transfers that reported the flash DMA's MemError

    uint64_t Total() const;
    std::vector<std::pair<std::string, uint64_t>> Named() const;
};

struct FlipFault {
    uint32_t block;
    uint32_t page;
    uint32_t sector;
    uint32_t bits;
    bool ecc = false;  // in the sector's ECC bytes (spare chunk bytes 7-15), not its main bytes
};

struct DmaFaults {
    bool readError = false;
    bool addrError = false;
    bool memError = false;
    bool Any() const { return readError || addrError || memError; }
};

class Faults {
public:
    Faults() = default;  // a healthy flash path
    // Throws std::invalid_argument naming the item and what is wrong with it.
    static Faults Parse(std::string_view plan);

    const std::string &Plan() const { return plan_; }

    // Configuration, as parsed.
    bool IsBad(uint32_t block) const { return bad_.count(block) != 0; }
    const std::set<uint32_t> &BadBlocks() const { return bad_; }
    const std::set<uint32_t> &MarkedBlocks() const { return marked_; }
    bool WriteProtected() const { return writeProtected_; }
    bool Busy() const { return busy_; }

    // Questions asked by the models at the moment an operation runs; each answer that injects a
    // fault counts it.
    bool EraseFails(uint32_t block);
    bool ProgramFails(uint32_t block, uint32_t page);
    // Whether a program of this page receives main byte 0 changed (bit 0 inverted) on its way
    // from memory to the device; the controller computes its ECC over the changed byte.
    bool CorruptsProgram(uint32_t block, uint32_t page);
    // Flips the bits a read of this page sees (main and ECC bytes of the page, kPageBytes
    // buffer).
    void ApplyFlips(uint32_t block, uint32_t page, uint8_t *data);
    DmaFaults NextTransfer(bool read);

    void CountBadRefusal() { counts_.bad++; }
    void CountMarked() { counts_.marked++; }
    void CountWriteProtect() { counts_.wp++; }
    void CountBusy() { counts_.busy++; }

    const FaultCounts &Counts() const { return counts_; }

private:
    struct Random {
        uint64_t seed;
        double rate;
    };
    bool Draw();
    uint64_t Next() { return rng_(); }

    std::string plan_;
    std::set<uint32_t> bad_, marked_, eraseFail_;
    std::set<std::pair<uint32_t, uint32_t>> programFail_, programCorrupt_;
    std::vector<FlipFault> flips_;
    bool writeProtected_ = false;
    bool busy_ = false;
    uint64_t dmaReadErrors_ = 0, dmaAddrErrors_ = 0, fdmaMemErrors_ = 0;  // still to come
    std::optional<Random> random_;
    std::mt19937_64 rng_;
    FaultCounts counts_;
};

// The bits that a flip fault of `bits` bits in `sector` of a page flips: distinct byte offsets
// into the page's main area with one bit each, always the same for the same page and sector.
std::vector<std::pair<uint32_t, uint8_t>> FlipPositions(uint32_t block, uint32_t page,
                                                        uint32_t sector, uint32_t bits);
// The same for an ECC flip fault: offsets into the page (main bytes first), inside bytes 7-15 of
// the sector's spare chunk, which hold parity bits only.
std::vector<std::pair<uint32_t, uint8_t>> EccFlipPositions(uint32_t block, uint32_t page,
                                                           uint32_t sector, uint32_t bits);

}  // namespace board::nand

// One worker's board for the header mutations: the firmware started once as main starts the flash
// manager, then one direct call of ZorvFWPROG_NandPart per case, each checked against what its
// header calls for: the code, no flash operation for a refused image, the image and its table
// entry read back from the NAND cells for a written one, and no byte read outside its blob.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "HeaderCases.h"

namespace mutation {

struct Outcome {
    uint32_t index = 0;
    bool returned = false;
    int code = 0;  // what the call returned
    Cause cause = Cause::Written;  // what the header called for
    uint64_t instructions = 0;
    std::vector<std::string> violations;
};

struct Range {
    uint32_t begin, end;
};

// Reads of the guard ranges while a call runs, by the CPU (a memory hook per range) and by the
// flash DMA.
struct GuardWatch {
    std::vector<Range> guards;
    bool active = false;
    uint64_t reads = 0;
    uint32_t first = 0;
    std::string by;

    void Read(uint32_t address, const char *reader)
    {
        if (active && reads++ == 0) {
            first = address;
            by = reader;
        }
    }
};

class HeaderWorker {
public:
    // Throws std::runtime_error when the board cannot be started.
    HeaderWorker(std::string elf, int layout);
    ~HeaderWorker();
    HeaderWorker(const HeaderWorker &) = delete;
    HeaderWorker &operator=(const HeaderWorker &) = delete;

    Outcome Run(const Case &c);

private:
    using Entry = std::array<uint32_t, 7>;

    void Start();
    std::vector<Range> Guards(uint32_t blobEnd, uint32_t dtbEnd) const;
    void CheckWritten(const Case &c, const Expected &e, const std::vector<uint8_t> &blob,
                      const std::vector<uint8_t> &dtb, const std::vector<uint8_t> &countsBefore,
                      std::vector<std::string> &v);
    void CheckTable(const Case &c, const std::vector<uint8_t> &blob, std::vector<std::string> &v);
    bool PageHolds(uint32_t block, uint32_t page, const uint8_t *bytes) const;

    std::string elf_;
    int layout_;
    std::unique_ptr<board::Board> board_;
    uint32_t firmwareEnd_ = 0;
    // The table on the flash as the written images leave it; none while it is still erased.
    std::optional<std::array<Entry, kPartitions>> table_;
    GuardWatch watch_;
};

}  // namespace mutation

// Simulated time of the board: what the modelled operations would have taken on the real board
// (NAND array times and bus cycles). The CPU's own instructions are not counted.
#pragma once

#include <cstdint>

namespace board {

struct BoardClock {
    uint64_t ns = 0;

    void Advance(uint64_t durationNs) { ns += durationNs; }
};

}  // namespace board

// The whole virtual board: the machine and every on-chip block model, attached to its bus.
#pragma once

#include <memory>
#include <string>

#include "Machine.h"
#include "rct/Rct.h"

namespace board {

struct BoardOptions {
};

class Board {
public:
    explicit Board(const BoardOptions &options = {});
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Machine &machine() { return machine_; }
    Rct &rct() { return rct_; }

private:
    Machine machine_;
    Rct rct_;
};

}  // namespace board

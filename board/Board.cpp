#include "Board.h"

namespace board {

Board::Board(const BoardOptions &options)
{
    (void)options;
    machine_.bus().Map(Rct::kBase, Rct::kSize, rct_);
}

}  // namespace board

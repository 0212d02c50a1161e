#include "Board.h"

namespace board {

Board::Board(const BoardOptions &options)
{
    (void)options;
}

}  // namespace board

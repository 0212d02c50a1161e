#include "Board.h"

namespace board {

Board::Board(const BoardOptions &options)
{
    (void)options;
    machine_.bus().Map(Rct::kBase, Rct::kSize, rct_);
    for (size_t group = 0; group < gpio_.size(); group++) {
        machine_.bus().Map(kGpioGroupBase[group], GpioGroup::kSize, gpio_[group]);
    }
    machine_.bus().Map(Iomux::kBase, Iomux::kSize, iomux_);
    machine_.bus().Map(RtcPulls::kBase, RtcPulls::kSize, rtcPulls_);
    for (size_t controller = 0; controller < vic_.size(); controller++) {
        machine_.bus().Map(kVicBase[controller], Vic::kSize, vic_[controller]);
    }
    machine_.bus().Map(Uart::kBase, Uart::kSize, uart_);
}

}  // namespace board

// The whole virtual board: the machine and every on-chip block model, attached to its bus.
#pragma once

#include <memory>
#include <string>

#include "Machine.h"
#include "gpio/Gpio.h"
#include "rct/Rct.h"
#include "uart/Uart.h"
#include "vic/Vic.h"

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
    GpioGroup &gpio(int group) { return gpio_.at(group); }
    Iomux &iomux() { return iomux_; }
    RtcPulls &rtcPulls() { return rtcPulls_; }
    Vic &vic(int controller) { return vic_.at(controller); }
    Uart &uart() { return uart_; }

private:
    Machine machine_;
    Rct rct_;
    std::array<GpioGroup, 4> gpio_{GpioGroup(0), GpioGroup(1), GpioGroup(2), GpioGroup(3)};
    Iomux iomux_;
    RtcPulls rtcPulls_;
    std::array<Vic, 3> vic_{Vic(0), Vic(1), Vic(2)};
    Uart uart_{[this] { return rct_.UartClockHz(); }};
};

}  // namespace board

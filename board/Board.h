// The whole virtual board: the machine and every on-chip block model, attached to its bus.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "CacheOps.h"
#include "Machine.h"
#include "fio/BoardClock.h"
#include "fio/FlashController.h"
#include "fio/FlashDma.h"
#include "gpio/Gpio.h"
#include "i2s/I2s.h"
#include "l2cc/L2cc.h"
#include "nand/NandDevice.h"
#include "rct/Rct.h"
#include "uart/Uart.h"
#include "vic/Vic.h"

namespace board {

struct BoardOptions {
    // The NAND device's image file ("": the flash lives in memory) and its fault plan; syntax
    // in board/README.md. A malformed plan or an unusable file makes the constructor throw.
    std::string nandImage;
    std::string faultPlan;
    // The L2 cache controller's control register: whether the L2 is on as the program finds it.
    bool l2CacheOn = false;
    // The core as the download mode leaves it (board/README.md, Core): the CPSR at the image's
    // first word, r0-r12 there, and the SCTLR value the program reads (unset: MMU and caches off).
    uint32_t entryCpsr = 0x1D3;
    std::array<uint32_t, 13> entryRegisters{};
    std::optional<uint32_t> sctlr;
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
    nand::NandDevice &nand() { return *nand_; }
    FlashController &flash() { return *flash_; }
    FlashDma &fdma() { return fdma_; }
    BoardClock &clock() { return clock_; }
    L2cc &l2cc() { return l2cc_; }
    I2s &i2s() { return i2s_; }
    // The L1 maintenance observer on the loaded firmware's cache unit, checking every flash DMA
    // buffer; created on the first call (after the ELF is loaded, before the first run).
    CacheOps &ObserveCaches(CacheOps::Options options = {});

private:
    Machine machine_;
    Rct rct_;
    std::array<GpioGroup, 4> gpio_{GpioGroup(0), GpioGroup(1), GpioGroup(2), GpioGroup(3)};
    Iomux iomux_;
    RtcPulls rtcPulls_;
    std::array<Vic, 3> vic_{Vic(0), Vic(1), Vic(2)};
    Uart uart_{[this] { return rct_.UartClockHz(); }};
    BoardClock clock_;
    std::unique_ptr<nand::NandDevice> nand_;
    FlashDma fdma_{machine_.bus(), machine_};
    FlashFifo fifo_;
    std::unique_ptr<FlashController> flash_;
    L2cc l2cc_;
    I2s i2s_;
    std::unique_ptr<CacheOps> cacheOps_;
};

}  // namespace board

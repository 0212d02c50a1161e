// UART0 at 0xE8005000, 256 bytes of 32-bit registers. Offsets 0x00 and 0x04 are DataBuf and
// IrqEnable while LineCtrl.DLAB (bit 7) is 0, and DividerLow and DividerHigh (the low and the
// high byte of the 16-bit divisor latch, bits 0-7; bits 8-31 reserved, read as held) while it is
// 1. Offset 0x08 reads IrqID and writes FifoCtrl; 0x40-0x5C write TxHold and read RxBuf.
// Every byte written to DataBuf or TxHold is taken as transmitted; nothing is ever received.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "RegisterBlock.h"

namespace board {

class Uart : public Device {
public:
    static constexpr uint32_t kBase = 0xE8005000;
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kDataBuf = 0x00;      // DLAB 0
    static constexpr uint32_t kIrqEnable = 0x04;    // DLAB 0
    static constexpr uint32_t kDividerLow = 0x00;   // DLAB 1
    static constexpr uint32_t kDividerHigh = 0x04;  // DLAB 1
    static constexpr uint32_t kIrqIdFifoCtrl = 0x08;
    static constexpr uint32_t kLineCtrl = 0x0C;
    static constexpr uint32_t kModemCtrl = 0x10;
    static constexpr uint32_t kLineStatus = 0x14;
    static constexpr uint32_t kModemStatus = 0x18;
    static constexpr uint32_t kScratchpad = 0x1C;
    static constexpr uint32_t kDmaCtrl = 0x28;
    static constexpr uint32_t kTxHold = 0x40;  // eight words
    static constexpr uint32_t kStatus = 0x7C;
    static constexpr uint32_t kTxFifoDataSize = 0x80;
    static constexpr uint32_t kRxFifoDataSize = 0x84;
    static constexpr uint32_t kResetCtrl = 0x88;
    static constexpr uint32_t kHaltTx = 0xA4;
    static constexpr uint32_t kInfo = 0xF4;
    static constexpr uint32_t kVersion = 0xF8;
    static constexpr uint32_t kPeripheralId = 0xFC;

    static constexpr uint32_t kDlab = 1u << 7;

    // `clockHz` gives the UART's input clock (after the clock controller's divider).
    explicit Uart(std::function<uint32_t()> clockHz);
    // Register hooks hold `this`: a model stays where it was built.
    Uart(const Uart &) = delete;
    Uart &operator=(const Uart &) = delete;

    std::string Name() const override { return "UART0"; }
    std::optional<uint32_t> Read(uint32_t offset, unsigned size) override;
    bool Write(uint32_t offset, uint32_t value, unsigned size) override;

    // The registers behind the offsets: `regs()` for 0x08-0xFC (0x08 holds FifoCtrl), `bank(false)`
    // for DataBuf/IrqEnable, `bank(true)` for DividerLow/DividerHigh.
    RegisterBlock &regs() { return regs_; }
    RegisterBlock &bank(bool dlab) { return dlab ? divisor_ : data_; }

    uint32_t Divisor() const;
    // Bits per second the UART would run at: input clock / (16 x divisor); 0 without a divisor.
    uint32_t BitRate() const;
    const std::string &Transmitted() const { return transmitted_; }

private:
    bool Dlab() const { return (regs_.Get(kLineCtrl) & kDlab) != 0; }

    std::function<uint32_t()> clockHz_;
    RegisterBlock regs_;
    RegisterBlock data_;
    RegisterBlock divisor_;
    std::string transmitted_;
};

}  // namespace board

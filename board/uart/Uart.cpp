/*
 * Models a transmit-only UART by collecting written bytes in a string and answering status reads
 * with fixed values. Two small register blocks share offsets 0-7, and the DLAB bit held in the
 * main block selects between them on each access. The bit rate is worked out on request from the
 * divisor latch and the clock callback.
 */
#include "Uart.h"

#include <string>

namespace board {

namespace {
constexpr uint32_t kIrqIdNonePending = 0x01;
constexpr uint32_t kLineStatusTxEmpty = 0x60;  // transmit holding register and shifter empty
constexpr uint32_t kTxHoldWords = 8;
}  // namespace

// Reset: LineCtrl 0, ModemCtrl 0, divisor latch 0, no interrupt enabled; LineStatus reports the
// transmitter empty, IrqID no interrupt pending.
Uart::Uart(std::function<uint32_t()> clockHz)
    : clockHz_(std::move(clockHz)), regs_("UART0", kSize), data_("UART0.DLAB0", 8),
      divisor_("UART0.DLAB1", 8)
{
    // The byte is appended before the register is cleared; the other order would record zeros.
    data_.Define(kDataBuf, "DataBuf", 0, 0xFFu).onWrite = [this](Register &r, uint32_t) {
        transmitted_.push_back(static_cast<char>(r.value & 0xFFu));
        r.value = 0;  // reads return the (empty) receive side
    };
    data_.Define(kIrqEnable, "IrqEnable", 0, 0x0Fu);
    divisor_.Define(kDividerLow, "DividerLow", 0, 0xFFu);
    divisor_.Define(kDividerHigh, "DividerHigh", 0, 0xFFu);

    regs_.Define(kIrqIdFifoCtrl, "FifoCtrl", 0, 0xFFu);
    regs_.Define(kLineCtrl, "LineCtrl", 0, 0xDFu);  // bit 5 reserved
    regs_.Define(kModemCtrl, "ModemCtrl", 0, 0x3Fu);
    // Writable mask 0 keeps the transmitter reported as empty, so firmware polling before it sends
    // does not wait.
    regs_.Define(kLineStatus, "LineStatus", kLineStatusTxEmpty, 0);
    regs_.Define(kModemStatus, "ModemStatus", 0, 0);
    regs_.Define(kScratchpad, "Scratchpad", 0, 0xFFu);
    regs_.Define(kDmaCtrl, "DmaCtrl", 0, 0x3u);
    for (uint32_t i = 0; i < kTxHoldWords; i++) {
        regs_.Define(kTxHold + 4 * i, "TxHold" + std::to_string(i), 0, 0xFFu).onWrite =
            [this](Register &r, uint32_t) {
                transmitted_.push_back(static_cast<char>(r.value & 0xFFu));
                r.value = 0;
            };
    }
    regs_.Define(kStatus, "Status", 0, 0);
    regs_.Define(kTxFifoDataSize, "TxFifoDataSize", 0, 0);
    regs_.Define(kRxFifoDataSize, "RxFifoDataSize", 0, 0);
    regs_.Define(kResetCtrl, "ResetCtrl", 0, 0x7u);
    regs_.Define(kHaltTx, "HaltTx", 0, 0x1u);
    regs_.Define(kInfo, "Info", 0x00000000u, 0);
    regs_.Define(kVersion, "Version", 0x00000001u, 0);
    regs_.Define(kPeripheralId, "PeripheralID", 0x44570110u, 0);
}

std::optional<uint32_t> Uart::Read(uint32_t offset, unsigned size)
{
    // DLAB has to be set before the divisor is written; otherwise the low byte lands in DataBuf
    // and is recorded as transmitted.
    if (offset < 8) {
        return bank(Dlab()).Read(offset, size);
    }
    // Answered here because regs_ holds FifoCtrl at this offset. Rounding down to the word also
    // catches narrow reads: a byte read at 0x08 gives 1, at 0x09 gives 0.
    if ((offset & ~3u) == kIrqIdFifoCtrl) {
        if (offset % size != 0) {
            return std::nullopt;
        }
        // Size 4 has its own mask because shifting a 32-bit value by 32 is undefined.
        return (kIrqIdNonePending >> (8 * (offset & 3u))) & (size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    }
    return regs_.Read(offset, size);
}

bool Uart::Write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset < 8) {
        return bank(Dlab()).Write(offset, value, size);
    }
    return regs_.Write(offset, value, size);
}

uint32_t Uart::Divisor() const
{
    // Reads the latch directly, whatever DLAB is at the moment.
    return (divisor_.Get(kDividerLow) & 0xFFu) | ((divisor_.Get(kDividerHigh) & 0xFFu) << 8);
}

uint32_t Uart::BitRate() const
{
    const uint32_t divisor = Divisor();
    // The clock is asked for on each call, so a changed divider upstream shows at once. 24 MHz
    // with divisor 13 gives 24000000 / 208 = 115384.
    return divisor == 0 ? 0 : clockHz_() / (16 * divisor);
}

}  // namespace board

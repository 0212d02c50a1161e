// Console UART set-up on the virtual board: the register-level functions, the set-up sequence
// and the print entry that touches no hardware.
#include <gtest/gtest.h>

#include <vector>

#include "SocTest.h"

namespace {

using board::Rct;
using board::Uart;
using soctest::W;

// Runs the firmware's UART functions on the emulated board and checks both the registers they
// leave and the bus traffic they cause. A test seeds the UART model, clears the trace, calls a
// function by its symbol name, then compares the recorded accesses, as formatted strings, with a
// list in exact order. Clearing comes after seeding so that the comparison covers the call alone.
// Seeds hold bits the function must preserve, so a write that replaced the whole register would
// show up as a mismatch.
constexpr uint32_t kUart0 = Uart::kBase;
// Bits of LineCtrl. The field below them, mask 3, holds the data-bits code, where 3 selects 8
// bits.
constexpr uint32_t kParityEnable = 1u << 3, kEvenParity = 1u << 4, kStopBits = 1u << 2;
// Bits of ModemCtrl, a separate register, so the values may overlap those above.
constexpr uint32_t kRts = 1u << 1, kAutoFlow = 1u << 5, kDtr = 1u << 0;

class UartTest : public soctest::SocTest {
protected:
    Uart &uart() { return board().uart(); }
    uint32_t LineCtrl() { return uart().regs().Get(Uart::kLineCtrl); }
    uint32_t ModemCtrl() { return uart().regs().Get(Uart::kModemCtrl); }
    // Gives the writes in the UART's address range only, in the order made. Reads are left out, so
    // tests that must prove a read-modify-write format Accesses() instead.
    std::vector<std::string> UartWrites()
    {
        return soctest::Format(m().trace().Writes(kUart0, kUart0 + Uart::kSize));
    }
};

// From a LineCtrl holding one stop bit more, parity on and even and a break, a ModemCtrl with
// DTR, RTS, automatic flow control, both outputs and loop-back, reserved bits set in both divisor
// bytes, and a clock divider other than its reset value.
TEST_F(UartTest, InitSetsUpTheConsoleAndKeepsWhatItDoesNotName)
{
    constexpr uint32_t kBreak = 1u << 6, kOut1 = 1u << 2, kOut2 = 1u << 3, kLoopBack = 1u << 4;
    // Comes to 0x5C, with the data-bits field 0, so the set-up has to change that field,
    // ParityEnable and StopBits.
    const uint32_t lc = kStopBits | kParityEnable | kEvenParity | kBreak;
    // Comes to 0x1D, the part that must survive. The register is seeded with 0x3F, which adds the
    // two bits the set-up clears.
    const uint32_t mc = kDtr | kOut1 | kOut2 | kLoopBack;
    uart().regs().Set(Uart::kLineCtrl, lc);
    uart().regs().Set(Uart::kModemCtrl, mc | kRts | kAutoFlow);
    // bank(true) reaches the divisor registers while DLAB in LineCtrl stays 0, so the seeded line
    // settings are not disturbed.
    uart().bank(true).Set(Uart::kDividerLow, 0xA5A5A500 | 0x33);
    uart().bank(true).Set(Uart::kDividerHigh, 0x5A5A5A00 | 0x44);
    board().rct().Set(Rct::kUartDivider, 0x00ABCDEF);
    // The receive pin, then the transmit pin, both before the clock controller and the UART.
    std::vector<uint32_t> pins;
    // Runs on each entry to the pin function, during the call below. R0 carries the first argument
    // under the ARM calling convention, and the empty write lists prove that neither block has
    // been written yet.
    m().OnExecute(m().Sym("ZorvRTSL_GpioConfigAltFunc"), [&](board::Machine &mm) {
        pins.push_back(mm.Reg(UC_ARM_REG_R0));
        EXPECT_TRUE(m().trace().Writes(Rct::kBase, Rct::kBase + Rct::kSize).empty());
        EXPECT_TRUE(UartWrites().empty());
    });
    m().trace().Clear();

    Call("ZorvNonOS_UartInit");

    // Traced from 0x5C: 0x5F with the data bits, 0x57 without ParityEnable, 0x53 without StopBits.
    const uint32_t done = (lc | 3) & ~kParityEnable & ~kStopBits;  // EvenParity and the break kept
    const std::vector<std::string> expected = {
        W(kUart0 + Uart::kLineCtrl, lc | 3),                     // 8 data bits
        W(kUart0 + Uart::kLineCtrl, (lc | 3) & ~kParityEnable),  // no parity
        W(kUart0 + Uart::kLineCtrl, done),                       // one stop bit
        W(kUart0 + Uart::kModemCtrl, mc | kRts),                 // no auto flow
        W(kUart0 + Uart::kModemCtrl, mc),                        // RTS off
        W(kUart0 + Uart::kLineCtrl, done | Uart::kDlab),
        W(kUart0 + Uart::kDividerLow, 0xA5A5A500 | 0x01),
        W(kUart0 + Uart::kDividerHigh, 0x5A5A5A00 | 0x00),
        W(kUart0 + Uart::kLineCtrl, done),
    };
    EXPECT_EQ(UartWrites(), expected);
    EXPECT_EQ(LineCtrl(), 0x53u) << "DataBits 3, StopBits 0, ParityEnable 0, EvenParity kept, DLAB 0";
    EXPECT_EQ(ModemCtrl(), mc) << "only automatic flow control and RTS cleared";
    EXPECT_EQ(uart().Divisor(), 1u);
    EXPECT_EQ(board().rct().Get(Rct::kUartDivider), 13u);
    // 4135 is 0x1000 + 39 and 4136 is 0x1000 + 40, matching pins 39 and 40 checked below.
    EXPECT_EQ(pins, (std::vector<uint32_t>{4135, 4136}));
    std::vector<board::BusAccess> rct;
    // Reads are kept as well as writes, so a read-modify-write of the divider would add an entry
    // and fail the comparison.
    for (const board::BusAccess &a : m().trace().Accesses()) {
        if (a.address >= Rct::kBase && a.address < Rct::kBase + Rct::kSize) {
            rct.push_back(a);
        }
    }
    EXPECT_EQ(soctest::Format(rct), std::vector<std::string>{W(Rct::kBase + Rct::kUartDivider, 13)})
        << "a plain write of the whole word, nothing read; the clock source is left alone";
    EXPECT_EQ(board().iomux().PinFunction(39), 1);
    EXPECT_EQ(board().iomux().PinFunction(40), 1);
    // The divisor is 1, so the rate is 24000000 / (13 * 16) = 115384.6, cut to a whole number.
    EXPECT_EQ(uart().BitRate(), 115384u) << "24 MHz / 13 / 16";
    EXPECT_TRUE(uart().Transmitted().empty());
}

// Each of the four changes is a read-modify-write, DLAB's clear included.
TEST_F(UartTest, DivisorLoadsOnlyItsLow16Bits)
{
    using soctest::R;
    uart().regs().Set(Uart::kLineCtrl, 0x1B);
    uart().bank(true).Set(Uart::kDividerLow, 0xA5A5A500);
    uart().bank(true).Set(Uart::kDividerHigh, 0x5A5A5A00);
    // Seeds the other bank, to show that the divisor bytes do not land there.
    uart().bank(false).Set(Uart::kIrqEnable, 0x5);
    const uint32_t pUart = kUart0;
    m().trace().Clear();
    // Of 0x00ABCDEF, 0xEF goes to the low register and 0xCD to the high one, while 0xAB is
    // dropped.
    Call("ZorvCSL_UartSetDivider", {pUart, 0x00ABCDEF});
    const uint32_t lc = kUart0 + Uart::kLineCtrl, low = kUart0 + Uart::kDividerLow,
                   high = kUart0 + Uart::kDividerHigh;
    EXPECT_EQ(soctest::Format(m().trace().Accesses()),
              (std::vector<std::string>{R(lc, 0x1B), W(lc, 0x9B), R(low, 0xA5A5A500), W(low, 0xA5A5A5EF),
                                        R(high, 0x5A5A5A00), W(high, 0x5A5A5ACD), R(lc, 0x9B), W(lc, 0x1B)}));
    EXPECT_EQ(uart().bank(true).Get(Uart::kDividerLow), 0xA5A5A5EFu);
    EXPECT_EQ(uart().bank(true).Get(Uart::kDividerHigh), 0x5A5A5ACDu);
    EXPECT_EQ(uart().Divisor(), 0xCDEFu);
    EXPECT_EQ(LineCtrl() & Uart::kDlab, 0u);
    EXPECT_EQ(uart().bank(false).Get(Uart::kIrqEnable), 0x5u) << "the DLAB-0 register untouched";
}

// Code 1 gives even parity and code 2 odd; other codes clear ParityEnable alone and leave
// EvenParity as it was. For flow control, code 1 sets automatic flow and RTS, code 2 clears
// automatic flow but sets RTS, and other codes clear both.
TEST_F(UartTest, ParityAndFlowControlCodes)
{
    struct Row {
        const char *fn;
        uint32_t code;
        uint32_t offset;
        uint32_t before;
        // Values in write order, intermediate ones included: parity code 2 from 0x13 first enables
        // parity (0x1B), then clears EvenParity (0x0B).
        std::vector<uint32_t> writes;
    } rows[] = {
        {"ZorvCSL_UartSetParity", 1, Uart::kLineCtrl, 0x03, {0x0B, 0x1B}},
        {"ZorvCSL_UartSetParity", 2, Uart::kLineCtrl, 0x13, {0x1B, 0x0B}},
        {"ZorvCSL_UartSetParity", 0, Uart::kLineCtrl, 0x1B, {0x13}},
        {"ZorvCSL_UartSetParity", 3, Uart::kLineCtrl, 0x1B, {0x13}},
        {"ZorvCSL_UartSetParity", 0xFFFFFFFF, Uart::kLineCtrl, 0x0B, {0x03}},
        {"ZorvCSL_UartSetFlowCtrl", 1, Uart::kModemCtrl, 0x01, {0x21, 0x23}},
        {"ZorvCSL_UartSetFlowCtrl", 2, Uart::kModemCtrl, 0x21, {0x01, 0x03}},
        {"ZorvCSL_UartSetFlowCtrl", 0, Uart::kModemCtrl, 0x23, {0x03, 0x01}},
        {"ZorvCSL_UartSetFlowCtrl", 7, Uart::kModemCtrl, 0x23, {0x03, 0x01}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.fn) + " " + std::to_string(row.code));
        uart().regs().Set(row.offset, row.before);
        m().trace().Clear();
        Call(row.fn, {kUart0, row.code});
        // Each write is a read-modify-write of what the register holds at that moment.
        std::vector<std::string> expected;
        // Follows the register through the row, since each read must return the value written just
        // before it.
        uint32_t held = row.before;
        for (uint32_t v : row.writes) {
            expected.push_back(soctest::R(kUart0 + row.offset, held));
            expected.push_back(W(kUart0 + row.offset, v));
            held = v;
        }
        EXPECT_EQ(soctest::Format(m().trace().Accesses()), expected);
    }
}

TEST_F(UartTest, PrintEntryReturnsZeroAndTouchesNoRegister)
{
    constexpr uint32_t kText = 0x00082000;
    const char empty[] = "";
    const char text[] = "\r\nErase failed!! (%d)";
    m().Write(kText, empty, sizeof empty);
    // sizeof counts the terminating NUL, so the target sees a complete C string. The 16-byte
    // offset keeps it clear of the first one.
    m().Write(kText + 16, text, sizeof text);
    Call("ZorvNonOS_UartInit");
    m().trace().Clear();
    // 0 stands for a null format pointer, and 7 is the argument for the %d.
    for (uint32_t format : {0u, kText, kText + 16}) {
        EXPECT_EQ(Call("ZorvNonOS_UartPrintf", {format, 7}), 0u) << format;
    }
    EXPECT_TRUE(m().trace().Accesses().empty());
    EXPECT_TRUE(uart().Transmitted().empty());
}

}  // namespace

// The clock, pin, interrupt and UART models on their own, through host bus accesses: what they
// take when, and that offsets they do not define are bus errors.
#include <gtest/gtest.h>

#include <vector>

#include "Board.h"

namespace {

using board::Rct;
using Pll = Rct::Pll;

class ModelsTest : public ::testing::Test {
protected:
    bool Write(uint32_t address, uint32_t value) { return board_.machine().bus().HostWrite(address, value); }
    std::optional<uint32_t> Read(uint32_t address) { return board_.machine().bus().HostRead(address); }
    board::Board board_;
};

TEST_F(ModelsTest, PllTakesNewSettingsOnlyOnTheirWriteEnablePulse)
{
    Rct &rct = board_.rct();
    std::vector<uint32_t> coreClocks;
    rct.OnCoreClock([&](uint32_t hz) { coreClocks.push_back(hz); });
    const uint32_t ctrl = Rct::kBase + Rct::Offsets(Pll::Core).ctrl;
    ASSERT_EQ(rct.PllOutputHz(Pll::Core), 384000000u);

    ASSERT_TRUE(Write(ctrl, 17u << 24));  // IntProg 17 written, not latched
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 384000000u);
    ASSERT_TRUE(Write(ctrl, 17u << 24 | Rct::kWriteEnable));
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 432000000u);
    ASSERT_TRUE(Write(ctrl, 17u << 24 | Rct::kPowerDown));  // acts at once
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 0u);
    ASSERT_TRUE(Write(ctrl, 17u << 24));
    EXPECT_EQ(coreClocks, (std::vector<uint32_t>{216000000, 0, 216000000}));

    // A scaler divides only after its own pulse; the fraction goes in with the control word.
    const auto &idsp = Rct::Offsets(Pll::Idsp);
    ASSERT_TRUE(Write(Rct::kBase + idsp.postscaler, 0x10));
    EXPECT_EQ(rct.PllOutputHz(Pll::Idsp), 192000000u);
    ASSERT_TRUE(Write(Rct::kBase + idsp.postscaler, 0x11));
    EXPECT_EQ(rct.PllOutputHz(Pll::Idsp), 96000000u);
    const uint32_t hdmi = Rct::kBase + Rct::Offsets(Pll::Hdmi).ctrl;
    ASSERT_TRUE(Write(Rct::kBase + Rct::Offsets(Pll::Hdmi).fraction, 0xC0000000));
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode));
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode | Rct::kWriteEnable));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 297000000u);
    ASSERT_TRUE(Write(Rct::kBase + Rct::kHdmiRefClkCtrl, 1));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 0u) << "external reference, none fitted";
}

TEST_F(ModelsTest, MultiplexerTakesFunctionsOnTheRegCtrlPulse)
{
    board::Iomux &mux = board_.iomux();
    ASSERT_TRUE(Write(board::Iomux::kBase + 12 + 4, 1u << 22));  // pin 54: function 2
    EXPECT_EQ(mux.PinFunction(54), 0);
    ASSERT_TRUE(Write(board::Iomux::kBase + board::Iomux::kRegCtrl, 1));
    EXPECT_EQ(mux.PinFunction(54), 2);
    ASSERT_TRUE(Write(board::Iomux::kBase + 12 + 4, 0));
    ASSERT_TRUE(Write(board::Iomux::kBase + board::Iomux::kRegCtrl, 1));
    EXPECT_EQ(mux.PinFunction(54), 2) << "no rising edge";
}

TEST_F(ModelsTest, UartBanksByDlab)
{
    board::Uart &uart = board_.uart();
    const uint32_t base = board::Uart::kBase;
    ASSERT_TRUE(Write(base + board::Uart::kDataBuf, 'A'));
    ASSERT_TRUE(Write(base + board::Uart::kLineCtrl, board::Uart::kDlab));
    ASSERT_TRUE(Write(base + board::Uart::kDividerLow, 0x34));
    ASSERT_TRUE(Write(base + board::Uart::kDividerHigh, 0x12));
    EXPECT_EQ(Read(base + board::Uart::kDividerLow), 0x34u);
    ASSERT_TRUE(Write(base + board::Uart::kLineCtrl, 0));
    EXPECT_EQ(Read(base + board::Uart::kIrqEnable), 0u);
    EXPECT_EQ(uart.Divisor(), 0x1234u);
    EXPECT_EQ(uart.Transmitted(), "A");
    EXPECT_EQ(Read(base + board::Uart::kIrqIdFifoCtrl), 0x01u) << "IrqID: nothing pending";
}

TEST_F(ModelsTest, UndefinedOffsetsAreBusErrors)
{
    const uint32_t holes[] = {
        Rct::kBase + 0x008,         Rct::kBase + 0x128,         Rct::kBase + 0x538,
        board::Iomux::kBase + 0x30, board::Iomux::kBase + 0xEC, board::RtcPulls::kBase - 0x20,
        board::RtcPulls::kBase + 0x70, board::kVicBase[0] + 0x34, board::kVicBase[1] + 0x94,
        board::Uart::kBase + 0x20,  board::Uart::kBase + 0x60,  board::kGpioGroupBase[2] + 0x30,
    };
    for (uint32_t address : holes) {
        EXPECT_FALSE(Read(address).has_value()) << std::hex << address;
        board_.machine().bus().ClearError();
    }
}

}  // namespace

// The clock, pin, interrupt and UART models on their own, through host bus accesses: what they
// take when, and that offsets they do not define are bus errors.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Board.h"

namespace {

using board::Rct;
using Pll = Rct::Pll;

// No firmware is loaded. GoogleTest builds a new fixture for each test, so each one starts from a
// board in its reset state. Write returns false and Read returns nullopt on a bus error.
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
    // The callback records each reported core clock, so the list checked below also shows which
    // writes caused no report, such as the one that was not latched.
    rct.OnCoreClock([&](uint32_t hz) { coreClocks.push_back(hz); });
    const uint32_t ctrl = Rct::kBase + Rct::Offsets(Pll::Core).ctrl;
    // The output is 24 MHz times IntProg + 1: 384 MHz is a factor of 16, and the IntProg of 17
    // written below gives 24 × 18 = 432 MHz.
    ASSERT_EQ(rct.PllOutputHz(Pll::Core), 384000000u);

    ASSERT_TRUE(Write(ctrl, 17u << 24));  // IntProg 17 written, not latched
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 384000000u);
    ASSERT_TRUE(Write(ctrl, 17u << 24 | Rct::kWriteEnable));
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 432000000u);
    ASSERT_TRUE(Write(ctrl, 17u << 24 | Rct::kPowerDown));  // acts at once
    EXPECT_EQ(rct.PllOutputHz(Pll::Core), 0u);
    // Leaving power-down needs no new pulse: the setting latched earlier is still held and the
    // clock returns.
    ASSERT_TRUE(Write(ctrl, 17u << 24));
    // The core clock is half the PLL output, hence 216 MHz for 432. The three entries are the
    // latch, the power-down and its release.
    EXPECT_EQ(coreClocks, (std::vector<uint32_t>{216000000, 0, 216000000}));

    // A scaler divides only after its own pulse; the fraction goes in with the control word.
    const auto &idsp = Rct::Offsets(Pll::Idsp);
    // Bit 0 is the scaler's write enable and the divider value starts at bit 4. 0x10 therefore
    // only stores the value 1, while 0x11 latches it and divides by 1 + 1, from 192 to 96 MHz.
    ASSERT_TRUE(Write(Rct::kBase + idsp.postscaler, 0x10));
    EXPECT_EQ(rct.PllOutputHz(Pll::Idsp), 192000000u);
    ASSERT_TRUE(Write(Rct::kBase + idsp.postscaler, 0x11));
    EXPECT_EQ(rct.PllOutputHz(Pll::Idsp), 96000000u);
    const uint32_t hdmi = Rct::kBase + Rct::Offsets(Pll::Hdmi).ctrl;
    // The fraction counts as a signed part of 2^32: 0xC0000000 is -0.25, so the factor is 24 + 1 -
    // 0.25 = 24.75. With the field at bit 16 dividing by 1 + 1, 24 MHz × 24.75 / 2 is 297 MHz.
    ASSERT_TRUE(Write(Rct::kBase + Rct::Offsets(Pll::Hdmi).fraction, 0xC0000000));
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode));
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode | Rct::kWriteEnable));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 297000000u);
    ASSERT_TRUE(Write(Rct::kBase + Rct::Offsets(Pll::Hdmi).fraction, 0));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 297000000u) << "fraction waits for the next pulse";
    // Write enable is still high from the earlier latch, so it is dropped first to make the next
    // write a full pulse. With fraction 0 the result is 24 MHz × 25 / 2 = 300 MHz.
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode));
    ASSERT_TRUE(Write(hdmi, 24u << 24 | 1u << 16 | Rct::kFractionalMode | Rct::kWriteEnable));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 300000000u);
    ASSERT_TRUE(Write(Rct::kBase + Rct::kHdmiRefClkCtrl, 1));
    EXPECT_EQ(rct.PllOutputHz(Pll::Hdmi), 0u) << "external reference, none fitted";
}

// The output computed from settings latched through the bus, as the firmware reads them back;
// beyond 32 bits the model reports 0xFFFFFFFF instead of a wrapped frequency.
TEST_F(ModelsTest, PllOutputFromLatchedSettings)
{
    // Fields hold the divisor or factor minus one. For the audio row the fraction is 0.16, so 24
    // MHz × 28.16 / 5 / 11 gives 12.288 MHz; for the sensor row 24 MHz × 33 / 2 / 2 gives 198 MHz.
    struct Row {
        const char *why;
        Pll pll;
        uint32_t ctrl;  // without WriteEnable
        uint32_t fraction;
        uint32_t pre, post;  // IntDivValue, latched when the PLL has the scaler
        uint32_t out;
    } rows[] = {
        {"audio 12.288 MHz", Pll::Audio, 27u << 24 | 4u << 16 | Rct::kFractionalMode, 687192977, 0,
         10, 12288000},
        {"sensor through both scalers", Pll::Sensor, 32u << 24, 0, 1, 1, 198000000},
        {"Sdiv multiplies the reference", Pll::Ddrio, 15u << 24 | 1u << 12 | 3u << 16, 0, 0, 0,
         192000000},
        {"bypass: the reference", Pll::Sd, 5u << 24 | 7u << 16 | Rct::kBypass, 0, 0, 0, 24000000},
        {"beyond 32 bits", Pll::Ddrio, 127u << 24 | 15u << 12, 0, 0, 0, 0xFFFFFFFFu},
        {"core beyond 32 bits", Pll::Core, 127u << 24 | 15u << 12, 0, 0, 0, 0xFFFFFFFFu},
    };
    Rct &rct = board_.rct();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Rct::PllOffsets &o = Rct::Offsets(row.pll);
        ASSERT_TRUE(Write(Rct::kBase + o.fraction, row.fraction));
        for (auto [offset, div] : {std::pair{o.prescaler, row.pre}, std::pair{o.postscaler, row.post}}) {
            // Offset 0 marks a scaler the PLL does not have; writing there would hit the base of
            // the register block instead.
            if (offset != 0) {
                ASSERT_TRUE(Write(Rct::kBase + offset, div << 4 | 1));
                ASSERT_TRUE(Write(Rct::kBase + offset, div << 4));
            }
        }
        // The control word comes after the fraction because its pulse latches both.
        ASSERT_TRUE(Write(Rct::kBase + o.ctrl, row.ctrl | Rct::kWriteEnable));
        ASSERT_TRUE(Write(Rct::kBase + o.ctrl, row.ctrl));
        EXPECT_EQ(rct.PllOutputHz(row.pll), row.out);
    }
    // The last row leaves the core PLL saturated, and halving 0xFFFFFFFF as an integer gives
    // 0x7FFFFFFF.
    EXPECT_EQ(rct.CoreClockHz(), 0x7FFFFFFFu);
}

// Each index register sets or clears one line's bit in its setting and leaves the other lines;
// the index registers themselves read 0.
TEST_F(ModelsTest, VicIndexRegistersChangeOneLine)
{
    using board::Vic;
    struct Row {
        uint32_t set, clear, target;
    } rows[] = {
        {Vic::kIntSelectInt, Vic::kIntSelectClrInt, Vic::kIntSelect},
        {Vic::kIntEnInt, Vic::kIntEnClrInt, Vic::kIntEnable},
        {Vic::kSoftIntInt, Vic::kSoftIntClrInt, Vic::kSoftInt},
        {Vic::kIntSenseInt, Vic::kIntSenseClrInt, Vic::kSense},
        {Vic::kIntBothEdgeInt, Vic::kIntBothEdgeClrInt, Vic::kBothEdge},
        {Vic::kIntEvtInt, Vic::kIntEvtClrInt, Vic::kEvent},
    };
    const uint32_t base = board::kVicBase[1];
    Vic &vic = board_.vic(1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.set);
        vic.Set(row.target, 0x80000005u);
        // The low five bits of 0xFFFFFFE9 are 9, so bit 9 (0x200) joins 0x80000005.
        ASSERT_TRUE(Write(base + row.set, 0xFFFFFFE9u));  // index 9; the reserved bits ignored
        EXPECT_EQ(vic.Get(row.target), 0x80000205u);
        EXPECT_EQ(Read(base + row.set), 0u);
        ASSERT_TRUE(Write(base + row.clear, 31));
        EXPECT_EQ(vic.Get(row.target), 0x00000205u);
        // Index 0 names a real line and does not mean "none": bit 0 goes and 0x204 remains.
        ASSERT_TRUE(Write(base + row.clear, 0));
        EXPECT_EQ(vic.Get(row.target), 0x00000204u);
        EXPECT_EQ(Read(base + row.clear), 0u);
    }
}

TEST_F(ModelsTest, MultiplexerTakesFunctionsOnTheRegCtrlPulse)
{
    board::Iomux &mux = board_.iomux();
    // Offset 12 is group 1 and the word at +4 carries bit 1 of the function number, so bit 22
    // there gives pin 32 + 22 = 54 the value 2.
    ASSERT_TRUE(Write(board::Iomux::kBase + 12 + 4, 1u << 22));  // pin 54: function 2
    EXPECT_EQ(mux.PinFunction(54), 0);
    ASSERT_TRUE(Write(board::Iomux::kBase + board::Iomux::kRegCtrl, 1));
    EXPECT_EQ(mux.PinFunction(54), 2);
    ASSERT_TRUE(Write(board::Iomux::kBase + 12 + 4, 0));
    // RegCtrl still holds 1 from the first latch, so this write makes no edge and the cleared word
    // is not taken.
    ASSERT_TRUE(Write(board::Iomux::kBase + board::Iomux::kRegCtrl, 1));
    EXPECT_EQ(mux.PinFunction(54), 2) << "no rising edge";
}

TEST_F(ModelsTest, UartBanksByDlab)
{
    board::Uart &uart = board_.uart();
    const uint32_t base = board::Uart::kBase;
    // The data buffer and the low divider byte share an offset, as do the interrupt enable and the
    // high byte; Dlab selects between them. It is clear at this point, so 'A' is transmitted.
    ASSERT_TRUE(Write(base + board::Uart::kDataBuf, 'A'));
    ASSERT_TRUE(Write(base + board::Uart::kLineCtrl, board::Uart::kDlab));
    ASSERT_TRUE(Write(base + board::Uart::kDividerLow, 0x34));
    ASSERT_TRUE(Write(base + board::Uart::kDividerHigh, 0x12));
    EXPECT_EQ(Read(base + board::Uart::kDividerLow), 0x34u);
    ASSERT_TRUE(Write(base + board::Uart::kLineCtrl, 0));
    // Reading 0 rather than 0x12 shows that the divider byte did not spill into the interrupt
    // enable register.
    EXPECT_EQ(Read(base + board::Uart::kIrqEnable), 0u);
    EXPECT_EQ(uart.Divisor(), 0x1234u);
    EXPECT_EQ(uart.Transmitted(), "A");
    EXPECT_EQ(Read(base + board::Uart::kIrqIdFifoCtrl), 0x01u) << "IrqID: nothing pending";
}

TEST_F(ModelsTest, UndefinedOffsetsAreBusErrors)
{
    // The offsets lie between or just past defined registers. In the multiplexer, for example,
    // four groups of 12 bytes end at 0x30.
    const uint32_t holes[] = {
        Rct::kBase + 0x008,         Rct::kBase + 0x128,         Rct::kBase + 0x538,
        board::Iomux::kBase + 0x30, board::Iomux::kBase + 0xEC, board::RtcPulls::kBase - 0x20,
        board::RtcPulls::kBase + 0x70, board::kVicBase[0] + 0x34, board::kVicBase[1] + 0x94,
        board::Uart::kBase + 0x20,  board::Uart::kBase + 0x60,  board::kGpioGroupBase[2] + 0x30,
    };
    for (uint32_t address : holes) {
        EXPECT_FALSE(Read(address).has_value()) << std::hex << address;
        // The error of the read is cleared before the write is tried, so that each access is
        // judged on its own.
        board_.machine().bus().ClearError();
        EXPECT_FALSE(Write(address, 0)) << std::hex << address;
        board_.machine().bus().ClearError();
    }
}

}  // namespace

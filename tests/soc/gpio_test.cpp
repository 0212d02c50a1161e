// Pin set-up on the virtual board: the board pin table applied group by group in the order of
// writes the pin hardware needs, single pins switched to an alternate function, and the dormant
// pin interrupt dispatch.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "SocTest.h"

namespace {

using board::GpioGroup;
using board::Iomux;
using board::RtcPulls;
using board::Rct;
using soctest::W;

constexpr uint32_t kPinMask = GpioGroup::kPinMask;
constexpr uint32_t kNoPin = 0xFFFFFFFFu;

// The board table, words per group: Function[0..2], Direction, Mask, State, PullEnable,
// PullSelect, DriveStrength[0..1].
constexpr uint32_t kBoardTable[4][10] = {
    {0xF800001E, 0x00858000, 0x07000000, 0x003843E1, 0xFFFFFFFF, 0x000843E0, 0, 0, 0xFFFFFFFF, 0},
    {0x000BFFFF, 0xFF800000, 0, 0x00160000, 0xFFFFFFFF, 0x00100000, 0, 0, 0xFFFFFFFF, 0},
    {0xFE000000, 0x01FFFFFF, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, 0},
    {0x0003FFFF, 0, 0, 0x00020000, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, 0},
};

// The functions the board's pins carry, by pin ranges (the rest are general-purpose pins).
int BoardFunction(int pin)
{
    struct Range {
        int first, last, function;
    } ranges[] = {{1, 4, 1},   {15, 16, 2}, {18, 18, 2},  {23, 23, 2},  {24, 26, 4},
                  {27, 49, 1}, {51, 51, 1}, {55, 88, 2},  {89, 113, 1}};
    for (const Range &r : ranges) {
        if (pin >= r.first && pin <= r.last) {
            return r.function;
        }
    }
    return 0;
}

uint32_t GpioAt(int group, uint32_t offset) { return board::kGpioGroupBase[group] + offset; }
uint32_t MuxAt(int group, int word) { return Iomux::kBase + 12 * group + 4 * word; }

// The writes of initialisation, for pin words `words`; each group's writes at the interrupt
// controllers, when given, come behind its pin writes.
std::vector<std::string> ExpectedPinWrites(const uint32_t (&words)[4][10],
                                           const std::array<std::vector<std::string>, 4> &vic = {})
{
    std::vector<std::string> v;
    for (int g = 0; g < 4; g++) {
        const uint32_t *w = words[g];
        v.push_back(W(GpioAt(g, GpioGroup::kEnable), 1));
        v.push_back(W(MuxAt(g, 0), w[0]));
        v.push_back(W(MuxAt(g, 1), w[1]));
        v.push_back(W(MuxAt(g, 2), w[2]));
        v.push_back(W(Iomux::kBase + Iomux::kRegCtrl, 1));
        v.push_back(W(Iomux::kBase + Iomux::kRegCtrl, 0));
        v.push_back(W(GpioAt(g, GpioGroup::kPinDirection), w[3]));
        v.push_back(W(GpioAt(g, GpioGroup::kPinMask), w[4]));
        v.push_back(W(GpioAt(g, GpioGroup::kPinLevel), w[5]));
        v.push_back(W(RtcPulls::kBase + RtcPulls::kGpioPullEn + 4 * g, w[6]));
        v.push_back(W(RtcPulls::kBase + RtcPulls::kGpioPullDir + 4 * g, w[7]));
        v.push_back(W(Rct::kBase + Rct::kIoCtrlGpioDS + 8 * g, w[8]));
        v.push_back(W(Rct::kBase + Rct::kIoCtrlGpioDS + 8 * g + 4, w[9]));
        v.push_back(W(GpioAt(g, GpioGroup::kIntClear), 0xFFFFFFFF));
        v.insert(v.end(), vic[g].begin(), vic[g].end());
    }
    v.push_back(W(GpioAt(1, GpioGroup::kReserved), 0x2000));
    v.push_back(W(GpioAt(1, GpioGroup::kEnable), 1));
    return v;
}

bool IsVic(uint32_t address)
{
    for (uint32_t base : board::kVicBase) {
        if (address >= base && address < base + board::Vic::kSize) {
            return true;
        }
    }
    return false;
}

class GpioTest : public soctest::SocTest {
protected:
    uint32_t Ctrl(int group) { return m().Sym("ZorvRTSL_GpioCtrl") + 176 * group; }
    uint32_t IsrSlot(int group, int bit) { return Ctrl(group) + 48 + 4 * bit; }

    void Init(uint32_t table) { Call("ZorvRTSL_GpioInit", {table}); }
    void InitBoard() { Init(m().Sym("GpioPinGrpConfig")); }

    std::vector<std::string> PinWrites()
    {
        std::vector<std::string> out;
        for (const auto &a : m().trace().Writes()) {
            if (!IsVic(a.address)) {
                out.push_back(board::FormatAccess(a));
            }
        }
        return out;
    }
};

TEST_F(GpioTest, BoardTableIsAppliedToAllFourGroupsInOrder)
{
    m().trace().Clear();
    InitBoard();

    EXPECT_EQ(PinWrites(), ExpectedPinWrites(kBoardTable));
    // Each group's line is hooked (its priority field, the re-prioritisation pulse, the
    // high-level trigger) and only then enabled, before the next group's pins are written.
    using board::Vic;
    const uint32_t vic = board::kVicBase[0];
    auto hookThenEnable = [&](uint32_t line, uint32_t priorityWord) {
        return std::vector<std::string>{
            W(vic + Vic::kIntPriority + 4 * (line / 6), priorityWord), W(vic + Vic::kIntRePrioritizeEn, 1),
            W(vic + Vic::kIntRePrioritizeEn, 0),  W(vic + Vic::kIntSenseInt, line),
            W(vic + Vic::kIntEvtInt, line),        W(vic + Vic::kIntEnInt, line)};
    };
    EXPECT_EQ(soctest::Format(m().trace().Writes()),
              ExpectedPinWrites(kBoardTable, {hookThenEnable(10, 10u << 20), hookThenEnable(11, 10u << 20 | 11u << 25),
                                              hookThenEnable(30, 30), hookThenEnable(29, 29u << 25)}));
    for (int pin = 0; pin < Iomux::kNumPins; pin++) {
        EXPECT_EQ(board().iomux().PinFunction(pin), BoardFunction(pin)) << "pin " << pin;
    }
    for (int g = 0; g < 4; g++) {
        SCOPED_TRACE(g);
        EXPECT_EQ(board().gpio(g).Get(GpioGroup::kPinLevel), kBoardTable[g][5]);
        EXPECT_EQ(board().gpio(g).Get(GpioGroup::kPinDirection), kBoardTable[g][3]);
        EXPECT_EQ(board().gpio(g).Get(GpioGroup::kEnable), 1u);
        EXPECT_EQ(board().rct().Get(Rct::kIoCtrlGpioDS + 8 * g), 0xFFFFFFFFu);
    }
    // The table reaches the state record; the interrupt words keep their own values.
    const uint16_t lines[] = {10, 11, 30, 29};
    for (int g = 0; g < 4; g++) {
        for (int w = 0; w < 10; w++) {
            EXPECT_EQ(m().Read32(Ctrl(g) + 4 * w), kBoardTable[g][w]) << g << "/" << w;
        }
        uint16_t id;
        m().Read(Ctrl(g) + 40, &id, 2);
        EXPECT_EQ(id, lines[g]);
    }
}

TEST_F(GpioTest, WithoutATableTheStateRecordsOwnPinWordsApply)
{
    constexpr uint32_t kInitial[4][10] = {
        {0, 0, 0x07FF0000, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        {0x003FC07C, 0x60BFC000, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        {0x06000000, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
    };
    m().trace().Clear();
    Init(0);
    EXPECT_EQ(PinWrites(), ExpectedPinWrites(kInitial));
    EXPECT_EQ(board().iomux().PinFunction(16), 4);
    EXPECT_EQ(board().iomux().PinFunction(34), 1);
    for (int line : {10, 11, 29, 30}) {
        EXPECT_NE(m().Read32(m().Sym("ZorvVIC_IsrTable") + 4 * line), 0u) << "line " << line;
        EXPECT_TRUE(board().vic(0).Enabled(line)) << "line " << line;
    }
}

// A table whose forty words are all different and none 0, unlike the board's, where the pull
// and second drive-strength words are 0 as at reset: each word must reach its own register and
// its own word of the state record.
TEST_F(GpioTest, EveryWordOfAGivenTableReachesItsRegisterAndItsStateWord)
{
    constexpr uint32_t kTable = 0x00084000;
    uint32_t planted[4][10];
    for (uint32_t g = 0; g < 4; g++) {
        for (uint32_t w = 0; w < 10; w++) {
            planted[g][w] = 0x11111111u * (w + 1) ^ (0x01000100u << g);
        }
    }
    m().Write(kTable, planted, sizeof planted);
    const uint32_t callBack = m().Sym("ZorvRTSL_GpioIsrCallBack");
    m().Write32(callBack, soctest::kProbeHandler);
    m().trace().Clear();

    Init(kTable);

    EXPECT_EQ(PinWrites(), ExpectedPinWrites(planted));
    const char *isrs[] = {"GPIO_Group0Isr", "GPIO_Group1Isr", "GPIO_Group2Isr", "GPIO_Group3Isr"};
    const uint16_t lines[] = {10, 11, 30, 29};
    for (int g = 0; g < 4; g++) {
        for (int w = 0; w < 10; w++) {
            EXPECT_EQ(m().Read32(Ctrl(g) + 4 * w), planted[g][w]) << g << "/" << w;
        }
        uint16_t id;
        m().Read(Ctrl(g) + 40, &id, 2);
        EXPECT_EQ(id, lines[g]) << "not part of the copy";
        EXPECT_EQ(m().Read32(Ctrl(g) + 44), m().Sym(isrs[g])) << "not part of the copy";
    }
    EXPECT_EQ(m().Read32(callBack), 0u) << "the group call-back is cleared";
}

TEST_F(GpioTest, SecondInitialisationRewritesPinsAndClearsHandlers)
{
    InitBoard();
    for (int g = 0; g < 4; g++) {
        for (int bit = 0; bit < 32; bit++) {
            m().Write32(IsrSlot(g, bit), soctest::kProbeHandler);
        }
    }
    m().trace().Clear();

    InitBoard();

    EXPECT_EQ(PinWrites(), ExpectedPinWrites(kBoardTable));
    for (int g = 0; g < 4; g++) {
        for (int bit = 0; bit < 32; bit++) {
            EXPECT_EQ(m().Read32(IsrSlot(g, bit)), 0u) << "group " << g << ", pin " << bit;
        }
    }
    // The hooks are refused (slots taken): only the four enables reach the controller.
    std::vector<std::string> vicWrites;
    for (const auto &a : m().trace().Writes()) {
        if (IsVic(a.address)) {
            vicWrites.push_back(board::FormatAccess(a));
        }
    }
    const uint32_t enInt = board::kVicBase[0] + board::Vic::kIntEnInt;
    EXPECT_EQ(vicWrites, (std::vector<std::string>{W(enInt, 10), W(enInt, 11), W(enInt, 30),
                                                   W(enInt, 29)}));
}

// One pin changes function: its PinMask bit is cleared, then its three multiplexer bits are
// rewritten and latched; every other pin keeps its function.
TEST_F(GpioTest, AlternateFunctionOfOnePin)
{
    struct Row {
        const char *why;
        uint32_t pinId;
        int pin;
        int function;
        uint32_t pinMask = 0;  // the group's PinMask before the call (0: as the board table set it)
    } rows[] = {
        {"NAND write protect", 54 + 2 * 4096, 54, 2},
        {"UART0 transmit", 40 + 1 * 4096, 40, 1},
        {"function 0: back to a general-purpose pin", 39, 39, 0},
        {"only the low three bits of function 15", 113 + 15 * 4096, 113, 7},
        {"function 5: bit 2 alone of the high bits", 100 + 5 * 4096, 100, 5},
        // Group 0's high word holds bits of other pins (24-26), and a mask that is not all ones
        // shows that only the pin's own bit is cleared.
        {"ENET_MDC to function 3, in group 0", 25 + 3 * 4096, 25, 3, 0x5A5A5A5A},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        InitBoard();
        const int g = row.pin / 32;
        if (row.pinMask != 0) {
            board().gpio(g).Set(kPinMask, row.pinMask);
        }
        const uint32_t bit = 1u << (row.pin % 32);
        const uint32_t low = board().iomux().Get(12 * g), mid = board().iomux().Get(12 * g + 4),
                       hi = board().iomux().Get(12 * g + 8);
        const uint32_t mask = board().gpio(g).Get(kPinMask);
        auto with = [&](uint32_t word, int fbit) {
            return (word & ~bit) | ((row.function >> fbit) & 1 ? bit : 0);
        };
        m().trace().Clear();

        EXPECT_EQ(Call("ZorvRTSL_GpioConfigAltFunc", {row.pinId}), 0u);

        const std::vector<std::string> expected = {
            W(GpioAt(g, kPinMask), mask & ~bit),
            W(MuxAt(g, 0), with(low, 0)),
            W(MuxAt(g, 2), hi & ~bit),
            W(MuxAt(g, 1), with(mid, 1)),
            W(MuxAt(g, 2), with(hi, 2)),
            W(Iomux::kBase + Iomux::kRegCtrl, 1),
            W(Iomux::kBase + Iomux::kRegCtrl, 0),
        };
        EXPECT_EQ(soctest::Format(m().trace().Writes()), expected);
        for (int pin = 0; pin < Iomux::kNumPins; pin++) {
            EXPECT_EQ(board().iomux().PinFunction(pin), pin == row.pin ? row.function : BoardFunction(pin))
                << "pin " << pin;
        }
    }
}

// The two multiplexer entry points, each bus access in order: every change of a function word and
// both halves of the latch pulse are read-modify-writes, from a RegCtrl whose reserved bits read
// non-zero, and each returns 0.
TEST_F(GpioTest, MultiplexerWritesAreReadModifyWritesAndReturnZero)
{
    constexpr uint32_t kFuncs = 0x00083000;
    constexpr uint32_t kCtrlHeld = 0xA5A5A5A4;  // Enable clear, reserved bits set
    const uint32_t ctrl = Iomux::kBase + Iomux::kRegCtrl;
    const std::vector<std::string> latch = {soctest::R(ctrl, kCtrlHeld), W(ctrl, kCtrlHeld | 1),
                                            soctest::R(ctrl, kCtrlHeld | 1), W(ctrl, kCtrlHeld)};
    const uint32_t funcs[3] = {0x11111111, 0x22222222, 0x44444444};
    m().Write(kFuncs, funcs, sizeof funcs);
    board().iomux().Set(Iomux::kRegCtrl, kCtrlHeld);
    m().trace().Clear();

    EXPECT_EQ(Call("ZorvCSL_GpioSetPinGrpFunc", {2, kFuncs}), 0u);

    std::vector<std::string> expected = {W(MuxAt(2, 0), funcs[0]), W(MuxAt(2, 1), funcs[1]),
                                         W(MuxAt(2, 2), funcs[2])};
    expected.insert(expected.end(), latch.begin(), latch.end());
    EXPECT_EQ(soctest::Format(m().trace().Accesses()), expected);

    // Pin 66 (group 2, bit 2) from function 4 to function 3.
    m().trace().Clear();

    EXPECT_EQ(Call("ZorvCSL_GpioEnableAltFunc", {2, 2, 3}), 0u);

    using soctest::R;
    expected = {R(MuxAt(2, 0), funcs[0]), W(MuxAt(2, 0), funcs[0] | 4),
                R(MuxAt(2, 2), funcs[2]), W(MuxAt(2, 2), funcs[2] & ~4u),
                R(MuxAt(2, 1), funcs[1]), W(MuxAt(2, 1), funcs[1] | 4),
                R(MuxAt(2, 2), funcs[2] & ~4u), W(MuxAt(2, 2), funcs[2] & ~4u)};
    expected.insert(expected.end(), latch.begin(), latch.end());
    EXPECT_EQ(soctest::Format(m().trace().Accesses()), expected);
    EXPECT_EQ(board().iomux().PinFunction(66), 3);
}

TEST_F(GpioTest, NandWriteProtectChangesOnlyBit22OfGroupOne)
{
    InitBoard();
    Call("ZorvRTSL_GpioConfigAltFunc", {54 + 2 * 4096});
    EXPECT_EQ(board().gpio(1).Get(kPinMask), 0xFFFFFFFFu & ~(1u << 22));
    EXPECT_EQ(board().iomux().Get(12 + 0), 0x000BFFFFu) << "RegValLow loses bit 22 (was clear)";
    EXPECT_EQ(board().iomux().Get(12 + 4), 0xFF800000u | (1u << 22)) << "RegValMid gains it";
    EXPECT_EQ(board().iomux().Get(12 + 8), 0u) << "RegValHi loses it";
}

TEST_F(GpioTest, PinAbove113IsRefusedWithoutAWrite)
{
    InitBoard();
    // 0x0105: bits 8-11 belong to the pin number too (pin 261, not pin 5).
    for (uint32_t id : {114u, 114u + 1 * 4096, 0x0FFFu, 0x0105u}) {
        m().trace().Clear();
        EXPECT_EQ(Call("ZorvRTSL_GpioConfigAltFunc", {id}), kNoPin) << id;
        EXPECT_TRUE(m().trace().Accesses().empty()) << id;
    }
}

// The dispatch serves the lowest pending pin only: its handler gets the pin id, its bit alone
// is cleared. With nothing pending it writes nothing.
TEST_F(GpioTest, DormantDispatchServesTheLowestPendingPin)
{
    InitBoard();
    m().Write32(soctest::kProbeHandler, soctest::kBxLr);
    std::vector<uint32_t> served;
    m().OnExecute(soctest::kProbeHandler, [&](board::Machine &mm) { served.push_back(mm.Reg(UC_ARM_REG_R0)); });
    m().Write32(IsrSlot(1, 3), soctest::kProbeHandler);
    m().Write32(IsrSlot(1, 7), soctest::kProbeHandler);

    // IntStatus is read again for every bit position it scans.
    auto statusReads = [&] {
        int n = 0;
        for (const auto &a : m().trace().Accesses()) {
            n += !a.write && a.address == GpioAt(1, GpioGroup::kIntStatus);
        }
        return n;
    };
    m().trace().Clear();
    Call("GPIO_Group1Isr", {11});
    EXPECT_TRUE(m().trace().Writes().empty()) << "nothing pending";
    EXPECT_TRUE(served.empty());
    EXPECT_EQ(statusReads(), 32);

    ASSERT_TRUE(m().bus().HostWrite(GpioAt(1, GpioGroup::kIntEnable), 0xFFFFFFFF));
    board().gpio(1).RaisePins((1u << 3) | (1u << 7));
    m().trace().Clear();
    Call("GPIO_Group1Isr", {11});
    EXPECT_EQ(soctest::Format(m().trace().Writes()),
              std::vector<std::string>{W(GpioAt(1, GpioGroup::kIntClear), 1u << 3)});
    EXPECT_EQ(served, std::vector<uint32_t>{32 + 3});
    EXPECT_EQ(statusReads(), 4) << "bits 0 to 3";
    EXPECT_EQ(board().gpio(1).Get(GpioGroup::kIntStatusRaw), 1u << 7) << "pin 39 still pending";
}

// Each group's interrupt entry serves its own group, whatever line number it is handed.
TEST_F(GpioTest, EachGroupsEntryServesItsOwnGroup)
{
    InitBoard();
    m().Write32(soctest::kProbeHandler, soctest::kBxLr);
    std::vector<uint32_t> served;
    m().OnExecute(soctest::kProbeHandler, [&](board::Machine &mm) { served.push_back(mm.Reg(UC_ARM_REG_R0)); });
    const char *isrs[] = {"GPIO_Group0Isr", "GPIO_Group1Isr", "GPIO_Group2Isr", "GPIO_Group3Isr"};
    for (int g = 0; g < 4; g++) {
        SCOPED_TRACE(isrs[g]);
        const int bit = 5 + g;
        for (int other = 0; other < 4; other++) {
            ASSERT_TRUE(m().bus().HostWrite(GpioAt(other, GpioGroup::kIntEnable), 0xFFFFFFFF));
            board().gpio(other).RaisePins(1u << bit);
            m().Write32(IsrSlot(other, bit), soctest::kProbeHandler);
        }
        served.clear();
        m().trace().Clear();
        Call(isrs[g], {0});
        EXPECT_EQ(served, std::vector<uint32_t>{static_cast<uint32_t>(32 * g + bit)});
        EXPECT_EQ(soctest::Format(m().trace().Writes()),
                  std::vector<std::string>{W(GpioAt(g, GpioGroup::kIntClear), 1u << bit)});
        for (int other = 0; other < 4; other++) {
            ASSERT_TRUE(m().bus().HostWrite(GpioAt(other, GpioGroup::kIntClear), 0xFFFFFFFF));
        }
    }
}

}  // namespace

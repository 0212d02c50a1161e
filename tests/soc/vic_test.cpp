// Interrupt controller set-up on the virtual board: handler table, priorities, trigger types
// and enables through the index registers.
#include <gtest/gtest.h>

#include <vector>

#include "SocTest.h"

namespace {

using board::Vic;
using soctest::W;

constexpr uint32_t kRefused = 0xFFFFFFFFu;
constexpr uint32_t kHighLevel = 0, kLowLevel = 1, kRising = 2, kFalling = 3, kBothEdges = 4;

class VicTest : public soctest::SocTest {
protected:
    uint32_t Slot(uint32_t line) { return m().Read32(m().Sym("ZorvVIC_IsrTable") + 4 * line); }
    uint32_t Hook(uint32_t line, uint32_t priority, uint32_t config, uint32_t isr)
    {
        return Call("ZorvRTSL_VicIsrHook", {line, priority, config, isr});
    }
    uint32_t PriorityWord(int controller, int word)
    {
        return board().vic(controller).Get(Vic::kIntPriority + 4 * word);
    }
};

TEST_F(VicTest, GpioLinesAfterGpioInitialisation)
{
    Call("ZorvRTSL_GpioInit", {m().Sym("GpioPinGrpConfig")});
    Vic &vic = board().vic(0);

    EXPECT_EQ((PriorityWord(0, 1) >> 20) & 0x1F, 10u);
    EXPECT_EQ((PriorityWord(0, 1) >> 25) & 0x1F, 11u);
    EXPECT_EQ((PriorityWord(0, 4) >> 25) & 0x1F, 29u);
    EXPECT_EQ(PriorityWord(0, 5) & 0x1F, 30u);
    const struct {
        int line;
        const char *isr;
    } lines[] = {{10, "GPIO_Group0Isr"}, {11, "GPIO_Group1Isr"}, {30, "GPIO_Group2Isr"},
                 {29, "GPIO_Group3Isr"}};
    for (const auto &l : lines) {
        SCOPED_TRACE(l.line);
        EXPECT_EQ(vic.Priority(l.line), static_cast<uint32_t>(l.line)) << "in force after the pulse";
        EXPECT_EQ(vic.TriggerOf(l.line), Vic::Trigger::HighLevel);
        EXPECT_TRUE(vic.Enabled(l.line));
        EXPECT_EQ(Slot(l.line), m().Sym(l.isr));
    }
    EXPECT_EQ(vic.Get(Vic::kIntEnable), (1u << 10) | (1u << 11) | (1u << 29) | (1u << 30));
    EXPECT_EQ(vic.Get(Vic::kIntRePrioritizeEn), 0u) << "the pulse ends cleared";
}

// One hook, register by register: priority field (read, modify, write), the re-prioritisation
// pulse, then the trigger's index writes.
TEST_F(VicTest, HookWritesPriorityPulseAndTrigger)
{
    const uint32_t base = board::kVicBase[1];
    board().vic(1).Set(Vic::kIntPriority + 4, 0x3FFFFFFF);  // line 40 is index 8: word 1, field 2
    m().trace().Clear();
    EXPECT_EQ(Hook(40, 0x25, kRising, soctest::kProbeHandler), 0u);
    const std::vector<std::string> expected = {
        W(base + Vic::kIntPriority + 4, (0x3FFFFFFFu & ~(0x1Fu << 10)) | (0x05u << 10)),
        W(base + Vic::kIntRePrioritizeEn, 1),
        W(base + Vic::kIntRePrioritizeEn, 0),
        W(base + Vic::kIntSenseClrInt, 8),
        W(base + Vic::kIntBothEdgeClrInt, 8),
        W(base + Vic::kIntEvtInt, 8),
    };
    EXPECT_EQ(soctest::Format(m().trace().Writes()), expected)
        << "a priority above 31 keeps to its own five bits";
    EXPECT_EQ(Slot(40), soctest::kProbeHandler);
    EXPECT_FALSE(board().vic(1).Enabled(8)) << "hooking does not enable";
}

// The register-layer priority set, each bus access in order: the field's read-modify-write, then
// the pulse as two read-modify-writes of a VicIntRePrioritizeEn whose reserved bits read non-zero.
TEST_F(VicTest, PrioritySetIsThreeReadModifyWritesAndReturnsZero)
{
    using soctest::R;
    constexpr uint32_t kRePrioHeld = 0x5A5A5A5A;  // IntRePrioitize clear, reserved bits set
    const uint32_t base = board::kVicBase[2];
    board().vic(2).Set(Vic::kIntPriority + 4 * 3, 0x12345678);  // line 83 is index 19: word 3, field 1
    board().vic(2).Set(Vic::kIntRePrioritizeEn, kRePrioHeld);
    m().trace().Clear();

    EXPECT_EQ(Call("ZorvCSL_VicIntSetPriority", {83, 9}), 0u);

    const uint32_t prio = (0x12345678u & ~(0x1Fu << 5)) | (9u << 5);
    const uint32_t rePrio = base + Vic::kIntRePrioritizeEn;
    EXPECT_EQ(soctest::Format(m().trace().Accesses()),
              (std::vector<std::string>{R(base + Vic::kIntPriority + 12, 0x12345678),
                                        W(base + Vic::kIntPriority + 12, prio), R(rePrio, kRePrioHeld),
                                        W(rePrio, kRePrioHeld | 1), R(rePrio, kRePrioHeld | 1),
                                        W(rePrio, kRePrioHeld)}));
    EXPECT_EQ(board().vic(2).Priority(19), 9u) << "in force after the pulse";
}

// The enable reads its index register and writes it back with the index field replaced; here the
// register still holds another line's index from before.
TEST_F(VicTest, EnableIsAReadModifyWriteOfTheIndexRegister)
{
    using soctest::R;
    const uint32_t enInt = board::kVicBase[1] + Vic::kIntEnInt;
    board().vic(1).Set(Vic::kIntEnInt, 0x1A);
    m().trace().Clear();
    EXPECT_EQ(Call("ZorvRTSL_VicIntEnable", {45}), 0u);  // index 13
    EXPECT_EQ(soctest::Format(m().trace().Accesses()),
              (std::vector<std::string>{R(enInt, 0x1A), W(enInt, 13)}));
    EXPECT_EQ(board().vic(1).Get(Vic::kIntEnable), 1u << 13);
}

TEST_F(VicTest, OccupiedLineNullHandlerAndLine96AreRefused)
{
    Call("ZorvRTSL_GpioInit", {m().Sym("GpioPinGrpConfig")});
    const uint32_t before = Slot(10);
    m().trace().Clear();
    EXPECT_EQ(Hook(10, 5, kRising, soctest::kProbeHandler), kRefused);
    EXPECT_EQ(Hook(12, 5, kRising, 0), kRefused) << "null handler";
    EXPECT_EQ(Hook(96, 5, kRising, soctest::kProbeHandler), kRefused);
    EXPECT_EQ(Call("ZorvRTSL_VicIntEnable", {96}), kRefused);
    EXPECT_TRUE(m().trace().Accesses().empty());
    EXPECT_EQ(Slot(10), before);
    EXPECT_EQ(Slot(12), 0u);
    EXPECT_EQ(board().vic(0).Priority(10), 10u);
    EXPECT_EQ(board().vic(0).TriggerOf(10), Vic::Trigger::HighLevel);
}

TEST_F(VicTest, Line95IsTheLastLineOfTheThirdController)
{
    EXPECT_EQ(Hook(95, 17, kLowLevel, soctest::kProbeHandler), 0u);
    EXPECT_EQ(Call("ZorvRTSL_VicIntEnable", {95}), 0u);
    Vic &vic = board().vic(2);
    EXPECT_EQ((PriorityWord(2, 5) >> 5) & 0x1F, 17u) << "index 31: word 5, bits 5-9";
    EXPECT_EQ(vic.Priority(31), 17u);
    EXPECT_EQ(vic.TriggerOf(31), Vic::Trigger::LowLevel);
    EXPECT_TRUE(vic.Enabled(31));
    EXPECT_EQ(Slot(95), soctest::kProbeHandler);
}

// Each trigger type: which index registers are written, and what the line ends up with from a
// start where every setting of the line is 1 (level triggers keep both-edge, both-edge keeps the
// event setting).
TEST_F(VicTest, TriggerTypesThroughTheIndexRegisters)
{
    struct Row {
        uint32_t config;
        std::vector<uint32_t> offsets;
        Vic::Trigger trigger;
        bool bothEdgeAfter, eventAfter;
    } rows[] = {
        {kHighLevel, {Vic::kIntSenseInt, Vic::kIntEvtInt}, Vic::Trigger::HighLevel, true, true},
        {kLowLevel, {Vic::kIntSenseInt, Vic::kIntEvtClrInt}, Vic::Trigger::LowLevel, true, false},
        {kRising, {Vic::kIntSenseClrInt, Vic::kIntBothEdgeClrInt, Vic::kIntEvtInt},
         Vic::Trigger::RisingEdge, false, true},
        {kFalling, {Vic::kIntSenseClrInt, Vic::kIntBothEdgeClrInt, Vic::kIntEvtClrInt},
         Vic::Trigger::FallingEdge, false, false},
        {kBothEdges, {Vic::kIntSenseClrInt, Vic::kIntBothEdgeInt}, Vic::Trigger::BothEdges, true,
         true},
        {5, {}, Vic::Trigger::HighLevel, true, true},
    };
    constexpr uint32_t kLine = 70, kIndex = 6;
    const uint32_t base = board::kVicBase[2];
    Vic &vic = board().vic(2);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.config);
        vic.Set(Vic::kSense, 1u << kIndex);
        vic.Set(Vic::kBothEdge, 1u << kIndex);
        vic.Set(Vic::kEvent, 1u << kIndex);
        m().trace().Clear();
        EXPECT_EQ(Call("ZorvCSL_VicIntConfig", {kLine, row.config}), 0u);
        std::vector<std::string> expected;
        for (uint32_t offset : row.offsets) {
            expected.push_back(W(base + offset, kIndex));
        }
        EXPECT_EQ(soctest::Format(m().trace().Writes()), expected);
        EXPECT_EQ(vic.TriggerOf(kIndex), row.trigger);
        EXPECT_EQ((vic.Get(Vic::kBothEdge) >> kIndex) & 1, row.bothEdgeAfter ? 1u : 0u);
        EXPECT_EQ((vic.Get(Vic::kEvent) >> kIndex) & 1, row.eventAfter ? 1u : 0u);
        EXPECT_EQ(vic.Get(Vic::kSense) & ~(1u << kIndex), 0u) << "no other line touched";
    }

    // Through the hook an unknown trigger still installs the handler.
    EXPECT_EQ(Hook(71, 3, 5, soctest::kProbeHandler), 0u);
    EXPECT_EQ(Slot(71), soctest::kProbeHandler);
    EXPECT_EQ(vic.Priority(7), 3u);
}

}  // namespace

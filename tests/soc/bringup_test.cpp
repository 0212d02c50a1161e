// The whole program on the virtual board: its hardware set-up (clocks, pins, flash-path reset,
// console) comes in the order the run sequence gives, before the banner, and the run still ends
// in the jump to 0.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "SocTest.h"

namespace {

using board::BusAccess;
using board::GpioGroup;
using board::Rct;
using board::Uart;

// The build without payload: the set-up before the banner is the same whatever the program carries.
class BringUpTest : public fwtest::FirmwareTest {
protected:
    // Recording is switched on before the run because Find searches only the recorded accesses; an
    // access made while it is off would leave a gap in the order checked below.
    BringUpTest() : FirmwareTest({}, FWPROG_VARIANT_NONE_ELF) { m().trace().Enable(true); }

    // Index of the first (or last) access matching `pred`; nullopt when there is none.
    template <typename Pred>
    std::optional<size_t> Find(Pred pred, bool last = false)
    {
        const auto &all = m().trace().Accesses();
        std::optional<size_t> found;
        for (size_t i = 0; i < all.size(); i++) {
            if (pred(all[i])) {
                found = i;
                // Without `last` the scan stops at the first match. With it, later matches
                // overwrite `found`, so the final one is returned.
                if (!last) {
                    break;
                }
            }
        }
        return found;
    }
    static auto WriteTo(uint32_t address)
    {
        // Reads are left out, so the read half of a read-modify-write never counts as the step
        // itself. The address is captured by value, since the predicate is used after WriteTo
        // returns.
        return [address](const BusAccess &a) { return a.write && a.address == address; };
    }
};

TEST_F(BringUpTest, ClocksPinsAndConsoleComeInOrderBeforeTheBanner)
{
    std::optional<size_t> firstPrint;
    // The trace length at the first entry to the print routine equals the index of the next
    // access, so it compares directly with the indices Find returns: whatever came before the
    // banner has a smaller one.
    m().OnExecute(m().Sym("ZorvNonOS_UartPrintf"), [&](board::Machine &mm) {
        if (!firstPrint) {
            firstPrint = mm.trace().Accesses().size();
        }
    });

    const board::RunResult run = m().Run();
    ASSERT_EQ(run.ended, board::Ended::JumpToZero) << board::EndedName(run.ended) << ": " << run.detail;

    const uint32_t rct = Rct::kBase;
    // This matches reads as well as writes, because the first contact with the clock controller is
    // expected to be a read.
    const auto pllInit = Find([&](const BusAccess &a) {
        return a.address >= rct && a.address < rct + Rct::kSize;
    });
    const auto flashReset = Find(WriteTo(rct + Rct::kSoftReset1));
    // First and last write bracket each PLL's set-up. Comparing the last of one with the first of
    // the next shows that the sequences do not interleave, which two first writes could not.
    const auto coreFirst = Find(WriteTo(rct + 0x104)), coreLast = Find(WriteTo(rct + 0x104), true);
    const auto idspFirst = Find(WriteTo(rct + 0x10C)), idspLast = Find(WriteTo(rct + 0x10C), true);
    const auto cpuFirst = Find(WriteTo(rct + 0x270)), cpuLast = Find(WriteTo(rct + 0x270), true);
    const auto gpioFirst = Find(WriteTo(board::kGpioGroupBase[0] + GpioGroup::kEnable));
    // The write to group 1's reserved register follows the pin words of all four groups, so it
    // marks the end of pin set-up.
    const auto gpioEnd = Find(WriteTo(board::kGpioGroupBase[1] + GpioGroup::kReserved));
    const auto uartDivider = Find(WriteTo(rct + Rct::kUartDivider));
    const auto uartFirst = Find([](const BusAccess &a) {
        return a.write && a.address >= Uart::kBase && a.address < Uart::kBase + Uart::kSize;
    });
    // This is the last UART write of the whole run, so the check against firstPrint also shows
    // that printing never writes a UART register.
    const auto uartLast = Find(
        [](const BusAccess &a) {
            return a.write && a.address >= Uart::kBase && a.address < Uart::kBase + Uart::kSize;
        },
        true);
    // An empty optional must not be dereferenced below. The `last` results need no check of their
    // own: they exist whenever their first ones do.
    for (const auto &i : {pllInit, coreFirst, idspFirst, cpuFirst, gpioFirst, gpioEnd, flashReset,
                          uartDivider, uartFirst, firstPrint}) {
        ASSERT_TRUE(i.has_value());
    }
    const BusAccess &first = m().trace().Accesses()[*pllInit];
    EXPECT_FALSE(first.write);
    EXPECT_EQ(first.address, rct + 0x264) << "the clock controller is first met by the PLL "
                                             "initialisation, at the CPU PLL's control word";
    EXPECT_LT(*pllInit, *coreFirst);
    EXPECT_LT(*coreLast, *idspFirst) << "core PLL before the IDSP PLL";
    EXPECT_LT(*idspLast, *cpuFirst) << "IDSP PLL before the CPU PLL";
    EXPECT_LT(*cpuLast, *gpioFirst) << "clocks before pins";
    EXPECT_LT(*gpioEnd, *flashReset) << "pins before the flash path";
    EXPECT_LT(*flashReset, *uartDivider) << "flash path before the console";
    EXPECT_LT(*uartDivider, *uartFirst);
    EXPECT_LT(*uartLast, *firstPrint) << "console set up before the banner";
    ASSERT_FALSE(m().Console().empty());
    EXPECT_EQ(m().Console().front(), "\x1B[4l");

    EXPECT_EQ(board().rct().CoreClockHz(), 216000000u);
    EXPECT_EQ(board().rct().PllOutputHz(Rct::Pll::Idsp), 264000000u);
    EXPECT_EQ(board().rct().CpuClockHz(), 504000000u);
    const uint32_t clk = m().Sym("ZorvClkDomainCtrl");
    // The record holds the PLL output, twice the core clock: 432 MHz here for 216 MHz above.
    EXPECT_EQ(m().Read32(clk + soctest::kPllOutClkFreq + 4 * 5), 432000000u) << "core slot";
    EXPECT_EQ(m().Read32(clk + soctest::kPllOutClkFreq + 4 * 9), 0u) << "Ethernet slot";
    // 504000 is the CPU clock of 504000000 Hz divided by 1000, the cycles in one millisecond.
    EXPECT_EQ(m().Read32(m().Sym("RtcDelayMS")), 504000u);
    EXPECT_EQ(board().iomux().PinFunction(39), 1);
    EXPECT_EQ(board().iomux().PinFunction(40), 1);
    EXPECT_EQ(board().uart().BitRate(), 115384u);
    EXPECT_TRUE(board().uart().Transmitted().empty()) << "the console sends nothing";
}

}  // namespace

namespace {

TEST_F(BringUpTest, NandBusClockFollowsTheCoreClockTheStartUpProgrammes)
{
    EXPECT_EQ(board().flash().NandClockHz(), board().rct().CoreClockHz()) << "at reset";
    // If the reset clock were already 216 MHz, the checks after the run would pass without the
    // firmware programming anything.
    EXPECT_NE(board().rct().CoreClockHz(), 216'000'000u) << "the reset value is not the target";
    const board::RunResult r = m().Run();
    ASSERT_EQ(r.ended, board::Ended::JumpToZero) << r.detail;
    EXPECT_EQ(board().rct().CoreClockHz(), 216'000'000u);
    EXPECT_EQ(board().flash().NandClockHz(), 216'000'000u);
}

}  // namespace

namespace {

// From an entry with IRQ and FIQ unmasked, the whole run still ends in the jump to 0 in
// supervisor mode with both masked: start-up masks them and nothing later unmasks them.
TEST(BringUpEntryTest, TheRunEndsMaskedAfterAnUnmaskedEntry)
{
    board::BoardOptions options;
    options.entryCpsr = 0x113;
    board::Board b(options);
    b.machine().LoadElf(FWPROG_VARIANT_NONE_ELF);
    const board::RunResult r = b.machine().Run();
    ASSERT_EQ(r.ended, board::Ended::JumpToZero) << r.detail;
    // The mask 0xDF keeps I, F and the five mode bits and drops the Thumb bit and the condition
    // flags. 0xD3 is 0x80 + 0x40 + 0x13.
    EXPECT_EQ(b.machine().Reg(UC_ARM_REG_CPSR) & 0xDF, 0xD3u);
}

}  // namespace

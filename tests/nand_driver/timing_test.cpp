// NAND bus timing: nanoseconds of the description to cycles of the core clock (half the core
// PLL), packed into the six timing registers and loaded in order.
#include <gmock/gmock.h>

#include <map>
#include <set>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAreArray;

using TimingTest = NandDriverTest;

// The worked example: core PLL 432 MHz, NAND clock 216 MHz.
constexpr uint32_t kWorkedWords[6] = {0x04040604, 0x03140303, 0x04041506, 0x05051610, 0x0A040F02, 0x00161404};

TEST_F(TimingTest, FittedDeviceAt432MHzLoadsTheSixWordsInOrder)
{
    BringUp();
    SetCorePllHz(432'000'000);
    m().trace().Clear();
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), m().Sym("ZorvNAND_DevInfo")}), 0u);

    const std::vector<std::pair<uint32_t, uint32_t>> writes = FlashWrites();
    std::vector<std::pair<uint32_t, uint32_t>> timingWrites;
    for (const auto &w : writes) {
        if (w.first >= kNandTiming0 && w.first < kNandTiming0 + 24) {
            timingWrites.push_back(w);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t i = 0; i < 6; i++) {
        expected.emplace_back(kNandTiming0 + 4 * i, kWorkedWords[i]);
        EXPECT_EQ(DevWord(dev::Timing + 4 * i), kWorkedWords[i]) << "Tim" << i;
        EXPECT_EQ(Reg(kNandTiming0 + 4 * i), kWorkedWords[i]) << "Timing" << i;
    }
    EXPECT_THAT(timingWrites, ElementsAreArray(expected));
    // The whole configuration on the bus: BCH on, then the timing.
    expected.insert(expected.begin(), {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000094}});
    EXPECT_THAT(writes, ElementsAreArray(expected));
}

// The clock record as main's clock set-up leaves it gives the same words.
TEST_F(TimingTest, ClockSetUpOfMainGivesTheWorkedExample)
{
    m().budget().instructions = 200'000'000;
    const board::RunResult r = m().RunUntil(m().Sym("main"), m().Sym("ZorvNonOS_UartInit"));
    m().budget().instructions = 0;
    ASSERT_EQ(r.ended, board::Ended::Returned) << r.detail;
    EXPECT_EQ(m().Read32(m().Sym("ZorvClkDomainCtrl") + 44 + 4 * 5), 432'000'000u);
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), m().Sym("ZorvNAND_DevInfo")}), 0u);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(Reg(kNandTiming0 + 4 * i), kWorkedWords[i]) << "Timing" << i;
    }
}

// The fields of the six registers: Timing<reg> bits shift..shift+7.
struct Field {
    const char *name;
    int reg, shift;
    int timing;  // the description's timing it is filled from; -1: TRDelay, -2: reserved
};
const Field kFields[] = {
    {"TDS", 0, 0, info::tDS},   {"TCS", 0, 8, info::tCS},   {"TAls", 0, 16, info::tALS}, {"TCls", 0, 24, info::tCLS},
    {"TDH", 1, 0, info::tDH},   {"TCH", 1, 8, info::tCH},   {"TAlh", 1, 16, info::tALH}, {"TClh", 1, 24, info::tCLH},
    {"TRR", 2, 0, info::tRR},   {"TWB", 2, 8, info::tWB},   {"TWH", 2, 16, info::tWH},   {"TWP", 2, 24, info::tWP},
    {"TCeh", 3, 0, info::tCEH}, {"TRB", 3, 8, info::tRB},   {"TReh", 3, 16, info::tREH}, {"TRP", 3, 24, info::tRP},
    {"TIR", 4, 0, info::tIR},   {"TWhr", 4, 8, info::tWHR}, {"TClr", 4, 16, info::tCLR}, {"TRDelay", 4, 24, -1},
    {"TAR", 5, 0, info::tAR},   {"TRhz", 5, 8, info::tRHZ}, {"TWW", 5, 16, info::tWW},   {"Reserved", 5, 24, -2},
};

// The fitted device's timings as its data sheet gives them. At 216 MHz a nanosecond more or less
// often rounds to the same count, so the worked example alone lets a wrong value through that
// another core clock would load. At a NAND clock of 1000 MHz a cycle is a nanosecond, and every
// field carries its timing unchanged (TRDelay 20 + 20).
TEST_F(TimingTest, AtOneCyclePerNanosecondTheFittedDeviceLoadsItsDataSheetTimings)
{
    using namespace info;
    const std::pair<Timing, uint32_t> dataSheet[] = {
        {tCLS, 17}, {tALS, 17}, {tCS, 25}, {tDS, 17},  {tCLH, 10}, {tALH, 88},  {tCH, 10},  {tDH, 10},
        {tWP, 17},  {tWH, 15},  {tWB, 95}, {tRR, 25},  {tRP, 20},  {tREH, 20},  {tRB, 100}, {tCEH, 70},
        {tCLR, 15}, {tWHR, 65}, {tIR, 5},  {tWW, 100}, {tRHZ, 95}, {tAR, 15},
    };
    std::map<int, uint32_t> ns(std::begin(dataSheet), std::end(dataSheet));
    ns[-1] = 40;  // TRDelay

    BringUp();
    SetCorePllHz(2'000'000'000);
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), m().Sym("ZorvNAND_DevInfo")}), 0u);
    for (const Field &f : kFields) {
        if (f.timing == -2) {
            continue;  // the register keeps no reserved bits
        }
        const uint32_t reg = static_cast<uint32_t>(f.reg), shift = static_cast<uint32_t>(f.shift);
        EXPECT_EQ((Reg(kNandTiming0 + 4 * reg) >> shift) & 0xFF, ns.at(f.timing)) << "Timing" << reg << " " << f.name;
    }
}

// One field under test per row, in a description that is the fitted one but for that timing.
TEST_F(TimingTest, CycleCountsRoundUpExceptTRhzAndKeepTheirLow8Bits)
{
    BringUp();
    struct Case {
        const char *why;
        uint32_t pllHz;
        info::Timing timing;
        uint8_t ns;
        int reg, shift;  // where the field sits: Timing<reg> bits shift..shift+7
        uint32_t cycles;
    };
    const Case cases[] = {
        {"worked example tCLS: 17 ns at 216 MHz", 432'000'000, info::tCLS, 17, 0, 24, 4},
        {"exact multiple: 4 ns at 250 MHz is 1000, one cycle", 500'000'000, info::tCLS, 4, 0, 24, 1},
        {"exact multiple: 8 ns at 250 MHz is 2 cycles", 500'000'000, info::tDS, 8, 0, 0, 2},
        {"one more than a multiple: 7 ns at 143 MHz is 1001, two cycles", 286'000'000, info::tCLS, 7, 0, 24, 2},
        {"tRHZ rounds down: 95 ns at 216 MHz gives 20, not 21", 432'000'000, info::tRHZ, 95, 5, 8, 20},
        {"tRHZ rounds down: 99 ns at 10 MHz gives 0", 20'000'000, info::tRHZ, 99, 5, 8, 0},
        {"an odd PLL output halves down: 433,999,999 Hz is 216 MHz", 433'999'999, info::tALH, 88, 1, 16, 20},
        {"200 ns at 1280 MHz is 256 cycles, which keeps 0", 2'560'000'000u, info::tWB, 200, 2, 8, 0},
        {"255 ns at 1280 MHz is 327 cycles, which keeps 71", 2'560'000'000u, info::tWW, 255, 5, 16, 71},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) { Poke8(at + info::Timings + c.timing, c.ns); });
        SetCorePllHz(c.pllHz);
        ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
        const uint32_t word = Reg(kNandTiming0 + 4 * static_cast<uint32_t>(c.reg));
        EXPECT_EQ((word >> c.shift) & 0xFF, c.cycles) << std::hex << "Timing" << c.reg << " 0x" << word;
        EXPECT_EQ(Reg(kNandTiming0 + 20) >> 24, 0u) << "Timing5 bits 24-31 stay 0";
    }
}

// Every field of the six registers, each from its own timing. The rows give every timing a value
// of its own, whose cycle count, rounded either way, is no other field's: a field that takes
// another timing, or the other rounding, shows. The expected counts are worked out here from the
// nanoseconds: the cycles of the NAND clock (half the core PLL, whole MHz, both steps rounded
// down) that cover the timing, rounded up, but rounded down for tRHZ; TRDelay is TRP + TReh; the
// top byte of Timing5 is 0.
TEST_F(TimingTest, EveryFieldIsFilledFromItsOwnTiming)
{
    BringUp();
    using namespace info;
    struct Row {
        const char *why;
        uint32_t pllHz;
        uint8_t ns[23];  // in the description's order, tCLS to tAR
    };
    const Row rows[] = {
        {"216 MHz, one value per timing (tREA 40 ns is read by nothing)",
         432'000'000,
         {70, 120, 30, 180, 10, 220, 90, 140, 50, 200, 160, 20, 110, 60, 230, 130, 40, 240, 210, 80, 150,
          190, 100}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) {
            m().Write(at + info::Timings, row.ns, sizeof row.ns);
        });
        SetCorePllHz(row.pllHz);
        ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);

        const uint64_t mhz = row.pllHz / 2 / 1'000'000;
        const auto cycles = [&](int timing) -> uint32_t {
            const uint64_t product = uint64_t{row.ns[timing]} * mhz;  // ns x MHz = thousandths of a cycle
            uint64_t n = 0;
            if (timing == tRHZ) {
                while ((n + 1) * 1000 <= product) {
                    n++;
                }
            } else {
                while (n * 1000 < product) {
                    n++;
                }
            }
            return static_cast<uint32_t>(n % 256);
        };
        std::set<uint32_t> distinct;
        for (const Field &f : kFields) {
            uint32_t expected = 0;
            if (f.timing >= 0) {
                expected = cycles(f.timing);
            } else if (f.timing == -1) {
                expected = (cycles(tRP) + cycles(tREH)) % 256;
            }
            if (f.timing != -2) {
                distinct.insert(expected);
            }
            const uint32_t reg = static_cast<uint32_t>(f.reg), shift = static_cast<uint32_t>(f.shift);
            EXPECT_EQ((DevWord(dev::Timing + 4 * reg) >> shift) & 0xFF, expected) << "Tim" << reg << " " << f.name;
            if (f.timing != -2) {  // the register keeps no reserved bits
                EXPECT_EQ((Reg(kNandTiming0 + 4 * reg) >> shift) & 0xFF, expected) << "Timing" << reg << " " << f.name;
            }
        }
        EXPECT_EQ(distinct.size(), 23u) << "a row whose fields share a count hides a swap";
    }
}

TEST_F(TimingTest, TRDelayIsTRPPlusTRehAndWrapsTo8Bits)
{
    BringUp();
    struct Case {
        uint32_t pllHz;
        uint8_t tRP, tREH;
        uint32_t trp, treh, trdelay;
    };
    const Case cases[] = {
        {432'000'000, 20, 20, 5, 5, 10},        // the worked example
        {2'560'000'000u, 150, 100, 192, 128, 64},  // 320 keeps its low 8 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "tRP " << int{c.tRP} << ", tREH " << int{c.tREH});
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) {
            Poke8(at + info::Timings + info::tRP, c.tRP);
            Poke8(at + info::Timings + info::tREH, c.tREH);
        });
        SetCorePllHz(c.pllHz);
        ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
        const uint32_t t3 = Reg(kNandTiming0 + 12), t4 = Reg(kNandTiming0 + 16);
        EXPECT_EQ(t3 >> 24, c.trp);
        EXPECT_EQ((t3 >> 16) & 0xFF, c.treh);
        EXPECT_EQ(t4 >> 24, c.trdelay);
    }
}

TEST_F(TimingTest, CorePllBelow2MHzGivesEveryFieldZero)
{
    BringUp();
    SetCorePllHz(1'999'999);
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), m().Sym("ZorvNAND_DevInfo")}), 0u);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(Reg(kNandTiming0 + 4 * i), 0u) << "Timing" << i;
        EXPECT_EQ(DevWord(dev::Timing + 4 * i), 0u) << "Tim" << i;
    }
}

}  // namespace

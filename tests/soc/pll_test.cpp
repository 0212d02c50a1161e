// Clock record, PLL readout and PLL programming on the virtual board. Expected values are the
// worked readouts and worked settings of the clock design (24 MHz reference); the register
// sequence is checked write by write against the bus trace.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SocTest.h"

namespace {

using board::Rct;
using soctest::Bit;
using soctest::W;
using Pll = Rct::Pll;

constexpr uint32_t Ctrl(uint32_t intProg, uint32_t sdiv, uint32_t sout, uint32_t flags = 0)
{
    return intProg << 24 | sout << 16 | sdiv << 12 | flags;
}
constexpr uint32_t kFrac = Rct::kFractionalMode;
constexpr uint32_t kPd = Rct::kPowerDown;
constexpr uint32_t kReset = Rct::kForcePllReset;
constexpr uint32_t kWe = Rct::kWriteEnable;
constexpr uint32_t kForceLock = Bit(20);
constexpr uint32_t kVcoClamp1 = Bit(3);
constexpr uint32_t kBypassJDiv = Bit(20);
constexpr uint32_t kCtrl3Integer = 0x00068300;
constexpr uint32_t kCtrl3Fractional = 0x00069300;
constexpr uint32_t kCtrl2Default = 0x3F770000;
constexpr uint32_t kCtrl2Video = 0x3F710000;
constexpr uint32_t kShortWait = 0xFFF;
constexpr uint32_t kSettleWait = 40000;
constexpr uint32_t kRefused = 0xFFFFFFFFu;  // -1 in r0

uint32_t IntProgOf(uint32_t ctrl) { return (ctrl >> 24) & 0x7F; }
uint32_t SoutOf(uint32_t ctrl) { return (ctrl >> 16) & 0xF; }
uint32_t DivOf(uint32_t scaler) { return (scaler >> 4) & 0xF; }

// One load of a PLL as the sequence must write it. `ctrl` is the control word the sequence works
// on (fields set, WriteEnable 0; ForcePllReset as read, which the power-up and the reset pulse
// clear); `clearsFracMode` when a fraction of 0 ends fractional mode.
struct Load {
    Pll pll;
    uint32_t ctrl;
    int32_t fraction;
    uint32_t ctrl2;
    uint32_t ctrl3;
    uint32_t preScaler = 0;   // scaler words as loaded (WriteEnable 0)
    uint32_t postScaler = 0;
    bool powerUp = false;
    bool clearsFracMode = false;
};

std::vector<std::string> ExpectedLoad(const Load &l)
{
    const Rct::PllOffsets &o = Rct::Offsets(l.pll);
    auto at = [](uint32_t offset) { return Rct::kBase + offset; };
    std::vector<std::string> v;
    uint32_t c = l.ctrl;
    auto ctrl = [&](uint32_t word) { v.push_back(W(at(o.ctrl), word)); };
    auto pulseScaler = [&](uint32_t offset, uint32_t word) {
        v.push_back(W(at(offset), word));
        v.push_back(W(at(offset), word | 1));
        v.push_back(W(at(offset), word));
    };

    v.push_back(W(at(o.ctrl3), l.ctrl3 | kVcoClamp1 | kBypassJDiv));
    v.push_back(W(at(o.ctrl2), l.ctrl2 | 0x0010));
    if (l.powerUp) {
        c &= ~kReset;
        ctrl(c);
        ctrl(c | kReset);
        ctrl(c);
    }
    v.push_back(W(at(o.fraction), static_cast<uint32_t>(l.fraction)));
    if (l.clearsFracMode) {
        c &= ~kFrac;
    }
    if (o.prescaler != 0) {
        pulseScaler(o.prescaler, l.preScaler);
    }
    if (o.postscaler != 0) {
        pulseScaler(o.postscaler, l.postScaler);
    }
    ctrl(c);
    ctrl(c | kWe);
    ctrl(c);
    v.push_back(W(at(o.ctrl3), l.ctrl3 | kVcoClamp1));
    v.push_back(W(at(o.ctrl2), l.ctrl2));
    if (l.pll != Pll::Cortex) {
        c &= ~kReset;
        ctrl(c);
        ctrl(c | kReset);
        ctrl(c);
    }
    v.push_back(W(at(o.ctrl3), l.ctrl3));
    for (int i = 0; i < 8; i++) {
        ctrl(c);
        ctrl(c | kWe);
        ctrl(c);
    }
    v.push_back(W(at(o.ctrl2), l.ctrl2));
    v.push_back(W(at(o.ctrl3), l.ctrl3));
    return v;
}

class PllTest : public soctest::SocTest {
protected:
    void SetUp() override
    {
        SocTest::SetUp();
        m().OnExecute(m().Sym("PllWait"), [this](board::Machine &mm) {
            waits_.push_back(mm.Reg(UC_ARM_REG_R0));
        });
    }

    std::vector<std::string> WritesTo(uint32_t offset)
    {
        std::vector<std::string> out;
        for (const auto &a : m().trace().Writes(Rct::kBase + offset, Rct::kBase + offset + 4)) {
            out.push_back(board::FormatAccess(a));
        }
        return out;
    }
    std::vector<std::string> Ws(uint32_t offset, std::initializer_list<uint32_t> values)
    {
        std::vector<std::string> out;
        for (uint32_t v : values) {
            out.push_back(W(Rct::kBase + offset, v));
        }
        return out;
    }
    uint32_t CtrlOf(Pll pll) { return Rct(Rct::Offsets(pll).ctrl); }
    uint32_t SetFreq(Pll pll, uint32_t hz)
    {
        return Call("ZorvRTSL_PllSetFreq", {static_cast<uint32_t>(Idx(pll)), hz});
    }
    uint32_t Readout(Pll pll) { return Call("PLL_GetPllFreq", {static_cast<uint32_t>(Idx(pll))}); }

    std::vector<uint32_t> waits_;
};

// Worked readouts, plus the readout's own rules: power-down and reset read 0 and keep the VCO,
// bypass reads the reference, Fraction counts only in fractional mode, rounding to the nearest
// Hz with halves up, saturation above 32 bits.
TEST_F(PllTest, ReadoutFollowsTheRegisters)
{
    constexpr float kKept = 12345.0f;
    struct Row {
        const char *why;
        Pll pll;
        uint32_t ctrl;
        uint32_t fraction;
        uint32_t pre, post;  // scaler words
        uint32_t refHz;
        uint32_t out;
        double vco;  // < 0: the VCO entry is left alone
    } rows[] = {
        {"worked: 432 MHz", Pll::Core, Ctrl(17, 0, 0), 0, 0, 0, 24000000, 432000000, 432e6},
        {"worked: 264 MHz", Pll::Idsp, Ctrl(32, 0, 2), 0, 0, 0, 24000000, 264000000, 792e6},
        {"worked: 504 MHz", Pll::Cortex, Ctrl(20, 0, 0), 0, 0, 0, 24000000, 504000000, 504e6},
        {"worked: N = 24.75", Pll::Hdmi, Ctrl(24, 0, 1, kFrac), 0xC0000000, 0, 0, 24000000,
         297000000, 594e6},
        {"fraction ignored in integer mode", Pll::Hdmi, Ctrl(24, 0, 1), 0xC0000000, 0, 0,
         24000000, 300000000, 600e6},
        {"Sdiv multiplies the reference", Pll::Ddrio, Ctrl(15, 1, 3), 0, 0, 0, 24000000, 192000000,
         768e6},
        {"pre- and post-scaler divide", Pll::Sensor, Ctrl(32, 0, 0), 0, 0x10, 0x10, 24000000,
         198000000, 396e6},
        {"worked: audio fraction and post-scaler 10", Pll::Audio, Ctrl(27, 0, 4, kFrac), 687192977,
         0, 0xA0, 24000000, 12288000, 675839990.0},
        {"powered down", Pll::Ddrio, Ctrl(15, 0, 0, kPd), 0, 0, 0, 24000000, 0, -1},
        {"held in reset", Pll::Ddrio, Ctrl(15, 0, 0, kReset), 0, 0, 0, 24000000, 0, -1},
        {"powered down in bypass: 0, not the reference", Pll::Sd, Ctrl(5, 0, 0, kPd | Rct::kBypass), 0, 0, 0,
         24000000, 0, -1},
        {"bypass: the reference, dividers ignored", Pll::Sd, Ctrl(5, 3, 7, Rct::kBypass), 0, 0, 0,
         24000000, 24000000, -1},
        {"1.5 Hz reads 2", Pll::Ddrio, Ctrl(0, 0, 1), 0, 0, 0, 3, 2, 3},
        {"1.25 Hz reads 1", Pll::Ddrio, Ctrl(0, 0, 3), 0, 0, 0, 5, 1, 5},
        {"beyond 32 bits saturates", Pll::Ddrio, Ctrl(127, 15, 0), 0, 0, 0, 24000000, 0xFFFFFFFFu,
         24e6 * 16 * 128},
        // 200 MHz x 16 = 3.2 GHz: a fraction of 1 adds 3.2 GHz x 2^-32 = 0.745 Hz, which rounds up.
        {"a fraction of 1 counts", Pll::Ddrio, Ctrl(0, 15, 0, kFrac), 1, 0, 0, 200000000, 3200000001u,
         3200000000.745},
        // 300 MHz x 16 = 4,800,000,000 Hz, taken modulo 2^32: 505,032,704 Hz.
        {"the reference product wraps at 32 bits", Pll::Ddrio, Ctrl(0, 15, 0), 0, 0, 0, 300000000,
         505032704, 505032704.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Rct::PllOffsets &o = Rct::Offsets(row.pll);
        PresetRct(o.ctrl, row.ctrl);
        PresetRct(o.fraction, row.fraction);
        if (o.prescaler != 0) {
            PresetRct(o.prescaler, row.pre);
        }
        if (o.postscaler != 0) {
            PresetRct(o.postscaler, row.post);
        }
        SetRefSlot(row.pll, row.refHz);
        uint32_t kept;
        std::memcpy(&kept, &kKept, 4);
        SetClkWord(soctest::kFPllVcoFreq + 4 * Idx(row.pll), kept);

        EXPECT_EQ(Readout(row.pll), row.out);
        EXPECT_FLOAT_EQ(VcoSlot(row.pll), row.vco < 0 ? kKept : static_cast<float>(row.vco));
        EXPECT_EQ(OutSlot(row.pll), 0u) << "the readout stores nothing but the VCO";
    }
}

TEST_F(PllTest, GetterTableAndRegisterTableMatchTheClockController)
{
    const char *getters[] = {"PLL_GetVoutTvClkFreq",  "PLL_GetVoutLcdClkFreq", "PLL_GetSdClkFreq",
                             "PLL_GetHdmiClkFreq",    "PLL_GetAudioClkFreq",   "PLL_GetSensorClkFreq",
                             "PLL_GetIdspClkFreq",    "PLL_GetDdrioClkFreq",   "PLL_GetCoreClkFreq",
                             "PLL_GetCortexClkFreq",  "PLL_GetEnetClkFreq"};
    const uint32_t table = m().Sym("PLL_GetPllOutClkFreqTable");
    for (uint32_t i = 0; i < std::size(getters); i++) {
        EXPECT_EQ(m().Read32(table + 4 * i), m().Sym(getters[i])) << "entry " << i;
    }

    // The firmware's address table and the model's map are written separately; they must agree.
    const uint32_t addresses = m().Sym("PllCtrlRegsAddrTable");
    for (int pll = 0; pll < Rct::kNumPlls; pll++) {
        const Rct::PllOffsets &o = Rct::kPlls[pll];
        SCOPED_TRACE(o.name);
        const uint32_t offsets[] = {o.ctrl, o.ctrl2, o.ctrl3, o.fraction, o.prescaler, o.postscaler};
        for (uint32_t reg = 0; reg < 6; reg++) {
            const uint32_t expected = offsets[reg] == 0 && reg >= 4 ? 0 : Rct::kBase + offsets[reg];
            EXPECT_EQ(m().Read32(addresses + 24 * pll + 4 * reg), expected) << "register " << reg;
        }
    }
}

// A refresh runs the first ten getters in table order: the VOUT TV getter leaves its value in
// the HDMI slot, the VOUT LCD getter copies it, the HDMI getter then overwrites it. With the same
// reference no reference entry is written but by the getters that select one.
TEST_F(PllTest, RefreshRunsTenGettersInTableOrder)
{
    PresetRct(Rct::Offsets(Pll::Hdmi).ctrl, Ctrl(24, 0, 1, kFrac));
    PresetRct(Rct::Offsets(Pll::Hdmi).fraction, 0xC0000000);
    PresetRct(Rct::kVoutLcdUseVoutTvClk, 1);
    PresetRct(Rct::Offsets(Pll::Enet).ctrl, Ctrl(24, 0, 3));
    PresetRct(Rct::Offsets(Pll::Audio).ctrl, Ctrl(27, 0, 4));
    for (int pll = 0; pll < Rct::kNumPlls; pll++) {
        SetRefSlot(static_cast<Pll>(pll), 1000000);
    }

    EXPECT_EQ(Call("ZorvRTSL_PllInit", {24000000, 0}), 0u);

    EXPECT_EQ(OutSlot(Pll::VoutLcd), 29700000u) << "copied from the HDMI slot after VOUT TV";
    EXPECT_EQ(OutSlot(Pll::Hdmi), 297000000u) << "HDMI output with the main reference";
    EXPECT_EQ(OutSlot(Pll::Audio), 134400000u);
    EXPECT_EQ(OutSlot(Pll::Core), 16000000u) << "reset core PLL, 16 x the untouched 1 MHz entry";
    EXPECT_EQ(OutSlot(Pll::Enet), 0u) << "the Ethernet getter is not part of the refresh";
    for (Pll pll : {Pll::Hdmi, Pll::Audio}) {
        EXPECT_EQ(RefSlot(pll), 24000000u) << Rct::Offsets(pll).name;
    }
    for (Pll pll : {Pll::VoutLcd, Pll::Sd, Pll::Sensor, Pll::Idsp, Pll::Ddrio, Pll::Core,
                    Pll::Cortex, Pll::Enet}) {
        EXPECT_EQ(RefSlot(pll), 1000000u) << Rct::Offsets(pll).name;
    }

    EXPECT_EQ(Call("PLL_GetEnetClkFreq"), 6250000u);
    EXPECT_EQ(OutSlot(Pll::Enet), 6250000u);

    // A new reference goes into every entry before the refresh.
    EXPECT_EQ(Call("ZorvRTSL_PllSetClkRef", {12000000}), 0u);
    EXPECT_EQ(ClkWord(soctest::kClkRefFreq), 12000000u);
    for (int pll = 0; pll < Rct::kNumPlls; pll++) {
        EXPECT_EQ(RefSlot(static_cast<Pll>(pll)), 12000000u) << Rct::kPlls[pll].name;
    }
    EXPECT_EQ(OutSlot(Pll::Core), 192000000u);
    EXPECT_EQ(OutSlot(Pll::Enet), 6250000u) << "still not refreshed";

    // Without the shared clock the VOUT LCD getter reads its own PLL and, with no external
    // selection, resets its reference to the main one even when the reference is unchanged.
    PresetRct(Rct::kVoutLcdUseVoutTvClk, 0);
    PresetRct(Rct::Offsets(Pll::VoutLcd).ctrl, Ctrl(26, 0, 2));
    SetRefSlot(Pll::VoutLcd, 1000000);
    EXPECT_EQ(Call("ZorvRTSL_PllSetClkRef", {12000000}), 0u);
    EXPECT_EQ(RefSlot(Pll::VoutLcd), 12000000u);
    EXPECT_EQ(OutSlot(Pll::VoutLcd), 108000000u) << "27 x 12 MHz / 3";
    SetRefSlot(Pll::VoutLcd, 1000000);
    EXPECT_EQ(Call("PLL_GetVoutLcdClkFreq"), 108000000u);
    EXPECT_EQ(OutSlot(Pll::VoutLcd), 108000000u);
}

TEST_F(PllTest, InitialisationTakesTheModesWithoutPulses)
{
    m().trace().Clear();
    Call("ZorvRTSL_PllInit", {24000000, 0});
    std::vector<std::string> modeWrites;
    for (const auto &a : m().trace().Accesses()) {
        if (a.write) {
            modeWrites.push_back(board::FormatAccess(a));
        }
    }
    // Reset control words with the mode bit cleared (CPU, core, DDR I/O, IDSP, SD) or set
    // (audio, Ethernet, sensor, HDMI, VOUT LCD), in that order; nothing else is written.
    const std::vector<std::string> expected = {
        W(Rct::kBase + 0x264, 0x0F000000), W(Rct::kBase + 0x000, 0x0F000000),
        W(Rct::kBase + 0x0DC, 0x20010000), W(Rct::kBase + 0x0E4, 0x17020000),
        W(Rct::kBase + 0x4AC, 0x0F030000), W(Rct::kBase + 0x054, kPd | kFrac),
        W(Rct::kBase + 0x520, kPd | kFrac), W(Rct::kBase + 0x024, kPd | kFrac),
        W(Rct::kBase + 0x164, kPd | kFrac), W(Rct::kBase + 0x0C0, kPd | kFrac),
    };
    EXPECT_EQ(modeWrites, expected);
    EXPECT_EQ(board().rct().Latched(Pll::Hdmi).ctrl & kFrac, 0u) << "no pulse: not latched";
    EXPECT_EQ(OutSlot(Pll::Core), 384000000u);
    EXPECT_EQ(OutSlot(Pll::Cortex), 384000000u);
    EXPECT_EQ(OutSlot(Pll::Hdmi), 0u) << "powered down at reset";
}

// From control words whose mode bits are all the other way round (the reset words have none set
// in the integer PLLs): each is cleared or set by a read-modify-write that keeps the other bits.
TEST_F(PllTest, InitialisationSetsEachModeWhateverTheControlWordHeld)
{
    const struct {
        Pll pll;
        bool fractional;
    } order[] = {{Pll::Cortex, false}, {Pll::Core, false}, {Pll::Ddrio, false}, {Pll::Idsp, false},
                 {Pll::Sd, false},     {Pll::Audio, true}, {Pll::Enet, true},   {Pll::Sensor, true},
                 {Pll::Hdmi, true},    {Pll::VoutLcd, true}};
    std::vector<std::string> expected;
    for (const auto &o : order) {
        const uint32_t offset = Rct::Offsets(o.pll).ctrl;
        const uint32_t word = 0x15030000u | (0x100u << Idx(o.pll));
        PresetRct(offset, o.fractional ? word : word | kFrac);
        expected.push_back(W(Rct::kBase + offset, o.fractional ? word | kFrac : word));
    }
    m().trace().Clear();
    Call("ZorvRTSL_PllInit", {24000000, 0});
    std::vector<std::string> writes;
    for (const auto &a : m().trace().Accesses()) {
        if (a.write) {
            writes.push_back(board::FormatAccess(a));
        }
    }
    EXPECT_EQ(writes, expected);
}

TEST_F(PllTest, VoutTvClockIsATenthOfTheHdmiOutputTruncated)
{
    PresetRct(Rct::Offsets(Pll::Hdmi).ctrl, Ctrl(24, 0, 3, kFrac));
    PresetRct(Rct::Offsets(Pll::Hdmi).fraction, 0xC000197A);  // output 148,500,009.1 Hz
    EXPECT_EQ(Call("PLL_GetHdmiClkFreq"), 148500009u);
    EXPECT_EQ(Call("PLL_GetVoutTvClkFreq"), 14850000u);
    EXPECT_EQ(OutSlot(Pll::Hdmi), 14850000u);
}

TEST_F(PllTest, ExternalSourcesWithoutAConfigurationReadZero)
{
    PresetRct(Rct::Offsets(Pll::Audio).ctrl, Ctrl(27, 0, 4));
    PresetRct(Rct::kAudioExtClkCtrl, 1);
    PresetRct(Rct::Offsets(Pll::Hdmi).ctrl, Ctrl(0, 0, 0, Rct::kBypass));
    PresetRct(Rct::kHdmiRefClkCtrl, 1);
    PresetRct(Rct::kVoutTvRefClkCtrl1, 2);
    Call("ZorvRTSL_PllInit", {24000000, 0});

    EXPECT_EQ(OutSlot(Pll::Audio), 0u) << "external audio clock, no configuration";
    EXPECT_EQ(RefSlot(Pll::Audio), 24000000u);
    EXPECT_EQ(Call("PLL_GetVoutTvClkFreq"), 0u) << "external reference of 0 Hz, bypass included";
    EXPECT_EQ(RefSlot(Pll::Hdmi), 0u);
    for (uint32_t word = 0; word < 10; word++) {
        EXPECT_EQ(ClkWord(soctest::kExtClkConfig + 4 * word), 0u);
    }
}

TEST_F(PllTest, ExternalConfigurationIsCopiedAndSelectedByNumber)
{
    // VoutLcdFreq, VoutTvFreq, AudioFreq, Audio1ChFreq, SpClkSelection, VaSrcClkFreq[5].
    const uint32_t config[10] = {1, 2, 12288000, 4, 5, 27000000, 74250000, 13500000, 49152000, 9};
    constexpr uint32_t kConfigAt = 0x00081000;
    m().Write(kConfigAt, config, sizeof config);
    PresetRct(Rct::Offsets(Pll::Audio).ctrl, Ctrl(27, 0, 4));
    PresetRct(Rct::kAudioExtClkCtrl, 1);
    PresetRct(Rct::kAudioRefClkCtrl0, 1);
    PresetRct(Rct::kAudioRefClkCtrl1, 1);
    PresetRct(Rct::Offsets(Pll::Hdmi).ctrl, Ctrl(0, 0, 0, Rct::kBypass));
    PresetRct(Rct::kHdmiRefClkCtrl, 1);
    PresetRct(Rct::kVoutTvRefClkCtrl1, 2);
    PresetRct(Rct::Offsets(Pll::VoutLcd).ctrl, Ctrl(0, 0, 0, Rct::kBypass));
    PresetRct(Rct::kVoutLcdRefClkCtrl0, 1);
    PresetRct(Rct::kVoutLcdRefClkCtrl1, 3);

    Call("ZorvRTSL_PllInit", {24000000, kConfigAt});

    for (uint32_t word = 0; word < 10; word++) {
        EXPECT_EQ(ClkWord(soctest::kExtClkConfig + 4 * word), config[word]) << "word " << word;
    }
    EXPECT_EQ(OutSlot(Pll::Audio), 12288000u) << "the external audio clock replaces the PLL";
    EXPECT_EQ(RefSlot(Pll::Audio), 74250000u) << "audio reference: source 1";
    EXPECT_FLOAT_EQ(VcoSlot(Pll::Audio), 28 * 74250000.0f) << "the audio PLL is read all the same";
    EXPECT_EQ(OutSlot(Pll::VoutLcd), 49152000u) << "source 3 in bypass";
    EXPECT_EQ(OutSlot(Pll::Hdmi), 24000000u) << "the HDMI getter reads with the main reference";
    EXPECT_EQ(RefSlot(Pll::Hdmi), 24000000u);
    EXPECT_EQ(Call("PLL_GetVoutTvClkFreq"), 1350000u) << "source 2 in bypass, divided by 10";
    EXPECT_EQ(RefSlot(Pll::Hdmi), 13500000u);

    // Without a configuration the record keeps the one it holds.
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (uint32_t word = 0; word < 10; word++) {
        EXPECT_EQ(ClkWord(soctest::kExtClkConfig + 4 * word), config[word]) << "word " << word;
    }
    EXPECT_EQ(OutSlot(Pll::Audio), 12288000u);
}

// The snapshot: the control and analogue words and the fraction as they stand, each scaler that
// exists with its WriteEnable cleared, and a scaler that does not exist with a divider of 0.
TEST_F(PllTest, SnapshotOfThePllRegisters)
{
    constexpr uint32_t kSnapshot = 0x00081800;
    const struct {
        Pll pll;
        uint32_t pre, post;  // expected scaler words; the registers hold them with WriteEnable set
    } rows[] = {{Pll::Audio, 0xF0, 0x30}, {Pll::Sd, 0, 0}, {Pll::Idsp, 0, 0x70}, {Pll::Hdmi, 0x50, 0}};
    for (const auto &row : rows) {
        const Rct::PllOffsets &o = Rct::Offsets(row.pll);
        SCOPED_TRACE(o.name);
        PresetRct(o.ctrl, 0x12345679);
        PresetRct(o.ctrl2, 0xA5A5A5A5);
        PresetRct(o.ctrl3, 0x5A5A5A5A);
        PresetRct(o.fraction, 0x87654321);
        if (o.prescaler != 0) {
            PresetRct(o.prescaler, row.pre | kWe);
        }
        if (o.postscaler != 0) {
            PresetRct(o.postscaler, row.post | kWe);
        }
        m().Fill(kSnapshot, 0xFF, 24);
        EXPECT_EQ(Call("ZorvCSL_PllGetRegsVal", {static_cast<uint32_t>(Idx(row.pll)), kSnapshot}), 0u);
        EXPECT_EQ(m().Read32(kSnapshot + 0), 0x12345679u) << "Ctrl, WriteEnable included";
        EXPECT_EQ(m().Read32(kSnapshot + 4), 0xA5A5A5A5u);
        EXPECT_EQ(m().Read32(kSnapshot + 8), 0x5A5A5A5Au);
        EXPECT_EQ(m().Read32(kSnapshot + 12), 0x87654321u);
        EXPECT_EQ(m().Read32(kSnapshot + 16) & 0xF1, row.pre) << "pre-scaler";
        EXPECT_EQ(m().Read32(kSnapshot + 20) & 0xF1, row.post) << "post-scaler";
    }
}

// A pre-scaler divides the reference before the coefficients are chosen and keeps its value
// through the load. Audio from reset (powered down), pre-scaler 2, 12,288,000 Hz: R = 12,000,000;
// k = 11; F x k = 135,168,000; Sout = 5 - 1 = 4; IntProg = trunc(56.32 + 0.5) - 1 = 55; A =
// trunc(12,000,000 x 56 / 55 + 0.5) = 12,218,182; D = 69,818; Fraction = 55 x 69,818 /
// 12,000,000 x 2^32 = 1,374,385,955. Read back: 12,000,000 x 56.31999 / 55 = 12,288,000.
TEST_F(PllTest, PreScalerDividesTheReferenceAndKeepsItsValue)
{
    Call("ZorvRTSL_PllInit", {24000000, 0});
    const Rct::PllOffsets &o = Rct::Offsets(Pll::Audio);
    WriteRct(o.prescaler, 0x11);
    WriteRct(o.prescaler, 0x10);  // latched: divide by 2
    m().trace().Clear();
    EXPECT_EQ(SetFreq(Pll::Audio, 12288000), 0u);
    EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Audio, Ctrl(55, 0, 4, kFrac | kForceLock), 1374385955,
                                         kCtrl2Default, kCtrl3Fractional, 0x10, 0xA0, /*powerUp=*/true}));
    EXPECT_EQ(Readout(Pll::Audio), 12288000u);
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Audio), 12288000u);
}

TEST_F(PllTest, CpuClockSetsBothDelayCounts)
{
    struct Row {
        uint32_t ctrl;
        uint32_t refHz;
        uint32_t hz;
        uint32_t count;
    } rows[] = {{Ctrl(20, 0, 0), 24000000, 504000000, 504000}, {Ctrl(0, 0, 0, Rct::kBypass), 999, 999, 0}};
    std::vector<std::string> setters;
    for (const char *name : {"ZorvCSL_PwcSetDelayTime", "ZorvCSL_RtcSetDelayTime"}) {
        m().OnExecute(m().Sym(name), [&setters, name](board::Machine &) { setters.emplace_back(name + 8); });
    }
    for (const Row &row : rows) {
        setters.clear();
        PresetRct(Rct::Offsets(Pll::Cortex).ctrl, row.ctrl);
        SetRefSlot(Pll::Cortex, row.refHz);
        m().Write32(m().Sym("RtcDelayMS"), 77);
        m().Write32(m().Sym("PwcDelayMS"), 77);
        EXPECT_EQ(Call("PLL_GetCortexClkFreq"), row.hz);
        EXPECT_EQ(OutSlot(Pll::Cortex), row.hz);
        EXPECT_EQ(m().Read32(m().Sym("RtcDelayMS")), row.count);
        EXPECT_EQ(m().Read32(m().Sym("PwcDelayMS")), row.count);
        EXPECT_EQ(setters, (std::vector<std::string>{"PwcSetDelayTime", "RtcSetDelayTime"}));
    }
}

// The start-up: each of the three PLLs programmed from its reset state (none at its target),
// exact register sequence, no reset pulse for the CPU PLL, the settle wait for all three.
TEST_F(PllTest, StartUpProgramsCoreIdspAndCpuPlls)
{
    struct Row {
        const char *setter;
        uint32_t arg;
        Load load;
        std::vector<uint32_t> waits;
        uint32_t out;
    } rows[] = {
        {"ZorvRTSL_PllSetCoreClk", 216000000,
         {Pll::Core, Ctrl(17, 0, 0, kForceLock), 0, kCtrl2Default, kCtrl3Integer},
         {kSettleWait}, 432000000},
        {"ZorvRTSL_PllSetIdspClk", 264000000,
         {Pll::Idsp, Ctrl(32, 0, 2, kForceLock), 0, kCtrl2Default, kCtrl3Integer},
         {kShortWait, kShortWait, kSettleWait}, 264000000},
        {"ZorvRTSL_PllSetCortexClk", 504000000,
         {Pll::Cortex, Ctrl(20, 0, 0, kForceLock), 0, kCtrl2Default, kCtrl3Integer},
         {kSettleWait}, 504000000},
    };
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setter);
        const Rct::PllOffsets &o = Rct::Offsets(row.load.pll);
        ASSERT_NE(board().rct().PllOutputHz(row.load.pll), row.out) << "reset state already there";
        m().trace().Clear();
        waits_.clear();

        EXPECT_EQ(Call(row.setter, {row.arg}), 0u);

        EXPECT_EQ(WritesTo(o.ctrl3), Ws(o.ctrl3, {0x00168308, 0x00068308, 0x00068300, 0x00068300}));
        EXPECT_EQ(WritesTo(o.ctrl2), Ws(o.ctrl2, {0x3F770010, 0x3F770000, 0x3F770000}));
        EXPECT_EQ(RctWrites(), ExpectedLoad(row.load));
        EXPECT_EQ(waits_, row.waits);
        EXPECT_EQ(OutSlot(row.load.pll), row.out);
        EXPECT_EQ(board().rct().PllOutputHz(row.load.pll), row.out) << "what the PLL now produces";
        EXPECT_EQ(static_cast<int32_t>(Rct(o.fraction)), 0);
    }
    EXPECT_EQ(board().rct().CoreClockHz(), 216000000u);
    EXPECT_EQ(board().rct().CpuClockHz(), 504000000u);
    EXPECT_EQ(m().Read32(m().Sym("RtcDelayMS")), 504000u);
    EXPECT_EQ(m().Read32(m().Sym("PwcDelayMS")), 504000u);
}

// Further worked settings, fractional ones included; the powered-down PLLs take the power-up
// branch. The model computes the output from what it latched, independently of the readout.
// The last four rows are worked by hand (R = 24,000,000, no pre-scaler):
// - VOUT LCD, fractional after the initialisation, 27,000,000 Hz: k = 151,999,999 / 27,000,000
//   = 5; F x k = 135,000,000; Sout = 800,000,000 / 135,000,000 - 1 = 4, M = 5; IntProg =
//   trunc(135,000,000 x 5 / 24,000,000 + 0.5) - 1 = trunc(28.625) - 1 = 27; A = 24,000,000 x 28
//   / (5 x 5) = 26,880,000; D = 120,000; Fraction = 25 x 120,000 / 24,000,000 x 2^32 = 0.125 x
//   2^32 = 536,870,912; post-scaler 4; Ctrl2 the video word 0x3F710000, as for HDMI. Read back:
//   28.125 x 24,000,000 / 25 = 27,000,000.
// - core, integer mode, 440,000,000 Hz (ZorvRTSL_PllSetCoreClk(220,000,000)): k = 1; Sout =
//   800,000,000 / 440,000,000 - 1 = 0; IntProg = trunc(18.333 + 0.5) - 1 = 17; A = 24,000,000 x
//   18 = 432,000,000; D = 8,000,000; Fraction = 8,000,000 / 24,000,000 x 2^32 = 1,431,655,765
//   (truncated), positive, so the core PLL rounds up to IntProg 18: 24,000,000 x 19 =
//   456,000,000 (the fraction is loaded but counts for nothing in integer mode).
// - HDMI, fractional, 101,142,857 Hz: Sout = 800,000,000 / 101,142,857 - 1 = 6, M = 7; IntProg =
//   trunc(29.4999999 + 0.5) - 1 = 28; A = trunc(24,000,000 x 29 / 7 + 0.5) = 99,428,571; D =
//   1,714,286; 7 x D / 24,000,000 x 2^32 = 2,147,484,005.9, above the signed range, so 2^31 - 1.
//   Read back: (29 + 0.4999999998) x 24,000,000 / 7 = 101,142,857.1.
// - sensor, fractional, 10,500,000 Hz: k = 135,499,999 / 10,500,000 = 12; F x k = 126,000,000;
//   Sout = 6 - 1 = 5, M = 6; IntProg = trunc(31.5 + 0.5) - 1 = 31; A = trunc(24,000,000 x 32 / 72
//   + 0.5) = 10,666,667; D = -166,667; 72 x D / 24,000,000 x 2^32 = -2,147,487,943.0, below the
//   signed range, so -2^31. Read back: 31.5 x 24,000,000 / 72 = 10,500,000 (post-scaler 11).
TEST_F(PllTest, FurtherWorkedSettings)
{
    struct Row {
        const char *why;
        Pll pll;
        uint32_t target;
        uint32_t intProg, sout;
        int32_t fraction;
        int postDiv;  // -1: no post-scaler
        uint32_t readBack;
        uint32_t ctrl2, ctrl3;
    } rows[] = {
        {"audio 12.288 MHz", Pll::Audio, 12288000, 27, 4, 687192977, 10, 12288000, kCtrl2Default,
         kCtrl3Fractional},
        {"HDMI 297 MHz", Pll::Hdmi, 297000000, 24, 1, -1073741824, -1, 297000000, kCtrl2Video,
         kCtrl3Fractional},
        {"HDMI 1485 MHz", Pll::Hdmi, 1485000000, 61, 0, -536870912, -1, 1485000000, kCtrl2Video,
         kCtrl3Fractional},
        {"sensor 5 MHz", Pll::Sensor, 5000000, 32, 9, 1431655765, 15, 5000000, kCtrl2Default,
         kCtrl3Fractional},
        {"IDSP 250 MHz rounds up", Pll::Idsp, 250000000, 31, 2, 1073741824, 0, 256000000,
         kCtrl2Default, kCtrl3Integer},
        {"CPU 800 MHz keeps the lower multiplier", Pll::Cortex, 800000000, 32, 0, 1431655765, -1,
         792000000, kCtrl2Default, kCtrl3Integer},
        {"a negative fraction never rounds", Pll::Core, 790000000, 32, 0, -357913941, -1, 792000000,
         kCtrl2Default, kCtrl3Integer},
        {"VOUT LCD 27 MHz: the video Ctrl2", Pll::VoutLcd, 27000000, 27, 4, 536870912, 4, 27000000,
         kCtrl2Video, kCtrl3Fractional},
        {"core 440 MHz rounds up", Pll::Core, 440000000, 18, 0, 1431655765, -1, 456000000,
         kCtrl2Default, kCtrl3Integer},
        {"HDMI 101,142,857 Hz: the fraction held at the top of its range", Pll::Hdmi, 101142857, 28,
         6, 2147483647, -1, 101142857, kCtrl2Video, kCtrl3Fractional},
        {"sensor 10.5 MHz: the fraction held at the bottom of its range", Pll::Sensor, 10500000, 31,
         5, -2147483647 - 1, 11, 10500000, kCtrl2Default, kCtrl3Fractional},
    };
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Rct::PllOffsets &o = Rct::Offsets(row.pll);
        m().trace().Clear();
        waits_.clear();
        EXPECT_EQ(SetFreq(row.pll, row.target), 0u);
        EXPECT_EQ(!waits_.empty() && waits_.back() == kSettleWait, row.pll != Pll::Hdmi)
            << "the settle wait ends every sequence but the HDMI PLL's";
        EXPECT_EQ(WritesTo(o.ctrl2), Ws(o.ctrl2, {row.ctrl2 | 0x0010, row.ctrl2, row.ctrl2}));
        const uint32_t ctrl = CtrlOf(row.pll);
        EXPECT_EQ(IntProgOf(ctrl), row.intProg);
        EXPECT_EQ(SoutOf(ctrl), row.sout);
        EXPECT_EQ(ctrl & (kPd | kReset | kWe), 0u);
        EXPECT_NE(ctrl & kForceLock, 0u);
        EXPECT_EQ(static_cast<int32_t>(Rct(o.fraction)), row.fraction);
        if (row.postDiv >= 0) {
            EXPECT_EQ(DivOf(Rct(o.postscaler)), static_cast<uint32_t>(row.postDiv));
        }
        EXPECT_EQ(Rct(o.ctrl3), row.ctrl3);
        EXPECT_EQ(Rct(o.ctrl2), row.ctrl2);
        EXPECT_EQ(Readout(row.pll), row.readBack);
        EXPECT_EQ(board().rct().PllOutputHz(row.pll), row.readBack);
    }
}

TEST_F(PllTest, PowerDownAndPowerUp)
{
    Call("ZorvRTSL_PllInit", {24000000, 0});
    ASSERT_EQ(OutSlot(Pll::Sd), 96000000u) << "SD runs at reset";
    const Rct::PllOffsets &o = Rct::Offsets(Pll::Sd);
    m().trace().Clear();

    EXPECT_EQ(SetFreq(Pll::Sd, 0), 0u);
    EXPECT_EQ(RctWrites(), std::vector<std::string>{W(Rct::kBase + o.ctrl, 0x0F030000 | kPd)});
    EXPECT_EQ(OutSlot(Pll::Sd), 0u);
    EXPECT_FLOAT_EQ(VcoSlot(Pll::Sd), 0.0f);
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Sd), 0u);

    m().trace().Clear();
    waits_.clear();
    EXPECT_EQ(SetFreq(Pll::Sd, 96000000), 0u);
    EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Sd, Ctrl(31, 0, 7, kForceLock), 0, kCtrl2Default,
                                         kCtrl3Integer, 0, 0, /*powerUp=*/true}));
    EXPECT_EQ(waits_, (std::vector<uint32_t>{kShortWait, kShortWait, kShortWait, kShortWait,
                                             kSettleWait}));
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Sd), 96000000u);

    // The register-layer power-down by itself: one read-modify-write of the control word.
    const Rct::PllOffsets &idsp = Rct::Offsets(Pll::Idsp);
    m().trace().Clear();
    EXPECT_EQ(Call("ZorvCSL_PllPowerDown", {static_cast<uint32_t>(Idx(Pll::Idsp))}), 0u);
    EXPECT_EQ(soctest::Format(m().trace().Accesses()),
              (std::vector<std::string>{soctest::R(Rct::kBase + idsp.ctrl, 0x17020000),
                                        W(Rct::kBase + idsp.ctrl, 0x17020000 | kPd)}));
}

// A PLL held in reset, which the reset words never show. Powered down, the power-up branch
// releases the reset with its first write and pulses it; running, it stays held through the latch
// and the reset pulse after it starts from 0. Either way no later write holds it again. DDR I/O
// at 396 MHz: Sout 1, IntProg trunc(33 + 0.5) - 1 = 32, no fraction.
TEST_F(PllTest, LoadReleasesAPllHeldInReset)
{
    struct Row {
        const char *why;
        uint32_t held;  // flags of the control word besides its reset settings
        bool powerUp;
    } rows[] = {{"powered down and held in reset", kPd | kReset, true}, {"held in reset only", kReset, false}};
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        PresetRct(Rct::Offsets(Pll::Ddrio).ctrl, Ctrl(15, 0, 0, row.held));
        ASSERT_EQ(Call("PLL_GetDdrioClkFreq"), 0u) << "the stored output follows";
        m().trace().Clear();
        EXPECT_EQ(SetFreq(Pll::Ddrio, 396000000), 0u);
        EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Ddrio, Ctrl(32, 0, 1, kForceLock | kReset), 0, kCtrl2Default,
                                             kCtrl3Integer, 0, 0, row.powerUp}));
        EXPECT_EQ(board().rct().PllOutputHz(Pll::Ddrio), 396000000u);
    }
}

// The register sequence called by itself sets every bit it pulses or releases, whatever the
// working copy holds: a copy of a powered-down sensor PLL that still says PowerDown and
// ForcePllReset, with WriteEnable set in both scaler words, loads the sensor's 5 MHz settings.
TEST_F(PllTest, SequenceSetsThePulsedBitsWhateverTheWorkingCopyHolds)
{
    constexpr uint32_t kOld = 0x00081800, kNew = 0x00081820;
    const uint32_t oldRegs[6] = {Ctrl(0, 0, 0, kPd), 0, 0, 0, 0, 0};
    const uint32_t newRegs[6] = {Ctrl(32, 0, 9, kFrac | kForceLock | kPd | kReset), kCtrl2Default,
                                 kCtrl3Fractional, 1431655765, 0x00 | kWe, 0xF0 | kWe};
    m().Write(kOld, oldRegs, sizeof oldRegs);
    m().Write(kNew, newRegs, sizeof newRegs);
    m().trace().Clear();

    EXPECT_EQ(Call("ZorvCSL_PllSetRegsVal", {static_cast<uint32_t>(Idx(Pll::Sensor)), kOld, kNew}), 0u);

    EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Sensor, Ctrl(32, 0, 9, kFrac | kForceLock), 1431655765,
                                         kCtrl2Default, kCtrl3Fractional, 0x00, 0xF0, /*powerUp=*/true}));
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Sensor), 5000000u);
}

void RecordStackStore(uc_engine *, uc_mem_type, uint64_t, int, int64_t value, void *user)
{
    static_cast<std::vector<int32_t> *>(user)->push_back(static_cast<int32_t>(value));
}

// A wait is a volatile counter counted down from its count through 0, one pass per value: the
// counter's stores show every pass (the short wait: 4,096 passes, 0xFFF down to 0, then -1 ends
// the loop).
TEST_F(PllTest, WaitsCountDownFromTheirCountThroughZero)
{
    for (int32_t count : {0, 3, 0xFFF}) {
        SCOPED_TRACE(count);
        std::vector<int32_t> stores;
        uc_hook hook;
        ASSERT_EQ(uc_hook_add(m().uc(), &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&RecordStackStore),
                              &stores, m().Sym("__svc_stack_start"), m().Sym("__svc_stack_end") - 1),
                  UC_ERR_OK);
        Call("PllWait", {static_cast<uint32_t>(count)});
        uc_hook_del(m().uc(), hook);
        std::vector<int32_t> expected;
        for (int32_t v = count; v >= -1; v--) {
            expected.push_back(v);
        }
        EXPECT_EQ(stores, expected);
    }
}

TEST_F(PllTest, HdmiSequenceHasNoSettleWait)
{
    Call("ZorvRTSL_PllInit", {24000000, 0});
    WriteRct(Rct::Offsets(Pll::Hdmi).ctrl, Ctrl(24, 0, 1, kFrac));  // running
    m().trace().Clear();
    EXPECT_EQ(SetFreq(Pll::Hdmi, 297000000), 0u);
    EXPECT_EQ(waits_, (std::vector<uint32_t>{kShortWait, kShortWait})) << "the pre-scaler pulse only";
    EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Hdmi, Ctrl(24, 0, 1, kFrac | kForceLock), -1073741824,
                                         kCtrl2Video, kCtrl3Fractional}));
}

TEST_F(PllTest, RequestsWithinOneHertzOfTheStoredOutputChangeNothing)
{
    StartClocks();
    ASSERT_EQ(OutSlot(Pll::Core), 432000000u);
    for (uint32_t hz : {432000001u, 431999999u, 432000000u}) {
        m().trace().Clear();
        EXPECT_EQ(SetFreq(Pll::Core, hz), 0u);
        EXPECT_TRUE(m().trace().Accesses().empty()) << hz << " Hz touched the hardware";
    }
    m().trace().Clear();
    EXPECT_EQ(SetFreq(Pll::Core, 432000002), 0u);
    EXPECT_FALSE(RctWrites().empty()) << "2 Hz off programs the PLL";

    // SetFreq does not store the new output, so the same request programs again.
    for (int i = 0; i < 2; i++) {
        m().trace().Clear();
        SetFreq(Pll::Idsp, 250000000);
        EXPECT_FALSE(RctWrites().empty()) << "call " << i;
    }
    // Through a setter the read-back counts: 216 MHz is met exactly, 800 MHz reads 792 MHz.
    m().trace().Clear();
    Call("ZorvRTSL_PllSetCoreClk", {216000000});
    Call("ZorvRTSL_PllSetCoreClk", {216000000});
    m().trace().Clear();
    Call("ZorvRTSL_PllSetCoreClk", {216000000});
    EXPECT_TRUE(RctWrites().empty());
    for (int i = 0; i < 2; i++) {
        m().trace().Clear();
        Call("ZorvRTSL_PllSetCortexClk", {800000000});
        EXPECT_FALSE(RctWrites().empty()) << "call " << i;
        EXPECT_EQ(OutSlot(Pll::Cortex), 792000000u);
    }
}

// Post-divider k (in the post-scaler) and output divider Sout for chosen targets.
TEST_F(PllTest, PostDividerAndOutputDividerChoice)
{
    struct Row {
        const char *why;
        Pll pll;
        uint32_t target;
        int postDiv;  // k - 1; -1 where the PLL has no post-scaler
        uint32_t sout;
        uint32_t intProg;
    } rows[] = {
        {"125 MHz: k 1", Pll::Enet, 125000000, 0, 5, 30},
        {"124,999,999 Hz: k 2", Pll::Enet, 124999999, 1, 2, 30},
        {"7.8125 MHz: k 16", Pll::Enet, 7812500, 15, 5, 30},
        {"5 MHz: k 16, not 25", Pll::Enet, 5000000, 15, 9, 32},
        {"800 MHz: Sout 0", Pll::Ddrio, 800000000, -1, 0, 32},
        {"400 MHz: Sout 1", Pll::Ddrio, 400000000, -1, 1, 32},
        {"400,000,001 Hz: Sout 0", Pll::Ddrio, 400000001, -1, 0, 16},
        {"SD at 800 MHz: Sout 0", Pll::Sd, 800000000, -1, 0, 32},
        {"SD at 1.2 GHz: VCO at the target", Pll::Sd, 1200000000, -1, 0, 49},
        {"HDMI at 800 MHz: Sout 0", Pll::Hdmi, 800000000, -1, 0, 32},
    };
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(SetFreq(row.pll, row.target), 0u);
        const uint32_t ctrl = CtrlOf(row.pll);
        EXPECT_EQ(SoutOf(ctrl), row.sout);
        EXPECT_EQ(IntProgOf(ctrl), row.intProg);
        if (row.postDiv >= 0) {
            EXPECT_EQ(DivOf(Rct(Rct::Offsets(row.pll).postscaler)), static_cast<uint32_t>(row.postDiv));
        }
        Call("PLL_GetPllFreq", {static_cast<uint32_t>(Idx(row.pll))});
    }
}

// The coefficient record as both calculations fill it: Ratio (a double), then IntProg, Sdiv
// and Sout in bits 0-6, 7-10 and 11-14 of one 16-bit word.
TEST_F(PllTest, CoefficientRecordOfBothCalculations)
{
    constexpr uint32_t kRecord = 0x00081900;
    struct Row {
        const char *fn;
        uint32_t ref, target;
        double ratio;
        uint32_t intProg, sout;
    } rows[] = {
        {"ZorvRTSL_CalculatePllCoeff", 24000000, 264000000, 11.0, 32, 2},
        {"ZorvRTSL_CalculatePllCoeff", 24000000, 800000000, 33.0, 32, 0},
        {"ZorvRTSL_CalculatePllCoeff", 12000000, 135168000, 11.2, 55, 4},
        {"ZorvRTSL_CalculateHdmiPllCoeff", 24000000, 297000000, 12.5, 24, 1},
        {"ZorvRTSL_CalculateHdmiPllCoeff", 24000000, 1485000000, 62.0, 61, 0},
        // The smallest multiplier: a VCO of half the reference, 0.5 + 0.5, is 1 exactly.
        {"ZorvRTSL_CalculateHdmiPllCoeff", 1700000000, 850000000, 1.0, 0, 0},
        {"ZorvRTSL_CalculatePllCoeff", 1600000000, 400000000, 0.5, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fn << " " << row.target);
        m().Fill(kRecord, 0xFF, 16);
        EXPECT_EQ(Call(row.fn, {row.ref, row.target, kRecord}), 0u);
        double ratio;
        m().Read(kRecord, &ratio, sizeof ratio);
        uint16_t word;
        m().Read(kRecord + 8, &word, sizeof word);
        EXPECT_DOUBLE_EQ(ratio, row.ratio);
        EXPECT_EQ(word & 0x7Fu, row.intProg);
        EXPECT_EQ((word >> 7) & 0xFu, 0u) << "Sdiv";
        EXPECT_EQ((word >> 11) & 0xFu, row.sout);
    }
}

TEST_F(PllTest, SettersCapTheirTargets)
{
    struct Row {
        const char *setter;
        uint32_t arg;
        Pll pll;
        uint32_t intProg;
        uint32_t slot;
    } rows[] = {
        {"ZorvRTSL_PllSetCoreClk", 500000000, Pll::Core, 32, 792000000},      // asks 2 x 396 MHz
        {"ZorvRTSL_PllSetIdspClk", 600000000, Pll::Idsp, 20, 504000000},      // asks 504 MHz
        {"ZorvRTSL_PllSetCortexClk", 900000000, Pll::Cortex, 32, 792000000},  // asks 800 MHz
        // Capped before it is doubled (twice this request wraps to 200 MHz in 32 bits): it asks
        // 792 MHz again, which the core PLL already gives.
        {"ZorvRTSL_PllSetCoreClk", 2247483648u, Pll::Core, 32, 792000000},
    };
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setter);
        EXPECT_EQ(Call(row.setter, {row.arg}), 0u);
        EXPECT_EQ(IntProgOf(CtrlOf(row.pll)), row.intProg);
        EXPECT_EQ(SoutOf(CtrlOf(row.pll)), 0u);
        EXPECT_EQ(OutSlot(row.pll), row.slot);
    }
}

// A PLL in fractional mode loaded with a fraction of 0 leaves fractional mode for good.
TEST_F(PllTest, ExactIntegerTargetEndsFractionalMode)
{
    Call("ZorvRTSL_PllInit", {24000000, 0});
    const Rct::PllOffsets &o = Rct::Offsets(Pll::Hdmi);
    ASSERT_NE(CtrlOf(Pll::Hdmi) & kFrac, 0u);

    m().trace().Clear();
    EXPECT_EQ(SetFreq(Pll::Hdmi, 432000000), 0u);
    EXPECT_EQ(RctWrites(), ExpectedLoad({Pll::Hdmi, Ctrl(17, 0, 0, kFrac | kForceLock), 0,
                                         kCtrl2Video, kCtrl3Fractional, 0, 0, true, true}));
    EXPECT_EQ(CtrlOf(Pll::Hdmi) & kFrac, 0u);
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Hdmi), 432000000u);

    EXPECT_EQ(SetFreq(Pll::Hdmi, 297000000), 0u);
    EXPECT_EQ(Rct(o.ctrl3), kCtrl3Integer);
    EXPECT_EQ(CtrlOf(Pll::Hdmi) & kFrac, 0u);
    EXPECT_EQ(static_cast<int32_t>(Rct(o.fraction)), -1073741824) << "loaded all the same";
    EXPECT_EQ(Readout(Pll::Hdmi), 300000000u) << "no fractional part in integer mode";
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Hdmi), 300000000u);
}

// Targets whose settings do not fit their fields are refused with -1 before any register is
// touched, instead of loading the low bits of an output divider or multiplier.
TEST_F(PllTest, TargetsThatDoNotFitAreRefusedUntouched)
{
    struct Row {
        const char *why;
        Pll pll;
        uint32_t target;
        uint32_t presetOffset, presetValue;  // a register preset (0, 0: none)
        uint32_t refHz;                      // the PLL's reference entry (0: as initialised)
    } rows[] = {
        {"2.9 MHz: 16 x 2.9 MHz needs an output divider of 17", Pll::Sensor, 2900000, 0, 0, 0},
        {"above the VCO limit for a general PLL", Pll::Ddrio, 800000001, 0, 0, 0},
        {"HDMI at 40 MHz needs an output divider of 20", Pll::Hdmi, 40000000, 0, 0, 0},
        {"HDMI at 3.2 GHz needs a multiplier of 133", Pll::Hdmi, 3200000000u, 0, 0, 0},
        {"HDMI at 3.084 GHz needs a multiplier of 129 (128.5 rounds up)", Pll::Hdmi, 3084000000u, 0, 0, 0},
        {"a pre-scaler of 16 leaves 1.5 MHz: multiplier 450", Pll::Audio, 12288000, 0x060, 0xF0, 0},
        {"IDSP rounding up past a multiplier of 128", Pll::Idsp, 769500000, 0, 0, 6000000},
        {"no reference", Pll::Audio, 12288000, 0, 0, 0xFFFFFFFFu},
    };
    Call("ZorvRTSL_PllInit", {24000000, 0});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.presetOffset != 0) {
            PresetRct(row.presetOffset, row.presetValue);
        }
        if (row.refHz != 0) {
            SetRefSlot(row.pll, row.refHz == 0xFFFFFFFFu ? 0 : row.refHz);
        }
        const uint32_t before = CtrlOf(row.pll);
        m().trace().Clear();
        EXPECT_EQ(SetFreq(row.pll, row.target), kRefused);
        EXPECT_EQ(RctWrites(), std::vector<std::string>{});
        EXPECT_EQ(CtrlOf(row.pll), before);
        if (row.presetOffset != 0) {
            PresetRct(row.presetOffset, 0);
        }
        SetRefSlot(row.pll, 24000000);
    }

    // The edge that still fits: 16 x 3.125 MHz = 50 MHz, output divider 16.
    EXPECT_EQ(SetFreq(Pll::Sensor, 3125000), 0u);
    EXPECT_EQ(SoutOf(CtrlOf(Pll::Sensor)), 15u);
    EXPECT_EQ(Readout(Pll::Sensor), 3125000u);
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Sensor), 3125000u);

    // The largest multiplier, 128: HDMI at 3,083,999,999 Hz (128.49999996 x 24 MHz, rounded
    // down, the rest in the fraction), and the IDSP PLL rounding 127 up to 128 with a 6 MHz
    // reference (763.5 MHz: IntProg 126, a positive fraction, so 127; it runs at 768 MHz).
    EXPECT_EQ(SetFreq(Pll::Hdmi, 3083999999u), 0u);
    EXPECT_EQ(IntProgOf(CtrlOf(Pll::Hdmi)), 127u);
    EXPECT_EQ(SoutOf(CtrlOf(Pll::Hdmi)), 0u);
    EXPECT_EQ(static_cast<int32_t>(Rct(Rct::Offsets(Pll::Hdmi).fraction)), 2147483469);
    EXPECT_EQ(board().rct().PllOutputHz(Pll::Hdmi), 3083999999u);
    SetRefSlot(Pll::Idsp, 6000000);
    EXPECT_EQ(SetFreq(Pll::Idsp, 763500000), 0u);
    EXPECT_EQ(IntProgOf(CtrlOf(Pll::Idsp)), 127u);
    EXPECT_EQ(static_cast<int32_t>(Rct(Rct::Offsets(Pll::Idsp).fraction)), 1073741824);
    EXPECT_EQ(Readout(Pll::Idsp), 768000000u);
}

}  // namespace

// Fuzzing of fwprog-host's input at a modest count (fwprog-hostfuzz runs a large one): the plan
// parser in process, and the tool as a subprocess for each kind of input. A refused input must
// get exit status 2, one line on stderr naming it, nothing run and no file touched; an accepted one
// must run to its summary. The cases run the firmware without payload, so a run is short.
#include <gtest/gtest.h>

#include "Firmware.h"
#include "HostFuzz.h"

namespace {

using hostfuzz::Kind;

std::string Listed(const std::vector<std::string> &lines)
{
    std::string s;
    for (size_t i = 0; i < lines.size() && i < 20; i++) {
        s += lines[i] + "\n";
    }
    return s;
}

TEST(HostFuzzParser, PlansAreParsedAsTheySayOrRefusedOnOneLineNamingTheItem)
{
    const hostfuzz::ParserFigures f = hostfuzz::FuzzParser(20240601, 40000);
    EXPECT_EQ(f.violations, 0u) << Listed(f.examples);
    // The generator reaches both sides of the parser, or the test would prove little.
    EXPECT_GT(f.accepted, f.cases / 5);
    EXPECT_GT(f.refused, f.cases / 5);
}

class HostFuzzTool : public testing::TestWithParam<Kind> {};

TEST_P(HostFuzzTool, EveryCaseIsRefusedCleanlyOrRunsToItsSummary)
{
    hostfuzz::Setup setup;
    setup.tool = fwtest::HostTool();
    setup.bin = FWPROG_VARIANT_NONE_BIN;
    setup.elf = FWPROG_VARIANT_NONE_ELF;
    // Cases 0-47 of this kind; a failure names the case, which fwprog-hostfuzz --kinds KIND
    // --first N --count 1 --seed 7 --verbose replays.
    const hostfuzz::Figures f = hostfuzz::FuzzHostTool(setup, 7, 0, 48, 2, {GetParam()});
    EXPECT_EQ(f.Total(&hostfuzz::KindFigures::violations), 0u) << Listed(f.violations);
    EXPECT_EQ(f.Total(&hostfuzz::KindFigures::cases), 48u);
    // Each kind mixes refusals with accepted runs (the plan kinds by what the parser says).
    EXPECT_GT(f.Total(&hostfuzz::KindFigures::refused), 0u);
    EXPECT_GT(f.Total(&hostfuzz::KindFigures::accepted), 0u) << hostfuzz::FormatFigures(f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostFuzzTool, testing::ValuesIn(hostfuzz::AllKinds()),
                         [](const testing::TestParamInfo<Kind> &info) {
                             std::string name;
                             for (const char *c = hostfuzz::KindName(info.param); *c; c++) {
                                 if (*c != '-') {
                                     name += name.empty() || c[-1] == '-' ? static_cast<char>(std::toupper(*c)) : *c;
                                 }
                             }
                             return name;
                         });

}  // namespace

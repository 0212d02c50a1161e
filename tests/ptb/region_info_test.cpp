// The twelve load-region constants the build generates for the meta record: the values of the
// carried system software by default, and a zero value as a zero-initialised variable (placed
// among the variables the start-up clears) rather than a constant in the loaded image.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "PtbTest.h"

namespace {

using namespace ptbtest;

class RegionInfoTest : public PtbTest {};

TEST_F(RegionInfoTest, DefaultsAndZeroInitialisedZeros)
{
    struct Constant {
        const char *name;
        uint32_t value;
    } constants[] = {
        {"Region0RoBase", 0xA0001000},  {"Region0RoLength", 0x4822F4}, {"Region0RwBase", 0xA04A9000},
        {"Region0RwLength", 0x6E03C},   {"Region5RoBase", 0xA0483300}, {"Region5RoLength", 0},
        {"Region5RwBase", 0xA0517040},  {"Region5RwLength", 0},        {"LinkerStubBase", 0xA03ACEF0},
        {"LinkerStubLength", 0x48},     {"DspBufBase", 0xA0484000},    {"DspBufLength", 0x24A78},
    };
    // Memory the host does not load keeps what it held: a zero that is not cleared shows.
    const auto dirty = [&](board::Machine &m) {
        for (const Constant &c : constants) {
            if (c.value == 0) {
                m.Write32(m.Sym(c.name), 0xDEADBEEF);
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(StartBoard("", {}, dirty, false));

    const uint32_t bssStart = m().Sym("__bss_start"), bssEnd = m().Sym("__bss_end");
    const uint32_t imageEnd = m().Sym("__END_FIRMWARE_IMAGE__");
    for (const Constant &c : constants) {
        SCOPED_TRACE(c.name);
        const board::Symbol s = *m().FindSymbol(c.name);
        EXPECT_EQ(s.size, 4u);
        EXPECT_EQ(m().Read32(s.value), c.value);
        if (c.value == 0) {
            EXPECT_GE(s.value, bssStart);
            EXPECT_LT(s.value, bssEnd);
        } else {
            EXPECT_LT(s.value, imageEnd) << "a constant of the loaded image";
        }
    }
}

// The generation itself, in a project of its own that includes only the build's fragment: each
// FWPROG_ setting becomes its constant, a 0 becomes a zero-initialised variable, and a value that
// is no 32-bit number stops the configure and names the setting.
TEST(RegionInfoBuild, SettingsBecomeTheConstants)
{
    namespace fs = std::filesystem;
    const fs::path fragment =
        fs::path(__FILE__).parent_path() / "../../firmware/ssp/fwprog/RegionInfo.cmake";
    const fs::path dir = fs::path(testing::TempDir()) / ("region_info_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\n"
                                          << "project(region_info NONE)\n"
                                          << "include(\"" << fs::canonical(fragment).string() << "\")\n";
    auto configure = [&](const std::string &settings, std::string *output) {
        fs::remove_all(dir / "build");
        return fwtest::RunCommand("cmake -S " + dir.string() + " -B " + (dir / "build").string() + " " +
                                      settings + " 2>&1",
                                  output);
    };

    std::string output;
    ASSERT_EQ(configure("-DFWPROG_REGION5_RO_LENGTH=0x10 -DFWPROG_DSP_BUF_BASE=0 "
                        "-DFWPROG_LINKER_STUB_LENGTH=4294967295 -DFWPROG_REGION0_RW_LENGTH=1000",
                        &output),
              0)
        << output;
    std::stringstream source;
    source << std::ifstream(dir / "build/ssp/fwprog/ZorvFwLoader_RegionInfo.cpp").rdbuf();
    const std::string text = source.str();
    for (const char *line : {
             "extern const UINT32 Region5RoLength = 0x10u;",
             "UINT32 DspBufBase;",
             "extern const UINT32 LinkerStubLength = 0xffffffffu;",
             "extern const UINT32 Region0RwLength = 0x3e8u;",
             "extern const UINT32 Region0RoBase = 0xa0001000u;",  // a default
             "UINT32 Region5RwLength;",                           // a default 0
         }) {
        EXPECT_THAT(text, testing::HasSubstr(line));
    }

    for (const char *bad : {"0x100000000", "12abc", "-1", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(configure(std::string("-DFWPROG_DSP_BUF_LENGTH=") + bad, &output), 0);
        EXPECT_THAT(output, testing::HasSubstr("FWPROG_DSP_BUF_LENGTH"));
        output.clear();
    }
    fs::remove_all(dir);
}

}  // namespace

// The twelve load-region constants the build generates for the meta record: the values of the
// carried system software by default, and a zero value as a zero-initialised variable (placed
// among the variables the start-up clears) rather than a constant in the loaded image.
#include <gmock/gmock.h>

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

}  // namespace

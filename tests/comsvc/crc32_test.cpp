// CRC-32 (IEEE 802.3 / zlib) computed by the firmware on the board, against known values and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "Firmware.h"

namespace {

constexpr uint32_t kBuffer = 0x01000000;  // free DRAM between the stacks and the result record

class Crc32Test : public fwtest::FirmwareTest {
protected:
    uint32_t Crc(const void *data, uint32_t size)
    {
        m().Write(kBuffer, data, size);
        return m().Call("ZorvUtility_Crc32", {kBuffer, size});
    }
};

TEST_F(Crc32Test, KnownValues)
{
    // The CRC-32/ISO-HDLC catalogue check value and the usual "abc" value.
    const struct {
        std::string input;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"abc", 0x352441C2u},
        {"a", 0xE8B7BE43u},
    };
    Boot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Crc(c.input.data(), static_cast<uint32_t>(c.input.size())), c.crc);
    }
}

TEST_F(Crc32Test, SizeZeroIsZeroAndReadsNothing)
{
    Boot();
    // An address nothing claims: a read would end the call with a bus error.
    EXPECT_EQ(m().Call("ZorvUtility_Crc32", {0xDEAD0000u, 0}), 0u);
}

TEST_F(Crc32Test, LongRandomBufferMatchesZlib)
{
    std::mt19937 rng(20261218);
    std::vector<uint8_t> data(3 * 1024 * 1024 + 7);
    for (auto &b : data) {
        b = static_cast<uint8_t>(rng());
    }
    Boot();
    EXPECT_EQ(Crc(data.data(), static_cast<uint32_t>(data.size())),
              static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
}

TEST_F(Crc32Test, TableHoldsTheReflectedPolynomialEntries)
{
    const uint32_t table = m().Sym("_ZorvCrc32Table");
    EXPECT_EQ(m().FindSymbol("_ZorvCrc32Table")->size, 1024u);
    EXPECT_EQ(m().Read32(table + 4 * 1), 0x77073096u);
    EXPECT_EQ(m().Read32(table + 4 * 128), 0xEDB88320u);
    EXPECT_EQ(m().Read32(table + 4 * 255), 0x2D02EF8Du);
}

}  // namespace

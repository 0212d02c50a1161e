// The controller's BCH code (t = 6 over a 512-byte sector plus chunk bytes 1-5): what it corrects,
// what it refuses, and the erased sector it cannot tell from garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include "fio/Bch.h"

namespace {

using board::Bch;

struct Sector {
    std::array<uint8_t, Bch::kSectorBytes> main{};
    std::array<uint8_t, Bch::kChunkBytes> chunk{};

    // Compares all bytes, chunk byte 0 and the parity included, so a stray change anywhere in the
    // sector shows up.
    bool operator==(const Sector &) const = default;

    // Works by XOR, so flipping the same bit twice restores it.
    void Flip(uint32_t codewordBit)
    {
        const Bch::BitPlace p = Bch::Place(codewordBit);
        (p.inMain ? main.data() : chunk.data())[p.byte] ^= p.mask;
    }
};

// Encode runs last because the parity must match the final data. Chunk byte 0 stays random, as the
// code does not cover it.
Sector RandomProgrammedSector(std::mt19937 &rng)
{
    Sector s;
    for (auto &b : s.main) {
        b = static_cast<uint8_t>(rng());
    }
    for (auto &b : s.chunk) {
        b = static_cast<uint8_t>(rng());
    }
    Bch::Get().Encode(s.main.data(), s.chunk.data());
    return s;
}

// The set drops repeats and the loop draws on until n different positions are held; a repeated bit
// would undo its own flip and leave fewer errors than the test claims. n must not exceed
// kCodeBits, or the loop would not end.
std::vector<uint32_t> DistinctBits(std::mt19937 &rng, int n)
{
    std::set<uint32_t> bits;
    while (static_cast<int>(bits.size()) < n) {
        bits.insert(rng() % Bch::kCodeBits);
    }
    return {bits.begin(), bits.end()};
}

// Flips the bits, decodes, and checks the sector came back whole.
void ExpectCorrected(const Sector &good, const std::vector<uint32_t> &bits)
{
    Sector s = good;
    for (uint32_t b : bits) {
        s.Flip(b);
    }
    // Decode repairs the buffers in place, so the sector itself is compared afterwards as well as
    // the reported count.
    const Bch::Result r = Bch::Get().Decode(s.main.data(), s.chunk.data());
    EXPECT_EQ(r.outcome, Bch::Outcome::Corrected);
    EXPECT_EQ(r.bitsCorrected, static_cast<int>(bits.size()));
    EXPECT_TRUE(s == good) << "the corrected sector differs from the programmed one";
}

TEST(Bch, CleanSectorDecodesCleanAndParityByteSixIsNeverErased)
{
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; trial++) {
        Sector s = RandomProgrammedSector(rng);
        // Byte 6 set to 0xFF is what an erased sector shows, so a programmed one must differ
        // there.
        ASSERT_NE(s.chunk[Bch::kParityOffset], 0xFF);
        const Sector copy = s;
        EXPECT_EQ(Bch::Get().Decode(s.main.data(), s.chunk.data()).outcome, Bch::Outcome::Clean);
        EXPECT_TRUE(s == copy);
    }
    // All-0xFF data programmed with ECC is a programmed sector: its byte 6 must not look erased.
    Sector ones;
    ones.main.fill(0xFF);
    ones.chunk.fill(0xFF);
    Bch::Get().Encode(ones.main.data(), ones.chunk.data());
    EXPECT_NE(ones.chunk[Bch::kParityOffset], 0xFF);
    EXPECT_EQ(Bch::Get().Decode(ones.main.data(), ones.chunk.data()).outcome, Bch::Outcome::Clean);
}

TEST(Bch, UpToSixRandomFlipsAreCorrected)
{
    std::mt19937 rng(2);
    for (int flips = 1; flips <= Bch::kT; flips++) {
        for (int trial = 0; trial < 300; trial++) {
            SCOPED_TRACE(testing::Message() << flips << " flips, trial " << trial);
            ExpectCorrected(RandomProgrammedSector(rng), DistinctBits(rng, flips));
        }
    }
}

TEST(Bch, WorstCasePositionsAreCorrected)
{
    // Codeword bits run through main, then chunk bytes 1-5, then parity. The spare part starts at
    // 8 * 512 = 4096 and its 40 bits end at 4135, which is firstSpare + 39, so parity begins at
    // 4136.
    const uint32_t last = Bch::kCodeBits - 1;
    const uint32_t firstParity = Bch::kDataBits;
    const uint32_t firstSpare = 8 * Bch::kSectorBytes;  // chunk byte 1, MSB
    struct Case {
        const char *name;
        std::vector<uint32_t> bits;
    } cases[] = {
        {"first bit", {0}},
        {"last bit", {last}},
        {"first and last", {0, last}},
        {"six parity bits", {firstParity, firstParity + 1, firstParity + 30, last - 2, last - 1, last}},
        {"burst across the data/parity seam", {firstParity - 3, firstParity - 2, firstParity - 1,
                                               firstParity, firstParity + 1, firstParity + 2}},
        {"protected spare bytes", {firstSpare, firstSpare + 7, firstSpare + 8, firstSpare + 39}},
        {"six adjacent main bits", {100, 101, 102, 103, 104, 105}},
        {"ends and parity", {0, 1, firstParity, last - 1, last, 2048}},
    };
    std::mt19937 rng(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCorrected(RandomProgrammedSector(rng), c.bits);
        Sector zeros;  // and on the all-zero codeword, whose parity is all zero
        Bch::Get().Encode(zeros.main.data(), zeros.chunk.data());
        ExpectCorrected(zeros, c.bits);
    }
}

TEST(Bch, BadBlockByteIsOutsideTheCode)
{
    std::mt19937 rng(4);
    Sector s = RandomProgrammedSector(rng);
    // Inverts eight bits, more than the six the code can correct, so a Clean result shows that the
    // byte is not covered at all.
    s.chunk[0] ^= 0xFF;
    const Sector copy = s;
    EXPECT_EQ(Bch::Get().Decode(s.main.data(), s.chunk.data()).outcome, Bch::Outcome::Clean);
    EXPECT_TRUE(s == copy);
}

// Correcting six errors does not in general guarantee detecting seven, since such a pattern can
// lie within six flips of another codeword. The fixed seed keeps the 1000 patterns the same from
// run to run.
TEST(Bch, SevenFlipsAreReportedUncorrectableAndLeftUntouched)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 1000; trial++) {
        SCOPED_TRACE(trial);
        Sector s = RandomProgrammedSector(rng);
        for (uint32_t b : DistinctBits(rng, Bch::kT + 1)) {
            s.Flip(b);
        }
        // Taken after the flips: a failed decode must hand back the data as received, errors
        // included.
        const Sector received = s;
        ASSERT_EQ(Bch::Get().Decode(s.main.data(), s.chunk.data()).outcome, Bch::Outcome::Failed);
        ASSERT_TRUE(s == received) << "a failed decode changed the data";
    }
}

// All 0xFF is not a codeword, because encoding 0xFF data gives a parity byte 6 other than 0xFF. A
// reader therefore has to recognise erased sectors by other means than the decode outcome.
TEST(Bch, ErasedSectorIsUncorrectableAndUntouched)
{
    Sector erased;
    erased.main.fill(0xFF);
    erased.chunk.fill(0xFF);
    Sector s = erased;
    EXPECT_EQ(Bch::Get().Decode(s.main.data(), s.chunk.data()).outcome, Bch::Outcome::Failed);
    EXPECT_TRUE(s == erased);
}

}  // namespace

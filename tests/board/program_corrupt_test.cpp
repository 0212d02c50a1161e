// The `program-corrupt` fault: main byte 0 of a page arrives at the device with bit 0 inverted,
// and the controller computes its ECC over the changed byte, so the page reads back clean and
// different from what was sent. Driven from host C++ with the driver's register sequences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "Board.h"
#include "fio_host_driver.h"
#include "nand/Faults.h"

namespace {

using namespace fiotest;
using testing::HasSubstr;
namespace nand = board::nand;

// The buffers lie 0x80000 bytes apart, far more than the 2048 bytes of a page, so no transfer here
// runs into the next one.
constexpr uint32_t kMainBuf = 0x00400000;
constexpr uint32_t kSpareBuf = 0x00480000;
constexpr uint32_t kReadMain = 0x00500000;
constexpr uint32_t kReadSpare = 0x00580000;

board::BoardOptions Plan(const char *plan)
{
    board::BoardOptions o;
    o.faultPlan = plan;
    return o;
}

// The same seed gives the same bytes on every run, since the output of std::mt19937 is fixed by
// the standard.
std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

TEST(ProgramCorruptFault, ThePageReadsBackCleanButWithByteZeroChanged)
{
    board::Board b(Plan("program-corrupt=60:5"));
    HostDriver d(b);
    d.BringUp();
    board::Machine &m = b.machine();

    // Page 4 is the control: it is not in the plan and must come back unchanged. Seeding with the
    // page number gives the two pages different data.
    for (uint32_t page : {4u, 5u}) {
        SCOPED_TRACE(page);
        const std::vector<uint8_t> main = Random(2048, page), spare(64, 0xFF);
        m.Write(kMainBuf, main.data(), main.size());
        m.Write(kSpareBuf, spare.data(), spare.size());
        const Completion p = d.Transfer(true, kAreaMainEcc, {60, page, 1}, {kMainBuf, 0, 2048, 0});
        EXPECT_EQ(p.nandStatus & 0xFF, 0xE0u) << "the program itself reports success";
        EXPECT_EQ(p.eccRpt, 0u);

        // Reading into a buffer of its own keeps the comparison from passing on the bytes still
        // lying in kMainBuf.
        const Completion r = d.Transfer(false, kAreaMainEcc, {60, page, 1}, {kReadMain, 0, 2048, 0});
        EXPECT_EQ(r.eccRpt, 0u) << "clean: the ECC covers the byte as the device received it";
        std::vector<uint8_t> expected = main;
        if (page == 5) {
            expected[0] ^= 0x01;
        }
        EXPECT_EQ(m.ReadBytes(kReadMain, 2048), expected);
    }
    // Two programs and two reads ran, but only the program of page 5 counts.
    EXPECT_EQ(b.nand().faults().Counts().programCorrupt, 1u);
}

TEST(ProgramCorruptFault, PlanSyntax)
{
    nand::Faults f = nand::Faults::Parse("program-corrupt=7:1,8:63");
    EXPECT_TRUE(f.CorruptsProgram(7, 1));
    EXPECT_TRUE(f.CorruptsProgram(8, 63));
    EXPECT_FALSE(f.CorruptsProgram(7, 2));
    // One count for each query that answered true; the miss on 7:2 adds none.
    EXPECT_EQ(f.Counts().programCorrupt, 2u);
    EXPECT_FALSE(f.ProgramFails(7, 1)) << "the program itself does not fail";

    // A missing page, then a page and a block each one past the last valid value, 63 and 1023.
    for (const char *bad : {"program-corrupt=7", "program-corrupt=7:64", "program-corrupt=1024:0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(nand::Faults::Parse(bad), std::invalid_argument);
    }
}

}  // namespace

// Fault plan syntax: what a plan sets up, the transfers its DMA errors hit, the reproducible random
// mix, and the clear refusal of a malformed plan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "nand/Faults.h"

namespace {

using board::nand::Faults;
using testing::HasSubstr;

TEST(NandFaultPlan, ItemsSetUpWhatTheyName)
{
    // The two literals join into one plan. The leading space, the spaces round the first semicolon
    // and the closing semicolon must be tolerated, and dma may appear twice with different kinds.
    Faults f = Faults::Parse(" bad=5,77 ; marked=9;erase-fail=300;program-fail=400:3,400:4;"
                             "flip=410:7:2x3;wp;busy;dma=read-error:2;dma=addr-error:1;fdma=mem-error:1;");
    EXPECT_TRUE(f.IsBad(5));
    EXPECT_TRUE(f.IsBad(77));
    // A marked block is held apart from the bad ones: 9 shows up in MarkedBlocks() and not through
    // IsBad().
    EXPECT_FALSE(f.IsBad(9));
    EXPECT_EQ(f.MarkedBlocks(), (std::set<uint32_t>{9}));
    EXPECT_TRUE(f.WriteProtected());
    EXPECT_TRUE(f.Busy());
    EXPECT_TRUE(f.EraseFails(300));
    EXPECT_FALSE(f.EraseFails(299));
    EXPECT_TRUE(f.ProgramFails(400, 3));
    EXPECT_TRUE(f.ProgramFails(400, 4));
    EXPECT_FALSE(f.ProgramFails(400, 5));

    // The next N transfers, each kind counted on its own.
    const board::nand::DmaFaults t1 = f.NextTransfer(true), t2 = f.NextTransfer(false),
                                 t3 = f.NextTransfer(true);
    // Each NextTransfer call uses up one transfer of every kind still pending. read-error:2
    // therefore covers t1 and t2, while the two counts of 1 are spent on t1, which leaves t3 with
    // nothing.
    EXPECT_TRUE(t1.readError && t1.addrError && t1.memError);
    EXPECT_TRUE(t2.readError && !t2.addrError && !t2.memError);
    EXPECT_FALSE(t3.Any());
    EXPECT_EQ(f.Counts().dmaReadError, 2u);
    EXPECT_EQ(f.Counts().dmaAddrError, 1u);
    EXPECT_EQ(f.Counts().fdmaMemError, 1u);
    EXPECT_EQ(f.Counts().eraseFail, 1u);
    EXPECT_EQ(f.Counts().programFail, 2u);
    // 2 + 1 + 1 for the transfers, 1 for the erase and 2 for the programs. Queries that answered
    // false add nothing, nor do those for bad blocks, wp and busy.
    EXPECT_EQ(f.Counts().Total(), 7u);
}

TEST(NandFaultPlan, EmptyPlanIsHealthy)
{
    Faults f = Faults::Parse("");
    EXPECT_FALSE(f.WriteProtected() || f.Busy() || f.EraseFails(0) || f.ProgramFails(0, 0));
    EXPECT_FALSE(f.NextTransfer(true).Any());
    EXPECT_EQ(f.Counts().Total(), 0u);
}

// The decisions of a random plan over a fixed sequence of operations.
std::string RandomTrace(const std::string &plan)
{
    Faults f = Faults::Parse(plan);
    std::string trace;
    // Three decisions per round give 1200 characters. The modulo keeps the page within 0 to 63;
    // the block never reaches 1024 here.
    for (uint32_t i = 0; i < 400; i++) {
        trace += f.EraseFails(i % 1024) ? 'E' : '.';
        trace += f.ProgramFails(i % 1024, i % 64) ? 'P' : '.';
        trace += f.NextTransfer(i % 2 == 0).Any() ? 'D' : '.';
    }
    return trace;
}

TEST(NandFaultPlan, RandomPlanIsReproducibleFromItsSeed)
{
    const std::string a = RandomTrace("random=42:0.05");
    EXPECT_EQ(a, RandomTrace("random=42:0.05"));
    EXPECT_NE(a, RandomTrace("random=43:0.05"));
    const size_t fired = a.size() - static_cast<size_t>(std::count(a.begin(), a.end(), '.'));
    EXPECT_GT(fired, 20u);  // about 60 expected of 1200
    EXPECT_LT(fired, 120u);
    // Rate 0 is accepted and never fires: the trace is all dots, for which find_first_not_of
    // returns npos.
    EXPECT_EQ(RandomTrace("random=42:0").find_first_not_of('.'), std::string::npos);
}

TEST(NandFaultPlan, MalformedPlansAreRefusedNamingTheProblem)
{
    // The sum cases use items that are each in range alone: 4000 + 97 = 4097 is one over 512 * 8 =
    // 4096, and 40 + 33 = 73 is one over 9 * 8 = 72.
    struct Case {
        const char *plan;
        const char *message;  // part of the refusal
    } cases[] = {
        {"frobnicate", "unknown fault \"frobnicate\""},
        {"bad=", "needs a list of values"},
        {"bad=5,x", "block \"x\" is not a decimal number"},
        {"bad=1024", "block 1024 is outside 0 to 1023"},   // 1024 blocks
        {"bad=-1", "is not a decimal number"},
        {"program-fail=400", "is not of the form BLOCK:PAGE"},
        {"program-fail=400:64", "page 64 is outside 0 to 63"},
        {"flip=410:7:2", "is not of the form SECTORxBITS"},
        {"flip=410:7:4x3", "sector 4 is outside 0 to 3"},   // four 512-byte sectors
        {"flip=410:7:1x0", "bit count 0 is outside 1 to 4096"},
        {"flip=410:7:1x4000,410:7:1x97", "flips of sector 1 add up to more than 4096 bits"},
        {"ecc-flip=410:7:1x73", "bit count 73 is outside 1 to 72"},   // 9 parity-only bytes
        {"ecc-flip=410:7:0x40,410:7:0x33", "flips of sector 0 add up to more than 72 bits"},
        {"wp=1", "takes no value"},
        {"dma=write-error:1", "unknown controller DMA error"},
        {"dma=read-error:0", "transfer count 0 is outside"},
        {"dma=read-error", "is not of the form"},
        {"fdma=addr-error:1", "unknown kind \"addr-error\""},
        {"random=7", "is not of the form SEED:RATE"},
        {"random=7:1.5", "rate \"1.5\" is not a number from 0 to 1"},
        {"random=7:x", "rate \"x\""},
        {"bad=5;marked=5", "block 5 cannot be both bad and marked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        try {
            Faults::Parse(c.plan);
            // Records the failure without leaving the loop, so the remaining plans still run. An
            // exception of another type is not caught here and ends the test as failed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

}  // namespace

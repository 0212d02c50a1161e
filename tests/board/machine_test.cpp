// The board core: strict bus, call by name, and how a run ends.
#include <gtest/gtest.h>

#include "Firmware.h"
#include "RegisterBlock.h"

namespace {

using board::Ended;

constexpr uint32_t kScratch = 0x01000000;
constexpr uint32_t kTestBlock = 0xD0000000;  // an address no model of the board uses

// A block with one register at offset 0 and nothing else.
class OneRegister : public board::RegisterBlock {
public:
    OneRegister() : RegisterBlock("TestBlock", 0x1000) { Define(0, "Only", 0x11223344); }
};

class MachineTest : public fwtest::FirmwareTest {
protected:
    void SetUp() override
    {
        m().bus().Map(kTestBlock, 0x1000, block_);
        m().trace().Enable(true);
        Boot();
    }
    OneRegister block_;
};

TEST_F(MachineTest, AccessNothingClaimsEndsTheRunWithABusErrorNamingTheAddress)
{
    // The CRC-32 routine reads its buffer byte by byte: aim it at addresses outside every model.
    const struct {
        uint32_t address;
        uint32_t size;
        const char *expect;
    } cases[] = {
        {0xE0F00000, 4, "read of 0xE0F00000"},                       // no model maps this page
        {kTestBlock, 8, "read of 0xD0000004 (1 bytes): TestBlock"},  // undefined register
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect);
        const board::RunResult r = m().TryCall("ZorvUtility_Crc32", {c.address, c.size});
        EXPECT_EQ(r.ended, Ended::BusError);
        EXPECT_NE(r.detail.find(c.expect), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find("ZorvUtility_Crc32"), std::string::npos) << "names where: " << r.detail;
    }
}

TEST_F(MachineTest, ClaimedRegisterIsReadAndWrittenThroughTheTraceWithByteLanes)
{
    m().trace().Clear();
    // Four byte reads of the one register, as the CRC-32 routine does them.
    m().Call("ZorvUtility_Crc32", {kTestBlock, 4});
    const auto &reads = m().trace().Accesses();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0], (board::BusAccess{false, kTestBlock, 0x44, 1}));
    EXPECT_EQ(reads[3], (board::BusAccess{false, kTestBlock + 3, 0x11, 1}));

    // A block copy writes eight words: the first lands, the second has no register.
    m().Write(kScratch, std::vector<uint32_t>(8, 0xCAFEF00D).data(), 32);
    const board::RunResult r = m().TryCall("ZorvMemcpy_32to32", {kTestBlock, kScratch, 32});
    EXPECT_EQ(r.ended, Ended::BusError);
    EXPECT_NE(r.detail.find("write of 0xCAFEF00D to 0xD0000004"), std::string::npos) << r.detail;
    EXPECT_EQ(block_.Get(0), 0xCAFEF00Du);
    EXPECT_EQ(board::FormatAccess(m().trace().Accesses()[4]), "W 0xD0000000 0xCAFEF00D 4");
}

TEST_F(MachineTest, RegisterTableKeepsReadOnlyBitsAndRefusesUndefinedOffsets)
{
    board::RegisterBlock regs("Regs", 0x100);
    int writes = 0;
    regs.Define(0x10, "Ctrl", 0xA0000000u, 0x0000FFFFu).onWrite = [&](board::Register &, uint32_t old) {
        EXPECT_EQ(old, 0xA0000000u);
        writes++;
    };
    EXPECT_TRUE(regs.Write(0x10, 0xFFFF1234u, 4));
    EXPECT_EQ(regs.Get(0x10), 0xA0001234u) << "bits outside the writable mask keep their value";
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(regs.Read(0x11, 1), std::optional<uint32_t>(0x12u));
    EXPECT_FALSE(regs.Read(0x14, 4)) << "no register at 0x14";
    EXPECT_FALSE(regs.Write(0x12, 0, 4)) << "a misaligned word access";
    regs.Reset();
    EXPECT_EQ(regs.Get(0x10), 0xA0000000u);
    EXPECT_THROW(m().bus().Map(kTestBlock + 0x800, 0x100, regs), std::invalid_argument)
        << "overlapping ranges are refused";
}

TEST_F(MachineTest, CallPassesStackArgumentsAndReturnsR0)
{
    // The print entry returns 0 whatever it is given; the console capture reads arguments 5 and 6
    // from the stack where Call placed them.
    constexpr uint32_t kFormat = kScratch;
    m().Write(kFormat, "%d %d %d %d %d %d", 18);
    EXPECT_EQ(m().Call("ZorvNonOS_UartPrintf", {kFormat, 1, 2, 3, 4, 5, 6}), 0u);
    EXPECT_EQ(m().Console().back(), "1 2 3 4 5 6");
    EXPECT_EQ(m().Call("ZorvUtility_Crc32", {kFormat, 0}), 0u);
    EXPECT_THROW(m().Call("NoSuchFunction"), std::runtime_error);
}

TEST_F(MachineTest, RunEndsAreToldApart)
{
    // Little programs in free DRAM: a spin loop and an undefined instruction.
    m().Write32(kScratch, 0xEAFFFFFE);      // b .
    m().Write32(kScratch + 8, 0xE7F000F0);  // udf #0

    uint32_t r0;
    EXPECT_EQ(m().TryCall("ZorvHalt").ended, Ended::Halt);
    const board::RunResult bkpt = m().TryCall("Undefined_Addr");
    EXPECT_EQ(bkpt.ended, Ended::Exception);
    EXPECT_NE(bkpt.detail.find("breakpoint"), std::string::npos) << bkpt.detail;
    EXPECT_NE(bkpt.detail.find("Undefined_Addr"), std::string::npos) << bkpt.detail;
    EXPECT_EQ(m().TryCallAt(kScratch + 8, {}, &r0).ended, Ended::Exception);

    m().budget().instructions = 5000;
    const board::RunResult spin = m().TryCallAt(kScratch);
    EXPECT_EQ(spin.ended, Ended::Budget);
    EXPECT_GE(spin.instructions, 5000u);
    m().budget().instructions = 0;
    m().budget().timeoutUs = 20'000;
    EXPECT_EQ(m().TryCallAt(kScratch).ended, Ended::Budget) << "bounded by time as well";
}

TEST(MachineRun, WholeImageEndsWithTheJumpToZero)
{
    // The build without payload: a raw image and its symbols make a run, whatever it carries.
    board::Board b;
    b.machine().LoadRaw(FWPROG_VARIANT_NONE_BIN);
    b.machine().LoadSymbols(FWPROG_VARIANT_NONE_ELF);
    const board::RunResult r = b.machine().Run();
    EXPECT_EQ(r.ended, Ended::JumpToZero) << r.detail;
    EXPECT_EQ(r.pc, 0u);
    EXPECT_GT(r.instructions, 0u);
}

}  // namespace

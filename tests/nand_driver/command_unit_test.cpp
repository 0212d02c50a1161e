// The NAND command unit: BCH switching, the command-done and status waits, reset, read ID,
// block erase and the page control words, asserted on the bus trace.
#include <gmock/gmock.h>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAre;
using testing::ElementsAreArray;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class CommandUnitTest : public NandDriverTest {
protected:
    void SetUp() override
    {
        NandDriverTest::SetUp();
        BringUp();
        m().trace().Clear();
    }

    // Makes the unit look busy for `reads` reads of a register: the firmware must keep polling.
    void SlowRegister(uint32_t offsetInUnit, int reads, uint32_t busyValue)
    {
        SlowRegister(board().flash().nandUnit(), offsetInUnit, reads, busyValue);
    }
    void SlowRegister(board::RegisterBlock &block, uint32_t offset, int reads, uint32_t busyValue)
    {
        board::Register &r = block.At(offset);
        auto left = std::make_shared<int>(reads);
        r.onRead = [left, busyValue](board::Register &reg) -> uint32_t {
            if (*left > 0) {
                --*left;
                return busyValue;
            }
            return reg.value;
        };
    }
    int Reads(uint32_t address)
    {
        int n = 0;
        for (const board::BusAccess &a : m().trace().Accesses()) {
            n += (!a.write && a.address == address) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(CommandUnitTest, BchEnableWritesTheRegistersInTheirOrder)
{
    struct Case {
        uint32_t eccBits, spareSize;
        uint32_t fioCtrlBefore;
        Writes writes;  // ExtCtrl (128-byte spare only), FIO DsmCtrl, FioCtrl, FDMA DsmCtrl
    };
    const Case cases[] = {
        // 6 bits, 64-byte spare: bits 2, 4, 6 set, bit 5 cleared, bit 3 (StopOnError) kept.
        {6, 64, 0x2A, {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x5E}, {kFdmaDsmCtrl, 0x80000094}}},
        {6, 64, 0x00, {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000094}}},
        // 8 bits, 128-byte spare: SpareDouble first, 32-byte chunks, bits 2, 4, 5, 6.
        {8, 128, 0x00,
         {{kNandExtCtrl, 0x1}, {kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x74}, {kFdmaDsmCtrl, 0x80000095}}},
        // 6 bits, 128-byte spare: the 32-byte chunks of the spare, but 6-bit BCH (bit 5 clear).
        {6, 128, 0x00,
         {{kNandExtCtrl, 0x1}, {kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000095}}},
        // Every other strength of 2 or more runs as 8-bit BCH, 32-byte chunks even with a 64-byte
        // spare: only 6 picks the 16-byte words.
        {2, 64, 0x00, {{kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x74}, {kFdmaDsmCtrl, 0x80000095}}},
        {7, 64, 0x00, {{kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x74}, {kFdmaDsmCtrl, 0x80000095}}},
        {255, 64, 0x00, {{kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x74}, {kFdmaDsmCtrl, 0x80000095}}},
        // 1 bit: no BCH; DSM word 0 and FioCtrl written back as read.
        {1, 64, 0x2A, {{kFioDsmCtrl, 0}, {kFioCtrl, 0x2A}, {kFdmaDsmCtrl, 0}}},
        // 0 bits with a 128-byte spare: only the spare jump size.
        {0, 128, 0x00, {{kNandExtCtrl, 0x1}, {kFioDsmCtrl, 0x5}, {kFioCtrl, 0x00}, {kFdmaDsmCtrl, 0x5}}},
        // Only a spare of exactly 128 bytes doubles: a larger one keeps the 16-byte chunks.
        {6, 256, 0x00, {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000094}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "EccBits " << c.eccBits << ", spare " << c.spareSize);
        SetReg(kNandExtCtrl, 0);
        SetReg(kFioCtrl, c.fioCtrlBefore);
        m().Call("ZorvCSL_NandEnableBch", {c.eccBits, c.spareSize});
        EXPECT_THAT(FlashWrites(), ElementsAreArray(c.writes));
        const auto accesses = FlashAccesses();
        ASSERT_FALSE(accesses.empty());
        EXPECT_FALSE(accesses.front().write);
        EXPECT_EQ(accesses.front().address, kFioCtrl) << "FioCtrl is read first, once";
        EXPECT_EQ(Reads(kFioCtrl), 1);
    }
}

// SpareDouble and ReadIDFive are never cleared again: each setter keeps the other's bit.
TEST_F(CommandUnitTest, ExtCtrlSettersKeepEachOthersBit)
{
    SetReg(kNandExtCtrl, 0x00800000);  // ReadIDFive from a five-byte read ID
    m().Call("ZorvCSL_NandEnableBch", {8, 128});
    EXPECT_EQ(Reg(kNandExtCtrl), 0x00800001u);

    SetReg(kNandExtCtrl, 0x00000001);  // SpareDouble from a BCH enable
    m().Call("ZorvCSL_NandReadID5Cmd");
    EXPECT_EQ(Reg(kNandExtCtrl), 0x00800001u);
    m().Call("ZorvRTSL_NandWaitInt");
}

TEST_F(CommandUnitTest, BchDisableChangesOnlyFioCtrlAndLeavesTheDsmWords)
{
    struct Case {
        uint32_t eccBits, spareSize;
        uint32_t alsoSet;             // bits set after the enable
        uint32_t fioCtrlOn, dsmWord;  // what the enable left
        uint32_t fioCtrlOff;
    };
    const Case cases[] = {
        {6, 64, 0x08, 0x5C, 0x80000094, 0x10},   // StopOnError as well
        {8, 128, 0x08, 0x7C, 0x80000095, 0x10},  // 8-bit BCH: Bch8Bits set as well
        {6, 64, 0x02, 0x56, 0x80000094, 0x12},   // RandomReadMode, which BCH off keeps
        // No BCH: the enable left spare read off, and BCH off turns it on for raw transfers.
        {1, 64, 0x0C, 0x0C, 0, 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "after EccBits " << c.eccBits << ", FioCtrl 0x" << std::hex << c.fioCtrlOn);
        SetReg(kFioCtrl, 0);  // as bring-up leaves it
        m().Call("ZorvCSL_NandEnableBch", {c.eccBits, c.spareSize});
        SetReg(kFioCtrl, Reg(kFioCtrl) | c.alsoSet);
        ASSERT_EQ(Reg(kFioCtrl), c.fioCtrlOn);
        m().Call("ZorvCSL_NandDisableBch");
        // Spare read on; ECC, StopOnError, BCH and 8-bit BCH off; every other bit as it was.
        EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kFioCtrl, c.fioCtrlOff}));
        EXPECT_EQ(Reg(kFioDsmCtrl), c.dsmWord);
        EXPECT_EQ(Reg(kFdmaDsmCtrl), c.dsmWord);
    }
}

TEST_F(CommandUnitTest, EraseWritesItsAddressControlWordAndCommandWord)
{
    Configure();
    board().nand().Program(5 * kPagesPerBlock + 3, RandomBytes(kMainBytes, 1).data(), nullptr, false);
    m().trace().Clear();

    m().Call("ZorvRTSL_NandErase", {Host(), 0, FlashAddress(5, 0)});
    EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kFioDmaAddr, 0x000A0000u},
                                           std::pair{kNandInterrupt, 0u},
                                           std::pair{kNandCtrl, 0x03E00540u},
                                           std::pair{kNandCommand, 0x000A0009u}));
    // The address and the control word are each read back before the command starts.
    const auto a = FlashAccesses();
    ASSERT_GE(a.size(), 7u);
    EXPECT_EQ(a[1].address, kFioDmaAddr);
    EXPECT_FALSE(a[1].write);

    m().Call("ZorvRTSL_NandWaitInt");
    m().Call("ZorvRTSL_FioWaitCmdInt");
    EXPECT_EQ(m().Call("ZorvRTSL_NandReadStatusResult") & 0xFF, 0xE0u) << "ready, not write-protected";
    EXPECT_EQ(Cells(5, 3, 0, 2112), std::vector<uint8_t>(2112, 0xFF));
}

// Each setting of the erase is read back until it holds: a write the bus has not landed yet is
// written again before the command starts.
TEST_F(CommandUnitTest, EraseRepeatsEachSettingUntilItReadsBack)
{
    SlowRegister(board().flash().fio(), 0x84, 1, 0);  // DmaAddr reads its old value once
    SlowRegister(0x50, 2, 1);                          // CmdDoneInt still set on the first pass
    SlowRegister(0x20, 1, 0);                          // Ctrl reads its old value once
    m().Call("ZorvCSL_NandErase", {0x03E00340, 0, FlashAddress(5, 0)});
    EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kFioDmaAddr, 0x000A0000u}, std::pair{kFioDmaAddr, 0x000A0000u},
                                           std::pair{kNandInterrupt, 0u}, std::pair{kNandInterrupt, 0u},
                                           std::pair{kNandCtrl, 0x03E00540u}, std::pair{kNandCtrl, 0x03E00540u},
                                           std::pair{kNandCommand, 0x000A0009u}));
    m().Call("ZorvRTSL_NandWaitInt");
}

TEST_F(CommandUnitTest, EraseWordsKeepOnlyWhatTheirFieldsHold)
{
    // AddrHi 5 reaches AddressHi as 1; the low four address bits give way to the code 9.
    m().Call("ZorvCSL_NandErase", {0x03E00340, 5, 0x000A0003});
    const Writes w = FlashWrites();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], (std::pair{kFioDmaAddr, 0x000A0003u}));
    EXPECT_EQ(w[2], (std::pair{kNandCtrl, 0x13E00540u}));
    EXPECT_EQ(w[3], (std::pair{kNandCommand, 0x000A0009u}));
}

TEST_F(CommandUnitTest, CommandDoneWaitPollsTheFlagUntilTheUnitSetsIt)
{
    Configure();
    m().Call("ZorvRTSL_NandReset");
    SlowRegister(0x50, 5, 0);  // CmdDoneInt reads 0 five more times
    m().trace().Clear();
    m().Call("ZorvRTSL_NandWaitInt");
    // Five reads of 0, the one that sees the flag, then the clearing read-modify-write.
    EXPECT_EQ(Reads(kNandInterrupt), 7);
    EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kNandInterrupt, 0u}));
    EXPECT_EQ(board().flash().nandUnit().Get(0x50) & 1, 0u);

    // Between two reads of the flag runs the busy delay: its counter is read 11 times, 10 to 0.
    m().Call("ZorvRTSL_NandReset");
    SlowRegister(0x50, 2, 0);
    ReadCounter counter(m(), 0, board::kDramBytes, {"ZorvRTSL_NandWaitInt", "ZorvCSL_NandWaitInt"});
    m().Call("ZorvRTSL_NandWaitInt");
    EXPECT_EQ(counter.TakeMost(), 2u * 11);
}

TEST_F(CommandUnitTest, StatusReadWaitsForTheCommandFieldAndReturnsTheWholeWord)
{
    Configure();
    // What Command holds once the unit has finished: the field 0, the address bits as written
    // (an erase address that was not block-aligned keeps its bits 4-31).
    for (const uint32_t finished : {0x0u, 0x000A00F0u}) {
        SCOPED_TRACE(testing::Message() << "Command 0x" << std::hex << finished);
        board().flash().nandUnit().Set(0x40, 0x12345678);
        board().flash().nandUnit().Set(0x24, finished);
        SlowRegister(0x24, 3, finished | 0x9);  // the command field still shows the erase
        m().trace().Clear();
        uint32_t status = 0;
        m().budget().instructions = 1'000'000;
        const board::RunResult r = m().TryCall("ZorvRTSL_NandReadStatusResult", {}, &status);
        m().budget().instructions = 0;
        ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
        EXPECT_EQ(status, 0x12345678u);
        const auto a = FlashAccesses();
        ASSERT_EQ(a.size(), 5u);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(a[i].address, kNandCommand) << i;
        }
        EXPECT_EQ(a[4].address, kNandStatus) << "Status only after Command reads 0";
    }
}

TEST_F(CommandUnitTest, ResetClearsTheFlagThenStartsCodeTwoKeepingTheAddressField)
{
    Configure();
    board().flash().nandUnit().Set(0x24, 0x12340);
    board().flash().nandUnit().Set(0x50, 1);
    m().trace().Clear();
    m().Call("ZorvRTSL_NandReset");
    EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kNandInterrupt, 0u}, std::pair{kNandCommand, 0x12342u}));
    m().Call("ZorvRTSL_NandWaitInt");
    EXPECT_EQ(board().flash().nandUnit().Get(0x24) & 0xF, 0u);
}

TEST_F(CommandUnitTest, ReadIdUsesFiveBytesOnlyWhenTheDescriptionSaysFiveCycles)
{
    Configure();
    const uint32_t five = CopyDescription(kScratch, [&](uint32_t at) { Poke8(at + info::IdCycles, 5); });
    const uint32_t six = CopyDescription(kScratch + 0x100, [&](uint32_t at) { Poke8(at + info::IdCycles, 6); });
    struct Case {
        const char *name;
        uint32_t description;  // 0: none attached
        Writes writes;
    };
    const Case cases[] = {
        {"no description yet", 0, {{kNandCtrl, 0x03E00340}, {kNandCommand, 0xA}}},
        {"four ID cycles", m().Sym("ZorvNAND_DevInfo"), {{kNandCtrl, 0x03E00340}, {kNandCommand, 0xA}}},
        {"five ID cycles", five, {{kNandExtCtrl, 0x00800000}, {kNandCtrl, 0x03600340}, {kNandCommand, 0xA}}},
        {"six ID cycles", six, {{kNandCtrl, 0x03E00340}, {kNandCommand, 0xA}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bit the command sets starts out the other way.
        SetReg(kNandExtCtrl, 0);
        SetReg(kNandCtrl, c.writes.size() == 2 ? 0x03600340 : 0x03E00340);
        m().Write32(Host() + dev::pNandInfo, c.description);
        m().Write32(Host() + dev::ID, 0);
        m().Call("ZorvRTSL_NandReadIDCmd", {Host()});
        EXPECT_THAT(FlashWrites(), ElementsAreArray(c.writes));
        m().Call("ZorvRTSL_NandWaitInt");
        m().Call("ZorvRTSL_FioWaitCmdInt");
        m().Call("ZorvRTSL_NandReadIDResult", {Host()});
        EXPECT_EQ(DevWord(dev::ID), 0x5AF18015u) << "the first four ID bytes only";
        m().trace().Clear();
    }
}

TEST_F(CommandUnitTest, PageControlWordsOfReadAndProgram)
{
    struct Case {
        const char *op;
        uint32_t addrHi;
        uint32_t word;
    };
    const Case cases[] = {
        {"ZorvCSL_NandReadDsm", 0, 0x07E00340},
        {"ZorvCSL_NandProgramDsm", 0, 0x07E00540},
        {"ZorvCSL_NandReadDsm", 6, 0x27E00340},  // AddrHi keeps its two low bits
        {"ZorvCSL_NandProgramDsm", 7, 0x37E00540},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " AddrHi " << c.addrHi);
        SetReg(kNandInterrupt, 0);
        m().Call(c.op, {0x03E00340, c.addrHi, 0x12345678});
        EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{kNandInterrupt, 0u}, std::pair{kNandCtrl, c.word}));
        m().trace().Clear();
    }
}

}  // namespace

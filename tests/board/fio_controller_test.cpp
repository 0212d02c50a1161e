// The flash I/O controller, its NAND command unit and the flash DMA, driven from host C++ with
// the driver's register sequences: commands, page transfers with and without BCH, status
// registers, write protect, descriptor checks, unmodelled settings, soft reset and board time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Board.h"
#include "fio_host_driver.h"

namespace {

using namespace fiotest;
using board::FlashController;
using board::FlashDma;
using testing::HasSubstr;
namespace nand = board::nand;

// Program sources and read targets are separate regions, so a read check cannot pass on bytes
// still lying in memory from the program. All four addresses are 8-byte aligned, which the DMA
// engine demands of a buffer.
constexpr uint32_t kMainBuf = 0x00400000;
constexpr uint32_t kSpareBuf = 0x00480000;
constexpr uint32_t kReadMain = 0x00500000;
constexpr uint32_t kReadSpare = 0x00580000;

// DmaStatus carries these flags above a byte count: a clean one-page transfer reads 0x01000000 |
// 2112 = 0x01000840.
constexpr uint32_t kDmaDone = 1u << 24, kDmaAddrError = 1u << 25, kDmaReadError = 1u << 26;
// EccRpt carries these flags above a sector number: sector 3 corrected reads 0x80000003.
constexpr uint32_t kEccFailed = 1u << 30, kEccCorrected = 1u << 31;
// A channel ends with these three bits even when its transfer was refused, so tests OR in the
// expected byte count or error bit and compare the whole word.
constexpr uint32_t kEngineDone = FlashDma::kStatusDmaDone | FlashDma::kStatusDescDmaDone |
                                 FlashDma::kStatusDescChainDone;

// The seed fixes the sequence, so a failing byte comparison repeats identically on the next run.
std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// Gives each test its own board, already brought up through the host driver. Fixtures that need
// injected faults derive from it and hand a fault plan to the constructor, because the plan has to
// be in the options before the board is built.
class FioTest : public testing::Test {
protected:
    explicit FioTest(const std::string &plan = "") : board_(Options(plan)), d_(board_) { d_.BringUp(); }

    static board::BoardOptions Options(const std::string &plan)
    {
        board::BoardOptions o;
        o.faultPlan = plan;
        return o;
    }
    board::Machine &m() { return board_.machine(); }
    board::Bus &bus() { return m().bus(); }
    nand::NandDevice &dev() { return board_.nand(); }
    std::vector<uint8_t> Mem(uint32_t at, size_t n) { return m().ReadBytes(at, n); }
    // Looks straight into the device's storage, past the controller, so neither BCH correction nor
    // injected read flips show here. Offsets 0-2047 are main and 2048-2111 spare; from + n must
    // stay within the page. The result is a copy, so a snapshot survives later operations.
    std::vector<uint8_t> Cells(uint32_t block, uint32_t page, uint32_t from = 0, uint32_t n = nand::kPageBytes)
    {
        const uint8_t *c = dev().Cells(block * nand::kPagesPerBlock + page);
        return {c + from, c + from + n};
    }

    // One page of area 4 (main and spare with BCH) from fresh random data.
    Completion ProgramPage(uint32_t block, uint32_t page, uint32_t seed, uint32_t ctrl = 0)
    {
        // The handed bytes stay in main_ and spare_ for later comparison, until the next call
        // replaces them. With BCH on, only bytes 0-5 of each 16-byte spare chunk reach the cells
        // as given.
        main_ = Random(2048, seed);
        spare_ = Random(64, seed + 1);
        m().Write(kMainBuf, main_.data(), main_.size());
        m().Write(kSpareBuf, spare_.data(), spare_.size());
        return d_.Transfer(true, kAreaAllEcc, {block, page, 1}, {kMainBuf, kSpareBuf, 2048, 64}, ctrl);
    }
    Completion ReadPage(uint32_t block, uint32_t page, uint32_t area = kAreaAllEcc)
    {
        // The 0xA5 fill tells a buffer nobody wrote from an erased page, which reads 0xFF, and
        // from an earlier read's data. Tests of refused or failed transfers rely on finding it
        // intact.
        m().Fill(kReadMain, 0xA5, 2048);
        m().Fill(kReadSpare, 0xA5, 64);
        return d_.Transfer(false, area, {block, page, 1}, {kReadMain, kReadSpare, 2048, 64});
    }

    // board_ has to stay declared ahead of d_: members are initialised in declaration order and
    // the driver is constructed from the board.
    board::Board board_;
    HostDriver d_;
    std::vector<uint8_t> main_, spare_;
};

// Uses a bare board instead of the fixture, since BringUp writes registers and the reset values
// would be gone before they were read.
TEST(FioRegisters, ResetValuesAndUndefinedOffsets)
{
    board::Board b;
    board::Bus &bus = b.machine().bus();
    // Reset values as documented in board/README.md.
    struct Row {
        uint32_t address;
        uint32_t value;
    } rows[] = {
        {kFio + 0x00, 0x00000002}, {kFio + 0x04, 0}, {kFio + 0x80, 0}, {kFio + 0x84, 0},
        {kFio + 0x8C, 0},          {kFio + 0xA0, 0}, {kFio + 0xA4, 0},
        {kNand + 0x20, 0},         {kNand + 0x24, 0}, {kNand + 0x28, 0xFFFFFFFF},
        {kNand + 0x3C, 0x00FFFFFF}, {kNand + 0x40, 0}, {kNand + 0x44, 0}, {kNand + 0x48, 0},
        {kNand + 0x4C, 0},         {kNand + 0x50, 0}, {kNand + 0x54, 0x00000030},
        {kNand + 0x58, 0x00800010}, {kNand + 0x5C, 0}, {kNand + 0x60, 0},
        {kFdma + 0x200, 0}, {kFdma + 0x204, 0}, {kFdma + 0x208, 0}, {kFdma + 0x20C, 0},
        {kFdma + 0x280, 0}, {kFdma + 0x300, 0}, {kFdma + 0x304, 0}, {kFdma + 0x308, 0},
        {kFdma + 0x30C, 0}, {kFdma + 0x380, 0}, {kFdma + 0x3A0, 0}, {kFdma + 0x3F0, 0},
    };
    // This loop has to run before the all-ones writes below, which use the same board.
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address);
        EXPECT_EQ(bus.HostRead(r.address), r.value);
    }
    // Reserved and read-only bits: what a write of all ones leaves.
    const Row masks[] = {
        {kFio + 0x00, 0x0000007E}, {kFio + 0xA0, 0x800000FF}, {kNand + 0x20, 0x3FFF07FF},
        {kNand + 0x3C, 0x00FFFFFF}, {kNand + 0x40, 0}, {kNand + 0x44, 0}, {kNand + 0x4C, 0x7FFF000F},
        {kNand + 0x54, 0x00FF00FF}, {kNand + 0x5C, 0x00800001}, {kNand + 0x60, 0},
        {kFdma + 0x200, 0x003FFFFF}, {kFdma + 0x204, 0x003FFFFF}, {kFdma + 0x3A0, 0x800000FF},
    };
    // For example, 0x00FFFFFF left at kNand + 0x3C means the top byte ignores writes, and a 0
    // means the whole register does. The write itself must be accepted, or the read-back would say
    // nothing about the mask.
    for (const Row &r : masks) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address);
        ASSERT_TRUE(bus.HostWrite(r.address, 0xFFFFFFFF));
        EXPECT_EQ(bus.HostRead(r.address), r.value);
    }
    for (uint32_t undefined : {kFio + 0x08, kFio + 0x88, kFio + 0x90, kFio + 0xA8, kNand + 0x00,
                               kNand + 0x1C, kNand + 0x64, kFdma + 0x000, kFdma + 0x210, kFdma + 0x284,
                               kFdma + 0x3A4, kFdma + 0x3F4, FlashDma::kFifoBase}) {
        SCOPED_TRACE(testing::Message() << std::hex << undefined);
        // Clearing before each access makes every refusal stand on its own instead of on an error
        // left by the previous one.
        bus.ClearError();
        EXPECT_FALSE(bus.HostRead(undefined));
        bus.ClearError();
        EXPECT_FALSE(bus.HostWrite(undefined, 0));
    }
}

TEST_F(FioTest, CommandsFinishWithTheFieldClearedAndCmdDoneSet)
{
    // The command code sits in the low four bits of this register; the hardware returns them to 0
    // when the command is finished, which the next check reads.
    d_.Rmw(kNand + 0x24, 0xF, 2);  // reset
    EXPECT_EQ(d_.R(kNand + 0x24) & 0xF, 0u);
    EXPECT_EQ(d_.R(kNand + 0x50), 1u);
    EXPECT_EQ(d_.R(kFio + 0x04), 1u) << "FioStatus.FlashCmdDoneInt";
    // CmdDone stays set until it is written to 0, so it is cleared here to keep the next command's
    // completion from being confused with this one.
    d_.Rmw(kNand + 0x50, 1, 0);

    // The four-byte read has to come first: the five-byte one fills kNand + 0x60, after which the
    // check for 0 could no longer hold.
    EXPECT_EQ(d_.ReadId(false), 0x5AF18015u) << "maker, device, third, fourth byte";
    EXPECT_EQ(d_.R(kNand + 0x60), 0u) << "ID5 untouched by a four-byte read ID";
    EXPECT_EQ(d_.ReadId(true), 0x5AF18015u);
    EXPECT_EQ(d_.R(kNand + 0x60), 0x40u);

    // The block is programmed first because an untouched block is all 0xFF anyway and the erase
    // would prove nothing.
    ProgramPage(33, 0, 1);
    EXPECT_EQ(d_.Erase(33), 0xE0u) << "Status0: ready, not write-protected";
    EXPECT_EQ(Cells(33, 0), std::vector<uint8_t>(nand::kPageBytes, 0xFF));
    // Blocks run from 0 to 1023, so 1024 is the first one past the end. The status differs from
    // the good 0xE0 only in bit 0, the fail bit.
    EXPECT_EQ(d_.Erase(1024), 0xE1u) << "an erase beyond the device fails";
    EXPECT_THAT(board_.flash().GuestErrors().back(), HasSubstr("beyond the device"));
}

TEST_F(FioTest, PageProgrammedAndReadBackWithBch)
{
    const Completion p = ProgramPage(40, 9, 7);
    // The controller counts both areas, 2048 + 64 = 2112, while each engine channel below counts
    // only its own bytes.
    EXPECT_EQ(p.dmaStatus, kDmaDone | 2112u);
    EXPECT_EQ(p.mainStatus, kEngineDone | 2048u);
    EXPECT_EQ(p.spareStatus, kEngineDone | 64u);
    EXPECT_EQ(p.eccRpt, 0u);
    EXPECT_EQ(p.nandStatus, 0xE0u);
    // The engine stores the final status of each channel in DRAM as well, at the report address
    // given in the descriptor, and it must match the register.
    EXPECT_EQ(m().Read32(kMainRptAddr), p.mainStatus) << "pStatus of the main descriptor";
    EXPECT_EQ(m().Read32(kSpareRptAddr), p.spareStatus);
    EXPECT_EQ(d_.R(kFio + 0x80) >> 31, 0u) << "DmaEnable clears at the end";
    EXPECT_EQ(d_.R(kFdma + 0x300) >> 31, 0u) << "the channel disarms at the end";

    // The cells: main as handed, spare bytes 0-5 of each chunk as handed, 6-15 the ECC.
    EXPECT_EQ(Cells(40, 9, 0, 2048), main_);
    const std::vector<uint8_t> spare = Cells(40, 9, 2048, 64);
    // One 16-byte spare chunk goes with each 512-byte sector. Chunk 2, for example, starts at
    // spare byte 32: bytes 32-37 are the caller's and 38-47 are ECC.
    for (uint32_t chunk = 0; chunk < 4; chunk++) {
        SCOPED_TRACE(chunk);
        for (uint32_t i = 0; i < 6; i++) {
            EXPECT_EQ(spare[16 * chunk + i], spare_[16 * chunk + i]);
        }
        // An unprogrammed cell reads 0xFF, so any other value shows that ECC was written over the
        // caller's byte. The fixed seed keeps this check from failing by chance.
        EXPECT_NE(spare[16 * chunk + 6], 0xFF);
    }

    const Completion r = ReadPage(40, 9);
    EXPECT_EQ(r.dmaStatus, kDmaDone | 2112u);
    EXPECT_EQ(r.eccRpt, 0u);
    EXPECT_EQ(r.mainStatus, kEngineDone | 2048u);
    EXPECT_EQ(Mem(kReadMain, 2048), main_);
    // Compared with the cells and not with spare_, because the ECC replaced ten of every sixteen
    // bytes the caller handed in.
    EXPECT_EQ(Mem(kReadSpare, 64), spare);
}

TEST_F(FioTest, ErasedPageReadsUntouchedWithEccFailed)
{
    // Nothing has programmed this block on the fresh board. All-0xFF data with all-0xFF parity
    // does not decode, so EccFailed alone does not tell an erased page from a damaged one; the
    // 0xFF content does.
    const Completion r = ReadPage(41, 0);
    EXPECT_EQ(r.eccRpt & kEccFailed, kEccFailed);
    EXPECT_EQ(r.eccRpt & kEccCorrected, 0u);
    EXPECT_EQ(Mem(kReadMain, 2048), std::vector<uint8_t>(2048, 0xFF));
    EXPECT_EQ(Mem(kReadSpare, 64), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(r.dmaStatus, kDmaDone | 2112u) << "the transfer itself is fine";
}

TEST_F(FioTest, RawTransfersMoveBytesAsStored)
{
    // The page is programmed with BCH so that its spare holds real ECC bytes, which the raw read
    // must then deliver like any other byte.
    ProgramPage(42, 1, 3);
    const std::vector<uint8_t> cells = Cells(42, 1);
    const Completion r = ReadPage(42, 1, kAreaMain);  // BCH off: no report, no correction
    EXPECT_EQ(r.eccRpt, 0u);
    EXPECT_EQ(Mem(kReadMain, 2048), std::vector<uint8_t>(cells.begin(), cells.begin() + 2048));
    EXPECT_EQ(Mem(kReadSpare, 64), std::vector<uint8_t>(cells.begin() + 2048, cells.end()));
}

class FioFlipTest : public FioTest {
protected:
    // Each entry reads block:page:sector, then x and the number of flipped bits. So 3x6 is six
    // flips in sector 3, and 0x7 is seven flips in sector 0, not a hexadecimal number. Six is the
    // most BCH corrects here. Pages 4 and 5 hold the same pair of faults with the sectors swapped.
    FioFlipTest()
        : FioTest("flip=50:1:3x6;flip=50:2:0x7;flip=50:3:1x6,50:3:2x2;flip=50:4:0x7,50:4:1x2;"
                  "flip=50:5:0x2,50:5:1x7")
    {
    }
};

TEST_F(FioFlipTest, ReadCorrectsUpToSixFlipsPerSectorAndReportsMore)
{
    for (uint32_t page = 1; page <= 3; page++) {
        ProgramPage(50, page, 10 + page);
    }

    Completion r = ReadPage(50, 1);
    EXPECT_EQ(r.eccRpt, kEccCorrected | 3u) << "sector 3 of the transfer corrected";
    // The flips are applied to what is read and Cells does not show them, so equality here means
    // the correction really restored the data.
    EXPECT_EQ(Mem(kReadMain, 2048), Cells(50, 1, 0, 2048));

    r = ReadPage(50, 2);
    EXPECT_EQ(r.eccRpt, kEccFailed | 0u) << "seven flips in sector 0";
    EXPECT_NE(Mem(kReadMain, 512), Cells(50, 2, 0, 512)) << "an uncorrectable sector is delivered as read";

    r = ReadPage(50, 3);
    // The report has room for one sector number, so two corrected sectors give 0x80000001 and
    // sector 2 goes unnamed.
    EXPECT_EQ(r.eccRpt, kEccCorrected | 1u) << "sectors 1 and 2 corrected, the first reported";
    EXPECT_EQ(Mem(kReadMain, 2048), Cells(50, 3, 0, 2048));
    // Four sectors were flipped in three page reads: the two on page 3 count once.
    EXPECT_EQ(dev().faults().Counts().flip, 3u);
}

class FioEccFlipTest : public FioTest {
protected:
    // Same notation as flip, but the damage goes into a sector's parity: six bits for sector 2 of
    // page 1, seven for sector 1 of page 2.
    FioEccFlipTest() : FioTest("ecc-flip=51:1:2x6;ecc-flip=51:2:1x7") {}
};

TEST_F(FioEccFlipTest, ParityFlipsAreCorrectedUpToSixAndOtherwiseLeaveTheMainBytesAsStored)
{
    ProgramPage(51, 1, 31);
    ProgramPage(51, 2, 32);

    Completion r = ReadPage(51, 1);
    EXPECT_EQ(r.eccRpt, kEccCorrected | 2u);
    EXPECT_EQ(Mem(kReadMain, 2048), Cells(51, 1, 0, 2048));

    // Seven flips are too many even when they all lie in the parity. The sector is reported as
    // failed, yet its data is good, so EccFailed does not prove that the main bytes are wrong.
    r = ReadPage(51, 2);
    EXPECT_EQ(r.eccRpt, kEccFailed | 1u) << "seven parity flips in sector 1";
    EXPECT_EQ(Mem(kReadMain, 2048), Cells(51, 2, 0, 2048)) << "the main bytes were never touched";
    EXPECT_EQ(dev().faults().Counts().eccFlip, 2u);
}

TEST_F(FioFlipTest, PageWithAFailedAndACorrectedSectorReportsBoth)
{
    // Whichever of the two sectors comes first: both flags, the failed sector reported.
    for (uint32_t page : {4u, 5u}) {
        SCOPED_TRACE(page);
        ProgramPage(50, page, 20 + page);
        // Page 4 fails in sector 0 and corrects sector 1, page 5 the other way round. Only sectors
        // 0 and 1 are involved, so 1 - failedSector names the other one.
        const uint32_t failedSector = page == 4 ? 0 : 1, correctedSector = 1 - failedSector;
        const Completion r = ReadPage(50, page);
        // Page 4 gives 0xC0000000 and page 5 gives 0xC0000001. On page 5 the corrected sector
        // comes first, yet the failed one takes the number field.
        EXPECT_EQ(r.eccRpt, kEccFailed | kEccCorrected | failedSector);
        EXPECT_EQ(Mem(kReadMain + 512 * correctedSector, 512), Cells(50, page, 512 * correctedSector, 512))
            << "the correctable sector is still corrected";
        EXPECT_NE(Mem(kReadMain + 512 * failedSector, 512), Cells(50, page, 512 * failedSector, 512));
    }
}

TEST_F(FioTest, MainOnlyAndSpareOnlyTransfersUseScratchForTheOtherSide)
{
    // Main only (area 2): the spare goes out of scratch filled with 0xFF, so only the ECC lands.
    main_ = Random(2048, 20);
    m().Write(kMainBuf, main_.data(), 2048);
    // The caller hands no spare buffer and a spare size of 0, but the device still takes whole
    // pages, so the count stays 2112.
    Completion c = d_.Transfer(true, kAreaMainEcc, {60, 2, 1}, {kMainBuf, 0, 2048, 0});
    EXPECT_EQ(c.dmaStatus, kDmaDone | 2112u);
    EXPECT_EQ(Cells(60, 2, 0, 2048), main_);
    EXPECT_EQ(Cells(60, 2, 2048, 1)[0], 0xFF) << "the bad-block byte is not touched";

    // Spare only (area 1, raw): marks the page's bad-block byte; 0xFF main bytes change nothing.
    std::vector<uint8_t> mark(64, 0xFF);
    // Spare byte 0 is page offset 2048, the bad-block byte checked above. The other 63 bytes stay
    // 0xFF because programming NAND can only turn 1 bits into 0, which leaves the ECC already
    // there alone.
    mark[0] = 0x00;
    m().Write(kSpareBuf, mark.data(), 64);
    c = d_.Transfer(true, kAreaSpare, {60, 2, 1}, {0, kSpareBuf, 0, 64});
    EXPECT_EQ(c.nandStatus, 0xE0u);
    EXPECT_EQ(Cells(60, 2, 0, 2048), main_);
    EXPECT_EQ(Cells(60, 2, 2048, 1)[0], 0x00);
    // The page was programmed twice with no erase between, and the device keeps a record of that.
    EXPECT_EQ(dev().Reprograms(), (std::vector<nand::Reprogram>{{60, 2, 2}}));

    // Spare-only read of two pages: the main bytes land in scratch.
    m().Fill(kReadSpare, 0xA5, 128);
    // Two pages make 2 * 2112 = 4224 bytes, and their spare areas land back to back, 64 bytes
    // each. Page 3 was never programmed, so the second half must be 0xFF.
    c = d_.Transfer(false, kAreaSpare, {60, 2, 2}, {0, kReadSpare, 0, 128});
    EXPECT_EQ(c.dmaStatus, kDmaDone | 4224u);
    EXPECT_EQ(Mem(kReadSpare, 64), Cells(60, 2, 2048, 64));
    EXPECT_EQ(Mem(kReadSpare + 64, 64), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(Mem(kBounceMain, 2048), main_);
}

TEST_F(FioTest, MainAreaOnlyWithoutSpareEnable)
{
    // SpareEnable 0: pages of 2048 bytes, the spare descriptor moves nothing.
    main_ = Random(2048, 21);
    m().Write(kMainBuf, main_.data(), 2048);
    // The sequence is written out by hand from here. Its order matters: the descriptors must be in
    // memory and their addresses loaded before the channel is armed at kFdma + 0x300, and the
    // channel must be armed before kFio + 0x80 starts the transfer.
    d_.DisableBch();
    d_.Rmw(kNand + 0x50, 1, 0);
    d_.W(kNand + 0x20, 0x03E00540);
    d_.WriteDescriptor(kMainDescAddr, kMainBuf, FlashDma::kFifoBase, kMainRptAddr, 2048, 0x017E0007);
    d_.WriteDescriptor(kSpareDescAddr, kSpareBuf, FlashDma::kFifoBase, kSpareRptAddr, 0, 0);
    d_.W(kFdma + 0x380, kMainDescAddr);
    d_.W(kFdma + 0x280, kSpareDescAddr);
    d_.W(kFdma + 0x300, 0xC0000000);
    // Flash addresses count main bytes only, 2048 to a page, whether or not the spare is
    // transferred: 61 * 64 * 2048 = 0x7A0000.
    d_.W(kFio + 0x84, 61 * 64 * 2048);
    d_.W(kFio + 0x80, HostDriver::DmaCtrlWord(true, 2048));
    EXPECT_EQ(d_.R(kFio + 0x8C), kDmaDone | 2048u);
    // The spare channel still completes, with a byte count of 0.
    EXPECT_EQ(d_.R(kFdma + 0x20C), kEngineDone);
    EXPECT_EQ(Cells(61, 0, 0, 2048), main_);
    // With BCH disabled there is no ECC to store either, so the whole spare area stays erased.
    EXPECT_EQ(Cells(61, 0, 2048, 64), std::vector<uint8_t>(64, 0xFF));
}

TEST_F(FioTest, StatusRegistersReadZeroAfterAWriteOfZero)
{
    ProgramPage(62, 0, 5);
    // A read of an erased page with BCH (EccFailed) whose completion is left to this test.
    d_.Transfer(false, kAreaAllEcc, {62, 1, 1}, {kReadMain, kReadSpare, 2048, 64}, 0, false);
    struct Reg {
        const char *name;
        uint32_t address;
    } regs[] = {{"CmdDoneInt", kNand + 0x50}, {"FioStatus", kFio + 0x04}, {"EccRpt", kFio + 0xA4},
                {"DmaStatus", kFio + 0x8C}, {"Main.Status", kFdma + 0x30C}, {"Spare.Status", kFdma + 0x20C}};
    // Reading the value first and then writing ones shows that these bits are not
    // write-one-to-clear. Only a written 0 clears them, so software that writes back the bits it
    // saw would leave them pending.
    for (const Reg &r : regs) {
        SCOPED_TRACE(r.name);
        const uint32_t set = d_.R(r.address);
        ASSERT_NE(set, 0u);
        d_.W(r.address, 0xFFFFFFFF);
        EXPECT_EQ(d_.R(r.address), set) << "a write of ones sets nothing and clears nothing";
        d_.W(r.address, 0);
        EXPECT_EQ(d_.R(r.address), 0u);
        EXPECT_EQ(d_.R(r.address), 0u) << "until the hardware sets it again";
    }
    EXPECT_EQ(d_.R(kFdma + 0x3F0), 0u) << "IrqStatus follows the channel's status words";
    // The same erased page fails ECC a second time, so a 0 afterwards can only come from the
    // driver's normal completion, which the earlier transfer skipped.
    ReadPage(62, 1);
    EXPECT_EQ(d_.R(kFio + 0xA4) & kEccFailed, 0u) << "captured and cleared by the completion";
}

TEST_F(FioTest, WriteProtectBitRefusesEraseAndProgram)
{
    const uint32_t wp = 0x07E00740;  // the program's word with WriteProtect still set
    const Completion c = ProgramPage(63, 1, 7, wp);
    // Compared with the good 0xE0 only bit 7 is gone; it is set when the device is not
    // write-protected.
    EXPECT_EQ(c.nandStatus, 0x60u) << "ready, write-protected";
    // The DMA moves its full count although the device refused the program. Only the NAND status
    // tells, so checking DmaStatus alone would miss it.
    EXPECT_EQ(c.dmaStatus, kDmaDone | 2112u);
    EXPECT_EQ(Cells(63, 1), std::vector<uint8_t>(nand::kPageBytes, 0xFF));

    // An erase word with WriteProtect set, written directly.
    ProgramPage(64, 0, 8);
    d_.W(kNand + 0x20, 0x03E00740);
    // Address and command share one word. A block's byte address has its low bits clear, so 64 *
    // 64 * 2048 = 0x800000 combined with erase code 9 gives 0x00800009 without either disturbing
    // the other.
    d_.W(kNand + 0x24, 64 * 64 * 2048 | 9);
    d_.WaitCmdDone();
    EXPECT_EQ(d_.R(kNand + 0x40), 0x60u);
    EXPECT_NE(Cells(64, 0), std::vector<uint8_t>(nand::kPageBytes, 0xFF)) << "nothing erased";
}

// A transfer the engine or the controller must refuse: the error bit, nothing moved, a log line.
TEST_F(FioTest, DescriptorAndCountErrorsAreReportedAndNothingMoves)
{
    ProgramPage(70, 0, 9);
    struct Case {
        const char *name;
        uint32_t mainDesc, mainBuf, mainSize, spareSize, dmaAddr, count;
        uint32_t dmaStatus, mainError, spareError;
        const char *log;
    };
    const uint32_t page = 70 * 64 * 2048;
    // Each row breaks one rule of an otherwise valid read. Faults in a descriptor or buffer
    // address show up in the main channel's status, while a wrong size, count or flash address
    // shows up as AddrError in DmaStatus. The buffer at 0x01FFFC00 starts 1024 bytes below the end
    // of DRAM, so 2048 bytes do not fit. In the last row page 65535 is the device's last, so the
    // second of two pages falls outside.
    const Case cases[] = {
        {"descriptor outside DRAM", 0x02000000, kReadMain, 2048, 64, page, 2112, 0,
         FlashDma::kStatusAddrError | FlashDma::kStatusDescAddrError, 0, "not a word-aligned address in DRAM"},
        {"buffer outside DRAM", kMainDescAddr, 0x01FFFC00, 2048, 64, page, 2112, 0,
         FlashDma::kStatusAddrError, 0, "is not an 8-byte aligned range of DRAM"},
        {"buffer not 8-byte aligned", kMainDescAddr, kReadMain + 4, 2048, 64, page, 2112, 0,
         FlashDma::kStatusAddrError, 0, "8-byte aligned"},
        {"descriptor size not the pages'", kMainDescAddr, kReadMain, 1024, 64, page, 2112,
         kDmaAddrError, 0, 0, "moves 1024 bytes, the pages have 2048"},
        {"count not whole pages", kMainDescAddr, kReadMain, 2048, 64, page, 2000, kDmaAddrError, 0, 0,
         "TxByteCount 2000 is not a whole number"},
        {"address inside a page", kMainDescAddr, kReadMain, 2048, 64, page + 512, 2112, kDmaAddrError,
         0, 0, "is not the start of a page"},
        {"past the end of the device", kMainDescAddr, kReadMain, 4096, 128, (65535u) * 2048, 4224,
         kDmaAddrError, 0, 0, "run past the end of the device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row so that front() below is the first line logged by this row.
        board_.flash().ClearGuestErrors();
        m().Fill(kReadMain, 0xA5, 2048);
        d_.WriteDescriptor(kMainDescAddr, FlashDma::kFifoBase, c.mainBuf, kMainRptAddr, c.mainSize, 0x01B60007);
        d_.WriteDescriptor(kSpareDescAddr, FlashDma::kFifoBase, kReadSpare, kSpareRptAddr, c.spareSize, 0);
        d_.Rmw(kNand + 0x50, 1, 0);
        d_.W(kNand + 0x20, 0x07E00340);
        // The status words keep their bits until they are written to 0, so those of the previous
        // row would otherwise mix into the comparison.
        d_.W(kFdma + 0x30C, 0);
        d_.W(kFdma + 0x20C, 0);
        d_.W(kFdma + 0x380, c.mainDesc);
        d_.W(kFdma + 0x280, kSpareDescAddr);
        d_.W(kFdma + 0x300, 0xC0000000);
        d_.W(kFio + 0x84, c.dmaAddr);
        d_.W(kFio + 0x80, HostDriver::DmaCtrlWord(false, c.count));
        EXPECT_EQ(d_.R(kFdma + 0x3F0), 1u) << "the transfer still ends";
        EXPECT_EQ(d_.R(kNand + 0x50), 1u);
        // DmaDone comes with a byte count of 0, which is how a refused transfer differs from a
        // completed one besides its error bit.
        EXPECT_EQ(d_.R(kFio + 0x8C), kDmaDone | c.dmaStatus) << "nothing moved";
        EXPECT_EQ(d_.R(kFdma + 0x30C), kEngineDone | c.mainError);
        EXPECT_EQ(d_.R(kFdma + 0x20C), kEngineDone | c.spareError);
        EXPECT_EQ(Mem(kReadMain, 2048), std::vector<uint8_t>(2048, 0xA5));
        ASSERT_FALSE(board_.flash().GuestErrors().empty());
        EXPECT_THAT(board_.flash().GuestErrors().front(), HasSubstr(c.log));
    }
}

TEST_F(FioTest, StartWithoutArmedChannelOrWhileRunningIsRefused)
{
    board_.flash().ClearGuestErrors();
    d_.W(kNand + 0x20, 0x07E00340);
    d_.W(kFdma + 0x30C, 0);
    d_.W(kFio + 0x84, 0);
    // Descriptor addresses alone do not arm a channel; that takes a write to kFdma + 0x300, which
    // is left out here.
    d_.W(kFio + 0x80, HostDriver::DmaCtrlWord(false, 2112));  // Main.Ctrl never loaded
    EXPECT_EQ(d_.R(kFdma + 0x30C) & FlashDma::kStatusBusError, FlashDma::kStatusBusError);
    EXPECT_THAT(board_.flash().GuestErrors().back(), HasSubstr("not armed"));

    // Two starts with no look at the hardware between them: the second is refused.
    d_.WriteDescriptor(kMainDescAddr, FlashDma::kFifoBase, kReadMain, kMainRptAddr, 2048, 0x01B60007);
    d_.WriteDescriptor(kSpareDescAddr, FlashDma::kFifoBase, kReadSpare, kSpareRptAddr, 64, 0);
    d_.W(kFdma + 0x30C, 0);
    d_.W(kFdma + 0x380, kMainDescAddr);
    d_.W(kFdma + 0x280, kSpareDescAddr);
    d_.W(kFdma + 0x300, 0xC0000000);
    d_.W(kFio + 0x80, HostDriver::DmaCtrlWord(false, 2112));
    // Reading any register between the two starts could let the first transfer finish, so nothing
    // may be inserted here.
    d_.W(kFio + 0x80, HostDriver::DmaCtrlWord(false, 2112));
    // The first transfer completes with its 2048 bytes; the refused start only adds BusError to
    // the same status word.
    EXPECT_EQ(d_.R(kFdma + 0x30C), kEngineDone | 2048u | FlashDma::kStatusBusError);
    EXPECT_THAT(board_.flash().GuestErrors().back(), HasSubstr("while an operation is running"));
    d_.W(kNand + 0x24, 2);
    d_.W(kNand + 0x24, 2);
    EXPECT_THAT(board_.flash().GuestErrors().back(), HasSubstr("command 0x00000002 started while"));
}

// Settings the model does not implement end the run with a bus error that says why.
TEST_F(FioTest, UnmodelledSettingsEndTheRun)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> writes;  // the last one starts something
        const char *reason;
    };
    const uint32_t readGo = HostDriver::DmaCtrlWord(false, 2112);
    // The rows list only what departs from the valid read set up in the loop below. All writes but
    // the last must be accepted, and the last must raise the bus error.
    const Case cases[] = {
        {"8-bit BCH", {{kFio + 0x00, 0x74}, {kFio + 0x80, readGo}}, "8-bit BCH"},
        {"32-byte spare chunks", {{kFio + 0xA0, 0x80000095}, {kFdma + 0x3A0, 0x80000095}, {kFio + 0x80, readGo}},
         "DSM jump sizes main 9, spare 5"},
        {"DSM words differ", {{kFdma + 0x3A0, 0x80000095}, {kFio + 0x80, readGo}}, "differ"},
        {"DSM off", {{kFio + 0xA0, 0x94}, {kFdma + 0x3A0, 0x94}, {kFio + 0x80, readGo}}, "without DSM"},
        {"128-byte spare", {{kNand + 0x5C, 1}, {kFio + 0x80, readGo}}, "SpareDouble"},
        {"random read mode", {{kFio + 0x00, 0x56}, {kFio + 0x80, readGo}}, "RandomReadMode"},
        {"stop on error", {{kFio + 0x00, 0x5C}, {kFio + 0x80, readGo}}, "StopOnError"},
        {"non-BCH ECC", {{kFio + 0x00, 0x14}, {kFio + 0x80, readGo}}, "without BchEnable"},
        {"chip size", {{kNand + 0x20, 0x07E00350}, {kFio + 0x80, readGo}}, "FlashChipSize 5"},
        {"16-bit bus", {{kNand + 0x20, 0x07E00341}, {kFio + 0x80, readGo}}, "DataBusWidth 1"},
        {"no read confirm", {{kNand + 0x20, 0x07A00340}, {kFio + 0x80, readGo}}, "ReadConfirm 0"},
        {"memory target", {{kFio + 0x80, readGo | 1u << 28}}, "MemTarget 1"},
        {"register-mode DMA", {{kFdma + 0x300, 0x80000000}}, "register mode"},
        {"descriptor chain", {{kFdma + 0x300, 0xC0000000}}, "descriptor chains are not modelled"},
        {"unknown command", {{kNand + 0x24, 0x5}}, "command code 0x00000005 is not modelled"},
        {"read ID of neither length", {{kNand + 0x20, 0x03600340}, {kNand + 0x24, 0xA}},
         "neither Ctrl.ReadIDFour nor ExtCtrl.ReadIDFive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bus error ends the run of its board, so every row needs a new one.
        board::Board b;
        HostDriver d(b);
        d.BringUp();
        d.W(kNand + 0x20, 0x07E00340);
        d.WriteDescriptor(kMainDescAddr, FlashDma::kFifoBase, kReadMain, kMainRptAddr, 2048, 0x01B60007);
        d.WriteDescriptor(kSpareDescAddr, FlashDma::kFifoBase, kReadSpare, kSpareRptAddr, 64, 0);
        // This row's fault lies in descriptor memory, not in a register, so it cannot be expressed
        // in the writes list. The word at offset 8 links to the next descriptor.
        if (std::string(c.name) == "descriptor chain") {
            const uint32_t next = 0x00800100;
            b.machine().Write32(kMainDescAddr + 8, next);
        }
        d.W(kFdma + 0x380, kMainDescAddr);
        d.W(kFdma + 0x280, kSpareDescAddr);
        board::Bus &bus = b.machine().bus();
        // Stops before the last write, which is issued on the bus directly because it is expected
        // to fail.
        for (size_t i = 0; i + 1 < c.writes.size(); i++) {
            d.W(c.writes[i].first, c.writes[i].second);
        }
        // Arms the channel so that a start can get as far as the setting under test. Rows whose
        // last write goes to this register are testing the arming itself.
        if (c.writes.back().first != kFdma + 0x300) {
            d.W(kFdma + 0x300, 0xC0000000);
        }
        EXPECT_FALSE(bus.HostWrite(c.writes.back().first, c.writes.back().second));
        // Has to be an ASSERT, as the next line dereferences the error.
        ASSERT_TRUE(bus.Error());
        EXPECT_THAT(bus.Error()->reason, HasSubstr(c.reason));
    }
}

class FioDmaFaultTest : public FioTest {
protected:
    // The number after each fault is how many transfers it hits. The first transfer uses up
    // read-error, mem-error and one addr-error, the second takes the remaining addr-error, and the
    // third finds none left.
    FioDmaFaultTest() : FioTest("dma=read-error:1;fdma=mem-error:1;dma=addr-error:2") {}
};

TEST_F(FioDmaFaultTest, InjectedDmaErrorsHitTheNextTransfersAndMoveNothing)
{
    // Transfer 1: all three; transfer 2: AddrError only; transfer 3 is clean.
    Completion c = ProgramPage(80, 0, 1);
    EXPECT_EQ(c.dmaStatus, kDmaDone | kDmaReadError | kDmaAddrError);
    EXPECT_EQ(c.mainStatus & FlashDma::kStatusMemError, FlashDma::kStatusMemError);
    EXPECT_EQ(Cells(80, 0), std::vector<uint8_t>(nand::kPageBytes, 0xFF)) << "nothing programmed";
    c = ReadPage(80, 0);
    EXPECT_EQ(c.dmaStatus, kDmaDone | kDmaAddrError);
    EXPECT_EQ(Mem(kReadMain, 16), std::vector<uint8_t>(16, 0xA5)) << "nothing delivered";
    // The failed first attempt left the page erased, so it can be programmed now without an erase.
    c = ProgramPage(80, 0, 2);
    EXPECT_EQ(c.dmaStatus, kDmaDone | 2112u);
    EXPECT_EQ(c.mainStatus, kEngineDone | 2048u);
    const nand::FaultCounts &n = dev().faults().Counts();
    EXPECT_EQ(n.dmaReadError, 1u);
    EXPECT_EQ(n.fdmaMemError, 1u);
    EXPECT_EQ(n.dmaAddrError, 2u);
    EXPECT_TRUE(board_.flash().GuestErrors().empty()) << "injected faults are no guest errors";
}

class FioBusyTest : public FioTest {
protected:
    // Names no block or page, so the fault covers every operation.
    FioBusyTest() : FioTest("busy") {}
};

TEST_F(FioBusyTest, NeverReadyDeviceEndsEveryOperationWithItsStatus)
{
    // Neither the operation nor the driver's wait may hang on a device that never becomes ready:
    // the call has to return, and the status shows the ready bits clear.
    EXPECT_EQ(d_.Erase(3), 0x80u) << "not ready, not write-protected";
    const Completion p = ProgramPage(3, 0, 1);
    EXPECT_EQ(p.nandStatus, 0x80u);
    const Completion r = ReadPage(3, 0);
    EXPECT_EQ(r.dmaStatus & kDmaReadError, kDmaReadError);
    // Three operations give a count above three, so an operation can count more than once.
    EXPECT_GT(dev().faults().Counts().busy, 3u);
}

TEST_F(FioTest, SoftResetReturnsTheFlashPathToItsResetState)
{
    ProgramPage(90, 0, 4);
    // The flash path stays in reset until 0 is written to this register further down, so the
    // checks up to there see blocks that are held, not just freshly reset.
    d_.W(kSoftReset1, 0x0000000B);
    EXPECT_EQ(d_.R(kFio + 0x00), 0x00000002u);
    EXPECT_EQ(d_.R(kFio + 0xA0), 0u);
    EXPECT_EQ(d_.R(kFdma + 0x3A0), 0u);
    EXPECT_EQ(d_.R(kNand + 0x20), 0u);
    EXPECT_EQ(d_.R(kNand + 0x28), 0xFFFFFFFFu);
    board_.flash().ClearGuestErrors();
    // The write is dropped and logged as a guest error; it does not end the run as an unmodelled
    // setting would.
    d_.W(kFio + 0xA0, kDsmWord);  // held in reset: lost
    EXPECT_EQ(d_.R(kFio + 0xA0), 0u);
    EXPECT_THAT(board_.flash().GuestErrors().back(), HasSubstr("while held in soft reset"));
    d_.W(kSoftReset1, 0);
    d_.W(kFio + 0xA0, kDsmWord);
    EXPECT_EQ(d_.R(kFio + 0xA0), kDsmWord);
    EXPECT_EQ(Cells(90, 0, 0, 2048), main_) << "the NAND device keeps its cells";
}

TEST_F(FioTest, OperationsAddTheirTimeToTheBoardClock)
{
    // Measures simulated nanoseconds, not host time, so the limits below do not depend on the
    // speed of the machine running the test.
    auto timed = [&](auto op) {
        const uint64_t before = board_.clock().ns;
        op();
        return board_.clock().ns - before;
    };
    // The core clock after the start-up's clock set-up (this test programs no PLL itself).
    board_.flash().SetNandClockHz(216'000'000);
    // Device timing loaded by BringUp at 216 MHz: a page read moves 2112 bytes at tRP + tREH
    // = 10 cycles each after 25 us of array time.
    const uint64_t program = timed([&] { ProgramPage(91, 0, 1); });
    // The order is fixed: the read needs the programmed page, and the erase removes it.
    const uint64_t read = timed([&] { ReadPage(91, 0); });
    const uint64_t erase = timed([&] { d_.Erase(91); });
    // 2112 * 10 * 1000 / 216 is 97,777 ns in integer arithmetic, so the read must take at least
    // 122,777 ns and less than 124,777 ns. Multiplying before dividing keeps the precision, and
    // the product still fits in 32 bits.
    EXPECT_GE(read, 25'000u + 2112u * 10 * 1000 / 216);
    EXPECT_LT(read, 25'000u + 2112u * 10 * 1000 / 216 + 2000);
    // A program is quicker per byte on the bus, 8 cycles instead of 10, but has 200 us of array
    // time: 200,000 + 78,222 = 278,222 ns at least.
    EXPECT_GE(program, 200'000u + 2112u * 8 * 1000 / 216);
    EXPECT_LT(program, 200'000u + 2112u * 8 * 1000 / 216 + 2000);
    EXPECT_GE(erase, 2'000'000u);
    EXPECT_LT(erase, 2'002'000u);

    board_.flash().SetNandClockHz(108'000'000);
    const uint64_t slower = timed([&] { ReadPage(91, 0); });
    // Only the bus part is counted in clock cycles, so halving the clock adds another 97,777 ns
    // while the 25 us of array time stay the same.
    EXPECT_GT(slower, read + 2112u * 10 * 1000 / 216 - 10) << "half the clock, twice the bus time";
}

TEST_F(FioTest, EveryDmaBufferIsReportedBeforeItsBytesMove)
{
    struct Seen {
        uint32_t address, size;
        bool deviceReads;
        uint8_t firstByte;
    };
    std::vector<Seen> seen;
    // Reading the first byte inside the callback captures the buffer as it was at the moment of
    // the report. The callback refers to the local list, so no transfer may run after this test's
    // body ends.
    board_.fdma().onDmaBuffer = [&](uint32_t address, uint32_t size, bool deviceReads) {
        seen.push_back({address, size, deviceReads, m().ReadBytes(address, 1)[0]});
    };
    ProgramPage(92, 0, 3);
    // Goes through the driver directly because ReadPage would refill the buffer with 0xA5 and wipe
    // out this marker.
    m().Fill(kReadMain, 0x11, 2048);
    d_.Transfer(false, kAreaAllEcc, {92, 0, 1}, {kReadMain, kReadSpare, 2048, 64});
    // Two transfers report two descriptors and two data buffers each. The loop below indexes all
    // eight entries, so a wrong count has to stop the test.
    ASSERT_EQ(seen.size(), 8u);
    // Columns are address, size and whether the device reads the buffer. Descriptors are read in
    // both directions; the data buffers are read when programming and written when reading a page.
    const uint32_t expect[8][3] = {
        {kMainDescAddr, 24, 1}, {kSpareDescAddr, 24, 1}, {kMainBuf, 2048, 1}, {kSpareBuf, 64, 1},
        {kMainDescAddr, 24, 1}, {kSpareDescAddr, 24, 1}, {kReadMain, 2048, 0}, {kReadSpare, 64, 0},
    };
    for (size_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].address, expect[i][0]);
        EXPECT_EQ(seen[i].size, expect[i][1]);
        EXPECT_EQ(seen[i].deviceReads, expect[i][2] != 0);
    }
    // Entry 6 is the main buffer of the page read.
    EXPECT_EQ(seen[6].firstByte, 0x11) << "reported before the read wrote the buffer";
}

}  // namespace

// The NAND operations and flash DMA bytes the run summary reports, counted in the models: driven
// with the driver's register sequences from host C++ (tests/board/fio_host_driver.h).
#include <gtest/gtest.h>

#include "../board/fio_host_driver.h"
#include "Board.h"

namespace {

using namespace fiotest;
namespace nand = board::nand;

constexpr uint32_t kMainBuf = 0x00400000;
constexpr uint32_t kSpareBuf = 0x00480000;
// Bytes that one page's main and spare areas add to the DMA count. The expectations below are
// multiples of it, one for each page moved in either direction.
constexpr uint32_t kPageWithSpare = nand::kMainBytes + nand::kSpareBytes;

// GoogleTest builds a new fixture for each test, so every test has its own board and its counts
// start from zero. The fault plan goes in through the constructor because the board is built and
// brought up there, before a test body or SetUp could supply one.
class OperationCountsTest : public testing::Test {
protected:
    explicit OperationCountsTest(const std::string &plan = "") : board_(Options(plan)), d_(board_)
    {
        d_.BringUp();
    }
    // Static because it runs in the member initialiser list, while the fixture is still under
    // construction.
    static board::BoardOptions Options(const std::string &plan)
    {
        board::BoardOptions o;
        o.faultPlan = plan;
        return o;
    }
    // Refills both buffers on each call, since Read uses the same two as its destination. The
    // lengths scale with the page count: three pages pass three main areas and three spare areas
    // in one transfer.
    Completion Program(uint32_t block, uint32_t page, uint32_t pages, uint32_t ctrl = 0)
    {
        board_.machine().Fill(kMainBuf, 0x3C, pages * nand::kMainBytes);
        board_.machine().Fill(kSpareBuf, 0xFF, pages * nand::kSpareBytes);
        return d_.Transfer(true, kAreaAllEcc, {block, page, pages},
                           {kMainBuf, kSpareBuf, pages * nand::kMainBytes, pages * nand::kSpareBytes}, ctrl);
    }
    Completion Read(uint32_t block, uint32_t page, uint32_t pages)
    {
        return d_.Transfer(false, kAreaAllEcc, {block, page, pages},
                           {kMainBuf, kSpareBuf, pages * nand::kMainBytes, pages * nand::kSpareBytes});
    }
    const nand::OperationCounts &Ops() { return board_.nand().Operations(); }

    // Must stay declared ahead of d_: members are initialised in declaration order, and the driver
    // is constructed from this board.
    board::Board board_;
    HostDriver d_;
};

TEST_F(OperationCountsTest, EachEraseProgramAndReadOfTheArrayCountsAndTheDmaBytesAddUp)
{
    EXPECT_EQ(Ops(), nand::OperationCounts{}) << "bring-up only resets the device";
    EXPECT_EQ(board_.fdma().BytesMoved(), 0u);

    d_.Erase(20);
    d_.Erase(21);
    Program(20, 0, 3);  // one transfer of three pages: three programs
    Read(20, 0, 2);
    Read(21, 5, 1);  // an erased page is read all the same
    // Two erases, three pages programmed, and 2 + 1 pages read. The DMA total below follows from
    // the last two: 3 + 3 = 6 pages, as erases move no data.
    EXPECT_EQ(Ops(), (nand::OperationCounts{2, 3, 3}));
    EXPECT_EQ(board_.fdma().BytesMoved(), uint64_t{6} * kPageWithSpare) << "main and spare, both ways";

    // A main-only read moves no spare bytes; the count survives a soft reset of the flash path.
    d_.Transfer(false, kAreaMain, {20, 0, 1}, {kMainBuf, 0, nand::kMainBytes, 0});
    EXPECT_EQ(board_.fdma().BytesMoved(), uint64_t{6} * kPageWithSpare + nand::kMainBytes + nand::kSpareBytes)
        << "the driver's main-only read still takes the spare into scratch";
    d_.W(kSoftReset1, 0x0000000B);
    d_.W(kSoftReset1, 0);
    // The three reads above plus the main-only one.
    EXPECT_EQ(Ops().pageReads, 4u);
    EXPECT_EQ(board_.fdma().BytesMoved(), uint64_t{7} * kPageWithSpare);
}

TEST_F(OperationCountsTest, RefusedByWriteProtectNothingHappensInTheArrayButTheDmaMovedTheBytes)
{
    const uint32_t wp = 0x07E00740;  // the program's control word with WriteProtect still set
    EXPECT_EQ(Program(30, 0, 1, wp).nandStatus, 0x60u);
    EXPECT_EQ(Ops().pagePrograms, 0u);
    EXPECT_EQ(board_.fdma().BytesMoved(), kPageWithSpare) << "the bytes reached the device's register";
}

class OperationCountsFaultTest : public OperationCountsTest {
protected:
    OperationCountsFaultTest() : OperationCountsTest("bad=40;dma=read-error:1") {}
};

TEST_F(OperationCountsFaultTest, FailedOperationsCountAndARefusedTransferMovesNothing)
{
    // Has to be the first transfer: the plan's single read error hits this one, and the later
    // program of block 40 moves its page normally.
    const Completion refused = Program(41, 0, 1);  // the injected DMA read error
    EXPECT_NE(refused.dmaStatus & (1u << 26), 0u);
    EXPECT_EQ(Ops().pagePrograms, 0u);
    EXPECT_EQ(board_.fdma().BytesMoved(), 0u);

    EXPECT_EQ(d_.Erase(40) & 1u, 1u) << "a bad block fails its erase";
    EXPECT_EQ(Program(40, 0, 1).nandStatus & 1u, 1u);
    EXPECT_EQ(Ops(), (nand::OperationCounts{1, 1, 0})) << "failed operations took place";
    // One page only, from the program of block 40; the refused transfer added nothing.
    EXPECT_EQ(board_.fdma().BytesMoved(), kPageWithSpare);
}

class OperationCountsBusyTest : public OperationCountsTest {
protected:
    OperationCountsBusyTest() : OperationCountsTest("busy") {}
};

TEST_F(OperationCountsBusyTest, ADeviceThatIsNeverReadyMakesNoOperation)
{
    d_.Erase(3);
    Program(3, 0, 1);
    Read(3, 0, 1);
    EXPECT_EQ(Ops(), nand::OperationCounts{});
}

}  // namespace

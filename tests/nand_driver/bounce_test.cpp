// The bounce buffer and its aligned copies, and the flash-path bring-up: I2S flash-DMA
// selection, the soft reset of the flash path, the exit from random read mode, and where main
// runs them.
#include <gmock/gmock.h>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAre;

constexpr uint32_t kOther = kScratch + 0x100000;  // the caller's buffer, at any alignment

const char *const kBlockCopies[] = {"ZorvMemcpy_32to32", "ZorvMemcpy_16to32", "ZorvMemcpy_8to32",
                                    "ZorvMemcpy_32to16", "ZorvMemcpy_32to8"};

class BounceTest : public NandDriverTest {
protected:
    void SetUp() override
    {
        NandDriverTest::SetUp();
        for (const char *name : kBlockCopies) {
            m().OnExecute(m().Sym(name), [this, name](board::Machine &) { entered_.push_back(name); });
        }
    }
    std::vector<std::string> entered_;
};

// Which block copy each alignment of the unaligned side selects, seen from the widths of the
// accesses on that side; the bytes arrive the same in every case.
TEST_F(BounceTest, CopiesUseTheWidestAccessTheUnalignedSideAllows)
{
    struct Case {
        uint32_t misalign;  // of the unaligned side, modulo 8
        const char *from;   // block copy of ZorvRTSL_FioMemcpyFromAlign
        const char *to;     // of ZorvRTSL_FioMemcpyToAlign
        int width;          // access width on the unaligned side
    };
    const Case cases[] = {
        {4, "ZorvMemcpy_32to32", "ZorvMemcpy_32to32", 4},
        {2, "ZorvMemcpy_32to16", "ZorvMemcpy_16to32", 2},
        {6, "ZorvMemcpy_32to16", "ZorvMemcpy_16to32", 2},
        {1, "ZorvMemcpy_32to8", "ZorvMemcpy_8to32", 1},
        {3, "ZorvMemcpy_32to8", "ZorvMemcpy_8to32", 1},
        {7, "ZorvMemcpy_32to8", "ZorvMemcpy_8to32", 1},
        {0, "ZorvMemcpy_32to8", "ZorvMemcpy_8to32", 1},  // a multiple of 8 takes bytes too
    };
    const std::vector<uint8_t> data = RandomBytes(2048, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "unaligned side at 8n + " << c.misalign);
        const uint32_t other = kOther + c.misalign;

        // Out of the bounce buffer: writes of one width on the destination.
        m().Write(FioBuf(), data.data(), data.size());
        m().Fill(other - 8, 0xEE, 2048 + 16);
        entered_.clear();
        {
            MemoryWatch watch(m(), other - 8, 2048 + 16, true);
            m().Call("ZorvRTSL_FioMemcpyFromAlign", {other, FioBuf(), 2048});
            EXPECT_THAT(watch.widths, ElementsAre(std::pair{c.width, uint64_t{2048u / c.width}}));
        }
        EXPECT_THAT(entered_, ElementsAre(c.from));
        EXPECT_EQ(m().ReadBytes(other, 2048), data);
        EXPECT_EQ(m().ReadBytes(other - 8, 8), std::vector<uint8_t>(8, 0xEE));
        EXPECT_EQ(m().ReadBytes(other + 2048, 8), std::vector<uint8_t>(8, 0xEE));

        // Into the bounce buffer: reads of that width on the source.
        m().Fill(FioBuf(), 0, 2048);
        entered_.clear();
        {
            MemoryWatch watch(m(), other, 2048, false);
            m().Call("ZorvRTSL_FioMemcpyToAlign", {FioBuf(), other, 2048});
            EXPECT_THAT(watch.widths, ElementsAre(std::pair{c.width, uint64_t{2048u / c.width}}));
        }
        EXPECT_THAT(entered_, ElementsAre(c.to));
        EXPECT_EQ(m().ReadBytes(FioBuf(), 2048), data);
    }
}

TEST_F(BounceTest, LengthsOffTheBlockSizeTakeTheGeneralCopyAndZeroCopiesNothing)
{
    // 48 is a whole number of 16-byte chunks but not of 32-byte blocks.
    for (const uint32_t len : {100u, 48u}) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> data = RandomBytes(len, 4 + len);
        m().Write(FioBuf(), data.data(), data.size());
        m().Fill(kOther + 2, 0xEE, 128);
        m().Call("ZorvRTSL_FioMemcpyFromAlign", {kOther + 2, FioBuf(), len});
        EXPECT_TRUE(entered_.empty());
        EXPECT_EQ(m().ReadBytes(kOther + 2, len), data);
        EXPECT_EQ(m().ReadBytes(kOther + 2 + len, 1)[0], 0xEE);

        m().Fill(FioBuf() + 0x20000, 0, 128);
        m().Call("ZorvRTSL_FioMemcpyToAlign", {FioBuf() + 0x20000, kOther + 2, len});
        EXPECT_TRUE(entered_.empty());
        EXPECT_EQ(m().ReadBytes(FioBuf() + 0x20000, len), data);
    }

    // Three whole blocks are a block copy.
    m().Call("ZorvRTSL_FioMemcpyFromAlign", {kOther + 2, FioBuf(), 96});
    m().Call("ZorvRTSL_FioMemcpyToAlign", {FioBuf(), kOther + 2, 96});
    EXPECT_THAT(entered_, ElementsAre("ZorvMemcpy_32to16", "ZorvMemcpy_16to32"));
    entered_.clear();

    MemoryWatch watchOther(m(), kOther, 256, true), watchBounce(m(), FioBuf(), 256, true);
    m().Call("ZorvRTSL_FioMemcpyFromAlign", {kOther + 1, FioBuf(), 0});
    m().Call("ZorvRTSL_FioMemcpyToAlign", {FioBuf(), kOther + 1, 0});
    EXPECT_TRUE(entered_.empty());
    EXPECT_EQ(watchOther.Total() + watchBounce.Total(), 0u) << "a length of 0 copies nothing";
}

TEST_F(BounceTest, BounceBufferIsAlignedAndStartUpLeavesItAsMemoryHeldIt)
{
    EXPECT_EQ(FioBuf() % 32, 0u);
    EXPECT_EQ(m().Call("ZorvRTSL_FioGetBuf"), FioBuf());
    const std::vector<uint8_t> before = RandomBytes(4096, 5);
    m().Write(FioBuf(), before.data(), before.size());
    m().Write(FioBuf() + 0x7F000, before.data(), before.size());
    Boot();  // start-up again: it clears .bss, not the bounce buffer
    EXPECT_EQ(m().ReadBytes(FioBuf(), 4096), before);
    EXPECT_EQ(m().ReadBytes(FioBuf() + 0x7F000, 4096), before);
    // And the buffer lies outside what start-up clears.
    EXPECT_TRUE(FioBuf() + 0x80000 <= m().Sym("__bss_start") || FioBuf() >= m().Sym("__bss_end"));
}

TEST_F(BounceTest, SoftResetOfTheFlashPathWritesElevenThenZeroAndNeverReadsIt)
{
    for (uint32_t before : {0x0u, 0xBu, 0x2u}) {
        SCOPED_TRACE(before);
        SetReg(kSoftReset1, before);
        m().Call("ZorvRTSL_FioResetAll");
        std::vector<board::BusAccess> resets;
        for (const board::BusAccess &a : m().trace().Accesses()) {
            if (a.address == kSoftReset1) {
                resets.push_back(a);
            }
        }
        EXPECT_THAT(resets, ElementsAre(board::BusAccess{true, kSoftReset1, 0xB, 4},
                                        board::BusAccess{true, kSoftReset1, 0, 4}));
        m().trace().Clear();
    }
    // The flash path came out of its reset state: FioCtrl is back in random read mode.
    EXPECT_EQ(Reg(kFioCtrl), 0x2u);
}

// The resets are held, and then released, for a busy delay of 131,072 reads of its counter.
TEST_F(BounceTest, SoftResetHoldsAndReleasesForABusyDelayEach)
{
    ReadCounter counter(m(), 0, board::kDramBytes, {"ZorvRTSL_FioResetAll"});
    std::vector<uint64_t> before;  // the delay's reads before each write of the register
    board::Register &reset = board().rct().At(0x74);
    auto original = reset.onWrite;
    reset.onWrite = [&, original](board::Register &r, uint32_t old) {
        before.push_back(counter.TakeMost());
        if (original) {
            original(r, old);
        }
    };
    m().Call("ZorvRTSL_FioResetAll");
    before.push_back(counter.TakeMost());
    reset.onWrite = original;
    ASSERT_EQ(before.size(), 3u);
    EXPECT_LT(before[0], 16u) << "no delay before the reset";
    EXPECT_EQ(before[1], 131072u) << "held";
    EXPECT_EQ(before[2], 131072u) << "released";
}

TEST_F(BounceTest, I2sSelectionAndRandomModeClearOnlyTheirBits)
{
    struct Case {
        uint32_t address;
        const char *step;
        uint32_t before, after;
        int rmws;  // read-modify-write cycles
    };
    const Case cases[] = {
        {kI2sBitmuxMode24, "ZorvRTSL_I2sEnableFdma", 0xF, 0x5, 2},
        {kI2sBitmuxMode24, "ZorvRTSL_I2sEnableFdma", 0xA, 0x0, 2},  // as the chip resets
        {kI2sBitmuxMode24, "ZorvRTSL_I2sEnableFdma", 0x5, 0x5, 2},
        {kFioCtrl, "ZorvRTSL_FioExitRandomMode", 0x7E, 0x7C, 1},
        {kFioCtrl, "ZorvRTSL_FioExitRandomMode", 0x02, 0x00, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " from 0x" << std::hex << c.before);
        SetReg(c.address, c.before);
        m().Call(c.step);
        std::vector<std::string> seq;
        for (const board::BusAccess &a : m().trace().Accesses()) {
            if (a.address == c.address) {
                seq.push_back(a.write ? "W" : "R");
            }
        }
        EXPECT_EQ(seq.size(), 2u * static_cast<size_t>(c.rmws));
        for (size_t i = 0; i < seq.size(); i++) {
            EXPECT_EQ(seq[i], i % 2 == 0 ? "R" : "W") << i;
        }
        EXPECT_EQ(Reg(c.address), c.after);
    }
    // The first cycle clears FdmaBurst, the second DmaBootSel.
    SetReg(kI2sBitmuxMode24, 0xF);
    m().Call("ZorvRTSL_I2sEnableFdma");
    EXPECT_EQ(m().trace().Writes(kI2sBitmuxMode24, kI2sBitmuxMode24 + 4),
              (std::vector<board::BusAccess>{{true, kI2sBitmuxMode24, 0xD, 4}, {true, kI2sBitmuxMode24, 0x5, 4}}));
}

// main runs the whole-cache invalidate before anything else, and the three flash-path steps
// right after the pin set-up and before the console set-up.
TEST_F(BounceTest, MainBringsTheFlashPathUpBetweenPinsAndConsole)
{
    const char *const steps[] = {"ZorvRTSL_CacheInvalidateEntireDataCache", "ZorvRTSL_PllInit",
                                 "ZorvRTSL_GpioInit", "ZorvRTSL_I2sEnableFdma", "ZorvRTSL_FioResetAll",
                                 "ZorvRTSL_FioExitRandomMode"};
    std::vector<std::string> order;
    for (const char *name : steps) {
        m().OnExecute(m().Sym(name), [&order, name](board::Machine &) { order.push_back(name); });
    }
    m().trace().Clear();
    m().budget().instructions = 200'000'000;
    const board::RunResult r = m().RunUntil(m().Sym("main"), m().Sym("ZorvNonOS_UartInit"));
    m().budget().instructions = 0;
    ASSERT_EQ(r.ended, board::Ended::Returned) << r.detail;
    EXPECT_THAT(order, testing::ElementsAreArray(steps));

    const auto &a = m().trace().Accesses();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front(), (board::BusAccess{false, 0xF0002100u, 0, 4})) << "the L2 control register first";
    EXPECT_EQ(a.back().address, kFioCtrl) << "the console set-up comes right after the random-mode exit";
    EXPECT_EQ(Reg(kFioCtrl), 0u);
    EXPECT_TRUE(board().i2s().FlashDmaSelected());
}

}  // namespace

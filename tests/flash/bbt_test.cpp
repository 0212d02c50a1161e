// The bad block table: the scan of a device without copies (its order, the blocks it cannot
// read), where the copies go (the top 64 blocks only), the search's window, what is loaded when
// copies are found (every form of a stored entry), the rescan after a failed first attempt, copy
// writes that fail (the mirror's failure included), the images a missing copy is written from,
// the update rules, the queries before and after the table exists (16- and 128-byte spare areas
// and unknown sizes included), descriptors with other values than the fitted ones, a partly used
// last table byte, the nested rewrite of a copy whose block the table holds as bad, blocks
// outside the device or the table, the search of devices of two blocks or fewer, and the halt
// without a host record. The copies are judged from the flash cells with a reader of
// the on-flash format, never with the firmware's code.
#include "FlashTest.h"

namespace {

using namespace flashtest;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

constexpr uint32_t kTotalBlocksField = dev::DevLogicInfo + 2 * 11;  // DevLogicInfo.TotalBlocks
constexpr uint32_t kSpareSizeField = dev::DevLogicInfo + 2 * 4;    // DevLogicInfo.SpareSize
constexpr uint32_t kNone = 0xFFFFFFFF;                             // a copy not located

class BbtTest : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        m().trace().Enable(false);
        // Installed before the primitives first run, so that no code translated earlier runs
        // past the hooks.
        for (const char *name : {"ZorvNonOS_NandErase", "ZorvNonOS_NandRead", "ZorvNonOS_NandProgram"}) {
            m().OnExecute(m().Sym(name), [this, name](board::Machine &mm) {
                if (!onPrimitive_) {
                    return;
                }
                const uint32_t sp = mm.Reg(UC_ARM_REG_SP);
                const PrimitiveCall c{name, {mm.Reg(UC_ARM_REG_R0), mm.Reg(UC_ARM_REG_R1), mm.Reg(UC_ARM_REG_R2),
                                             mm.Reg(UC_ARM_REG_R3), mm.Read32(sp), mm.Read32(sp + 4)}};
                onPrimitive_(mm, c);
            });
        }
    }
    int Exist() { return Fw("ZorvNonOS_NandBbtExist"); }
    int Update(uint32_t bad, uint32_t good, uint32_t type) { return Fw("ZorvNonOS_NandBbtUpdate", {bad, good, type}); }
    int Search(const char *desc) { return Fw("NandBbtSearch", {m().Sym(desc)}); }
    int CheckCreate() { return Fw("NandBbtCheckCreate", {m().Sym("g_MainBbtDesc"), m().Sym("g_MirrBbtDesc")}); }
    void SetTotalBlocks(uint16_t n) { Poke16(Host() + kTotalBlocksField, n); }
    void SetSpareSize(uint16_t n) { Poke16(Host() + kSpareSizeField, n); }
    // The top of the device as a fresh image has it: no copy, no mark.
    void EraseTop()
    {
        for (uint32_t blk = 940; blk < kBlocks; blk++) {
            board().nand().image().EraseBlock(blk);
        }
    }
    static bool IsRead(const PrimitiveCall &c, uint32_t block, uint32_t pages, uint32_t area)
    {
        return c.name == "ZorvNonOS_NandRead" && c.args[0] == block && c.args[2] == pages && c.args[5] == area;
    }
    // The page transfer of the call about to run fails with a DMA read error and moves nothing.
    void FailTheTransfer() { board().nand().SetFaults(board::nand::Faults::Parse("dma=read-error:1")); }
    // The fault plan from the scan's read of a block on (the first read of it).
    void FailFromTheScanOf(uint32_t block, const char *plan)
    {
        m().OnExecute(m().Sym("ZorvNonOS_NandRead"), [this, block, plan, armed = false](board::Machine &mm) mutable {
            if (!armed && mm.Reg(UC_ARM_REG_R0) == block) {
                board().nand().SetFaults(board::nand::Faults::Parse(plan));
                armed = true;
            }
        });
    }
    std::vector<int> TableKinds(uint32_t blocks = kBlocks)
    {
        std::vector<int> kinds(blocks);
        for (uint32_t b = 0; b < blocks; b++) {
            const uint32_t e = Entry(b);
            kinds[b] = e == 0 ? kGood : e == 3 ? kInitialBad : kLateBad;
        }
        return kinds;
    }
    // The calls that write the copies: everything but the raw spare reads of the queries.
    std::vector<PrimitiveCall> Writes()
    {
        std::vector<PrimitiveCall> out;
        for (const PrimitiveCall &c : Calls()) {
            if (!(c.name == "ZorvNonOS_NandRead" && c.args[5] == kAreaSpare)) {
                out.push_back(c);
            }
        }
        return out;
    }

    // Called on the entry of every erase, read and program the firmware makes, with the call.
    std::function<void(board::Machine &, const PrimitiveCall &)> onPrimitive_;
};

TEST_F(BbtTest, AFreshDeviceIsScannedAndGetsBothCopiesInTheTopBlocks)
{
    LogPrimitives();
    EXPECT_EQ(Exist(), 0);
    EXPECT_EQ(BbtExist(), 1);
    EXPECT_THAT(Console(), ElementsAre("\r\nScanning device to create bad blocks table.", "\r\nNo bad block found."));
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1023u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
    for (const auto &[block, pattern] : {std::pair{1023u, kMainPattern}, std::pair{1022u, kMirrPattern}}) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(HoldsCopy(block, pattern));
        EXPECT_EQ(MainCells(block, 0), std::vector<uint8_t>(kMainBytes, 0xFF)) << "no bad block: all 0xFF";
        EXPECT_EQ(SpareByte(block, 0, 0), 0xFF) << "the bad-block byte of a good block";
        for (uint32_t p = 1; p < kPagesPerBlock; p++) {
            EXPECT_TRUE(Erased(block, p)) << "page " << p;
        }
    }
    // Each copy: erase, page 0 programmed with main and spare under BCH, both read back under BCH.
    const std::vector<PrimitiveCall> w = Writes();
    ASSERT_EQ(w.size(), 8u);
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t block = 1023 - i;
        SCOPED_TRACE(block);
        const PrimitiveCall *c = &w[4 * i];
        EXPECT_EQ(c[0].name, "ZorvNonOS_NandErase");
        EXPECT_EQ(c[0].args[0], block);
        EXPECT_EQ(c[1].name, "ZorvNonOS_NandProgram");
        EXPECT_EQ(c[2].name, "ZorvNonOS_NandRead");
        EXPECT_EQ(c[3].name, "ZorvNonOS_NandRead");
        for (int k = 1; k < 4; k++) {
            EXPECT_EQ(c[k].args[0], block);
            EXPECT_EQ(c[k].args[1], 0u) << "page 0";
            EXPECT_EQ(c[k].args[2], 1u) << "one page";
        }
        EXPECT_NE(c[1].args[3], 0u);
        EXPECT_NE(c[1].args[4], 0u);
        EXPECT_EQ(c[1].args[5], kAreaAllEcc);
        EXPECT_NE(c[2].args[3], 0u);
        EXPECT_EQ(c[2].args[5], kAreaMainEcc);
        EXPECT_NE(c[3].args[4], 0u);
        EXPECT_EQ(c[3].args[5], kAreaSpareEcc);
    }
}

// Where the scan found bad blocks at the top: an initial-bad top block is passed over, a
// late-developed one is not (its erase clears the mark on the device, the entry stays).
TEST_F(BbtTest, TheCopiesPassOverAnInitialBadTopBlockButNotALateDevelopedOne)
{
    struct Case {
        uint32_t markedPage;
        uint32_t main, mirr;
        const char *message;
        int kind;
    } cases[] = {
        {0, 1022, 1021, "\r\nInitial bad block found at 1023.", kInitialBad},
        {2, 1023, 1022, "\r\nLate developed bad block found at 1023.", kLateBad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        for (uint32_t blk = 960; blk < kBlocks; blk++) {
            board().nand().image().EraseBlock(blk);  // no copy left from the row before
        }
        Forget();
        m().ClearConsole();
        FactoryMark(1023, c.markedPage);
        EXPECT_EQ(Exist(), 0);
        EXPECT_THAT(Console(), ElementsAre("\r\nScanning device to create bad blocks table.", c.message));
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.main);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), c.mirr);
        std::vector<int> kinds = NoBadBlocks();
        kinds[1023] = c.kind;
        EXPECT_TRUE(HoldsCopy(c.main, kMainPattern));
        EXPECT_TRUE(HoldsCopy(c.mirr, kMirrPattern));
        EXPECT_EQ(CopyKinds(c.main), kinds);
        EXPECT_EQ(CopyKinds(c.mirr), kinds);
        EXPECT_EQ(Kind(1023), c.kind);
    }
    EXPECT_EQ(MarkKind(1023), kGood) << "the erase for the copy cleared the late mark on the device";
}

// The top block carries a late-developed mark in page 2: the main copy is written there while
// the entry stays late developed. The first update erases that block, which reclaims it and
// rewrites both copies from inside the erase; the outer write must not program page 0 again.
TEST_F(BbtTest, TheFirstUpdateAfterALateDevelopedTopBlockProgramsNoPageTwice)
{
    FactoryMark(1023, 2);
    ASSERT_EQ(Exist(), 0);
    ASSERT_EQ(DescBlock("g_MainBbtDesc"), 1023u);
    ASSERT_EQ(Entry(1023), 1u);

    EXPECT_EQ(Update(500, 0, kLateBad), 0);
    EXPECT_EQ(Entry(1023), 0u) << "reclaimed by the copy's erase";
    EXPECT_EQ(board().nand().ProgramCount(1023 * kPagesPerBlock), 1u);
    EXPECT_EQ(board().nand().ProgramCount(1022 * kPagesPerBlock), 1u);
    std::vector<int> kinds = NoBadBlocks();
    kinds[500] = kLateBad;
    EXPECT_TRUE(HoldsCopy(1023, kMainPattern));
    EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
    EXPECT_EQ(CopyKinds(1023), kinds);
    EXPECT_EQ(CopyKinds(1022), kinds);
    // The reprogram check of the fixture sees every program of the run.
}

// The same through the whole-device erase of a run: erasing the copy's own block reclaims it.
TEST_F(BbtTest, ErasingTheCopysLateDevelopedBlockRewritesBothCopiesOnce)
{
    FactoryMark(1023, 2);
    ASSERT_EQ(Exist(), 0);
    EXPECT_EQ(Erase(1023), 0);
    EXPECT_EQ(Entry(1023), 0u);
    EXPECT_EQ(CopyKinds(1023), NoBadBlocks());
    EXPECT_TRUE(HoldsCopy(1023, kMainPattern));
    EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
}

TEST_F(BbtTest, FoundCopiesAreLoadedAndOnlyAMissingOneIsWritten)
{
    std::vector<int> a = NoBadBlocks(), b = NoBadBlocks();
    a[77] = kInitialBad;
    a[78] = kLateBad;
    b[99] = kInitialBad;
    struct Case {
        const char *what;
        uint32_t main, mirr;  // 0: not laid down
        uint32_t mainAfter, mirrAfter;
        std::vector<int> loaded;
        bool writes;
    } cases[] = {
        {"only the mirror: main to the highest block but the mirror's", 0, 1023, 1022, 1023, a, true},
        {"both, different contents: main loaded, nothing written", 1023, 1022, 1023, 1022, a, false},
        {"both deep in the window stay where they are", 970, 990, 970, 990, a, false},
        {"only the main copy: the mirror in the highest block but the main's", 1000, 0, 1000, 1023, a, true},
    };
    LogPrimitives();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t blk = 960; blk < kBlocks; blk++) {
            board().nand().image().EraseBlock(blk);
        }
        if (c.main != 0) {
            LayCopy(c.main, a, kMainPattern);
        }
        if (c.mirr != 0) {
            LayCopy(c.mirr, c.main != 0 ? b : a, kMirrPattern);
        }
        Forget();
        ClearCalls();
        m().ClearConsole();
        EXPECT_EQ(Exist(), 0);
        EXPECT_THAT(Console(), IsEmpty()) << "no scan";
        EXPECT_EQ(TableKinds(), c.loaded);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.mainAfter);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), c.mirrAfter);
        bool wrote = false;
        for (const PrimitiveCall &call : Calls()) {
            wrote = wrote || call.name != "ZorvNonOS_NandRead";
        }
        EXPECT_EQ(wrote, c.writes);
        if (c.writes) {
            EXPECT_TRUE(HoldsCopy(c.mainAfter, kMainPattern));
            EXPECT_TRUE(HoldsCopy(c.mirrAfter, kMirrPattern));
            EXPECT_EQ(CopyKinds(c.mainAfter), a);
            EXPECT_EQ(CopyKinds(c.mirrAfter), a);
        }
    }
    // A located copy is rewritten where it was found, here the main copy in block 1000.
    EXPECT_EQ(Update(600, 0, kLateBad), 0);
    a[600] = kLateBad;
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1000u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1023u);
    EXPECT_EQ(CopyKinds(1000), a);
    EXPECT_EQ(CopyKinds(1023), a);
    EXPECT_TRUE(BlockErased(1022));
}

// The search of one copy: the 64 blocks from the highest good block down, the bad blocks inside
// that window looked at like any other; a spare it cannot read passes to the next block; of
// several copies the highest wins; a signature wrong in its last byte is none.
TEST_F(BbtTest, TheSearchLooksAtTheSixtyFourBlocksBelowTheHighestGoodBlock)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> marks;  // block, page with a bad-block byte
        std::vector<uint32_t> copies;                       // blocks holding a main copy
        uint32_t unreadable;                                // its page-0 spare read fails; 0: none
        uint32_t found;
        std::vector<uint32_t> nearMisses = {};  // blocks with "Bbt3" where the signature goes
    } cases[] = {
        {"the window's lowest block", {}, {960}, 0, 960},
        {"one block below the window", {}, {959}, 0, kNone},
        {"an initial-bad top block moves the window down", {{1023, 0}}, {959}, 0, 959},
        {"so does a late-developed one", {{1023, 2}}, {959}, 0, 959},
        {"and every bad block from the top", {{1023, 1}, {1022, 0}}, {958}, 0, 958},
        {"... down to the highest good one", {{1023, 1}, {1022, 0}}, {957}, 0, kNone},
        {"a bad block inside the window does not move it", {{1000, 0}}, {959}, 0, kNone},
        {"a copy in a block marked since it was written", {{1000, 2}}, {1000}, 0, 1000},
        {"the highest copy wins", {}, {980, 1000, 970}, 0, 1000},
        {"an unreadable spare: the next block", {}, {1022}, 1023, 1022},
        {"an unreadable copy is passed over", {}, {1010, 1001}, 1010, 1001},
        {"so is a signature wrong in its last byte", {}, {1000}, 0, 1000, {1023}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EraseTop();
        for (const auto &[block, page] : c.marks) {
            FactoryMark(block, page);
        }
        for (uint32_t block : c.copies) {
            LayCopy(block, NoBadBlocks(), kMainPattern);
        }
        for (uint32_t block : c.nearMisses) {
            LayCopy(block, NoBadBlocks(), {'B', 'b', 't', '3'});
        }
        bool failed = false;
        onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
            if (c.unreadable != 0 && !failed && IsRead(call, c.unreadable, 1, kAreaSpare)) {
                FailTheTransfer();
                failed = true;
            }
        };
        m().ClearConsole();
        EXPECT_EQ(Search("g_MainBbtDesc"), c.found == kNone ? kErrIo : 0);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.found);
        if (c.unreadable != 0) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(Printed("Read spare failed <block " + std::to_string(c.unreadable) +
                              ", page 0>, try next block."),
                      1);
        }
    }
    onPrimitive_ = nullptr;
}

// The first attempt fails, in the load of a found main copy or in the write of a new copy, the
// mirror written last included: both copies are forgotten, the device is scanned and both copies
// are written anew.
TEST_F(BbtTest, AFailedFirstAttemptForgetsBothRescansAndWritesBoth)
{
    enum Failure { kLoad, kReadBack, kErase };
    struct Case {
        const char *what;
        Failure failure;
        uint32_t block;  // kErase: the block whose first erase fails; kLoad: 1022 holds a mirror
        const char *message;
        int scans;
    } cases[] = {
        {"the load of the found main copy", kLoad, 1022, "Read failed. <block 1023, page 0>.", 1},
        {"the load of the only copy found, a main one", kLoad, 0, "Read failed. <block 1023, page 0>.", 1},
        {"the read-back of a new main copy", kReadBack, 0, "Read failed. <block 1023, page 0>.", 2},
        {"the erase for a new main copy", kErase, 1023, "Erase failed. <block 1023>.", 2},
        {"the erase for a new mirror copy", kErase, 1022, "Erase failed. <block 1022>.", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EraseTop();
        Forget();
        m().ClearConsole();
        bool failed = false;
        onPrimitive_ = nullptr;
        if (c.failure == kLoad) {
            LayCopy(1023, NoBadBlocks(), kMainPattern);
            if (c.block == 1022) {
                LayCopy(1022, NoBadBlocks(), kMirrPattern);
            }
            // Seven bits of sector 0 of the main copy are wrong in the cells: beyond the BCH.
            for (uint32_t i = 0; i < 7; i++) {
                MutableCells(1023, 0)[3 + 50 * i] ^= 0x10;
            }
        } else if (c.failure == kReadBack) {
            // The first read-back of the new main copy, once.
            onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
                if (!failed && IsRead(call, 1023, 1, kAreaMainEcc)) {
                    FailTheTransfer();
                    failed = true;
                }
            };
        } else {
            // The first erase of the new copy's block, once: the plan ends at the next read.
            onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
                if (!failed && call.name == "ZorvNonOS_NandErase" && call.args[0] == c.block) {
                    board().nand().SetFaults(
                        board::nand::Faults::Parse("erase-fail=" + std::to_string(c.block)));
                    failed = true;
                } else if (failed && call.name == "ZorvNonOS_NandRead") {
                    board().nand().SetFaults(board::nand::Faults::Parse(""));
                }
            };
        }
        FactoryMark(55, 0);  // which only a scan can know about
        EXPECT_EQ(Exist(), 0);
        EXPECT_EQ(BbtExist(), 1);
        EXPECT_EQ(failed, c.failure != kLoad);
        EXPECT_EQ(Printed(c.message), 1);
        EXPECT_EQ(Printed("\r\nScanning device to create bad blocks table."), c.scans);
        EXPECT_EQ(Printed("\r\nInitial bad block found at 55."), c.scans);
        std::vector<int> kinds = NoBadBlocks();
        kinds[55] = kInitialBad;
        EXPECT_EQ(TableKinds(), kinds);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1023u);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
        EXPECT_TRUE(HoldsCopy(1023, kMainPattern));
        EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
        EXPECT_EQ(CopyKinds(1023), kinds);
        EXPECT_EQ(CopyKinds(1022), kinds);
    }
    onPrimitive_ = nullptr;
}

// The check-and-create of a device without copies: a main copy that could not be written ends it
// with its code, and no mirror is written.
TEST_F(BbtTest, TheCheckAndCreateWritesNoMirrorAfterTheMainCopyFailed)
{
    bool failed = false;
    onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
        if (!failed && IsRead(call, 1023, 1, kAreaMainEcc)) {
            FailTheTransfer();
            failed = true;
        }
    };
    LogPrimitives();
    EXPECT_EQ(CheckCreate(), kErrIo);
    ASSERT_TRUE(failed);
    EXPECT_EQ(Printed("Read failed. <block 1023, page 0>."), 1);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), kNone);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), kNone);
    const std::vector<PrimitiveCall> w = Writes();
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(IsRead(w.back(), 1023, 1, kAreaMainEcc)) << "nothing written after the failed read-back: "
                                                         << w.back().name << " of block " << w.back().args[0];
    EXPECT_TRUE(BlockErased(1022));
    onPrimitive_ = nullptr;
}

// The rewrite of a located copy fails: the update returns the failure's code, and after a failed
// main copy leaves the mirror as it was; a mirror that fails after a good main copy is the
// update's result too. A copy that read back different from what was written, in its main area or
// its signature, is erased again: left on the flash, its signature would hand the software
// booting from it a wrong table (here: block 0 bad, so that the bootstrap could not be found).
TEST_F(BbtTest, AFailedCopyWriteReturnsItsCodeAndACopyThatReadsBackWrongIsErasedAgain)
{
    constexpr int kNotLooked = -1;
    struct Case {
        const char *plan;
        int changeAt;          // a page-0 cell of 1023 that reads back changed (ECC clean); -1: none
        int failRead;          // the area of 1023's read-back whose transfer fails; -1: none
        int result;
        const char *message;
        bool withdrawn;
        int mainCopy;  // block 500 in the main copy afterwards: kGood the old copy, kLateBad the new
    } cases[] = {
        {"program-fail=1023:0", -1, -1, kErrStatus, "Program failed. <block 1023, page 0>.", false, kNotLooked},
        {"program-corrupt=1023:0", -1, -1, kErrIo, "Check failed. <block 1023, page 0>.", true, kNotLooked},
        // A main byte far past the table: the whole main area is compared.
        {"", 1000, -1, kErrIo, "Check failed. <block 1023, page 0>.", true, kNotLooked},
        {"", kMainBytes + 1, -1, kErrIo, "Check spare failed. <block 1023, page 0>.", true, kNotLooked},
        {"erase-fail=1023", -1, -1, kErrStatus, "Erase failed. <block 1023>.", false, kGood},
        {"wp", -1, -1, kErrNotReady, "Erase failed. <block 1023>.", false, kGood},
        {"", -1, kAreaMainEcc, kErrIo, "Read failed. <block 1023, page 0>.", false, kLateBad},
        {"", -1, kAreaSpareEcc, kErrIo, "Read failed. <block 1023, page 0>.", false, kLateBad},
        {"erase-fail=1022", -1, -1, kErrStatus, "Erase failed. <block 1022>.", false, kLateBad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plan << " " << c.failRead << ": " << c.message);
        EraseTop();
        Forget();
        Faults("");
        onPrimitive_ = nullptr;
        ASSERT_EQ(Exist(), 0);
        ASSERT_TRUE(HoldsCopy(1023, kMainPattern));
        Faults(c.plan);
        if (c.changeAt >= 0) {
            // Between the program and the read-back of that side, as stored by a device whose
            // bytes arrived changed: ECC over the changed bytes, so it reads clean.
            const uint32_t area = c.changeAt >= static_cast<int>(kMainBytes) ? kAreaSpareEcc : kAreaMainEcc;
            onPrimitive_ = [this, &c, area](board::Machine &, const PrimitiveCall &call) {
                if (IsRead(call, 1023, 1, area)) {
                    uint8_t *cells = MutableCells(1023, 0);
                    cells[c.changeAt] = 'b';
                    board::Bch::Get().EncodeSectors(cells, cells + kMainBytes, 4);
                }
            };
        }
        bool failed = false;
        if (c.failRead >= 0) {
            onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
                if (!failed && IsRead(call, 1023, 1, static_cast<uint32_t>(c.failRead))) {
                    FailTheTransfer();
                    failed = true;
                }
            };
        }
        m().ClearConsole();

        EXPECT_EQ(Update(500, 0, kLateBad), c.result);
        EXPECT_EQ(failed, c.failRead >= 0);
        EXPECT_GE(Printed(c.message), 1);
        if (c.withdrawn) {
            EXPECT_EQ(Printed(c.message), 1);
            EXPECT_TRUE(BlockErased(1023)) << "no copy stands over the wrong table";
        }
        if (c.failRead >= 0) {
            EXPECT_EQ(Printed("Check failed. <block 1023, page 0>."), 0) << "a failed read is not compared";
            EXPECT_EQ(Printed("Check spare failed. <block 1023, page 0>."), 0);
        }
        if (c.mainCopy != kNotLooked) {
            EXPECT_TRUE(HoldsCopy(1023, kMainPattern));
            EXPECT_EQ(CopyKinds(1023)[500], c.mainCopy);
        }
        EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
        EXPECT_EQ(CopyKinds(1022), NoBadBlocks()) << "the mirror keeps what it held";
        EXPECT_EQ(Entry(500), 1u) << "the table in memory keeps the change";
    }
    onPrimitive_ = nullptr;
}

// A block whose bad-block bytes cannot be read is taken as bad by the scan. The run's erase pass
// erases the copies, and when no update follows, the flash itself must say so: a block whose
// erase then fails keeps what it held, and software booting from the flash would read it as part
// of an image that the writer placed around it. A factory-bad block the scan reads after it is
// recorded from its mark alone: no marker is tried on it (where it would fail).
TEST_F(BbtTest, ABlockTheScanCannotReadIsMarkedAndTakenBad)
{
    FactoryMark(7, 0);
    FailFromTheScanOf(5, "bad=7;dma=read-error:1");
    ASSERT_EQ(Exist(), 0);
    EXPECT_EQ(Printed("ZorvNand_Read failed, treat this block as bad block!"), 1);
    EXPECT_EQ(Printed("\r\nInitial bad block found at 5."), 1);
    EXPECT_EQ(Entry(5), 3u);
    EXPECT_EQ(MarkKind(5), kLateBad);
    EXPECT_EQ(CopyKinds(1023)[5], kInitialBad);
    EXPECT_EQ(Printed("\r\nInitial bad block found at 7."), 1);
    EXPECT_EQ(Entry(7), 3u);
    EXPECT_EQ(CopyKinds(1023)[7], kInitialBad);

    // The erase pass: a failed erase keeps the mark, a good one reclaims the block everywhere.
    Faults("erase-fail=5");
    EXPECT_EQ(Erase(5), kErrStatus);
    EXPECT_EQ(MarkKind(5), kLateBad);
    Faults("");
    EXPECT_EQ(Erase(5), 0);
    EXPECT_EQ(Entry(5), 0u);
    EXPECT_EQ(MarkKind(5), kGood);
    EXPECT_EQ(CopyKinds(1023)[5], kGood);
}

// An unreadable block is recorded bad exactly when its marker was programmed. One that cannot be
// marked either stays good: the writer then tries it and proves it by its read-back, instead of
// passing over a block that nothing on the flash declares bad. One whose marker was programmed is
// bad on the flash, even when the marking cannot read its mark back to confirm it, so the table
// records it bad too and the scan reports it; block 0 as well, although the marking's own update
// leaves block 0 good.
TEST_F(BbtTest, AnUnreadableBlockIsRecordedBadExactlyWhenItsMarkerWasProgrammed)
{
    struct Case {
        const char *what;
        uint32_t block;
        const char *plan;  // set at each failed read of the block's bad-block bytes
        int failedReads;
        bool marked;
    } cases[] = {
        {"the marker program fails too", 5, "dma=read-error:2", 1, false},  // the read, then the marker
        {"the marker is programmed, the check cannot read it", 5, "dma=read-error:1", 2, true},
        {"the same on block 0", 0, "dma=read-error:1", 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EraseTop();
        board().nand().image().EraseBlock(c.block);
        Forget();
        m().ClearConsole();
        int failed = 0;
        onPrimitive_ = [&](board::Machine &, const PrimitiveCall &call) {
            if (failed < c.failedReads && IsRead(call, c.block, 4, kAreaSpare)) {
                board().nand().SetFaults(board::nand::Faults::Parse(c.plan));
                failed++;
            }
        };
        ASSERT_EQ(Exist(), 0);
        onPrimitive_ = nullptr;
        const std::string b = std::to_string(c.block);
        EXPECT_EQ(failed, c.failedReads);
        EXPECT_EQ(Printed("ZorvNand_Read failed, treat this block as bad block!"), c.failedReads);
        EXPECT_EQ(Printed("Program failed. <block " + b + ", page 2, pages 2>."), c.marked ? 0 : 1);
        EXPECT_EQ(Printed("\r\nInitial bad block found at " + b + "."), c.marked ? 1 : 0);
        EXPECT_EQ(Printed("\r\nNo bad block found."), c.marked ? 0 : 1);
        EXPECT_EQ(MarkKind(c.block), c.marked ? kLateBad : kGood) << "on the flash";
        EXPECT_EQ(Entry(c.block), c.marked ? 3u : 0u) << "in the table";
        EXPECT_EQ(CopyKinds(1023)[c.block], c.marked ? kInitialBad : kGood) << "in the main copy";
        EXPECT_EQ(CopyKinds(1022)[c.block], c.marked ? kInitialBad : kGood) << "in the mirror";
    }
}

// Rows from the table's update rules; the switch at 0 keeps every change in memory.
TEST_F(BbtTest, UpdatesOnlyAddBitsToABadEntryAndBadBlock0MarksGoodBlockGood)
{
    struct Case {
        uint32_t bad, good, type;
        uint32_t block, before, after;
    } cases[] = {
        {0, 5, 0, 5, 1, 0},        // bad block 0: block 5 good
        {0, 5, 2, 5, 3, 0},
        {6, 0, 0, 6, 1, 3},        // Type bit 1 clear on a late entry: initial
        {6, 0, 2, 6, 3, 3},        // an initial entry stays initial
        {7, 0, 2, 7, 0, 1},
        {8, 0, 1, 8, 0, 3},        // Type 1 has bit 1 clear
        {9, 0, 2, 9, 2, 3},        // the 10 entry gains bit 0
        {10, 0, 3, 10, 0, 1},      // Type 3 has bit 1 set
        {11, 0, 4, 11, 0, 3},      // Type 4 has bit 1 clear
        {1, 0, 2, 1, 0, 1},        // block 1 is recorded bad, not taken for a reclaim
    };
    SetBbtExist(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bad << "," << c.good << "," << c.type);
        SetEntry(c.block, c.before);
        EXPECT_EQ(Update(c.bad, c.good, c.type), 0);
        EXPECT_EQ(Entry(c.block), c.after);
    }
    EXPECT_EQ(Update(0, 0, 2), 0);
    EXPECT_EQ(Entry(0), 0u) << "block 0 is never recorded bad";
    SetEntry(13, 3);
    EXPECT_EQ(Update(12, 13, 2), 0);
    EXPECT_EQ(Entry(12), 1u);
    EXPECT_EQ(Entry(13), 3u) << "GoodBlock is not used when BadBlock is given";
    EXPECT_TRUE(BlockErased(1023) && BlockErased(1022)) << "no copy written with the switch at 0";
}

TEST_F(BbtTest, BeforeTheTableAQueryReadsTheBadBlockBytesOfPages0To3)
{
    struct Case {
        std::vector<uint32_t> marked;  // pages with a bad-block byte
        int kind;
    } cases[] = {
        {{}, kGood}, {{0}, kInitialBad}, {{1}, kInitialBad}, {{2}, kLateBad},
        {{3}, kLateBad}, {{1, 3}, kInitialBad}, {{4}, kGood},  // page 4 is not looked at
    };
    uint32_t block = 600;
    for (const Case &c : cases) {
        SCOPED_TRACE(block);
        for (uint32_t p : c.marked) {
            FactoryMark(block, p);
        }
        EXPECT_EQ(Kind(block), c.kind);
        EXPECT_EQ(Entry(block), 0u) << "the in-memory table is not consulted";
        block++;
    }
    MutableCells(610, 0)[kMainBytes + 1] = 0x00;
    EXPECT_EQ(Kind(610), kGood) << "only byte 0 of the spare area counts";
    Faults("dma=read-error:1");
    EXPECT_EQ(Kind(611), kInitialBad);
    EXPECT_EQ(Printed("ZorvNand_Read failed, treat this block as bad block!"), 1);
}

// Devices with 16- or 128-byte spare areas, which the board cannot hold: the block check's read
// of pages 0 to 3 is answered with their four spare areas back to back, as such a device delivers
// them. The bad-block byte is byte 5 of each 16-byte area and byte 0 of each 128-byte one; any
// other spare size makes every block bad, after the read.
TEST_F(BbtTest, TheBadBlockByteOfEachAreaFollowsTheSpareSize)
{
    constexpr const char *kUnknown = "Unknown spare size, treat this block as bad block";
    struct Case {
        uint16_t spare;
        std::vector<uint32_t> zeros;  // bytes of the four areas set to 0x00
        int kind;
    } cases[] = {
        {16, {}, kGood},
        {16, {5}, kInitialBad},
        {16, {16 + 5}, kInitialBad},
        {16, {32 + 5}, kLateBad},
        {16, {48 + 5}, kLateBad},
        {16, {0, 16, 32, 48}, kGood},
        {16, {4, 6, 16 + 4, 16 + 6}, kGood},
        {16, {48 + 5, 16 + 5}, kInitialBad},
        {128, {}, kGood},
        {128, {0}, kInitialBad},
        {128, {128}, kInitialBad},
        {128, {256}, kLateBad},
        {128, {384}, kLateBad},
        {128, {5, 64, 128 + 5, 256 + 64, 384 + 127}, kGood},  // 64: the byte a 64-byte area would use
        {32, {}, kInitialBad},
        {0, {}, kInitialBad},
    };
    std::vector<uint8_t> areas;
    std::vector<PrimitiveCall> reads;
    onPrimitive_ = [&](board::Machine &mm, const PrimitiveCall &call) {
        if (call.name != "ZorvNonOS_NandRead") {
            return;
        }
        // Answered here: the areas into the caller's spare buffer, 0, and back to the caller.
        reads.push_back(call);
        mm.Write(call.args[4], areas.data(), areas.size());
        mm.SetReg(UC_ARM_REG_R0, 0);
        mm.SetReg(UC_ARM_REG_PC, mm.Reg(UC_ARM_REG_LR));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spare << " " << testing::PrintToString(c.zeros));
        SetSpareSize(c.spare);
        areas.assign(4 * std::max<uint32_t>(c.spare, 16), 0xFF);
        for (uint32_t i : c.zeros) {
            areas[i] = 0x00;
        }
        reads.clear();
        m().ClearConsole();
        EXPECT_EQ(Kind(700), c.kind);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].args[0], 700u);
        EXPECT_EQ(reads[0].args[1], 0u) << "from page 0";
        EXPECT_EQ(reads[0].args[2], 4u) << "four pages";
        EXPECT_EQ(reads[0].args[3], 0u) << "no main area";
        EXPECT_EQ(reads[0].args[5], kAreaSpare);
        const bool known = c.spare == 16 || c.spare == 128;
        EXPECT_EQ(Console(), known ? std::vector<std::string>{} : std::vector<std::string>{kUnknown});
    }
    SetSpareSize(kSpareBytes);
    onPrimitive_ = nullptr;
    EXPECT_THAT(board().flash().GuestErrors(), IsEmpty()) << "no transfer reached the board";
}

// 1022 blocks: the last table byte holds blocks 1020 and 1021; 1021 blocks: block 1020 alone. The
// entries past the last block are stored as good, and the copy loads back into the same table.
TEST_F(BbtTest, APartlyUsedLastByteStoresTheEntriesPastTheDeviceAsGood)
{
    struct Case {
        uint16_t blocks;
        uint32_t main, mirr;
        const char *last;
    } cases[] = {
        {1022, 1021, 1019, "1020 initial (00), 1021 good (11), two unused entries (11)"},
        {1021, 1019, 1018, "1020 initial (00), three unused entries (11)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        for (uint32_t blk = 1000; blk < kBlocks; blk++) {
            board().nand().image().EraseBlock(blk);  // no copy left from the row before
        }
        Forget();
        m().ClearConsole();
        SetTotalBlocks(c.blocks);
        FactoryMark(1020, 0);
        EXPECT_EQ(Exist(), 0);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.main);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), c.mirr);
        const std::vector<uint8_t> main = MainCells(c.main, 0);
        EXPECT_EQ(main[254], 0xFF);
        EXPECT_EQ(main[255], 0xFC) << c.last;
        EXPECT_EQ(std::vector<uint8_t>(main.begin() + 256, main.end()), std::vector<uint8_t>(kMainBytes - 256, 0xFF));

        Forget();
        m().ClearConsole();
        EXPECT_EQ(Exist(), 0);
        EXPECT_THAT(Console(), IsEmpty());
        uint8_t last = 0;
        m().Read(m().Sym("g_Bbt") + 255, &last, 1);
        EXPECT_EQ(last, 0x03);
    }
    SetTotalBlocks(kBlocks);
}

// A device of five blocks with blocks 1-4 factory bad: the windows of the search and of the
// choice of a block stop at block 0. With every block above it bad the search starts at block 0,
// so the copy that block 1 holds (its factory mark in page 1) is not found.
TEST_F(BbtTest, WindowsNeverReachBelowBlock0)
{
    SetTotalBlocks(5);
    for (uint32_t b = 2; b < 5; b++) {
        FactoryMark(b, 0);
    }
    LayCopy(1, NoBadBlocks(5), kMainPattern);
    FactoryMark(1, 1);
    LogPrimitives();
    EXPECT_EQ(Exist(), kErrIo);
    EXPECT_EQ(BbtExist(), 1);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 0u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 0xFFFFFFFFu);
    EXPECT_GE(Printed("No space left to write bad block table."), 1);
    for (const PrimitiveCall &c : Calls()) {
        EXPECT_LT(c.args[0], 5u) << c.name;
    }
    EXPECT_THAT(board().flash().GuestErrors(), IsEmpty());
    SetTotalBlocks(kBlocks);
}

// Device records of two blocks with block 1 factory bad, of one block and of none: the search
// starts at block 0 in the first two and looks at it, where the copy is; with no block it looks
// at nothing.
TEST_F(BbtTest, TheSearchOfTheSmallestDevicesLooksAtBlock0OnlyWhenItExists)
{
    LayCopy(0, NoBadBlocks(2), kMainPattern);
    FactoryMark(1, 0);
    struct Case {
        uint16_t blocks;
        uint32_t found;
        std::vector<uint32_t> searched;  // blocks whose page-0 spare the search read
    } cases[] = {{2, 0, {0}}, {1, 0, {0}}, {0, kNone, {}}};
    LogPrimitives();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        SetTotalBlocks(c.blocks);
        ClearCalls();
        EXPECT_EQ(Search("g_MainBbtDesc"), c.found == kNone ? kErrIo : 0);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.found);
        std::vector<uint32_t> searched;
        for (const PrimitiveCall &call : Calls()) {
            if (call.args[2] == 1) {
                searched.push_back(call.args[0]);
            }
        }
        EXPECT_EQ(searched, c.searched);
    }
    SetTotalBlocks(kBlocks);
}

// Without a host record, the table's operations stop the program where they first take it.
TEST_F(BbtTest, WithoutAHostRecordTheTableHalts)
{
    bool none = false;
    AnswerNoHostRecordWhileArmed(&none);
    struct Case {
        const char *name;
        std::initializer_list<uint32_t> args;
    } cases[] = {
        {"ZorvNonOS_NandBbtIsBadBlock", {5}},
        {"ZorvNonOS_NandBbtUpdate", {600, 0, 2}},
        {"ZorvNonOS_NandBbtExist", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        none = true;
        ExpectHalt(c.name, c.args);
        EXPECT_FALSE(none) << "the host record was asked for";
    }
    EXPECT_EQ(BbtExist(), -1);
}

// Blocks at or beyond TotalBlocks, or beyond the table's 8192 entries: the query calls them
// initial bad without touching the device, the update refuses them and changes nothing.
TEST_F(BbtTest, BlocksOutsideTheDeviceOrTheTableAreNeverLookedUpOrWritten)
{
    m().trace().Enable(true);
    m().trace().Clear();
    for (uint32_t block : {1024u, 8191u, 8192u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(Kind(block), kInitialBad);
    }
    EXPECT_THAT(FlashAccesses(), IsEmpty());

    SetBbtExist(1);
    const uint32_t table = m().Sym("g_Bbt");
    const std::vector<uint8_t> before = m().ReadBytes(table, 2048 + 64);
    for (const auto &[bad, good] : {std::pair{1024u, 0u}, std::pair{9000u, 0u}, std::pair{0u, 1024u},
                                    std::pair{0u, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(testing::Message() << bad << "," << good);
        EXPECT_EQ(Update(bad, good, kLateBad), kErrIo);
    }
    EXPECT_EQ(m().ReadBytes(table, 2048 + 64), before);
    EXPECT_THAT(FlashAccesses(), IsEmpty()) << "no copy written";
    for (uint32_t block : {1024u, 8192u}) {
        EXPECT_EQ(Kind(block), kInitialBad);
    }

    // A device record of more blocks than the table holds: the blocks past 8192 stay outside.
    SetTotalBlocks(9000);
    for (uint32_t block : {8192u, 8999u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(Kind(block), kInitialBad);
        EXPECT_EQ(Update(block, 0, kLateBad), kErrIo);
        EXPECT_EQ(Update(0, block, 0), kErrIo);
    }
    EXPECT_EQ(m().ReadBytes(table, 2048 + 64), before);
    EXPECT_THAT(FlashAccesses(), IsEmpty());
    SetTotalBlocks(kBlocks);
}

// Every form a stored entry can take, in table byte 1 of a found main copy (blocks 4 to 7,
// complemented on the flash): 11 good, 00 initial bad, 10 late developed, and 01, which no writer
// stores and which reads as late developed. Two bits of the byte are flipped in the cells: the
// load reads the copy through the ECC. Once the table is in memory (the switch at 1, and at 0)
// the query answers from it, whatever the bad-block bytes on the device say; before, from them.
TEST_F(BbtTest, EveryFormOfAStoredEntryLoadsAndAnswersTheQuery)
{
    LayCopy(1023, NoBadBlocks(), kMainPattern);
    uint8_t *cells = MutableCells(1023, 0);
    cells[1] = 0x63;  // 01 10 00 11: block 7, 6, 5, 4
    board::Bch::Get().EncodeSectors(cells, cells + kMainBytes, 4);
    cells[1] ^= 0x14;
    FactoryMark(4, 0);  // the device says otherwise for blocks 4 and 5
    Forget();

    EXPECT_EQ(Exist(), 0);
    EXPECT_THAT(Console(), IsEmpty()) << "loaded, not scanned";
    uint8_t byte = 0;
    m().Read(m().Sym("g_Bbt") + 1, &byte, 1);
    EXPECT_EQ(byte, 0x9C) << "block 4: 00, 5: 11, 6: 01, 7: 10";
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
    EXPECT_EQ(MainCells(1022, 0)[1], 0x63) << "the mirror stores every entry as it was loaded";
    for (int exist : {1, 0}) {
        SCOPED_TRACE(exist);
        SetBbtExist(exist);
        EXPECT_EQ(Kind(4), kGood);
        EXPECT_EQ(Kind(5), kInitialBad);
        EXPECT_EQ(Kind(6), kLateBad);
        EXPECT_EQ(Kind(7), kLateBad);
    }
    SetBbtExist(-1);
    EXPECT_EQ(Kind(4), kInitialBad);
    EXPECT_EQ(Kind(5), kGood);
}

// A missing copy is written from images of its own, whatever the unit's buffers last held: here
// the found main copy carries bytes past its table (which the load leaves alone), and the last
// block of the mirror's search window holds a page of the camera's own data with spare bytes of
// its own. The mirror gets 0xFF past the table and in every spare byte but its signature and the
// controller's ECC bytes (6 to 15 of each 16-byte chunk).
TEST_F(BbtTest, AMissingCopyIsWrittenFromCleanImages)
{
    std::vector<int> kinds = NoBadBlocks();
    kinds[77] = kInitialBad;
    LayCopy(1023, kinds, kMainPattern);
    uint8_t *cells = MutableCells(1023, 0);
    std::fill(cells + 256, cells + kMainBytes, 0x00);
    board::Bch::Get().EncodeSectors(cells, cells + kMainBytes, 4);
    uint8_t *data = MutableCells(960, 0);
    const std::vector<uint8_t> random = RandomBytes(kMainBytes, 960);
    std::copy(random.begin(), random.end(), data);
    for (uint32_t chunk = 0; chunk < 4; chunk++) {
        std::fill(data + kMainBytes + 16 * chunk + 1, data + kMainBytes + 16 * chunk + 6, 0x5A);
    }
    board::Bch::Get().EncodeSectors(data, data + kMainBytes, 4);
    Forget();

    EXPECT_EQ(Exist(), 0);
    EXPECT_EQ(TableKinds(), kinds);
    EXPECT_EQ(m().ReadBytes(m().Sym("g_Bbt") + 256, 2048 - 256), std::vector<uint8_t>(2048 - 256, 0xA5))
        << "only the table's 256 bytes are loaded";
    ASSERT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
    EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
    EXPECT_EQ(CopyKinds(1022), kinds);
    const std::vector<uint8_t> main = MainCells(1022, 0);
    EXPECT_EQ(std::vector<uint8_t>(main.begin() + 256, main.end()), std::vector<uint8_t>(kMainBytes - 256, 0xFF));
    for (uint32_t i = 0; i < kSpareBytes; i++) {
        if (i % 16 < 6 && !(i >= 1 && i <= 4)) {
            EXPECT_EQ(SpareByte(1022, 0, i), 0xFF) << "spare byte " << i;
        }
    }
}

// A copy goes into one of the top 64 blocks or nowhere: with the 63 highest blocks factory bad
// the main copy takes block 960, the lowest of them, and the mirror finds none; with all 64 bad
// there is no block for the main copy either. Each attempt says so, and the table stays in force.
TEST_F(BbtTest, ACopyIsPlacedOnlyAmongTheTop64Blocks)
{
    struct Case {
        uint32_t bad;  // the highest blocks factory bad
        uint32_t main;
        int noSpace;   // "No space left to write bad block table." printed
    } cases[] = {{63, 960, 2}, {64, kNone, 2}};
    LogPrimitives();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bad);
        EraseTop();
        for (uint32_t b = kBlocks - c.bad; b < kBlocks; b++) {
            FactoryMark(b, 0);
        }
        Forget();
        m().ClearConsole();
        ClearCalls();
        EXPECT_EQ(Exist(), kErrIo);
        EXPECT_EQ(BbtExist(), 1);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.main);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), kNone);
        EXPECT_EQ(Printed("No space left to write bad block table."), c.noSpace);
        EXPECT_EQ(Printed("\r\nScanning device to create bad blocks table."), 2);
        for (const PrimitiveCall &call : Calls()) {
            if (call.name != "ZorvNonOS_NandRead") {
                EXPECT_EQ(call.args[0], 960u) << call.name << ": only block 960 is written";
            }
        }
        if (c.main != kNone) {
            EXPECT_TRUE(HoldsCopy(960, kMainPattern));
        }
        EXPECT_TRUE(BlockErased(959));
    }
}

// The scan reports each bad block in block order, block 0 and the last block included, and
// builds the table from cleared memory.
TEST_F(BbtTest, TheScanReportsEveryBadBlockInBlockOrder)
{
    FactoryMark(0, 1);
    FactoryMark(7, 3);
    FactoryMark(512, 0);
    FactoryMark(1023, 2);
    Forget();
    EXPECT_EQ(Exist(), 0);
    EXPECT_THAT(Console(), ElementsAre("\r\nScanning device to create bad blocks table.",
                                       "\r\nInitial bad block found at 0.", "\r\nLate developed bad block found at 7.",
                                       "\r\nInitial bad block found at 512.",
                                       "\r\nLate developed bad block found at 1023."));
    std::vector<int> kinds = NoBadBlocks();
    kinds[0] = kInitialBad;
    kinds[7] = kLateBad;
    kinds[512] = kInitialBad;
    kinds[1023] = kLateBad;
    EXPECT_EQ(TableKinds(), kinds);
    EXPECT_EQ(CopyKinds(1023), kinds);
    EXPECT_EQ(CopyKinds(1022), kinds);
    EXPECT_EQ(m().ReadBytes(m().Sym("g_Bbt") + 256, 2048 - 256), std::vector<uint8_t>(2048 - 256, 0))
        << "all 2048 bytes cleared";
}

// The descriptors say where a copy's signature lies, how long it is and how many blocks the
// search and the choice of a block consider; a descriptor with other values than the fitted
// ones is followed: the signature's first 3 bytes at spare byte 17 (in the second 16-byte chunk,
// under the ECC), a window of 8 blocks, and a window of none.
TEST_F(BbtTest, TheDescriptorsPlaceAndFindTheSignatureAndBoundTheWindows)
{
    auto set = [this](const char *desc, uint8_t offset, uint8_t len, uint8_t window) {
        const uint32_t at = m().Sym(desc);
        Poke8(at + bbtdesc::PatternOffset, offset);
        Poke8(at + bbtdesc::PatternLen, len);
        Poke8(at + bbtdesc::MaxSearchBlks, window);
    };
    set("g_MainBbtDesc", 17, 3, 8);
    set("g_MirrBbtDesc", 17, 3, 8);
    EXPECT_EQ(Exist(), 0);
    for (const auto &[block, pattern] : {std::pair{1023u, kMainPattern}, std::pair{1022u, kMirrPattern}}) {
        SCOPED_TRACE(block);
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(SpareByte(block, 0, 17 + i), pattern[i]);
        }
        EXPECT_EQ(SpareByte(block, 0, 20), 0xFF) << "three bytes only";
        for (uint32_t i = 1; i <= 4; i++) {
            EXPECT_EQ(SpareByte(block, 0, i), 0xFF);
        }
    }
    Forget();
    m().ClearConsole();
    EXPECT_EQ(Exist(), 0);
    EXPECT_THAT(Console(), IsEmpty()) << "both found again";

    // The window of 8 blocks: 1016 is its lowest block.
    for (const auto &[block, found] : {std::pair{1016u, 1016u}, std::pair{1015u, kNone}}) {
        SCOPED_TRACE(block);
        EraseTop();
        uint8_t *cells = MutableCells(block, 0);
        std::copy(kMainPattern.begin(), kMainPattern.begin() + 3, cells + kMainBytes + 17);
        EXPECT_EQ(Search("g_MainBbtDesc"), found == kNone ? kErrIo : 0);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), found);
    }
    // With 8 factory-bad blocks at the top no block is left for a copy.
    EraseTop();
    for (uint32_t b = 1016; b < kBlocks; b++) {
        FactoryMark(b, 0);
    }
    Forget();
    m().ClearConsole();
    EXPECT_EQ(Exist(), kErrIo);
    EXPECT_EQ(Printed("No space left to write bad block table."), 2);
    EXPECT_TRUE(BlockErased(1015));

    // A window of none: nothing is searched and no block is chosen.
    EraseTop();
    set("g_MainBbtDesc", 1, 4, 0);
    LayCopy(1023, NoBadBlocks(), kMainPattern);
    LogPrimitives();
    EXPECT_EQ(Search("g_MainBbtDesc"), kErrIo);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), kNone);
    m().ClearConsole();
    EXPECT_EQ(Update(500, 0, kLateBad), kErrIo);
    EXPECT_EQ(Printed("No space left to write bad block table."), 1);
    EXPECT_TRUE(std::none_of(Calls().begin(), Calls().end(),
                             [](const PrimitiveCall &c) { return c.name != "ZorvNonOS_NandRead"; }))
        << "nothing erased or programmed";
}

}  // namespace

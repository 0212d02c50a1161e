// The flash manager's primitives: the NAND status decoded into result codes (driven by the
// board's fault plans), the reclaim of a marked block by an erase, the lengths of each area, the
// buffers handed to the driver by alignment with the bounce buffer, the read path's cache
// maintenance, and the halt for an area code above 4.
#include <functional>
#include <memory>

#include "FlashTest.h"

namespace {

using namespace flashtest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr uint32_t kBuf = kScratch;              // 8-byte aligned
constexpr uint32_t kSpare = kScratch + 0x10000;  // 8-byte aligned
constexpr uint32_t kBack = kScratch + 0x20000;
constexpr uint32_t kBackSpare = kScratch + 0x30000;
constexpr uint32_t kStatusOffset = 0x40;  // command unit Status

class PrimitivesTest : public FlashTest {
protected:
    // Commands written to the command unit since the trace was cleared (their code nibble).
    std::vector<uint32_t> Commands()
    {
        std::vector<uint32_t> codes;
        for (const auto &[a, v] : FlashWrites()) {
            if (a == kNandCommand && (v & 0xF) != 0) {
                codes.push_back(v & 0xF);
            }
        }
        return codes;
    }
    void PutPage(uint32_t at, uint32_t seed, uint32_t n = kMainBytes)
    {
        const std::vector<uint8_t> d = RandomBytes(n, seed);
        m().Write(at, d.data(), d.size());
    }
    uint32_t BounceMain() { return FioBuf(); }
    uint32_t BounceSpare() { return FioBuf() + kBounceSpareOffset; }
    // Lays `bits` over the next read of a register: what the hardware reports for one transfer
    // where the board has no fault of its own that makes it report them.
    static void ReportOnce(board::Register &r, uint32_t bits)
    {
        auto original = r.onRead;
        auto left = std::make_shared<int>(1);
        r.onRead = [original, left, bits](board::Register &reg) -> uint32_t {
            const uint32_t value = original ? original(reg) : reg.value;
            return (*left)-- > 0 ? value | bits : value;
        };
    }
    board::Register &EccReport() { return board().flash().fio().At(kFioEccRpt - kFio); }

    // Records, from here on, each call of the driver entries through which a primitive starts,
    // waits for, captures and decodes its command, by name without the layer prefix.
    void LogDriverCalls()
    {
        for (const char *name : {"ZorvRTSL_NandErase", "ZorvRTSL_NandRead", "ZorvRTSL_NandProgram",
                                 "ZorvRTSL_NandReset", "ZorvRTSL_NandReadIDCmd", "ZorvRTSL_NandReadIDResult",
                                 "ZorvRTSL_NandWaitInt", "ZorvRTSL_FioWaitCmdInt", "ZorvRTSL_FioWaitDmaInt",
                                 "ZorvRTSL_FDmaWaitInt", "ZorvRTSL_FioParseEccRpt", "ZorvRTSL_FioDmaParseStatus",
                                 "ZorvRTSL_FDmaParseStatus", "ZorvRTSL_NandReadStatusResult"}) {
            m().OnExecute(m().Sym(name), [this, name](board::Machine &) { driverCalls_.emplace_back(name + 9); });
        }
    }
    std::vector<std::string> driverCalls_;
};

constexpr uint32_t kEccFailed = 1u << 30;
constexpr uint32_t kFdmaMemError = 1u << 26;

// Rows from the standard NAND status register: FAIL (bit 0), FAILC (bit 1), ready (bits 5 and 6,
// either one enough), not write-protected (bit 7). A fault gives the device's own status byte;
// the bytes this device never reports (it has no cache operations, so FAILC stays clear and its
// two ready bits agree) are laid over the status register after a good erase.
TEST_F(PrimitivesTest, EraseDecodesTheStatusAndResetsTheDeviceAfterAFailure)
{
    struct Case {
        const char *plan;
        uint8_t status;  // what the device reports
        int reported;    // the byte the firmware reads instead, or -1
        int result;
    } cases[] = {
        {"", 0xE0, -1, 0},
        {"erase-fail=40", 0xE1, -1, kErrStatus},
        {"wp", 0x60, -1, kErrNotReady},
        {"busy", 0x80, -1, kErrNotReady},
        {"", 0xE0, 0xE2, kErrStatus},    // FAILC alone
        {"", 0xE0, 0x02, kErrStatus},    // FAILC is judged before readiness
        {"", 0xE0, 0xA0, 0},             // ARDY alone
        {"", 0xE0, 0xC0, 0},             // RDY alone
        {"", 0xE0, 0x20, kErrNotReady},  // ready but write-protected
        {"", 0xE0, 0x40, kErrNotReady},
    };
    board::Register &status = board().flash().nandUnit().At(kStatusOffset);
    const auto original = status.onRead;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (*c.plan != 0 ? c.plan : "no fault") << ", status read 0x" << std::hex
                                        << (c.reported >= 0 ? c.reported : c.status));
        Faults(c.plan);
        if (c.reported >= 0) {
            const uint32_t byte = static_cast<uint32_t>(c.reported);
            status.onRead = [original, byte](board::Register &r) {
                return ((original ? original(r) : r.value) & ~0xFFu) | byte;
            };
        }
        m().trace().Clear();
        m().ClearConsole();
        EXPECT_EQ(Erase(40), c.result);
        status.onRead = original;
        EXPECT_EQ(board().flash().nandUnit().Get(kStatusOffset) & 0xFF, c.status);
        const std::vector<uint32_t> expected =
            c.result == 0 ? std::vector<uint32_t>{9} : std::vector<uint32_t>{9, 2};
        EXPECT_EQ(Commands(), expected) << "block erase, then a reset only after a failure";
        EXPECT_THAT(Console(), IsEmpty()) << "the erase prints nothing";
        EXPECT_EQ(MarkKind(40), kGood) << "a failed erase never marks";
    }
}

TEST_F(PrimitivesTest, OnlyTheLowByteOfTheStatusWordCounts)
{
    board::Register &status = board().flash().nandUnit().At(kStatusOffset);
    status.onRead = [](board::Register &r) { return r.value | 0xA5C3FF00u; };
    EXPECT_EQ(Erase(41), 0);
    PutPage(kBuf, 1);
    EXPECT_EQ(Program(41, 0, 1, kBuf, 0, kAreaMainEcc), 0);

    Faults("program-fail=41:1");
    AllowMarking(41);
    EXPECT_EQ(Program(41, 1, 1, kBuf, 0, kAreaMainEcc), kErrStatus);
}

TEST_F(PrimitivesTest, AFailedProgramPrintsMarksItsBlockAndReturnsTheStatusCode)
{
    struct Case {
        const char *plan;
        int result;
        int failures;  // program failure messages: the marker program fails too on a dead device
        bool marked;
    } cases[] = {
        {"program-fail=50:6", kErrStatus, 1, true},
        {"wp", kErrNotReady, 2, false},
        {"busy", kErrNotReady, 2, false},
    };
    AllowMarking(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        Faults("");
        ASSERT_EQ(Erase(50), 0);
        Faults(c.plan);
        m().ClearConsole();
        m().trace().Clear();
        PutPage(kBuf, 2);
        EXPECT_EQ(Program(50, 6, 1, kBuf, 0, kAreaMainEcc), c.result);
        EXPECT_EQ(Printed("\r\nZorvNonOS_NandProgram failed (block 50)!"), c.failures);
        EXPECT_EQ(Printed("Program failed. <block 50, page 2, pages 2>."), c.marked ? 0 : 1);
        // A failed program leaves the device as it is: no reset.
        EXPECT_THAT(Commands(), IsEmpty());
        Faults("");
        EXPECT_EQ(Kind(50), c.marked ? kLateBad : kGood);
        EXPECT_EQ(SpareByte(50, 2, 0), c.marked ? 0x00 : 0xFF);
        EXPECT_EQ(SpareByte(50, 3, 0), c.marked ? 0x00 : 0xFF);
    }
}

TEST_F(PrimitivesTest, ADmaErrorFailsATransferWithoutMarking)
{
    struct Case {
        const char *plan;
        bool program;
        const char *message;
    } cases[] = {
        {"dma=read-error:1", false, "\r\nZorvNonOS_NandRead DMA error"},
        {"dma=addr-error:1", true, "\r\nZorvNonOS_NandProgram DMA error"},
        {"fdma=mem-error:1", false, "\r\nZorvNonOS_NandRead DMA error"},
        {"fdma=mem-error:1", true, "\r\nZorvNonOS_NandProgram DMA error"},
    };
    PutPage(kBuf, 3);
    uint32_t page = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plan << (c.program ? " program" : " read"));
        Faults(c.plan);
        m().ClearConsole();
        const int r = c.program ? Program(60, page, 1, kBuf, 0, kAreaMainEcc)
                                : Read(60, page, 1, kBack, 0, kAreaMainEcc);
        EXPECT_EQ(r, kErrIo);
        EXPECT_THAT(Console(), ElementsAreArray({c.message}));
        page++;
    }
    EXPECT_EQ(MarkKind(60), kGood);
}

TEST_F(PrimitivesTest, AnUncorrectableReadIsAnEccErrorAndAnErasedPageIsNot)
{
    PutPage(kBuf, 4);
    ASSERT_EQ(Program(70, 0, 1, kBuf, 0, kAreaMainEcc), 0);
    EXPECT_EQ(Read(70, 1, 1, kBack, 0, kAreaMainEcc), 0) << "an erased page reads as good";

    Faults("flip=70:0:2x6");
    EXPECT_EQ(Read(70, 0, 1, kBack, 0, kAreaMainEcc), 0) << "6 bits are corrected";
    EXPECT_EQ(m().ReadBytes(kBack, kMainBytes), m().ReadBytes(kBuf, kMainBytes));
    EXPECT_EQ(TxWord(tx::pSpare), BounceSpare()) << "no spare buffer: the decode reads the bounce area";

    Faults("flip=70:0:2x7");
    m().ClearConsole();
    EXPECT_EQ(Read(70, 0, 1, kBack, 0, kAreaMainEcc), kErrIo);
    EXPECT_THAT(Console(), ElementsAreArray({"\r\nZorvNonOS_NandRead ECC error"}));

    // The same read meeting a memory-side error of the flash DMA too: each is reported.
    ReportOnce(board().fdma().At(kFdmaMainStatus - kFdma), kFdmaMemError);
    m().ClearConsole();
    EXPECT_EQ(Read(70, 0, 1, kBack, 0, kAreaMainEcc), kErrIo);
    EXPECT_THAT(Console(),
                ElementsAreArray({"\r\nZorvNonOS_NandRead ECC error", "\r\nZorvNonOS_NandRead DMA error"}));
    EXPECT_EQ(Read(70, 0, 1, kBack, 0, kAreaMain), 0) << "area 0 does not judge the ECC report";
    EXPECT_EQ(MarkKind(70), kGood) << "a read never marks";
}

TEST_F(PrimitivesTest, AreasMoveTheirSidesWithTheLengthsOfTheirPages)
{
    // Two programmed pages with known spare bytes (byte 0 of each chunk stays 0xFF).
    std::vector<uint8_t> spare = RandomBytes(2 * kSpareBytes, 5);
    for (size_t i = 0; i < spare.size(); i += 16) {
        spare[i] = 0xFF;
    }
    PutPage(kBuf, 6, 2 * kMainBytes);
    m().Write(kSpare, spare.data(), spare.size());
    ASSERT_EQ(Program(80, 0, 2, kBuf, kSpare, kAreaAllEcc), 0);

    struct Case {
        uint32_t area;
        uint32_t mainLen, spareLen;
        bool eccJudged;  // on a read
    } cases[] = {
        {kAreaMain, 2 * kMainBytes, 0, false},
        {kAreaSpare, 0, 2 * kSpareBytes, false},
        {kAreaMainEcc, 2 * kMainBytes, 0, true},
        {kAreaSpareEcc, 0, 2 * kSpareBytes, true},
        {kAreaAllEcc, 2 * kMainBytes, 2 * kSpareBytes, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.area);
        m().Fill(kBack, 0x5A, 3 * kMainBytes);
        m().Fill(kBackSpare, 0x5A, 4 * kSpareBytes);
        EXPECT_EQ(Read(80, 0, 2, kBack, kBackSpare, c.area), 0);
        EXPECT_EQ(TxWord(tx::MainLen), c.mainLen);
        EXPECT_EQ(TxWord(tx::SpareLen), c.spareLen);
        if (c.mainLen != 0) {
            EXPECT_EQ(m().ReadBytes(kBack, c.mainLen), m().ReadBytes(kBuf, c.mainLen));
        }
        EXPECT_EQ(m().ReadBytes(kBack + c.mainLen, 16), std::vector<uint8_t>(16, 0x5A)) << "nothing past it";
        if (c.spareLen != 0) {
            const std::vector<uint8_t> got = m().ReadBytes(kBackSpare, c.spareLen);
            for (size_t i = 0; i < got.size(); i++) {
                // The controller's ECC lies in chunk bytes 6-15; the rest is what was written.
                if (i % 16 < 6) {
                    EXPECT_EQ(got[i], spare[i]) << "spare byte " << i;
                }
            }
        }
        EXPECT_EQ(m().ReadBytes(kBackSpare + c.spareLen, 16), std::vector<uint8_t>(16, 0x5A));

        // An uncorrectable report over these programmed pages fails only a read under BCH.
        ReportOnce(EccReport(), kEccFailed);
        m().ClearConsole();
        EXPECT_EQ(Read(80, 0, 2, kBack, kBackSpare, c.area), c.eccJudged ? kErrIo : 0);
        EXPECT_EQ(Printed("\r\nZorvNonOS_NandRead ECC error"), c.eccJudged ? 1 : 0);
    }
    EXPECT_EQ(MarkKind(80), kGood);
}

TEST_F(PrimitivesTest, RawSpareOfPagesZeroToThreeIs256BytesWithoutEccJudgement)
{
    FactoryMark(90, 1);
    MutableCells(90, 3)[kMainBytes + 17] = 0x12;
    m().Fill(kBack, 0x5A, kMainBytes);
    EXPECT_EQ(Read(90, 0, 4, 0, kBack, kAreaSpare), 0);
    const std::vector<uint8_t> got = m().ReadBytes(kBack, kMainBytes);
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t expected = i == 64 ? 0x00 : i == 3 * 64 + 17 ? 0x12 : 0xFF;
        EXPECT_EQ(got[i], expected) << "byte " << i;
    }
    EXPECT_EQ(std::count(got.begin() + 256, got.end(), 0x5A), static_cast<long>(kMainBytes - 256));

    // Without a main side the main pointer is handed over as it is, whatever its alignment.
    EXPECT_EQ(Read(90, 0, 4, kBuf + 4, kBack, kAreaSpare), 0);
    EXPECT_EQ(TxWord(tx::pMain), kBuf + 4);
}

TEST_F(PrimitivesTest, MisalignedBuffersGoThroughTheBounceBufferAndArriveComplete)
{
    struct Case {
        uint32_t offset;  // of the caller's buffers from an aligned address
        bool bounced;
        uint32_t pages = 1;
    } cases[] = {{0, false}, {4, true}, {2, true}, {1, true}, {8, false}, {4, true, 3}};
    uint32_t page = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.pages << " pages");
        const uint32_t main = kBuf + c.offset, spareBuf = kSpare + c.offset;
        std::vector<uint8_t> spare = RandomBytes(c.pages * kSpareBytes, 10 + page);
        for (size_t i = 0; i < spare.size(); i += 16) {
            spare[i] = 0xFF;
        }
        PutPage(main, 20 + page, c.pages * kMainBytes);
        m().Write(spareBuf, spare.data(), spare.size());
        ASSERT_EQ(Program(100, page, c.pages, main, spareBuf, kAreaAllEcc), 0);
        EXPECT_EQ(TxWord(tx::pMain), c.bounced ? BounceMain() : main);
        EXPECT_EQ(TxWord(tx::pSpare), c.bounced ? BounceSpare() : spareBuf);
        for (uint32_t i = 0; i < c.pages; i++) {
            EXPECT_EQ(MainCells(100, page + i), m().ReadBytes(main + i * kMainBytes, kMainBytes)) << "page " << i;
            EXPECT_EQ(Cells(100, page + i, kMainBytes + 1, 5),
                      std::vector<uint8_t>(spare.begin() + i * kSpareBytes + 1, spare.begin() + i * kSpareBytes + 6));
        }

        const uint32_t back = kBack + c.offset, backSpare = kBackSpare + c.offset;
        m().Fill(back, 0, c.pages * kMainBytes);
        m().Fill(backSpare, 0, c.pages * kSpareBytes);
        ASSERT_EQ(Read(100, page, c.pages, back, backSpare, kAreaAllEcc), 0);
        EXPECT_EQ(TxWord(tx::pMain), c.bounced ? BounceMain() : back);
        EXPECT_EQ(TxWord(tx::pSpare), c.bounced ? BounceSpare() : backSpare);
        EXPECT_EQ(m().ReadBytes(back, c.pages * kMainBytes), m().ReadBytes(main, c.pages * kMainBytes));
        const std::vector<uint8_t> gotSpare = m().ReadBytes(backSpare, c.pages * kSpareBytes);
        for (uint32_t i = 0; i < c.pages; i++) {
            const auto at = static_cast<long>(i * kSpareBytes);
            EXPECT_EQ(std::vector<uint8_t>(gotSpare.begin() + at, gotSpare.begin() + at + 6),
                      std::vector<uint8_t>(spare.begin() + at, spare.begin() + at + 6))
                << "spare of page " << i;
        }
        page += c.pages;
    }
}

TEST_F(PrimitivesTest, AProgramWithoutASpareBufferHandsTheFilledBounceSpareToTheDecode)
{
    // Area 1 with a misaligned main pointer: nothing of the main side is copied.
    std::vector<uint8_t> spare(2 * kSpareBytes, 0xFF);
    spare[9] = 0x00;
    m().Write(kSpare, spare.data(), spare.size());
    {
        MemoryWatch reads(m(), kBuf, 2 * kMainBytes, false);
        EXPECT_EQ(Program(110, 0, 2, kBuf + 4, kSpare, kAreaSpare), 0);
        EXPECT_EQ(reads.Total(), 0u);
    }
    EXPECT_EQ(TxWord(tx::pMain), BounceMain());
    EXPECT_EQ(SpareByte(110, 0, 9), 0x00);
    EXPECT_EQ(MainCells(110, 0), std::vector<uint8_t>(kMainBytes, 0xFF));

    // Area 2 without a spare buffer: the decode is handed the bounce spare area, which the
    // transfer filled with 0xFF, so even an uncorrectable report counts as a blank page.
    PutPage(kBuf, 30);
    m().Fill(BounceSpare(), 0x00, kSpareBytes);
    ReportOnce(EccReport(), kEccFailed);
    m().ClearConsole();
    EXPECT_EQ(Program(110, 2, 1, kBuf, 0, kAreaMainEcc), 0);
    EXPECT_EQ(TxWord(tx::pSpare), BounceSpare());
    EXPECT_EQ(MainCells(110, 2), m().ReadBytes(kBuf, kMainBytes));
    EXPECT_THAT(Console(), IsEmpty());
    EXPECT_EQ(MarkKind(110), kGood);
}

// Several pages in one program (here only the marker's two raw pages): the ECC report decode is
// given every page of the transfer, so an uncorrectable report over two pages whose second one
// shows a sector never programmed in its spare is taken as blank.
TEST_F(PrimitivesTest, TheEccDecodeOfAProgramCoversEveryPageOfIt)
{
    std::vector<uint8_t> spare(2 * kSpareBytes, 0xFF);
    for (size_t i = 0; i < kSpareBytes; i += 16) {
        spare[i + 6] = 0x00;  // page 0: programmed sectors only
    }
    m().Write(kSpare, spare.data(), spare.size());
    PutPage(kBuf, 36, 2 * kMainBytes);
    ReportOnce(EccReport(), kEccFailed);
    m().ClearConsole();
    EXPECT_EQ(Program(136, 0, 2, kBuf, kSpare, kAreaAllEcc), 0);
    EXPECT_THAT(Console(), IsEmpty());
    EXPECT_EQ(MarkKind(136), kGood);
}

// A raw spare program, the marker's kind of transfer, from a spare buffer that is not 8-byte
// aligned: no main side, and all the spare bytes staged through the bounce spare area.
TEST_F(PrimitivesTest, AMisalignedSpareOfARawSpareProgramArrivesComplete)
{
    const std::vector<uint8_t> spare = RandomBytes(2 * kSpareBytes, 37);
    m().Write(kSpare + 4, spare.data(), spare.size());
    m().Fill(BounceSpare(), 0x00, 2 * kSpareBytes);
    ASSERT_EQ(Program(140, 2, 2, 0, kSpare + 4, kAreaSpare), 0);
    EXPECT_EQ(TxWord(tx::pSpare), BounceSpare());
    for (uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(testing::Message() << "page " << 2 + i);
        EXPECT_EQ(Cells(140, 2 + i, kMainBytes, kSpareBytes),
                  std::vector<uint8_t>(spare.begin() + i * kSpareBytes, spare.begin() + (i + 1) * kSpareBytes));
        EXPECT_EQ(MainCells(140, 2 + i), std::vector<uint8_t>(kMainBytes, 0xFF));
    }
}

// This device's controller reports nothing after a program, so the uncorrectable report is laid
// over its ECC report register for the one transfer; the spare bytes handed over are those of
// programmed sectors (byte 6 of each chunk not 0xFF), so the page is not taken as blank. A
// program judges the report whatever its area; an aligned spare buffer is what the decode reads,
// also for an area that moves no spare bytes.
TEST_F(PrimitivesTest, AnUncorrectableProgramReportPrintsMarksTheBlockAndFails)
{
    std::vector<uint8_t> spare(kSpareBytes, 0xFF);
    for (size_t i = 0; i < spare.size(); i += 16) {
        spare[i + 6] = 0x00;
    }
    m().Write(kSpare, spare.data(), spare.size());
    PutPage(kBuf, 31);
    for (uint32_t area : {kAreaMain, kAreaSpare, kAreaMainEcc, kAreaSpareEcc, kAreaAllEcc}) {
        SCOPED_TRACE(testing::Message() << "area " << area);
        const uint32_t block = 115 + area;
        AllowMarking(block);
        m().ClearConsole();
        ReportOnce(EccReport(), kEccFailed);
        EXPECT_EQ(Program(block, 6, 1, kBuf, kSpare, area), kErrIo);
        EXPECT_THAT(Console(), ElementsAreArray({"\r\nZorvNonOS_NandProgram ECC error"}));
        EXPECT_EQ(Kind(block), kLateBad);
        EXPECT_EQ(SpareByte(block, 2, 0), 0x00);
        EXPECT_EQ(SpareByte(block, 3, 0), 0x00);
    }
}

// Where a program meets two failures, the first in the order ECC report, DMA status, NAND status
// is the one reported, and only the ECC report and the NAND status mark the block.
TEST_F(PrimitivesTest, AProgramReportsOnlyItsFirstFailure)
{
    struct Case {
        const char *what;
        const char *plan;
        bool eccFailed, statusFailed;
        const char *message;
        bool marked;
    } cases[] = {
        {"ECC report and flash DMA", "fdma=mem-error:1", true, false, "\r\nZorvNonOS_NandProgram ECC error", true},
        {"flash DMA and NAND status", "fdma=mem-error:1", false, true, "\r\nZorvNonOS_NandProgram DMA error", false},
        {"ECC report and NAND status", "program-fail=126:6", true, false, "\r\nZorvNonOS_NandProgram ECC error",
         true},
    };
    std::vector<uint8_t> spare(kSpareBytes, 0xFF);
    for (size_t i = 0; i < spare.size(); i += 16) {
        spare[i + 6] = 0x00;
    }
    m().Write(kSpare, spare.data(), spare.size());
    PutPage(kBuf, 32);
    board::Register &status = board().flash().nandUnit().At(kStatusOffset);
    const auto original = status.onRead;
    uint32_t block = 124;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Faults(c.plan);
        AllowMarking(block);
        m().ClearConsole();
        if (c.eccFailed) {
            ReportOnce(EccReport(), kEccFailed);
        }
        if (c.statusFailed) {
            status.onRead = [original](board::Register &r) { return (original ? original(r) : r.value) | 0x01u; };
        }
        EXPECT_EQ(Program(block, 6, 1, kBuf, kSpare, kAreaAllEcc), kErrIo);
        status.onRead = original;
        EXPECT_THAT(Console(), ElementsAreArray({c.message}));
        Faults("");
        EXPECT_EQ(Kind(block), c.marked ? kLateBad : kGood);
        EXPECT_EQ(SpareByte(block, 2, 0), c.marked ? 0x00 : 0xFF);
        block++;
    }
}

// The operation itself refuses the area, before the driver is handed a transfer.
TEST_F(PrimitivesTest, AnAreaCodeAbove4Halts)
{
    int handed = 0;
    for (const char *name : {"ZorvRTSL_NandRead", "ZorvRTSL_NandProgram"}) {
        m().OnExecute(m().Sym(name), [&handed](board::Machine &) { handed++; });
    }
    ExpectHalt("ZorvNonOS_NandRead", {5, 0, 1, kBuf, kSpare, 5});
    ExpectHalt("ZorvNonOS_NandProgram", {5, 0, 1, kBuf, kSpare, 5});
    EXPECT_EQ(handed, 0);
}

TEST_F(PrimitivesTest, TheFlashAddressIsBlockTimesPagesPlusPageTimesMainSize)
{
    std::vector<std::pair<uint32_t, uint32_t>> erased;  // the high and low word handed over
    m().OnExecute(m().Sym("ZorvRTSL_NandErase"), [&erased](board::Machine &mm) {
        erased.emplace_back(mm.Reg(UC_ARM_REG_R1), mm.Reg(UC_ARM_REG_R2));
    });
    ASSERT_EQ(Read(1023, 63, 1, kBack, 0, kAreaMain), 0);
    EXPECT_EQ(TxWord(tx::Addr), (1023u * 64 + 63) * 2048);
    EXPECT_EQ(TxWord(tx::AddrHi), 0u);
    m().trace().Clear();
    ASSERT_EQ(Erase(1000), 0);
    EXPECT_THAT(FlashWrites(), testing::Contains(std::pair<uint32_t, uint32_t>(kNandCommand, 1000u * 64 * 2048 | 9)));

    // The product is taken in 64 bits: a block whose address passes 4 GiB gets the high word
    // (this device has no such block, so the controller refuses the operations).
    EXPECT_EQ(Read(32769, 3, 1, kBack, 0, kAreaMain), kErrIo);
    EXPECT_EQ(TxWord(tx::AddrHi), 1u);
    EXPECT_EQ(TxWord(tx::Addr), (64u + 3) * 2048);
    EXPECT_EQ(Program(32769, 3, 1, kBuf, 0, kAreaMain), kErrIo);
    EXPECT_EQ(TxWord(tx::AddrHi), 1u);
    EXPECT_EQ(TxWord(tx::Addr), (64u + 3) * 2048);
    EXPECT_EQ(Erase(65537), kErrStatus);
    EXPECT_THAT(erased, ElementsAre(std::pair<uint32_t, uint32_t>(0, 1000u * 64 * 2048),
                                    std::pair<uint32_t, uint32_t>(2, 64u * 2048)));

    // The page index itself is formed in 32 bits: from block 2^26 on it wraps.
    EXPECT_EQ(Read(0x04000001u, 3, 1, kBack, 0, kAreaMain), 0);
    EXPECT_EQ(TxWord(tx::AddrHi), 0u);
    EXPECT_EQ(TxWord(tx::Addr), (64u + 3) * 2048);

    // Another block size: the pages per block of the device record, not this device's 64.
    const uint32_t pagesPerBlock = Host() + dev::DevLogicInfo + 7 * 2;  // DevLogicInfo.PagesPerBlock
    Poke16(pagesPerBlock, 128);
    const int r = Read(3, 5, 1, kBack, 0, kAreaMain);
    Poke16(pagesPerBlock, kPagesPerBlock);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(TxWord(tx::Addr), (3u * 128 + 5) * 2048);
}

// Each operation hands its command to the driver, then waits for and captures the reports in its
// own order before it decodes them: a read waits for the flash DMA first (its data in memory), a
// program for the command unit first (the device done); a failed erase resets the device.
TEST_F(PrimitivesTest, EachOperationWaitsAndDecodesInItsOwnOrder)
{
    using Calls = std::vector<std::string>;
    const Calls readWaits = {"NandRead", "FDmaWaitInt", "FioWaitCmdInt", "FioWaitDmaInt", "NandWaitInt"};
    const Calls programWaits = {"NandProgram", "NandWaitInt", "FioWaitCmdInt", "FioWaitDmaInt", "FDmaWaitInt"};
    const Calls decodes = {"FioParseEccRpt", "FioDmaParseStatus", "FDmaParseStatus"};
    auto join = [](std::initializer_list<Calls> parts) {
        Calls all;
        for (const Calls &p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    struct Case {
        const char *what;
        std::function<void()> run;
        Calls calls;
    } cases[] = {
        {"read, area 0", [this] { Read(130, 0, 1, kBack, 0, kAreaMain); },
         join({readWaits, {"FioDmaParseStatus", "FDmaParseStatus"}})},
        {"read, area 2", [this] { Read(130, 0, 1, kBack, 0, kAreaMainEcc); }, join({readWaits, decodes})},
        {"program", [this] { Program(130, 1, 1, kBuf, 0, kAreaMainEcc); },
         join({programWaits, decodes, {"NandReadStatusResult"}})},
        {"erase", [this] { Erase(131); }, {"NandErase", "NandWaitInt", "FioWaitCmdInt", "NandReadStatusResult"}},
        {"failed erase", [this] { Erase(132); },
         {"NandErase", "NandWaitInt", "FioWaitCmdInt", "NandReadStatusResult", "NandReset", "NandWaitInt",
          "FioWaitCmdInt"}},
        {"reset", [this] { Fw("ZorvNonOS_NandReset"); }, {"NandReset", "NandWaitInt", "FioWaitCmdInt"}},
        {"read ID", [this] { Fw("ZorvNonOS_NandReadID", {Host()}); },
         {"NandReadIDCmd", "NandWaitInt", "FioWaitCmdInt", "NandReadIDResult"}},
    };
    // The table in memory, so that an erase asks nothing of the device.
    SetBbtExist(1);
    Faults("erase-fail=132");
    PutPage(kBuf, 33);
    LogDriverCalls();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driverCalls_.clear();
        c.run();
        EXPECT_EQ(driverCalls_, c.calls);
    }
    EXPECT_EQ(DevWord(dev::ID), 0x5AF18015u);
}

// A successful erase lifts a mark the table holds for the block, once the table exists rewriting
// both copies; a failed one changes nothing.
TEST_F(PrimitivesTest, ASuccessfulEraseReclaimsAMarkedBlockAndAFailedOneKeepsIt)
{
    SetBbtExist(1);
    SetEntry(7, 1);   // late developed
    SetEntry(8, 3);   // initial
    SetEntry(9, 1);
    EXPECT_EQ(Erase(7), 0);
    EXPECT_EQ(Entry(7), 0u);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1023u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
    std::vector<int> kinds = NoBadBlocks();
    kinds[8] = kInitialBad;
    kinds[9] = kLateBad;
    EXPECT_TRUE(HoldsCopy(1023, kMainPattern));
    EXPECT_TRUE(HoldsCopy(1022, kMirrPattern));
    EXPECT_EQ(CopyKinds(1023), kinds);
    EXPECT_EQ(CopyKinds(1022), kinds);

    EXPECT_EQ(Erase(8), 0);
    kinds[8] = kGood;
    EXPECT_EQ(CopyKinds(1023), kinds);

    Faults("erase-fail=9");
    EXPECT_EQ(Erase(9), kErrStatus);
    EXPECT_EQ(Entry(9), 1u);
    EXPECT_EQ(CopyKinds(1023), kinds) << "no table write after a failed erase";
}

// Read path: the flush before the transfer (driver), the invalidate of the buffers handed over
// after it, and the clean of a caller's buffer filled from the bounce buffer.
class ReadCacheTest : public PrimitivesTest {
protected:
    void SetUp() override
    {
        ops_ = &board().ObserveCaches();
        PrimitivesTest::SetUp();
    }
    void TearDown() override
    {
        EXPECT_THAT(ops_->Violations(), IsEmpty());
        PrimitivesTest::TearDown();
    }
    static std::vector<uint32_t> Lines(uint32_t at, uint32_t n)
    {
        std::vector<uint32_t> lines;
        for (uint32_t a = at & ~31u; a < at + n; a += 32) {
            lines.push_back(a);
        }
        return lines;
    }
    board::CacheOps *ops_ = nullptr;
};

TEST_F(ReadCacheTest, HandedBuffersAreInvalidatedAndABouncedCallerBufferCleaned)
{
    PutPage(kBuf, 40);
    ASSERT_EQ(Program(120, 0, 1, kBuf, 0, kAreaMainEcc), 0);
    const std::vector<uint32_t> descriptors = {m().Sym("g_MainDmaReq"), m().Sym("g_SpareDmaReq")};

    // Aligned, no spare buffer: the main buffer itself over both pages; the bounce spare with a
    // length of 0.
    ops_->ClearEvents();
    ASSERT_EQ(Read(120, 0, 2, kBack, 0, kAreaMainEcc), 0);
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCIMVAC), Lines(kBack, 2 * kMainBytes));
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCCMVAC), descriptors);

    // Misaligned main and spare: the bounce areas, then the caller's buffers cleaned.
    const uint32_t back = kBack + 0x1004, backSpare = kBackSpare + 4;
    ops_->ClearEvents();
    ASSERT_EQ(Read(120, 0, 1, back, backSpare, kAreaAllEcc), 0);
    std::vector<uint32_t> invalidated = Lines(BounceMain(), kMainBytes);
    const std::vector<uint32_t> spareLines = Lines(BounceSpare(), kSpareBytes);
    invalidated.insert(invalidated.end(), spareLines.begin(), spareLines.end());
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCIMVAC), invalidated);
    std::vector<uint32_t> cleaned = descriptors;
    for (const auto &range : {Lines(back, kMainBytes), Lines(backSpare, kSpareBytes)}) {
        cleaned.insert(cleaned.end(), range.begin(), range.end());
    }
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCCMVAC), cleaned);
    EXPECT_EQ(m().ReadBytes(back, kMainBytes), m().ReadBytes(kBuf, kMainBytes));
}

}  // namespace

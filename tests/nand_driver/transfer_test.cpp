// Page transfers through the flash DMA: the register writes of one DSM transfer, the descriptor
// pair, the sides derived through the bounce buffer, the cache maintenance around every buffer
// (the board's coherence check), and pages programmed and read back through the NAND model.
#include <gmock/gmock.h>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAreArray;
using testing::IsEmpty;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kMainBuf = kScratch;              // 8-byte aligned caller buffers
constexpr uint32_t kSpareBuf = kScratch + 0x20000;
constexpr uint32_t kBackMain = kScratch + 0x40000;
constexpr uint32_t kBackSpare = kScratch + 0x60000;

class TransferTest : public NandDriverTest {
protected:
    explicit TransferTest(const board::BoardOptions &options = {}) : NandDriverTest(options) {}

    void SetUp() override
    {
        // Before the first run, so that every cache operation of the firmware is seen.
        ops_ = &board().ObserveCaches();
        NandDriverTest::SetUp();
        Configure();
        m().trace().Clear();
    }
    void TearDown() override
    {
        EXPECT_THAT(ops_->Violations(), IsEmpty()) << "a buffer the flash DMA used was not maintained";
    }

    std::vector<uint32_t> Desc(const char *name)
    {
        std::vector<uint32_t> words(6);
        m().Read(m().Sym(name), words.data(), 24);
        return words;
    }
    // Fills a spare area with data whose chunk byte 0 stays 0xFF (no bad-block mark).
    std::vector<uint8_t> SpareData(uint32_t pages, uint32_t seed)
    {
        std::vector<uint8_t> s = RandomBytes(pages * kSpareBytes, seed);
        for (size_t i = 0; i < s.size(); i += 16) {
            s[i] = 0xFF;
        }
        return s;
    }

    board::CacheOps *ops_ = nullptr;
};

TEST_F(TransferTest, OneDsmTransferWritesItsRegistersInOrder)
{
    const uint32_t mainDesc = m().Sym("g_MainDmaReq"), spareDesc = m().Sym("g_SpareDmaReq");
    const uint32_t address = FlashAddress(9, 2);
    struct Case {
        const char *entry;
        uint32_t area;
        Writes bch;       // step 1
        uint32_t ctrl;    // step 2
        uint32_t dmaCtrl; // step 7
    };
    const Writes bchOn = {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000094}};
    const Case cases[] = {
        {"ZorvRTSL_NandProgram", kAreaAllEcc, bchOn, 0x07E00540, 0xC6C00840},
        {"ZorvRTSL_NandRead", kAreaAllEcc, bchOn, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandRead", kAreaMain, {{kFioCtrl, 0x10}}, 0x07E00340, 0x86800840},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " area " << c.area);
        m().Call("ZorvCSL_NandEnableBch", {6, 64});
        m().trace().Clear();
        m().Call(c.entry, {Host(), 0, address, kMainBuf, kSpareBuf, 2048, 64, c.area});

        Writes expected = c.bch;
        const Writes rest = {{kNandInterrupt, 0},     {kNandCtrl, c.ctrl},     {kFdmaMainStatus, 0},
                             {kFdmaSpareStatus, 0},   {kFdmaMainDesc, mainDesc}, {kFdmaSpareDesc, spareDesc},
                             {kFdmaMainCtrl, 0xC0000000}, {kFioDmaAddr, address}, {kFioDmaCtrl, c.dmaCtrl}};
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_THAT(FlashWrites(), ElementsAreArray(expected));

        const bool program = std::string(c.entry) == "ZorvRTSL_NandProgram";
        const std::vector<uint32_t> mainWords = {program ? kMainBuf : kFifo, program ? kFifo : kMainBuf, 0,
                                                 m().Sym("g_MainDmaRpt"), 2048, program ? 0x017E0007u : 0x01B60007u};
        const std::vector<uint32_t> spareWords = {program ? kSpareBuf : kFifo, program ? kFifo : kSpareBuf, 0,
                                                  m().Sym("g_SpareDmaRpt"), 64, 0};
        EXPECT_EQ(Desc("g_MainDmaReq"), mainWords);
        EXPECT_EQ(Desc("g_SpareDmaReq"), spareWords);

        // The transfer record as handed; the fields nothing writes stay 0.
        EXPECT_EQ(TxWord(tx::FlashType), 0u);
        EXPECT_EQ(TxWord(tx::Cmd), program ? 15u : 14u);
        EXPECT_EQ(TxWord(tx::pNandHost), Host());
        EXPECT_EQ(TxWord(tx::pNandDev), Host());
        EXPECT_EQ(TxWord(tx::Bank), 0u);
        EXPECT_EQ(TxWord(tx::AddrHi), 0u);
        EXPECT_EQ(TxWord(tx::Addr), address);
        EXPECT_EQ(TxWord(tx::Dest), 0u);
        EXPECT_EQ(TxWord(tx::pMain), kMainBuf);
        EXPECT_EQ(TxWord(tx::pSpare), kSpareBuf);
        EXPECT_EQ(TxWord(tx::MainLen), 2048u);
        EXPECT_EQ(TxWord(tx::SpareLen), 64u);
        EXPECT_EQ(TxWord(tx::Area), c.area);
        EXPECT_EQ(TxWord(tx::DescXferID), 0u);

        // Complete it so that the next row starts on a quiet controller.
        if (program) {
            m().Call("ZorvRTSL_NandWaitInt");
            m().Call("ZorvRTSL_FDmaWaitInt");
        } else {
            m().Call("ZorvRTSL_FDmaWaitInt");
            m().Call("ZorvRTSL_NandWaitInt");
        }
        m().Call("ZorvRTSL_FioWaitCmdInt");
        m().Call("ZorvRTSL_FioWaitDmaInt");
    }
}

// Read flushes, program cleans, every line of both buffers, and then the two descriptors.
TEST_F(TransferTest, BuffersAndDescriptorsAreMaintainedLineByLine)
{
    std::vector<uint32_t> lines;
    for (uint32_t a = kMainBuf; a < kMainBuf + 2048; a += 32) {
        lines.push_back(a);
    }
    lines.push_back(kSpareBuf);
    lines.push_back(kSpareBuf + 32);

    ops_->ClearEvents();
    Program(9, 0, kMainBuf, kSpareBuf, 2048, 64, kAreaAllEcc);
    std::vector<uint32_t> cleaned = lines;
    cleaned.push_back(m().Sym("g_MainDmaReq"));
    cleaned.push_back(m().Sym("g_SpareDmaReq"));
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCCMVAC), cleaned);
    EXPECT_EQ(ops_->Count(board::CacheOp::DCCIMVAC), 0u);

    ops_->ClearEvents();
    Read(9, 0, kBackMain, kBackSpare, 2048, 64, kAreaAllEcc);
    std::vector<uint32_t> flushed;
    for (uint32_t a = kBackMain; a < kBackMain + 2048; a += 32) {
        flushed.push_back(a);
    }
    flushed.push_back(kBackSpare);
    flushed.push_back(kBackSpare + 32);
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCCIMVAC), flushed);
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCCMVAC),
              (std::vector<uint32_t>{m().Sym("g_MainDmaReq"), m().Sym("g_SpareDmaReq")}));
    EXPECT_GE(ops_->BuffersChecked(), 8u) << "two descriptors and two buffers per transfer";
}

TEST_F(TransferTest, PageProgrammedAndReadBackLandsMainAndSpareWhereTheyBelong)
{
    const std::vector<uint8_t> main = RandomBytes(kMainBytes, 7), spare = SpareData(1, 8);
    m().Write(kMainBuf, main.data(), main.size());
    m().Write(kSpareBuf, spare.data(), spare.size());
    Program(20, 7, kMainBuf, kSpareBuf, 2048, 64, kAreaAllEcc);
    EXPECT_EQ(EccResult(kSpareBuf, 1), 0);
    EXPECT_EQ(FioDmaResult(), 0);
    EXPECT_EQ(FDmaResult(), 0);
    EXPECT_EQ(m().Call("ZorvRTSL_NandReadStatusResult") & 0xFF, 0xE0u);

    // In the cells: the main bytes, and bytes 0-5 of each 16-byte chunk (6-15 hold the ECC).
    EXPECT_EQ(Cells(20, 7, 0, kMainBytes), main);
    const std::vector<uint8_t> cellSpare = Cells(20, 7, kMainBytes, kSpareBytes);
    for (uint32_t chunk = 0; chunk < 4; chunk++) {
        for (uint32_t b = 0; b < 6; b++) {
            EXPECT_EQ(cellSpare[16 * chunk + b], spare[16 * chunk + b]) << "chunk " << chunk << " byte " << b;
        }
        EXPECT_NE(cellSpare[16 * chunk + 6], 0xFF) << "a programmed sector's ECC byte";
    }

    m().Fill(kBackMain, 0xA5, kMainBytes);
    m().Fill(kBackSpare, 0xA5, kSpareBytes);
    Read(20, 7, kBackMain, kBackSpare, 2048, 64, kAreaAllEcc);
    EXPECT_EQ(m().ReadBytes(kBackMain, kMainBytes), main);
    EXPECT_EQ(m().ReadBytes(kBackSpare, kSpareBytes), cellSpare);
    EXPECT_EQ(TxWord(tx::EccRpt), 0u);
    EXPECT_EQ(EccResult(kBackSpare, 1), 0);
    EXPECT_EQ(FioDmaResult(), 0);
    EXPECT_EQ(FDmaResult(), 0);
    EXPECT_THAT(board().nand().Reprograms(), IsEmpty());
}

// A side the caller does not hand moves through the scratch of g_FioBuf.
TEST_F(TransferTest, SidesNotHandedMoveThroughTheBounceBuffer)
{
    const uint32_t bounce = FioBuf(), bounceSpare = FioBuf() + kBounceSpareOffset;

    // Raw read of the spare areas of two pages: their main bytes land in the bounce main part.
    const std::vector<uint8_t> rawMain = RandomBytes(2 * kMainBytes, 11), rawSpare = RandomBytes(2 * kSpareBytes, 12);
    for (uint32_t p = 0; p < 2; p++) {
        board().nand().Program(30 * kPagesPerBlock + p, rawMain.data() + p * kMainBytes,
                               rawSpare.data() + p * kSpareBytes, false);
    }
    Read(30, 0, 0, kBackSpare, 0, 128, kAreaSpare);
    EXPECT_EQ(m().ReadBytes(bounce, 2 * kMainBytes), rawMain);
    EXPECT_EQ(m().ReadBytes(kBackSpare, 128), rawSpare);
    EXPECT_EQ(Desc("g_MainDmaReq")[desc::pDestAddr], bounce);
    EXPECT_EQ(Desc("g_MainDmaReq")[desc::DataSize], 2 * kMainBytes);
    EXPECT_EQ(TxWord(tx::MainLen), 0u) << "a derived length is not written back";

    // Main-only program: the bounce spare part is filled with 0xFF and programmed as the spare.
    const std::vector<uint8_t> main = RandomBytes(kMainBytes, 13);
    m().Write(kMainBuf, main.data(), main.size());
    m().Fill(bounceSpare, 0x00, 2 * kSpareBytes);
    Program(31, 0, kMainBuf, 0, kMainBytes, 0, kAreaMain);
    EXPECT_EQ(m().ReadBytes(bounceSpare, kSpareBytes), std::vector<uint8_t>(kSpareBytes, 0xFF));
    EXPECT_EQ(m().ReadBytes(bounceSpare + kSpareBytes, 1)[0], 0x00) << "filled over the spare length only";
    EXPECT_EQ(Cells(31, 0, 0, kMainBytes), main);
    EXPECT_EQ(Cells(31, 0, kMainBytes, kSpareBytes), std::vector<uint8_t>(kSpareBytes, 0xFF));

    // Spare-only program with BCH: the bounce main part is filled with 0xFF first.
    const std::vector<uint8_t> spare = SpareData(1, 14);
    m().Write(kSpareBuf, spare.data(), spare.size());
    m().Fill(bounce, 0x00, kMainBytes + 1);
    Program(31, 1, 0, kSpareBuf, 0, kSpareBytes, kAreaSpareEcc);
    EXPECT_EQ(m().ReadBytes(bounce, kMainBytes), std::vector<uint8_t>(kMainBytes, 0xFF));
    EXPECT_EQ(m().ReadBytes(bounce + kMainBytes, 1)[0], 0x00);
    EXPECT_EQ(Cells(31, 1, 0, kMainBytes), std::vector<uint8_t>(kMainBytes, 0xFF));
    EXPECT_EQ(Cells(31, 1, kMainBytes, 6), std::vector<uint8_t>(spare.begin(), spare.begin() + 6));

    // Main-only read with BCH: the page's spare bytes land in the bounce spare part.
    Read(31, 0, kBackMain, 0, kMainBytes, 0, kAreaMainEcc);
    EXPECT_EQ(m().ReadBytes(kBackMain, kMainBytes), main);
    EXPECT_EQ(m().ReadBytes(bounceSpare, kSpareBytes), Cells(31, 0, kMainBytes, kSpareBytes));
}

TEST_F(TransferTest, BothSidesHandedLeaveTheBounceBufferAlone)
{
    MemoryWatch watch(m(), FioBuf(), 0x80000, true);
    Program(40, 0, kMainBuf, kSpareBuf, kMainBytes, kSpareBytes, kAreaAllEcc);
    Read(40, 0, kBackMain, kBackSpare, kMainBytes, kSpareBytes, kAreaAllEcc);
    EXPECT_EQ(watch.Total(), 0u);
    EXPECT_EQ(Desc("g_MainDmaReq")[desc::pDestAddr], kBackMain);
    EXPECT_EQ(Desc("g_SpareDmaReq")[desc::pDestAddr], kBackSpare);
}

TEST_F(TransferTest, DerivedMainLengthDropsTheRemainderOfASpareLength)
{
    // 100 spare bytes are one whole 64-byte spare area: 2048 main bytes, not 3200.
    m().Call("ZorvRTSL_NandRead", {Host(), 0, FlashAddress(41, 0), 0, kBackSpare, 0, 100, kAreaSpare});
    EXPECT_EQ(Desc("g_MainDmaReq")[desc::DataSize], 2048u);
    EXPECT_EQ(Desc("g_SpareDmaReq")[desc::DataSize], 100u);
    EXPECT_EQ(FlashWrites().back(), (std::pair{kFioDmaCtrl, 0x86800000u | 2148u}));
}

TEST_F(TransferTest, ControllerDmaWordCountsBothSidesAndPicksItsBurst)
{
    struct Case {
        uint32_t readMem, mainLen, spareLen, word;
    };
    const Case cases[] = {
        {0, 8, 8, 0x81800010},            // 16 bytes: burst block size 1
        {0, 9, 8, 0x86800011},            // 17 bytes: burst block size 6
        {1, 2048, 64, 0xC6C00840},        // one page programmed: 8-byte bus words, ReadMem
        {0, 0x400000, 0x40, 0x86800040},  // the count keeps 22 bits
    };
    m().Call("ZorvCSL_NandReadDsm", {0x03E00340, 0, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mainLen << " + " << c.spareLen);
        m().trace().Clear();
        m().Call("ZorvCSL_FioDmaDsmSetup", {c.readMem, 0x800, c.mainLen, c.spareLen});
        EXPECT_THAT(FlashWrites(), ElementsAreArray(Writes{{kFioDmaAddr, 0x800}, {kFioDmaCtrl, c.word}}));
        m().Call("ZorvRTSL_FioWaitDmaInt");
    }
    board().flash().ClearGuestErrors();  // the model refused these starts: no descriptors armed
}

TEST_F(TransferTest, BrokenTransferRequestsEndInTheHaltFunction)
{
    ExpectHalt("ZorvRTSL_NandRead", {0, 0, 0, kMainBuf, kSpareBuf, 2048, 64, kAreaAllEcc});
    ExpectHalt("ZorvRTSL_NandProgram", {Host(), 0, 0, kMainBuf, kSpareBuf, 0, 0, kAreaAllEcc});

    // Area 5 stops after the other fields have been recorded.
    m().Fill(FlashTx(), 0, 64);
    m().trace().Clear();
    ExpectHalt("ZorvRTSL_NandRead", {Host(), 0, 0x1000, kMainBuf, kSpareBuf, 2048, 64, 5});
    EXPECT_EQ(TxWord(tx::Cmd), 14u);
    EXPECT_EQ(TxWord(tx::Addr), 0x1000u);
    EXPECT_EQ(TxWord(tx::SpareLen), 64u);
    EXPECT_EQ(TxWord(tx::Area), 0u);
    EXPECT_TRUE(FlashWrites().empty());
}

// A missed cache operation shows only on the real board; the board's check must catch it.
TEST_F(TransferTest, CoherenceCheckCatchesAMissedCleanAndAMissedFlush)
{
    const uint32_t bxLr = 0xE12FFF1E;
    struct Case {
        const char *function;
        bool program;
        const char *complaint;
    };
    const Case cases[] = {
        {"ZorvRTSL_CacheCleanDataCacheRange", true, "not cleaned"},
        {"ZorvRTSL_CacheFlushDataCacheRange", false, "not flushed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        const uint32_t entry = m().Sym(c.function);
        const uint32_t original = m().Read32(entry);
        m().Write32(entry, bxLr);
        uc_ctl_remove_cache(m().uc(), entry, entry + 4);
        const size_t before = ops_->Violations().size();
        if (c.program) {
            Program(50, 0, kMainBuf, kSpareBuf, kMainBytes, kSpareBytes, kAreaAllEcc);
        } else {
            Read(50, 0, kBackMain, kBackSpare, kMainBytes, kSpareBytes, kAreaAllEcc);
        }
        ASSERT_GT(ops_->Violations().size(), before);
        EXPECT_THAT(ops_->Violations().back(), testing::HasSubstr(c.complaint));
        m().Write32(entry, original);
        uc_ctl_remove_cache(m().uc(), entry, entry + 4);
    }
    ops_->ClearViolations();
}

}  // namespace

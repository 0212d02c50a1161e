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
    struct Case {
        const char *entry;
        uint32_t area;
        Writes bch;       // step 1
        uint32_t ctrl;    // step 2
        uint32_t dmaCtrl; // step 7
        uint32_t addrHi = 0;
        uint32_t recordCtrl = 0x03E00340;  // the device record's default control word
    };
    const Writes bchOn = {{kFioDsmCtrl, 0x80000094}, {kFioCtrl, 0x54}, {kFdmaDsmCtrl, 0x80000094}};
    const Writes bchOff = {{kFioCtrl, 0x10}};
    const Case cases[] = {
        {"ZorvRTSL_NandProgram", kAreaAllEcc, bchOn, 0x07E00540, 0xC6C00840},
        {"ZorvRTSL_NandRead", kAreaAllEcc, bchOn, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandRead", kAreaMain, bchOff, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandRead", kAreaSpare, bchOff, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandRead", kAreaMainEcc, bchOn, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandRead", kAreaSpareEcc, bchOn, 0x07E00340, 0x86800840},
        {"ZorvRTSL_NandProgram", kAreaMain, bchOff, 0x07E00540, 0xC6C00840},
        {"ZorvRTSL_NandProgram", kAreaSpare, bchOff, 0x07E00540, 0xC6C00840},
        {"ZorvRTSL_NandProgram", kAreaMainEcc, bchOn, 0x07E00540, 0xC6C00840},
        {"ZorvRTSL_NandProgram", kAreaSpareEcc, bchOn, 0x07E00540, 0xC6C00840},
        // Bits 32-33 of the flash byte address go into AddressHi (beyond this device: the
        // controller reports an address error).
        {"ZorvRTSL_NandRead", kAreaAllEcc, bchOn, 0x17E00340, 0x86800840, 1},
        {"ZorvRTSL_NandProgram", kAreaAllEcc, bchOn, 0x27E00540, 0xC6C00840, 2},
        // The control word is the record's own: here with FlashDataBus (bit 7) set.
        {"ZorvRTSL_NandRead", kAreaAllEcc, bchOn, 0x07E003C0, 0x86800840, 0, 0x03E003C0},
        {"ZorvRTSL_NandProgram", kAreaMain, bchOff, 0x07E005C0, 0xC6C00840, 0, 0x03E003C0},
    };
    uint32_t page = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " area " << c.area << " AddrHi " << c.addrHi << " Ctrl 0x"
                                        << std::hex << c.recordCtrl);
        const uint32_t address = FlashAddress(9, page++);
        m().Write32(Host() + dev::Ctrl, c.recordCtrl);
        // What an earlier transfer may have left: every start rewrites the words it uses.
        m().Fill(m().Sym("g_MainDmaReq"), 0xA5, 24);
        m().Fill(m().Sym("g_SpareDmaReq"), 0xA5, 24);
        m().Write32(FlashTx() + tx::FlashType, 0xA5A5A5A5);
        m().Call("ZorvCSL_NandEnableBch", {6, 64});
        m().trace().Clear();
        m().Call(c.entry, {Host(), c.addrHi, address, kMainBuf, kSpareBuf, 2048, 64, c.area});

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
        EXPECT_EQ(TxWord(tx::AddrHi), c.addrHi);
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
        m().Write32(Host() + dev::Ctrl, 0x03E00340);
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
        {0, 0x400000, 0x8, 0x81800008},   // and picks the burst from the 22 bits it keeps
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

// Several pages in one transfer: a main-only program of three pages with BCH, whose spare
// areas come from the bounce buffer as 0xFF under the ECC, then the three pages read back whole.
TEST_F(TransferTest, SeveralPagesMoveInOneTransfer)
{
    constexpr uint32_t kPages = 3;
    const uint32_t bounceSpare = FioBuf() + kBounceSpareOffset;
    const std::vector<uint8_t> main = RandomBytes(kPages * kMainBytes, 31);
    m().Write(kMainBuf, main.data(), main.size());
    m().Fill(bounceSpare, 0x00, kPages * kSpareBytes + 1);
    Program(60, 4, kMainBuf, 0, kPages * kMainBytes, 0, kAreaMainEcc);
    EXPECT_EQ(EccResult(bounceSpare, kPages), 0);
    EXPECT_EQ(FioDmaResult(), 0);
    EXPECT_EQ(FDmaResult(), 0);
    EXPECT_EQ(m().Call("ZorvRTSL_NandReadStatusResult") & 0xFF, 0xE0u);
    EXPECT_EQ(Desc("g_SpareDmaReq")[desc::DataSize], kPages * kSpareBytes);
    EXPECT_EQ(m().ReadBytes(bounceSpare, kPages * kSpareBytes), std::vector<uint8_t>(kPages * kSpareBytes, 0xFF));
    EXPECT_EQ(m().ReadBytes(bounceSpare + kPages * kSpareBytes, 1)[0], 0x00);

    std::vector<uint8_t> cellSpare;
    for (uint32_t p = 0; p < kPages; p++) {
        SCOPED_TRACE(testing::Message() << "page " << 4 + p);
        EXPECT_EQ(Cells(60, 4 + p, 0, kMainBytes),
                  std::vector<uint8_t>(main.begin() + p * kMainBytes, main.begin() + (p + 1) * kMainBytes));
        const std::vector<uint8_t> spare = Cells(60, 4 + p, kMainBytes, kSpareBytes);
        for (uint32_t chunk = 0; chunk < 4; chunk++) {
            EXPECT_EQ(std::vector<uint8_t>(spare.begin() + 16 * chunk, spare.begin() + 16 * chunk + 6),
                      std::vector<uint8_t>(6, 0xFF));
            EXPECT_NE(spare[16 * chunk + 6], 0xFF) << "chunk " << chunk << " carries its ECC";
        }
        cellSpare.insert(cellSpare.end(), spare.begin(), spare.end());
    }

    m().trace().Clear();
    Read(60, 4, kBackMain, kBackSpare, kPages * kMainBytes, kPages * kSpareBytes, kAreaAllEcc);
    Writes starts;
    for (const auto &w : FlashWrites()) {
        if (w.first == kFioDmaCtrl) {
            starts.push_back(w);
        }
    }
    EXPECT_THAT(starts, ElementsAreArray(Writes{{kFioDmaCtrl, 0x86800000u | (kPages * 2112)}}));
    EXPECT_EQ(m().ReadBytes(kBackMain, kPages * kMainBytes), main);
    EXPECT_EQ(m().ReadBytes(kBackSpare, kPages * kSpareBytes), cellSpare);
    EXPECT_EQ(TxWord(tx::EccRpt), 0u);
    EXPECT_EQ(EccResult(kBackSpare, kPages), 0);
    EXPECT_EQ(FioDmaResult(), 0);
    EXPECT_EQ(FDmaResult(), 0);
    EXPECT_THAT(board().nand().Reprograms(), IsEmpty());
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

// Configurations the board does not model (another main or spare size, another ECC strength, a
// mapped address space) checked where the driver's part ends: the controller's start is
// disconnected, so a set-up writes every register and descriptor and nothing moves.
class TransferSetUpTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        board().flash().fio().At(0x80).onWrite = nullptr;
    }
    Writes Until(uint32_t address)
    {
        Writes out;
        for (const auto &w : FlashWrites()) {
            if (w.first == address) {
                break;
            }
            out.push_back(w);
        }
        return out;
    }
};

// BCH for a transfer takes the strength and spare size of the description the record points to.
TEST_F(TransferSetUpTest, BchFollowsTheDescriptionInUse)
{
    struct Case {
        const char *name;
        uint8_t eccBits;
        uint16_t spareSize;
        Writes bch;
    };
    const Case cases[] = {
        {"8-bit BCH, 128-byte spare", 8, 128,
         {{kNandExtCtrl, 0x1}, {kFioDsmCtrl, 0x80000095}, {kFioCtrl, 0x74}, {kFdmaDsmCtrl, 0x80000095}}},
        {"no BCH", 0, 64, {{kFioDsmCtrl, 0}, {kFioCtrl, 0x10}, {kFdmaDsmCtrl, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t d = CopyDescription(kScratch + 0x70000, [&](uint32_t at) {
            Poke8(at + info::EccBits, c.eccBits);
            Poke16(at + info::SpareSize, c.spareSize);
            Poke16(at + info::PageSize, static_cast<uint16_t>(2048 + c.spareSize));
        });
        m().Write32(Host() + dev::pNandInfo, d);
        SetReg(kNandExtCtrl, 0);
        SetReg(kFioCtrl, 0x10);
        for (const char *entry : {"ZorvRTSL_NandRead", "ZorvRTSL_NandProgram"}) {
            SCOPED_TRACE(entry);
            m().trace().Clear();
            m().Call(entry, {Host(), 0, FlashAddress(70, 0), kMainBuf, kSpareBuf, 2048, c.spareSize, kAreaAllEcc});
            EXPECT_THAT(Until(kNandInterrupt), ElementsAreArray(c.bch));
        }
    }
}

// A side not handed is derived from the record's main and spare sizes, over every page of the
// transfer, and only a program fills it.
TEST_F(TransferSetUpTest, DerivedSidesFollowTheRecordsGeometryOverSeveralPages)
{
    struct Case {
        const char *name;
        uint16_t mainSize, spareSize;  // the record's geometry words
        bool program;
        uint32_t mainLen, spareLen;      // as handed
        uint32_t mainBytes, spareBytes;  // what the descriptors move
    };
    const Case cases[] = {
        {"128-byte spare, spare-only read of 3 pages", 2048, 128, false, 0, 384, 6144, 384},
        {"128-byte spare, main-only program of 2 pages", 2048, 128, true, 4096, 0, 4096, 256},
        {"4096-byte main, spare-only program of 2 pages", 4096, 128, true, 0, 256, 8192, 256},
        {"4096-byte main, main-only read of 2 pages", 4096, 128, false, 8192, 0, 8192, 256},
        {"fitted, main-only program of 3 pages", 2048, 64, true, 6144, 0, 6144, 192},
        {"fitted, spare-only program of 5 pages", 2048, 64, true, 0, 320, 10240, 320},
        // A main length of a page and a part derives the spare of the one whole page.
        {"fitted, main-only read of 3000 bytes", 2048, 64, false, 3000, 0, 3000, 64},
    };
    const uint32_t bounce = FioBuf(), bounceSpare = FioBuf() + kBounceSpareOffset;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Poke16(Host() + dev::DevLogicInfo + 2 * 3, c.mainSize);
        Poke16(Host() + dev::DevLogicInfo + 2 * 4, c.spareSize);
        m().Fill(bounce, 0x00, 0x4000);
        m().Fill(bounceSpare, 0x00, 0x1000);
        const uint32_t pMain = c.mainLen != 0 ? kMainBuf : 0, pSpare = c.spareLen != 0 ? kSpareBuf : 0;
        const uint32_t area = c.mainLen != 0 ? kAreaMainEcc : kAreaSpareEcc;
        m().trace().Clear();
        m().Call(c.program ? "ZorvRTSL_NandProgram" : "ZorvRTSL_NandRead",
                 {Host(), 0, FlashAddress(71, 0), pMain, pSpare, c.mainLen, c.spareLen, area});

        const std::vector<uint32_t> mainDesc = Desc("g_MainDmaReq"), spareDesc = Desc("g_SpareDmaReq");
        const size_t memorySide = c.program ? desc::pSrcAddr : desc::pDestAddr;
        EXPECT_EQ(mainDesc[memorySide], c.mainLen != 0 ? kMainBuf : bounce);
        EXPECT_EQ(spareDesc[memorySide], c.spareLen != 0 ? kSpareBuf : bounceSpare);
        EXPECT_EQ(mainDesc[desc::DataSize], c.mainBytes);
        EXPECT_EQ(spareDesc[desc::DataSize], c.spareBytes);
        EXPECT_EQ(FlashWrites().back(),
                  (std::pair{kFioDmaCtrl, (c.program ? 0xC6C00000u : 0x86800000u) | (c.mainBytes + c.spareBytes)}));
        EXPECT_EQ(TxWord(tx::MainLen), c.mainLen);
        EXPECT_EQ(TxWord(tx::SpareLen), c.spareLen);

        // The derived side: 0xFF over its length for a program, untouched for a read.
        const uint32_t derived = c.mainLen != 0 ? bounceSpare : bounce;
        const uint32_t length = c.mainLen != 0 ? c.spareBytes : c.mainBytes;
        EXPECT_EQ(m().ReadBytes(derived, length), std::vector<uint8_t>(length, c.program ? 0xFF : 0x00));
        EXPECT_EQ(m().ReadBytes(derived + length, 1)[0], 0x00) << "nothing filled beyond it";
    }
}

// With the address space mapped, the engine is handed physical addresses: of both buffers, of the
// descriptors and of their status words; the FIFO window maps to itself.
TEST_F(TransferSetUpTest, EngineIsHandedPhysicalAddresses)
{
    const uint32_t mainDesc = m().Sym("g_MainDmaReq"), spareDesc = m().Sym("g_SpareDmaReq");
    const uint32_t mainRpt = m().Sym("g_MainDmaRpt"), spareRpt = m().Sym("g_SpareDmaRpt");
    const uint32_t low = std::min({mainDesc, spareDesc, mainRpt, spareRpt}) & ~0xFFFu;
    const uint32_t high = (std::max({mainDesc, spareDesc, mainRpt, spareRpt}) + 24 + 0xFFF) & ~0xFFFu;
    constexpr uint32_t kBufferPhys = 0x00E00000, kDriverOffset = 0x10000000;
    // The user map: VirtAddr, PhysAddr, Size, Attr per region.
    const uint32_t map[] = {kScratch, kBufferPhys, 0x80000, 0, low, low + kDriverOffset, high - low, 0};
    const uint32_t mapAt = kScratch + 0x100000;
    m().Write(mapAt, map, sizeof map);
    const uint32_t user = m().Sym("ZorvMmuUserCtrl");
    m().Write32(user + 4, mapAt);
    m().Write32(user + 8, 2);

    for (const bool program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "read");
        m().trace().Clear();
        m().Call(program ? "ZorvRTSL_NandProgram" : "ZorvRTSL_NandRead",
                 {Host(), 0, FlashAddress(72, 0), kMainBuf, kSpareBuf, 2048, 64, kAreaAllEcc});
        const uint32_t mainPhys = kBufferPhys + (kMainBuf - kScratch), sparePhys = kBufferPhys + (kSpareBuf - kScratch);
        const std::vector<uint32_t> m0 = Desc("g_MainDmaReq"), s0 = Desc("g_SpareDmaReq");
        EXPECT_EQ(m0[desc::pSrcAddr], program ? mainPhys : kFifo);
        EXPECT_EQ(m0[desc::pDestAddr], program ? kFifo : mainPhys);
        EXPECT_EQ(m0[desc::pStatus], mainRpt + kDriverOffset);
        EXPECT_EQ(s0[desc::pSrcAddr], program ? sparePhys : kFifo);
        EXPECT_EQ(s0[desc::pDestAddr], program ? kFifo : sparePhys);
        EXPECT_EQ(s0[desc::pStatus], spareRpt + kDriverOffset);
        Writes descriptors;
        for (const auto &w : FlashWrites()) {
            if (w.first == kFdmaMainDesc || w.first == kFdmaSpareDesc) {
                descriptors.push_back(w);
            }
        }
        EXPECT_THAT(descriptors, ElementsAreArray(Writes{{kFdmaMainDesc, mainDesc + kDriverOffset},
                                                         {kFdmaSpareDesc, spareDesc + kDriverOffset}}));
    }
}

}  // namespace

// Transfer completion: the flash DMA wait and the captures of the status words, the decoders on
// captured words, and the same decoders on transfers the board really failed (fault plans).
#include <gmock/gmock.h>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAre;

// The four data buffers sit 0x20000 apart, so what a test programs and what it reads back never
// share bytes.
constexpr uint32_t kMainBuf = kScratch;
constexpr uint32_t kSpareBuf = kScratch + 0x20000;
constexpr uint32_t kBackMain = kScratch + 0x40000;
constexpr uint32_t kBackSpare = kScratch + 0x60000;
constexpr uint32_t kWord = kScratch + 0x7F000;  // a status word handed by pointer

// Status bits, as the register layouts give them.
constexpr uint32_t kDmaDone = 1u << 24, kAddrError = 1u << 25, kReadError = 1u << 26;
constexpr uint32_t kEccFailed = 1u << 30, kEccCorrected = 1u << 31;
// Bits 24 to 26 mean something else here than in the controller's status: bit 25 is kAddrError
// there but kFdmaBusError here. Use each set only with its own register.
constexpr uint32_t kFdmaAddrError = 1u << 23, kFdmaBusRw = 1u << 24, kFdmaBusError = 1u << 25,
                   kFdmaMemError = 1u << 26;

// Each test starts on a configured device with an empty trace, so its bus assertions see none of
// the configuration's accesses.
class CompletionTest : public NandDriverTest {
protected:
    void SetUp() override
    {
        NandDriverTest::SetUp();
        Configure();
        m().trace().Clear();
    }
    // The register-level decoders take a pointer, so the word goes into memory first. The cast
    // turns the returned 0xFFFFFFFF back into -1.
    int Csl(const char *decoder, uint32_t word)
    {
        m().Write32(kWord, word);
        return static_cast<int32_t>(m().Call(decoder, {kWord}));
    }
    // Fills the two captured words directly, main at offset 0 and spare at offset 4, so FDmaResult
    // can be tested on bit patterns without a transfer or a wait.
    void SetFdmaStatus(uint32_t main, uint32_t spare)
    {
        const uint32_t chan = m().Sym("ZorvRTSL_DmaCtrl");
        m().Write32(chan, main);
        m().Write32(chan + 4, spare);
    }
};

TEST_F(CompletionTest, FlashDmaWaitPollsChannel0ThenCapturesAndClearsBothStatusWords)
{
    // The two values differ in bit 11 (0x800), so a capture that swapped main and spare would
    // show.
    board::FlashDma &fdma = board().fdma();
    fdma.Set(0x30C, 0x18400840);
    fdma.Set(0x20C, 0x18400040);
    // IrqStatus reads 0 three more times before the channel's bit shows.
    board::Register &irq = fdma.At(0x3F0);
    // The register's own read hook is kept and takes over after the three zeros. The counter is
    // behind a shared_ptr because the lambda is not mutable, and copies of the hook then share one
    // count.
    auto original = irq.onRead;
    auto left = std::make_shared<int>(3);
    irq.onRead = [original, left](board::Register &r) -> uint32_t {
        if (*left > 0) {
            --*left;
            return 0;
        }
        return original ? original(r) : r.value;
    };

    m().Call("ZorvRTSL_FDmaWaitInt");
    const uint32_t chan = m().Sym("ZorvRTSL_DmaCtrl");
    EXPECT_EQ(m().Read32(chan), 0x18400840u);
    EXPECT_EQ(m().Read32(chan + 4), 0x18400040u);

    // Each access becomes text, "R offset" or "W offset=value" in decimal, so one comparison
    // checks the kind, order and number of accesses. Three polls of 0 plus the one that sees the
    // bit give four "R 1008"; each status is then read before it is cleared.
    std::vector<std::string> seq;
    for (const board::BusAccess &a : FlashAccesses()) {
        seq.push_back((a.write ? "W " : "R ") + std::to_string(a.address - kFdma) +
                      (a.write ? "=" + std::to_string(a.value) : ""));
    }
    // 0x3F0 = 1008, 0x30C = 780, 0x20C = 524; IrqStatus is never written.
    EXPECT_THAT(seq, ElementsAre("R 1008", "R 1008", "R 1008", "R 1008", "R 780", "W 780=0", "R 524", "W 524=0"));
    EXPECT_EQ(Reg(kFdmaMainStatus), 0u);
    EXPECT_EQ(Reg(kFdmaSpareStatus), 0u);
}

// Each capture has to store the whole word, low bits included, before it writes 0 to the register:
// afterwards the copy in FlashTx is all the decoders have.
TEST_F(CompletionTest, ControllerCapturesCopyTheirRegisterIntoFlashTxAndClearIt)
{
    struct Case {
        const char *capture;
        uint32_t reg;
        uint32_t field;
        uint32_t value;
    };
    const Case cases[] = {
        {"ZorvRTSL_FioWaitCmdInt", kFioEccRpt, tx::EccRpt, kEccCorrected | 0x3},
        {"ZorvRTSL_FioWaitDmaInt", kFioDmaStatus, tx::FioDmaStatus, kDmaDone | kReadError | 0x840},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capture);
        board().flash().fio().Set(c.reg - kFio, c.value);
        m().trace().Clear();
        m().Call(c.capture);
        EXPECT_EQ(TxWord(c.field), c.value);
        EXPECT_THAT(FlashWrites(), ElementsAre(std::pair{c.reg, 0u}));
        EXPECT_EQ(FlashAccesses().size(), 2u) << "one read, one write, no wait";
        EXPECT_EQ(Reg(c.reg), 0u);
    }
}

// Where two error bits are set, one wins: a read error hides an address error (-1), and an
// uncorrectable sector hides a corrected one (-2). A word without kDmaDone also decodes as 0, so
// the decoder does not tell whether the transfer has finished.
TEST_F(CompletionTest, RegisterLevelDecoders)
{
    struct Case {
        const char *decoder;
        uint32_t word;
        int result;
    };
    const Case cases[] = {
        {"ZorvCSL_FioDmaParseStatus", 0, 0},
        {"ZorvCSL_FioDmaParseStatus", kDmaDone | 0x840, 0},
        {"ZorvCSL_FioDmaParseStatus", kReadError, -1},
        {"ZorvCSL_FioDmaParseStatus", kAddrError, -2},
        {"ZorvCSL_FioDmaParseStatus", kReadError | kAddrError, -1},
        {"ZorvCSL_FioParseEccRpt", 0, 0},
        {"ZorvCSL_FioParseEccRpt", 0x7FFF, 0},  // the block field alone
        {"ZorvCSL_FioParseEccRpt", kEccCorrected, -1},
        {"ZorvCSL_FioParseEccRpt", kEccFailed, -2},
        {"ZorvCSL_FioParseEccRpt", kEccFailed | kEccCorrected, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.decoder << " 0x" << std::hex << c.word);
        EXPECT_EQ(Csl(c.decoder, c.word), c.result);
    }
}

// Either status word alone is enough for -1, and the result does not tell which of the two failed.
TEST_F(CompletionTest, FlashDmaDecoderLooksAtAddressBusAndMemoryErrorsOnly)
{
    struct Case {
        uint32_t main, spare;
        int result;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0x18400840, 0x18400040, 0},        // done, with the descriptor done bits
        {0x007FFFFF, 0x007FFFFF, 0},        // every count bit and DmaDone: bits 0-22 undecoded
        {kFdmaBusRw, 0, 0},                 // BusReadWriteError is not decoded
        {0xE0000000, 0, 0},                 // descriptor error bits 29-31 neither
        {kFdmaAddrError, 0, -1},
        {kFdmaBusError, 0, -1},
        {0, kFdmaMemError, -1},             // MemError in the spare status alone
        {0, kFdmaAddrError, -1},            // and AddrError
        {0, kFdmaBusError, -1},             // and BusError
        {0, kFdmaBusRw | 0xE0000000, 0},    // the spare status's undecoded bits stay so
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.main << " " << c.spare);
        SetFdmaStatus(c.main, c.spare);
        EXPECT_EQ(FDmaResult(), c.result);
    }
}

// On an uncorrectable report the decoder walks pages x sectors per page chunks of 16 bytes and
// returns 0 as soon as one has 0xFF at byte 6. Two pages of 4 sectors make chunks 0 to 7, so chunk
// 7 (byte 118) counts; with one page the walk ends before chunk 4 (byte 70) and the result is -2.
TEST_F(CompletionTest, UncorrectableReportIsABlankPageWhenAChunksByteSixIsErased)
{
    struct Case {
        const char *name;
        uint32_t report;
        uint32_t pages;
        int blankChunk;   // the chunk whose byte 6 reads 0xFF (-1: none)
        bool restFF;      // every other spare byte 0xFF
        // Rows that leave out the last two values get the fitted geometry through these defaults.
        int result;
        // The record's geometry words the walk may read (the fitted device's by default).
        uint16_t sectorsPerPage = 4, spareSize = 64;
    };
    const Case cases[] = {
        {"corrected", kEccCorrected, 1, -1, false, 0},
        {"uncorrectable, the whole spare erased", kEccFailed, 1, 0, true, 0},
        {"uncorrectable, only the third chunk's byte 6 erased", kEccFailed, 1, 2, false, 0},
        {"uncorrectable and corrected, byte 6 of chunk 1 erased", kEccFailed | kEccCorrected, 1, 1, false, 0},
        {"uncorrectable, every byte but byte 6 erased", kEccFailed, 1, -1, true, -2},
        {"uncorrectable over two pages, chunk 7 erased", kEccFailed, 2, 7, false, 0},
        {"uncorrectable over one page, chunk 4 belongs to the next", kEccFailed, 1, 4, false, -2},
        // The walk counts the record's sectors per page, in 16-byte chunks whatever the spare size.
        {"8 sectors per page, chunk 6 erased", kEccFailed, 1, 6, false, 0, 8},
        {"2 sectors per page, chunk 2 belongs to the next page", kEccFailed, 1, 2, false, -2, 2},
        {"128-byte spare, chunk 1 erased at byte 22", kEccFailed, 1, 1, false, 0, 4, 128},
        {"128-byte spare, chunk 4 at byte 70 is past the page's four", kEccFailed, 1, 4, false, -2, 4, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // DevLogicInfo is a table of 16-bit words: index 8 holds the sectors per page and index 4
        // the spare size. Both are written for every row, so no row inherits the geometry of the
        // one before.
        Poke16(Host() + dev::DevLogicInfo + 2 * 8, c.sectorsPerPage);
        Poke16(Host() + dev::DevLogicInfo + 2 * 4, c.spareSize);
        m().Fill(kSpareBuf, c.restFF ? 0xFF : 0x00, 8 * 16);
        // Byte 6 is overwritten in all eight chunks after the fill, so with restFF set and no
        // blank chunk it is the only byte that is not 0xFF. The cast lets a blankChunk of -1 match
        // no index.
        for (uint32_t i = 0; i < 8; i++) {
            Poke8(kSpareBuf + 16 * i + 6, static_cast<int>(i) == c.blankChunk ? 0xFF : 0x3C);
        }
        m().Write32(FlashTx() + tx::EccRpt, c.report);
        EXPECT_EQ(EccResult(kSpareBuf, c.pages), c.result);
    }
}

// With 0 pages the walk has no chunk to look at, so the result is 0 although the report says
// uncorrectable.
TEST_F(CompletionTest, UncorrectableReportOverNoPagesReadsNoSpareByte)
{
    m().Write32(FlashTx() + tx::EccRpt, kEccFailed);
    // Beyond DRAM: any read of it would end the call with a fault.
    EXPECT_EQ(EccResult(0x10000000, 0), 0);
}

TEST_F(CompletionTest, DecodersBeforeAnyTransferSeeTheZeroWordsOfStartUp)
{
    EXPECT_EQ(FioDmaResult(), 0);
    EXPECT_EQ(FDmaResult(), 0);
    EXPECT_EQ(EccResult(kSpareBuf, 1), 0);
}

// Transfers the board really failed, each decoded through the driver's own completion.
struct FailedCase {
    const char *name;
    const char *plan;
    bool readBack;  // decode the read of the page, not its program
    // The first three are the results of the driver's completion, the last is the register-level
    // decoding of the same ECC report. They differ on purpose: a corrected read gives ecc 0 but
    // eccRegister -1, an erased page 0 but -2.
    int fioDma, fdma, ecc, eccRegister;
    // Error bits the engine's spare status shows at the end of the decoded transfer, which no
    // fault plan makes: a hook on the register adds them.
    uint32_t spareStatusErrors = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailedCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedTransferTest : public NandDriverTest, public testing::WithParamInterface<FailedCase> {
protected:
    // The fault plan has to be in the options the base class is constructed with. GetParam and
    // Options are both static, so they can be called before the base exists.
    FailedTransferTest() : NandDriverTest(Options(GetParam().plan)) {}
    static board::BoardOptions Options(const char *plan)
    {
        board::BoardOptions o;
        o.faultPlan = plan;
        return o;
    }
};

TEST_P(FailedTransferTest, DecodersReportWhatTheBoardFailed)
{
    const FailedCase &c = GetParam();
    Configure();
    const std::vector<uint8_t> main = RandomBytes(kMainBytes, 21);
    std::vector<uint8_t> spare(kSpareBytes, 0xFF);
    m().Write(kMainBuf, main.data(), main.size());
    m().Write(kSpareBuf, spare.data(), spare.size());
    // This case and the flip check below are picked by name, so renaming a row in the list means
    // changing the string here too.
    const bool erased = std::string(c.name) == "an erased page";
    // Installed just before the transfer to be decoded: ahead of the program, or between program
    // and read, so that a read case's own program runs without the added error bits.
    const auto failSpareSide = [&] {
        if (c.spareStatusErrors == 0) {
            return;
        }
        board::Register &status = board().fdma().At(0x20C);
        auto original = status.onRead;
        status.onRead = [original, bits = c.spareStatusErrors](board::Register &r) -> uint32_t {
            const uint32_t v = original ? original(r) : r.value;
            return v != 0 ? v | bits : v;  // only once a transfer has ended
        };
    };
    if (!c.readBack) {
        failSpareSide();
    }
    if (!erased) {
        Program(21, 0, kMainBuf, kSpareBuf, kMainBytes, kSpareBytes, kAreaAllEcc);
    }
    // The blank-page check must look at the spare of the decoded transfer. The programmed buffer
    // is all 0xFF, so passing it after a read would turn the -2 of the seven flips into 0.
    uint32_t decodedSpare = kSpareBuf;
    if (c.readBack) {
        failSpareSide();
        Read(21, 0, kBackMain, kBackSpare, kMainBytes, kSpareBytes, kAreaAllEcc);
        decodedSpare = kBackSpare;
    }
    EXPECT_EQ(FioDmaResult(), c.fioDma);
    EXPECT_EQ(FDmaResult(), c.fdma);
    EXPECT_EQ(EccResult(decodedSpare, 1), c.ecc);
    // The decoder needs a pointer, so the report captured in FlashTx is copied to scratch memory,
    // at the address kWord names.
    m().Write32(kScratch + 0x7F000, TxWord(tx::EccRpt));
    EXPECT_EQ(static_cast<int32_t>(m().Call("ZorvCSL_FioParseEccRpt", {kScratch + 0x7F000})), c.eccRegister);
    if (std::string(c.name) == "one flip in every sector") {
        EXPECT_EQ(m().ReadBytes(kBackMain, kMainBytes), main) << "corrected byte for byte";
        // The plan lists four sectors, yet the counter goes up by one for the whole page read.
        EXPECT_EQ(board().nand().faults().Counts().flip, 1u);
    }
    // rfind with position 0 tests for a prefix, so "fdma" plans need their own test. Flip plans
    // and empty plans skip the count.
    if (std::string(c.plan).rfind("dma", 0) == 0 || std::string(c.plan).rfind("fdma", 0) == 0) {
        EXPECT_EQ(board().nand().faults().Counts().Total(), 1u) << "the fault fired on this transfer";
    }
}

// The driver runs the fitted device with 6-bit ECC, so one flip per sector is corrected while
// seven in one sector are not. The rows with an empty plan get their result from an unprogrammed
// page or from the status hook.
INSTANTIATE_TEST_SUITE_P(
    Plans, FailedTransferTest,
    testing::Values(
        FailedCase{"controller read error on a program", "dma=read-error:1", false, -1, 0, 0, 0},
        FailedCase{"controller address error on a program", "dma=addr-error:1", false, -2, 0, 0, 0},
        FailedCase{"flash DMA memory error on a program", "fdma=mem-error:1", false, 0, -1, 0, 0},
        FailedCase{"one flip in every sector", "flip=21:0:0x1,21:0:1x1,21:0:2x1,21:0:3x1", true, 0, 0, 0, -1},
        FailedCase{"seven flips in one sector", "flip=21:0:2x7", true, 0, 0, -2, -2},
        FailedCase{"an erased page", "", true, 0, 0, 0, -2},
        FailedCase{"flash DMA spare address error on a read", "", true, 0, -1, 0, 0, kFdmaAddrError},
        FailedCase{"flash DMA spare bus error on a program", "", false, 0, -1, 0, 0, kFdmaBusError}),
    [](const testing::TestParamInfo<FailedCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "an erased
        // page" becomes "an_erased_page". Case names must stay distinct after the replacement.
        std::string name;
        for (const char *p = info.param.name; *p != '\0'; p++) {
            // The cast is needed because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

}  // namespace

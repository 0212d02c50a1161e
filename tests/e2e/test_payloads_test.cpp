// Whole runs of firmware builds with test payloads: none at all, the default images with a
// bootloader whose header carries a wrong CRC-32, and every kind once with edge lengths and
// headers the programmer refuses.
#include "../nand_driver/NandDriverTest.h"
#include "Firmware.h"
#include "WholeRun.h"

namespace {

using namespace e2e;

TEST(TestPayloads, NoImageReportsNothingAndSucceeds)
{
    board::Board board;
    const host::RunReport report = RunOnBoard(board, FWPROG_VARIANT_NONE_BIN, FWPROG_VARIANT_NONE_ELF);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.ExitStatus(), 0);
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(15, 0));

    // The banner opens the console: the insertion-mode reset, a line break, then the logo between
    // two rules of 64 hyphens, its second line the programmer's own words.
    ASSERT_GE(report.console.size(), 3u);
    EXPECT_EQ(report.console[0], "\x1B[4l");
    EXPECT_EQ(report.console[1], "\r\n");
    const std::string rule(64, '-');
    const std::string &logo = report.console[2];
    const std::string head = "\r\n" + rule + "\r\n NAND Flash Programming Utility\r\n", foot = "\r\n" + rule + "\r\n";
    ASSERT_GT(logo.size(), head.size() + foot.size()) << logo;
    EXPECT_EQ(logo.substr(0, head.size()), head);
    EXPECT_EQ(logo.substr(logo.size() - foot.size()), foot);
    const std::string line = logo.substr(head.size(), logo.size() - head.size() - foot.size());
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one further line: " << line;

    // From the erase pass straight to the report heading, without a row.
    const std::vector<std::string> tail = {"\r\nErase done!!", "\r\n------ Report ------\r\n",
                                           "\r\n\t- Program Terminated: SUCCESS -\r\n",
                                           "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n"};
    EXPECT_EQ(LastMessages(report.console, tail.size()), tail);
    for (const std::string &message : report.console) {
        EXPECT_EQ(message.find("code found"), std::string::npos) << message;
    }

    // Nothing written after the erase pass: not even a table.
    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    ExpectFlashAfterRun(board, report, FlashExpectation{});
}

// The clocks main sets up, as the PLLs took them: the core at 216 MHz (its PLL at twice that),
// the IDSP at 264 MHz and the CPU at 504 MHz. Each is a whole multiple of the 24 MHz crystal, so
// no PLL latched a fraction.
TEST(TestPayloads, ClocksOfTheRunAreTheThreeItNames)
{
    board::Board board;
    board::Machine &m = board.machine();
    m.trace().Enable(false);
    m.LoadElf(FWPROG_VARIANT_NONE_ELF);
    const board::RunResult run = m.Run();
    ASSERT_EQ(run.ended, board::Ended::JumpToZero) << board::EndedName(run.ended) << ": " << run.detail;
    using Pll = board::Rct::Pll;
    for (const auto &[pll, hz] : {std::pair{Pll::Core, 432000000u}, {Pll::Idsp, 264000000u}, {Pll::Cortex, 504000000u}}) {
        SCOPED_TRACE(board::Rct::Offsets(pll).name);
        EXPECT_EQ(board.rct().PllOutputHz(pll), hz);
        EXPECT_EQ(board.rct().Latched(pll).fraction, 0);
    }
}

TEST(TestPayloads, BootloaderWithAWrongCrcFailsAloneAndTheLaterImagesAreWritten)
{
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_BLD_BAD_CRC_ELF);
    ASSERT_EQ(images.size(), 5u);
    const CarriedImage &bld = images[1];
    ASSERT_EQ(bld.kind, "bld");
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, bld.blob.data() + kImageHeaderBytes, bld.header.imgLen));
    ASSERT_NE(bld.header.crc32, crc) << "the payload's premise";

    board::Board board;
    const host::RunReport report = RunOnBoard(board, FWPROG_VARIANT_BLD_BAD_CRC_BIN, FWPROG_VARIANT_BLD_BAD_CRC_ELF);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.ExitStatus(), 1) << "a failed partition";
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);
    std::array<uint32_t, 15> flags = kDefaultFlags;
    flags[2] = 0x03012900;  // code -3: the CRC-32 check
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(flags.begin(), flags.end()));

    const std::set<int> failed = {2};
    ExpectImageMessages(report.console, images, failed);
    const std::vector<std::string> tail = ReportTail(images, failed);
    EXPECT_EQ(LastMessages(report.console, tail.size()), tail);
    char mismatch[64];
    std::snprintf(mismatch, sizeof mismatch, "0x%08x != 0x%08x failed!", crc, bld.header.crc32);
    const std::vector<std::string> refusal = {"\r\nProgram Bootloader to NAND flash ...", "\r\nverifying image crc ...",
                                              mismatch, "\r\nfailed\n"};
    EXPECT_NE(std::search(report.console.begin(), report.console.end(), refusal.begin(), refusal.end()),
              report.console.end())
        << "the bootloader's refusal";

    // The bootloader's partition stays erased and its entry valid but empty; the rest as usual.
    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    FlashExpectation expected;
    expected.images = images;
    expected.refused = failed;
    ExpectFlashAfterRun(board, report, expected);
}

// The payload of tests/CMakeLists.txt (`layout`): what each carried kind must come to.
struct LayoutImage {
    const char *kind;
    int partition;
    uint32_t flag;  // the record's word: blob length (256 + 2048 x (ImgLen / 2048 + 1)), code
    // The lines from the "Program" line to main's verdict on it; empty for an image written.
    std::vector<std::string> refusal;
};

const LayoutImage kLayoutImages[] = {
    {"bst", 0, 0x00000900, {}},  // ImgLen 2047
    {"bld", 2, 0x00001900, {}},  // 4096: a whole number of pages, then a full page of fill
    {"pba", 3, 0x0104B900,       // 307201, magic 0x12345678
     {"\r\nProgram SD Firmware Update Code to NAND flash ...", "\r\nwrong magic!", "\r\nfailed\n"}},
    {"sys", 4, 0x04031100,  // 200000, VerNum 0
     {"\r\nProgram System Software to NAND flash ...", "\r\ninvalid version!", "\r\nfailed\n"}},
    {"dsp", 5, 0x00000900, {}},  // ImgLen 0, its CRC-32 0: one page of fill written
    {"rom", 6, 0x05001100,       // 2049, VerDate 0
     {"\r\nProgram System ROM Data to NAND flash ...", "\r\ninvalid date!", "\r\nfailed\n"}},
    // 1 byte with the CRC-32 0xDEADBEEF: the CRC check comes before the size limit that the
    // kernel's partition of size 0 would fail (the mismatch line is added from the data).
    {"lnx", 7, 0x03000900, {"\r\nProgram Linux Kernel to NAND flash ...", "\r\nverifying image crc ..."}},
    // 65536 bytes, a valid header, into a partition of size 0.
    {"rfs", 8, 0x02010900,
     {"\r\nProgram Linux Root FS to NAND flash ...", "\r\nverifying image crc ...", " Done\n",
      "Linux Root FS length is bigger than partition size", "\r\nfailed\n"}},
};

TEST(TestPayloads, EveryKindFeedsItsPartitionAndOnlyTheGoodHeadersAreWritten)
{
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_LAYOUT_ELF);
    ASSERT_EQ(images.size(), 9u) << "every kind, the device tree included";

    board::Board board;
    const host::RunReport report = RunOnBoard(board, FWPROG_VARIANT_LAYOUT_BIN, FWPROG_VARIANT_LAYOUT_ELF);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    EXPECT_EQ(report.ExitStatus(), 1) << "failed partitions";
    EXPECT_EQ(report.record->magic, kResultMagic);
    EXPECT_EQ(report.record->badBlockInfo, 0u);

    std::array<uint32_t, 15> flags{};
    std::set<int> failed;
    for (const LayoutImage &l : kLayoutImages) {
        SCOPED_TRACE(l.kind);
        const auto image =
            std::find_if(images.begin(), images.end(), [&](const CarriedImage &i) { return i.kind == l.kind; });
        ASSERT_NE(image, images.end());
        ASSERT_EQ(image->partition, l.partition) << "the reader's view of what the kind feeds";
        EXPECT_EQ(image->end - image->begin, l.flag & 0x00FFFFFF) << "the payload's premise";
        flags[l.partition] = l.flag;
        if (l.refusal.empty()) {
            continue;
        }
        failed.insert(l.partition);
        std::vector<std::string> lines = l.refusal;
        if (l.kind == std::string("lnx")) {
            char mismatch[64];
            const uint32_t crc = static_cast<uint32_t>(
                crc32_z(0, image->blob.data() + kImageHeaderBytes, image->header.imgLen));
            std::snprintf(mismatch, sizeof mismatch, "0x%08x != 0x%08x failed!", crc, image->header.crc32);
            lines.insert(lines.end(), {mismatch, "\r\nfailed\n"});
        }
        EXPECT_NE(std::search(report.console.begin(), report.console.end(), lines.begin(), lines.end()),
                  report.console.end())
            << "the refusal, from \"" << lines.front() << "\" on";
    }
    EXPECT_EQ(std::vector<uint32_t>(std::begin(report.record->flag), std::end(report.record->flag)),
              std::vector<uint32_t>(flags.begin(), flags.end()));

    // Eight rows in partition order, five of them failed; the device tree has none.
    ExpectImageMessages(report.console, images, failed);
    const std::vector<std::string> tail = ReportTail(images, failed);
    EXPECT_EQ(LastMessages(report.console, tail.size()), tail);
    // Neither the system software nor the kernel got past its header: no hibernation erase, and
    // the device tree blob is never looked at.
    for (const std::string &message : report.console) {
        EXPECT_EQ(message.find("Hibernation"), std::string::npos) << message;
        EXPECT_EQ(message.find("DTB"), std::string::npos) << message;
    }

    // The table words as main publishes them for the kernel's programming: each blob's labels.
    for (const CarriedImage &image : images) {
        SCOPED_TRACE(image.kind);
        std::string name = image.kind;
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        EXPECT_EQ(board.machine().Read32(board.machine().Sym(name + "ImageBegin")), image.begin);
        EXPECT_EQ(board.machine().Read32(board.machine().Sym(name + "ImageEnd")), image.end);
    }

    // The three good images in their partitions with their entries; the refused partitions, the
    // kernel's last block included, erased.
    FlashExpectation expected;
    expected.images = images;
    expected.refused = failed;
    ExpectFlashAfterRun(board, report, expected);
}

// The record words of the layout payload's run, by partition id.
std::array<uint32_t, 15> LayoutFlags()
{
    std::array<uint32_t, 15> flags{};
    for (const LayoutImage &l : kLayoutImages) {
        flags[l.partition] = l.flag;
    }
    return flags;
}

std::vector<uint32_t> RecordAt(board::Machine &m)
{
    std::vector<uint32_t> words(17);
    m.Read(0x01F50000, words.data(), 68);
    return words;
}

// main on a board whose memory outside the loaded image holds no zeros (the stacks, the result
// record and the host command area included): what the run leaves does not depend on it. The
// record area keeps what it held until the report is done, holds the record before the closing
// message and takes its 68 bytes once; the word behind it and the host command area are never
// touched.
TEST(TestPayloads, MemoryThatStartsDirtyChangesNothingAndTheRecordIsCopiedLast)
{
    board::Board board;
    board::Machine &m = board.machine();
    m.trace().Enable(false);
    m.LoadElf(FWPROG_VARIANT_LAYOUT_ELF);
    const uint32_t imageEnd = m.Sym("__END_FIRMWARE_IMAGE__");
    m.Fill(imageEnd, 0xA5, 0x02000000 - imageEnd);
    const std::vector<uint32_t> dirty(17, 0xA5A5A5A5);

    std::vector<uint32_t> expected = {kResultMagic, 0};
    for (uint32_t flag : LayoutFlags()) {
        expected.push_back(flag);
    }
    std::vector<uint32_t> atVerdict, atClosing;
    m.OnConsoleMessage([&](const std::string &message) {
        if (message == "\r\n\t- Program Terminated: FAIL -\r\n") {
            atVerdict = RecordAt(m);
        } else if (message == "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n") {
            atClosing = RecordAt(m);
        }
    });

    nandtest::MemoryWatch recordWrites(m, 0x01F50000, 0x10000, true);
    nandtest::MemoryWatch commandReads(m, 0x01F60000, 0x10000, false), commandWrites(m, 0x01F60000, 0x10000, true);

    const board::RunResult run = m.Run();
    ASSERT_EQ(run.ended, board::Ended::JumpToZero) << board::EndedName(run.ended) << ": " << run.detail;
    EXPECT_EQ(m.Reg(UC_ARM_REG_CPSR) & (1u << 5), 0u) << "address 0 is entered in ARM state";
    uint64_t written = 0;
    for (const auto &[width, count] : recordWrites.widths) {
        written += static_cast<uint64_t>(width) * count;
    }
    EXPECT_EQ(written, 68u) << "bytes written to the record area";
    EXPECT_EQ(commandReads.Total() + commandWrites.Total(), 0u) << "accesses to the host command area";
    EXPECT_EQ(atVerdict, dirty) << "the record area before the copy";
    EXPECT_EQ(atClosing, expected) << "the record before the closing message";
    EXPECT_EQ(RecordAt(m), expected);
    EXPECT_EQ(m.Read32(0x01F50000 + 68), 0xA5A5A5A5u) << "nothing past the 68 bytes";
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_LAYOUT_ELF);
    std::set<int> failed;
    for (const LayoutImage &l : kLayoutImages) {
        if (!l.refusal.empty()) {
            failed.insert(l.partition);
        }
    }
    const std::vector<std::string> tail = ReportTail(images, failed);
    EXPECT_EQ(LastMessages(m.Console(), tail.size()), tail);
    FlashExpectation flash;
    flash.images = images;
    flash.refused = failed;
    const std::vector<std::string> problems = FlashProblems(FlashOf(board), flash);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// The record's bit rule for code -6, which the partition programming of this system never returns:
// the programming of partitions 0 and 5 is answered with -6 at its entry. Their words carry code
// 6, their bits in BadBlockInfo are set, and they fail like any other code.
TEST(TestPayloads, CodeMinus6SetsThePartitionsBitInBadBlockInfo)
{
    board::Board board;
    board::Machine &m = board.machine();
    m.trace().Enable(false);
    m.LoadElf(FWPROG_VARIANT_LAYOUT_ELF);
    const std::set<uint32_t> answered = {0, 5};
    m.OnExecute(m.Sym("ZorvFWPROG_NandPart"), [&](board::Machine &mm) {
        if (answered.count(mm.Reg(UC_ARM_REG_R0)) != 0) {
            mm.SetReg(UC_ARM_REG_R0, static_cast<uint32_t>(-6));
            mm.SetReg(UC_ARM_REG_PC, mm.Reg(UC_ARM_REG_LR));
        }
    });

    const board::RunResult run = m.Run();
    ASSERT_EQ(run.ended, board::Ended::JumpToZero) << board::EndedName(run.ended) << ": " << run.detail;
    std::array<uint32_t, 15> flags = LayoutFlags();
    std::vector<uint32_t> expected = {kResultMagic, (1u << 0) | (1u << 5)};
    std::set<int> failed = {0, 5};
    for (uint32_t id = 0; id < 15; id++) {
        if (answered.count(id) != 0) {
            flags[id] = (flags[id] & 0x00FFFFFF) | (6u << 24);
        }
        expected.push_back(flags[id]);
    }
    for (const LayoutImage &l : kLayoutImages) {
        if (!l.refusal.empty()) {
            failed.insert(l.partition);
        }
    }
    EXPECT_EQ(RecordAt(m), expected);
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_LAYOUT_ELF);
    ExpectImageMessages(m.Console(), images, failed);
    const std::vector<std::string> tail = ReportTail(images, failed);
    EXPECT_EQ(LastMessages(m.Console(), tail.size()), tail);
}

// The flash manager's start that fails (it cannot in this system: its two steps that could
// return a negative result always give 0) does not stop the run: its result, answered with -1
// where main's call of it returns, is not looked at, and the run goes on as ever.
TEST(TestPayloads, AFailedStartOfTheFlashManagerDoesNotStopTheRun)
{
    board::Board board;
    board::Machine &m = board.machine();
    m.trace().Enable(false);
    m.LoadElf(FWPROG_VARIANT_LAYOUT_ELF);
    // main's call of the initialisation: an ARM BL whose target is the function.
    const board::Symbol main = *m.FindSymbol("main");
    const uint32_t init = m.Sym("ZorvNonOS_NandInit") & ~1u;
    std::vector<uint32_t> returns;
    for (uint32_t at = main.value; at < main.value + main.size; at += 4) {
        const uint32_t word = m.Read32(at);
        const int32_t offset = static_cast<int32_t>((word & 0x00FFFFFF) << 8) >> 6;
        if ((word & 0x0F000000) == 0x0B000000 && at + 8 + static_cast<uint32_t>(offset) == init) {
            returns.push_back(at + 4);
        }
    }
    ASSERT_EQ(returns.size(), 1u) << "main calls the initialisation once";
    int answered = 0;
    m.OnExecute(returns[0], [&](board::Machine &mm) {
        mm.SetReg(UC_ARM_REG_R0, static_cast<uint32_t>(-1));
        answered++;
    });

    const board::RunResult run = m.Run();
    ASSERT_EQ(run.ended, board::Ended::JumpToZero) << board::EndedName(run.ended) << ": " << run.detail;
    EXPECT_EQ(answered, 1);
    std::vector<uint32_t> expected = {kResultMagic, 0};
    for (uint32_t flag : LayoutFlags()) {
        expected.push_back(flag);
    }
    EXPECT_EQ(RecordAt(m), expected);
    std::set<int> failed;
    for (const LayoutImage &l : kLayoutImages) {
        if (!l.refusal.empty()) {
            failed.insert(l.partition);
        }
    }
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_VARIANT_LAYOUT_ELF);
    ExpectImageMessages(m.Console(), images, failed);
    const std::vector<std::string> tail = ReportTail(images, failed);
    EXPECT_EQ(LastMessages(m.Console(), tail.size()), tail);
}

}  // namespace

// The host tool's live console: what a terminal and what a pipe receive for the firmware's
// messages, and that the messages arrive while the program runs.
#include <gtest/gtest.h>

#include <sstream>

#include "Firmware.h"
#include "HostRun.h"

namespace {

struct StreamCase {
    const char *name;
    std::vector<std::string> messages;
    std::string terminal;  // what a terminal receives, the line closed at the end
    std::string pipe;      // what a pipe or file receives
};

// The firmware's own texts (a pipe gets no line control: a carriage return that does not end a
// line starts a new one): the progress callback's "\rprogress: %d", a report row that its
// result completes, a header line, a message that only opens a line and the banner's control.
const StreamCase kCases[] = {
    {"ProgressRewritesItsLineOnATerminal",
     {"\r\nProgram System Software to NAND flash ...", "\rprogress: 0", "\rprogress: 50",
      "\rprogress: 100", "\r\nprogram ok\n\n"},
     "\r\nProgram System Software to NAND flash ...\rprogress: 0\rprogress: 50\rprogress: 100"
     "\r\nprogram ok\n\n",
     "\nProgram System Software to NAND flash ...\nprogress: 0\nprogress: 50\nprogress: 100"
     "\nprogram ok\n\n"},
    {"ReportRowAndItsResult",
     {"\rBootstrap                 :\t", "success\n"},
     "\rBootstrap                 :\tsuccess\n",
     "Bootstrap                 :\tsuccess\n"},
    {"LineLeftOpenIsClosedAtTheEnd",
     {"\r\nErase done!!", "\rprogress: 7"},
     "\r\nErase done!!\rprogress: 7\n",
     "\nErase done!!\nprogress: 7\n"},
    {"ControlBytesAreShownEscaped",
     {"\x1B[4l", "", "a\x01z\n"},
     "\\x1B[4la\\x01z\n",
     "\\x1B[4la\\x01z\n"},
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const StreamCase &row, std::ostream *os) { *os << row.name; }

class ConsoleStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(ConsoleStreamTest, TerminalKeepsTheFirmwaresLineControlAndAPipeGetsAMessageALine)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        std::ostringstream out;
        host::ConsoleStream stream(out, terminal);
        for (const std::string &m : GetParam().messages) {
            stream.Write(m);
        }
        stream.Finish();
        EXPECT_EQ(out.str(), terminal ? GetParam().terminal : GetParam().pipe);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, ConsoleStreamTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConsoleCallback, EachMessageArrivesWhileTheProgramRunsInItsOrder)
{
    board::Board b;
    std::vector<std::string> seen;
    std::vector<uint32_t> recordWordWhenSeen;
    host::RunOptions options;
    options.image = FWPROG_VARIANT_NONE_BIN;  // no image carried: a short run
    options.symbols = FWPROG_VARIANT_NONE_ELF;
    options.onConsole = [&](const std::string &message) {
        EXPECT_EQ(b.machine().Console().size(), seen.size() + 1) << "one call per captured message";
        seen.push_back(message);
        recordWordWhenSeen.push_back(b.machine().Read32(0x01F50000));
    };
    const host::RunReport report = host::RunImage(b, options);
    ASSERT_EQ(report.run.ended, board::Ended::JumpToZero) << report.run.detail;
    EXPECT_EQ(seen, report.console);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(recordWordWhenSeen.front(), 0u) << "the first message came before the record was written";
    EXPECT_EQ(recordWordWhenSeen.back(), 0xB0329AC3u) << "the closing message comes after the copy";
}

}  // namespace

// fwprog-host on the default job: its console into a pipe and onto a terminal, and its JSON
// summary read back with nlohmann-json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Firmware.h"
#include "TempDir.h"
#include "FlashReader.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

using fwtest::TempDir;

// The part of the tool's output between the console heading and the run summary.
std::string ConsoleSection(const std::string &out)
{
    const size_t from = out.find("--- console ---");
    const size_t to = out.find("--- run ---");
    if (from == std::string::npos || to == std::string::npos || to < from) {
        return {};
    }
    return out.substr(from, to - from);
}

// In a forked child: becomes the program args[0] with args, or exits 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs the tool with its stdout on a pseudo-terminal and collects what the terminal receives.
int RunOnTerminal(const std::vector<std::string> &args, std::string *output)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ExecOrExit(args);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {  // EIO once the child has closed its side
        output->append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the tool with its stdout in a pipe and its stderr in a file, reads stdout until it holds
// `cue`, sends `signal`, and waits. Returns the exit status, or minus the signal that ended it.
int RunAndSignal(const std::vector<std::string> &args, const std::string &cue, int signal,
                 const std::string &errPath, std::string *output)
{
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out[0]);
        ExecOrExit(args);
    }
    close(out[1]);
    bool sent = false;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        output->append(buf, static_cast<size_t>(n));
        if (!sent && output->find(cue) != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!sent) {
        ADD_FAILURE() << "the run ended before the console showed \"" << cue << "\"";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char *kRows[] = {"Bootstrap", "Bootloader", "System Software", "DSP uCode",
                                 "System ROM Data"};

TEST(HostToolConsole, IntoAPipeEveryProgressReportAndRowHasALineOfItsOwn)
{
    std::string out;
    ASSERT_EQ(fwtest::RunCommand(fwtest::HostTool() + " run --image " + fwtest::FirmwareBin(), &out), 0)
        << out;
    const std::string console = ConsoleSection(out);
    ASSERT_FALSE(console.empty()) << out;
    EXPECT_THAT(console, Not(HasSubstr("\r")));
    // A report row and the result that completes it share their line; a carriage return that
    // opens a message starts a new line, so progress reports never overwrite each other.
    size_t at = 0;
    for (const char *row : kRows) {
        char line[64];
        std::snprintf(line, sizeof line, "\n%-26s:\tsuccess\n", row);
        const size_t found = console.find(line, at);
        ASSERT_NE(found, std::string::npos) << row << " row in order:\n" << console;
        at = found + 1;
    }
    EXPECT_THAT(console, HasSubstr("\nprogress: 99\nprogress: 100\n"));
    EXPECT_THAT(console, HasSubstr("\nverifying image crc ... Done\n"));
    EXPECT_THAT(console, HasSubstr("\n\\x1B[4l\n")) << "the banner's control byte is shown escaped";
    EXPECT_THAT(out, HasSubstr("\n\t- Program Terminated: SUCCESS -\n"));
}

TEST(HostToolConsole, OnATerminalTheFirmwaresCarriageReturnsRewriteTheLine)
{
    std::string out;
    ASSERT_EQ(RunOnTerminal({fwtest::HostTool(), "run", "--image", fwtest::FirmwareBin()}, &out), 0) << out;
    const std::string console = ConsoleSection(out);
    ASSERT_FALSE(console.empty()) << out;
    // The terminal driver turns each line feed into CR LF; the firmware's own CR stays in place,
    // so the row and its result share one line, as they would on the board's UART.
    for (const char *row : kRows) {
        char line[64];
        std::snprintf(line, sizeof line, "\r%-26s:\tsuccess\r\n", row);
        EXPECT_THAT(console, HasSubstr(line)) << row;
    }
    // Each programmed image's progress counts up on one line: no line feed between two.
    EXPECT_THAT(console, Not(testing::ContainsRegex("progress: [0-9]+\r*\n\r?progress")));
    EXPECT_THAT(out, HasSubstr("--- run ---")) << "the line is closed before the summary";
}

TEST(HostToolJson, SummaryParsesAndHoldsTheRecordTheConsoleAndTheNandOperations)
{
    TempDir dir("host");
    std::string out;
    ASSERT_EQ(fwtest::RunCommand(fwtest::HostTool() + " run --image " + fwtest::FirmwareBin() + " --json " +
                                     dir / "run.json",
                                 &out),
              0)
        << out;
    std::ifstream in(dir / "run.json");
    const nlohmann::json j = nlohmann::json::parse(in);  // throws, and fails the test, when malformed

    EXPECT_EQ(j.at("ended"), "jump-to-zero");
    EXPECT_EQ(j.at("exit_status"), 0);
    EXPECT_GT(j.at("instructions").get<uint64_t>(), 0u);
    const auto &result = j.at("result");
    EXPECT_EQ(result.at("address"), 0x01F50000u);
    EXPECT_EQ(result.at("magic"), 0xB0329AC3u);
    EXPECT_EQ(result.at("bad_block_info"), 0u);
    ASSERT_EQ(result.at("flag").size(), 15u);
    for (int n : {1, 3, 7, 8, 9, 10, 11, 12, 13, 14}) {
        EXPECT_EQ(result.at("flag")[n], 0u) << "partition " << n << " is never fed here";
    }

    // The console in full, as captured: the text summary counts the same messages.
    const auto &console = j.at("console");
    ASSERT_TRUE(console.is_array());
    EXPECT_EQ(console.front(), "\x1B[4l");
    EXPECT_EQ(console.back(), "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n");
    EXPECT_THAT(out, HasSubstr("console: " + std::to_string(console.size()) + " messages\n"));

    // The NAND operations beside the board time, the same numbers as the text summary's.
    EXPECT_TRUE(j.at("board_clock_ns").is_number_unsigned());
    const auto &ops = j.at("nand_operations");
    std::ostringstream line;
    line << "NAND operations: " << ops.at("erases").get<uint64_t>() << " block erases, "
         << ops.at("page_programs").get<uint64_t>() << " page programs, "
         << ops.at("page_reads").get<uint64_t>() << " page reads; flash DMA moved "
         << ops.at("dma_bytes").get<uint64_t>() << " bytes\n";
    EXPECT_THAT(out, HasSubstr(line.str()));
    EXPECT_TRUE(j.at("nand_image").is_null());
    EXPECT_EQ(j.at("faults").at("total"), 0u);
    EXPECT_EQ(j.at("reprograms").at("count"), 0u);
    EXPECT_EQ(j.at("flash_errors").at("count"), 0u);
}

nlohmann::json ReadJson(const std::string &path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

TEST(HostToolSummary, PagesProgrammedAgainAreCountedOncePerPageWithTheirPrograms)
{
    // A page that fails to program marks its block twice (the page program, then the image
    // writer), and pages 2 and 3 held image data already: three programs each since the erase,
    // two pages, not four.
    TempDir dir("host");
    std::string out;
    ASSERT_EQ(fwtest::RunCommand(fwtest::HostTool() + " run --image " + fwtest::FirmwareBin() +
                                     " --faults program-fail=30:5 --json " + dir / "run.json",
                                 &out),
              0)
        << out;
    EXPECT_THAT(out, HasSubstr("pages programmed again since their erase: 2 (2 of them pages 2 and 3 "
                               "of blocks marked bad, which a mark programs again)\n"
                               "  block 30 page 2: 3 programs\n"
                               "  block 30 page 3: 3 programs\n"
                               "flash guest errors: 0\n"));
    const nlohmann::json j = ReadJson(dir / "run.json");
    EXPECT_EQ(j.at("reprograms").at("count"), 2u);
    EXPECT_EQ(j.at("reprograms").at("marker_pages"), 2u);
    EXPECT_EQ(j.at("reprograms").at("pages"), nlohmann::json::parse("[[30, 2, 3], [30, 3, 3]]"));
    EXPECT_EQ(j.at("reprograms").at("not_listed"), 0u);
}

TEST(HostToolSummary, AListCutAtItsRowLimitSaysHowManyRowsItLeftOut)
{
    // Six blocks of the system software marked: twelve marker pages, ten of them shown.
    TempDir dir("host");
    std::string out;
    ASSERT_EQ(fwtest::RunCommand(fwtest::HostTool() + " run --image " + fwtest::FirmwareBin() +
                                     " --faults program-fail=30:5,31:5,32:5,33:5,34:5,35:5 --json " +
                                     dir / "run.json",
                                 &out),
              0)
        << out;
    EXPECT_THAT(out, HasSubstr("pages programmed again since their erase: 12 (12 of them"));
    EXPECT_THAT(out, HasSubstr("  block 34 page 3: 3 programs\n"
                               "  ... 2 more pages not listed (--json FILE lists up to 100)\n"
                               "flash guest errors: 0\n"));
    EXPECT_THAT(out, Not(HasSubstr("block 35 page 2")));
    const nlohmann::json j = ReadJson(dir / "run.json");
    EXPECT_EQ(j.at("reprograms").at("count"), 12u);
    EXPECT_EQ(j.at("reprograms").at("pages").size(), 12u) << "the JSON lists up to 100";
    EXPECT_EQ(j.at("reprograms").at("pages").back(), nlohmann::json::parse("[35, 3, 3]"));
    EXPECT_EQ(j.at("reprograms").at("not_listed"), 0u);
}

TEST(HostToolSummary, AKeptImageGetsThePlansBadMarksAndTheSummaryNamesTheMarkedOnesItDidNot)
{
    // The build without payload: the marks and the table scan are the subject.
    TempDir dir("host");
    const std::string image = dir / "flash.nand";
    const std::string run = fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN + " --nand " + image +
                            " --json " + dir / "run.json";
    std::string out;
    ASSERT_EQ(fwtest::RunCommand(run + " --faults marked=9", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("(created erased)"));
    EXPECT_THAT(out, HasSubstr("Initial bad block found at 9."));
    EXPECT_THAT(out, Not(HasSubstr("factory marks not laid")));
    EXPECT_EQ(ReadJson(dir / "run.json").at("marks_not_laid"), nlohmann::json::array());

    // The run left no table on the flash (its erase pass erased the copies), so the next one
    // scans the marks: block 5's is there, block 9's is not (the erase removed it).
    ASSERT_EQ(fwtest::RunCommand(run + " --faults 'bad=5;marked=9,12'", &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Scanning device to create bad blocks table."));
    EXPECT_THAT(out, HasSubstr("Initial bad block found at 5."));
    EXPECT_THAT(out, Not(HasSubstr("found at 9.")));
    EXPECT_THAT(out, HasSubstr("\nfactory marks not laid: marked=9,12: the NAND image existed before this "
                               "run, and a marked= block gets its mark only in a new image\n"));
    const nlohmann::json j = ReadJson(dir / "run.json");
    EXPECT_EQ(j.at("marks_not_laid"), nlohmann::json::parse("[9, 12]"));
    EXPECT_EQ(j.at("faults").at("marked"), 0u);

    // A flash in memory is new on every run.
    out.clear();
    ASSERT_EQ(fwtest::RunCommand(fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN +
                                     " --faults marked=9",
                                 &out),
              0)
        << out;
    EXPECT_THAT(out, HasSubstr("Initial bad block found at 9."));
    EXPECT_THAT(out, Not(HasSubstr("factory marks not laid")));
}

TEST(HostToolNand, AKeptImageThatWasNeverErasedIsNamedBeforeTheRun)
{
    // The build without payload: the scan and the erase pass are the subject. Only stderr is kept.
    TempDir dir("host");
    const std::string run = fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN + " --nand ";
    const std::string zero = dir / "zero.nand";
    std::ofstream(zero).close();
    fs::resize_file(zero, 138412032);  // zeros: every block carries a mark
    std::string err;
    EXPECT_EQ(fwtest::RunCommand(run + zero + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "fwprog-host: warning: the NAND image " + zero +
                       " does not look erased: 1024 of its 1024 blocks carry a bad-block mark that no fault plan "
                       "of this run laid, and it holds no bad block table, so the programmer will take them for bad "
                       "(a new image must have every byte 0xFF, as fwprog-host creates a missing one)\n");

    // Kept images that the programmer has had: the one that run erased (it holds a table now),
    // zeros with a table copy's signature in block 1023 (some run wrote a table there), one a run
    // made and left without a table, and one whose marks this run's plan lays itself.
    const std::string tabled = dir / "tabled.nand";
    std::ofstream(tabled).close();
    fs::resize_file(tabled, 138412032);
    {
        std::fstream f(tabled, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1023LL * 64 * 2112 + 2048 + 1);
        f.write("Bbt2", 4);
    }
    std::string plan = " --faults bad=0";
    for (int block = 1; block <= 600; block++) {
        plan += "," + std::to_string(block);
    }
    const struct {
        const char *name;
        std::string args;
    } kept[] = {{"zero.nand", ""}, {"tabled.nand", ""}, {"made.nand", ""}, {"made.nand", ""}, {"planned.nand", plan},
                {"planned.nand", plan}};
    for (const auto &k : kept) {
        SCOPED_TRACE(k.name + k.args.substr(0, 20));
        EXPECT_EQ(fwtest::RunCommand(run + dir / k.name + k.args + " 2>&1 >/dev/null", &err), 0);
        EXPECT_EQ(err, "");
    }
}

TEST(HostToolInterrupt, ASignalStopsTheRunAndItsSummaryAndTraceAreWrittenAsFarAsItWent)
{
    // The signal goes once the bootstrap is written: the NAND image must keep it, and the run
    // must stop long before the system software is done.
    const struct {
        int signal;
        const char *name;
        int status;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("host");
        const std::string nand = dir / "flash.nand", json = dir / "run.json", trace = dir / "trace.txt";
        std::ofstream(json) << "{\"ended\": \"jump-to-zero\", \"exit_status\": 0}\n";  // an earlier run's
        std::string out;
        const int status = RunAndSignal({fwtest::HostTool(), "run", "--image", fwtest::FirmwareBin(), "--nand", nand,
                                         "--json", json, "--trace", trace},
                                        "program ok", c.signal, dir / "stderr.txt", &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_EQ(ReadText(dir / "stderr.txt"),
                  "fwprog-host: interrupted by " + std::string(c.name) + ": the NAND image " + nand +
                      " holds a partial run\n");
        EXPECT_THAT(out, HasSubstr("\nended: interrupted (" + std::string(c.name) + " at 0x"));
        EXPECT_THAT(out, Not(HasSubstr("Program Terminated")));

        const nlohmann::json j = ReadJson(json);
        EXPECT_EQ(j.at("ended"), "interrupted");
        EXPECT_EQ(j.at("exit_status"), c.status);
        EXPECT_TRUE(j.at("result").is_null());
        EXPECT_EQ(j.at("nand_image"), nand);
        EXPECT_GT(j.at("nand_operations").at("page_programs").get<uint64_t>(), 0u);
        EXPECT_THAT(out, HasSubstr("console: " + std::to_string(j.at("console").size()) + " messages\n"));

        // The trace as far as the run went: whole lines of accesses, the last one complete.
        const std::string lines = ReadText(trace);
        ASSERT_GT(lines.size(), 1u);
        const size_t lastStart = lines.rfind('\n', lines.size() - 2) + 1;
        for (const std::string &line : std::vector<std::string>{lines.substr(0, lines.find('\n')), lines.substr(lastStart)}) {
            EXPECT_TRUE(std::regex_match(line, std::regex("[RW] 0x[0-9A-F]{8} 0x[0-9A-F]{8} [124]\n?"))) << line;
        }
        EXPECT_FALSE(flashread::Flash::FromFile(nand).BlockErased(0)) << "the bootstrap's block is kept";
    }

    // A run that is killed cannot write its summary; the earlier run's must not remain either.
    TempDir dir("host");
    const std::string json = dir / "run.json";
    std::ofstream(json) << "{\"ended\": \"jump-to-zero\", \"exit_status\": 0}\n";
    std::string out;
    EXPECT_EQ(RunAndSignal({fwtest::HostTool(), "run", "--image", fwtest::FirmwareBin(), "--json", json},
                           "program ok", SIGKILL, dir / "stderr.txt", &out),
              -SIGKILL);
    EXPECT_EQ(ReadText(json), "");
}

}  // namespace

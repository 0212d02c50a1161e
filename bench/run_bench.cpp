// The default job, timed: the build's program image (the default payload) run on a fresh board as
// the host tool runs it, with the flash in a new temporary image file or in memory, a few times
// over. Prints host wall time, simulated board time and their ratio, emulated instructions, the
// NAND operations, the bytes the flash DMA moved and the peak memory of the process. It prints
// figures and never fails on them; it fails only when a run does not end properly.
//
//   build/bench/run_bench [--runs N] [--flash file|memory] [--trace] [--image fwprog.bin]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "HostRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// CPU time of the process so far, user and system: on a loaded machine it varies less than the
// wall time does.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident memory of the process so far, in MB (ru_maxrss counts KiB on Linux).
double PeakMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
}

struct Figures {
    double boardSeconds = 0;   // making the board: the flash image file is created here
    double runSeconds = 0;     // load, run to the jump to 0, read the record
    double closeSeconds = 0;   // taking the board down: the image file is unmapped here
    double cpuSeconds = 0;     // all three, in CPU time
    double Wall() const { return boardSeconds + runSeconds + closeSeconds; }
    host::RunReport report;
};

// A directory of its own under the temporary directory, removed with what is in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "run_bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

Figures RunOnce(const host::RunOptions &options, bool trace)
{
    Figures f;
    const double cpu = CpuSeconds();
    auto start = Clock::now();
    std::optional<board::Board> board(std::in_place, options.board);
    board->machine().trace().Enable(trace);
    f.boardSeconds = Since(start);

    start = Clock::now();
    f.report = host::RunImage(*board, options);
    f.runSeconds = Since(start);

    start = Clock::now();
    board.reset();
    f.closeSeconds = Since(start);
    f.cpuSeconds = CpuSeconds() - cpu;
    return f;
}

void Print(int index, const Figures &f)
{
    const host::RunReport &r = f.report;
    const double boardTime = static_cast<double>(r.boardClockNs) / 1e9;
    std::printf("run %d: wall %.3f s (board %.3f, load and run %.3f, close %.3f), CPU %.3f s  board time "
                "%.3f s  wall/board %.3f  instructions %llu  ended %s  exit status %d\n",
                index, f.Wall(), f.boardSeconds, f.runSeconds, f.closeSeconds, f.cpuSeconds, boardTime,
                boardTime > 0 ? f.Wall() / boardTime : 0.0,
                static_cast<unsigned long long>(r.run.instructions), board::EndedName(r.run.ended),
                r.ExitStatus());
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"The default job on the virtual board, timed"};
    std::string image = FWPROG_BIN;
    std::string flash = "file";
    int runs = 3;
    bool trace = false;
    app.add_option("--image", image, "raw program image; its .elf beside it gives the symbols")
        ->check(CLI::ExistingFile);
    app.add_option("--flash", flash, "where the flash lives: a new temporary image file, or memory")
        ->check(CLI::IsMember({"file", "memory"}));
    app.add_option("--runs", runs, "runs, each on a fresh board and flash")->check(CLI::Range(1, 1000));
    app.add_flag("--trace", trace, "record the bus trace, as fwprog-host --trace does");
    CLI11_PARSE(app, argc, argv);

    try {
        host::RunOptions options;
        options.image = image;
        options.symbols = host::SiblingElf(image);
        TempDir dir;
        std::printf("image %s, flash in %s, bus trace %s, %d runs\n", image.c_str(),
                    flash == "file" ? "a new temporary image file" : "memory", trace ? "on" : "off", runs);

        std::vector<Figures> all;
        for (int i = 0; i < runs; i++) {
            if (flash == "file") {
                options.board.nandImage = (dir.path() / ("run" + std::to_string(i) + ".nand")).string();
            }
            all.push_back(RunOnce(options, trace));
            Print(i + 1, all.back());
            if (all.back().report.ExitStatus() != 0) {
                std::fprintf(stderr, "run_bench: the run did not end with the jump to 0 and a good "
                                     "record: %s\n", all.back().report.run.detail.c_str());
                return 1;
            }
            if (flash == "file") {
                fs::remove(options.board.nandImage);
            }
        }

        // The figures of the fastest run: the others only add the machine's noise.
        const Figures &best = *std::min_element(all.begin(), all.end(), [](const Figures &a, const Figures &b) {
            return a.Wall() < b.Wall();
        });
        const host::RunReport &r = best.report;
        const double boardTime = static_cast<double>(r.boardClockNs) / 1e9;
        const board::nand::OperationCounts &ops = r.nandOperations;
        std::printf("\nfastest of %d runs\n", runs);
        std::printf("  host wall time       %.3f s (board %.3f, load and run %.3f, close %.3f)\n",
                    best.Wall(), best.boardSeconds, best.runSeconds, best.closeSeconds);
        std::printf("  host CPU time        %.3f s (user and system)\n", best.cpuSeconds);
        std::printf("  board time           %.3f s (simulated NAND and bus time)\n", boardTime);
        std::printf("  wall / board         %.3f (goal: 0.25 or less)\n", best.Wall() / boardTime);
        std::printf("  instructions         %llu (%.0f million per wall second)\n",
                    static_cast<unsigned long long>(r.run.instructions),
                    static_cast<double>(r.run.instructions) / best.Wall() / 1e6);
        std::printf("  NAND operations      %llu block erases, %llu page programs, %llu page reads\n",
                    static_cast<unsigned long long>(ops.erases),
                    static_cast<unsigned long long>(ops.pagePrograms),
                    static_cast<unsigned long long>(ops.pageReads));
        std::printf("  flash DMA            %llu bytes moved\n", static_cast<unsigned long long>(r.dmaBytes));
        std::printf("  peak memory          %.1f MB (max RSS of the process; goal: under 400 MB)\n",
                    PeakMB());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The default job, timed: the build's program image (the default payload) run on a fresh board as
// the host tool runs it (the raw image at 0x00100000, the symbols of the ELF beside it, run to the
// jump to address 0), with the flash in a new temporary image file or in memory, a few times over.
// Prints host wall and CPU time, simulated board time and their ratio, emulated instructions, the
// NAND operations, the bytes the flash DMA moved and the peak memory of the process. It prints
// figures and never fails on them; it fails only when a run does not end properly.
//
//   build/bench/run_bench [--runs N] [--flash file|memory] [--trace] [--image fwprog.bin]
#include <getopt.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kResultAddressWord = 0x40;  // image offset of the result record's address
constexpr uint32_t kResultMagic = 0xB0329AC3;
constexpr uint32_t kPartitions = 15;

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
    double boardSeconds = 0;  // making the board: the flash image file is created here
    double runSeconds = 0;    // load, run to the jump to 0, read the record
    double closeSeconds = 0;  // taking the board down: the image file is unmapped here
    double cpuSeconds = 0;    // all three, in CPU time
    double Wall() const { return boardSeconds + runSeconds + closeSeconds; }

    board::RunResult run;
    bool recordGood = false;  // the record's magic, and no partition reported failed
    uint64_t boardClockNs = 0;
    board::nand::OperationCounts operations;
    uint64_t dmaBytes = 0;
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

bool RecordGood(board::Machine &m)
{
    const uint32_t address = m.Read32(board::kLoadAddress + kResultAddressWord);
    if (uint64_t{address} + 4 * (2 + kPartitions) > board::kDramBytes || m.Read32(address) != kResultMagic) {
        return false;
    }
    for (uint32_t n = 0; n < kPartitions; n++) {
        if ((m.Read32(address + 8 + 4 * n) & 0xFF000000u) != 0) {
            return false;
        }
    }
    return true;
}

Figures RunOnce(const std::string &image, const std::string &symbols, const board::BoardOptions &options,
                bool trace)
{
    Figures f;
    const double cpu = CpuSeconds();
    auto start = Clock::now();
    std::optional<board::Board> b(std::in_place, options);
    b->machine().trace().Enable(trace);
    f.boardSeconds = Since(start);

    start = Clock::now();
    board::Machine &m = b->machine();
    m.LoadRaw(image, board::kLoadAddress);
    if (!symbols.empty()) {
        m.LoadSymbols(symbols);
    }
    f.run = m.Run(board::kLoadAddress);
    f.recordGood = f.run.ended == board::Ended::JumpToZero && RecordGood(m);
    f.runSeconds = Since(start);
    f.boardClockNs = b->clock().ns;
    f.operations = b->nand().Operations();
    f.dmaBytes = b->fdma().BytesMoved();

    start = Clock::now();
    b.reset();
    f.closeSeconds = Since(start);
    f.cpuSeconds = CpuSeconds() - cpu;
    return f;
}

double BoardSeconds(const Figures &f) { return static_cast<double>(f.boardClockNs) / 1e9; }

void Print(int index, const Figures &f)
{
    std::printf("run %d: wall %.3f s (board %.3f, load and run %.3f, close %.3f), CPU %.3f s  board time "
                "%.3f s  wall/board %.3f  instructions %llu  ended %s\n",
                index, f.Wall(), f.boardSeconds, f.runSeconds, f.closeSeconds, f.cpuSeconds, BoardSeconds(f),
                BoardSeconds(f) > 0 ? f.Wall() / BoardSeconds(f) : 0.0,
                static_cast<unsigned long long>(f.run.instructions), board::EndedName(f.run.ended));
}

void Summary(const std::vector<Figures> &all)
{
    // The figures of the fastest run: the others only add the machine's noise.
    const Figures &best = *std::min_element(all.begin(), all.end(), [](const Figures &a, const Figures &b) {
        return a.Wall() < b.Wall();
    });
    const board::nand::OperationCounts &ops = best.operations;
    std::printf("\nfastest of %zu runs\n", all.size());
    std::printf("  host wall time       %.3f s (board %.3f, load and run %.3f, close %.3f)\n", best.Wall(),
                best.boardSeconds, best.runSeconds, best.closeSeconds);
    std::printf("  host CPU time        %.3f s (user and system)\n", best.cpuSeconds);
    std::printf("  board time           %.3f s (simulated NAND and bus time)\n", BoardSeconds(best));
    std::printf("  wall / board         %.3f (goal: 0.25 or less)\n", best.Wall() / BoardSeconds(best));
    std::printf("  instructions         %llu (%.0f million per wall second)\n",
                static_cast<unsigned long long>(best.run.instructions),
                static_cast<double>(best.run.instructions) / best.Wall() / 1e6);
    std::printf("  NAND operations      %llu block erases, %llu page programs, %llu page reads\n",
                static_cast<unsigned long long>(ops.erases), static_cast<unsigned long long>(ops.pagePrograms),
                static_cast<unsigned long long>(ops.pageReads));
    std::printf("  flash DMA            %llu bytes moved\n", static_cast<unsigned long long>(best.dmaBytes));
    std::printf("  peak memory          %.1f MB (max RSS of the process; goal: under 400 MB)\n", PeakMB());
}

[[noreturn]] void Usage()
{
    std::fprintf(stdout,
                 "usage: run_bench [--runs N] [--flash file|memory] [--trace] [--image fwprog.bin]\n"
                 "  --runs N        runs, each on a fresh board and flash (default 3, at most 1000)\n"
                 "  --flash WHERE   a new temporary image file (default) or memory\n"
                 "  --trace         record the bus trace, as fwprog-host --trace does\n"
                 "  --image FILE    raw program image; the .elf beside it gives the symbols\n");
    std::exit(0);
}

// A command line it cannot take: what was wrong, in one line, and where the options are listed.
[[noreturn]] void Refuse(const std::string &why)
{
    std::fprintf(stderr, "run_bench: %s (run_bench --help lists the options)\n", why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string image = FWPROG_BIN;
    std::string flash = "file";
    int runs = 3;
    bool trace = false;
    const option longOptions[] = {{"runs", required_argument, nullptr, 'r'},
                                  {"flash", required_argument, nullptr, 'f'},
                                  {"trace", no_argument, nullptr, 't'},
                                  {"image", required_argument, nullptr, 'i'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages below name the option as it was given
    for (int c; (c = getopt_long(argc, argv, ":", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'r': {
            char *end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > 1000) {
                Refuse(std::string("--runs ") + optarg + ": the number of runs is a whole number from 1 to 1000");
            }
            runs = static_cast<int>(n);
            break;
        }
        case 'f':
            flash = optarg;
            if (flash != "file" && flash != "memory") {
                Refuse("--flash " + flash + ": the flash lives in a temporary image \"file\" or in \"memory\"");
            }
            break;
        case 't': trace = true; break;
        case 'i': image = optarg; break;
        case 'h': Usage();
        case ':': Refuse(std::string(argv[optind - 1]) + " needs a value");
        default: {
            const std::string given = argv[optind - 1];
            const std::string name = given.substr(0, given.find('='));
            for (const option &o : longOptions) {
                if (o.name != nullptr && o.has_arg == no_argument && name == std::string("--") + o.name) {
                    Refuse(name + " takes no value");
                }
            }
            Refuse("unknown option " + given);
        }
        }
    }
    if (optind != argc) {
        Refuse(std::string("unexpected argument \"") + argv[optind] + "\": the options are all named");
    }

    try {
        fs::path elf(image);
        elf.replace_extension(".elf");
        const std::string symbols = fs::is_regular_file(elf) ? elf.string() : std::string();
        TempDir dir;
        std::printf("image %s, flash in %s, bus trace %s, %d runs\n", image.c_str(),
                    flash == "file" ? "a new temporary image file" : "memory", trace ? "on" : "off", runs);

        std::vector<Figures> all;
        board::BoardOptions options;
        for (int i = 0; i < runs; i++) {
            if (flash == "file") {
                options.nandImage = (dir.path() / ("run" + std::to_string(i) + ".nand")).string();
            }
            all.push_back(RunOnce(image, symbols, options, trace));
            Print(i + 1, all.back());
            if (!all.back().recordGood) {
                std::fprintf(stderr, "run_bench: the run did not end with the jump to 0 and a good record: %s\n",
                             all.back().run.detail.c_str());
                return 1;
            }
            if (flash == "file") {
                fs::remove(options.nandImage);
            }
        }
        Summary(all);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

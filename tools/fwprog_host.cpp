// fwprog-host: plays the USB download host for the programmer on the virtual board.
//   fwprog-host run --image fwprog.bin [--symbols fwprog.elf] [--nand FILE] [--faults PLAN]
//                   [--json FILE] [--trace FILE]
// Every input is checked before the board is built, and the flash image last: a refused input
// ends the tool with status 2 and one line on stderr, and leaves every file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

#include "HostInput.h"
#include "HostRun.h"

namespace {

constexpr int kUsageError = 2;
constexpr const char *kHelpHint = " (fwprog-host run --help lists the options)";

// The first SIGINT or SIGTERM of a run; the board stops at its next check of the flag.
volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int signal)
{
    if (gSignal == 0) {
        gSignal = signal;
    }
}

// From here on SIGINT and SIGTERM stop the run instead of the tool, so that the summary and the
// trace are written as far as it went; a second one ends the tool at once. A signal the caller
// ignores (a job started in the background) stays ignored.
void CatchInterrupts()
{
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(signal, &sa, nullptr);
    }
}

// An output of an earlier run is emptied before this one starts: whatever ends this run, the
// file never holds a summary or trace that could pass for this run's.
void EmptyEarlierOutput(const std::string &path)
{
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0 &&
        truncate(path.c_str(), 0) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

int Refused(const std::string &why)
{
    std::cerr << "fwprog-host: " << host::Shown(why) << "\n";
    return kUsageError;
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void WriteTrace(const std::string &path, const board::BusTrace &trace)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const board::BusAccess &a : trace.Accesses()) {
        out << board::FormatAccess(a) << '\n';
    }
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// What CLI11 would word less plainly: a missing or unknown command, options before it, and an
// option given twice (CLI11 says "At Most 1 required"). An option's value that itself looks like an
// option is CLI11's to refuse.
void RefuseOddCommandLines(int argc, char **argv, const std::vector<std::string> &names)
{
    if (argc < 2) {
        throw host::InputError("no command: fwprog-host run --image FILE [options]; --help says more");
    }
    const std::string command = argv[1];
    if (command != "run" && command != "-h" && command != "--help") {
        throw host::InputError(command.rfind('-', 0) == 0
                                   ? "the command comes first, then " + command + ": fwprog-host run --image FILE ..."
                                   : "unknown command \"" + command + "\" (the one command is run)");
    }
    std::map<std::string, int> seen;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") {
            break;
        }
        for (const std::string &name : names) {
            if (arg == name || arg.rfind(name + "=", 0) == 0) {
                if (++seen[name] == 2) {
                    throw host::InputError(name + " is given more than once; give each option once");
                }
            }
        }
    }
}

// CLI11 reads "--json=" as "--json" and takes the next argument for its value; an empty value
// after '=' is an empty value, as with "--json ''", and is judged as one.
std::vector<std::string> SplitEmptyValues(int argc, char **argv, const std::vector<std::string> &names)
{
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size() && args[i] != "--"; i++) {
        for (const std::string &name : names) {
            if (args[i] == name + "=") {
                args[i] = name;
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, "");
                i++;
                break;
            }
        }
    }
    return args;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"USB download host for the NAND firmware programmer on the virtual board"};
    app.require_subcommand(1);

    host::RunOptions options;
    std::string json, tracePath;
    CLI::App *run = app.add_subcommand("run", "load the image at 0x00100000, run it to the jump to "
                                              "address 0 and read its result record");
    run->add_option("--image", options.image, "raw program image (fwprog.bin)")->required();
    run->add_option("--symbols", options.symbols,
                    "the image's ELF, for the console capture and halt detection (default: the .elf "
                    "beside the image); the image must equal its loadable bytes");
    run->add_option("--nand", options.board.nandImage,
                    "NAND image file, nanddump layout (2048 main + 64 spare bytes per page); "
                    "created erased when missing, kept after the run");
    run->add_option("--faults", options.board.faultPlan,
                    "fault plan for the flash path, e.g. 'bad=5,77;flip=410:7:2x3' (board/README.md)");
    run->add_option("--json", json, "write the run summary as JSON to this file");
    run->add_option("--trace", tracePath, "write the bus trace to this file, one access per line");

    const std::vector<std::string> names = {"--image", "--symbols", "--nand", "--faults", "--json", "--trace"};
    std::vector<std::string> args = SplitEmptyValues(argc, argv, names);
    std::vector<char *> argp;
    for (std::string &a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    try {
        RefuseOddCommandLines(static_cast<int>(args.size()), argp.data(), names);
        app.parse(static_cast<int>(args.size()), argp.data());
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help
        }
        std::string why = e.what();
        const std::string missing = ": 1 required TEXT missing";
        if (why.size() > missing.size() && why.compare(why.size() - missing.size(), missing.size(), missing) == 0) {
            why = why.substr(0, why.size() - missing.size()) + " needs a value";
        }
        return Refused(why + kHelpHint);
    } catch (const host::InputError &e) {
        return Refused(e.what());
    }

    // The inputs in the order a run would use them; nothing is created or opened for writing yet.
    std::string symbolsRole = "--symbols";
    try {
        // Without a value these would quietly mean "the ELF beside" and "the flash in memory".
        for (const auto &[name, value] : {std::pair<std::string, const std::string &>{"--symbols", options.symbols},
                                          {"--nand", options.board.nandImage}}) {
            if (run->count(name) != 0 && value.empty()) {
                throw host::InputError(name + ": the file name is empty");
            }
        }
        if (options.symbols.empty()) {
            options.symbols = host::SiblingElf(options.image);
            symbolsRole = "ELF beside the image";
        }
        host::CheckProgramImage(options.image, options.symbols, symbolsRole);
        try {
            board::nand::Faults::Parse(options.board.faultPlan);
        } catch (const std::invalid_argument &e) {
            throw host::InputError(std::string("--faults: ") + e.what());
        }
        if (run->count("--json") != 0) {
            host::CheckOutputFile("--json", json);
        }
        if (run->count("--trace") != 0) {
            host::CheckOutputFile("--trace", tracePath);
        }
        host::CheckDistinctFiles({{"--image", options.image},
                                  {symbolsRole, options.symbols},
                                  {"--nand", options.board.nandImage},
                                  {"--json", json},
                                  {"--trace", tracePath}});
    } catch (const std::exception &e) {
        return Refused(e.what());
    }

    CatchInterrupts();
    options.interrupt = &gSignal;
    std::optional<board::Board> board;
    try {
        board.emplace(options.board);  // opens or creates the NAND image file, the last input
    } catch (const std::exception &e) {
        return Refused(e.what());
    }

    try {
        EmptyEarlierOutput(json);
        EmptyEarlierOutput(tracePath);
        if (options.symbols.empty()) {
            std::cerr << "fwprog-host: no ELF beside " << host::Shown(options.image)
                      << ": the console and halt detection are off\n";
        }
        if (const std::string warning = host::UnerasedImageWarning(*board); !warning.empty()) {
            std::cerr << "fwprog-host: warning: " << host::Shown(warning) << "\n";
        }
        board->machine().trace().Enable(!tracePath.empty());
        host::ConsoleStream console(std::cout, isatty(STDOUT_FILENO) == 1);
        options.onConsole = [&console](const std::string &message) { console.Write(message); };
        std::cout << "--- console ---" << std::endl;
        const host::RunReport report = host::RunImage(*board, options);
        console.Finish();
        std::cout << host::FormatReport(report);
        if (!json.empty()) {
            // Console bytes that are not UTF-8 are replaced rather than refused.
            WriteFile(json, host::ReportJson(report).dump(2, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace) +
                                "\n");
        }
        if (!tracePath.empty()) {
            WriteTrace(tracePath, board->machine().trace());
        }
        if (report.run.ended == board::Ended::Interrupted) {
            std::cerr << "fwprog-host: interrupted by " << host::SignalName(report.signal) << ": "
                      << (report.nandImage.empty()
                              ? "the run stopped part way (its flash lived in memory and is gone)"
                              : "the NAND image " + host::Shown(report.nandImage) + " holds a partial run")
                      << "\n";
        }
        return report.ExitStatus();
    } catch (const std::exception &e) {
        std::cerr << "fwprog-host: " << host::Shown(e.what()) << "\n";
        return kUsageError;
    }
}

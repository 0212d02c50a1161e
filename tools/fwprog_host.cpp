// fwprog-host: plays the USB download host for the programmer on the virtual board.
//   fwprog-host run --image fwprog.bin [--nand FILE] [--faults PLAN] [--json FILE] [--trace FILE]
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "HostRun.h"

namespace {

constexpr int kUsageError = 2;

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

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"USB download host for the NAND firmware programmer on the virtual board"};
    app.require_subcommand(1);

    host::RunOptions options;
    std::string json, tracePath;
    CLI::App *run = app.add_subcommand("run", "load the image at 0x00100000, run it to the jump to "
                                              "address 0 and read its result record");
    run->add_option("--image", options.image, "raw program image (fwprog.bin)")
        ->required()
        ->check(CLI::ExistingFile);
    run->add_option("--symbols", options.symbols,
                    "the image's ELF, for the console capture (default: the .elf beside the image)")
        ->check(CLI::ExistingFile);
    run->add_option("--nand", options.board.nandImage,
                    "NAND image file, nanddump layout (2048 main + 64 spare bytes per page); "
                    "created erased when missing, kept after the run");
    run->add_option("--faults", options.board.faultPlan,
                    "fault plan for the flash path, e.g. 'bad=5,77;flip=410:7:2x3' (board/README.md)");
    run->add_option("--json", json, "write the run summary as JSON to this file");
    run->add_option("--trace", tracePath, "write the bus trace to this file, one access per line");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    try {
        if (options.symbols.empty()) {
            options.symbols = host::SiblingElf(options.image);
            if (options.symbols.empty()) {
                std::cerr << "fwprog-host: no ELF beside " << options.image
                          << ": the console and halt detection are off\n";
            }
        }
        board::Board board(options.board);
        board.machine().trace().Enable(!tracePath.empty());
        host::ConsoleStream console(std::cout, isatty(STDOUT_FILENO) == 1);
        options.onConsole = [&console](const std::string &message) { console.Write(message); };
        std::cout << "--- console ---" << std::endl;
        const host::RunReport report = host::RunImage(board, options);
        console.Finish();
        std::cout << host::FormatReport(report);
        if (!json.empty()) {
            // Console bytes that are not UTF-8 are replaced rather than refused.
            WriteFile(json, host::ReportJson(report).dump(2, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace) +
                                "\n");
        }
        if (!tracePath.empty()) {
            WriteTrace(tracePath, board.machine().trace());
        }
        return report.ExitStatus();
    } catch (const std::exception &e) {
        std::cerr << "fwprog-host: " << e.what() << "\n";
        return kUsageError;
    }
}

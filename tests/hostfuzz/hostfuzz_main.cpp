// fwprog-hostfuzz: the host input fuzz at a large count, with its figures.
//   fwprog-hostfuzz [--count N] [--plans M] [--seed S] [--first F] [--jobs J] [--kinds K,...] [--verbose]
// Exit status 0 when no case broke a rule, 1 otherwise.
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "Firmware.h"
#include "HostFuzz.h"

// Runs two fuzzers one after the other, fault plans through the in-process parser and then
// generated cases through the host tool as a subprocess, and prints the figures of both. The
// options settle how much of each runs, and the kind names are turned into enum values before any
// fuzzing starts, so a misspelt name ends the run at once with status 2. Both fuzzers get the same
// seed. The exit status joins their results: 0 needs a parser count of zero violations and an
// empty list of violations from the tool.
int main(int argc, char **argv)
{
    CLI::App app{"Seeded fuzzing of fwprog-host's input: fault plans, NAND image files, program images, "
                 "ELF files, options"};
    uint64_t count = 10000, plans = 1000000, seed = 1, first = 0;
    // hardware_concurrency may return 0 when the number of processors is unknown; the lower bound
    // of 1 keeps the default at one worker or more.
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> kindNames;
    bool verbose = false;
    app.add_option("--count", count, "cases of the host tool as a subprocess")->capture_default_str();
    app.add_option("--plans", plans, "plans through the parser in process")->capture_default_str();
    app.add_option("--seed", seed, "seed of every case")->capture_default_str();
    app.add_option("--first", first, "number of the first case (to replay one)")->capture_default_str();
    app.add_option("--jobs", jobs, "cases run at once")->capture_default_str();
    app.add_option("--kinds", kindNames, "only these kinds (plan-grammar, nand-image, ...)")->delimiter(',');
    app.add_flag("--verbose", verbose, "print every case with its arguments and outcome");
    app.footer(
        "What it prints:\n"
        "  The parser line: the plans fed to the fault-plan parser in process, how many it refused and\n"
        "  accepted, and violations (a plan with a known defect accepted, a good one refused, or one\n"
        "  parsed into other faults than it says).\n"
        "  The table: per kind of case, the cases run through fwprog-host, refused (exit status 2 before\n"
        "  the firmware ran: one line on stderr, no file changed), accepted (the firmware ran) and\n"
        "  violations. The kinds:\n"
        "    plan-grammar   fault plans built from the syntax, valid or with one known defect\n"
        "    plan-mutated   valid plans with bytes changed, inserted or dropped\n"
        "    plan-random    random text as a plan\n"
        "    nand-image     --nand: wrong size, truncated, a directory, read-only, locked, a FIFO, links\n"
        "    program-image  --image: empty, truncated, padded, changed, not a program\n"
        "    symbols        the ELF: without the console symbols, truncated, damaged, not an ELF\n"
        "    arguments      missing, repeated, unknown and conflicting options, odd values\n"
        "    outputs        --json and --trace that cannot be written\n"
        "  \"accepted runs by exit status: S: N\": the accepted cases by fwprog-host's exit status, N runs\n"
        "  each. The cases run the build without payload (build/variants/none), so:\n"
        "    0  the run reached the jump to address 0 with a good result record: nearly every case\n"
        "    1  the record reports a failed partition: not met here, as no image is carried\n"
        "    2  the run started but did not end properly: a program image cut behind its vectors and\n"
        "       given without an ELF, which the structure check cannot tell from a whole one, runs off\n"
        "       its end (\"ended: exception\"); about one case in a thousand\n"
        "  Any other status of an accepted run is a violation. Each violation is printed with its case\n"
        "  number; --first N --count 1 with the same --seed and --kinds replays it.");
    CLI11_PARSE(app, argc, argv);

    // Order and repeats are kept as typed, because case n takes kinds[n % kinds.size()]. With
    // --kinds nand-image,symbols the even cases are nand-image and the odd ones symbols, so a
    // replay needs the same list in the same order.
    std::vector<hostfuzz::Kind> kinds;
    for (const std::string &name : kindNames) {
        bool found = false;
        for (hostfuzz::Kind k : hostfuzz::AllKinds()) {
            if (name == hostfuzz::KindName(k)) {
                kinds.push_back(k);
                found = true;
            }
        }
        if (!found) {
            std::cerr << "fwprog-hostfuzz: unknown kind " << name << "\n";
            return 2;
        }
    }
    // The list must not stay empty, since its size is the divisor that maps a case number to a
    // kind.
    if (kinds.empty()) {
        kinds = hostfuzz::AllKinds();
    }

    // This stage comes first even when a single tool case is replayed, so such a replay goes
    // through the default million plans unless --plans is lowered.
    const hostfuzz::ParserFigures p = hostfuzz::FuzzParser(seed, plans);
    std::cout << "fault-plan parser in process: " << p.cases << " plans, " << p.refused << " refused, "
              << p.accepted << " accepted, " << p.violations << " violations\n";
    // The examples hold just the first few violations; the exit status therefore rests on the
    // counter and not on this list.
    for (const std::string &v : p.examples) {
        std::cout << "  " << v << "\n";
    }

    hostfuzz::Setup setup;
    setup.tool = fwtest::HostTool();
    setup.bin = FWPROG_VARIANT_NONE_BIN;
    setup.elf = FWPROG_VARIANT_NONE_ELF;
    // The line ends with std::endl so that it is flushed and visible before the subprocess run,
    // which can take long and prints its results only after it returns.
    std::cout << "fwprog-host as a subprocess: " << count << " cases from " << first << ", seed " << seed << ", "
              << jobs << " at once (" << setup.tool << ")" << std::endl;
    const hostfuzz::Figures f = hostfuzz::FuzzHostTool(setup, seed, first, count, jobs, kinds, verbose);
    // The log is filled only under --verbose, so otherwise this loop prints nothing.
    for (const std::string &line : f.log) {
        std::cout << line << "\n";
    }
    std::cout << hostfuzz::FormatFigures(f);
    for (const std::string &v : f.violations) {
        std::cout << "VIOLATION " << v << "\n";
    }
    return p.violations == 0 && f.violations.empty() ? 0 : 1;
}

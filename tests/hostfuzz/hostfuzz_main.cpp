// fwprog-hostfuzz: the host input fuzz at a large count, with its figures.
//   fwprog-hostfuzz [--count N] [--plans M] [--seed S] [--first F] [--jobs J] [--kinds K,...] [--verbose]
// Exit status 0 when no case broke a rule, 1 otherwise.
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "Firmware.h"
#include "HostFuzz.h"

int main(int argc, char **argv)
{
    CLI::App app{"Seeded fuzzing of fwprog-host's input: fault plans, NAND image files, program images, "
                 "ELF files, options"};
    uint64_t count = 10000, plans = 1000000, seed = 1, first = 0;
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
    CLI11_PARSE(app, argc, argv);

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
    if (kinds.empty()) {
        kinds = hostfuzz::AllKinds();
    }

    const hostfuzz::ParserFigures p = hostfuzz::FuzzParser(seed, plans);
    std::cout << "fault-plan parser in process: " << p.cases << " plans, " << p.refused << " refused, "
              << p.accepted << " accepted, " << p.violations << " violations\n";
    for (const std::string &v : p.examples) {
        std::cout << "  " << v << "\n";
    }

    hostfuzz::Setup setup;
    setup.tool = fwtest::HostTool();
    setup.bin = FWPROG_VARIANT_NONE_BIN;
    setup.elf = FWPROG_VARIANT_NONE_ELF;
    std::cout << "fwprog-host as a subprocess: " << count << " cases from " << first << ", seed " << seed << ", "
              << jobs << " at once (" << setup.tool << ")" << std::endl;
    const hostfuzz::Figures f = hostfuzz::FuzzHostTool(setup, seed, first, count, jobs, kinds, verbose);
    for (const std::string &line : f.log) {
        std::cout << line << "\n";
    }
    std::cout << hostfuzz::FormatFigures(f);
    for (const std::string &v : f.violations) {
        std::cout << "VIOLATION " << v << "\n";
    }
    return p.violations == 0 && f.violations.empty() ? 0 : 1;
}

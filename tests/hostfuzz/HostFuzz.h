// Seeded fuzzing of fwprog-host's input handling: fault plans, NAND image files, program images,
// ELF files and argument combinations. Each case is written into a directory of its own, the host
// tool runs on it as a subprocess, and the case is judged from the outside: a refused input gets
// exit status 2, nothing on stdout (the firmware never ran) and one line on stderr naming the
// input, and leaves every file as it was; an accepted one runs to its summary and changes only the
// files it was told to write. Fault plans are also fed to the parser in process, where a case
// costs microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hostfuzz {

enum class Kind {
    PlanGrammar,   // plans built from the syntax: valid, or with one known defect
    PlanMutated,   // valid plans with bytes changed, inserted, dropped
    PlanRandom,    // random text
    NandImage,     // --nand: wrong size, truncated, directory, read-only, locked, FIFO, links
    ProgramImage,  // --image: empty, truncated, padded, changed, not a program
    Symbols,       // the ELF: without the console symbols, truncated, damaged, not an ELF
    Arguments,     // missing, repeated, unknown, conflicting options, odd values
    Outputs,       // --json and --trace that cannot be written
};
inline constexpr int kKinds = 8;
const char *KindName(Kind kind);
std::vector<Kind> AllKinds();

// What the generator knows of a case beforehand.
enum class Expect { Refuse, Accept, Either };

// ---- Fault plans in process ----

// A plan and what the parser must make of it.
struct Plan {
    std::string text;
    Expect expect = Expect::Either;
    // For a refusal the generator can predict: texts the message must contain.
    std::vector<std::string> mention;
    // What a valid plan sets up, checked against the parsed plan.
    std::set<uint32_t> bad, marked, eraseFail;
    std::set<std::pair<uint32_t, uint32_t>> programFail;
    bool wp = false, busy = false;
};

Plan GrammarPlan(std::mt19937_64 &rng, bool valid);
Plan MutatedPlan(std::mt19937_64 &rng);
Plan RandomPlan(std::mt19937_64 &rng);

struct PlanVerdict {
    bool accepted = false;
    std::string violation;  // "" when the parser behaved
};
// Parses the plan in process and judges the result against what the generator knows.
PlanVerdict CheckPlan(const Plan &plan);

struct ParserFigures {
    uint64_t cases = 0, accepted = 0, refused = 0, violations = 0;
    std::vector<std::string> examples;  // the first few violations
};
// `count` plans from `seed`, a third each from the grammar, by mutation and random text.
ParserFigures FuzzParser(uint64_t seed, uint64_t count);

// ---- The host tool as a subprocess ----

struct Setup {
    std::string tool;  // fwprog-host
    std::string bin;   // a program image without payload, and its ELF, so a run is short
    std::string elf;
    std::string workDir;  // where the cases go ("": a new directory under TMPDIR, removed after)
    double timeoutSeconds = 180;  // a run has a budget of 120 s of its own
};

struct KindFigures {
    uint64_t cases = 0, refused = 0, accepted = 0, violations = 0;
};

struct Figures {
    std::map<Kind, KindFigures> kinds;
    std::map<int, uint64_t> acceptedExit;  // accepted runs by exit status
    std::vector<std::string> violations;   // every violation, with its case number and arguments
    std::vector<std::string> log;          // with `verbose`: every case, its arguments and outcome
    double seconds = 0;
    uint64_t Total(uint64_t KindFigures::*field) const;
};

// Runs the cases first .. first + count - 1 of `seed`, spread over `jobs` workers. Case n's kind is
// kinds[n % kinds.size()], and its inputs depend on (seed, n) only, so one case can be replayed.
Figures FuzzHostTool(const Setup &setup, uint64_t seed, uint64_t first, uint64_t count, int jobs,
                     const std::vector<Kind> &kinds, bool verbose = false);

std::string FormatFigures(const Figures &figures);

}  // namespace hostfuzz

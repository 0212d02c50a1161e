// fwprog-campaign: runs N seeded fault plans over the whole program, one worker process per core
// (one board per run; the emulator is kept out of the parent), judges every run and prints a
// table of the faults fired, the partitions written and failed and every violation, with the
// seed and plan of each failing run for a replay with `fwprog-host run --faults PLAN`.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Campaign.h"

namespace {

struct Settings {
    uint64_t runs = 1000;
    uint64_t firstSeed = 1;
    // Zero stands for one worker per core; main turns it into a real count before any worker
    // starts.
    unsigned jobs = 0;
    campaign::Program program{FWPROG_VARIANT_CAMPAIGN_BIN, FWPROG_VARIANT_CAMPAIGN_ELF};
    std::string plan;        // a replay of one plan
    // Set from the option having been given, not from the text of the plan, so it alone decides
    // between a replay and a plan drawn by MakePlan.
    bool planGiven = false;
    // A whole run of the campaign's variant takes some 20 million instructions; thirty times
    // that is a hang, and so is a minute of wall time on a loaded machine.
    uint64_t instructionBudget = 600'000'000;
    uint64_t timeoutMs = 60'000;
    bool verbose = false;
};

// The worker's half of the record that FromJson reads in the parent. A key renamed or dropped here
// has to change there too, except "ended", which FromJson does not read back and Report does not
// use.
nlohmann::json ToJson(const campaign::Outcome &o)
{
    nlohmann::json v = nlohmann::json::array();
    for (const campaign::Violation &x : o.verdict.violations) {
        // Each violation travels as a two-element array, kind first and detail second; FromJson
        // picks them out by position.
        v.push_back({x.kind, x.detail});
    }
    return {{"seed", o.seed},       {"plan", o.plan},
            {"ended", board::EndedName(o.ended)}, {"detail", o.detail},
            {"instructions", o.instructions}, {"wall", o.wallSeconds},
            {"faults", o.faults},   {"written", o.verdict.written},
            {"failed", o.verdict.failed}, {"layout_judged", o.verdict.layoutJudged},
            {"media_moved", o.verdict.mediaMoved}, {"marks_judged", o.verdict.marksJudged},
            {"table_judged", o.verdict.tableJudged},
            {"meta_judged", o.verdict.metaJudged}, {"violations", v}};
}

// Rebuilds in the parent what ToJson wrote. at() throws when a key is missing, so a mismatch
// between the two functions ends the campaign with exit code 2 instead of counting a half-filled
// outcome.
campaign::Outcome FromJson(const nlohmann::json &j)
{
    campaign::Outcome o;
    o.seed = j.at("seed");
    o.plan = j.at("plan");
    o.detail = j.at("detail");
    o.instructions = j.at("instructions");
    o.wallSeconds = j.at("wall");
    o.faults = j.at("faults").get<std::map<std::string, uint64_t>>();
    o.verdict.written = j.at("written");
    o.verdict.failed = j.at("failed");
    o.verdict.layoutJudged = j.at("layout_judged");
    o.verdict.mediaMoved = j.at("media_moved");
    o.verdict.marksJudged = j.at("marks_judged");
    o.verdict.tableJudged = j.at("table_judged");
    o.verdict.metaJudged = j.at("meta_judged");
    for (const auto &x : j.at("violations")) {
        o.verdict.violations.push_back({x.at(0), x.at(1)});
    }
    return o;
}

// One worker: runs the seeds first, first + stride, ... below end, announcing each before it
// starts, so that the parent can name the seed of a worker that dies.
[[noreturn]] void Worker(const Settings &s, uint64_t first, uint64_t stride, uint64_t end, int fd)
{
    // write() may take only part of a long record, so the loop goes on from the bytes already
    // sent. When the pipe is full it blocks until the parent reads, which it keeps doing for all
    // workers in turn.
    auto send = [fd](const std::string &line) {
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n <= 0) {
                // _exit rather than exit: the child is a fork, and must not run the parent's exit
                // handlers or flush its copies of the parent's output buffers.
                _exit(3);
            }
            done += static_cast<size_t>(n);
        }
    };
    for (uint64_t seed = first; seed < end; seed += stride) {
        const std::string plan = s.planGiven ? s.plan : campaign::MakePlan(seed);
        // This line has to go out before RunOne. If the process dies inside the run, the announced
        // seed is all the parent has to name the run and to find where the stripe continues.
        send("S " + std::to_string(seed) + "\n");
        campaign::Outcome o;
        try {
            // The limit is given in milliseconds on the command line and handed on multiplied by
            // 1000: the default 60'000 becomes 60'000'000.
            o = campaign::RunOne(s.program, seed, plan, s.instructionBudget, s.timeoutMs * 1000);
        } catch (const std::exception &e) {
            // The assignment from RunOne did not happen, so seed and plan are filled in by hand.
            // The run is then reported like any other and the worker goes on with its next seed.
            o.seed = seed;
            o.plan = plan;
            o.verdict.violations.push_back({"host-error", e.what()});
        }
        // dump() without an indent gives one line and escapes line breaks inside strings, so the
        // newline added here is the only one and marks the end of the record.
        send("R " + ToJson(o).dump() + "\n");
    }
    close(fd);
    _exit(0);
}

// The parent's view of one worker. An fd of -1 means that no worker is attached and keeps the slot
// out of the poll; running has a meaning only while busy is set.
struct Slot {
    pid_t pid = -1;
    int fd = -1;
    uint64_t next = 0;        // the next seed this worker's stripe would run
    uint64_t running = 0;     // the seed announced and not yet reported
    bool busy = false;
    // Bytes received but not yet ended by a newline, since a read can stop in the middle of a
    // record.
    std::string buffer;
};

// Forks a worker that starts at slot.next, which the caller sets first. The slot's earlier pipe
// must already be closed, because fd and pid are overwritten here. Only the parent returns; the
// child stays in Worker until it exits.
void Spawn(const Settings &s, Slot &slot, uint64_t stride, uint64_t end)
{
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        close(fds[0]);
        Worker(s, slot.next, stride, end, fds[1]);
    }
    // The parent must give up its write end, or read() would never report the end of the pipe
    // after the worker dies. Closing it here also keeps workers forked later from inheriting it.
    close(fds[1]);
    slot.pid = pid;
    slot.fd = fds[0];
    slot.busy = false;
    // A dead worker may have left half a record, which must not be joined to the first line of its
    // successor.
    slot.buffer.clear();
}

// Deals the seeds out in stripes and gathers the outcomes over one pipe per worker. With first
// seed 1 and 4 jobs, slot 0 runs 1, 5, 9 and so on, slot 1 runs 2, 6, 10. A worker that dies in a
// run costs that run only: the slot gets a new process for the rest of its stripe.
std::vector<campaign::Outcome> RunAll(const Settings &s, unsigned jobs)
{
    // One past the last seed: first seed 1 and 1000 runs give 1001.
    const uint64_t end = s.firstSeed + s.runs;
    std::vector<campaign::Outcome> outcomes;
    std::vector<Slot> slots(jobs);
    for (unsigned w = 0; w < jobs; w++) {
        slots[w].next = s.firstSeed + w;
        if (slots[w].next < end) {
            Spawn(s, slots[w], jobs, end);
        }
    }
    for (;;) {
        // Built anew in each pass, as pipes close and restarted workers bring new ones. who[i] is
        // the slot behind fds[i]; the pointers hold because slots never changes its size.
        std::vector<pollfd> fds;
        std::vector<Slot *> who;
        for (Slot &slot : slots) {
            if (slot.fd >= 0) {
                fds.push_back({slot.fd, POLLIN, 0});
                who.push_back(&slot);
            }
        }
        // No open pipe is left, so every worker has ended and been waited for.
        if (fds.empty()) {
            break;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); i++) {
            // Any event counts, not just POLLIN: a worker that has exited can show as a hang-up
            // alone, and it is the read below that tells remaining data from the end.
            if (fds[i].revents == 0) {
                continue;
            }
            Slot &slot = *who[i];
            char buf[65536];
            const ssize_t n = read(slot.fd, buf, sizeof buf);
            if (n > 0) {
                slot.buffer.append(buf, static_cast<size_t>(n));
                // One read can bring several records or a piece of one. Complete lines are taken
                // off the front and the rest waits for the next read.
                for (size_t nl; (nl = slot.buffer.find('\n')) != std::string::npos;) {
                    const std::string line = slot.buffer.substr(0, nl);
                    slot.buffer.erase(0, nl + 1);
                    if (line.rfind("S ", 0) == 0) {
                        slot.running = std::stoull(line.substr(2));
                        slot.busy = true;
                    } else if (line.rfind("R ", 0) == 0) {
                        outcomes.push_back(FromJson(nlohmann::json::parse(line.substr(2))));
                        slot.busy = false;
                        slot.next = slot.running + jobs;
                        if (s.verbose) {
                            std::cerr << "seed " << outcomes.back().seed << ": "
                                      << outcomes.back().verdict.violations.size() << " violations, "
                                      << outcomes.back().wallSeconds << " s\n";
                        }
                    }
                }
                continue;
            }
            // The worker is gone: at its end, or in the middle of a run.
            close(slot.fd);
            slot.fd = -1;
            int status = 0;
            // Reaps the child, so that no zombie stays behind, and gets the status that tells a
            // signal from an exit code below.
            waitpid(slot.pid, &status, 0);
            // Still busy means a seed was announced and no result followed, so the worker died in
            // that run. A worker that finished its stripe has busy cleared and is not replaced.
            if (slot.busy) {
                campaign::Outcome o;
                o.seed = slot.running;
                // The plan never crossed the pipe for this run, but MakePlan gives the same plan
                // for the same seed, so it can be worked out again here.
                o.plan = s.planGiven ? s.plan : campaign::MakePlan(slot.running);
                o.verdict.violations.push_back(
                    {"crash", WIFSIGNALED(status) ? "worker killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "worker exited with " + std::to_string(WEXITSTATUS(status))});
                outcomes.push_back(o);
                // Steps over the seed that killed the worker, which would otherwise be run again
                // and again. With 4 jobs, a crash at seed 9 resumes at 13.
                slot.next = slot.running + jobs;
                if (slot.next < end) {
                    Spawn(s, slot, jobs, end);
                }
            }
        }
    }
    // Outcomes arrive in the order the workers finish; sorting makes the list of failing runs
    // independent of timing and of the number of jobs.
    std::sort(outcomes.begin(), outcomes.end(), [](const auto &a, const auto &b) { return a.seed < b.seed; });
    return outcomes;
}

// Wraps the text in single quotes for a shell, so that the semicolons between the items of a plan
// do not end the replay command.
std::string Quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
        // quote and opens it again: a'b becomes 'a'\''b'.
        out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Sums the outcomes, prints the tables and returns the exit code: 0 when no run has a violation, 1
// otherwise.
int Report(const Settings &s, const std::vector<campaign::Outcome> &outcomes, unsigned jobs,
           double wall)
{
    std::map<std::string, uint64_t> fired, runsWith;
    uint64_t written = 0, failed = 0, runsFailing = 0, instructions = 0, mostInstructions = 0;
    uint64_t layouts = 0, moved = 0, marks = 0, tables = 0, metas = 0;
    double cpu = 0, slowest = 0;
    // These kinds are printed in this order, zeros included, and only they enter the printed
    // total. A new kind of violation needs an entry here to show in the table; the list of failing
    // runs and the exit code do not depend on it.
    static const char *const kViolations[] = {"silent-corruption", "hang", "halt", "exception",
                                              "bus-error", "emulator-error", "record", "reprogram",
                                              "layout", "meta", "partition-table",
                                              "bad-block-table", "crash", "host-error"};
    std::map<std::string, uint64_t> violations;
    for (const char *k : kViolations) {
        violations[k] = 0;
    }
    // Points into outcomes, which the caller keeps alive for the whole call.
    std::vector<const campaign::Outcome *> bad;
    for (const campaign::Outcome &o : outcomes) {
        for (const auto &[name, n] : o.faults) {
            fired[name] += n;
            // The comparison adds 1 or 0, so a fault listed with a count of zero gets a row but
            // does not count as a run in which it fired.
            runsWith[name] += n != 0;
        }
        written += static_cast<uint64_t>(o.verdict.written);
        failed += static_cast<uint64_t>(o.verdict.failed);
        runsFailing += o.verdict.failed != 0;
        layouts += o.verdict.layoutJudged;
        moved += o.verdict.mediaMoved;
        marks += o.verdict.marksJudged;
        tables += o.verdict.tableJudged;
        metas += o.verdict.metaJudged;
        instructions += o.instructions;
        mostInstructions = std::max(mostInstructions, o.instructions);
        // Sum of the runs' own times over all workers. With several jobs it exceeds the campaign's
        // wall time, which is why the average per run is taken from it and not from wall.
        cpu += o.wallSeconds;
        slowest = std::max(slowest, o.wallSeconds);
        for (const campaign::Violation &v : o.verdict.violations) {
            violations[v.kind]++;
        }
        if (!o.verdict.violations.empty()) {
            bad.push_back(&o);
        }
    }

    std::printf("Fault campaign: %zu runs (seeds %llu-%llu), %u workers\n", outcomes.size(),
                static_cast<unsigned long long>(s.firstSeed),
                static_cast<unsigned long long>(s.firstSeed + s.runs - 1), jobs);
    std::printf("firmware: %s\n", s.program.bin.c_str());
    // Divisor for the averages; 1 for an empty list avoids a division by zero.
    const double runs = outcomes.empty() ? 1.0 : static_cast<double>(outcomes.size());
    std::printf("wall time %.1f s; per run %.3f s on average, %.3f s at most; %.1f M instructions "
                "on average, %.1f M at most (budget %.0f M)\n\n",
                wall, cpu / runs, slowest, static_cast<double>(instructions) / 1e6 / runs,
                static_cast<double>(mostInstructions) / 1e6, static_cast<double>(s.instructionBudget) / 1e6);
    std::printf("%-28s %10s %10s\n", "faults fired", "count", "runs");
    uint64_t total = 0;
    for (const auto &[name, n] : fired) {
        std::printf("  %-26s %10llu %10llu\n", name.c_str(), static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(runsWith[name]));
        total += n;
    }
    std::printf("  %-26s %10llu\n\n", "total", static_cast<unsigned long long>(total));
    std::printf("%-28s %10llu\n", "partitions written", static_cast<unsigned long long>(written));
    std::printf("%-28s %10llu (in %llu runs)\n", "partitions failed", static_cast<unsigned long long>(failed),
                static_cast<unsigned long long>(runsFailing));
    std::printf("%-28s %10llu (media partitions moved by bad blocks in %llu; the table at the layout "
                "held to the flash's marks in %llu)\n",
                "layouts judged", static_cast<unsigned long long>(layouts), static_cast<unsigned long long>(moved),
                static_cast<unsigned long long>(marks));
    std::printf("%-28s %10llu\n", "partition tables judged", static_cast<unsigned long long>(tables));
    std::printf("%-28s %10llu\n\n", "meta records judged", static_cast<unsigned long long>(metas));
    std::printf("%-28s %10s\n", "violations", "count");
    uint64_t all = 0;
    for (const char *k : kViolations) {
        std::printf("  %-26s %10llu\n", k, static_cast<unsigned long long>(violations[k]));
        all += violations[k];
    }
    std::printf("  %-26s %10llu\n", "total", static_cast<unsigned long long>(all));

    if (!bad.empty()) {
        std::printf("\nfailing runs (%zu):\n", bad.size());
        for (const campaign::Outcome *o : bad) {
            std::printf("seed %llu, plan %s\n", static_cast<unsigned long long>(o->seed), o->plan.c_str());
            for (const campaign::Violation &v : o->verdict.violations) {
                std::printf("  %s: %s\n", v.kind.c_str(), v.detail.c_str());
            }
            std::printf("  replay: %s run --image %s --faults %s\n", FWPROG_HOST, s.program.bin.c_str(),
                        Quote(o->plan).c_str());
        }
    }
    return bad.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s;
    uint64_t seed = 0;
    CLI::App app("Runs seeded fault plans over the whole program on the virtual board and judges "
                 "every run by what the flash holds.");
    // The lower bound of 1 also guarantees at least one worker, as the job count is capped by the
    // runs.
    app.add_option("--runs", s.runs, "Number of runs (seeds first-seed, first-seed + 1, ...)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{10'000'000}));
    app.add_option("--first-seed", s.firstSeed, "The first seed");
    app.add_option("--jobs", s.jobs, "Worker processes (default: one per core)");
    // The image and its symbols are separate options: giving one leaves the other at the
    // campaign's variant.
    app.add_option("--image", s.program.bin, "The raw program image (default: the campaign's variant)")
        ->check(CLI::ExistingFile);
    app.add_option("--symbols", s.program.elf, "Its ELF (default: the campaign's variant)")
        ->check(CLI::ExistingFile);
    auto *planOption = app.add_option("--plan", s.plan, "Run this one fault plan (with --seed) instead");
    app.add_option("--seed", seed, "The seed shown with --plan")->needs(planOption);
    app.add_option("--instruction-budget", s.instructionBudget, "Instructions after which a run is a hang");
    app.add_option("--timeout-ms", s.timeoutMs, "Wall time after which a run is a hang");
    app.add_flag("--verbose", s.verbose, "One line per run on stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help exits with 0. Every other parse error becomes 2, because 1 is kept for a campaign
        // that found violations.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (planOption->count() != 0) {
        // A plan that does not parse is the user's mistake, not a run that broke a rule.
        try {
            (void)board::nand::Faults::Parse(s.plan);
        } catch (const std::invalid_argument &e) {
            std::fprintf(stderr, "fwprog-campaign: --plan: %s\n", e.what());
            return 2;
        }
        s.planGiven = true;
        // A replay is a campaign of one run; the seed then only labels it, since the plan comes
        // from the command line.
        s.runs = 1;
        s.firstSeed = seed;
    }
    // No more workers than runs: 3 runs on 8 cores start 3. hardware_concurrency() may return 0
    // when the count is unknown, hence the floor of 1.
    const unsigned jobs = static_cast<unsigned>(std::min<uint64_t>(
        s.runs, s.jobs != 0 ? s.jobs : std::max(1u, std::thread::hardware_concurrency())));

    const auto start = std::chrono::steady_clock::now();
    std::vector<campaign::Outcome> outcomes;
    try {
        outcomes = RunAll(s, jobs);
    } catch (const std::exception &e) {
        // A failed pipe or fork, or a record that cannot be read, means there is no verdict to
        // give, so no report is printed and the code is 2.
        std::fprintf(stderr, "fwprog-campaign: %s\n", e.what());
        return 2;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Report(s, outcomes, jobs, wall);
}

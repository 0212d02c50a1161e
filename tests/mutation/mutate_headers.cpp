// fwprog-mutate-headers: mutated image headers through direct calls of ZorvFWPROG_NandPart on the
// virtual board, one board per worker process, the workers spread over the cores.
//
//   fwprog-mutate-headers [--count N] [--seed S] [--workers W] [--case I] [--elf FILE]
//
// Prints the figures (calls, refused by code and cause, written, violations, wall time) and
// every violation with its case; exits 0 when there is none, 1 when there is, 2 on bad usage or
// when a worker could not run.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "HeaderCases.h"
#include "HeaderWorker.h"

namespace {

using namespace mutation;

// Status 2 covers bad arguments as well as a run that broke off or came out incomplete; status 1
// is kept for violations.
constexpr int kUsageError = 2;

std::string Describe(const Case &c)
{
    return "case " + std::to_string(c.index) + " (" + LayoutOf(c.layout).name + ", partition " +
           std::to_string(c.partition) + ", " + std::to_string(c.dataBytes) + "-byte image, " + c.what + ")";
}

// One line per message between the processes: control bytes escaped.
std::string Escape(const std::string &text)
{
    // A raw newline inside a message would end its line early in the parent's splitter.
    // Backslashes themselves are not escaped and Take never undoes the escapes, so the result is
    // for display only.
    std::string out;
    for (char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else {
            out += ch;
        }
    }
    return out;
}

// A pipe may accept only part of the text, so the loop goes on from the bytes already taken. When
// nothing can be written there is no channel left to report on, and the exit status 3 is what the
// parent sees.
void WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            _exit(3);
        }
        done += static_cast<size_t>(n);
    }
}

// A worker process: its cases in layout order, one board per layout, one line per result.
[[noreturn]] void RunWorker(const std::string &elf, const std::vector<Case> &cases, int fd)
{
    try {
        std::unique_ptr<HeaderWorker> worker;
        // Matches no layout, so the first case builds a board.
        int layout = -1;
        for (const Case &c : cases) {
            if (c.layout != layout) {
                // The old board is destroyed before the next is built; assignment alone would
                // construct the new one while the old still exists.
                worker.reset();
                worker = std::make_unique<HeaderWorker>(elf, c.layout);
                layout = c.layout;
            }
            const Outcome o = worker->Run(c);
            std::ostringstream line;
            // Take reads these fields back in the same order, so the two must change together.
            line << "R " << o.index << ' ' << o.returned << ' ' << o.code << ' ' << static_cast<int>(o.cause) << ' '
                 << o.instructions << '\n';
            for (const std::string &v : o.violations) {
                line << "V " << o.index << ' ' << Escape(v) << '\n';
            }
            // Sending after each case keeps the results already obtained if a later case brings
            // the process down.
            WriteAll(fd, line.str());
        }
    } catch (const std::exception &ex) {
        // The E line reaches Take as a worker error, and the status 2 adds a second entry once the
        // parent has waited for the process.
        WriteAll(fd, "E " + Escape(ex.what()) + "\n");
        _exit(2);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent through fork.
    _exit(0);
}

struct Figures {
    // Take puts each call in exactly one of written, refused and notReturned, so calls is their
    // sum.
    uint64_t calls = 0, written = 0, refused = 0, notReturned = 0, instructions = 0, maxInstructions = 0;
    std::vector<uint32_t> violating;  // cases with at least one violation
    std::map<int, std::map<int, uint64_t>> byCode;  // code -> cause -> calls
    // One entry per V line, so a case with several findings appears several times.
    std::vector<std::string> violations;
    // One entry here is enough to make main return 2, whatever the violations say.
    std::vector<std::string> workerErrors;
};

// Cases by their number (a --case run holds one).
const Case &Find(const std::vector<Case> &cases, uint32_t index)
{
    // Position and number differ in a --case run, where the chosen case sits at position 0, hence
    // the search. It runs once per V line, not once per call.
    const auto it = std::find_if(cases.begin(), cases.end(), [index](const Case &c) { return c.index == index; });
    if (it == cases.end()) {
        throw std::runtime_error("a worker reported case " + std::to_string(index) + ", which it was not given");
    }
    return *it;
}

void Take(const std::string &line, const std::vector<Case> &cases, Figures &f)
{
    // For example, "R 7 1 4 2 9000" is case 7, which returned code 4 with cause 2 after 9000
    // instructions: it counts as refused and raises byCode[4][2].
    std::istringstream in(line);
    char kind = 0;
    in >> kind;
    if (kind == 'R') {
        uint32_t index = 0;
        int returned = 0, code = 0, cause = 0;
        uint64_t instructions = 0;
        in >> index >> returned >> code >> cause >> instructions;
        f.calls++;
        f.instructions += instructions;
        f.maxInstructions = std::max(f.maxInstructions, instructions);
        // The code means nothing when the call did not return, so this test comes before the one
        // on code.
        if (!returned) {
            f.notReturned++;
        } else if (code == 0) {
            f.written++;
        } else {
            f.refused++;
            f.byCode[code][cause]++;
        }
    } else if (kind == 'V') {
        uint32_t index = 0;
        in >> index;
        std::string text;
        // Extraction of the index stops at the space after it, so text starts with that space and
        // only a colon is added below.
        std::getline(in, text);
        if (f.violating.empty() || f.violating.back() != index) {
            f.violating.push_back(index);
        }
        f.violations.push_back(Describe(Find(cases, index)) + ":" + text);
    } else {
        // E lines and lines of an unknown kind are kept whole, prefix included.
        f.workerErrors.push_back(line);
    }
}

// Forks the workers, gathers their lines as they come, and waits for them.
Figures RunAll(const std::string &elf, const std::vector<Case> &cases, unsigned workers)
{
    Figures f;
    std::vector<int> fds;
    std::vector<pid_t> pids;
    std::vector<std::string> partial;
    // Output still buffered at fork would be copied into each child.
    std::cout.flush();
    for (unsigned w = 0; w < workers; w++) {
        std::vector<Case> mine;
        // Deals the cases out in turn: with 10 cases and 4 workers, worker 1 gets positions 1, 5
        // and 9.
        for (size_t i = w; i < cases.size(); i += workers) {
            mine.push_back(cases[i]);
        }
        // RunWorker builds a board at each change of layout, so grouping the layouts means one
        // build for each; the stable sort keeps the list order within a layout.
        std::stable_sort(mine.begin(), mine.end(), [](const Case &a, const Case &b) { return a.layout < b.layout; });
        int p[2];
        if (pipe(p) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            close(p[0]);
            // These are the read ends of the earlier workers' pipes, inherited through fork; only
            // the parent should hold them.
            for (int fd : fds) {
                close(fd);
            }
            RunWorker(elf, mine, p[1]);
        }
        // While the parent held a write end, read would never report end of file and the loop
        // below would not finish. Closing it before the next fork also keeps later workers from
        // inheriting it.
        close(p[1]);
        fds.push_back(p[0]);
        pids.push_back(pid);
        partial.emplace_back();
    }
    std::vector<pollfd> polls;
    for (int fd : fds) {
        polls.push_back({fd, POLLIN, 0});
    }
    size_t open = fds.size();
    while (open > 0) {
        if (poll(polls.data(), polls.size(), -1) < 0) {
            continue;
        }
        for (size_t i = 0; i < polls.size(); i++) {
            // poll ignores negative descriptors, so a finished worker keeps its slot and the
            // indices still match partial. A hang-up counts as readable because data may remain
            // before the end of file.
            if (polls[i].fd < 0 || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buf[65536];
            const ssize_t n = read(polls[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(polls[i].fd);
                polls[i].fd = -1;
                open--;
                continue;
            }
            partial[i].append(buf, static_cast<size_t>(n));
            size_t nl;
            // A read can end in the middle of a line; the tail stays in partial until the rest
            // arrives.
            while ((nl = partial[i].find('\n')) != std::string::npos) {
                Take(partial[i].substr(0, nl), cases, f);
                partial[i].erase(0, nl + 1);
            }
        }
    }
    // Each pipe has reached its end by now, so no worker can be blocked on a full pipe while it is
    // waited for.
    for (size_t w = 0; w < pids.size(); w++) {
        int status = 0;
        waitpid(pids[w], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            f.workerErrors.push_back("worker " + std::to_string(w) + " ended " +
                                     (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                                          : "with status " + std::to_string(WEXITSTATUS(status))));
        }
    }
    return f;
}

void Print(const Figures &f, size_t cases, double seconds, size_t shown)
{
    std::printf("calls        %llu of %zu\n", static_cast<unsigned long long>(f.calls), cases);
    std::printf("refused      %llu (by the code returned, with the cause its header called for)\n",
                static_cast<unsigned long long>(f.refused));
    for (const auto &[code, causes] : f.byCode) {
        uint64_t n = 0;
        std::string detail;
        for (const auto &[cause, calls] : causes) {
            n += calls;
            detail += (detail.empty() ? "" : ", ") + std::string(CauseName(static_cast<Cause>(cause))) + " " +
                      std::to_string(calls);
        }
        if (n != 0) {
            std::printf("  code %2d    %llu (%s)\n", code, static_cast<unsigned long long>(n), detail.c_str());
        }
    }
    std::printf("written      %llu\n", static_cast<unsigned long long>(f.written));
    std::printf("no return    %llu (halt, exception, bus error or hang)\n",
                static_cast<unsigned long long>(f.notReturned));
    std::printf("violations   %zu calls (%zu findings)\n", f.violating.size(), f.violations.size());
    std::printf("instructions %.3g emulated, at most %.3g in one call\n", static_cast<double>(f.instructions),
                static_cast<double>(f.maxInstructions));
    std::printf("wall time    %.1f s\n", seconds);
    // With 60 findings and shown at 50, this prints 50 and the line after it reports 10 more.
    for (size_t i = 0; i < f.violations.size() && i < shown; i++) {
        std::printf("VIOLATION %s\n", f.violations[i].c_str());
    }
    if (f.violations.size() > shown) {
        std::printf("... and %zu more (--show)\n", f.violations.size() - shown);
    }
    for (const std::string &e : f.workerErrors) {
        std::printf("WORKER %s\n", e.c_str());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Mutated image headers through ZorvFWPROG_NandPart on the virtual board"};
    uint32_t count = 10000, seed = 1;
    // hardware_concurrency may return 0 when the count is unknown.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    // A negative value runs the whole list.
    int64_t only = -1;
    size_t shown = 50;
    std::string elf = FWPROG_MUTATION_ELF;
    app.add_option("--count", count, "number of mutated headers")->check(CLI::Range(1u, 10'000'000u));
    app.add_option("--seed", seed, "seed of the cases");
    app.add_option("--workers", workers, "worker processes, one board each")->check(CLI::Range(1u, 1024u));
    app.add_option("--case", only, "run only this case of the list (with --count and --seed as given)");
    app.add_option("--show", shown, "violations printed in full");
    app.add_option("--elf", elf, "the firmware ELF")->check(CLI::ExistingFile);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // app.exit prints the help or the error and returns 0 for help; other statuses become 2 so
        // that none is taken for violations.
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    // The full list is made even for --case, so the number picks from the same list as a full run
    // with that count and seed.
    std::vector<Case> cases = MakeCases(count, seed);
    if (only >= 0) {
        if (only >= static_cast<int64_t>(cases.size())) {
            std::cerr << "fwprog-mutate-headers: --case " << only << " is not below --count " << count << "\n";
            return kUsageError;
        }
        std::cout << Describe(cases[static_cast<size_t>(only)]) << "\n";
        cases = {cases[static_cast<size_t>(only)]};
        workers = 1;
    }
    // With more workers than cases, some would have nothing to run.
    workers = std::min<unsigned>(workers, static_cast<unsigned>(cases.size()));
    std::printf("mutated headers: %zu cases, seed %u, %u workers, %s\n", cases.size(), seed, workers, elf.c_str());

    const auto t0 = std::chrono::steady_clock::now();
    Figures f;
    try {
        f = RunAll(elf, cases, workers);
    } catch (const std::exception &ex) {
        std::cerr << "fwprog-mutate-headers: " << ex.what() << "\n";
        return kUsageError;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Print(f, cases.size(), seconds, shown);
    // Tested before the violations: an incomplete run gives 2 even if it found some.
    if (!f.workerErrors.empty() || f.calls != cases.size()) {
        return kUsageError;
    }
    return f.violations.empty() ? 0 : 1;
}

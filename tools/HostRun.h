// The USB download host's side of a run: load the raw image at 0x00100000, start it at its first
// word, run to the jump to address 0, and read the result record through image word 0x40.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board.h"

namespace host {

inline constexpr uint32_t kResultAddressWord = 0x40;  // image offset of the record's address
inline constexpr uint32_t kResultMagic = 0xB0329AC3;
inline constexpr uint32_t kResultBytes = 68;
inline constexpr int kPartitions = 15;

struct ResultRecord {
    uint32_t address = 0;
    uint32_t magic = 0;
    uint32_t badBlockInfo = 0;
    uint32_t flag[kPartitions] = {};

    bool MagicOk() const { return magic == kResultMagic; }
    // A partition whose word carries a nonzero result code in bits 24-31.
    bool AnyFailure() const;
};

struct ReprogrammedPage {
    uint32_t block;
    uint32_t page;      // within the block
    uint32_t programs;  // the most programs between two erases, the first included
    bool marker;        // page 2 or 3 of a block that carries the bad-block mark there
};

struct RunOptions {
    std::string image;    // raw fwprog.bin
    std::string symbols;  // the matching ELF, for console capture and halt detection ("": none)
    board::BoardOptions board;
    // Called with each console message while the program runs.
    std::function<void(const std::string &)> onConsole;
    // The number of the signal that interrupted the host, 0 until one does; the run stops at the
    // board's next check (board::Budget::interrupt).
    const volatile std::sig_atomic_t *interrupt = nullptr;
};

struct RunReport {
    board::RunResult run;
    int signal = 0;  // the signal that interrupted the run (run.ended is Interrupted), else 0
    std::optional<ResultRecord> record;  // present when the run reached the jump to address 0
    std::vector<std::string> console;

    // The flash path at the end of the run.
    std::string nandImage;  // the image file, "" when the flash lived in memory only
    bool nandImageCreated = false;
    uint64_t boardClockNs = 0;  // simulated time of the modelled flash operations
    board::nand::OperationCounts nandOperations;
    uint64_t dmaBytes = 0;  // main and spare bytes the flash DMA moved
    board::nand::FaultCounts faults;
    std::vector<board::nand::Reprogram> reprograms;  // second programs of a page since its erase
    // The same by page: one row per page programmed again between two erases, with the most
    // programs it took, in the order of their second programs.
    std::vector<ReprogrammedPage> reprogrammedPages;
    // Of those, pages 2 and 3 of a block that carries the bad-block mark there: the marking of a
    // block programs them again, as the programmer may.
    uint64_t markerPages = 0;
    // The plan's `marked` blocks whose marks were not laid: the NAND image file existed, and a
    // mark on a working block is laid only into a new image (board/README.md).
    std::vector<uint32_t> marksNotLaid;
    std::vector<std::string> flashErrors;            // guest errors the flash models logged
    uint64_t flashErrorCount = 0;

    // 0: jump to 0 with a good record and no failed partition; 1: failed programming report;
    // 2: the run did not end properly; 128 + the signal for an interrupted run, as a shell
    // reports a process the signal ended (130 for SIGINT, 143 for SIGTERM).
    int ExitStatus() const;
};

// Throws std::runtime_error for files that cannot be used; everything the firmware does is
// reported in the RunReport instead.
RunReport RunImage(board::Board &board, const RunOptions &options);

// A warning for a kept NAND image that looks never erased (zeros, random bytes): more than half
// of its blocks carry a bad-block mark that this run's fault plan did not lay, and it holds no bad
// block table, so the programmer will take them for bad. "" for any other flash.
std::string UnerasedImageWarning(board::Board &board);

// "SIGINT", "SIGTERM", or "signal N".
std::string SignalName(int signal);

// The ELF that sits next to a raw image (fwprog.bin -> fwprog.elf), when it exists.
std::string SiblingElf(const std::string &image);

// The text summary after the run (the console has been streamed before it).
std::string FormatReport(const RunReport &report);
nlohmann::ordered_json ReportJson(const RunReport &report);

// The console as the program runs. On a terminal the text goes out as the firmware wrote it, so a
// "\r" returns to the start of the line and the progress line rewrites itself in place; into a
// pipe or a file a carriage return that does not end a line starts a new one, so each progress
// report and each message that opens with one stands on its own line. Control bytes
// other than line feed, carriage return and tab are shown escaped (\x1B) either way.
class ConsoleStream {
public:
    ConsoleStream(std::ostream &out, bool terminal) : out_(out), terminal_(terminal) {}
    void Write(const std::string &message);
    // Ends a line the last message left open (terminal only).
    void Finish();

private:
    std::ostream &out_;
    bool terminal_;
    bool lineOpen_ = false;
};

}  // namespace host

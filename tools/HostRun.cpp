/*
 * Runs a program image on the simulated board and turns the outcome into a text summary, a JSON
 * object and an exit status. RunImage loads the image, runs it, then copies the state of the
 * machine, flash and DMA into a RunReport. FormatReport and ReportJson read only that report, and
 * both take the status from RunReport::ExitStatus, so the two forms agree. UnerasedImageWarning
 * works apart from this, on the flash cells as they stand when it is called. ConsoleStream handles
 * console text message by message and remembers between calls whether a line is still open.
 */
#include "HostRun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace host {

namespace {

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Console texts carry CR, tabs and terminal controls; show them readably.
std::string Printable(const std::string &s)
{
    // Bytes from 0x7F up are escaped as well as control bytes, so the result is plain ASCII: ESC
    // comes out as the four characters \x1B. The loop variable is unsigned so that a high byte
    // formats as two hex digits instead of a sign-extended value.
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// NotListed quotes this limit in its text and FlashJson applies it, so changing it here keeps the
// two in step.
constexpr size_t kListedAtMost = 100;  // rows of a list in the JSON
constexpr size_t kShownAtMost = 10;    // rows of a list in the text summary

std::string BlockList(const std::vector<uint32_t> &blocks)
{
    std::string out;
    for (uint32_t b : blocks) {
        out += (out.empty() ? "" : ",") + std::to_string(b);
    }
    return out;
}

// The line that ends a list cut at its row limit.
std::string NotListed(uint64_t total, size_t shown, const char *what)
{
    // Callers pass the row limit even when the list is shorter, so this test also keeps the
    // unsigned subtraction below from wrapping: 3 pages with a limit of 10 give no line, 25 pages
    // give "15 more".
    if (total <= shown) {
        return {};
    }
    return "  ... " + std::to_string(total - shown) + " more " + what + " not listed (--json FILE lists up to " +
           std::to_string(kListedAtMost) + ")\n";
}

std::string FormatFlash(const RunReport &report)
{
    std::ostringstream out;
    out << "--- flash ---\n";
    if (report.nandImage.empty()) {
        out << "NAND image: none (the flash lived in memory and is gone; --nand FILE keeps it)\n";
    } else {
        out << "NAND image: " << report.nandImage << (report.nandImageCreated ? " (created erased)" : "")
            << "\n";
    }
    // Six decimals round to the microsecond: 1234567 ns prints as 0.001235 s.
    char clock[64];
    std::snprintf(clock, sizeof clock, "%.6f s", static_cast<double>(report.boardClockNs) / 1e9);
    out << "board clock: " << clock << " (simulated NAND and bus time)\n";
    const board::nand::OperationCounts &ops = report.nandOperations;
    out << "NAND operations: " << ops.erases << " block erases, " << ops.pagePrograms
        << " page programs, " << ops.pageReads << " page reads; flash DMA moved " << report.dmaBytes
        << " bytes\n";
    out << "faults injected: " << report.faults.Total();
    // The first nonzero count opens the bracket and later ones get a comma. The closing bracket
    // depends on Total() instead, so the total has to be nonzero exactly when some named count is.
    const char *sep = " (";
    for (const auto &[name, n] : report.faults.Named()) {
        if (n != 0) {
            out << sep << name << " " << n;
            sep = ", ";
        }
    }
    out << (report.faults.Total() != 0 ? ")\n" : "\n");
    if (!report.marksNotLaid.empty()) {
        out << "factory marks not laid: marked=" << BlockList(report.marksNotLaid)
            << ": the NAND image existed before this run, and a marked= block gets its mark only in "
               "a new image\n";
    }
    out << "pages programmed again since their erase: " << report.reprogrammedPages.size();
    if (report.markerPages != 0) {
        out << " (" << report.markerPages
            << " of them pages 2 and 3 of blocks marked bad, which a mark programs again)";
    }
    out << "\n";
    for (size_t i = 0; i < report.reprogrammedPages.size() && i < kShownAtMost; i++) {
        const ReprogrammedPage &p = report.reprogrammedPages[i];
        out << "  block " << p.block << " page " << p.page << ": " << p.programs << " programs\n";
    }
    out << NotListed(report.reprogrammedPages.size(), kShownAtMost, "pages");
    out << "flash guest errors: " << report.flashErrorCount << "\n";
    // The number of errors and the stored messages are separate values, so the rows are bounded by
    // the messages at hand while the remainder is taken from the full count. With 250 errors and
    // 100 stored messages, 10 are shown and 240 reported as not listed.
    const size_t errorsShown = std::min(report.flashErrors.size(), kShownAtMost);
    for (size_t i = 0; i < errorsShown; i++) {
        out << "  " << report.flashErrors[i] << "\n";
    }
    out << NotListed(report.flashErrorCount, errorsShown, "errors");
    return out.str();
}

// The keys built here land at the top level of the JSON, because ReportJson merges this object
// into its own. Lists are cut at kListedAtMost, and "not_listed" carries the rest so that a reader
// can tell a cut list from a full one.
nlohmann::ordered_json FlashJson(const RunReport &report)
{
    nlohmann::ordered_json j;
    j["nand_image"] = nullptr;
    if (!report.nandImage.empty()) {
        j["nand_image"] = report.nandImage;
    }
    j["board_clock_ns"] = report.boardClockNs;
    j["nand_operations"] = {{"erases", report.nandOperations.erases},
                            {"page_programs", report.nandOperations.pagePrograms},
                            {"page_reads", report.nandOperations.pageReads},
                            {"dma_bytes", report.dmaBytes}};
    auto &faults = j["faults"];
    faults["total"] = report.faults.Total();
    for (const auto &[name, n] : report.faults.Named()) {
        faults[name] = n;
    }
    j["marks_not_laid"] = report.marksNotLaid;
    auto pages = nlohmann::ordered_json::array();
    for (size_t i = 0; i < report.reprogrammedPages.size() && i < kListedAtMost; i++) {
        const ReprogrammedPage &p = report.reprogrammedPages[i];
        pages.push_back({p.block, p.page, p.programs});
    }
    j["reprograms"] = {{"count", report.reprogrammedPages.size()},
                       {"marker_pages", report.markerPages},
                       {"pages", pages},
                       {"not_listed", report.reprogrammedPages.size() - pages.size()}};
    auto messages = nlohmann::ordered_json::array();
    for (size_t i = 0; i < report.flashErrors.size() && i < kListedAtMost; i++) {
        messages.push_back(report.flashErrors[i]);
    }
    j["flash_errors"] = {{"count", report.flashErrorCount},
                         {"messages", messages},
                         {"not_listed", report.flashErrorCount - messages.size()}};
    return j;
}

// One row per page and erase: a second program opens the row, later ones raise its count.
std::vector<ReprogrammedPage> ByPage(const std::vector<board::nand::Reprogram> &reprograms)
{
    std::vector<ReprogrammedPage> pages;
    // Maps a page to the index of its newest row. Older rows of the same page stay in the list but
    // are no longer changed.
    std::map<std::pair<uint32_t, uint32_t>, size_t> open;
    for (const board::nand::Reprogram &r : reprograms) {
        const auto key = std::make_pair(r.block, r.page);
        const auto it = open.find(key);
        // A count that does not rise above the row's means the page was erased in between, so a
        // new row starts. Counts 2, 3, 2 for one page give two rows, with 3 and 2 programs. The
        // marker starts as false, and RunImage sets it later from the cells.
        if (it == open.end() || r.programs <= pages[it->second].programs) {
            open[key] = pages.size();
            pages.push_back({r.block, r.page, r.programs, false});
        } else {
            pages[it->second].programs = r.programs;
        }
    }
    return pages;
}

}  // namespace

// Only the top byte decides; the low 24 bits are the length. 0x01000200 is a failure, 0x00000200
// is not.
bool ResultRecord::AnyFailure() const
{
    for (uint32_t f : flag) {
        if ((f & 0xFF000000u) != 0) {
            return true;
        }
    }
    return false;
}

// The order of the tests matters. An interrupted run has no record and would otherwise fall into
// status 2, and the flags mean something only once the jump to zero and the magic are confirmed.
int RunReport::ExitStatus() const
{
    if (run.ended == board::Ended::Interrupted) {
        return 128 + signal;
    }
    if (run.ended != board::Ended::JumpToZero || !record || !record->MagicOk()) {
        return 2;
    }
    return record->AnyFailure() ? 1 : 0;
}

std::string UnerasedImageWarning(board::Board &board)
{
    using namespace board::nand;
    NandDevice &nand = board.nand();
    // Flash without an image file has no earlier contents to warn about.
    if (nand.image().Path().empty()) {
        return {};
    }
    constexpr uint32_t kTableWindow = 64;  // the copies live in page 0 of the top 64 blocks
    for (uint32_t block = kBlocks - kTableWindow; block < kBlocks; block++) {
        const uint8_t *spare = nand.Cells(block * kPagesPerBlock) + kMainBytes;
        // The signature is looked for behind the first spare byte, which is the one tested for the
        // bad-block mark below. Either of the two spellings in a single block is enough to end the
        // check without a warning.
        if (std::memcmp(spare + 1, "Bbt2", 4) == 0 || std::memcmp(spare + 1, "3tbB", 4) == 0) {
            return {};
        }
    }
    const Faults &faults = nand.faults();
    uint32_t marked = 0;
    for (uint32_t block = 0; block < kBlocks; block++) {
        // Blocks the fault plan made bad or marked are left out, since their marks are expected.
        if (faults.IsBad(block) || faults.MarkedBlocks().count(block) != 0) {
            continue;
        }
        const uint32_t page = block * kPagesPerBlock;
        // The condition covers both pages, so a block marked in page 0 and page 1 still counts
        // once.
        marked += nand.Cells(page)[kMainBytes] != 0xFF || nand.Cells(page + 1)[kMainBytes] != 0xFF ? 1 : 0;
    }
    // Doubling avoids a rounded half. Exactly half of the blocks gives no warning, one more does:
    // of 1024 blocks, 512 pass and 513 warn. Blocks skipped above still count in the total.
    if (2 * marked <= kBlocks) {
        return {};
    }
    return "the NAND image " + nand.image().Path() + " does not look erased: " + std::to_string(marked) +
           " of its " + std::to_string(kBlocks) +
           " blocks carry a bad-block mark that no fault plan of this run laid, and it holds no bad block "
           "table, so the programmer will take them for bad (a new image must have every byte 0xFF, as "
           "fwprog-host creates a missing one)";
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

std::string SiblingElf(const std::string &image)
{
    std::filesystem::path elf(image);
    elf.replace_extension(".elf");
    // The error_code form makes a failed lookup count as "no ELF" instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(elf, ec) ? elf.string() : std::string();
}

RunReport RunImage(board::Board &board, const RunOptions &options)
{
    board::Machine &m = board.machine();
    const uint32_t size = m.LoadRaw(options.image, board::kLoadAddress);
    // The word at offset 0x40 is read after the run to find the record, so the image must hold at
    // least 0x44 = 68 bytes.
    if (size < kResultAddressWord + 4) {
        throw std::runtime_error(options.image + " is too short to be a program image");
    }
    if (!options.symbols.empty()) {
        m.LoadSymbols(options.symbols);
    }
    // Both hooks are set before the run and cleared after it, because the board outlives this call
    // while the callback and the flag belong to the caller.
    m.OnConsoleMessage(options.onConsole);
    m.budget().interrupt = options.interrupt;

    RunReport report;
    report.run = m.Run(board::kLoadAddress);
    m.OnConsoleMessage(nullptr);
    m.budget().interrupt = nullptr;
    if (report.run.ended == board::Ended::Interrupted) {
        // Reads the caller's flag through the options, as the machine's own pointer has just been
        // cleared. An interrupted run therefore relies on options.interrupt being set.
        report.signal = *options.interrupt;
        report.run.detail = SignalName(report.signal) + " " + report.run.detail;
    }
    report.console = m.Console();
    report.nandImage = board.nand().image().Path();
    report.nandImageCreated = board.nand().image().Created();
    report.boardClockNs = board.clock().ns;
    report.nandOperations = board.nand().Operations();
    report.dmaBytes = board.fdma().BytesMoved();
    report.faults = board.nand().faults().Counts();
    report.reprograms = board.nand().Reprograms();
    report.reprogrammedPages = ByPage(report.reprograms);
    for (ReprogrammedPage &p : report.reprogrammedPages) {
        // A mark is looked for in the first spare byte. Whatever is not 0xFF there at the end of
        // the run counts the page as a marker page, so the summary can set it apart from other
        // repeated programs.
        if (p.page == 2 || p.page == 3) {
            const uint8_t *cells = board.nand().Cells(p.block * board::nand::kPagesPerBlock + p.page);
            p.marker = cells[board::nand::kMainBytes] != 0xFF;
            report.markerPages += p.marker ? 1 : 0;
        }
    }
    // An existing image keeps its contents, so the plan's marked blocks are reported as not laid.
    // For a new image or flash in memory the list stays empty.
    if (!report.nandImage.empty() && !report.nandImageCreated) {
        const std::set<uint32_t> &marked = board.nand().faults().MarkedBlocks();
        report.marksNotLaid.assign(marked.begin(), marked.end());
    }
    report.flashErrors = board.flash().GuestErrors();
    report.flashErrorCount = board.flash().GuestErrorCount();
    if (report.run.ended == board::Ended::JumpToZero) {
        ResultRecord rec;
        // The address comes from guest memory after the run, not from the image file.
        rec.address = m.Read32(board::kLoadAddress + kResultAddressWord);
        // The sum is made in 64 bits because it could wrap in 32: 0xFFFFFFF0 + 68 would become
        // 0x34 and pass. A record that does not fit in DRAM is left out, which makes ExitStatus
        // return 2.
        if (uint64_t{rec.address} + kResultBytes <= board::kDramBytes) {
            // 68 bytes are 17 words: the magic, the bad block word and one flag for each of the 15
            // partitions.
            uint32_t words[kResultBytes / 4];
            m.Read(rec.address, words, sizeof words);
            rec.magic = words[0];
            rec.badBlockInfo = words[1];
            for (int n = 0; n < kPartitions; n++) {
                rec.flag[n] = words[2 + n];
            }
            report.record = rec;
        }
    }
    return report;
}

std::string FormatReport(const RunReport &report)
{
    std::ostringstream out;
    out << "--- run ---\n";
    out << "ended: " << board::EndedName(report.run.ended);
    if (!report.run.detail.empty()) {
        out << " (" << report.run.detail << ")";
    }
    out << "\ninstructions: " << report.run.instructions << "\n";
    out << "console: " << report.console.size() << " messages\n";
    out << FormatFlash(report);
    // Without a record the text ends here and has no exit status line, whereas ReportJson gives
    // the status in either case.
    if (!report.record) {
        out << "result record: not read (the run did not reach the jump to address 0)\n";
        return out.str();
    }
    const ResultRecord &r = *report.record;
    out << "--- result record at " << Hex(r.address) << " ---\n";
    out << "Magic        " << Hex(r.magic) << (r.MagicOk() ? " (ok)" : " (WRONG)") << "\n";
    out << "BadBlockInfo " << Hex(r.badBlockInfo) << "\n";
    for (int n = 0; n < kPartitions; n++) {
        const uint32_t f = r.flag[n];
        char line[96];
        // The code is stored as a positive number and shown negated: 0x02001000 prints as length
        // 0x001000 and code -2.
        std::snprintf(line, sizeof line, "Flag[%2d]     0x%08X  length 0x%06X  code %s%u\n", n, f,
                      f & 0x00FFFFFFu, (f >> 24) ? "-" : "", f >> 24);
        out << line;
    }
    out << "exit status: " << report.ExitStatus() << "\n";
    return out.str();
}

nlohmann::ordered_json ReportJson(const RunReport &report)
{
    nlohmann::ordered_json j;
    j["ended"] = board::EndedName(report.run.ended);
    j["detail"] = report.run.detail;
    j["instructions"] = report.run.instructions;
    // An ordered_json keeps insertion order, so the flash keys follow the run keys and come before
    // the result.
    j.update(FlashJson(report));
    if (report.record) {
        const ResultRecord &r = *report.record;
        j["result"] = {{"address", r.address},
                       {"magic", r.magic},
                       {"bad_block_info", r.badBlockInfo},
                       {"flag", r.flag}};
    } else {
        j["result"] = nullptr;
    }
    j["console"] = report.console;
    j["exit_status"] = report.ExitStatus();
    return j;
}

void ConsoleStream::Write(const std::string &message)
{
    // Escaping comes first, so the carriage returns and line feeds seen below are the only
    // controls besides tabs that reach the output.
    const std::string text = Printable(message);
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        // Off a terminal no carriage return is written at all. "10%\r20%\r\n" becomes two lines,
        // 10% and 20%: the first return ends an open line, the second is dropped because a line
        // feed follows. A return at the start of a line adds nothing.
        if (c == '\r' && !terminal_) {
            // On paper a carriage return cannot go back: one that does not end a line starts
            // the next, so every progress report keeps a line of its own.
            if (lineOpen_ && (i + 1 == text.size() || text[i + 1] != '\n')) {
                out_ << '\n';
                lineOpen_ = false;
            }
            continue;
        }
        out_ << c;
        if (c == '\n') {
            // On a terminal a carriage return leaves the state alone, since the text before it is
            // still on the line and Finish must still end it.
            lineOpen_ = false;
        } else if (c != '\r') {
            lineOpen_ = true;
        }
    }
    // Flushing after each message makes progress visible while the program is still running.
    out_.flush();
}

// Adds a line feed only when text is pending, so a second call changes nothing but flushes again.
void ConsoleStream::Finish()
{
    if (lineOpen_) {
        out_ << '\n';
        lineOpen_ = false;
    }
    out_.flush();
}

}  // namespace host

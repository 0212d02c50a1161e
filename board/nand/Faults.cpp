/*
 * Turns the text of a fault plan into sets, lists and counters, then answers at run time whether
 * an operation goes wrong. Parse builds a complete object or throws; afterwards the device and
 * transfer models call the question methods, which look at the planned faults, may add a random
 * one through Draw, and add to the counts when a fault fires. Random faults share one generator,
 * so a run repeats only if the seed and the sequence of calls are the same. Planned bit flips
 * don't use that generator: their positions come from a hash of block, page and sector.
 */
#include "Faults.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "NandGeometry.h"

namespace board::nand {

namespace {

constexpr uint32_t kSectorBits = 512 * 8;
// Bytes 7-15 of a spare chunk: parity bits only (byte 6 keeps its two zero bits).
constexpr uint32_t kEccFlipFirstByte = 7;
constexpr uint32_t kEccFlipBits = (kSpareChunkBytes - kEccFlipFirstByte) * 8;  // 72

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Keeps empty pieces: "a,,b" gives three and an empty string gives one, so callers must skip or
// refuse them. The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A piece of the plan as a message quotes it: bytes outside printable ASCII escaped and a long
// piece cut, so a refusal stays one readable line whatever text it was given.
std::string Quoted(std::string_view s)
{
    constexpr size_t kShownAtMost = 80;
    std::string out = "\"";
    size_t i = 0;
    // The limit is on the escaped output, not the input. 80 plain characters fit after the opening
    // quote; an escape adds four at once, so the result can run slightly past the limit.
    for (; i < s.size() && out.size() <= kShownAtMost; i++) {
        // Without the cast a byte such as 0xE9 would sign-extend where char is signed, and the
        // escape would no longer be two hex digits.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += i < s.size() ? "\"..." : "\"";
    return out;
}

// One item being parsed: every complaint names it.
class Item {
public:
    explicit Item(std::string_view text) : text_(text) {}

    [[noreturn]] void Fail(const std::string &why) const
    {
        throw std::invalid_argument("fault plan item " + Quoted(text_) + ": " + why);
    }

    // Parses an unsigned decimal that must fill the whole of s. from_chars skips no spaces and
    // takes no sign or prefix here, so " 4", "-1", "0x10" and "12k" are refused. Both bounds are
    // inclusive.
    uint64_t Number(std::string_view s, const char *what, uint64_t min, uint64_t max) const
    {
        uint64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // On overflow from_chars still moves past the digits, so this message is given only when s
        // is digits to the end; an overlong number followed by other text falls through to the
        // next check.
        if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
            Fail(std::string(what) + " " + Quoted(s) + " is too large (at most " + std::to_string(max) + ")");
        }
        if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
            Fail(std::string(what) + " " + Quoted(s) + " is not a decimal number");
        }
        if (v < min || v > max) {
            Fail(std::string(what) + " " + std::to_string(v) + " is outside " + std::to_string(min) +
                 " to " + std::to_string(max));
        }
        return v;
    }

    uint32_t Block(std::string_view s) const
    {
        return static_cast<uint32_t>(Number(s, "block", 0, kBlocks - 1));
    }
    uint32_t Page(std::string_view s) const
    {
        return static_cast<uint32_t>(Number(s, "page", 0, kPagesPerBlock - 1));
    }

    // "a:b:c" split on ':' into exactly n fields.
    std::vector<std::string_view> Fields(std::string_view s, size_t n, const char *form) const
    {
        std::vector<std::string_view> f = Split(s, ':');
        if (f.size() != n) {
            Fail(Quoted(s) + " is not of the form " + form);
        }
        return f;
    }

private:
    std::string_view text_;
};

}  // namespace

// Sums what Named lists, so a new counter has to be added there as well or it is left out of the
// total.
uint64_t FaultCounts::Total() const
{
    uint64_t total = 0;
    for (const auto &[name, n] : Named()) {
        total += n;
    }
    return total;
}

std::vector<std::pair<std::string, uint64_t>> FaultCounts::Named() const
{
    return {{"bad", bad},
            {"marked", marked},
            {"erase-fail", eraseFail},
            {"program-fail", programFail},
            {"program-corrupt", programCorrupt},
            {"flip", flip},
            {"ecc-flip", eccFlip},
            {"wp", wp},
            {"busy", busy},
            {"dma-read-error", dmaReadError},
            {"dma-addr-error", dmaAddrError},
            {"fdma-mem-error", fdmaMemError}};
}

Faults Faults::Parse(std::string_view plan)
{
    Faults f;
    f.plan_ = std::string(plan);
    // The pieces view the caller's text, not plan_, and nothing stored in f refers to them after
    // the return.
    for (std::string_view raw : Split(plan, ';')) {
        const std::string_view text = Trim(raw);
        // Empty items are skipped, so a trailing ';' is harmless and an empty plan gives a healthy
        // flash path.
        if (text.empty()) {
            continue;
        }
        const Item item(text);
        const size_t eq = text.find('=');
        // Without '=' the position is npos and substr returns the whole item as the key. Only the
        // first '=' separates; a later one stays in the value.
        const std::string_view key = Trim(text.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? "" : Trim(text.substr(eq + 1));
        // Kept apart from value being empty so that "wp=" is refused while "wp" is accepted.
        const bool hasValue = eq != std::string_view::npos;
        auto list = [&]() {
            if (value.empty()) {
                item.Fail("needs a list of values after '='");
            }
            return Split(value, ',');
        };
        // Checks the kind again and returns N. Callers add the result to their counter, so
        // "dma=read-error:2;dma=read-error:3" affects five transfers.
        auto count = [&](std::string_view kind) -> uint64_t {
            const auto fields = item.Fields(value, 2, "KIND:N");
            if (fields[0] != kind) {
                item.Fail("unknown kind " + Quoted(fields[0]) + " (" + std::string(kind) + ")");
            }
            return item.Number(fields[1], "transfer count", 1, 1'000'000'000);
        };

        if (key == "bad" || key == "marked" || key == "erase-fail") {
            // The targets are sets, so naming a block twice has no further effect.
            auto &set = key == "bad" ? f.bad_ : key == "marked" ? f.marked_ : f.eraseFail_;
            for (std::string_view b : list()) {
                set.insert(item.Block(Trim(b)));
            }
        } else if (key == "program-fail" || key == "program-corrupt") {
            auto &set = key == "program-fail" ? f.programFail_ : f.programCorrupt_;
            for (std::string_view v : list()) {
                // Spaces are trimmed around a list entry but not inside it: "3:4, 5:6" is
                // accepted, "3 : 4" is refused by Number.
                const auto fields = item.Fields(Trim(v), 2, "BLOCK:PAGE");
                set.insert({item.Block(fields[0]), item.Page(fields[1])});
            }
        } else if (key == "flip" || key == "ecc-flip") {
            const bool ecc = key == "ecc-flip";
            const uint32_t most = ecc ? kEccFlipBits : kSectorBits;
            for (std::string_view v : list()) {
                const auto fields = item.Fields(Trim(v), 3, "BLOCK:PAGE:SECTORxBITS");
                const size_t x = fields[2].find('x');
                if (x == std::string_view::npos) {
                    item.Fail(Quoted(fields[2]) + " is not of the form SECTORxBITS");
                }
                // The braces evaluate their fields from left to right, so the leftmost bad field
                // is the one reported. "12:3:1x2" means block 12, page 3, sector 1, two bits.
                const FlipFault ff{
                    item.Block(fields[0]), item.Page(fields[1]),
                    static_cast<uint32_t>(item.Number(fields[2].substr(0, x), "sector", 0,
                                                      kSectorsPerPage - 1)),
                    static_cast<uint32_t>(item.Number(fields[2].substr(x + 1), "bit count", 1, most)), ecc};
                // A sector's flips are always drawn in the same order, so two items for one sector
                // would flip the same bits back; they add up instead.
                auto same = std::find_if(f.flips_.begin(), f.flips_.end(), [&](const FlipFault &o) {
                    return o.block == ff.block && o.page == ff.page && o.sector == ff.sector && o.ecc == ecc;
                });
                if (same == f.flips_.end()) {
                    f.flips_.push_back(ff);
                } else if (same->bits + ff.bits > most) {
                    item.Fail("flips of sector " + std::to_string(ff.sector) + " add up to more than " +
                              std::to_string(most) + " bits");
                } else {
                    same->bits += ff.bits;
                }
            }
        } else if (key == "wp" || key == "busy") {
            if (hasValue) {
                item.Fail("takes no value");
            }
            (key == "wp" ? f.writeProtected_ : f.busy_) = true;
        } else if (key == "dma") {
            // Fields runs first so that a value without ':' gets a message naming both forms;
            // count then splits the value again for the number.
            const auto fields = item.Fields(value, 2, "read-error:N or addr-error:N");
            if (fields[0] == "read-error") {
                f.dmaReadErrors_ += count("read-error");
            } else if (fields[0] == "addr-error") {
                f.dmaAddrErrors_ += count("addr-error");
            } else {
                item.Fail("unknown controller DMA error " + Quoted(fields[0]) + " (read-error or addr-error)");
            }
        } else if (key == "fdma") {
            f.fdmaMemErrors_ += count("mem-error");
        } else if (key == "random") {
            if (f.random_) {
                // A second seed would silently replace the first.
                item.Fail("a plan takes one random item");
            }
            const auto fields = item.Fields(value, 2, "SEED:RATE");
            const uint64_t seed = item.Number(fields[0], "seed", 0, UINT64_MAX);
            double rate = -1;
            const auto [end, ec] =
                std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), rate);
            // The range test is written as a negation so that NaN, which from_chars can parse,
            // fails it too.
            if (fields[1].empty() || ec != std::errc() || end != fields[1].data() + fields[1].size() ||
                !(rate >= 0.0 && rate <= 1.0)) {
                item.Fail("rate " + Quoted(fields[1]) + " is not a number from 0 to 1");
            }
            f.random_ = Random{seed, rate};
            // The generator is seeded only here. That is enough, because Draw returns before using
            // it when there is no random item, and the other users call Next only after Draw
            // returned true.
            f.rng_.seed(seed);
        } else {
            item.Fail("unknown fault " + Quoted(key) +
                      " (bad, marked, erase-fail, program-fail, program-corrupt, flip, ecc-flip, wp, "
                      "busy, dma, fdma, random)");
        }
    }
    // Checked after the loop because the two items can come in either order. The two contradict
    // each other: a bad block refuses erases and programs, a marked one works.
    for (uint32_t b : f.bad_) {
        if (f.marked_.count(b) != 0) {
            throw std::invalid_argument("fault plan: block " + std::to_string(b) +
                                        " cannot be both bad and marked");
        }
    }
    return f;
}

// Decides one random fault. The top 53 bits of the number, as many as a double holds exactly, are
// scaled into [0, 1), so rate 1 fires on every call and rate 0 on none. Rate 0 still uses up one
// number per call.
bool Faults::Draw()
{
    if (!random_) {
        return false;
    }
    const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    return u < random_->rate;
}

bool Faults::EraseFails(uint32_t block)
{
    // The short circuit matters for repeatability: a planned failure takes no random number, so
    // adding a block to the plan shifts the random faults that follow. ProgramFails works the same
    // way.
    const bool fails = eraseFail_.count(block) != 0 || Draw();
    counts_.eraseFail += fails;
    return fails;
}

bool Faults::ProgramFails(uint32_t block, uint32_t page)
{
    const bool fails = programFail_.count({block, page}) != 0 || Draw();
    counts_.programFail += fails;
    return fails;
}

// Has no random part and consumes nothing: a listed page is corrupted at each program, not just
// the first.
bool Faults::CorruptsProgram(uint32_t block, uint32_t page)
{
    const bool corrupts = programCorrupt_.count({block, page}) != 0;
    counts_.programCorrupt += corrupts;
    return corrupts;
}

// Changes the caller's buffer, not the stored cells, so the planned flips appear again in the same
// places on the next read. However many sectors are hit, one call adds at most one to each of the
// two flip counts.
void Faults::ApplyFlips(uint32_t block, uint32_t page, uint8_t *data)
{
    bool flipped = false, eccFlipped = false;
    for (const FlipFault &ff : flips_) {
        if (ff.block == block && ff.page == page) {
            for (const auto &[offset, mask] : ff.ecc ? EccFlipPositions(block, page, ff.sector, ff.bits)
                                                     : FlipPositions(block, page, ff.sector, ff.bits)) {
                data[offset] ^= mask;
            }
            (ff.ecc ? eccFlipped : flipped) = true;
        }
    }
    if (Draw()) {
        // A random read disturbance: one to eight bits of one sector, so that now and then a
        // sector is beyond what the ECC corrects.
        const uint32_t sector = static_cast<uint32_t>(Next() % kSectorsPerPage);
        const uint32_t bits = 1 + static_cast<uint32_t>(Next() % 8);
        // FlipPositions is a pure function of its arguments, so without the salt two disturbances
        // of the same sector would draw from the same bit order. The salted block and page serve
        // only as hash input and need not be in range.
        const uint64_t salt = Next();
        for (const auto &[offset, mask] :
             FlipPositions(block ^ static_cast<uint32_t>(salt), page ^ static_cast<uint32_t>(salt >> 32),
                           sector, bits)) {
            data[offset] ^= mask;
        }
        flipped = true;
    }
    counts_.flip += flipped;
    counts_.eccFlip += eccFlipped;
}

// Planned errors are used up one per call: after "read-error:2" the next two transfers carry it.
// The three counters run independently, so one transfer can report several errors at once.
DmaFaults Faults::NextTransfer(bool read)
{
    DmaFaults d;
    if (dmaReadErrors_ > 0) {
        dmaReadErrors_--;
        d.readError = true;
    }
    if (dmaAddrErrors_ > 0) {
        dmaAddrErrors_--;
        d.addrError = true;
    }
    if (fdmaMemErrors_ > 0) {
        fdmaMemErrors_--;
        d.memError = true;
    }
    if (Draw()) {
        // A read error can be drawn only for a read; otherwise the modulus is 2 and the default
        // case is out of reach.
        switch (Next() % (read ? 3 : 2)) {
        case 0: d.addrError = true; break;
        case 1: d.memError = true; break;
        default: d.readError = true; break;
        }
    }
    // Counted from the final flags, so an error that was both planned and drawn counts once.
    counts_.dmaReadError += d.readError;
    counts_.dmaAddrError += d.addrError;
    counts_.fdmaMemError += d.memError;
    return d;
}

namespace {

// `bits` distinct bits out of the `span` bits from byte `first` of the page, in an order drawn from
// `seed`: the same bits for the same sector every time.
std::vector<std::pair<uint32_t, uint8_t>> DrawPositions(uint32_t seed, uint32_t first, uint32_t span,
                                                        uint32_t bits)
{
    // The standard fixes the output of mt19937, and the plain modulo below avoids a library
    // distribution, whose results may differ between implementations. Positions therefore agree
    // across platforms.
    std::mt19937 rng(seed);
    std::vector<uint32_t> order(span);
    std::iota(order.begin(), order.end(), 0u);
    std::vector<std::pair<uint32_t, uint8_t>> positions;
    for (uint32_t i = 0; i < bits && i < span; i++) {
        // A partial shuffle: slot i is swapped with one from i onwards, so earlier picks can't
        // come up again. The first picks don't depend on `bits`, so asking for 5 gives the same
        // first 3 as asking for 3; Parse relies on this when it adds items up.
        const uint32_t j = i + rng() % (span - i);
        std::swap(order[i], order[j]);
        // Bit number 13 becomes byte first + 1 with mask 0x20.
        positions.push_back({first + order[i] / 8, static_cast<uint8_t>(1u << (order[i] % 8))});
    }
    return positions;
}

}  // namespace

std::vector<std::pair<uint32_t, uint8_t>> FlipPositions(uint32_t block, uint32_t page,
                                                        uint32_t sector, uint32_t bits)
{
    // The products wrap modulo 2^32 by design. Different multipliers keep, say, block 1 page 2
    // apart from block 2 page 1. Changing a constant moves the planned flips of existing plans.
    return DrawPositions(block * 0x9E3779B1u ^ page * 0x85EBCA77u ^ sector * 0xC2B2AE3Du ^ 0x27D4EB2Fu,
                         sector * 512, kSectorBits, bits);
}

// Uses other constants than FlipPositions so the two patterns are unrelated. For sector 1 the
// range starts at 2048 + 16 + 7 = 2071 and ends with byte 2079, the last of that spare chunk.
std::vector<std::pair<uint32_t, uint8_t>> EccFlipPositions(uint32_t block, uint32_t page,
                                                           uint32_t sector, uint32_t bits)
{
    return DrawPositions(block * 0x85EBCA77u ^ page * 0xC2B2AE3Du ^ sector * 0x9E3779B1u ^ 0x165667B1u,
                         kMainBytes + sector * kSpareChunkBytes + kEccFlipFirstByte, kEccFlipBits, bits);
}

}  // namespace board::nand

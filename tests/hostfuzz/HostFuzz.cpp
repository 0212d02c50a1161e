/*
 * Generates random but repeatable test cases for a fault plan parser and for the fwprog-host tool,
 * and reports each behaviour that breaks the stated expectations. FuzzParser calls the parser in
 * process, while FuzzHostTool starts the tool as a child process from several worker threads. A
 * generator builds an input together with its expected outcome, and the check then compares this
 * with what happened. For the tool, a worker takes a snapshot of the files, spawns the child,
 * takes a second snapshot and judges exit status, output and file changes together. Random choices
 * come from a generator seeded with the run's seed and the case number, so what a case draws does
 * not depend on the thread that runs it. Workers share the firmware bytes read-only and the spawn
 * gate, and merge their figures under a mutex.
 */
#include "HostFuzz.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nand/Faults.h"
#include "nand/NandGeometry.h"

// POSIX leaves this declaration to the program. Spawn hands it to posix_spawn so that the tool
// runs with the same environment as the fuzzer.
extern char **environ;

namespace hostfuzz {

namespace {

namespace fs = std::filesystem;
namespace nand = board::nand;
using Bytes = std::vector<uint8_t>;

// ---- Random choices ----

uint64_t SplitMix(uint64_t x)
{
    // Each step can be undone, so two different inputs give two different outputs, while
    // neighbouring numbers end up far apart. The callers use SplitMix(seed ^ SplitMix(n)) to seed
    // case n: the inner call spreads the small case numbers before they meet the seed, and a case
    // can be repeated without drawing the numbers of the cases before it.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Gives 0 to n - 1. An n of 0 gives 0, because the remainder by zero is undefined. The remainder
// favours small results very slightly, which does not matter for ranges this far below 64 bits.
uint64_t Below(std::mt19937_64 &rng, uint64_t n) { return n == 0 ? 0 : rng() % n; }
// The draw is 0 to 99, so 0 percent is false for each draw and 100 percent is true for each draw.
bool Chance(std::mt19937_64 &rng, unsigned percent) { return Below(rng, 100) < percent; }
template <typename T>
const T &Pick(std::mt19937_64 &rng, const std::vector<T> &v)
{
    // The list must not be empty: Below would give 0 and the index would lie outside it. The
    // result refers into the list and lives as long as the list does, which is why the callers
    // that keep a reference draw from static tables.
    return v[Below(rng, v.size())];
}

// A text as a log line shows it.
std::string Printable(const std::string &s, size_t atMost = 160)
{
    // The limit counts bytes of the input, not of the result, where an escaped byte takes four
    // characters. A text of 200 bytes with the default limit shows its first 160 bytes and then
    // "...(200 bytes)".
    std::string out;
    for (size_t i = 0; i < s.size() && i < atMost; i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, though the cut at the
        // limit can fall inside a character.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return s.size() > atMost ? out + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

bool HasControlByte(const std::string &s)
{
    // A newline counts as a control byte, so this is also the test for "one line": callers strip
    // the final newline first where one belongs there. The cast matters where char is signed,
    // since a UTF-8 byte such as 0xC3 would otherwise be negative and pass as less than 0x20.
    return std::any_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
}

// ---- Fault plans from the syntax ----

std::string Space(std::mt19937_64 &rng)
{
    // Four of the seven entries are empty, so most places in a plan get no blank and the rest get
    // a space, a tab or two spaces.
    static const std::vector<std::string> spaces = {"", "", "", "", " ", "\t", "  "};
    return Pick(rng, spaces);
}

std::string Decimal(std::mt19937_64 &rng, uint64_t v)
{
    return (Chance(rng, 5) ? "00" : "") + std::to_string(v);  // leading zeros are still decimal
}

uint32_t SomeBlock(std::mt19937_64 &rng)
{
    // About a third of the draws go to the lowest and highest block numbers, where an off-by-one
    // in a range check would show; an even draw over 1024 blocks would seldom hit them.
    static const std::vector<uint32_t> edges = {0, 1, 2, 1021, 1022, 1023};
    return Chance(rng, 30) ? Pick(rng, edges) : static_cast<uint32_t>(Below(rng, nand::kBlocks));
}

uint32_t SomePage(std::mt19937_64 &rng)
{
    // Page 0 and page 63, the two ends of the range, get about 15 percent each on top of their
    // even share.
    return Chance(rng, 30) ? (Chance(rng, 50) ? 0u : 63u) : static_cast<uint32_t>(Below(rng, 64));
}

uint64_t SomeCount(std::mt19937_64 &rng)
{
    // 1,000,000,000 is the largest count a valid plan may hold; DefectItem uses 1000000001 as the
    // first one to be refused. The other draws are mostly 1 to 5, with some up to 100000.
    return Chance(rng, 10) ? 1'000'000'000 : 1 + Below(rng, Chance(rng, 80) ? 5 : 100000);
}

// Collects the items of one plan as text and, in the same step, records in the plan what the
// parser must make of them. The generator and the plan are held by reference, so both must outlive
// the builder. Items are joined with Joined after the last one has been added.
struct PlanBuilder {
    std::mt19937_64 &rng;
    Plan &plan;
    std::vector<std::string> items;
    // Set once a random item is in the plan. A second one is a defect, so ValidItem falls back to
    // "wp" and DefectItem expects the refusal for the second item instead of its own reason.
    bool haveRandom = false;
    // Bits flipped so far for a (block, page, sector), summed over the items of the plan. A valid
    // plan must keep each sum at or below 4096, because the parser adds up flips that are spread
    // over several items.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> flipBits;

    std::string List(const std::vector<std::string> &values)
    {
        // Puts optional blanks on both sides of each value, so that valid plans also test that the
        // parser trims around commas.
        std::string s;
        for (size_t i = 0; i < values.size(); i++) {
            s += (i ? "," : "") + Space(rng) + values[i] + Space(rng);
        }
        return s;
    }
    std::string Keyed(const std::string &key, const std::string &value)
    {
        return key + Space(rng) + "=" + Space(rng) + value;
    }
    std::string Wp()
    {
        // Doubles as the fallback for an item that ended up without values. It can be repeated in
        // one plan: the flag is simply set again, and the plan still counts as valid.
        plan.wp = true;
        return "wp";
    }

    // One item that the parser must take, recorded in what the plan sets up.
    std::string ValidItem()
    {
        // The number of cases sets the weights: out of eleven, three go to block lists, two to
        // program items, two to the random item in the default branch, and one each to flip, wp,
        // busy and the DMA errors.
        switch (Below(rng, 11)) {
        case 0:
        case 1:
        case 2: {
            static const char *const keys[] = {"bad", "marked", "erase-fail"};
            const int k = static_cast<int>(Below(rng, 3));
            std::vector<std::string> values;
            for (uint64_t i = 0, n = 1 + Below(rng, 4); i < n; i++) {
                const uint32_t b = SomeBlock(rng);
                // A block cannot be both bad and marked.
                if ((k == 0 && plan.marked.count(b)) || (k == 1 && plan.bad.count(b))) {
                    // A block that is already in the opposite set is dropped instead of drawn
                    // again. With block 5 marked by an earlier item, a "bad" item that draws 5 and
                    // 9 becomes "bad=9".
                    continue;
                }
                (k == 0 ? plan.bad : k == 1 ? plan.marked : plan.eraseFail).insert(b);
                values.push_back(Decimal(rng, b));
            }
            // If each drawn block was dropped, the item would read "bad=", which DefectItem lists
            // among the inputs to be refused, so "wp" takes its place.
            return values.empty() ? Wp() : Keyed(keys[k], List(values));
        }
        case 3:
        case 4: {
            const bool fail = Below(rng, 2) == 0;
            std::vector<std::string> values;
            for (uint64_t i = 0, n = 1 + Below(rng, 3); i < n; i++) {
                const uint32_t b = SomeBlock(rng), p = SomePage(rng);
                // The addresses of program-fail go into the plan and are asked back by CheckPlan.
                // Those of program-corrupt are not recorded, so for them the test is that the item
                // is accepted.
                if (fail) {
                    plan.programFail.insert({b, p});
                }
                values.push_back(Decimal(rng, b) + ":" + Decimal(rng, p));
            }
            return Keyed(fail ? "program-fail" : "program-corrupt", List(values));
        }
        case 5: {
            std::vector<std::string> values;
            for (uint64_t i = 0, n = 1 + Below(rng, 3); i < n; i++) {
                const uint32_t b = SomeBlock(rng), p = SomePage(rng), s = static_cast<uint32_t>(Below(rng, 4));
                // The map creates a sum of 0 for a new sector, and the reference lets the addition
                // below update it in place. With 4090 bits already set, room is 6 and the new
                // value is 1 to 6 bits; with 4096 set there is no room and the value is left out,
                // since a count of 0 is refused.
                uint32_t &sum = flipBits[{b, p, s}];
                const uint32_t room = 4096 - sum;
                if (room == 0) {
                    continue;
                }
                // In about one draw of twenty the sector is filled up to exactly 4096 bits, the
                // largest sum that must still be accepted. Otherwise 1 to 12 bits are taken, or
                // fewer if the sector has less room.
                const uint32_t bits = Chance(rng, 5) ? room : 1 + static_cast<uint32_t>(Below(rng, std::min(room, 12u)));
                sum += bits;
                values.push_back(Decimal(rng, b) + ":" + Decimal(rng, p) + ":" + std::to_string(s) + "x" +
                                 Decimal(rng, bits));
            }
            return values.empty() ? Wp() : Keyed("flip", List(values));
        }
        case 6: return Wp();
        case 7:
            plan.busy = true;
            return "busy";
        case 8: {
            static const std::vector<std::string> kinds = {"dma=read-error", "dma=addr-error", "fdma=mem-error"};
            const std::string &k = Pick(rng, kinds);
            // The table keeps key and value together so that only valid pairs are drawn; they are
            // split here so that Keyed can put blanks around the equals sign.
            const size_t eq = k.find('=');
            return Keyed(k.substr(0, eq), k.substr(eq + 1) + ":" + Decimal(rng, SomeCount(rng)));
        }
        default: {
            if (haveRandom) {
                return Wp();
            }
            haveRandom = true;
            static const std::vector<std::string> rates = {"0", "1", "0.5", "0.001", "1e-3", "0.25", "0.0", "1.0"};
            // Shifting a 64-bit number right by 0 to 63 gives seeds of many lengths, from a single
            // bit to the full width. Without the shift nearly all seeds would have 19 or 20
            // digits.
            return Keyed("random", std::to_string(rng() >> Below(rng, 64)) + ":" + Pick(rng, rates));
        }
        }
    }

    // An item with one known defect, and what the refusal must say.
    std::pair<std::string, std::vector<std::string>> DefectItem(bool *atEnd)
    {
        // Returns the item and the texts that its refusal must hold, with the reason last, because
        // CheckPlan quotes the last one when the plan is accepted. The flag atEnd tells the caller
        // that the item is wrong only in the light of the items before it and must go behind them.
        const std::string b = std::to_string(SomeBlock(rng)), p = std::to_string(SomePage(rng));
        // As the parser quotes an item: bytes outside printable ASCII, quotes and backslashes escaped.
        auto quote = [](const std::string &item) {
            std::string q = "fault plan item \"";
            for (unsigned char c : item) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                q += c < 0x20 || c >= 0x7F || c == '"' || c == '\\' ? std::string(buf) : std::string(1, static_cast<char>(c));
            }
            return q + "\"";
        };
        // The refusal has to quote the offending item as well as give the reason, so a parser that
        // blames a neighbouring item is caught.
        auto one = [&](const std::string &item, const std::string &why) {
            return std::pair<std::string, std::vector<std::string>>{item, {quote(item), why}};
        };
        // A random item behind another is refused for being the second, whatever else is wrong.
        auto random = [&](const std::string &item, const std::string &why) {
            *atEnd = true;
            return one(item, haveRandom ? "a plan takes one random item" : why);
        };
        *atEnd = false;
        switch (Below(rng, 20)) {
        case 0: return one("bad=" + std::to_string(1024 + Below(rng, 100000)), "is outside 0 to 1023");
        // The first value is valid and the second is one past the last block, which shows that the
        // range check covers the whole list and not just its start.
        case 1: return one("erase-fail=" + b + ",1024", "block 1024 is outside 0 to 1023");
        case 2: return one("program-fail=" + b + ":" + std::to_string(64 + Below(rng, 1000)), "is outside 0 to 63");
        case 3: return one("program-corrupt=" + b, "is not of the form BLOCK:PAGE");
        case 4: return one("flip=" + b + ":" + p + ":" + std::to_string(4 + Below(rng, 10)) + "x1", "is outside 0 to 3");
        case 5:
            // Both ends of the range 1 to 4096 are tried from outside: 0 and 4097.
            return Chance(rng, 50) ? one("flip=" + b + ":" + p + ":0x0", "bit count 0 is outside 1 to 4096")
                                   : one("flip=" + b + ":" + p + ":1x4097", "bit count 4097 is outside 1 to 4096");
        case 6: return one("flip=" + b + ":" + p + ":2", "is not of the form SECTORxBITS");
        case 7:
            return Chance(rng, 50) ? one("dma=read-error:0", "transfer count 0 is outside")
                                   : one("fdma=mem-error:1000000001", "transfer count 1000000001 is outside");
        case 8: {
            static const std::vector<std::string> rates = {"1.5", "-0.5", "nan", "inf", "", "x", "2", "1.0000001", "0x1"};
            return random("random=" + b + ":" + Pick(rng, rates), "is not a number from 0 to 1");
        }
        case 9: {
            static const std::vector<std::string> keys = {"frobnicate", "bads", "Bad", "BAD", "erase", "flip-all",
                                                          "rnd", "dmaa", "wp2", "program_fail"};
            return one(Pick(rng, keys) + "=" + b, "unknown fault");
        }
        case 10: {
            static const std::vector<std::string> items = {"wp=1", "busy=0", "wp="};
            return one(Pick(rng, items), "takes no value");
        }
        case 11: {
            static const std::vector<std::string> items = {"bad", "marked=", "program-fail", "flip=", "erase-fail"};
            return one(Pick(rng, items), "needs a list of values");
        }
        case 12: {
            // Forms that a lenient number conversion might take: a sign, a hex prefix, trailing
            // letters, a fraction, an empty place between two commas, an inner blank, and a digit
            // from outside ASCII.
            static const std::vector<std::string> values = {"+5", "0x10", "5a", "-1", "1.5", "5,,6", "5 6", "٣"};
            return one("bad=" + Pick(rng, values), "is not a decimal number");
        }
        // Gives 20 to 29 nines. The largest 64-bit number has 20 digits and starts with 1, so even
        // the shortest of these overflows 64 bits, and the parser must say so instead of wrapping
        // round.
        case 13: return one("bad=" + std::string(20 + Below(rng, 10), '9'), "is too large");
        case 14:
            return Chance(rng, 50) ? one("dma=write-error:1", "unknown controller DMA error")
                                   : one("fdma=addr-error:1", "unknown kind \"addr-error\"");
        case 15:
            // The refusal needs a random item in front of this one. If the plan has none yet, a
            // valid one is added here, which makes the returned item the second.
            if (!haveRandom) {
                items.push_back("random=1:0.5");
                haveRandom = true;
            }
            *atEnd = true;
            return one("random=2:0.25", "a plan takes one random item");
        case 16: {
            static const std::vector<std::string> items = {"dma=read-error", "random=5", "flip=1:2", "dma=5:1:2"};
            const std::string &item = Pick(rng, items);
            return item == "random=5" ? random(item, "is not of the form") : one(item, "is not of the form");
        }
        case 17: {
            // A plan-wide defect: no item to quote. The block is made bad unless it is already
            // marked, and the defect item gives it the other of the two.
            const uint32_t block = SomeBlock(rng);
            const bool marked = plan.marked.count(block) != 0;
            if (!marked && plan.bad.count(block) == 0) {
                items.push_back("bad=" + std::to_string(block));
            }
            *atEnd = true;
            return {(marked ? "bad=" : "marked=") + std::to_string(block),
                    {"block " + std::to_string(block) + " cannot be both bad and marked"}};
        }
        case 18: {
            // Two items for one sector whose flips add up to more than a sector's bits.
            const uint32_t block = SomeBlock(rng), page = SomePage(rng), sector = static_cast<uint32_t>(Below(rng, 4));
            // Tops the sector up to exactly 4096 bits and then returns an item of 1 to 97 more.
            // With 10 bits set so far, an item of 4086 is added, which is still valid; the last
            // item is then the one that crosses the limit, and it must be the one quoted, hence
            // atEnd.
            const uint32_t before = flipBits[{block, page, sector}];
            if (before < 4096) {
                items.push_back("flip=" + std::to_string(block) + ":" + std::to_string(page) + ":" +
                                std::to_string(sector) + "x" + std::to_string(4096 - before));
            }
            *atEnd = true;
            return one("flip=" + std::to_string(block) + ":" + std::to_string(page) + ":" + std::to_string(sector) +
                           "x" + std::to_string(1 + Below(rng, 97)),
                       "add up to more than 4096 bits");
        }
        // The seed is 2 to the power of 64, one more than a 64-bit number can hold.
        default: return random("random=18446744073709551616:0.1", "is too large");
        }
    }

    std::string Joined()
    {
        // A semicolon may stand before the first item and after the last. Valid plans are written
        // this way too, and may have no items, so the parser is expected to accept empty places
        // and a plan without content.
        std::string s = Chance(rng, 10) ? ";" : "";
        for (size_t i = 0; i < items.size(); i++) {
            s += (i ? Space(rng) + ";" + Space(rng) : Space(rng)) + items[i];
        }
        return s + (Chance(rng, 15) ? ";" : "") + Space(rng);
    }
};

// Turns one random choice of a mutation's byte into a byte: mostly the plan's own characters.
char MutantByte(std::mt19937_64 &rng)
{
    static const std::string alphabet = "0123456789;,:=x-. \tabdefgiklmnoprstuwy";
    const uint64_t r = Below(rng, 100);
    // Seventy percent of the bytes come from the alphabet of plans, twenty percent are printable
    // ASCII (0x20 to 0x7E), and ten percent are arbitrary values from 1 to 255. Bytes from the
    // alphabet keep a mutated plan close to a valid one, so that it gets further into the parser
    // than noise would.
    if (r < 70) {
        return alphabet[Below(rng, alphabet.size())];
    }
    if (r < 90) {
        return static_cast<char>(0x20 + Below(rng, 0x5F));
    }
    return static_cast<char>(1 + Below(rng, 255));
}

std::string Mutated(std::mt19937_64 &rng, std::string s)
{
    for (uint64_t n = 1 + Below(rng, 4); n > 0; n--) {
        // The position may equal the length, meaning the end of the text. Inserting, erasing and
        // taking a substring there are allowed, but replacing a character is not, so that case
        // checks first. The position is drawn anew for each edit because the length changes.
        const size_t at = static_cast<size_t>(Below(rng, s.size() + 1));
        switch (Below(rng, 6)) {
        case 0:
            if (at < s.size()) {
                s[at] = MutantByte(rng);
            }
            break;
        case 1:
            if (at < s.size()) {
                s.erase(at, 1);
            }
            break;
        case 2: s.insert(at, 1, MutantByte(rng)); break;
        case 3: {
            const size_t from = static_cast<size_t>(Below(rng, s.size() + 1));
            // Copies up to 11 characters to another place, which can repeat an item, a value or a
            // separator. The piece is a copy, so inserting it into the same string does not
            // disturb it.
            const std::string piece = s.substr(from, static_cast<size_t>(Below(rng, 12)));
            s.insert(at, piece);
            break;
        }
        case 4: s.erase(at, static_cast<size_t>(Below(rng, 6))); break;
        default:
            if (s.size() >= 2) {
                std::swap(s[static_cast<size_t>(Below(rng, s.size()))], s[static_cast<size_t>(Below(rng, s.size()))]);
            }
        }
    }
    return s;
}

}  // namespace

const char *KindName(Kind kind)
{
    switch (kind) {
    case Kind::PlanGrammar: return "plan-grammar";
    case Kind::PlanMutated: return "plan-mutated";
    case Kind::PlanRandom: return "plan-random";
    case Kind::NandImage: return "nand-image";
    case Kind::ProgramImage: return "program-image";
    case Kind::Symbols: return "symbols";
    case Kind::Arguments: return "arguments";
    case Kind::Outputs: return "outputs";
    }
    // Reached only for a value that is no enumerator. The switch has no default branch, so a
    // compiler that warns about unhandled enumerators will point here when a Kind is added.
    return "?";
}

std::vector<Kind> AllKinds()
{
    // Counts through the numeric values, so the Kind enumerators must run from 0 to kKinds - 1
    // without a gap, and kKinds must grow with them.
    std::vector<Kind> kinds;
    for (int k = 0; k < kKinds; k++) {
        kinds.push_back(static_cast<Kind>(k));
    }
    return kinds;
}

Plan GrammarPlan(std::mt19937_64 &rng, bool valid)
{
    // Writes zero to four valid items and, for a plan to be refused, one defect among them. The
    // builder fills in the plan's sets through its reference while the text grows, so the text and
    // the expectation come from the same draws.
    Plan plan;
    PlanBuilder b{rng, plan, {}, false, {}};
    for (uint64_t n = Below(rng, 5); n > 0; n--) {
        b.items.push_back(b.ValidItem());
    }
    if (valid) {
        plan.expect = Expect::Accept;
    } else {
        bool atEnd = false;
        auto [item, mention] = b.DefectItem(&atEnd);
        // A defect that stands on its own may go anywhere, including before the valid items, to
        // show that these do not hide it. One that depends on earlier items has to be last, since
        // the parser is expected to quote the item that completes the defect.
        const size_t at = atEnd ? b.items.size() : static_cast<size_t>(Below(rng, b.items.size() + 1));
        b.items.insert(b.items.begin() + static_cast<std::ptrdiff_t>(at), item);
        plan.expect = Expect::Refuse;
        plan.mention = std::move(mention);
    }
    plan.text = b.Joined();
    return plan;
}

Plan MutatedPlan(std::mt19937_64 &rng)
{
    // Takes just the text of a valid plan. The sets and the expectation of that plan are dropped,
    // because after the edits nobody knows whether it is still valid or what it means.
    Plan plan;
    plan.text = Mutated(rng, GrammarPlan(rng, true).text);
    return plan;
}

Plan RandomPlan(std::mt19937_64 &rng)
{
    Plan plan;
    // About three plans in a hundred have 1000 to 4999 bytes, the rest 0 to 120. The long ones try
    // the limit on the length of a refusal, which must hold however long the plan is.
    const size_t length = Chance(rng, 3) ? 1000 + Below(rng, 4000) : Below(rng, 121);
    const uint64_t mode = Below(rng, 3);
    for (size_t i = 0; i < length; i++) {
        // The mode is fixed for the whole plan: mostly plan characters, printable ASCII, or
        // arbitrary bytes including NUL.
        plan.text += mode == 0 ? MutantByte(rng)
                     : mode == 1 ? static_cast<char>(0x20 + Below(rng, 0x5F))
                                 : static_cast<char>(Below(rng, 256));
    }
    return plan;
}

PlanVerdict CheckPlan(const Plan &plan)
{
    // Parses the plan and compares the result with its expectation. A return means accepted and an
    // invalid_argument means refused; whether either is a violation depends on the plan. For a
    // plan without a known outcome both are fine, but a refusal must still be well formed.
    PlanVerdict v;
    const std::string shown = "plan \"" + Printable(plan.text) + "\": ";
    try {
        nand::Faults f = nand::Faults::Parse(plan.text);
        v.accepted = true;
        if (plan.expect == Expect::Refuse) {
            v.violation = shown + "accepted, but it has a defect (" + plan.mention.back() + ")";
        } else if (plan.expect == Expect::Accept) {
            // The bad and marked blocks and the two flags must match exactly. The erase and
            // program failures are looked up one by one for the addresses that the plan names.
            // Repeated values need no care, since the sets hold them once.
            bool same = f.BadBlocks() == plan.bad && f.MarkedBlocks() == plan.marked &&
                        f.WriteProtected() == plan.wp && f.Busy() == plan.busy;
            for (uint32_t b : plan.eraseFail) {
                same = same && f.EraseFails(b);
            }
            for (const auto &[b, p] : plan.programFail) {
                same = same && f.ProgramFails(b, p);
            }
            if (!same) {
                v.violation = shown + "parsed into something other than it says";
            }
        }
    } catch (const std::invalid_argument &e) {
        const std::string message = e.what();
        if (plan.expect == Expect::Accept) {
            // Holds for each refusal, expected or not: the message starts with "fault plan", has
            // no control byte and is at most 400 bytes long. The tool prints such a message as its
            // single line on stderr, so a raw newline from the plan would split it.
            v.violation = shown + "a valid plan was refused: " + Printable(message);
        } else if (message.rfind("fault plan", 0) != 0 || HasControlByte(message) || message.size() > 400) {
            v.violation = shown + "the refusal is not one plain line of at most 400 characters naming the plan: " +
                          Printable(message, 500);
        } else {
            for (const std::string &m : plan.mention) {
                if (message.find(m) == std::string::npos) {
                    v.violation = shown + "the refusal does not say \"" + m + "\": " + Printable(message);
                }
            }
        }
    } catch (const std::exception &e) {
        // The parser may refuse with invalid_argument and with nothing else. A std::out_of_range
        // from a number conversion, for example, is not derived from it and would end up here.
        v.violation = shown + "threw something other than invalid_argument: " + Printable(e.what());
    }
    return v;
}

ParserFigures FuzzParser(uint64_t seed, uint64_t count)
{
    // Runs the cases in one thread and takes the four sources in turn: a valid plan, a defective
    // one, a mutated one and a random one. Case 6, for instance, is a mutated plan, since 6 % 4 is
    // 2.
    ParserFigures figures;
    for (uint64_t n = 0; n < count; n++) {
        std::mt19937_64 rng(SplitMix(seed ^ SplitMix(n)));
        const Plan plan = n % 4 == 0   ? GrammarPlan(rng, true)
                          : n % 4 == 1 ? GrammarPlan(rng, false)
                          : n % 4 == 2 ? MutatedPlan(rng)
                                       : RandomPlan(rng);
        const PlanVerdict v = CheckPlan(plan);
        figures.cases++;
        (v.accepted ? figures.accepted : figures.refused)++;
        if (!v.violation.empty()) {
            figures.violations++;
            // Every violation is counted, but only the first 20 are kept as text, so that one
            // broad defect does not fill the memory and the log.
            if (figures.examples.size() < 20) {
                figures.examples.push_back("plan case " + std::to_string(n) + ": " + v.violation);
            }
        }
    }
    return figures;
}

// =====================================================================================================
// The host tool as a subprocess
// =====================================================================================================

namespace {

Bytes ReadAll(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened throws, which ends the
    // worker that asked; an empty file gives an empty result.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("hostfuzz: cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const Bytes &bytes)
{
    // An existing file is emptied first, so a case may write the same name twice and the later
    // content counts.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("hostfuzz: cannot write " + path);
    }
}

void WriteText(const std::string &path, const std::string &text) { WriteAll(path, Bytes(text.begin(), text.end())); }

// A file of `size` bytes that takes no disk space: what matters to the checks is the size.
void Sparse(const std::string &path, uint64_t size)
{
    // Extending a new file with ftruncate leaves a hole that reads as zeros. NAND images of the
    // full size and program images of up to about a gigabyte are made this way without writing
    // their bytes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("hostfuzz: cannot make " + path);
    }
    close(fd);
}

// An old modification time, so that a rewrite within the same second still shows.
void MakeOld(const std::string &path)
{
    // Both times are set to one fixed moment long past. With the no-follow flag a symbolic link
    // would itself be changed and not the file behind it.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

uint32_t Le32(const Bytes &b, size_t at)
{
    // Reads four bytes without a bounds check, so the buffer must reach at least to at + 3. Each
    // byte is widened to 32 bits before the shift, as a plain int would overflow for a top byte of
    // 0x80 or more.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

void SetLe32(Bytes &b, size_t at, uint32_t v)
{
    // Writes in place and does not grow the buffer: the four bytes from the given offset on must
    // already exist.
    for (int i = 0; i < 4; i++) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// ---- Snapshots: what a refused run must leave as it was ----

struct FileState {
    // Two states are equal when all fields are, so a run that rewrites a file with the same bytes
    // still shows through its times. The access time is not recorded, because reading a file is no
    // change.
    mode_t mode = 0;
    off_t size = 0;
    // The change time also moves on a chmod or when the modification time is set back, neither of
    // which the content or the modification time would show.
    int64_t mtimeNs = 0, ctimeNs = 0;
    // A file that was replaced by renaming another over it gets a different inode number, even if
    // name and content are the same.
    ino_t ino = 0;
    uint64_t hash = 0;  // FNV-1a of a regular file's bytes, up to 8 MiB
    std::string link;
    bool operator==(const FileState &) const = default;
};
using Snapshot = std::map<std::string, FileState>;

uint64_t Fnv(const std::string &path)
{
    // The last block of a file is usually short: read then fails but gcount is above 0, so both
    // conditions are needed. For 70000 bytes the first read gives 65536 and succeeds, the second
    // gives 4464 and fails, and the third gives 0 and ends the loop.
    uint64_t h = 0xCBF29CE484222325ull;
    std::ifstream in(path, std::ios::binary);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); i++) {
            h = (h ^ static_cast<uint8_t>(buf[i])) * 0x100000001B3ull;
        }
    }
    return h;
}

void Walk(const std::string &path, Snapshot &snap)
{
    // Records the path itself and, for a directory, all that can be listed below it. lstat
    // describes a symbolic link and not its target, so links are not followed and a link that
    // leads back up cannot cause endless recursion.
    struct stat st;
    // A path that does not exist leaves no entry. Changed then reports it as created or removed if
    // the other snapshot has it.
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    FileState s;
    s.mode = st.st_mode;
    s.size = st.st_size;
    s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.ino = st.st_ino;
    // Reading a full NAND image twice per case would be slow. Files above 8 MiB keep a hash of 0
    // and are compared by size, times, inode and mode.
    if (S_ISREG(st.st_mode) && st.st_size <= (8 << 20)) {
        s.hash = Fnv(path);
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        s.link = fs::read_symlink(path, ec).string();
    }
    snap[path] = s;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    Walk(path + "/" + name, snap);
                }
            }
            closedir(d);
        }
    }
}

std::vector<std::string> Changed(const Snapshot &before, const Snapshot &after)
{
    // Each entry is the path, a space and the kind of change in parentheses. Judge cuts the path
    // off at the last " (" and looks for "(changed)" at the end, so this form must not be altered
    // in one place alone.
    std::vector<std::string> changed;
    for (const auto &[path, state] : after) {
        auto it = before.find(path);
        if (it == before.end()) {
            changed.push_back(path + " (created)");
        } else if (!(it->second == state)) {
            changed.push_back(path + " (changed)");
        }
    }
    for (const auto &[path, state] : before) {
        if (after.count(path) == 0) {
            changed.push_back(path + " (removed)");
        }
    }
    return changed;
}

// ---- One run of the tool ----

struct Outcome {
    // The status is meaningful only when exited is true and the signal only when the child was
    // killed by one. After a timeout both stay at their defaults and timedOut alone is set.
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool timedOut = false;
    std::string out, err;
};

// A child holds a copy of every descriptor of this process until it has exec'd; one holding the
// lock of a locked case would keep that lock after the case. While a worker holds a lock, no other
// worker starts a child (posix_spawn returns once the child has exec'd).
std::shared_mutex spawnGate;

// Runs the tool once in the given directory and waits for its end or the time limit. Output goes
// to files and not to pipes, so a child that prints a lot cannot block on a full pipe while this
// side just polls. The caller passes gateHeld if it already holds the spawn gate exclusively,
// since locking it again in the same thread would deadlock.
Outcome Spawn(const Setup &setup, const std::vector<std::string> &args, const std::string &cwd,
              const std::string &outPath, const std::string &errPath, bool gateHeld)
{
    std::vector<std::string> all = {setup.tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of the list above, so that list must not change until the
    // child has started. The terminating null pointer is required by posix_spawn.
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions are carried out in the order they were added. The output files are therefore
    // opened before the change of directory, from the fuzzer's own directory, while relative names
    // in the arguments are looked up in the case directory. The tool's own path is also resolved
    // after the change, so it should be absolute.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    std::shared_lock<std::shared_mutex> gate(spawnGate, std::defer_lock);
    // Ordinary starts share the gate and can overlap with each other. They wait only while another
    // worker holds it exclusively for a locked case.
    if (!gateHeld) {
        gate.lock();
    }
    const int err = posix_spawn(&pid, setup.tool.c_str(), &fa, nullptr, argv.data(), environ);
    if (gate.owns_lock()) {
        gate.unlock();
    }
    posix_spawn_file_actions_destroy(&fa);
    Outcome o;
    // posix_spawn returns the error number itself and does not use errno. Failing to start the
    // tool is a problem of the setup, not a finding, so it throws.
    if (err != 0) {
        throw std::runtime_error("hostfuzz: cannot start " + setup.tool + ": " + std::strerror(err));
    }
    const auto start = std::chrono::steady_clock::now();
    int wstatus = 0;
    // Polls with growing pauses of 1, 2, 4, 8, 16 and then 20 milliseconds. Short runs are noticed
    // quickly, and long ones cost little processor time. A blocking wait could not keep the time
    // limit.
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            break;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > setup.timeoutSeconds) {
            kill(pid, SIGKILL);  // the child this call started
            // After the kill a blocking wait reaps the child. It leaves no zombie behind, and the
            // output files are no longer written when they are read below.
            waitpid(pid, &wstatus, 0);
            o.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    // After a timeout the wait status just tells of the SIGKILL sent here. It is left out so that
    // the judge reports the time limit and not a signal.
    if (!o.timedOut) {
        o.exited = WIFEXITED(wstatus);
        o.status = o.exited ? WEXITSTATUS(wstatus) : -1;
        o.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    const Bytes out = ReadAll(outPath), errText = ReadAll(errPath);
    o.out.assign(out.begin(), out.end());
    o.err.assign(errText.begin(), errText.end());
    return o;
}

// ---- Cases ----

struct Firmware {
    // Read once and shared by all worker threads without a lock, so it must stay unchanged. Cases
    // that damage an image or an ELF work on a copy.
    Bytes bin, elf;
    size_t segmentOffset = 0;  // where the ELF holds its loadable bytes
};

// One command line with the files it needs, which CaseMaker has already written to disk, and what
// the judge is to expect of the run.
struct Case {
    Kind kind = Kind::Arguments;
    std::string what;
    std::vector<std::string> args;
    // With Either, both a refusal and a run are fine, but the judge's other rules still hold. In
    // particular a refusal must contain the texts in mention.
    Expect expect = Expect::Refuse;
    std::vector<std::string> mention;  // texts the refusal line must hold
    // Worker::Run takes the lock before the start and drops it once the tool has ended. Empty for
    // the cases that need no lock.
    std::string lock;                  // a file held locked while the tool runs
    std::set<std::string> mayChange;   // absolute paths an accepted run may write
    std::string json;                  // absolute; read back after an accepted run
    std::string trace;
};

// The options of one command line; shown in any order, as "--opt value" or "--opt=value".
class Options {
public:
    void Set(const std::string &name, const std::string &value)
    {
        // Removing earlier entries first means that an option set twice appears once, with the
        // last value. A case can thus overrule what GoodImage chose before it.
        Erase(name);
        opts_.push_back({name, value});
    }
    void Add(const std::string &name, const std::string &value) { opts_.push_back({name, value}); }
    bool Has(const std::string &name) const
    {
        return std::any_of(opts_.begin(), opts_.end(), [&](const auto &o) { return o.first == name; });
    }
    void Erase(const std::string &name)
    {
        opts_.erase(std::remove_if(opts_.begin(), opts_.end(), [&](const auto &o) { return o.first == name; }),
                    opts_.end());
    }
    std::vector<std::string> Flatten(std::mt19937_64 &rng) const
    {
        std::vector<std::pair<std::string, std::string>> order = opts_;
        // The tool must take its options in any order, while the command "run" stays first. How
        // std::shuffle uses the generator is up to the standard library, so repeating a case
        // exactly needs the same library.
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::string> args = {"run"};
        for (const auto &[name, value] : order) {
            // A value that starts with '-' would be taken for an option: it goes behind '='.
            if (value.empty() || value[0] == '-' || Chance(rng, 30)) {
                // An empty value takes this form as well: the empty file name of ArgumentsCase is
                // passed as "--json=", for instance.
                args.push_back(name + "=" + value);
            } else {
                args.push_back(name);
                args.push_back(value);
            }
        }
        return args;
    }

private:
    std::vector<std::pair<std::string, std::string>> opts_;
};

// Builds one case from random draws: it writes the input files into the case directory, gathers
// the options and states the expected outcome. The generator and the firmware are held by
// reference and must outlive it. The NAND image comes through a function because making that file
// is costly, so it is made only when a case asks for it.
class CaseMaker {
public:
    CaseMaker(std::mt19937_64 &rng, const Firmware &fw, const std::string &dir, const std::function<std::string()> &nand)
        : rng_(rng), fw_(fw), dir_(dir), workerNand_(nand)
    {
    }

    Case Make(Kind kind)
    {
        // Clears what an earlier call left, then lets the routine for the kind fill in the files,
        // options and expectation. Further options are added last, and then the command line is
        // laid out.
        argsSet_ = false;
        c_ = Case();
        c_.kind = kind;
        opts_ = Options();
        switch (kind) {
        case Kind::PlanGrammar: PlanCase(GrammarPlan(rng_, Chance(rng_, 50))); break;
        case Kind::PlanMutated: PlanCase(MutatedPlan(rng_)); break;
        case Kind::PlanRandom: PlanCase(RandomPlan(rng_)); break;
        case Kind::NandImage: NandCase(); break;
        case Kind::ProgramImage: ProgramCase(); break;
        case Kind::Symbols: SymbolsCase(); break;
        case Kind::Arguments: ArgumentsCase(); break;
        case Kind::Outputs: OutputsCase(); break;
        }
        // Cases that test the command line itself have already built it, some of them with faults
        // that Options cannot express. Laying it out again would wipe these out.
        if (!argsSet_) {
            Decorate();
            c_.args = opts_.Flatten(rng_);
            argsSet_ = true;
        }
        return c_;
    }

private:
    // The tool runs in the case directory, so a relative name there and the absolute path here
    // mean the same file. An empty name stays empty.
    std::string Abs(const std::string &name) const { return name.empty() || name[0] == '/' ? name : dir_ + "/" + name; }
    void Put(const std::string &name, const Bytes &bytes) { WriteAll(Abs(name), bytes); }
    void Refuse(const std::string &what, std::vector<std::string> mention)
    {
        c_.what = what;
        c_.expect = Expect::Refuse;
        c_.mention = std::move(mention);
    }
    void Accept(const std::string &what)
    {
        c_.what = what;
        c_.expect = Expect::Accept;
    }

    // A good program image: beside its ELF, with --symbols, or alone. Returns the image's name.
    std::string GoodImage(int mode = -1)
    {
        // Mode 0 puts the ELF beside the image, where the tool finds it by name; mode 1 passes it
        // with --symbols; mode 2 gives no ELF, and the tool then notes this on stderr, which the
        // judge lets pass. Without an argument the mode is drawn.
        if (mode < 0) {
            mode = static_cast<int>(Below(rng_, 3));
        }
        if (mode == 0) {
            Put("fwprog.bin", fw_.bin);
            Put("fwprog.elf", fw_.elf);
            opts_.Set("--image", "fwprog.bin");
            return image_ = "fwprog.bin";
        }
        Put("prog.bin", fw_.bin);
        if (mode == 1) {
            Put("symbols.elf", fw_.elf);
            opts_.Set("--symbols", "symbols.elf");
        }
        opts_.Set("--image", "prog.bin");
        return image_ = "prog.bin";
    }

    // Further options that are right in themselves: for a refused case they show that nothing
    // is created or touched; for an accepted one, that only they are written.
    void Decorate()
    {
        // Either counts as accepted here, since such a case may run and create files. An option
        // that the case has set itself is left as it is.
        const bool accepted = c_.expect != Expect::Refuse;
        if (!opts_.Has("--nand")) {
            const uint64_t r = Below(rng_, 100);
            // A refused run must not create the new image, so this is tried in 40 percent of those
            // cases. An accepted run really writes the whole image, so there it is 2 percent. The
            // draws from there up to 60 take the worker's existing image, and the rest pass no
            // --nand.
            if (r < (accepted ? 2u : 40u)) {
                opts_.Set("--nand", "new.nand");
                c_.mayChange.insert(Abs("new.nand"));
            } else if (r < 60) {
                opts_.Set("--nand", workerNand_());
                c_.mayChange.insert(workerNand_());
            }
        }
        if (!opts_.Has("--json")) {
            const uint64_t r = Below(rng_, 100);
            if (r < 30) {
                opts_.Set("--json", "run.json");
                c_.json = Abs("run.json");
            } else if (r < 50) {
                // An earlier summary is already in place. A refused run has to leave its bytes and
                // its old time alone; an accepted one has to replace it with JSON that carries the
                // new exit status.
                WriteText(Abs("old.json"), "{\"from\": \"an earlier run\"}\n");
                MakeOld(Abs("old.json"));
                opts_.Set("--json", "old.json");
                c_.json = Abs("old.json");
            }
        }
        if (!opts_.Has("--trace")) {
            const uint64_t r = Below(rng_, 100);
            if (r < 12) {
                opts_.Set("--trace", "bus.trace");
                c_.trace = Abs("bus.trace");
            } else if (r < 20) {
                WriteText(Abs("old.trace"), "W 0x00000000 0x00000000 4\n");
                MakeOld(Abs("old.trace"));
                opts_.Set("--trace", "old.trace");
                c_.trace = Abs("old.trace");
            }
        }
        if (!opts_.Has("--faults") && Chance(rng_, 30)) {
            // The plan is valid, so it cannot turn an accepted case into a refused one. It may
            // still make the run itself fail, which the judge allows for.
            opts_.Set("--faults", GrammarPlan(rng_, true).text);
        }
        // Both names may be empty when the option was not given. The empty string in the set does
        // no harm, because no changed file has an empty path.
        c_.mayChange.insert(c_.json);
        c_.mayChange.insert(c_.trace);
    }

    void PlanCase(const Plan &plan)
    {
        GoodImage();
        std::string text = plan.text;
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());  // argv cannot hold NUL
        opts_.Set("--faults", text);
        // The tool must decide as the parser does; the parser's own verdict is judged in process.
        bool parses = true;
        try {
            // The text is parsed again after the NUL bytes were removed, since their removal may
            // change the verdict. The expectation thus follows the exact text that the tool
            // receives.
            nand::Faults::Parse(text);
        } catch (const std::exception &) {
            parses = false;
        }
        if (parses) {
            Accept("plan accepted by the parser");
        } else {
            std::vector<std::string> mention = {"--faults: fault plan"};
            // Only a plan built with a known defect can say which words to expect. For mutated and
            // random plans the common beginning of the message is all that can be asked.
            if (plan.expect == Expect::Refuse) {
                mention.insert(mention.end(), plan.mention.begin(), plan.mention.end());
            }
            Refuse("plan refused by the parser", mention);
        }
    }

    void NandCase()
    {
        // The program image is good in each of these cases, so that a refusal can come only from
        // the NAND file or from the way it is named.
        GoodImage();
        const std::string name = "flash.nand";
        const uint64_t kImage = nand::kImageBytes;
        switch (Below(rng_, 16)) {
        case 0:
        case 1: {
            static const std::vector<uint64_t> sizes = {0, 1, 2111, 2112, 4096, kImage / 2, kImage + 1,
                                                        kImage + 2112, 2 * kImage};
            const uint64_t size = Chance(rng_, 70) ? Pick(rng_, sizes) : Below(rng_, 2 * kImage);
            // A random size could happen to be the right one, and the image would then be
            // accepted. One byte is added in that case to keep the expectation true.
            Sparse(Abs(name), size == kImage ? size + 1 : size);
            opts_.Set("--nand", name);
            Refuse("nand of the wrong size", {"NAND image flash.nand", "bytes, but an image of this device is"});
            break;
        }
        case 2: {
            // Cut short: whole pages or a part of one missing.
            const uint64_t cut = Chance(rng_, 50) ? nand::kPageBytes * (1 + Below(rng_, 64)) : 1 + Below(rng_, 2111);
            Sparse(Abs(name), kImage - cut);
            opts_.Set("--nand", name);
            Refuse("truncated nand", {"NAND image flash.nand", "bytes, but an image of this device is"});
            break;
        }
        case 3: {
            static const std::vector<std::string> dirs = {"flash.nand", ".", "sub/dir"};
            const std::string d = Pick(rng_, dirs);
            fs::create_directories(Abs(d));
            opts_.Set("--nand", Chance(rng_, 50) ? d : Abs(d));
            Refuse("nand is a directory", {"NAND image", "is a directory"});
            break;
        }
        case 4: {
            static const std::vector<mode_t> modes = {0444, 0400, 0555, 0};
            // The size is right, so that the file mode is the one thing left to refuse.
            Sparse(Abs(name), kImage);
            chmod(Abs(name).c_str(), Pick(rng_, modes));
            opts_.Set("--nand", name);
            Refuse("read-only nand", {"NAND image flash.nand", "read-only"});
            break;
        }
        case 5:
        case 6:
            // Names the worker's image as the file to be locked. Worker::Run holds the lock during
            // the run, as another board using the image would.
            c_.lock = workerNand_();
            opts_.Set("--nand", c_.lock);
            Refuse("nand locked by a run in progress", {"NAND image", "in use by another board"});
            break;
        case 7:
            mkfifo(Abs(name).c_str(), 0644);
            opts_.Set("--nand", name);
            Refuse("nand is a FIFO", {"NAND image flash.nand", "not a regular file"});
            break;
        case 8:
            fs::create_symlink("nowhere.nand", Abs(name));
            opts_.Set("--nand", name);
            Refuse("nand is a dangling link", {"NAND image flash.nand", "symbolic link"});
            break;
        case 9:
            opts_.Set("--nand", "no/such/dir/flash.nand");
            Refuse("nand in a missing directory", {"NAND image no/such/dir/flash.nand", "does not exist"});
            break;
        case 10:
            // Uses the program image, a regular file, as if it were a directory, which the system
            // answers with "Not a directory". GoodImage must have run before, as it sets the name.
            opts_.Set("--nand", image_ + "/flash.nand");
            Refuse("nand below a file", {"NAND image", "Not a directory"});
            break;
        case 11:
            fs::create_directories(Abs("ro"));
            // No file can be created in this directory. RemoveTree gives the owner the write
            // permission back before it deletes the case.
            chmod(Abs("ro").c_str(), 0555);
            opts_.Set("--nand", "ro/flash.nand");
            Refuse("new nand in a read-only directory", {"NAND image ro/flash.nand", "read-only"});
            break;
        case 12:
            opts_.Set("--nand", Chance(rng_, 50) ? "/dev/null" : "newdir/");
            Refuse("nand is a device or names a directory", {"NAND image"});
            break;
        case 13:
            // A write through the link shows at its target, so the target is what may change. The
            // link itself is not in that set: replacing it by a regular file would count as a
            // violation.
            fs::create_symlink(workerNand_(), Abs(name));
            opts_.Set("--nand", name);
            c_.mayChange.insert(workerNand_());
            Accept("nand through a link to a good image");
            break;
        case 14:
            opts_.Set("--nand", workerNand_());
            c_.mayChange.insert(workerNand_());
            Accept("good existing nand");
            break;
        default:
            if (Chance(rng_, 20)) {  // 138 MB made: now and then
                opts_.Set("--nand", name);
                c_.mayChange.insert(Abs(name));
                Accept("new nand");
            } else {
                opts_.Set("--nand", workerNand_());
                c_.mayChange.insert(workerNand_());
                Accept("good existing nand");
            }
        }
    }

    void ProgramCase()
    {
        const Bytes &bin = fw_.bin;
        auto beside = [&](const Bytes &image) {  // the image, with the good ELF beside it or as --symbols
            if (Chance(rng_, 50)) {
                Put("fwprog.bin", image);
                Put("fwprog.elf", fw_.elf);
                opts_.Set("--image", "fwprog.bin");
            } else {
                Put("prog.bin", image);
                Put("symbols.elf", fw_.elf);
                opts_.Set("--image", "prog.bin");
                opts_.Set("--symbols", "symbols.elf");
            }
        };
        auto alone = [&](const Bytes &image) {
            Put("prog.bin", image);
            opts_.Set("--image", "prog.bin");
        };
        switch (Below(rng_, 16)) {
        case 0:
            Chance(rng_, 50) ? beside({}) : alone({});
            Refuse("empty image", {"--image", "is empty"});
            break;
        case 1:
        case 2: {
            // Gives 1 to size - 1 bytes, so the image is neither empty, which has its own message,
            // nor complete.
            const size_t length = 1 + static_cast<size_t>(Below(rng_, bin.size() - 1));
            beside(Bytes(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(length)));
            Refuse("truncated image, ELF at hand", {"--image", "is truncated: " + std::to_string(length) + " bytes"});
            break;
        }
        case 3: {
            // Without an ELF only the vectors and host words tell: a cut inside them is refused, a
            // longer one may run what is left.
            const size_t length = 1 + static_cast<size_t>(Below(rng_, 0x240));
            alone(Bytes(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(length)));
            // The message "too short" is expected for up to 0x63 bytes. From 0x64 on the words
            // that can be checked at 0x40 and 0x50 are all present, and the tool may start what is
            // left.
            if (length < 0x64) {
                Refuse("image cut inside its vectors", {"--image prog.bin", "too short for a program image"});
            } else {
                c_.what = "image cut behind its vectors, no ELF";
                c_.expect = Expect::Either;
                c_.mention = {"--image prog.bin"};
            }
            break;
        }
        case 4: {
            Bytes padded = bin;
            // Adds 1 to 5000 bytes of 0x00 or 0xFF. Both look like harmless padding, but the image
            // must still be refused, because its length differs from what the ELF says.
            padded.resize(bin.size() + 1 + Below(rng_, 5000), Chance(rng_, 50) ? 0 : 0xFF);
            beside(padded);
            Refuse("image longer than its ELF", {"--image", "longer than the " + std::to_string(bin.size())});
            break;
        }
        case 5: {
            Bytes changed = bin;
            const size_t at = static_cast<size_t>(Below(rng_, bin.size()));
            // The mask is 1 to 255 and not 0, so the byte is sure to differ. The refusal must name
            // the position with eight hex digits: a change at 420 is reported as 0x000001A4.
            changed[at] ^= static_cast<uint8_t>(1 + Below(rng_, 255));
            beside(changed);
            char offset[24];
            std::snprintf(offset, sizeof offset, "0x%08zX", at);
            Refuse("image with a byte unlike its ELF's", {"--image", "at offset " + std::string(offset)});
            break;
        }
        case 6: {
            Bytes noise(1 + Below(rng_, 8192));
            for (uint8_t &b : noise) {
                b = static_cast<uint8_t>(rng_());
            }
            Chance(rng_, 70) ? alone(noise) : beside(noise);
            // Which check refuses the bytes depends on their length and on whether an ELF is at
            // hand, so no particular reason is asked for.
            Refuse("random bytes", {"--image"});
            break;
        }
        case 7: {
            std::string text;
            while (text.size() < 200 + Below(rng_, 2000)) {
                text += "bst=images/bst.img; a line of text that is no program\n";
            }
            alone(Bytes(text.begin(), text.end()));
            Refuse("a text file", {"--image prog.bin", "not a program image"});
            break;
        }
        case 8:
            Put("fwprog.elf", fw_.elf);
            opts_.Set("--image", "fwprog.elf");
            Refuse("the ELF given as the image", {"--image fwprog.elf", "is an ELF file"});
            break;
        case 9: {
            Bytes img(256 + Below(rng_, 4096), 0x5A);
            SetLe32(img, 0x18, 0xA324EB90);
            alone(img);
            Refuse("a headered payload image", {"--image prog.bin", "headered payload image"});
            break;
        }
        case 10: {
            // A vector or host word made plainly wrong.
            Bytes img = bin;
            static const std::vector<std::pair<uint32_t, uint32_t>> words = {
                {0x00, 0x00000000}, {0x00, 0xEAFFFFFE}, {0x00, 0xE320F000}, {0x04, 0x00000000},
                {0x10, 0xEA7FFFFF}, {0x18, 0xE51FFFFF}, {0x1C, 0x00000000}, {0x40, 0x00100000},
                {0x40, 0x02000000}, {0x40, 0x01F50001}, {0x40, 0xFFFFFFFF}, {0x50, 0x000FFFF0},
                {0x50, 0x01FF0004}, {0x50, 0x01F50000}};
            const auto &[at, value] = Pick(rng_, words);
            // One word is replaced and the rest of the image stays good, so the refusal shows that
            // this single word is checked. No ELF is given, because comparing with it would find
            // the difference first.
            SetLe32(img, at, value);
            alone(img);
            Refuse("a wrong vector or host word", {"--image prog.bin", "is not a program image"});
            break;
        }
        case 11: {
            Bytes img = bin;
            static const std::vector<uint32_t> words = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x40, 0x50};
            // The random value may happen to be one that the tool accepts, so both outcomes are
            // allowed.
            SetLe32(img, Pick(rng_, words), static_cast<uint32_t>(rng_()));
            alone(img);
            c_.what = "a random vector or host word";
            c_.expect = Expect::Either;
            c_.mention = {"--image prog.bin"};
            break;
        }
        case 12: {
            static const std::vector<std::string> what = {"dir", "fifo", "missing", "large"};
            const std::string w = Pick(rng_, what);
            if (w == "dir") {
                fs::create_directories(Abs("prog.bin"));
                Refuse("image is a directory", {"--image prog.bin", "is a directory"});
            } else if (w == "fifo") {
                mkfifo(Abs("prog.bin").c_str(), 0644);
                Refuse("image is a FIFO", {"--image prog.bin", "not a regular file"});
            } else if (w == "missing") {
                Refuse("image missing", {"--image prog.bin", "no such file"});
            } else {
                // The smallest size drawn is 0x01F00001 bytes and the largest is about a gigabyte
                // more. The tool should refuse by the size alone.
                Sparse(Abs("prog.bin"), 0x01F00001 + Below(rng_, 1u << 30));
                Refuse("image larger than DRAM", {"--image prog.bin", "bytes of DRAM from the load address"});
            }
            opts_.Set("--image", "prog.bin");
            break;
        }
        default:
            GoodImage();
            Accept("good image");
        }
    }

    // The ELF as a mutation leaves it, given as --symbols or found beside the image.
    void WithElf(const Bytes &elf, bool asSymbols)
    {
        // The program image is the good one in both forms, so the ELF alone decides the outcome.
        if (asSymbols) {
            Put("prog.bin", fw_.bin);
            Put("symbols.elf", elf);
            opts_.Set("--image", "prog.bin");
            opts_.Set("--symbols", "symbols.elf");
        } else {
            Put("fwprog.bin", fw_.bin);
            Put("fwprog.elf", elf);
            opts_.Set("--image", "fwprog.bin");
        }
    }

    static bool Rename(Bytes &elf, const std::string &symbol)
    {
        // Names in an ELF string table end with a NUL, and the NUL in front is the end of the name
        // before. Searching with both finds the whole name and not a longer one that merely
        // contains it.
        const std::string needle = std::string(1, '\0') + symbol + std::string(1, '\0');
        bool any = false;
        for (auto it = elf.begin(); (it = std::search(it, elf.end(), needle.begin(), needle.end())) != elf.end();) {
            it[1] = 'Y';  // "YorvHalt": the name is gone, the table stays well formed
            any = true;
            // Moves to the NUL that ends this name, as it may also be the one in front of the
            // next. For "ZorvHalt" the search text has 10 bytes and the step is 9.
            it += static_cast<std::ptrdiff_t>(needle.size() - 1);
        }
        return any;
    }

    void SymbolsCase()
    {
        const bool asSymbols = Chance(rng_, 60);
        // The refusal must name the ELF in the way it was given: by its option, or as the file
        // found beside the image.
        const std::string role = asSymbols ? "--symbols symbols.elf" : "ELF beside the image fwprog.elf";
        Bytes elf = fw_.elf;
        switch (Below(rng_, 10)) {
        case 0:
        case 1: {
            static const std::vector<std::vector<std::string>> sets = {
                {"ZorvNonOS_UartPrintf"}, {"ZorvHalt"}, {"ZorvNonOS_UartPrintf", "ZorvHalt"}};
            const auto &names = Pick(rng_, sets);
            for (const std::string &n : names) {
                Rename(elf, n);
            }
            WithElf(elf, asSymbols);
            // When both symbols are missing, naming the first of them is enough.
            Refuse("ELF without the console symbols", {role, "has no function symbol", names.front()});
            break;
        }
        case 2: {
            const size_t length = 1 + static_cast<size_t>(Below(rng_, elf.size() - 1));
            elf.resize(length);
            WithElf(elf, asSymbols);
            Refuse("truncated ELF", {role});
            break;
        }
        case 3: {
            static const std::vector<std::string> what = {"bin", "noise", "text", "empty"};
            const std::string w = Pick(rng_, what);
            Bytes other = w == "bin" ? fw_.bin : Bytes();
            if (w == "noise") {
                other.resize(1 + Below(rng_, 4096));
                for (uint8_t &b : other) {
                    b = static_cast<uint8_t>(rng_());
                }
            } else if (w == "text") {
                const std::string t = "not an ELF at all\n";
                other.assign(t.begin(), t.end());
            }
            WithElf(other, asSymbols);
            Refuse("not an ELF", {role, w == "empty" ? "is empty" : "not an ELF file"});
            break;
        }
        case 4: {
            // The header made to say another machine, class, byte order or file type.
            static const std::vector<std::pair<size_t, uint8_t>> edits = {{18, 3}, {18, 0x28 ^ 0xFF}, {4, 2},
                                                                          {5, 2},  {16, 1}, {16, 3}};
            const auto &[at, value] = Pick(rng_, edits);
            // By the ELF standard byte 4 holds the class, byte 5 the byte order, byte 16 the low
            // byte of the file type and byte 18 that of the machine. One of them is changed, and
            // the rest of the file stays well formed.
            elf[at] = value;
            WithElf(elf, asSymbols);
            Refuse("ELF of another kind", {role});
            break;
        }
        case 5: {
            // Changes one byte inside the loadable part, so the ELF stays valid but no longer
            // matches the image. That must be reported as two different builds and not as a broken
            // ELF.
            elf[fw_.segmentOffset + Below(rng_, fw_.bin.size())] ^= static_cast<uint8_t>(1 + Below(rng_, 255));
            WithElf(elf, asSymbols);
            Refuse("ELF of another build", {"--image", "the image and the ELF are not of one build"});
            break;
        }
        case 6:
        case 7: {
            // Damage anywhere in the headers: whatever libelf makes of it, a clean refusal or a run.
            for (uint64_t n = 1 + Below(rng_, 4); n > 0; n--) {
                // Covers the first 116 bytes: the ELF header of 52 bytes and the space of two
                // program headers of 32 bytes each. A byte may be overwritten with its old value,
                // which is one more reason why both outcomes are allowed.
                elf[Below(rng_, 52 + 2 * 32)] = static_cast<uint8_t>(rng_());
            }
            WithElf(elf, asSymbols);
            c_.what = "ELF with damaged headers";
            c_.expect = Expect::Either;
            c_.mention = {"fwprog-host: "};
            break;
        }
        case 8: {
            static const std::vector<std::string> what = {"dir", "missing", "fifo"};
            const std::string w = Pick(rng_, what);
            Put("prog.bin", fw_.bin);
            opts_.Set("--image", "prog.bin");
            opts_.Set("--symbols", "symbols.elf");
            // For "missing" nothing is created, so the option names a file that does not exist.
            if (w == "dir") {
                fs::create_directories(Abs("symbols.elf"));
            } else if (w == "fifo") {
                mkfifo(Abs("symbols.elf").c_str(), 0644);
            }
            Refuse("--symbols is no file", {"--symbols symbols.elf"});
            break;
        }
        default:
            WithElf(elf, asSymbols);
            Accept("good ELF");
        }
    }

    void ArgumentsCase()
    {
        static const std::vector<std::string> names = {"--image", "--symbols", "--nand", "--faults", "--json", "--trace"};
        // Modes 0 and 1 both provide an ELF, beside the image or through --symbols.
        GoodImage(static_cast<int>(Below(rng_, 2)));
        switch (Below(rng_, 14)) {
        case 0: {
            static const std::vector<std::vector<std::string>> lines = {
                {}, {"run"}, {"run", "--faults", "wp"}, {"--image", "fwprog.bin"}, {"--image", "fwprog.bin", "run"},
                {"frob"}, {"RUN", "--image", "fwprog.bin"}, {"run", "run"}, {"", "--image", "fwprog.bin"}};
            c_.args = Pick(rng_, lines);
            argsSet_ = true;
            Refuse("no command or no image", {"fwprog-host: "});
            break;
        }
        case 1: {
            // An option twice, with values that are right each alone.
            const std::string &n = Pick(rng_, names);
            // The further options are added first, so that the test below sees whether the chosen
            // one is already there.
            Decorate();
            c_.args = opts_.Flatten(rng_);
            argsSet_ = true;
            const std::string value = n == "--image"     ? "fwprog.bin"
                                      : n == "--symbols" ? "fwprog.elf"
                                      : n == "--faults"  ? "wp"
                                      : n == "--nand"    ? "second.nand"
                                                         : "second.out";
            c_.args.insert(c_.args.begin() + 1 + static_cast<std::ptrdiff_t>(Below(rng_, c_.args.size())),
                           n + "=" + value);
            // If the option was not on the command line before, the one inserted above is its
            // first use, and a second is needed to make it a repeat.
            if (!opts_.Has(n)) {
                c_.args.push_back(n + "=" + value);
            }
            Refuse("an option twice", {n + " is given more than once"});
            break;
        }
        case 2: {
            // Contains near misses of real options, such as the shortened "--imag" and "--IMAGE"
            // in capitals. A parser that accepts abbreviations would take the first of them for
            // --image.
            static const std::vector<std::string> unknown = {"--bogus", "-x", "--imag", "--IMAGE", "--nand-file",
                                                             "--json-out", "-i", "--faults-plan", "---image", "-"};
            Decorate();
            c_.args = opts_.Flatten(rng_);
            argsSet_ = true;
            c_.args.insert(c_.args.begin() + 1 + static_cast<std::ptrdiff_t>(Below(rng_, c_.args.size())),
                           Pick(rng_, unknown));
            Refuse("an unknown option", {"fwprog-host: "});
            break;
        }
        case 3: {
            static const std::vector<std::vector<std::string>> extra = {
                {"extra"}, {"fwprog.bin"}, {"--", "more"}, {"-- --image"}};
            Decorate();
            c_.args = opts_.Flatten(rng_);
            argsSet_ = true;
            for (const std::string &e : Pick(rng_, extra)) {
                c_.args.push_back(e);
            }
            Refuse("an argument that is no option", {"fwprog-host: "});
            break;
        }
        case 4: {
            // An option at the end without its value.
            const std::string &n = Pick(rng_, names);
            Decorate();
            // An earlier use of the option is removed, as the refusal could otherwise be about the
            // repeat and not about the missing value.
            opts_.Erase(n);
            c_.args = opts_.Flatten(rng_);
            argsSet_ = true;
            c_.args.push_back(n);
            Refuse("an option without its value", {n + " needs a value"});
            break;
        }
        case 5: {
            static const std::vector<std::string> fileOptions = {"--image", "--symbols", "--nand", "--json", "--trace"};
            const std::string &n = Pick(rng_, fileOptions);
            opts_.Set(n, "");
            Refuse("an empty file name", {n + ": the file name is empty"});
            break;
        }
        case 6: {
            // A name with control bytes or of great length: the refusal must still be one line.
            static const std::vector<std::string> odd = {"a\nb.bin", "tab\there.bin", "esc\x1B[2J.bin", "cr\r.bin",
                                                         "sp ace.bin", "ünïcode.bin", "\x7F.bin"};
            std::string name = Chance(rng_, 20) ? std::string(300 + Below(rng_, 5000), 'n') : Pick(rng_, odd);
            opts_.Set("--image", name);
            // Only the option is asked for and not the name, because the tool has to escape or
            // shorten such a name to keep its message on one line.
            Refuse("an odd image name", {"--image"});
            break;
        }
        case 7: {
            static const std::vector<std::vector<std::string>> pairs = {
                {"--json", "--trace"}, {"--json", "--image"}, {"--trace", "--symbols"}, {"--nand", "--json"},
                {"--nand", "--image"}, {"--trace", "--nand"}, {"--json", "--symbols"}};
            const auto &pair = Pick(rng_, pairs);
            Put("fwprog.elf", fw_.elf);
            opts_.Set("--symbols", "fwprog.elf");
            // The second option of the pair gets its normal file, and the first is then pointed at
            // the same one. When that file is an input, an output written over it would destroy
            // it, so the run must be refused before anything is opened for writing.
            std::string target = pair[1] == "--image" ? "fwprog.bin" : pair[1] == "--symbols" ? "fwprog.elf" : "same.out";
            if (pair[1] == "--image" || pair[1] == "--symbols") {
                opts_.Set("--image", "fwprog.bin");
                Put("fwprog.bin", fw_.bin);
            } else {
                opts_.Set(pair[1], target);
            }
            // Another spelling of the same file.
            static const std::vector<std::string> spellings = {"", "./", "sub/../"};
            const std::string spelling = Pick(rng_, spellings);
            if (spelling == "sub/../") {
                // The path "sub/../fwprog.bin" can be resolved only if the directory exists.
                fs::create_directories(Abs("sub"));
            }
            opts_.Set(pair[0], Chance(rng_, 20) ? Abs(target) : spelling + target);
            Refuse("two options for one file", {"name the same file"});
            break;
        }
        case 8: {
            // The two names differ and just the link connects them, so comparing the option values
            // as text, or as cleaned-up paths, is not enough to find the clash.
            fs::create_symlink("fwprog.bin", Abs("link.json"));
            Put("fwprog.bin", fw_.bin);
            opts_.Set("--image", "fwprog.bin");
            opts_.Erase("--symbols");
            opts_.Set("--json", "link.json");
            Refuse("the JSON through a link onto the image", {"name the same file"});
            break;
        }
        case 9: {
            // A value that looks like an option, behind '='.
            static const std::vector<std::string> values = {"--nand", "-", "-x", "--"};
            opts_.Set("--image", Pick(rng_, values));
            Refuse("an image named like an option", {"--image"});
            break;
        }
        default:
            Accept("good options in any order and form");
        }
    }

    void OutputsCase()
    {
        GoodImage();
        // One of the two output options is put to the test. The other is left to Decorate, which
        // may add it with a good value.
        const std::string n = Chance(rng_, 60) ? "--json" : "--trace";
        const std::string file = "out.txt";
        switch (Below(rng_, 11)) {
        case 0:
            opts_.Set(n, "no/such/dir/" + file);
            Refuse("output in a missing directory", {n + " no/such/dir/out.txt", "does not exist"});
            break;
        case 1:
            fs::create_directories(Abs("outdir"));
            opts_.Set(n, Chance(rng_, 50) ? "outdir" : "outdir/");
            Refuse("output is a directory", {n + " outdir", "is a directory"});
            break;
        case 2:
        case 3: {
            // The content and the old time make it visible if the tool empties or rewrites the
            // file before it notices that it may not.
            WriteText(Abs(file), "kept as it is\n");
            MakeOld(Abs(file));
            static const std::vector<mode_t> modes = {0444, 0400, 0};
            chmod(Abs(file).c_str(), Pick(rng_, modes));
            opts_.Set(n, file);
            Refuse("read-only output", {n + " out.txt", "read-only"});
            break;
        }
        case 4:
            fs::create_directories(Abs("ro"));
            chmod(Abs("ro").c_str(), 0555);
            opts_.Set(n, "ro/" + file);
            Refuse("output in a read-only directory", {n + " ro/out.txt", "read-only"});
            break;
        case 5:
            fs::create_symlink("nowhere/out.txt", Abs(file));
            opts_.Set(n, file);
            Refuse("output is a dangling link", {n + " out.txt", "symbolic link"});
            break;
        case 6:
            opts_.Set(n, image_ + "/out.txt");
            Refuse("output below a file", {n, "Not a directory"});
            break;
        case 7:
            opts_.Set(n, "new/");
            Refuse("output names a missing directory", {n + " new/"});
            break;
        case 8:
            WriteText(Abs(file), "an earlier summary\n");
            MakeOld(Abs(file));
            opts_.Set(n, file);
            (n == "--json" ? c_.json : c_.trace) = Abs(file);
            Accept("output over a writable file");
            break;
        case 9:
            // The path is not recorded in the case, because nothing can be read back from the
            // device. Decorate leaves the option alone, as it is already set.
            opts_.Set(n, "/dev/null");
            Accept("output to /dev/null");
            break;
        default:
            fs::create_directories(Abs("reports"));
            opts_.Set(n, "reports/" + file);
            (n == "--json" ? c_.json : c_.trace) = Abs("reports/" + file);
            Accept("output into a subdirectory");
        }
    }

    std::mt19937_64 &rng_;
    const Firmware &fw_;
    std::string dir_;
    // Gives the same path on each call; the first call makes the file.
    std::function<std::string()> workerNand_;
    Case c_;
    Options opts_;
    bool argsSet_ = false;  // the case wrote its command line itself
    std::string image_;     // the good image's name
};

std::string ArgsShown(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args) {
        const std::string p = Printable(a, 100);
        // Quotes arguments that are empty or hold characters special to a shell, so that the
        // limits of each argument stay visible. Control bytes are escaped and long values cut at
        // 100 bytes, so the text is for reading and cannot in each case be pasted back.
        s += (s.empty() ? "" : " ") + (a.empty() || a.find_first_of(" ;'\"\\") != std::string::npos ? "'" + p + "'" : p);
    }
    return s;
}

// A sanitizer report is a finding even when the run looks fine otherwise: the undefined behaviour
// sanitizer by default prints its "runtime error:" line and lets the program go on.
constexpr const char *kSanitizerMarks[] = {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                                           "runtime error:"};

struct Verdict {
    // The judge's reading of the outcome, which also decides whether the case is counted as
    // refused or accepted, whatever was expected.
    bool refused = false;
    std::string violation;
};

// Decides first whether the tool refused, then applies the rules for a refusal or for a run. A
// refusal is one line on stderr and no change to the files; a run has its summary on stdout, the
// JSON and trace it was asked for, and no changes outside mayChange.
Verdict Judge(const Case &c, const Outcome &o, const Snapshot &before, const Snapshot &after)
{
    Verdict v;
    // Keeps the first reason only. Later ones often follow from it: a run stopped by the time
    // limit also lacks its summary, for example.
    auto fail = [&](const std::string &why) {
        if (v.violation.empty()) {
            v.violation = why;
        }
    };
    if (o.timedOut) {
        fail("no end within the time limit");
    } else if (!o.exited) {
        fail("killed by signal " + std::to_string(o.signal));
    }
    for (const char *mark : kSanitizerMarks) {
        if (o.err.find(mark) != std::string::npos) {
            fail(std::string("sanitizer report (") + mark + "): " + Printable(o.err, 400));
        }
    }
    // Exit status 2 alone does not mean a refusal, since a run can end with 2 as well. The empty
    // stdout tells them apart, because a run prints its console and summary there.
    v.refused = o.exited && o.status == 2 && o.out.empty();
    if (c.expect == Expect::Refuse && !v.refused) {
        fail("not refused: exit " + std::to_string(o.status) + ", stdout " + std::to_string(o.out.size()) +
             " bytes, stderr: " + Printable(o.err, 300));
    }
    if (c.expect == Expect::Accept && v.refused) {
        fail("a good input was refused: " + Printable(o.err, 300));
    }
    if (v.refused) {
        // Takes off the last character, which must be the newline. One that is still inside counts
        // as a control byte, so a message of two lines fails the test below.
        const std::string line = o.err.empty() ? "" : o.err.substr(0, o.err.size() - 1);
        if (o.err.empty() || o.err.back() != '\n' || HasControlByte(line)) {
            fail("stderr is not one line: " + Printable(o.err, 300));
        } else if (line.rfind("fwprog-host: ", 0) != 0) {
            fail("the refusal does not start with the tool's name: " + Printable(line, 300));
        }
        for (const std::string &m : c.mention) {
            if (line.find(m) == std::string::npos) {
                fail("the refusal does not say \"" + Printable(m) + "\": " + Printable(line, 300));
            }
        }
        // The set mayChange is not consulted here: a refused run may change nothing. The case
        // directory is itself part of the snapshot, so even a file that was created and removed
        // again shows through the directory's times.
        const std::vector<std::string> changed = Changed(before, after);
        if (!changed.empty()) {
            fail("refused, but files changed: " + Printable(changed.front(), 300) +
                 (changed.size() > 1 ? " and " + std::to_string(changed.size() - 1) + " more" : ""));
        }
        return v;
    }
    // Accepted: a run with its summary, and only the files it was told to write.
    if (o.exited && (o.status < 0 || o.status > 2)) {
        fail("exit status " + std::to_string(o.status));
    }
    if (o.out.find("--- console ---") == std::string::npos || o.out.find("--- run ---") == std::string::npos) {
        fail("accepted, but no run summary on stdout; stderr: " + Printable(o.err, 300));
    }
    const size_t at = o.out.find("\nexit status: ");
    // The 14 is the length of the searched text, including its newline, so the number is read from
    // right behind it.
    if (at != std::string::npos && std::atoi(o.out.c_str() + at + 14) != o.status) {
        fail("the summary's exit status is not the tool's");
    }
    std::istringstream lines(o.err);
    for (std::string l; std::getline(lines, l);) {
        // The note that no ELF lies beside the image is the one thing a run may print to stderr.
        if (l.rfind("fwprog-host: no ELF beside ", 0) != 0) {
            fail("unexpected stderr on a run: " + Printable(l, 300));
        }
    }
    if (!c.json.empty() && c.json != "/dev/null") {
        try {
            std::ifstream in(c.json);
            const nlohmann::json j = nlohmann::json::parse(in);
            // A missing exit_status makes at() throw, which is reported below in the same way as
            // JSON that cannot be parsed.
            if (j.at("exit_status") != o.status) {
                fail("the JSON's exit_status is not the tool's");
            }
        } catch (const std::exception &e) {
            fail("the JSON summary cannot be read: " + std::string(e.what()));
        }
    }
    if (!c.trace.empty() && !fs::exists(c.trace)) {
        fail("no bus trace written");
    }
    for (const std::string &changed : Changed(before, after)) {
        // Cuts at the last " (", since a path may contain one of its own.
        const std::string path = changed.substr(0, changed.rfind(" ("));
        auto was = before.find(path);
        // A directory's times change with the files made in it; those files are judged themselves.
        if (was != before.end() && S_ISDIR(was->second.mode) && changed.ends_with("(changed)")) {
            continue;
        }
        if (c.mayChange.count(path) == 0) {
            fail("the run changed a file it was not told to write: " + Printable(changed, 300));
        }
    }
    return v;
}

// Everything a case made, removed; a read-only directory first made writable again.
void RemoveTree(const std::string &path)
{
    // Deleting an entry needs write permission on its directory, so the permission is added before
    // the iterator goes down into it. Errors are not reported, and a path that does not exist is
    // fine, which lets Run call this before its first case.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path, ec);
}

// Belongs to one thread and owns one directory with the case directory, the tool's two output
// files and the NAND image. The output files lie outside the case directory so that they do not
// appear in the snapshots.
class Worker {
public:
    Worker(const Setup &setup, const Firmware &fw, const std::string &dir) : setup_(setup), fw_(fw), dir_(dir)
    {
        fs::create_directories(dir_);
    }
    ~Worker() { RemoveTree(dir_); }

    // An erased image of the right size, made the first time a case needs one.
    const std::string &Nand()
    {
        // The image is kept for the later cases of this worker, because writing it takes time.
        // Runs that are accepted may write to it, so later cases find it as those left it.
        if (nand_.empty()) {
            nand_ = dir_ + "/worker.nand";
            const int fd = open(nand_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const Bytes erased(1 << 20, 0xFF);
            for (uint64_t off = 0; fd >= 0 && off < nand::kImageBytes; off += erased.size()) {
                // Writes in pieces of 1 MiB, and the minimum keeps the last piece from going past
                // the end of the image.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(erased.size(), nand::kImageBytes - off));
                if (pwrite(fd, erased.data(), n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) {
                    throw std::runtime_error("hostfuzz: cannot write " + nand_);
                }
            }
            close(fd);
        }
        return nand_;
    }

    // Carries out case n from start to finish: build the files, snapshot, run, snapshot, judge,
    // count, clean up. The generator is seeded from the seed and n alone, so the draws do not
    // depend on the cases that ran before.
    void Run(uint64_t seed, uint64_t n, Kind kind, Figures &figures, bool verbose)
    {
        std::mt19937_64 rng(SplitMix(seed ^ SplitMix(n)));
        const std::string caseDir = dir_ + "/case";
        RemoveTree(caseDir);
        fs::create_directories(caseDir);
        CaseMaker maker(rng, fw_, caseDir, [this] { return Nand(); });
        const Case c = maker.Make(kind);

        Snapshot before;
        Walk(caseDir, before);
        // Tested after the case was made, because making it may have created the image. The
        // creation itself is then part of the first snapshot and does not count as a change by the
        // tool.
        if (!nand_.empty()) {
            Walk(nand_, before);
        }
        int lockFd = -1;
        std::unique_lock<std::shared_mutex> gate(spawnGate, std::defer_lock);
        if (!c.lock.empty()) {
            // Waits until the other workers' starts are through and keeps new ones back, and only
            // then is the file opened. No child of another worker can therefore inherit this
            // descriptor and hold the lock beyond the case.
            gate.lock();
            lockFd = open(c.lock.c_str(), O_RDONLY | O_CLOEXEC);
            // The lock belongs to this open of the file. The tool opens the file itself, so its
            // own attempt to lock it conflicts with this one.
            flock(lockFd, LOCK_EX);
        }
        const Outcome o = Spawn(setup_, c.args, caseDir, dir_ + "/stdout", dir_ + "/stderr", gate.owns_lock());
        // Closing the descriptor drops the lock. It happens before the gate opens, so that no
        // child started afterwards can have a copy of it.
        if (lockFd >= 0) {
            close(lockFd);
        }
        if (gate.owns_lock()) {
            gate.unlock();
        }
        Snapshot after;
        Walk(caseDir, after);
        if (!nand_.empty()) {
            Walk(nand_, after);
        }
        const Verdict v = Judge(c, o, before, after);

        KindFigures &k = figures.kinds[kind];
        k.cases++;
        (v.refused ? k.refused : k.accepted)++;
        // A run that was killed or timed out is counted as accepted, since it did not refuse, but
        // it has no exit status to tally.
        if (!v.refused && o.exited) {
            figures.acceptedExit[o.status]++;
        }
        const std::string id = "case " + std::to_string(n) + " (" + KindName(kind) + ", " + c.what + ")";
        if (!v.violation.empty()) {
            k.violations++;
            figures.violations.push_back(id + ": " + v.violation + "\n    fwprog-host " + ArgsShown(c.args));
        }
        if (verbose) {
            const size_t ended = o.out.find("ended: ");
            // Takes the text from "ended: " to the end of its line as a short account of the run;
            // a run without it is logged with an empty one.
            const std::string run = ended == std::string::npos ? "" : o.out.substr(ended, o.out.find('\n', ended) - ended);
            figures.log.push_back(id + ": fwprog-host " + ArgsShown(c.args) + "\n    -> exit " +
                                  std::to_string(o.status) + (v.refused ? " refused: " : " ran, ") +
                                  Printable(v.refused ? o.err : run, 300));
        }
        RemoveTree(caseDir);
    }

private:
    const Setup &setup_;
    const Firmware &fw_;
    std::string dir_;
    std::string nand_;
};

}  // namespace

uint64_t Figures::Total(uint64_t KindFigures::*field) const
{
    // The member pointer chooses the column to sum: Total(&KindFigures::refused) adds up the
    // refusals of all kinds.
    uint64_t total = 0;
    for (const auto &[kind, k] : kinds) {
        total += k.*field;
    }
    return total;
}

// Runs the cases first to first + count - 1 on the given number of threads, at least one. The kind
// of case n is kinds[n % kinds.size()], so the list must not be empty, and repeating a single case
// needs the same list in the same order. Violations and log lines appear in the order in which the
// cases finish.
Figures FuzzHostTool(const Setup &setup, uint64_t seed, uint64_t first, uint64_t count, int jobs,
                     const std::vector<Kind> &kinds, bool verbose)
{
    Firmware fw;
    fw.bin = ReadAll(setup.bin);
    // Must be a well-formed 32-bit little-endian ELF, because the offsets below are read from it
    // without checks. With its program header table at 52, the file offset of the first segment is
    // read at 56.
    fw.elf = ReadAll(setup.elf);
    // The first program header's file offset: where the loadable bytes lie in the ELF.
    fw.segmentOffset = Le32(fw.elf, Le32(fw.elf, 28) + 4);

    std::string base = setup.workDir;
    bool ownBase = false;
    if (base.empty()) {
        // mkdtemp replaces the six X in the string itself, so it needs a writable buffer, and the
        // finished name is taken from there.
        std::string templ = (fs::temp_directory_path() / "fwprog-hostfuzz-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("hostfuzz: cannot make a temporary directory");
        }
        base = templ;
        ownBase = true;
    }

    const auto start = std::chrono::steady_clock::now();
    Figures total;
    std::mutex mutex;
    std::atomic<uint64_t> next{first};
    std::vector<std::thread> threads;
    std::vector<std::string> errors;
    for (int w = 0; w < std::max(jobs, 1); w++) {
        // The worker number is captured by value, because the loop goes on while the thread
        // starts. The rest is captured by reference, which is sound because the threads are joined
        // before these variables go away.
        threads.emplace_back([&, w] {
            try {
                Worker worker(setup, fw, base + "/w" + std::to_string(w));
                // The atomic increment gives each case to exactly one thread, and a slow case
                // holds up just its own worker. At the end the counter runs past the last case by
                // one per thread, which has no effect.
                for (uint64_t n; (n = next++) < first + count;) {
                    // The figures of a case are collected without a lock and added to the total
                    // afterwards, so the mutex is held just for the merge and not while the tool
                    // runs.
                    Figures one;
                    worker.Run(seed, n, kinds[n % kinds.size()], one, verbose);
                    std::lock_guard<std::mutex> lock(mutex);
                    for (const auto &[kind, k] : one.kinds) {
                        KindFigures &t = total.kinds[kind];
                        t.cases += k.cases;
                        t.refused += k.refused;
                        t.accepted += k.accepted;
                        t.violations += k.violations;
                    }
                    for (const auto &[status, m] : one.acceptedExit) {
                        total.acceptedExit[status] += m;
                    }
                    total.violations.insert(total.violations.end(), one.violations.begin(), one.violations.end());
                    total.log.insert(total.log.end(), one.log.begin(), one.log.end());
                }
            } catch (const std::exception &e) {
                // An exception that left the thread's function would end the whole program. It is
                // stored instead; this worker stops, the others take over the remaining cases, and
                // the first error is thrown after the join and the cleanup.
                std::lock_guard<std::mutex> lock(mutex);
                errors.push_back(e.what());
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // A directory given by the caller stays. The workers have removed their own subdirectories by
    // then.
    if (ownBase) {
        RemoveTree(base);
    }
    if (!errors.empty()) {
        throw std::runtime_error(errors.front());
    }
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return total;
}

std::string FormatFigures(const Figures &f)
{
    std::ostringstream out;
    // Large enough for the widest row: a name of 14 characters, four numbers of up to 20 digits
    // with a blank before each, and a newline make 99.
    char line[128];
    // The header, the rows and the total use the same column widths, so a change to one format
    // must be made in all three.
    std::snprintf(line, sizeof line, "%-14s %8s %8s %8s %10s\n", "kind", "cases", "refused", "accepted", "violations");
    out << line;
    for (const auto &[kind, k] : f.kinds) {
        std::snprintf(line, sizeof line, "%-14s %8llu %8llu %8llu %10llu\n", KindName(kind),
                      static_cast<unsigned long long>(k.cases), static_cast<unsigned long long>(k.refused),
                      static_cast<unsigned long long>(k.accepted), static_cast<unsigned long long>(k.violations));
        out << line;
    }
    std::snprintf(line, sizeof line, "%-14s %8llu %8llu %8llu %10llu\n", "total",
                  static_cast<unsigned long long>(f.Total(&KindFigures::cases)),
                  static_cast<unsigned long long>(f.Total(&KindFigures::refused)),
                  static_cast<unsigned long long>(f.Total(&KindFigures::accepted)),
                  static_cast<unsigned long long>(f.Total(&KindFigures::violations)));
    out << line;
    // Counts only the runs that were not refused, so an exit status of 2 here is a run that ended
    // with 2 after printing its output.
    out << "accepted runs by exit status:";
    for (const auto &[status, n] : f.acceptedExit) {
        out << " " << status << ": " << n;
    }
    out << "\n";
    std::snprintf(line, sizeof line, "%.1f s\n", f.seconds);
    out << line;
    return out.str();
}

}  // namespace hostfuzz

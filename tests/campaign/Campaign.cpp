#include "Campaign.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "HostRun.h"
#include "fio/Bch.h"

namespace campaign {

namespace {

// A small deterministic generator (splitmix64): plans must not depend on the standard library's
// distributions, which differ between implementations.
class Rng {
public:
    // The seed is mixed first: neighbouring seeds must not give overlapping streams.
    explicit Rng(uint64_t seed) : state_(Mix(seed ^ 0x2545F4914F6CDD1Dull)) {}
    uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    static uint64_t Mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// Where faults are aimed: the blocks that the small images, the partition table and the bad
// block table copies actually use, and a little beyond (so that a failure has somewhere to go).
struct Area {
    uint32_t firstBlock;
    uint32_t blocks;
    bool tableCopies;  // the top blocks: page 0 holds a copy
};
constexpr Area kAreas[] = {
    {0, 1, false},     // bootstrap
    {1, 2, false},     // partition table and meta record
    {3, 4, false},     // bootloader
    {23, 6, false},    // system software
    {87, 5, false},    // DSP microcode
    {143, 6, false},   // system ROM data
    {1018, 6, true},   // bad block table copies
};

uint32_t PickBlock(Rng &rng)
{
    if (rng.Chance(5)) {
        return rng.Below(flashread::kBlocks);  // anywhere: the erase pass meets it
    }
    const Area &a = kAreas[rng.Below(std::size(kAreas))];
    return a.firstBlock + rng.Below(a.blocks);
}

uint32_t PickPage(Rng &rng, uint32_t block)
{
    if (block >= 1018 || block == 1 || block == 2) {
        // A table copy is page 0; the partition table pages 0-1, its meta record page 2; the
        // marker pages 2 and 3.
        return rng.Chance(70) ? rng.Below(3) : rng.Below(4);
    }
    return rng.Below(flashread::kPagesPerBlock);
}

std::string Join(const std::vector<std::string> &items, const char *sep)
{
    std::string out;
    for (const std::string &s : items) {
        out += (out.empty() ? "" : sep) + s;
    }
    return out;
}

std::vector<uint32_t> DistinctBlocks(Rng &rng, uint32_t n, std::set<uint32_t> &taken)
{
    std::vector<uint32_t> out;
    for (uint32_t tries = 0; out.size() < n && tries < 50; tries++) {
        const uint32_t b = PickBlock(rng);
        if (taken.insert(b).second) {
            out.push_back(b);
        }
    }
    return out;
}

// One to `most` sectors B:P:SxN with flipped bits: half of them 1-6 bits, which the ECC corrects,
// the others 7 up to 6 + `manyBits`.
std::string WeakSectors(Rng &rng, uint32_t most, uint32_t manyBits)
{
    std::vector<std::string> s;
    for (uint32_t i = 0, n = 1 + rng.Below(most); i < n; i++) {
        const uint32_t b = PickBlock(rng);
        const uint32_t bits = rng.Chance(50) ? 1 + rng.Below(6) : 7 + rng.Below(manyBits);
        s.push_back(std::to_string(b) + ":" + std::to_string(PickPage(rng, b)) + ":" +
                    std::to_string(rng.Below(4)) + "x" + std::to_string(bits));
    }
    return Join(s, ",");
}

std::string BlockList(const std::vector<uint32_t> &blocks)
{
    std::vector<std::string> s;
    for (uint32_t b : blocks) {
        s.push_back(std::to_string(b));
    }
    return Join(s, ",");
}

const char *EndedKind(board::Ended ended)
{
    switch (ended) {
    case board::Ended::Budget: return "hang";
    case board::Ended::Halt: return "halt";
    case board::Ended::Exception: return "exception";
    case board::Ended::BusError: return "bus-error";
    case board::Ended::Returned: return "returned";
    default: return "emulator-error";
    }
}

// The kinds of the carried-image table in its order, and the partitions they feed (dtb: none of
// its own, it is judged with the kernel, which this campaign does not carry).
constexpr const char *kKinds[] = {"bst", "bld", "pba", "sys", "rom", "dsp", "lnx", "dtb", "rfs"};
constexpr int kKindPart[] = {0, 2, 3, 4, 6, 5, 7, -1, 8};
constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kImgLenOffset = 12;

constexpr uint32_t kImageMagic = 0xA324EB90;

// Pages as the software booting from the flash reads them: the cells through the plan's lasting
// bit flips (`flip`, `ecc-flip`: every read of the page sees them) and the controller's ECC. A
// random disturbance comes and goes and is left out.
class BootReads {
public:
    explicit BootReads(const std::string &plan)
    {
        std::string lasting;
        std::stringstream items(plan);
        for (std::string item; std::getline(items, item, ';');) {
            if (item.find("random=") == std::string::npos) {
                lasting += item + ";";
            }
        }
        flips_ = board::nand::Faults::Parse(lasting);
    }

    // False when a sector of the page is beyond what the ECC corrects (or is miscorrected): no
    // read of it, the firmware's read-back included, can return what was programmed.
    bool Readable(const flashread::Flash &flash, uint32_t block, uint32_t page)
    {
        uint8_t cells[flashread::kPageBytes];
        std::memcpy(cells, flash.Main(block, page), sizeof cells);
        uint8_t seen[flashread::kPageBytes];
        std::memcpy(seen, cells, sizeof seen);
        flips_.ApplyFlips(block, page, seen);
        if (std::memcmp(cells, seen, sizeof cells) == 0) {
            return true;
        }
        board::Bch::Result results[4];
        board::Bch::Get().DecodeSectors(seen, seen + flashread::kMainBytes, 4, results);
        for (const board::Bch::Result &r : results) {
            if (r.outcome == board::Bch::Outcome::Failed) {
                return false;
            }
        }
        return std::memcmp(cells, seen, flashread::kMainBytes) == 0;
    }

private:
    board::nand::Faults flips_;
};

// The pages that hold the first `length` data bytes of a range, over its good blocks in order.
std::vector<std::pair<uint32_t, uint32_t>> DataPages(const flashread::BadBlocks &bad, uint32_t startBlk,
                                                     uint32_t numBlks, uint32_t length)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint64_t covered = 0;
    for (uint32_t b = startBlk; b < startBlk + numBlks && b < flashread::kBlocks && covered < length; b++) {
        if (bad.Bad(b)) {
            continue;
        }
        for (uint32_t p = 0; p < flashread::kPagesPerBlock && covered < length; p++) {
            out.emplace_back(b, p);
            covered += flashread::kMainBytes;
        }
    }
    return out;
}

const char *KindName(flashread::Kind k)
{
    switch (k) {
    case flashread::Kind::Good: return "good";
    case flashread::Kind::InitialBad: return "initial bad";
    default: return "late bad";
    }
}

// Whether the firmware goes on to write an image after its header and size checks (it does the
// same checks; the judge makes them on the carried bytes itself).
bool WriteAttempted(const CarriedImage &image, const Layout &layout)
{
    const auto &h = image.header;
    if (h[6] != kImageMagic || h[1] == 0 || h[2] == 0 ||
        static_cast<uint32_t>(crc32_z(0, image.data.data(), image.data.size())) != h[0]) {
        return false;
    }
    const uint32_t imgLen = h[3];
    if (image.part == 0) {
        return imgLen <= 2048;
    }
    const uint32_t size = static_cast<uint32_t>(kPartitionSize[static_cast<size_t>(image.part)]);
    if (imgLen > size) {
        return false;
    }
    if (image.part == 7) {
        // One block of the kernel's range stays free for the device tree.
        const uint32_t numBlks = layout.NumBlks(7);
        if (numBlks == 0) {
            return false;
        }
        const uint32_t blkSize = size / numBlks;
        return blkSize != 0 && numBlks >= (imgLen + blkSize - 1) / blkSize + 1;
    }
    return true;
}

// One write of the partition table in the run, as the console and the record tell it: after an
// image was written (its entry filled), or by the erase of the hibernation partition (entry 9
// voided).
struct TableStep {
    int part = 0;
    bool erase = false;        // the partition erase, not an image's entry
    bool readFailed = false;   // "Can't get ptb, erase it": the record was read as 0xFF
    bool rebuilt = false;      // "PTB on flash is outdated, sanitizing ..."
    bool keptParam = false;    // "Keep net device info ..."
    bool clean = false;        // the table and the meta record written
};

std::string Describe(const TableStep &s)
{
    return s.erase ? "the erase of partition 9 after partition " + std::to_string(s.part)
                   : "the entry of partition " + std::to_string(s.part);
}

std::vector<TableStep> TableSteps(const std::vector<std::string> &console,
                                  const std::vector<CarriedImage> &images, const uint32_t (&flag)[15],
                                  const Layout &layout)
{
    // The messages of each partition's programming, split where the hibernation erase starts.
    struct Segment {
        int part;
        std::set<std::string> image, erase;
        bool erased = false;
    };
    std::vector<Segment> segments;
    static const std::string kFound = " code found in firmware!\n";
    for (const std::string &m : console) {
        if (m == "\r\n------ Report ------\r\n") {
            break;
        }
        if (m.size() > kFound.size() && m.compare(m.size() - kFound.size(), kFound.size(), kFound) == 0) {
            std::string name = m.substr(0, m.size() - kFound.size());
            name.erase(0, name.find_first_not_of("\r\n "));
            const auto id = std::find_if(kPartitionName.begin(), kPartitionName.end(),
                                         [&name](const char *n) { return name == n; });
            if (id != kPartitionName.end()) {
                segments.push_back({static_cast<int>(id - kPartitionName.begin()), {}, {}});
                continue;
            }
        }
        if (segments.empty()) {
            continue;
        }
        if (m == "\r\nerase Linux Hibernation Image ...") {
            segments.back().erased = true;
        }
        (segments.back().erased ? segments.back().erase : segments.back().image).insert(m);
    }

    std::vector<TableStep> steps;
    for (const Segment &seg : segments) {
        const auto image = std::find_if(images.begin(), images.end(),
                                        [&seg](const CarriedImage &i) { return i.part == seg.part; });
        if (image == images.end() || !WriteAttempted(*image, layout)) {
            continue;
        }
        const uint32_t code = flag[seg.part] >> 24;
        if (code == 0 || code == 3 || code == 4) {
            TableStep s;
            s.part = seg.part;
            s.readFailed = seg.image.count("\r\nCan't get ptb, erase it") != 0;
            s.rebuilt = seg.image.count("\r\nPTB on flash is outdated, sanitizing ...") != 0;
            s.keptParam = seg.image.count("\r\nKeep net device info ...") != 0;
            s.clean = code == 0;
            steps.push_back(s);
        }
        if (seg.erased && seg.erase.count("\r\nGet meta failed") == 0 &&
            (seg.erase.count("Done") != 0 || seg.erase.count("Unable to update PTB!") != 0)) {
            TableStep s;
            s.part = seg.part;
            s.erase = true;
            s.readFailed = seg.erase.count("Can't get ptb, erase it") != 0;
            s.clean = seg.erase.count("Done") != 0;
            steps.push_back(s);
        }
    }
    return steps;
}

// The tables the flash may hold after each step. A table read finds the last table written in
// full, or, after a write that did not end cleanly, possibly none (the write gave up, or a failed
// meta write marked the table's block): then it reads an erased record.
struct Possible {
    bool blank = false;  // no table to read: the record reads as 0xFF
    TableState table;
    bool operator==(const Possible &) const = default;
};

// The step that no possible table explains, or "" when the steps are consistent.
std::string Advance(std::vector<Possible> &possible, const TableStep &step)
{
    std::vector<Possible> next;
    auto add = [&next](const Possible &p) {
        if (std::find(next.begin(), next.end(), p) == next.end()) {
            next.push_back(p);
        }
    };
    for (const Possible &before : possible) {
        const bool readBlank = before.blank || step.readFailed;
        Possible after;
        if (step.erase) {
            // The voided entry and every entry without its magic become valid and empty.
            after.table = readBlank ? TableState{} : before.table;
            after.table.held[9] = false;
        } else {
            // A record read as 0xFF, and only such a record, is rebuilt from zero.
            if (step.rebuilt != readBlank || step.keptParam) {
                continue;
            }
            after.table = readBlank ? TableState{} : before.table;
            after.table.held[static_cast<size_t>(step.part)] = true;
        }
        add(after);
        if (!step.clean) {
            add(Possible{true, {}});
        }
    }
    possible = std::move(next);
    if (!possible.empty()) {
        return "";
    }
    if (step.keptParam) {
        return Describe(step) + " kept a parameter block of entries without their magic";
    }
    return Describe(step) + (step.rebuilt ? " rebuilt the table from zero although it read a table"
                                          : " kept a table it cannot have read");
}

std::string HeldList(const TableState &t)
{
    std::string s;
    for (size_t p = 0; p < t.held.size(); p++) {
        if (t.held[p]) {
            s += (s.empty() ? "" : ",") + std::to_string(p);
        }
    }
    return "{" + s + "}";
}

// The entries of a table as the flash holds them: those that are not valid and empty.
TableState HeldEntries(const flashread::PartTable &t)
{
    TableState s;
    for (size_t p = 0; p < kFirmwareParts; p++) {
        s.held[p] = !t.part[p].ValidEmpty();
    }
    return s;
}

std::string MetaField(uint32_t at)
{
    if (at < 600) {
        const uint32_t id = at / 40, in = at % 40;
        return std::string(in < 4 ? "StartBlk" : in < 8 ? "NumBlks" : "Name") + " of entry " + std::to_string(id);
    }
    if (at < 604) return "Magic";
    if (at < 664) return "PartDev";
    if (at < 792) return "ModelName";
    if (at < 904) return "PloadInfo";
    if (at < 908) return "Crc32";
    if (at < 948) return "FwProgStatus";
    if (at < 952) return "FwProgMagic";
    return "Rsv";
}

std::string RangeText(uint32_t start, uint32_t num)
{
    return "start " + std::to_string(start) + ", " + std::to_string(num) + " blocks";
}

}  // namespace

std::string MakePlan(uint64_t seed)
{
    Rng rng(seed);
    std::vector<std::string> items;

    // Random faults at several rates over every erase, program, read and transfer; a third of the
    // plans have none, so that the targeted faults are seen alone too.
    static const char *const kRates[] = {"0.0001", "0.0003", "0.001", "0.003", "0.01"};
    if (!rng.Chance(33)) {
        items.push_back("random=" + std::to_string(seed) + ":" + kRates[rng.Below(std::size(kRates))]);
    }
    std::set<uint32_t> taken;
    if (rng.Chance(50)) {
        items.push_back("bad=" + BlockList(DistinctBlocks(rng, 1 + rng.Below(3), taken)));
    }
    if (rng.Chance(30)) {
        items.push_back("marked=" + BlockList(DistinctBlocks(rng, 1 + rng.Below(2), taken)));
    }
    if (rng.Chance(50)) {
        std::vector<uint32_t> blocks;
        for (uint32_t i = 0, n = 1 + rng.Below(3); i < n; i++) {
            blocks.push_back(PickBlock(rng));
        }
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        items.push_back("erase-fail=" + BlockList(blocks));
    }
    auto pages = [&rng](uint32_t n) {
        std::vector<std::string> s;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t b = PickBlock(rng);
            s.push_back(std::to_string(b) + ":" + std::to_string(PickPage(rng, b)));
        }
        return Join(s, ",");
    };
    if (rng.Chance(50)) {
        items.push_back("program-fail=" + pages(1 + rng.Below(3)));
    }
    if (rng.Chance(25)) {
        items.push_back("program-corrupt=" + pages(1 + rng.Below(2)));
    }
    if (rng.Chance(50)) {
        // Weak pages: a sector the ECC still corrects (1-6 bits) or one beyond it (7 or more).
        items.push_back("flip=" + WeakSectors(rng, 4, 6));
    }
    if (rng.Chance(20)) {
        // The next N transfers fail: a few hundred fail the search for the table copies, whose
        // failed reads take every top block for bad and walk the search down the device; past
        // some 2050 they reach the scan of the blocks that the images use.
        static const char *const kDma[] = {"dma=read-error:", "dma=addr-error:", "fdma=mem-error:"};
        const uint32_t n = rng.Chance(50) ? 1 + rng.Below(300) : 2040 + rng.Below(360);
        items.push_back(std::string(kDma[rng.Below(3)]) + std::to_string(n));
    }
    if (rng.Chance(1)) {
        items.push_back("wp");
    } else if (rng.Chance(1)) {
        items.push_back("busy");
    }
    if (rng.Chance(35)) {
        // Weak parity bits: flips in a sector's ECC bytes only, which the ECC corrects (1-6) or
        // reports uncorrectable while the main bytes arrive as stored (7 up to the 72 those bytes
        // hold). Drawn last, so that the items above stay those of earlier campaigns.
        items.push_back("ecc-flip=" + WeakSectors(rng, 3, 66));
    }
    return Join(items, ";");
}

std::vector<CarriedImage> CarriedImages(board::Machine &machine)
{
    std::vector<CarriedImage> out;
    const uint32_t begins = machine.Sym("begin_bst_image");
    const uint32_t ends = machine.Sym("end_bst_image");
    for (size_t k = 0; k < std::size(kKinds); k++) {
        const uint32_t begin = machine.Read32(begins + 4 * static_cast<uint32_t>(k));
        const uint32_t end = machine.Read32(ends + 4 * static_cast<uint32_t>(k));
        if (begin == end || kKindPart[k] < 0) {
            continue;
        }
        CarriedImage image;
        image.part = kKindPart[k];
        image.blobLength = end - begin;
        for (uint32_t w = 0; w < image.header.size(); w++) {
            image.header[w] = machine.Read32(begin + 4 * w);
        }
        const uint32_t imgLen = machine.Read32(begin + kImgLenOffset);
        image.data = machine.ReadBytes(begin + kHeaderBytes, imgLen);
        out.push_back(std::move(image));
    }
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.part < b.part; });
    return out;
}

namespace {

using Violate = std::function<void(std::string, std::string)>;

// The table in force at the layout against the flash before the run: with no fault fired by
// then, the scan read every block, so the table is the bad-block marks exactly. (Under faults the
// table is what the scan could read and mark, and the observation stands alone.)
void JudgeTableAtLayout(const RunFacts &facts, const Violate &violate)
{
    if (facts.faultsBeforeLayout) {
        return;
    }
    const BlockKinds &at = *facts.tableAtLayout;
    std::string differs;
    int n = 0;
    for (uint32_t b = 0; b < flashread::kBlocks; b++) {
        if (at[b] != facts.before[b] && n++ < 4) {
            differs += (differs.empty() ? "" : ", ") + std::to_string(b) + " (" + KindName(facts.before[b]) +
                       " by its marks, " + KindName(at[b]) + " at the layout)";
        }
    }
    if (n != 0) {
        violate("bad-block-table", "no fault fired before the layout, yet " + std::to_string(n) +
                                       " blocks differ from their marks: " + differs);
    }
}

// The layout records in DRAM against the judge's layout, every field the media layout sets.
void JudgeLayoutRecords(const Layout &layout, const std::array<uint32_t, 45> &words, const Violate &violate)
{
    for (int id = 0; id < kFirmwareParts; id++) {
        const uint32_t start = words[static_cast<size_t>(id)], num = words[static_cast<size_t>(10 + id)];
        if (start != layout.StartBlk(id) || num != layout.NumBlks(id)) {
            violate("layout", std::string("in memory, ") + kPartitionName[static_cast<size_t>(id)] + ": " +
                                  RangeText(start, num) + "; the layout is " +
                                  RangeText(layout.StartBlk(id), layout.NumBlks(id)));
        }
    }
    const MediaLayout &m = layout.media;
    for (size_t k = 0; k < kMediaParts; k++) {
        if (!m.decided[k]) {
            continue;
        }
        const uint32_t want[5] = {m.startBlk[k], m.numBlks[k], m.rsvBlk[k], m.numZones[k], m.numTrlBlks[k]};
        const uint32_t *got = words.data() + 20;
        bool same = true;
        for (size_t f = 0; f < 5; f++) {
            same = same && got[5 * f + k] == want[f];
        }
        if (!same) {
            char buf[240];
            std::snprintf(buf, sizeof buf,
                          "in memory, %s: start %u, %u blocks, reserve %u, zones %u, translation %u; the "
                          "layout is start %u, %u blocks, reserve %u, zones %u, translation %u",
                          kPartitionName[10 + k], got[k], got[5 + k], got[10 + k], got[15 + k], got[20 + k],
                          want[0], want[1], want[2], want[3], want[4]);
            violate("layout", buf);
        }
    }
}

// The meta record in the table's block: its ranges against the layout ("layout"), every other
// byte against the record built from those ranges ("meta").
void JudgeMeta(const flashread::Flash &flash, uint32_t block, const Layout &layout, const Violate &violate)
{
    const flashread::Meta meta = flashread::ReadMeta(flash, block);
    std::vector<uint8_t> want = ExpectedMeta(layout);
    for (int id = 0; id < static_cast<int>(flashread::kPartitions); id++) {
        const flashread::MetaPart &part = meta.part[static_cast<size_t>(id)];
        if (layout.Decided(id) && (part.startBlk != layout.StartBlk(id) || part.numBlks != layout.NumBlks(id))) {
            violate("layout", std::string("meta record in block ") + std::to_string(block) + ", " +
                                  kPartitionName[static_cast<size_t>(id)] + ": " +
                                  RangeText(part.startBlk, part.numBlks) + "; the layout is " +
                                  RangeText(layout.StartBlk(id), layout.NumBlks(id)));
        }
        // The rest of the record is judged as built from the ranges it holds.
        const uint32_t at = 40 * static_cast<uint32_t>(id);
        std::copy_n(meta.bytes.begin() + at, 8, want.begin() + at);
    }
    std::fill_n(want.begin() + 904, 4, 0);
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, want.data(), 948));
    for (int i = 0; i < 4; i++) {
        want[904 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    const auto diff = std::mismatch(want.begin(), want.end(), meta.bytes.begin());
    if (diff.first != want.end()) {
        const uint32_t at = static_cast<uint32_t>(diff.first - want.begin());
        char buf[160];
        std::snprintf(buf, sizeof buf, "meta record in block %u: byte %u (%s) is 0x%02X, not 0x%02X", block, at,
                      MetaField(at).c_str(), meta.bytes[at], want[at]);
        violate("meta", buf);
    }
}

void JudgeLayout(const flashread::Flash &flash, const flashread::BadBlocks &bad, BootReads &boot,
                 const std::vector<CarriedImage> &images, const RunFacts &facts, Verdict &v,
                 const Violate &violate)
{
    if (!facts.tableAtLayout) {
        violate("layout", "the firmware never started to lay the partitions out");
        return;
    }
    JudgeTableAtLayout(facts, violate);
    v.marksJudged = !facts.faultsBeforeLayout;
    const Layout layout = ComputeLayout(*facts.tableAtLayout);
    static const MediaLayout unmoved = ComputeLayout(BlockKinds{}).media;
    v.layoutJudged = true;
    v.mediaMoved = layout.media.startBlk != unmoved.startBlk || layout.media.numBlks != unmoved.numBlks;
    if (facts.layoutRecords) {
        JudgeLayoutRecords(layout, *facts.layoutRecords, violate);
    }

    std::array<std::array<uint32_t, 6>, kFirmwareParts> headers{};
    for (const CarriedImage &image : images) {
        if (image.part < kFirmwareParts) {
            std::copy_n(image.header.begin(), 6, headers[static_cast<size_t>(image.part)].begin());
        }
    }
    const std::vector<TableStep> steps = TableSteps(facts.console, images, facts.flag, layout);
    if (steps.empty()) {
        return;  // nothing wrote the table
    }
    std::vector<Possible> possible = {Possible{true, {}}};
    for (const TableStep &step : steps) {
        const std::string fault = Advance(possible, step);
        if (!fault.empty()) {
            violate("partition-table", fault);
            return;
        }
    }

    const bool clean = steps.back().clean;
    const flashread::Range part1 = layout.firmware[1];
    const auto block = flashread::FirstGood(bad, part1.startBlk, part1.numBlks);
    if (!block) {
        if (clean) {
            violate("partition-table", "written, but the partition table's partition has no good block");
        }
        return;
    }
    for (uint32_t page = 0; page < 2; page++) {
        if (!boot.Readable(flash, *block, page)) {
            if (clean) {
                violate("partition-table", "page " + std::to_string(page) + " of block " + std::to_string(*block) +
                                               " cannot be read through its lasting bit flips");
            }
            return;
        }
    }
    if (clean && !boot.Readable(flash, *block, 2)) {
        violate("meta", "page 2 of block " + std::to_string(*block) +
                            " cannot be read through its lasting bit flips, yet the run wrote its meta "
                            "record without a failure");
    }
    const flashread::PartTable table = flashread::ReadPartTable(flash, *block);
    bool isTable = table.paramMagic == flashread::kPartMagic;
    for (size_t p = 0; p < kFirmwareParts; p++) {
        isTable = isTable && table.part[p].Valid();
    }
    if (!clean && !isTable) {
        return;  // the last write gave up: the flash holds what it left
    }
    v.tableJudged = true;
    const TableState found = HeldEntries(table);
    const int diff = TableDifference(found, headers, table.bytes);
    const bool allowed = diff < 0 && std::any_of(possible.begin(), possible.end(), [&found](const Possible &p) {
        return !p.blank && p.table == found;
    });
    if (!allowed) {
        std::string allowedText;
        for (const Possible &p : possible) {
            if (!p.blank) {
                allowedText += (allowedText.empty() ? "" : " or ") + HeldList(p.table);
            }
        }
        std::string what = "entries holding images " + HeldList(found);
        if (diff >= 0) {
            what += diff < 420 ? ", entry " + std::to_string(diff / 28) + " not as its image's header or empty"
                               : ", a parameter block that is not valid and empty";
        }
        violate("partition-table", "block " + std::to_string(*block) + " holds " + what + "; the run allows " +
                                       (allowedText.empty() ? "none" : allowedText));
    }
    if (clean) {
        v.metaJudged = true;
        JudgeMeta(flash, *block, layout, violate);
    }
}

}  // namespace

Verdict Judge(const flashread::Flash &flash, const std::vector<CarriedImage> &images,
              const RunFacts &facts)
{
    Verdict v;
    auto violate = [&v](std::string kind, std::string detail) {
        v.violations.push_back({std::move(kind), std::move(detail)});
    };

    if (facts.run.ended != board::Ended::JumpToZero) {
        violate(EndedKind(facts.run.ended), facts.run.detail);
    }
    if (!facts.recordRead || facts.magic != host::kResultMagic) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "magic 0x%08X", facts.magic);
        violate("record", facts.recordRead ? buf : "no record");
    }

    const std::set<uint32_t> marked(facts.markedBlocks.begin(), facts.markedBlocks.end());
    for (const board::nand::Reprogram &r : facts.reprograms) {
        // The marker's own pages may be programmed again (a block marked twice); nothing else.
        if ((r.page == 2 || r.page == 3) && marked.count(r.block) != 0) {
            continue;
        }
        violate("reprogram", "block " + std::to_string(r.block) + " page " + std::to_string(r.page) +
                                 ": program " + std::to_string(r.programs) + " since its erase");
    }
    if (!facts.recordRead) {
        return v;
    }

    const flashread::BadBlocks bad = flashread::ReadBadBlocks(flash);
    BootReads boot(facts.plan);
    static const char *const kSource[] = {"main copy", "mirror copy", "bad-block bytes"};
    std::set<int> carried;
    for (const CarriedImage &image : images) {
        carried.insert(image.part);
        const uint32_t flag = facts.flag[image.part];
        if ((flag & 0x00FFFFFFu) != (image.blobLength & 0x00FFFFFFu)) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "Flag[%d] 0x%08X does not hold the blob length 0x%X",
                          image.part, flag, image.blobLength);
            violate("record", buf);
        }
        if ((flag >> 24) != 0) {
            v.failed++;
            continue;
        }
        v.written++;
        const flashread::Range range = flashread::kFirmwareLayout[static_cast<size_t>(image.part)];
        const auto data = flashread::ReadRange(flash, bad, range.startBlk, range.numBlks,
                                               static_cast<uint32_t>(image.data.size()));
        std::string what;
        if (!data) {
            what = "its good blocks hold fewer than " + std::to_string(image.data.size()) + " bytes";
        } else if (*data != image.data) {
            const auto diff = std::mismatch(data->begin(), data->end(), image.data.begin());
            const size_t at = static_cast<size_t>(diff.first - data->begin());
            uint32_t block = range.startBlk;
            for (size_t left = at; block + 1 < flashread::kBlocks; block++) {
                if (bad.Bad(block)) {
                    continue;
                }
                if (left < flashread::kBlockDataBytes) {
                    break;
                }
                left -= flashread::kBlockDataBytes;
            }
            what = "byte " + std::to_string(at) + " of " + std::to_string(image.data.size()) +
                   " differs (block " + std::to_string(block) + ")";
        }
        if (what.empty()) {
            for (const auto &[block, page] : DataPages(bad, range.startBlk, range.numBlks,
                                                       static_cast<uint32_t>(image.data.size()))) {
                if (!boot.Readable(flash, block, page)) {
                    what = "page " + std::to_string(page) + " of block " + std::to_string(block) +
                           " cannot be read through its lasting bit flips";
                    break;
                }
            }
        }
        if (!what.empty()) {
            violate("silent-corruption", "partition " + std::to_string(image.part) +
                                             " reported written, " + what + "; bad blocks from the " +
                                             kSource[static_cast<int>(bad.source)]);
        }
    }
    for (int n = 0; n < host::kPartitions; n++) {
        if (carried.count(n) == 0 && facts.flag[n] != 0) {
            violate("record", "Flag[" + std::to_string(n) + "] is not 0 for a partition not fed");
        }
    }
    JudgeLayout(flash, bad, boot, images, facts, v, violate);
    return v;
}

Outcome RunOne(const Program &program, uint64_t seed, const std::string &plan,
               uint64_t instructionBudget, uint64_t timeoutUs, const Inspect &inspect)
{
    const auto start = std::chrono::steady_clock::now();
    Outcome out;
    out.seed = seed;
    out.plan = plan;

    board::BoardOptions options;
    options.faultPlan = plan;
    board::Board b(options);
    board::Machine &m = b.machine();
    m.trace().Enable(false);
    m.LoadRaw(program.bin, board::kLoadAddress);
    m.LoadSymbols(program.elf);
    const std::vector<CarriedImage> images = CarriedImages(m);

    RunFacts facts;
    facts.plan = plan;
    {
        const flashread::Flash before([&b](uint32_t page) { return b.nand().image().Page(page); });
        for (uint32_t block = 0; block < flashread::kBlocks; block++) {
            facts.before[block] = flashread::MarkedKind(before, block);
        }
    }
    // The table in force when the layout starts: the firmware layout step is its first, and the
    // table copies and the scan are done by then.
    const uint32_t table = m.Sym("g_Bbt");
    const uint64_t faultsAtStart = b.nand().faults().Counts().Total();
    m.OnExecute(m.Sym("ZorvRTSL_NandCalFWPartInfo"), [&facts, &b, table, faultsAtStart](board::Machine &mm) {
        const std::vector<uint8_t> entries = mm.ReadBytes(table, flashread::kBlocks / 4);
        BlockKinds kinds;
        for (uint32_t block = 0; block < flashread::kBlocks; block++) {
            const uint32_t e = (entries[block / 4] >> (2 * (block % 4))) & 3u;
            kinds[block] = e == 0 ? flashread::Kind::Good : e == 3 ? flashread::Kind::InitialBad
                                                                   : flashread::Kind::LateBad;
        }
        facts.tableAtLayout = kinds;
        facts.faultsBeforeLayout = b.nand().faults().Counts().Total() != faultsAtStart;
    });
    const uint32_t fwLayout = m.Sym("ZorvNAND_FwPartInfo");
    const uint32_t mediaLayout = m.Sym("ZorvNAND_NftlPartInfo");
    // The marking's entry; the unit calls its steps directly where the compiler inlined the
    // exported function, so those are watched too.
    for (const char *name : {"NandMarkBlock", "NandMarkBlockSteps"}) {
        if (const auto sym = m.FindSymbol(name)) {
            m.OnExecute(sym->value, [&facts](board::Machine &mm) {
                facts.markedBlocks.push_back(mm.Reg(UC_ARM_REG_R0));
            });
        }
    }
    m.budget().instructions = instructionBudget;
    m.budget().timeoutUs = timeoutUs;

    host::RunOptions run;
    run.image = program.bin;
    run.symbols = program.elf;
    const host::RunReport report = host::RunImage(b, run);

    facts.run = report.run;
    if (report.record) {
        facts.recordRead = true;
        facts.magic = report.record->magic;
        std::copy(std::begin(report.record->flag), std::end(report.record->flag), facts.flag);
    }
    facts.reprograms = report.reprograms;
    facts.console = report.console;
    std::array<uint32_t, 45> words{};
    for (uint32_t i = 0; i < 20; i++) {
        words[i] = m.Read32(fwLayout + 4 * i);
    }
    for (uint32_t i = 0; i < 25; i++) {
        words[20 + i] = m.Read32(mediaLayout + 4 * i);
    }
    facts.layoutRecords = words;
    const flashread::Flash flash([&b](uint32_t page) { return b.nand().image().Page(page); });
    out.verdict = Judge(flash, images, facts);
    if (inspect) {
        inspect(flash, images, facts);
    }

    out.ended = report.run.ended;
    out.detail = report.run.detail;
    out.instructions = report.run.instructions;
    for (const auto &[name, n] : report.faults.Named()) {
        out.faults[name] = n;
    }
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

}  // namespace campaign

#include "Campaign.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "HostRun.h"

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
        std::vector<std::string> s;
        for (uint32_t i = 0, n = 1 + rng.Below(4); i < n; i++) {
            const uint32_t b = PickBlock(rng);
            const uint32_t bits = rng.Chance(50) ? 1 + rng.Below(6) : 7 + rng.Below(6);
            s.push_back(std::to_string(b) + ":" + std::to_string(PickPage(rng, b)) + ":" +
                        std::to_string(rng.Below(4)) + "x" + std::to_string(bits));
        }
        items.push_back("flip=" + Join(s, ","));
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
        std::vector<std::string> s;
        for (uint32_t i = 0, n = 1 + rng.Below(3); i < n; i++) {
            const uint32_t b = PickBlock(rng);
            const uint32_t bits = rng.Chance(50) ? 1 + rng.Below(6) : 7 + rng.Below(66);
            s.push_back(std::to_string(b) + ":" + std::to_string(PickPage(rng, b)) + ":" +
                        std::to_string(rng.Below(4)) + "x" + std::to_string(bits));
        }
        items.push_back("ecc-flip=" + Join(s, ","));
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
        const uint32_t imgLen = machine.Read32(begin + kImgLenOffset);
        image.data = machine.ReadBytes(begin + kHeaderBytes, imgLen);
        out.push_back(std::move(image));
    }
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.part < b.part; });
    return out;
}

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
    return v;
}

Outcome RunOne(const Program &program, uint64_t seed, const std::string &plan,
               uint64_t instructionBudget, uint64_t timeoutUs)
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
    const flashread::Flash flash([&b](uint32_t page) { return b.nand().image().Page(page); });
    out.verdict = Judge(flash, images, facts);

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

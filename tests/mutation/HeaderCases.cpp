/*
 * Generates mutated image headers and predicts how the header check must answer each one.
 * MakeCases picks layout, partition, data length and header edits; MakeBlob builds a valid image
 * from a case, applies the edits in order and, where asked, makes the CRC-32 right again;
 * MakeDtbBlob adds the device tree a kernel case may come with. Expect then works from the
 * finished bytes, not from the edit list, so edits that cancel out or overlap are still judged
 * correctly. Everything random derives from the run's seed and the case index, and a case carries
 * its own seed for its blobs.
 */
#include "HeaderCases.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>

namespace mutation {

// Indexed by partition number. Expect puts these names into the message it predicts for an image
// over its partition's size, so their spelling is part of the comparison.
const char *const kPartitionName[kPartitions] = {
    "Bootstrap",  "Partition Table", "Bootloader",    "SD Firmware Update Code", "System Software",
    "DSP uCode",  "System ROM Data", "Linux Kernel",  "Linux Root FS",           "Linux Hibernation Image",
    "Storage1",   "Storage2",        "Index for Video Recording", "User Settings", "Calibration Data",
};

namespace {

// How far the cases may go in the board's memory: a blob that is written stays small; one that
// is only checksummed before its size is refused may be as long as the largest partition.
constexpr uint32_t kMaxWrittenData = 2 * 1024 * 1024 + 4096;
// This is 26214400 bytes, above the 25165824 of the largest partition, so that partition's size+1
// case can still have all its bytes in the blob.
constexpr uint32_t kMaxChecksummedData = 25 * 1024 * 1024;

constexpr uint32_t kFdtMagicLe = 0xEDFE0DD0;  // D0 0D FE ED read as a little-endian word
constexpr uint32_t kDtbDataBytes = 1500;

// The CRC-32 of IEEE 802.3, 0 for no bytes.
uint32_t Crc32(const uint8_t *p, uint32_t n) { return static_cast<uint32_t>(crc32(0, p, n)); }

// A length that is already a whole number of pages gets one more page, so the result is always
// larger than dataBytes and never 0. If a page is 2048 bytes, 100 gives 2048 and 2048 gives 4096.
uint32_t Capacity(uint32_t dataBytes) { return dataBytes + (kPageBytes - dataBytes % kPageBytes); }

// Whether a case's CRC-32 can be made right for the ImgLen its edits leave: only over bytes
// inside its blob.
bool CrcCanBeMadeRight(const Case &c)
{
    // Starts from the ImgLen that MakeBlob writes and replays the edits with the same wrapping
    // 32-bit arithmetic. The two must stay in step, or the answer is about another length than the
    // one in the blob.
    uint32_t len = c.dataBytes;
    for (const Edit &e : c.edits) {
        if (e.word == kImgLen) {
            len = e.op == Edit::Op::Set ? e.value : e.op == Edit::Op::Xor ? len ^ e.value : len + e.value;
        }
    }
    // MakeBlob checksums ImgLen bytes from the blob's data area, which is Capacity bytes long; a
    // larger length would read outside the vector.
    return len <= Capacity(c.dataBytes);
}

// The largest ImgLen partition `p` of `layout` takes by its size.
uint32_t Limit(const Layout &layout, int p)
{
    return p == kBootstrap ? kBootstrapLimit : static_cast<uint32_t>(layout.sizes[p]);
}

using Rng = std::mt19937;

// n must be at least 1, as n - 1 would wrap for 0. How the distribution maps generator output is
// left to the standard library, so a seed gives the same cases only with the same library.
uint32_t Pick(Rng &rng, uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
bool Chance(Rng &rng, uint32_t percent) { return Pick(rng, 100) < percent; }

// A small image length; the bootstrap mostly gets one that fits its 2048 bytes.
uint32_t SmallLength(Rng &rng, int partition)
{
    static const uint32_t kLengths[] = {0, 1, 100, 1000, 2047, 2048, 2049, 4095, 4096, 4097, 6000, 12345, 20000};
    static const uint32_t kBootstrapLengths[] = {0, 1, 100, 1000, 2047, 2048};
    // The other 20 percent draw from the full list, where 7 of 13 lengths exceed 2048, so about
    // one bootstrap image in nine is too long.
    if (partition == kBootstrap && Chance(rng, 80)) {
        return kBootstrapLengths[Pick(rng, std::size(kBootstrapLengths))];
    }
    return kLengths[Pick(rng, std::size(kLengths))];
}

Dtb PickDtb(Rng &rng)
{
    // Repeated entries are weights: 3 draws in 7 give a device tree that is found, and each other
    // kind gets 1 in 7.
    static const Dtb kKinds[] = {Dtb::Found, Dtb::Found, Dtb::Found, Dtb::None, Dtb::OldVersion, Dtb::WrongMagic,
                                 Dtb::PastItsBlob};
    return kKinds[Pick(rng, std::size(kKinds))];
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

struct Combo {
    int layout;
    int partition;
};

std::vector<Combo> Combos()
{
    std::vector<Combo> out;
    for (int layout = 0; layout < kLayouts; layout++) {
        // Partition 1 is left out because Expect refuses it by its id before looking at a header.
        for (int p : {0, 2, 3, 4, 5, 6, 7, 8}) {
            out.push_back({layout, p});
        }
    }
    out.push_back({1, kHibernation});  // gets blocks only in the small layout
    return out;
}

// A case's base: a valid image of `dataBytes` for the combo.
Case Base(uint32_t index, uint32_t seed, const Combo &combo, uint32_t dataBytes, Rng &rng)
{
    Case c;
    c.index = index;
    c.layout = combo.layout;
    c.partition = combo.partition;
    c.dataBytes = dataBytes;
    // The multiplier is odd, so multiplying by it modulo 2^32 maps different indices to different
    // values, and no two cases of a run share a blob seed.
    c.seed = seed ^ (index * 0x9E3779B9u);
    if (combo.partition == kLinuxKernel) {
        c.dtb = PickDtb(rng);
    }
    return c;
}

// The ImgLen boundary values of a combo, by name.
struct LengthValue {
    std::string name;
    std::function<uint32_t(uint32_t capacity)> value;
    // True when the value depends on the blob's capacity. The data length must then be chosen
    // first; for the other values the argument is ignored, and the data length can be chosen to
    // suit the value.
    bool capacityRelative;
};

std::vector<LengthValue> LengthValues(const Combo &combo)
{
    const Layout &layout = LayoutOf(combo.layout);
    const uint32_t size = static_cast<uint32_t>(layout.sizes[combo.partition]);
    auto fixed = [](uint32_t v) { return [v](uint32_t) { return v; }; };
    std::vector<LengthValue> out = {
        {"0", fixed(0), false},
        {"1", fixed(1), false},
        {"2047", fixed(2047), false},
        {"2048", fixed(2048), false},
        {"2049", fixed(2049), false},
        {"size", fixed(size), false},
        {"size+1", fixed(size + 1), false},
        {"capacity", [](uint32_t cap) { return cap; }, true},
        {"capacity+1", [](uint32_t cap) { return cap + 1; }, true},
        {"0xFFFFFFFF", fixed(0xFFFFFFFF), false},
    };
    const uint32_t blocks = layout.blocks[kLinuxKernel];
    if (combo.partition == kLinuxKernel && blocks > 1) {
        // The most a kernel takes while a block stays free for the device tree.
        const uint32_t reserveLimit = size / blocks * (blocks - 1);
        // For the small layout's kernel, 300000 / 3 * 2 = 200000. Expect needs 2 + 1 = 3 blocks
        // for that length, which just fits, and 3 + 1 = 4 for 200001, which is refused.
        out.push_back({"reserve-limit", fixed(reserveLimit), false});
        out.push_back({"reserve-limit+1", fixed(reserveLimit + 1), false});
    }
    return out;
}

// The data length that lets ImgLen `v` be checksummed (or written) inside its blob, where the
// board's memory allows; else a small one, and the header then reaches past its blob.
uint32_t DataFor(uint32_t v, bool recompute, const Combo &combo, Rng &rng)
{
    const uint32_t limit = Limit(LayoutOf(combo.layout), combo.partition);
    // A long blob is acceptable only if its image is refused after the checksum and so never
    // written. For the 25165824-byte partition, size+1 with the CRC-32 made right gets a full
    // blob, while size itself, which would be written, gets a small one.
    const bool fits = v <= kMaxWrittenData || (recompute && v > limit && v <= kMaxChecksummedData);
    if (!fits) {
        return SmallLength(rng, combo.partition);
    }
    // Extra bytes put the end of the data behind ImgLen. A CRC-32 kept from the whole data then no
    // longer matches the shorter range, while an extra of 0 leaves a consistent header.
    static const uint32_t kExtra[] = {0, 0, 1, 100, 2047, 3000};
    return v + kExtra[Pick(rng, std::size(kExtra))];
}

// Boundary case `kind` of a combo; kinds are the ImgLen values (CRC-32 kept, then made right)
// followed by the other header boundaries.
constexpr int kOtherBoundaries = 11;

// Ten length values give 2 * 10 + 11 = 31 kinds; a kernel with more than one block has twelve,
// giving 35.
int BoundaryKinds(const Combo &combo) { return 2 * static_cast<int>(LengthValues(combo).size()) + kOtherBoundaries; }

Case Boundary(uint32_t index, uint32_t seed, const Combo &combo, int kind, Rng &rng)
{
    const std::vector<LengthValue> values = LengthValues(combo);
    const int lengthKinds = 2 * static_cast<int>(values.size());
    if (kind < lengthKinds) {
        // Each length value takes two neighbouring kinds: kind 6 is ImgLen 2048 with the CRC-32
        // kept, kind 7 the same length with it made right.
        const LengthValue &lv = values[kind / 2];
        const bool recompute = kind % 2 == 1;
        const uint32_t data = lv.capacityRelative ? SmallLength(rng, combo.partition)
                                                  : DataFor(lv.value(0), recompute, combo, rng);
        Case c = Base(index, seed, combo, data, rng);
        c.edits.push_back({kImgLen, Edit::Op::Set, lv.value(Capacity(data))});
        // The edit has to be in place before this test, which reads the edits. For capacity+1 and
        // 0xFFFFFFFF the answer is no, so the odd kind keeps the old CRC-32 and its description
        // says nothing of a new one.
        c.recomputeCrc = recompute && CrcCanBeMadeRight(c);
        c.what = "ImgLen " + lv.name + (c.recomputeCrc ? " (CRC-32 made right)" : "");
        return c;
    }
    Case c = Base(index, seed, combo, SmallLength(rng, combo.partition), rng);
    const uint32_t magicBit = 1u << Pick(rng, 32);
    using Op = Edit::Op;
    // The arms, with the default as the last, must number kOtherBoundaries: a higher count without
    // a new arm would only repeat the default, and a lower one would leave arms unreached.
    switch (kind - lengthKinds) {
    case 0:
        c.edits = {{kMagic, Op::Xor, magicBit}};
        c.what = "magic " + Hex(magicBit) + " off";
        break;
    case 1:
        c.edits = {{kCrc32, Op::Add, 1}};
        c.what = "CRC-32 one more";
        break;
    case 2:
        // Adding ~0u wraps around to subtract one; an image without data has CRC-32 0, which
        // becomes 0xFFFFFFFF.
        c.edits = {{kCrc32, Op::Add, ~0u}};
        c.what = "CRC-32 one less";
        break;
    case 3:
        c.edits = {{kVerNum, Op::Set, 0}};
        c.what = "VerNum 0";
        break;
    case 4:
        c.edits = {{kVerDate, Op::Set, 0}};
        c.what = "VerDate 0";
        break;
    // Two faults at once: the first in the check's order decides.
    case 5:
        // Expect looks at the version before the date, so this must come out as -4 and not -5.
        c.edits = {{kVerNum, Op::Set, 0}, {kVerDate, Op::Set, 0}};
        c.what = "VerNum and VerDate 0";
        break;
    case 6:
        c.edits = {{kMagic, Op::Xor, magicBit}, {kCrc32, Op::Xor, 1}};
        c.what = "magic and CRC-32 off";
        break;
    case 7:
        c.edits = {{kVerNum, Op::Set, 0}, {kCrc32, Op::Xor, 1}};
        c.what = "VerNum 0, CRC-32 off";
        break;
    case 8:
        // The date is checked before the length, so the answer is -5 although the length reaches
        // far past the blob.
        c.edits = {{kVerDate, Op::Set, 0}, {kImgLen, Op::Set, 0xFFFFFFFF}};
        c.what = "VerDate 0, ImgLen 0xFFFFFFFF";
        break;
    case 9:
        c.edits = {{kMagic, Op::Xor, magicBit}, {kImgLen, Op::Set, 0xFFFFFFFF}};
        c.what = "magic off, ImgLen 0xFFFFFFFF";
        break;
    default:
        // The length stays inside the blob, so the check gets as far as the CRC-32, and a mismatch
        // there is reported before any size limit is looked at.
        c.edits = {{kCrc32, Op::Xor, 1}, {kImgLen, Op::Set, Capacity(c.dataBytes)}};
        c.what = "ImgLen capacity, CRC-32 off";
        break;
    }
    return c;
}

// Single flip `j`: j = 0 to 2047 visits every bit of every header word once.
Case SingleFlip(uint32_t index, uint32_t seed, uint32_t j, const std::vector<Combo> &combos, Rng &rng)
{
    const int word = static_cast<int>(j % kHeaderWords);
    // For a fixed word, j / kHeaderWords runs through 0 to 31 and so reaches each bit once. Adding
    // the word number spreads the bits within a pass: with 64 words, j = 65 is word 1, bit (1 + 1)
    // % 32 = 2.
    const uint32_t bit = (j / kHeaderWords + static_cast<uint32_t>(word)) % 32;
    const Combo &combo = combos[Pick(rng, static_cast<uint32_t>(combos.size()))];
    Case c = Base(index, seed, combo, SmallLength(rng, combo.partition), rng);
    c.edits = {{word, Edit::Op::Xor, 1u << bit}};
    c.recomputeCrc = word == kImgLen && Chance(rng, 50) && CrcCanBeMadeRight(c);
    c.what = "word " + std::to_string(word) + " bit " + std::to_string(bit) + " flipped" +
             (c.recomputeCrc ? " (CRC-32 made right)" : "");
    return c;
}

// Random mutation: one to four edits, flips and values that matter to the checks.
Case Multi(uint32_t index, uint32_t seed, const std::vector<Combo> &combos, Rng &rng)
{
    const Combo &combo = combos[Pick(rng, static_cast<uint32_t>(combos.size()))];
    Case c = Base(index, seed, combo, SmallLength(rng, combo.partition), rng);
    const Layout &layout = LayoutOf(combo.layout);
    const uint32_t size = static_cast<uint32_t>(layout.sizes[combo.partition]);
    const uint32_t cap = Capacity(c.dataBytes);
    // Some entries wrap or coincide on purpose-free inputs: with no data, dataBytes - 1 is
    // 0xFFFFFFFF, and for a partition of size 0, size + 1 is 1.
    const uint32_t values[] = {0, 1, 0xFFFFFFFF, 0x80000000, size, size + 1, cap, cap + 1, c.dataBytes + 1,
                               c.dataBytes - 1, static_cast<uint32_t>(rng())};
    const uint32_t n = 1 + Pick(rng, 4);
    c.what = "";
    for (uint32_t i = 0; i < n; i++) {
        // The first seven words get at least 60 percent of the edits; those from word 7 on are the
        // ones MakeBlob may fill with random values.
        const int word = Chance(rng, 60) ? static_cast<int>(Pick(rng, 7)) : static_cast<int>(Pick(rng, kHeaderWords));
        if (word < 7 && Chance(rng, 30)) {
            const uint32_t v = values[Pick(rng, std::size(values))];
            c.edits.push_back({word, Edit::Op::Set, v});
            c.what += (c.what.empty() ? "" : ", ") + std::string("word ") + std::to_string(word) + " = " + Hex(v);
        } else {
            const uint32_t bit = Pick(rng, 32);
            c.edits.push_back({word, Edit::Op::Xor, 1u << bit});
            c.what += (c.what.empty() ? "" : ", ") + std::string("word ") + std::to_string(word) + " bit " +
                      std::to_string(bit) + " flipped";
        }
    }
    // The CRC-32 is recomputed after all edits, so it overrides an edit of the CRC-32 word itself,
    // even though the description still lists that edit.
    c.recomputeCrc = Chance(rng, 30) && CrcCanBeMadeRight(c);
    if (c.recomputeCrc) {
        c.what += " (CRC-32 made right)";
    }
    return c;
}

// A step coprime to n, so that stepping visits every kind.
int CoprimeStep(int n)
{
    // For 31 kinds the step is 7; for 35, which 7 divides, it moves on to 8. The search ends
    // because some larger number is always coprime to n.
    int s = 7;
    while (std::gcd(s, n) != 1) {
        s++;
    }
    return s;
}

}  // namespace

Layout MakeLayout(std::string name, const std::array<int32_t, kPartitions> &sizes)
{
    Layout l;
    l.name = std::move(name);
    l.sizes = sizes;
    uint32_t next = 0;
    for (int p = 0; p < kFwPartitions; p++) {
        const uint32_t size = static_cast<uint32_t>(sizes[p]);
        l.blocks[p] = size / kBlockBytes + (size % kBlockBytes != 0 ? 1 : 0);
        // An empty partition gets start 0, the same as the first one in use, so its block count
        // has to be looked at before its start means anything.
        l.start[p] = l.blocks[p] != 0 ? next : 0;
        next += l.blocks[p];
    }
    return l;
}

const Layout &LayoutOf(int index)
{
    // Both layouts are built once and live until the program ends, so the returned references stay
    // valid. Any index other than 0 gives the small layout.
    static const Layout kBoard = MakeLayout(
        "board sizes", {2048, 262144, 524288, 2097152, 8388608, 7340032, 25165824, 0, 0, 0, 0, 0, 8388608, 1048576,
                        1048576});
    // A bootstrap of two blocks (its limit stays 2048 bytes); sizes of one block exactly, one byte
    // over, within one block; a kernel of three blocks of 100000 bytes by its size.
    static const Layout kSmall = MakeLayout(
        "small partitions", {262144, 262144, 10000, 131072, 131073, 300000, 65536, 300000, 20000, 131072, 0, 0,
                             8388608, 1048576, 1048576});
    return index == 0 ? kBoard : kSmall;
}

std::vector<Case> MakeCases(uint32_t count, uint32_t seed)
{
    const std::vector<Combo> combos = Combos();
    std::vector<Case> cases;
    cases.reserve(count);
    uint32_t boundary = 0, flip = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Seeding afresh from the seed and index keeps one case's draws from shifting the next.
        // The two counters also follow from i alone, so a longer run starts with the same cases as
        // a shorter one.
        std::seed_seq seq{seed, i};
        Rng rng(seq);
        switch (i % 4) {
        case 0:
        case 1: {
            const Combo &combo = combos[boundary % combos.size()];
            const int kinds = BoundaryKinds(combo);
            const int visit = static_cast<int>(boundary / combos.size());
            // Over as many visits as it has kinds, a combo gets each kind once, starting at its
            // own position. Combo 3 with 31 kinds and step 7 gets 3, 10, 17, 24, then 31 % 31 = 0.
            const int kind = (visit * CoprimeStep(kinds) + static_cast<int>(boundary % combos.size())) % kinds;
            cases.push_back(Boundary(i, seed, combo, kind, rng));
            boundary++;
            break;
        }
        // Flips come every fourth case, so it takes 8191 cases to go through all 2048 of them.
        case 2: cases.push_back(SingleFlip(i, seed, flip++, combos, rng)); break;
        default: cases.push_back(Multi(i, seed, combos, rng)); break;
        }
    }
    return cases;
}

std::vector<uint8_t> MakeBlob(const Case &c)
{
    std::mt19937 rng(c.seed);
    const uint32_t capacity = Capacity(c.dataBytes);
    // The bytes between the data and the capacity stay 0; an ImgLen edited to reach beyond the
    // data checksums these zeros too.
    std::vector<uint8_t> blob(kHeaderBytes + capacity, 0);
    for (uint32_t i = 0; i < c.dataBytes; i++) {
        blob[kHeaderBytes + i] = static_cast<uint8_t>(rng());
    }
    std::array<uint32_t, kHeaderWords> w{};
    w[kCrc32] = Crc32(blob.data() + kHeaderBytes, c.dataBytes);
    // Versions and dates as a builder might give them, single bits among them so that a flip
    // can clear one.
    static const uint32_t kVersions[] = {0x01010000, 0x00000001, 0x80000000, 0x00010000};
    // Version and date are nonzero on every path, by the table, the lowest bit set or a single
    // shifted bit, so the header is valid until the edits are applied.
    w[kVerNum] = rng() % 2 ? kVersions[rng() % std::size(kVersions)] : (rng() | 1);
    w[kVerDate] = rng() % 2 ? 0x07E80C12 : (1u << (rng() % 32));
    w[kImgLen] = c.dataBytes;
    w[kMemAddr] = rng() % 2 ? 0xA0001000 : static_cast<uint32_t>(rng());
    w[kFlag] = rng() % 2 ? c.dataBytes << 4 : static_cast<uint32_t>(rng());
    w[kMagic] = kImgMagic;
    if (rng() % 2) {
        for (uint32_t i = 7; i < kHeaderWords; i++) {
            w[i] = static_cast<uint32_t>(rng());
        }
    }
    for (const Edit &e : c.edits) {
        uint32_t &word = w[static_cast<size_t>(e.word)];
        word = e.op == Edit::Op::Set ? e.value : e.op == Edit::Op::Xor ? word ^ e.value : word + e.value;
    }
    if (c.recomputeCrc) {
        // Uses the edited ImgLen, so it must follow the edits. It also relies on CrcCanBeMadeRight
        // having been asked when the flag was set, because the length is not checked here.
        w[kCrc32] = Crc32(blob.data() + kHeaderBytes, w[kImgLen]);
    }
    for (uint32_t i = 0; i < kHeaderWords; i++) {
        for (uint32_t b = 0; b < 4; b++) {
            // Shifting the bytes out stores the words little-endian whatever the host's byte
            // order.
            blob[4 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
        }
    }
    return blob;
}

std::vector<uint8_t> MakeDtbBlob(const Case &c)
{
    if (c.dtb == Dtb::None) {
        return {};
    }
    std::mt19937 rng(c.seed ^ 0xD7B);
    std::vector<uint8_t> blob(kHeaderBytes + Capacity(kDtbDataBytes), 0);
    for (uint32_t i = 0; i < kDtbDataBytes; i++) {
        blob[kHeaderBytes + i] = static_cast<uint8_t>(rng());
    }
    // The start of a flattened device tree header: big-endian magic, then version at byte 20.
    auto putBe = [&](uint32_t at, uint32_t v) {
        for (uint32_t b = 0; b < 4; b++) {
            blob[kHeaderBytes + at + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
        }
    };
    putBe(0, c.dtb == Dtb::WrongMagic ? 0xD00DFEEE : 0xD00DFEED);
    putBe(4, kDtbDataBytes);
    // Expect takes a device tree only with a version above 16, so 16 is the nearest value that
    // makes it count as not found.
    putBe(20, c.dtb == Dtb::OldVersion ? 16 : 17);
    putBe(24, 16);
    // Of its own header only ImgLen counts; magic and CRC-32 are left wrong on purpose.
    const uint32_t imgLen = c.dtb == Dtb::PastItsBlob ? Capacity(kDtbDataBytes) + 1 : kDtbDataBytes;
    const uint32_t words[7] = {0xDEADBEEF, 1, 1, imgLen, 0, 0, 0};
    for (uint32_t i = 0; i < 7; i++) {
        for (uint32_t b = 0; b < 4; b++) {
            blob[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
    }
    return blob;
}

const char *CauseName(Cause cause)
{
    switch (cause) {
    case Cause::PartitionId: return "partition id";
    case Cause::Magic: return "magic";
    case Cause::Version: return "version 0";
    case Cause::Date: return "date 0";
    case Cause::PastBlob: return "ImgLen past its blob";
    case Cause::Crc: return "CRC-32";
    case Cause::BootstrapSize: return "bootstrap over 2048";
    case Cause::PartitionSize: return "over partition size";
    case Cause::DtbReserve: return "no block for the DTB";
    case Cause::DtbPastBlob: return "DTB past its blob";
    case Cause::Writer: return "writer (no blocks)";
    case Cause::Written: return "written";
    }
    return "?";
}

Expected Expect(const Case &c, const std::vector<uint8_t> &blob, const std::vector<uint8_t> &dtb)
{
    const Layout &layout = LayoutOf(c.layout);
    const int p = c.partition;
    Expected e;
    // Fills the shared result and returns a copy, so fields set earlier, such as imgLen and
    // crcComputed, go out with a refusal too.
    auto refuse = [&e](int code, Cause cause, std::string message, bool prefix = false) {
        e.code = code;
        e.cause = cause;
        e.message = std::move(message);
        e.messageIsPrefix = prefix;
        return e;
    };
    if (p < 0 || p >= kFwPartitions || p == 1) {
        return refuse(-1, Cause::PartitionId, "");
    }
    // The blob must hold at least a whole header. The length test below subtracts the header from
    // this size instead of adding it to ImgLen, where 0xFFFFFFFF would wrap and pass.
    const uint32_t len = static_cast<uint32_t>(blob.size());
    e.imgLen = WordAt(blob, 4 * kImgLen);
    if (WordAt(blob, 4 * kMagic) != kImgMagic) {
        return refuse(-1, Cause::Magic, "\r\nwrong magic!");
    }
    if (WordAt(blob, 4 * kVerNum) == 0) {
        return refuse(-4, Cause::Version, "\r\ninvalid version!");
    }
    if (WordAt(blob, 4 * kVerDate) == 0) {
        return refuse(-5, Cause::Date, "\r\ninvalid date!");
    }
    // The CRC-32 would read past the blob: refused unread.
    if (e.imgLen > len - kHeaderBytes) {
        return refuse(-3, Cause::PastBlob, "\r\nimage length ", true);
    }
    // Set before the comparison, so it is also true for images refused later by CRC-32 or by size.
    e.crcComputed = true;
    const uint32_t crc = Crc32(blob.data() + kHeaderBytes, e.imgLen);
    const uint32_t headerCrc = WordAt(blob, 4 * kCrc32);
    if (crc != headerCrc) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08x != 0x%08x failed!", crc, headerCrc);
        return refuse(-3, Cause::Crc, text);
    }
    if (p == kBootstrap && e.imgLen > kBootstrapLimit) {
        return refuse(-2, Cause::BootstrapSize, "BST length is bigger than 2KB");
    }
    if (p != kBootstrap && e.imgLen > static_cast<uint32_t>(layout.sizes[p])) {
        return refuse(-2, Cause::PartitionSize,
                      std::string(kPartitionName[p]) + " length is bigger than partition size");
    }
    e.imageBlocks = layout.blocks[p];
    if (p == kLinuxKernel) {
        const uint32_t blocks = layout.blocks[p];
        const uint32_t blockSize = blocks != 0 ? static_cast<uint32_t>(layout.sizes[p]) / blocks : 0;
        // Blocks for the image rounded up, plus one for the device tree, so even ImgLen 0 needs 1.
        // With the board sizes the kernel has no blocks: any longer image is already refused by
        // size, and ImgLen 0 is refused here.
        const uint32_t need = blockSize != 0 ? (e.imgLen + blockSize - 1) / blockSize + 1 : 0;
        if (blocks == 0 || blockSize == 0 || blocks < need) {
            return refuse(-2, Cause::DtbReserve, "Please reserve 1 block for Linux DTB! Linux Kernel");
        }
        const bool found = !dtb.empty() && WordAt(dtb, kHeaderBytes) == kFdtMagicLe &&
                           __builtin_bswap32(WordAt(dtb, kHeaderBytes + 20)) > 16;
        if (found) {
            if (WordAt(dtb, 4 * kImgLen) > dtb.size() - kHeaderBytes) {
                return refuse(-3, Cause::DtbPastBlob, "\r\nDTB length ", true);
            }
            e.dtbWritten = true;
            // One block is held back for the device tree; when none is found, the image keeps the
            // whole partition.
            e.imageBlocks = blocks - 1;
        }
    }
    // The image writer refuses an empty range at once.
    if (e.imageBlocks == 0) {
        // Reached by an image of length 0 for a partition of size 0, such as the root file system
        // with the board sizes: 0 is not over the size, so every earlier check passes.
        e.code = -1;
        e.cause = Cause::Writer;
        return e;
    }
    e.code = 0;
    e.cause = Cause::Written;
    e.message = " Done\n";
    return e;
}

}  // namespace mutation

/*
 * Decodes a raw NAND image and the images carried in a program's ELF file, so that tests can
 * compare the two. Pages come through a callback held by Flash, with each page's spare bytes
 * directly behind its main bytes. ReadBadBlocks settles which blocks are bad, and FirstGood and
 * ReadRange take that result to step over them. The partition table and metadata readers take a
 * block number from the caller and copy the raw bytes next to the decoded fields. Page data is
 * used as stored, without error correction; EccMatches is the separate check for that.
 */
#include "FlashReader.h"

#include <gelf.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "ElfFile.h"
#include "fio/Bch.h"

namespace flashread {

namespace {

// Widened before multiplying, so the whole product is computed in 64 bits.
constexpr uint64_t kImageBytes = uint64_t{kBlocks} * kPagesPerBlock * kPageBytes;
// These four bytes follow the bad-block mark in the spare area of a table's first page; the
// mirror's pattern is the main one reversed.
constexpr uint8_t kMainPattern[4] = {'B', 'b', 't', '2'};
constexpr uint8_t kMirrorPattern[4] = {'3', 't', 'b', 'B'};
constexpr uint32_t kPartEntryBytes = 28;
// The areas adjoin: parameters run from 420 to 1528, and the reserved bytes from there to 4096.
// The joined main bytes of two pages must reach that far.
constexpr uint32_t kParamOffset = 420, kParamBytes = 1108, kRsvOffset = 1528, kRsvBytes = 2568;
constexpr uint32_t kMetaEntryBytes = 40, kMetaNameBytes = 32;
constexpr uint32_t kMetaMagicOffset = 600, kMetaPloadOffset = 792, kMetaCrcOffset = 904;
// The covered range runs past the CRC word at 904 and so includes it; ComputedCrc has to blank
// that word first.
constexpr uint32_t kMetaCrcBytes = 948;

uint32_t Le32(const uint8_t *p)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches a sign
    // bit. Bytes 78 56 34 12 give 0x12345678 on any host.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool AllFF(const uint8_t *p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The board's partition sizes rounded up to 128 KiB blocks, back to back from block 0.
const std::array<Range, 10> kFirmwareLayout = {{
    {0, 1}, {1, 2}, {3, 4}, {7, 16}, {23, 64}, {87, 56}, {143, 192}, {0, 0}, {0, 0}, {0, 0},
}};

Flash Flash::FromFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(kImageBytes);
    in.read(reinterpret_cast<char *>(bytes->data()), static_cast<std::streamsize>(kImageBytes));
    // A short file shows in gcount, and a longer one in peek finding another byte, so the size
    // must match exactly.
    if (static_cast<uint64_t>(in.gcount()) != kImageBytes || in.peek() != EOF) {
        throw std::runtime_error(path + " is not an image of this NAND device");
    }
    // The callback captures the shared pointer, so the page pointers it hands out stay valid for
    // as long as a copy of it exists.
    Flash flash([bytes](uint32_t page) { return bytes->data() + uint64_t{page} * kPageBytes; });
    flash.file_ = bytes;
    return flash;
}

const uint8_t *Flash::Main(uint32_t block, uint32_t page) const
{
    return pages_(block * kPagesPerBlock + page);
}

const uint8_t *Flash::Spare(uint32_t block, uint32_t page) const
{
    return Main(block, page) + kMainBytes;
}

bool Flash::PageErased(uint32_t block, uint32_t page) const
{
    // The comparison includes the spare bytes: a page with blank data but a written mark or ECC
    // does not count as erased.
    return AllFF(Main(block, page), kPageBytes);
}

bool Flash::BlockErased(uint32_t block) const
{
    for (uint32_t p = 0; p < kPagesPerBlock; p++) {
        if (!PageErased(block, p)) {
            return false;
        }
    }
    return true;
}

Kind MarkedKind(const Flash &flash, uint32_t block)
{
    for (uint32_t p = 0; p < 4; p++) {
        // The first marked page decides: marks on pages 1 and 2 together give InitialBad, while a
        // mark on page 2 or 3 alone gives LateBad.
        if (flash.Spare(block, p)[0] != 0xFF) {
            return p < 2 ? Kind::InitialBad : Kind::LateBad;
        }
    }
    return Kind::Good;
}

std::optional<BbtCopy> FindBbt(const Flash &flash, bool mirror)
{
    const uint8_t *pattern = mirror ? kMirrorPattern : kMainPattern;
    for (uint32_t i = 0; i < kBbtWindow; i++) {
        // The search goes down from the device's last block, so if two blocks in the window carry
        // the pattern, the higher one is taken.
        const uint32_t block = kBlocks - 1 - i;
        if (std::memcmp(flash.Spare(block, 0) + 1, pattern, 4) != 0) {
            continue;
        }
        BbtCopy copy;
        copy.block = block;
        const uint8_t *main = flash.Main(block, 0);
        for (uint32_t b = 0; b < kBlocks; b++) {
            // Each byte holds four blocks, two bits apiece, lowest block in the lowest bits. Block
            // 5 is in byte 1, bits 2 and 3. Of the values, 3 is good, 0 is initially bad, and both
            // 1 and 2 count as late bad.
            const uint8_t stored = (main[b / 4] >> (2 * (b % 4))) & 3;
            copy.kinds[b] = stored == 3 ? Kind::Good : stored == 0 ? Kind::InitialBad : Kind::LateBad;
        }
        return copy;
    }
    return std::nullopt;
}

BadBlocks ReadBadBlocks(const Flash &flash)
{
    BadBlocks out;
    // The sources are ranked, not merged: the mirror is consulted when no main copy is found, and
    // the mark bytes when neither table exists. A disagreement between the two copies goes
    // unreported here.
    if (const auto main = FindBbt(flash, false)) {
        out.source = BadBlocks::Source::MainCopy;
        out.kinds = main->kinds;
    } else if (const auto mirror = FindBbt(flash, true)) {
        out.source = BadBlocks::Source::MirrorCopy;
        out.kinds = mirror->kinds;
    } else {
        out.source = BadBlocks::Source::MarkBytes;
        for (uint32_t b = 0; b < kBlocks; b++) {
            out.kinds[b] = MarkedKind(flash, b);
        }
    }
    return out;
}

std::optional<uint32_t> FirstGood(const BadBlocks &bad, uint32_t startBlk, uint32_t numBlks)
{
    // Stops at the end of the range or of the device, whichever comes first. With startBlk 3,
    // numBlks 4 and block 3 bad, the answer is 4; an empty range gives nullopt.
    for (uint32_t b = startBlk; b < startBlk + numBlks && b < kBlocks; b++) {
        if (!bad.Bad(b)) {
            return b;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadRange(const Flash &flash, const BadBlocks &bad,
                                              uint32_t startBlk, uint32_t numBlks, uint32_t length)
{
    std::vector<uint8_t> out;
    out.reserve(length);
    for (uint32_t b = startBlk; b < startBlk + numBlks && b < kBlocks && out.size() < length; b++) {
        if (bad.Bad(b)) {
            // A bad block is skipped without leaving a gap, so the data continues in the next good
            // block and the range loses one block of capacity.
            continue;
        }
        for (uint32_t p = 0; p < kPagesPerBlock && out.size() < length; p++) {
            const uint8_t *main = flash.Main(b, p);
            const size_t n = std::min<size_t>(kMainBytes, length - out.size());
            out.insert(out.end(), main, main + n);
        }
    }
    // Too few good blocks yield nullopt rather than a truncated result; a length of 0 yields an
    // empty vector.
    if (out.size() < length) {
        return std::nullopt;
    }
    return out;
}

bool PartEntry::Void() const
{
    // All seven words must be 0xFFFFFFFF, which is how an entry in erased flash reads; a single
    // written word makes the entry count as present.
    return crc32 == 0xFFFFFFFF && verNum == 0xFFFFFFFF && verDate == 0xFFFFFFFF &&
           imgLen == 0xFFFFFFFF && memAddr == 0xFFFFFFFF && flag == 0xFFFFFFFF &&
           magic == 0xFFFFFFFF;
}

PartTable ReadPartTable(const Flash &flash, uint32_t block)
{
    PartTable t;
    // Spare bytes are left out when the two pages are joined, so the offsets below count main
    // bytes alone.
    t.bytes.assign(flash.Main(block, 0), flash.Main(block, 0) + kMainBytes);
    t.bytes.insert(t.bytes.end(), flash.Main(block, 1), flash.Main(block, 1) + kMainBytes);
    for (uint32_t i = 0; i < kPartitions; i++) {
        const uint8_t *e = t.bytes.data() + kPartEntryBytes * i;
        t.part[i] = {Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12), Le32(e + 16), Le32(e + 20),
                     Le32(e + 24)};
    }
    t.param.assign(t.bytes.begin() + kParamOffset, t.bytes.begin() + kParamOffset + kParamBytes);
    // The magic is the parameter area's last word, at 420 + 1108 - 4 = 1524.
    t.paramMagic = Le32(t.bytes.data() + kParamOffset + kParamBytes - 4);
    t.rsv.assign(t.bytes.begin() + kRsvOffset, t.bytes.begin() + kRsvOffset + kRsvBytes);
    return t;
}

uint32_t Meta::ComputedCrc() const
{
    std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + kMetaCrcBytes);
    // The stored CRC lies inside the range it protects, so it is computed with those four bytes as
    // zero. Working on a copy keeps the bytes as read from flash.
    std::fill_n(covered.begin() + kMetaCrcOffset, 4, 0);
    return static_cast<uint32_t>(crc32_z(0, covered.data(), covered.size()));
}

Meta ReadMeta(const Flash &flash, uint32_t block)
{
    Meta m;
    // The metadata sits in page 2, behind the two pages that ReadPartTable reads from a block.
    m.bytes.assign(flash.Main(block, 2), flash.Main(block, 2) + kMainBytes);
    const uint8_t *p = m.bytes.data();
    for (uint32_t i = 0; i < kPartitions; i++) {
        const uint8_t *e = p + kMetaEntryBytes * i;
        MetaPart &part = m.part[i];
        part.startBlk = Le32(e);
        part.numBlks = Le32(e + 4);
        part.field.assign(e + 8, e + 8 + kMetaNameBytes);
        // A name that fills all 32 bytes has no terminator; find then returns the field's end and
        // the full field becomes the name.
        const auto end = std::find(part.field.begin(), part.field.end(), 0);
        part.name.assign(part.field.begin(), end);
    }
    m.magic = Le32(p + kMetaMagicOffset);
    const uint8_t *pl = p + kMetaPloadOffset;
    // The values are stored as four arrays of six words, not as six records: for s = 2, roStart is
    // at pl + 8 and roSize at pl + 56. The four single words after them end at 792 + 112 = 904,
    // where the CRC begins.
    for (uint32_t s = 0; s < 6; s++) {
        m.roStart[s] = Le32(pl + 4 * s);
        m.rwStart[s] = Le32(pl + 24 + 4 * s);
        m.roSize[s] = Le32(pl + 48 + 4 * s);
        m.rwSize[s] = Le32(pl + 72 + 4 * s);
    }
    m.linkerStubStart = Le32(pl + 96);
    m.linkerStubSize = Le32(pl + 100);
    m.dspBufStart = Le32(pl + 104);
    m.dspBufSize = Le32(pl + 108);
    m.crc32 = Le32(p + kMetaCrcOffset);
    return m;
}

bool EccMatches(const Flash &flash, uint32_t block, uint32_t page)
{
    constexpr int kSectors = kMainBytes / board::Bch::kSectorBytes;
    uint8_t spare[kSpareBytes];
    // Encoding into a copy of the stored spare means that bytes the encoder leaves alone compare
    // equal, so a mismatch comes from the bytes it wrote.
    std::memcpy(spare, flash.Spare(block, page), kSpareBytes);
    board::Bch::Get().EncodeSectors(flash.Main(block, page), spare, kSectors);
    return std::memcmp(spare, flash.Spare(block, page), kSpareBytes) == 0;
}

std::vector<uint8_t> CarriedImage::Page(uint32_t page) const
{
    const size_t from = kImageHeaderBytes + size_t{page} * kMainBytes;
    // A page that is only partly inside the blob is refused too, so the blob must be padded to
    // whole pages behind its header.
    if (from + kMainBytes > blob.size()) {
        throw std::out_of_range(kind + " blob has no page " + std::to_string(page));
    }
    return {blob.begin() + static_cast<std::ptrdiff_t>(from),
            blob.begin() + static_cast<std::ptrdiff_t>(from + kMainBytes)};
}

uint32_t CarriedImage::Pages() const
{
    // Rounds up to whole pages with a minimum of one: an imgLen of kMainBytes + 1 gives 2, and an
    // imgLen of 0 still gives 1.
    return std::max<uint32_t>(1, (header.imgLen + kMainBytes - 1) / kMainBytes);
}

namespace {

// The kinds in the order of the partitions they feed.
const struct {
    // Partition 1 has no kind that feeds it, and -1 means that the image goes to no partition.
    const char *kind;
    int partition;
} kKinds[] = {{"bst", 0}, {"bld", 2}, {"pba", 3}, {"sys", 4}, {"dsp", 5},
              {"rom", 6}, {"lnx", 7}, {"rfs", 8}, {"dtb", -1}};

// The symbols and loadable file bytes of a program's ELF file.
class Elf32 {
public:
    explicit Elf32(const std::string &path) : file_(path) {}

    std::map<std::string, uint32_t> Symbols() const
    {
        std::map<std::string, uint32_t> out;
        Elf_Scn *scn = nullptr;
        while ((scn = elf_nextscn(file_.get(), scn)) != nullptr) {
            GElf_Shdr shdr;
            if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) {
                continue;
            }
            Elf_Data *data = elf_getdata(scn, nullptr);
            // An entry size of 0 would divide by zero, so such a table is treated as empty.
            const size_t n = shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
            for (size_t i = 0; data != nullptr && i < n; i++) {
                GElf_Sym sym;
                if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                    continue;
                }
                const char *name = elf_strptr(file_.get(), shdr.sh_link, sym.st_name);
                if (name != nullptr && *name != '\0') {
                    // When a name occurs more than once, the last entry read wins.
                    out[name] = static_cast<uint32_t>(sym.st_value);
                }
            }
        }
        return out;
    }

    // The file bytes of the loadable segments at [address, address + n).
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t n) const
    {
        size_t phnum = 0;
        elf_getphdrnum(file_.get(), &phnum);
        for (size_t i = 0; i < phnum; i++) {
            GElf_Phdr ph;
            // The whole range must lie within one segment's file bytes; memory past p_filesz, such
            // as .bss, does not qualify. The sum is done in 64 bits so that a range near the top
            // of the address space cannot wrap and pass.
            if (gelf_getphdr(file_.get(), static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD ||
                address < ph.p_vaddr || uint64_t{address} + n > ph.p_vaddr + ph.p_filesz) {
                continue;
            }
            std::vector<uint8_t> out(n);
            const off_t at = static_cast<off_t>(ph.p_offset + (address - ph.p_vaddr));
            if (pread(file_.fd(), out.data(), n, at) != static_cast<ssize_t>(n)) {
                break;
            }
            return out;
        }
        throw std::runtime_error(file_.path() + ": no file bytes at the blob of " + std::to_string(address));
    }

private:
    board::ElfFile file_;
};

}  // namespace

std::vector<CarriedImage> ReadCarriedImages(const std::string &elfPath)
{
    const Elf32 elf(elfPath);
    const std::map<std::string, uint32_t> symbols = elf.Symbols();
    std::vector<CarriedImage> out;
    for (const auto &k : kKinds) {
        std::string upper = k.kind;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const auto begin = symbols.find("__BEGIN_" + upper + "_IMAGE__");
        const auto end = symbols.find("__END_" + upper + "_IMAGE__");
        // A kind without both symbols is left out, so the result may be shorter than the table or
        // empty. For "bst" the names are __BEGIN_BST_IMAGE__ and __END_BST_IMAGE__.
        if (begin == symbols.end() || end == symbols.end()) {
            continue;
        }
        // Also catches an end below its begin, so the size subtraction further down cannot wrap.
        if (end->second < begin->second + kImageHeaderBytes) {
            throw std::runtime_error(elfPath + ": the " + k.kind + " blob is shorter than a header");
        }
        CarriedImage image;
        image.kind = k.kind;
        image.partition = k.partition;
        image.begin = begin->second;
        image.end = end->second;
        image.blob = elf.Bytes(image.begin, image.end - image.begin);
        const uint8_t *h = image.blob.data();
        image.header = {Le32(h), Le32(h + 4), Le32(h + 8), Le32(h + 12), Le32(h + 16), Le32(h + 20),
                        Le32(h + 24)};
        out.push_back(std::move(image));
    }
    return out;
}

}  // namespace flashread

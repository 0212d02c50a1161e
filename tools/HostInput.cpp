/*
 * Vets a raw program image, and the ELF it was built with when one is named, before a host run may
 * use them. A check either passes silently or throws InputError with the role, the path and the
 * reason, so later code relies on all that earlier checks established. The image is read whole
 * into memory, compared byte for byte with the ELF's loadable bytes, then judged by its vectors
 * and by the two host addresses it carries. The order matters: sizes are checked before words are
 * read, because the word reader checks no bounds.
 */
#include "HostInput.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "HostRun.h"
#include "Machine.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageMagic = 0xA324EB90;  // a payload image's header word at 0x18
constexpr uint32_t kImageMagicOffset = 0x18;
// The largest image that still ends within DRAM when placed at the load address.
constexpr uint32_t kMaxImageBytes = board::kDramBytes - board::kLoadAddress;
// Without these the run would show no console and could not tell a halt from a hang.
constexpr const char *kConsoleSymbols[] = {"ZorvNonOS_UartPrintf", "ZorvHalt"};

// Digits is a minimum width, not a limit: a wider value prints in full. The buffer holds the
// longest 64-bit value, "0x" with 16 digits and the terminator, 19 bytes.
std::string Hex(uint64_t v, int digits = 8)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// Throws and never returns, so callers go on after a failed check's branch as if the condition
// held, without an else.
[[noreturn]] void Refuse(const std::string &role, const std::string &path, const std::string &why)
{
    throw InputError(role + " " + Shown(path) + ": " + why);
}

// A regular file, read whole. A FIFO or a device is refused before it is opened: reading one
// could block or never end.
std::vector<uint8_t> ReadInputFile(const std::string &role, const std::string &path, uint64_t maxBytes,
                                   const std::string &tooLarge)
{
    if (path.empty()) {
        throw InputError(role + ": the file name is empty");
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        Refuse(role, path, errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        Refuse(role, path, "is a directory");
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse(role, path, "is not a regular file");
    }
    if (st.st_size == 0) {
        Refuse(role, path, "is empty");
    }
    // Checked before anything is allocated, so maxBytes also bounds the memory taken below.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        Refuse(role, path, "is " + std::to_string(st.st_size) + " bytes, " + tooLarge);
    }
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
    // the stat, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Refuse(role, path, std::string("cannot be read: ") + std::strerror(errno));
    }
    // The size from stat fixes how much is read: bytes appended later are ignored, while a file
    // that shrinks ends in a zero-length read and is refused.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Saved first because close may overwrite errno. The descriptor is closed by hand
            // before Refuse throws, as nothing else owns it.
            const int saved = errno;
            close(fd);
            Refuse(role, path, n < 0 ? std::string("cannot be read: ") + std::strerror(saved)
                                     : "became shorter while it was read");
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return bytes;
}

// Reads a little-endian word whatever the host's byte order or the offset's alignment. The caller
// must make sure that offset + 4 is within the vector. Each byte is widened to unsigned before the
// shift, so a top byte of 0x80 or more does not run into a sign bit.
uint32_t Word(const std::vector<uint8_t> &b, uint32_t offset)
{
    return uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 | uint32_t{b[offset + 2]} << 16 |
           uint32_t{b[offset + 3]} << 24;
}

// Both ranges are half-open, so ranges that merely touch do not overlap: 0x100 for 0x10 bytes and
// 0x110 for 0x10 bytes give false. The 64-bit parameters keep the sums of 32-bit addresses from
// wrapping.
bool Overlap(uint64_t a, uint64_t aBytes, uint64_t b, uint64_t bBytes)
{
    return a < b + bBytes && b < a + aBytes;
}

// Where an ARM vector word sends the core: a B (always) to its target, or an LDR PC,[PC,#imm]
// through its literal. Returns false for anything else, or for a target outside the image.
bool VectorTarget(const std::vector<uint8_t> &image, uint32_t offset, uint32_t *target)
{
    const uint32_t w = Word(image, offset);
    const uint64_t size = image.size();
    // Condition "always" with the B opcode; a branch with link (0xEB) or a conditional branch does
    // not match.
    if ((w & 0xFF000000u) == 0xEA000000u) {
        // For 0xEAFFFFFE the shift left gives 0xFFFFFE00, which is -512, and the arithmetic shift
        // right gives -8. With the 8 bytes the ARM program counter reads ahead, the target is the
        // vector itself, a branch to self.
        const int32_t imm = static_cast<int32_t>(w << 8) >> 6;  // signed 24 bits, times 4
        const int64_t t = int64_t{offset} + 8 + imm;
        if (t < 0 || static_cast<uint64_t>(t) >= size) {
            return false;
        }
        *target = static_cast<uint32_t>(t);
        return true;
    }
    // The mask leaves out bit 23, which says whether the offset is added or subtracted. So
    // 0xE59FF018 matches too: at offset 4 its literal lies at 4 + 8 + 0x18 = 0x24.
    if ((w & 0xFF7FF000u) == 0xE51FF000u) {
        const int64_t imm = (w & 0x00800000u) ? int64_t{w & 0xFFFu} : -int64_t{w & 0xFFFu};
        const int64_t literal = int64_t{offset} + 8 + imm;
        // All four bytes of the literal must lie in the image, or Word would read outside the
        // vector.
        if (literal < 0 || static_cast<uint64_t>(literal) + 4 > size) {
            return false;
        }
        const uint32_t address = Word(image, static_cast<uint32_t>(literal));
        // A branch yields an offset, but a literal holds an absolute address, so the load address
        // is taken off. The first comparison must come first: a lower address would wrap in the
        // subtraction.
        if (address < board::kLoadAddress || address - board::kLoadAddress >= size) {
            return false;
        }
        *target = address - board::kLoadAddress;
        return true;
    }
    return false;
}

// Judges the image by its content alone, without the ELF. The result record is checked before the
// command area, whose own check relies on a valid record address.
void CheckStructure(const std::string &path, const std::vector<uint8_t> &image)
{
    const std::string role = "--image";
    const uint64_t size = image.size();
    // Has to come first: the reads of the vectors and host words below depend on this minimum
    // length.
    if (size < kVectorBytes + 4) {
        Refuse(role, path, "is " + std::to_string(size) + " bytes, too short for a program image (vectors and host "
                               "words take " + Hex(kVectorBytes, 2) + " bytes, the reset handler follows)");
    }
    // Offset 0x18 is also the IRQ vector's slot, and the magic is neither accepted instruction
    // form. The loop below would refuse such a file anyway; testing here first gives a message
    // that names the real mistake.
    if (Word(image, kImageMagicOffset) == kImageMagic) {
        Refuse(role, path, "is a headered payload image (magic " + Hex(kImageMagic) + " at " +
                               Hex(kImageMagicOffset, 2) + "), not a program image");
    }
    static const char *const kVectors[] = {"reset", "undefined-instruction", "software-interrupt",
                                           "prefetch-abort", "data-abort", "reserved", "IRQ", "FIQ"};
    for (uint32_t n = 0; n < 8; n++) {
        uint32_t target = 0;
        const bool ok = VectorTarget(image, 4 * n, &target);
        // Reset is held to more than the other vectors: it must be a plain branch, not a load of
        // the program counter, and must land behind the vectors and host words. The others may
        // point anywhere in the image, even at themselves.
        if (n == 0 && (!ok || (Word(image, 0) & 0xFF000000u) != 0xEA000000u || target < kVectorBytes)) {
            Refuse(role, path, "is not a program image: word 0x00 (" + Hex(Word(image, 0)) +
                                   ") is not a branch to a reset handler behind the host words");
        }
        if (!ok) {
            Refuse(role, path, "is not a program image: the " + std::string(kVectors[n]) + " vector at " +
                                   Hex(4 * n, 2) + " (" + Hex(Word(image, 4 * n)) +
                                   ") neither branches nor loads the program counter within the image");
        }
    }
    const uint64_t imageEnd = board::kLoadAddress + size;
    const uint32_t record = Word(image, kResultAddressWord);
    // The sum is made in 64 bits, so an address near the top of the 32-bit range cannot wrap round
    // and pass as DRAM.
    if (record % 4 != 0 || uint64_t{record} + kResultBytes > board::kDramBytes ||
        Overlap(record, kResultBytes, board::kLoadAddress, size)) {
        Refuse(role, path, "is not a program image: the result record address " + Hex(record) + " at word " +
                               Hex(kResultAddressWord, 2) + " is not a word in DRAM outside the image (" +
                               Hex(board::kLoadAddress) + "-" + Hex(imageEnd) + ")");
    }
    const uint32_t command = Word(image, kCommandAddressWord);
    // The same rules as for the record, and the two areas must also be apart from each other, so
    // that writing one leaves the other intact.
    if (command % 4 != 0 || uint64_t{command} + kCommandAreaBytes > board::kDramBytes ||
        Overlap(command, kCommandAreaBytes, board::kLoadAddress, size) ||
        Overlap(command, kCommandAreaBytes, record, kResultBytes)) {
        Refuse(role, path, "is not a program image: the host command area " + Hex(command) + " at word " +
                               Hex(kCommandAddressWord, 2) +
                               " is not 64 KiB of DRAM outside the image and the result record");
    }
}

// The loadable bytes of an executable ARM ELF as they lie from the load address, and whether it
// carries the symbols the host hooks.
struct ElfImage {
    // Index 0 is the byte at the load address, which makes this directly comparable with a raw
    // image.
    std::vector<uint8_t> bytes;
    std::vector<std::string> missing;  // console symbols it lacks
};

// Owns the libelf descriptor and ends it also when Refuse throws. Copying is barred because two
// owners would end the same descriptor twice. The vector passed in must outlive the handle, as
// libelf works on its bytes.
class ElfHandle {
public:
    // libelf reads the copy in memory; the file is not opened again.
    explicit ElfHandle(std::vector<uint8_t> &file)
    {
        // libelf requires the version call before other use. If either call fails, elf_ stays
        // null, and ReadElf refuses the file on that.
        if (elf_version(EV_CURRENT) != EV_NONE) {
            elf_ = elf_memory(reinterpret_cast<char *>(file.data()), file.size());
        }
    }
    ~ElfHandle()
    {
        if (elf_ != nullptr) {
            elf_end(elf_);
        }
    }
    ElfHandle(const ElfHandle &) = delete;
    ElfHandle &operator=(const ElfHandle &) = delete;
    Elf *get() const { return elf_; }

private:
    Elf *elf_ = nullptr;
};

// Rebuilds from the program headers what a raw binary of this ELF would hold, then searches the
// symbol tables for the console symbols. Missing symbols are reported in the result, not refused
// here; a malformed or foreign ELF throws.
ElfImage ReadElf(const std::string &role, const std::string &path)
{
    // An ELF of this board holds at most DRAM's worth of loadable bytes and its debug information.
    std::vector<uint8_t> file = ReadInputFile(role, path, 8ull * board::kDramBytes, "too large for an ELF of this board");
    if (file.size() < 4 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0) {
        Refuse(role, path, "is not an ELF file");
    }
    ElfHandle elf(file);
    GElf_Ehdr ehdr;
    if (elf.get() == nullptr || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &ehdr) == nullptr) {
        Refuse(role, path, "is not a readable ELF file (truncated or damaged header)");
    }
    if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_machine != EM_ARM) {
        Refuse(role, path, "is not a 32-bit little-endian ARM ELF file");
    }
    if (ehdr.e_type != ET_EXEC) {
        Refuse(role, path, "is not an executable ELF file (an object or a shared library)");
    }

    size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0 || phnum == 0) {
        Refuse(role, path, "has no program headers");
    }
    struct Segment {
        uint64_t address, offset, bytes;
    };
    std::vector<Segment> segments;
    uint64_t begin = UINT64_MAX, end = 0;
    for (size_t i = 0; i < phnum; i++) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
            Refuse(role, path, "program header " + std::to_string(i) + " cannot be read (truncated?)");
        }
        // Segments without file bytes, such as pure zero-initialised data, add nothing to a raw
        // image. Counting them would stretch the expected length past the image's end.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        // The first test makes the subtraction in the second one valid; together they keep the
        // copy below inside the file's bytes.
        if (ph.p_offset > file.size() || ph.p_filesz > file.size() - ph.p_offset) {
            Refuse(role, path, "is truncated: loadable segment " + std::to_string(i) + " ends at file offset " +
                                   Hex(ph.p_offset + ph.p_filesz) + ", behind the file's end");
        }
        // Placement goes by the physical address, where the bytes are loaded. The bound also
        // limits the buffer allocated below to the size of DRAM.
        if (ph.p_paddr > board::kDramBytes || ph.p_filesz > board::kDramBytes - ph.p_paddr) {
            Refuse(role, path, "loadable segment " + std::to_string(i) + " at " + Hex(ph.p_paddr) +
                                   " lies outside DRAM");
        }
        segments.push_back({ph.p_paddr, ph.p_offset, ph.p_filesz});
        begin = std::min(begin, uint64_t{ph.p_paddr});
        end = std::max(end, uint64_t{ph.p_paddr} + ph.p_filesz);
    }
    if (segments.empty()) {
        Refuse(role, path, "has no loadable bytes");
    }
    if (begin != board::kLoadAddress) {
        Refuse(role, path, "is not a program of this board: its loadable bytes start at " + Hex(begin) +
                               ", not at the load address " + Hex(board::kLoadAddress));
    }

    ElfImage out;
    out.bytes.assign(static_cast<size_t>(end - begin), 0);  // gaps read 0, as objcopy fills them
    // Each segment goes to its distance from the lowest address: one that starts 0x200 above the
    // load address is copied to index 0x200. Where segments overlap, the later header's bytes win.
    for (const Segment &s : segments) {
        std::memcpy(out.bytes.data() + (s.address - begin), file.data() + s.offset, s.bytes);
    }

    std::vector<bool> found(std::size(kConsoleSymbols), false);
    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
        GElf_Shdr shdr;
        // A zero entry size is skipped because the symbol count is found by dividing by it. A
        // stripped ELF has no symbol table, so both names then end up as missing.
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        const size_t count = shdr.sh_size / shdr.sh_entsize;
        for (size_t i = 0; data != nullptr && i < count; i++) {
            GElf_Sym sym;
            // Undefined symbols are passed over, since a mere reference gives no address to hook;
            // so are data symbols that happen to share the name.
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr || sym.st_name == 0 ||
                sym.st_shndx == SHN_UNDEF || GELF_ST_TYPE(sym.st_info) != STT_FUNC) {
                continue;
            }
            // The section's link field gives the string table that holds this symbol table's
            // names.
            const char *name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
            for (size_t n = 0; name != nullptr && n < found.size(); n++) {
                // The function must lie in the loaded bytes, where its hook can fire.
                if (std::strcmp(name, kConsoleSymbols[n]) == 0 && sym.st_value >= begin && sym.st_value < end) {
                    found[n] = true;
                }
            }
        }
    }
    for (size_t n = 0; n < found.size(); n++) {
        if (!found[n]) {
            out.missing.push_back(kConsoleSymbols[n]);
        }
    }
    return out;
}

// Two names give "a and b", three give "a, b and c"; an empty list gives an empty string.
std::string Joined(const std::vector<std::string> &names)
{
    std::string s;
    for (size_t i = 0; i < names.size(); i++) {
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return s;
}

// Demands exact equality of the image and the ELF's loadable bytes. Content is compared before
// length, so a message about length also means that the shared part is identical.
void CheckAgainstElf(const std::string &image, const std::vector<uint8_t> &bytes, const std::string &elf,
                     const std::string &elfRole)
{
    const ElfImage loadable = ReadElf(elfRole, elf);
    if (!loadable.missing.empty()) {
        Refuse(elfRole, elf, std::string("has no function symbol") + (loadable.missing.size() > 1 ? "s " : " ") +
                                 Joined(loadable.missing) +
                                 " in its loadable bytes: the console and the halt detection need them "
                                 "(a stripped ELF, or not this programmer's)");
    }
    const std::vector<uint8_t> &want = loadable.bytes;
    const size_t common = std::min(bytes.size(), want.size());
    // The index of the first differing byte, or common when there is none. With 80 image bytes
    // that equal the first 80 of 100 wanted, differ and common are both 80, and the length test
    // reports the truncation.
    const size_t differ = static_cast<size_t>(
        std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(common), want.begin()).first -
        bytes.begin());
    const std::string against = " the " + std::to_string(want.size()) + " loadable bytes of " + elfRole + " " +
                                Shown(elf);
    if (differ < common) {
        Refuse("--image", image, "differs from" + against + " at offset " + Hex(differ) +
                                     ": the image and the ELF are not of one build");
    }
    if (bytes.size() < want.size()) {
        Refuse("--image", image, "is truncated: " + std::to_string(bytes.size()) + " bytes, but" + against +
                                     " go on to offset " + Hex(want.size()));
    }
    if (bytes.size() > want.size()) {
        Refuse("--image", image, "is " + std::to_string(bytes.size()) + " bytes, longer than" + against);
    }
}

}  // namespace

// An empty elf skips the comparison and with it the search for the console symbols; the structure
// check runs either way. elfRole is only the name that messages give to the ELF's argument.
void CheckProgramImage(const std::string &image, const std::string &elf, const std::string &elfRole)
{
    const std::vector<uint8_t> bytes =
        ReadInputFile("--image", image, kMaxImageBytes,
                      "more than the " + std::to_string(kMaxImageBytes) + " bytes of DRAM from the load address " +
                          Hex(board::kLoadAddress));
    // Tested before the comparison, so that passing the ELF by mistake gets its own message and
    // not one about differing builds.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7F" "ELF", 4) == 0) {
        Refuse("--image", image, "is an ELF file, not a raw program image (the raw image is the .bin beside it)");
    }
    if (!elf.empty()) {
        CheckAgainstElf(image, bytes, elf, elfRole);
    }
    // Also for an image that equals its ELF: the ELF may be of something that is no program.
    CheckStructure(image, bytes);
}

}  // namespace host

// Test support: an independent reader of the flash the programmer leaves, written from the
// on-flash formats alone (bad-block bytes, bad block table copies, partition table, meta record)
// and never from the firmware's code, so that a fault of the firmware cannot hide itself.
//
// It reads as the software that boots from this flash would: the bad blocks come from the table
// copy on the flash (the main copy first, else the mirror), and without a copy from the bad-block
// bytes of pages 0-3; a partition's data is its good blocks in order, page after page.
//
// It also reads what the programmer carries, straight from the ELF file (the blob labels and the
// loadable bytes), so that a test compares the flash with the build's output and not with memory
// the program has run in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flashread {

inline constexpr uint32_t kBlocks = 1024;
inline constexpr uint32_t kPagesPerBlock = 64;
inline constexpr uint32_t kMainBytes = 2048;
inline constexpr uint32_t kSpareBytes = 64;
inline constexpr uint32_t kPageBytes = kMainBytes + kSpareBytes;
inline constexpr uint32_t kBlockDataBytes = kPagesPerBlock * kMainBytes;
inline constexpr uint32_t kBbtWindow = 64;  // the copies live in the top 64 blocks
inline constexpr uint32_t kPartitions = 15;

inline constexpr uint32_t kPartMagic = 0x8732DFE6;
inline constexpr uint32_t kMetaMagic = 0x33219FBD;

enum class Kind : uint8_t { Good = 0, InitialBad = 1, LateBad = 2 };

// The raw cells of one page (main bytes, then spare bytes) by page number over the device.
using PageSource = std::function<const uint8_t *(uint32_t page)>;

class Flash {
public:
    explicit Flash(PageSource pages) : pages_(std::move(pages)) {}
    // A NAND image file in the nanddump layout with OOB; throws std::runtime_error when it is not
    // one of this device.
    static Flash FromFile(const std::string &path);

    const uint8_t *Main(uint32_t block, uint32_t page) const;
    const uint8_t *Spare(uint32_t block, uint32_t page) const;
    bool PageErased(uint32_t block, uint32_t page) const;
    bool BlockErased(uint32_t block) const;

private:
    PageSource pages_;
    std::shared_ptr<std::vector<uint8_t>> file_;  // owns the bytes of FromFile
};

// A block by its bad-block bytes (byte 0 of the spare of pages 0-3): a mark in page 0 or 1 is a
// factory mark, one in page 2 or 3 the programmer's own.
Kind MarkedKind(const Flash &flash, uint32_t block);

struct BbtCopy {
    uint32_t block = 0;
    std::array<Kind, kBlocks> kinds{};
};
// The highest block of the top 64 whose page 0 spare carries the signature at bytes 1-4
// ("Bbt2" for the main copy, "3tbB" for the mirror), decoded (stored complemented, 2 bits per
// block: 11 good, 00 initial bad, 10 or 01 late developed).
std::optional<BbtCopy> FindBbt(const Flash &flash, bool mirror);

// What the booting software takes as the bad blocks, and where it took them from.
struct BadBlocks {
    enum class Source { MainCopy, MirrorCopy, MarkBytes } source = Source::MarkBytes;
    std::array<Kind, kBlocks> kinds{};
    bool Bad(uint32_t block) const { return kinds[block] != Kind::Good; }
};
BadBlocks ReadBadBlocks(const Flash &flash);

// The first `length` data bytes of a block range, over its good blocks in order; nullopt when the
// good blocks of the range hold fewer bytes.
std::optional<std::vector<uint8_t>> ReadRange(const Flash &flash, const BadBlocks &bad,
                                              uint32_t startBlk, uint32_t numBlks, uint32_t length);
// The first good block of a range, if any.
std::optional<uint32_t> FirstGood(const BadBlocks &bad, uint32_t startBlk, uint32_t numBlks);

struct PartEntry {
    uint32_t crc32 = 0, verNum = 0, verDate = 0, imgLen = 0, memAddr = 0, flag = 0, magic = 0;
    bool Valid() const { return magic == kPartMagic; }
    bool Void() const;  // all 28 bytes 0xFF
    bool ValidEmpty() const { return Valid() && crc32 == 0 && verNum == 0 && verDate == 0 &&
                                     imgLen == 0 && memAddr == 0 && flag == 0; }
};
struct PartTable {
    std::array<PartEntry, kPartitions> part{};
    std::vector<uint8_t> param;  // the 1108-byte parameter block
    uint32_t paramMagic = 0;     // its last word
    std::vector<uint8_t> rsv;    // the 2568 reserved bytes
    std::vector<uint8_t> bytes;  // all 4096
};
// Pages 0 and 1 of a block.
PartTable ReadPartTable(const Flash &flash, uint32_t block);

struct MetaPart {
    uint32_t startBlk = 0, numBlks = 0;
    std::string name;           // up to the first zero byte of the 32-byte field
    std::vector<uint8_t> field; // the 32 bytes of the name field
};
struct Meta {
    std::array<MetaPart, kPartitions> part{};
    uint32_t magic = 0, crc32 = 0;
    std::array<uint32_t, 6> roStart{}, rwStart{}, roSize{}, rwSize{};
    uint32_t linkerStubStart = 0, linkerStubSize = 0, dspBufStart = 0, dspBufSize = 0;
    std::vector<uint8_t> bytes;  // all 2048
    // The CRC-32 (zlib) of bytes 0-947 with the Crc32 field taken as zero.
    uint32_t ComputedCrc() const;
};
// Page 2 of a block.
Meta ReadMeta(const Flash &flash, uint32_t block);

// The firmware partitions of this board's layout (from block 0 in whole blocks), by id 0-9.
struct Range {
    uint32_t startBlk, numBlks;
};
extern const std::array<Range, 10> kFirmwareLayout;

// Whether the BCH parity in bytes 6-15 of each 16-byte spare chunk is the controller's code of its
// 512-byte sector and chunk bytes 1-5 (the board's model of the controller's codec checks it).
bool EccMatches(const Flash &flash, uint32_t block, uint32_t page);

// The image header's first seven words.
struct ImageHeader {
    uint32_t crc32 = 0, verNum = 0, verDate = 0, imgLen = 0, memAddr = 0, flag = 0, magic = 0;
};
inline constexpr uint32_t kImageHeaderBytes = 256;

// One carried blob as the ELF holds it, between its labels __BEGIN_<KIND>_IMAGE__ and
// __END_<KIND>_IMAGE__.
struct CarriedImage {
    std::string kind;  // bst, bld, pba, sys, dsp, rom, lnx, dtb, rfs
    int partition;     // the partition it feeds; -1 for the device tree
    uint32_t begin = 0, end = 0;
    ImageHeader header;
    std::vector<uint8_t> blob;  // end - begin bytes: header, data, fill
    // Page `page` of the image as it goes to the flash: 2048 bytes of the blob from the end of
    // the header on (the last page ends in the blob's zero fill).
    std::vector<uint8_t> Page(uint32_t page) const;
    // The pages the image takes: ImgLen in whole pages, at least one.
    uint32_t Pages() const;
};
// The carried blobs in partition-id order; throws std::runtime_error when the file is not a
// readable ELF or a label has no bytes behind it.
std::vector<CarriedImage> ReadCarriedImages(const std::string &elfPath);

}  // namespace flashread

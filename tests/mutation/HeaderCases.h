// Mutated image headers for the partition programming: the cases (a valid image for a partition,
// then its header changed word by word), the blobs they lay into the board's memory, and the
// outcome each header calls for, worked out here from the header, the blob and the partition
// sizes without asking the firmware.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mutation {

inline constexpr uint32_t kHeaderBytes = 256;
inline constexpr uint32_t kHeaderWords = kHeaderBytes / 4;
inline constexpr uint32_t kPageBytes = 2048;
inline constexpr uint32_t kPagesPerBlock = 64;
inline constexpr uint32_t kBlockBytes = kPageBytes * kPagesPerBlock;
inline constexpr uint32_t kImgMagic = 0xA324EB90;
inline constexpr uint32_t kBootstrapLimit = 2048;
inline constexpr int kPartitions = 15;
inline constexpr int kFwPartitions = 10;

// Header words by index; words 7 to 63 are reserved.
enum HeaderWord { kCrc32, kVerNum, kVerDate, kImgLen, kMemAddr, kFlag, kMagic };

inline constexpr int kBootstrap = 0, kSysSoftware = 4, kLinuxKernel = 7, kHibernation = 9;

// Display names by partition id, for the messages that name a partition.
extern const char *const kPartitionName[kPartitions];

// Partition sizes and the firmware layout they give: whole blocks in id order from block 0, a
// partition of size 0 without blocks (and start 0).
struct Layout {
    std::string name;
    std::array<int32_t, kPartitions> sizes{};
    std::array<uint32_t, kFwPartitions> start{}, blocks{};
};
Layout MakeLayout(std::string name, const std::array<int32_t, kPartitions> &sizes);
// 0: the board's own sizes (kernel and root file system without blocks); 1: small partitions,
// every image partition with blocks, sizes on and off block boundaries, so that every limit is
// reached with small images.
const Layout &LayoutOf(int index);
inline constexpr int kLayouts = 2;

// The device tree blob published for a kernel call.
enum class Dtb {
    None,        // DtbImageBegin 0
    Found,       // FDT magic, version 17
    OldVersion,  // FDT magic, version 16: not found
    WrongMagic,  // not found
    PastItsBlob  // found, but its header's ImgLen reaches past its blob
};

struct Edit {
    enum class Op { Set, Xor, Add };
    int word;
    Op op;
    uint32_t value;  // the new value, the bits to flip, or what to add (mod 2^32)
};

struct Case {
    uint32_t index = 0;
    int layout = 0;
    int partition = 0;
    uint32_t dataBytes = 0;  // the valid image the header is mutated from
    uint32_t seed = 0;       // its data and its header's free words
    std::vector<Edit> edits;
    bool recomputeCrc = false;  // the CRC-32 made right for the mutated ImgLen where it can be
    Dtb dtb = Dtb::None;
    std::string what;  // the mutation, for messages
};

// `count` cases from `seed`: boundary values, single bit flips over every bit of every header
// word, and random multi-word mutations, interleaved so that any prefix mixes all three.
std::vector<Case> MakeCases(uint32_t count, uint32_t seed);

// The blob as the payload build lays it: header, data, zero fill to the next page (at least one
// byte), with the case's mutations applied to the header.
std::vector<uint8_t> MakeBlob(const Case &c);
// The device tree blob of a kernel case (empty for Dtb::None).
std::vector<uint8_t> MakeDtbBlob(const Case &c);

inline uint32_t WordAt(const std::vector<uint8_t> &bytes, uint32_t offset)
{
    return static_cast<uint32_t>(bytes.at(offset)) | static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}

// Why a call ends as it does.
enum class Cause {
    PartitionId, Magic, Version, Date, PastBlob, Crc, BootstrapSize, PartitionSize, DtbReserve,
    DtbPastBlob, Writer, Written,
};
inline constexpr int kCauses = static_cast<int>(Cause::Written) + 1;
const char *CauseName(Cause cause);

struct Expected {
    int code = 0;
    Cause cause = Cause::Written;
    // Refused before any flash operation.
    bool refused() const { return cause != Cause::Writer && cause != Cause::Written; }
    // The console line that shows the cause ("" for none, `prefix` when only its start is fixed).
    std::string message;
    bool messageIsPrefix = false;
    bool crcComputed = false;
    uint32_t imgLen = 0;
    // Kernel: the device tree blob goes into the range's last block and the image takes the rest.
    bool dtbWritten = false;
    uint32_t imageBlocks = 0;  // blocks of the image's range
};

Expected Expect(const Case &c, const std::vector<uint8_t> &blob, const std::vector<uint8_t> &dtb);

}  // namespace mutation

// The judge's own partition layout: what the firmware must record for a given bad block table,
// worked out from the board's partition sizes and the layout rules (firmware partitions back to
// back from block 0; media partitions from the top down, below the blocks kept for the table
// copies, each with its zone reserve and grown past factory-bad blocks). Nothing here comes from
// the firmware's code: a fault in its layout code must show as a difference.
//
// It also builds the records the firmware must leave from that layout: the 2048-byte meta record
// and the 4096-byte partition table for a given set of entries holding images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FlashReader.h"

namespace campaign {

inline constexpr int kFirmwareParts = 10;
inline constexpr int kMediaParts = 5;
inline constexpr uint32_t kBlockBytes = flashread::kBlockDataBytes;
// The board's partition sizes in bytes and the display names, by partition id.
extern const std::array<int32_t, flashread::kPartitions> kPartitionSize;
extern const std::array<const char *, flashread::kPartitions> kPartitionName;

// Zones of `zoneBlocks` that cover `numBlk` blocks and the reserve each keeps: `rate` blocks per
// `zoneBlocks`, rounded up, at least `minRsv`.
struct Reserve {
    int zones = 0;
    int perZone = 0;
};
Reserve ReserveBlocks(int numBlk, int zoneBlocks, int rate, int minRsv);

struct MediaLayout {
    // By media index (partition id - 10), as the in-memory media record holds them.
    std::array<uint32_t, kMediaParts> startBlk{}, numBlks{}, rsvBlk{}, numZones{}, numTrlBlks{};
    // False for an entry whose placement the rules leave to the firmware: from the partition whose
    // growth walk would pass below block 0, and for all five when the blocks kept for the table
    // copies would.
    std::array<bool, kMediaParts> decided{true, true, true, true, true};
};

struct Layout {
    std::array<flashread::Range, kFirmwareParts> firmware{};
    MediaLayout media;
    uint32_t mediaStart = 0;  // the first block after the firmware partitions
    uint32_t StartBlk(int id) const;
    uint32_t NumBlks(int id) const;
    bool Decided(int id) const { return id < kFirmwareParts || media.decided[id - kFirmwareParts]; }
};

using BlockKinds = std::array<flashread::Kind, flashread::kBlocks>;
Layout ComputeLayout(const BlockKinds &kinds);

// The 2048-byte meta record of a layout.
std::vector<uint8_t> ExpectedMeta(const Layout &layout);

// One partition table the run may have left: the entries 0-9 that hold their image's header words
// (the rest valid and empty) and the parameter block, valid and empty. Entries 10-14 and the
// reserved bytes are written as the table was read (zeros after a rebuild; an erased page's bytes
// as read, disturbances included, after an unreadable one) and nothing reads them: they are not
// part of it.
struct TableState {
    std::array<bool, kFirmwareParts> held{};
    bool operator==(const TableState &) const = default;
};
// The 4096 bytes, entries 10-14 and the reserved bytes zero; `headers[p]`: the first six words of
// partition p's image header.
std::vector<uint8_t> ExpectedTable(const TableState &state,
                                   const std::array<std::array<uint32_t, 6>, kFirmwareParts> &headers);
// The first byte of `bytes` that differs from the table of `state` outside entries 10-14 and the
// reserved bytes, or -1.
int TableDifference(const TableState &state, const std::array<std::array<uint32_t, 6>, kFirmwareParts> &headers,
                    const std::vector<uint8_t> &bytes);

}  // namespace campaign

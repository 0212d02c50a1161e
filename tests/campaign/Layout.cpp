/*
 * Works out where each partition must lie for a given map of good and bad blocks, and turns that
 * layout into the bytes the run should have left in flash. ComputeLayout stacks the firmware
 * partitions upward from block 0, then places the media partitions downward below the blocks kept
 * for table copies, and gives the first storage partition what remains between. ExpectedMeta
 * serialises that result, while ExpectedTable depends only on which entries hold images and on
 * their header words. TableDifference compares a table read back against it. Nothing is shared
 * between calls but constant tables.
 */
#include "Layout.h"

#include <zlib.h>

#include <cstring>

namespace campaign {

namespace {

using flashread::Kind;

constexpr int kZoneBlocks = 1000;
constexpr int kReservePerZone = 24;

// The media partitions other than the first storage one, in the order they are placed from the
// top down: id, least reserve per zone, translation blocks recorded.
constexpr struct {
    int id;
    int minRsv;
    uint32_t trlBlks;
} kPlacedFromTop[] = {{14, 5, 0}, {13, 5, 0}, {12, 24, 16}, {11, 24, 16}};

// The meta record.
constexpr uint32_t kMetaBytes = 2048;
// Two words, start and count, then 32 bytes of name. Fifteen entries of 40 bytes end at 600,
// exactly where the magic sits.
constexpr uint32_t kMetaEntryBytes = 40;
constexpr uint32_t kMetaMagicOffset = 600;
constexpr uint32_t kMetaPloadOffset = 792;
constexpr uint32_t kMetaCrcOffset = 904;
// The covered range includes the checksum's own word at 904, which counts as zero.
constexpr uint32_t kMetaCrcBytes = 948;
// The load regions the build records for the system software (slots 0 and 5 of each array, then
// the linker stub and the DSP buffer).
constexpr uint32_t kRoStart0 = 0xA0001000, kRoSize0 = 0x4822F4, kRwStart0 = 0xA04A9000, kRwSize0 = 0x6E03C;
constexpr uint32_t kRoStart5 = 0xA0483300, kRwStart5 = 0xA0517040;
constexpr uint32_t kLinkerStubStart = 0xA03ACEF0, kLinkerStubSize = 0x48;
constexpr uint32_t kDspBufStart = 0xA0484000, kDspBufSize = 0x24A78;

// The partition table.
constexpr uint32_t kTableBytes = 4096;
// Six header words and a magic. Fifteen entries end at 420, where the parameter block begins.
constexpr uint32_t kEntryBytes = 28;
constexpr uint32_t kParamOffset = 420;
constexpr uint32_t kParamMagicOffset = 1524;
constexpr uint32_t kRsvOffset = 1528;

// Stores the word little-endian whatever the host's byte order. The caller must keep at + 4 within
// the buffer.
void Put32(std::vector<uint8_t> &b, uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Rounds up to whole blocks; zero bytes take none, which marks the partition as empty.
int BlocksFor(int32_t bytes)
{
    const int32_t block = static_cast<int32_t>(kBlockBytes);
    return bytes / block + (bytes % block != 0 ? 1 : 0);
}

}  // namespace

// Zero means empty for ids 7 to 9 and 11, but id 10 has no fixed size because it takes the space
// left over.
const std::array<int32_t, flashread::kPartitions> kPartitionSize = {
    2048, 262144, 524288, 2097152, 8388608, 7340032, 25165824, 0, 0, 0, 0, 0, 8388608, 1048576, 1048576};

const std::array<const char *, flashread::kPartitions> kPartitionName = {
    "Bootstrap",     "Partition Table",  "Bootloader",      "SD Firmware Update Code",
    "System Software", "DSP uCode",      "System ROM Data", "Linux Kernel",
    "Linux Root FS", "Linux Hibernation Image", "Storage1",  "Storage2",
    "Index for Video Recording", "User Settings", "Calibration Data"};

Reserve ReserveBlocks(int numBlk, int zoneBlocks, int rate, int minRsv)
{
    Reserve r;
    // At least one zone results even for zero blocks, so the division below is defined.
    for (int covered = 0; covered < numBlk || r.zones == 0; covered += zoneBlocks) {
        r.zones++;
    }
    // The average zone is rounded down before the rate is applied. For 2500 blocks, zones of 1000,
    // rate 24: 3 zones, 833 * 24 = 19992, rounded up to 20 per zone, then raised to the minimum if
    // that is higher.
    const int perZone = (numBlk / r.zones) * rate;
    r.perZone = perZone / zoneBlocks + (perZone % zoneBlocks != 0 ? 1 : 0);
    if (r.perZone < minRsv) {
        r.perZone = minRsv;
    }
    return r;
}

uint32_t Layout::StartBlk(int id) const
{
    return id < kFirmwareParts ? firmware[static_cast<size_t>(id)].startBlk
                               : media.startBlk[static_cast<size_t>(id - kFirmwareParts)];
}

uint32_t Layout::NumBlks(int id) const
{
    return id < kFirmwareParts ? firmware[static_cast<size_t>(id)].numBlks
                               : media.numBlks[static_cast<size_t>(id - kFirmwareParts)];
}

// An early return leaves the unplaced entries zero. Where decided stays true those zeros are the
// expected record; where it is false they mean nothing.
Layout ComputeLayout(const BlockKinds &kinds)
{
    Layout out;
    // Firmware partitions: whole blocks in id order from block 0; an empty one starts at 0 and
    // does not move the next on.
    int start = 0;
    for (int id = 0; id < kFirmwareParts; id++) {
        const int count = BlocksFor(kPartitionSize[static_cast<size_t>(id)]);
        out.firmware[static_cast<size_t>(id)] = {count != 0 ? static_cast<uint32_t>(start) : 0u,
                                                 static_cast<uint32_t>(count)};
        start += count;
    }
    const int mpStart = start;
    out.mediaStart = static_cast<uint32_t>(mpStart);
    MediaLayout &m = out.media;

    // The top blocks kept for the table copies: down to and including the second good one.
    const int top = static_cast<int>(flashread::kBlocks) - 1;
    // Every block that is not good extends the walk by one. With the top block bad and the next
    // two good, kept ends at 3.
    int kept = 2;
    for (int i = 0; i < kept; i++) {
        if (top - i < 0) {
            m.decided.fill(false);
            return out;
        }
        kept += kinds[static_cast<size_t>(top - i)] != Kind::Good ? 1 : 0;
    }
    // One past the last block available to the media partitions; it moves down as each is placed.
    int end = static_cast<int>(flashread::kBlocks) - kept;
    if (end <= mpStart) {
        return out;  // no room at all: every media entry zero
    }

    for (const auto &p : kPlacedFromTop) {
        const size_t k = static_cast<size_t>(p.id - kFirmwareParts);
        int num = BlocksFor(kPartitionSize[static_cast<size_t>(p.id)]);
        if (num > 0) {
            const Reserve r = ReserveBlocks(num, kZoneBlocks, kReservePerZone, p.minRsv);
            m.rsvBlk[k] = static_cast<uint32_t>(r.perZone);
            m.numZones[k] = static_cast<uint32_t>(r.zones);
            m.numTrlBlks[k] = p.trlBlks;
            // The reserve is added on top of the size here, unlike the first storage partition.
            num += r.perZone * r.zones;
            // Grown by one block for each factory-bad block inside the window, which grows with it.
            for (int i = 0; i < num; i++) {
                // Blocks added by growth are checked too. With end 100 and num 13 the window is 99
                // to 87; a factory-bad block 90 adds 86, and if 86 is also factory-bad, 85
                // follows. Blocks marked bad later do not count.
                const int block = end - 1 - i;
                if (block < 0) {
                    // Partitions already placed, with higher ids, stay decided; this one and those
                    // still to come do not.
                    for (const auto &q : kPlacedFromTop) {
                        if (q.id <= p.id) {
                            m.decided[static_cast<size_t>(q.id - kFirmwareParts)] = false;
                        }
                    }
                    // The first storage partition is not in the list, yet its end depends on the
                    // ones that are.
                    m.decided[0] = false;
                    return out;
                }
                num += kinds[static_cast<size_t>(block)] == Kind::InitialBad ? 1 : 0;
            }
            m.numBlks[k] = static_cast<uint32_t>(num);
        }
        end -= static_cast<int>(m.numBlks[k]);
        m.startBlk[k] = static_cast<uint32_t>(end);
        // Checked after the entry is stored, so the overlapping partition itself stays in the
        // expected record.
        if (end < mpStart) {
            return out;  // overlaps the firmware partitions; the rest stay zero
        }
    }

    // The first storage partition: what is left, its end rounded down to a multiple of its zone
    // count, its reserve inside it.
    int num = end - mpStart;
    if (num == 0) {
        return out;
    }
    const Reserve r = ReserveBlocks(num, kZoneBlocks, kReservePerZone, 24);
    // The end block number is rounded, not the length: end 2050 with 3 zones becomes 2049. The
    // reserve keeps its value from before the rounding.
    if (end % r.zones != 0) {
        end -= end % r.zones;
        num = end - mpStart;
    }
    // One zone reserves 24 blocks, so 24 or fewer remaining blocks leave the entry all zero.
    if (r.perZone * r.zones >= num) {
        return out;
    }
    m.startBlk[0] = static_cast<uint32_t>(mpStart);
    m.numBlks[0] = static_cast<uint32_t>(num);
    m.rsvBlk[0] = static_cast<uint32_t>(r.perZone);
    m.numZones[0] = static_cast<uint32_t>(r.zones);
    m.numTrlBlks[0] = 16;
    return out;
}

std::vector<uint8_t> ExpectedMeta(const Layout &layout)
{
    std::vector<uint8_t> b(kMetaBytes, 0);
    for (int id = 0; id < static_cast<int>(flashread::kPartitions); id++) {
        const uint32_t at = kMetaEntryBytes * static_cast<uint32_t>(id);
        Put32(b, at, layout.StartBlk(id));
        Put32(b, at + 4, layout.NumBlks(id));
        const char *name = kPartitionName[static_cast<size_t>(id)];
        // The terminator is not copied; the zero-filled buffer supplies it and the padding.
        std::memcpy(b.data() + at + 8, name, std::strlen(name));
    }
    Put32(b, kMetaMagicOffset, flashread::kMetaMagic);
    const uint32_t pl = kMetaPloadOffset;
    Put32(b, pl + 0, kRoStart0);
    Put32(b, pl + 20, kRoStart5);
    Put32(b, pl + 24, kRwStart0);
    Put32(b, pl + 44, kRwStart5);
    Put32(b, pl + 48, kRoSize0);
    Put32(b, pl + 72, kRwSize0);
    Put32(b, pl + 96, kLinkerStubStart);
    Put32(b, pl + 100, kLinkerStubSize);
    Put32(b, pl + 104, kDspBufStart);
    Put32(b, pl + 108, kDspBufSize);
    // Must come last: the checksum covers everything written above, with its own field still zero.
    Put32(b, kMetaCrcOffset, static_cast<uint32_t>(crc32_z(0, b.data(), kMetaCrcBytes)));
    return b;
}

std::vector<uint8_t> ExpectedTable(const TableState &state,
                                   const std::array<std::array<uint32_t, 6>, kFirmwareParts> &headers)
{
    std::vector<uint8_t> b(kTableBytes, 0);
    for (uint32_t p = 0; p < kFirmwareParts; p++) {
        if (state.held[p]) {
            for (uint32_t w = 0; w < 6; w++) {
                Put32(b, kEntryBytes * p + 4 * w, headers[p][w]);
            }
        }
        // Written for empty entries as well, which are valid with six zero words.
        Put32(b, kEntryBytes * p + 24, flashread::kPartMagic);
    }
    Put32(b, kParamMagicOffset, flashread::kPartMagic);
    return b;
}

int TableDifference(const TableState &state, const std::array<std::array<uint32_t, 6>, kFirmwareParts> &headers,
                    const std::vector<uint8_t> &bytes)
{
    const std::vector<uint8_t> want = ExpectedTable(state, headers);
    // Skips bytes 280 to 419, entries 10 to 14, and everything from 1528 on.
    const struct {
        uint32_t from, to;
    } judged[] = {{0, kEntryBytes * kFirmwareParts}, {kParamOffset, kRsvOffset}};
    for (const auto &r : judged) {
        for (uint32_t i = r.from; i < r.to; i++) {
            if (bytes[i] != want[i]) {
                // The offset locates the fault: 30 is the third byte of entry 1's first word. The
                // caller's buffer must reach at least 1528 bytes.
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

}  // namespace campaign

// Geometry of the fitted NAND device (1 Gbit SLC, 2 KiB pages with 64 spare bytes, 128 KiB
// blocks) and of its image file, the raw layout of `nanddump` with OOB: page after page, the
// 2048 main bytes followed by the 64 spare bytes.
#pragma once

#include <cstdint>

namespace board::nand {

inline constexpr uint32_t kBlocks = 1024;
inline constexpr uint32_t kPagesPerBlock = 64;
inline constexpr uint32_t kMainBytes = 2048;
inline constexpr uint32_t kSpareBytes = 64;
inline constexpr uint32_t kPageBytes = kMainBytes + kSpareBytes;  // 2112
inline constexpr uint32_t kPages = kBlocks * kPagesPerBlock;        // 65536
inline constexpr uint32_t kSectorsPerPage = kMainBytes / 512;       // 4
inline constexpr uint32_t kSpareChunkBytes = kSpareBytes / kSectorsPerPage;  // 16
inline constexpr uint64_t kBlockBytes = uint64_t{kPagesPerBlock} * kPageBytes;
inline constexpr uint64_t kImageBytes = uint64_t{kPages} * kPageBytes;  // 138,412,032
// The flash byte address the controller takes counts main bytes only.
inline constexpr uint64_t kMainAddressSpace = uint64_t{kPages} * kMainBytes;  // 128 MiB

}  // namespace board::nand

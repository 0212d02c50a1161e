// The image builder's side of the payload: deterministic pseudo-random image data, and the
// 256-byte header in front of every carried image.
//
// Header: 64 little-endian 32-bit words. Word 0 the CRC-32 (IEEE 802.3) of the ImgLen bytes
// behind the header, 1 VerNum, 2 VerDate, 3 ImgLen, 4 MemAddr, 5 Flag, 6 Magic 0xA324EB90,
// 7-63 reserved. Written here from that layout, not from the firmware's declaration, so that a
// misreading on either side shows up in the tests instead of hiding in a shared header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

inline constexpr uint32_t kHeaderBytes = 256;
inline constexpr uint32_t kHeaderWords = kHeaderBytes / 4;
inline constexpr uint32_t kMagic = 0xA324EB90;
inline constexpr uint32_t kReservedWords = 57;

// Word indices of the header fields.
inline constexpr int kCrc32 = 0, kVerNum = 1, kVerDate = 2, kImgLen = 3, kMemAddr = 4, kFlag = 5,
                     kMagicWord = 6, kReserved = 7;

struct Header {
    std::array<uint32_t, kHeaderWords> words{};

    std::array<uint8_t, kHeaderBytes> Bytes() const;
    static Header FromBytes(const uint8_t *bytes);
};

// What the caller sets; every field left empty takes its computed value (CRC-32 and ImgLen of
// the data, the magic, zero elsewhere).
struct HeaderWords {
    std::optional<uint32_t> crc32, verNum, verDate, imgLen, memAddr, flag, magic;
    std::vector<std::pair<uint32_t, uint32_t>> reserved;  // (index 0-56, value)
};

// `length` bytes of data from `seed`: the same bytes for the same pair on every host.
std::vector<uint8_t> GenerateData(uint64_t seed, size_t length);

// CRC-32 as zlib computes it (0 for no bytes).
uint32_t Crc32(const uint8_t *data, size_t length);

// The header for `data` with the given words; throws std::invalid_argument for a reserved index
// out of range or data longer than a 32-bit ImgLen can say.
Header MakeHeader(const std::vector<uint8_t> &data, const HeaderWords &words);

// The most data bytes an image can have and still be carried: its blob (header, data and fill to
// the next 2048-byte boundary) laid out alone as the payload build lays blobs, behind the least of
// the program's code and data and before the least of its buffers and stacks, below the result
// record (the figures of cmake/FwprogPayload.cmake).
uint64_t MaxCarriedLength();

// A number as the tool takes it: decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<uint64_t> ParseNumber(const std::string &text, uint64_t max = UINT32_MAX);

}  // namespace image

/*
 * Builds the test images' data and headers and works out how long an image may be. MakeHeader
 * fills the header words from the data, using Crc32, unless the caller overrides them, and
 * Header::Bytes and Header::FromBytes convert between words and little-endian bytes. The length
 * limit rests on constexpr layout arithmetic over figures that the build passes in as macros, and
 * a static assertion stops the build if nothing could fit.
 */
#include "ImageTool.h"

#include <zlib.h>

#include <charconv>
#include <random>
#include <stdexcept>

namespace image {

namespace {

// The payload build's figures, handed over by tools/CMakeLists.txt.
constexpr uint64_t kLoadAddress = FWPROG_LOAD_ADDRESS;
constexpr uint64_t kResultRecord = FWPROG_RESULT_RECORD;
constexpr uint64_t kProgramFront = FWPROG_PROGRAM_FRONT_AT_LEAST;
constexpr uint64_t kProgramBehind = FWPROG_PROGRAM_BEHIND_AT_LEAST;
constexpr uint64_t kBlobAlign = 2048, kBuffersAlign = 512;

// Exact multiples stay as they are: with 2048, 2048 gives 2048 and 2049 gives 4096.
constexpr uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

constexpr uint64_t kFirstBlob = RoundUp(kLoadAddress + kProgramFront, kBlobAlign);

// Where the program's memory ends with one image of `length` data bytes, counted as the configure
// counts it.
constexpr uint64_t LayoutEnd(uint64_t length)
{
    // The division plus one always leaves at least one fill byte behind the data: 2047 bytes take
    // one 2048-byte step, 2048 bytes take two.
    const uint64_t blob = kHeaderBytes + kBlobAlign * (length / kBlobAlign + 1);
    return RoundUp(kFirstBlob + blob, kBuffersAlign) + kProgramBehind;
}
static_assert(LayoutEnd(0) <= kResultRecord, "not even an empty image fits below the result record");

}  // namespace

std::array<uint8_t, kHeaderBytes> Header::Bytes() const
{
    std::array<uint8_t, kHeaderBytes> bytes{};
    for (uint32_t i = 0; i < kHeaderWords; i++) {
        for (uint32_t b = 0; b < 4; b++) {
            bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
    }
    return bytes;
}

// Reads exactly 256 bytes, which the caller must provide, and checks neither magic nor CRC.
Header Header::FromBytes(const uint8_t *bytes)
{
    Header h;
    for (uint32_t i = 0; i < kHeaderWords; i++) {
        h.words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                     uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    }
    return h;
}

std::vector<uint8_t> GenerateData(uint64_t seed, size_t length)
{
    // The standard fixes mt19937_64's output sequence, so the bytes do not depend on the host.
    std::mt19937_64 engine(seed);
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; i += 8) {
        const uint64_t word = engine();
        // The last word may be used only in part, so a shorter length with the same seed gives a
        // prefix of the longer data.
        for (size_t b = 0; b < 8 && i + b < length; b++) {
            data[i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    return data;
}

uint32_t Crc32(const uint8_t *data, size_t length)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt per call.
    while (length > 0) {
        const uInt n = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        length -= n;
    }
    return static_cast<uint32_t>(crc);
}

Header MakeHeader(const std::vector<uint8_t> &data, const HeaderWords &words)
{
    // Must come before the narrowing cast of the size below, which would silently drop the upper
    // bits.
    if (data.size() > UINT32_MAX) {
        throw std::invalid_argument("the data is longer than a 32-bit ImgLen can say");
    }
    Header h;
    h.words[kCrc32] = words.crc32.value_or(Crc32(data.data(), data.size()));
    h.words[kVerNum] = words.verNum.value_or(0);
    h.words[kVerDate] = words.verDate.value_or(0);
    h.words[kImgLen] = words.imgLen.value_or(static_cast<uint32_t>(data.size()));
    h.words[kMemAddr] = words.memAddr.value_or(0);
    h.words[kFlag] = words.flag.value_or(0);
    h.words[kMagicWord] = words.magic.value_or(kMagic);
    for (const auto &[index, value] : words.reserved) {
        if (index >= kReservedWords) {
            throw std::invalid_argument("reserved word " + std::to_string(index) +
                                        " does not exist (0 to 56)");
        }
        // Index 0 is word 7 and index 56 is word 63, the last one. When an index occurs twice, the
        // later value wins.
        h.words[kReserved + index] = value;
    }
    return h;
}

uint64_t MaxCarriedLength()
{
    // The blob grows by 2048 bytes at each multiple of 2048: the most multiples that fit, and the
    // last length before the next.
    uint64_t steps = (kResultRecord - kFirstBlob) / kBlobAlign;
    // The first estimate ignores the header, the extra step and the space behind the blob, so it
    // can only be too high. The loop ends at zero steps at the latest, because the static
    // assertion proves that LayoutEnd(0) fits.
    while (LayoutEnd(steps * kBlobAlign) > kResultRecord) {
        steps--;
    }
    return steps * kBlobAlign + kBlobAlign - 1;
}

std::optional<uint64_t> ParseNumber(const std::string &text, uint64_t max)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *first = text.data() + (hex ? 2 : 0);
    const char *last = text.data() + text.size();
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // The whole text must be consumed, so "10k" and a bare "0x" are rejected. A sign or leading
    // blank is rejected too, as from_chars accepts neither for an unsigned value.
    if (text.empty() || ec != std::errc() || end != last || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace image

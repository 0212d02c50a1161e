// The flash controller's BCH code: t = 6 over one 512-byte sector and bytes 1-5 of the sector's
// 16-byte spare chunk, GF(2^13), 78 parity bits in bytes 6-15 of the chunk.
//
// Codeword, highest degree first: the 512 main bytes, then chunk bytes 1-5 (each byte MSB first),
// then the 78 parity bits. Byte 0 of the chunk (the bad-block byte) is outside the code: it is
// marked later without ECC. The parity is stored big-endian in bytes 6-15 with the two top bits of
// byte 6 zero, so byte 6 of a programmed chunk is never 0xFF (the firmware's blank-page test reads
// it). An erased sector is not a codeword: it decodes as uncorrectable and is left untouched.
#pragma once

#include <array>
#include <cstdint>

namespace board {

class Bch {
public:
    static constexpr int kT = 6;
    static constexpr int kM = 13;
    static constexpr int kParityBits = kM * kT;                       // 78
    static constexpr uint32_t kSectorBytes = 512;
    static constexpr uint32_t kChunkBytes = 16;
    static constexpr uint32_t kProtectedSpareFirst = 1;               // chunk bytes 1-5
    static constexpr uint32_t kProtectedSpareBytes = 5;
    static constexpr uint32_t kParityOffset = 6;                      // chunk bytes 6-15
    static constexpr uint32_t kParityBytes = 10;
    static constexpr uint32_t kDataBits = 8 * (kSectorBytes + kProtectedSpareBytes);  // 4136
    static constexpr uint32_t kCodeBits = kDataBits + kParityBits;                     // 4214

    enum class Outcome { Clean, Corrected, Failed };
    struct Result {
        Outcome outcome = Outcome::Clean;
        int bitsCorrected = 0;
    };

    // The one codec: tables are built once, on first use.
    static const Bch &Get();

    // Writes the parity of (main, chunk bytes 1-5) into chunk bytes 6-15.
    void Encode(const uint8_t *main, uint8_t *chunk) const;
    // Corrects main and chunk bytes 1-15 in place when at most kT bits are wrong; otherwise
    // leaves both untouched and reports Failed. Chunk byte 0 is never looked at.
    Result Decode(uint8_t *main, uint8_t *chunk) const;
    // The same for `sectors` consecutive sectors of a page (main sector s at main + 512 s, its
    // chunk at spare + 16 s), worked side by side; results[s] for each.
    void EncodeSectors(const uint8_t *main, uint8_t *spare, int sectors) const;
    void DecodeSectors(uint8_t *main, uint8_t *spare, int sectors, Result *results) const;

    // For tests: where codeword bit `index` (0 = the first main bit, MSB of byte 0; kCodeBits - 1
    // = the last parity bit) lives: in the main bytes (`inMain`) or the chunk, byte and bit mask.
    struct BitPlace {
        bool inMain;
        uint32_t byte;
        uint8_t mask;
    };
    static BitPlace Place(uint32_t index);

private:
    using Reg = unsigned __int128;  // the 78-bit remainder register

    Bch();
    // Remainders of `n` sectors laid out as in a page.
    void Remainders(const uint8_t *main, const uint8_t *spare, int n, Reg *out) const;
    template <int N>
    void RemaindersOf(const uint8_t *main, const uint8_t *spare, Reg *out) const;
    static Reg StoredParity(const uint8_t *chunk);
    bool IsErased(const uint8_t *main, const uint8_t *chunk) const;
    // Decodes a sector whose received parity differs from the computed one by `syndrome`.
    Result Correct(Reg syndrome, uint8_t *main, uint8_t *chunk) const;
    void FlipDegree(uint32_t degree, uint8_t *main, uint8_t *chunk) const;
    uint16_t Mul(uint16_t a, uint16_t b) const;

    static constexpr uint32_t kFieldOrder = (1u << kM) - 1;  // 8191
    std::array<uint16_t, 2 * kFieldOrder> exp_{};
    std::array<uint16_t, kFieldOrder + 1> log_{};
    // Byte b -> b(x) x^(78 + 8j) mod g(x), split into the low 64 and the high 14 bits; j = 0
    // serves the byte-wise steps, j = 0..7 eight bytes at a time.
    std::array<std::array<uint64_t, 256>, 8> sliceLo_{};
    std::array<std::array<uint16_t, 256>, 8> sliceHi_{};
    Result erasedResult_{};  // the decode of an all-0xFF sector, which is common and slow
};

}  // namespace board

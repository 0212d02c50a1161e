/*
 * Protects sectors with a binary BCH code whose 78 parity bits lie in each sector's spare chunk.
 * The constructor builds the field tables, the generator and the division tables that the const
 * methods share afterwards. Encoding and decoding both start in Remainders, which divides the main
 * bytes, followed by the protected spare bytes, by the generator. Encoding stores that remainder;
 * decoding XORs it with the stored parity and hands a nonzero difference to Correct, which flips
 * the wrong bits in place. Sectors lie back to back in one buffer, their chunks in another.
 */
#include "Bch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace board {

namespace {

// Bit 13 is included, so one XOR both reduces the value and clears the overflow bit: 0x1000 << 1 =
// 0x2000, and 0x2000 ^ 0x201B = 0x001B.
constexpr uint32_t kPrimitive = 0x201B;  // x^13 + x^4 + x^3 + x + 1
constexpr int kDataBytes = Bch::kSectorBytes + Bch::kProtectedSpareBytes;

}  // namespace

const Bch &Bch::Get()
{
    // Built on the first call only, so the cost of the tables is paid once; the language makes
    // this initialisation thread-safe.
    static const Bch codec;
    return codec;
}

uint16_t Bch::Mul(uint16_t a, uint16_t b) const
{
    // Zero has no logarithm, so it must not reach the tables.
    if (a == 0 || b == 0) {
        return 0;
    }
    // Each logarithm is at most kFieldOrder - 1, so the sum stays inside the doubled exp_ table
    // and needs no modulo.
    return exp_[log_[a] + log_[b]];
}

Bch::Bch()
{
    uint32_t x = 1;
    for (uint32_t i = 0; i < kFieldOrder; i++) {
        exp_[i] = static_cast<uint16_t>(x);
        exp_[i + kFieldOrder] = static_cast<uint16_t>(x);
        log_[x] = static_cast<uint16_t>(i);
        x <<= 1;
        if (x & (1u << kM)) {
            x ^= kPrimitive;
        }
    }

    // Generator: the product of the minimal polynomials of alpha^1 .. alpha^2t, each once.
    std::vector<bool> isRoot(kFieldOrder, false);
    std::vector<uint16_t> g{1};  // coefficients over GF(2^13), lowest degree first
    for (uint32_t i = 1; i <= 2 * kT; i++) {
        // Already a root through an earlier conjugate: i = 1 also marks 2, 4 and 8. Multiplying
        // its polynomial in again would make the degree too high.
        if (isRoot[i]) {
            continue;
        }
        uint32_t j = i;
        // Squaring a root gives another root of the same minimal polynomial, so the exponent
        // doubles until it comes round: 1, 2, 4, ... 4096, then 8192 % 8191 = 1.
        do {
            isRoot[j] = true;
            // g *= (x + alpha^j)
            std::vector<uint16_t> next(g.size() + 1, 0);
            for (size_t k = 0; k < g.size(); k++) {
                next[k + 1] ^= g[k];
                next[k] ^= Mul(g[k], exp_[j]);
            }
            g = std::move(next);
            j = (2 * j) % kFieldOrder;
        } while (j != i);
    }
    if (g.size() != kParityBits + 1) {
        throw std::logic_error("BCH generator has the wrong degree");
    }
    Reg low = 0;
    for (int k = 0; k < kParityBits; k++) {
        // Whole sets of conjugates multiply out to coefficients 0 and 1, although the factors have
        // coefficients from the larger field.
        if (g[k] > 1) {
            throw std::logic_error("BCH generator is not binary");
        }
        // The leading x^78 term is left out; in the division below, the shift and the mask drop
        // it.
        low |= Reg{g[k]} << k;
    }

    const Reg mask = (Reg{1} << kParityBits) - 1;
    std::array<Reg, 256> byteTable;
    // Bitwise long division, highest bit first: the entry is the remainder of byte v followed by
    // 78 zero bits.
    for (uint32_t v = 0; v < 256; v++) {
        Reg r = 0;
        for (int bit = 7; bit >= 0; bit--) {
            const bool feedback = ((r >> (kParityBits - 1)) & 1) != ((v >> bit) & 1);
            r = (r << 1) & mask;
            if (feedback) {
                r ^= low;
            }
        }
        byteTable[v] = r;
    }
    for (uint32_t v = 0; v < 256; v++) {
        Reg r = byteTable[v];
        // Each turn appends one more zero byte, so slice j holds the remainder of v with j further
        // bytes behind it. This lets eight bytes be looked up independently and XORed together.
        for (int j = 0; j < 8; j++) {
            sliceLo_[j][v] = static_cast<uint64_t>(r);
            sliceHi_[j][v] = static_cast<uint16_t>(r >> 64);
            r = ((r << 8) & mask) ^ byteTable[static_cast<unsigned>(r >> (kParityBits - 8)) & 0xFF];
        }
    }

    // Needs the finished tables, so it comes last. The decode works on local buffers, and only its
    // result is kept.
    uint8_t main[kSectorBytes], chunk[kChunkBytes];
    std::memset(main, 0xFF, sizeof main);
    std::memset(chunk, 0xFF, sizeof chunk);
    Reg r;
    Remainders(main, chunk, 1, &r);
    erasedResult_ = Correct(r ^ StoredParity(chunk), main, chunk);
}

template <int N>
void Bch::RemaindersOf(const uint8_t *main, const uint8_t *spare, Reg *out) const
{
    // The 78-bit remainder of each sector as hi (bits 64-77) and lo (bits 0-63); the sectors are
    // independent, so their steps interleave.
    constexpr unsigned kHiBits = kParityBits - 64;  // 14
    constexpr uint64_t kHiMask = (uint64_t{1} << kHiBits) - 1;
    uint64_t hi[N] = {}, lo[N] = {};
    // Plain pointers to the rows: the same code, but no operator[] calls in a debug build.
    const uint64_t *l[8];
    const uint16_t *h[8];
    for (int j = 0; j < 8; j++) {
        l[j] = sliceLo_[j].data();
        h[j] = sliceHi_[j].data();
    }
    static_assert(kSectorBytes % 8 == 0);
    for (uint32_t i = 0; i < kSectorBytes; i += 8) {
        for (int s = 0; s < N; s++) {
            uint64_t m;
            std::memcpy(&m, main + s * kSectorBytes + i, 8);
            // The swap puts the first byte on top, where the division starts. The upper 64 bits of
            // the old remainder are added to it: 14 from hi, then the upper 50 of lo.
            const uint64_t v = __builtin_bswap64(m) ^ (hi[s] << (64 - kHiBits)) ^ (lo[s] >> kHiBits);
            const unsigned b0 = v & 0xFF, b1 = (v >> 8) & 0xFF, b2 = (v >> 16) & 0xFF,
                           b3 = (v >> 24) & 0xFF, b4 = (v >> 32) & 0xFF, b5 = (v >> 40) & 0xFF,
                           b6 = (v >> 48) & 0xFF, b7 = v >> 56;
            const uint64_t newLo = (l[0][b0] ^ l[1][b1]) ^ (l[2][b2] ^ l[3][b3]) ^
                                   ((l[4][b4] ^ l[5][b5]) ^ (l[6][b6] ^ l[7][b7]));
            // The low 14 bits of the old remainder did not enter v. Moved up by 64 places they
            // become bits 64-77, which is exactly hi.
            const uint64_t newHi = (lo[s] & kHiMask) ^ ((h[0][b0] ^ h[1][b1]) ^ (h[2][b2] ^ h[3][b3])) ^
                                   ((h[4][b4] ^ h[5][b5]) ^ (h[6][b6] ^ h[7][b7]));
            lo[s] = newLo;
            hi[s] = newHi;
        }
    }
    for (int s = 0; s < N; s++) {
        const uint8_t *chunk = spare + s * kChunkBytes;
        for (uint32_t i = 0; i < kProtectedSpareBytes; i++) {
            const unsigned top = static_cast<unsigned>(hi[s] >> (kHiBits - 8)) ^ chunk[kProtectedSpareFirst + i];
            // hi has to be updated before lo, because it takes in the old top byte of lo.
            hi[s] = (((hi[s] << 8) | (lo[s] >> 56)) & kHiMask) ^ h[0][top & 0xFF];
            lo[s] = (lo[s] << 8) ^ l[0][top & 0xFF];
        }
        out[s] = (Reg{hi[s]} << 64) | lo[s];
    }
}

void Bch::Remainders(const uint8_t *main, const uint8_t *spare, int n, Reg *out) const
{
    // Four sectors at a time while possible, then singly: n = 6 makes one group of four and two
    // single calls.
    for (; n >= 4; n -= 4, main += 4 * kSectorBytes, spare += 4 * kChunkBytes, out += 4) {
        RemaindersOf<4>(main, spare, out);
    }
    for (; n > 0; n--, main += kSectorBytes, spare += kChunkBytes, out++) {
        RemaindersOf<1>(main, spare, out);
    }
}

Bch::Reg Bch::StoredParity(const uint8_t *chunk)
{
    Reg stored = 0;
    for (uint32_t i = 0; i < kParityBytes; i++) {
        stored = (stored << 8) | chunk[kParityOffset + i];
    }
    // The parity bytes have two bits more than the parity; they are dropped here, so their stored
    // value has no effect.
    return stored & ((Reg{1} << kParityBits) - 1);
}

void Bch::Encode(const uint8_t *main, uint8_t *chunk) const
{
    EncodeSectors(main, chunk, 1);
}

// The protected spare bytes must be in place before the call, since the parity covers them. Only
// the parity bytes of each chunk are written.
void Bch::EncodeSectors(const uint8_t *main, uint8_t *spare, int sectors) const
{
    Reg r[16];
    for (int first = 0; first < sectors; first += 16) {
        // The batch is bounded by the size of r: 20 sectors are done as 16 and then 4.
        const int n = std::min(16, sectors - first);
        Remainders(main + first * kSectorBytes, spare + first * kChunkBytes, n, r);
        for (int s = 0; s < n; s++) {
            uint8_t *chunk = spare + (first + s) * kChunkBytes;
            Reg v = r[s];
            // The lowest byte goes last, matching the order in which StoredParity reads; the two
            // spare top bits become zero.
            for (int i = kParityBytes - 1; i >= 0; i--) {
                chunk[kParityOffset + i] = static_cast<uint8_t>(v);
                v >>= 8;
            }
        }
    }
}

// Maps a codeword position, counted from the first bit of main, to its byte and mask. Index 9 is
// byte 1, mask 0x40.
Bch::BitPlace Bch::Place(uint32_t index)
{
    if (index >= kCodeBits) {
        throw std::out_of_range("BCH codeword bit index");
    }
    if (index < kDataBits) {
        const uint32_t byte = index / 8;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (index % 8));
        if (byte < kSectorBytes) {
            return {true, byte, mask};
        }
        return {false, kProtectedSpareFirst + byte - kSectorBytes, mask};
    }
    // Parity bit p (0 = the highest remainder bit) sits behind the two zero bits of byte 6.
    const uint32_t p = index - kDataBits + 2;
    // The first parity bit has p = 2 and so mask 0x20 of the first parity byte; six positions
    // later p = 8 starts the next byte.
    return {false, kParityOffset + p / 8, static_cast<uint8_t>(0x80u >> (p % 8))};
}

void Bch::FlipDegree(uint32_t degree, uint8_t *main, uint8_t *chunk) const
{
    // Degrees count from the end of the codeword: degree 0 is the last parity bit.
    const BitPlace place = Place(kCodeBits - 1 - degree);
    (place.inMain ? main : chunk)[place.byte] ^= place.mask;
}

bool Bch::IsErased(const uint8_t *main, const uint8_t *chunk) const
{
    static const std::array<uint8_t, kSectorBytes> kOnes = [] {
        std::array<uint8_t, kSectorBytes> a;
        a.fill(0xFF);
        return a;
    }();
    // Byte 0 of the chunk is not looked at, so a sector counts as erased whatever that byte holds.
    return std::memcmp(chunk + 1, kOnes.data(), kChunkBytes - 1) == 0 &&
           std::memcmp(main, kOnes.data(), kSectorBytes) == 0;
}

Bch::Result Bch::Decode(uint8_t *main, uint8_t *chunk) const
{
    Result r;
    DecodeSectors(main, chunk, 1, &r);
    return r;
}

void Bch::DecodeSectors(uint8_t *main, uint8_t *spare, int sectors, Result *results) const
{
    Reg r[16];
    for (int first = 0; first < sectors; first += 16) {
        const int n = std::min(16, sectors - first);
        Remainders(main + first * kSectorBytes, spare + first * kChunkBytes, n, r);
        for (int s = 0; s < n; s++) {
            uint8_t *m = main + (first + s) * kSectorBytes;
            uint8_t *chunk = spare + (first + s) * kChunkBytes;
            // Zero means that data and parity agree. The stored erased result is used only if it
            // is a failure, because a correction would also have to flip bits in the caller's
            // buffers.
            const Reg syndrome = r[s] ^ StoredParity(chunk);
            if (syndrome == 0) {
                results[first + s] = {};
            } else if (erasedResult_.outcome == Outcome::Failed && IsErased(m, chunk)) {
                // An erased sector always decodes the same way, and slowly: the answer is the
                // one decode of it made when the tables were built.
                results[first + s] = erasedResult_;
            } else {
                results[first + s] = Correct(syndrome, m, chunk);
            }
        }
    }
}

// Finds the error locator from the syndromes, then its roots, then flips the bits. Every failure
// returns before the first flip, so an uncorrectable sector keeps its bytes.
Bch::Result Bch::Correct(Reg syndromeReg, uint8_t *main, uint8_t *chunk) const
{
    // The received word and the remainder agree at every root of the generator, so the
    // syndromes come from the 78-bit remainder instead of the whole word.
    uint16_t s[2 * kT + 1] = {};
    for (int bit = 0; bit < kParityBits; bit++) {
        if (((syndromeReg >> bit) & 1) == 0) {
            continue;
        }
        for (int j = 1; j <= 2 * kT; j += 2) {
            s[j] ^= exp_[(static_cast<uint32_t>(bit) * j) % kFieldOrder];
        }
    }
    // In a binary code the syndrome at 2j is the square of the one at j. Ascending order matters:
    // s[4] needs s[2].
    for (int j = 2; j <= 2 * kT; j += 2) {
        s[j] = Mul(s[j / 2], s[j / 2]);
    }

    // Berlekamp-Massey: the error locator lambda(x), lowest degree first.
    uint16_t lambda[2 * kT + 2] = {1};
    uint16_t prev[2 * kT + 2] = {1};
    int len = 0;
    int shift = 1;
    uint16_t prevDiscrepancy = 1;
    for (int n = 0; n < 2 * kT; n++) {
        uint16_t d = s[n + 1];
        for (int i = 1; i <= len; i++) {
            d ^= Mul(lambda[i], s[n + 1 - i]);
        }
        if (d == 0) {
            shift++;
            continue;
        }
        // Division by subtracting logarithms; adding kFieldOrder first keeps the difference from
        // going below zero. prevDiscrepancy starts at 1 and only takes nonzero values, so its
        // logarithm exists.
        const uint16_t scale = exp_[(log_[d] + kFieldOrder - log_[prevDiscrepancy]) % kFieldOrder];
        uint16_t saved[2 * kT + 2];
        // prev must receive the locator as it was before this step's update.
        std::memcpy(saved, lambda, sizeof lambda);
        for (int i = 0; i + shift < 2 * kT + 2; i++) {
            lambda[i + shift] ^= Mul(scale, prev[i]);
        }
        if (2 * len <= n) {
            len = n + 1 - len;
            std::memcpy(prev, saved, sizeof prev);
            prevDiscrepancy = d;
            shift = 1;
        } else {
            shift++;
        }
    }
    // The locator's length is the number of errors, and more than kT cannot be corrected.
    if (len > kT) {
        return {Outcome::Failed, 0};
    }
    for (int i = len + 1; i < 2 * kT + 2; i++) {
        if (lambda[i] != 0) {
            return {Outcome::Failed, 0};
        }
    }

    // Chien search over the degrees of the shortened code: an error at degree d makes
    // alpha^-d a root of lambda.
    // term k at degree d is lambda_k alpha^(-dk), kept as a logarithm and stepped by -k.
    uint32_t degrees[kT];
    int found = 0;
    int logTerm[kT + 1];
    int terms = 0;
    int step[kT + 1];
    for (int k = 1; k <= len; k++) {
        if (lambda[k] != 0) {
            logTerm[terms] = log_[lambda[k]];
            // Adding kFieldOrder - k is the same as subtracting k modulo kFieldOrder, and the
            // logarithm never goes negative; one conditional subtraction then brings it back into
            // range.
            step[terms] = static_cast<int>(kFieldOrder) - k;
            terms++;
        }
    }
    // Stops once len roots are found. As len is at most kT here, degrees cannot overflow.
    for (uint32_t d = 0; d < kCodeBits && found < len; d++) {
        uint16_t sum = 1;  // lambda[0]
        for (int k = 0; k < terms; k++) {
            sum ^= exp_[logTerm[k]];
            logTerm[k] += step[k];
            if (logTerm[k] >= static_cast<int>(kFieldOrder)) {
                logTerm[k] -= kFieldOrder;
            }
        }
        if (sum == 0) {
            degrees[found++] = d;  // a polynomial of degree len has at most len roots
        }
    }
    // Too few roots within the shortened code means that the locator does not describe a
    // correctable error pattern.
    if (found != len) {
        return {Outcome::Failed, 0};
    }
    for (int i = 0; i < found; i++) {
        FlipDegree(degrees[i], main, chunk);
    }
    return {Outcome::Corrected, found};
}

}  // namespace board

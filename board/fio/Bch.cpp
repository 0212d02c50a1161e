#include "Bch.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace board {

namespace {

constexpr uint32_t kPrimitive = 0x201B;  // x^13 + x^4 + x^3 + x + 1
constexpr int kDataBytes = Bch::kSectorBytes + Bch::kProtectedSpareBytes;

}  // namespace

const Bch &Bch::Get()
{
    static const Bch codec;
    return codec;
}

uint16_t Bch::Mul(uint16_t a, uint16_t b) const
{
    if (a == 0 || b == 0) {
        return 0;
    }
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
        if (isRoot[i]) {
            continue;
        }
        uint32_t j = i;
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
        if (g[k] > 1) {
            throw std::logic_error("BCH generator is not binary");
        }
        low |= Reg{g[k]} << k;
    }

    const Reg mask = (Reg{1} << kParityBits) - 1;
    for (uint32_t v = 0; v < 256; v++) {
        Reg r = 0;
        for (int bit = 7; bit >= 0; bit--) {
            const bool feedback = ((r >> (kParityBits - 1)) & 1) != ((v >> bit) & 1);
            r = (r << 1) & mask;
            if (feedback) {
                r ^= low;
            }
        }
        table_[v] = r;
    }
}

Bch::Reg Bch::Remainder(const uint8_t *main, const uint8_t *chunk) const
{
    const Reg mask = (Reg{1} << kParityBits) - 1;
    Reg r = 0;
    auto step = [&](uint8_t byte) {
        const unsigned top = static_cast<unsigned>(r >> (kParityBits - 8)) ^ byte;
        r = ((r << 8) & mask) ^ table_[top & 0xFF];
    };
    for (uint32_t i = 0; i < kSectorBytes; i++) {
        step(main[i]);
    }
    for (uint32_t i = 0; i < kProtectedSpareBytes; i++) {
        step(chunk[kProtectedSpareFirst + i]);
    }
    return r;
}

void Bch::Encode(const uint8_t *main, uint8_t *chunk) const
{
    Reg r = Remainder(main, chunk);
    for (int i = kParityBytes - 1; i >= 0; i--) {
        chunk[kParityOffset + i] = static_cast<uint8_t>(r);
        r >>= 8;
    }
}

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
    return {false, kParityOffset + p / 8, static_cast<uint8_t>(0x80u >> (p % 8))};
}

void Bch::FlipDegree(uint32_t degree, uint8_t *main, uint8_t *chunk) const
{
    const BitPlace place = Place(kCodeBits - 1 - degree);
    (place.inMain ? main : chunk)[place.byte] ^= place.mask;
}

Bch::Result Bch::Decode(uint8_t *main, uint8_t *chunk) const
{
    Reg stored = 0;
    for (uint32_t i = 0; i < kParityBytes; i++) {
        stored = (stored << 8) | chunk[kParityOffset + i];
    }
    stored &= (Reg{1} << kParityBits) - 1;
    const Reg syndromeReg = Remainder(main, chunk) ^ stored;
    if (syndromeReg == 0) {
        return {};
    }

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
        const uint16_t scale = exp_[(log_[d] + kFieldOrder - log_[prevDiscrepancy]) % kFieldOrder];
        uint16_t saved[2 * kT + 2];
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
    uint32_t degrees[kT];
    int found = 0;
    int logTerm[kT + 1];
    for (int k = 1; k <= len; k++) {
        logTerm[k] = lambda[k] ? log_[lambda[k]] : -1;
    }
    for (uint32_t d = 0; d < kCodeBits && found <= len; d++) {
        uint16_t sum = 1;  // lambda[0]
        for (int k = 1; k <= len; k++) {
            if (logTerm[k] >= 0) {
                const uint32_t e = (logTerm[k] + kFieldOrder - (d * k) % kFieldOrder) % kFieldOrder;
                sum ^= exp_[e];
            }
        }
        if (sum == 0) {
            if (found == len) {
                return {Outcome::Failed, 0};
            }
            degrees[found++] = d;
        }
    }
    if (found != len) {
        return {Outcome::Failed, 0};
    }
    for (int i = 0; i < found; i++) {
        FlipDegree(degrees[i], main, chunk);
    }
    return {Outcome::Corrected, found};
}

}  // namespace board

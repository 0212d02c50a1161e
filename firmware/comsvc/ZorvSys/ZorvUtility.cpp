/*
 * Computes CRC-32 a byte at a time from a 256-entry table that the compiler works out, so no
 * set-up call has to come first. Two compile-time checks pin the generator before its entries are
 * expanded into the exported array that the checksum loop reads.
 */
#include "ZorvUtility.h"

namespace {

constexpr UINT32 kCrc32Poly = 0xEDB88320u;  // reflected IEEE 802.3 polynomial

struct Crc32Table {
    UINT32 Entry[256];
};

constexpr Crc32Table MakeCrc32Table()
{
    Crc32Table Table{};
    for (UINT32 n = 0; n < 256; n++) {
        UINT32 Reg = n;
        for (int Bit = 0; Bit < 8; Bit++) {
            // Low bit first, to match the reflected polynomial: n = 128 shifts down to 1 in seven
            // steps, and the eighth makes Entry[128] the polynomial itself.
            Reg = (Reg & 1u) ? (Reg >> 1) ^ kCrc32Poly : Reg >> 1;
        }
        Table.Entry[n] = Reg;
    }
    return Table;
}

constexpr Crc32Table kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table.Entry[1] == 0x77073096u, "CRC-32 table entry 1");
static_assert(kCrc32Table.Entry[255] == 0x2D02EF8Du, "CRC-32 table entry 255");

}  // namespace

/* Emitted as a plain array so that it lands in read-only data under its own name. */
extern "C" const UINT32 _ZorvCrc32Table[256] = {
#define ZORV_CRC_ROW(i)                                                                            \
    kCrc32Table.Entry[i], kCrc32Table.Entry[i + 1], kCrc32Table.Entry[i + 2],                      \
        kCrc32Table.Entry[i + 3], kCrc32Table.Entry[i + 4], kCrc32Table.Entry[i + 5],              \
        kCrc32Table.Entry[i + 6], kCrc32Table.Entry[i + 7]
#define ZORV_CRC_ROWS(i)                                                                           \
    ZORV_CRC_ROW(i), ZORV_CRC_ROW(i + 8), ZORV_CRC_ROW(i + 16), ZORV_CRC_ROW(i + 24)
    ZORV_CRC_ROWS(0),   ZORV_CRC_ROWS(32),  ZORV_CRC_ROWS(64),  ZORV_CRC_ROWS(96),
    ZORV_CRC_ROWS(128), ZORV_CRC_ROWS(160), ZORV_CRC_ROWS(192), ZORV_CRC_ROWS(224),
#undef ZORV_CRC_ROWS
#undef ZORV_CRC_ROW
};

extern "C" UINT32 ZorvUtility_Crc32(const UINT8 *pBuf, UINT32 Size)
{
    if (Size == 0) {
        return 0;
    }
    UINT32 Reg = 0xFFFFFFFFu;
    for (UINT32 i = 0; i < Size; i++) {
        // For the single byte 0x00 the index is 0xFF: 0x2D02EF8D ^ 0x00FFFFFF = 0x2DFD1072, which
        // the final inversion turns into 0xD202EF8D.
        Reg = _ZorvCrc32Table[(Reg ^ pBuf[i]) & 0xFFu] ^ (Reg >> 8);
    }
    return ~Reg;
}

/* The 256-byte header in front of every carried image (little-endian words). Crc32 covers the
 * ImgLen bytes that follow the header. */
#ifndef ZORV_IMG_HEADER_H
#define ZORV_IMG_HEADER_H

#include "ZorvTypes.h"

#define ZORV_IMG_HEADER_MAGIC 0xA324EB90u
#define ZORV_IMG_HEADER_SIZE 256u

typedef struct {
    UINT32 Crc32;
    UINT32 VerNum;  /* shown as bits 31-24 . 23-16 . 15-0 */
    UINT32 VerDate; /* shown as bits 31-16 / 15-8 / 7-0 */
    UINT32 ImgLen;
    UINT32 MemAddr;
    UINT32 Flag;    /* only bits 0-3 are shown; copied whole */
    UINT32 Magic;
    UINT32 Reserved[57];
} ZORV_IMG_HEADER;

static_assert(sizeof(ZORV_IMG_HEADER) == ZORV_IMG_HEADER_SIZE, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, VerNum) == 4, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, VerDate) == 8, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, ImgLen) == 12, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, MemAddr) == 16, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, Flag) == 20, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, Magic) == 24, "image header");
static_assert(offsetof(ZORV_IMG_HEADER, Reserved) == 28, "image header");

#endif

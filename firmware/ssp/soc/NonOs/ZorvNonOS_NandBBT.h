/* Bad block table: the exported queries and updates (the on-flash format is described in the
 * unit itself). */
#ifndef ZORV_NONOS_NANDBBT_H
#define ZORV_NONOS_NANDBBT_H

#include "ZorvTypes.h"

/* Kinds returned by the query. */
enum : int {
    ZORV_NAND_BLOCK_GOOD = 0,
    ZORV_NAND_BLOCK_INITIAL_BAD = 1,
    ZORV_NAND_BLOCK_LATE_BAD = 2,
};

/* Where one copy of the table lives and how its page 0 is recognised. */
typedef struct {
    UINT32 Options;       /* 0; never read */
    UINT32 Block;         /* block of the copy; 0xFFFFFFFF while not located */
    UINT8 PatternOffset;  /* first signature byte in page 0's spare area */
    UINT8 PatternLen;     /* 0 makes every spare area match */
    UINT8 MaxSearchBlks;  /* blocks the search and the choice of a block consider */
    UINT8 *pPattern;
} ZORV_NAND_BBT_DESC_s;

static_assert(offsetof(ZORV_NAND_BBT_DESC_s, Block) == 4, "table copy descriptor");
static_assert(offsetof(ZORV_NAND_BBT_DESC_s, PatternOffset) == 8, "table copy descriptor");
static_assert(offsetof(ZORV_NAND_BBT_DESC_s, PatternLen) == 9, "table copy descriptor");
static_assert(offsetof(ZORV_NAND_BBT_DESC_s, MaxSearchBlks) == 10, "table copy descriptor");
static_assert(offsetof(ZORV_NAND_BBT_DESC_s, pPattern) == 12, "table copy descriptor");
static_assert(sizeof(ZORV_NAND_BBT_DESC_s) == 16, "table copy descriptor");

#define ZORV_NAND_BBT_SIZE 2048u                        /* bytes of the in-memory table */
#define ZORV_NAND_BBT_MAX_BLOCKS (ZORV_NAND_BBT_SIZE * 4u) /* 2 bits per block */
#define ZORV_NAND_BBT_BLOCK_NONE 0xFFFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

/* The table, 2 bits per block (block b in byte b/4 from bit 2 x (b mod 4)): 00 good, 11 initial
 * bad, 01 late-developed bad. */
extern UINT8 g_Bbt[ZORV_NAND_BBT_SIZE];
/* Below 0: no table yet (queries read the device); above 0: every update rewrites the copies. */
extern int BBT_EXIST;
extern ZORV_NAND_BBT_DESC_s g_MainBbtDesc;
extern ZORV_NAND_BBT_DESC_s g_MirrBbtDesc;

/* 0 good, 1 initial (factory) bad, 2 late-developed bad. */
int ZorvNonOS_NandBbtIsBadBlock(UINT32 Block);
/* BadBlock not 0: record it bad (Type bit 1 set: late developed, else initial); BadBlock 0:
 * record GoodBlock good. Once the table exists, rewrites the main and the mirror copy. */
int ZorvNonOS_NandBbtUpdate(UINT32 BadBlock, UINT32 GoodBlock, UINT32 Type);
/* Finds both copies and loads the table, or builds it by a scan; writes missing copies. */
int ZorvNonOS_NandBbtExist(void);

#ifdef __cplusplus
}
#endif

#endif

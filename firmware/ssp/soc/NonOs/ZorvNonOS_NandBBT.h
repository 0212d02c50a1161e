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

#ifdef __cplusplus
extern "C" {
#endif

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

/* The programmer's run sequence and the result record it leaves for the host. */
#ifndef ZORV_MEMFWPROG_H
#define ZORV_MEMFWPROG_H

#include "ZorvTypes.h"

#define ZORV_FWPROG_RESULT_MAGIC 0xB0329AC3u
#define ZORV_FWPROG_NUM_PARTITIONS 15

/*
 * Result record, 68 bytes at 0x01F50000, the host's view of the run:
 *   Magic         0xB0329AC3
 *   BadBlockInfo  bit n set when partition n's result code was -6
 *   Flag[n]       bits 0-23: low 24 bits of the blob length carried for partition n (0: none);
 *                 bits 24-31: absolute value of the partition's result code (0: success)
 */
typedef struct {
    UINT32 Magic;
    UINT32 BadBlockInfo;
    UINT32 Flag[ZORV_FWPROG_NUM_PARTITIONS];
} ZORV_FWPROG_RESULT_s;

static_assert(sizeof(ZORV_FWPROG_RESULT_s) == 68, "result record is 68 bytes");
static_assert(offsetof(ZORV_FWPROG_RESULT_s, BadBlockInfo) == 4, "BadBlockInfo at 4");
static_assert(offsetof(ZORV_FWPROG_RESULT_s, Flag) == 8, "Flag at 8");

#ifdef __cplusplus
extern "C" {
#endif

/* Linker-placed host areas (not loaded, not cleared). */
extern ZORV_FWPROG_RESULT_s __memfwprog_result;
extern UINT8 __memfwprog_command[];

/* Carried-image table: begin and end addresses of each kind's blob, 0 when not carried. */
extern const UINT32 begin_bst_image, begin_bld_image, begin_pba_image, begin_sys_image,
    begin_rom_image, begin_dsp_image, begin_lnx_image, begin_dtb_image, begin_rfs_image;
extern const UINT32 end_bst_image, end_bld_image, end_pba_image, end_sys_image, end_rom_image,
    end_dsp_image, end_lnx_image, end_dtb_image, end_rfs_image;

extern UINT32 BstImageBegin, BstImageEnd, BldImageBegin, BldImageEnd, PbaImageBegin, PbaImageEnd;
extern UINT32 SysImageBegin, SysImageEnd, RomImageBegin, RomImageEnd, DspImageBegin, DspImageEnd;
extern UINT32 LnxImageBegin, LnxImageEnd, DtbImageBegin, DtbImageEnd, RfsImageBegin, RfsImageEnd;

int main(void);

#ifdef __cplusplus
}
#endif

#endif

/* I2S controller at 0xE001A000. The programmer touches one register of it: the 24-bit mux
 * mode word, whose FdmaBurst and DmaBootSel bits must be clear for the flash DMA. */
#ifndef ZORV_CSL_I2S_H
#define ZORV_CSL_I2S_H

#include "ZorvTypes.h"

#define ZORV_I2S_BASE_ADDR 0xE001A000u
#define ZORV_NUM_I2S 1

typedef union {
    UINT32 Data;
    struct {
        UINT32 Multi24En : 1;  /* [0] */
        UINT32 FdmaBurst : 1;  /* [1] */
        UINT32 Reset_0 : 1;    /* [2] */
        UINT32 DmaBootSel : 1; /* [3] */
        UINT32 Reserved : 28;  /* [31:4] */
    } Bits;
} ZORV_I2S_24BITMUX_MODE_REG_u;

typedef struct {
    volatile UINT32 Reserved[20];                          /* 0x00 */
    volatile ZORV_I2S_24BITMUX_MODE_REG_u BitmuxMode24;    /* 0x50 */
} ZORV_I2S_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_I2S_REG_s *const pZorvI2S_Reg[ZORV_NUM_I2S];

/* Clears FdmaBurst, then DmaBootSel, each by its own read-modify-write. */
void ZorvCSL_I2sEnableFdma(ZORV_I2S_REG_s *pI2sReg);

#ifdef __cplusplus
}
#endif

#endif

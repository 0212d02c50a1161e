/*
 * PLL register layer: the absolute addresses of each PLL's six registers, the register snapshot,
 * the load sequence and the power-down.
 */
#ifndef ZORV_CSL_PLL_H
#define ZORV_CSL_PLL_H

#include "ZorvCSL_RCT.h"
#include "ZorvRTSL_PLL.h"

/* Columns of PllCtrlRegsAddrTable; 0 in a row marks a register the PLL does not have. */
typedef enum : UINT32 {
    ZORV_PLL_REG_CTRL = 0,
    ZORV_PLL_REG_CTRL2,
    ZORV_PLL_REG_CTRL3,
    ZORV_PLL_REG_FRACTION,
    ZORV_PLL_REG_PRESCALER,
    ZORV_PLL_REG_POSTSCALER,
    ZORV_NUM_PLL_REG,
} ZORV_PLL_REG_e;

/* A PLL's registers as read (or as to be loaded), in table order. */
typedef struct {
    ZORV_PLL_CTRL_REG_u Ctrl;
    ZORV_PLL_CTRL2_REG_u Ctrl2;
    ZORV_PLL_CTRL3_REG_u Ctrl3;
    INT32 Fraction;
    ZORV_JDIV_SCALER_REG_u Prescaler;
    ZORV_JDIV_SCALER_REG_u Postscaler;
} ZORV_PLL_REGS_VAL_s;

#ifdef __cplusplus
extern "C" {
#endif

extern const UINT32 PllCtrlRegsAddrTable[ZORV_NUM_PLL][ZORV_NUM_PLL_REG];

/* Fills the snapshot; a missing fraction reads 0, a missing scaler IntDivValue 0; both scaler
 * words have WriteEnable cleared. Returns 0. */
int ZorvCSL_PllGetRegsVal(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REGS_VAL_s *pRegsVal);
/* Loads pNewRegsVal into the PLL with the write-enable pulses and waits the PLL needs; of
 * pOldRegsVal only Ctrl.PowerDown is used. pNewRegsVal is a working copy and is changed.
 * Returns 0. */
int ZorvCSL_PllSetRegsVal(ZORV_PLL_IDX_e PllIdx, ZORV_PLL_REGS_VAL_s *pOldRegsVal,
                          ZORV_PLL_REGS_VAL_s *pNewRegsVal);
/* Sets PowerDown in the control word; returns 0. */
int ZorvCSL_PllPowerDown(ZORV_PLL_IDX_e PllIdx);

#ifdef __cplusplus
}
#endif

#endif

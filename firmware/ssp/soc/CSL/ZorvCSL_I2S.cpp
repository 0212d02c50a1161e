/*
 * Fixes the register block at its bus address and clears two mux bits in separate bus writes; the
 * layout check holds because 20 reserved words, 80 bytes, put the mode word at 0x50.
 */
#include "ZorvCSL_I2S.h"

static_assert(sizeof(ZORV_I2S_24BITMUX_MODE_REG_u) == 4, "one word");
static_assert(offsetof(ZORV_I2S_REG_s, BitmuxMode24) == 0x50, "BitmuxMode24");

extern "C" {

ZORV_I2S_REG_s *const pZorvI2S_Reg[ZORV_NUM_I2S] = {
    reinterpret_cast<ZORV_I2S_REG_s *>(ZORV_I2S_BASE_ADDR),
};

void ZorvCSL_I2sEnableFdma(ZORV_I2S_REG_s *pI2sReg)
{
    ZORV_I2S_24BITMUX_MODE_REG_u Mode;

    Mode.Data = pI2sReg->BitmuxMode24.Data;
    Mode.Bits.FdmaBurst = 0;
    pI2sReg->BitmuxMode24.Data = Mode.Data;

    Mode.Data = pI2sReg->BitmuxMode24.Data;
    Mode.Bits.DmaBootSel = 0;
    pI2sReg->BitmuxMode24.Data = Mode.Data;
}

}  // extern "C"

/* Interrupt controller run-time layer: the handler table and the range checks. */
#ifndef ZORV_RTSL_VIC_H
#define ZORV_RTSL_VIC_H

#include "ZorvCSL_VIC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One handler per line; a null slot is free. Nothing dispatches from it: IRQ stays masked. */
extern ZORV_VIC_ISR_f ZorvVIC_IsrTable[ZORV_NUM_VIC_INTERRUPT];

/* Sets priority and trigger of a line and installs its handler; does not enable the line.
 * Returns 0, or -1 (nothing changed) for a line above 95, a null handler or a taken slot. */
int ZorvRTSL_VicIsrHook(ZORV_VIC_INT_ID_e IntID, UINT32 Priority, ZORV_VIC_INT_CONFIG_e IntConfig,
                        ZORV_VIC_ISR_f IsrEntry);
/* Enables a line; returns 0, or -1 (nothing written) for a line above 95. */
int ZorvRTSL_VicIntEnable(ZORV_VIC_INT_ID_e IntID);

#ifdef __cplusplus
}
#endif

#endif

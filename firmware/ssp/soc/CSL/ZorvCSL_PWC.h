/* Power-controller layer: its delay count (the power controller's registers are not used). */
#ifndef ZORV_CSL_PWC_H
#define ZORV_CSL_PWC_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CPU cycles per millisecond for the power-controller layer's delays; read by nothing here. */
extern UINT32 PwcDelayMS;

/* PwcDelayMS = Frequency / 1000, truncated. */
void ZorvCSL_PwcSetDelayTime(UINT32 Frequency);

#ifdef __cplusplus
}
#endif

#endif

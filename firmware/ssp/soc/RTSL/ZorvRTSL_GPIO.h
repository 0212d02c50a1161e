/* GPIO run-time layer: the group state, the board pin set-up, single-pin functions and the
 * (dormant) pin interrupt dispatch. */
#ifndef ZORV_RTSL_GPIO_H
#define ZORV_RTSL_GPIO_H

#include "ZorvCSL_GPIO.h"
#include "ZorvCSL_VIC.h"

/* The ten pin words of one group; bit b stands for pin 32 * group + b. */
typedef struct {
    UINT32 Function[3];      /* bit 0, 1 and 2 of each pin's function number */
    UINT32 Direction;
    UINT32 Mask;
    UINT32 State;
    UINT32 PullEnable;
    UINT32 PullSelect;
    UINT32 DriveStrength[2]; /* DS0, DS1 */
} ZORV_GPIO_PIN_GROUP_s;

typedef struct {
    ZORV_GPIO_PIN_GROUP_s PinGroup[ZORV_NUM_GPIO_GROUP];
} ZORV_GPIO_PIN_GROUP_CONFIG_s;

typedef void (*ZORV_GPIO_ISR_f)(ZORV_GPIO_PIN_ID_e GpioPinID);
typedef void (*ZORV_GPIO_GROUP_ISR_f)(ZORV_GPIO_GROUP_e GpioGroup);

typedef struct {
    UINT32 Function[3];
    UINT32 Direction;
    UINT32 Mask;
    UINT32 State;
    UINT32 PullEnable;
    UINT32 PullSelect;
    UINT32 DriveStrength[2];
    UINT16 IntID;             /* the group's line at the interrupt controllers */
    ZORV_VIC_ISR_f pISR;      /* the group's interrupt entry */
    ZORV_GPIO_ISR_f GPIO_IsrTable[32];
} ZORV_RTSL_GPIO_CTRL_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_RTSL_GPIO_CTRL_s ZorvRTSL_GpioCtrl[ZORV_NUM_GPIO_GROUP];
extern ZORV_GPIO_GROUP_ISR_f ZorvRTSL_GpioIsrCallBack;

/* Applies a pin table (NULL: the state's own pin words) to all four groups and hooks and
 * enables the groups' interrupt lines. */
void ZorvRTSL_GpioInit(ZORV_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig);
/* Switches one pin to the function in its id; returns 0, or -1 (nothing written) for a pin
 * number above 113. */
int ZorvRTSL_GpioConfigAltFunc(ZORV_GPIO_PIN_ID_e GpioPinID);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Keeps one handler per interrupt line and passes priority, trigger and enable settings to the
 * controllers. Hooking a line claims its table slot; enabling it is a separate call.
 */
#include "ZorvRTSL_VIC.h"

extern "C" {

ZORV_VIC_ISR_f ZorvVIC_IsrTable[ZORV_NUM_VIC_INTERRUPT];

int ZorvRTSL_VicIsrHook(ZORV_VIC_INT_ID_e IntID, UINT32 Priority, ZORV_VIC_INT_CONFIG_e IntConfig,
                        ZORV_VIC_ISR_f IsrEntry)
{
    if (IntID >= ZORV_NUM_VIC_INTERRUPT || IsrEntry == nullptr) {
        return -1;
    }
    if (ZorvVIC_IsrTable[IntID] != nullptr) {
        return -1;
    }
    ZorvCSL_VicIntSetPriority(IntID, Priority);
    ZorvCSL_VicIntConfig(IntID, IntConfig);
    ZorvVIC_IsrTable[IntID] = IsrEntry;
    return 0;
}

int ZorvRTSL_VicIntEnable(ZORV_VIC_INT_ID_e IntID)
{
    if (IntID >= ZORV_NUM_VIC_INTERRUPT) {
        return -1;
    }
    // The quotient picks the controller, the remainder the line within it.
    ZORV_VIC_REG_s *pVic = _pZorvVIC_Reg[IntID / ZORV_VIC_LINES_PER_CTRL];
    ZORV_VIC_INT_INDEX_REG_u En;

    En.Data = pVic->VicIntEnINT.Data;
    En.Bits.IntIndex = IntID % ZORV_VIC_LINES_PER_CTRL;
    pVic->VicIntEnINT.Data = En.Data;
    return 0;
}

}  // extern "C"

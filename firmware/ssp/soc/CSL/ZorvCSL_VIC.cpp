/*
 * Configures the priority and trigger type of single interrupt lines on the three interrupt
 * controllers. Both functions split a global line number the same way, the quotient by 32 choosing
 * the controller from _pZorvVIC_Reg and the remainder the line within it. Priorities are packed
 * fields changed by read-modify-write and then activated by a pulse, while trigger settings are
 * made by writing the line index to set or clear registers. Enabling a line is not done here.
 */
#include "ZorvCSL_VIC.h"

static_assert(offsetof(ZORV_VIC_REG_s, VicIrqStatus) == 0x00, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicRawIntr) == 0x08, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntEnable) == 0x10, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicProtection) == 0x20, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicSense) == 0x24, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicBothEdge) == 0x28, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicEvent) == 0x2C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntPtr0Reg) == 0x30, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicEdgeClear) == 0x38, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntSelectInt) == 0x3C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntEnINT) == 0x44, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntEnClrINT) == 0x48, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicSoftIntInt) == 0x4C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntSenseInt) == 0x54, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntSenseClrInt) == 0x58, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntBothEdgeInt) == 0x5C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntBothEdgeClrInt) == 0x60, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntEvtInt) == 0x64, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntEvtClrInt) == 0x68, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntPending) == 0x6C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntRePrioritizeEn) == 0x70, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntPriority) == 0x74, "VIC map");
// Checks the last priority word as well, which pins the array's element size and not just its
// start.
static_assert(offsetof(ZORV_VIC_REG_s, VicIntPriority[5]) == 0x88, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicDelayEn) == 0x8C, "VIC map");
static_assert(offsetof(ZORV_VIC_REG_s, VicIntDelay) == 0x90, "VIC map");
static_assert(sizeof(ZORV_VIC_REG_s) == 0x94, "VIC map");

#define VIC_PRIORITY_BITS 5u
#define VIC_PRIORITIES_PER_WORD 6u
#define VIC_PRIORITY_MASK 0x1Fu

extern "C" {

ZORV_VIC_REG_s *const _pZorvVIC_Reg[ZORV_NUM_VIC] = {
    reinterpret_cast<ZORV_VIC_REG_s *>(0xE0003000u),
    reinterpret_cast<ZORV_VIC_REG_s *>(0xE0010000u),
    reinterpret_cast<ZORV_VIC_REG_s *>(0xE001C000u),
};

int ZorvCSL_VicIntSetPriority(ZORV_VIC_INT_ID_e IntID, UINT32 Priority)
{
    ZORV_VIC_REG_s *pVic = _pZorvVIC_Reg[IntID / ZORV_VIC_LINES_PER_CTRL];
    const UINT32 Index = IntID % ZORV_VIC_LINES_PER_CTRL;
    const UINT32 Shift = VIC_PRIORITY_BITS * (Index % VIC_PRIORITIES_PER_WORD);
    volatile ZORV_VIC_INT_PRIORITY_REG_u *pPrio = &pVic->VicIntPriority[Index / VIC_PRIORITIES_PER_WORD];
    ZORV_VIC_INT_PRIORITY_REG_u Prio;
    ZORV_VIC_INT_RE_PRIORITIZE_REG_u RePrio;

    /* Only the line's own field: a wider value must not spill into its neighbours. */
    Prio.Data = pPrio->Data;
    // Clears the old field, then inserts the new one; the other five priorities in the word are
    // kept. A Priority of 0x25 is cut to 5.
    Prio.Data = (Prio.Data & ~(VIC_PRIORITY_MASK << Shift)) | ((Priority & VIC_PRIORITY_MASK) << Shift);
    pPrio->Data = Prio.Data;

    /* New priorities take effect on a pulse of IntRePrioitize. */
    RePrio.Data = pVic->VicIntRePrioritizeEn.Data;
    RePrio.Bits.IntRePrioitize = 1;
    pVic->VicIntRePrioritizeEn.Data = RePrio.Data;
    RePrio.Data = pVic->VicIntRePrioritizeEn.Data;
    // The second half of the pulse: the bit is taken back to 0 by software, ready for the next
    // change.
    RePrio.Bits.IntRePrioitize = 0;
    pVic->VicIntRePrioritizeEn.Data = RePrio.Data;
    return 0;
}

int ZorvCSL_VicIntConfig(ZORV_VIC_INT_ID_e IntID, ZORV_VIC_INT_CONFIG_e IntConfig)
{
    ZORV_VIC_REG_s *pVic = _pZorvVIC_Reg[IntID / ZORV_VIC_LINES_PER_CTRL];
    const UINT32 Index = IntID % ZORV_VIC_LINES_PER_CTRL;

    switch (IntConfig) {
    case ZORV_VIC_INT_HIGH_LEVEL_TRIGGER:
        // Sense set means level triggered, and the event setting then picks high (set) or low
        // (clear). The both-edge setting is left as it was.
        pVic->VicIntSenseInt.Data = Index;
        pVic->VicIntEvtInt.Data = Index;
        break;
    case ZORV_VIC_INT_LOW_LEVEL_TRIGGER:
        pVic->VicIntSenseInt.Data = Index;
        pVic->VicIntEvtClrInt.Data = Index;
        break;
    case ZORV_VIC_INT_RISING_EDGE_TRIGGER:
        // Edge types clear sense. A single edge also needs both-edge cleared, since an earlier
        // both-edge setup would otherwise remain; event then selects rising (set) or falling
        // (clear).
        pVic->VicIntSenseClrInt.Data = Index;
        pVic->VicIntBothEdgeClrInt.Data = Index;
        pVic->VicIntEvtInt.Data = Index;
        break;
    case ZORV_VIC_INT_FALLING_EDGE_TRIGGER:
        pVic->VicIntSenseClrInt.Data = Index;
        pVic->VicIntBothEdgeClrInt.Data = Index;
        pVic->VicIntEvtClrInt.Data = Index;
        break;
    case ZORV_VIC_INT_BOTH_EDGE_TRIGGER:
        pVic->VicIntSenseClrInt.Data = Index;
        // The event setting is not written, because with both edges selected there is no polarity
        // to choose.
        pVic->VicIntBothEdgeInt.Data = Index;
        break;
    default:
        break;
    }
    return 0;
}

}  // extern "C"

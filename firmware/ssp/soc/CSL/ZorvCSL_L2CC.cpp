/*
 * Supplies the typed pointer to the cache registers and checks the padding at compile time: 64
 * reserved words put Ctrl at 0x100, and 395 more after it put CacheSync at 0x730.
 */
#include "ZorvCSL_L2CC.h"

static_assert(offsetof(ZORV_L2CC_REG_s, Ctrl) == 0x100, "control");
static_assert(offsetof(ZORV_L2CC_REG_s, CacheSync) == 0x730, "cache sync");
static_assert(offsetof(ZORV_L2CC_REG_s, InvalidateLinePA) == 0x770, "invalidate line by PA");
static_assert(offsetof(ZORV_L2CC_REG_s, InvalidateByWay) == 0x77C, "invalidate by way");
static_assert(offsetof(ZORV_L2CC_REG_s, CleanLinePA) == 0x7B0, "clean line by PA");
static_assert(offsetof(ZORV_L2CC_REG_s, CleanInvalidateLinePA) == 0x7F0, "clean and invalidate line by PA");

extern "C" {

ZORV_L2CC_REG_s *const _pZorvL2CC_Reg = reinterpret_cast<ZORV_L2CC_REG_s *>(ZORV_L2CC_BASE_ADDR);

}  // extern "C"

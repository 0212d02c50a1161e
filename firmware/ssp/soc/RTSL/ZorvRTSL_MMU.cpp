#include "ZorvRTSL_MMU.h"

static_assert(sizeof(ZORV_MMU_MAP_ATTR_u) == 4, "attributes word");
static_assert(sizeof(ZORV_MMU_MAP_INFO_s) == 16, "map region");
static_assert(offsetof(ZORV_MMU_MAP_INFO_s, Attr) == 12, "map region");
static_assert(offsetof(ZORV_MMU_USER_CTRL_s, pMemMapInfo) == 4, "user map control");
static_assert(offsetof(ZORV_MMU_USER_CTRL_s, MemMapNumRegion) == 8, "user map control");
static_assert(offsetof(ZORV_MMU_USER_CTRL_s, HighVectFlag) == 12, "user map control");

/* Device memory, execute never, full access; the fourth region is a section-mapped alias. */
#define MMU_ATTR_DEVICE 0x611u
#define MMU_ATTR_DEVICE_SECTION 0x613u

/* SCTLR: MMU enable and data cache enable. */
#define MMU_SCTLR_M (1u << 0)
#define MMU_SCTLR_C (1u << 2)

/* Outer-cacheable: Cached with TEX[2] clear, or TEX[2] set with an outer policy in TEX[1:0]. */
#define MMU_ATTR_CACHED_TEX2_MASK 0x4008u
#define MMU_ATTR_CACHED 0x0008u
#define MMU_ATTR_TEX_MASK 0x7000u
#define MMU_ATTR_TEX2 0x4000u

#define MMU_NUM_MMIO_REGIONS 5

extern "C" {

/* Searched in this order; declared first so that the table keeps its name as a symbol. */
extern const ZORV_MMU_MAP_INFO_s MMU_MmioMap[MMU_NUM_MMIO_REGIONS];
const ZORV_MMU_MAP_INFO_s MMU_MmioMap[MMU_NUM_MMIO_REGIONS] = {
    {0xE0000000u, 0xE0000000u, 0x08000000u, {MMU_ATTR_DEVICE}},
    {0xE8000000u, 0xE8000000u, 0x01000000u, {MMU_ATTR_DEVICE}},
    {0xEC000000u, 0xEC000000u, 0x01000000u, {MMU_ATTR_DEVICE}},
    {0xEF000000u, 0xDFFE0000u, 0x00020000u, {MMU_ATTR_DEVICE_SECTION}},
    {0xF0000000u, 0xF0000000u, 0x00100000u, {MMU_ATTR_DEVICE}},
};

/* Written so that a region reaching the top of the address space does not wrap. */
static bool MMU_RegionHolds(const ZORV_MMU_MAP_INFO_s *pRegion, UINT32 VirtAddr)
{
    return VirtAddr >= pRegion->VirtAddr && VirtAddr - pRegion->VirtAddr < pRegion->Size;
}

static bool MMU_UserMapPresent(void)
{
    return ZorvMmuUserCtrl.pMemMapInfo != nullptr && ZorvMmuUserCtrl.MemMapNumRegion != 0;
}

static bool MMU_OuterCacheable(const ZORV_MMU_MAP_INFO_s *pRegion)
{
    const UINT32 Attr = pRegion->Attr.Data;
    return (Attr & MMU_ATTR_CACHED_TEX2_MASK) == MMU_ATTR_CACHED ||
           (Attr & MMU_ATTR_TEX_MASK) > MMU_ATTR_TEX2;
}

UINT32 ZorvRTSL_MmuVirtToPhys(UINT32 VirtAddr)
{
    for (const ZORV_MMU_MAP_INFO_s &Region : MMU_MmioMap) {
        if (MMU_RegionHolds(&Region, VirtAddr)) {
            return VirtAddr - Region.VirtAddr + Region.PhysAddr;
        }
    }
    if (MMU_UserMapPresent()) {
        for (int i = 0; i < ZorvMmuUserCtrl.MemMapNumRegion; i++) {
            const ZORV_MMU_MAP_INFO_s *pRegion = &ZorvMmuUserCtrl.pMemMapInfo[i];
            if (MMU_RegionHolds(pRegion, VirtAddr)) {
                return VirtAddr - pRegion->VirtAddr + pRegion->PhysAddr;
            }
        }
    }
    return VirtAddr;
}

int ZorvRTSL_MmuIsL2Cacheable(UINT32 VirtAddr)
{
    UINT32 Sctlr;

    __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(Sctlr));
    if ((Sctlr & (MMU_SCTLR_M | MMU_SCTLR_C)) != (MMU_SCTLR_M | MMU_SCTLR_C)) {
        return -1;
    }
    for (const ZORV_MMU_MAP_INFO_s &Region : MMU_MmioMap) {
        if (MMU_RegionHolds(&Region, VirtAddr) && MMU_OuterCacheable(&Region)) {
            return 0;
        }
    }
    if (MMU_UserMapPresent()) {
        for (int i = 0; i < ZorvMmuUserCtrl.MemMapNumRegion; i++) {
            const ZORV_MMU_MAP_INFO_s *pRegion = &ZorvMmuUserCtrl.pMemMapInfo[i];
            if (MMU_RegionHolds(pRegion, VirtAddr) && MMU_OuterCacheable(pRegion)) {
                return 0;
            }
        }
    }
    return -1;
}

}  // extern "C"

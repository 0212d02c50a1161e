/* Load regions of the carried system software, for the meta record. The values belong to the
 * system software image, so the build generates them (ZorvFwLoader_RegionInfo.cpp in the build
 * tree) from its configuration. */
#ifndef ZORV_FWLOADER_REGION_INFO_H
#define ZORV_FWLOADER_REGION_INFO_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const UINT32 Region0RoBase, Region0RoLength, Region0RwBase, Region0RwLength;
extern const UINT32 Region5RoBase, Region5RoLength, Region5RwBase, Region5RwLength;
extern const UINT32 LinkerStubBase, LinkerStubLength, DspBufBase, DspBufLength;

#ifdef __cplusplus
}
#endif

#endif

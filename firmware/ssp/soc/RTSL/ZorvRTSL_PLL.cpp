/*
 * Clock record and PLL readout. The getters each store their domain's frequency in one slot of
 * the record; a refresh runs ten of them in table order, and the order matters (the VOUT TV
 * getter leaves its value in the HDMI slot for the VOUT LCD getter, which the HDMI getter then
 * overwrites).
 */
#include "ZorvRTSL_PLL.h"

#include <string.h>

static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, ClkRefFreq) == 0, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, PllRefFreq) == 4, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, PllOutClkFreq) == 44, "record layout");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, ExtClkConfig) == 84, "record layout");
static_assert(sizeof(ZORV_PLL_EXT_CLK_CONFIG_s) == 40, "ten words");
static_assert(offsetof(ZORV_CLK_DOMAIN_CTRL_s, fPllVcoFreq) == 124, "record layout");
static_assert(sizeof(ZORV_CLK_DOMAIN_CTRL_s) == 164, "record layout");

#define ZORV_CLK_REF_DEFAULT 24000000u

extern "C" {
ZORV_CLK_DOMAIN_CTRL_s ZorvClkDomainCtrl = {
    ZORV_CLK_REF_DEFAULT,
    {ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT,
     ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT,
     ZORV_CLK_REF_DEFAULT, ZORV_CLK_REF_DEFAULT},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};
}

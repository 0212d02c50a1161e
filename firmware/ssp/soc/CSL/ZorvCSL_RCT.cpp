/*
 * Places the clock controller's register block at its base address and pins its layout at compile
 * time. The checks produce no code; a field added, dropped or resized stops the build instead of
 * shifting later accesses onto the wrong registers.
 */
#include "ZorvCSL_RCT.h"

extern "C" {
ZORV_RCT_REG_s *const pZorvRCT_Reg = reinterpret_cast<ZORV_RCT_REG_s *>(ZORV_RCT_BASE_ADDR);
}

static_assert(sizeof(ZORV_PLL_CTRL_REG_u) == 4 && sizeof(ZORV_PLL_CTRL2_REG_u) == 4 &&
                  sizeof(ZORV_PLL_CTRL3_REG_u) == 4 && sizeof(ZORV_JDIV_SCALER_REG_u) == 4 &&
                  sizeof(ZORV_PLL_SOFT_RESET1_REG_u) == 4 && sizeof(ZORV_UART_CLK_DIVIDER_REG_u) == 4 &&
                  sizeof(ZORV_GPIO_DS_REG_u) == 4,
              "clock controller registers are one word each");
static_assert(sizeof(ZORV_GPIO_DS_CTRL_REG_s) == 8, "one drive-strength pair per group");

// Turns the field name into text, so a failed check names the field that moved.
#define RCT_AT(Field, Offset) \
    static_assert(offsetof(ZORV_RCT_REG_s, Field) == (Offset), #Field " offset")

// PLL offsets must agree with PllCtrlRegsAddrTable, which reaches the same registers by absolute
// address.
RCT_AT(CoreCtrl, 0x000);
RCT_AT(CoreFraction, 0x004);
RCT_AT(SensorCtrl, 0x024);
RCT_AT(SensorFraction, 0x028);
RCT_AT(SensorPostscaler, 0x030);
RCT_AT(UartDivider, 0x038);
RCT_AT(SensorPrescaler, 0x04C);
RCT_AT(AudioCtrl, 0x054);
RCT_AT(AudioFraction, 0x058);
RCT_AT(AudioPostscaler, 0x05C);
RCT_AT(AudioPrescaler, 0x060);
RCT_AT(SoftReset1, 0x074);
RCT_AT(AudioRefClkCtrl0, 0x0A4);
RCT_AT(AudioExtClkCtrl, 0x0A8);
RCT_AT(HdmiRefClkCtrl, 0x0AC);
RCT_AT(AudioRefClkCtrl1, 0x0B4);
RCT_AT(VoutTvRefClkCtrl1, 0x0B8);
RCT_AT(VoutLcdCtrl, 0x0C0);
RCT_AT(VoutLcdFraction, 0x0C4);
RCT_AT(VoutLcdPrescaler, 0x0C8);
RCT_AT(VoutLcdPostscaler, 0x0CC);
RCT_AT(VoutLcdRefClkCtrl1, 0x0D0);
RCT_AT(VoutLcdRefClkCtrl0, 0x0D8);
RCT_AT(DdrCtrl, 0x0DC);
RCT_AT(DdrFraction, 0x0E0);
RCT_AT(IdspCtrl, 0x0E4);
RCT_AT(IdspFraction, 0x0E8);
RCT_AT(CoreCtrl2, 0x100);
RCT_AT(CoreCtrl3, 0x104);
RCT_AT(IdspCtrl2, 0x108);
RCT_AT(IdspCtrl3, 0x10C);
RCT_AT(DdrCtrl2, 0x110);
RCT_AT(DdrCtrl3, 0x114);
RCT_AT(SensorCtrl2, 0x11C);
RCT_AT(SensorCtrl3, 0x120);
RCT_AT(AudioCtrl2, 0x124);
// One word is skipped here: Ctrl3 is 8 bytes after Ctrl2, not 4.
RCT_AT(AudioCtrl3, 0x12C);
RCT_AT(VoutLcdCtrl2, 0x13C);
RCT_AT(VoutLcdCtrl3, 0x140);
RCT_AT(HdmiCtrl2, 0x150);
RCT_AT(HdmiCtrl3, 0x154);
RCT_AT(HdmiCtrl, 0x164);
RCT_AT(HdmiFraction, 0x168);
RCT_AT(HdmiPrescaler, 0x170);
RCT_AT(UartClkSrcSel, 0x1C8);
RCT_AT(VoutLcdUseVoutTvClk, 0x1D4);
RCT_AT(IdspPostscaler, 0x1F4);
RCT_AT(CortexCtrl, 0x264);
RCT_AT(CortexFraction, 0x268);
RCT_AT(CortexCtrl2, 0x26C);
RCT_AT(CortexCtrl3, 0x270);
// Groups are 8 bytes apart with DS1 as the second word: group 1 starts at 0x31C, so its DS1 is at
// 0x320; group 3 starts at 0x32C, so its DS1 is at 0x330.
RCT_AT(IoCtrlGpioDS[0], 0x314);
RCT_AT(IoCtrlGpioDS[1].DS1, 0x320);
RCT_AT(IoCtrlGpioDS[3].DS1, 0x330);
RCT_AT(SdCtrl, 0x4AC);
RCT_AT(SdFraction, 0x4B0);
RCT_AT(SdCtrl2, 0x4B4);
RCT_AT(SdCtrl3, 0x4B8);
RCT_AT(EnetCtrl, 0x520);
RCT_AT(EnetFraction, 0x524);
RCT_AT(EnetCtrl2, 0x528);
RCT_AT(EnetCtrl3, 0x52C);
RCT_AT(EnetPostscaler, 0x534);
// The last word starts at 0x534 and takes 4 bytes, so nothing may follow it.
static_assert(sizeof(ZORV_RCT_REG_s) == 0x538, "block ends after the Ethernet post-scaler");

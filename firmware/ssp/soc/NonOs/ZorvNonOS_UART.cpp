/*
 * Routes two pins to UART0, sets its clock and line format through registers, and supplies a print
 * entry that discards its text.
 */
#include "ZorvNonOS_UART.h"

#include "ZorvCSL_RCT.h"
#include "ZorvCSL_UART.h"
#include "ZorvRTSL_GPIO.h"

#define UART_CLK_DIVIDER 13u
#define UART_DIVISOR_LATCH 1u

extern "C" void ZorvNonOS_UartInit(void)
{
    ZORV_UART_REG_s *pUart0 = reinterpret_cast<ZORV_UART_REG_s *>(ZORV_UART0_BASE_ADDR);
    ZORV_UART_LINE_CTRL_REG_u Line;

    (void)ZorvRTSL_GpioConfigAltFunc(GPIO_PIN_39_UART0RX);
    (void)ZorvRTSL_GpioConfigAltFunc(GPIO_PIN_40_UART0TX);

    pZorvRCT_Reg->UartDivider.Data = UART_CLK_DIVIDER;

    Line.Data = pUart0->LineCtrl.Data;
    // The field value 3 selects 8 data bits.
    Line.Bits.DataBits = 3;
    pUart0->LineCtrl.Data = Line.Data;
    ZorvCSL_UartSetParity(pUart0, ZORV_UART_PARITY_NONE);
    // Read again after the parity call, so that writing back the older copy cannot undo a change
    // made there.
    Line.Data = pUart0->LineCtrl.Data;
    Line.Bits.StopBits = 0;
    pUart0->LineCtrl.Data = Line.Data;
    ZorvCSL_UartSetFlowCtrl(pUart0, ZORV_UART_FLOW_CTRL_NONE);
    ZorvCSL_UartSetDivider(pUart0, UART_DIVISOR_LATCH);
}

extern "C" int ZorvNonOS_UartPrintf(const char *pFormatString, ...)
{
    (void)pFormatString;
    return 0;
}

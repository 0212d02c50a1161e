/*
 * Sets up the line side of a UART by register access alone: baud divisor, parity and flow control.
 * The three functions keep no state of their own; they work on the block passed in by
 * read-modify-write, so the fields they do not name survive. The divisor and parity functions
 * share LineCtrl, which also holds the DLAB bit that switches the first two registers between data
 * and divisor.
 */
#include "ZorvCSL_UART.h"

// Named registers are reached at fixed offsets, so a resized field must stop the build here rather
// than shift the accesses after it.
static_assert(offsetof(ZORV_UART_REG_s, DividerLow) == 0x00, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, DividerHigh) == 0x04, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, FifoCtrl) == 0x08, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, LineCtrl) == 0x0C, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, ModemCtrl) == 0x10, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, LineStatus) == 0x14, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, ModemStatus) == 0x18, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, Scratchpad) == 0x1C, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, DmaCtrl) == 0x28, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, TxHold) == 0x40, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, Status) == 0x7C, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, TxFifoDataSize) == 0x80, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, RxFifoDataSize) == 0x84, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, ResetCtrl) == 0x88, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, HaltTx) == 0xA4, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, Info) == 0xF4, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, Version) == 0xF8, "UART map");
static_assert(offsetof(ZORV_UART_REG_s, PeripheralID) == 0xFC, "UART map");
static_assert(sizeof(ZORV_UART_REG_s) == 0x100, "UART map");

extern "C" {

void ZorvCSL_UartSetDivider(ZORV_UART_REG_s *pUartReg, UINT32 Value)
{
    ZORV_UART_LINE_CTRL_REG_u Line;
    ZORV_UART_DIVIDER_REG_u Div;

    Line.Data = pUartReg->LineCtrl.Data;
    // Must come before the latch writes: with DLAB at 0 the low byte would go to DataBuf and the
    // high byte to IrqEnable.
    Line.Bits.DLAB = 1;
    pUartReg->LineCtrl.Data = Line.Data;

    Div.Data = pUartReg->DividerLow.Data;
    Div.Bits.Value = Value & 0xFFu;
    pUartReg->DividerLow.Data = Div.Data;

    Div.Data = pUartReg->DividerHigh.Data;
    // A Value of 0x1A1 puts 0xA1 in the low latch and 0x01 here; bits above 15 are dropped.
    Div.Bits.Value = (Value >> 8) & 0xFFu;
    pUartReg->DividerHigh.Data = Div.Data;

    Line.Data = pUartReg->LineCtrl.Data;
    // Gives offsets 0x00 and 0x04 back to DataBuf and IrqEnable.
    Line.Bits.DLAB = 0;
    pUartReg->LineCtrl.Data = Line.Data;
}

void ZorvCSL_UartSetParity(ZORV_UART_REG_s *pUartReg, ZORV_UART_PARITY_e Parity)
{
    ZORV_UART_LINE_CTRL_REG_u Line;

    Line.Data = pUartReg->LineCtrl.Data;
    if (Parity == ZORV_UART_PARITY_EVEN || Parity == ZORV_UART_PARITY_ODD) {
        Line.Bits.ParityEnable = 1;
        pUartReg->LineCtrl.Data = Line.Data;
        // Read again after the enable was written, so the polarity goes out in a second write on
        // top of the current register contents.
        Line.Data = pUartReg->LineCtrl.Data;
        Line.Bits.EvenParity = (Parity == ZORV_UART_PARITY_EVEN) ? 1 : 0;
    } else {
        Line.Bits.ParityEnable = 0;
    }
    pUartReg->LineCtrl.Data = Line.Data;
}

void ZorvCSL_UartSetFlowCtrl(ZORV_UART_REG_s *pUartReg, ZORV_UART_FLOW_CTRL_e FlowCtrl)
{
    ZORV_UART_MODEM_CTRL_REG_u Modem;

    Modem.Data = pUartReg->ModemCtrl.Data;
    Modem.Bits.AutoFlowCtrl = (FlowCtrl == ZORV_UART_FLOW_CTRL_HARDWARE) ? 1 : 0;
    pUartReg->ModemCtrl.Data = Modem.Data;

    Modem.Data = pUartReg->ModemCtrl.Data;
    // Software flow control holds RTS on with AutoFlowCtrl off; hardware flow control sets both.
    Modem.Bits.RTS =
        (FlowCtrl == ZORV_UART_FLOW_CTRL_HARDWARE || FlowCtrl == ZORV_UART_FLOW_CTRL_SOFTWARE) ? 1 : 0;
    pUartReg->ModemCtrl.Data = Modem.Data;
}

}  // extern "C"

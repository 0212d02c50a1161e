/*
 * UART register block (UART0 at 0xE8005000) and the register-level set-up functions. Offsets
 * 0x00 and 0x04 are the data and interrupt-enable registers while LineCtrl.DLAB is 0 and the two
 * bytes of the divisor latch while it is 1.
 */
#ifndef ZORV_CSL_UART_H
#define ZORV_CSL_UART_H

#include "ZorvTypes.h"

#define ZORV_UART0_BASE_ADDR 0xE8005000u

typedef enum : UINT32 {
    ZORV_UART_PARITY_NONE = 0,
    ZORV_UART_PARITY_EVEN = 1,
    ZORV_UART_PARITY_ODD = 2,
} ZORV_UART_PARITY_e;

typedef enum : UINT32 {
    ZORV_UART_FLOW_CTRL_NONE = 0,
    ZORV_UART_FLOW_CTRL_HARDWARE = 1,
    ZORV_UART_FLOW_CTRL_SOFTWARE = 2,
} ZORV_UART_FLOW_CTRL_e;

typedef union {
    UINT32 Data;
    struct {
        UINT32 DataBits : 2;     /* [1:0] 3: 8 data bits */
        UINT32 StopBits : 1;     /* [2] 0: one stop bit */
        UINT32 ParityEnable : 1; /* [3] */
        UINT32 EvenParity : 1;   /* [4] */
        UINT32 Reserved0 : 1;    /* [5] */
        UINT32 BreakCtrl : 1;    /* [6] */
        UINT32 DLAB : 1;         /* [7] divisor latch access */
        UINT32 Reserved1 : 24;   /* [31:8] */
    } Bits;
} ZORV_UART_LINE_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 DTR : 1;          /* [0] */
        UINT32 RTS : 1;          /* [1] */
        UINT32 OUT1 : 1;         /* [2] */
        UINT32 OUT2 : 1;         /* [3] */
        UINT32 LoopBack : 1;     /* [4] */
        UINT32 AutoFlowCtrl : 1; /* [5] */
        UINT32 Reserved : 26;    /* [31:6] */
    } Bits;
} ZORV_UART_MODEM_CTRL_REG_u;

/* One byte of the 16-bit divisor latch. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 Value : 8;     /* [7:0] */
        UINT32 Reserved : 24; /* [31:8] */
    } Bits;
} ZORV_UART_DIVIDER_REG_u;

typedef struct {
    union {
        volatile UINT32 DataBuf;                  /* DLAB 0 */
        volatile ZORV_UART_DIVIDER_REG_u DividerLow;  /* DLAB 1 */
    };                                            /* 0x00 */
    union {
        volatile UINT32 IrqEnable;                /* DLAB 0 */
        volatile ZORV_UART_DIVIDER_REG_u DividerHigh; /* DLAB 1 */
    };                                            /* 0x04 */
    union {
        volatile UINT32 IrqID;                    /* read */
        volatile UINT32 FifoCtrl;                 /* write */
    };                                            /* 0x08 */
    volatile ZORV_UART_LINE_CTRL_REG_u LineCtrl;  /* 0x0C */
    volatile ZORV_UART_MODEM_CTRL_REG_u ModemCtrl; /* 0x10 */
    volatile UINT32 LineStatus;                   /* 0x14 */
    volatile UINT32 ModemStatus;                  /* 0x18 */
    volatile UINT32 Scratchpad;                   /* 0x1C */
    volatile UINT32 Reserved0[2];                 /* 0x20 */
    volatile UINT32 DmaCtrl;                      /* 0x28 */
    volatile UINT32 Reserved1[5];                 /* 0x2C */
    union {
        volatile UINT32 TxHold[8];                /* write */
        volatile UINT32 RxBuf[8];                 /* read */
    };                                            /* 0x40 */
    volatile UINT32 Reserved2[7];                 /* 0x60 */
    volatile UINT32 Status;                       /* 0x7C */
    volatile UINT32 TxFifoDataSize;               /* 0x80 */
    volatile UINT32 RxFifoDataSize;               /* 0x84 */
    volatile UINT32 ResetCtrl;                    /* 0x88 */
    volatile UINT32 Reserved3[6];                 /* 0x8C */
    volatile UINT32 HaltTx;                       /* 0xA4 */
    volatile UINT32 Reserved4[19];                /* 0xA8 */
    volatile UINT32 Info;                         /* 0xF4 */
    volatile UINT32 Version;                      /* 0xF8 */
    volatile UINT32 PeripheralID;                 /* 0xFC */
} ZORV_UART_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the low 16 bits of Value into the divisor latch (DLAB set for the two writes). */
void ZorvCSL_UartSetDivider(ZORV_UART_REG_s *pUartReg, UINT32 Value);
/* Even or odd parity; any other code disables parity and leaves EvenParity as it is. */
void ZorvCSL_UartSetParity(ZORV_UART_REG_s *pUartReg, ZORV_UART_PARITY_e Parity);
/* Hardware or software flow control; any other code turns both AutoFlowCtrl and RTS off. */
void ZorvCSL_UartSetFlowCtrl(ZORV_UART_REG_s *pUartReg, ZORV_UART_FLOW_CTRL_e FlowCtrl);

#ifdef __cplusplus
}
#endif

#endif

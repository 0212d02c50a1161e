/* Console UART0: set-up and the print entry. */
#ifndef ZORV_NONOS_UART_H
#define ZORV_NONOS_UART_H

#ifdef __cplusplus
extern "C" {
#endif

/* The console print entry. In this system it transmits nothing and always returns 0; the texts
 * handed to it are the program's messages, and the host reads the outcome from the result record. */
int ZorvNonOS_UartPrintf(const char *pFormatString, ...);

/* Sets up UART0 as the console: its two pins, the clock divider, 8N1, no flow control, divisor
 * latch 1. Called once by main, after the flash path is reset. */
void ZorvNonOS_UartInit(void);

#ifdef __cplusplus
}
#endif

#endif

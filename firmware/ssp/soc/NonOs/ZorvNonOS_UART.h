/* Console UART0: set-up and the print entry. */
#ifndef ZORV_NONOS_UART_H
#define ZORV_NONOS_UART_H

#ifdef __cplusplus
extern "C" {
#endif

/* The console print entry. In this system it transmits nothing and always returns 0; the texts
 * handed to it are the program's messages, and the host reads the outcome from the result record. */
int ZorvNonOS_UartPrintf(const char *pFormatString, ...);

#ifdef __cplusplus
}
#endif

#endif

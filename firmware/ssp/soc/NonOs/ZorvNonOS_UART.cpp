#include "ZorvNonOS_UART.h"

extern "C" int ZorvNonOS_UartPrintf(const char *pFormatString, ...)
{
    (void)pFormatString;
    return 0;
}

/*
 * Traps the caller in an endless loop.
 */
#include "ZorvHalt.h"

extern "C" [[noreturn]] void ZorvHalt(void)
{
    for (;;) {
        // Without this, the compiler may drop the empty loop.
        __asm__ volatile("" ::: "memory");
    }
}

/*
 * Serialises newlib's heap by taking one global semaphore in its malloc lock hook and giving it
 * back in the unlock hook; with the weak defaults below, neither call blocks or excludes anything.
 */
#include "ZorvRootTask.h"

struct _reent;

namespace {
constexpr UINT32 kWaitForever = 0xFFFFFFFFu;
}

extern "C" {

ZORV_KAL_SEM_t _ZorvNewlibSemaphore;

__attribute__((weak)) int ZorvKAL_SemTake(ZORV_KAL_SEM_t *pSem, UINT32 Timeout)
{
    (void)pSem;
    (void)Timeout;
    return 0;
}

__attribute__((weak)) int ZorvKAL_SemGive(ZORV_KAL_SEM_t *pSem)
{
    (void)pSem;
    return 0;
}

void __malloc_lock(struct _reent *pReent)
{
    (void)pReent;
    (void)ZorvKAL_SemTake(&_ZorvNewlibSemaphore, kWaitForever);
}

void __malloc_unlock(struct _reent *pReent)
{
    (void)pReent;
    (void)ZorvKAL_SemGive(&_ZorvNewlibSemaphore);
}

}  // extern "C"

/* Operating-system hooks: the C library's allocator lock, over the kernel layer's semaphore. */
#ifndef ZORV_ROOT_TASK_H
#define ZORV_ROOT_TASK_H

#include "ZorvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque kernel semaphore record; no kernel is linked in this system. */
typedef struct {
    UINT32 Opaque[8];
} ZORV_KAL_SEM_t;
static_assert(sizeof(ZORV_KAL_SEM_t) == 32, "kernel semaphore record is 32 bytes");

extern ZORV_KAL_SEM_t _ZorvNewlibSemaphore;

/* Weak defaults that return 0 at once; a build with a kernel layer replaces them. */
int ZorvKAL_SemTake(ZORV_KAL_SEM_t *pSem, UINT32 Timeout);
int ZorvKAL_SemGive(ZORV_KAL_SEM_t *pSem);

#ifdef __cplusplus
}
#endif

#endif

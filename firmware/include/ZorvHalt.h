/* The one place where the program stops for a broken precondition (a programming error). */
#ifndef ZORV_HALT_H
#define ZORV_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Spins forever; the virtual board recognises a stop by this function's address. */
[[noreturn]] void ZorvHalt(void);

#ifdef __cplusplus
}
#endif

#endif

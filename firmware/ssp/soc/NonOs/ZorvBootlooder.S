/*
 * Start-up: exception vectors, the two host words, and the reset handler.
 *
 * Every core runs the reset handler. Each sets its six mode stacks from its own row of the
 * stack-top table (24 bytes per core) and enables the FPU; then core 0 clears .bss and branches
 * to main while the others park until a releasing party writes 0xA5 to the release flag.
 * IRQ and FIQ stay masked in every mode set here and nothing later unmasks them.
 */
    .syntax unified
    .arch   armv7-a
    .fpu    vfpv3
    .arm

    .equ MODE_FIQ, 0x11
    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ MODE_ABT, 0x17
    .equ MODE_UND, 0x1B
    .equ MODE_SYS, 0x1F
    .equ MODE_MASK, 0x1F
    .equ I_BIT, 0x80
    .equ F_BIT, 0x40
    .equ T_BIT, 0x20
    .equ CORE_ROW_BYTES, 24
    .equ RELEASE_MAGIC, 0xA5
    .equ NOP_WORD, 0xE320F000

    .section .vectors, "ax"
    .global __vector
__vector:
    b       _ZorvResetHandler
    b       Undefined_Addr
    b       SWI_Addr
    b       Prefetch_Addr
    b       Abort_Addr
    b       .
    ldr     pc, _irq_handler_word
    ldr     pc, _fiq_handler_word
    .rept 8
    .word   NOP_WORD
    .endr
    .global memfwprog_result_address
memfwprog_result_address:
    .word   __memfwprog_result
    .rept 3
    .word   NOP_WORD
    .endr
    .global memfwprog_command_address
memfwprog_command_address:
    .word   __memfwprog_command
    .rept 3
    .word   NOP_WORD
    .endr

    .global _ZorvResetHandler
    .global __ZorvProgramStart
    .type   _ZorvResetHandler, %function
_ZorvResetHandler:
__ZorvProgramStart:
    mrc     p15, 0, r0, c0, c0, 5           @ MPIDR
    and     r0, r0, #3                      @ core number; cluster fields ignored
    mov     r1, #CORE_ROW_BYTES
    @ Only r0-r7 here: r8-r12 are banked in FIQ mode and would not survive the mode switches.
    mul     r5, r0, r1                      @ r5: this core's row offset, kept to the end
    ldr     r4, =_ZorvStackTopTable
    add     r4, r4, r5

    .macro  set_mode_stack mode, word
    mrs     r0, cpsr
    bic     r0, r0, #(MODE_MASK | T_BIT)
    orr     r0, r0, #(\mode | I_BIT | F_BIT)
    msr     cpsr_c, r0
    ldr     sp, [r4, #(\word * 4)]
    .endm

    set_mode_stack MODE_FIQ, 3
    set_mode_stack MODE_IRQ, 2
    set_mode_stack MODE_ABT, 1
    set_mode_stack MODE_UND, 0
    set_mode_stack MODE_SYS, 5
    set_mode_stack MODE_SVC, 4

    bl      init_vfpv3

    cmp     r5, #0
    bne     _ZorvParkCore

    /* Core 0: clear .bss up to __bss_end rounded up to a word, ten registers per store. */
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    add     r1, r1, #3
    bic     r1, r1, #3
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
1:  sub     r12, r1, r0
    cmp     r12, #40
    blo     2f
    stmia   r0!, {r2-r11}
    b       1b
2:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     2b

    b       main

    /* Secondary cores: plain polling, no barrier and no wait-for-event; no memory is written. */
_ZorvParkCore:
    ldr     r0, =_ZorvReleaseOtherCoreFlag
3:  ldr     r1, [r0]
    cmp     r1, #RELEASE_MAGIC
    bne     3b
    mov     r0, #0
    ldr     r1, [r0]
    bx      r1                              @ bit 0 of the entry selects Thumb state
    .size   _ZorvResetHandler, . - _ZorvResetHandler

/*
 * Full access to CP10/CP11, then FPU on with flush-to-zero and default NaN. Uses r0 only and no
 * stack, so a core may call it before its stacks are usable.
 */
    .global init_vfpv3
    .type   init_vfpv3, %function
init_vfpv3:
    mrc     p15, 0, r0, c1, c0, 2           @ CPACR
    orr     r0, r0, #0x00F00000
    mcr     p15, 0, r0, c1, c0, 2
    mov     r0, #0
    mcr     p15, 0, r0, c7, c5, 4           @ ISB through CP15
    mov     r0, #0x40000000
    vmsr    fpexc, r0
    mov     r0, #0x03000000
    vmsr    fpscr, r0
    bx      lr
    .size   init_vfpv3, . - init_vfpv3

_irq_handler_word:
    .word   IRQ_Addr
_fiq_handler_word:
    .word   FIQ_Addr

    .ltorg

/* No recovery from an exception: each handler is one breakpoint. */
    .global stop
stop:
    .rept 12
    bkpt    #0
    .endr
    .global Undefined_Addr, SWI_Addr, Prefetch_Addr, Abort_Addr, IRQ_Addr, FIQ_Addr
Undefined_Addr: bkpt #0
SWI_Addr:       bkpt #0
Prefetch_Addr:  bkpt #0
Abort_Addr:     bkpt #0
IRQ_Addr:       bkpt #0
FIQ_Addr:       bkpt #0

/* Stack tops per mode; core 0's row only (secondary cores never use theirs before release). */
    .section .rodata.stacktop, "a"
    .balign 4
    .global _ZorvStackTopTable
    .global Core0UndStack, Core0AbtStack, Core0IrqStack, Core0FiqStack, Core0SvcStack, Core0SysStack
_ZorvStackTopTable:
Core0UndStack:  .word __und_stack_end
Core0AbtStack:  .word __abt_stack_end
Core0IrqStack:  .word __irq_stack_end
Core0FiqStack:  .word __fiq_stack_end
Core0SvcStack:  .word __svc_stack_end
Core0SysStack:  .word __sys_stack_end

/* Loaded with the image as 0, so a parked core never sees a stale release value. */
    .section .data.release, "aw"
    .balign 4
    .global _ZorvReleaseOtherCoreFlag
_ZorvReleaseOtherCoreFlag:
    .word 0

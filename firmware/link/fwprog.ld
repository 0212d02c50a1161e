/*
 * Memory map of the programmer. The host loads everything from the load address up to
 * __END_FIRMWARE_IMAGE__; the rest is memory the program uses without loading it. Nothing is
 * copied at start-up: .data runs where it was loaded, and only .bss is cleared.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(__vector)

MEMORY
{
    DRAM (rwx) : ORIGIN = 0x00100000, LENGTH = 0x01F70000 - 0x00100000
}

SVC_STACK_SIZE = 32K;
IRQ_STACK_SIZE = 256;
FIQ_STACK_SIZE = 256;
UND_STACK_SIZE = 256;
ABT_STACK_SIZE = 256;
SYS_STACK_SIZE = 32K;

SECTIONS
{
    __BEGIN_FIRMWARE_IMAGE__ = ORIGIN(DRAM);

    .text ORIGIN(DRAM) :
    {
        KEEP(*(.vectors))
        *(.text.startup.reset)
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > DRAM

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > DRAM
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > DRAM

    .data :
    {
        . = ALIGN(4);
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } > DRAM

    /* Carried images: each blob starts on a 2048-byte boundary (the payload aligns them). */
    .fwdata :
    {
        KEEP(*(.fwdata .fwdata.*))
    } > DRAM
    __END_FIRMWARE_IMAGE__ = .;

    /* The bounce buffer is filled by DMA before it is read: clearing it would only cost time. */
    .bss.noinit (NOLOAD) : ALIGN(512)
    {
        __noinit_start = .;
        *(.bss.noinit .bss.noinit.*)
        . = ALIGN(512);
        __noinit_end = .;
    } > DRAM

    .bss (NOLOAD) : ALIGN(32)
    {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(32);
        __bss_end = .;
    } > DRAM

    .stacks (NOLOAD) : ALIGN(8)
    {
        __svc_stack_start = .;  . += SVC_STACK_SIZE;  __svc_stack_end = .;
        __irq_stack_start = .;  . += IRQ_STACK_SIZE;  __irq_stack_end = .;
        __fiq_stack_start = .;  . += FIQ_STACK_SIZE;  __fiq_stack_end = .;
        __und_stack_start = .;  . += UND_STACK_SIZE;  __und_stack_end = .;
        __abt_stack_start = .;  . += ABT_STACK_SIZE;  __abt_stack_end = .;
        __sys_stack_start = .;  . += SYS_STACK_SIZE;  __sys_stack_end = .;
    } > DRAM

    /* Start of the C library's heap, which the program never uses. */
    end = .;
    _end = .;

    /* Host-visible areas at fixed addresses, announced by the words at image offsets 0x40/0x50. */
    .memfwprog 0x01F50000 (NOLOAD) :
    {
        __memfwprog_result = .;
        . += 68;
        . = 0x01F60000 - 0x01F50000;
        __memfwprog_command = .;
        . += 0x10000;
    } > DRAM

    /* Start-up branches straight to main, which never returns: nothing runs a constructor or a
     * destructor. Their tables are gathered only to be refused below, instead of being dropped. */
    .unrun.constructors 0 (INFO) : { KEEP(*(.preinit_array* .init_array* .ctors .ctors.* .init)) }
    .unrun.destructors 0 (INFO) : { KEEP(*(.fini_array* .dtors .dtors.* .fini)) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .comment 0 : { *(.comment) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_line_str 0 : { *(.debug_line_str) }
}

ASSERT(__memfwprog_result == 0x01F50000, "the result record must sit at 0x01F50000")
ASSERT(__memfwprog_command == 0x01F60000, "the host command area must sit at 0x01F60000")
ASSERT(end <= 0x01F50000, "code, data, payload, buffers and stacks reach the result record at 0x01F50000")
ASSERT(SIZEOF(.unrun.constructors) == 0, "constructors are never run: a global that needs one (.init_array, .preinit_array, .ctors, .init) would start as zeros")
ASSERT(SIZEOF(.unrun.destructors) == 0, "destructors are never run: a destructor or exit function (.fini_array, .dtors, .fini) would be dropped")

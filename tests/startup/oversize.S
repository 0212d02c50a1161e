@ A program whose zero-initialised data alone would run into the result record at 0x01F50000:
@ the memory map must refuse to link it.
    .section .vectors, "ax"
    .global __vector
__vector:
    b       .
    .section .bss.oversize, "aw", %nobits
    .space  0x01F00000

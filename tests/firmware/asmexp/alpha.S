@ A small program written in assembler so that every byte is known: a vector table with a word after it
@ that is no vector, literal pools, TBB and TBH switches, movw/movt of a constant's address, data objects
@ with a raw byte between them, and a static function "init" that beta.s has too.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .file "alpha.c"

    .section .vectors, "a", %progbits
    .global _vectors
    .type _vectors, %object
_vectors:
    .word 0x20001000
    .word Reset_Handler
    .word Fault_Handler
    .word 0
    .word 0x12345678
    .size _vectors, . - _vectors

    .text
    .global Reset_Handler
    .type Reset_Handler, %function
    .thumb_func
Reset_Handler:
    ldr r0, =g_table
    ldr r1, [r0]
    movw r2, #:lower16:k_const
    movt r2, #:upper16:k_const
    ldr r3, =0x12345678
    bl init
    bl beta_start
    movs r0, #2
    bl switch_b
    movs r0, #1
    bl switch_h
1:  b 1b
    .pool
    .size Reset_Handler, . - Reset_Handler

    .type init, %function
    .thumb_func
init:
    ldr r0, =g_counter
    movs r1, #0
    str r1, [r0]
    bx lr
    .pool
    .size init, . - init

    .global switch_b
    .type switch_b, %function
    .thumb_func
switch_b:
    cmp r0, #2
    bhi 9f
    tbb [pc, r0]
1:  .byte (2f - 1b) / 2
    .byte (3f - 1b) / 2
    .byte (4f - 1b) / 2
    .balign 2
2:  movs r0, #10
    bx lr
3:  movs r0, #20
    bx lr
4:  movs r0, #30
    bx lr
9:  movs r0, #0
    bx lr
    .size switch_b, . - switch_b

    .global switch_h
    .type switch_h, %function
    .thumb_func
switch_h:
    tbh [pc, r0, lsl #1]
1:  .hword (2f - 1b) / 2
    .hword (3f - 1b) / 2
2:  movs r0, #1
    bx lr
3:  movs r0, #2
    bx lr
    .size switch_h, . - switch_h

    .type Fault_Handler, %function
    .thumb_func
Fault_Handler:
    b Fault_Handler
    .size Fault_Handler, . - Fault_Handler

    .section .rodata, "a", %progbits
    .balign 4
    .type k_const, %object
k_const:
    .word 0x11223344
    .word 0x55667788
    .size k_const, 8
    .global g_table
    .type g_table, %object
g_table:
    .word switch_b
    .size g_table, 4

    .data
    .balign 4
    .global g_counter
    .type g_counter, %object
g_counter:
    .word 5
    .size g_counter, 4
    .type g_bytes, %object
g_bytes:
    .byte 1, 2, 3
    .size g_bytes, 3
    .byte 0xEE
    .type g_ptr, %object
g_ptr:
    .word k_const
    .size g_ptr, 4

    .bss
    .balign 4
    .type g_zero, %object
g_zero:
    .space 4
    .size g_zero, 4

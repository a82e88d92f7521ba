@ The second file: its own static "init", called from a global function that ends in two nops.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .file "beta.c"

    .text
    .type init, %function
    .thumb_func
init:
    movs r0, #7
    bx lr
    .size init, . - init

    .global beta_start
    .type beta_start, %function
    .thumb_func
beta_start:
    push {r4, lr}
    bl init
    pop {r4, pc}
    nop
    nop
    .size beta_start, . - beta_start

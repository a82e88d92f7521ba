@ The second file: its own static "init", called from a global function that ends in two nops, and a
@ function that runs on into the next.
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

    @ tail_a runs on into tail_b.
    .global tail_a
    .type tail_a, %function
    .thumb_func
tail_a:
    movs r0, #1
    .size tail_a, . - tail_a

    .type tail_b, %function
    .thumb_func
tail_b:
    bx lr
    .size tail_b, . - tail_b

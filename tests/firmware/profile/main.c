/* The code profile's tree shapes: one source file whose code lies in flash and, for one function, in RAM
   (so its overall span passes a megabyte); a function written in assembler without line information; a
   function that is always inlined; a function whose tail has no line information. Never run. */
#include <stdint.h>

volatile uint32_t g_prof_sink;

static inline __attribute__((always_inline)) uint32_t prof_twice(uint32_t x) { return x * 2u; }

/* Runs from RAM: placed in .data, which the start-up code copies there. */
__attribute__((section(".ramfunc.prof_ram"), noinline, long_call)) uint32_t prof_ram_func(uint32_t x)
{
    uint32_t s = 0;
    for (uint32_t i = 0; i < x; ++i)
        s += i;
    return s;
}

__attribute__((noinline)) uint32_t prof_flash_func(uint32_t x)
{
    if (x > 3u)
        return prof_twice(x);
    return x + 1u;
}

/* Without line rows: the assembler gets no line information for it. */
__asm__(".section .text.prof_asm,\"ax\",%progbits\n"
        ".global prof_asm_func\n"
        ".type prof_asm_func, %function\n"
        ".thumb_func\n"
        "prof_asm_func:\n"
        "    adds r0, r0, #1\n"
        "    bx lr\n"
        ".size prof_asm_func, . - prof_asm_func\n"
        ".text\n");

uint32_t prof_asm_func(uint32_t x);

int main(void)
{
    for (;;)
        g_prof_sink = prof_flash_func(g_prof_sink) + prof_ram_func(4u) + prof_asm_func(1u);
}

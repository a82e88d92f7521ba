/* Stepping in optimised code: a loop inside a contiguous inline expansion (average in smooth), two inline
   copies of one helper with IT blocks interleaved by the scheduler (clip in blend), float arithmetic on a
   soft-float M3 that calls libgcc's routines (__mulsf3, __aeabi_fcmpgt: assembly with line rows and no
   prologue), and SysTick firing all the time. Built at -O2 DWARF 5 and -Os DWARF 4; runs on mps2-an385,
   prints "Tavrin optstep" and loops forever. */
#include <stdint.h>

#include "uart.h"

#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)

volatile uint32_t g_ticks;
volatile int32_t g_input = 37;
volatile int32_t g_result;
volatile float g_gain = 1.25f;
int32_t g_samples[6] = {4, 9, 16, 25, 36, 49};
uint32_t g_round;
uint32_t g_clips;
int32_t g_limit[2] = {50, 80};

void SysTick_Handler(void)
{
    ++g_ticks;
}

static inline int32_t average(const int32_t *v, int32_t n)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += v[i];
    return sum / n;
}

static inline int32_t clip(int32_t v, int32_t hi)
{
    int32_t r = v;
    if (r > hi)
        r = hi;
    if (r < -hi)
        r = -hi;
    g_clips += r != v;
    return r;
}

__attribute__((noinline)) int32_t smooth(int32_t n)
{
    int32_t m = average(g_samples, n);
    g_samples[g_round % 6u] = m + 1;
    return m;
}

__attribute__((noinline)) int32_t blend(int32_t a, int32_t b)
{
    int32_t x = clip(a, g_limit[0]);
    int32_t y = clip(b, g_limit[1]);
    return x * 3 + y;
}

__attribute__((noinline)) float scale(float v)
{
    float s = v * g_gain;
    if (s > 100.0f)
        s = 100.0f;
    return s;
}

int main(void)
{
    uart_init();
    uart_puts("Tavrin optstep\r\n");
    /* Every 4000 cycles: several interrupts during any step that runs for a while. */
    SYST_RVR = 3999u;
    SYST_CVR = 0;
    SYST_CSR = 0x7u;
    for (;;) {
        int32_t in = g_input;
        int32_t m = smooth((int32_t)(g_round % 4u) + 3);
        int32_t b = blend(in - m, m - in * 2);
        float f = scale((float)b);
        g_result = b + (int32_t)f;
        ++g_round;
        g_input = in + 7 - (int32_t)(g_round & 15u);
    }
}

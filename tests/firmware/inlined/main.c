/* Optimised C whose helpers exist only inlined: record and filter inlined into main's loop, filter with
   an inlined helper of its own (two levels), and a function whose first instruction is an inlined call.
   Built at -O2 and -Os with DWARF 4 and 5 together with motor.cpp; runs on mps2-an385, prints
   "Tavrin inlined" and loops forever, g_counter counting the passes. */
#include <stdint.h>

#include "inlined.h"
#include "uart.h"

volatile uint32_t g_counter;
volatile int32_t g_sink;
int32_t g_history[8];
uint32_t g_next;
int32_t g_smooth;

static inline int32_t saturate(int32_t value, int32_t bound)
{
    if (value > bound)
        return bound;
    if (value < -bound)
        return -bound;
    return value;
}

static inline int32_t filter(int32_t sample)
{
    int32_t delta = sample - g_smooth;
    g_smooth += saturate(delta, 64) / 4;
    return g_smooth;
}

static inline void record(int32_t value)
{
    g_history[g_next & 7u] = value;
    g_next = g_next + 1u;
}

/* Its first instruction already belongs to the inlined filter. */
__attribute__((noinline)) int32_t smooth_once(int32_t sample)
{
    int32_t s = filter(sample);
    g_sink = s;
    return s + 1;
}

int main(void)
{
    uart_init();
    uart_puts("Tavrin inlined\r\n");
    for (;;) {
        int32_t drive = motor_run(100, 4);
        int32_t smooth = filter(drive);
        record(smooth);
        record(smooth_once(drive));
        g_sink = smooth;
        ++g_counter;
    }
}

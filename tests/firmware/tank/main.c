/* A water-tank controller whose helpers exist only inlined: sat inlined twice into process, window_mean's
   loop inlined into process, and limit inlined into demand, demand into drive, drive into pump_cycle's loop
   (three levels). main's raw and level live only in the argument registers across the call of pump_cycle.
   Built at -O0, -O2 and -Os with DWARF 4 and 5 together with motor.cpp; runs on mps2-an385, prints
   "Tavrin tank" and loops forever, g_counter counting the passes. */
#include <stdint.h>

#include "tank.h"
#include "uart.h"

volatile uint32_t g_counter;
volatile int32_t g_sensor = 988;
volatile int32_t g_valve;
volatile int32_t g_out;
int32_t g_window[4] = {10, 20, 30, 40};
int32_t g_filtered;
uint32_t g_passes;

static inline int32_t sat(int32_t v)
{
    if (v > 2000)
        return 2000;
    if (v < -2000)
        return -2000;
    return v;
}

static inline int32_t window_mean(const int32_t *w, int32_t n)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += w[i];
    return sum / n;
}

__attribute__((noinline)) int32_t process(int32_t raw, int32_t offset)
{
    int32_t scaled = sat(raw * 40);
    int32_t centred = sat(raw - offset);
    g_window[g_passes & 3u] = centred;
    g_filtered = window_mean(g_window, (int32_t)(g_passes & 3u) + 1);
    return scaled + centred;
}

static inline int32_t limit(int32_t r, int32_t hi)
{
    if (r > hi)
        r = hi;
    else
        r = r - 15;
    return r;
}

static inline int32_t demand(int32_t level, int32_t i)
{
    int32_t want = level * 200 - i * 15;
    return limit(want, 598);
}

static inline void drive(int32_t level, int32_t i)
{
    int32_t d = demand(level, i);
    g_valve = d;
}

__attribute__((noinline)) int32_t pump_cycle(int32_t level, int32_t raw)
{
    int32_t total = 0;
    for (int32_t i = 0; i < 3; ++i) {
        drive(level, i);
        total += g_valve;
    }
    return total + process(raw, level);
}

int main(void)
{
    uart_init();
    uart_puts("Tavrin tank\r\n");
    for (;;) {
        int32_t raw = g_sensor;
        int32_t level = raw / 300;
        int32_t pumped = pump_cycle(level, raw);
        g_out = pumped + motor_loop((int32_t)(g_passes & 7u), 3);
        ++g_passes;
        ++g_counter;
    }
}

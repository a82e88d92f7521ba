/* Closing braces in optimised C++: event handlers that keep a value in a callee-saved register across a call,
   so that each closing brace has only the epilogue's rows, none of them a statement; the last handler comes
   right before the global whose constructor makes the file's static initialisation. A plain global's
   definition line follows the end of an inlined constructor's expansion. Built at -O2 DWARF 5 and -Os DWARF 4;
   runs on mps2-an385, prints "Tavrin braces" and loops forever, calling the handlers once per pass. */
#include <stdint.h>

extern "C" {
#include "uart.h"
}

volatile uint32_t g_events;
volatile int32_t g_level = 12;
volatile int32_t g_trace;

struct Meter {
    explicit Meter(int32_t base) : value(base * 2 + int32_t(g_events))
    {
        g_trace = value;
    }
    int32_t value;
};

Meter g_meter_a(3);
int32_t g_scale = 5;
Meter g_meter_b(4);

int32_t on_start(int32_t v);
int32_t on_data(int32_t v);
int32_t on_stop(int32_t v);

// noipa: a call the handlers cannot see through, so they keep their values in callee-saved registers.
extern "C" __attribute__((noipa)) void note(int32_t v)
{
    g_trace = v;
}

int main()
{
    uart_init();
    uart_puts("Tavrin braces\r\n");
    for (;;) {
        int32_t s = on_start(int32_t(g_events & 7u));
        int32_t d = on_data(s);
        g_level = on_stop(d) & 15;
    }
}

__attribute__((noinline)) int32_t on_start(int32_t v)
{
    int32_t keep = v * 3 + g_level;
    note(v);
    return keep - g_level;
}

__attribute__((noinline)) int32_t on_data(int32_t v)
{
    int32_t a = v + g_meter_a.value;
    note(a);
    int32_t b = a * g_scale;
    note(b);
    return a + b;
}

__attribute__((noinline)) int32_t on_stop(int32_t v)
{
    int32_t keep = v - g_meter_b.value;
    note(keep);
    g_events = g_events + 1;
    return keep;
}

struct Late {
    explicit Late(int32_t v) : seen(v + g_level) {}
    int32_t seen;
};

Late g_late(9);

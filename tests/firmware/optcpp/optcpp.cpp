/* A sensor filter in C++ for what optimised code shows: a lambda and a class template inlined into
   smooth(), a function template whose lines have no code (never instantiated), a global whose constructor
   makes a static initialisation, a local of an inner block, a caller's variable kept in a callee-saved
   register across a call (mix's keep), and a line whose rows are no statements (a constant hoisted before
   its variable exists). Built at -O0, -O2 and -Os; runs on mps2-an385, prints "Tavrin optcpp" and loops
   forever, calling cycle() once per pass. */
#include <stdint.h>

extern "C" {
#include "uart.h"
}

volatile int32_t g_input = 7;
volatile int32_t g_sink;
volatile int32_t g_limit = 90;
volatile uint32_t g_counter;

// Never instantiated: its lines have no code.
template <typename T>
T spare_twice(T v)
{
    T r = v + v;
    return r;
}

template <typename T, int N>
struct History {
    T items[N];
    int head;

    void add(T v)
    {
        items[head] = v;
        head = (head + 1) % N;
    }

    T total() const
    {
        T s = 0;
        for (int i = 0; i < N; ++i)
            s += items[i];
        return s;
    }
};

struct Gain {
    explicit Gain(int32_t k) : factor(k * g_input) {}
    int32_t factor;
};

static History<int32_t, 4> g_history;
Gain g_gain(3);

// noipa: its callers may not know which registers it leaves alone, so mix keeps keep in a callee-saved one.
extern "C" __attribute__((noipa)) int32_t settle(int32_t v)
{
    g_sink = v;
    return v + 1;
}

__attribute__((noinline)) int32_t mix(int32_t a, int32_t b)
{
    int32_t keep = a * 3 + b;
    int32_t got = settle(b);
    return keep + got;
}

__attribute__((noinline)) int32_t smooth(int32_t x)
{
    auto scaled = [x](int32_t v) {
        int32_t y = v * g_gain.factor;
        g_sink = y;
        return y + x;
    };
    g_history.add(scaled(x));
    int32_t total = g_history.total();
    if (total > g_limit) {
        int32_t over = total - g_limit;
        g_sink = over;
        total = settle(over);
    }
    return total;
}

__attribute__((noinline)) int32_t cycle(int32_t in)
{
    const int32_t bias = 1000;
    int32_t s = smooth(in);
    if (s > 50) {
        int32_t spill = s * 2;
        g_sink = spill;
    }
    int32_t m = mix(s, in);
    return m + bias;
}

int main()
{
    uart_init();
    uart_puts("Tavrin optcpp\r\n");
    for (;;) {
        g_sink = cycle(g_input + int32_t(g_counter & 3u));
        ++g_counter;
    }
}

/* Optimised code whose variables a debugger must read as gdb reads them: location list entries that cover
   no address (GCC writes them at a loop's first instruction, where a value and then a register take over at
   one address), a class template's method inlined with "this" and a loop index, a local of a block, a lambda
   without captures, a value computed with a branch, a structure kept in two pieces and reached through a
   pointer the compiler did away with, and values that parameters had, or referred to, at their function's
   entry. Built at -O2 with DWARF 4 and 5; runs on mps2-an385, prints "Tavrin optloc" and loops forever,
   g_counter counting the passes. */
#include <stdint.h>

extern "C" {
#include "uart.h"
}

volatile uint32_t g_counter;
volatile int32_t g_sink;
int32_t g_data[8] = {3, 1, 4, 1, 5, 9, 2, 6};

/* A call that leaves the caller's argument registers to the values they had at its entry. */
__attribute__((noinline)) void clobber()
{
    g_sink = g_sink + 1;
}

/* The pointer and the running sum of these loops start as an address and a constant and, once inlined into
   main, move into registers at the loop's first instruction. */
static inline int32_t sum_post(const int32_t *p, const int32_t *end)
{
    int32_t sum = 0;
    while (p < end)
        sum += *p++;
    return sum;
}

static inline int32_t sum_range(const int32_t *p, const int32_t *end)
{
    int32_t sum = 0;
    for (; p < end; ++p)
        sum += *p;
    return sum;
}

__attribute__((noinline)) int32_t sum_first(uint32_t n)
{
    return sum_post(g_data, g_data + n);
}

template <typename T, int N>
struct Window {
    T items[N];
    int count;
    T total() const
    {
        T t = 0;
        for (int i = 0; i < count; ++i)
            t += items[i];
        return t;
    }
};

Window<int32_t, 4> g_window = {{10, 20, 30, 40}, 3};

/* A local of an inner block. */
__attribute__((noinline)) int32_t blocks(int32_t n)
{
    int32_t outer = n * 3;
    if (n > 1) {
        int32_t inner = outer - n;
        clobber();
        g_sink = inner;
    }
    clobber();
    return outer;
}

/* In C (the C++ front end drops its value): a value computed with a branch. */
extern "C" int32_t pick(int32_t a, int32_t b);

struct Pair {
    int32_t lo;
    int32_t hi;
};

/* Inlined: p points to a structure that lives in two registers only. */
static inline int32_t pair_span(const Pair *p)
{
    int32_t span = p->hi - p->lo;
    g_sink = span;
    return span * 2;
}

/* The structure in two pieces, the first a value computed with a branch; after the call both are what the
   parameters were at the function's entry. */
__attribute__((noinline)) int32_t ordered(int32_t a, int32_t b)
{
    Pair pr = {a < b ? a : b, b};
    const int32_t span = pair_span(&pr);
    clobber();
    return span + 1;
}

/* Passed by reference to a copy (a class that is not trivially copyable): after the call the copy's
   address is the value its register had at the entry. */
struct Counted {
    int32_t value;
    int32_t weight;
    Counted(int32_t v, int32_t w) : value(v), weight(w) {}
    Counted(const Counted &o) : value(o.value), weight(o.weight) {}
};

__attribute__((noinline)) int32_t weigh(Counted c, int32_t k)
{
    g_sink = c.value + k;
    clobber();
    g_sink = k + 1;
    clobber();
    return k;
}

/* A reference parameter: once the calls ran, the value it referred to at the entry is what the caller's call
   site says it was. */
__attribute__((noinline)) int32_t refer(const int32_t &r, int32_t k)
{
    int32_t x = r;
    clobber();
    g_sink = k;
    clobber();
    (void)x;
    return k * 2;
}

/* Reads what r refers to: callers keep the referred value in memory for it. */
__attribute__((noinline)) int32_t referred(const int32_t &r)
{
    return r + 1;
}

/* The call site of refer says what the local it refers to held: the register that keeps it. */
__attribute__((noinline)) int32_t refer_local(int32_t v)
{
    int32_t local = v;
    g_sink = refer(local, 2);
    g_sink = referred(local);
    return local + 1;
}

int main()
{
    uart_init();
    uart_puts("Tavrin optloc\r\n");
    for (;;) {
        const uint32_t n = (g_counter & 7u) + 1u;
        g_sink = sum_first(n);
        g_sink = sum_post(g_data, g_data + n);
        g_sink = sum_range(g_data, g_data + n);
        g_sink = g_window.total();
        g_sink = blocks(static_cast<int32_t>(n));
        auto twice = [](int32_t x) { return x * 2 + 1; };
        g_sink = twice(static_cast<int32_t>(g_counter));
        g_sink = pick(static_cast<int32_t>(n), 4);
        g_sink = ordered(static_cast<int32_t>(n), 5);
        Counted c(static_cast<int32_t>(n), 3);
        g_sink = weigh(c, static_cast<int32_t>(n));
        g_sink = refer_local(static_cast<int32_t>(n) * 5);
        ++g_counter;
    }
}

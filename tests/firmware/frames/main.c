/* Frames in optimised code: a recursive function that GCC splits into a small wrapper and a ".part" clone
   reached from it by a tail call (fold), functions that set up a stack frame (push, sub sp): one optimised, whose
   first statements' rows share its entry address (spread), one kept unoptimised (tally), and a leaf whose bound
   compiles into an IT block (bound). Built at -O2 DWARF 5 and -Os DWARF 4; runs on mps2-an385, prints
   "Tavrin frames" and loops forever. */
#include <stdint.h>

#include "uart.h"

struct link
{
    int32_t value;
    struct link *next;
};

struct link g_chain[4] = {
    {5, &g_chain[1]},
    {-3, &g_chain[2]},
    {8, &g_chain[3]},
    {2, 0},
};

int32_t fold(struct link *l, int32_t depth);

volatile int32_t g_folded;
volatile int32_t g_spread;
volatile int32_t g_bounded;
int32_t g_trail[8];
int32_t g_weights[6] = {3, 1, 4, 1, 5, 9};
uint32_t g_round;
/* A call through it reaches fold itself, the wrapper, at every level. */
int32_t (*volatile g_folder)(struct link *, int32_t) = fold;

int32_t fold(struct link *l, int32_t depth)
{
    if (l == 0)
        return depth;
    int32_t here = l->value * 3 + depth;
    int32_t rest = fold(l->next, depth + 1);
    g_trail[depth & 7] = here ^ rest;
    g_trail[(depth + 3) & 7] += here / (rest | 1);
    return here + rest;
}

__attribute__((noinline)) void shuffle(int32_t *v, int32_t n)
{
    for (int32_t i = n - 1; i > 0; --i) {
        int32_t t = v[i];
        v[i] = v[(i * 5 + (int32_t)g_round) % (i + 1)];
        v[(i * 5 + (int32_t)g_round) % (i + 1)] = t;
    }
}

__attribute__((noinline)) int32_t spread(int32_t base, int32_t n)
{
    int32_t work[6];
    for (int32_t i = 0; i < 6; ++i)
        work[i] = base * g_weights[i] + i;
    shuffle(work, n);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += work[i] - work[5 - i];
    return sum + work[0];
}

/* Kept unoptimised in the optimised program, as one does to watch it closely: a frame set up before its first
   statement, whose row comes after that set-up. */
__attribute__((noinline, optimize("O0"))) int32_t tally(int32_t a, int32_t b)
{
    int32_t parts[3] = {a, b, a - b};
    shuffle(parts, 3);
    return parts[0] + parts[2];
}

__attribute__((noinline)) int32_t bound(int32_t v, int32_t lo, int32_t hi)
{
    if (v < lo)
        v = lo;
    else if (v > hi)
        v = hi;
    return v;
}

__attribute__((noinline)) void cycle(void)
{
    int32_t f = fold(g_chain, (int32_t)(g_round & 1u));
    g_folded = f + g_folder(&g_chain[2], 0);
    int32_t s = spread(f, (int32_t)(g_round % 3u) + 2);
    g_spread = s;
    g_bounded = bound(s, -40, 40) + bound(f, 0, 20);
    g_spread = tally(s, f);
    ++g_round;
}

int main(void)
{
    uart_init();
    uart_puts("Tavrin frames\r\n");
    for (;;)
        cycle();
}

/* A small call tree whose heaviest path is known by construction: the call graph and the function stack
   usage are checked on it. Built at -O0 with -fstack-usage, so GCC's .su files give every frame size. */
#include <stdint.h>

typedef uint32_t (*cg_op)(uint32_t);

volatile uint32_t g_cg_sink;
cg_op volatile g_cg_op;

uint32_t cg_leaf_small(uint32_t x)
{
    volatile uint8_t buf[8];
    buf[x & 7u] = (uint8_t)x;
    return buf[0] + 1u;
}

/* The deepest frame of the program. */
uint32_t cg_leaf_big(uint32_t x)
{
    volatile uint8_t buf[200];
    buf[x % 200u] = (uint8_t)x;
    return buf[0];
}

uint32_t cg_middle(uint32_t x)
{
    volatile uint32_t t[4];
    t[x & 3u] = x;
    return cg_leaf_small(t[0]) + cg_leaf_big(x);
}

uint32_t cg_shallow(uint32_t x)
{
    volatile uint8_t buf[64];
    buf[x & 63u] = (uint8_t)x;
    return cg_leaf_small(buf[1]);
}

/* Reached only through the function pointer. */
uint32_t cg_target(uint32_t x) { return x * 3u; }

uint32_t cg_indirect(uint32_t x) { return g_cg_op(x); }

uint32_t cg_pong(uint32_t n);
uint32_t cg_ping(uint32_t n) { return n ? cg_pong(n - 1u) + 1u : 0u; }
uint32_t cg_pong(uint32_t n) { return n ? cg_ping(n - 1u) + 2u : 0u; }

uint32_t cg_recurse(uint32_t n) { return n ? cg_recurse(n - 1u) + 1u : 0u; }

/* A conditional call (inside an IT block) and a conditional tail branch, both with known destinations. */
__attribute__((naked)) uint32_t cg_cond_call(uint32_t x __attribute__((unused)))
{
    __asm__ volatile("push {r4, lr}\n"
                     "cmp r0, #0\n"
                     "it ne\n"
                     "blne cg_leaf_big\n"
                     "pop {r4, lr}\n"
                     "cmp r0, #1\n"
                     "beq.w cg_leaf_small\n"
                     "bx lr\n");
}

uint32_t cg_top(uint32_t x)
{
    return cg_middle(x) + cg_shallow(x) + cg_indirect(x) + cg_ping(x & 3u) + cg_recurse(x & 3u) +
           cg_cond_call(x);
}

int main(void)
{
    g_cg_op = cg_target;
    for (;;)
        g_cg_sink = cg_top(g_cg_sink);
}

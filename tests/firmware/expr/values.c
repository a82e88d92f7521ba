/* Values for the expression evaluator and symbol value tests: wide structures, strings of both widths,
   unnamed members, several array dimensions, names that exist in two files and in two scopes, and small
   aggregates held in registers (at -O2). It runs on mps2-an385 like the demo and loops forever. */
#include "values.h"
#include "uart.h"

struct Wide600 g_wide600 = {.m000 = 1, .m001 = 2, .m511 = 512, .m599 = 600};
struct Wide5000 g_wide5000 = {.w0000 = 1, .w4999 = 99};
struct WithAnon g_anon = {1, {2, 3}, {4}};
struct LateBits g_late = {0xAABBCCDDu, 5, 100, -7};
struct Small g_small = {1, 2, 3, 4};
struct Pair g_pairs[4] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}};
struct Pair *g_pair_ptr = &g_pairs[1];
int32_t *g_null;
int32_t g_grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
char g_text8[16] = "Gr\xc3\xbc\xc3\x9f" "e\nok";
uint16_t g_text16[8] = {0x47, 0x72, 0xfc, 0xdf, 0x65, 0x20ac, 0};
const char *g_text8_ptr = g_text8;
enum Dup g_dup = DUP_C;
_Bool g_flag = 1;
long long g_ll = -5;
int32_t g_shadow = 100;
volatile uint32_t g_counter;
union Word g_word = {0x11223344u};
union Wide12 g_wide12 = {{1, 2, 3}};

static int32_t s_shared = 1; /* another s_shared lives in values2.c */

__attribute__((noinline)) uint32_t pack_small(struct Small s)
{
    return (uint32_t)s.a + (uint32_t)s.b * 3u + (uint32_t)s.c * 5u + (uint32_t)s.d * 7u + g_counter;
}

/* A local that hides the global of the same name. */
__attribute__((noinline)) int32_t use_shadow(int32_t n)
{
    volatile int32_t g_shadow = n * 2;
    return g_shadow + s_shared;
}

int main(void)
{
    uint32_t total = 0;
    uart_init();
    uart_puts("Tavrin values\r\n");
    for (;;) {
        g_small.a = (uint8_t)g_counter;
        total += pack_small(g_small);
        total += (uint32_t)use_shadow((int32_t)g_counter);
        total += (uint32_t)values2_shared();
        g_pairs[g_counter % 4u].x += 1;
        ++g_counter;
    }
    return (int)total;
}

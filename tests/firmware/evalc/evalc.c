/* Values an expression evaluator must agree on with gdb in ordinary C: narrow unsigned members in arithmetic,
   mixed signed and unsigned operands, plain char, a structure of more than 8 bytes behind a pointer, a string
   in a char array, enumerators, and at -O2 parameters and locals whose locations compute their values
   (constants, arithmetic of two registers, values at the function's entry). It runs on mps2-an385 and loops
   forever; it uses no 64-bit or floating arithmetic, so that it links without a C library (big-endian too). */
#include <stdint.h>

#include "uart.h"

enum Color { RED, GREEN = 5, BLUE };

struct Mixed {
    unsigned char m;
    signed char sc;
    char c;
    uint16_t h;
    int16_t sh;
    uint32_t u;
    int32_t s;
    enum Color color;
    unsigned int bits : 3;
    int sbits : 5;
};

/* A flexible array member, initialised as a GNU extension. */
struct Flex {
    uint32_t n;
    uint32_t data[];
};

struct Flex g_flex = {2, {7, 9}};
struct Mixed g_mixed = {165, -3, (char)0xA5, 60000, -300, 4000000000u, -2, BLUE, 5, -7};
struct Mixed *g_mixed_ptr = &g_mixed;
uint32_t g_u32 = 0;
int32_t g_s = -2;
uint8_t g_u8 = 200;
int8_t g_s8 = -100;
uint16_t g_u16 = 65535;
uint64_t g_u64 = 0x8000000000000001ull;
int64_t g_s64 = -5;
long g_long = -7;
unsigned long g_ulong = 7;
char g_text[16] = "Tavrin evalc";
enum Color g_color = GREEN;
float g_f = 1.5f;
double g_d = -2.25;
int32_t g_table[8] = {2, 3, 5, 7, 11, 13, 17, 19};
volatile uint32_t g_counter;
volatile uint32_t g_sink;

__attribute__((noinline)) static void touch(void)
{
    g_sink = g_sink + 1u;
}

/* x is dead after the call: at -O2 it is the value its register had at the entry. */
__attribute__((noinline)) uint32_t entry_param(uint32_t x, uint32_t y)
{
    g_sink = x * y;
    touch();
    return g_counter + 1u;
}

/* Always called with factor 3: at -O2 factor is a constant of the function's clone. */
__attribute__((noinline)) static uint32_t scaled(uint32_t v, uint32_t factor)
{
    g_sink = v;
    touch();
    return v * factor;
}

/* diff is never stored: at -O2 it is computed from the two registers that hold a and b. */
__attribute__((noinline)) uint32_t combine(uint32_t a, uint32_t b)
{
    uint32_t diff = a - b;
    uint32_t sum = a + b;
    (void)diff;
    g_sink = a;
    g_sink = b;
    return sum;
}

static inline uint32_t twice_plus(uint32_t v)
{
    uint32_t t = v * 2u + 1u;
    g_sink = t;
    return t;
}

__attribute__((noinline)) int32_t walk(const int32_t *a, int32_t n)
{
    int32_t total = 0;
    for (int32_t i = 0; i + 1 < n; ++i)
        total += a[i + 1] - a[i];
    return total;
}

int main(void)
{
    uint32_t acc = 0;
    uart_init();
    uart_puts("Tavrin evalc\r\n");
    for (;;) {
        uint32_t n = g_counter;
        acc += entry_param(n, 7u);
        acc += scaled(n, 3u);
        acc += scaled(n + 1u, 3u);
        acc += combine(n, 2u);
        acc += twice_plus(n);
        acc += (uint32_t)walk(g_table, 8);
        g_sink = acc + n;
        ++g_counter;
    }
}

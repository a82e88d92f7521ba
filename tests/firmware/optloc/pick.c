/* A value computed with a branch and never stored: the smaller of two registers, which GCC describes with a
   DWARF expression that branches. */
#include <stdint.h>

extern volatile int32_t g_sink;

__attribute__((noinline)) int32_t pick(int32_t a, int32_t b)
{
    int32_t smaller = a < b ? a : b;
    g_sink = a;
    g_sink = b;
    (void)smaller;
    return a ^ b;
}

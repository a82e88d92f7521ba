/* A variable that grows when the program is rebuilt: g_level is 4 bytes in grow_v1.elf and 8 bytes in
   grow_v2.elf (LEVEL_BYTES=8). Each pass of the loop stores the last 4 bytes of g_level alone: in the 8-byte
   build a store that a watch of its first 4 bytes never sees. */
#include <stdint.h>

#if LEVEL_BYTES == 8
typedef uint64_t level_t;
#else
typedef uint32_t level_t;
#endif

volatile level_t g_level;
volatile uint32_t g_passes;

int main(void)
{
    for (;;) {
        ++g_passes;
        ((volatile uint32_t *)&g_level)[sizeof g_level / 4u - 1u] = g_passes;
    }
    return 0;
}

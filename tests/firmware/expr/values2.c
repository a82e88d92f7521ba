/* A second unit with a file-local name that values.c also has. */
#include "values.h"

static int32_t s_shared = 2;

int32_t values2_shared(void)
{
    return s_shared + (int32_t)(g_counter & 1u);
}

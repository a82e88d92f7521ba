/* The system calls newlib needs: console output to UART0 and a heap bounded by the linker script.
   Everything else comes from libnosys. */
#include <errno.h>
#include <stdint.h>
#include <sys/types.h>

#include "uart.h"

extern char __heap_start__[];
extern char __heap_end__[];

static char *s_heap_top = __heap_start__;

int _write(int file, const char *data, int length)
{
    (void)file;
    for (int i = 0; i < length; ++i)
        uart_putc(data[i]);
    return length;
}

void *_sbrk(ptrdiff_t increment)
{
    if (increment > __heap_end__ - s_heap_top || increment < __heap_start__ - s_heap_top) {
        errno = ENOMEM;
        return (void *)-1;
    }
    char *previous = s_heap_top;
    s_heap_top += increment;
    return previous;
}

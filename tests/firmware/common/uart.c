/*
 * Sends text and decimal numbers over a memory-mapped UART by polling; all output passes through
 * uart_putc, which blocks while the transmit buffer is full. Call uart_init first to enable
 * transmission.
 */
#include "uart.h"

#define UART0_BASE 0x40004000u

struct cmsdk_uart {
    volatile uint32_t data;
    volatile uint32_t state; /* bit 0: transmit buffer full */
    volatile uint32_t ctrl;  /* bit 0: transmit enable */
    volatile uint32_t intstatus;
    volatile uint32_t bauddiv;
};

#define UART0 ((struct cmsdk_uart *)UART0_BASE)
#define UART_STATE_TX_FULL 0x1u
#define UART_CTRL_TX_EN 0x1u

void uart_init(void)
{
    UART0->bauddiv = 16; /* the smallest divider the UART accepts */
    UART0->ctrl = UART_CTRL_TX_EN;
}

void uart_putc(char c)
{
    while (UART0->state & UART_STATE_TX_FULL) {
    }
    UART0->data = (uint8_t)c;
}

void uart_puts(const char *text)
{
    while (*text)
        uart_putc(*text++);
}

void uart_put_u32(uint32_t value)
{
    char digits[10];
    int count = 0;
    /* Digits come out lowest first, so 407 is stored as 7, 0, 4 and sent backwards; testing at the
       end lets 0 print one digit. */
    do {
        digits[count++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (count > 0)
        uart_putc(digits[--count]);
}

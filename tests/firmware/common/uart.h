#ifndef TAVRIN_FW_UART_H
#define TAVRIN_FW_UART_H

#include <stdint.h>

/* CMSDK APB UART0 of mps2-an385, transmit only. */
void uart_init(void);
void uart_putc(char c);
void uart_puts(const char *text);
void uart_put_u32(uint32_t value);

#endif

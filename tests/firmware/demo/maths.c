/*
 * Integer helpers for the demo, without shared state; two are recursive to give nested calls.
 */
#include "demo.h"

uint32_t factorial(uint32_t n)
{
    if (n <= 1u)
        return 1u;
    /* 12! is the largest factorial that fits; from 13 the product wraps modulo 2^32. */
    return n * factorial(n - 1u);
}

uint32_t fibonacci(uint32_t n)
{
    if (n < 2u)
        return n;
    uint32_t a = fibonacci(n - 1u);
    uint32_t b = fibonacci(n - 2u);
    return a + b;
}

/* Fletcher-style sum; called from main and from shapes_checksum. */
uint32_t checksum(const uint8_t *data, uint32_t length)
{
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum1 = (sum1 + data[i]) % 255u;
        sum2 = (sum2 + sum1) % 255u;
    }
    /* Both sums stay below 255, so each fits its byte: input 1, 2 gives 0x0403. */
    return (sum2 << 8) | sum1;
}

int32_t add_op(int32_t a, int32_t b)
{
    return a + b;
}

int32_t mul_op(int32_t a, int32_t b)
{
    return a * b;
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

/* Demo program: prints a banner, starts SysTick and then works forever so a debugger can halt it anywhere. */
#include "demo.h"
#include "uart.h"

#define SYSTICK_CTRL (*(volatile uint32_t *)0xE000E010u)
#define SYSTICK_LOAD (*(volatile uint32_t *)0xE000E014u)
#define SYSTICK_VAL (*(volatile uint32_t *)0xE000E018u)
#define CPU_CLOCK_HZ 25000000u /* mps2-an385 system clock */
#define TICKS_REPORTED 10u

volatile uint32_t g_counter;
volatile uint32_t g_ticks;
struct Point g_origin = {3, -4};
shape_t g_shapes[DEMO_SHAPE_COUNT];
enum Color g_color = COLOR_GREEN;
int32_t g_table[DEMO_TABLE_LEN] = {1, 1, 2, 3, 5, 8, 13, 21};
const uint16_t g_matrix[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
struct Flags g_flags = {.enabled = 1, .mode = 5, .level = 9, .offset = -3, .reserved = 0};
struct Node g_nodes[4] = {
    {10, &g_nodes[1]},
    {20, &g_nodes[2]},
    {30, &g_nodes[3]},
    {40, 0},
};
struct Node *g_list = &g_nodes[0];
binary_op_t g_operation = add_op;
uint64_t g_wide = 0x0123456789ABCDEFull;
float g_float = 1.5f;
double g_double = -2.25;
char g_message[32] = "Tavrin demo";
uint32_t g_last_checksum;

void SysTick_Handler(void)
{
    ++g_ticks;
}

static void systick_start(uint32_t rate_hz)
{
    SYSTICK_LOAD = CPU_CLOCK_HZ / rate_hz - 1u;
    SYSTICK_VAL = 0;
    SYSTICK_CTRL = 0x7u; /* processor clock, interrupt, enable */
}

static void setup_shapes(void)
{
    shape_init(&g_shapes[0], SHAPE_POINT, "origin", 0, 0);
    shape_init(&g_shapes[1], SHAPE_CIRCLE, "wheel", 10, 20);
    g_shapes[1].u.radius = 5;
    shape_init(&g_shapes[2], SHAPE_RECT, "box", -7, 3);
    g_shapes[2].u.size.width = 4;
    g_shapes[2].u.size.height = 6;
}

/* One pass of the main loop's work: locals in nested scopes, calls, recursion. */
static uint32_t demo_step(uint32_t iteration)
{
    uint32_t result = 0;
    int32_t local_table[4];

    for (int i = 0; i < 4; ++i)
        local_table[i] = g_table[(iteration + (uint32_t)i) % DEMO_TABLE_LEN];

    {
        shape_t *shape = &g_shapes[iteration % DEMO_SHAPE_COUNT];
        int32_t step = (iteration & 1u) ? 1 : -1;
        shape_move(shape, step, -step);
        result += shape_area(shape);
        result += (uint32_t)point_distance2(&shape->origin, &g_origin);
    }

    result += factorial(iteration % 8u);
    result += fibonacci(iteration % 10u);
    result += (uint32_t)g_operation(local_table[0], local_table[3]);
    result += (uint32_t)list_sum(g_list);

    if ((iteration % 16u) == 0u) {
        g_color = next_color(g_color);
        g_operation = (g_operation == add_op) ? mul_op : add_op;
        g_flags.level = (uint32_t)(g_flags.level + 1u) & 0xFu;
    }
    g_wide += iteration;
    g_last_checksum = shapes_checksum();
    return result;
}

int main(void)
{
    uint32_t total = 0;
    int reported = 0;

    uart_init();
    setup_shapes();
    uart_puts(g_message);
    uart_puts("\r\n");
    g_last_checksum = checksum((const uint8_t *)g_message, sizeof g_message);
    systick_start(1000u);

    for (;;) {
        total += demo_step(g_counter);
        ++g_counter;
        ((volatile uint8_t *)&g_status)[3] = (uint8_t)g_counter; /* the top byte alone, by a byte store */
        /* The last byte alone of an 8-byte variable and of a structure, each time another value. */
        ((volatile uint8_t *)&g_wide)[7] = (uint8_t)~g_counter;
        ((volatile char *)g_shapes[1].name)[DEMO_NAME_LEN - 1] = (char)~g_counter;
        if (!reported && g_ticks >= TICKS_REPORTED) {
            reported = 1;
            uart_puts("SysTick running\r\n");
        }
    }
    return (int)total;
}

/* Defined below main so that the lines above keep their numbers, which tests name. */
volatile uint32_t g_status;

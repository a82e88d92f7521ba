/*
 * Shared types, globals and prototypes of the C demo. main.c defines the globals and drives the
 * loop, which passes g_shapes to the shape functions and mixes in results from the maths
 * functions. A shape goes through shape_init before its dimensions are set.
 */
#ifndef TAVRIN_FW_DEMO_H
#define TAVRIN_FW_DEMO_H

#include <stdint.h>

#define DEMO_SHAPE_COUNT 3
#define DEMO_NAME_LEN 12
#define DEMO_TABLE_LEN 8

enum Color {
    COLOR_RED = 0,
    COLOR_GREEN = 1,
    COLOR_BLUE = 2,
    /* Equals 3 and serves as the modulus in next_color, so colours must stay contiguous from 0 and
       come before it. */
    COLOR_COUNT
};

enum ShapeKind {
    SHAPE_POINT = 1,
    SHAPE_CIRCLE = 2,
    SHAPE_RECT = 4,
};

struct Point {
    int32_t x;
    int32_t y;
};

struct Size {
    uint16_t width;
    uint16_t height;
};

struct Shape {
    enum ShapeKind kind;
    enum Color color;
    struct Point origin;
    /* kind selects the valid member: radius for a circle, size for a rectangle. A point uses
       neither. */
    union {
        uint32_t radius;
        struct Size size;
    } u;
    /* shape_init copies at most 11 characters and fills the rest with zeros. */
    char name[DEMO_NAME_LEN];
};

/* Bit-fields: unusual layouts for a variable view. */
struct Flags {
    uint32_t enabled : 1;
    uint32_t mode : 3;
    uint32_t level : 4;
    /* Signed, so it holds -128 to 127; the five widths add up to 32 bits. */
    int32_t offset : 8;
    uint32_t reserved : 16;
};

struct Node {
    int32_t value;
    struct Node *next;
};

/* add_op and mul_op share this signature, which lets main.c swap them in g_operation. */
typedef int32_t (*binary_op_t)(int32_t a, int32_t b);
typedef struct Shape shape_t;

/* Globals a debugger test can rely on (see README.md). */
extern volatile uint32_t g_counter;
extern volatile uint32_t g_ticks;
extern struct Point g_origin;
extern shape_t g_shapes[DEMO_SHAPE_COUNT];
extern enum Color g_color;
extern int32_t g_table[DEMO_TABLE_LEN];
extern const uint16_t g_matrix[3][4];
extern struct Flags g_flags;
extern struct Node g_nodes[4];
extern struct Node *g_list;
extern binary_op_t g_operation;
extern uint64_t g_wide;
extern float g_float;
extern double g_double;
extern char g_message[32];
extern uint32_t g_last_checksum;
extern volatile uint32_t g_status;

/* maths.c */
uint32_t factorial(uint32_t n);
uint32_t fibonacci(uint32_t n);
uint32_t checksum(const uint8_t *data, uint32_t length);
int32_t add_op(int32_t a, int32_t b);
int32_t mul_op(int32_t a, int32_t b);
int32_t clamp(int32_t value, int32_t low, int32_t high);

/* shapes.c */
void shape_init(shape_t *shape, enum ShapeKind kind, const char *name, int32_t x, int32_t y);
void shape_move(shape_t *shape, int32_t dx, int32_t dy);
uint32_t shape_area(const shape_t *shape);
int32_t point_distance2(const struct Point *a, const struct Point *b);
enum Color next_color(enum Color color);
int32_t list_sum(const struct Node *head);
uint32_t shapes_checksum(void);

#endif

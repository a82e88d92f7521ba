/*
 * Initialises, moves and measures shapes, and provides the point, colour and list helpers of the
 * demo loop. shape_move counts its calls in s_moves, which shapes_checksum mixes into its result.
 */
#include "demo.h"

static uint32_t s_moves; /* file-local: a static a debugger must scope to this unit */

void shape_init(shape_t *shape, enum ShapeKind kind, const char *name, int32_t x, int32_t y)
{
    shape->kind = kind;
    shape->color = COLOR_RED;
    shape->origin.x = x;
    shape->origin.y = y;
    /* Clearing the 32-bit radius also zeroes width and height, which share its storage; callers
       set dimensions afterwards. */
    shape->u.radius = 0;
    int i = 0;
    for (; i < DEMO_NAME_LEN - 1 && name[i] != '\0'; ++i)
        shape->name[i] = name[i];
    for (; i < DEMO_NAME_LEN; ++i)
        shape->name[i] = '\0';
}

void shape_move(shape_t *shape, int32_t dx, int32_t dy)
{
    /* Clamping follows the addition, so x at 1000 stays there when dx is 1. */
    shape->origin.x = clamp(shape->origin.x + dx, -1000, 1000);
    shape->origin.y = clamp(shape->origin.y + dy, -1000, 1000);
    ++s_moves;
}

uint32_t shape_area(const shape_t *shape)
{
    switch (shape->kind) {
    case SHAPE_CIRCLE: {
        uint32_t r = shape->u.radius;
        return 3u * r * r;
    }
    case SHAPE_RECT:
        /* The cast keeps the product unsigned; two large 16-bit values would otherwise overflow
           int. */
        return (uint32_t)shape->u.size.width * shape->u.size.height;
    case SHAPE_POINT:
    default:
        return 0u;
    }
}

int32_t point_distance2(const struct Point *a, const struct Point *b)
{
    int32_t dx = a->x - b->x;
    int32_t dy = a->y - b->y;
    return dx * dx + dy * dy;
}

enum Color next_color(enum Color color)
{
    /* Blue wraps to red: (2 + 1) % 3 is 0. */
    return (enum Color)((color + 1) % COLOR_COUNT);
}

int32_t list_sum(const struct Node *head)
{
    int32_t total = 0;
    for (const struct Node *node = head; node != 0; node = node->next)
        total += node->value;
    return total;
}

uint32_t shapes_checksum(void)
{
    return checksum((const uint8_t *)g_shapes, sizeof g_shapes) ^ s_moves;
}

/* C++ demo: classes, namespaces, templates, inheritance and virtual calls, without exceptions or RTTI. */
#include <stddef.h>

#include "geometry.h"

extern "C" {
#include "uart.h"
}

using tavrin::geometry::Circle;
using tavrin::geometry::Rect;
using tavrin::geometry::Shape;
using tavrin::geometry::Square;
using tavrin::geometry::Vec2;

enum class Mode : uint8_t { Idle, Running, Stopped };

/* Static objects: their constructors run from the start-up code's init_array loop. */
Rect g_rect("rect", Vec2{1, 2}, 3, 4);
Square g_square("square", Vec2{-5, 5}, 6);
Circle g_circle("circle", Vec2{0, 0}, 7);
Shape *g_shapes[] = {&g_rect, &g_square, &g_circle};
tavrin::util::RingBuffer<int32_t, 8> g_ring;
tavrin::util::RingBuffer<Vec2, 4> g_points;
Mode g_mode = Mode::Idle;
volatile uint32_t g_counter;

static uint32_t total_area(Shape *const *shapes, size_t count)
{
    uint32_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += shapes[i]->area();
    return total;
}

int main()
{
    uart_init();
    uart_puts("Tavrin C++ demo\r\n");
    g_mode = Mode::Running;

    for (;;) {
        uint32_t n = g_counter;
        g_ring.push(static_cast<int32_t>(n));
        g_points.push(Vec2{static_cast<int32_t>(n), -static_cast<int32_t>(n)});
        if (g_ring.size() == g_ring.capacity()) {
            int32_t value = 0;
            while (g_ring.pop(value))
                g_counter = static_cast<uint32_t>(tavrin::util::max_of<int32_t>(value, 0)) + 1u;
        }
        Vec2 p{};
        if (g_points.size() == g_points.capacity())
            g_points.pop(p);
        g_shapes[n % 3]->move(p);
        g_counter = g_counter + total_area(g_shapes, sizeof g_shapes / sizeof g_shapes[0]) % 2u;
        if (tavrin::util::max_of(1u, 2u) == 2u)
            ++g_counter;
    }
}

/* Run-time support a freestanding C++ program needs for virtual destructors and static objects. */
extern "C" void __cxa_pure_virtual()
{
    for (;;) {
    }
}

void *__dso_handle = nullptr;

extern "C" int __aeabi_atexit(void *, void (*)(void *), void *)
{
    return 0; /* static objects live until reset */
}

void operator delete(void *) noexcept
{
}

void operator delete(void *, size_t) noexcept
{
}

/* Values an expression evaluator must agree on with gdb in ordinary C++: references, structures of more
   than 8 bytes behind pointers and "this", methods of a class template and of a plain class, a lambda, an
   enum class of one byte, namespaced types and enumerators, and at -O2 "this" and members of an inlined
   method. It runs on mps2-an385 and loops forever. */
#include <stddef.h>
#include <stdint.h>

extern "C" {
#include "uart.h"
}

enum Color { RED = 1, GREEN, BLUE };

extern volatile int32_t g_sink;

namespace ns {
enum class State : uint8_t { Idle, Busy, Error = 7 };

struct Base {
    int32_t id;
    int32_t weight;
    int32_t extra;
};

struct Derived : Base {
    int32_t more;
    /* Inlined at -O2, where "this" is the object's address as a value the location computes. */
    int32_t sum() const
    {
        int32_t s = id;
        g_sink = s;
        s += weight;
        g_sink = s;
        return s + extra + more;
    }
};
} // namespace ns

template <typename T, int N>
class Accumulator {
public:
    __attribute__((noinline)) T total() const
    {
        T t = 0;
        for (int i = 0; i < count_; ++i) {
            t += items_[i];
            g_sink = t;
        }
        return t;
    }
    __attribute__((noinline)) void add(T v)
    {
        if (count_ < N)
            items_[count_++] = v;
        else
            count_ = 0;
    }

private:
    T items_[N] = {};
    int count_ = 0;
};

class Box {
public:
    int32_t width;
    int32_t height;
    int32_t depth;
    __attribute__((noinline)) int32_t volume() const { return width * height * depth; }
};

int32_t g_value = 42;
int32_t &g_ref = g_value;
ns::Derived g_derived = {{1, 2, 3}, 4};
ns::State g_state = ns::State::Error;
Color g_color = GREEN;
Accumulator<int32_t, 4> g_acc;
Box g_box = {2, 3, 4};
Box *g_box_ptr = &g_box;
volatile uint32_t g_counter;
volatile int32_t g_sink;

__attribute__((noinline)) int32_t by_ref(int32_t &r, const ns::Base *base)
{
    int32_t local = r + base->weight;
    g_sink = local;
    return local + r;
}

int main()
{
    uart_init();
    uart_puts("Tavrin evalcpp\r\n");
    for (;;) {
        int32_t k0 = static_cast<int32_t>(g_counter);
        auto scale = [&] __attribute__((noinline)) (int32_t k) {
            return k * g_value + k0;
        };
        g_sink = scale(k0 + 1);
        g_acc.add(k0);
        g_sink = g_acc.total();
        g_sink = g_box_ptr->volume();
        g_sink = by_ref(g_value, &g_derived);
        g_sink = g_derived.sum();
        ++g_counter;
    }
}

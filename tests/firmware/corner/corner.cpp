/* Constructs of ordinary programs that a symbol reader has to get right: bit fields past the first storage
   unit, static data members, a static local of an inlined function whose call is the first instruction of
   its caller, several line-table rows at one address (-O2), and an object at the first RAM address.
   Built with -fno-toplevel-reorder, so objects keep the order in which they are defined here. */
#include <stdint.h>

/* The first object of .data: it shares the first RAM address with the section and mapping symbols. */
uint32_t g_first_ram = 0x11223344u;

/* Bit fields in four storage units of three sizes, one of them signed. */
struct Packet {
    uint32_t kind : 4;
    uint32_t length : 20;
    uint32_t flags : 8;
    uint32_t channel : 4;
    uint32_t priority : 3;
    int32_t delta : 9;
    uint32_t spare : 16;
    uint8_t tag : 5;
    uint8_t mark : 3;
    uint16_t word : 12;
    uint16_t nibble : 4;
    uint32_t tail : 31;
};
struct Packet g_packet = {9, 0xABCDE, 0x5A, 0xC, 5, -77, 0xBEEF, 0x15, 6, 0x9A5, 0x3, 0x5ABCDEF1u};

/* A class with static data members: one defined outside the class, one constant. */
class Counter {
public:
    explicit Counter(int start) : m_value(start) {}
    int Next()
    {
        ++s_total;
        return ++m_value;
    }
    static uint32_t s_total;
    static const int s_limit = 100;

private:
    int m_value;
};
uint32_t Counter::s_total = 7;
Counter g_counter(3);

/* An inline function with a static local: inlined once, and kept out of line for the pointer below. */
static inline int bump(int step)
{
    static int s_count;
    s_count += step;
    return s_count;
}

/* At -O2 its first instruction is the first of the inlined bump. */
__attribute__((noinline)) int bump_and_scale(int step)
{
    int total = bump(step);
    return total * 5;
}

int (*volatile g_bump)(int) = bump;

/* At -O2 the entry address carries the rows of several lines. */
__attribute__((noinline)) int scale(int x)
{
    int y = x * 3;
    return y + g_counter.Next();
}

int main(void)
{
    int sum = bump_and_scale(2) + scale(g_packet.length) + g_bump(1);
    g_first_ram += (uint32_t)sum + (uint32_t)g_packet.delta + Counter::s_limit;
    for (;;) {
    }
}

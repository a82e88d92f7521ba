#ifndef TAVRIN_FW_VALUES_H
#define TAVRIN_FW_VALUES_H

#include <stdint.h>

/* Structures with many members: 600 against the default member limit of 512, and 5000 for the
   benchmarks. The members are named m<hundreds><tens><ones>. */
#define VALUES_M10(t, p) t p##0, p##1, p##2, p##3, p##4, p##5, p##6, p##7, p##8, p##9;
#define VALUES_M100(t, p)                                                                                      \
    VALUES_M10(t, p##0) VALUES_M10(t, p##1) VALUES_M10(t, p##2) VALUES_M10(t, p##3) VALUES_M10(t, p##4)        \
    VALUES_M10(t, p##5) VALUES_M10(t, p##6) VALUES_M10(t, p##7) VALUES_M10(t, p##8) VALUES_M10(t, p##9)
#define VALUES_M1000(t, p)                                                                                     \
    VALUES_M100(t, p##0) VALUES_M100(t, p##1) VALUES_M100(t, p##2) VALUES_M100(t, p##3) VALUES_M100(t, p##4)   \
    VALUES_M100(t, p##5) VALUES_M100(t, p##6) VALUES_M100(t, p##7) VALUES_M100(t, p##8) VALUES_M100(t, p##9)

struct Wide600 {
    VALUES_M100(int32_t, m0)
    VALUES_M100(int32_t, m1)
    VALUES_M100(int32_t, m2)
    VALUES_M100(int32_t, m3)
    VALUES_M100(int32_t, m4)
    VALUES_M100(int32_t, m5)
};

struct Wide5000 {
    VALUES_M1000(uint8_t, w0)
    VALUES_M1000(uint8_t, w1)
    VALUES_M1000(uint8_t, w2)
    VALUES_M1000(uint8_t, w3)
    VALUES_M1000(uint8_t, w4)
};

/* Unnamed members: an unnamed structure and an unnamed union after a named member. */
struct WithAnon {
    int32_t a;
    struct {
        int32_t b;
        int16_t c;
    };
    union {
        int32_t d;
        float e;
    };
};

/* Bit fields in the second 32-bit unit. */
struct LateBits {
    uint32_t head;
    uint32_t low : 3;
    uint32_t mid : 7;
    int32_t neg : 6;
};

/* Small enough to travel in one register. */
struct Small {
    uint8_t a;
    uint8_t b;
    uint8_t c;
    uint8_t d;
};

struct Pair {
    int32_t x;
    int32_t y;
};

enum Dup { DUP_A = 1, DUP_B = 1, DUP_C = 2 };

/* Unions of a base type's size and wider than any base type. */
union Word {
    uint32_t word;
    uint16_t halves[2];
};

union Wide12 {
    uint32_t words[3];
    uint64_t whole;
};

/* Macros in the debug information (-g3): one defined by another, and one that refers to itself. */
#define VALUES_BASE 21
#define VALUES_TWICE (VALUES_BASE * 2)
#define VALUES_SELF (VALUES_SELF + 1)

extern struct Wide600 g_wide600;
extern struct Wide5000 g_wide5000;
extern struct WithAnon g_anon;
extern struct LateBits g_late;
extern struct Small g_small;
extern struct Pair g_pairs[4];
extern struct Pair *g_pair_ptr;
extern int32_t *g_null;
extern int32_t g_grid[2][3];
extern char g_text8[16];
extern uint16_t g_text16[8];
extern const char *g_text8_ptr;
extern enum Dup g_dup;
extern _Bool g_flag;
extern long long g_ll;
extern int32_t g_shadow;
extern volatile uint32_t g_counter;
extern union Word g_word;
extern union Wide12 g_wide12;

int32_t values2_shared(void);
uint32_t pack_small(struct Small s);
int32_t use_shadow(int32_t n);

#endif

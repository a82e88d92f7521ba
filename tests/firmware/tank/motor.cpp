/* A motor class declared at the top of this file with its members defined below it: the lines of each
   definition belong to that member, not to the declaration after it in the class. step and clamp exist
   only inlined into motor_loop's loop at -O2 and -Os; g_motor has a constructor, so a static constructor
   spans the class's lines. */
#include <stdint.h>

#include "tank.h"

volatile int32_t g_default_limit = 900;

class Motor {
public:
    Motor();
    void set(int32_t target);
    int32_t step(int32_t load);
    int32_t speed() const { return speed_; }

private:
    int32_t clamp(int32_t v) const;

    int32_t target_ = 0;
    int32_t speed_ = 0;
    int32_t limit_;
};

Motor::Motor() : limit_(g_default_limit) {}

void Motor::set(int32_t target)
{
    target_ = target;
}

int32_t Motor::clamp(int32_t v) const
{
    if (v > limit_)
        return limit_;
    return v;
}

int32_t Motor::step(int32_t load)
{
    int32_t err = target_ - speed_;
    int32_t accel = err / 4 - load;
    speed_ = clamp(speed_ + accel);
    return speed_;
}

static Motor g_motor;

extern "C" __attribute__((noinline)) int32_t motor_loop(int32_t load, int32_t passes)
{
    g_motor.set(400);
    int32_t sum = 0;
    for (int32_t i = 0; i < passes; ++i)
        sum += g_motor.step(load);
    return sum + g_motor.speed();
}

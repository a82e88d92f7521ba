/* A controller class whose methods exist only inlined: update is inlined into step, step into motor_run's
   loop, with set_target a sibling expansion beside them and some of update's loads hoisted out of the loop
   at -O2 and -Os. */
#include <stdint.h>

#include "inlined.h"

volatile int32_t g_default_gain = 3;

namespace drive {

class Pid {
public:
    Pid() : gain_(g_default_gain) {}

    void set_target(int32_t target)
    {
        target_ = target;
        integral_ = 0;
    }

    int32_t update(int32_t measured)
    {
        int32_t err = target_ - measured;
        integral_ += err;
        int32_t out = gain_ * err + (integral_ >> 3);
        last_ = out;
        return out;
    }

    int32_t step(int32_t measured)
    {
        int32_t out = update(measured);
        if (out > limit_)
            out = limit_;
        if (out < -limit_)
            out = -limit_;
        return out;
    }

    int32_t last() const { return last_; }

private:
    int32_t target_ = 0;
    int32_t integral_ = 0;
    int32_t last_ = 0;
    int32_t gain_;
    int32_t limit_ = 500;
};

Pid g_pid;

} // namespace drive

volatile int32_t g_position;
volatile int32_t g_drive;

extern "C" __attribute__((noinline)) int32_t motor_run(int32_t target, int32_t passes)
{
    drive::g_pid.set_target(target);
    int32_t position = g_position;
    for (int32_t i = 0; i < passes; ++i) {
        int32_t out = drive::g_pid.step(position);
        g_drive = out;
        position += out / 8;
    }
    g_position = position;
    return drive::g_pid.last() + target;
}

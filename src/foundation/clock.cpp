/*
 * Counts whole milliseconds from the steady clock's epoch; fractions are dropped.
 */
#include "foundation/clock.h"

#include <chrono>

I64 Clock_NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

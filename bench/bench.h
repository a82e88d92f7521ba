#pragma once
// Minimal benchmark harness: time a piece of work and print "name value unit".
#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {

inline void Report(const char* name, double value, const char* unit)
{
    std::printf("%s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// Runs fn(iterations) until at least minSeconds have passed; returns seconds per iteration.
inline double TimePerIteration(const std::function<void(long)>& fn, double minSeconds = 0.2)
{
    using clock = std::chrono::steady_clock;
    long n = 1;
    for (;;) {
        auto t0 = clock::now();
        fn(n);
        double s = std::chrono::duration<double>(clock::now() - t0).count();
        if (s >= minSeconds || n > (1L << 40))
            return s / double(n);
        n = s < minSeconds / 100 ? n * 10 : static_cast<long>(double(n) * minSeconds * 1.2 / s) + 1;
    }
}

// Keeps the optimiser from dropping a result.
template <class T>
inline void DoNotOptimize(const T& v)
{
    asm volatile("" : : "g"(&v) : "memory");
}

} // namespace bench

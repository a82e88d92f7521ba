// The kernel's texts that tell how busy the host is: the starved time comes from the "some" line of the CPU
// pressure, or else from the count of runnable tasks; anything else in them is no measure.
#include <gtest/gtest.h>

#include "hostload.h"

using vantle::ParseCpuPressureTotal;
using vantle::ParseProcsRunning;

TEST(HostLoad, KernelTextsAreRead)
{
    struct Case
    {
        const char* text;
        std::optional<uint64_t> pressure;
        std::optional<unsigned> running;
    };
    const Case cases[] = {
        {"some avg10=96.81 avg60=51.30 avg300=17.07 total=80556071\n"
         "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         80556071u, std::nullopt},
        // The "full" line is no measure of tasks kept waiting while others run.
        {"full avg10=1.00 avg60=0.00 avg300=0.00 total=5\nsome avg10=2.00 avg60=0.00 avg300=0.00 total=7", 7u,
         std::nullopt},
        {"some avg10=0.00 avg60=0.00 avg300=0.00\n", std::nullopt, std::nullopt},
        {"some avg10=0.00 total=x1\n", std::nullopt, std::nullopt},
        {"some total=99999999999999999999999\n", std::nullopt, std::nullopt},
        {"cpu  1 2 3 4\ncpu0 1 2 3 4\nctxt 123\nprocs_running 17\nprocs_blocked 0\n", std::nullopt, 17u},
        {"intr 0 procs_running 3\nprocs_blocked 1\n", std::nullopt, std::nullopt},
        {"procs_running\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCpuPressureTotal(c.text), c.pressure);
        EXPECT_EQ(ParseProcsRunning(c.text), c.running);
    }
}

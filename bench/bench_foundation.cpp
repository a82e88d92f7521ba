// The program's formatter against the C library's snprintf doing the same work, in one run.
#include "bench.h"

#include "foundation/printf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Output buffer shared by the formatting lambdas, each call overwriting the last text. The longest
// text is the "message" one: 4 + 7 + 9 + 120 + 1 = 141 characters and the terminator, so 512 bytes
// leave both formatters untruncated.
char g_buf[512];

// Each callback gets an iteration count and must do its work exactly that many times, or the time
// per call comes out wrong. The factor 1e9 turns seconds into nanoseconds. The ratio is ours over
// libc, so 50 ns against 100 ns reports 0.5, and below 1 ours is the faster.
void Pair(const char* name, const std::function<void(long)>& ours, const std::function<void(long)>& libc)
{
    const double a = bench::TimePerIteration(ours) * 1e9;
    const double b = bench::TimePerIteration(libc) * 1e9;
    bench::Report((std::string("printf_") + name).c_str(), a, "ns/call");
    bench::Report((std::string("snprintf_") + name).c_str(), b, "ns/call");
    bench::Report((std::string("printf_") + name + "_ratio").c_str(), a / b, "x");
}

} // namespace

int main()
{
    const char* text = "main.c";
    Pair(
        "line", // a typical log line: address, name, number
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                // The sum has type long, while %08X takes a 32-bit argument, hence the cast; the
                // first text is "08000000 main.c 0".
                PRINTF_SNPrintf(g_buf, sizeof g_buf, "%08X %s %d", static_cast<U32>(0x08000000 + i), text,
                                static_cast<int>(i));
                bench::DoNotOptimize(g_buf);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                std::snprintf(g_buf, sizeof g_buf, "%08X %s %d", static_cast<unsigned>(0x08000000 + i), text,
                              static_cast<int>(i));
                bench::DoNotOptimize(g_buf);
            }
        });

    Pair(
        "hex64",
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                // The value needs 45 bits, so a formatter reading only 32 of them could not print
                // its 12 digits.
                PRINTF_SNPrintf(g_buf, sizeof g_buf, "0x%llX", 0x123456789ABCULL + static_cast<U64>(i));
                bench::DoNotOptimize(g_buf);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                std::snprintf(g_buf, sizeof g_buf, "0x%llX", 0x123456789ABCULL + static_cast<unsigned long long>(i));
                bench::DoNotOptimize(g_buf);
            }
        });

    Pair(
        "decimal64",
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                // Subtracting i moves away from zero, so the sign stays and the text keeps its 13
                // digits: i = 1 gives -1234567890124.
                PRINTF_SNPrintf(g_buf, sizeof g_buf, "%lld", -1234567890123LL - i);
                bench::DoNotOptimize(g_buf);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                std::snprintf(g_buf, sizeof g_buf, "%lld", -1234567890123LL - i);
                bench::DoNotOptimize(g_buf);
            }
        });

    // A composed message as the message table formats it.
    const std::string path(120, 'p');
    Pair(
        "message",
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                PRINTF_SNPrintf(g_buf, sizeof g_buf, "%s%s (%u): %s.", "ELF ", "warning", 1040u, path.c_str());
                bench::DoNotOptimize(g_buf);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                std::snprintf(g_buf, sizeof g_buf, "%s%s (%u): %s.", "ELF ", "warning", 1040u, path.c_str());
                bench::DoNotOptimize(g_buf);
            }
        });

    // Fixed-width hex text as the memory and disassembly views write it.
    Pair(
        "formathex8",
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                // No buffer size is passed here, unlike in the snprintf call, so g_buf itself must
                // have room for the text.
                UTIL_FormatHexN(g_buf, 0x20000000u + static_cast<U64>(i), 0, 8);
                bench::DoNotOptimize(g_buf);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; ++i) {
                std::snprintf(g_buf, sizeof g_buf, "%08llX", 0x20000000ULL + static_cast<unsigned long long>(i));
                bench::DoNotOptimize(g_buf);
            }
        });

    const char* hexText = "E000ED00";
    Pair(
        "parsehex",
        [&](long n) {
            // Adding up the parsed values gives every result a use, and the sum is handed over
            // once after the loop; unsigned overflow merely wraps.
            U64 v = 0, sum = 0;
            for (long i = 0; i < n; ++i) {
                UTIL_ParseHex(hexText, &v);
                sum += v;
            }
            bench::DoNotOptimize(sum);
        },
        [&](long n) {
            U64 sum = 0;
            for (long i = 0; i < n; ++i) {
                // The text is the same on every turn; passing the pointer here is meant to keep
                // the compiler from reusing an earlier parse.
                bench::DoNotOptimize(hexText);
                sum += std::strtoull(hexText, nullptr, 16);
            }
            bench::DoNotOptimize(sum);
        });
    return 0;
}

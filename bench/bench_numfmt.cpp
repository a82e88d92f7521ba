// Number formatting as the memory, watch and register windows use it on every refresh: one text per
// value. The reference is the C library's snprintf into a QString, the cheapest form a window could use.
#include "bench.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"

#include <QString>

#include <cstdio>

// Each measurement hands a loop of n iterations to TimePerIteration, whose seconds per iteration
// are scaled by 1e9 for the report. The snprintf loop runs first because its time is the divisor
// of the hex ratio.
int main()
{
    // The separators are set before any timing, so that all the loops run under the same settings.
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), 2, false);
    TextUtil::SetHexBlockSeparator(QChar(' '));
    TextUtil::SetDecBlockSeparator(QChar(','));

    const double ref = bench::TimePerIteration([](long n) {
        char buf[32];
        for (long i = 0; i < n; ++i) {
            // The multiplier spreads the values over all 32 bits, so that the digits change from
            // one iteration to the next: i = 1 gives 9E3779B1, i = 2 gives 3C6EF362.
            std::snprintf(buf, sizeof buf, "%08X", unsigned(i * 2654435761u));
            QString s = QString::fromLatin1(buf);
            bench::DoNotOptimize(s);
        }
    });
    const double hex = bench::TimePerIteration([](long n) {
        for (long i = 0; i < n; ++i) {
            QString s = TextUtil::FormatHex(U32(i * 2654435761u), 8, false, false);
            bench::DoNotOptimize(s);
        }
    });
    const double grouped = bench::TimePerIteration([](long n) {
        for (long i = 0; i < n; ++i) {
            QString s = TextUtil::FormatHex(U32(i * 2654435761u), 8, false, true);
            bench::DoNotOptimize(s);
        }
    });
    const double dec = bench::TimePerIteration([](long n) {
        for (long i = 0; i < n; ++i) {
            // As a signed value the same sequence covers both signs: i = 1 gives -1640531535, i =
            // 2 gives 1013904226.
            QString s = TextUtil::FormatInt(I32(i * 2654435761u), true);
            bench::DoNotOptimize(s);
        }
    });
    // Built once outside the loop, so that the time is the parser's alone.
    const QString text = QStringLiteral("0x1234ABCD");
    const double parse = bench::TimePerIteration([&text](long n) {
        for (long i = 0; i < n; ++i) {
            bool ok;
            I64 v = TextUtil::ParseInt(text, 0, &ok);
            bench::DoNotOptimize(v);
        }
    });
    bench::Report("numfmt_snprintf_hex8_reference", ref * 1e9, "ns");
    bench::Report("numfmt_format_hex8", hex * 1e9, "ns");
    // Above 1 means slower than the snprintf reference.
    bench::Report("numfmt_format_hex8_ratio", hex / ref, "x");
    bench::Report("numfmt_format_hex8_grouped", grouped * 1e9, "ns");
    bench::Report("numfmt_format_int_grouped", dec * 1e9, "ns");
    bench::Report("numfmt_parse_int_hex", parse * 1e9, "ns");
    return 0;
}

// The RTOS script engine against libduktape, in one run: the same scripts evaluated in process by both
// (context or heap made, script run, destroyed), several runs each, min/median/max and the ratio of the
// medians (goal: at most 2). Then the engine's context memory over 10^4 host calls that build objects
// and texts, as the RTOS script manager calls update() after every halt (goal: flat).
#include "bench.h"
#include "rtos/engine/escontext.h"

#include <algorithm>
#include <chrono>
#include <duktape.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Workload
{
    const char* name;
    const char* script;
    const char* expected;
};

const Workload WORKLOADS[] = {
    {"loops", "var s = 0; for (var i = 0; i < 2000000; i++) { s = (s + i) % 1000003; } s", "21"},
    {"property_access",
     "var o = {a: 1, b: 2, c: 3, next: {v: 1}}; var s = 0;\n"
     "for (var i = 0; i < 400000; i++) { o.a = o.b + o.next.v; o.c = o['a'] * 2; s = (s + o.c) % 65521; } s",
     "41244"},
    {"calls",
     "function add(a, b) { return a + b; } function mix(x) { return add(x, 1) * 2 % 1000; }\n"
     "var s = 0; for (var i = 0; i < 300000; i++) s = mix(s + i); s",
     "500"},
    {"string_building",
     "var out = ''; var n = 0; for (var i = 0; i < 30000; i++) { var line = 'task ' + i + ': ' + (i % 3 ? 'ready' : "
     "'blocked'); out = out + line + ';'; if (out.length > 2000) { n += out.length; out = ''; } } n + out.length",
     "548890"},
    {"sort_10k",
     "var a = []; for (var i = 0; i < 10000; i++) a.push((i * 7919) % 10007);\n"
     "a.sort(function (x, y) { return x - y; }); a[0] + ',' + a[5000] + ',' + a[9999]",
     "0,5005,10006"},
    {"task_list",
     "var mem = []; for (var i = 0; i < 4096; i++) mem.push((i * 2654435761) % 4294967296);\n"
     "function read32(a) { return mem[(a >> 2) & 4095]; }\n"
     "function Task(addr) { this.addr = addr; this.prio = read32(addr + 4) & 31; this.state = read32(addr + 8) & 3;\n"
     "  this.name = 'T' + (read32(addr + 12) & 0xFFFF).toString(16); }\n"
     "var rows = []; for (var pass = 0; pass < 40; pass++) { var list = []; var a = 0x20000000;\n"
     "  for (var n = 0; n < 200; n++) { list.push(new Task(a)); a = (read32(a) & 0xFFFC) + 0x20000000; }\n"
     "  list.sort(function (x, y) { return y.prio - x.prio; });\n"
     "  var states = ['ready', 'running', 'blocked', 'suspended'];\n"
     "  for (var k = 0; k < list.length; k++) rows[k] = list[k].name + ' ' + states[list[k].state] + ' ' + "
     "list[k].prio; }\n"
     "rows.length",
     "200"},
};

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string RunTavrin(const char* script)
{
    std::unique_ptr<ESContext> cx(ESContext::Initialize(nullptr));
    const ESCompletion c = cx->Evaluate(QString(), QString::fromLatin1(script));
    return (c.type == ES_COMPLETION_NORMAL ? "" : "THROW ") + cx->ToString(c.value).toStdString();
}

std::string RunDuktape(const char* script)
{
    duk_context* ctx = duk_create_heap_default();
    std::string out = duk_peval_string(ctx, script) == 0 ? "" : "THROW ";
    out += duk_safe_to_string(ctx, -1);
    duk_destroy_heap(ctx);
    return out;
}

struct Stats
{
    double min, median, max;
};

Stats Measure(const std::function<void()>& fn, int runs)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i)
        t.push_back(Seconds(fn));
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2], t.back()};
}

void Report(const std::string& name, const Stats& s)
{
    bench::Report((name + "_min").c_str(), s.min * 1000, "ms");
    bench::Report((name + "_median").c_str(), s.median * 1000, "ms");
    bench::Report((name + "_max").c_str(), s.max * 1000, "ms");
}

} // namespace

int main()
{
    constexpr int RUNS = 5;
    for (const Workload& w : WORKLOADS) {
        const std::string ours = RunTavrin(w.script);
        const std::string theirs = RunDuktape(w.script);
        if (ours != w.expected || theirs != w.expected) {
            std::fprintf(stderr, "%s: results differ (tavrin %s, duktape %s, expected %s)\n", w.name, ours.c_str(),
                         theirs.c_str(), w.expected);
            return 1;
        }
        const Stats t = Measure([&] { RunTavrin(w.script); }, RUNS);
        const Stats d = Measure([&] { RunDuktape(w.script); }, RUNS);
        Report(std::string("rtos_") + w.name + "_tavrin", t);
        Report(std::string("rtos_") + w.name + "_duktape", d);
        bench::Report((std::string("rtos_") + w.name + "_ratio").c_str(), t.median / d.median, "x");
    }

    // Context memory over host calls: every call builds objects, arrays and texts that it drops again.
    std::unique_ptr<ESContext> cx(ESContext::Initialize(nullptr));
    cx->Evaluate(QStringLiteral("tasks.js"),
                 QStringLiteral("var shown = []; function update(n) { var rows = []; for (var i = 0; i < 20; i++) "
                                "rows.push({name: 'task' + (n + i), state: i % 3, regs: [n, i, n * i]}); "
                                "shown = rows; return rows.length + ' ' + rows[19].name; }"));
    int afterFirst = 0;
    const double seconds = Seconds([&] {
        for (int i = 0; i < 10000; ++i) {
            cx->Evaluate(QString(), QStringLiteral("update(%1)\n").arg(i));
            if (i == 999)
                afterFirst = cx->PoolSize();
        }
    });
    bench::Report("rtos_update_calls_per_second", 10000 / seconds, "1/s");
    bench::Report("rtos_pool_records_after_1k_calls", afterFirst, "records");
    bench::Report("rtos_pool_records_after_10k_calls", cx->PoolSize(), "records");
    cx->CollectGarbage();
    bench::Report("rtos_live_objects_after_10k_calls", cx->LiveObjectCount(), "objects");
    bench::Report("rtos_live_texts_after_10k_calls", cx->LiveStringCount(), "texts");
    return 0;
}

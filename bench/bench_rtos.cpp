// The RTOS script engine against libduktape, in one run: the same scripts evaluated in process by both
// (context or heap made, script run, destroyed), in alternating runs, the ratio of each round (goal: at most 2).
// Appends to one text 10^5 times beside duktape (goal: at most 2) and 10^6 times (goal: linear, 10^6 at most 15
// times 10^5). Then the engine's context memory over 10^4 host calls that build objects and texts, as the RTOS script manager
// calls update() after every halt (goal: flat). Last, the cost of the script manager's time limit: the same
// scripts in its context, which reads the clock as they run, against a plain context (goal: under 10%). With
// QEMU, an update of the "OS" window by the tiny kernel's script at a halt in the real main window (goal: well
// under 50 ms), against gdb-multiarch printing the same task blocks at the same halt in its own QEMU, timed
// inside gdb; then Debug.evaluate of the kernel program's 1000-member structure against gdb's print of it. gdb
// runs beside us and the two sides alternate round by round. Both sides start each run from an empty memory cache
// (gdb: maint flush dcache); beside our milliseconds stand the target reads and bytes they took.
#include "bench.h"
#include "bench_gdb.h"
#include "bench_session.h"
#include "device/coredevice.h"
#include "device/datacache.h"
#include "foundation/sysvars.h"
#include "free_port.h"
#include "rtos/engine/escontext.h"
#include "rtos/jsmanager.h"
#include "rtos/oswindow.h"
#include "symbols/symloc.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <duktape.h>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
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

// Appends to one text in a loop: one character, and a line made of a number. duktape copies the whole text
// on every append, so its time grows with the square of the count; ours should grow with the count.
struct AppendCase
{
    const char* name;
    const char* statement; // appends to s in the i-th pass
    int (*charsOf)(int i); // characters the i-th pass appends
};

const AppendCase APPENDS[] = {
    {"char", "s += 'x';", [](int) { return 1; }},
    {"line", "s += 'line ' + i + '\\n';", [](int i) { return 6 + int(std::to_string(i).size()); }},
};

std::string AppendScript(const AppendCase& a, int count)
{
    return "var s = ''; for (var i = 0; i < " + std::to_string(count) + "; i++) " + a.statement + " s.length";
}

std::string AppendedLength(const AppendCase& a, int count)
{
    long n = 0;
    for (int i = 0; i < count; ++i)
        n += a.charsOf(i);
    return std::to_string(n);
}

// CPU seconds of this thread: on a busy machine they show how the engine's work grows without the time the
// scheduler gave to others.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Not inlined: under callgrind each side's inclusive cost is read off its own function.
[[gnu::noinline]] std::string RunTavrin(const char* script)
{
    std::unique_ptr<ESContext> cx(ESContext::Initialize(nullptr));
    const ESCompletion c = cx->Evaluate(QString(), QString::fromLatin1(script));
    return (c.type == ES_COMPLETION_NORMAL ? "" : "THROW ") + cx->ToString(c.value).toStdString();
}

// A first run pays for the process's one-time set-up (the atom table), which would otherwise go to
// whichever side runs first.
[[gnu::noinline]] void WarmUp(const char* script)
{
    std::unique_ptr<ESContext> cx(ESContext::Initialize(nullptr));
    cx->Evaluate(QString(), QString::fromLatin1(script));
}

[[gnu::noinline]] std::string RunTimeLimited(const char* script)
{
    auto* cx = new CAbortableJSContext;
    ESContext::Initialize(cx);
    const ESCompletion c = cx->Evaluate(QString(), QString::fromLatin1(script));
    std::string out = (c.type == ES_COMPLETION_NORMAL ? "" : "THROW ") + cx->ToString(c.value).toStdString();
    delete cx;
    return out;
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

Stats StatsOf(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2], t.back()};
}

// Runs of a and b in turns, each first every other round: the seconds of each.
void Alternate(const std::function<void()>& a, const std::function<void()>& b, int runs, std::vector<double>* ta,
               std::vector<double>* tb)
{
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ta->push_back(Seconds(a));
            tb->push_back(Seconds(b));
        } else {
            tb->push_back(Seconds(b));
            ta->push_back(Seconds(a));
        }
    }
}

void Report(const std::string& name, const Stats& s)
{
    bench::Report((name + "_min").c_str(), s.min * 1000, "ms");
    bench::Report((name + "_median").c_str(), s.median * 1000, "ms");
    bench::Report((name + "_max").c_str(), s.max * 1000, "ms");
}

constexpr int UPDATE_RUNS = 20;

// The data manager's real device, counting the reads it passes on to the target: every read of the script's
// host objects goes through it.
class CCountingDataDevice : public CDataManagerDevice
{
public:
    int ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data, U8* status) override
    {
        ++reads;
        bytes += count;
        return CDataManagerDevice::ReadMem(addr, count, chunk, width, flags, zone, data, status);
    }
    double reads = 0;
    double bytes = 0;
};

// Runs of work from an empty memory cache: the milliseconds of each, and the target reads and bytes.
struct ReadRuns
{
    std::vector<double> ms, reads, bytes;
};

// One run of work from an empty memory cache, added to r; false when the work failed.
bool MeasureRead(CCountingDataDevice& device, const std::function<bool()>& work, ReadRuns* r)
{
    DATACACHE_InvalidateAll();
    device.reads = device.bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!work())
        return false;
    r->ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    r->reads.push_back(device.reads);
    r->bytes.push_back(device.bytes);
    return true;
}

void ReportReads(const std::string& name, const ReadRuns& r)
{
    bench::ReportSpread(name, r.ms, "ms");
    bench::ReportSpread(name + "_target_reads", r.reads, "reads");
    bench::ReportSpread(name + "_target_bytes", r.bytes, "bytes");
}

// gdb beside us on its own QEMU at the kernel's first checkpoint; a round "blocks" prints the four task blocks (id,
// name, state, priority) as the script reads them, a round "wide" prints the 1000-member structure (every member
// formatted), each from an empty memory cache: its milliseconds.
bool StartGdb(bench::CGdbRounds& gdb, const std::string& elf)
{
    const std::string body = "    if arg == 'blocks':\n"
                             "        cmds = ['set $t = os_task_list']\n"
                             "        for i in range(4):\n"
                             "            cmds += ['printf \"%d %s \", $t->id, $t->name', 'output $t->state', "
                             "'printf \" %d\\\\n\", $t->priority', 'set $t = $t->next']\n"
                             "    else:\n"
                             "        cmds = ['print conv_wide']\n"
                             "    gdb.execute('maint flush dcache', to_string=True)\n"
                             "    t = time.monotonic()\n"
                             "    for c in cmds:\n"
                             "        gdb.execute(c, to_string=True)\n"
                             "    figure('ms', (time.monotonic() - t) * 1000.0)\n";
    return gdb.Start(elf, "break rtos_checkpoint\ncontinue\n", body, true);
}

double GdbRound(bench::CGdbRounds& gdb, const char* kind)
{
    const auto figures = gdb.Round(kind);
    const auto it = figures.find("ms");
    return it == figures.end() ? -1 : it->second;
}

// The "OS" window's update at the checkpoint in the real main window; false when the session did not get there.
bool BenchUpdateAtHalt(int argc, char** argv)
{
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/rtos.elf";
    QTemporaryDir config;
    if (!benchsession::PrepareProcess(config))
        return false;
    QApplication app(argc, argv);
    benchsession::InstallServices(false);
    bool halted = false;
    CMainWindow::Instance()->StatusMessageHook = [&halted](const QString& text) {
        if (text == QStringLiteral("CPU halted"))
            halted = true;
    };
    CMainWindow* main = benchsession::StartDemo(elf, [&] { return halted; });
    COSWindow* os = COSWindow::instance;
    if (!main || !os)
        return false;
    if (RTOS_LoadScript(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/rtos/scripts/tinykernel.js")) != 0) {
        std::fprintf(stderr, "the kernel's script did not load\n");
        return false;
    }
    CDevice* device = CDevice::Instance();
    const I64 addr = ELFAPI_GetAddrOfText(QStringLiteral("rtos_checkpoint"));
    if (addr <= 0) {
        std::fprintf(stderr, "no rtos_checkpoint\n");
        return false;
    }
    device->SetBreakpointAsync(U32(addr), BP_STATE_ON, BP_TYPE_ANY);
    benchsession::Spin([] { return false; }, 200);
    halted = false;
    ACTION_Perform(37); // Debug.Continue
    if (!benchsession::Spin([&] { return halted && device->IsHalted(); }, 30000)) {
        std::fprintf(stderr, "the kernel did not reach its checkpoint\n");
        return false;
    }
    benchsession::Spin([] { return false; }, 300);
    bench::CGdbRounds gdb;
    if (!StartGdb(gdb, elf))
        return false;
    // Installed for the rest of the process: the data manager has no way back to the device it made.
    static CCountingDataDevice counting;
    CDeviceDataManager::SetDevice(&counting);
    // The call the script makes, under the script manager's time limit, as the GUI thread is blocked by it.
    // gdb prints every member: the member limit (512 by default) is raised to take all 1000.
    SysVars::SetValue(SysVars::GetRow(PREF_MAX_SYMBOL_MEMBERS), 1000, false);
    CJavaScriptManager* scripts = CJavaScriptManager::Instance();
    ReadRuns update, evaluate;
    std::vector<double> gdbBlocks, gdbWide;
    const double loadBefore = bench::LoadAverage();
    for (int run = 0; run < UPDATE_RUNS; ++run) {
        const bool updated = MeasureRead(
            counting,
            [os] {
                os->UpdateContent(true);
                if (os->GetRowCount() == 4)
                    return true;
                std::fprintf(stderr, "the update gave %d rows\n", os->GetRowCount());
                return false;
            },
            &update);
        gdbBlocks.push_back(GdbRound(gdb, "blocks"));
        const bool evaluated = MeasureRead(
            counting,
            [scripts] {
                return scripts->Execute(CJavaScriptManager::SCRIPT_RTOS,
                                        QStringLiteral("var w = Debug.evaluate('conv_wide');\n")) == 0;
            },
            &evaluate);
        gdbWide.push_back(GdbRound(gdb, "wide"));
        if (!updated || !evaluated)
            return false;
    }
    const double loadAfter = bench::LoadAverage();
    gdb.Stop();
    // Every member arrived (one of each kind looked at).
    ESCompletion check;
    scripts->Execute(
        CJavaScriptManager::SCRIPT_RTOS,
        QStringLiteral(
            "[w.length, w.m0000, w.m0001, w.m0002, w.m0003, w.m0004, w.m0005, w.m0006, w.m0999].join(' ')\n"),
        &check);
    const QString members = scripts->GetContext(CJavaScriptManager::SCRIPT_RTOS)->ToString(check.value, 10);
    ACTION_Perform(33); // Debug.Stop
    benchsession::Spin([&] { return !device->IsConnected(); }, 30000);
    if (update.ms.empty() || evaluate.ms.empty())
        return false;
    // The generator's values (gdb prints the same).
    if (members != QStringLiteral("1000 0 -1 122 -87 3000400012 -5045 6.5 WIDE_KIND_0")) {
        std::fprintf(stderr, "Debug.evaluate gave other members: %s\n", qPrintable(members));
        return false;
    }
    ReportReads("rtos_os_window_update_at_halt", update);
    bench::ReportSpread("gdb_print_task_blocks_at_halt", gdbBlocks, "ms");
    bench::ReportRatios("rtos_update_ratio_to_gdb", bench::Ratios(update.ms, gdbBlocks));
    ReportReads("rtos_debug_evaluate_1000_members", evaluate);
    bench::ReportSpread("gdb_print_1000_members", gdbWide, "ms");
    bench::ReportRatios("rtos_evaluate_ratio_to_gdb", bench::Ratios(evaluate.ms, gdbWide));
    bench::Report("rtos_halt_load_average_before", loadBefore, "");
    bench::Report("rtos_halt_load_average_after", loadAfter, "");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // `--once <workload>`: the workload once in a plain and once in a time-limited context, for an instruction
    // count of each side (valgrind --tool=callgrind, then callgrind_annotate --inclusive=yes).
    if (argc == 3 && std::string(argv[1]) == "--once") {
        SysVars::ResetAll();
        SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 600000, false);
        for (const Workload& w : WORKLOADS)
            if (std::string(argv[2]) == w.name) {
                WarmUp(w.script);
                const bool same = RunTavrin(w.script) == w.expected && RunTimeLimited(w.script) == w.expected;
                return same ? 0 : 1;
            }
        std::fprintf(stderr, "no workload %s\n", argv[2]);
        return 2;
    }
    constexpr int RUNS = 5;
    bench::Report("rtos_engine_load_average", bench::LoadAverage(), "");
    for (const Workload& w : WORKLOADS) {
        const std::string ours = RunTavrin(w.script);
        const std::string theirs = RunDuktape(w.script);
        if (ours != w.expected || theirs != w.expected) {
            std::fprintf(stderr, "%s: results differ (tavrin %s, duktape %s, expected %s)\n", w.name, ours.c_str(),
                         theirs.c_str(), w.expected);
            return 1;
        }
        std::vector<double> t, d;
        Alternate([&] { RunTavrin(w.script); }, [&] { RunDuktape(w.script); }, RUNS, &t, &d);
        Report(std::string("rtos_") + w.name + "_tavrin", StatsOf(t));
        Report(std::string("rtos_") + w.name + "_duktape", StatsOf(d));
        bench::ReportRatios(std::string("rtos_") + w.name + "_ratio", bench::Ratios(t, d));
    }

    // Appends: 10^5 of each case beside duktape, in alternating rounds (at least one, more while duktape's
    // rounds stay within the budget: its line case takes minutes on a slow machine); then 10^6 of ours, whose
    // time over that of 10^5 is the growth (linear: 10), in wall time and in this thread's CPU time.
    constexpr int APPEND_ROUNDS = 3;
    constexpr double APPEND_BUDGET_SECONDS = 120;
    for (const AppendCase& a : APPENDS) {
        const std::string small = AppendScript(a, 100000), large = AppendScript(a, 1000000);
        const std::string expected = AppendedLength(a, 100000), expectedLarge = AppendedLength(a, 1000000);
        std::vector<double> t, d, t6, c, c6;
        std::string ours, theirs;
        auto timeOurs = [&](const std::string& script, std::vector<double>* wall, std::vector<double>* cpu) {
            const double cpu0 = ThreadCpuSeconds();
            wall->push_back(Seconds([&] { ours = RunTavrin(script.c_str()); }));
            cpu->push_back(ThreadCpuSeconds() - cpu0);
        };
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < APPEND_ROUNDS; ++round) {
            if (round > 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > APPEND_BUDGET_SECONDS)
                break;
            auto runOurs = [&] { timeOurs(small, &t, &c); };
            auto runTheirs = [&] { d.push_back(Seconds([&] { theirs = RunDuktape(small.c_str()); })); };
            if (round % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            if (ours != expected || theirs != expected) {
                std::fprintf(stderr, "append %s: results differ (tavrin %s, duktape %s, expected %s)\n", a.name,
                             ours.c_str(), theirs.c_str(), expected.c_str());
                return 1;
            }
        }
        for (int round = 0; round < APPEND_ROUNDS; ++round)
            timeOurs(large, &t6, &c6);
        if (ours != expectedLarge) {
            std::fprintf(stderr, "append %s: 10^6 gave %s, not %s\n", a.name, ours.c_str(), expectedLarge.c_str());
            return 1;
        }
        const std::string name = std::string("rtos_append_") + a.name;
        auto ms = [](std::vector<double> v) {
            for (double& x : v)
                x *= 1000;
            return v;
        };
        bench::ReportSpread(name + "_1e5_tavrin", ms(t), "ms");
        bench::ReportSpread(name + "_1e5_duktape", ms(d), "ms");
        bench::ReportRatios(name + "_1e5_ratio", bench::Ratios(t, d));
        bench::ReportSpread(name + "_1e6_tavrin", ms(t6), "ms");
        bench::Report((name + "_growth_1e5_to_1e6").c_str(), StatsOf(t6).median / StatsOf(t).median, "x");
        bench::ReportSpread(name + "_1e5_tavrin_cpu", ms(c), "ms");
        bench::ReportSpread(name + "_1e6_tavrin_cpu", ms(c6), "ms");
        bench::Report((name + "_growth_1e5_to_1e6_cpu").c_str(), StatsOf(c6).median / StatsOf(c).median, "x");
    }
    bench::Report("rtos_append_load_average", bench::LoadAverage(), "");

    // The time limit's clock checks, with a limit no workload reaches.
    SysVars::ResetAll();
    SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 600000, false);
    for (const Workload& w : WORKLOADS) {
        if (RunTimeLimited(w.script) != w.expected) {
            std::fprintf(stderr, "%s: the time-limited context gave another result\n", w.name);
            return 1;
        }
        // Alternating runs, so that a change of the machine's load falls on both sides alike.
        std::vector<double> p, l;
        Alternate([&] { RunTavrin(w.script); }, [&] { RunTimeLimited(w.script); }, 2 * RUNS, &p, &l);
        const Stats plain = StatsOf(p);
        const Stats limited = StatsOf(l);
        Report(std::string("rtos_") + w.name + "_plain", plain);
        Report(std::string("rtos_") + w.name + "_time_limited", limited);
        bench::Report((std::string("rtos_") + w.name + "_time_check_overhead").c_str(),
                      (limited.median / plain.median - 1) * 100, "%");
        bench::ReportRatios(std::string("rtos_") + w.name + "_time_limited_ratio", bench::Ratios(l, p));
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
    if (!BenchUpdateAtHalt(argc, argv))
        std::fprintf(stderr, "the update at a QEMU halt was not measured\n");
    return 0;
}

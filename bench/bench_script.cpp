// Project script interpreter: statements per second of a loop, host calls per second, and the time
// to load a new project's text with every API function registered.
#include "bench.h"

#include "script/actiontable.h"
#include "script/projecttext.h"
#include "script/vscript.h"
#include "script/vscript_interp.h"

#include <QtGlobal>

#include <memory>

namespace {

int HostNone() { return 1; }

// The host reports every replacement of the script as a debug line; not wanted here.
void DropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

template <class F>
SCR_HOST_FN Host(F f)
{
    return reinterpret_cast<SCR_HOST_FN>(reinterpret_cast<void (*)()>(f));
}

const char* const kProgram = "int Loop(int n) { int i; int s; while (i < n) { s += i & 7; i += 1; } return s; }\n"
                             "int Calls(int n) { int i; while (i < n) { i += Util.None(); } return i; }\n";

} // namespace

int main()
{
    qInstallMessageHandler(&DropMessages);
    std::unique_ptr<U8[]> arena(new U8[SCR_ARENA_SIZE]);
    SCR_CONTEXT* c = SCR_Create(arena.get(), SCR_ARENA_SIZE, kProgram, nullptr);
    SCR_RegisterApi(c, "__api__ int Util.None (void);", Host(&HostNone));
    if (SCR_ParseProgram(c) != 0)
        return 1;

    constexpr I64 passes = 100000;
    I64 out = 0;
    // Each pass executes three statements: the block and its two assignments.
    const double loop = bench::TimePerIteration([&](long n) {
        for (long k = 0; k < n; ++k) {
            SCR_CallWithArgs(c, "Loop", 1, &passes, &out);
            bench::DoNotOptimize(out);
        }
    });
    bench::Report("script_loop_statements_per_s", 3.0 * double(passes) / loop, "1/s");

    const double calls = bench::TimePerIteration([&](long n) {
        for (long k = 0; k < n; ++k) {
            SCR_CallWithArgs(c, "Calls", 1, &passes, &out);
            bench::DoNotOptimize(out);
        }
    });
    bench::Report("script_host_calls_per_s", double(passes) / calls, "1/s");

    for (int id = 0; id < ACTION_COUNT; ++id)
        if (const char* name = ACTION_FindRow(id)->sScriptEntry)
            ACTION_BindScriptEntry(name, reinterpret_cast<ACTION_SCRIPT_FN>(reinterpret_cast<void (*)()>(&HostNone)));
    const QString text = VScript::BuildProjectText(
        {QStringLiteral("Project.SetDevice (\"STM32F407IE\");"), QStringLiteral("File.Open (\"app.elf\");")});
    const double load = bench::TimePerIteration([&](long n) {
        for (long k = 0; k < n; ++k)
            bench::DoNotOptimize(VScript::LoadText(text));
    });
    bench::Report("script_load_project_text", load * 1e3, "ms");
    VScript::Reset();
    return 0;
}

// Opening the large program: ELF tables and the full debug-information load, then the close. The same
// file dumped by readelf (all of .debug_info) and read by gdb (full symbol tables) is timed beside it.
// Per file (demo and large program), each open step's time and peak-memory growth, then the whole open
// through the symbol model with the time and peak of each of its load steps, beside gdb's time and peak
// memory for the same file; each runs in its own forked process so the peaks are its own.
#include "bench.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int Quiet(const ELF_ERROR_INFO*) { return 0; }

double Seconds(const std::function<void()>& fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Best(int runs, const std::function<void()>& fn)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, Seconds(fn));
    return best;
}

// Growth of the peak between two readings; VmHWM follows lazily synced counters, so a step that only
// frees can read a few pages below the previous figure: that is noise, not memory returned.
double Growth(long from, long to) { return double(to > from ? to - from : 0); }

// Peak resident memory of this process so far (kB). It cannot be reset, so steps report its growth.
long PeakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The load steps the layer times itself, from its "parsed ... in ms: N" messages.
std::map<std::string, long> s_stepMs;
int CollectSteps(const ELF_ERROR_INFO* info)
{
    static const char* const prefix = "parsed ";
    const char* text = info && info->Text ? info->Text : "";
    const char* sep = std::strstr(text, " in ms: ");
    if (std::strncmp(text, prefix, std::strlen(prefix)) == 0 && sep) {
        std::string step(text + std::strlen(prefix), sep);
        for (char& c : step)
            c = c == ' ' ? '_' : c;
        s_stepMs[step] = std::atol(sep + 8);
    }
    return 0;
}

// Runs in a fresh child: tables, debug-information load and close of one file, with the peak growth of each.
void ProfileOurs(const std::string& label, const std::string& elf)
{
    const std::string p = "symbols_open_" + label + "_";
    long base = PeakKb();
    ELF_OnError = Quiet;
    double tables = Seconds([&] { ELF_Close(ELF_Open(elf.c_str(), false)); });
    long afterTables = PeakKb();
    ELF_OnError = CollectSteps;
    ELF_CTX* ctx = nullptr;
    double load = Seconds([&] { ctx = ELF_Open(elf.c_str(), true); });
    long afterLoad = PeakKb();
    ELF_OnError = Quiet;
    if (!ctx) {
        std::fprintf(stderr, "cannot open %s\n", elf.c_str());
        return;
    }
    double close = Seconds([&] { ELF_Close(ctx); });
    long afterClose = PeakKb();
    bench::Report((p + "elf_tables").c_str(), tables * 1e3, "ms");
    bench::Report((p + "elf_tables_peak_growth").c_str(), Growth(base, afterTables), "kB");
    bench::Report((p + "debug_load").c_str(), load * 1e3, "ms");
    for (const auto& [step, ms] : s_stepMs)
        bench::Report((p + "debug_load_step_" + step).c_str(), double(ms), "ms");
    bench::Report((p + "debug_load_peak_growth").c_str(), Growth(afterTables, afterLoad), "kB");
    bench::Report((p + "close").c_str(), close * 1e3, "ms");
    bench::Report((p + "close_peak_growth").c_str(), Growth(afterLoad, afterClose), "kB");
    bench::Report((p + "total").c_str(), (tables + load + close) * 1e3, "ms");
    bench::Report((p + "total_peak_growth").c_str(), Growth(base, afterClose), "kB");
    bench::Report((p + "process_peak").c_str(), double(afterClose), "kB");
}

// The whole open through the symbol model (ELF tables, debug-information load and the twelve load steps),
// in a fresh child: the time and the process peak after each step, read when the step's message arrives.
struct ModelStep
{
    std::string label;
    double ms; // since the open began
    long peakKb;
};
std::vector<ModelStep> s_modelSteps;
std::chrono::steady_clock::time_point s_modelStart;

void CollectModelSteps(QtMsgType, const QMessageLogContext&, const QString& text)
{
    static const QString prefix = QStringLiteral("Initialized ");
    if (!text.startsWith(prefix))
        return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_modelStart).count();
    std::string label = text.mid(prefix.size()).section(QLatin1Char(':'), 0, 0).toStdString();
    for (char& c : label)
        c = (c == ' ' || c == '-') ? '_' : c;
    s_modelSteps.push_back({label, ms, PeakKb()});
}

void ProfileModel(const std::string& label, const std::string& elf)
{
    const std::string p = "symbols_whole_open_" + label + "_";
    const long base = PeakKb();
    qInstallMessageHandler(CollectModelSteps);
    s_modelStart = std::chrono::steady_clock::now();
    const int result = ELFAPI_Init(QString::fromStdString(elf));
    const double total =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_modelStart).count();
    const long afterOpen = PeakKb();
    double closeMs = Seconds([] { ELFAPI_Deinit(); }) * 1e3;
    qInstallMessageHandler(nullptr);
    if (result != 0 || s_modelSteps.empty()) {
        std::fprintf(stderr, "symbol model cannot open %s\n", elf.c_str());
        return;
    }
    // The first step's message also closes the ELF layer's open (the program data step is short).
    bench::Report((p + "elf_open_and_program_data").c_str(), s_modelSteps[0].ms, "ms");
    bench::Report((p + "elf_open_and_program_data_peak").c_str(), double(s_modelSteps[0].peakKb), "kB");
    for (size_t i = 1; i < s_modelSteps.size(); ++i) {
        const ModelStep& step = s_modelSteps[i];
        bench::Report((p + "step_" + std::to_string(i + 1) + "_" + step.label).c_str(),
                      step.ms - s_modelSteps[i - 1].ms, "ms");
        bench::Report((p + "step_" + std::to_string(i + 1) + "_" + step.label + "_peak").c_str(), double(step.peakKb),
                      "kB");
    }
    bench::Report((p + "total").c_str(), total, "ms");
    bench::Report((p + "peak").c_str(), double(afterOpen), "kB");
    bench::Report((p + "peak_growth").c_str(), Growth(base, afterOpen), "kB");
    bench::Report((p + "close").c_str(), closeMs, "ms");
}

// gdb reading the same file with full symbol tables, in a child: wall time and its peak resident memory.
void ProfileGdb(const std::string& label, const std::string& elf)
{
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("gdb-multiarch", "gdb-multiarch", "-batch", "-nx", "-readnow", elf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gdb-multiarch did not read %s\n", elf.c_str());
        return;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench::Report(("ref_gdb_load_" + label).c_str(), s * 1e3, "ms");
    bench::Report(("ref_gdb_load_" + label + "_peak").c_str(), double(usage.ru_maxrss), "kB");
}

// Each in its own process, so one file's peak does not hide the next one's.
void InChild(const std::function<void()>& fn)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    // "model": only the whole open of the large program, in this process (for profilers).
    if (argc > 1 && std::string(argv[1]) == "model") {
        ProfileModel("large", std::string(TAVRIN_BINARY_DIR) + "/firmware/large.elf");
        return 0;
    }
    // First, while this process is still small: a forked child inherits its parent's peak, and gdb's peak
    // counts the child from before its exec.
    for (const char* label : {"demo", "large"}) {
        const std::string file = std::string(TAVRIN_BINARY_DIR) + "/firmware/" + label + ".elf";
        InChild([&] { ProfileOurs(label, file); });
        InChild([&] { ProfileModel(label, file); });
        InChild([&] { ProfileGdb(label, file); });
    }

    const std::string elf = std::string(TAVRIN_BINARY_DIR) + "/firmware/large.elf";
    ELF_OnError = Quiet;
    bool ok = true;
    double tables = Best(5, [&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), false);
        ok &= ctx != nullptr;
        ELF_Close(ctx);
    });
    int funcs = 0;
    // The first load also pays for fresh memory pages; later loads reuse the freed heap.
    double first = Seconds([&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        ok &= ctx != nullptr;
        ELF_Close(ctx);
    });
    double full = Best(3, [&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        ok &= ctx != nullptr;
        funcs = ELF_GetNumFuncs();
        ELF_Close(ctx);
    });
    if (!ok) {
        std::fprintf(stderr, "cannot open %s\n", elf.c_str());
        return 1;
    }
    bench::Report("symbols_open_elf_tables_large", tables * 1e3, "ms");
    bench::Report("symbols_open_debug_load_close_large_first", first * 1e3, "ms");
    bench::Report("symbols_open_debug_load_close_large", full * 1e3, "ms");
    bench::Report("symbols_large_functions", funcs, "count");

    // Type texts of every function, global variable and type: composed once, then read from the cache.
    int texts = 0;
    double composeCold = 0, composeCached = 0;
    {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        auto all = [&] {
            texts = 0;
            for (Dwarf_Die (*list)(int) : {ELF_GetFuncDie, ELF_GetGlobalVarDie, ELF_GetTypeDie})
                for (int i = 0; Dwarf_Die die = list(i); ++i, ++texts)
                    ELF_GetDeclText(die);
        };
        composeCold = Seconds(all);
        composeCached = Seconds(all);
        ELF_Close(ctx);
    }
    bench::Report("symbols_type_texts_large_count", texts, "count");
    bench::Report("symbols_type_texts_large_compose", composeCold * 1e3, "ms");
    bench::Report("symbols_type_texts_large_cached", composeCached * 1e3, "ms");

    double readelf =
        Best(2, [&] { std::system(("arm-none-eabi-readelf --debug-dump=info " + elf + " > /dev/null 2>&1").c_str()); });
    bench::Report("ref_readelf_debug_dump_info_large", readelf * 1e3, "ms");
    bench::Report("symbols_debug_load_vs_readelf", full / readelf, "ratio");
    double gdb = Best(2, [&] {
        std::system(
            ("gdb-multiarch -batch -nx -readnow -ex 'info functions ^main$' " + elf + " > /dev/null 2>&1").c_str());
    });
    bench::Report("ref_gdb_readnow_large", gdb * 1e3, "ms");
    bench::Report("symbols_debug_load_vs_gdb", full / gdb, "ratio");

    return 0;
}

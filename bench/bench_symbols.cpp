// Opening the large generated programs (C at -O0, the same at -O2, C++ at -O2).
//
// The figures that compare: the whole open as a whole process (this program started with "open <file>":
// the symbol model's load of the file, then exit) against gdb-multiarch reading the same file with full
// symbol tables (-batch -readnow) and, for context, with its default lazy reading (-batch), each measured
// from outside alike: wall time and peak resident memory. The runs are paired: each round runs the three
// processes one after another (in a rotating order), and a ratio is ours divided by gdb's of the same
// round. This is repeated with all CPUs and with two, and with transparent huge pages available and not.
//
// The figures that do not compare (where the time goes): each load step of the ELF layer and of the
// symbol model with the peak after it, and the type texts composed and cached, each in a child process.
//
// Usage: tavrin_bench_symbols [--rounds N] [--programs a,b] [--cpus 0,2] [--thp on,off] [--no-detail]
//        tavrin_bench_symbols open <file>    one whole open (what the comparison runs)
//        tavrin_bench_symbols model <file>   the whole open in this process, step by step (for profilers)
// --cpus lists the CPU counts to run with (0: all the CPUs this process may use).
#include "bench.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

int Quiet(const ELF_ERROR_INFO*) { return 0; }

double Seconds(const std::function<void()>& fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
    const std::string p = "symbols_elf_layer_" + label + "_";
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
    const int funcs = ELF_GetNumFuncs();
    double close = Seconds([&] { ELF_Close(ctx); });
    bench::Report((p + "functions").c_str(), funcs, "count");
    bench::Report((p + "tables").c_str(), tables * 1e3, "ms");
    bench::Report((p + "tables_peak_growth").c_str(), Growth(base, afterTables), "kB");
    bench::Report((p + "debug_load").c_str(), load * 1e3, "ms");
    for (const auto& [step, ms] : s_stepMs)
        bench::Report((p + "debug_load_step_" + step).c_str(), double(ms), "ms");
    bench::Report((p + "debug_load_peak_growth").c_str(), Growth(afterTables, afterLoad), "kB");
    bench::Report((p + "close").c_str(), close * 1e3, "ms");
}

// The whole open through the symbol model (ELF tables, debug-information load and the twelve load steps):
// the time and the process peak after each step, read when the step's message arrives.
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
    const std::string p = "symbols_model_steps_" + label + "_";
    const long base = PeakKb();
    ELF_InstAlign = 2; // as the ARM core sets it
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

// Type texts of every function, global variable and type: composed once, then read from the cache.
void ProfileTypeTexts(const std::string& label, const std::string& elf)
{
    ELF_OnError = Quiet;
    ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
    if (!ctx)
        return;
    int texts = 0;
    auto all = [&] {
        texts = 0;
        for (Dwarf_Die (*list)(int) : {ELF_GetFuncDie, ELF_GetGlobalVarDie, ELF_GetTypeDie})
            for (int i = 0; Dwarf_Die die = list(i); ++i, ++texts)
                ELF_GetDeclText(die);
    };
    const double cold = Seconds(all);
    const double cached = Seconds(all);
    ELF_Close(ctx);
    bench::Report(("symbols_type_texts_" + label + "_count").c_str(), texts, "count");
    bench::Report(("symbols_type_texts_" + label + "_compose").c_str(), cold * 1e3, "ms");
    bench::Report(("symbols_type_texts_" + label + "_cached").c_str(), cached * 1e3, "ms");
}

// Each in its own process, so that one file's peak does not hide the next one's.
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

// The whole open as the comparison runs it: the symbol model loads the file in this (fresh) process,
// which then ends as gdb's batch mode does, without releasing what it built.
int OpenOnly(const std::string& elf)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ELF_InstAlign = 2;
    const int result = ELFAPI_Init(QString::fromStdString(elf));
    std::printf("functions %d\n", ELF_GetNumFuncs());
    std::fflush(stdout);
    std::_Exit(result == 0 ? 0 : 1);
}

struct Options
{
    int rounds = 5;
    std::vector<std::string> programs = {"large", "large-O2", "large-cpp"};
    std::vector<int> cpus = {0, 2};
    std::vector<bool> noHugePages = {false, true};
    bool detail = true;
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--rounds" && hasValue) {
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--programs" && hasValue) {
            o.programs = bench::SplitList(argv[++i]);
        } else if (a == "--cpus" && hasValue) {
            o.cpus.clear();
            for (const std::string& c : bench::SplitList(argv[++i]))
                o.cpus.push_back(std::atoi(c.c_str()));
        } else if (a == "--thp" && hasValue) {
            o.noHugePages.clear();
            for (const std::string& t : bench::SplitList(argv[++i]))
                o.noHugePages.push_back(t == "off");
        } else if (a == "--no-detail") {
            o.detail = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The paired comparison of one program under one set of limits.
void CompareWholeOpen(const std::string& label, const std::string& elf, const bench::Limits& limits, int rounds)
{
    const std::vector<std::string> runs[3] = {
        {bench::SelfPath(), "open", elf},
        {"gdb-multiarch", "-batch", "-nx", "-readnow", elf},
        {"gdb-multiarch", "-batch", "-nx", elf},
    };
    std::vector<double> time[3], peak[3], timeRatio[2], peakRatio[2];
    for (int round = 0; round < rounds; ++round) {
        bench::ProcessResult r[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            r[which] = bench::RunProcess(runs[which], limits);
        }
        if (!r[0].ok || !r[1].ok || !r[2].ok) {
            std::fprintf(stderr, "whole open of %s: a process failed (ours %d, gdb -readnow %d, gdb %d)\n", elf.c_str(),
                         r[0].ok, r[1].ok, r[2].ok);
            return;
        }
        for (int k = 0; k < 3; ++k) {
            time[k].push_back(r[k].seconds * 1e3);
            peak[k].push_back(double(r[k].peakKb));
        }
        for (int k = 0; k < 2; ++k) {
            timeRatio[k].push_back(r[0].seconds / r[k + 1].seconds);
            peakRatio[k].push_back(double(r[0].peakKb) / double(r[k + 1].peakKb));
        }
    }
    const std::string tag = label + "_" + bench::LimitsLabel(limits);
    bench::ReportSpread("symbols_whole_open_" + tag + "_time", time[0], "ms");
    bench::ReportSpread("symbols_whole_open_" + tag + "_peak", peak[0], "kB");
    bench::ReportSpread("ref_gdb_readnow_" + tag + "_time", time[1], "ms");
    bench::ReportSpread("ref_gdb_readnow_" + tag + "_peak", peak[1], "kB");
    bench::ReportSpread("ref_gdb_lazy_" + tag + "_time", time[2], "ms");
    bench::ReportSpread("ref_gdb_lazy_" + tag + "_peak", peak[2], "kB");
    bench::ReportSpread("symbols_whole_open_" + tag + "_time_vs_gdb_readnow", timeRatio[0], "ratio");
    bench::ReportSpread("symbols_whole_open_" + tag + "_peak_vs_gdb_readnow", peakRatio[0], "ratio");
    bench::ReportSpread("symbols_whole_open_" + tag + "_time_vs_gdb_lazy", timeRatio[1], "ratio");
    bench::ReportSpread("symbols_whole_open_" + tag + "_peak_vs_gdb_lazy", peakRatio[1], "ratio");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "open")
        return OpenOnly(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "model") {
        ProfileModel("model", argv[2]);
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;

    const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/firmware/";
    std::vector<std::string> programs;
    for (const std::string& p : options.programs) {
        if (bench::FileExists(dir + p + ".elf"))
            programs.push_back(p);
        else
            std::fprintf(stderr, "%s.elf missing: build the target tavrin_bench_programs (run_benchmarks does)\n",
                         p.c_str());
    }
    bench::Report("symbols_cpus_allowed", bench::AllowedCpus(), "count");

    // Children are forked from this process while it is still small: a child's peak counts what it shares
    // with its parent until its exec.
    if (options.detail) {
        for (const std::string& p : programs) {
            InChild([&] { ProfileOurs(p, dir + p + ".elf"); });
            InChild([&] { ProfileModel(p, dir + p + ".elf"); });
            InChild([&] { ProfileTypeTexts(p, dir + p + ".elf"); });
        }
    }
    for (const std::string& p : programs)
        for (int cpus : options.cpus)
            for (bool noHugePages : options.noHugePages)
                CompareWholeOpen(p, dir + p + ".elf", {cpus, noHugePages}, options.rounds);
    return programs.size() == options.programs.size() ? 0 : 1;
}

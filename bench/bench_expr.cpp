// Expression evaluation and symbol values: 200 typical watch expressions over the demo program with its
// memory in the target data cache (as after a halt), evaluated the first time (parse, tree, evaluation)
// and again (what every halt costs); the value texts of the 200 watched symbols after a halt, their bytes
// read again from the cache; and the children of a 5,000-member structure. gdb-multiarch printing the
// same expressions from the same program file is the reference, timed inside gdb: its first prints and its
// prints again in one run. Each round is a fresh process of ours (`--round watch|wide`, which times its own
// first evaluation) and one of gdb, in turns; the ratios of each round are given.
#include "bench.h"
#include "bench_gdb.h"
#include "elf_image.h"

#include "device/datacache.h"
#include "device/datamanager.h"
#include "expr/expression.h"
#include "expr/exprtarget.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A halted target whose memory the data cache holds in full: nothing is read from a device.
class CCachedDevice : public CNullDataManagerDevice
{
public:
    bool IsConnected() override { return true; }
    bool IsHalted() override { return true; }
};

class CCachedTarget : public IExprTarget
{
public:
    bool IsConnected() override { return true; }
    bool IsHalted() override { return true; }
    int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char* zone, U8* value) override
    {
        DATA_SYM_LOC l;
        std::memcpy(&l, &loc, sizeof l);
        return CDeviceDataManager::Instance()->ReadSymData(&l, size, zone, value);
    }
};

// Puts a program's loadable segments at their run addresses into the data cache (.bss as zeros).
bool CacheProgram(const std::string& path)
{
    ElfImage image;
    if (!image.Load(path))
        return false;
    for (const ElfRunBlock& b : image.runBlocks)
        DATACACHE_WriteByName(nullptr, b.addr, U32(b.data.size()), b.data.data(), nullptr);
    return true;
}

// 200 expressions of the kinds a watch window holds: variables, members, elements, pointers followed,
// and small computations over them.
QStringList WatchExpressions()
{
    QStringList e = {"g_counter",
                     "g_ticks",
                     "g_origin.x",
                     "g_origin.y",
                     "g_color",
                     "g_wide",
                     "g_float",
                     "g_double",
                     "g_last_checksum",
                     "g_operation",
                     "g_list",
                     "g_list->value",
                     "g_list->next->value",
                     "g_list->next->next->value",
                     "g_flags.enabled",
                     "g_flags.mode",
                     "g_flags.level",
                     "g_flags.offset",
                     "g_origin.x - g_origin.y",
                     "g_double * 2"};
    for (int i = 0; i < 8; ++i) {
        e << QStringLiteral("g_table[%1]").arg(i) << QStringLiteral("&g_table[%1]").arg(i)
          << QStringLiteral("g_table[%1] + g_table[%2]").arg(i).arg((i + 1) % 8);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            e << QStringLiteral("g_matrix[%1][%2]").arg(r).arg(c)
              << QStringLiteral("g_matrix[%1][%2] << 1").arg(r).arg(c);
    for (int i = 0; i < 3; ++i)
        for (const char* m :
             {"kind", "color", "origin.x", "origin.y", "u.radius", "u.size.width", "u.size.height", "name[0]"})
            e << QStringLiteral("g_shapes[%1].%2").arg(i).arg(QLatin1String(m));
    for (int i = 0; i < 4; ++i)
        e << QStringLiteral("g_nodes[%1].value").arg(i) << QStringLiteral("g_nodes[%1].next").arg(i)
          << QStringLiteral("(g_list + %1)->value").arg(i);
    for (int i = 0; i < 32 && e.size() < 184; ++i)
        e << QStringLiteral("g_message[%1]").arg(i);
    for (int i = 0; e.size() < 200; ++i)
        e << QStringLiteral("g_flags.level == %1").arg(i);
    return e;
}

// gdb-multiarch's script printing the expressions from the program file, timed inside gdb: the first prints
// ("FIRST ms"), then the mean of rounds more ("AGAIN ms"). Every print runs, also after one that fails (.bss has
// no bytes in the file).
std::string GdbScript(const QStringList& exprs, int rounds)
{
    std::string script = "set pagination off\nset print elements 0\npython\nimport time\nexprs = [";
    for (const QString& x : exprs)
        script += "'" + x.toStdString() + "',";
    script += "]\ndef once():\n    for e in exprs:\n        try:\n"
              "            gdb.execute('print ' + e, to_string=True)\n        except gdb.error:\n            pass\n"
              "t = time.monotonic()\nonce()\nprint('FIRST %f' % ((time.monotonic() - t) * 1000.0))\n"
              "t = time.monotonic()\nfor r in range(" +
              std::to_string(rounds) +
              "):\n    once()\n"
              "print('AGAIN %f' % ((time.monotonic() - t) * 1000.0 / " +
              std::to_string(rounds) + "))\nend\n";
    return script;
}

// The "NAME value" lines of a process's output.
std::map<std::string, double> Figures(const std::string& out)
{
    std::map<std::string, double> figures;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        char name[128];
        double value = 0;
        if (std::sscanf(line.c_str(), "%127s %lf", name, &value) == 2)
            figures[name] = value;
    }
    return figures;
}

// A figure of each round, -1 where a round did not give it.
std::vector<double> Column(const std::vector<std::map<std::string, double>>& rounds, const char* name)
{
    std::vector<double> values;
    for (const auto& r : rounds) {
        const auto it = r.find(name);
        values.push_back(it == r.end() ? -1 : it->second);
    }
    return values;
}

// The figures of one round of ours in this process: the watch expressions on the demo program.
int RoundWatch()
{
    const std::string demo = std::string(TAVRIN_BINARY_DIR) + "/firmware/demo.elf";
    if (ELFAPI_Init(QString::fromStdString(demo)) != 0 || !CacheProgram(demo)) {
        std::fprintf(stderr, "cannot load %s\n", demo.c_str());
        return 1;
    }
    const QStringList texts = WatchExpressions();
    long bytes = 0;
    // The first evaluation: parse, tree, operand look-ups, reads.
    std::vector<CExpression> exprs;
    exprs.reserve(size_t(texts.size()));
    const double first = Seconds([&] {
        for (const QString& t : texts) {
            exprs.emplace_back(t);
            bytes += exprs.back().Evaluate(EVAL_SCOPE());
        }
    });
    // Again, as after every halt.
    const double again = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            for (CExpression& e : exprs)
                bytes += e.Evaluate(EVAL_SCOPE());
    });
    // The value texts of the watched symbols after a halt: their bytes read again from the cache.
    std::vector<CSymbol> watched;
    for (const CExpression& e : exprs)
        watched.push_back(e.GetResult().Detached());
    long chars = 0;
    const double texts200 = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            for (CSymbol& s : watched) {
                s.ClearData();
                const U32 size = s.GetSize();
                if (size && size <= 8)
                    s.ReadData(s.GetAddr(), int(size), int(size), CTokenInfo());
                chars += s.GetValueText(DISPLAY_FORMAT_DEFAULT, true).size();
            }
    });
    std::printf("FIRST %f\nAGAIN %f\nTEXTS %f\n", first * 1e3, again * 1e3, texts200 * 1e3);
    bench::DoNotOptimize(bytes);
    bench::DoNotOptimize(chars);
    exprs.clear();
    watched.clear();
    ELFAPI_Deinit();
    return 0;
}

// The children of a structure of 5,000 members, each with its value text, the member limit raised to show them
// all: built the first time, and their values read again after a halt.
int RoundWide()
{
    const std::string values = std::string(TAVRIN_BINARY_DIR) + "/firmware/values-dwarf5.elf";
    if (ELFAPI_Init(QString::fromStdString(values)) != 0 || !CacheProgram(values)) {
        std::fprintf(stderr, "cannot load %s\n", values.c_str());
        return 1;
    }
    SysVars::SetValue(SysVars::GetRow(PREF_MAX_SYMBOL_MEMBERS), 5000, false);
    long bytes = 0, chars = 0;
    CSymbol wide = EvaluateExpression(QStringLiteral("g_wide5000"), EVAL_SCOPE());
    const int members = wide.GetNumMembers();
    auto readValues = [&] {
        for (int i = 0; i < members; ++i) {
            CSymbol& m = wide.GetChild(i);
            m.ReadData(m.GetAddr(), 1, 1, CTokenInfo());
            chars += m.GetValueText(DISPLAY_FORMAT_DEFAULT, true).size();
        }
    };
    const double build = Seconds([&] {
        for (int i = 0; i < members; ++i)
            bytes += wide.GetChild(i).GetChildIndex();
    });
    const double withValues = Seconds(readValues);
    // After a halt: the children stay, their bytes are read again.
    double again = 1e9;
    for (int round = 0; round < 5; ++round) {
        wide.ClearData();
        again = std::min(again, Seconds(readValues));
    }
    std::printf("MEMBERS %d\nFIRST %f\nAGAIN %f\n", members, (build + withValues) * 1e3, again * 1e3);
    bench::DoNotOptimize(bytes);
    bench::DoNotOptimize(chars);
    ELFAPI_Deinit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(QuietQt);
    ELF_InstAlign = 2;
    for (int i = 0; i < 88; ++i)
        if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
            SysVars::ResetToDefault(i);
    static CCachedDevice device;
    static CCachedTarget target;
    CDeviceDataManager::SetDevice(&device);
    EXPR_SetTarget(&target);
    if (argc == 3 && std::strcmp(argv[1], "--round") == 0)
        return std::strcmp(argv[2], "wide") == 0 ? RoundWide() : RoundWatch();

    constexpr int ROUNDS = 5;
    const std::string demo = std::string(TAVRIN_BINARY_DIR) + "/firmware/demo.elf";
    const std::string values = std::string(TAVRIN_BINARY_DIR) + "/firmware/values-dwarf5.elf";
    QTemporaryDir dir;
    const std::string watchScript = dir.filePath(QStringLiteral("watch.gdb")).toStdString();
    const std::string wideScript = dir.filePath(QStringLiteral("wide.gdb")).toStdString();
    std::ofstream(watchScript) << GdbScript(WatchExpressions(), 10);
    std::ofstream(wideScript) << GdbScript({QStringLiteral("g_wide5000")}, 5);
    // Ours and gdb's in turns, each first every other round.
    auto rounds = [&](const char* kind, const std::string& script, const std::string& elf,
                      std::vector<std::map<std::string, double>>* ours,
                      std::vector<std::map<std::string, double>>* theirs) {
        const std::vector<std::string> runs[2] = {
            {bench::SelfPath(), "--round", kind},
            {"gdb-multiarch", "-batch", "-nx", "-x", script, elf},
        };
        for (int round = 0; round < ROUNDS; ++round)
            for (int k = 0; k < 2; ++k) {
                const int which = (round + k) % 2;
                const bench::ProcessResult r = bench::RunProcess(runs[which], bench::Limits{}, true);
                (which == 0 ? ours : theirs)->push_back(r.ok ? Figures(r.out) : std::map<std::string, double>());
            }
    };
    const double loadBefore = bench::LoadAverage();
    std::vector<std::map<std::string, double>> watchOurs, watchGdb, wideOurs, wideGdb;
    rounds("watch", watchScript, demo, &watchOurs, &watchGdb);
    rounds("wide", wideScript, values, &wideOurs, &wideGdb);
    const double loadAfter = bench::LoadAverage();

    const std::vector<double> first = Column(watchOurs, "FIRST"), again = Column(watchOurs, "AGAIN"),
                              texts = Column(watchOurs, "TEXTS"), gdbFirst = Column(watchGdb, "FIRST"),
                              gdbAgain = Column(watchGdb, "AGAIN");
    bench::ReportSpread("expr_first_evaluation_200", first, "ms");
    bench::ReportSpread("expr_reevaluation_200", again, "ms");
    std::vector<double> perSecond;
    for (double ms : again)
        if (ms > 0)
            perSecond.push_back(200 / (ms / 1e3));
    bench::ReportSpread("expr_evaluations_per_second", perSecond, "1/s");
    bench::ReportSpread("expr_value_texts_200", texts, "ms");
    bench::ReportSpread("expr_gdb_first_print_200", gdbFirst, "ms");
    bench::ReportSpread("expr_gdb_print_again_200", gdbAgain, "ms");
    // Ours over gdb's: below 1 is faster than gdb.
    bench::ReportRatios("expr_first_evaluation_ratio_to_gdb", bench::Ratios(first, gdbFirst));
    bench::ReportRatios("expr_reevaluation_ratio_to_gdb", bench::Ratios(again, gdbAgain));
    bench::ReportRatios("expr_value_texts_ratio_to_gdb", bench::Ratios(texts, gdbAgain));

    const std::vector<double> wideFirst = Column(wideOurs, "FIRST"), wideAgain = Column(wideOurs, "AGAIN"),
                              gdbWideFirst = Column(wideGdb, "FIRST"), gdbWideAgain = Column(wideGdb, "AGAIN");
    bench::Report("expr_children_5000_members", wideOurs.empty() ? 0 : Column(wideOurs, "MEMBERS").front(), "members");
    bench::ReportSpread("expr_children_5000_with_values", wideFirst, "ms");
    bench::ReportSpread("expr_children_5000_values_again", wideAgain, "ms");
    bench::ReportSpread("expr_gdb_first_print_5000_members", gdbWideFirst, "ms");
    bench::ReportSpread("expr_gdb_print_again_5000_members", gdbWideAgain, "ms");
    bench::ReportRatios("expr_children_5000_ratio_to_gdb", bench::Ratios(wideFirst, gdbWideFirst));
    bench::ReportRatios("expr_children_5000_values_again_ratio_to_gdb", bench::Ratios(wideAgain, gdbWideAgain));
    bench::Report("expr_load_average_before", loadBefore, "");
    bench::Report("expr_load_average_after", loadAfter, "");
    return 0;
}

// Expression evaluation and symbol values: 200 typical watch expressions over the demo program with its
// memory in the target data cache (as after a halt), evaluated the first time (parse, tree, evaluation)
// and again (what every halt costs); the value texts of the 200 watched symbols after a halt, their bytes
// read again from the cache; and the children of a 5,000-member structure. gdb-multiarch printing the
// same expressions from the same program file is the reference: its run with the prints less its run
// without them, the minimum of several runs.
#include "bench.h"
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
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// gdb-multiarch printing the expressions from the program file, less its run without them, divided by
// the rounds of prints in the run (several, so that the prints outweigh the noise of starting gdb); the
// minimum of five runs each. Negative when gdb cannot be run or the difference is lost in the noise.
double GdbSeconds(const std::string& elf, const QStringList& exprs, int rounds)
{
    QTemporaryFile script;
    QTemporaryFile empty;
    if (!script.open() || !empty.open())
        return -1;
    // Every print, also after one that fails (.bss has no bytes in the file).
    script.write("set pagination off\nset print elements 0\npython\nfor r in range(" + QByteArray::number(rounds) +
                 "):\n  for e in [");
    for (const QString& x : exprs)
        script.write(("'" + x + "',").toUtf8());
    script.write("]:\n    try:\n      gdb.execute('print ' + e, to_string=True)\n    except gdb.error:\n"
                 "      pass\nend\n");
    script.flush();
    empty.write("set pagination off\npython\nfor r in range(0):\n  pass\nend\n");
    empty.flush();
    auto run = [&](const QString& file) {
        const std::string cmd = "gdb-multiarch -batch -nx -x " + file.toStdString() + " " + elf + " > /dev/null 2>&1";
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            int rc = 0;
            const double s = Seconds([&] { rc = std::system(cmd.c_str()); });
            if (rc != 0)
                return -1.0;
            best = std::min(best, s);
        }
        return best;
    };
    const double with = run(script.fileName()), without = run(empty.fileName());
    return with < 0 || without < 0 || with <= without ? -1 : (with - without) / rounds;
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

    const std::string demo = std::string(TAVRIN_BINARY_DIR) + "/firmware/demo.elf";
    if (ELFAPI_Init(QString::fromStdString(demo)) != 0 || !CacheProgram(demo)) {
        std::fprintf(stderr, "cannot load %s\n", demo.c_str());
        return 1;
    }
    const QStringList texts = WatchExpressions();
    const double n = double(texts.size());
    long bytes = 0;

    // The first evaluation: parse, tree, operand look-ups, reads.
    std::vector<CExpression> exprs;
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
    bench::Report("expr_first_evaluation_200", first * 1e3, "ms");
    bench::Report("expr_reevaluation_200", again * 1e3, "ms");
    bench::Report("expr_evaluations_per_second", n / again, "1/s");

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
    bench::Report("expr_value_texts_200", texts200 * 1e3, "ms");

    // gdb's first prints against the first evaluation, its repeated prints against the evaluation again.
    const double gdbFirst = GdbSeconds(demo, texts, 1), gdbAgain = GdbSeconds(demo, texts, 10);
    if (gdbFirst > 0) {
        bench::Report("expr_gdb_first_print_200", gdbFirst * 1e3, "ms");
        bench::Report("expr_first_evaluation_vs_gdb", gdbFirst / first, "x");
    }
    if (gdbAgain > 0) {
        bench::Report("expr_gdb_print_again_200", gdbAgain * 1e3, "ms");
        bench::Report("expr_reevaluation_vs_gdb", gdbAgain / again, "x");
        bench::Report("expr_value_texts_vs_gdb", gdbAgain / texts200, "x");
    }
    exprs.clear();
    watched.clear();
    ELFAPI_Deinit();

    // The children of a structure of 5,000 members, each with its value text, the member limit raised
    // to show them all.
    const std::string values = std::string(TAVRIN_BINARY_DIR) + "/firmware/values-dwarf5.elf";
    if (ELFAPI_Init(QString::fromStdString(values)) != 0 || !CacheProgram(values)) {
        std::fprintf(stderr, "cannot load %s\n", values.c_str());
        return 1;
    }
    SysVars::SetValue(SysVars::GetRow(PREF_MAX_SYMBOL_MEMBERS), 5000, false);
    double build = 1e9, withValues = 1e9, valuesAgain = 1e9;
    int members = 0;
    for (int round = 0; round < 5; ++round) {
        CSymbol::ClearCache(); // every round builds its children anew
        CSymbol wide = EvaluateExpression(QStringLiteral("g_wide5000"), EVAL_SCOPE());
        members = wide.GetNumMembers();
        auto values = [&] {
            for (int i = 0; i < members; ++i) {
                CSymbol& m = wide.GetChild(i);
                m.ReadData(m.GetAddr(), 1, 1, CTokenInfo());
                chars += m.GetValueText(DISPLAY_FORMAT_DEFAULT, true).size();
            }
        };
        build = std::min(build, Seconds([&] {
                             for (int i = 0; i < members; ++i)
                                 bytes += wide.GetChild(i).GetChildIndex();
                         }));
        withValues = std::min(withValues, Seconds(values));
        // After a halt: the children stay, their bytes are read again.
        wide.ClearData();
        valuesAgain = std::min(valuesAgain, Seconds(values));
    }
    bench::Report("expr_children_5000_build", build * 1e3, "ms");
    bench::Report("expr_children_5000_with_values", (build + withValues) * 1e3, "ms");
    bench::Report("expr_children_5000_values_again", valuesAgain * 1e3, "ms");
    const double gdbWideFirst = GdbSeconds(values, {QStringLiteral("g_wide5000")}, 1);
    const double gdbWideAgain = GdbSeconds(values, {QStringLiteral("g_wide5000")}, 5);
    if (gdbWideFirst > 0) {
        bench::Report("expr_gdb_first_print_5000_members", gdbWideFirst * 1e3, "ms");
        bench::Report("expr_children_5000_vs_gdb", gdbWideFirst / (build + withValues), "x");
    }
    if (gdbWideAgain > 0) {
        bench::Report("expr_gdb_print_again_5000_members", gdbWideAgain * 1e3, "ms");
        bench::Report("expr_children_5000_values_again_vs_gdb", gdbWideAgain / valuesAgain, "x");
    }
    bench::DoNotOptimize(bytes);
    bench::DoNotOptimize(chars);
    bench::DoNotOptimize(members);
    ELFAPI_Deinit();
    return 0;
}

// Expressions over the test programs halted in QEMU, beside gdb-multiarch's print of the same expressions
// at the same halt: gdb runs the program in its own QEMU to a breakpoint with a condition on the
// program's state, and this debugger runs its session (probe library, device, data cache, core plugin)
// to the same place in the same state.
#include "expr_test_support.h"
#include "gdb_on_qemu.h"
#include "qemu_program.h"

#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>

using namespace devtest;

namespace {

const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

// "file:line" of the first line of a firmware source that contains the text.
std::string SourceLine(const std::string& file, const char* text)
{
    QFile f(QString::fromStdString(std::string(TAVRIN_SOURCE_DIR) + "/tests/firmware/" + file));
    if (!f.open(QIODevice::ReadOnly))
        return std::string();
    int line = 0;
    while (!f.atEnd()) {
        ++line;
        if (f.readLine().contains(text))
            return file.substr(file.rfind('/') + 1) + ":" + std::to_string(line);
    }
    return std::string();
}

// What gdb printed for an expression: its text, its text in hexadecimal, or its error.
struct GdbValue
{
    bool Error = false;
    QString Text;
    QString Hex;
    int Size = -1; // the size of the value's type
};

struct GdbHalt
{
    U32 Pc = 0;
    QMap<QString, GdbValue> Values;
};

// gdb-multiarch halted at the breakpoint prints every expression plainly and with /x.
GdbHalt GdbPrint(const std::string& elf, const std::string& where, const QStringList& exprs)
{
    std::string body = "set print elements 0\nbreak " + where + "\ncontinue\ndelete\n";
    body += "python\nprint('PC %d' % gdb.selected_frame().pc())\nexprs = [";
    for (const QString& e : exprs)
        body += "'" + e.toStdString() + "',";
    body += "]\nfor e in exprs:\n    try:\n        v = gdb.parse_and_eval(e)\n"
            "        print('VAL|%s|%s|%s|%d' % (e, str(v).replace('\\n', ' '), v.format_string(format='x')"
            ".replace('\\n', ' '), v.type.sizeof))\n"
            "    except Exception as x:\n        print('ERR|%s|%s' % (e, str(x).replace('\\n', ' ')))\nend\n";
    GdbHalt halt;
    for (int attempt = 0; attempt < 5 && halt.Pc == 0; ++attempt) {
        for (const std::string& text : RunGdbOnQemu(elf, body)) {
            const QString line = QString::fromStdString(text).trimmed();
            if (line.startsWith(QLatin1String("PC "))) {
                halt.Pc = line.mid(3).toUInt();
                continue;
            }
            const QStringList parts = line.split(QLatin1Char('|'));
            if (parts.size() >= 3 && parts[0] == QLatin1String("ERR"))
                halt.Values.insert(parts[1], GdbValue{true, parts[2], QString()});
            else if (parts.size() >= 5 && parts[0] == QLatin1String("VAL"))
                halt.Values.insert(parts[1], GdbValue{false, parts[2], parts[3], parts[4].toInt()});
        }
    }
    return halt;
}

class ExprQemu : public QemuProgramTest
{
protected:
    void SetUp() override
    {
        QemuProgramTest::SetUp();
        exprtest::ResetPreferences();
    }
    void TearDown() override
    {
        EXPR_UnregisterServices();
        QemuProgramTest::TearDown();
    }

    // Starts the program's session and registers this layer's services over the device.
    void Start(const std::string& program)
    {
        ELF_InstAlign = 2;
        QemuProgramTest::Start(program);
        if (HasFatalFailure())
            return;
        CDeviceDataManager::Instance();
        EXPR_RegisterServices();
    }

    // Runs to pc until the condition holds, read with this layer's own evaluator.
    void RunUntil(U32 pc, const QString& condition)
    {
        QString last;
        for (int round = 0; round < 60; ++round) {
            RunTo(pc);
            if (HasFatalFailure())
                return;
            Drain();
            CExpression e(condition);
            const int r = e.Evaluate(EVAL_SCOPE());
            if (r > 0 && e.GetResult().GetValueU64(nullptr, true) == 1)
                return;
            last = QStringLiteral("%1 %2 %3").arg(r).arg(e.GetErrorText()).arg(e.GetResult().GetValueText(0, false));
        }
        FAIL() << "the state of gdb's halt was not reached: " << condition.toStdString() << " (" << last.toStdString()
               << ")";
    }

    // Halts where gdb halts and compares every expression with gdb's print. A breakpoint that is hit
    // many times before the wanted state is approached through a function that runs once per pass of the
    // program's loop (its entry, until the approach condition holds).
    void Compare(const std::string& program, const std::string& where, const QString& condition,
                 const QStringList& exprs, const char* approach = nullptr, const QString& approachCondition = QString())
    {
        ASSERT_FALSE(where.empty());
        const GdbHalt gdb = GdbPrint(exprtest::Firmware(program), where + " if " + condition.toStdString(), exprs);
        ASSERT_NE(gdb.Pc, 0u) << "gdb-multiarch did not halt at " << where;
        Start(program);
        if (HasFatalFailure())
            return;
        if (approach) {
            const ELF_SYM_HANDLE f =
                ELFAPI_FindSymsByName(QString::fromLatin1(approach), true, false, false, false, false).value(0);
            ASSERT_NE(f, 0u) << approach;
            RunUntil(U32(ELFAPI_GetSymAddr(f, 0)), approachCondition);
            if (HasFatalFailure())
                return;
        }
        RunUntil(gdb.Pc, condition);
        if (HasFatalFailure())
            return;
        for (const QString& text : exprs) {
            SCOPED_TRACE(program + " at " + where + ": " + text.toStdString());
            ASSERT_TRUE(gdb.Values.contains(text)) << "gdb printed nothing for it";
            const GdbValue& g = gdb.Values[text];
            CExpression e(text);
            const int r = e.Evaluate(EVAL_SCOPE());
            const CSymbol& s = e.GetResult();
            if (g.Error || g.Text.contains(QLatin1String("<optimized out>"))) {
                // Where gdb has no value, neither has this debugger: an error, or a symbol without value bytes
                // (a variable without a location at the PC).
                EXPECT_LE(r, 0) << "gdb: " << g.Text.toStdString()
                                << "; ours: " << s.GetValueText(0, false).toStdString();
                if (r == 0) {
                    EXPECT_TRUE(s.GetValueText(DISPLAY_FORMAT_DEC, false).isEmpty());
                }
                continue;
            }
            ASSERT_GT(r, 0) << e.GetErrorText().toStdString() << "; gdb: " << g.Text.toStdString();
            // Sizes follow C: a result is as wide as its type.
            if (g.Size >= 0 && !ELFAPI_IsFunc(s.GetHandle())) {
                EXPECT_EQ(int(s.GetSize()), g.Size) << "gdb: " << g.Text.toStdString();
            }
            static const QRegularExpression reference(QStringLiteral("^@(0x[0-9a-f]+)"));
            if (const QRegularExpressionMatch m = reference.match(g.Text); m.hasMatch()) {
                // A reference: where it refers (its value in arithmetic is listed as an expression of its own).
                ASSERT_TRUE(s.IsReference()) << s.GetTypeText().toStdString();
                EXPECT_EQ(s.GetValueU64(nullptr, false), m.captured(1).toULongLong(nullptr, 16));
                continue;
            }
            if (g.Text.startsWith(QLatin1Char('{'))) {
                // An aggregate: its members are compared as expressions of their own.
                EXPECT_TRUE(s.GetKind() == SYM_KIND_STRUCT || s.GetKind() == SYM_KIND_CLASS ||
                            s.GetKind() == SYM_KIND_UNION)
                    << s.GetTypeText().toStdString();
                continue;
            }
            if (g.Text.startsWith(QLatin1Char('"')) && s.IsArray()) {
                // The characters up to the first zero, quoted; gdb goes on with the zeros.
                const QString ours = s.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
                ASSERT_TRUE(ours.endsWith(QLatin1Char('"'))) << ours.toStdString();
                EXPECT_TRUE(g.Text.startsWith(ours.chopped(1)))
                    << ours.toStdString() << " gdb: " << g.Text.toStdString();
                continue;
            }
            if (s.GetKind() == 135 || s.GetKind() == 6) {
                bool ok = false;
                const double d = g.Text.toDouble(&ok);
                ASSERT_TRUE(ok) << g.Text.toStdString();
                EXPECT_NEAR(s.GetValueDouble(nullptr), d, std::fabs(d) * 1e-6);
                continue;
            }
            // A plain number is compared as a number (results of operators are 8 bytes wide here, of
            // their C type in gdb), anything else by its bits in hexadecimal.
            bool ok = false;
            const I64 value = s.GetIntegerValue(&ok);
            ASSERT_TRUE(ok);
            static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
            static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z_0-9:]*$"));
            const QString ours = s.GetValueText(DISPLAY_FORMAT_DEC, false);
            if (number.match(g.Text).hasMatch()) {
                EXPECT_EQ(value, g.Text.startsWith(QLatin1Char('-')) ? g.Text.toLongLong() : I64(g.Text.toULongLong()));
                if (s.GetEnumNames().isEmpty()) {
                    EXPECT_EQ(ours, g.Text);
                }
                continue;
            }
            const int bits = int(s.GetSize()) * 8;
            const U64 v = bits < 64 ? U64(value) & ((1ull << bits) - 1) : U64(value);
            const QString hex = g.Hex.section(QLatin1Char(' '), 0, 0);
            EXPECT_EQ(v, hex.toULongLong(nullptr, 16)) << "gdb: " << g.Text.toStdString() << " " << g.Hex.toStdString();
            // An enumerator by its name.
            if (name.match(g.Text).hasMatch() && !s.GetEnumNames().isEmpty()) {
                EXPECT_TRUE(ours.startsWith(g.Text.section(QStringLiteral("::"), -1) + QLatin1Char(' ')))
                    << ours.toStdString() << " gdb: " << g.Text.toStdString();
            }
        }
    }
};

const QStringList kDemoGlobals = {
    QStringLiteral("g_counter"),
    QStringLiteral("g_origin.x"),
    QStringLiteral("g_origin.y"),
    QStringLiteral("g_table[5]"),
    QStringLiteral("g_matrix[2][3]"),
    QStringLiteral("g_flags.enabled"),
    QStringLiteral("g_flags.mode"),
    QStringLiteral("g_flags.level"),
    QStringLiteral("g_flags.offset"),
    QStringLiteral("g_shapes[1].origin.x"),
    QStringLiteral("g_shapes[1].u.radius"),
    QStringLiteral("g_shapes[2].u.size.width"),
    QStringLiteral("g_shapes[2].u.size.height"),
    QStringLiteral("g_shapes[0].name[1]"),
    QStringLiteral("g_shapes[1].kind"),
    QStringLiteral("g_color"),
    QStringLiteral("g_list"),
    QStringLiteral("g_list->next->value"),
    QStringLiteral("g_nodes[2].next"),
    QStringLiteral("g_nodes[3].next"),
    QStringLiteral("g_operation"),
    QStringLiteral("g_wide"),
    QStringLiteral("g_float"),
    QStringLiteral("g_double"),
    QStringLiteral("g_message[1]"),
    QStringLiteral("s_moves"),
    QStringLiteral("&g_table[3]"),
    QStringLiteral("g_list + 1"),
    QStringLiteral("(g_list + 1)->value"),
    QStringLiteral("*&g_origin.y"),
    QStringLiteral("g_table[1] << 3"),
    QStringLiteral("-g_origin.y"),
    QStringLiteral("g_origin.y / 2"),
    QStringLiteral("g_origin.x * g_origin.y"),
    QStringLiteral("sizeof(g_shapes)"),
    QStringLiteral("g_flags.level == 9"),
    QStringLiteral("(char)g_table[7]"),
    QStringLiteral("(short)g_origin.y"),
    QStringLiteral("(int)g_flags.level"),
    QStringLiteral("(float)g_table[7]"),
    QStringLiteral("*(unsigned short *)&g_origin.y"),
    QStringLiteral("*(int *)&g_float"),
    QStringLiteral("((struct Node *)g_list)->next->value"),
};

} // namespace

TEST_F(ExprQemu, DemoAtO0AgreesWithGdb)
{
    QStringList exprs = kDemoGlobals;
    exprs << QStringLiteral("data") << QStringLiteral("*data") << QStringLiteral("data[1]") << QStringLiteral("length")
          << QStringLiteral("sum1") << QStringLiteral("sum2") << QStringLiteral("i")
          << QStringLiteral("sum1 + sum2 * 2") << QStringLiteral("length - i") << QStringLiteral("data + i");
    Compare("demo.elf", SourceLine("demo/maths.c", "sum2 = (sum2 + sum1) % 255u;"),
            QStringLiteral("i == 3 && g_counter == 4"), exprs, "list_sum", QStringLiteral("g_counter == 4"));
}

// At -O2 the locals live in location lists and registers.
TEST_F(ExprQemu, DemoAtO2AgreesWithGdb)
{
    QStringList exprs = kDemoGlobals;
    exprs << QStringLiteral("data") << QStringLiteral("sum1") << QStringLiteral("sum2") << QStringLiteral("i")
          << QStringLiteral("sum1 + sum2")
          // The value its register had at the function's entry here (an entry value): found, as gdb finds it,
          // at the caller's call site, in the caller's frame unwound from frame 0.
          << QStringLiteral("length") << QStringLiteral("length - i");
    Compare("c-O2-dwarf5.elf", SourceLine("demo/maths.c", "sum2 = (sum2 + sum1) % 255u;"),
            QStringLiteral("g_counter == 4"), exprs, "list_sum", QStringLiteral("g_counter == 4"));
    CExpression sums(QStringLiteral("sum1 + sum2"));
    EXPECT_EQ(sums.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_TRUE(sums.IsRegisterBased());
    EXPECT_EQ(CSymbol(EvaluateExpression(QStringLiteral("sum1"), EVAL_SCOPE())).GetLocationText(false).left(1),
              QStringLiteral("R"));
    // A value computed from the frame's registers cannot be sampled from memory: register based.
    CExpression length(QStringLiteral("length"));
    EXPECT_EQ(length.Evaluate(EVAL_SCOPE()), 4);
    EXPECT_TRUE(length.IsRegisterBased());
    EXPECT_EQ(length.GetResult().GetLocationText(false), QStringLiteral("const"));
}

TEST_F(ExprQemu, CppMembersAgreeWithGdb)
{
    Compare("cpp-dwarf5.elf", SourceLine("cpp/geometry.cpp", "return width_ * height_;"),
            QStringLiteral("g_counter == 0"),
            {QStringLiteral("this"), QStringLiteral("width_"), QStringLiteral("height_"),
             QStringLiteral("this->width_"), QStringLiteral("origin_.x"), QStringLiteral("origin_.y"),
             QStringLiteral("name_"), QStringLiteral("*name_"), QStringLiteral("g_rect.width_"),
             QStringLiteral("g_square.width_"), QStringLiteral("g_circle.origin_.x"), QStringLiteral("g_shapes[2]"),
             QStringLiteral("g_ring.count_"), QStringLiteral("g_ring.items_[1]"), QStringLiteral("g_points.head_"),
             QStringLiteral("g_mode"), QStringLiteral("g_counter"), QStringLiteral("width_ * height_")});
}

TEST_F(ExprQemu, ValuesAgreeWithGdb)
{
    Compare("values-dwarf5.elf", SourceLine("expr/values.c", "return g_shadow + s_shared;"),
            QStringLiteral("g_counter == 2"),
            {QStringLiteral("g_shadow"),
             QStringLiteral("n"),
             QStringLiteral("s_shared"),
             QStringLiteral("g_small.b"),
             QStringLiteral("g_small.a"),
             QStringLiteral("g_anon.c"),
             QStringLiteral("g_anon.e"),
             QStringLiteral("g_grid[1][2]"),
             QStringLiteral("g_text16[5]"),
             QStringLiteral("g_text8[3]"),
             QStringLiteral("g_dup"),
             QStringLiteral("g_flag"),
             QStringLiteral("g_ll"),
             QStringLiteral("g_pair_ptr->y"),
             QStringLiteral("g_pair_ptr[1].x"),
             QStringLiteral("(g_pair_ptr + 1)->y"),
             QStringLiteral("g_pairs[2].x"),
             QStringLiteral("g_wide600.m511"),
             QStringLiteral("g_ll >> 1"),
             QStringLiteral("g_null")});
}

TEST_F(ExprQemu, LateBitFieldsInDwarf4AgreeWithGdb)
{
    Compare("values-dwarf4.elf", SourceLine("expr/values.c", "return g_shadow + s_shared;"),
            QStringLiteral("g_counter == 1"),
            {QStringLiteral("g_late.head"), QStringLiteral("g_late.low"), QStringLiteral("g_late.mid"),
             QStringLiteral("g_late.neg"), QStringLiteral("g_late.mid + g_late.low")});
}

// Bit fields past the first storage unit in DWARF 5, where the compiler counts their bit offset from the
// structure's start.
TEST_F(ExprQemu, LateBitFieldsInDwarf5AgreeWithGdb)
{
    Compare("values-dwarf5.elf", SourceLine("expr/values.c", "return g_shadow + s_shared;"),
            QStringLiteral("g_counter == 1"),
            {QStringLiteral("g_late.low"), QStringLiteral("g_late.mid"), QStringLiteral("g_late.neg")});
}

// ---- ordinary C and C++ in every build: -O0 and -O2, DWARF 4 and 5 ----

namespace {

// A halt of a program: where (a source line of its source), in which pass of its loop, and what is printed.
struct EVAL_HALT
{
    const char* Source;
    const char* Line;
    QStringList Exprs;
};

const EVAL_HALT kCHalts[] = {
    // Narrow unsigned operands, mixed signedness, plain char, a string, a structure behind a pointer,
    // enumerators, and the watches a new user types.
    {"evalc/evalc.c",
     "g_sink = acc + n;",
     {"n",
      "acc",
      "g_mixed.m",
      "g_mixed.m + 1",
      "g_mixed.m > 100",
      "g_mixed.c",
      "(char)0xA5",
      "g_u32 + g_s",
      "g_u32 - 1",
      "g_s < g_u32",
      "g_u8 + g_s8",
      "g_u16 * g_u16",
      "g_s64 + g_u32",
      "g_u64 + 1",
      "g_text",
      "*g_mixed_ptr",
      "g_mixed_ptr->h",
      "(*g_mixed_ptr).sh",
      "RED",
      "BLUE - GREEN",
      "g_color + 1",
      "g_table[GREEN - 3]",
      "sizeof(g_mixed)",
      "1+2+3",
      "(1+2)",
      "n*2+1",
      "g_table[1+1]",
      "g_f * 2",
      "g_mixed.bits + 0",
      "g_mixed.sbits * 2",
      "-g_mixed.u",
      "g_flex.n",
      "g_flex.data[0]",
      "sizeof(g_flex)"}},
    // At -O2: a parameter that is the value its register had at the entry, found at the caller's call site.
    {"evalc/evalc.c", "return g_counter + 1u;", {"x", "y", "x * y", "x + 1"}},
    // At -O2: a constant parameter of a function's clone.
    {"evalc/evalc.c", "return v * factor;", {"v", "factor", "v * factor"}},
    // At -O2: a local computed from two registers.
    {"evalc/evalc.c", "g_sink = b;", {"a", "b", "diff", "a - b"}},
    // At -O2: a local of an inlined function.
    {"evalc/evalc.c", "g_sink = t;", {"t", "v", "t - v"}},
    {"evalc/evalc.c", "total += a[i + 1] - a[i];", {"a", "n", "i", "total", "a[i+1]", "i*2+1", "a[i+1] - a[i]"}},
};

const EVAL_HALT kCppHalts[] = {
    // A method of a class template: its members, through "this" and alone.
    {"evalcpp/evalcpp.cpp",
     "t += items_[i];",
     {"count_", "this->count_", "items_[0]", "sizeof(count_)", "t", "i", "*this", "this->items_[1]", "count_ + 1"}},
    {"evalcpp/evalcpp.cpp",
     "return width * height * depth;",
     {"width", "this->depth", "*this", "width * height", "sizeof(*this)"}},
    // A lambda's parameter, its closure object and what it captured.
    {"evalcpp/evalcpp.cpp",
     "return k * g_value + k0;",
     {"k", "k * g_value", "g_value", "__closure", "k0", "__closure->__k0", "k0 + 1"}},
    // References, a structure of more than 8 bytes behind a pointer, namespaced types and enumerators; the
    // members of classes are not found outside them.
    {"evalcpp/evalcpp.cpp",
     "g_sink = local;",
     {"r",
      "r + 0",
      "&r",
      "*base",
      "base->weight",
      "local",
      "(ns::Base*)&g_derived",
      "((ns::Base*)&g_derived)->weight",
      "RED",
      "RED + 1",
      "ns::State::Error",
      "g_state",
      "sizeof(g_state)",
      "sizeof(ns::State)",
      "g_state == ns::State::Error",
      "width",
      "count_",
      "*g_box_ptr",
      "g_ref",
      "g_ref + 1"}},
    // In main, outside the inlined method of the next halt: its "this" and members are not found.
    {"evalcpp/evalcpp.cpp", "g_sink = g_box_ptr->volume();", {"this", "id", "more", "g_derived.more"}},
    // An inlined method at -O2: "this" is a value its location computes.
    {"evalcpp/evalcpp.cpp", "s += weight;", {"s", "id", "this", "this->extra", "*this", "weight + more"}},
};

class EvalQemu : public ExprQemu, public ::testing::WithParamInterface<const char*>
{
protected:
    void CompareHalts(const char* program, const EVAL_HALT* halts, size_t count)
    {
        const std::string elf = std::string(program) + "-" + GetParam() + ".elf";
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(halts[i].Line);
            Compare(elf, SourceLine(halts[i].Source, halts[i].Line), QStringLiteral("g_counter == 2"), halts[i].Exprs);
            if (HasFatalFailure())
                return;
            TearDown();
            SetUp();
        }
    }
};

TEST_P(EvalQemu, CAgreesWithGdb) { CompareHalts("evalc", kCHalts, std::size(kCHalts)); }

TEST_P(EvalQemu, CppAgreesWithGdb) { CompareHalts("evalcpp", kCppHalts, std::size(kCppHalts)); }

INSTANTIATE_TEST_SUITE_P(Builds, EvalQemu, ::testing::Values("O0-dwarf4", "O0-dwarf5", "O2-dwarf4", "O2-dwarf5"));

} // namespace

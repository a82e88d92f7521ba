// Expressions over the test programs halted in QEMU, beside gdb-multiarch's print of the same expressions
// at the same halt: gdb runs the program in its own QEMU to a breakpoint with a condition on the
// program's state, and this debugger runs its session (probe library, device, data cache, core plugin)
// to the same place in the same state.
#include "expr_test_support.h"
#include "gdb_on_qemu.h"
#include "gdb_value_leaves.h"
#include "qemu_program.h"

#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <iostream>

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

// gdb-multiarch halted at the breakpoint prints every expression plainly and with /x. With an advance
// condition (Python over gdb) it first steps single instructions until the condition holds, up to 64.
GdbHalt GdbPrint(const std::string& elf, const std::string& where, const QStringList& exprs,
                 const std::string& advance = std::string(), const std::string& settings = std::string())
{
    std::string body = "set print elements 0\n" + settings + "break " + where + "\ncontinue\ndelete\n";
    body += "python\n";
    if (!advance.empty())
        body += "for k in range(64):\n    try:\n        if " + advance +
                ":\n            break\n    except Exception:\n        pass\n    gdb.execute('stepi', to_string=True)\n";
    body += "print('PC %d' % gdb.selected_frame().pc())\nexprs = [";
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

    // Runs to pc until the condition holds, read with this layer's own evaluator. Not reaching it fails the
    // halt alone (a condition over a value read wrongly), so that a test's later halts are still compared.
    bool RunUntil(U32 pc, const QString& condition)
    {
        QString last;
        for (int round = 0; round < 60; ++round) {
            RunTo(pc);
            if (HasFatalFailure())
                return false;
            Drain();
            CExpression e(condition);
            const int r = e.Evaluate(EVAL_SCOPE());
            if (r > 0 && e.GetResult().GetValueU64(nullptr, true) == 1)
                return true;
            last = QStringLiteral("%1 %2 %3").arg(r).arg(e.GetErrorText()).arg(e.GetResult().GetValueText(0, false));
        }
        ADD_FAILURE() << "the state of gdb's halt was not reached: " << condition.toStdString() << " ("
                      << last.toStdString() << ")";
        return false;
    }

    // gdb's print of the expressions at the halt, where this debugger's session has halted too; the halt's PC
    // is 0 (and the failure reported) when either did not get there.
    GdbHalt HaltWhereGdbHalts(const std::string& program, const std::string& where, const QString& condition,
                              const QStringList& exprs, const char* approach, const QString& approachCondition,
                              const std::string& advance, const std::string& gdbSettings = std::string())
    {
        GdbHalt none;
        EXPECT_FALSE(where.empty());
        const GdbHalt gdb = GdbPrint(exprtest::Firmware(program), where + " if " + condition.toStdString(), exprs,
                                     advance, gdbSettings);
        if (gdb.Pc == 0) {
            ADD_FAILURE() << "gdb-multiarch did not halt at " << where;
            return none;
        }
        Start(program);
        if (HasFatalFailure())
            return none;
        if (approach) {
            const ELF_SYM_HANDLE f =
                ELFAPI_FindSymsByName(QString::fromLatin1(approach), true, false, false, false, false).value(0);
            EXPECT_NE(f, 0u) << approach;
            if (!f || !RunUntil(U32(ELFAPI_GetSymAddr(f, 0)), approachCondition))
                return none;
        }
        return RunUntil(gdb.Pc, condition) ? gdb : none;
    }

    // Halts where gdb halts and compares every expression with gdb's print. A breakpoint that is hit
    // many times before the wanted state is approached through a function that runs once per pass of the
    // program's loop (its entry, until the approach condition holds).
    void Compare(const std::string& program, const std::string& where, const QString& condition,
                 const QStringList& exprs, const char* approach = nullptr, const QString& approachCondition = QString(),
                 const std::string& advance = std::string())
    {
        const GdbHalt gdb = HaltWhereGdbHalts(program, where, condition, exprs, approach, approachCondition, advance);
        if (gdb.Pc == 0)
            return;
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int agreeing = 0;
        for (const QString& text : exprs) {
            SCOPED_TRACE(program + " at " + where + ": " + text.toStdString());
            ASSERT_TRUE(gdb.Values.contains(text)) << "gdb printed nothing for it";
            const int failuresBefore = result->total_part_count();
            CompareOne(text, gdb.Values[text]);
            const bool agrees = result->total_part_count() == failuresBefore;
            agreeing += agrees;
            std::cout << "[gdb] " << program << " at " << where << ": " << text.toStdString()
                      << (agrees ? " agrees" : " DIFFERS") << " (gdb: " << gdb.Values[text].Text.toStdString() << ")\n";
        }
        std::cout << "[gdb] " << program << " at " << where << ": " << agreeing << " of " << exprs.size()
                  << " expressions agree\n";
    }

    // One expression of the halt against gdb's print of it.
    void CompareOne(const QString& text, const GdbValue& g)
    {
        CExpression e(text);
        const int r = e.Evaluate(EVAL_SCOPE());
        const CSymbol& s = e.GetResult();
        // A pointer the compiler did away with has no value, as gdb's "synthetic pointer" has none; what it
        // points to is compared as expressions of its own.
        if (g.Error || g.Text.contains(QLatin1String("<optimized out>")) ||
            g.Text == QLatin1String("<synthetic pointer>")) {
            // Where gdb has no value, neither has this debugger: an error, or a symbol without value bytes
            // (a variable without a location at the PC).
            EXPECT_LE(r, 0) << "gdb: " << g.Text.toStdString() << "; ours: " << s.GetValueText(0, false).toStdString();
            if (r == 0) {
                EXPECT_TRUE(s.GetValueText(DISPLAY_FORMAT_DEC, false).isEmpty());
            }
            return;
        }
        if (r <= 0) {
            ADD_FAILURE() << "no value: " << e.GetErrorText().toStdString() << "; gdb: " << g.Text.toStdString();
            return;
        }
        // Sizes follow C: a result is as wide as its type.
        if (g.Size >= 0 && !ELFAPI_IsFunc(s.GetHandle())) {
            EXPECT_EQ(int(s.GetSize()), g.Size) << "gdb: " << g.Text.toStdString();
        }
        static const QRegularExpression reference(QStringLiteral("^@(0x[0-9a-f]+)"));
        if (const QRegularExpressionMatch m = reference.match(g.Text); m.hasMatch()) {
            // A reference: where it refers (its value in arithmetic is listed as an expression of its own).
            EXPECT_TRUE(s.IsReference()) << s.GetTypeText().toStdString();
            EXPECT_EQ(s.GetValueU64(nullptr, false), m.captured(1).toULongLong(nullptr, 16));
            return;
        }
        if (g.Text.startsWith(QLatin1Char('{'))) {
            // An aggregate: its members are compared as expressions of their own.
            EXPECT_TRUE(s.GetKind() == SYM_KIND_STRUCT || s.GetKind() == SYM_KIND_CLASS ||
                        s.GetKind() == SYM_KIND_UNION)
                << s.GetTypeText().toStdString();
            return;
        }
        if (g.Text.startsWith(QLatin1Char('"')) && s.IsArray()) {
            // The characters up to the first zero, quoted; gdb goes on with the zeros.
            const QString ours = s.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
            EXPECT_TRUE(ours.endsWith(QLatin1Char('"'))) << ours.toStdString();
            EXPECT_TRUE(g.Text.startsWith(ours.chopped(1))) << ours.toStdString() << " gdb: " << g.Text.toStdString();
            return;
        }
        if (s.GetKind() == 135 || s.GetKind() == 6) {
            bool ok = false;
            const double d = g.Text.toDouble(&ok);
            EXPECT_TRUE(ok) << g.Text.toStdString();
            EXPECT_NEAR(s.GetValueDouble(nullptr), d, std::fabs(d) * 1e-6);
            return;
        }
        // A plain number is compared as a number (results of operators are 8 bytes wide here, of
        // their C type in gdb), anything else by its bits in hexadecimal.
        bool ok = false;
        const I64 value = s.GetIntegerValue(&ok);
        if (!ok) {
            ADD_FAILURE() << "no integer value; gdb: " << g.Text.toStdString();
            return;
        }
        static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
        static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z_0-9:]*$"));
        const QString ours = s.GetValueText(DISPLAY_FORMAT_DEC, false);
        if (number.match(g.Text).hasMatch()) {
            EXPECT_EQ(value, g.Text.startsWith(QLatin1Char('-')) ? g.Text.toLongLong() : I64(g.Text.toULongLong()));
            if (s.GetEnumNames().isEmpty()) {
                EXPECT_EQ(ours, g.Text);
            }
            return;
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

// ---- whole values from memory images, as gdb prints them ----

// The whole value of a variable from its bytes in memory, as a data breakpoint's halt reports it, is gdb's print
// of it, scalar by scalar (a bool is 1 or 0 here, as the windows show it).
class WholeValuesQemu : public ExprQemu
{
protected:
    void CompareWholeValues(const char* program, const std::string& where, const char* condition,
                            const QStringList& exprs)
    {
        // Character arrays as bytes, with no repeats folded: the whole of each value.
        const std::string settings = "set print repeats unlimited\nset charset ASCII\nset width 0\n";
        const GdbHalt gdb = HaltWhereGdbHalts(program, where, QString::fromLatin1(condition), exprs, nullptr, QString(),
                                              std::string(), settings);
        if (gdb.Pc == 0)
            return;
        for (const QString& text : exprs) {
            SCOPED_TRACE(text.toStdString());
            ASSERT_TRUE(gdb.Values.contains(text) && !gdb.Values[text].Error) << "gdb printed nothing for it";
            const CSymbol symbol = EvaluateExpression(text, EVAL_SCOPE());
            bool valid = false;
            const I64 addr = symbol.GetAddr(&valid);
            ASSERT_TRUE(valid && symbol.GetSize() > 0);
            QByteArray image(int(symbol.GetSize()), 0);
            std::vector<U8> status(image.size(), 1);
            {
                QMutexLocker lock(&dev->Mutex());
                ASSERT_EQ(dev->ReadMem(U32(addr), U32(image.size()), 0, 0, 0, nullptr,
                                       reinterpret_cast<U8*>(image.data()), status.data()),
                          image.size());
            }
            const QString ours = symbol.GetImageText(image, DISPLAY_FORMAT_DEC);
            EXPECT_EQ(GdbValueLeaves(ours).join(QLatin1Char('\n')).toStdString(),
                      GdbValueLeaves(gdb.Values[text].Text).join(QLatin1Char('\n')).toStdString())
                << "ours: " << ours.toStdString() << "\ngdb:  " << gdb.Values[text].Text.toStdString();
        }
    }
};

// Structures in structures, a union, arrays of structures with pointers, character arrays with bytes after their
// text, bit fields, an enumeration, floating-point numbers.
TEST_F(WholeValuesQemu, DemoAgreesWithGdb)
{
    CompareWholeValues("demo.elf", SourceLine("demo/shapes.c", "total += node->value;"), "g_counter == 5",
                       {"g_shapes[1]", "g_shapes", "g_flags", "g_nodes", "g_origin", "g_message", "g_matrix", "g_table",
                        "g_wide", "g_list", "g_color", "g_float", "g_double", "*head"});
}

// Unnamed members, bit fields in a second unit, unions of one word and of more than 8 bytes, two dimensions, an
// enumeration whose value two enumerators share.
TEST_F(WholeValuesQemu, ValuesAgreeWithGdb)
{
    CompareWholeValues(
        "values-dwarf5.elf", SourceLine("expr/values.c", "return g_shadow + s_shared;"), "g_counter == 1",
        {"g_anon", "g_late", "g_word", "g_wide12", "g_pairs", "g_grid", "g_small", "g_flag", "g_dup", "g_ll"});
}

// Base classes and a class template's members.
TEST_F(WholeValuesQemu, CppAgreesWithGdb)
{
    CompareWholeValues("cpp-dwarf5.elf", SourceLine("cpp/geometry.cpp", "return width_ * height_;"), "g_counter == 0",
                       {"g_rect", "g_square", "g_circle", "g_ring", "g_points", "*this"});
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

// ---- optimised code: what GCC leaves at -O2, beside gdb ----

namespace {

// A location list entry of a variable, as readelf dumps it.
struct LOC_ENTRY
{
    U32 Begin = 0;
    U32 End = 0;
    QString Expr;
};

// A variable with a location list: its name, the function whose inline expansion holds it (empty when it
// is no inline expansion's), the function that holds that, and its entries.
struct LOC_VAR
{
    QString Name;
    QString Inlined;
    QString Function;
    QList<LOC_ENTRY> Entries;
};

// The variables with location lists of a program, read by arm-none-eabi-readelf, not by the debugger.
QList<LOC_VAR> ReadLocationLists(const std::string& elf)
{
    QProcess readelf;
    readelf.start(QStringLiteral(TAVRIN_ARM_READELF_PATH),
                  {QStringLiteral("--debug-dump=info,loc"), QString::fromStdString(elf)});
    readelf.waitForFinished(60000);
    const QStringList lines = QString::fromUtf8(readelf.readAllStandardOutput()).split(QLatin1Char('\n'));
    static const QRegularExpression dieLine(
        QStringLiteral(R"(^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((\w+)\))"));
    static const QRegularExpression nameLine(
        QStringLiteral(R"(^\s*<[0-9a-f]+>\s+DW_AT_name\s*:\s*(?:\(indirect[^)]*\):\s*)?(\S+)\s*$)"));
    static const QRegularExpression originLine(
        QStringLiteral(R"(^\s*<[0-9a-f]+>\s+DW_AT_abstract_origin\s*:\s*<0x([0-9a-f]+)>)"));
    static const QRegularExpression locLine(
        QStringLiteral(R"(^\s*<[0-9a-f]+>\s+DW_AT_location\s*:\s*0x([0-9a-f]+) \(location list\))"));
    static const QRegularExpression viewsLine(QStringLiteral(R"(^\s+([0-9a-f]{8}) v[0-9a-f]+ v[0-9a-f]+ views at)"));
    static const QRegularExpression entryLine(
        QStringLiteral(R"(^\s+(?:([0-9a-f]{8}) )?([0-9a-f]{8}) ([0-9a-f]{8}) (\(.*)$)"));
    static const QRegularExpression baseLine(QStringLiteral(R"(^\s+([0-9a-f]{8}) [0-9a-f]{8} \(base address\))"));
    static const QRegularExpression endLine(QStringLiteral(R"(^\s+([0-9a-f]{8}) <End of list>)"));
    struct DIE
    {
        QString Tag, Name;
        U32 Origin = 0;
        qint64 List = -1;
        QList<U32> Parents;
    };
    QMap<U32, DIE> dies;
    QList<U32> stack;
    // Location lists by the offset of each of their lines.
    QMap<U32, int> listAt;
    QList<QList<LOC_ENTRY>> lists;
    int current = -1;
    bool inLoc = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Contents of the .debug_loc")))
            inLoc = true;
        else if (line.startsWith(QLatin1String("Contents of")))
            inLoc = false;
        if (!inLoc) {
            if (const auto m = dieLine.match(line); m.hasMatch()) {
                const int depth = m.captured(1).toInt();
                const U32 offset = m.captured(2).toUInt(nullptr, 16);
                while (stack.size() > depth)
                    stack.removeLast();
                dies[offset].Tag = m.captured(3);
                dies[offset].Parents = stack;
                stack.append(offset);
            } else if (stack.isEmpty()) {
            } else if (const auto n = nameLine.match(line); n.hasMatch()) {
                dies[stack.last()].Name = n.captured(1);
            } else if (const auto o = originLine.match(line); o.hasMatch()) {
                dies[stack.last()].Origin = o.captured(1).toUInt(nullptr, 16);
            } else if (const auto l = locLine.match(line); l.hasMatch()) {
                dies[stack.last()].List = l.captured(1).toLongLong(nullptr, 16);
            }
            continue;
        }
        auto listFor = [&](U32 offset) {
            if (current < 0) {
                current = int(lists.size());
                lists.append(QList<LOC_ENTRY>());
            }
            listAt[offset] = current;
        };
        qint64 pending = -1;
        if (const auto v = viewsLine.match(line); v.hasMatch()) {
            listFor(v.captured(1).toUInt(nullptr, 16));
        } else if (const auto b = baseLine.match(line); b.hasMatch()) {
            listFor(b.captured(1).toUInt(nullptr, 16));
        } else if (const auto e = endLine.match(line); e.hasMatch()) {
            current = -1;
        } else if (const auto x = entryLine.match(line); x.hasMatch()) {
            if (!x.captured(1).isEmpty())
                pending = x.captured(1).toLongLong(nullptr, 16);
            if (pending >= 0)
                listFor(U32(pending));
            if (current >= 0)
                lists[current].append(
                    LOC_ENTRY{x.captured(2).toUInt(nullptr, 16), x.captured(3).toUInt(nullptr, 16), x.captured(4)});
        }
    }
    auto nameOf = [&](U32 offset) {
        for (int hops = 0; hops < 4 && dies.contains(offset); ++hops) {
            if (!dies[offset].Name.isEmpty())
                return dies[offset].Name;
            offset = dies[offset].Origin;
        }
        return QString();
    };
    QList<LOC_VAR> vars;
    for (auto it = dies.constBegin(); it != dies.constEnd(); ++it) {
        const DIE& d = it.value();
        if ((d.Tag != QLatin1String("DW_TAG_variable") && d.Tag != QLatin1String("DW_TAG_formal_parameter")) ||
            d.List < 0 || !listAt.contains(U32(d.List)))
            continue;
        LOC_VAR var;
        var.Name = nameOf(it.key());
        for (qsizetype i = d.Parents.size() - 1; i >= 0; --i) {
            const DIE& p = dies[d.Parents[i]];
            if (p.Tag == QLatin1String("DW_TAG_inlined_subroutine") && var.Inlined.isEmpty())
                var.Inlined = nameOf(d.Parents[i]);
            if (p.Tag == QLatin1String("DW_TAG_subprogram")) {
                var.Function = nameOf(d.Parents[i]);
                break;
            }
        }
        var.Entries = lists[listAt[U32(d.List)]];
        vars.append(var);
    }
    return vars;
}

// The address in function at which each named variable of inlined's expansion has a location list entry
// that covers no address, followed by an entry that starts there: 0 when there is none.
U32 EmptyEntryAddress(const QList<LOC_VAR>& vars, const QString& function, const QString& inlined,
                      const QStringList& names)
{
    QMap<U32, int> found;
    for (const LOC_VAR& v : vars) {
        if (v.Function != function || v.Inlined != inlined || !names.contains(v.Name))
            continue;
        QSet<U32> at;
        for (qsizetype i = 0; i + 1 < v.Entries.size(); ++i)
            if (v.Entries[i].Begin == v.Entries[i].End && v.Entries[i + 1].Begin == v.Entries[i].Begin &&
                v.Entries[i + 1].End > v.Entries[i + 1].Begin)
                at.insert(v.Entries[i].Begin);
        for (U32 a : at)
            ++found[a];
    }
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        if (it.value() == names.size())
            return it.key();
    return 0;
}

struct OPT_HALT
{
    const char* What;
    std::string Where;   // gdb's break location
    QString Condition;   // of the program's state, read by gdb and by this debugger alike
    std::string Advance; // gdb single-steps on until this holds (Python), else empty
    QStringList Exprs;
};

class OptimisedQemu : public ExprQemu, public ::testing::WithParamInterface<int>
{};

// Halted where GCC's location lists hold an entry that covers no address before the live one, in a
// method of a class template, a block, a lambda without captures, a value computed with a branch, a
// structure of two pieces (one computed with a branch, both entry values), a pointer the compiler did away
// with and a copy whose address is an entry value: every value equals gdb's print, and where gdb has no
// value neither has this debugger.
TEST_P(OptimisedQemu, AgreesWithGdb)
{
    const std::string program = "optloc-dwarf" + std::to_string(GetParam()) + ".elf";
    const QList<LOC_VAR> vars = ReadLocationLists(exprtest::Firmware(program));
    // The loops' first instructions, where their pointer and sum start as an address and a constant over
    // no address, then are registers from the same address (and the first loop's pointer a register, then
    // that register plus 4).
    const U32 rangeHead = EmptyEntryAddress(vars, QStringLiteral("main"), QStringLiteral("sum_range"),
                                            {QStringLiteral("p"), QStringLiteral("sum")});
    const U32 postHead =
        EmptyEntryAddress(vars, QStringLiteral("main"), QStringLiteral("sum_post"), {QStringLiteral("p")});
    ASSERT_NE(rangeHead, 0u) << "the program has no empty location list entry in sum_range's expansion";
    ASSERT_NE(postHead, 0u) << "the program has no empty location list entry in sum_post's expansion";
    auto at = [](U32 pc) { return "*" + QString::number(pc, 16).prepend(QStringLiteral("0x")).toStdString(); };
    const std::string file = "optloc/optloc.cpp";
    const QString pass = QStringLiteral("g_counter == 2");
    const OPT_HALT halts[] = {
        {"loop of sum_range",
         at(rangeHead),
         QStringLiteral("g_counter == 5 && sum == 8"),
         {},
         {"p", "*p", "sum", "sum + *p", "p[1]", "end", "end[-1]"}},
        {"loop of sum_post",
         at(postHead),
         QStringLiteral("g_counter == 5 && sum == 4"),
         {},
         {"p", "sum", "p[-1]", "*p", "sum * 2"}},
        {"a class template's method",
         SourceLine(file, "for (int i = 0; i < count; ++i)"),
         pass,
         {},
         {"this", "count", "items[1]", "t", "i", "*this", "this->count", "t + items[i]", "count - i"}},
        {"its loop, where gdb has no index",
         SourceLine(file, "for (int i = 0; i < count; ++i)"),
         pass,
         "str(gdb.parse_and_eval('i')) == '<optimized out>'",
         {"this", "count", "t", "i", "i + 1", "t + 1"}},
        {"an inner block", SourceLine(file, "g_sink = inner;"), pass, {}, {"inner", "outer", "n", "outer - inner"}},
        {"after the inner block", SourceLine(file, "return outer;"), pass, {}, {"inner", "outer"}},
        {"a lambda without captures", SourceLine(file, "g_sink = pick("), pass, {}, {"twice", "sizeof(twice)"}},
        {"a value computed with a branch",
         SourceLine("optloc/pick.c", "g_sink = b;"),
         pass,
         {},
         {"smaller", "a", "b", "smaller * 2", "a - smaller"}},
        {"a pointer the compiler did away with",
         SourceLine(file, "g_sink = span;"),
         pass,
         {},
         {"p", "*p", "p->lo", "p->hi", "p->hi - p->lo", "span"}},
        {"two pieces of entry values",
         SourceLine(file, "return span + 1;"),
         pass,
         {},
         {"pr", "pr.lo", "pr.hi", "pr.hi - pr.lo", "a", "b", "span"}},
        {"a copy at an entry value",
         SourceLine(file, "return k;"),
         pass,
         {},
         {"c", "c.value", "c.weight", "c.value + k", "k", "&c"}},
        {"the value a reference referred to at the entry",
         SourceLine(file, "return k * 2;"),
         pass,
         {},
         {"x", "r", "k", "x + k", "r + 1"}},
    };
    // Every halt is compared, also after one that failed, so that the output counts them all.
    for (const OPT_HALT& h : halts) {
        SCOPED_TRACE(h.What);
        Compare(program, h.Where, h.Condition, h.Exprs, nullptr, QString(), h.Advance);
        TearDown();
        SetUp();
    }
}

INSTANTIATE_TEST_SUITE_P(Dwarf, OptimisedQemu, ::testing::Values(4, 5));

} // namespace

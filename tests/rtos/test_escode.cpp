// Code blocks, the instruction encoding and listing, and the code the compiler generates for the
// forms whose instruction sequences are fixed.
#include "es_test_util.h"
#include "rtos/engine/escode.h"
#include "rtos/engine/escompiler.h"
#include "rtos/engine/esnatives.h"

#include <gtest/gtest.h>

using estest::Context;

namespace {

// The listing of a whole code block, one instruction per line.
std::string List(ESObject* global, const ESCode* code)
{
    QByteArray out;
    // Instructions differ in size, so the step is the offset FormatInstruction returns: a CALLG at
    // 0 takes an opcode and two operands of two bytes, and the next instruction starts at 5. The
    // returned offset must move forward or the loop would not end.
    for (int at = 0; at < code->length;) {
        at = ESCode::FormatInstruction(global, code, at, out);
        out.append('\n');
    }
    return out.toStdString();
}

// Compiles a program without running it and keeps its code for listing. It owns one reference to
// top, dropped in the destructor, and functions reached through top are borrowed from it. The
// context must outlive it.
struct Compiled
{
    explicit Compiled(ESContext* c, const char* text)
        : cx(c)
    {
        ESCompiler compiler(cx);
        compiler.SetSource(QString::fromUtf8(text));
        top = compiler.CompileProgram();
    }
    ~Compiled() { ESCode::Unref(top); }
    std::string Top() const { return List(cx->globalObject, top); }
    std::string Function(size_t i) const { return List(cx->globalObject, top->functions.at(i)); }
    ESContext* cx;
    ESCode* top;
};

// Gives the index that listings print as idx. Expected texts ask for it after compiling, because
// compiling can add names such as s to the global object, and so they do not depend on how many
// globals exist.
int Slot(ESContext* cx, const char* name) { return cx->globalObject->FindOwn(ESAtom::Intern(QLatin1String(name))); }

} // namespace

// Checks that the buffer grows in steps of 200 and that a clone has its own copy of code, line
// table, constants and counts.
TEST(ESCode, EmitGrowsAndClones)
{
    ESCode code;
    code.Emit(OP_NUM_1, 3);
    EXPECT_EQ(code.capacity, 200);
    // One byte is already stored, so these 200 make 201 and the last one forces the second step,
    // from 200 to 400.
    for (int i = 0; i < 200; ++i)
        code.Emit(OP_DROP, 4);
    EXPECT_EQ(code.capacity, 400);
    EXPECT_EQ(code.length, 201);
    // The line table runs parallel to the bytes, with one source line for each stored byte.
    EXPECT_EQ(code.lines[0], 3);
    EXPECT_EQ(code.lines[200], 4);
    code.Emit(258 & 0x1FF, 5); // only the low 8 bits are stored
    // 258 is 0x102, and the mask 0x1FF leaves it whole, so the cut to 2 happens inside Emit.
    EXPECT_EQ(code.bytes[201], 2);
    code.constants = {5, 6};
    code.paramCount = 2;
    ESCode* copy = code.Clone();
    EXPECT_EQ(copy->length, code.length);
    EXPECT_EQ(copy->lines[200], 4);
    EXPECT_EQ(copy->constants, code.constants);
    EXPECT_EQ(copy->paramCount, 2);
    ESCode::Unref(copy);
    ESCode empty;
    // A block without any code has no buffer, and its clone must keep the null pointer and still
    // be released normally.
    ESCode* emptyCopy = empty.Clone();
    EXPECT_EQ(emptyCopy->bytes, nullptr);
    ESCode::Unref(emptyCopy);
}

// Lists hand-made code to fix the text of each operand form: global slot, constant, atom, local,
// parameter, jump target and count.
TEST(ESCode, ListingForms)
{
    Context cx;
    // Slot 7 of the global object names f; a later slot has lost its name.
    ESObject* g = cx->NewObject(nullptr, cx->objectClass);
    for (int i = 0; i < 9; ++i)
        g->Append(ESAtom::Intern(QStringLiteral("g%1").arg(i)), 0, ESValue::Undefined());
    g->RenameEntry(7, ESAtom::Intern(QStringLiteral("f")));
    // Deleting leaves the slot in place without a name, so index 8 stays in range and is listed as
    // (null).
    ESObject::DeleteOwn(g, ESAtom::Intern(QStringLiteral("g8")));
    ESCode code;
    code.constants = {2.5};
    code.atoms = {ESAtom::Intern(QStringLiteral("name"))};
    code.names = {{ESAtom::Intern(QStringLiteral("a")), ES_PARAMETER, ESValue::Undefined()},
                  {ESAtom::Intern(QStringLiteral("loc")), 0, ESValue::Undefined()}};
    // Parameters come first in names. With one parameter, argument 0 is names[0], a, and local 0
    // is names[1], loc.
    code.paramCount = 1;
    const int bytes[] = {OP_CALLG, 0, 7, 0,        2, OP_GETG, 0,  8,   OP_NUM, 0, 0,    OP_STR,   0, 0,
                         OP_GETL,  0, 0, OP_CALLA, 0, 0,       0,  1,   OP_J,   1, 2,    OP_NEWA,  0, 3,
                         OP_CALLF, 0, 0, 0,        0, OP_RETU, 96, 200, OP_TRY, 0, 0x20, OP_CALLV, 0, 1};
    for (int b : bytes)
        code.Emit(b, 1);
    // Operands are two bytes, high byte first: the jump's bytes 1 and 2 give 1 * 256 + 2 = 258,
    // listed as 0102. The opcode is at 22, so its operand starts at 23.
    EXPECT_EQ(code.Operand(23), 258);
    // The values 96 and 200 have no mnemonic. Each is listed as an empty name and takes one byte,
    // so the listing stays in step and TRY is found at 0024.
    EXPECT_EQ(List(g, &code), "0000:  CALLG\tf [idx=7], #2\n"
                              "0005:  GETG\t(null) [idx=8]\n"
                              "0008:  NUM\t2.5\n"
                              "000b:  STR\tname\n"
                              "000e:  GETL\tloc\n"
                              "0011:  CALLA\ta, #1\n"
                              "0016:  J\t0102\n"
                              "0019:  NEWA\t#3\n"
                              "001c:  CALLF\tname, #0\n"
                              "0021:  RETU\n"
                              "0022:  \n"
                              "0023:  \n"
                              "0024:  TRY\t0020\n"
                              "0027:  CALLV\t#1\n");
    EXPECT_STREQ(ES_Mnemonic(96), nullptr);
    EXPECT_EQ(ES_OperandCount(OP_CALLW), 2);
    EXPECT_EQ(ES_OperandCount(OP_NEXT), 1);
}

TEST(ESCompile, FunctionBodies)
{
    Context cx;
    Compiled c(cx.get(), "function f(a) { return a + 1; }\n"
                         "function counter() { var n = 0; return function () { n++; return n; }; }");
    // The parameter is read by its index. A final RETU follows even after an explicit return.
    EXPECT_EQ(c.Function(0), "0000:  GETA\ta\n0003:  NUM_1\n0004:  ADD\n0005:  RET\n0006:  RETU\n");
    // The inner function is compiled first and marks both for activation objects.
    EXPECT_EQ(c.Function(1), "0000:  NUM_0\n0001:  PUTLM\tn\n0004:  CLOSURE\t#0\n0007:  RET\n0008:  RETU\n");
    // Here n belongs to the outer function, so it is reached by name. DROP removes the unused
    // result of n++, and GETW then reads the new value.
    EXPECT_EQ(List(cx->globalObject, c.top->functions[1]->functions[0]),
              "0000:  STR\tn\n0003:  POSTINCX\n0004:  DROP\n0005:  GETW\tn\n0008:  RET\n0009:  RETU\n");
}

TEST(ESCompile, TopLevelForms)
{
    Context cx;
    {
        Compiled c(cx.get(), "for (var i = 0; i < 10; i++) s += i;");
        const std::string i = std::to_string(Slot(cx.get(), "i"));
        const std::string s = std::to_string(Slot(cx.get(), "s"));
        // The test sits at the end: the J at 0004 goes to it first, and JLT jumps back to the body
        // at 0007 while i is below 10. The update at 0011 falls through into the test. A loop
        // leaves no value, so the program returns undefined.
        EXPECT_EQ(c.Top(), "0000:  NUM_0\n"
                           "0001:  PUTG\ti [idx=" +
                               i +
                               "]\n"
                               "0004:  J\t0014\n"
                               "0007:  GETG\ts [idx=" +
                               s +
                               "]\n"
                               "000a:  GETG\ti [idx=" +
                               i +
                               "]\n"
                               "000d:  ADD\n"
                               "000e:  PUTG\ts [idx=" +
                               s +
                               "]\n"
                               "0011:  INCG\ti [idx=" +
                               i +
                               "]\n"
                               "0014:  GETG\ti [idx=" +
                               i +
                               "]\n"
                               "0017:  NUM\t10\n"
                               "001a:  JLT\t0007\n"
                               "001d:  UNDEFINED\n"
                               "001e:  RET\n");
    }
    {
        // The call text a host builds: one call of a global slot, its result the program's value.
        estest::Eval(cx.get(), "function getname(n) { return 'task' + n; }");
        Compiled c(cx.get(), "getname(5)\n");
        EXPECT_EQ(c.Top(), "0000:  NUM\t5\n0003:  CALLG\tgetname [idx=" + std::to_string(Slot(cx.get(), "getname")) +
                               "], #1\n0008:  RET\n");
    }
    {
        Compiled c(cx.get(), "x = y = 3; x = 3;");
        const std::string x = std::to_string(Slot(cx.get(), "x"));
        const std::string y = std::to_string(Slot(cx.get(), "y"));
        // The inner assignment needs DUP to pass 3 on to x. The first statement's own value is
        // unused and gets no DUP, while the last one's is kept for RET.
        EXPECT_EQ(c.Top(), "0000:  NUM_3\n0001:  DUP\n0002:  PUTG\ty [idx=" + y + "]\n0005:  PUTG\tx [idx=" + x +
                               "]\n0008:  NUM_3\n0009:  DUP\n000a:  PUTG\tx [idx=" + x + "]\n000d:  RET\n");
    }
    {
        // Operands of > are swapped; statements without value leave nothing of side-effect-free forms.
        Compiled c(cx.get(), "a > b; new F; 1;");
        EXPECT_EQ(c.Top(), "0000:  NUM_1\n0001:  RET\n");
    }
    {
        Compiled c(cx.get(), "a > b");
        const std::string a = std::to_string(Slot(cx.get(), "a"));
        const std::string b = std::to_string(Slot(cx.get(), "b"));
        // Here the comparison is the last statement, so its value is needed: b is pushed before a,
        // and LT computes b < a.
        EXPECT_EQ(c.Top(), "0000:  GETG\tb [idx=" + b + "]\n0003:  GETG\ta [idx=" + a + "]\n0006:  LT\n0007:  RET\n");
    }
}

// Fixes which statement supplies the program's value. Blocks pass theirs outward, so q + 1 gives
// 5, and an empty statement keeps the earlier 3, but declarations and an if give undefined.
TEST(ESCompile, ProgramValues)
{
    Context cx;
    struct Row
    {
        const char* text;
        const char* value;
    } rows[] = {{"1; {2;}", "2"},
                {"var x = 1;", "undefined"},
                {"", "undefined"},
                {"if (1) 5;", "undefined"},
                {"3;;", "3"},
                {"function f() {}", "undefined"},
                {"{ var q = 4; { q + 1; } }", "5"}};
    for (const Row& r : rows)
        EXPECT_EQ(estest::Eval(cx.get(), r.text), r.value) << r.text;
}

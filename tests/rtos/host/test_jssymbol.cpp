// Program symbols as script values over the kernel program and a snapshot of its memory: members of
// every scalar kind, char pointers read as text only at the top, arrays, enumerations and the depth bound.
#include "expr_test_support.h"
#include "rtos_doubles.h"

#include "rtos/engine/escontext.h"
#include "rtos/jssymbol.h"

using namespace exprtest;

namespace {

// The data manager's device over the snapshot (char pointers are read through it).
class CSnapshotDevice : public CNullDataManagerDevice
{
public:
    MemImage* Memory = nullptr;
    bool IsConnected() override { return true; }
    bool IsHalted() override { return true; }
    int ReadMem(U32 addr, U32 count, U32, I8, U32, const char*, U8* data, U8*) override
    {
        return Memory->Read(addr, count, data) ? int(count) : -1;
    }
};

class JsSymbol : public ProgramTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Open("rtos.elf"));
        device.Memory = &target.Memory;
        CDeviceDataManager::SetDevice(&device);
        cx.reset(ESContext::Initialize(nullptr));
    }
    void TearDown() override
    {
        CDeviceDataManager::SetDevice(nullptr);
        ProgramTest::TearDown();
    }
    // Converts the expression's symbol as Debug.evaluate does and names the result v in the script.
    void Convert(const char* expression)
    {
        CSymbol s = EvaluateExpression(QString::fromLatin1(expression), EVAL_SCOPE());
        ASSERT_TRUE(s.Exists()) << expression;
        ESValue v = ESValue::Undefined();
        BuildJavaScriptObjectRec(v, cx.get(), nullptr, s, 0, 0);
        cx->AssignName(ESAtom::Intern(QStringLiteral("v")), v);
    }
    QString Js(const char* text)
    {
        const ESCompletion c = cx->Evaluate(QString(), QString::fromLatin1(text));
        return c.type == ES_COMPLETION_THROW ? QStringLiteral("<throw>") : cx->ToString(c.value, 10);
    }

    CSnapshotDevice device;
    std::unique_ptr<ESContext> cx;
};

TEST_F(JsSymbol, StructureMembersOfEveryKind)
{
    Convert("conv_sample");
    const struct
    {
        const char* text;
        const char* value;
    } rows[] = {
        {"v.length", "8"},
        {"v.a", "-5"},
        {"typeof v.s + ':' + v.s", "string:"}, // strings are read at the top level only
        {"v.shorts.length", "4"},
        {"v.shorts.join(',')", "1,-2,300,-400"},
        {"v.color", "CONV_BLUE"},
        {"v.unnamed", "7"},
        {"v.big", "5"},
        {"v.f == 3.14159", "false"},
        {"Math.abs(v.f - 3.14159) < 1e-6", "true"},
        {"v.uc", "200"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Js(r.text), QString::fromLatin1(r.value)) << r.text;
}

TEST_F(JsSymbol, TopLevelCharPointerIsTextCutAt63)
{
    Convert("conv_text");
    EXPECT_EQ(Js("v"), QStringLiteral("012345678901234567890123456789012345678901234567890123456789012"));
    Convert("conv_sample.s");
    EXPECT_EQ(Js("v"), QStringLiteral("member text"));
}

TEST_F(JsSymbol, NestingBeyondTheBoundIsCutOnceWithALog)
{
    rtostest::CLogLines log;
    Convert("conv_deep");
    QString path = QStringLiteral("v");
    for (int i = 0; i < 99; ++i)
        path += QStringLiteral(".m");
    // Depth 99 still has its member; the object at depth 100 is empty.
    EXPECT_EQ(Js((path + QStringLiteral(".length")).toLatin1().constData()), QStringLiteral("1"));
    EXPECT_EQ(Js((path + QStringLiteral(".m.length")).toLatin1().constData()), QStringLiteral("undefined"));
    EXPECT_EQ(Js((path + QStringLiteral(".m.leaf")).toLatin1().constData()), QStringLiteral("undefined"));
    EXPECT_EQ(log.Lines.filter(QStringLiteral("recursion limit reached")).size(), 1);
}

} // namespace

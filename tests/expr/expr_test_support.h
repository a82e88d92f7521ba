// Shared pieces of the expression and symbol value tests: a program opened in the symbol model, a
// target double that answers from a memory snapshot of the program (its loadable segments at their run
// addresses, as the target holds them before the first instruction) and from given register values, and
// a call stack double with one frame.
#pragma once

#include <gtest/gtest.h>

#include "snapshot_target.h"

#include "expr/callframe.h"
#include "expr/expression.h"
#include "expr/exprhost.h"
#include "expr/exprtarget.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QMap>
#include <QString>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

// QStrings in test failures as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace exprtest {

// Appended in place: of std::string(TAVRIN_FIRMWARE_DIR) + "/" + name, GCC 12 warns falsely (-Warray-bounds)
// that the temporary's move copies past its short-string buffer, a branch no path over 15 characters takes.
inline std::string Firmware(const std::string& name)
{
    std::string path = TAVRIN_FIRMWARE_DIR;
    path += '/';
    path += name;
    return path;
}

// Symbol addresses by arm-none-eabi-nm, the reference.
inline QMap<QString, U32> NmAddresses(const std::string& elf)
{
    QMap<QString, U32> out;
    FILE* p = popen((std::string(TAVRIN_ARM_NM_PATH) + " " + elf + " 2>/dev/null").c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        unsigned addr = 0;
        char type = 0;
        char name[400] = "";
        if (std::sscanf(line, "%x %c %399s", &addr, &type, name) == 3)
            out.insert(QString::fromLatin1(name), addr);
    }
    if (p)
        pclose(p);
    return out;
}

void ResetPreferences();

// Opens a program in the symbol model with the target and call stack doubles registered; everything is
// unregistered and released at the end.
class ProgramTest : public ::testing::Test
{
protected:
    SnapshotTarget target;
    TestCallStack stack;

    bool Open(const std::string& name)
    {
        ResetPreferences();
        ELF_InstAlign = 2;
        ELFAPI_Deinit();
        if (ELFAPI_Init(QString::fromStdString(Firmware(name))) != 0)
            return false;
        target.Memory = MemImage();
        if (!target.Memory.Load(Firmware(name)))
            return false;
        target.Memory.AddRam(0x2000F000, 0x1000); // the stack area of the tests' frames
        stack.Target = &target;
        EXPR_RegisterServices();
        EXPR_SetTarget(&target);
        EXPR_SetCallStack(&stack);
        return true;
    }
    void TearDown() override
    {
        EXPR_SetTarget(nullptr);
        EXPR_SetCallStack(nullptr);
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
    }
    // Halts "in" a function: the PC at its first address past the prologue is enough for scopes; the
    // frame's SP and R7 at the top of the tests' stack area.
    void HaltIn(const QString& function, U32 offset = 0)
    {
        const QList<ELF_SYM_HANDLE> funcs = ELFAPI_FindSymsByName(function, true, false, false, false, false);
        ASSERT_FALSE(funcs.isEmpty()) << function.toStdString();
        ELF_SYM_HANDLE f = 0;
        for (ELF_SYM_HANDLE h : funcs)
            if (ELFAPI_GetSymTag(h) == 0x2E)
                f = h;
        ASSERT_NE(f, 0u);
        const I64 addr = ELFAPI_GetSymAddr(f, 0);
        ASSERT_GE(addr, 0);
        target.Regs[15] = U32(addr) + offset;
        ELFAPI_SetLocalScope(U32(addr) + offset);
        target.Regs[13] = 0x2000FF00;
        target.Regs[7] = 0x2000FF00;
        stack.HasFrame = true;
    }
    U32 Addr(const char* name)
    {
        const QList<ELF_SYM_HANDLE> h =
            ELFAPI_FindSymsByName(QString::fromLatin1(name), true, false, false, false, false);
        return h.isEmpty() ? 0 : U32(ELFAPI_GetSymAddr(h.first(), 1));
    }
    // Evaluates with the all-zero scope; the result, and the code through *code.
    CSymbol Eval(const QString& text, int* code = nullptr, QString* error = nullptr)
    {
        CExpression e(text);
        const int r = e.Evaluate(EVAL_SCOPE());
        if (code)
            *code = r;
        if (error)
            *error = e.GetErrorText();
        return e.GetResult();
    }
    // The result of an expression that must evaluate (any value bytes); fails the test otherwise.
    CSymbol EvalOk(const QString& text)
    {
        int code = 0;
        QString error;
        CSymbol s = Eval(text, &code, &error);
        EXPECT_GT(code, 0) << text.toStdString() << ": " << error.toStdString();
        return s;
    }
    // The value of an expression as an unsigned number; fails the test when it has none.
    U64 Value(const QString& text)
    {
        int code = 0;
        QString error;
        const CSymbol s = Eval(text, &code, &error);
        EXPECT_GE(code, 0) << text.toStdString() << ": " << error.toStdString();
        bool ok = false;
        const U64 v = s.GetValueU64(&ok, true);
        EXPECT_TRUE(ok) << text.toStdString();
        return v;
    }
};

// Registers of a frame for the expression machine, as a test sets them; its CFA is fixed. A caller's PC is the
// address its call returns to (AfterCall): it is looked up before it.
class MapRegs : public IFrameRegisters
{
public:
    std::map<int, U64> Regs;
    bool Live = false;
    bool AfterCall = false;
    bool GetReg(int reg, U64* value) override
    {
        auto it = Regs.find(reg);
        if (it == Regs.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetCFA(U64* value) override
    {
        *value = 0x2000FF10;
        return true;
    }
    bool AreLiveRegisters() override { return Live; }
    I64 GetLookupPC(I64 pc) override { return AfterCall ? pc - 1 : pc; }
};

// Preferences at their defaults (the member limit 512 among them); digits without group separators.
inline void ResetPreferences()
{
    for (int i = 0; i < 88; ++i)
        if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
            SysVars::ResetToDefault(i);
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), 0, false);
    SysVars::SetValue(SysVars::GetRow(PREF_DEC_BLOCK_SEPARATOR), 0, false);
    TextUtil::SetDecBlockSeparator(QChar(0));
    TextUtil::SetHexBlockSeparator(QChar(0));
}

// Sets a preference for the life of the object.
class PrefScope
{
public:
    PrefScope(int index, U64 value)
        : m_Index(index)
        , m_Old(SysVars::GetValueByIndex(index))
    {
        SysVars::SetValue(SysVars::GetRow(index), value, false);
    }
    ~PrefScope() { SysVars::SetValue(SysVars::GetRow(m_Index), m_Old, false); }

private:
    int m_Index;
    U64 m_Old;
};

} // namespace exprtest

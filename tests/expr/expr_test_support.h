// Shared pieces of the expression and symbol value tests: a program opened in the symbol model, a
// target double that answers from a memory snapshot of the program (its loadable segments at their run
// addresses, as the target holds them before the first instruction) and from given register values, and
// a call stack double with one frame.
#pragma once

#include <gtest/gtest.h>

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

inline std::string Firmware(const std::string& name) { return std::string(TAVRIN_FIRMWARE_DIR) + "/" + name; }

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

// A program's memory as its loadable segments lay it out at their run addresses (.bss zero-filled).
struct MemImage
{
    struct Block
    {
        U32 Addr = 0;
        std::vector<U8> Bytes;
    };
    std::vector<Block> Blocks;

    bool Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<U8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (f.size() < 52 ||
            std::memcmp(f.data(),
                        "\x7f"
                        "ELF",
                        4) != 0 ||
            f[4] != 1 || f[5] != 1)
            return false;
        auto u16 = [&](size_t o) { return o + 2 <= f.size() ? U32(f[o] | f[o + 1] << 8) : 0u; };
        auto u32 = [&](size_t o) {
            return o + 4 <= f.size() ? U32(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | U32(f[o + 3]) << 24) : 0u;
        };
        const U32 phoff = u32(28), phnum = u16(44);
        for (U32 i = 0; i < phnum; ++i) {
            const size_t p = phoff + i * 32;
            const U32 type = u32(p), offset = u32(p + 4), vaddr = u32(p + 8), filesz = u32(p + 16), memsz = u32(p + 20);
            if (type != 1 || memsz == 0 || offset + filesz > f.size())
                continue;
            Block b;
            b.Addr = vaddr;
            b.Bytes.assign(memsz, 0);
            std::memcpy(b.Bytes.data(), f.data() + offset, filesz);
            Blocks.push_back(std::move(b));
        }
        return !Blocks.empty();
    }
    U8* At(U32 addr, U32 count)
    {
        for (Block& b : Blocks)
            if (addr >= b.Addr && U64(addr) + count <= U64(b.Addr) + b.Bytes.size())
                return b.Bytes.data() + (addr - b.Addr);
        return nullptr;
    }
    bool Read(U32 addr, U32 count, U8* out)
    {
        const U8* p = At(addr, count);
        if (!p)
            return false;
        std::memcpy(out, p, count);
        return true;
    }
    template <class T>
    bool Write(U32 addr, T value)
    {
        U8* p = At(addr, sizeof value);
        if (!p)
            return false;
        std::memcpy(p, &value, sizeof value);
        return true;
    }
    // A RAM block of its own (stack frames of the tests).
    void AddRam(U32 addr, U32 size)
    {
        Block b;
        b.Addr = addr;
        b.Bytes.assign(size, 0);
        Blocks.push_back(std::move(b));
    }
};

// The target: connected and halted, memory from the image, registers from a map.
class SnapshotTarget : public IExprTarget
{
public:
    MemImage Memory;
    std::map<int, U32> Regs;
    bool Connected = true;
    bool Halted = true;
    int NumReads = 0;

    bool IsConnected() override { return Connected; }
    bool IsHalted() override { return Halted; }
    int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char*, U8* value) override
    {
        ++NumReads;
        if (size == 0 || size > 8 || loc.NumPieces != 1)
            return 1;
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
        std::memset(value, 0, size);
        switch (p.Kind) {
        case ELF_LOC_CONST: std::memcpy(value, &p.Value, size); return 0;
        case ELF_LOC_MEM:
        case ELF_LOC_MEM_OFFSET: return Memory.Read(p.Addr, size, value) ? 0 : 1;
        case ELF_LOC_REG: {
            auto it = Regs.find(p.Reg);
            if (it == Regs.end())
                return 1;
            const U64 v = it->second;
            std::memcpy(value, &v, size);
            return 0;
        }
        default: return 1;
        }
    }
};

// Registers of the one frame of TestCallStack: from the target double.
class TargetFrameRegs : public IFrameRegisters
{
public:
    explicit TargetFrameRegs(SnapshotTarget* target, bool live, I64 cfa)
        : m_Target(target)
        , m_Live(live)
        , m_Cfa(cfa)
    {}
    bool GetReg(int reg, U64* value) override
    {
        auto it = m_Target->Regs.find(reg);
        if (it == m_Target->Regs.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetCFA(U64* value) override
    {
        if (m_Cfa < 0)
            return false;
        *value = U64(m_Cfa);
        return true;
    }
    bool AreLiveRegisters() override { return m_Live; }

private:
    SnapshotTarget* m_Target;
    bool m_Live;
    I64 m_Cfa;
};

// A call stack of one selected frame in the function holding the PC register's value.
class TestCallStack : public IExprCallStack
{
public:
    SnapshotTarget* Target = nullptr;
    bool Live = true;
    bool UnsureFrameBase = false;
    I64 Cfa = -1;
    bool HasFrame = true;

    int GetSelectedFrameIndex() override { return HasFrame ? 0 : -1; }
    int GetNumFrames() override { return HasFrame ? 1 : 0; }
    CCallFrame GetFrame(int index, int) override
    {
        if (!HasFrame || index != 0)
            return CCallFrame();
        const U32 pc = Target->Regs.count(15) ? Target->Regs[15] : 0;
        return CCallFrame(ELFAPI_GetFuncByAddr(pc, true), std::make_shared<TargetFrameRegs>(Target, Live, Cfa),
                          UnsureFrameBase);
    }
    int FindFrameIndex(ELF_SYM_HANDLE func) override { return HasFrame && GetFrame(0, 0).GetFunc() == func ? 0 : -1; }
};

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

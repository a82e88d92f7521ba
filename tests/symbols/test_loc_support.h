#pragma once
// Doubles of the symbol layer's upward services and small helpers of the location tests.
#include "symbols/symattr.h"
#include "symbols/symhostif.h"
#include "symbols/symlists.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include "elf_test_support.h"

#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace loctest {

// The expression evaluator: a text names the handle it was given.
class FakeEvaluator : public ISymExprEvaluator
{
public:
    QHash<QString, ELF_SYM_HANDLE> Symbols;
    QStringList Asked;
    ELF_SYM_HANDLE EvaluateExpression(const QString& text) override
    {
        Asked << text;
        return Symbols.value(text, 0);
    }
};

// The selected call frame: a PC and the values of its frame base, CFA and SP.
class FakeFrames : public ISymCallFrames
{
public:
    I64 Pc = -1;
    U32 FrameBase = 0;
    U32 Cfa = 0;
    U32 Sp = 0;
    int NumEvals = 0;
    I64 GetCurrentFramePC() override { return Pc; }
    ELF_SYM_LOC EvalSymLoc(const ELF_SYM_LOC& loc) override
    {
        ++NumEvals;
        ELF_SYM_LOC out = loc;
        for (U32 i = 0; i < loc.NumPieces && i < 2; ++i) {
            ELF_SYM_LOC_PIECE& p = out.Pieces[i];
            const U32 base = p.Kind == ELF_LOC_MEM_FB ? FrameBase : p.Kind == ELF_LOC_MEM_CFA ? Cfa : Sp;
            if (p.Kind == ELF_LOC_MEM_FB || p.Kind == ELF_LOC_MEM_CFA || p.Kind == ELF_LOC_MEM_SP) {
                p.Kind = ELF_LOC_MEM;
                p.Addr = base + (U32)p.Offset;
                p.Offset = 0;
            }
        }
        return out;
    }
};

// The source window: documents by path, the paths that have a tab, and the Open calls it saw.
class FakeSourceWindow : public ISymSourceWindow
{
public:
    QHash<QString, QString> Texts; // documents that can be opened
    QSet<QString> OpenPaths;       // documents that are open
    QStringList Opened;            // "path mode line" of every Open
    int GetTabNumber(const QString& path) override { return OpenPaths.contains(path) ? 0 : -1; }
    void Open(const QString& path, int mode, int line) override
    {
        Opened << QStringLiteral("%1 %2 %3").arg(path).arg(mode).arg(line);
        if (Texts.contains(path))
            OpenPaths.insert(path);
    }
    HOST_SRC_DOCUMENT GetFile(const QString& path) override
    {
        HOST_SRC_DOCUMENT doc;
        if (!OpenPaths.contains(path))
            return doc;
        doc.Text = Texts.value(path);
        doc.NumLines = (int)doc.Text.count(QLatin1Char('\n')) + 1;
        doc.IsOpen = true;
        return doc;
    }
};

// Registers a double for the lifetime of the guard.
template <class T, void (*Set)(T*)>
struct Registered
{
    explicit Registered(T* obj) { Set(obj); }
    ~Registered() { Set(nullptr); }
};
using EvaluatorGuard = Registered<ISymExprEvaluator, &SYMHOST_SetExprEvaluator>;
using FramesGuard = Registered<ISymCallFrames, &SYMHOST_SetCallFrames>;
using SourceWindowGuard = Registered<ISymSourceWindow, &SYMHOST_SetSourceWindow>;

// A fixture program loaded for the whole test suite.
inline bool Load(const std::string& name) { return ELFAPI_Init(QString::fromStdString(elftest::Fixture(name))) == 0; }

// The first global symbol of that name (functions and variables), 0 when none.
inline ELF_SYM_HANDLE Global(const QString& name)
{
    const QList<ELF_SYM_HANDLE> list = ELFAPI_FindSymsByName(name, true, false, false, false, true);
    return list.isEmpty() ? 0 : list.first();
}

// A local variable or parameter of a function, by name; 0 when none.
inline ELF_SYM_HANDLE Local(ELF_SYM_HANDLE func, const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    QList<ELF_SYM_HANDLE> locals;
    _ELFAPI_GetFuncLocals(locals, func);
    for (ELF_SYM_HANDLE h : locals)
        if (ELFAPI_GetSymName(h) == name)
            return h;
    return 0;
}

// Runs gdb on a program with one command per line of cmds; its whole output.
inline QString Gdb(const std::string& program, const QStringList& cmds)
{
    std::string line = "gdb-multiarch -batch -nx";
    for (const QString& c : cmds)
        line += " -ex '" + c.toStdString() + "'";
    line += " " + elftest::Fixture(program) + " 2>&1";
    return QString::fromStdString(elftest::RunCommand(line));
}

// The address of gdb's `info address NAME` answer in text (a C++ function's name carries its parameter
// list there); -1 when gdb gave none.
inline I64 GdbAddressOf(const QString& text, const QString& name)
{
    const QRegularExpression re(QStringLiteral("Symbol \"%1(\\([^\"]*\\))?\" is [^\n]* at address 0x([0-9a-f]+)")
                                    .arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? (I64)m.captured(2).toULongLong(nullptr, 16) : -1;
}

// Loads a fixture per test with the ARM core's instruction alignment (function symbol values lose their
// Thumb bit), and releases it afterwards.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { ELF_InstAlign = 2; }
    void TearDown() override
    {
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
    }
};

} // namespace loctest

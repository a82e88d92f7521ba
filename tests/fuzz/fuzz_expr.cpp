// Parses and evaluates arbitrary expression texts over a fixed program, halted in a function, with its
// memory as a snapshot: every text ends in a value or an error code, never in a crash or a hang, and the
// result's texts, children and members can be asked for.
#include "snapshot_target.h"

#include "expr/callframe.h"
#include "expr/expression.h"
#include "expr/exprtarget.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/elf.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <cstdlib>
#include <memory>

namespace {

// The program's memory and the registers of a halt, and the one frame they make.
struct CSnapshot
{
    exprtest::SnapshotTarget Target;
    exprtest::TestCallStack Stack;
};

CSnapshot* Setup()
{
    static CSnapshot* snapshot = [] {
        auto* s = new CSnapshot;
        for (int i = 0; i < 88; ++i)
            if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
                SysVars::ResetToDefault(i);
        ELF_InstAlign = 2;
        if (!s->Target.Memory.Load(FUZZ_EXPR_PROGRAM) || ELFAPI_Init(QString::fromLatin1(FUZZ_EXPR_PROGRAM)) != 0)
            std::abort();
        s->Target.Memory.AddRam(0x2000F000, 0x1000, 0xA5);
        s->Stack.Target = &s->Target;
        s->Stack.Cfa = 0x2000FF10;
        // Halted in checksum(), its frame at the top of the stack area.
        s->Target.Regs[15] = U32(ELFAPI_GetAddrOfText(QStringLiteral("checksum"))) + 8;
        s->Target.Regs[13] = 0x2000FF00;
        s->Target.Regs[7] = 0x2000FF00;
        s->Target.Regs[0] = 0x20000000;
        EXPR_SetTarget(&s->Target);
        EXPR_SetCallStack(&s->Stack);
        return s;
    }();
    return snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CExpression e(text);
    const int r = e.Evaluate(EVAL_SCOPE());
    if (r < -5)
        std::abort();
    CExpression copy(e);
    copy.Evaluate(EVAL_SCOPE(1, 1));
    CSymbol result = e.GetResult();
    for (int format :
         {DISPLAY_FORMAT_DEFAULT, DISPLAY_FORMAT_BINARY, DISPLAY_FORMAT_CHAR, DISPLAY_FORMAT_DEC, DISPLAY_FORMAT_HEX})
        result.GetValueText(format, true);
    result.GetLocationText(true);
    result.GetTypeText();
    result.GetSizeText(true);
    result.GetToolTipText(true);
    for (int i = -1; i < 3; ++i) {
        CSymbol& child = result.GetChild(i);
        child.GetExpression();
        child.GetLocationText(false);
        child.ReadData(child.GetAddr(), int(child.GetSize()), int(child.GetSize()), CTokenInfo());
        child.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
    }
    result.GetMember(QStringLiteral("x")).GetExpression();
    return 0;
}

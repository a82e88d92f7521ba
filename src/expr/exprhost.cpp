/*
 * Connects the expression layer with the symbol layer and the windows through registered interface
 * pointers. One process-wide SERVICES object holds the adapters that answer the symbol layer's
 * questions, along with the default target and call stack, and registration hands out pointers
 * into it. In the other direction, tool tips and register names go to whatever object two atomic
 * pointers hold, with no effect or a built-in name when they are null.
 */
#include "expr/exprhost.h"

#include "expr/callframe.h"
#include "expr/expression.h"
#include "expr/exprtarget.h"
#include "expr/symbol.h"
#include "symbols/symhostif.h"

#include <atomic>

namespace {

std::atomic<IExprToolTip*> s_ToolTip{nullptr};
std::atomic<IExprRegisterNames*> s_RegNames{nullptr};

// The symbol layer's evaluator: the handle of what an expression names.
class CSymExprEvaluator : public ISymExprEvaluator
{
public:
    ELF_SYM_HANDLE EvaluateExpression(const QString& text) override
    {
        return ::EvaluateExpression(text, EVAL_SCOPE()).GetHandle();
    }
};

// The symbol layer's selected call frame, from this layer's call stack.
class CSymCallFrames : public ISymCallFrames
{
public:
    I64 GetCurrentFramePC() override { return EXPR_GetCurrentFramePC(); }
    ELF_SYM_LOC EvalSymLoc(const ELF_SYM_LOC& loc) override
    {
        IExprCallStack* stack = EXPR_GetCallStack();
        const int selected = stack->GetSelectedFrameIndex();
        // A negative index means no frame is selected, and the location then goes back unchanged.
        return selected < 0 ? loc : stack->GetFrame(selected, 2).EvalSymLoc(loc);
    }
};

struct SERVICES
{
    CSymExprEvaluator Evaluator;
    CSymCallFrames Frames;
    CDeviceExprTarget Target;
    CFrameZeroCallStack FrameZero;
};

SERVICES& _Services()
{
    static SERVICES* s = new SERVICES; // lives to the end of the process, like its registrations
    return *s;
}

} // namespace

void EXPR_SetToolTip(IExprToolTip* tip) { s_ToolTip.store(tip); }

void EXPR_SetRegisterNames(IExprRegisterNames* names) { s_RegNames.store(names); }

void EXPR_ShowToolTip(const QString& title, const QStringList& labels, const QStringList& values)
{
    // Loaded once, so the test and the call use the same pointer even if another thread
    // unregisters in between.
    if (IExprToolTip* tip = s_ToolTip.load())
        tip->SetTip(title, labels, values);
}

QString EXPR_GetRegisterName(int reg)
{
    if (IExprRegisterNames* names = s_RegNames.load()) {
        const QString name = names->GetRegName(reg);
        if (!name.isEmpty())
            return name;
    }
    if (reg >= 0 && reg <= 12)
        return QLatin1Char('R') + QString::number(reg);
    switch (reg) {
    case 13: return QStringLiteral("SP");
    case 14: return QStringLiteral("LR");
    case 15: return QStringLiteral("PC");
    // Numbers outside 0 to 15 keep the plain form: 16 gives "R16".
    default: return QLatin1Char('R') + QString::number(reg);
    }
}

void EXPR_RegisterServices()
{
    // Symbols travel in signal arguments and QVariants.
    qRegisterMetaType<CSymbol>("CSymbol");
    qRegisterMetaType<QSymbolList>("QSymbolList");
    SERVICES& s = _Services();
    SYMHOST_SetExprEvaluator(&s.Evaluator);
    SYMHOST_SetCallFrames(&s.Frames);
    EXPR_SetTarget(&s.Target);
    if (!EXPR_IsCallStackRegistered())
        EXPR_SetCallStack(&s.FrameZero);
}

void EXPR_UnregisterServices()
{
    SERVICES& s = _Services();
    // Each slot is cleared only while it still holds this layer's own object, so a replacement
    // registered by someone else stays.
    if (SYMHOST_GetExprEvaluator() == &s.Evaluator)
        SYMHOST_SetExprEvaluator(nullptr);
    if (SYMHOST_GetCallFrames() == &s.Frames)
        SYMHOST_SetCallFrames(nullptr);
    if (EXPR_GetTarget() == &s.Target)
        EXPR_SetTarget(nullptr);
    if (EXPR_GetCallStack() == &s.FrameZero)
        EXPR_SetCallStack(nullptr);
}

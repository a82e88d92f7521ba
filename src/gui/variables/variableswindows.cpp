/*
 * Builds the call stack and variable windows by name and restarts the call stack on another
 * register set; both functions work through the one CCallStack instance.
 */
#include "gui/variables/variableswindows.h"

#include "gui/variables/callgraphwindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/globalswindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/watchwindow.h"

CWindow* VARIABLES_CreateWindow(const QString& name, QWidget* parent)
{
    // Runs ahead of the name checks, so the call stack is installed even when no name matches and
    // null is returned.
    CCallStack::Install();
    if (name == QLatin1String("Call Stack"))
        return CWindow::Create<CCallStackWindow>(parent);
    if (name == QLatin1String("Local Data"))
        return CWindow::Create<CLocalsWindow>(parent);
    if (name == QLatin1String("Global Data"))
        return CWindow::Create<CGlobalsWindow>(parent);
    if (name == QLatin1String("Call Graph"))
        return CWindow::Create<CCallGraphWindow>(parent);
    if (name == QLatin1String("Watched Data"))
        return CWindow::Create<CWatchWindow>(parent);
    return nullptr;
}

void VARIABLES_ShowTaskContext(const QList<U64>& values, const QList<U8>& states)
{
    CCallStack* stack = CCallStack::Instance();
    stack->SetTaskRegisters(values, states);
    stack->SetSelectedFrame(0);
    // The registers and locals windows read frame 0 again when it is evaluated.
    QObject::connect(
        stack, &CCallStack::UnwindComplete, stack, [stack] { stack->EvalFrame(0); }, Qt::SingleShotConnection);
    // The handler is connected before this, so a completion signalled during either call below
    // still reaches it; being single-shot, it does not run again for later unwinds.
    stack->BeginUnwind();
    stack->UnwindNextFrame();
}

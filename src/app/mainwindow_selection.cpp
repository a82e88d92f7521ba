// What the user selects in the windows becomes the context argument of the Show, Watch and DataGraph
// commands; the project reactions that keep the user file, the recent list and the title; the mode display
// of the Connect and Reset panels.
#include "app/mainwindow.h"

#include "device/coremodule.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/variables/symbolswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QToolButton>

#include <algorithm>

namespace {

enum
{
    ID_SHOW_DATA = 139,
    ID_SHOW_MEMORY_MAP = 140,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DISASSEMBLY = 144,
    ID_SHOW_CALL_GRAPH = 145,
    ID_WATCH_ADD = 225,
    ID_DATA_GRAPH_ADD = 286,
    ID_DEBUG_START = 32,
    ID_DEBUG_RESET = 39,
};

QString _Hex(U64 value) { return TextUtil::FormatHex(value, 0, true); }

} // namespace

void CMainWindow::OnSrcLocSelected(CSrcLoc loc) { OnSrcLocSelected(loc, 0); }

void CMainWindow::OnSrcLocSelected(CSrcLoc loc, int fromDisassembly)
{
    ACTION_ResetArgs(ID_SHOW_SOURCE);
    if (!fromDisassembly)
        ACTION_ResetArgs(ID_SHOW_DISASSEMBLY);
    ACTION_ResetArgs(ID_SHOW_CALL_GRAPH);
    if (loc.IsValid()) {
        ACTION_SetArgsFromVariants(ID_SHOW_SOURCE, loc.ToString());
        if (ELFAPI_HasSrcLocCode(loc) && !fromDisassembly)
            ACTION_SetArgsFromVariants(ID_SHOW_DISASSEMBLY, loc.ToString());
        // The function the line belongs to, of the code at the line (not one inlined at its first address).
        if (ELFAPI_HasSrcLocCode(loc))
            if (const ELF_SYM_HANDLE f = ELFAPI_GetFuncOfSrcLine(loc))
                ACTION_SetArgsFromVariants(ID_SHOW_CALL_GRAPH, ELFAPI_GetSymName(f));
    }
    UpdateActions();
}

CSymbol* CMainWindow::FindSymbolInWindows(U64 key)
{
    for (CWindow* w : std::as_const(m_Windows))
        if (auto* symbols = qobject_cast<CSymbolsWindow*>(w))
            if (CSymbol* s = symbols->GetSymbol(key))
                return s;
    return nullptr;
}

void CMainWindow::OnSymbolSelected(U64 key)
{
    for (int id : {ID_SHOW_DATA, ID_SHOW_MEMORY_MAP, ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY})
        ACTION_ResetArgs(id);
    // A row of a symbol window names its expression and size; any other key is a program symbol's handle.
    QString name;
    QString size;
    if (CSymbol* s = key ? FindSymbolInWindows(key) : nullptr) {
        name = s->GetExpression();
        if (s->GetSize() > 0)
            size = _Hex(s->GetSize());
    } else {
        const I64 addr = key ? ELFAPI_GetSymAddr(ELF_SYM_HANDLE(key), 0) : -1;
        const QList<ELF_SYM_HANDLE> syms =
            addr >= 0 ? ELFAPI_FindSymsByAddr(U32(addr), false, true, false) : QList<ELF_SYM_HANDLE>();
        if (!syms.isEmpty())
            name = ELFAPI_GetSymName(syms.first());
    }
    if (!name.isEmpty()) {
        ACTION_SetArgsFromVariants(ID_SHOW_DATA, name, size);
        ACTION_SetArgsFromVariants(ID_SHOW_MEMORY_MAP, name, size);
        for (int id : {ID_WATCH_ADD, ID_DATA_GRAPH_ADD, ID_SHOW_SOURCE})
            ACTION_SetArgsFromVariants(id, name);
    }
    UpdateActions();
}

void CMainWindow::OnFuncSelected(ELF_SYM_HANDLE f)
{
    for (int id : {ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY, ID_SHOW_CALL_GRAPH, ID_SHOW_MEMORY_MAP})
        ACTION_ResetArgs(id);
    const I64 addr = f ? ELFAPI_GetSymAddr(f, 0) : -1;
    if (addr >= 0)
        ACTION_SetArgsFromVariants(ID_SHOW_DISASSEMBLY, _Hex(U64(addr)));
    const QString name = f ? ELFAPI_GetSymName(f) : QString();
    if (!name.isEmpty())
        for (int id : {ID_SHOW_CALL_GRAPH, ID_SHOW_MEMORY_MAP, ID_SHOW_SOURCE})
            ACTION_SetArgsFromVariants(id, name);
    UpdateActions();
}

void CMainWindow::OnInstSelected(I64 address)
{
    for (int id : {ID_SHOW_DISASSEMBLY, ID_SHOW_SOURCE, ID_SHOW_DATA, ID_SHOW_MEMORY_MAP, ID_SHOW_CALL_GRAPH})
        ACTION_ResetArgs(id);
    if (address >= 0) {
        const QString hex = _Hex(U64(address));
        ACTION_SetArgsFromVariants(ID_SHOW_DISASSEMBLY, hex);
        // Show.Source needs a line for the address, which code of a function may lack.
        if (ELFAPI_HasSrcLoc(U32(address)))
            ACTION_SetArgsFromVariants(ID_SHOW_SOURCE, hex);
        if (const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(U32(address), false))
            ACTION_SetArgsFromVariants(ID_SHOW_CALL_GRAPH, ELFAPI_GetSymName(f));
        // The instruction's own bytes; the core's shortest instruction when its length is unknown.
        U32 length = Core::GetInstLength(U64(address));
        if (length == 0)
            length = std::max<U32>(1, Core::GetStaticInfo().MinInstLen);
        ACTION_SetArgsFromVariants(ID_SHOW_DATA, hex, QString::number(length));
        ACTION_SetArgsFromVariants(ID_SHOW_MEMORY_MAP, hex, QString::number(length));
    }
    if (!m_ActionsUpdateQueued)
        UpdateActions();
}

void CMainWindow::OnCallFrameSelected(int) {}

// ---------------------------------------------------------------- panel modes

// Modes 0 to 2 become the system variable's value and the panel's look; others change nothing.
void CMainWindow::OnSysVarConnectModeChanged(int, I64 value)
{
    if (value < 0 || value > 2)
        return;
    SysVars::SetValue(SysVars::GetRow(VAR_CONNECT_MODE), U64(value), false);
    _ShowPanelMode(true, value);
}

void CMainWindow::OnSysVarResetModeChanged(int, I64 value)
{
    if (value < 0 || value > 2)
        return;
    SysVars::SetValue(SysVars::GetRow(VAR_RESET_MODE), U64(value), false);
    _ShowPanelMode(false, value);
}

// The panel's main button shows the icon and tips of the action of the mode (the tool tip with the hotkey of
// the Start or Reset command).
void CMainWindow::_ShowPanelMode(bool connect, I64 mode)
{
    static const char* const connectModes[] = {"actionDebugDownloadReset", "actionDebugAttach",
                                               "actionDebugAttachHalt"};
    static const char* const resetModes[] = {"actionDebugResetHalt", "actionDebugResetBreakAtSymbol",
                                             "actionDebugResetRun"};
    QToolButton* button = connect ? ConnectPanel.MainButton : ResetPanel.MainButton;
    QAction* a =
        mode >= 0 && mode < 3 ? Form.A(QString::fromLatin1((connect ? connectModes : resetModes)[mode])) : nullptr;
    if (!a || !button)
        return;
    button->setIcon(a->icon());
    const QString key = ACTION_GetHotkey(connect ? ID_DEBUG_START : ID_DEBUG_RESET);
    button->setToolTip(key.isEmpty() ? a->toolTip() : a->toolTip() + QStringLiteral(" (") + key + QLatin1Char(')'));
    button->setStatusTip(a->statusTip());
}

// Tool bar, utility, script, RTOS and help commands, and the set-up of the tool bars' buttons.
#include "app/mainwindow.h"

#include "expr/expression.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/toolbar.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/vscript.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QToolBar>

#include <deque>

namespace {

// The ids are the keys under which a command's arguments, result text and numeric result are kept,
// so a handler must use its own id in all its ACTION_ calls. They are written out as numbers and
// have to agree with those the action registry uses.
enum
{
    ID_HELP_COMMANDS = 58,
    ID_UTIL_SLEEP = 59,
    ID_UTIL_LOG = 60,
    ID_UTIL_LOG_HEX = 61,
    ID_SCRIPT_EXEC = 62,
    ID_SCRIPT_DEFINE_CONST = 63,
    ID_OS_ADD_CONTEXT_SWITCH_SYMBOL = 64,
    ID_TOOLBAR_SHOW = 102,
    ID_TOOLBAR_CLOSE = 103,
    ID_TOOLBAR_SHOW_FILE = 104,
    ID_TOOLBAR_SHOW_DEBUG = 105,
    ID_TOOLBAR_SHOW_VIEWS = 106,
    ID_TOOLBAR_SHOW_BREAKPOINTS = 107,
    // Longest pause of Util.Sleep, in milliseconds.
    SLEEP_LIMIT_MS = 360000,
    // Parameters Script.Exec passes to a script function.
    MAX_SCRIPT_PARAMS = 7,
    // Longest name of a script constant.
    MAX_CONST_NAME = 127,
};

const char* const EXEC_SYNTAX = "\"Script.Exec(<funcname> [,<para1>, <para2>,...])\"";

// Text for the console in the script colour; the default text colour when that colour is "none".
void _PrintScriptText(const QString& text, bool post)
{
    IConsoleSink* console = HOST_GetConsoleSink();
    if (!console)
        return;
    // The colour is looked up at each call, so a changed setting applies from the next text on.
    // Transparent stands for "none": such text goes through Print even when the caller asked for
    // Post.
    const QColor color = GUI_GetColor(COLOR_LOGGING_SCRIPT);
    if (post && color != QColor(Qt::transparent))
        console->Post(text, color, 0);
    else
        console->Print(text, color, 0);
}

// The constants Script.DefineConst made: rows the constant list points to for the rest of the run.
struct DEFINED_CONST
{
    // Row holds raw pointers to the characters of Name, so the two must live and stay together.
    SCRIPT_CONST Row;
    QByteArray Name;
};
// A deque because emplace_back leaves existing elements where they are. The constant list keeps
// the address of each Row; a vector that grew would move the rows and leave those addresses
// dangling. Nothing is erased here either.
std::deque<DEFINED_CONST>& _DefinedConsts()
{
    static std::deque<DEFINED_CONST> rows;
    return rows;
}

} // namespace

void CMainWindow::OnActionHelpCommandsTriggered()
{
    if (!ACTION_CheckArgCount(ID_HELP_COMMANDS, -1) || !m_Fixed[WIN_CONSOLE])
        return;
    ShowWindow(m_Fixed[WIN_CONSOLE], true);
    if (IConsoleSink* console = HOST_GetConsoleSink())
        for (const QString& line : ACTION_PrintHelpTable())
            console->Print(line, QColor(Qt::transparent), 1);
}

void CMainWindow::OnActionUtilSleepTriggered()
{
    if (!ACTION_CheckArgCount(ID_UTIL_SLEEP, -1))
        return;
    bool ok = false;
    // Base 0 lets the prefix choose the base: "100" is 100 and "0x64" is also 100.
    const U64 ms = ACTION_GetArg(ID_UTIL_SLEEP).toULongLong(&ok, 0);
    if (!ok) {
        ACTION_SetResult(ID_UTIL_SLEEP, QStringLiteral("not a number"));
        return;
    }
    // The limit is applied while the number is still unsigned, so a huge value cannot turn
    // negative in the cast and end the wait at once. For example, 500000 is cut to 360000, which
    // is six minutes.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(std::min<U64>(ms, SLEEP_LIMIT_MS));
    // The event loop below can start another Util.Sleep inside this one. Just the outermost call
    // resets the cancel flag and ends the sleeping state; an inner call doing so would discard a
    // cancel that the outer wait has yet to see.
    const bool outer = !m_Sleeping;
    m_Sleeping = true;
    if (outer)
        m_SleepCancelled = false;
    // Closing the window or the project frees what the sleeping script uses: the wait ends first. So does
    // Cancel of the long work the sleep is part of.
    while (QDateTime::currentMSecsSinceEpoch() <= deadline && !m_SleepCancelled && !m_CloseRequested && !IsClosing() &&
           !VScript::IsClosing() && !CLongWork::IsCancelRequested()) {
        // Events are handled here so that the window stays responsive and the flags tested above
        // can change during the wait. Any handler may therefore run before this command returns.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    if (outer)
        m_Sleeping = false;
}

void CMainWindow::OnActionUtilLogTriggered()
{
    if (!ACTION_CheckArgCount(ID_UTIL_LOG, -1))
        return;
    _PrintScriptText(ACTION_GetArg(ID_UTIL_LOG), true);
    ACTION_ClearArgs(ID_UTIL_LOG);
}

void CMainWindow::OnActionUtilLogHexTriggered()
{
    if (!ACTION_CheckArgCount(ID_UTIL_LOG_HEX, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_UTIL_LOG_HEX);
    // The two arguments are joined without a separator. value(1) is an empty string when the
    // second is missing, so the first is then printed alone.
    _PrintScriptText(args.value(0) + args.value(1), false);
    ACTION_ClearArgs(ID_UTIL_LOG_HEX);
}

// The argument count varies, so it is checked by hand: a function name is required and parameters
// are optional. Each failing path sets the numeric result to -1, and the success path sets what
// the function returned.
void CMainWindow::OnActionScriptExecTriggered()
{
    const QString line = ACTION_GetCommandLine(ID_SCRIPT_EXEC);
    LOG_InfoMsg(line);
    const QStringList args = ACTION_GetArgs(ID_SCRIPT_EXEC);
    if (args.isEmpty()) {
        LOG_ErrorMsg(QStringLiteral("Script.Exec: no function name given"));
        ACTION_SetResultValue(ID_SCRIPT_EXEC, -1);
        return;
    }
    const QString name = args.first();
    // Unused slots stay zero. The function name is not counted: three arguments give two
    // parameters, while ten give nine, of which the first seven are passed.
    I64 params[MAX_SCRIPT_PARAMS] = {};
    const int count = int(std::min<qsizetype>(args.size() - 1, MAX_SCRIPT_PARAMS));
    for (int i = 0; i < count; ++i)
        params[i] = args[i + 1].toLongLong(nullptr, 10);
    if (VScript::IsClosing()) {
        LOG_WarnMsg(QStringLiteral("Not executing script function: ") + name + ". Project is about to close");
        ACTION_SetResultValue(ID_SCRIPT_EXEC, -1);
        return;
    }
    LOG_DebugMsg(QStringLiteral("Executing script function: ") + name);
    I64 result = 0;
    // A negative return code means the call failed, and result is then not used. The code -2 is
    // kept apart below because it gets its own message about the function name.
    const int rc = VScript::CallFunction(name, int(TextUtil::HashText(name)), unsigned(count), params, &result);
    if (rc >= 0) {
        ACTION_SetResultValue(ID_SCRIPT_EXEC, result);
        LOG_InfoMsg(QStringLiteral("Script function ") + TextUtil::Quote(name) + " executed");
        return;
    }
    // A failed call must not leave the previous call's result behind for the caller.
    ACTION_SetResultValue(ID_SCRIPT_EXEC, -1);
    QString prefix = line;
    prefix.replace(QLatin1Char(';'), QLatin1Char(':'));
    if (rc == -2)
        LOG_ErrorMsg(prefix +
                     " first parameter not a function name or function unknown. Compare with valid command syntax: " +
                     EXEC_SYNTAX);
    else
        LOG_ErrorMsg(prefix + " " + VScript::GetErrorText() + ". Check for valid command syntax: " + EXEC_SYNTAX);
}

void CMainWindow::OnActionScriptDefineConstTriggered()
{
    if (!ACTION_CheckArgCount(ID_SCRIPT_DEFINE_CONST, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_SCRIPT_DEFINE_CONST);
    // The name is cut before the search, so two long names with the same first 127 characters
    // denote the same constant.
    const QString name = args.value(0).left(MAX_CONST_NAME);
    bool ok = false;
    const U64 value = EvaluateExpression(args.value(1), EVAL_SCOPE()).GetValueU64(&ok, true);
    if (!ok || name.isEmpty()) {
        ACTION_SetResult(ID_SCRIPT_DEFINE_CONST, QStringLiteral("invalid parameter"), args.value(1));
        return;
    }
    // A name defined before takes the new value in its own row, so the list and the interpreter agree.
    const QByteArray ascii = name.toLatin1();
    // Names in the list are unique, since a row is added below only when this search finds none.
    // At most one row can match.
    DEFINED_CONST* own = nullptr;
    for (DEFINED_CONST& c : _DefinedConsts())
        if (c.Name == ascii)
            own = &c;
    if (own) {
        // The constant list points to this very row and so sees the new value without a second
        // Append, which would list the name twice.
        own->Row.Value = I64(value);
    } else {
        // The order matters: the row must be in the deque and own its name before Row takes
        // pointers to the characters, and Row must be filled before its address is handed to the
        // list.
        DEFINED_CONST& c = _DefinedConsts().emplace_back();
        c.Name = ascii;
        c.Row = {I64(value), c.Name.constData(), c.Name.constData()};
        ScriptConst::BuildList();
        ScriptConst::Append(&c.Row);
    }
    // Reached for new and redefined constants alike, since the interpreter is told separately from
    // the list.
    VScript::DefineConstant(name, I64(value));
}

void CMainWindow::OnActionOSAddContextSwitchSymbolTriggered()
{
    if (!ACTION_CheckArgCount(ID_OS_ADD_CONTEXT_SWITCH_SYMBOL, -1))
        return;
    const QString symbol = ACTION_GetArg(ID_OS_ADD_CONTEXT_SWITCH_SYMBOL);
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->AddContextSwitchSymbol(symbol);
}

// ---------------------------------------------------------------- tool bars

QToolBar* CMainWindow::FindToolBar(QString name)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. A quoted name of six characters, such as "File" with its quotes, becomes the
    // four in between.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    for (CToolBar* bar : std::as_const(Form.ToolBars))
        if (bar && bar->windowTitle() == name)
            return bar;
    return nullptr;
}

namespace {

// Shared by Toolbar.Show and Toolbar.Close. An unknown name sets the result text and changes
// nothing.
void _ShowToolBar(CMainWindow* main, int id, bool show)
{
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const QString name = ACTION_GetArgs(id).value(0);
    QToolBar* bar = main->FindToolBar(name);
    if (!bar) {
        ACTION_SetResult(id, QStringLiteral("unknown toolbar"), TextUtil::Quote(name));
        return;
    }
    bar->setVisible(show);
    main->OnTabBarUpdateTimerTimeout();
}

// The View menu's tool bar entries: their check mark decides, their text names the tool bar.
void _ToggleToolBar(int id)
{
    // Qt flips a checkable action before it emits triggered, so isChecked is already the wanted
    // state. The ampersand that marks the shortcut letter is removed because FindToolBar compares
    // with the plain window title: "&File" has to become "File".
    QAction* action = ACTION_GetQAction(id);
    if (!action)
        return;
    const QString name = action->text().remove(QLatin1Char('&'));
    ACTION_Perform(action->isChecked() ? ID_TOOLBAR_SHOW : ID_TOOLBAR_CLOSE, name);
}

} // namespace

void CMainWindow::OnActionToolbarShowTriggered() { _ShowToolBar(this, ID_TOOLBAR_SHOW, true); }
void CMainWindow::OnActionToolbarCloseTriggered() { _ShowToolBar(this, ID_TOOLBAR_CLOSE, false); }
void CMainWindow::OnActionToolbarShowFileTriggered() { _ToggleToolBar(ID_TOOLBAR_SHOW_FILE); }
void CMainWindow::OnActionToolbarShowViewsTriggered() { _ToggleToolBar(ID_TOOLBAR_SHOW_VIEWS); }
void CMainWindow::OnActionToolbarShowDebugTriggered() { _ToggleToolBar(ID_TOOLBAR_SHOW_DEBUG); }
void CMainWindow::OnActionToolbarShowBreakpointsTriggered() { _ToggleToolBar(ID_TOOLBAR_SHOW_BREAKPOINTS); }

void CMainWindow::SetupToolBars()
{
    for (QToolBar* bar : findChildren<QToolBar*>())
        GUI_SetupToolBarButtons(bar);
    FillBreakpointsToolBar();
}

void CMainWindow::FillBreakpointsToolBar()
{
    // The order of the ids is the order of the buttons. Ids without an action are skipped.
    static const int ids[] = {324, 325, 331, 332, 341, 342};
    QToolBar* bar = FindToolBar(QStringLiteral("Breakpoints"));
    if (!bar)
        return;
    // Clearing first makes the method repeatable without doubled buttons. QToolBar::clear takes
    // the actions off the bar but does not delete them.
    bar->clear();
    for (int id : ids)
        if (QAction* a = ACTION_GetQAction(id))
            bar->addAction(a);
}

bool CMainWindow::IsRTOSPluginLoaded()
{
    IWindowActions* windows = WINSVC_GetWindowActions();
    return windows && windows->IsRTOSLoaded();
}

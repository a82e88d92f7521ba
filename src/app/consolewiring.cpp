// The console, terminal and semihosting host in the main window.
#include "app/consolewiring.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/devicehooks.h"
#include "foundation/log.h"
#include "gui/console/consolewindow.h"
#include "gui/console/semihost.h"
#include "gui/console/terminalwindow.h"
#include "gui/framework/windowservices.h"
#include "gui/trace/timelinewindow.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "rtos/oswindow.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The output channel commands and both log files; the rest of the window actions belong to other windows.
class CConsoleWindowActions : public IWindowActions
{
public:
    // Not owned: set by APP_WireConsoleWindows and null before it, after APP_UnwireConsoleWindows
    // or when the window is of another class, so the methods that use them test for null first.
    CConsoleWindow* Console = nullptr;
    CTerminalWindow* Terminal = nullptr;

    void SelectCallGraphFunction(const QString&) override {}
    void AddContextSwitchSymbol(const QString& symbol) override
    {
        if (CTimelineWindow* timeline = CTimelineWindow::Instance())
            timeline->AddContextSwitchSymbol(symbol);
    }
    void SetCaptureSemihosting(bool on) override
    {
        if (Terminal)
            Terminal->SetCaptureSemihosting(on);
    }
    void SetCaptureMBX(bool on) override
    {
        if (Terminal)
            Terminal->SetCaptureMBX(on);
    }
    void SetCaptureSWO(bool on) override
    {
        if (Terminal)
            Terminal->SetCaptureSWO(on);
    }
    void RestartSWO() override
    {
        if (Terminal)
            Terminal->RestartSWO();
    }
    void RestartSemihosting(const QString& config) override
    {
        if (Terminal)
            Terminal->ConfigSemihosting(config);
    }
    void SetTerminalLogFile(const QString& path) override
    {
        if (Terminal)
            Terminal->SetLogFile(path);
    }
    void SetConsoleLogFile(const QString& path) override
    {
        if (Console)
            Console->SetLogFile(path);
    }
    void UpdateSourceFiles() override
    {
        if (ISourceNavService* nav = WINSVC_GetSourceNav())
            nav->UpdateSourceFiles();
    }
    QStringList GetSourceFilePaths() override
    {
        ISourceNavService* nav = WINSVC_GetSourceNav();
        return nav ? nav->GetSourceFilePaths() : QStringList();
    }
    bool IsRTOSLoaded() override { return RTOS_IsLoaded(); }
    void UnloadRTOS() override { RTOS_Unload(); }
    // The main window's plugin reactions start a loaded script or plugin (its "init", OnInit).
    int LoadRTOSScript(const QString& path) override { return CJavaScriptManager::Instance()->LoadScript(path); }
    bool LoadRTOSPlugin(const QString& path, QString* error) override
    {
        if (OSPlugin::Load(path))
            return true;
        if (error)
            *error = OSPlugin::GetLastError();
        return false;
    }
    void ShowQuickFind(int mode, const QString& text) override
    {
        if (ISourceNavService* nav = WINSVC_GetSourceNav())
            nav->ShowQuickFind(mode, text);
    }
    void ShowFindInFiles(const QString& text) override
    {
        if (ISourceNavService* nav = WINSVC_GetSourceNav())
            nav->ShowFindInFiles(text);
    }
};

// One object for the process: its address is what gets registered and what
// APP_UnwireConsoleWindows compares with before it clears the registration.
CConsoleWindowActions g_Actions;

// The program's own command line as the target sees it: the arguments, the first a canonical path.
QString _CommandLine()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) {
        // canonicalFilePath is empty when the path names no existing file, as can happen for a
        // program started by bare name through PATH; the argument then stays as typed.
        const QString canonical = QFileInfo(args[0]).canonicalFilePath();
        if (!canonical.isEmpty())
            args[0] = canonical;
    }
    return args.join(QLatin1Char(' '));
}

} // namespace

void APP_WireConsoleWindows(CMainWindow* main, CWindow* console, CWindow* terminal)
{
    // qobject_cast gives null for a null pointer or another class; the console and terminal parts
    // below are then skipped, each on its own.
    g_Actions.Console = qobject_cast<CConsoleWindow*>(console);
    g_Actions.Terminal = qobject_cast<CTerminalWindow*>(terminal);
    if (g_Actions.Console) {
        // The console echoes the commands these windows perform; the timeline, memory usage, console and probe
        // control panel windows are not among them (the console adds itself).
        using W = CMainWindow;
        const W::WINDOW_ID ids[] = {W::WIN_BREAKPOINTS,  W::WIN_TERMINAL,   W::WIN_CALL_STACK,   W::WIN_DISASSEMBLY,
                                    W::WIN_WATCHES,      W::WIN_GLOBALS,    W::WIN_LOCALS,       W::WIN_INSTR_TRACE,
                                    W::WIN_CALL_GRAPH,   W::WIN_SOURCE,     W::WIN_SOURCE_FILES, W::WIN_FIND_RESULTS,
                                    W::WIN_CODE_PROFILE, W::WIN_DATA_GRAPH, W::WIN_POWER_GRAPH,  W::WIN_OS};
        QList<CWindow*> listeners{main};
        for (W::WINDOW_ID id : ids) {
            listeners.append(main->GetFixedWindow(id));
            // The first register and memory windows are reached by index through accessors of
            // their own, so they are added here, right behind the call stack.
            if (id == W::WIN_CALL_STACK)
                listeners << main->RegisterWindowAt(0) << main->MemoryWindowAt(0);
        }
        for (CWindow* window : std::as_const(listeners))
            g_Actions.Console->AddCommandListener(window);
    }
    CSemiHost* host = CSemiHost::Instance();
    // The host is given its command line, connections and enabled state before DeviceHooks hands
    // it to the device side, so no request meets it half set up.
    host->SetCommandLine(_CommandLine());
    if (g_Actions.Terminal) {
        // The host also works on the device thread, and queued delivery runs the slots on the
        // receiver's thread, where widgets may be touched. SIGNAL and SLOT match by text at run
        // time: a renamed slot or changed parameter type still compiles and then fails to connect.
        QObject::connect(host, SIGNAL(PrintDebug(QString)), terminal, SLOT(AddText(QString)), Qt::QueuedConnection);
        QObject::connect(host, SIGNAL(PrintError(QString)), terminal, SLOT(AddText(QString)), Qt::QueuedConnection);
    }
    // Queued arguments are copied through Qt's meta-type system, so U32 and U64 must be known to
    // it under these names.
    QObject::connect(host, SIGNAL(OperationStarted(U32, U64, U64)), main,
                     SLOT(OnSemihostingOperationStarted(U32, U64, U64)), Qt::QueuedConnection);
    QObject::connect(host, SIGNAL(OperationCompleted(U64)), main, SLOT(OnSemihostingOperationCompleted(U64)),
                     Qt::QueuedConnection);
    QObject::connect(host, SIGNAL(OperationCanceled()), main, SLOT(OnSemihostingOperationCanceled()),
                     Qt::QueuedConnection);
    QObject::connect(host, SIGNAL(InputRequestStarted(U32)), main, SLOT(OnSemihostingInputOpStarted(U32)),
                     Qt::QueuedConnection);
    host->SetEnabled(SysVars::GetValueByIndex(VAR_SEMIHOSTING_ENABLED) != 0);
    DeviceHooks::SetSemihost(host);
    WINSVC_SetWindowActions(&g_Actions);
}

void APP_UnwireConsoleWindows()
{
    // Only the registration made by the wiring is taken back; an object that someone else has set
    // since stays.
    if (WINSVC_GetWindowActions() == &g_Actions)
        WINSVC_SetWindowActions(nullptr);
    // Taken from the device side before the connections below are cut, the reverse of the wiring
    // order.
    if (DeviceHooks::GetSemihost() == CSemiHost::Instance())
        DeviceHooks::SetSemihost(nullptr);
    CSemiHost* host = CSemiHost::Instance();
    // Has to precede the resets below: Qt's disconnect takes a null receiver as every receiver.
    // The host's connections to the main window are not named here and end at the latest when that
    // window is destroyed.
    QObject::disconnect(host, nullptr, g_Actions.Terminal, nullptr);
    QObject::disconnect(host, nullptr, g_Actions.Console, nullptr);
    g_Actions.Console = nullptr;
    g_Actions.Terminal = nullptr;
}

// Semihosting progress in the status bar: a request can keep the target waiting for the host.
void CMainWindow::OnSemihostingOperationStarted(U32 op, U64, U64)
{
    // Zeroed, so the text is terminated even if no name is written; the size passed on includes
    // the byte for the terminator.
    char name[64 + 1] = {};
    CSemiHost::Instance()->PrintOperationName(op, name, sizeof name);
    _SetStatusMessage(QStringLiteral("Processing Semihosting Request ") + QString::fromLatin1(name));
}

void CMainWindow::OnSemihostingOperationCompleted(U64)
{
    const QString text = QStringLiteral("Semihosting operation completed");
    // The start of a request goes to the status bar alone; its end is also logged.
    LOG_InfoMsg(text);
    _SetStatusMessage(text);
}

void CMainWindow::OnSemihostingInputOpStarted(U32)
{
    // The focus moves whether or not the halt has been reported; only the status text below
    // depends on that.
    if (auto* terminal = qobject_cast<CTerminalWindow*>(m_Fixed[WIN_TERMINAL]))
        terminal->SetInputBoxFocus();
    // The request's status comes through the host and its halt through the device: whichever came first, the
    // status ends saying what the halted target waits for.
    CDevice* device = CDevice::Instance();
    // The signal was queued, so the request may have ended before this slot runs;
    // IsInputInProgress is asked again for that reason. Before the halt is reported, the status is
    // left alone.
    if (device->IsHalted() && device->IsHaltReported() && CSemiHost::Instance()->IsInputInProgress())
        _ReportHaltReason(device->GetPC(), HR_HALTED, false);
}

void CMainWindow::OnSemihostingOperationCanceled()
{
    const QString text = QStringLiteral("Semihosting operation canceled");
    LOG_InfoMsg(text);
    _SetStatusMessage(text);
}

// The main window's own reactions to plugins: a new or reconfigured core support plugin makes every cache
// that holds decoded instructions start afresh; an RTOS awareness plugin or script starts, and the RTOS window
// takes its name and reads the tasks.
#include "app/mainwindow.h"

#include "device/device.h"
#include "device/disasm.h"
#include "foundation/log.h"
#include "foundation/printf.h"
#include "gui/framework/dockwindow.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "rtos/oswindow.h"
#include "symbols/symmodel.h"

#include <QAction>

namespace {

enum
{
    PLUGIN_TEXT_SIZE = 256,
};

// "<what>: <path>" cut to the plugin text size, as an info message to every log target.
void _LogPluginChange(const char* what, const QString& path)
{
    char buffer[PLUGIN_TEXT_SIZE];
    const QByteArray bytes = path.toLocal8Bit();
    PRINTF_SNPrintf(buffer, PLUGIN_TEXT_SIZE, "%s: %s", what, bytes.constData());
    LOG_InfoMsg(QString::fromLocal8Bit(buffer));
}

} // namespace

void CMainWindow::_RefreshRtosWindow()
{
    auto* window = qobject_cast<COSWindow*>(m_Fixed[WIN_OS]);
    if (!window)
        return;
    for (auto it = m_ViewMap.cbegin(); it != m_ViewMap.cend(); ++it)
        if (it.value() == window)
            it.key()->setText(QStringLiteral("&") + window->GetName());
    window->setWindowTitle(window->GetName());
    if (CDockWindow* dock = window->GetDock())
        dock->setWindowTitle(window->GetName());
    // The tasks can be read only at a reported halt.
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && device->IsHaltReported())
        window->UpdateContent(false);
}

void CMainWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind)
{
    if (kind == PLUGIN_TYPE_CORE) {
        _LogPluginChange("Target core support plugin loaded", path);
        OnPluginReconfigured(path, kind);
    } else {
        OSPlugin::OnInit();
        // Loaded at a halt: the plugin sees the running session as if it had begun with it.
        CDevice* device = CDevice::Instance();
        if (device->IsConnected() && device->IsHalted()) {
            OSPlugin::OnDebugEnd();
            OSPlugin::OnDebugStart();
        }
        _RefreshRtosWindow();
    }
    UpdateActions();
}

void CMainWindow::OnJavaScriptLoaded(QString, int kind)
{
    if (kind == CJavaScriptManager::SCRIPT_RTOS) {
        CJavaScriptManager* manager = CJavaScriptManager::Instance();
        if (manager->IsFunctionDefined(kind, CJavaScriptManager::FUNC_INIT))
            manager->CallFunction(kind, CJavaScriptManager::FUNC_INIT, QString());
        _RefreshRtosWindow();
    }
    UpdateActions();
}

void CMainWindow::OnPluginUnloaded(QString path, PLUGIN_TYPES kind)
{
    if (kind == PLUGIN_TYPE_CORE)
        _LogPluginChange("Target core support plugin unloaded", path);
    UpdateActions();
}

void CMainWindow::OnPluginReconfigured(QString, PLUGIN_TYPES kind)
{
    if (kind == PLUGIN_TYPE_CORE) {
        ELFAPI_ClearAnalysisCaches();
        Disasm::ClearCaches();
        ClearCodeProfileData();
        ClearInstTraceData();
        RebuildInstCache();
    }
    UpdateActions();
}

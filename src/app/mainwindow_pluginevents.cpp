// The main window's own reactions to plugins: a new or reconfigured core support plugin makes every cache
// that holds decoded instructions start afresh; an RTOS awareness plugin renames and refreshes the RTOS window.
#include "app/mainwindow.h"

#include "device/disasm.h"
#include "foundation/log.h"
#include "foundation/printf.h"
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
    CWindow* window = m_Fixed[WIN_OS];
    if (!window)
        return;
    for (auto it = m_ViewMap.cbegin(); it != m_ViewMap.cend(); ++it)
        if (it.value() == window)
            it.key()->setText(QStringLiteral("&") + window->GetName());
    window->setWindowTitle(window->GetName());
}

void CMainWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind)
{
    if (kind == PLUGIN_TYPE_CORE) {
        _LogPluginChange("Target core support plugin loaded", path);
        OnPluginReconfigured(path, kind);
    } else {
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
        if (CWindow* timeline = m_Fixed[WIN_TIMELINE])
            timeline->Clear();
        RebuildInstCache();
    }
    UpdateActions();
}

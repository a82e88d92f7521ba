/*
 * Connects the project and the core plugin host to the running application through two small
 * objects that APP_InstallTargetAccess registers. One asks the user for a plugin file in a dialog
 * and reads and stores the plugin path in the project. The other reports RTOS awareness, which
 * counts as present with either a recorded plugin file or a loaded script.
 */
#include "app/apptarget.h"

#include "gui/framework/fileselectiondialog.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "script/project.h"

#include <QLabel>

QString CAppCoreHostEnv::AskForPluginFile(const QString& title, const QString& text, const QString& icon)
{
    CFileSelectionDialog dialog(GUI_GetMainWindow());
    dialog.setWindowTitle(title);
    dialog.setWindowIcon(GUI_GetIcon(icon));
    dialog.label->setText(text);
    if (GUI_ExecDialog(&dialog) != QDialog::Accepted)
        return QString();
    return dialog.GetFilePath();
}

QString CAppCoreHostEnv::GetProjectCorePlugin() { return CProject::Instance()->GetCorePluginPath(); }

void CAppCoreHostEnv::SetProjectCorePlugin(const QString& path) { CProject::Instance()->SetCorePluginPath(path); }

bool CAppProjectRuntime::IsOSAwarenessLoaded()
{
    // The plugin file stays recorded after a failed load: the project did name awareness.
    return !OSPlugin::GetFilePath().isEmpty() ||
           CJavaScriptManager::Instance()->IsLoaded(CJavaScriptManager::SCRIPT_RTOS);
}

void APP_InstallTargetAccess()
{
    // Static, since both objects are registered by address and must outlive this call.
    static CAppCoreHostEnv coreEnv;
    static CAppProjectRuntime runtime;
    ProjectTarget_Install(&coreEnv);
    PROJECT_SetRuntime(&runtime);
}

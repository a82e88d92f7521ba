// The File and Help commands: new, open, load, save and close projects, program files and documents, and
// the user manual. Names that come from a dialog are stored back as the command's argument, so that the
// console shows the complete command.
#include "app/mainwindow.h"

#include "app/appenv.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "gui/dialogs/projectwizard.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/widgetutil.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/registerwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/projecttext.h"
#include "script/vscript.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace {

enum
{
    ID_FILE_NEW_PROJECT = 0,
    ID_FILE_NEW_PROJECT_WIZARD = 1,
    ID_FILE_OPEN = 2,
    ID_FILE_OPEN_RECENT = 3,
    ID_FILE_LOAD = 4,
    ID_FILE_SELECT_IN_EXPLORER = 9,
    ID_FILE_SAVE_PROJECT_AS = 11,
    ID_FILE_SAVE_ALL = 12,
    ID_FILE_EXPORT_DISASSEMBLY = 13,
    ID_HELP_USER_GUIDE = 57,
    MSG_FILE_NOT_FOUND = 71,
    // Bit 0 of the data-file open flags: ask before downloading the opened program.
    OPEN_FLAG_ASK_DOWNLOAD = 1,
    SAVE_AS_DONE = 1,
    SAVE_AS_FAILED = 2,
};

const char* const MANUAL_FILE_NAME = "KX4410_Tavrin.pdf";

bool _IsFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// A name that is no existing file is looked for by the file finder (project folder, search paths, macros);
// the name itself when nothing is found.
QString _Resolved(const QString& name)
{
    if (name.isEmpty() || _IsFile(name))
        return name;
    const QString found = CFileFinder::Instance()->ResolveFilePath(name);
    return found.isEmpty() ? name : found;
}

// The directory of a chosen file, as the default directories keep it.
QString _DirOf(const QString& path) { return QFileInfo(path).absolutePath(); }

} // namespace

// A File command without a name asks for the file: a later run from the menu or its key must not find the
// name that a script or console line gave an earlier run (and open, download and reset that file again).
// Cleared once the run is over and the console has shown the complete command.
void CMainWindow::_ClearFileArgsAfterRun()
{
    for (int id :
         {ID_FILE_OPEN, ID_FILE_OPEN_RECENT, ID_FILE_LOAD, ID_FILE_SAVE_PROJECT_AS, ID_FILE_EXPORT_DISASSEMBLY})
        if (QAction* action = ACTION_GetQAction(id))
            connect(action, &QAction::triggered, this, [id] { ACTION_ClearArgs(id); });
}

bool CMainWindow::_AskCloseSessionAndSave()
{
    CDevice* device = CDevice::Instance();
    const bool connected = device->IsConnected();
    if (connected && MSGBOX_AskStopDebugging() != 1)
        return false;
    if (AskSaveBeforeClose() == 2)
        return false;
    // A session lost while the user was asked has ended already.
    if (connected && device->IsConnected())
        OnActionDebugStopTriggered();
    return true;
}

void CMainWindow::OnActionFileNewProjectTriggered()
{
    if (!ACTION_CheckArgCount(ID_FILE_NEW_PROJECT, -1))
        return;
    if (!_AskCloseSessionAndSave()) {
        ACTION_ClearArgs(ID_FILE_NEW_PROJECT);
        return;
    }
    CloseProjectForSwitch();
    OpenDataFile(QString());
    OnProjectModifiedChanged(false);
    UpdateActions();
}

void CMainWindow::OnActionFileNewProjectWizardTriggered()
{
    // After the close no dialog may start: its loop would outlive the application's (see OnWindowShown).
    if (m_Closing)
        return;
    // The wizard replaces the project: a modified project is offered for saving first.
    if (!_AskCloseSessionAndSave())
        return;
    PROJECT_WIZARD_HOOKS hooks;
    hooks.IsCorePluginReady = [] { return CORE_IsPluginInitialized(); };
    hooks.InitCorePlugin = [this](U32 core) { InitCorePlugin(core, true); };
    hooks.CpuSvdFile = [this](U32 core) {
        auto* registers = m_RegisterWindows.isEmpty() ? nullptr : qobject_cast<CRegisterWindow*>(m_RegisterWindows[0]);
        return registers ? registers->GetCpuSVDFileForCore(int(core)) : QString();
    };
    hooks.FileDir = [](const QString& path) { return APP_GetFileDir(path); };
    auto wizard = std::make_unique<CProjectWizard>(this, hooks);
    connect(wizard.get(), &CProjectWizard::Finished, this, &CMainWindow::OnProjectWizardFinished);
    // The documents answered for close with the project the wizard replaces; a cancelled wizard keeps them.
    if (!m_Closing)
        GUI_ExecDialog(wizard.get());
    m_CloseAnsweredDocuments = false;
}

void CMainWindow::OnActionFileOpenTriggered()
{
    const int id = ID_FILE_OPEN;
    if (!ACTION_CheckArgCount(id, 0))
        return;
    QString name = ACTION_GetArgs(id).value(0);
    if (name.isEmpty()) {
        m_DataFileOpenFlags |= OPEN_FLAG_ASK_DOWNLOAD;
        name = GUI_GetOpenFileName(this, this, tr("Open File"), m_DefaultDirOpen, FileUtil::GetAllFilesFilter());
        if (name.isEmpty()) {
            ACTION_ClearArgs(id);
            return;
        }
        m_DefaultDirOpen = _DirOf(name);
        ACTION_SetArgsFromVariants(id, name);
    }
    const QString given = name;
    name = _Resolved(name);
    if (!_IsFile(name)) {
        if (FileUtil::IsProgramFile(name)) {
            char buffer[2048];
            const QByteArray bytes = name.toUtf8();
            CProject::Instance()->AddLoadMessage(
                QString::fromUtf8(DIAG_GetText(MSG_FILE_NOT_FOUND, buffer, I32(sizeof buffer), bytes.constData())));
        }
        // A program file named in OnProjectLoad that is missing stays a project warning only.
        if (VScript::GetCurrentFunctionId() == SCRIPT_EVENT_ON_PROJECT_LOAD)
            ACTION_ClearArgs(id);
        else
            ACTION_SetResult(id, QStringLiteral("file not found"));
        return;
    }
    // Called off at a question: nothing was opened, as after a Cancel of the file dialog.
    if (!OpenFile(name)) {
        ACTION_ClearArgs(id);
        return;
    }
    if (ACTION_GetResult(id).isEmpty())
        ACTION_SetArgsFromVariants(id, given);
}

void CMainWindow::OnActionFileOpenRecentProjectTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (action)
        ACTION_Perform(ID_FILE_OPEN, action->data().toString());
}

void CMainWindow::OnActionFileOpenRecentProgramTriggered()
{
    bool isIndex = false;
    const uint index = ACTION_GetArgs(ID_FILE_OPEN_RECENT).value(0).toUInt(&isIndex, 10);
    if (isIndex) {
        if (index < uint(m_RecentPrograms.size()))
            ACTION_Perform(ID_FILE_OPEN, m_RecentPrograms.at(int(index)));
        return;
    }
    auto* action = qobject_cast<QAction*>(sender());
    if (action && action != ACTION_GetQAction(ID_FILE_OPEN_RECENT)) {
        m_DataFileOpenFlags |= OPEN_FLAG_ASK_DOWNLOAD;
        ACTION_Perform(ID_FILE_OPEN, action->data().toString());
    }
}

void CMainWindow::OnActionFileLoadTriggered()
{
    const int id = ID_FILE_LOAD;
    const QStringList args = ACTION_GetArgs(id);
    QString name = args.value(0);
    const QString addrText = args.value(1);
    if (name.isEmpty()) {
        name = GUI_GetOpenFileName(this, this, tr("Load File"), m_DefaultDirOpen, FileUtil::GetDataFileFilter());
        if (name.isEmpty()) {
            ACTION_ClearArgs(id);
            return;
        }
        m_DefaultDirOpen = _DirOf(name);
        ACTION_SetArgsFromVariants(id, name, addrText);
    }
    const QString given = name;
    name = _Resolved(name);
    if (!_IsFile(name)) {
        ACTION_SetResult(id, QStringLiteral("file not found"));
        return;
    }
    bool validAddr = false;
    const U32 addr = addrText.toUInt(&validAddr, 0);
    if (FileUtil::IsBinFile(name) && !validAddr) {
        ACTION_SetResult(id, QStringLiteral("Invalid Address Parameter"));
        return;
    }
    m_PendingDownloadMode = 1;
    m_ProgramLoadAddress = (FileUtil::IsElfFile(name) || !validAddr) ? -1 : I64(addr);
    if (!OpenDataFile(name)) {
        ACTION_ClearArgs(id);
        return;
    }
    if (ACTION_GetResult(id).isEmpty())
        ACTION_SetArgsFromVariants(id, given, addrText);
}

void CMainWindow::OnActionFileSelectInExplorerTriggered()
{
    const int id = ID_FILE_SELECT_IN_EXPLORER;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const QString name = _Resolved(ACTION_GetArgs(id).value(0));
    if (!_IsFile(name)) {
        ACTION_SetResult(id, QStringLiteral("invalid parameter"));
        return;
    }
    APP_SelectInExplorer(name);
}

void CMainWindow::OnActionFileSaveProjAsTriggered()
{
    const int id = ID_FILE_SAVE_PROJECT_AS;
    if (!ACTION_CheckArgCount(id, 0)) {
        ACTION_SetResultValue(id, SAVE_AS_FAILED);
        return;
    }
    QString name = ACTION_GetArgs(id).value(0);
    if (name.isEmpty())
        name = CProject::Instance()->SaveAs();
    if (name.isEmpty()) {
        ACTION_SetResultValue(id, SAVE_AS_FAILED);
        ACTION_ClearArgs(id);
        return;
    }
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".vdebug");
    if (!FileUtil::IsProjectFile(name) || (!_IsFile(name) && !FileUtil::CanCreateFile(name))) {
        ACTION_SetResult(id, QStringLiteral("invalid project filename"));
        ACTION_SetResultValue(id, SAVE_AS_FAILED);
        return;
    }
    m_DefaultDirSave = _DirOf(name);
    ACTION_SetArgsFromVariants(id, name);
    ACTION_SetResultValue(id, SAVE_AS_DONE);
    SaveProjectAs(name);
}

void CMainWindow::OnActionFileSaveAllTriggered()
{
    if (!ACTION_CheckArgCount(ID_FILE_SAVE_ALL, -1))
        return;
    CProject* project = CProject::Instance();
    const QString path = project->GetFilePath();
    // Without a project only the documents are saved: no name is asked for a project that does not exist.
    if (_IsFile(path))
        SaveProjectAs(path);
    else if (project->IsValid())
        OnActionFileSaveProjAsTriggered();
    if (CSourceWindow* source = GetSourceWindow())
        source->SaveAll();
}

void CMainWindow::OnActionHelpManualTriggered()
{
    const int id = ID_HELP_USER_GUIDE;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    // The file finder looks in the document folders; when it finds nothing the answer names where the
    // manual belongs.
    QString path = CFileFinder::Instance()->ResolveFilePath(QString::fromLatin1(MANUAL_FILE_NAME));
    if (_IsFile(path)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    if (path.isEmpty())
        path = QDir(APP_GetDocDir()).filePath(QString::fromLatin1(MANUAL_FILE_NAME));
    ACTION_SetResult(id, QStringLiteral("file not found: ") + path);
    // The user who asked from the menu or by its key is told; a command line or a script has the result.
    if (!ACTION_IsRunAsCommand())
        MSGBOX_ShowNoUserGuide(QDir::toNativeSeparators(path));
}

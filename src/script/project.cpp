#include "script/project.h"

#include "foundation/fileutil.h"
#include "script/projecttext.h"
#include "script/vscript.h"

#include <QTimer>

namespace {

constexpr int OPEN_DELAY_MS = 10;

struct SERVICES
{
    IProjectDevice* pDevice = nullptr;
    IProjectShell* pShell = nullptr;
    IProjectDialogs* pDialogs = nullptr;
    IProjectFileFinder* pFileFinder = nullptr;
    IProjectRuntime* pRuntime = nullptr;
};

SERVICES& _Services()
{
    static SERVICES services;
    return services;
}

} // namespace

void PROJECT_SetDevice(IProjectDevice* device) { _Services().pDevice = device; }
void PROJECT_SetShell(IProjectShell* shell) { _Services().pShell = shell; }
void PROJECT_SetDialogs(IProjectDialogs* dialogs) { _Services().pDialogs = dialogs; }
void PROJECT_SetFileFinder(IProjectFileFinder* finder) { _Services().pFileFinder = finder; }
void PROJECT_SetRuntime(IProjectRuntime* runtime) { _Services().pRuntime = runtime; }
IProjectDevice* PROJECT_GetDevice() { return _Services().pDevice; }
IProjectShell* PROJECT_GetShell() { return _Services().pShell; }
IProjectDialogs* PROJECT_GetDialogs() { return _Services().pDialogs; }
IProjectFileFinder* PROJECT_GetFileFinder() { return _Services().pFileFinder; }
IProjectRuntime* PROJECT_GetRuntime() { return _Services().pRuntime; }

CProject* CProject::Instance()
{
    static CProject* project = new CProject;
    return project;
}

CProject::CProject()
    : QObject(nullptr)
{
    m_pOpenTimer = new QTimer(this);
    m_pOpenTimer->setSingleShot(true);
    m_pOpenTimer->setInterval(OPEN_DELAY_MS);
    connect(m_pOpenTimer, &QTimer::timeout, this, &CProject::OnOpenTimeout);
}

CProject::~CProject() = default;

// ---------------------------------------------------------------- opening and closing

void CProject::Open(const QString& path)
{
    // No project-script function may start from now on; the open itself waits for running ones.
    VScript::SetClosing();
    emit AboutToOpen(path);
    m_sPendingPath = path;
    m_pOpenTimer->start();
}

void CProject::CancelOpen()
{
    m_pOpenTimer->stop();
    m_sPendingPath = QString();
}

void CProject::OnOpenTimeout()
{
    if (m_sPendingPath.isEmpty())
        return;
    if (VScript::GetCallLevel() != 0 || VScript::GetCurrentFunctionId() != -1 || VScript::IsLoading()) {
        // A project-script function is still unwinding (its calls are refused already), or a load is
        // reading its file and taking turns: the open waits for it instead of being dropped or nested.
        m_pOpenTimer->start();
        return;
    }
    m_pOpenTimer->stop();
    const QString path = m_sPendingPath;
    m_sPendingPath = QString();
    Load(path);
}

void CProject::Load(const QString& path)
{
    if (FileUtil::IsExistingFile(path)) {
        Close();
        VScript::Load(path);
        m_bValid = true;
    } else {
        qDebug("file not found");
        m_bValid = false;
    }
    SetModified(false);
    emit Opened(path);
}

void CProject::Close()
{
    m_ReportedTexts.clear();
    const QString path = GetFilePath();
    if (!path.isEmpty())
        emit AboutToClose(path);
    VScript::SetClosing();
    VScript::SetFilePath(QString());
    // The empty project has no script: the closed one's text and failure would be checked, reported and
    // saved again. A running function still needs its script; its failure goes all the same.
    if (VScript::GetCallLevel() == 0 && VScript::GetCurrentFunctionId() == -1)
        VScript::Reset();
    else
        VScript::ClearError();
    if (IProjectFileFinder* finder = PROJECT_GetFileFinder())
        finder->Reset();
    m_LoadMessages.clear();
    SetDataFile(QString());
    m_sCorePluginPath.clear();
    ClearSvdFiles();
    SetModified(false);
    m_bValid = true;
    if (!path.isEmpty())
        emit Closed(path);
}

void CProject::New(const QStringList& lines)
{
    if (VScript::LoadText(VScript::BuildProjectText(lines)) == 0)
        VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD);
    SetModified(true);
}

// ---------------------------------------------------------------- paths

QString CProject::GetFilePath() const { return VScript::GetFilePath(); }

QString CProject::GetDirPath() const { return VScript::GetDirPath(); }

QString CProject::GetUserFilePath(const QString& path)
{
    // The extension is that of the file name: a "." in a directory name is no extension.
    const int nameStart = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < nameStart)
        return QString();
    return path.left(dot + 1) + QStringLiteral("vdebug.user");
}

QString CProject::GetProbeSettingsPath() const
{
    QString path = GetFilePath();
    if (path.isEmpty())
        return QString();
    path.replace(QStringLiteral("vdebug"), QStringLiteral("vantle"), Qt::CaseSensitive);
    return FileUtil::IsExistingFile(path) ? path : QString();
}

// ---------------------------------------------------------------- project state

void CProject::SetDataFile(const QString& path)
{
    m_sDataFilePath = path;
    m_DataFileTime = FileUtil::GetLastModified(path);
}

void CProject::SetDataFile(const QString& path, const QDateTime& time)
{
    m_sDataFilePath = path;
    m_DataFileTime = time;
}

void CProject::AddSvdFile(const QString& path)
{
    // A file listed twice would load its registers twice and be written back twice: the wizard, the opening
    // step and the register window each make sure the core's file is listed.
    if (path.isEmpty())
        return;
    // One file may come as an absolute path and in its "$(InstallDir)" form; both are written the same.
    const QString written = CollapsePath(path, "$(InstallDir)");
    for (const QString& listed : std::as_const(m_SvdFiles))
        if (CollapsePath(listed, "$(InstallDir)") == written)
            return;
    m_SvdFiles.append(path);
    if (IProjectShell* shell = PROJECT_GetShell())
        shell->ReloadRegisterWindows();
}

void CProject::ClearSvdFiles()
{
    m_SvdFiles.clear();
    if (IProjectShell* shell = PROJECT_GetShell())
        shell->ClearRegisterWindows();
}

void CProject::SetModified(bool modified)
{
    if (signalsBlocked())
        return;
    m_bModified = modified;
    emit ModifiedChanged(modified);
}

// Opening things: any file (OpenFile decides its kind), projects with their questions, new projects, and
// program files (ELF, raw binary, S-record, Intel HEX) with the download that follows while connected and
// the initial program operation after it.
#include "app/mainwindow.h"
#include "app/mainwindow_road.h"

#include "app/appenv.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/dialogs/warningsdialog.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/timer.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "gui/memory/memorydialog.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "gui/trace/timelinewindow.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/datafile.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopedValueRollback>

#include <atomic>
#include <memory>
#include <utility>

namespace {

constexpr int MSG_SCRIPT_FAILURE = 76;
constexpr int MSG_NO_CPU_SVD_FILE = 72;
constexpr int MSG_BYTE_ORDER = 100;

QString _Message(int id, const QString& arg = QString())
{
    char text[2048];
    const QByteArray a = arg.toLocal8Bit();
    return QString::fromLocal8Bit(DIAG_GetText(id, text, sizeof text, a.constData()));
}

// Bytes per read of the read-back after a download, by interface speed (Hz); -1: no limit.
int _ReadBackChunk(U64 speed)
{
    if (speed == 0xFFFF)
        return 16000;
    const U64 kHz = speed / 1000;
    if (kHz <= 50000)
        return 8000;
    if (kHz <= 100000)
        return 16000;
    if (kHz <= 500000)
        return 32000;
    return -1;
}

} // namespace

int ROAD_RelocateMemBlocks(QMemBlocks& blocks, U64 base)
{
    if (blocks.isEmpty())
        return 0;
    U32 lowest = blocks.first().Addr;
    for (const CMemBlock& b : std::as_const(blocks))
        lowest = qMin(lowest, b.Addr);
    const U32 shift = U32(base) - lowest; // wraps in 32 bits like the addresses
    if (shift != 0)
        for (CMemBlock& b : blocks)
            b.Addr += shift;
    return 0;
}

// ---------------------------------------------------------------- any file

bool CMainWindow::OpenFile(QString path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return true;
    if (FileUtil::IsProjectFile(path))
        return OpenProject(path);
    if (FileUtil::IsProgramFile(path) || info.suffix().isEmpty())
        return OpenDataFile(path);
    if (CSourceWindow* source = GetSourceWindow())
        source->Open(path); // source files and any other file with an extension
    return true;
}

void CMainWindow::ShowOpenProjectDialog()
{
    const QString path =
        GUI_GetOpenFileName(this, this, QStringLiteral("Open File"), m_DefaultDirOpen, QStringLiteral("*.vdebug"));
    if (path.isEmpty())
        return;
    ACTION_SetArgsFromVariants(ROAD_ID_FILE_OPEN, path);
    ACTION_Trigger(ROAD_ID_FILE_OPEN);
    m_DefaultDirOpen = QFileInfo(path).absolutePath();
}

// ---------------------------------------------------------------- projects

int CMainWindow::AskSaveProject()
{
    CProject* project = CProject::Instance();
    if (!project->IsValid() || !project->IsModified())
        return 0;
    const int answer = MSGBOX_AskSaveProject();
    if (answer != 1)
        return answer;
    const QString path = project->GetFilePath();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        SaveProjectAs(path);
        return 1;
    }
    return int(ACTION_Perform(ROAD_ID_FILE_SAVE_PROJECT_AS));
}

int CMainWindow::AskSaveBeforeClose(bool askProject)
{
    if (askProject && AskSaveProject() == 2)
        return 2;
    CSourceWindow* source = GetSourceWindow();
    if (!source || !source->HasDocumentWithUnsavedChanges())
        return 0;
    const int answer = source->AskSaveAllKeepOpen();
    if (answer != 2)
        m_CloseAnsweredDocuments = true;
    return answer;
}

void CMainWindow::CloseProjectForSwitch()
{
    CProject::Instance()->Close();
    if (!std::exchange(m_CloseAnsweredDocuments, false))
        return;
    // Their edits were saved or dropped: nothing is asked.
    if (CSourceWindow* source = GetSourceWindow())
        source->NotifyUserCloseAll();
}

void CMainWindow::SaveProjectAs(QString path)
{
    CProject* project = CProject::Instance();
    const QString old = project->GetFilePath();
    if (!project->Save(path))
        return;
    AddRecentProject(old, path);
    OnProjectModifiedChanged(project->IsModified());
}

bool CMainWindow::OpenProject(QString path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return true;
    CDevice* device = CDevice::Instance();
    // Answered before the session was stopped for this open: the documents answered then keep no unsaved edits,
    // only edits made since are asked about.
    const bool askedBeforeStop = std::exchange(m_OpenAskedBeforeStop, false);
    if (device->IsConnected()) {
        // Every question comes while the open can still be called off with the session going on.
        if (MSGBOX_AskStopDebugging() != 1 || AskSaveBeforeClose() == 2)
            return false;
        // A session lost while the user was asked has ended already: no disconnect would come to open it.
        if (device->IsConnected()) {
            OnActionDebugStopTriggered();
            m_ProjectToOpen = path;
            m_ClosePending = 2;
            m_OpenAskedBeforeStop = true;
            return true;
        }
    } else if (AskSaveBeforeClose(!askedBeforeStop) == 2) {
        return false;
    }
    CProject* project = CProject::Instance();
    const QString probeSettings = project->GetProbeSettingsPath();
    if (!probeSettings.isEmpty() && QFileInfo(probeSettings).isFile())
        device->SetConfigParamTextAsync(DCP_SCRIPT_FILE, QFile::encodeName(probeSettings).constData());
    CloseProjectForSwitch();
    OpenDataFile(QString());
    project->Open(path);
    return true;
}

void CMainWindow::OnProjectFileOpened(QString path)
{
    if (path.isEmpty()) {
        OnProjectModifiedChanged(false);
        return;
    }
    // An exit pressed while the file was read: the open ends quietly and the exit goes on.
    const bool closing = m_Closing || m_CloseRequested;
    if (!closing) {
        AddRecentProject(QString(), path);
        // The open dialogs start beside the project, however it was opened: its program and sources lie there.
        m_DefaultDirOpen = QFileInfo(path).absolutePath();
        UpdateActions();
        OnProjectModifiedChanged(false);
    }
    if (VScript::WasLoadCancelled()) {
        // The user stopped reading a large project, or the exit did: nothing is wrong with it, and nothing of
        // it was loaded.
        if (!closing)
            LOG_InfoMsg(QStringLiteral("Opening the project ") + path + QStringLiteral(" was cancelled"));
        _GiveUpOpenedProject(true);
        return;
    }
    if (closing)
        return;
    if (VScript::IsErrorState()) {
        ACTION_SetResult(ROAD_ID_FILE_OPEN, _Message(MSG_SCRIPT_FAILURE, VScript::GetErrorText()));
        // A damaged project opens without its settings: the error goes where the user looks, the
        // console in the error colour and the warnings dialog, whose Cancel gives the project up.
        ReportScriptError();
        ShowWindow(m_Fixed[WIN_CONSOLE], true);
        if (ShowProjectWarnings(true) < 0)
            _GiveUpOpenedProject(false);
        return;
    }
    CProject* project = CProject::Instance();
    SysVars::SetValueFromText(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL), "main", false);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 0, false);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_OVERRIDE_TIMINGS),
                      project->LoadFunctionContains(QStringLiteral("Project.SetTraceTiming")), false);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_FILE_ENABLED),
                      project->LoadFunctionContains(QStringLiteral("Project.SetTraceFile")), false);
    RunScriptEvent(SCRIPT_EVENT_ON_PROJECT_LOAD);
    // Stopped for a close: what it left unset is no fault of the project.
    if (m_Closing || m_CloseRequested)
        return;
    if (ShowProjectWarnings(true) < 0) {
        _GiveUpOpenedProject(false);
        return;
    }
    EnsureCpuSvdFile();
    LoadUserFile(CProject::GetUserFilePath(path));
    OnSideBarStateChanged();
}

void CMainWindow::OnFilePathResolutionStatsChanged()
{
    const CFileFinder* finder = CFileFinder::Instance();
    const int resolved = finder->GetResolvedCount(), missing = finder->GetUnresolvedCount();
    QStringList lines;
    if (resolved > 0)
        lines << QString::number(resolved) + (resolved == 1 ? QStringLiteral(" source file path resolved")
                                                            : QStringLiteral(" source file paths resolved"));
    if (missing > 0)
        lines << QString::number(missing) + (missing == 1 ? QStringLiteral(" source file not found")
                                                          : QStringLiteral(" source files not found"));
    for (const QString& line : std::as_const(lines)) {
        ROAD_PostTextLine(line);
        qDebug().noquote() << line;
    }
}

// A cancelled warnings dialog or read gives the project up for a new empty one, once the open signal has reached
// every window, so that none sees the close before the open. A project whose file was never read is closed
// without writing its user file: that holds another project's windows and breakpoints now.
void CMainWindow::_GiveUpOpenedProject(bool unread)
{
    QMetaObject::invokeMethod(
        this,
        [this, unread] {
            if (m_Closing)
                return; // the close sequence closes the project
            if (unread)
                VScript::SetFilePath(QString());
            CProject::Instance()->Close();
            // An exit is under way: no questions of a new project.
            if (!m_CloseRequested)
                ACTION_Perform(ROAD_ID_FILE_NEW_PROJECT);
        },
        Qt::QueuedConnection);
}

void CMainWindow::OnProjectAboutToClose(QString path)
{
    ClearInstTraceData();
    // The program's close wrote the file (or the user chose to go without it) before it began.
    if (!path.isEmpty() && !m_Closing)
        SaveUserFile(CProject::GetUserFilePath(path));
}

void CMainWindow::OnProjectFileClosed(QString)
{
    // Window states kept per program belong to the project that showed them.
    m_ProgramStateKeys.clear();
    if (CWindow* usage = m_Fixed[WIN_MEMORY_USAGE])
        usage->Clear();
    // The RTOS awareness belongs to the project that named it.
    if (OSPlugin::IsLoaded())
        OSPlugin::Unload(PLUGIN_TYPE_RTOS);
    OSPlugin::ClearStoredData();
    CJavaScriptManager::Instance()->UnloadAll();
    if (CWindow* os = m_Fixed[WIN_OS])
        os->Clear();
    _RefreshRtosWindow();
    // After the unloads, so that the RTOS window's entry goes with them.
    UpdateActions();
    OnProjectModifiedChanged(false);
}

int CMainWindow::CreateProject(QString path, QStringList lines, bool askSave)
{
    if (CDevice::Instance()->IsConnected())
        LOG_ErrorMsg(QStringLiteral("Attempting to create project while debug session is running"));
    // A modified project is asked about before it is replaced.
    if (askSave && AskSaveBeforeClose() == 2)
        return 2;
    CProject* project = CProject::Instance();
    CloseProjectForSwitch();
    VScript::SetFilePath(path);
    SysVars::SetValueFromText(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL), "main", false);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 0, false);
    OpenDataFile(QString());
    project->New(lines);
    if (ShowProjectWarnings(askSave) < 0)
        ACTION_Perform(ROAD_ID_FILE_NEW_PROJECT);
    else
        EnsureCpuSvdFile();
    return 0;
}

bool CMainWindow::CreateProjectFromCmdLine()
{
    CProject* project = CProject::Instance();
    const PROJECT_CMDLINE cmd = project->GetCmdLine();
    U64 core = 0;
    if (CDevice::Instance()->GetDeviceInfo(cmd.Device.toLatin1().constData(), &core) >= 0)
        InitCorePlugin(U32(core), false);
    QStringList lines;
    if (!CProject::CreateFromCmdLine(cmd, lines))
        return false;
    project->SetFromCmdLine(true);
    if (!cmd.Project.isEmpty() && QFileInfo(cmd.Project).isFile()) {
        if (project->WriteSettings(cmd.Project, true, lines, GetCommandNames(lines)))
            LOG_InfoMsg(QStringLiteral("Project settings were written to the project file"));
        OpenProject(cmd.Project);
    } else
        CreateProject(cmd.Project, lines, false);
    return true;
}

void CMainWindow::ApplyCmdLine() { CreateProjectFromCmdLine(); }

void CMainWindow::EnsureCpuSvdFile()
{
    // The first register window answers through the project shell.
    IProjectShell* shell = PROJECT_GetShell();
    if (!shell || shell->HasCpuSvdFile())
        return;
    const QString file = shell->GetDefaultCpuSvdFile();
    if (file.isEmpty())
        return;
    LOG_ErrorMsg(_Message(MSG_NO_CPU_SVD_FILE, file));
    ACTION_Perform(ROAD_ID_PROJECT_ADD_SVD_FILE, file);
}

// ---------------------------------------------------------------- program files

bool CMainWindow::_AskSaveDocumentsForProgram(const QString& path)
{
    CSourceWindow* source = GetSourceWindow();
    if (!source || !source->ClosesDocumentsFor(path) || !source->HasDocumentWithUnsavedChanges())
        return true;
    // No drops the edits now: the documents then close with the program's open, as unedited ones do.
    return source->AskSaveAllKeepOpen() != 2;
}

bool CMainWindow::OpenDataFile(QString path)
{
    // The questions of an open come before anything of it: a Cancel leaves the program, the windows, the
    // breakpoints and the documents with their edits as they were. A raw image's load address first, so that its
    // Cancel leaves the documents too.
    const bool elf = !path.isEmpty() && FileUtil::IsElfFile(path);
    const bool bin = !elf && QFileInfo(path).suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0;
    if (!path.isEmpty() && ((bin && m_ProgramLoadAddress <= 0 && AskLoadAddress(path, &m_ProgramLoadAddress) != 1) ||
                            !_AskSaveDocumentsForProgram(path))) {
        m_PendingDownloadMode = 0;
        m_DataFileOpenFlags = 0;
        m_ProgramLoadAddress = -1;
        return false;
    }
    // The windows' clears of the trace (another program's, a rebuilt one's) and the download's restart of it are
    // one restart: each loses what the trace had gathered, and the order they come in depends on timing.
    CDevice::Instance()->HoldTraceClears();
    // While its load takes turns, the opening step of the first show sees the program as opened.
    const QScopedValueRollback<QString> opening(m_ProgramBeingOpened);
    if (!path.isEmpty())
        m_ProgramBeingOpened = path;
    const QStringList recent = m_RecentPrograms;
    if (!path.isEmpty())
        AddRecentProgram(QString(), path);
    m_OpenBeginTime = QDateTime::currentMSecsSinceEpoch();
    if (elf) {
        const QString status = m_StatusText;
        const QString opening = QStringLiteral("Opening File...");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        _SetStatusMessage(opening);
        if (QAction* a = Form.A(QStringLiteral("actionDebugDownloadReset")))
            ACTION_EnableAction(a, false);
        m_ProgramOpenCancelled = false;
        OpenElfDataFile(path);
        // A cancelled open is no program the user opened, and the status bar tells what it told before (unless
        // the target's news came meanwhile).
        if (m_ProgramOpenCancelled) {
            SetRecentPrograms(recent);
            if (m_StatusText == opening)
                _SetStatusMessage(status);
        }
    } else {
        OpenOtherDataFile(path);
    }
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
    _ReleaseTraceClears();
    return true;
}

void CMainWindow::OpenElfDataFile(QString path)
{
    CProject* project = CProject::Instance();
    const QString keptPath = project->GetDataFilePath();
    const QDateTime keptTime = project->GetDataFileTime();
    // What a cancel gives back: the ELF program loaded now, or the image of a program of another kind.
    const FileUtil::FILE_STAMP keptElf =
        ELFAPI_GetProgramFileName() == m_LoadedElf.Path ? m_LoadedElf : FileUtil::FILE_STAMP();
    const QMemBlocks keptImage = m_ProgramBlocks;
    project->SetDataFile(path);
    DATACACHE_InvalidateAll();
    DATACACHE_InvalidateRegs();
    CDevice* device = CDevice::Instance();
    if (!device->IsHalted())
        device->ResetTargetExecStateAsync();
    _BackupProgramStates(path);
    m_ProgramBlocks.clear();
    // A failed load reports its own cause, and goes on as an open.
    if (_LoadElfProgram(path)) {
        emit DataFileOpened(path);
        return;
    }
    // Cancelled: the program was not opened. The project keeps its program file, and the windows and the
    // target hear of no open: the breakpoints and documents stay, and nothing is reset or downloaded.
    LOG_InfoMsg(QStringLiteral("Opening the program file ") + path + QStringLiteral(" was cancelled"));
    project->SetDataFile(keptPath, keptTime);
    m_ProgramOpenCancelled = true;
    _EndCancelledProgramOpen(keptElf, keptImage);
}

void CMainWindow::_EndCancelledProgramOpen(const FileUtil::FILE_STAMP& elf, const QMemBlocks& image)
{
    // The load released the program before it was stopped. An exit that stopped it releases everything anyway.
    if (!m_Closing && !m_CloseRequested && !elf.Path.isEmpty()) {
        if (!QFileInfo(elf.Path).isFile()) {
            LOG_InfoMsg(QStringLiteral("The program file ") + elf.Path +
                        QStringLiteral(" no longer exists: it is not loaded again"));
        } else if (FileUtil::GetLastModified(elf.Path) != elf.Time) {
            // Read again, the file would give another program (a build wrote it since).
            LOG_InfoMsg(QStringLiteral("The program file ") + elf.Path +
                        QStringLiteral(" has changed since it was loaded: it is not loaded again"));
        } else {
            m_ProgramBeingOpened = elf.Path;
            // The windows take it as the same program read again: they restore what they showed, and the target
            // is left as it is.
            const bool ended = _LoadElfProgram(elf.Path);
            if (ended && ELFAPI_GetProgramFileName() == elf.Path) {
                const QScopedValueRollback<bool> restoring(m_RestoringProgram, true);
                emit DataFileOpened(elf.Path);
                return;
            }
            // A file that could not be read has said why; an exit that stopped the read needs no word.
            if (!ended && !m_CloseRequested)
                LOG_InfoMsg(QStringLiteral("Loading the program file ") + elf.Path +
                            QStringLiteral(" again was cancelled: no program is loaded"));
        }
        if (!m_CloseRequested) {
            // The program shown before is not loaded again: the windows hear of no program, as after an unload
            // (title, function box, disassembly, source marks), and the target is left as it is.
            m_ProgramBeingOpened.clear();
            CProject::Instance()->SetDataFile(QString());
            m_ProgramBlocks = image;
            _ApplyProgramImage();
            const QScopedValueRollback<bool> restoring(m_RestoringProgram, true);
            emit DataFileOpened(QString());
            return;
        }
    }
    m_ProgramBlocks = image;
    _ApplyProgramImage();
    // The instruction cache and the disassembly's texts are those of the program image there is now.
    RebuildInstCache();
    Disasm::ClearCaches();
    // The windows backed up for the program they showed restore that state, so that the next open backs up
    // the same again instead of the empty windows.
    _RestoreProgramStates(m_LastProgramPath);
    UpdateActions();
    m_PendingDownloadMode = 0;
    m_DataFileOpenFlags = 0;
    if (QAction* a = Form.A(QStringLiteral("actionDebugDownloadReset")))
        ACTION_EnableAction(a, true);
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

bool CMainWindow::_LoadElfProgram(const QString& path)
{
    struct SLoad
    {
        std::atomic<bool> Stop{false};
        bool Loaded = false; // the load went to its end
        FUNC_LIST Functions;
        SRCFILE_LIST SrcFiles;
    };
    m_ProgramAnalysed = false;
    SLoad load; // the job ends before this returns, also when stopped
    auto* functions = qobject_cast<CFunctionsWindow*>(m_Fixed[WIN_FUNCTIONS]);
    // The functions window's sort by name, worked out with the list.
    const bool namePlaces = functions && functions->GetSortColumn() == FUNC_COL_NAME;
    const bool qualified = functions && functions->GetDisplayClassNames();
    auto* srcFiles = qobject_cast<CSourceFilesWindow*>(m_Fixed[WIN_SOURCE_FILES]);
    // The source files are resolved as the finder does it now (the program's own path is the project's already).
    const CFileLookup lookup = CFileFinder::Instance()->GetLookup();
    const QString breakSymbol = SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL);
    // The file as it is when its read begins: a build that writes it meanwhile makes it another program.
    const QDateTime fileTime = FileUtil::GetLastModified(path);
    CLongWork work(QStringLiteral("Opening program file ") + path + QStringLiteral("..."));
    work.RunElsewhere(
        [&load, &path, &breakSymbol, &lookup, listFunctions = functions != nullptr, listSrcFiles = srcFiles != nullptr,
         namePlaces, qualified] {
            // The look-ups after the load hold the model for a while too (they build its indexes): the GUI
            // thread's queries answer as with no program until the whole open has ended, rather than wait.
            CSymModelWorkElsewhere elsewhere;
            {
                // The core module keeps the program image and attaches the program: the device thread
                // waits meanwhile. A load that stops has set the image of a program that is not loaded.
                QMutexLocker lock(&CDevice::Instance()->Mutex());
                Core::ClearProgramImage();
                if (ELFAPI_Init(path, &load.Stop) != 0) {
                    Core::ClearProgramImage();
                    return;
                }
            }
            // What follows the load, a part at a time while the user has not cancelled.
            const auto unlessStopped = [&load](auto&& part) {
                if (!load.Stop.load())
                    part();
            };
            // The first look-ups of every open program (the break symbol's name and location, the project
            // check's names of every kind, the entry point's symbols in the disassembly) build the model's
            // indexes and read its frame rules: here, not on the GUI thread.
            unlessStopped([&] { ELFAPI_FindSymsByName(breakSymbol, false, true, true, false, false); });
            unlessStopped([&] {
                for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName(breakSymbol, true, false, false, true, false))
                    ELFAPI_GetSymLoc(h, -1); // its frame base: the frame rules are read on first need
            });
            unlessStopped([] { ELFAPI_FindSymsByAddr(0, true, true, true); });
            // The code's analysis as RebuildInstCache does it, outside the device mutex: the plugin may read
            // through the device thread.
            unlessStopped([&] {
                Core::ClearAnalysisCaches();
                Core::AnalyzeProgram(&load.Stop);
            });
            if (listFunctions)
                unlessStopped(
                    [&] { load.Functions = CFunctionsDataModel::ReadFunctions(&load.Stop, namePlaces, qualified); });
            if (listSrcFiles)
                unlessStopped([&] { load.SrcFiles = CSourceFilesDataModel::ReadFiles(lookup, &load.Stop); });
            if (load.Stop.load()) {
                QMutexLocker lock(&CDevice::Instance()->Mutex());
                ELFAPI_Deinit();
                Core::ClearProgramImage();
                return;
            }
            load.Loaded = true;
        },
        [&load] { load.Stop.store(true); });
    m_ProgramAnalysed = load.Loaded;
    m_LoadedElf = load.Loaded ? FileUtil::FILE_STAMP{path, fileTime} : FileUtil::FILE_STAMP();
    if (load.Loaded && functions)
        functions->GetFuncModel()->SetPrepared(std::move(load.Functions));
    if (load.Loaded && srcFiles)
        srcFiles->GetFilesModel()->SetPrepared(std::move(load.SrcFiles));
    // A Cancel that came after the load had ended leaves it loaded.
    return load.Loaded || !load.Stop.load();
}

void CMainWindow::OpenOtherDataFile(QString path)
{
    CProject::Instance()->SetDataFile(path);
    _BackupProgramStates(path);
    {
        // Releasing a large program takes a while: on a thread of its own, the windows painting meanwhile.
        CLongWork work(QStringLiteral("Closing program file..."));
        work.RunElsewhere(
            [] {
                QMutexLocker lock(&CDevice::Instance()->Mutex());
                ELFAPI_Deinit();
            },
            [] {}); // a release ends soon on its own
    }
    StoreProgramData(path);
    CDevice* device = CDevice::Instance();
    if (!device->IsHalted()) {
        device->ResetTargetExecStateAsync();
        device->WaitForJob(JT_RESET_TARGET_EXEC_STATE, true, 100);
    }
    emit DataFileOpened(path);
}

void CMainWindow::StoreProgramData(QString path)
{
    m_ProgramBlocks.clear();
    if (!path.isEmpty())
        m_ProgramBlocks = VFile::ReadDataFile(path, U64(m_ProgramLoadAddress));
    _ApplyProgramImage();
}

void CMainWindow::_ApplyProgramImage()
{
    Core::ClearProgramImage();
    std::vector<CORE_IMAGE_BLOCK_IN> records;
    for (const CMemBlock& b : std::as_const(m_ProgramBlocks))
        records.push_back({b.Addr, b.RunAddr, b.NumBytes, reinterpret_cast<const U8*>(b.Data.constData())});
    if (!records.empty())
        Core::SetProgramImage(U32(records.size()), records.data());
}

void CMainWindow::ConfigTargetForProgramEndianess()
{
    // Only an ELF file names its byte order; raw images and record files leave the target's alone.
    const int order = ELFAPI_GetByteOrder();
    if (order != 0 && order != 1)
        return;
    const bool big = order == 1;
    if ((CDevice::Instance()->GetSettings().Endian != 0) == big)
        return;
    LOG_InfoMsg(_Message(MSG_BYTE_ORDER));
    ACTION_Perform(ROAD_ID_TARGET_SET_ENDIANESS, big ? QStringLiteral("true") : QStringLiteral("false"));
}

void CMainWindow::ShowProgramEntryPointInSrcWindows()
{
    if (ISourceService* source = WINSVC_GetSource())
        source->ShowProgramEntryPoint();
    if (auto* disassembly = qobject_cast<CDisassemblyWindow*>(m_Fixed[WIN_DISASSEMBLY]))
        disassembly->ShowProgramEntryPoint();
}

void CMainWindow::OnDataFileOpened(QString path)
{
    // The windows heard of the program through the same signal before this (they are connected first).
    const bool elf = !path.isEmpty() && FileUtil::IsElfFile(path);
    if (!path.isEmpty()) {
        ConfigTargetForProgramEndianess();
        CSymQueryLock lock;
        if (lock.Held())
            SetSrcLanguage(ProgramSrcLang);
    }
    if (!std::exchange(m_ProgramAnalysed, false))
        RebuildInstCache();
    // After the instruction cache: the call graph finds the calls there.
    _RestoreProgramStates(path);
    _SetBreakSymbolAddr(SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL));
    UpdateActions();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
    // An open find dialog searches the files of the program now open (a new one gets them when shown).
    if (CFindReplaceDialog::Exists())
        if (ISourceNavService* nav = WINSVC_GetSourceNav())
            CFindReplaceDialog::Instance()->SetProjectFiles(nav->GetSourceFilePaths());
    // The same file read again (rebuilt) keeps the place the disassembly showed.
    if (path == m_LastProgramPath) {
        if (auto* disassembly = qobject_cast<CDisassemblyWindow*>(m_Fixed[WIN_DISASSEMBLY]))
            disassembly->RefreshAtCurrentPosition();
    } else {
        ShowProgramEntryPointInSrcWindows();
    }
    // An ELF file that could not be read has said why; it did not complete.
    if (elf && !m_RestoringProgram && ELFAPI_GetProgramFileName() == path) {
        const QString text = QStringLiteral("File.Open: completed in ") +
                             QString::number(QDateTime::currentMSecsSinceEpoch() - m_OpenBeginTime) +
                             QStringLiteral(" ms");
        ROAD_PostTextLine(text);
        qDebug().noquote() << text;
    }
    CDevice* device = CDevice::Instance();
    if (m_RestoringProgram) {
        // The program the target runs is back: the call stack, and the local data of its frames, are unwound
        // again over its symbols at the halt they showed.
        // Global Data reads its values at a halt: its rows, listed again, read them now, as at a halt (what they
        // read before the program was back answered as without one).
        if (device->IsConnected() && device->IsHalted() && device->IsHaltReported())
            for (WINDOW_ID id : {WIN_CALL_STACK, WIN_GLOBALS})
                if (CWindow* w = m_Fixed[id]) {
                    if (auto* globals = qobject_cast<CModelViewWindow*>(w); globals && id == WIN_GLOBALS)
                        globals->InvalidateValues();
                    w->Update(U32(device->GetPC()));
                }
    } else if (device->IsConnected()) {
        const bool downloadReset = SysVars::GetValueByIndex(VAR_CONNECT_MODE) == CM_DOWNLOAD_RESET;
        if (m_PendingDownloadMode == 1)
            DownloadProgramFile(path, QString(), 1);
        else if (downloadReset || !elf || ((m_DataFileOpenFlags & 2) && path == m_LastProgramPath) ||
                 ((m_DataFileOpenFlags & 1) && AskDownloadProgram()))
            _ResetTarget(3);
    } else
        _SetStatusMessage(QStringLiteral("Ready"));
    m_PendingDownloadMode = 0;
    m_LastProgramPath = path;
    m_DataFileOpenFlags = 0;
    if (QAction* a = Form.A(QStringLiteral("actionDebugDownloadReset")))
        ACTION_EnableAction(a, true);
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

bool CMainWindow::AskDownloadProgram()
{
    const bool waiting = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    if (waiting)
        QApplication::restoreOverrideCursor();
    const bool yes = MSGBOX_AskDownloadProgram() == 1;
    if (waiting)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    return yes;
}

int CMainWindow::AskLoadAddress(QString path, I64* address)
{
    CGenericMemoryDialog dlg(this);
    dlg.setWindowModality(Qt::WindowModal);
    dlg.Mode = MEMORY_DIALOG_LOAD;
    dlg.SetGenericValue(dlg.GetLoadPath());
    dlg.SetGenericValue(path);
    dlg.SetStartAddress(0);
    dlg.SetNumBytes(U64(QFileInfo(path).size()));
    GUI_ExecDialog(&dlg);
    const int result = dlg.GetResult();
    if (address)
        *address = result == 1 ? I64(dlg.GetStartAddress()) : -1;
    return result;
}

int CMainWindow::CheckProgramFileModified()
{
    CProject* project = CProject::Instance();
    const QString path = project->GetDataFilePath();
    // A file that is gone for the moment (a build writing it) is asked about once it is back.
    if (path.isEmpty() || m_CheckingProgramFile || !QFileInfo(path).isFile())
        return -1;
    const QDateTime time = QFileInfo(path).lastModified();
    if (time == project->GetDataFileTime())
        return -1;
    m_CheckingProgramFile = true;
    project->SetDataFile(path);
    const int answer = MSGBOX_AskReloadProgram();
    if (answer == 1) {
        m_DataFileOpenFlags |= 2;
        ACTION_Perform(ROAD_ID_FILE_OPEN, path);
    }
    m_CheckingProgramFile = false;
    return answer;
}

// ---------------------------------------------------------------- program-keyed window states

int CMainWindow::_ProgramStateKey(const QString& path) { return int(TextUtil::HashText(path.toLower())); }

void CMainWindow::_BackupProgramStates(const QString& path)
{
    m_ReplacedProgramKey = _ProgramStateKey(m_LastProgramPath);
    // An unload follows a project's close: what the windows show then is no program's state.
    if (!path.isEmpty())
        m_ProgramStateKeys.insert(m_ReplacedProgramKey);
    for (WINDOW_ID id :
         {WIN_WATCHES, WIN_CODE_PROFILE, WIN_CALL_GRAPH, WIN_FUNCTIONS, WIN_GLOBALS, WIN_LOCALS, WIN_DATA_GRAPH})
        if (CWindow* w = m_Fixed[id]) {
            w->BackupState(m_ReplacedProgramKey);
            // The profile's counters stay for the same program opened again (the window tells when it is).
            if (auto* profile = qobject_cast<CCodeProfileWindow*>(w))
                profile->ClearTree();
            else
                w->Clear();
        }
    // The same program opened again keeps its trace, which the timeline lays out again over its functions;
    // another program's (or a rebuilt one's) would be laid out over code it never ran.
    if (m_TracedProgram.Renew(path))
        ClearInstTraceData();
    for (WINDOW_ID id : {WIN_INSTR_TRACE, WIN_SOURCE_FILES, WIN_CALL_STACK})
        if (CWindow* w = m_Fixed[id])
            w->Clear();
}

void CMainWindow::_RestoreProgramStates(const QString& path)
{
    const int wanted = _ProgramStateKey(path);
    const int key = m_ProgramStateKeys.contains(wanted) ? wanted : m_ReplacedProgramKey;
    for (WINDOW_ID id : {WIN_FUNCTIONS, WIN_CODE_PROFILE, WIN_CALL_GRAPH, WIN_SOURCE_FILES, WIN_GLOBALS, WIN_WATCHES}) {
        auto* w = qobject_cast<CModelViewWindow*>(m_Fixed[id]);
        if (!w)
            continue;
        // A closed call graph is computed when it is opened, not for every program.
        if (id != WIN_CALL_GRAPH || w->IsOpen())
            w->Reload();
        w->RestoreState(key, 0);
    }
    // The expressions are evaluated again in the new program, at its addresses; an unload leaves nothing to
    // evaluate them in (they stay in the backup).
    if (CWindow* graph = m_Fixed[WIN_DATA_GRAPH]; graph && !path.isEmpty())
        graph->RestoreState(key, 0);
    if (auto* timeline = qobject_cast<CTimelineWindow*>(m_Fixed[WIN_TIMELINE]))
        timeline->Refill();
}

// ---------------------------------------------------------------- downloads

QString CMainWindow::GetDownloadFailureText(int error)
{
    switch (error) {
    case 0: return QString();
    case -2: return QStringLiteral("error during compare phase");
    case -3: return QStringLiteral("error during program/erase phase");
    case -4: return QStringLiteral("error during verification phase");
    default: return QStringLiteral("Vantle reports an unspecified download error");
    }
}

void CMainWindow::ShowDownloadFailedDialog(int error) { _ShowDownloadFailedDialog(GetDownloadFailureText(error)); }

void CMainWindow::_ShowDownloadFailedDialog(const QString& warning)
{
    auto dialog = std::make_unique<CWarningsDialog>(this);
    dialog->AddWarning(warning);
    if (QDialogButtonBox* box = dialog->Ui.buttonBox) {
        box->setStandardButtons(QDialogButtonBox::Ok);
        dialog->SetupButtons();
    }
    dialog->Exec(QStringLiteral("Download failed"), QStringLiteral("Parts of the program file could not be written."));
}

void CMainWindow::DownloadProgramFile(QString path, QString zone, int mode)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || (path.isEmpty() && mode != 0))
        return;
    _SetStatusMessage(QStringLiteral("Writing Memory..."));
    emit DataFileAboutToDownload(path);
    switch (mode) {
    case 1:
        RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_DOWNLOAD);
        DownloadFileContent(path, zone, 1);
        break;
    case 2: DownloadFileContent(path, zone, 2); break;
    case 0:
        RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_DOWNLOAD);
        if (VScript::IsEventFunctionDefined(SCRIPT_EVENT_TARGET_DOWNLOAD)) {
            // The function's own downloads end without completions; its result is the device's last one.
            device->SetSuppressCompletion(JT_END_DOWNLOAD, true);
            RunScriptEvent(SCRIPT_EVENT_TARGET_DOWNLOAD);
            device->SetSuppressCompletion(JT_END_DOWNLOAD, false);
            const int result = device->GetLastDownloadResult();
            if (result < 0)
                OnDownloadFailed(DM_PROGRAM_FILE, result);
            else
                OnDownloadDone(DM_PROGRAM_FILE);
        } else if (!path.isEmpty())
            DownloadFileContent(path, zone, 0);
        else
            OnDownloadDone(DM_PROGRAM_FILE);
        break;
    default: LOG_ErrorMsg(QStringLiteral("Error downloading file content: unknown download mode")); break;
    }
}

void CMainWindow::DownloadFileContent(QString path, QString zone, int mode)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || path.isEmpty())
        return;
    const QMemBlocks blocks = (path == CProject::Instance()->GetDataFilePath() && !m_ProgramBlocks.isEmpty())
                                  ? m_ProgramBlocks
                                  : VFile::ReadDataFile(path, U64(m_ProgramLoadAddress));
    m_ProgramLoadAddress = -1;
    const QByteArray zoneName = zone.toLatin1();
    const char* z = zone.isEmpty() ? nullptr : zoneName.constData();
    m_DownloadWriteFailures = 0;
    m_DownloadPending = true;
    m_DownloadCutOff = false;
    // Each block is programmed as a download of its own: the probe verifies it and restarts the core when
    // it holds the vector table.
    for (const CMemBlock& b : blocks)
        if (b.NumBytes)
            device->WriteMemAsync(b.Addr, b.NumBytes, reinterpret_cast<const U8*>(b.Data.constData()), 0x4000, -1,
                                  MEM_FLAG_FLASH_DL, z);
    device->EndDownloadAsync(QFile::encodeName(path).constData(), DOWNLOAD_MODES(mode));
    const int chunk = _ReadBackChunk(device->GetSettings().Speed == 0xFFFF ? 0xFFFF : device->GetTIFSpeed());
    for (const CMemBlock& b : blocks)
        if (b.NumBytes)
            CDeviceDataManager::Instance()->ReadMemAsync(this, b.Addr, b.NumBytes, z, U32(chunk), -1, 0);
}

void CMainWindow::OnDeviceWriteMemFailed(U32, U32, U8*)
{
    if (m_DownloadPending)
        ++m_DownloadWriteFailures;
}

void CMainWindow::_ReportDownloadCutOff()
{
    if (!std::exchange(m_DownloadPending, false))
        return;
    m_DownloadCutOff = true;
    const QString text = QStringLiteral("Connection lost during the download: the target's program is incomplete");
    _SetStatusMessage(QStringLiteral("Download Failed."));
    ROAD_PostTextLine(text);
    _ShowDownloadFailedDialog(text);
}

void CMainWindow::OnDeviceEndDownloadDone(const char* file, DOWNLOAD_MODES mode)
{
    if (m_DownloadCutOff)
        return;
    m_DownloadPending = false;
    // Blocks that could not be written make the download a failed one, whatever the probe says at its end.
    if (m_DownloadWriteFailures > 0) {
        OnDownloadFailed(mode, -1);
        return;
    }
    if (file && *file) {
        _SetStatusMessage(QStringLiteral("Download Complete."));
        OnDownloadDone(mode);
    }
}

void CMainWindow::OnDownloadDone(DOWNLOAD_MODES mode, QString text)
{
    if (text.isEmpty())
        return;
    _SetStatusMessage(QStringLiteral("Download Complete."));
    OnDownloadDone(mode);
}

void CMainWindow::OnDeviceEndDownloadFailed(const char*, DOWNLOAD_MODES mode, int error)
{
    if (m_DownloadCutOff)
        return;
    m_DownloadPending = false;
    OnDownloadFailed(mode, error);
}

void CMainWindow::OnDownloadFailed(DOWNLOAD_MODES mode, int error)
{
    // Every failure is reported, and the program is not started on partly written memory.
    _SetStatusMessage(QStringLiteral("Download Failed."));
    ROAD_PostTextLine(GetDownloadFailureText(error));
    ShowDownloadFailedDialog(error);
    _CompleteDownload(mode, true);
}

void CMainWindow::OnDownloadDone(DOWNLOAD_MODES mode) { _CompleteDownload(mode, false); }

void CMainWindow::_CompleteDownload(DOWNLOAD_MODES mode, bool failed)
{
    DATACACHE_InvalidateAll();
    DATACACHE_InvalidateRegs();
    CDevice* device = CDevice::Instance();
    switch (int(mode)) {
    case 1:
        ROAD_AfterResetProcessing(this, SCRIPT_EVENT_AFTER_TARGET_DOWNLOAD);
        emit DataFileDownloaded(m_LastProgramPath);
        break;
    case 2: break;
    case 0:
        ROAD_AfterResetProcessing(this, SCRIPT_EVENT_AFTER_TARGET_DOWNLOAD);
        emit DataFileDownloaded(m_LastProgramPath);
        // The trace's restart empties its buffer: the clears after it restart it no further, nor do those of the
        // program's open that waited for it.
        device->StopSimpleInstTraceAsync();
        device->StartSimpleInstTraceAsync();
        device->HoldTraceClears();
        ClearInstTraceData();
        ClearCodeProfileData();
        device->ReleaseTraceClears(true);
        _EndDownloadRestart(true);
        if (failed)
            device->NotifyHalted();
        else
            PerformInitialProgramOperation();
        ROAD_InvalidateAllValues(m_Windows);
        break;
    default:
        LOG_WarnMsg(QStringLiteral("In function OnDownloadDone: unimplemented download mode ") +
                    QString::number(int(mode)));
        break;
    }
}

void CMainWindow::PerformInitialProgramOperation()
{
    if (SysVars::GetValueByIndex(VAR_CONNECT_MODE) != CM_DOWNLOAD_RESET)
        return;
    CDevice* device = CDevice::Instance();
    const I64 resetMode = I64(SysVars::GetValueByIndex(VAR_RESET_MODE));
    device->BeginStartOperation(int(resetMode));
    switch (resetMode) {
    case RM_RESET_HALT:
        device->NotifyHalted();
        device->HaltAsync();
        break;
    case RM_BREAK_AT_SYMBOL: {
        // The start tells one halt. A run to the symbol tells its own where it stops (there, or at a data
        // breakpoint in the start-up code): halts are reported from before it is queued on, and the reset's,
        // which the run leaves at once, is not told. A start that does not run tells the halt the target is in.
        const I64 stop = _BreakSymbolStop();
        if (stop >= 0 && device->GetPC() != U64(stop))
            device->EnableHaltReporting();
        else
            device->NotifyHalted();
        if (_RunToBreakSymbol() != 0) {
            m_Timers[TIMER_MESSAGE_BOX]->start();
            device->HaltAsync();
        }
        break;
    }
    case RM_RESET_AND_RUN:
        device->NotifyHalted();
        _ContinueTarget();
        break;
    default:
        LOG_WarnMsg(QStringLiteral("In function PerformInitialProgramOperation: unimplemented reset mode: ") +
                    QString::number(resetMode));
        break;
    }
}

void CMainWindow::OnDeviceReadMemDone(U32 addr, U32 count, const char*, U8* data, U8*)
{
    const U32 span = count > addr ? count - addr : 0;
    if (addr != m_InstCacheReadStart || span != m_InstCacheReadSpan || !data)
        return;
    Core::AnalyzeAdd(addr, U64(addr) + count, data);
    Disasm::ClearCaches();
}

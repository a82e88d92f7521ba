// Project commands for the target's output channels, the trace set-up, log files and session saving, and
// for source paths, description files, RTOS awareness and symbol relocation. No Project command stores a
// numeric result; failures show in the result text only.
#include "app/cmdargs.h"
#include "app/mainwindow.h"

#include "device/device.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/elf.h"

#include <QFileInfo>

namespace {

// Keys under which the action registry holds a command's arguments and result. A handler checks,
// reads and reports under its own ID, and some put arguments under another command's ID before
// calling that handler directly, so a wrong ID here would read or answer for a different command.
enum
{
    ID_EDIT_SYSVAR = 17,
    ID_ADD_SVD_FILE = 111,
    ID_CONFIG_SWO = 116,
    ID_SET_SWO = 117,
    ID_SET_SEMIHOSTING = 118,
    ID_CONFIG_SEMIHOSTING = 119,
    ID_SET_MBX = 120,
    ID_ADD_MBX_SEARCH_RANGE = 121,
    ID_ADD_ROOT_PATH = 122,
    ID_ADD_SEARCH_PATH = 123,
    ID_ADD_FILE_ALIAS = 124,
    ID_ADD_PATH_SUBSTITUTE = 125,
    ID_SET_OS_PLUGIN = 126,
    ID_SET_OS_SCRIPT = 128,
    ID_RELOCATE_SYMBOLS = 130,
    ID_SET_TRACE_SOURCE = 131,
    ID_SET_TRACE_PORT_WIDTH = 132,
    ID_SET_TRACE_TIMING = 133,
    ID_SET_TRACE_FILE = 134,
    ID_SET_CONSOLE_LOG_FILE = 135,
    ID_SET_TERMINAL_LOG_FILE = 136,
    ID_DISABLE_SESSION_SAVE = 137,
    // Longest trace file path the variable keeps.
    TRACE_FILE_PATH_MAX = 99,
};

const QString INVALID_PARAMETER = QStringLiteral("invalid parameter");
const QString FILE_NOT_FOUND = QStringLiteral("file not found");

// May return null, so callers test the pointer before each use.
IWindowActions* _Windows() { return WINSVC_GetWindowActions(); }

// The cast to U64 keeps the bit pattern of a negative value: -50 is handed over as
// 0xFFFFFFFFFFFFFFCE.
void _StoreVar(int index, I64 value) { SysVars::StoreValue(SysVars::GetRow(index), U64(value), false); }

// Writes the SWO speeds of a command (a speed that does not read keeps its variable).
void _StoreSWOSpeeds(const QString& swo, const QString& cpu)
{
    // Both texts are parsed on their own, with -1 as the mark for a failure, so one bad speed does
    // not keep the other from being stored.
    const int swoSpeed = ScriptConst::ParseSpeed(swo.toLatin1().constData());
    const int cpuSpeed = ScriptConst::ParseSpeed(cpu.toLatin1().constData());
    if (swoSpeed != -1)
        _StoreVar(VAR_SWO_SPEED, swoSpeed);
    if (cpuSpeed != -1)
        _StoreVar(VAR_SWO_CPU_SPEED, cpuSpeed);
}

void _RestartSWO()
{
    if (IWindowActions* w = _Windows())
        w->RestartSWO();
}

// After a change of path resolution: the file list and the open documents resolve anew.
void _RefreshPaths()
{
    if (IWindowActions* w = _Windows())
        w->UpdateSourceFiles();
    if (ISourceService* source = WINSVC_GetSource())
        source->ReopenResolvedDocuments();
}

QString _ResolveLibraryPath(const QString& path)
{
    // A registered finder decides alone. Without one the path is tried as given, and only a path
    // with no suffix gets a second try: "rtos" also looks for "rtos.so", while "rtos.dll" or
    // "rtos.v2" does not. An empty result means not found, which is what the callers test.
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        return finder->ResolveLibraryPath(path);
    const QString found = CMDARG_ResolveFilePath(path);
    return found.isEmpty() && QFileInfo(path).suffix().isEmpty() ? CMDARG_ResolveFilePath(path + ".so") : found;
}

QString _ResolveScriptPath(const QString& path)
{
    // Same scheme as _ResolveLibraryPath, with ".js" as the suffix for the second try.
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        return finder->ResolveScriptPath(path);
    const QString found = CMDARG_ResolveFilePath(path);
    return found.isEmpty() && QFileInfo(path).suffix().isEmpty() ? CMDARG_ResolveFilePath(path + ".js") : found;
}

} // namespace

// ---------------------------------------------------------------- output channels

void CMainWindow::OnActionProjectConfigSWOTriggered()
{
    if (!ACTION_CheckArgCount(ID_CONFIG_SWO, -1))
        return;
    // QStringList::value gives an empty string past the end of the list, so left-out arguments
    // reach the parsers as empty text instead of causing an out-of-range access. The other
    // handlers rely on this too.
    const QStringList args = ACTION_GetArgs(ID_CONFIG_SWO);
    _StoreSWOSpeeds(args.value(0), args.value(1));
    // Comes after the stores, so the restart finds the new speeds in the variables. It also runs
    // when neither speed could be read.
    _RestartSWO();
}

void CMainWindow::OnActionProjectSetSWOTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_SWO, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_SET_SWO);
    const bool on = TextUtil::ParseBool(args.value(0));
    const int current = int(SysVars::GetValueByIndex(VAR_TRACE_SOURCE));
    // Switching on selects SWO. Switching off gives source 0 only if SWO is the current one;
    // another active source is left as it is, so turning SWO off cannot stop a trace through ETM,
    // for example.
    const int source = on ? TRACE_SOURCE_SWO : current == TRACE_SOURCE_SWO ? 0 : current;
    // The speeds are stored before the source changes, so whatever reacts to the change already
    // sees them.
    _StoreSWOSpeeds(args.value(1), args.value(2));
    if (source != current) {
        // The table is indexed by the source value, so its order has to follow those numbers. Here
        // source differs from current only as TRACE_SOURCE_SWO or 0, so just those two entries are
        // looked up.
        const char* names[] = {"TRACE_SOURCE_NONE", "TRACE_SOURCE_ETM", "TRACE_SOURCE_ETB", "TRACE_SOURCE_SWO"};
        // The called handler takes its argument from the registry, not from parameters, so it must
        // be set first. That handler passes it on in the same way to the system variable command.
        ACTION_SetArgs(ID_SET_TRACE_SOURCE, {QString::fromLatin1(ScriptConst::GetText(names[source]))});
        OnActionProjectSetTraceSourceTriggered();
    } else if (source == TRACE_SOURCE_SWO) {
        // SWO was already the source, so only the speeds can have changed and a restart applies
        // them. Switching off while another source is active ends here without a restart.
        _RestartSWO();
    }
}

void CMainWindow::OnActionSetSemihostingTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_SEMIHOSTING, -1))
        return;
    bool ok = false;
    const bool on = TextUtil::ParseBool(ACTION_GetArgs(ID_SET_SEMIHOSTING).value(0), &ok);
    if (!ok)
        ACTION_SetResult(ID_SET_SEMIHOSTING, INVALID_PARAMETER);
    if (IWindowActions* w = _Windows())
        w->SetCaptureSemihosting(on);
}

void CMainWindow::OnActionConfigSemihostingTriggered()
{
    if (!ACTION_CheckArgCount(ID_CONFIG_SEMIHOSTING, -1))
        return;
    if (IWindowActions* w = _Windows())
        w->RestartSemihosting(ACTION_GetArgs(ID_CONFIG_SEMIHOSTING).value(0));
}

void CMainWindow::OnActionSetMBXTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_MBX, -1))
        return;
    bool ok = false;
    const bool on = TextUtil::ParseBool(ACTION_GetArgs(ID_SET_MBX).value(0), &ok);
    // An unreadable word leaves both the capture and the variable untouched.
    if (!ok) {
        ACTION_SetResult(ID_SET_MBX, INVALID_PARAMETER);
        return;
    }
    if (IWindowActions* w = _Windows())
        w->SetCaptureMBX(on);
    // Outside the check for the window service, so the setting is kept even when there is no
    // service to switch the capture.
    SysVars::SetValue(SysVars::GetRow(VAR_MBX_ENABLED), on ? 1 : 0, false);
}

void CMainWindow::OnActionAddMBXSearchRangeTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_MBX_SEARCH_RANGE, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_ADD_MBX_SEARCH_RANGE);
    bool addrOk = false, sizeOk = false;
    // Base 0 takes the number base from the prefix: "0x100" is 256, "100" is 100 and "010" is
    // octal 8. A missing argument is empty text, fails to convert and is reported like a malformed
    // one.
    const U32 addr = args.value(0).toUInt(&addrOk, 0);
    if (!addrOk) {
        ACTION_SetResult(ID_ADD_MBX_SEARCH_RANGE, INVALID_PARAMETER, args.value(0));
        return;
    }
    const U32 size = args.value(1).toUInt(&sizeOk, 0);
    if (!sizeOk) {
        ACTION_SetResult(ID_ADD_MBX_SEARCH_RANGE, INVALID_PARAMETER, args.value(1));
        return;
    }
    CDevice* device = CDevice::Instance();
    // Works on a local copy: the device sees the new range only through SetSettings below, so
    // leaving early changes nothing.
    DEVICE_SETTINGS settings = device->GetSettings();
    // The device keeps a fixed number of ranges; a range beyond them is dropped with a warning.
    if (settings.Param17 < 0 || settings.Param17 >= DEVICE_MAX_MBX_RANGES) {
        LOG_WarnMsg(QStringLiteral("Could not add MBX search range. Buffer full."));
        return;
    }
    // Ranges lie in the array as address and size pairs, and Param17 counts those in use. With
    // Param17 at 2, the address goes to index 4, the size to index 5, and the count becomes 3. The
    // bounds check above must stay ahead of these writes.
    settings.MBXSearchRanges[2 * settings.Param17] = addr;
    settings.MBXSearchRanges[2 * settings.Param17 + 1] = size;
    ++settings.Param17;
    device->SetSettings(settings);
}

// ---------------------------------------------------------------- trace set-up

void CMainWindow::OnActionProjectSetTraceSourceTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_TRACE_SOURCE, -1))
        return;
    // The variable's name and the value's text become the arguments of the system variable
    // command, which is then called directly. They must be in the registry before the call,
    // because the handler has no parameters.
    ACTION_SetArgs(ID_EDIT_SYSVAR, {QStringLiteral("VAR_TRACE_SOURCE"), ACTION_GetArgs(ID_SET_TRACE_SOURCE).value(0)});
    OnActionEditSysVarTriggered();
}

void CMainWindow::OnActionProjectSetTracePortWidthTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_TRACE_PORT_WIDTH, -1))
        return;
    // Same hand-over as for the trace source, with the width passed on as text.
    ACTION_SetArgs(ID_EDIT_SYSVAR,
                   {QStringLiteral("VAR_TRACE_PORT_WIDTH"), ACTION_GetArgs(ID_SET_TRACE_PORT_WIDTH).value(0)});
    OnActionEditSysVarTriggered();
}

void CMainWindow::OnActionProjectSetTraceTimingTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_TRACE_TIMING, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_SET_TRACE_TIMING);
    U32 delays[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Plain decimal, so "0x10" is refused. All four delays are required, since a missing one
        // is empty text and fails too.
        const int v = args.value(i).toInt(&ok, 10);
        if (!ok) {
            ACTION_SetResult(ID_SET_TRACE_TIMING, INVALID_PARAMETER);
            return;
        }
        // The remainder takes the sign of v, so negative delays also move towards zero: 130
        // becomes 100, -130 becomes -100 and 49 becomes 0. The U32 keeps the bits of a negative
        // delay.
        delays[i] = U32(v - v % 50); // a multiple of 50 towards zero
    }
    // Storing waits until all four values have been read, so a bad one leaves every delay as it
    // was. The loop needs the four delay variables to have consecutive indexes, and the cast to
    // I32 brings back the sign before widening to 64 bits.
    for (int i = 0; i < 4; ++i)
        _StoreVar(VAR_TRACE_PORT_DELAY_0 + i, I32(delays[i]));
    CDevice* device = CDevice::Instance();
    // Without a connection only the variables change, and no command is sent.
    if (device->IsConnected())
        device->ExecVantleCmdAsync(CDevice::BuildTraceSampleAdjustCmd(delays));
}

void CMainWindow::OnActionProjectSetTraceFileTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_TRACE_FILE, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_SET_TRACE_FILE);
    const QString path = args.value(0);
    // An empty path skips the check and is stored, which clears the trace file path.
    if (!path.isEmpty() && !CMDARG_IsWritablePath(path)) {
        ACTION_SetResult(ID_SET_TRACE_FILE, QStringLiteral("invalid filename"), path);
        return;
    }
    // Each argument is stored before the next one is read. A command that fails on the size has
    // already replaced the path, and one that fails on the last argument has replaced path and
    // size.
    SysVars::StoreText(SysVars::GetRow(VAR_TRACE_FILE_PATH), path.left(TRACE_FILE_PATH_MAX).toLocal8Bit().constData(),
                       false);
    bool ok = false;
    // Decimal digits only: "0x1000" or "1M" is refused, and so is a left-out size.
    const U64 maxSize = args.value(1).toULongLong(&ok, 10);
    if (!ok) {
        ACTION_SetResult(ID_SET_TRACE_FILE, INVALID_PARAMETER, args.value(1));
        return;
    }
    _StoreVar(VAR_TRACE_FILE_MAX_SIZE, I64(maxSize));
    const bool keepStart = TextUtil::ParseBool(args.value(2), &ok);
    if (!ok) {
        ACTION_SetResult(ID_SET_TRACE_FILE, INVALID_PARAMETER, args.value(2));
        return;
    }
    _StoreVar(VAR_TRACE_FILE_KEEP_START, keepStart ? 1 : 0);
    if (CDevice::Instance()->IsConnected())
        LOG_ErrorMsg(QStringLiteral("Trace file not yet supported. Support will be added soon."));
}

// ---------------------------------------------------------------- logs and session saving

void CMainWindow::OnActionProjectSetConsoleLogFileTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_CONSOLE_LOG_FILE, -1))
        return;
    if (IWindowActions* w = _Windows())
        w->SetConsoleLogFile(ACTION_GetArgs(ID_SET_CONSOLE_LOG_FILE).value(0));
}

void CMainWindow::OnActionProjectSetTerminalLogFileTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_TERMINAL_LOG_FILE, -1))
        return;
    if (IWindowActions* w = _Windows())
        w->SetTerminalLogFile(ACTION_GetArgs(ID_SET_TERMINAL_LOG_FILE).value(0));
}

void CMainWindow::OnActionProjectDisableSessionSaveTriggered()
{
    if (!ACTION_CheckArgCount(ID_DISABLE_SESSION_SAVE, -1))
        return;
    const I64 flags = ScriptConst::GetValue(ACTION_GetArgs(ID_DISABLE_SESSION_SAVE).value(0));
    // An unknown word would read as all bits and silently stop saving layout and breakpoints.
    if (flags < 0) {
        ACTION_SetResult(ID_DISABLE_SESSION_SAVE, INVALID_PARAMETER);
        return;
    }
    // The flags are passed on without merging in the earlier value, so a second command replaces
    // the choice of the first.
    SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), U64(flags), false);
}

// ---------------------------------------------------------------- source paths

void CMainWindow::OnActionProjectAddRootPathTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_ROOT_PATH, -1))
        return;
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        finder->AddRootPath(ACTION_GetArgs(ID_ADD_ROOT_PATH).value(0));
    // Runs with or without a finder, after the path has been added, so documents already open are
    // resolved with the new root.
    _RefreshPaths();
}

void CMainWindow::OnActionProjectAddSearchPathTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_SEARCH_PATH, -1))
        return;
    // Expansion comes first so that the cleaning works on the full path, including whatever the
    // expansion put in.
    const QString path = FileUtil::CleanPath(CMDARG_ExpandPath(ACTION_GetArgs(ID_ADD_SEARCH_PATH).value(0)));
    if (IFileFinderService* finder = WINSVC_GetFileFinder()) {
        finder->AddSearchPath(path);
        // Results found without the new path are dropped before _RefreshPaths resolves again; in
        // the other order the refresh could still be answered from them.
        finder->ClearResults();
    }
    _RefreshPaths();
}

void CMainWindow::OnActionProjectAddFileAliasTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_FILE_ALIAS, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_ADD_FILE_ALIAS);
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        finder->AddFileAlias(args.value(0), args.value(1));
    // Must follow the alias entry, since the refresh resolves files with the aliases known at that
    // moment.
    _RefreshPaths();
}

void CMainWindow::OnActionProjectAddPathSubstituteTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_PATH_SUBSTITUTE, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_ADD_PATH_SUBSTITUTE);
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        finder->AddPathSubstitute(args.value(0), args.value(1));
    _RefreshPaths();
}

// ---------------------------------------------------------------- description files, RTOS, relocation

void CMainWindow::OnActionProjectAddSvdFileTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_SVD_FILE, -1))
        return;
    // Existence is tested before the type, so a missing file with a wrong suffix is reported as
    // not found.
    const QString path = CMDARG_ResolveFilePath(ACTION_GetArgs(ID_ADD_SVD_FILE).value(0));
    if (path.isEmpty()) {
        ACTION_SetResult(ID_ADD_SVD_FILE, FILE_NOT_FOUND);
        return;
    }
    // Only the part after the last dot counts, in lower case: "Chip.SVD" and "chip.v2.xml" pass,
    // "chip.svd.bak" does not.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("svd") && suffix != QLatin1String("xml")) {
        ACTION_SetResult(ID_ADD_SVD_FILE, INVALID_PARAMETER);
        return;
    }
    CProject::Instance()->AddSvdFile(path);
}

void CMainWindow::OnActionProjectSetOSScriptTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_OS_SCRIPT, -1))
        return;
    const QString path = _ResolveScriptPath(ACTION_GetArgs(ID_SET_OS_SCRIPT).value(0));
    if (path.isEmpty()) {
        ACTION_SetResult(ID_SET_OS_SCRIPT, FILE_NOT_FOUND);
        return;
    }
    IWindowActions* w = _Windows();
    if (!w)
        return;
    // The old RTOS support goes before the new script is loaded, so a failed load does not bring
    // it back. The path and the service are checked first, so a command that stops there leaves
    // the loaded support alone.
    w->UnloadRTOS();
    // A return of 0 means loaded. The reaction is called directly with kind 0; it runs the
    // script's init function and refreshes the RTOS window if that kind equals SCRIPT_RTOS.
    if (w->LoadRTOSScript(path) == 0)
        OnJavaScriptLoaded(path, 0);
}

void CMainWindow::OnActionProjectSetOSPluginTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_OS_PLUGIN, -1))
        return;
    const QString arg = ACTION_GetArgs(ID_SET_OS_PLUGIN).value(0);
    // The suffix decides which kind is looked for. A name with no suffix or an unknown one is
    // tried as a script first and as a library only if no script is found, so a script wins where
    // both exist. At most one of the two paths ends up filled.
    const QString suffix = QFileInfo(arg).suffix().toLower();
    QString script, library;
    if (suffix == QLatin1String("js"))
        script = _ResolveScriptPath(arg);
    else if (suffix == QLatin1String("dll") || suffix == QLatin1String("so") || suffix == QLatin1String("dylib"))
        library = _ResolveLibraryPath(arg);
    else if ((script = _ResolveScriptPath(arg)).isEmpty())
        library = _ResolveLibraryPath(arg);
    if (script.isEmpty() && library.isEmpty()) {
        ACTION_SetResult(ID_SET_OS_PLUGIN, FILE_NOT_FOUND);
        return;
    }
    if (!script.isEmpty()) {
        // The script command takes over with the path found here: it resolves that path once more,
        // then does the unloading, loading and reporting under its own ID.
        ACTION_SetArgs(ID_SET_OS_SCRIPT, {script});
        OnActionProjectSetOSScriptTriggered();
        return;
    }
    IWindowActions* w = _Windows();
    if (!w)
        return;
    // As for scripts, the old support is unloaded first and stays unloaded if the library fails to
    // load.
    w->UnloadRTOS();
    QString error;
    // Success is a true return here, unlike LoadRTOSScript, where it is 0. On failure the loader's
    // own text becomes the command's result.
    if (!w->LoadRTOSPlugin(library, &error)) {
        ACTION_SetResult(ID_SET_OS_PLUGIN, error);
        return;
    }
    LOG_InfoMsg(QStringLiteral("RTOS awareness plugin loaded: ") + library);
    // The signal carries the argument as it was given, while the log line above names the resolved
    // library.
    emit PluginLoaded(arg, PLUGIN_TYPE_RTOS);
}

void CMainWindow::OnActionProjectRelocateSymbolsTriggered()
{
    if (!ACTION_CheckArgCount(ID_RELOCATE_SYMBOLS, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_RELOCATE_SYMBOLS);
    bool ok = false;
    // Signed, with the base taken from the prefix: "-0x100" is -256. Text outside the 32-bit
    // signed range, such as "0x80000000", fails and is quoted in the result.
    const I32 offset = args.value(1).toInt(&ok, 0);
    if (!ok) {
        ACTION_SetResult(ID_RELOCATE_SYMBOLS, INVALID_PARAMETER + " " + TextUtil::Quote(args.value(1)));
        return;
    }
    // A negative return refuses the relocation, and the result then quotes the first argument, so
    // the text tells which of the two was not accepted.
    if (ELF_AddSymbolRelocation(args.value(0).toLatin1().constData(), offset) < 0)
        ACTION_SetResult(ID_RELOCATE_SYMBOLS, INVALID_PARAMETER + " " + TextUtil::Quote(args.value(0)));
}

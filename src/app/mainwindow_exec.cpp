// The project-script runners and the Exec commands, with which a project script's TargetConnect,
// TargetReset and TargetDownload functions do the steps they take over.
#include "app/mainwindow.h"

#include "device/device.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "gui/framework/filefinder.h"
#include "script/actionregistry.h"
#include "script/projecttext.h"
#include "script/vscript.h"

#include <QFileInfo>

namespace {

// Runs project-script functions, by event id or by name, and carries out the connect, reset,
// download and device command actions. Both runners return -1 without calling the script once
// m_Closing is set; otherwise they report script errors right after the call and pass its result
// on. The action handlers take their arguments from the action registry and leave a refusal there
// as a result text, so the caller learns of it without a dialog.
enum
{
    ID_EXEC_CONNECT = 203,
    ID_EXEC_RESET = 204,
    ID_EXEC_DOWNLOAD = 205,
    ID_EXEC_COMMAND = 206,
};

// The prototype the log names an event function by ("void OnProjectLoad (void);").
QString _EventPrototype(int id)
{
    // The id is tested before the cast because -1 would become 4294967295 as an unsigned; it is
    // named "event -1" instead, as is an id without a table row.
    const SCRIPT_EVENT* row = id > 0 ? VScript::FindEventRow(unsigned(id)) : nullptr;
    return row ? row->sPrototype : QStringLiteral("event ") + QString::number(id);
}

} // namespace

int CMainWindow::RunScriptEvent(int id)
{
    const QString prototype = _EventPrototype(id);
    if (m_Closing) {
        qWarning("%s", qUtf8Printable(QStringLiteral("Not executing script function: ") + prototype +
                                      QStringLiteral(". Project is about to close")));
        return -1;
    }
    LOG_DebugMsg(QStringLiteral("Executing script function: ") + prototype);
    const int result = VScript::CallEventFunction(unsigned(id));
    ReportScriptError();
    return result;
}

int CMainWindow::RunScriptFunction(const QString& name)
{
    if (m_Closing) {
        LOG_WarnMsg(QStringLiteral("Not executing script function: ") + name +
                    QStringLiteral(". Project is about to close"));
        return -1;
    }
    LOG_DebugMsg(QStringLiteral("Executing script function: ") + name);
    // The hash is computed from the name here, so a caller needs no id as it does for
    // RunScriptEvent.
    const int result = VScript::CallFunction(name, int(TextUtil::HashText(name)), 0, nullptr, nullptr);
    ReportScriptError();
    return result;
}

void CMainWindow::OnActionExecConnectTriggered()
{
    if (!ACTION_CheckArgCount(ID_EXEC_CONNECT, -1))
        return;
    CDevice* device = CDevice::Instance();
    if (device->IsConnected())
        ACTION_SetResult(ID_EXEC_CONNECT, QStringLiteral("already connected"));
    else
        device->ConnectAsync(CM_CONNECT_ONLY);
}

void CMainWindow::OnActionExecResetTriggered()
{
    if (!ACTION_CheckArgCount(ID_EXEC_RESET, -1))
        return;
    CDevice* device = CDevice::Instance();
    if (device->IsConnected())
        device->ResetAsync(RM_HARDWARE_ONLY);
    else
        ACTION_SetResult(ID_EXEC_RESET, QStringLiteral("not connected"));
}

void CMainWindow::OnActionExecDownloadTriggered()
{
    CDevice* device = CDevice::Instance();
    // The connection is tested before the halt state, so a missing session is reported as such and
    // not as a running program.
    if (!device->IsConnected()) {
        ACTION_SetResult(ID_EXEC_DOWNLOAD, QStringLiteral("not connected"));
        return;
    }
    if (!device->IsHalted()) {
        ACTION_SetResult(ID_EXEC_DOWNLOAD, QStringLiteral("program is running"));
        return;
    }
    // A missing argument reads as an empty string here, since value(0) is bounds-checked.
    const QString given = ACTION_GetArgs(ID_EXEC_DOWNLOAD).value(0);
    const QString path = CFileFinder::Instance()->ResolveFilePath(given);
    // A directory is refused too, and the result carries the name as given, not the resolved path.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        ACTION_SetResult(ID_EXEC_DOWNLOAD, QStringLiteral("file not found"), given);
        return;
    }
    DownloadProgramFile(path, QString(), 2);
    // Reached only after every check has passed: the resolved path replaces the given name, while
    // a refused command keeps its argument.
    ACTION_SetArgs(ID_EXEC_DOWNLOAD, {path});
}

void CMainWindow::OnActionExecCmdTriggered()
{
    if (!ACTION_CheckArgCount(ID_EXEC_COMMAND, -1))
        return;
    const QString command = CFileFinder::ExpandPath(ACTION_GetArgs(ID_EXEC_COMMAND).value(0));
    // UTF-8: a path in the command keeps characters beyond Latin-1.
    CDevice::Instance()->ExecVantleCmdAsync(command.toUtf8().constData());
}

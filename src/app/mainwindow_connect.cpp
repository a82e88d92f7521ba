// The Project commands that describe the target connection: device, probe script and log file, host and
// target interface, interface speed, JTAG scan chain, core support plugin, breakpoint type and the memory
// zone used while the program runs. Settings of the probe connection go to the device as configuration jobs;
// failures are result texts only. File names resolve through the file finder (project folder, search paths,
// directory macros).
#include "app/mainwindow.h"
#include "app/mainwindow_road.h"

#include "device/coreplugin.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/framework/filefinder.h"
#include "script/actionregistry.h"
#include "script/project.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Arguments of the connection commands become numbers, texts or resolved paths here, and each
// accepted probe setting is queued on the device as a job of its own under one of these CONFIG_
// ids. A handler that sends several settings queues them one by one, so the jobs already queued
// stand even if a later argument is refused. Some handlers write their arguments back to the
// action table, so that the stored command shows the device picked in a dialog or the identifier
// as it was taken. Breakpoint type and memory zone take another way, through the system variables,
// and the plugin path is kept in the project.
enum : int
{
    CONFIG_USB_SERIAL = 2,
    CONFIG_SELECT_BY_SERIAL = 3,
    CONFIG_HOST_IF = 4,
    CONFIG_TARGET_IF = 5,
    CONFIG_TIF_SPEED = 6,
    CONFIG_JTAG_DR_PRE = 11,
    CONFIG_JTAG_IR_LEN = 12,
    CONFIG_JTAG_CONFIGURED = 13,
    CONFIG_HOST_NAME = 19,
    CONFIG_DEVICE_NAME = 20,
    CONFIG_SCRIPT_FILE = 21,
    CONFIG_LOG_FILE = 22,
    HOST_IF_USB = 1,
    HOST_IF_IP = 2,
};

// An unsigned number by the C base rule; false for anything else.
bool _ParseUnsigned(const QString& text, U64* value)
{
    bool ok = false;
    const I64 v = TextUtil::ParseInt(text.trimmed(), 0, &ok);
    // The sign is tested on the text as well because -0 parses to 0 and would pass the test of the
    // value.
    if (!ok || v < 0 || text.trimmed().startsWith(QLatin1Char('-')))
        return false;
    *value = U64(v);
    return true;
}

// The character pointer belongs to a temporary that ends with this statement, so
// SetConfigParamTextAsync must take over the text before it returns.
void _QueueText(int id, const QString& text)
{
    CDevice::Instance()->SetConfigParamTextAsync(id, text.toLatin1().constData());
}

} // namespace

// The speed a Project.SetTIFSpeed text stands for, in Hz: a plain number counts in kHz; other texts are speeds
// with units or constants. Speeds other than automatic and adaptive are whole kHz (at least 1 kHz, a remainder
// above 500 Hz rounds up). -1 when the text is no speed.
I64 MAINWIN_ParseTIFSpeed(const QString& text)
{
    U64 kHz = 0;
    I64 hz = 0;
    // The bound keeps the product within a signed 32-bit int, which the caller converts it to:
    // 2147483 kHz becomes 2147483000 Hz, while 2147484 kHz is refused.
    if (_ParseUnsigned(text, &kHz))
        hz = kHz > U64(0x7FFFFFFF) / 1000 ? -1 : I64(kHz * 1000);
    else
        hz = ScriptConst::ParseSpeed(text.trimmed().toLatin1().constData());
    if (hz < 0)
        return -1;
    // These two values are modes and not frequencies, so they skip the rounding. Otherwise 0xFFFF,
    // which is 65535, would come out as 66000.
    if (hz == 0 || hz == 0xFFFF)
        return hz;
    // Without this step a speed such as 400 Hz would round down to 0 and so turn into the
    // automatic setting.
    if (hz < 1000)
        return 1000;
    const I64 rest = hz % 1000;
    // Exactly half rounds down: 1500 gives 1000, while 1501 gives 2000.
    return rest <= 500 ? hz - rest : hz - rest + 1000;
}

void CMainWindow::OnActionSetDeviceTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_PROJECT_SET_DEVICE, 0))
        return;
    QString name = ACTION_GetArgs(ROAD_ID_PROJECT_SET_DEVICE).value(0);
    // A command without a name asks the user. The endianness of the current settings is passed to
    // the dialog.
    if (name.isEmpty()) {
        DEVICE_SELECTION selection;
        const bool bigEndian = CDevice::Instance()->GetSettings().Param(DCP_ENDIAN) == 1;
        if (!CDeviceSelectionDialog::SelectDevice(QString(), bigEndian, QString(), selection, this) ||
            selection.DeviceName.isEmpty()) {
            // A cancelled dialog or an empty choice queues nothing and sets no result text.
            ACTION_ClearArgs(ROAD_ID_PROJECT_SET_DEVICE);
            return;
        }
        name = selection.DeviceName;
        // The chosen name is stored as the argument, so the command reads as if it had been given
        // with that name.
        ACTION_SetArgs(ROAD_ID_PROJECT_SET_DEVICE, {name});
    }
    _QueueText(CONFIG_DEVICE_NAME, name);
}

void CMainWindow::OnActionSetVantleScriptTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_PROJECT_SET_VANTLE_SCRIPT, 0))
        return;
    const QString resolved =
        CFileFinder::Instance()->ResolveFilePath(ACTION_GetArgs(ROAD_ID_PROJECT_SET_VANTLE_SCRIPT).value(0));
    // A folder is refused as well, because isFile() is false for it even though the path exists.
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile()) {
        ACTION_SetResult(ROAD_ID_PROJECT_SET_VANTLE_SCRIPT, QStringLiteral("file not found ") + resolved);
        return;
    }
    _QueueText(CONFIG_SCRIPT_FILE, resolved);
}

void CMainWindow::OnActionSetVantleLogFileTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE, 0))
        return;
    const QString path = CFileFinder::ExpandPath(ACTION_GetArgs(ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE).value(0));
    // A log file need not exist yet, so a new name is tried by creating the file and removing it
    // again. A file that exists is left alone, since opening it with WriteOnly would empty it. An
    // empty path skips the trial and is still queued.
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
        QFile probe(path);
        if (probe.open(QIODevice::WriteOnly))
            probe.remove();
        else
            ACTION_SetResult(ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE, QStringLiteral("invalid filename ") + path);
    }
    _QueueText(CONFIG_LOG_FILE, path);
}

void CMainWindow::OnActionSetHostIFTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_HOST_IF;
    if (!ACTION_CheckArgCount(id, 1))
        return;
    const QStringList args = ACTION_GetArgs(id);
    const QString hostIF = args.value(0);
    QString ident = args.value(1);
    const I64 value = ScriptConst::GetValue(hostIF);
    if (value == -1) {
        ACTION_SetResult(id, QStringLiteral("unknown host interface"), hostIF);
        return;
    }
    CDevice* device = CDevice::Instance();
    device->SetConfigParamAsync(CONFIG_HOST_IF, int(value));
    U64 serial = 0;
    if (value == HOST_IF_USB) {
        const bool valid = !ident.isEmpty() && _ParseUnsigned(ident, &serial);
        // The cast through U32 keeps the bits of large serial numbers: 4000000000 travels as the
        // int -294967296. With no usable serial both settings are sent as 0, so one given earlier
        // does not stay in force.
        device->SetConfigParamAsync(CONFIG_USB_SERIAL, valid ? int(U32(serial)) : 0);
        device->SetConfigParamAsync(CONFIG_SELECT_BY_SERIAL, valid ? 1 : 0);
        // Leaving the identifier out is allowed and just turns selection by serial off. A text is
        // reported only when it is there and is no number.
        if (!ident.isEmpty() && !valid) {
            ident = TextUtil::QuoteIfNeeded(ident);
            ACTION_SetResult(id, QStringLiteral("invalid parameter"), ident);
        }
    } else if (value == HOST_IF_IP)
        _QueueText(CONFIG_HOST_NAME, ident);
    // Stored after the branches so that an identifier quoted above is kept in its quoted form.
    ACTION_SetArgsFromVariants(id, hostIF, ident);
}

void CMainWindow::OnActionSetTargetIFTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_TARGET_IF;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const I64 value = ScriptConst::GetValue(ACTION_GetArg(id));
    if (value == -1)
        ACTION_SetResult(id, QStringLiteral("unknown target interface"));
    else
        CDevice::Instance()->SetConfigParamAsync(CONFIG_TARGET_IF, int(value));
}

void CMainWindow::OnActionSetTIFSpeedTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_TIF_SPEED;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const I64 hz = MAINWIN_ParseTIFSpeed(ACTION_GetArg(id));
    // 0 is a valid outcome, the automatic speed, so only negative values count as failure.
    if (hz < 0)
        ACTION_SetResult(id, QStringLiteral("invalid number"));
    else
        CDevice::Instance()->SetConfigParamAsync(CONFIG_TIF_SPEED, int(hz));
}

void CMainWindow::OnActionSetJTAGConfigTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_JTAG_CONFIG;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const QStringList args = ACTION_GetArgs(id);
    CDevice* device = CDevice::Instance();
    // Argument 0 belongs to the first pair and argument 1 to the second. Each pair links the
    // system variable that checks and holds the value with the setting that takes it to the
    // device.
    struct
    {
        int Var;
        int Config;
    } const steps[] = {{VAR_TIF_SCAN_CHAIN_POS, CONFIG_JTAG_DR_PRE}, {VAR_TIF_SCAN_CHAIN_LEN, CONFIG_JTAG_IR_LEN}};
    I64 lastAccepted = 0;
    for (int i = 0; i < 2; ++i) {
        const SYSVAR_DESC* row = SysVars::GetRow(steps[i].Var);
        // A refused value is reported and skipped, and the other one is still applied.
        if (SysVars::SetValueFromText(row, args.value(i).toLatin1().constData(), false) != 0) {
            ACTION_SetResult(id, QStringLiteral("invalid parameter"), args.value(i));
            continue;
        }
        lastAccepted = I64(SysVars::GetValueByIndex(steps[i].Var));
        device->SetConfigParamAsync(steps[i].Config, int(lastAccepted));
    }
    // The flag follows the last value accepted, not the sum of both: 0 and 4 give 1, 4 and 0 give
    // 0. It is also 0 when both were refused.
    device->SetConfigParamAsync(CONFIG_JTAG_CONFIGURED, lastAccepted != 0 ? 1 : 0);
}

void CMainWindow::OnActionProjectSetCorePluginTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_CORE_PLUGIN;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const QString path = CFileFinder::Instance()->ResolveLibraryPath(ACTION_GetArg(id));
    if (path.isEmpty()) {
        ACTION_SetResult(id, QStringLiteral("file not found"));
        return;
    }
    CProject* project = CProject::Instance();
    // The same path is skipped only while its plugin is initialized. If that is not so, the
    // command goes on and can start the plugin again without storing the path anew.
    if (path == project->GetCorePluginPath() && CORE_IsPluginInitialized())
        return;
    if (path != project->GetCorePluginPath()) {
        project->SetCorePluginPath(path);
        CORE_GetHostEnv()->SetProjectCorePlugin(path);
    }
    CDevice* device = CDevice::Instance();
    // With no device selected (index -1) there is no core to initialize for, so the command ends
    // with the path stored.
    if (device->GetSettings().DeviceIndex != -1)
        InitCorePlugin(device->GetCoreId(), false);
}

void CMainWindow::OnActionProjectSetBPTypeTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_BP_TYPE;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const I64 value = ScriptConst::GetValue(ACTION_GetArg(id));
    if (value < 0) {
        ACTION_SetResult(id, QStringLiteral("invalid parameter"));
        return;
    }
    SysVars::SetValue(SysVars::GetRow(VAR_BREAKPOINT_TYPE), U64(value), false);
    // The change handler is called by hand after the value is stored, so it finds the new type in
    // the system variable. Break commands without a type argument use it from then on.
    OnSysVarChanged(VAR_BREAKPOINT_TYPE, value);
}

void CMainWindow::OnActionProjectSetMemZoneRunningTriggered()
{
    const int id = ROAD_ID_PROJECT_SET_MEM_ZONE_RUNNING;
    if (!ACTION_CheckArgCount(id, -1))
        return;
    // The command is carried out as an edit of a system variable. Its arguments must be stored
    // under that command's id before the call, because the handler gets no parameters.
    ACTION_SetArgsFromVariants(ROAD_ID_EDIT_SYSVAR, QStringLiteral("VAR_MEM_ZONE_RUNNING"), ACTION_GetArg(id));
    OnActionEditSysVarTriggered();
}

// The target register and memory commands (Target.SetReg, GetReg, WriteU8..U64, ReadU8..U32). They queue
// their writes and return; reads are answered from the data cache or read at once by the script API's
// target access, so no handler waits for a device job.
#include "app/mainwindow.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/sysvars.h"
#include "script/actionregistry.h"
#include "script/scriptapi.h"

namespace {

enum
{
    ID_TARGET_SET_REG = 185,
    ID_TARGET_GET_REG = 186,
    ID_TARGET_WRITE_U64 = 187,
    ID_TARGET_WRITE_U32 = 188,
    ID_TARGET_WRITE_U16 = 189,
    ID_TARGET_WRITE_U8 = 190,
    ID_TARGET_READ_U32 = 191,
    ID_TARGET_READ_U16 = 192,
    ID_TARGET_READ_U8 = 193,
    // The register kind of a command's register write.
    REG_WRITE_KIND = 2,
    MEM_FLAG_DOWNLOAD_BRACKET = 0x20,
};

// Sets the result text and the numeric result -1.
void _Fail(int id, const QString& text, const QString& detail = QString())
{
    ACTION_SetResult(id, text, detail);
    ACTION_SetResultValue(id, -1);
}

// The prototype's argument count; otherwise the command fails.
bool _CheckArgCount(int id)
{
    if (ACTION_CheckArgCount(id, -1))
        return true;
    ACTION_SetResultValue(id, -1);
    return false;
}

// The target must be connected (and halted, for registers); otherwise the command fails without detail.
bool _CheckTarget(int id, bool halted)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected()) {
        _Fail(id, QStringLiteral("not connected"));
        return false;
    }
    if (halted && !device->IsHalted()) {
        _Fail(id, QStringLiteral("program is running"));
        return false;
    }
    return true;
}

// The probe library's index of a register given by number (through the core support plugin's map) or by the
// register window's name; -1 when neither knows it.
int _FindRegIndex(const QString& text)
{
    bool isNumber = false;
    const U32 number = text.toUInt(&isNumber, 0);
    const CORE_PLUGIN_API* api = Core::API();
    if (isNumber && api && api->pfMapReg) {
        const int index = api->pfMapReg(number);
        if (index >= 0)
            return index;
    }
    IScriptRegisterNames* names = VAPI_GetRegisterNames();
    return names ? names->GetVantleRegIdx(text) : -1;
}

} // namespace

void CMainWindow::OnActionTargetSetRegTriggered()
{
    const int id = ID_TARGET_SET_REG;
    if (!_CheckArgCount(id) || !_CheckTarget(id, true))
        return;
    const QStringList args = ACTION_GetArgs(id);
    const QString reg = args.value(0);
    const QString valueText = args.value(1);
    bool ok = false;
    const U64 value = valueText.toULongLong(&ok, 0);
    if (!ok) {
        _Fail(id, QStringLiteral("not a number"), valueText);
        return;
    }
    ACTION_SetArgsFromVariants(id, reg, valueText);
    ACTION_SetResultValue(id, 0);
    const int index = _FindRegIndex(reg);
    if (index >= 0) {
        CDeviceDataManager::Instance()->WriteRegAsync(U32(index), REG_WRITE_KIND, value);
        return;
    }
    IScriptRegisterNames* names = VAPI_GetRegisterNames();
    if (names && names->IsCPReg(reg))
        CDevice::Instance()->WriteCPRegAsync(reg.toLatin1().constData(), value);
    else
        _Fail(id, QStringLiteral("invalid parameter"), reg);
}

void CMainWindow::OnActionTargetGetRegTriggered()
{
    const int id = ID_TARGET_GET_REG;
    if (!_CheckArgCount(id) || !_CheckTarget(id, true))
        return;
    const QString reg = ACTION_GetArgs(id).value(0);
    ACTION_SetArgsFromVariants(id, reg);
    U64 value = 0;
    if (VAPI::_GetReg(reg.toUtf8().constData(), &value) < 0) {
        // A failed read must not leave the previous run's value as if it were this register's.
        _Fail(id, QStringLiteral("invalid parameter"), reg);
        return;
    }
    ACTION_SetResultValue(id, I64(value));
}

void CMainWindow::OnActionTargetWriteU32Triggered() { OnActionTargetWriteXTriggered(4); }
void CMainWindow::OnActionTargetWriteU16Triggered() { OnActionTargetWriteXTriggered(2); }
void CMainWindow::OnActionTargetWriteU8Triggered() { OnActionTargetWriteXTriggered(1); }

void CMainWindow::OnActionTargetWriteXTriggered(U8 width)
{
    int id;
    switch (width) {
    case 1: id = ID_TARGET_WRITE_U8; break;
    case 2: id = ID_TARGET_WRITE_U16; break;
    case 4: id = ID_TARGET_WRITE_U32; break;
    case 8: id = ID_TARGET_WRITE_U64; break;
    default: qWarning("cannot write integers of size %d to target memory", int(width)); return;
    }
    if (!_CheckArgCount(id) || !_CheckTarget(id, false))
        return;
    const QStringList args = ACTION_GetArgs(id);
    const QString addrText = args.value(0);
    const QString valueText = args.value(1);
    bool ok = false;
    const U32 addr = addrText.toUInt(&ok, 16);
    if (!ok) {
        _Fail(id, QStringLiteral("invalid parameter"), addrText);
        return;
    }
    const U64 value = valueText.toULongLong(&ok, 0);
    if (!ok) {
        _Fail(id, QStringLiteral("invalid parameter"), valueText);
        return;
    }
    // The low bytes of the value in the target's byte order, as the reads take them.
    const bool bigEndian = CDevice::Instance()->GetDataEndian() != 0;
    U8 bytes[8];
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[i] = U8(value >> shift);
    }
    const I8 accessWidth = I8(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH));
    CDeviceDataManager::Instance()->WriteMemAsync(addr, width, bytes, 0, accessWidth, MEM_FLAG_DOWNLOAD_BRACKET,
                                                  nullptr);
    ACTION_SetArgsFromVariants(id, addrText, valueText);
    ACTION_SetResultValue(id, 0);
}

void CMainWindow::OnActionTargetReadU32Triggered() { OnActionTargetReadXTriggered(4); }
void CMainWindow::OnActionTargetReadU16Triggered() { OnActionTargetReadXTriggered(2); }
void CMainWindow::OnActionTargetReadU8Triggered() { OnActionTargetReadXTriggered(1); }

void CMainWindow::OnActionTargetReadXTriggered(U8 width)
{
    int id;
    switch (width) {
    case 1: id = ID_TARGET_READ_U8; break;
    case 2: id = ID_TARGET_READ_U16; break;
    case 4: id = ID_TARGET_READ_U32; break;
    default: qWarning("cannot read integers of size %d from target memory", int(width)); return;
    }
    if (!_CheckArgCount(id) || !_CheckTarget(id, false))
        return;
    const QString addrText = ACTION_GetArgs(id).value(0);
    bool ok = false;
    const U32 addr = addrText.toUInt(&ok, 16);
    if (!ok) {
        _Fail(id, QStringLiteral("invalid parameter"), addrText);
        return;
    }
    ACTION_SetArgsFromVariants(id, addrText);
    const I64 value = VAPI::_ReadTargetValue(addr, width);
    if (value < 0) {
        _Fail(id, QStringLiteral("could not read target memory"), addrText);
        return;
    }
    ACTION_SetResultValue(id, value);
}

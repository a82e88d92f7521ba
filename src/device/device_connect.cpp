// Probe connection and configuration: host interface, target interface and speed, connect, disconnect,
// library and device facts, probe commands, target power, core speed and memory access checks.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QThread>

#include <cstring>

using VantleApi::VL;

namespace {

// The library's diagnosis (a simulator's own output among it) is for the log, not the user.
void _OnVantleDebug(const char* text) { CDevice::Instance()->LogDebugMsg(text); }

} // namespace

// The position in this table is the contract: callers pass bare indexes, such as 7 for the script
// file, 8 for the device name and 10 for target power. Inserting or reordering entries would make
// them send the wrong command. An index outside the table gives an empty string, not null.
const char* CDevice::GetVantleCmdName(int index)
{
    static const char* const names[] = {"SetMBXAddr",          "SetMBXSearchRanges", "ReadIntoTraceCache",
                                        "TraceSampleAdjust",   "PortWidth",          "TRACE_SetEnableTimestamps",
                                        "SelectTraceSource",   "ScriptFile",         "device",
                                        "HideDeviceSelection", "SupplyPower"};
    if (index < 0 || index >= static_cast<int>(sizeof names / sizeof names[0]))
        return "";
    return names[index];
}

// Chooses how the probe is reached and has to run before the library is opened. The two selection
// calls signal failure differently: the IP one by returning 1, the USB ones by a negative result.
int CDevice::SelectHostIF()
{
    DEVICE_SETTINGS s = GetSettings();
    if (s.HostInterface == 2) {
        if (VL.VANTLEARM_SelectIP(s.HostName, 0) == 1) {
            LogWarnMsg("Connect: error during configuration of IP interface");
            return -1;
        }
        return 0;
    }
    if (s.HostInterface == 1) {
        // The serial number counts only when it is both enabled and positive; otherwise the choice
        // falls back to USB selection with index 0.
        int res = (s.UseSerialNo && s.USBSerialNo > 0) ? VL.VANTLEARM_EMU_SelectByUSBSN(s.USBSerialNo)
                                                       : VL.VANTLEARM_SelectUSB(0);
        if (res < 0) {
            LogWarnMsg("Connect: serial number not found on usb");
            return -1;
        }
        return 0;
    }
    LogWarnMsg("Connect: unknown host interface");
    return -1;
}

// Sends the stored target settings to the opened library before the target connection is tried.
// The device name goes first, and if it is refused nothing else is sent.
int CDevice::_ApplyTargetConfig()
{
    DEVICE_SETTINGS s = GetSettings();
    char cmd[512];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s=%s", GetVantleCmdName(8), s.DeviceName);
    char answer[2049] = "";
    VL.VANTLEARM_ExecCommand(cmd, answer, sizeof answer);
    // Success is judged by the answer buffer, not the return value: a text in it means that the
    // command was refused. The buffer starts empty so that an untouched one reads as success.
    if (answer[0])
        return -1;
    VL.VANTLEARM_SetEndian(s.Endian);
    VL.VANTLEARM_SetCoreIndex(s.CoreIndex);
    VL.VANTLEARM_TIF_Select(s.TargetIF);
    if (s.MultipleTargets)
        VL.VANTLEARM_ConfigJTAG(s.IRPre, s.DRPre);
    // The setting is in Hz and the library takes kHz, so 4000000 becomes 4000. Maximum speed is
    // sent as 0 and adaptive clocking as 0xFFFF; when both are set, maximum wins.
    U32 speed = s.UseMaxSpeed ? 0 : s.UseAdaptive ? 0xFFFF : static_cast<U32>(s.Speed / 1000);
    VL.VANTLEARM_SetSpeed(speed);
    return 0;
}

// Opens the library, configures it and connects to the target, without first closing an earlier
// connection. Each failure after the open closes the library again, so the caller has nothing to
// clean up when it gets -1.
int CDevice::ConnectSimple()
{
    ResetState();
    if (SelectHostIF() != 0)
        return -1;
    // The handlers are installed before the open call, so that messages raised while opening
    // already reach them.
    VL.VANTLEARM_EnableLog(&CDevice::_OnVantleLog);
    VL.VANTLEARM_SetErrorOutHandler(&CDevice::_OnVantleError);
    VL.VANTLEARM_SetWarnOutHandler(&CDevice::_OnVantleWarn);
    VL.VANTLEARM_SetDebugOutHandler(&_OnVantleDebug);
    LogDebugMsg("Opening connection to Vantle...");
    // A null return means success here; anything else is the error text itself.
    if (const char* error = VL.VANTLEARM_Open()) {
        LogWarnMsg(PRINTF_Static("Open: VANTLE API call failed with error message: %s", error));
        return -1;
    }
    if (GetSettings().DeviceIndex == -1)
        SetSuppressDeviceSelectionDialog(true);
    // The target needs its supply before it can answer a connect, so power comes on first and gets
    // half a second to settle.
    if (SysVars::GetValueByIndex(VAR_TARGET_POWER_ON)) {
        TurnOnTargetPower();
        QThread::msleep(500);
    }
    UpdateVantleSerialNo();
    UpdateVantleFirmwareStr();
    UpdateVantleNumDevices();
    // This has to come before the web server URL is updated, which calls through one of the
    // pointers fetched here.
    UpdateVantleFuncPtrs();
    UpdateVantleWebserverURL();
    const DEVICE_SETTINGS s = GetSettings();
    if (s.ScriptFile[0])
        ExecVantleScript(s.ScriptFile);
    LogDebugMsg("Configuring hardware...");
    if (_ApplyTargetConfig() != 0) {
        LogWarnMsg("Connect: could not configure Vantle");
        VL.VANTLEARM_Close();
        return -1;
    }
    // An attempt counts only when the call returns 0 and the library also reports a connection.
    // The attempt number is set before the call and goes back to 0 once both tries are over.
    auto attempt = [](int number) {
        _SetConnectAttempt(number);
        return VL.VANTLEARM_Connect() == 0 && VL.VANTLEARM_IsConnected();
    };
    bool connected = attempt(1);
    if (!connected) {
        LogDebugMsg("Connecting to target...");
        connected = attempt(2);
    }
    _SetConnectAttempt(0);
    // The flag has to be set before the updates below: UpdateTIFSpeed and UpdateMemZones return at
    // once while it is false.
    m_Connected.store(connected);
    if (!connected) {
        LogWarnMsg("Connect: VANTLE API call failed");
        VL.VANTLEARM_Close();
        return -1;
    }
    UpdateTIFSpeed();
    UpdateDeviceInfo();
    UpdateHWCapabilityFlags();
    UpdateEndianess();
    UpdateMemZones();
    m_RunningKnown.store(true);
    return 0;
}

// Synchronous connect. CM_CONNECT_ONLY neither closes an earlier connection nor runs
// FinishConnect. The JT_CONNECT case in _RunJob repeats this sequence, so a change here belongs
// there too.
int CDevice::Connect(CONNECT_MODES mode)
{
    if (mode == CM_CONNECT_ONLY)
        return ConnectSimple();
    Disconnect();
    int res = ConnectSimple();
    if (res < 0)
        return res;
    FinishConnect(mode);
    return 0;
}

// Settles the flags after ConnectSimple by asking the library again whether it is connected. It
// returns 0 even if the library is not open; m_Connected is then false, and that is what tells the
// caller.
int CDevice::FinishConnect(int mode)
{
    m_Connected.store(false);
    m_ConnectionLost.store(false);
    m_SrcStepInProgress.store(false);
    if (VL.VANTLEARM_IsOpen()) {
        m_Connected.store(VL.VANTLEARM_IsConnected() != 0);
        // Halts are reported after an attach but not after a download and reset. Any other mode
        // leaves the flag as it was, which is false after ConnectSimple because ResetState cleared
        // it.
        if (mode == CM_DOWNLOAD_RESET)
            m_HaltReporting.store(false);
        else if (mode == CM_ATTACH || mode == CM_ATTACH_HALT)
            m_HaltReporting.store(true);
        VL.VANTLEARM_EnableSoftBPs(1);
        VL.VANTLEARM_SetEndian(GetSettings().Endian);
    }
    return 0;
}

void CDevice::_StopStreams()
{
    // Only what runs is stopped: the refusals of the stop operations would be noise here.
    if (m_MBXStarted.load())
        StopMBX();
    if (m_HSSStarted.load())
        StopHSS();
    if (m_SWOStarted.load())
        StopSWOTrace(0xFFFFFFFFu);
    if (m_TraceStarted.load())
        StopSimpleInstTrace();
}

// Does nothing and returns 0 when not connected, so calling it twice is harmless. The steps below
// depend on their order.
int CDevice::Disconnect()
{
    if (!m_Connected.load())
        return 0;
    // Streams are stopped while their started flags still hold; ResetState further down clears
    // those flags, and after that _StopStreams would find nothing to stop.
    _StopStreams();
    // With the connection lost the probe can't be asked to clear anything, so only the local
    // records are dropped.
    if (!m_ConnectionLost.load()) {
        VL.VANTLEARM_ClrBPEx(-1);
        VL.VANTLEARM_ClrDataEvent(0xFFFFFFFFu);
    }
    // The data breakpoints and tracepoints stay listed: the breakpoint window places them in the probe again at
    // the next connection, and the user file keeps them. (The window keeps its source breakpoints itself.)
    _ForgetDataBreakpointHit();
    {
        std::lock_guard lock(m_BPMutex);
        std::memset(m_BPs, 0, sizeof m_BPs);
        m_NumBPs = 0;
        m_RunToSaved = BP_INFO{};
    }
    m_HiddenBPAddr.store(-1);
    ResetState();
    VL.VANTLEARM_Close();
    return 0;
}

// Returns the run-time state to that of an unconnected device. It makes no library call itself, so
// ConnectSimple can use it before the library is open. In the address fields -1 means none, since
// 0 can be a real address.
void CDevice::ResetState()
{
    m_Connected.store(false);
    m_ConnectionLost.store(false);
    m_Halted.store(false);
    m_HaltReported.store(false);
    m_FileIOHeld.store(false);
    m_StartComplete.store(false);
    m_HaltSeqActive.store(false);
    m_HaltReporting.store(false);
    m_TraceStarted.store(false);
    m_SWOStarted.store(false);
    m_MBXStarted.store(false);
    m_HSSStarted.store(false);
    m_PowerStarted.store(false);
    m_SrcStepInProgress.store(false);
    m_TraceCacheRequested.store(false);
    m_TraceStartedSinceConnect.store(false);
    m_TraceSourceSent.store(-1);
    m_HaltRequested.store(false);
    // True means there is no resume left to report. With false, TestConnectionLost would post a
    // continue completion at the first look at a running target.
    m_RunningKnown.store(true);
    m_HiddenBPAddr.store(-1);
    m_HiddenBPReason.store(0);
    m_LastResetMode.store(0);
    _DropBPConditionWait();
    m_RunToAddr.store(-1);
    m_CoreSpeed.store(0);
    ResetTargetExecState();
}

// Polls the halt state and returns true only if the library answers with a negative status. The
// same poll also notices that the target has started running and reports that.
bool CDevice::TestConnectionLost()
{
    if (!m_Connected.load())
        return false;
    int status = VL.VANTLEARM_IsHalted();
    if (status < 0) {
        OnInvalidHaltStatus();
        return true;
    }
    // The flag is set before the completion is posted, so one resume is reported once. While a
    // halt sequence is active, a running status is left unreported.
    if (status == 0 && !m_RunningKnown.load() && !m_HaltSeqActive.load()) {
        m_RunningKnown.store(true);
        m_Halted.store(false);
        m_HaltReported.store(false);
        PostSyntheticJobCompletion(JT_CONTINUE, JOB_STATUS_DONE, 0, 0, 0);
    }
    return false;
}

// Refreshes the core name, core id and RAM range from the library's device table. The old facts
// are cleared first: if the device is not found, the RAM size stays 0 and GetRAMRange refuses the
// range.
int CDevice::UpdateDeviceInfo()
{
    {
        std::lock_guard lock(m_InfoMutex);
        m_CoreName[0] = 0;
    }
    m_CoreId.store(0);
    m_CoreFamily.store(0);
    m_RAMSize.store(0);
    DEVICE_SETTINGS s = GetSettings();
    // An index already in the settings wins; the name is looked up only without one. The index
    // found is written back below, so the next call skips the lookup.
    if (s.DeviceIndex < 0)
        s.DeviceIndex = s.DeviceName[0] ? VL.VANTLEARM_DEVICE_GetIndex(s.DeviceName) : -1;
    if (s.DeviceIndex < 0) {
        SetSettings(s);
        return -1;
    }
    VANTLEARM_DEVICE_INFO info;
    // Zeroing first means that a field the library leaves alone reads as 0, and a null name turns
    // into "Unspecified" below.
    std::memset(&info, 0, sizeof info);
    info.SizeOfStruct = sizeof info;
    VL.VANTLEARM_DEVICE_GetInfo(s.DeviceIndex, &info);
    TextUtil::CopyCString(s.DeviceName, sizeof s.DeviceName, info.sName ? info.sName : "Unspecified");
    SetSettings(s);
    m_CoreId.store(info.Core);
    // The family is the top byte of the core id: 0x0E0000FF gives 14.
    m_CoreFamily.store(info.Core >> 24);
    m_RAMAddr.store(info.RAMAddr);
    m_RAMSize.store(info.RAMSize);
    char name[32] = "";
    VL.VANTLEARM_Core2CoreName(info.Core, name, sizeof name);
    name[31] = 0;
    std::lock_guard lock(m_InfoMutex);
    TextUtil::CopyCString(m_CoreName, sizeof m_CoreName, name);
    return 0;
}

// Hands out the RAM range as 32-bit values, or returns false if it is unknown, empty or reaches
// past 4 GB. The sum is made in 64 bits, so 0xFFFF0000 with size 0x10000 gives exactly 0x100000000
// and still passes.
bool CDevice::GetRAMRange(U32* addr, U32* size) const
{
    const U64 a = m_RAMAddr.load();
    const U64 n = m_RAMSize.load();
    if (a == U64(-1) || n == 0 || a + n > 0x100000000ull)
        return false;
    *addr = U32(a);
    *size = U32(n);
    return true;
}

// Looks up the core id for a device name without touching the stored settings. An unknown or empty
// name is not an error: the result is 0 and the core id is 0, so callers must check the id. Only a
// null name gives -1.
int CDevice::GetDeviceInfo(const char* deviceName, U64* coreId)
{
    if (!deviceName) {
        LogWarnMsg("Invalid device name supplied to function GetDeviceInfo.");
        return -1;
    }
    int index = deviceName[0] ? VL.VANTLEARM_DEVICE_GetIndex(deviceName) : -1;
    VANTLEARM_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.SizeOfStruct = sizeof info;
    VL.VANTLEARM_DEVICE_GetInfo(index, index < 0 ? nullptr : &info);
    if (coreId)
        *coreId = index < 0 ? 0 : info.Core;
    return 0;
}

int CDevice::UpdateSupportedCoresList()
{
    std::vector<U32> cores;
    // Index -1 with no record asks for the number of devices, as in UpdateVantleNumDevices.
    const int count = VL.VANTLEARM_DEVICE_GetInfo(-1, nullptr);
    int i = 0;
    for (; i < count && cores.size() < 1024; ++i) {
        VANTLEARM_DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        info.SizeOfStruct = sizeof info;
        VL.VANTLEARM_DEVICE_GetInfo(i, &info);
        const U32 core = info.Core;
        const U32 family = core >> 24;
        // The subtraction is unsigned, so one comparison checks both ends: an id below 0x1000000
        // wraps to a huge value and is refused, as is one from 0x14000000 up. That leaves families
        // 1 to 19, from which the listed ones are then taken out.
        if (core - 0x1000000u >= 0x13000000u || family == 2 || family == 4 || family == 5 || family == 13 ||
            (family >= 16 && family <= 18))
            continue;
        // Several devices can share a core, so each id is kept once, in the order of its first
        // appearance.
        if (std::find(cores.begin(), cores.end(), core) == cores.end())
            cores.push_back(core);
    }
    // Reaching the limit is worth a message only if devices were left unread; a list that fills up
    // on the last device is complete.
    if (cores.size() >= 1024 && i < count)
        DeviceEventPosting().PostLogMsg("Internal error. supported cores list has insufficent size.", 0x44);
    std::lock_guard lock(m_InfoMutex);
    // The list is built locally and moved in at the end, so the lock isn't held during the library
    // calls.
    m_SupportedCores = std::move(cores);
    return static_cast<int>(m_SupportedCores.size());
}

const char* CDevice::GetVersionText()
{
    // One buffer per thread: the returned pointer stays valid until the same thread calls again,
    // and other threads can't overwrite it.
    static thread_local char text[8];
    text[0] = 0;
    if (!m_Connected.load())
        return text;
    const U32 v = m_Version.load();
    // The version number packs three parts: 62006 splits into 6, 20 and 6 and reads "6.20f", since
    // revision 1 is 'a'. Revision 0 has no letter, so 62100 reads "6.21".
    const int major = static_cast<int>(v / 10000), minor = static_cast<int>((v / 100) % 100),
              rev = static_cast<int>(v % 100);
    if (rev == 0)
        PRINTF_SNPrintf(text, sizeof text, "%d.%s%d", major, minor < 10 ? "0" : "", minor);
    else
        PRINTF_SNPrintf(text, sizeof text, "%d.%s%d%c", major, minor < 10 ? "0" : "", minor,
                        static_cast<char>('a' + rev - 1));
    return text;
}

void CDevice::UpdateVantleLibVersion() { m_Version.store(VL.VANTLEARM_GetDLLVersion()); }

void CDevice::UpdateVantleFirmwareStr()
{
    char fw[256] = "";
    VL.VANTLEARM_GetFirmwareString(fw, sizeof fw);
    fw[255] = 0;
    // The firmware text is cut where "compiled" begins, which leaves out the build details after
    // it.
    if (char* cut = std::strstr(fw, "compiled"))
        *cut = 0;
    std::lock_guard lock(m_InfoMutex);
    TextUtil::CopyCString(m_Firmware, sizeof m_Firmware, fw);
}

void CDevice::UpdateVantleNumDevices() { m_NumDevices.store(VL.VANTLEARM_DEVICE_GetInfo(-1, nullptr)); }
void CDevice::UpdateVantleSerialNo() { m_SerialNo.store(VL.VANTLEARM_GetSN()); }

void CDevice::UpdateVantleFuncPtrs()
{
    m_FuncEndian = VL.VANTLE_GetpFunc(VANTLE_IFUNC_ENDIANNESS);
    m_FuncBMA = VL.VANTLE_GetpFunc(VANTLE_IFUNC_BMA_CAPABILITY);
    m_FuncWebInfo = VL.VANTLE_GetpFunc(VANTLE_IFUNC_WEBSERVER_INFO);
    m_FuncWaitForStop = VL.VANTLE_GetpFunc(VANTLE_IFUNC_WAIT_FOR_STOP);
}

// Builds the local web server address. If the library does not offer the query function, the
// default port is used.
void CDevice::UpdateVantleWebserverURL()
{
    int port = 19080;
    if (m_FuncWebInfo) {
        U8 record[64] = {};
        reinterpret_cast<VANTLE_FUNC_GET_WEBSERVER_INFO*>(m_FuncWebInfo)(record);
        U16 p;
        // The port is a 16-bit value at byte offset 4 of the record; copying it out avoids reading
        // through a misaligned or wrongly typed pointer.
        std::memcpy(&p, record + 4, 2);
        port = p;
        if (port == 0) {
            const U32 v = m_Version.load();
            // Port 0 stands for the default only in versions before 6.20f and in 6.21 and 6.21a.
            // For the others the stored URL is left as it is.
            if (v < 62006 || v == 62100 || v == 62101)
                port = 19080;
            else
                return;
        }
    }
    std::lock_guard lock(m_InfoMutex);
    PRINTF_SNPrintf(m_WebURL, sizeof m_WebURL, "http://%s:%d", "127.0.0.1", port);
}

void CDevice::UpdateVantleLibPath()
{
    std::lock_guard lock(m_InfoMutex);
    TextUtil::CopyCString(m_LibPath, sizeof m_LibPath, VantleApi::GetLoadedPath());
}

void CDevice::UpdateMemZones()
{
    if (!m_Connected.load())
        return;
    VANTLE_MEM_ZONE_INFO zones[16];
    std::memset(zones, 0, sizeof zones);
    int n = VL.VANTLE_GetMemZones(zones, 16);
    // The library's count is forced into 0 to 16, so a negative result means no zones and the loop
    // stays inside the local array.
    n = std::max(0, std::min(n, 16));
    std::lock_guard lock(m_InfoMutex);
    std::memset(m_MemZones, 0, sizeof m_MemZones);
    m_NumMemZones = n;
    for (int i = 0; i < n; ++i)
        TextUtil::CopyCString(m_MemZones[i], sizeof m_MemZones[i], zones[i].sName);
}

void CDevice::UpdateTIFSpeed()
{
    if (!m_Connected.load())
        return;
    U64 speed = VL.VANTLEARM_GetSpeed();
    // Turns kHz into Hz, so 4000 is stored as 4000000. The values 0 and 0xFFFF are kept unscaled,
    // because _ApplyTargetConfig uses them as markers and not as speeds.
    m_TIFSpeed.store(speed == 0 || speed == 0xFFFF ? speed : speed * 1000);
}

// Capability 1 is enough by itself; 2 counts only if the user variable allows emulated access.
// Other values mean that memory can't be reached while the target runs.
bool CDevice::IsBMAAvailable()
{
    switch (m_Caps[HWCAP_BMA].load()) {
    case 1: return true;
    case 2: return SysVars::GetValueByIndex(VAR_ALLOW_BMA_EMULATION) != 0;
    default: return false;
    }
}

bool CDevice::CanAccessMemory()
{
    if (!m_Connected.load())
        return false;
    // The device thread asks for the target's state itself; other threads go by the last halt that
    // was reported.
    bool halted = IsDeviceThread() ? IsTargetHalted() : m_HaltReported.load();
    return halted || IsBMAAvailable();
}

// Checks a memory access before it reaches the probe and logs the first reason against it. The
// range check adds in 64 bits, so it can't wrap: 14 bytes at 0xFFFFFFF0 pass, 15 are refused. The
// status buffer matters for reads only.
int CDevice::ValidateMemoryAccessParams(bool read, U32 addr, U32 count, I8, U32, U8* data, U8* status)
{
    const char* reason = nullptr;
    // Declared out here because reason may point into it until the log text is built.
    char buf[128];
    if (!m_Connected.load())
        reason = "not connected to target";
    else if (!data)
        reason = "invalid data buffer";
    else if (read && !status)
        reason = "invalid status buffer";
    else if (count == 0)
        reason = "byte count is 0";
    else if (static_cast<U64>(addr) + count >= 0xFFFFFFFFull)
        reason = "access outside address range limit";
    else if (addr == 0xFFFFFFFFu) {
        PRINTF_SNPrintf(buf, sizeof buf, "attempting to access %d bytes at invalid address %x", count, addr);
        reason = buf;
    } else if (!CanAccessMemory())
        reason = "cannot access memory while target is running";
    if (!reason)
        return 0;
    char text[128];
    PRINTF_SNPrintf(text, sizeof text, "%s %s", read ? "ReadMem:" : "WriteMem:", reason);
    LogWarnMsg(text);
    return -1;
}

// Runs a library command and judges it by the answer text: an empty answer is success and returns
// 0. The answer buffer is required and ends up zero-terminated whatever the library wrote.
int CDevice::ExecVantleCmd(const char* cmd, U32 size, char* answer, U8 log)
{
    if (!cmd || !answer || size == 0)
        return -1;
    std::memset(answer, 0, size);
    char copy[1024];
    PRINTF_SNPrintf(copy, sizeof copy, "%s", cmd);
    int res = VL.VANTLEARM_ExecCommand(copy, answer, static_cast<int>(size));
    answer[size - 1] = 0;
    if (answer[0]) {
        LogErrorMsg(PRINTF_Static("Error executing Vantle command \"%s\": %s", copy, answer));
        // The library's own code is passed on and may be 0 despite the error text. That is why the
        // target power methods test the answer as well as the result.
        return res;
    }
    if (log)
        LogInfoMsg(PRINTF_Static("Executed Vantle command \"%s\"", copy));
    return 0;
}

int CDevice::ExecVantleScript(const char* path)
{
    char cmd[1025];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s=%s", GetVantleCmdName(7), path ? path : "");
    LogDebugMsg("Executing Vantle Script");
    char answer[1025];
    return ExecVantleCmd(cmd, sizeof answer, answer, 1);
}

int CDevice::SetSuppressDeviceSelectionDialog(bool suppress)
{
    char cmd[64];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s=%s", GetVantleCmdName(9), suppress ? "1" : "0");
    char answer[1025];
    return ExecVantleCmd(cmd, sizeof answer, answer, 1);
}

bool CDevice::TurnOnTargetPower()
{
    char cmd[64];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s=1", GetVantleCmdName(10));
    char answer[256];
    // True when the library switched the power on: no answer text.
    return ExecVantleCmd(cmd, sizeof answer, answer, 1) == 0 && answer[0] == 0;
}

bool CDevice::TurnOffTargetPower()
{
    char cmd[64];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s=0", GetVantleCmdName(10));
    char answer[256];
    return ExecVantleCmd(cmd, sizeof answer, answer, 1) == 0 && answer[0] == 0;
}

// Measures the core clock in Hz using target RAM, so it needs a known RAM address and a connected,
// halted target. Failures return -1 and leave the last stored speed alone.
I64 CDevice::MeasureCoreSpeed()
{
    const U64 ram = m_RAMAddr.load();
    if (ram == U64(-1)) {
        SetErrorMsg(DEVICE_ERR_SWO, "MeasureCoreSpeed: invalid RAM address");
        return -1;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("MeasureCoreSpeed: not connected");
        return -1;
    }
    if (!IsTargetHalted()) {
        LogDebugMsg("MeasureCoreSpeed: not halted");
        return -1;
    }
    if (ram != 0) {
        int hz = VL.VANTLEARM_MeasureCPUSpeedEx(static_cast<U32>(ram), 1, 1);
        if (hz > 0) {
            LogDebugMsg(PRINTF_Static("Core speed measured at %d Hz", hz));
            m_CoreSpeed.store(static_cast<U64>(hz));
            return hz;
        }
    }
    SetErrorMsg(DEVICE_ERR_SWO, "could not determine core frequency");
    return -1;
}

#include "device/device.h"

#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/hostif.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using VantleApi::VL;

namespace {

QString& LibPathSetting()
{
    static QString path;
    return path;
}

std::atomic<CDevice*> g_Device{nullptr};

} // namespace

void CDevice::SetLibraryPath(const QString& path) { LibPathSetting() = path; }

QString CDevice::GetLibraryPath()
{
    if (!LibPathSetting().isEmpty())
        return LibPathSetting();
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QStringLiteral(".");
    return dir + QStringLiteral("/libvantle.so");
}

CDevice* CDevice::Instance()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DEVICE_JOB>("DEVICE_JOB");
        CDevice* dev = new CDevice();
        g_Device.store(dev);
        dev->start();
    });
    return g_Device.load();
}

CDevice::CDevice()
{
    m_Rings.reset(new DEVICE_JOB[static_cast<size_t>(DEVICE_NUM_JOB_RINGS + 1) * DEVICE_JOB_RING_SIZE]());
    for (auto& s : m_Suppress)
        s.store(false);
    ResetState();
    ResetHWCapabilityFlags();
    _WriteSettingsDoc();
    const QByteArray path = GetLibraryPath().toLocal8Bit();
    if (VantleApi::Load(path.constData()) != 0)
        LogErrorMsg(PRINTF_Static("Could not load the probe library %s", path.constData()));
}

CDevice::~CDevice()
{
    m_Stop.store(true);
    Wake();
    while (_ThreadAlive())
        QThread::msleep(10);
}

// QThread's own join is invisible to ThreadSanitizer (uninstrumented Qt); the flag run() clears as its last
// step makes everything the thread did, its disconnect included, visibly happen before the caller goes on.
bool CDevice::_ThreadAlive() const { return isRunning() || m_ThreadRunning.load(std::memory_order_acquire); }

bool CDevice::IsDeviceThread() const { return QThread::currentThreadId() == m_ThreadId.load(); }

void CDevice::Wake()
{
    {
        std::lock_guard lock(m_WakeMutex);
        m_WakeSignalled = true;
    }
    m_WakeCond.notify_one();
}

void CDevice::StopThread()
{
    CancelJobs(JT_ANY, JOB_CLASS_ALL);
    while (_ThreadAlive()) {
        m_Stop.store(true);
        Wake();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        wait(10);
    }
}

void CDevice::run()
{
    _InitThread();
    m_ThreadRunning.store(true);
    constexpr int kQuickHaltLooks = 20;
    int haltLooks = 0;
    while (!m_Stop.load()) {
        m_DevMutex.lock();
        const int steps = _ProcessJobs();
        m_DevMutex.unlock();
        if (steps >= DEVICE_PASS_STEPS)
            continue;
        if (_WaitForStepHalt())
            continue;
        std::unique_lock lock(m_WakeMutex);
        auto woken = [this] { return m_WakeSignalled || m_Stop.load(); };
        // While a source step runs to its hidden breakpoint the halt is looked for often: a step over a line
        // with a call would otherwise wait up to a whole pass for its halt. The usual line step halts within a
        // fraction of a millisecond, so a run's first looks come sooner; a long run is looked at every millisecond.
        std::chrono::microseconds wait = std::chrono::milliseconds(DEVICE_WAIT_CONNECTED_MS);
        if (!m_SrcStepInProgress.load())
            haltLooks = 0;
        else
            wait = haltLooks++ < kQuickHaltLooks ? std::chrono::microseconds(100) : std::chrono::milliseconds(1);
        if (m_Connected.load())
            m_WakeCond.wait_for(lock, wait, woken);
        else
            m_WakeCond.wait(lock, woken);
        m_WakeSignalled = false; // auto-reset
    }
    m_DevMutex.lock();
    _ExitThread();
    m_DevMutex.unlock();
    m_ThreadRunning.store(false, std::memory_order_release);
}

// A source step's run to its hidden breakpoint: the thread sleeps until the server sends the stop reply, which it
// takes at once, rather than looking for it at intervals. A job or a wake is then served within a millisecond, as
// with the looks. Only while each pass looks for the halt (the reply is taken, not left to wake the wait again);
// false otherwise, and when the target is not running: the thread then waits for a wake as usual.
bool CDevice::_WaitForStepHalt()
{
    if (!m_FuncWaitForStop || !m_SrcStepInProgress.load() || !m_Connected.load() || !m_RunningKnown.load() ||
        m_HaltSeqActive.load())
        return false;
    {
        std::lock_guard lock(m_WakeMutex);
        if (m_WakeSignalled || m_Stop.load()) {
            m_WakeSignalled = false;
            return true;
        }
    }
    return reinterpret_cast<VANTLE_FUNC_WAIT_FOR_STOP*>(m_FuncWaitForStop)(1) >= 0;
}

void CDevice::_InitThread()
{
    m_ThreadId.store(QThread::currentThreadId());
    setPriority(QThread::LowestPriority);
    UpdateVantleLibVersion();
    UpdateVantleLibPath();
    UpdateVantleNumDevices();
    UpdateVantleFuncPtrs();
}

void CDevice::_ExitThread()
{
    if (m_Connected.load())
        Disconnect();
}

// ---- logging ----

void CDevice::_PostText(const char* text, MSG_FLAGS flags, bool onlyWithLog)
{
    if (onlyWithLog) {
        HOST_CMDLINE cmd = HOST_GetCmdLine();
        if (cmd.LogFile.isEmpty() && !cmd.Debug)
            return;
    }
    DeviceEventPosting().PostLogMsg(text, flags);
}

void CDevice::LogDebugMsg(const char* text) { _PostText(text, 0x819, true); }
void CDevice::LogWarnMsg(const char* text) { _PostText(text, 0x81A, true); }
void CDevice::LogInfoMsg(const char* text) { _PostText(text, 0x841, false); }
void CDevice::LogErrorMsg(const char* text) { _PostText(text, 0x844, false); }

void CDevice::_OnVantleLog(const char* text) { DeviceEventPosting().PostLogMsg(text, 0x241); }
namespace {

// The second attempt of a connect says again what the first said when the cause is the same (a GDB server
// that does not answer): one report is enough.
struct CONNECT_ATTEMPTS
{
    std::mutex Mutex;
    int Attempt = 0; // 1 or 2 during a connect's attempts, else 0
    std::vector<std::string> FirstTexts;
};

CONNECT_ATTEMPTS& _Attempts()
{
    static CONNECT_ATTEMPTS attempts;
    return attempts;
}

bool _IsRepeatedAttemptText(const char* text)
{
    if (!text)
        return false;
    CONNECT_ATTEMPTS& a = _Attempts();
    std::lock_guard lock(a.Mutex);
    if (a.Attempt == 1)
        a.FirstTexts.emplace_back(text);
    return a.Attempt == 2 && std::find(a.FirstTexts.begin(), a.FirstTexts.end(), text) != a.FirstTexts.end();
}

} // namespace

void CDevice::_SetConnectAttempt(int attempt)
{
    CONNECT_ATTEMPTS& a = _Attempts();
    std::lock_guard lock(a.Mutex);
    a.Attempt = attempt;
    if (attempt != 2)
        a.FirstTexts.clear();
}

void CDevice::_OnVantleError(const char* text)
{
    if (!_IsRepeatedAttemptText(text))
        DeviceEventPosting().PostLogMsg(text, 0x244);
}

void CDevice::_OnVantleWarn(const char* text)
{
    if (!_IsRepeatedAttemptText(text))
        DeviceEventPosting().PostLogMsg(text, 0x242);
}

int CDevice::SetErrorMsg(int slot, const char* text)
{
    if (slot < 0 || slot > 2)
        return -1;
    char copy[2048];
    {
        std::lock_guard lock(m_InfoMutex);
        if (text)
            TextUtil::CopyCString(m_ErrMsg[slot], sizeof m_ErrMsg[slot], text);
        TextUtil::CopyCString(copy, sizeof copy, m_ErrMsg[slot]);
    }
    if (copy[0])
        LogWarnMsg(copy);
    return 0;
}

QByteArray CDevice::GetErrorMsg(int slot)
{
    if (slot < 0 || slot > 2)
        return {};
    std::lock_guard lock(m_InfoMutex);
    return QByteArray(m_ErrMsg[slot]);
}

// ---- state readers ----

QString CDevice::GetFirmwareText()
{
    std::lock_guard lock(m_InfoMutex);
    return QString::fromLatin1(m_Firmware);
}
QString CDevice::GetDeviceName()
{
    std::lock_guard lock(m_InfoMutex);
    return QString::fromLatin1(m_Settings.DeviceName);
}
QString CDevice::GetCoreName()
{
    std::lock_guard lock(m_InfoMutex);
    return QString::fromLatin1(m_CoreName);
}
QString CDevice::GetWebserverURL()
{
    std::lock_guard lock(m_InfoMutex);
    return QString::fromLatin1(m_WebURL);
}
QString CDevice::GetVantleLibPath()
{
    std::lock_guard lock(m_InfoMutex);
    return QString::fromLocal8Bit(m_LibPath);
}
QStringList CDevice::GetMemZones()
{
    std::lock_guard lock(m_InfoMutex);
    QStringList zones;
    for (int i = 0; i < m_NumMemZones; ++i)
        zones << QString::fromLatin1(m_MemZones[i]);
    return zones;
}
QList<U32> CDevice::GetSupportedCores()
{
    std::lock_guard lock(m_InfoMutex);
    return QList<U32>(m_SupportedCores.begin(), m_SupportedCores.end());
}

DEVICE_SETTINGS CDevice::GetSettings()
{
    std::lock_guard lock(m_InfoMutex);
    return m_Settings;
}

void CDevice::SetSettings(const DEVICE_SETTINGS& settings)
{
    std::lock_guard lock(m_InfoMutex);
    m_Settings = settings;
}

const char* CDevice::GetRunningMemZone(const char* zone)
{
    if (zone)
        return zone;
    if (!m_Connected.load() || m_HaltReported.load())
        return nullptr;
    static thread_local QByteArray value;
    value = SysVars::GetTextValue(SysVars::GetRow(VAR_MEM_ZONE_RUNNING));
    if (value.isEmpty() || value == "Default")
        return nullptr;
    return value.constData();
}

void CDevice::SetReturnAddress(U64 addr)
{
    m_RetAddr.store(addr);
    m_RetAddrInvalid.store(0);
}

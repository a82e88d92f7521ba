// Shared helpers of the device tests: a listener that records every operation as text, waiting with the
// GUI event loop running, and the process-wide set-up (application object, GUI thread, event pump).
#pragma once

#include <gtest/gtest.h>

#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "foundation/hostif.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace devtest {

template <class T>
std::string ArgText(const T& v)
{
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return v ? std::string("\"") + v + "\"" : "null";
    else if constexpr (std::is_pointer_v<T>)
        return "*";
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(v));
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "true" : "false";
    else
        return std::to_string(v);
}

// Records "Name(arg,arg)" for every operation; pointers as "*", texts quoted, numbers in decimal.
class CRecordingListener : public CDeviceEventListener
{
public:
    std::vector<std::string> calls;
    bool recordLogs = false;
    std::vector<std::string> logs; // texts of OnDeviceLogMsg

    void Clear()
    {
        calls.clear();
        logs.clear();
    }
    bool Has(const std::string& call) const
    {
        for (auto& c : calls)
            if (c == call)
                return true;
        return false;
    }
    int CountPrefix(const std::string& prefix) const
    {
        int n = 0;
        for (auto& c : calls)
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    int IndexOf(const std::string& call) const
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call)
                return static_cast<int>(i);
        return -1;
    }
    bool HasLog(const std::string& text) const
    {
        for (auto& l : logs)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const
    {
        std::string s;
        for (auto& c : calls)
            s += c + "\n";
        return s;
    }

    template <class... A>
    void Rec(const char* name, const std::tuple<A...>& args)
    {
        std::string s = std::string(name) + "(";
        bool first = true;
        std::apply([&](const auto&... a) { ((s += (first ? "" : ",") + ArgText(a), first = false), ...); }, args);
        calls.push_back(s + ")");
    }

#define REC_OVERRIDE(name, params, args)                                                                               \
    void name params override { Rec(#name, std::make_tuple args); }
    DEVICE_LISTENER_OPS(REC_OVERRIDE)
#undef REC_OVERRIDE
};

// Logs go to their own list: they are many and the tests look for texts.
class CLogListener : public CRecordingListener
{
public:
    void OnDeviceLogMsg(const char* text, MSG_FLAGS) override { logs.emplace_back(text ? text : ""); }
};

// Runs the GUI event loop (and so the pump) until cond holds; false after timeoutMs.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (CDeviceEventWorker* w = CDeviceEventWorker::Current())
            w->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Delivers everything queued now.
inline void Drain()
{
    while (CDeviceEventWorker::Current()->Tick() > 0) {}
}

// Whether a program is on the PATH (the QEMU tests need qemu-system-arm, some gdb-multiarch as reference).
inline bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Sets the device to the simulated board the QEMU tests run their programs on.
inline void SelectSimulatedBoard(CDevice* dev)
{
    DEVICE_SETTINGS s;
    std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
    s.TargetIF = 1;
    s.UseMaxSpeed = true;
    dev->SetSettings(s);
}

// Process-wide set-up: application object, GUI thread, debug texts on, the pump; the library path set before
// the device is made. The device thread is stopped at the end.
class DeviceEnvironment : public ::testing::Environment
{
public:
    explicit DeviceEnvironment(const char* libPath)
        : m_LibPath(libPath)
    {}
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "tavrin_device_tests";
        static char* argv[] = {arg0, nullptr};
        m_App = new QCoreApplication(argc, argv);
        HOST_SetGuiThread();
        HOST_CMDLINE cmd;
        cmd.Debug = true; // debug and warning texts are posted
        HOST_SetCmdLine(cmd);
        m_Worker = new CDeviceEventWorker();
        CDevice::SetLibraryPath(QString::fromLocal8Bit(m_LibPath));
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        ResetDeviceEventQueue();
        delete m_Worker;
    }

private:
    const char* m_LibPath;
    QCoreApplication* m_App = nullptr;
    CDeviceEventWorker* m_Worker = nullptr;
};

} // namespace devtest

#pragma once
// Recording doubles of the script API's surroundings: a device that records the job waits and answers
// reads from a small memory, command handlers that record the argument texts of every command performed, and
// a console that keeps the logged lines. Scripts run through the real project script host.
#include "qtenv.h"

#include "device/datacache.h"
#include "device/device.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/scriptapi.h"
#include "script/vscript.h"

#include <QAction>
#include <QColor>
#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace apitest {

class DeviceDouble : public IScriptApiDevice
{
public:
    bool threadRunning = true, connected = true, halted = true, haltReported = true, resetDone = true, bma = false,
         bigEndian = false, cpRegRead = true;
    bool connectQueued = false;
    // The job wait's result by job type (1, no job queued, when absent).
    QHash<int, I64> waitResults;
    QStringList waits;               // "JT_NAME", with "*" when GUI events are processed
    std::deque<DEVICE_EVENT> events; // taken by the notification pump
    int dispatched = 0;
    std::map<U32, U8> memory; // readable bytes
    int syncReads = 0;
    QHash<U32, int> regMap; // register number -> index
    QHash<U32, U64> regs;   // index -> value
    QHash<QString, U64> cpRegs;

    bool IsThreadRunning() override { return threadRunning; }
    bool IsConnected() override { return connected; }
    bool IsHalted() override { return halted; }
    bool IsHaltReported() override { return haltReported; }
    bool IsResetDone() override { return resetDone; }
    bool IsBMAAvailable() override { return bma; }
    bool IsBigEndian() override { return bigEndian; }
    I64 WaitForJob(int type, bool processEvents) override
    {
        waits << QString::fromLatin1(CDevice::GetJobName(type)) + (processEvents ? "*" : "");
        return waitResults.value(type, 1);
    }
    bool IsJobQueued(int type, int jobClass) override { return type == JT_CONNECT && jobClass == 0 && connectQueued; }
    DEVICE_EVENT TakeEvent() override
    {
        if (events.empty())
            return DEVICE_EVENT();
        DEVICE_EVENT e = events.front();
        events.pop_front();
        return e;
    }
    void DispatchEvent(const DEVICE_EVENT&) override { ++dispatched; }
    int ReadMemSync(U32 addr, U32 count, U8* data) override
    {
        ++syncReads;
        for (U32 i = 0; i < count; ++i) {
            auto it = memory.find(addr + i);
            if (it == memory.end())
                return 1;
            data[i] = it->second;
        }
        return 0;
    }
    int MapReg(U32 number) override { return regMap.value(number, -1); }
    int ReadReg(U32 index, U64* value) override
    {
        if (!regs.contains(index))
            return -1;
        *value = regs.value(index);
        return 0;
    }
    bool HasCPRegRead() override { return cpRegRead; }
    int ReadCPReg(const char* name, U64* value) override
    {
        const QString n = QString::fromUtf8(name);
        if (!cpRegs.contains(n))
            return -1;
        *value = cpRegs.value(n);
        return 0;
    }
};

class NamesDouble : public IScriptRegisterNames
{
public:
    QHash<QString, int> core;
    QStringList cp;
    int GetVantleRegIdx(const QString& name) override { return core.value(name, -1); }
    bool IsCPReg(const QString& name) override { return cp.contains(name); }
};

class ConsoleDouble : public IConsoleSink
{
public:
    QStringList texts;
    void Post(const QString& text, const QColor&, int) override { texts << text; }
    void Print(const QString& text, const QColor&, int) override { texts << text; }
};

class CommandConsole : public IActionConsole
{
public:
    QStringList lines;
    void PrintCommandDisabled(const QString& name) override { lines << name + ": Command disabled"; }
};

// One performed command: its name and argument texts.
struct Performed
{
    QString command;
    QStringList args;
};

class ScriptApiTest : public ::testing::Test
{
protected:
    DeviceDouble dev;
    NamesDouble names;
    ConsoleDouble console;
    CommandConsole commandConsole;
    LinkedActions actions;
    std::vector<Performed> performed;
    QHash<int, I64> results; // numeric result a command's handler leaves (0 when absent)

    void SetUp() override
    {
        VAPI_BindEntries(true);
        VAPI_SetDevice(&dev);
        VAPI_SetRegisterNames(nullptr);
        HOST_SetConsoleSink(&console);
        ACTION_SetConsoleProvider([this] { return &commandConsole; });
        for (int id = 0; id < ACTION_COUNT; ++id) {
            QAction* a = actions.Add(id);
            QObject::connect(a, &QAction::triggered, a, [this, id] {
                performed.push_back({ACTION_GetCommandName(id), ACTION_GetArgs(id)});
                if (results.contains(id))
                    ACTION_SetResultValue(id, results.value(id));
            });
            ACTION_LinkAction(id, a);
        }
        DATACACHE_InvalidateAll();
    }
    void TearDown() override
    {
        VScript::Reset();
        VAPI_SetDevice(nullptr);
        VAPI_SetRegisterNames(nullptr);
        VAPI_SetWaitLimits(120000, 60000);
        HOST_SetConsoleSink(nullptr);
        ACTION_SetConsoleProvider(nullptr);
        DATACACHE_InvalidateAll();
        // The table is the process's: later tests find it as it was before the entries were bound.
        for (int id = 0; id <= ACTION_COUNT; ++id)
            ACTION_FindRow(id)->pfnScript = nullptr;
    }

    // Runs "return <expression>;" in a loaded project script and gives the function's result.
    I64 Run(const QString& expression)
    {
        const QString text = QStringLiteral("int T (void) { return ") + expression + QStringLiteral("; }\n");
        EXPECT_EQ(VScript::LoadText(text), 0) << VScript::GetErrorText().toStdString();
        I64 result = 0, none = 0; // with values the host gives the function's result
        EXPECT_EQ(VScript::CallFunction(QStringLiteral("T"), 0, 0, &none, &result), 0)
            << expression.toStdString() << ": " << VScript::GetErrorText().toStdString();
        return result;
    }
    QString Commands() const
    {
        QStringList s;
        for (const Performed& p : performed)
            s << p.command + "(" + p.args.join("|") + ")";
        return s.join("; ");
    }
};

} // namespace apitest

#pragma once
// The RTOS awareness script: a JavaScript file with functions the debugger calls by number ("init",
// "update", "getregs", ...), run in a context of its own with the host objects Threads, Debug and
// TargetInterface. Calls run on the caller's (GUI) thread and are stopped after the execution time limit
// (preference PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT); every failure is reported in the program log and ends
// as -1.
#include "foundation/longwork.h"
#include "rtos/engine/escontext.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// A context whose runs stop once the time limit has passed since the outermost evaluation began.
class CAbortableJSContext : public ESContext
{
public:
    CAbortableJSContext();
    ESCompletion Evaluate(const QString& fileName, const QString& text);
    bool KeepRunning() override;
    // Why the last stopped run was stopped: its time limit, or the user's Cancel.
    QString StopReason() const;
    bool IsRunning() const { return m_Depth > 0; }
    // The script line an error report names: the current one during a run, else the last one the run
    // reached (an evaluation restores the registers when it ends).
    U32 ReportLine() const { return m_Depth > 0 ? currentLine : EndLine(); }

private:
    QElapsedTimer m_Start; // monotonic: a clock change cannot stop or prolong a run
    int m_Depth = 0;       // nested evaluations (setActiveTask calling getregs) keep the outer start
    U32 m_Limit = 0;       // read when the outermost evaluation starts
    U32 m_StoppedLimit = 0;
    bool m_Cancelled = false;
    // The windows paint while a run takes long; its progress dialog offers Cancel.
    std::optional<CLongWork> m_Work;
};

class CJavaScriptManager : public QObject
{
public:
    enum SCRIPTS
    {
        SCRIPT_RTOS = 0,
    };
    enum FUNCTIONS
    {
        FUNC_INIT = 0,
        FUNC_UPDATE = 1,
        FUNC_GETREGS = 2,
        FUNC_GETTLS = 3,
        FUNC_GETNAME = 4,
        FUNC_GETOSNAME = 5,
        FUNC_GETCONTEXTSWITCHADDRS = 6,
        FUNC_SETACTIVETASK = 7,
    };

    static CJavaScriptManager* Instance();
    static QString GetFunctionName(int id);

    int LoadScript(const QString& path);
    int UnloadScript(int kind);
    int UnloadAll();
    int InstallObjects(int kind);
    int Execute(int kind, const QString& text, ESCompletion* completion = nullptr);
    int ExecuteFunction(int kind, int id, const QString& args, ESCompletion* completion = nullptr);
    int TryExecuteFunction(int kind, int id, const QString& args, ESCompletion* completion = nullptr);
    int CallFunction(int kind, int id, const QString& args, QVariant* result = nullptr);
    bool IsFunctionDefined(int kind, int id);
    bool IsLoaded(int kind) const { return contexts.contains(kind); }
    CAbortableJSContext* GetContext(int kind) const { return contexts.value(kind); }
    QString GetOSName() const;
    QString GetScriptFileName() const;
    void ReportError(const QString& text);

    ~CJavaScriptManager() override;

private:
    // Runs conversions of a finished call; 0, or -1 after reporting what the engine raised.
    int _OutsideEvaluation(CAbortableJSContext* cx, const std::function<void()>& work);

    QMap<int, QString> fileNames;
    QMap<int, CAbortableJSContext*> contexts;
    QMultiMap<int, ESClass*> hostClasses;
    QMap<int, QString> osNames;
};

/*
 * Gives each project test a fresh CProject whose surroundings are in-process fakes. SetUp hands
 * them to process-wide setters and fills the process-wide action table; TearDown takes both back,
 * because they outlive a single test. A test sets plain fields on the fakes, drives Project or a
 * script, and reads counters and lists afterwards. Script calls go through the table's entry
 * pointers into the recorders, whose list is shared and cleared at the start of a test.
 */
#pragma once
// A project with doubles of the device, the main window, the file finder and the runtime state, every
// command linked to an action (so setting lines get their arguments) and every script API function
// bound to a recorder, and a console that keeps what the program log wrote.
#include "foundation/hostif.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace prjtest {

struct FakeDevice : IProjectDevice
{
    QString Name;
    int CoreId = 0;
    int HostIF = 0;
    int TargetIF = -1;
    U32 Speed = 0;
    QHash<QString, int> KnownCores;
    QString GetDeviceName() override { return Name; }
    int GetCoreId() override { return CoreId; }
    int GetHostIF() override { return HostIF; }
    int GetTargetIF() override { return TargetIF; }
    U32 GetTIFSpeed() override { return Speed; }
    // A name left out of KnownCores gives -1, which is how a test makes a device unknown.
    int LookUpCoreId(const QString& name) override { return KnownCores.value(name, -1); }
};

struct FakeShell : IProjectShell, IProjectDialogs
{
    int Reloads = 0;
    int Clears = 0;
    bool HasCpuSvd = false;
    QString DefaultCpuSvd;
    QHash<int, QString> CpuSvdByCore;
    QString ChosenPath; // null: the dialog is cancelled
    QStringList DialogArgs;
    QStringList SaveErrors;
    void ReloadRegisterWindows() override { ++Reloads; }
    void ClearRegisterWindows() override { ++Clears; }
    bool HasCpuSvdFile() override { return HasCpuSvd; }
    QString GetDefaultCpuSvdFile() override { return DefaultCpuSvd; }
    QString GetCpuSvdFileForCore(int coreId) override { return CpuSvdByCore.value(coreId); }
    QString GetSaveFileName(const QString& caption, const QString& dir, const QString& filter) override
    {
        // Kept before the answer is given, so a cancelled dialog's arguments can be checked as
        // well.
        DialogArgs = {caption, dir, filter};
        return ChosenPath;
    }
    void ShowProjectSaveError(const QString& reason) override { SaveErrors.append(reason); }
};

// Collapses against fixed directories; resolves through a table.
struct FakeFinder : IProjectFileFinder
{
    int Resets = 0;
    QHash<QString, QString> Dirs; // macro -> directory
    QHash<QString, QString> Resolved;
    void Reset() override { ++Resets; }
    QString CollapsePath(const QString& path, const QString& macro) override
    {
        // An unknown macro gives an empty directory. Without the isEmpty test the prefix would be
        // a bare "/" and match every absolute path.
        const QString dir = Dirs.value(macro);
        // The added slash stops a match in the middle of a name. With $(P) standing for /w/p,
        // /w/p/a.c becomes $(P)/a.c, while /w/p2/a.c stays as it is.
        if (!dir.isEmpty() && path.startsWith(dir + QLatin1Char('/')))
            return macro + path.mid(dir.size());
        return path;
    }
    QString ResolveFilePath(const QString& path) override { return Resolved.value(path); }
};

struct FakeRuntime : IProjectRuntime
{
    bool OSAwareness = false;
    QStringList Symbols;
    bool CorePlugin = true;
    bool ImageOpen = false;
    bool RunsOnTarget = true;
    bool ByteOrderAnswered = false;
    bool DataDiffers = false;
    bool InstDiffers = false;
    bool IsOSAwarenessLoaded() override { return OSAwareness; }
    bool HasProgramSymbol(const QString& name) override { return Symbols.contains(name); }
    bool IsCorePluginLoaded() override { return CorePlugin; }
    bool IsProgramImageOpen() override { return ImageOpen; }
    bool CanProgramRunOnTarget() override { return RunsOnTarget; }
    // Both outputs are written even when the answer is false, so a test can tell whether the
    // caller respects the return value.
    bool CompareByteOrder(bool* pData, bool* pInst) override
    {
        *pData = DataDiffers;
        *pInst = InstDiffers;
        return ByteOrderAnswered;
    }
};

struct FakeConsole : IConsoleSink
{
    QStringList Texts;
    void Post(const QString& text, const QColor&, int) override { Texts.append(text); }
    void Print(const QString& text, const QColor&, int) override { Texts.append(text); }
};

// Script API calls as the project's scripts made them: command name and argument texts.
struct ApiCall
{
    QString Name;
    // Raw script values. A string argument is a handle, which VScript::GetScriptString turns into
    // its text.
    std::vector<I64> Values;
};
// A static inside an inline function is one object for the whole program, whichever source file
// includes the header.
inline std::vector<ApiCall>& Calls()
{
    static std::vector<ApiCall> calls;
    return calls;
}
inline std::function<void()>& OnLogCall()
{
    static std::function<void()> f;
    return f;
}
inline int RecordDevice(I64 name)
{
    Calls().push_back({QStringLiteral("Project.SetDevice"), {name}});
    return 0;
}
// The call is recorded first, so a hook finds its own entry last in Calls(). The argument is
// dropped.
inline int RecordLog(I64)
{
    Calls().push_back({QStringLiteral("Util.Log"), {}});
    if (OnLogCall())
        OnLogCall()();
    return 0;
}
inline int Ignore() { return 0; }
// GCC's -Wcast-function-type takes void (*)() as matching any function type, so going through it
// lets handlers with differing parameters be cast without a warning.
template <class F>
ACTION_SCRIPT_FN Entry(F f)
{
    return reinterpret_cast<ACTION_SCRIPT_FN>(reinterpret_cast<void (*)()>(f));
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE returns from this function alone, so the caller carries on after a failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Texts written with "\n" become CR+LF, as the project writer writes them.
inline QByteArray CrLf(QByteArray text) { return text.replace("\n", "\r\n"); }

inline std::string CrLfText(const QByteArray& text) { return CrLf(text).toStdString(); }

// Processes events until the predicate holds or two seconds passed.
inline bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked again after the loop, so a condition met by the last round of events counts even past
    // the limit. The predicate must therefore stand being called repeatedly.
    return done();
}

// Processes events for a while.
inline void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Owner = std::make_unique<QObject>();
        for (int id = 0; id < ACTION_COUNT; ++id) {
            ACTION_ROW* row = ACTION_FindRow(id);
            auto* action = new QAction(Owner.get());
            action->setObjectName(row->sObjectName);
            ACTION_LinkAction(id, action);
            if (row->sScriptEntry)
                ACTION_BindScriptEntry(row->sScriptEntry, Entry(&Ignore));
        }
        // Bound after the loop, which would otherwise replace the recorders with Ignore.
        ACTION_BindScriptEntry("VAPI::ProjectSetDeviceGen", Entry(&RecordDevice));
        ACTION_BindScriptEntry("VAPI::UtilLogGen", Entry(&RecordLog));
        Calls().clear();
        OnLogCall() = nullptr;
        PROJECT_SetDevice(&Device);
        PROJECT_SetShell(&Shell);
        PROJECT_SetDialogs(&Shell);
        PROJECT_SetFileFinder(&Finder);
        PROJECT_SetRuntime(&Runtime);
        HOST_SetConsoleSink(&Console);
        VScript::Reset();
        VScript::SetFilePath(QString());
        Project = std::make_unique<CProject>();
    }

    void TearDown() override
    {
        // Project goes first, while the fakes its destructor might turn to are still installed.
        Project.reset();
        VScript::Reset();
        VScript::SetFilePath(QString());
        HOST_SetConsoleSink(nullptr);
        PROJECT_SetDevice(nullptr);
        PROJECT_SetShell(nullptr);
        PROJECT_SetDialogs(nullptr);
        PROJECT_SetFileFinder(nullptr);
        PROJECT_SetRuntime(nullptr);
        OnLogCall() = nullptr;
        // The links come off while the actions still exist; resetting Owner then deletes them as
        // its children.
        ACTION_UnlinkWidgetActions(Owner.get());
        Owner.reset();
        // The table keeps its handlers after the test, so they are cleared here. The range takes
        // in row ACTION_COUNT, one past the ids SetUp links.
        for (int id = 0; id <= ACTION_COUNT; ++id)
            ACTION_FindRow(id)->pfnScript = nullptr;
    }

    QString Path(const QString& name) const { return Dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = Path(name);
        WriteBytes(path, bytes);
        return path;
    }
    // Loads a project file into the script host and makes it the project's file, as an open does.
    QString LoadProject(const QString& name, const QByteArray& text)
    {
        const QString path = Write(name, text);
        Project->Load(path);
        return path;
    }

    QTemporaryDir Dir;
    FakeDevice Device;
    FakeShell Shell;
    FakeFinder Finder;
    FakeRuntime Runtime;
    FakeConsole Console;
    std::unique_ptr<QObject> Owner;
    std::unique_ptr<CProject> Project;
};

} // namespace prjtest

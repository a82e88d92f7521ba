#pragma once
// Shared pieces of the session tests: the process's work folder (settings store, log file), the texts a
// session shows in the order it shows them, and the reference tools.
#include "app_test_util.h"
#include "device/devicelistener.h"
#include "foundation/hostif.h"

#include <QByteArray>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

class CWindow;
class QAction;
class QDialog;
class QMainWindow;
class QWidget;

#include <string>
#include <vector>

namespace sessiontest {

QTemporaryDir& WorkDir();
// The demo project, copied into the work folder once: the user file beside it is then this process's own,
// so the windows' saved state (breakpoints among it) never reaches a session test running in parallel.
QString DemoProject();
// The -logfile of the process.
QString LogFilePath();

// Records every console line (then hands it on to the console window) and every status message, in the
// order the main window shows them.
class CTextRecorder : public IConsoleSink
{
public:
    void Attach();
    void Detach();
    void Post(const QString& text, const QColor& color, int kind) override;
    void Print(const QString& text, const QColor& color, int kind) override;
    void AddStatus(const QString& text);
    QStringList Texts() const;
    void Clear();

private:
    IConsoleSink* m_Next = nullptr;
    mutable QMutex m_Mutex;
    QStringList m_Texts;
};

// Answers every question and notice at once with its default button, as a user pressing Enter; titles, when
// given, collects the titles of the boxes answered. Null titles: nothing collected.
void AnswerDialogsWithDefaultButton(QStringList* titles = nullptr);
// The tools the session tests need (QEMU and the reference tools) that are not on the PATH; empty when none.
std::string MissingSessionTools();
// Answers a question or notice with its default button, as a user pressing Enter: the dialog's result.
int AnswerWithDefaultButton(QDialog* dialog);

// A project for the built-in QEMU board in the work folder: device and interfaces, the given lines of
// OnProjectLoad, File.Open of the program, then the functions; empty when it could not be written.
QString WriteBoardProject(const QString& name, const std::string& elf, const QString& lines,
                          const QString& functions = QString());

// A console line: its command finds its arguments on the action and runs; the command's result text (its id
// in id, when given).
QString ConsoleLine(const QString& line, int* id = nullptr);

// The first texts of expected that do not appear in texts in this order; empty when all do.
QStringList MissingInOrder(const QStringList& texts, const QStringList& expected);

// The address of a symbol by arm-none-eabi-nm (Thumb bit cleared); 0 when not found.
unsigned NmAddress(const std::string& elf, const std::string& symbol);

// The bytes gdb-multiarch's x/Nxb shows of the program from addr (its own QEMU); empty when gdb answered
// nothing.
QByteArray GdbBytes(const std::string& elf, unsigned addr, unsigned count);

// gdb-multiarch's PC after one command ("step", "nexti") from a halt at pc (its own QEMU); 0 when gdb answered
// nothing.
unsigned GdbPcAfter(const std::string& elf, unsigned pc, const char* command);

// The device's breakpoint list holds a breakpoint in use at the address.
bool DeviceHasBreakpoint(unsigned addr);

// The File menu's entry of the object name, as a click on it triggers it; null when the menu has none.
QAction* FileMenuEntry(QMainWindow* window, const char* name);

// The suite of a session test: the real main window with every question answered by its default button, and
// the debug session stopped after each test so that the next one starts without a target.
class CSessionSuite : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void TearDown() override { StopSession(); }
    static void StopSession();
    // Opens the project and waits until its program is loaded and the core plugin is ready.
    static bool OpenProgram(const QString& project, const std::string& elf);
    // Starts debugging and waits until the halt at the start is reported and its after-halt work has run.
    static bool StartDebugging();
    // build/screenshots/<name>.png of the widget, once pending paints are done.
    static void SaveScreenshot(QWidget* widget, const QString& name);
    // Shows the window's dock in a 1600x1000 main window, starts debugging and waits until the trace runs:
    // for the windows that read the trace of a program opened with a trace source.
    static void ShowAndStartTracing(CWindow* window);
};

// Counts the stops the device reports: halts and completed steps.
class CStopCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    HALT_REASONS LastReason = HR_UNKNOWN;
    QList<HALT_REASONS> Reasons;
    void OnDeviceHaltDone(U32, HALT_REASONS reason) override
    {
        ++Count;
        LastReason = reason;
        Reasons.append(reason);
    }
    void OnDeviceStepped(U32) override { ++Count; }
};

// Runs the command (with its argument, when given) and waits until the stop it ends with has reached every
// window; false when none came.
bool StopAfter(const CStopCounter& stops, int id, const QString& arg = QString());

// A session suite that counts the device's stops and keeps the status bar's messages: its tests wait for a
// command's stop and read what the status bar said about it.
class CStopsSessionSuite : public CSessionSuite
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Runs the command and waits until the stop it ends with has reached every window.
    static bool StopAfter(int id, const QString& arg = QString()) { return sessiontest::StopAfter(Stops, id, arg); }

    static inline CStopCounter Stops;
    static inline QStringList Status;
};

// A test's name part for a program file: "tank-O2-dwarf5.elf" gives "tank_O2_dwarf5".
std::string ProgramNamePart(const std::string& elf);

// Counts the halts the device reports.
class CHaltCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    QString Seen; // each halt as "pc:reason"
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override
    {
        ++Count;
        Seen += QStringLiteral(" %1:%2").arg(pc, 0, 16).arg(int(reason));
    }
};

} // namespace sessiontest

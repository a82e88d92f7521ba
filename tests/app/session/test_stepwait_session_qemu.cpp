// Keys given while a step is under way, in the real main window on the demo program in QEMU: while a Step Over
// waits, halted at a breakpoint on its way, for the condition's answer, and with F10 held down. Every key either
// runs its command or is refused with a console line that says so, and the session ends in the state that the
// console and the status bar tell.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/console/consolewindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symstate.h"

#include <QDockWidget>
#include <QMutexLocker>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
    ID_BREAK_EDIT = 179,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// The steps and halts that reached the windows.
class CStepCounter : public CDeviceEventListener
{
public:
    int Steps = 0, Halts = 0;
    void OnDeviceStepped(U32) override { ++Steps; }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Halts; }
};

class StepWaitSession : public CStopsSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
        counter.RegisterDeviceListener();
    }
    void TearDown() override
    {
        counter.UnregisterDeviceListener();
        if (auto* window = Main->findChild<CBreakpointWindow*>()) {
            window->GetModel()->Reload();
            window->Clear();
            window->GetModel()->Clear();
        }
        StopSession();
    }

    static CConsoleWindow* Console()
    {
        return qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    }
    // The console's lines from the first after skip, equal to text.
    static int CountLines(qsizetype skip, const QString& text)
    {
        const QStringList lines = Console()->GetLines();
        int n = 0;
        for (qsizetype i = skip; i < lines.size(); ++i)
            n += lines[i].trimmed() == text;
        return n;
    }
    static QString LinesFrom(qsizetype skip) { return Console()->GetLines().mid(skip).join(QLatin1Char('\n')); }
    // The number of the console's lines once every line posted so far is shown (they are drawn on a timer): the
    // lines after it are those of what follows.
    static qsizetype LinesShown()
    {
        static int marks = 0;
        const QString mark = QStringLiteral("-- mark %1 --").arg(++marks);
        CConsoleWindow::Post(mark, Qt::black, false);
        apptest::WaitFor([&] { return Console()->GetLines().contains(mark); }, 10000);
        return Console()->GetLines().lastIndexOf(mark) + 1;
    }
    // The source editor with the focus in the active main window: the keys reach the commands as a user's do.
    static CSourceEditor* FocusedEditor()
    {
        Main->activateWindow();
        if (!QTest::qWaitForWindowActive(Main))
            return nullptr;
        CSourceEditor* editor = Main->GetSourceWindow()->GetEditor();
        editor->setFocus();
        return editor;
    }
    // Every step and halt has reached the windows, none is under way.
    static bool Settled()
    {
        CDevice* device = CDevice::Instance();
        return device->IsHalted() && device->IsHaltReported() && !device->IsStepBusy() &&
               !device->IsAwaitingBPCondition() && GetDeviceEventCount() == 0;
    }
    // Waits for the device, without turning the event loop (which would deliver the condition's question to the
    // breakpoints window and have it answered at once), until a step waits for a breakpoint condition's answer.
    static bool StepWaitsForItsCondition()
    {
        const auto start = std::chrono::steady_clock::now();
        while (!CDevice::Instance()->IsAwaitingBPCondition()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Halted at the loop body of demo_step (main.c:62), whose next address holds a breakpoint with a condition
    // that does not hold there: a Step Over from the body waits at that breakpoint for its answer, then goes on.
    static void AtTheBodyWithAConditionOnTheWay(U32* body, U32* next)
    {
        ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
        ASSERT_TRUE(StartDebugging());
        auto* window = Main->findChild<CBreakpointWindow*>();
        ASSERT_TRUE(window);
        I64 addr = -1;
        {
            QMutexLocker lock(&SymModelLock);
            addr = ELFAPI_GetAddrOfText(QStringLiteral("main.c:62"));
        }
        ASSERT_GT(addr, 0);
        *body = U32(addr);
        *next = *body + 2;
        window->SetInstBreakpoint(*body, BP_STATE_ON, BP_TYPE_ANY);
        window->SetInstBreakpoint(*next, BP_STATE_ON, BP_TYPE_ANY);
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return DeviceHasBreakpoint(*body) && window->GetBreakpointByAddr(*next).State == BP_STATE_ON; },
            5000));
        ACTION_Perform(ID_BREAK_EDIT, BPREC_GetLocationText(window->GetBreakpointByAddr(*next)),
                       QStringLiteral("g_counter == 12345"), 0, 0, QString(), QString(), QString());
        ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
        ASSERT_EQ(U32(CDevice::Instance()->GetPC()), *body);
        CSourceWindow* source = Main->GetSourceWindow();
        ASSERT_TRUE(apptest::WaitFor([source] { return source->IsActive(); }, 10000));
    }

    CStepCounter counter;
};

// A key typed while the step over waits for the condition's answer: Shift+F11 and F5 are refused as while a step
// runs, and the step then ends where gdb's next ends, as the status bar says; Ctrl+F5 (Halt) ends the step at the
// breakpoint, the answer that comes after moves nothing, and the next F10 steps from there.
TEST_F(StepWaitSession, AKeyWhileAStepWaitsForItsConditionRunsOrIsRefusedAsTheConsoleSays)
{
    const struct
    {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        const char* Line; // the console's line for the key
        const char* Echo; // its echo when it runs
        bool Halts;
    } cases[] = {
        {"Shift+F11", Qt::Key_F11, Qt::ShiftModifier, "Debug.StepOut(): step in progress", "Debug.StepOut();", false},
        {"F5", Qt::Key_F5, Qt::NoModifier, "Debug.Continue(): step in progress", "Debug.Continue();", false},
        {"Ctrl+F5", Qt::Key_F5, Qt::ControlModifier, "Debug.Halt();", "Debug.Halt();", true},
    };
    unsigned gdbNext = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        U32 body = 0, next = 0;
        ASSERT_NO_FATAL_FAILURE(AtTheBodyWithAConditionOnTheWay(&body, &next));
        if (!gdbNext)
            gdbNext = GdbPcAfter(g_DemoElf, body, "next");
        ASSERT_NE(gdbNext, 0u);
        ASSERT_NE(gdbNext, next);
        CSourceEditor* editor = FocusedEditor();
        ASSERT_TRUE(editor);
        CDevice* device = CDevice::Instance();
        const qsizetype lines = LinesShown();
        const int steps = counter.Steps, halts = counter.Halts;
        Status.clear();
        QTest::keyClick(editor, Qt::Key_F10);
        ASSERT_TRUE(StepWaitsForItsCondition());
        ASSERT_EQ(U32(device->GetPC()), next);
        QTest::keyClick(editor, c.Key, c.Mods);
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return (c.Halts ? counter.Halts > halts : counter.Steps > steps) && Settled(); }, 30000))
            << LinesFrom(lines).toStdString();
        ASSERT_TRUE(apptest::WaitFor([&] { return CountLines(lines, QString::fromLatin1(c.Line)) == 1; }, 10000))
            << LinesFrom(lines).toStdString();
        EXPECT_EQ(CountLines(lines, QStringLiteral("Debug.StepOver();")), 1) << LinesFrom(lines).toStdString();
        EXPECT_EQ(CountLines(lines, QStringLiteral("Debug.StepOut();")), 0) << LinesFrom(lines).toStdString();
        EXPECT_EQ(CountLines(lines, QStringLiteral("Debug.Continue();")), 0) << LinesFrom(lines).toStdString();
        if (!c.Halts) {
            EXPECT_EQ(U32(device->GetPC()), gdbNext);
            EXPECT_EQ(counter.Steps, steps + 1);
            EXPECT_EQ(counter.Halts, halts);
            ASSERT_TRUE(apptest::WaitFor([] { return !Status.isEmpty(); }, 10000));
            EXPECT_EQ(Status.last(), QStringLiteral("CPU halted: step over done")) << Status.join('|').toStdString();
            // The same key after the step runs its command, echoed as usual.
            QTest::keyClick(editor, c.Key, c.Mods);
            EXPECT_TRUE(apptest::WaitFor([&] { return CountLines(lines, QString::fromLatin1(c.Echo)) == 1; }, 10000))
                << LinesFrom(lines).toStdString();
        } else {
            // Halted where the step waited, at the breakpoint; the condition's late answer moves nothing.
            EXPECT_EQ(U32(device->GetPC()), next);
            ASSERT_TRUE(apptest::WaitFor([] { return !Status.isEmpty(); }, 10000));
            EXPECT_EQ(Status.last(), QStringLiteral("CPU halted: breakpoint")) << Status.join('|').toStdString();
            EXPECT_EQ(counter.Steps, steps);
            ASSERT_TRUE(apptest::WaitFor(Settled, 10000));
            EXPECT_EQ(U32(device->GetPC()), next);
            EXPECT_TRUE(device->IsHalted());
            // The session goes on: the next F10 steps from the breakpoint.
            const qsizetype more = LinesShown();
            QTest::keyClick(editor, Qt::Key_F10);
            ASSERT_TRUE(apptest::WaitFor([&] { return counter.Steps > steps && Settled(); }, 30000))
                << LinesFrom(more).toStdString();
            EXPECT_NE(U32(device->GetPC()), next);
            ASSERT_TRUE(
                apptest::WaitFor([&] { return CountLines(more, QStringLiteral("Debug.StepOver();")) == 1; }, 10000))
                << LinesFrom(more).toStdString();
        }
        StopSession();
        TearDown();
        counter.RegisterDeviceListener();
    }
}

// F10 pressed 100 times, 30 ms apart, from the start of the program: each press is exactly one of a step that runs,
// echoed once, or a refusal with a console line that says so (a press that runs after a refused one does not print
// the old refusal beside its echo); the console's echoes are as many as the steps that ran.
TEST_F(StepWaitSession, HeldF10GivesAsManyStepsAsTheConsoleSays)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* source = Main->GetSourceWindow();
    ASSERT_TRUE(apptest::WaitFor([source] { return source->IsActive(); }, 10000));
    CSourceEditor* editor = FocusedEditor();
    ASSERT_TRUE(editor);
    const qsizetype lines = LinesShown();
    CDevice* device = CDevice::Instance();
    const U64 steps = device->GetCompletedStepCount();
    const QString echo = QStringLiteral("Debug.StepOver();"),
                  refused = QStringLiteral("Debug.StepOver(): step in progress");
    constexpr int kPresses = 100;
    for (int i = 0; i < kPresses; ++i) {
        QTest::keyClick(editor, Qt::Key_F10);
        QTest::qWait(30);
    }
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return CountLines(lines, echo) + CountLines(lines, refused) >= kPresses && Settled(); }, 120000))
        << LinesFrom(lines).toStdString();
    // Every line posted by then is shown: a second line for a press would be among them.
    LinesShown();
    const int echoed = CountLines(lines, echo), refusals = CountLines(lines, refused);
    EXPECT_EQ(echoed + refusals, kPresses) << echoed << " echoes, " << refusals << " refusals\n"
                                           << LinesFrom(lines).toStdString();
    // Counted where the device completes them: the windows skip a step's completion that a later one supersedes.
    EXPECT_EQ(device->GetCompletedStepCount() - steps, U64(echoed)) << LinesFrom(lines).toStdString();
    EXPECT_GT(echoed, 0);
    EXPECT_EQ(Status.isEmpty() ? QString() : Status.last().left(10), QStringLiteral("CPU halted"));
}

} // namespace

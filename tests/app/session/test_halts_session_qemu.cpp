// What the windows tell at the stops of a debugging session, in the real main window on the demo program in
// QEMU, against gdb-multiarch at the same stops: a watch whose names leave scope says so (after a step into
// another function, a step out and a new start), a data breakpoint stays over Stop and over closing and
// opening the project again, the status bar says why the target stopped (a data breakpoint with the values
// gdb gives for a watchpoint, a step), and values that a step changed are drawn in the change colours.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/breakpoints/breakpointsmodel.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/framework/colors.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symloc.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_STEP_OVER = 41,
    ID_DEBUG_STEP_OUT = 42,
    ID_DEBUG_SET_RESET_MODE = 46,
    ID_WINDOW_ADD = 93,
    ID_WINDOW_REMOVE = 95,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_CLEAR_ON_SRC = 161,
    ID_BREAK_SET_ON_DATA = 164,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// The line of the demo's main.c that holds the text.
int LineOf(const char* text)
{
    QFile f(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/main.c"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i + 1;
    return 0;
}

std::string Trimmed(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// gdb's lines that begin with one of the prefixes, the prefix taken off, in order; the run is tried up to three
// times until it gave expected lines.
std::vector<std::string> GdbLines(const std::string& commands, std::initializer_list<const char*> prefixes,
                                  size_t expected)
{
    std::vector<std::string> out;
    for (int attempt = 0; attempt < 3 && out.size() < expected; ++attempt) {
        out.clear();
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, commands)) {
            const std::string line = Trimmed(raw);
            for (const char* prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    out.push_back(line.substr(std::strlen(prefix)));
        }
    }
    return out;
}

// A gdb print whose error goes to the output too: "VALUE=" and the value, or "ERROR=" and gdb's message.
std::string GdbTryPrint(const char* expression)
{
    return std::string("python\ntry:\n    v = gdb.parse_and_eval('") + expression +
           "')\n    print('VALUE=' + str(v))\nexcept gdb.error as e:\n    print('ERROR=' + str(e))\nend\n";
}

class HaltsSession : public CStopsSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "");
        Status.clear();
    }
    void TearDown() override
    {
        CStopsSessionSuite::TearDown();
        // The Reset menu's entries set the reset mode: the next test starts at main again.
        ACTION_Perform(ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_BREAK_AT_SYMBOL"));
        // Data breakpoints outlive the session: the next test starts without them.
        if (auto* breakpoints = Breakpoints())
            breakpoints->ClearWatchpointsAsync(breakpoints->GetModel()->GetWatchpoints());
        EXPECT_TRUE(apptest::WaitFor([] { return CDevice::Instance()->GetNumWPs() == 0; }, 10000));
    }

    static CBreakpointWindow* Breakpoints()
    {
        return qobject_cast<CBreakpointWindow*>(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS));
    }
    static CWatchWindow* Watches()
    {
        return qobject_cast<CWatchWindow*>(Main->GetFixedWindow(CMainWindow::WIN_WATCHES));
    }
    static CLocalsWindow* Locals()
    {
        return qobject_cast<CLocalsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_LOCALS));
    }

    // The value and location of the watch row, once the window shows the location wanted.
    // The value and location cells of a watch row once it shows a value, or (unknown) the evaluator's reason for a
    // name it does not know.
    static std::pair<QString, QString> WatchRowOnceAt(int row, bool unknown)
    {
        CWatchDataModel* model = Watches()->GetWatchModel();
        QString value, location;
        apptest::WaitFor(
            [&] {
                value = model->index(row, SYM_COL_VALUE).data().toString();
                location = model->index(row, SYM_COL_LOCATION).data().toString();
                return !value.isEmpty() && value.startsWith(QLatin1String("unknown symbol: ")) == unknown;
            },
            10000);
        return {value, location};
    }

    // The last status message that begins with the text; empty when none does.
    static QString LastStatus(const QString& start)
    {
        for (auto it = Status.crbegin(); it != Status.crend(); ++it)
            if (it->startsWith(start))
                return *it;
        return QString();
    }
};

// A copy of the demo project in a folder of its own, without a user file.
QString ProjectCopy(const QString& folder)
{
    QDir().mkpath(WorkDir().filePath(folder));
    const QString path = WorkDir().filePath(folder + QStringLiteral("/demo.vdebug"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".user"));
    QFile::copy(QStringLiteral(TAVRIN_DEMO_PROJECT), path);
    return path;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A watch of an expression over a parameter shows its value where gdb prints it, and where gdb says the name is not
// in the current context the evaluator's reason, no place: in the function called, back in the function, in its
// caller, and at the stop in main after Stop and a new start.
TEST_F(HaltsSession, WatchWhoseNamesLeaveScopeSaysTheNameIsUnknown)
{
    const int callLine = LineOf("result += factorial(");
    ASSERT_GT(callLine, 0);
    const std::string commands = "break main.c:" + std::to_string(callLine) + "\ncontinue\n" +
                                 GdbTryPrint("iteration*2+1") + "step\n" + GdbTryPrint("iteration*2+1") + "finish\n" +
                                 GdbTryPrint("iteration*2+1") + "finish\n" + GdbTryPrint("iteration*2+1");
    const std::vector<std::string> gdb = GdbLines(commands, {"VALUE=", "ERROR="}, 4);
    ASSERT_EQ(gdb.size(), 4u) << "gdb-multiarch gave no answers";
    ASSERT_EQ(gdb[2], gdb[0]) << "back in demo_step";
    ASSERT_NE(gdb[1].find("No symbol \"iteration\""), std::string::npos) << gdb[1];
    ASSERT_NE(gdb[3].find("No symbol \"iteration\""), std::string::npos) << gdb[3];

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Watched Data"), QStringLiteral("iteration*2+1"));
    const int row = Watches()->GetWatchModel()->NumExpressions() - 1;
    ASSERT_GE(row, 0);
    EXPECT_EQ(WatchRowOnceAt(row, false).first.toStdString(), gdb[0]);

    // Into factorial: no such name there.
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_INTO));
    const QString unknown = QStringLiteral("unknown symbol: iteration");
    auto [value, location] = WatchRowOnceAt(row, true);
    EXPECT_EQ(value, unknown) << "in factorial";
    EXPECT_EQ(location, QString()) << "in factorial";
    // Back: the value again.
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_OUT));
    EXPECT_EQ(WatchRowOnceAt(row, false).first.toStdString(), gdb[2]);
    // Out to main.
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_OUT));
    std::tie(value, location) = WatchRowOnceAt(row, true);
    EXPECT_EQ(value, unknown) << "in main";
    EXPECT_EQ(location, QString()) << "in main";

    // In demo_step again, then Stop and a new start: halted in main, where the name is unknown too.
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    EXPECT_FALSE(WatchRowOnceAt(row, false).first.isEmpty());
    StopSession();
    ASSERT_TRUE(StartDebugging());
    std::tie(value, location) = WatchRowOnceAt(row, true);
    EXPECT_EQ(value, unknown) << "after a new start";
    EXPECT_EQ(location, QString()) << "after a new start";
    ACTION_Perform(ID_WINDOW_REMOVE, QStringLiteral("Watched Data"), QStringLiteral("iteration*2+1"));
}

// A data breakpoint on g_color halts where gdb's watchpoint stops, and the status bar names it with the values
// before and after the write as gdb gives them; steps say that they are done, and a step over the write ends at
// the data breakpoint.
TEST_F(HaltsSession, DataBreakpointAndStepHaltsSayWhy)
{
    const std::string commands = "break main\ncontinue\nwatch g_color\ncontinue\nprintf \"PC=%x\\n\", $pc\n";
    const std::vector<std::string> gdb = GdbLines(commands, {"Old value = ", "New value = ", "PC="}, 3);
    ASSERT_EQ(gdb.size(), 3u) << "gdb-multiarch gave no watchpoint stop";
    const U32 gdbPC = U32(std::stoul(gdb[2], nullptr, 16));

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    ACTION_Perform(ID_BREAK_SET_ON_DATA, QStringLiteral("g_color"));
    ASSERT_TRUE(apptest::WaitFor([device] { return device->GetNumWPs() == 1; }, 10000));
    ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
    EXPECT_EQ(Stops.LastReason, HR_DATA_BREAKPOINT);
    EXPECT_EQ(U32(device->GetPC()), gdbPC);
    const QString why = LastStatus(QStringLiteral("CPU halted: "));
    EXPECT_TRUE(why.startsWith(QStringLiteral("CPU halted: data breakpoint on g_color @ 0x"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("(Write)"))) << why.toStdString();
    // gdb names an enumerator alone; the windows add its number.
    EXPECT_TRUE(why.contains(QStringLiteral("Old value = ") + QString::fromStdString(gdb[0]) + QLatin1Char(' ')))
        << why.toStdString() << " gdb " << gdb[0];
    EXPECT_TRUE(why.contains(QStringLiteral("New value = ") + QString::fromStdString(gdb[1]) + QLatin1Char(' ')))
        << why.toStdString() << " gdb " << gdb[1];

    Status.clear();
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_OVER));
    EXPECT_EQ(LastStatus(QStringLiteral("CPU halted")), QStringLiteral("CPU halted: step over done"));
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_INTO));
    EXPECT_EQ(LastStatus(QStringLiteral("CPU halted")), QStringLiteral("CPU halted: step into done"));

    // A step over the line that writes g_color stops at the write, and says so.
    const int writeLine = LineOf("g_color = next_color(g_color);");
    ASSERT_GT(writeLine, 0);
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(writeLine));
    ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(writeLine));
    Status.clear();
    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_OVER));
    EXPECT_TRUE(
        LastStatus(QStringLiteral("CPU halted")).startsWith(QStringLiteral("CPU halted: data breakpoint on g_color")))
        << Status.join(QLatin1Char('|')).toStdString();
}

// Run To Cursor on a line of main's loop: the target stops at the line's first code address, and the status bar
// says why, as it does after a step.
TEST_F(HaltsSession, RunToCursorSaysWhy)
{
    const int line = LineOf("total += demo_step(g_counter);");
    ASSERT_GT(line, 0);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* source = Main->GetSourceWindow();
    ASSERT_NE(source, nullptr);
    source->GetEditor()->SetCursorTextPos(QPoint(0, line - 1));
    ASSERT_TRUE(source->GetRunToCursorArg().endsWith(QStringLiteral(":%1").arg(line)))
        << source->GetRunToCursorArg().toStdString();
    QAction* runTo = source->findChild<QAction*>(QStringLiteral("actionSrcRunToCursor"));
    ASSERT_TRUE(runTo && runTo->isEnabled());
    Status.clear();
    CDevice* device = CDevice::Instance();
    const int stops = Stops.Count;
    runTo->trigger();
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            return Stops.Count > stops && device->IsHalted() && device->IsHaltReported() && GetDeviceEventCount() == 0;
        },
        30000));
    EXPECT_EQ(Stops.LastReason, HR_RUN_TO);
    I64 lineAddr = -1;
    {
        QMutexLocker lock(&SymModelLock);
        lineAddr = ELFAPI_GetAddrOfText(QStringLiteral("main.c:%1").arg(line));
    }
    EXPECT_EQ(I64(device->GetPC()), lineAddr);
    EXPECT_EQ(LastStatus(QStringLiteral("CPU halted")), QStringLiteral("CPU halted: run to done"))
        << Status.join(QLatin1Char('|')).toStdString();
}

// A data breakpoint set in a session is listed still after Stop, written to the user file when the project
// closes, listed again when it is opened again, and placed in the probe again at the next start.
TEST_F(HaltsSession, DataBreakpointSurvivesStopAndTheProjectsCloseAndIsInTheUserFile)
{
    const QString project = ProjectCopy(QStringLiteral("kept"));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    const unsigned color = NmAddress(g_DemoElf, "g_color");
    ASSERT_NE(color, 0u);
    ACTION_Perform(ID_BREAK_SET_ON_DATA, QStringLiteral("g_color"));
    const auto listed = [] {
        const QList<CWatchpoint> wps = Breakpoints()->GetModel()->GetWatchpoints();
        return wps.size() == 1 ? wps.first().Addr : 0u;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return listed() == color; }, 10000));

    StopSession();
    EXPECT_EQ(listed(), color) << "listed after Stop";
    EXPECT_EQ(device->GetNumWPs(), 1);

    CProject::Instance()->Close();
    const QByteArray user = FileBytes(CProject::GetUserFilePath(project));
    QByteArray line;
    for (const QByteArray& l : user.split('\n'))
        if (l.startsWith("DataBreakpoint="))
            line = l;
    // Named as it was set (the symbol), or by its address.
    EXPECT_TRUE(line.startsWith("DataBreakpoint=g_color,") ||
                line.startsWith("DataBreakpoint=" + QByteArray::number(color, 16).toUpper().rightJustified(8, '0')))
        << user.toStdString();
    EXPECT_TRUE(line.contains("State=On")) << line.toStdString();

    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    ASSERT_TRUE(apptest::WaitFor([&] { return listed() == color; }, 10000)) << "listed after opening again";
    // Placed in the probe once the program is downloaded: the start-up code's copy of the initial values writes
    // g_color before main and halts there, as a watchpoint of gdb's set before the run does.
    const qsizetype before = Stops.Reasons.size();
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            return LastStatus(QStringLiteral("CPU halted: "))
                       .startsWith(QStringLiteral("CPU halted: data breakpoint")) &&
                   device->IsHaltReported() && GetDeviceEventCount() == 0;
        },
        60000))
        << Status.join(QLatin1Char('|')).toStdString();
    // The reset's halt may be told first; the data breakpoint's halt is told once, with its reason, and last,
    // however fast the run reaches it.
    const QList<HALT_REASONS> reasons = Stops.Reasons.mid(before);
    EXPECT_EQ(reasons.count(HR_DATA_BREAKPOINT), 1);
    EXPECT_EQ(reasons.value(reasons.size() - 1, HR_UNKNOWN), HR_DATA_BREAKPOINT);
}

// After a step over the line that adds to result, its new value is drawn in the text colour of the first change
// level in Local Data and in Watched Data; a value the step left alone is not.
TEST_F(HaltsSession, ValuesAStepChangedAreDrawnInTheChangeColours)
{
    const int callLine = LineOf("result += factorial(");
    ASSERT_GT(callLine, 0);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    Main->resize(1600, 1000);
    ASSERT_TRUE(StartDebugging());
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Watched Data"), QStringLiteral("result"));
    ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Watched Data"), QStringLiteral("g_origin.x"));
    const auto watchRow = [](const char* expression) {
        CWatchDataModel* model = Watches()->GetWatchModel();
        for (int row = 0; row < model->NumExpressions(); ++row)
            if (model->GetExpressionText(row) == QLatin1String(expression))
                return row;
        return -1;
    };
    const int resultRow = watchRow("result"), originRow = watchRow("g_origin.x");
    ASSERT_GE(resultRow, 0);
    ASSERT_GE(originRow, 0);

    // The pixels of a value cell in the text colour of the first change level: the glyphs' cores, within a
    // little of the colour (a stem that falls between two pixel columns is never drawn in the exact colour; the
    // edges blend with the background, and black or grey text is far from it).
    const QColor changed = GUI_GetKindColor(1, true);
    const auto near = [&changed](QRgb pixel) {
        return std::abs(qRed(pixel) - changed.red()) + std::abs(qGreen(pixel) - changed.green()) +
                   std::abs(qBlue(pixel) - changed.blue()) <
               96;
    };
    const auto changeColoured = [&](CSymbolsWindow* window, int row) {
        auto* view = window->findChild<QTreeView*>();
        if (!view || !view->isVisible() || row < 0)
            return -1;
        window->ClearCurrentItem();
        const QModelIndex cell = window->MapFromSource(window->GetModel()->index(row, SYM_COL_VALUE));
        view->scrollTo(cell);
        const QRect rect = view->visualRect(cell) & view->viewport()->rect();
        const QImage image = view->viewport()->grab().toImage();
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += near(image.pixel(x, y)) ? 1 : 0;
        return count;
    };
    CLocalsWindow* locals = Locals();
    CWatchWindow* watches = Watches();
    const auto localRow = [&] { return locals->FindSymbol(QStringLiteral("result")); };
    ASSERT_TRUE(apptest::WaitFor([&] { return localRow() >= 0; }, 10000));
    CSymbolsDataModel* localModel = locals->GetModel();
    QString before;
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return !(before = localModel->index(localRow(), SYM_COL_VALUE).data().toString()).isEmpty(); }, 10000));
    EXPECT_EQ(changeColoured(locals, localRow()), 0) << "result before the step";
    // A change is told against a value shown before the step: the watches read theirs after the locals do.
    CSymbolsDataModel* watchModel = watches->GetModel();
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            const QModelIndex cell = watchModel->index(resultRow, SYM_COL_VALUE);
            return cell.data().toString() == before;
        },
        10000))
        << "watch of result before the step: "
        << watchModel->index(resultRow, SYM_COL_VALUE).data().toString().toStdString();

    ASSERT_TRUE(StopAfter(ID_DEBUG_STEP_OVER));
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            const int row = localRow();
            return row >= 0 && localModel->index(row, SYM_COL_VALUE).data().toString() != before &&
                   changeColoured(locals, row) > 0;
        },
        10000))
        << "result " << before.toStdString() << " -> "
        << localModel->index(localRow(), SYM_COL_VALUE).data().toString().toStdString() << ", pixels "
        << changeColoured(locals, localRow()) << ", mark "
        << localModel->index(localRow(), SYM_COL_VALUE).data(ROLE_CHANGE_STATE).toInt();
    EXPECT_TRUE(apptest::WaitFor([&] { return changeColoured(watches, resultRow) > 0; }, 10000)) << "watch of result";
    EXPECT_EQ(changeColoured(watches, originRow), 0) << "g_origin.x did not change";
    SaveScreenshot(Main, QStringLiteral("halts_change_marks"));
    ACTION_Perform(ID_WINDOW_REMOVE, QStringLiteral("Watched Data"), QStringLiteral("result"));
    ACTION_Perform(ID_WINDOW_REMOVE, QStringLiteral("Watched Data"), QStringLiteral("g_origin.x"));
}

// A Reset menu entry sets the reset mode of the starts after it: after the entry and a run ended in each way (left
// running, halted, at a breakpoint), Stop, then Start Debugging ends as the mode ends a start, and is complete:
// halted at the reset handler, running, or at main.
TEST_F(HaltsSession, AStartAfterAResetEntryAndARunEndsInTheEntrysMode)
{
    enum RUN_END
    {
        RUNNING,
        HALTED,
        AT_BREAKPOINT
    };
    struct CASE
    {
        const char* Entry;
        RUN_END RunEnd;
        const char* StartEnd; // the symbol a start halts at; null: the start leaves the target running
    };
    const CASE cases[] = {
        {"actionDebugResetHalt", RUNNING, "Reset_Handler"},       {"actionDebugResetHalt", HALTED, "Reset_Handler"},
        {"actionDebugResetHalt", AT_BREAKPOINT, "Reset_Handler"}, {"actionDebugResetRun", RUNNING, nullptr},
        {"actionDebugResetBreakAtSymbol", HALTED, "main"},
    };
    const int line = LineOf("total += demo_step(g_counter);");
    ASSERT_GT(line, 0);
    const int start = ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart"));
    const int halt = ACTION_FindIdByObjectName(QStringLiteral("actionDebugHalt"));
    CDevice* device = CDevice::Instance();
    const auto running = [device] {
        return device->IsConnected() && !device->IsHalted() && device->IsRunningKnown() && GetDeviceEventCount() == 0;
    };
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Entry << ", run end " << int(c.RunEnd));
        const int entry = ACTION_FindIdByObjectName(QString::fromLatin1(c.Entry));
        if (c.RunEnd == RUNNING && std::strcmp(c.Entry, "actionDebugResetRun") == 0) {
            ACTION_Perform(entry);
            ASSERT_TRUE(apptest::WaitFor([&] { return running() && device->IsStartComplete(); }, 30000));
        } else {
            ASSERT_TRUE(StopAfter(entry));
            if (c.RunEnd == AT_BREAKPOINT) {
                ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(line));
                ASSERT_TRUE(StopAfter(ID_DEBUG_CONTINUE));
                EXPECT_EQ(Stops.LastReason, HR_BREAKPOINT);
                ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(line));
            } else {
                ACTION_Perform(ID_DEBUG_CONTINUE);
                ASSERT_TRUE(apptest::WaitFor(running, 30000));
                if (c.RunEnd == HALTED) {
                    ASSERT_TRUE(StopAfter(halt));
                }
            }
        }
        StopSession();

        ACTION_Perform(start);
        if (c.StartEnd) {
            ASSERT_TRUE(apptest::WaitFor(
                [device] {
                    return device->IsHalted() && device->IsHaltReported() && device->IsStartComplete() &&
                           GetDeviceEventCount() == 0;
                },
                60000))
                << "the start did not end: halted " << device->IsHalted() << ", complete " << device->IsStartComplete();
            EXPECT_EQ(U32(device->GetPC()), NmAddress(g_DemoElf, c.StartEnd));
        } else {
            ASSERT_TRUE(apptest::WaitFor([&] { return running() && device->IsStartComplete(); }, 60000))
                << "the start did not end: halted " << device->IsHalted() << ", complete " << device->IsStartComplete();
        }
    }
}

// What a new user meets first, in the real main window on the demo programs in QEMU: Step Into a function, a
// breakpoint on a function and a run to a function stop where gdb-multiarch's step, break and tbreak stop,
// with the parameter gdb shows; a project opened after another keeps its own watches and layout; a start on
// the demo writes nothing in the error colour; the semihosting program halted at a request with semihosting
// off says why; steps inside a function neither lay the main window out again nor repaint more of the source
// view than the rows that changed. Screenshots of the first start and of a halt go to build/screenshots/.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "onscreen.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"
#include "foundation/userfile.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/statusbar.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/registersmodel.h"
#include "gui/variables/symbolswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPaintEvent>
#include <QProcess>
#include <QRegion>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <sys/stat.h>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_RUN_TO = 45,
    ID_WINDOW_SHOW = 87,
    ID_WINDOW_ADD = 93,
    ID_PROJECT_SET_SEMIHOSTING = 118,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_CLEAR_ON_SRC = 161,
    ID_TARGET_WRITE_U32 = 188,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const std::string g_SemihostElf = TAVRIN_FIRMWARE_DIR "/semihost.elf";

std::string Joined(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

// The line of a source file of the demo that holds the text.
int LineOf(const char* file, const char* text)
{
    QFile f(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i + 1;
    return 0;
}

// A stop: where the PC is and the value of the parameter n there.
struct STOP
{
    U32 PC = 0;
    QString N;
    bool operator==(const STOP& o) const { return PC == o.PC && N == o.N; }
};

std::ostream& operator<<(std::ostream& os, const STOP& s)
{
    return os << "PC " << std::hex << s.PC << std::dec << " n=" << s.N.toStdString();
}

// Records console texts with their colour (the console window still gets them).
class CColourRecorder : public IConsoleSink
{
public:
    void Attach()
    {
        m_Next = HOST_GetConsoleSink();
        HOST_SetConsoleSink(this);
    }
    void Detach()
    {
        if (HOST_GetConsoleSink() == this)
            HOST_SetConsoleSink(m_Next);
    }
    void Post(const QString& text, const QColor& color, int kind) override
    {
        Record(text, color);
        if (m_Next)
            m_Next->Post(text, color, kind);
    }
    void Print(const QString& text, const QColor& color, int kind) override
    {
        Record(text, color);
        if (m_Next)
            m_Next->Print(text, color, kind);
    }
    QStringList InErrorColour() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Errors;
    }
    QStringList Texts() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Texts;
    }
    void Clear()
    {
        QMutexLocker lock(&m_Mutex);
        m_Errors.clear();
        m_Texts.clear();
    }

private:
    void Record(const QString& text, const QColor& color)
    {
        QMutexLocker lock(&m_Mutex);
        m_Texts.append(text);
        if (color.rgba() == HOST_GetLogErrorColor())
            m_Errors.append(text);
    }
    IConsoleSink* m_Next = nullptr;
    mutable QMutex m_Mutex;
    QStringList m_Errors, m_Texts;
};

// Counts the stops the device reports: halts and completed steps.
class CStopCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Count; }
    void OnDeviceStepped(U32) override { ++Count; }
};

class FirstHourSession : public CSessionSuite
{
protected:
    static void SetUpTestSuite()
    {
        CSessionSuite::SetUpTestSuite();
        Recorder.Attach();
        Halts.RegisterDeviceListener();
        Main->StatusMessageHook = [](const QString& text) { Status.append(text); };
    }
    static void TearDownTestSuite()
    {
        Main->StatusMessageHook = nullptr;
        Halts.UnregisterDeviceListener();
        Recorder.Detach();
        CSessionSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "");
        Recorder.Clear();
        Status.clear();
    }

    static bool Halted(U32 pc)
    {
        CDevice* device = CDevice::Instance();
        return device->IsHalted() && device->IsHaltReported() && device->GetPC() == pc;
    }
    // The Local Data window's value of a local, as the user reads it.
    static QString LocalValue(const QString& name)
    {
        auto* locals = qobject_cast<CSymbolsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_LOCALS));
        if (!locals)
            return QStringLiteral("<no window>");
        CSymbolsDataModel* model = locals->GetModel();
        QString value;
        apptest::WaitFor(
            [&] {
                for (int row = 0; row < model->rowCount(); ++row)
                    if (model->index(row, SYM_COL_NAME).data().toString() == name) {
                        value = model->index(row, SYM_COL_VALUE).data().toString();
                        return !value.isEmpty() && !value.startsWith(QLatin1Char('<'));
                    }
                return false;
            },
            5000);
        return value;
    }
    // Runs the command and waits for the halt it ends with; the stop there.
    static STOP StopAfter(int id, const QString& arg = QString())
    {
        CDevice* device = CDevice::Instance();
        const int halts = Halts.Count;
        if (arg.isEmpty())
            ACTION_Perform(id);
        else
            ACTION_Perform(id, arg);
        if (!apptest::WaitFor([&] { return Halts.Count > halts && device->IsHalted(); }, 30000))
            return {};
        apptest::Wait(300); // the after-halt work of a step or run-to
        return {U32(device->GetPC()), LocalValue(QStringLiteral("n"))};
    }

    static CColourRecorder Recorder;
    static QStringList Status;
    static CStopCounter Halts;
};

CColourRecorder FirstHourSession::Recorder;
QStringList FirstHourSession::Status;
CStopCounter FirstHourSession::Halts;

// gdb's stops from main with g_counter set to 5 (demo_step then asks factorial(5)): step into factorial
// from its call, the next breakpoint hit in factorial (the recursion, 4), then the next tbreak hit (3).
std::vector<STOP> GdbStops(int callLine)
{
    const std::string commands =
        "break main\ncontinue\nset var g_counter = 5\nbreak main.c:" + std::to_string(callLine) +
        "\ncontinue\ndelete\nstep\nprintf \"STOP=%x %u\\n\", $pc, n\n"
        "break factorial\ncontinue\nprintf \"STOP=%x %u\\n\", $pc, n\ndelete\n"
        "tbreak factorial\ncontinue\nprintf \"STOP=%x %u\\n\", $pc, n\n";
    std::vector<STOP> stops;
    for (int attempt = 0; attempt < 3 && stops.size() < 3; ++attempt) {
        stops.clear();
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands)) {
            unsigned pc = 0, n = 0;
            if (std::sscanf(line.c_str(), "STOP=%x %u", &pc, &n) == 2)
                stops.push_back({U32(pc), QString::number(n)});
        }
    }
    return stops;
}

} // namespace

TEST_F(FirstHourSession, FunctionStopsLandWhereGdbStopsWithTheParameterGdbShows)
{
    const int callLine = LineOf("main.c", "result += factorial(");
    ASSERT_GT(callLine, 0);
    const std::vector<STOP> expected = GdbStops(callLine);
    ASSERT_EQ(expected.size(), 3u) << "gdb-multiarch gave no stops";
    const U32 counter = NmAddress(g_DemoElf, "g_counter");
    ASSERT_NE(counter, 0u);

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    ACTION_Perform(ID_TARGET_WRITE_U32, QStringLiteral("0x%1").arg(counter, 0, 16), QStringLiteral("5"));
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));
    apptest::Wait(200);
    const STOP atCall = StopAfter(ID_DEBUG_CONTINUE);
    ASSERT_NE(atCall.PC, 0u) << "no halt at the call";
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:%1").arg(callLine));

    EXPECT_EQ(StopAfter(ID_DEBUG_STEP_INTO), expected[0]) << "Step Into, gdb's step";
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("factorial"));
    apptest::Wait(200);
    EXPECT_EQ(StopAfter(ID_DEBUG_CONTINUE), expected[1]) << "a breakpoint on the function, gdb's break";
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("factorial"));
    apptest::Wait(200);
    EXPECT_EQ(StopAfter(ID_DEBUG_RUN_TO, QStringLiteral("factorial")), expected[2]) << "a run to it, gdb's tbreak";
    SaveScreenshot(Main, QStringLiteral("firsthour_demo_halted_in_factorial"));
}

namespace {

// A copy of the demo project in a folder of its own (its user file beside it).
QString ProjectCopy(const QString& folder, const QString& name)
{
    QDir().mkpath(WorkDir().filePath(folder));
    const QString path = WorkDir().filePath(folder + QLatin1Char('/') + name);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".user"));
    QFile::copy(QStringLiteral(TAVRIN_DEMO_PROJECT), path);
    return path;
}

// The watches of a user file and the names of the windows it opens, in file order.
QStringList SessionItems(const QByteArray& file)
{
    QStringList items;
    for (const QByteArray& line : file.split('\n'))
        if (line.startsWith("WatchedExpression=") || line.startsWith("OpenWindow="))
            items << QString::fromUtf8(line.split(',').first()).trimmed();
    return items;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The texts of the window's visible cells in the columns that do not fit their cell (the view would cut
// them), as "column: text"; with withinView, also those that run past the view's right edge. The header lies
// within its frame, else every header text counts as cut.
QStringList CutTexts(CWindow* window, const QList<int>& columns, bool withinView = false)
{
    QStringList cut;
    auto* view = window ? window->findChild<QTreeView*>() : nullptr;
    if (!view || !view->isVisible())
        return {QStringLiteral("no view shown")};
    QHeaderView* header = view->header();
    if (!QRect(QPoint(0, 0), header->parentWidget()->size()).contains(header->geometry()))
        cut << QStringLiteral("header outside its frame");
    for (QModelIndex row = view->indexAt(QPoint(1, 1));
         row.isValid() && view->visualRect(row).top() < view->viewport()->height(); row = view->indexBelow(row))
        for (int c : columns) {
            const QModelIndex cell = row.sibling(row.row(), c);
            const QString text = cell.data().toString();
            if (text.isEmpty() || header->isSectionHidden(c))
                continue;
            const QVariant font = cell.data(Qt::FontRole);
            const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
            int need = metrics.horizontalAdvance(text) + 6;
            if (!cell.data(Qt::DecorationRole).isNull())
                need += view->iconSize().isValid() ? view->iconSize().width() + 4 : 20;
            const QRect rect = view->visualRect(cell);
            if (rect.width() < need || (withinView && rect.left() + need > view->viewport()->width()))
                cut << QString::number(c) + QStringLiteral(": ") + text;
        }
    // What the widths came from, to tell a narrow dock from a wide column or font.
    if (!cut.isEmpty()) {
        QStringList sizes;
        for (int section = 0; section < header->count(); ++section)
            sizes << QString::number(header->isSectionHidden(section) ? -1 : header->sectionSize(section));
        const QWidget* dock = window->GetDock();
        cut << QStringLiteral("columns ") + sizes.join(QLatin1Char(' ')) + QStringLiteral(", viewport ") +
                   QString::number(view->viewport()->width()) + QStringLiteral(", dock ") +
                   QString::number(dock ? dock->width() : -1) + QStringLiteral(", main ") +
                   QString::number(CMainWindow::Instance()->width()) + QStringLiteral(", fonts ") +
                   QFontInfo(view->font()).family() + QStringLiteral(" / ") +
                   QFontInfo(GUI_GetFont(FONT_ITEM_VALUE)).family();
    }
    return cut;
}

bool DockShown(CMainWindow::WINDOW_ID id)
{
    CWindow* window = CMainWindow::Instance()->GetFixedWindow(id);
    return window && window->GetDock() && window->GetDock()->isVisible();
}

} // namespace

// The watches and the windows of one project never reach another: the first project's user file is the
// same after the second was opened, and the second (which had no user file) starts from the first-start
// layout and keeps no watch of the first.
TEST_F(FirstHourSession, EachProjectKeepsItsOwnWatchesAndLayout)
{
    const QString first = ProjectCopy(QStringLiteral("first"), QStringLiteral("board.vdebug"));
    const QString second = ProjectCopy(QStringLiteral("second"), QStringLiteral("other.vdebug"));
    ASSERT_TRUE(OpenProgram(first, g_DemoElf));
    for (const char* expr : {"g_counter", "g_ticks", "g_origin"})
        ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Watched Data"), QLatin1String(expr));
    ACTION_Perform(ID_WINDOW_SHOW, QStringLiteral("OS"));
    ASSERT_TRUE(apptest::WaitFor([] { return DockShown(CMainWindow::WIN_OS); }));
    CProject::Instance()->Close();
    const QByteArray saved = FileBytes(CProject::GetUserFilePath(first));
    ASSERT_TRUE(saved.contains("WatchedExpression=\"g_origin\"")) << saved.toStdString();
    ASSERT_TRUE(saved.contains("OpenWindow=\"OS\"")) << saved.toStdString();

    // Opened again, then left for the second project: the file keeps its watches and its windows.
    ASSERT_TRUE(OpenProgram(first, g_DemoElf));
    ASSERT_TRUE(apptest::WaitFor([] { return DockShown(CMainWindow::WIN_OS); }));
    ASSERT_TRUE(OpenProgram(second, g_DemoElf));
    const QByteArray left = FileBytes(CProject::GetUserFilePath(first));
    EXPECT_EQ(Joined(SessionItems(left)), Joined(SessionItems(saved)));
    EXPECT_FALSE(DockShown(CMainWindow::WIN_OS)) << "the second project has no OS window of its own";
    for (CMainWindow::WINDOW_ID id : {CMainWindow::WIN_CALL_STACK, CMainWindow::WIN_LOCALS, CMainWindow::WIN_WATCHES})
        EXPECT_TRUE(DockShown(id)) << Main->GetFixedWindow(id)->GetName().toStdString() << " of the first-start layout";
    // As the exit closes it: the second's file holds none of the first's watches and windows, the first's is
    // not written again.
    CProject::Instance()->Close();
    const QByteArray other = FileBytes(CProject::GetUserFilePath(second));
    EXPECT_FALSE(other.isEmpty());
    EXPECT_FALSE(other.contains("WatchedExpression")) << other.toStdString();
    EXPECT_FALSE(other.contains("OpenWindow=\"OS\"")) << other.toStdString();
    EXPECT_EQ(FileBytes(CProject::GetUserFilePath(first)).toStdString(), left.toStdString());
}

// Debug.Start on the demo says nothing in the error colour, neither does the project's load; the console and
// terminal hear nothing of QEMU itself. The main window at its test size with the windows at their default
// sizes: a project without a user file, opened after one whose user file kept its column widths, then a halt
// with the registers shown.
TEST_F(FirstHourSession, DemoStartsWithoutErrorsAndItsWindowsAreReadable)
{
    const QString before = ProjectCopy(QStringLiteral("before"), QStringLiteral("board.vdebug"));
    ASSERT_TRUE(OpenProgram(before, g_DemoElf));
    CProject::Instance()->Close();
    ASSERT_TRUE(FileBytes(CProject::GetUserFilePath(before)).contains("TableHeader"));
    ASSERT_TRUE(OpenProgram(before, g_DemoElf));
    ASSERT_TRUE(OpenProgram(ProjectCopy(QStringLiteral("readable"), QStringLiteral("demo.vdebug")), g_DemoElf));
    SaveScreenshot(Main, QStringLiteral("firsthour_first_start"));
    ASSERT_TRUE(StartDebugging());
    EXPECT_EQ(Joined(Recorder.InErrorColour()), "") << Joined(Recorder.Texts());
    for (const QString& text : Recorder.Texts())
        EXPECT_FALSE(text.startsWith(QLatin1String("qemu")) || text.contains(QLatin1String("has no peer")) ||
                     text.contains(QLatin1String("icount")) || text.startsWith(QLatin1String("Starting qemu")))
            << text.toStdString();
    // Set Next Statement at the cursor (the PC's line) and Run To Cursor name the file, as the console echoes.
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    const QString runTo = source->GetRunToCursorArg();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^main\\.c:\\d+$")).match(runTo).hasMatch()) << runTo.toStdString();
    source->SetNextStatement();
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    EXPECT_TRUE(apptest::WaitFor([console] {
        for (const QString& line : console->GetLines())
            if (line.startsWith(QLatin1String("Debug.SetNextStatement")) && line.contains(QLatin1String("(\"main.c:")))
                return true;
        return false;
    })) << Joined(console->GetLines());
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionWindowShowRegisters")));
    apptest::Wait(500);
    SaveScreenshot(Main, QStringLiteral("firsthour_halted_at_main"));
    // Names and values whole at the windows' default sizes: the functions' names, addresses and sizes, the
    // registers' names and values.
    EXPECT_EQ(
        Joined(CutTexts(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS),
                        {FUNC_COL_NAME, FUNC_COL_ADDR, FUNC_COL_SIZE, FUNC_COL_INSTS, FUNC_COL_CLASS, FUNC_COL_SOURCE},
                        true)),
        "");
    // The registers' names and values (XPSR's flags too) whole within the dock, with no horizontal scroll.
    EXPECT_EQ(Joined(CutTexts(Main->GetRegisterWindows().value(0), {REG_COL_NAME, REG_COL_VALUE}, true)), "");
    // The call stack's frames and the locals whole within their windows (the stop row's text, which runs
    // across its row, leaves the frame column in view).
    EXPECT_EQ(Joined(CutTexts(Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK),
                              {CALLSTACK_COL_FUNCTION, CALLSTACK_COL_FRAME, CALLSTACK_COL_SOURCE, CALLSTACK_COL_PC,
                               CALLSTACK_COL_RETADDR},
                              true)),
              "");
    EXPECT_EQ(Joined(CutTexts(Main->GetFixedWindow(CMainWindow::WIN_LOCALS),
                              {SYM_COL_NAME, SYM_COL_VALUE, SYM_COL_LOCATION, SYM_COL_TYPE}, true)),
              "");
}

// The first-start layout taken again while halted, in a main window whose even shares leave the local data a
// little short of its columns; then the call stack and the local data fitted in one pass of the event loop, as
// after a halt: the call stack widens to a third of the window and the local data to its columns, and the
// second ask does not give the first widening back by asking with the row's widths of before it.
TEST_F(FirstHourSession, TablesFittedInOnePassEachKeepTheirWidths)
{
    ASSERT_TRUE(OpenProgram(ProjectCopy(QStringLiteral("together"), QStringLiteral("demo.vdebug")), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    auto* stack = qobject_cast<CModelViewWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK));
    auto* locals = qobject_cast<CModelViewWindow*>(Main->GetFixedWindow(CMainWindow::WIN_LOCALS));
    ASSERT_TRUE(stack && locals);
    const int localsWant = locals->GetColumnsWidth();
    const int width = 4 * localsWant - 16;
    ASSERT_GT(stack->GetColumnsWidth(), width / 3) << "the call stack's columns ask for less than a third";
    Main->resize(width, 1000);
    apptest::Wait(300);
    Main->ShowDefaultLayout();
    stack->FitColumnsAgain();
    locals->FitColumnsAgain();
    apptest::Wait(500);
    const int stackWidth = stack->GetDock()->width(), localsWidth = locals->GetDock()->width();
    Main->resize(1600, 1000);
    EXPECT_GE(stackWidth, width / 3 - 4) << "in a main window " << width << " wide";
    EXPECT_GE(localsWidth, localsWant - 4) << "in a main window " << width << " wide";
}

// The first source window of a fresh project shows the program's entry where main.c defines main (the line
// gdb lists for it), not startup code's extern prototype of main.
TEST_F(FirstHourSession, FirstSourceWindowShowsMainWhereItIsDefined)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"),
              {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
               QStringLiteral("info functions ^main$"), QString::fromStdString(g_DemoElf)});
    ASSERT_TRUE(gdb.waitForFinished(60000));
    const QString listing = QString::fromLocal8Bit(gdb.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("File [^\\n]*/main\\.c:\\n(\\d+):")).match(listing);
    ASSERT_TRUE(m.hasMatch()) << listing.toStdString();
    const QString expected = QStringLiteral("main.c:") + m.captured(1);

    ASSERT_TRUE(OpenProgram(ProjectCopy(QStringLiteral("entry"), QStringLiteral("demo.vdebug")), g_DemoElf));
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(apptest::WaitFor([&] { return source->GetRunToCursorArg() == expected; }, 10000))
        << source->GetRunToCursorArg().toStdString() << " instead of " << expected.toStdString();
}

// With semihosting off (the default) the semihosting program halts at its first request: the status says
// why, and the console says how to serve it; with semihosting on, a wait for console input says so.
TEST_F(FirstHourSession, SemihostingRequestWithSemihostingOffHaltsWithItsReason)
{
    const QString project = WorkDir().filePath(QStringLiteral("semihost.vdebug"));
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                               "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                               "  Project.SetHostIF (\"USB\", \"\");\n"
                               "  Project.SetTargetIF (\"SWD\");\n"
                               "  Project.SetTIFSpeed (\"4 MHz\");\n"
                               "  File.Open (\"%1\");\n"
                               "}\n")
                    .arg(QString::fromStdString(g_SemihostElf))
                    .toUtf8());
    }
    ASSERT_TRUE(OpenProgram(project, g_SemihostElf));
    ACTION_Perform(ID_PROJECT_SET_SEMIHOSTING, QStringLiteral("0"));
    ASSERT_TRUE(StartDebugging());
    Status.clear();
    Recorder.Clear();
    const int halts = Halts.Count;
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return Halts.Count > halts && CDevice::Instance()->IsHalted(); }, 30000));
    EXPECT_TRUE(apptest::WaitFor([] {
        return Status.contains(
            QStringLiteral("CPU halted: semihosting request (BKPT 0xAB) while semihosting is disabled"));
    })) << Joined(Status);
    EXPECT_TRUE(apptest::WaitFor([] {
        for (const QString& t : Recorder.Texts())
            if (t.contains(QLatin1String("Project.SetSemihosting (1)")))
                return true;
        return false;
    })) << Joined(Recorder.Texts());
}

namespace {

// Counts the events of a type that reach a widget (a layout request lays it out again and repaints what moved).
class CEventCounter : public QObject
{
public:
    explicit CEventCounter(QEvent::Type type, std::function<void()> onEvent = {})
        : m_Type(type)
        , m_OnEvent(std::move(onEvent))
    {}
    int Count = 0;
    // Installed on the application: which objects got the event, in order.
    QStringList Receivers;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == m_Type) {
            ++Count;
            Receivers << QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(':') + o->objectName();
            if (m_OnEvent)
                m_OnEvent();
        }
        return false;
    }

private:
    QEvent::Type m_Type;
    std::function<void()> m_OnEvent;
};

} // namespace

// Steps within a function in the first-start layout, where the docks widen to their columns: once the docks
// have their widths, a step that fits the columns again moves and resizes no part of the main window (docks
// that crept toward their widths repainted the whole source window at every step); a halt in another
// function does not hide the local data's view.
TEST_F(FirstHourSession, StepsMoveAndResizeNoPartOfTheMainWindow)
{
    const U32 counter = NmAddress(g_DemoElf, "g_counter");
    ASSERT_NE(counter, 0u);
    ASSERT_TRUE(OpenProgram(ProjectCopy(QStringLiteral("steps"), QStringLiteral("demo.vdebug")), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionWindowShowRegisters")));
    // factorial(7): each step stays in the function, one frame deeper every second step.
    ACTION_Perform(ID_TARGET_WRITE_U32, QStringLiteral("0x%1").arg(counter, 0, 16), QStringLiteral("7"));
    // The local data of another function replace main's without hiding the view in between.
    QWidget* localsView = Main->GetFixedWindow(CMainWindow::WIN_LOCALS)->centralWidget();
    CEventCounter hides(QEvent::Hide);
    localsView->installEventFilter(&hides);
    ASSERT_NE(StopAfter(ID_DEBUG_RUN_TO, QStringLiteral("factorial")).PC, 0u);
    localsView->removeEventFilter(&hides);
    EXPECT_EQ(hides.Count, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(StopAfter(ID_DEBUG_STEP_INTO).PC, 0u);
    // What those steps still have in hand (on a loaded machine their last reads answer late, and the columns are
    // fitted then) is theirs, not the counted steps': counting starts once the main window is laid out and a
    // stretch passes without a new request.
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    apptest::WaitForQuiet(Main, QEvent::LayoutRequest, 500);
    // What each part of the main window's layout asks for: a failure says which one changed.
    const auto hints = [] {
        QStringList parts;
        const auto describe = [&](const QWidget* w) {
            const QSize hint = w->sizeHint(), least = w->minimumSizeHint();
            parts << QStringLiteral("%1 %2x%3 (min %4x%5) is %6x%7")
                         .arg(w->objectName())
                         .arg(hint.width())
                         .arg(hint.height())
                         .arg(least.width())
                         .arg(least.height())
                         .arg(w->width())
                         .arg(w->height());
        };
        describe(Main->statusBar());
        for (const QDockWidget* dock : Main->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (dock->isVisible())
                describe(dock);
        return parts.join(QLatin1String("; "));
    };
    const QString before = hints();
    // No part of the main window is moved or resized by the steps. (A step slow enough to show the running
    // state swaps Continue and Halt in the tool bar, which lays the bar out and asks the main window to follow;
    // that moves nothing.)
    QStringList moved;
    CEventCounter resizes(QEvent::Resize, [&] { moved << QStringLiteral("a resize: ") + hints(); });
    CEventCounter moves(QEvent::Move, [&] { moved << QStringLiteral("a move: ") + hints(); });
    QList<QWidget*> parts{Main->centralWidget(), Main->statusBar()};
    for (QDockWidget* dock : Main->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (dock->isVisible())
            parts << dock;
    for (QWidget* part : parts) {
        part->installEventFilter(&resizes);
        part->installEventFilter(&moves);
    }
    // Every layout request in the application meanwhile, for the failure's message.
    CEventCounter all(QEvent::LayoutRequest);
    QCoreApplication::instance()->installEventFilter(&all);
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(StopAfter(ID_DEBUG_STEP_INTO).PC, 0u);
    QCoreApplication::instance()->removeEventFilter(&all);
    for (QWidget* part : parts) {
        part->removeEventFilter(&resizes);
        part->removeEventFilter(&moves);
    }
    EXPECT_EQ(resizes.Count + moves.Count, 0)
        << "before: " << before.toStdString() << "\n"
        << moved.join(QLatin1Char('\n')).toStdString()
        << "\nall layout requests: " << all.Receivers.join(QLatin1Char(' ')).toStdString();
}

namespace {

// The region a widget was painted in.
class CPaintedRegion : public QObject
{
public:
    explicit CPaintedRegion(QWidget* widget)
        : m_Widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~CPaintedRegion() override { m_Widget->removeEventFilter(this); }
    QRegion Painted;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            Painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }

private:
    QWidget* m_Widget;
};

// File status asked of paths that end with the name, by any thread (Qt asks through statx, else stat).
std::atomic<const char*> g_StatName{nullptr};
std::atomic<int> g_Stats{0};

void CountStat(const char* path)
{
    const char* name = g_StatName.load();
    if (!name || !path)
        return;
    const size_t n = std::strlen(path), m = std::strlen(name);
    if (n >= m && std::strcmp(path + n - m, name) == 0)
        ++g_Stats;
}

template <typename FN>
FN Next(const char* symbol)
{
    return reinterpret_cast<FN>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf)
{
    static const auto next = Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    CountStat(path);
    return next(dirfd, path, flags, mask, buf);
}

extern "C" int stat64(const char* path, struct stat64* buf)
{
    static const auto next = Next<int (*)(const char*, struct stat64*)>("stat64");
    CountStat(path);
    return next(path, buf);
}

// A step from one line to another inside the view repaints the rows whose look changed (the PC line left and
// the one reached, the call site, their side-bar arrows), not the whole source view, nor its scroll bar, and
// asks the file system nothing about the file shown; the screen then shows what a whole repaint draws.
TEST_F(FirstHourSession, AStepInsideTheViewRepaintsOnlyTheSourceRowsThatChanged)
{
    const U32 counter = NmAddress(g_DemoElf, "g_counter");
    ASSERT_NE(counter, 0u);
    const int callLine = LineOf("maths.c", "return n * factorial(");
    ASSERT_GT(callLine, 0);
    ASSERT_TRUE(OpenProgram(ProjectCopy(QStringLiteral("rows"), QStringLiteral("demo.vdebug")), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    ACTION_Perform(ID_TARGET_WRITE_U32, QStringLiteral("0x%1").arg(counter, 0, 16), QStringLiteral("7"));
    ASSERT_NE(StopAfter(ID_DEBUG_RUN_TO, QStringLiteral("factorial")).PC, 0u);
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    CSourceEditor* editor = source->GetEditor();
    const int h = editor->GetRowHeight();
    CPaintedRegion view(editor->viewport()), bar(editor->verticalScrollBar()), side(source->GetSideBar());
    g_Stats = 0;
    g_StatName = "/maths.c";
    // factorial(7): every second step enters a deeper frame, whose call site is then highlighted.
    for (int i = 0; i < 6; ++i) {
        const int top = editor->GetFirstVisibleRow();
        const int from = int(ELFAPI_GetLastSrcLocByAddr(U32(CDevice::Instance()->GetPC())).Line);
        view.Painted = bar.Painted = side.Painted = QRegion();
        const STOP stop = StopAfter(ID_DEBUG_STEP_INTO);
        ASSERT_NE(stop.PC, 0u);
        const int to = int(ELFAPI_GetLastSrcLocByAddr(stop.PC).Line);
        SCOPED_TRACE(QStringLiteral("line %1 -> %2").arg(from).arg(to).toStdString());
        ASSERT_EQ(editor->GetFirstVisibleRow(), top) << "the step scrolled the view";
        QRegion rows, marks;
        for (int line : {from, to, callLine}) {
            const int y = (editor->GetRowOfLine(line) - top) * h;
            rows += QRect(0, y, editor->viewport()->width(), h);
            // The trace marks reach into the next row.
            marks += QRect(0, y, source->GetSideBar()->width(), 2 * h);
        }
        EXPECT_FALSE(view.Painted.isEmpty());
        EXPECT_TRUE(view.Painted.subtracted(rows).isEmpty())
            << "painted " << view.Painted.boundingRect().height() << " pixels high";
        EXPECT_TRUE(side.Painted.subtracted(marks).isEmpty())
            << "side bar painted " << side.Painted.boundingRect().height() << " pixels high";
        EXPECT_TRUE(bar.Painted.isEmpty());
    }
    g_StatName = nullptr;
    EXPECT_EQ(g_Stats, 0) << "file status asked of the shown file";
    QCoreApplication::processEvents();
    for (QWidget* w : {static_cast<QWidget*>(editor), static_cast<QWidget*>(source->GetSideBar())})
        EXPECT_TRUE(guitest::OnScreen(w) == w->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << w->objectName().toStdString() << ": the screen differs from a whole paint";
}

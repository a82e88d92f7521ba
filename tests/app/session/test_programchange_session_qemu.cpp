// Opening a program file or a project in the real main window, on QEMU, through File.Open as the console and
// the File menu perform it: the data graph evaluates its expressions again in the program opened (their new
// addresses by arm-none-eabi-nm and gdb-multiarch; a union of 4 bytes is graphed, one of 12 refused with its
// reason) and gets back those of a program opened again, with their formats and zones, without a refusal told for
// a program or project change; the timeline lays out again the trace of the same program and shows none of
// another; Local Data expands again what the user had expanded; the program opened again during a session tells
// one halt, at main; the memory window squeezed by the data graph's dock still shows its rows; an open cancelled
// during a session leaves the project, the windows and the target as they were.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/console/consolewindow.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/treeview.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/memory/memorywindow.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/trace/hist.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/symbolswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symmodel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
    ID_PROJECT_SET_TRACE_SOURCE = 131,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const std::string g_ValuesElf = TAVRIN_FIRMWARE_DIR "/values-dwarf5.elf";

class ProgramChangeSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    // The data graph outlives the project: the next test starts without this one's expressions.
    void TearDown() override
    {
        if (auto* graph = Main->findChild<CDataGraphWindow*>())
            graph->Clear();
        CSessionSuite::TearDown();
    }
    // File.Open of a program, as the console line runs it or, with fromMenu, as File > Open with the file chosen
    // in its dialog; true once the program is loaded and, while connected, downloaded and halted at its start
    // (main, where the project breaks) again. The halts told on the way go to seen (" pc:reason" each).
    static bool OpenProgramFile(const std::string& elf, bool fromMenu = false, QString* seen = nullptr)
    {
        CDevice* device = CDevice::Instance();
        const bool connected = device->IsConnected();
        const U32 start = NmAddress(elf, "main");
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        if (fromMenu) {
            const GUI_FILE_DIALOG_HOOK previous = GUI_GetFileDialogHook();
            GUI_SetFileDialogHook([&elf](bool, QWidget*, const QString&, const QString&, const QString&) {
                return QString::fromStdString(elf);
            });
            QAction* open = FileMenuEntry(Main, "actionFileOpen");
            EXPECT_TRUE(open);
            if (open)
                open->trigger();
            GUI_SetFileDialogHook(previous);
        } else
            ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(QString::fromStdString(elf)));
        const bool loaded = apptest::WaitFor(
            [&] {
                return ELFAPI_GetProgramFileName() == QString::fromStdString(elf) && !QApplication::overrideCursor();
            },
            30000);
        const bool halted = !connected || apptest::WaitFor(
                                              [&] {
                                                  return halts.Count > 0 && device->IsHalted() &&
                                                         device->IsHaltReported() && device->IsStartComplete() &&
                                                         device->GetPC() == start;
                                              },
                                              60000);
        if (!halted)
            std::fprintf(stderr, "OpenProgramFile: pc %x halts%s\n", unsigned(device->GetPC()), qPrintable(halts.Seen));
        apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
        halts.UnregisterDeviceListener();
        if (seen)
            *seen = halts.Seen;
        return loaded && halted;
    }
    // The console's lines that tell an expression cannot be graphed.
    static std::string Refusals()
    {
        auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        return console ? console->GetLines().filter(QStringLiteral("cannot be graphed")).join(u'|').toStdString()
                       : "no console";
    }
    // The target ranges the data graph samples cover the address.
    static bool Samples(CDataGraphWindow* graph, U32 addr)
    {
        for (const CAddrRange& r : graph->SetupModel()->GetAddrRanges())
            if (addr >= r.Addr && addr - r.Addr < r.NumBytes)
                return true;
        return false;
    }
    // Text typed into the Setup list's edit row and committed with Return.
    static bool TypeIntoEditRow(CDataGraphWindow* graph, const QString& text)
    {
        CDataGraphSetupDataModel* model = graph->SetupModel();
        return apptest::TypeIntoCell(graph->SetupView(),
                                     graph->MapFromSource(model->index(model->GetExpressionCount(), 0)), text);
    }
    // Runs on to the next halt at the address (a breakpoint there).
    static bool ContinueTo(U32 addr)
    {
        CDevice* device = CDevice::Instance();
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        ACTION_Perform(ID_DEBUG_CONTINUE);
        const bool ok =
            apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 30000) && device->GetPC() == addr;
        if (!ok)
            std::fprintf(stderr, "ContinueTo %x: pc %x halts%s\n", unsigned(addr), unsigned(device->GetPC()),
                         qPrintable(halts.Seen));
        halts.UnregisterDeviceListener();
        apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
        return ok;
    }
};

} // namespace

// The expressions graphed in the demo are evaluated again in the values program: g_counter is sampled at its
// address there, the demo's union member the values program lacks is not graphed and no refusal is told; there,
// a union of 4 bytes is graphed and one of 12 bytes is refused with the reason in the console. The demo opened
// again from the File menu graphs its two expressions again, the union in the format the user gave it.
TEST_F(ProgramChangeSession, TheDataGraphTakesTheOpenedProgramsAddresses)
{
    const U32 demoCounter = NmAddress(g_DemoElf, "g_counter");
    const U32 valuesCounter = NmAddress(g_ValuesElf, "g_counter");
    ASSERT_TRUE(demoCounter && valuesCounter);
    ASSERT_NE(demoCounter, valuesCounter);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    auto* graph = Main->findChild<CDataGraphWindow*>();
    auto* memory = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().value(0));
    ASSERT_TRUE(graph && memory);
    graph->Clear();
    Main->ShowWindow(memory, false);
    Main->ShowWindow(graph, false);
    EXPECT_EQ(ConsoleLine(QStringLiteral("DataGraph.Add (g_counter)")), QString());
    // The union inside g_shapes[0] (4 bytes: uint32_t or two uint16_t) is graphed like its unsigned number.
    ASSERT_TRUE(TypeIntoEditRow(graph, QStringLiteral("g_shapes[0].u")));
    ASSERT_TRUE(apptest::WaitFor([graph] { return graph->GetExpressionCount() == 2; }, 5000))
        << graph->GetExpressionTexts().join(u',').toStdString();
    EXPECT_TRUE(Samples(graph, demoCounter));
    const std::vector<std::string> unionAddr =
        devtest::GdbPrintedValues(g_DemoElf, "print/x (unsigned) &g_shapes[0].u\n", 1);
    ASSERT_EQ(unionAddr.size(), 1u) << "gdb gave no address";
    EXPECT_TRUE(Samples(graph, U32(std::stoul(unionAddr[0], nullptr, 16))));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Edit.DisplayFormat (\"g_shapes[0].u\", DISPLAY_FORMAT_HEX)")), QString());
    ASSERT_EQ(graph->GetItem(1).displayFormat, DISPLAY_FORMAT_HEX);

    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_TRUE(console);
    console->Clear();
    ASSERT_TRUE(OpenProgramFile(g_ValuesElf));
    EXPECT_EQ(graph->GetExpressionTexts(), QStringList{QStringLiteral("g_counter")});
    EXPECT_TRUE(Samples(graph, valuesCounter));
    EXPECT_FALSE(Samples(graph, demoCounter));
    EXPECT_EQ(Refusals(), "");
    // The data graph's dock took the width its columns ask for, down to the least of the memory window beside it,
    // which still shows its rows: the bytes gdb reads there.
    const QByteArray first = GdbBytes(g_ValuesElf, 0, 2);
    ASSERT_EQ(first.size(), 2);
    const QString row = QStringLiteral("00000000  %1 %2")
                            .arg(U8(first[0]), 2, 16, QLatin1Char('0'))
                            .arg(U8(first[1]), 2, 16, QLatin1Char('0'))
                            .toUpper();
    EXPECT_TRUE(apptest::WaitFor([&] { return memory->GetLineText(0).startsWith(row); }, 10000))
        << memory->GetLineText(0).toStdString() << " bytes per line " << memory->GetBytesPerLine();

    console->Clear();
    const QString refusal = QStringLiteral("Warning (4089): expression \"g_wide12\" cannot be graphed: the expression "
                                           "does not evaluate to a base type of size <= 8 bytes.");
    ASSERT_TRUE(TypeIntoEditRow(graph, QStringLiteral("g_wide12")));
    EXPECT_TRUE(apptest::WaitFor([&] { return console->GetLines().contains(refusal); }, 5000))
        << console->GetLines().join(u'|').toStdString();
    ASSERT_TRUE(TypeIntoEditRow(graph, QStringLiteral("g_word")));
    ASSERT_TRUE(apptest::WaitFor([graph] { return graph->GetExpressionCount() == 2; }, 5000));
    EXPECT_EQ(graph->GetExpressionTexts(), (QStringList{QStringLiteral("g_counter"), QStringLiteral("g_word")}));
    EXPECT_TRUE(Samples(graph, NmAddress(g_ValuesElf, "g_word")));

    console->Clear();
    ASSERT_TRUE(OpenProgramFile(g_DemoElf, true));
    EXPECT_EQ(graph->GetExpressionTexts(), (QStringList{QStringLiteral("g_counter"), QStringLiteral("g_shapes[0].u")}));
    EXPECT_TRUE(Samples(graph, demoCounter));
    EXPECT_EQ(graph->GetItem(1).displayFormat, DISPLAY_FORMAT_HEX);
    EXPECT_EQ(Refusals(), "");
    SaveScreenshot(Main, QStringLiteral("programchange_datagraph"));
}

// The same program opened again: during the session Local Data expands again the array the user had expanded
// at the same stop; without a target the timeline shows the blocks of the trace kept, laid out again over the
// program's functions. Another program opened shows no trace: the run was not its own.
TEST_F(ProgramChangeSession, LocalDataAndTheTimelineComeBack)
{
    const U32 demoStep = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(demoStep, 0u);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    auto* timeline = Main->findChild<CTimelineWindow*>();
    auto* locals = Main->findChild<CLocalsWindow*>();
    ASSERT_TRUE(timeline && locals);
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(timeline));
    Main->ShowWindow(locals, false);
    CDevice::Instance()->SetBreakpointAsync(demoStep, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(100);
    ASSERT_TRUE(ContinueTo(demoStep));

    // local_table expanded as a user does: its row clicked, then the Right key.
    CTreeView* view = locals->GetView();
    const auto tableIndex = [&] {
        const int row = locals->FindSymbol(QStringLiteral("local_table"));
        return row < 0 ? QModelIndex() : locals->MapFromSource(locals->GetModel()->index(row, 0));
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return tableIndex().isValid(); }, 10000));
    QRect rect;
    ASSERT_TRUE(apptest::WaitFor([&] { return !(rect = view->visualRect(tableIndex())).isEmpty(); }, 5000));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::keyClick(view, Qt::Key_Right);
    ASSERT_TRUE(view->isExpanded(tableIndex()));

    ASSERT_TRUE(OpenProgramFile(g_DemoElf));
    ASSERT_TRUE(ContinueTo(demoStep));
    ASSERT_TRUE(apptest::WaitFor([&] { return tableIndex().isValid(); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([&] { return view->isExpanded(tableIndex()); }, 5000));
    SaveScreenshot(locals, QStringLiteral("programchange_locals"));

    // The timeline's blocks at the cursor once the trace of the run is laid out.
    const auto blocks = [timeline] {
        QStringList names;
        for (int level = timeline->GetLevelCount() - 1; level >= 0; --level) {
            HIST_FRAME b;
            if (timeline->GetBlockAt(level, timeline->GetCursorPos(), &b))
                names << timeline->GetFuncName(b.Func);
        }
        return names;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return blocks().contains(QStringLiteral("demo_step")); }, 20000))
        << blocks().join(u' ').toStdString();
    const QStringList before = blocks();
    const U64 traced = ITRACE_GetItemCount();
    ASSERT_GT(traced, 0u);
    // Without a target the program opened again is not downloaded: the trace is still the run's.
    StopSession();
    ASSERT_TRUE(OpenProgramFile(g_DemoElf));
    EXPECT_TRUE(apptest::WaitFor([&] { return blocks() == before; }, 20000))
        << "after: " << blocks().join(u' ').toStdString() << "\nbefore: " << before.join(u' ').toStdString();
    EXPECT_EQ(ITRACE_GetItemCount(), traced);
    SaveScreenshot(timeline, QStringLiteral("programchange_timeline"));

    ASSERT_TRUE(OpenProgramFile(g_ValuesElf, true));
    EXPECT_EQ(ITRACE_GetItemCount(), 0u);
    EXPECT_TRUE(apptest::WaitFor([&] { return blocks().isEmpty(); }, 20000)) << blocks().join(u' ').toStdString();
}

// The program opened again from the File menu during a session starts as Debug.Start does: one halt is told, at
// main where the project breaks, not the reset's on the way, and the source window opens no document for it.
TEST_F(ProgramChangeSession, OpenedAgainDuringASessionTellsOneHaltAtMain)
{
    const U32 demoStep = NmAddress(g_DemoElf, "demo_step");
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_TRUE(demoStep && mainAddr);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CDevice::Instance()->SetBreakpointAsync(demoStep, BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(ContinueTo(demoStep));
    CDevice::Instance()->ClearBreakpointAsync(demoStep);
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_TRUE(source);
    const QStringList documents = source->GetOpenDocs();

    QString seen;
    ASSERT_TRUE(OpenProgramFile(g_DemoElf, true, &seen)) << seen.toStdString();
    EXPECT_EQ(seen.toStdString(), QStringLiteral(" %1:%2").arg(mainAddr, 0, 16).arg(int(HR_RUN_TO)).toStdString());
    EXPECT_EQ(source->GetOpenDocs().join(u'|').toStdString(), documents.join(u'|').toStdString());
}

// With the instruction trace and the code profile shown and the trace buffer as the source, a connection tells the
// probe the trace source once: the program opened again during the session, and another program, each restart the
// trace once (the windows' clears go with the download's restart) without telling the source again; the next
// connection tells it once more.
TEST_F(ProgramChangeSession, TheTraceSourceIsToldOncePerConnection)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Buffer\""));
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    CWindow* profile = Main->GetFixedWindow(CMainWindow::WIN_CODE_PROFILE);
    CWindow* trace = Main->GetFixedWindow(CMainWindow::WIN_INSTR_TRACE);
    ASSERT_TRUE(console && profile && trace);
    Main->ShowWindow(profile, false);
    auto count = [console](const char* text) { return int(console->GetLines().filter(QLatin1String(text)).size()); };
    const int told = count("Executed Vantle command \"SelectTraceSource=0\"");
    const int started = count("Streaming trace started");
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(trace));
    // The start's lines come from the device thread after it.
    EXPECT_TRUE(apptest::WaitFor([&] { return count("Executed Vantle command \"SelectTraceSource=0\"") - told == 1; }));
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    int marks = 0;
    for (const std::string* elf : {&g_DemoElf, &g_ValuesElf}) {
        const int before = count("Streaming trace started");
        ASSERT_TRUE(OpenProgramFile(*elf)) << *elf;
        EXPECT_TRUE(CDevice::Instance()->IsTraceStarted()) << *elf;
        // A line the device thread logs after every job of the trace the open queued: their lines are in by then.
        ASSERT_EQ(CDevice::Instance()->ExecVantleCmdAsync("SupplyPower=0"), 0);
        ASSERT_TRUE(apptest::WaitFor([&] { return count("Executed Vantle command \"SupplyPower=0\"") == marks + 1; }))
            << *elf;
        ++marks;
        EXPECT_EQ(count("Streaming trace started") - before, 1) << *elf;
        EXPECT_EQ(count("Executed Vantle command \"SelectTraceSource=0\"") - told, 1) << *elf;
    }
    StopSession();
    ASSERT_TRUE(StartDebugging());
    ASSERT_TRUE(apptest::WaitFor([] { return CDevice::Instance()->IsTraceStarted(); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([&] { return count("Executed Vantle command \"SelectTraceSource=0\"") - told == 2; }));
    EXPECT_GT(count("Streaming trace started"), started);
}

// A project change with graphed expressions tells no refusal (the program is unloaded on the way), and the program
// opened again from the File menu keeps each expression's format and memory zone, which the project's user file
// still holds when File.NewProject closes it; the project opened again brings them back.
TEST_F(ProgramChangeSession, ProjectChangesKeepTheGraphedExpressionsSettings)
{
    const QString project = WriteBoardProject(QStringLiteral("graphs.vdebug"), g_DemoElf, QString());
    ASSERT_FALSE(project.isEmpty());
    const QString userFile = CProject::GetUserFilePath(project);
    const QStringList lines = {
        QStringLiteral("GraphedExpression=\"g_counter\", DisplayFormat=DISPLAY_FORMAT_HEX, MemoryZone=\"RAM\""),
        QStringLiteral("GraphedExpression=\"g_ticks\""),
    };
    {
        QFile f(userFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((lines.join(u'\n') + u'\n').toUtf8());
    }
    auto* graph = Main->findChild<CDataGraphWindow*>();
    ASSERT_TRUE(graph);
    const auto settings = [graph] {
        QStringList items;
        for (int row = 0; row < graph->GetExpressionCount(); ++row) {
            const GRAPHED_EXPR e = graph->GetItem(row);
            items << QStringLiteral("%1 %2 %3").arg(e.expression).arg(e.displayFormat).arg(e.memZone);
        }
        return items.join(u'|').toStdString();
    };
    const std::string expected = "g_counter 16 RAM|g_ticks 0 ";
    const auto saved = [&userFile] {
        return CUserFile(userFile).GetLines(QStringLiteral("GraphedExpression=")).join(u'|').toStdString();
    };
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_TRUE(console);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "from the demo project" : "from a new project");
        console->Clear();
        ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(project));
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return CProject::Instance()->GetFilePath() == project &&
                       ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf);
            },
            20000));
        ASSERT_TRUE(apptest::WaitFor([&] { return settings() == expected; }, 10000)) << settings();
        EXPECT_EQ(Refusals(), "");
        ASSERT_TRUE(OpenProgramFile(g_DemoElf, true));
        EXPECT_EQ(settings(), expected);
        console->Clear();
        ConsoleLine(QStringLiteral("File.NewProject ()"));
        EXPECT_EQ(graph->GetExpressionCount(), 0);
        EXPECT_EQ(Refusals(), "");
        EXPECT_EQ(saved(), lines.join(u'|').toStdString());
    }
}

// Cancel in the progress dialog of a program opened during a session in download-and-reset mode, clicked as a user
// clicks it: the program loaded before stays loaded, and nothing of an open follows. The target is neither reset
// nor written, the windows hear only of the program loaded again (a breakpoint stays set), and the project's
// program file, the recent programs and the program the session downloaded stay as they were. The functions, the
// call stack, Global Data's values, the disassembly at the PC and the status bar show what they showed before the
// open without another halt, and F10 over
// the source window steps a source line as gdb-multiarch's next does.
TEST_F(ProgramChangeSession, CancelledOpenDuringASessionLeavesTheProjectAndTheTarget)
{
    const U32 demoStep = NmAddress(g_DemoElf, "demo_step");
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(demoStep, 0u);
    const U32 nextPC = GdbPcAfter(g_DemoElf, mainAddr, "next");
    ASSERT_NE(nextPC, 0u) << "gdb-multiarch gave no PC";
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    auto* stack = qobject_cast<CCallStackWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK));
    auto* globals = qobject_cast<CSymbolsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_GLOBALS));
    CDisassemblyWindow* disassembly = CDisassemblyWindow::Instance();
    ASSERT_TRUE(functions && stack && globals && disassembly);
    for (CWindow* w : std::initializer_list<CWindow*>{functions, stack, globals, disassembly})
        Main->ShowWindow(w, false);
    ASSERT_TRUE(StartDebugging());
    ASSERT_EQ(SysVars::GetValueByIndex(VAR_CONNECT_MODE), I64(CM_DOWNLOAD_RESET));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (0x%1)").arg(demoStep, 0, 16)), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(demoStep); }, 10000));
    CProject* project = CProject::Instance();
    const QString dataFile = project->GetDataFilePath();
    const QDateTime dataFileTime = project->GetDataFileTime();
    const QStringList recent = Main->GetRecentPrograms();
    ASSERT_EQ(dataFile, QString::fromStdString(g_DemoElf));
    ASSERT_EQ(CDevice::Instance()->GetPC(), mainAddr);

    // What the windows show at the halt: the functions, the call stack's rows, the disassembly's row at the PC
    // under main's label, and the status bar.
    const auto frames = [stack] {
        QStringList rows;
        for (int r = 0; r < stack->GetModel()->rowCount(); ++r)
            rows << stack->GetModel()->CellText(r, CALLSTACK_COL_FUNCTION);
        return rows.join(u'|').toStdString();
    };
    const auto pcRow = [disassembly, mainAddr] {
        disassembly->CompletePendingWork();
        const int row = disassembly->GetRowOfAddr(mainAddr);
        bool label = false;
        for (int r = row - 1; r >= 0 && disassembly->GetAddrOfRow(r) == mainAddr; --r)
            label = label || disassembly->GetLines().Lines[size_t(r)].Text == QLatin1String("main");
        return row < 0 ? std::string() : (label ? "main: " : "") + disassembly->GetRowText(mainAddr).toStdString();
    };
    // Global Data's rows that show a value (those the window has painted), "name=value" each.
    const auto globalValues = [globals] {
        QStringList rows;
        CSymbolsDataModel* model = globals->GetModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString value = model->index(r, SYM_COL_VALUE).data().toString();
            if (!value.isEmpty())
                rows << model->index(r, SYM_COL_NAME).data().toString() + u'=' + value;
        }
        return rows;
    };
    QStringList globalsBefore;
    ASSERT_TRUE(apptest::WaitFor([&] { return !(globalsBefore = globalValues()).isEmpty(); }))
        << "Global Data shows no values at the halt";
    QLabel* status = CStatusBar::Instance()->GetStatusLabel();
    const int functionCount = functions->GetFuncModel()->NumItems();
    ASSERT_GT(functionCount, 10);
    ASSERT_TRUE(apptest::WaitFor([&] { return !stack->GetModel()->CellText(0, CALLSTACK_COL_FUNCTION).isEmpty(); }));
    const std::string framesBefore = frames();
    EXPECT_NE(framesBefore.find("main"), std::string::npos) << framesBefore;
    disassembly->GoToAddress(mainAddr);
    const std::string pcRowBefore = pcRow();
    EXPECT_EQ(pcRowBefore.rfind("main: ", 0), 0u) << pcRowBefore;
    ASSERT_TRUE(apptest::WaitFor([&] { return !CStatusBar::Instance()->IsRefreshPending(); }));
    const QString statusBefore = status->text();
    ASSERT_NE(statusBefore, QStringLiteral("Opening File..."));

    // What an open would start: the windows told, a reset, a download.
    class CTargetWork : public CDeviceEventListener
    {
    public:
        int Resets = 0, Writes = 0;
        bool MarkerDone = false; // a job queued once the open had returned
        void OnDeviceResetDone(U32, RESET_MODES) override { ++Resets; }
        void OnDeviceWriteMemDone(U32, U32, U8*) override { ++Writes; }
        void OnDeviceEndDownloadDone(const char*, DOWNLOAD_MODES) override { ++Writes; }
        void OnDeviceEndDownloadFailed(const char*, DOWNLOAD_MODES, int) override { ++Writes; }
        void OnDeviceGetDeviceInfoDone(const char*, U32) override { MarkerDone = true; }
        void OnDeviceGetDeviceInfoFailed(const char*) override { MarkerDone = true; }
    } work;
    work.RegisterDeviceListener();
    QStringList opened;
    int aboutToDownload = 0;
    const QMetaObject::Connection openedSeen =
        QObject::connect(Main, &CMainWindow::DataFileOpened, [&opened](const QString& path) { opened << path; });
    const QMetaObject::Connection downloadSeen =
        QObject::connect(Main, &CMainWindow::DataFileAboutToDownload, [&aboutToDownload] { ++aboutToDownload; });

    CLongWork::SetShowDelay(0);
    bool clicked = false;
    {
        const apptest::CProgressCancelClick cancel;
        ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(QStringLiteral(TAVRIN_MANYFUNCS_ELF)));
        clicked = cancel.Clicked();
    }
    CLongWork::SetShowDelay(1000);
    // A reset the open queued would end before a job queued now, and its end would start the download.
    CDevice::Instance()->GetDeviceInfoAsync("QEMU-MPS2-AN385");
    const bool markerDone = apptest::WaitFor([&] { return work.MarkerDone; }, 30000);
    work.UnregisterDeviceListener();
    QObject::disconnect(openedSeen);
    QObject::disconnect(downloadSeen);

    ASSERT_TRUE(clicked) << "the progress dialog was never shown";
    EXPECT_TRUE(markerDone) << "the device did not come round to a job queued after the open";
    EXPECT_EQ(ELFAPI_GetProgramFileName(), dataFile);
    EXPECT_EQ(opened, QStringList{dataFile});
    EXPECT_EQ(aboutToDownload, 0);
    EXPECT_EQ(work.Resets, 0);
    EXPECT_EQ(work.Writes, 0);
    EXPECT_TRUE(CDevice::Instance()->IsConnected());
    EXPECT_TRUE(DeviceHasBreakpoint(demoStep));
    EXPECT_EQ(project->GetDataFilePath().toStdString(), dataFile.toStdString());
    EXPECT_TRUE(project->GetDataFileTime() == dataFileTime);
    EXPECT_EQ(Main->GetRecentPrograms().join(u'|').toStdString(), recent.join(u'|').toStdString());
    EXPECT_EQ(Main->GetLastProgramPath().toStdString(), dataFile.toStdString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_EQ(functions->GetFuncModel()->NumItems(), functionCount);
    EXPECT_TRUE(apptest::WaitFor([&] { return frames() == framesBefore; }, 10000)) << frames();
    EXPECT_TRUE(apptest::WaitFor([&] { return pcRow() == pcRowBefore; }, 10000)) << pcRow();
    // Without a halt: Global Data reads its values for the program loaded again at once.
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            const QStringList now = globalValues();
            return std::all_of(globalsBefore.begin(), globalsBefore.end(),
                               [&now](const QString& row) { return now.contains(row); });
        },
        10000))
        << globalValues().join(u'|').toStdString() << " instead of " << globalsBefore.join(u'|').toStdString();
    EXPECT_TRUE(apptest::WaitFor([&] { return status->text() == statusBefore; }, 10000))
        << status->text().toStdString() << " instead of " << statusBefore.toStdString();

    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_TRUE(source);
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    source->GetEditor()->setFocus();
    QTest::keyClick(source->GetEditor(), Qt::Key_F10);
    EXPECT_TRUE(apptest::WaitFor(
        [&] { return CDevice::Instance()->IsHalted() && CDevice::Instance()->GetPC() == nextPC; }, 20000))
        << "PC " << std::hex << CDevice::Instance()->GetPC() << ", gdb's next " << nextPC;
    // The next test starts without it.
    ConsoleLine(QStringLiteral("Break.ClearAll ()"));
}

// The variable windows of the real main window on the demo program, without a target: selecting a global
// hands it to the commands that take the selection (data breakpoint, watch, graph, show) and the context
// menus offer those in order; the watched data window's edit row takes an expression typed into it.
#include "app_test_util.h"
#include "command_fixture.h"

#include "app/mainwindow.h"
#include "device/datacache.h"
#include "expr/exprhost.h"
#include "foundation/hostif.h"
#include "foundation/sysvars.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/breakpoints/watchpointdialog.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"
#include "gui/variables/globalswindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

using apptest::WaitFor;

enum
{
    ID_SHOW_DATA = 139,
    ID_WATCH_ADD = 225,
    ID_DATA_GRAPH_ADD = 286,
};

class DataWindowsTest : public apptest::CMainWindowSuite
{
protected:
    void SetUp() override
    {
        if (ELFAPI_GetProgramFileName() != QLatin1String(TAVRIN_FIRMWARE_DIR "/demo.elf"))
            Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"));
        ASSERT_TRUE(WaitFor(
            [] { return ELFAPI_GetProgramFileName() == QLatin1String(TAVRIN_FIRMWARE_DIR "/demo.elf"); }, 20000));
    }
    void TearDown() override { GUI_SetMenuHook(nullptr); }
    template <class T>
    static T* Shown()
    {
        T* window = Main->findChild<T*>();
        if (window)
            if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
                dock->show();
        return window;
    }
};

// The data windows over the fake probe, halted in main of the demo.
class DataWindowsPaint : public apptest::CCommandSuite
{
protected:
    // As the application starts: values of symbols are read through the device (the registration stays, as in
    // the application).
    static void SetUpTestSuite()
    {
        CCommandSuite::SetUpTestSuite();
        EXPR_RegisterServices();
    }
    void SetUp() override
    {
        CCommandSuite::SetUp();
        if (ELFAPI_GetProgramFileName() != QLatin1String(TAVRIN_FIRMWARE_DIR "/demo.elf"))
            Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"));
        ASSERT_TRUE(WaitFor(
            [] { return ELFAPI_GetProgramFileName() == QLatin1String(TAVRIN_FIRMWARE_DIR "/demo.elf"); }, 20000));
    }
};

// Every value cell in view holds a value that was read (update state 1).
bool ValuesShown(CSymbolsWindow* window)
{
    const QModelIndexList cells = window->GetVisibleItems(SYM_COL_VALUE);
    if (cells.isEmpty())
        return false;
    for (const QModelIndex& cell : cells)
        if (cell.sibling(cell.row(), 0).data(ROLE_UPDATE_STATE).toInt() != 1)
            return false;
    return true;
}

} // namespace

// A paint shows what the rows hold and never waits for the target: with the cache and the rows' values
// dropped, as a halt drops them, and the probe's reads held (a slow probe or a GDB server across a network),
// painting the Global Data window returns at once; the rows asked for their values meanwhile and show them
// once the reads go on.
TEST_F(DataWindowsPaint, PaintingNeverWaitsForTheTarget)
{
    // Character arrays (g_message) show their text, which is read as well.
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_CHAR_PTR_TEXT), 1, false);
    auto* globals = qobject_cast<CSymbolsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_GLOBALS));
    ASSERT_TRUE(globals);
    if (auto* dock = qobject_cast<QDockWidget*>(globals->parentWidget()))
        dock->show();
    SetTarget(HALTED);
    // The program's RAM, which an edit writes (the connection starts the fake target afresh).
    devtest::Fake().MapMemory(0x20000000u, 0x2000u);
    ASSERT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_message")) >= 0; }, 10000));
    globals->GetView()->scrollTo(
        globals->MapFromSource(globals->GetModel()->index(globals->FindSymbol(QStringLiteral("g_message")), 0)));
    ASSERT_TRUE(WaitFor([globals] { return ValuesShown(globals); }, 10000));
    QStringList shown;
    for (const QModelIndex& cell : globals->GetVisibleItems(SYM_COL_VALUE))
        shown << cell.sibling(cell.row(), SYM_COL_NAME).data().toString();
    ASSERT_TRUE(shown.contains(QStringLiteral("g_message"))) << shown.join(u' ').toStdString();
    devtest::Drain();

    DATACACHE_InvalidateAll();
    DATACACHE_InvalidateRegs();
    globals->InvalidateValues();
    // Memory and register reads wait until the paint is over, or until the releaser gives up on it.
    devtest::Fake().HoldCalls("Read");
    std::atomic<bool> painted{false}, gaveUp{false};
    std::thread releaser([&] {
        for (int i = 0; i < 1000 && !painted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!painted) {
            gaveUp = true;
            devtest::Fake().HoldCalls(nullptr);
        }
    });
    globals->GetView()->viewport()->repaint();
    painted = true;
    releaser.join();
    EXPECT_FALSE(gaveUp) << "the paint waited for a read of the target";
    EXPECT_FALSE(ValuesShown(globals));
    devtest::Fake().HoldCalls(nullptr);
    EXPECT_TRUE(WaitFor([globals] { return ValuesShown(globals); }, 10000));
    devtest::Drain();

    // A character array edited as text: the write takes its text along, and until the row is read again (the
    // write's completion asks for it) a paint shows no text rather than reading it.
    CSymbolsDataModel* model = globals->GetModel();
    const QModelIndex message = model->index(globals->FindSymbol(QStringLiteral("g_message")), SYM_COL_VALUE);
    ASSERT_EQ(message.sibling(message.row(), 0).data(ROLE_UPDATE_STATE).toInt(), 1);
    ASSERT_FALSE(message.data().toString().isEmpty());
    devtest::Fake().HoldCalls("Read");
    painted = false;
    gaveUp = false;
    std::thread editReleaser([&] {
        for (int i = 0; i < 1000 && !painted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!painted) {
            gaveUp = true;
            devtest::Fake().HoldCalls(nullptr);
        }
    });
    const bool written = model->setData(message, QStringLiteral("abc"), Qt::EditRole);
    // The bytes written are no longer what the cache holds.
    DATACACHE_InvalidateAll();
    globals->GetView()->viewport()->repaint();
    painted = true;
    editReleaser.join();
    EXPECT_TRUE(written) << model->LastWriteError.toStdString();
    EXPECT_FALSE(gaveUp) << "the paint read the edited text from the target";
    devtest::Fake().HoldCalls(nullptr);
    auto text = [globals, model] {
        return model->index(globals->FindSymbol(QStringLiteral("g_message")), SYM_COL_VALUE).data().toString();
    };
    EXPECT_TRUE(WaitFor([&] { return text() == QLatin1String("\"abc\""); }, 10000)) << text().toStdString();
    SysVars::ResetToDefault(PREF_SHOW_CHAR_PTR_TEXT);
}

TEST_F(DataWindowsTest, SelectedGlobalReachesTheCommandsAndItsMenu)
{
    auto* globals = Shown<CGlobalsWindow>();
    ASSERT_TRUE(globals);
    ASSERT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_counter")) >= 0; }, 10000));
    const int row = globals->FindSymbol(QStringLiteral("g_counter"));
    globals->GetView()->setCurrentIndex(globals->MapFromSource(globals->GetModel()->index(row, 0)));

    // The commands without arguments take the selected variable, its size with it where they need one.
    EXPECT_EQ(ACTION_GetArgs(ID_WATCH_ADD), QStringList{QStringLiteral("g_counter")});
    EXPECT_EQ(ACTION_GetArgs(ID_DATA_GRAPH_ADD), QStringList{QStringLiteral("g_counter")});
    EXPECT_EQ(ACTION_GetArgs(ID_SHOW_DATA), (QStringList{QStringLiteral("g_counter"), QStringLiteral("0x4")}));
    auto* breakpoints = Main->findChild<CBreakpointWindow*>();
    ASSERT_TRUE(breakpoints);
    const CWatchpoint wp = breakpoints->GetWorkingWatchpoint();
    EXPECT_EQ(wp.Symbol, QStringLiteral("g_counter"));
    EXPECT_EQ(I64(wp.Addr), ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
    EXPECT_EQ(wp.State, int(BP_STATE_OFF));

    const QStringList menu = apptest::ContextMenuEntries(globals);
    const QStringList head{QStringLiteral("actionBPSetWP"),       QStringLiteral("actionWatchAdd"),
                           QStringLiteral("actionDataGraphAdd"),  QStringLiteral("-"),
                           QStringLiteral("actionShowSource"),    QStringLiteral("actionShowData"),
                           QStringLiteral("actionShowMemoryMap"), QStringLiteral("-")};
    EXPECT_EQ(menu.mid(0, head.size()).join(QLatin1Char(' ')).toStdString(), head.join(QLatin1Char(' ')).toStdString());
    // Without a current row only the window's own entries are left.
    globals->GetView()->setCurrentIndex(QModelIndex());
    EXPECT_FALSE(apptest::ContextMenuEntries(globals).contains(QStringLiteral("actionBPSetWP")));
}

// Two objects of one type expanded in Global Data (g_origin and g_shapes[1].origin) and two of one union in
// Watched Data (g_shapes[1].u and g_shapes[2].u): every member row's Watch, Set Data Breakpoint and Graph, chosen
// from the row's context menu and with their keys, take that row's own expression, not the same member of the
// other object; a member row's drag carries it too.
TEST_F(DataWindowsTest, EachMemberRowsCommandsTakeItsOwnExpression)
{
    enum
    {
        ID_WINDOW_ADD = 93,
    };
    auto* globals = Shown<CGlobalsWindow>();
    auto* watches = Shown<CWatchWindow>();
    auto* graph = Shown<CDataGraphWindow>();
    ASSERT_TRUE(globals && watches && graph);
    watches->Clear();
    graph->Clear();
    ASSERT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_shapes")) >= 0; }, 10000));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Main->windowHandle(), key, mods);
    };
    // The child row of that name, its parent expanded with the Right key first.
    const auto child = [&](CSymbolsWindow* w, const QModelIndex& parent, const QString& name) {
        if (!w->GetView()->isExpanded(w->MapFromSource(parent))) {
            apptest::ClickRow(w, parent);
            press(Qt::Key_Right);
            EXPECT_TRUE(WaitFor([&] { return w->GetView()->isExpanded(w->MapFromSource(parent)); }))
                << parent.data().toString().toStdString();
        }
        const QAbstractItemModel* m = parent.model();
        for (int row = 0; row < m->rowCount(parent); ++row)
            if (m->index(row, 0, parent).data().toString() == name)
                return m->index(row, 0, parent);
        ADD_FAILURE() << "no row " << name.toStdString() << " under " << parent.data().toString().toStdString();
        return QModelIndex();
    };
    CSymbolsDataModel* gm = globals->GetModel();
    const QModelIndex origin = gm->index(globals->FindSymbol(QStringLiteral("g_origin")), 0);
    const QModelIndex shapes = gm->index(globals->FindSymbol(QStringLiteral("g_shapes")), 0);
    // g_origin is expanded first: its members were the ones the commands found for the other object's.
    const QModelIndex originX = child(globals, origin, QStringLiteral("x"));
    const QModelIndex shapeOrigin =
        child(globals, child(globals, shapes, QStringLiteral("[1]")), QStringLiteral("origin"));
    const QModelIndex shapeX = child(globals, shapeOrigin, QStringLiteral("x"));
    const QModelIndex shapeY = child(globals, shapeOrigin, QStringLiteral("y"));

    for (const char* text : {"g_shapes[2].u", "g_shapes[1].u"})
        ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), QString::fromLatin1(text));
    CWatchDataModel* wm = watches->GetWatchModel();
    ASSERT_TRUE(WaitFor([wm] { return wm->NumExpressions() == 2; }));
    const QModelIndex radius2 = child(watches, wm->index(0, 0), QStringLiteral("radius"));
    const QModelIndex radius1 = child(watches, wm->index(1, 0), QStringLiteral("radius"));

    // Each command, as the row's menu entry or as its key: what it took from the selected row.
    QString dialogExpr;
    GUI_SetDialogHook([&dialogExpr](QDialog* d) {
        if (auto* dialog = qobject_cast<CWatchpointDialog*>(d))
            dialogExpr = dialog->comboBoxExpression->currentText();
        d->reject();
        return d->result();
    });
    struct COMMAND
    {
        const char* Action;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        std::function<QString()> Taken;
    };
    const COMMAND commands[] = {
        {"actionWatchAdd", Qt::Key_W, Qt::ControlModifier,
         [wm] { return wm->GetExpressionText(wm->NumExpressions() - 1); }},
        {"actionBPSetWP", Qt::Key_F9, Qt::NoModifier, [&dialogExpr] { return dialogExpr; }},
        {"actionDataGraphAdd", Qt::Key_G, Qt::ControlModifier,
         [graph] { return graph->GetExpressionTexts().value(0); }},
    };
    const struct
    {
        CSymbolsWindow* Window;
        QModelIndex Row;
        const char* Expression;
    } rows[] = {
        {globals, shapeX, "g_shapes[1].origin.x"},  {globals, shapeY, "g_shapes[1].origin.y"},
        {globals, originX, "g_origin.x"},           {watches, radius1, "g_shapes[1].u.radius"},
        {watches, radius2, "g_shapes[2].u.radius"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Expression);
        ASSERT_TRUE(r.Row.isValid());
        for (const COMMAND& c : commands) {
            // Watched Data has no Watch of its own rows.
            if (r.Window == watches && QLatin1String(c.Action) == QLatin1String("actionWatchAdd"))
                continue;
            for (const bool byKey : {false, true}) {
                SCOPED_TRACE(std::string(c.Action) + (byKey ? " by its key" : " from the menu"));
                dialogExpr.clear();
                graph->Clear();
                apptest::ClickRow(r.Window, r.Row);
                if (byKey) {
                    press(c.Key, c.Mods);
                } else {
                    GUI_SetMenuHook([&c](QMenu* menu, const QPoint&) -> QAction* {
                        for (QAction* a : menu->actions())
                            if (a->isVisible() && a->objectName() == QLatin1String(c.Action))
                                return a;
                        return nullptr;
                    });
                    apptest::ClickRow(r.Window, r.Row, Qt::RightButton);
                    GUI_SetMenuHook(nullptr);
                }
                EXPECT_TRUE(WaitFor([&] { return c.Taken() == QLatin1String(r.Expression); }))
                    << "took " << c.Taken().toStdString();
            }
        }
        std::unique_ptr<QDrag> drag(r.Window->StartItemDrag(r.Window->MapFromSource(r.Row)));
        ASSERT_TRUE(drag && drag->mimeData());
        EXPECT_EQ(drag->mimeData()->text(), QLatin1String(r.Expression));
    }
    GUI_SetDialogHook(nullptr);
    watches->Clear();
    graph->Clear();
}

TEST_F(DataWindowsTest, WatchEditRowTakesTypedExpressions)
{
    auto* watches = Shown<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    CWatchDataModel* model = watches->GetWatchModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    CTreeView* view = watches->GetView();
    // Types a text into a row's first cell and commits it with Return, as a user does.
    auto type = [&](int row, const QString& text) {
        return apptest::TypeIntoCell(view, watches->MapFromSource(model->index(row, 0)), text);
    };
    ASSERT_EQ(model->rowCount(), 1);
    ASSERT_TRUE(model->IsEditRow(model->index(0, 0)));
    EXPECT_FALSE(watches->IsEmpty());

    ASSERT_TRUE(type(0, QStringLiteral("g_origin.y")));
    ASSERT_TRUE(WaitFor([model] { return model->NumExpressions() == 1; }));
    const CSymbol* s = model->GetTopSymbol(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(model->index(0, SYM_COL_NAME).data().toString(), QStringLiteral("g_origin.y"));
    EXPECT_FALSE(model->index(0, SYM_COL_TYPE).data().toString().isEmpty());
    EXPECT_EQ(s->GetAddr(), ELFAPI_GetAddrOfText(QStringLiteral("g_origin")) + 4);
    // The edit row stays last and empty, ready for the next expression.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(model->IsEditRow(model->index(1, 0)));
    EXPECT_TRUE(model->index(1, 0).data().toString().isEmpty());

    ASSERT_TRUE(type(1, QStringLiteral("g_counter")));
    ASSERT_TRUE(WaitFor([model] { return model->NumExpressions() == 2; }));
    // An expression edited in its row is replaced; the new one goes to the end.
    ASSERT_TRUE(type(0, QStringLiteral("g_table[2]")));
    ASSERT_TRUE(WaitFor([model] { return model->GetExpressionText(1) == QLatin1String("g_table[2]"); }));
    EXPECT_EQ(model->GetExpressionText(0), QStringLiteral("g_counter"));
    EXPECT_EQ(model->NumExpressions(), 2);
    // An empty text adds nothing.
    ASSERT_TRUE(type(2, QString()));
    apptest::Wait(50);
    EXPECT_EQ(model->NumExpressions(), 2);

    // A watched row's menu: remove it, its data breakpoint, the graph and the show commands.
    view->setCurrentIndex(watches->MapFromSource(model->index(0, 0)));
    const QStringList menu = apptest::ContextMenuEntries(watches);
    const QStringList head{QStringLiteral("actionSymRemove"),    QStringLiteral("actionBPSetWP"),
                           QStringLiteral("actionDataGraphAdd"), QStringLiteral("-"),
                           QStringLiteral("actionShowSource"),   QStringLiteral("actionShowData")};
    EXPECT_EQ(menu.mid(0, head.size()).join(QLatin1Char(' ')).toStdString(), head.join(QLatin1Char(' ')).toStdString());
    watches->Clear();
}

// A watched expression that gives no value shows why in its value cell, as the evaluator says it, and no place, size
// or type; a watch added (typed into the edit row) leaves the rows expanded as they were.
TEST_F(DataWindowsTest, WatchRowsShowWhyTheyHaveNoValueAndAddingOneKeepsTheOthersExpanded)
{
    auto* watches = Shown<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    CWatchDataModel* model = watches->GetWatchModel();
    CTreeView* view = watches->GetView();
    const auto type = [&](const QString& text) {
        const int before = model->NumExpressions();
        return apptest::TypeIntoCell(view, watches->MapFromSource(model->index(before, 0)), text) &&
               WaitFor([&] { return model->NumExpressions() == before + 1; });
    };
    const struct
    {
        const char* Expression;
        const char* Shown;
    } failing[] = {
        {"no_such_name", "unknown symbol: no_such_name"}, // a name the program lacks
        {"(unsigned char)g_counter", "syntax error"},     // a cast of two words, which the evaluator refuses
        {"g_origin + 1", "Error evaluating operator + : left operand has invalid type \"struct Point\""},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.Expression);
        ASSERT_TRUE(type(QLatin1String(f.Expression)));
        const int row = model->NumExpressions() - 1;
        EXPECT_EQ(model->index(row, SYM_COL_NAME).data().toString(), QLatin1String(f.Expression));
        EXPECT_EQ(model->index(row, SYM_COL_VALUE).data().toString(), QLatin1String(f.Shown));
        for (const int column : {SYM_COL_LOCATION, SYM_COL_SIZE, SYM_COL_TYPE})
            EXPECT_EQ(model->index(row, column).data().toString(), QString()) << column;
    }

    // g_origin expanded (its row current, "+"), then one more watch typed.
    ASSERT_TRUE(type(QStringLiteral("g_origin")));
    const int origin = model->NumExpressions() - 1;
    view->setCurrentIndex(watches->MapFromSource(model->index(origin, 0)));
    QTest::keyClick(view->viewport(), Qt::Key_Plus);
    ASSERT_TRUE(view->isExpanded(watches->MapFromSource(model->index(origin, 0))));
    ASSERT_TRUE(type(QStringLiteral("g_counter")));
    EXPECT_TRUE(view->isExpanded(watches->MapFromSource(model->index(origin, 0))));
    EXPECT_EQ(model->rowCount(model->index(origin, 0)), 2);
    watches->Clear();
}

// The Global Data window reads the program's globals only while it is open: a program opened while the window
// is closed is listed once the window opens.
TEST_F(DataWindowsTest, ClosedGlobalsWindowIsFilledWhenOpened)
{
    auto* globals = Shown<CGlobalsWindow>();
    ASSERT_TRUE(globals);
    ASSERT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_counter")) >= 0; }, 10000));
    auto* dock = qobject_cast<QDockWidget*>(globals->parentWidget());
    ASSERT_TRUE(dock);
    dock->hide();
    ASSERT_TRUE(WaitFor([globals] { return !globals->IsOpen(); }));
    Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"));
    EXPECT_EQ(globals->GetModel()->NumSymbols(), 0) << "read while closed";
    dock->show();
    EXPECT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_counter")) >= 0; }, 10000));
}

// The watched expressions are the user's own work: the window's Clear (its menu entry and Alt+Del) asks first,
// and a No keeps every row.
TEST_F(DataWindowsTest, WatchClearAsksFirst)
{
    auto* watches = Shown<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    CWatchDataModel* model = watches->GetWatchModel();
    for (const char* text : {"g_counter", "g_origin.y"})
        ACTION_Perform(ID_WATCH_ADD, QString::fromLatin1(text));
    ASSERT_TRUE(WaitFor([model] { return model->NumExpressions() == 2; }));
    ASSERT_TRUE(watches->actionWinClear->isEnabled());

    int answer = 0;
    QStringList seen;
    apptest::AnswerDialogs(&answer, &seen, true);
    watches->actionWinClear->trigger();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("Clear Watched Data? "))) << seen[0].toStdString();
    EXPECT_EQ(model->NumExpressions(), 2) << "answered No";

    // Yes, with the key the menu shows for Clear, given in the list.
    answer = 1;
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    watches->GetView()->setFocus();
    ASSERT_TRUE(WaitFor([watches] { return watches->GetView()->hasFocus(); }));
    QTest::keyClick(watches->GetView(), Qt::Key_Delete, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([model] { return model->NumExpressions() == 0; }));
    EXPECT_EQ(seen.size(), 2);
    GUI_SetDialogHook(nullptr);
}

// The data graph's Setup list: a text typed into the edit row that cannot be graphed (a character array) is
// refused with its reason in the console, once; an expression edited in its row that cannot be graphed keeps
// the old expression; one that can replaces it. Window.Add and Window.Insert fail (-1) on a refusal.
TEST_F(DataWindowsTest, DataGraphRefusalsAreToldAndAnEditKeepsTheOldExpression)
{
    enum
    {
        ID_WINDOW_ADD = 93,
        ID_WINDOW_INSERT = 94,
    };
    auto* graph = Shown<CDataGraphWindow>();
    ASSERT_TRUE(graph);
    graph->Clear();
    CDataGraphSetupDataModel* model = graph->SetupModel();
    CTreeView* view = graph->SetupView();
    auto type = [&](int row, const QString& text) {
        return apptest::TypeIntoCell(view, graph->MapFromSource(model->index(row, 0)), text);
    };
    // The console window's lines with the refusal, each in the error colour.
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_TRUE(console);
    const QString refused = QStringLiteral("Warning (4089): expression \"g_message\" cannot be graphed");
    auto told = [&] {
        int n = 0;
        const QTextDocument* document = console->GetOutputView()->document();
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(refused)) {
                ++n;
                const QTextCharFormat format = b.begin().fragment().charFormat();
                EXPECT_EQ(format.foreground().color().rgba(), HOST_GetLogErrorColor());
            }
        return n;
    };
    console->Clear();
    ASSERT_TRUE(type(0, QStringLiteral("g_message")));
    EXPECT_EQ(graph->GetExpressionCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return told() >= 1; })) << console->GetLines().join(u'|').toStdString();
    EXPECT_EQ(told(), 1);
    ASSERT_TRUE(type(0, QStringLiteral("g_counter")));
    ASSERT_TRUE(WaitFor([graph] { return graph->GetExpressionCount() == 1; }));
    console->Clear();
    ASSERT_TRUE(type(0, QStringLiteral("g_message")));
    EXPECT_TRUE(WaitFor([&] { return told() >= 1; })) << console->GetLines().join(u'|').toStdString();
    EXPECT_EQ(told(), 1);
    ASSERT_EQ(graph->GetExpressionCount(), 1);
    EXPECT_EQ(graph->GetExpressionTexts(), QStringList{QStringLiteral("g_counter")});
    EXPECT_EQ(graph->Graph()->GetGraphCount(), 1);
    // The editor commits when the event loop runs.
    ASSERT_TRUE(type(0, QStringLiteral("g_ticks")));
    EXPECT_TRUE(WaitFor([graph] { return graph->GetExpressionTexts() == QStringList{QStringLiteral("g_ticks")}; }))
        << graph->GetExpressionTexts().join(u',').toStdString();
    // Dropped onto the list, as a variable dragged from a source or variable window: refused once with its
    // reason, or added once.
    auto drop = [&](const QString& text) {
        QWidget* viewport = view->viewport();
        QMimeData mime;
        mime.setText(text);
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    };
    console->Clear();
    ASSERT_TRUE(drop(QStringLiteral("g_message")));
    EXPECT_TRUE(WaitFor([&] { return told() >= 1; })) << console->GetLines().join(u'|').toStdString();
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(graph->GetExpressionTexts(), QStringList{QStringLiteral("g_ticks")});
    ASSERT_TRUE(drop(QStringLiteral("g_origin.y")));
    EXPECT_EQ(graph->GetExpressionTexts(), (QStringList{QStringLiteral("g_ticks"), QStringLiteral("g_origin.y")}));
    graph->RemoveItem(QStringLiteral("g_origin.y"));
    console->Clear();
    EXPECT_EQ(ACTION_Perform(ID_WINDOW_INSERT, QStringLiteral("Data Graph"), QStringLiteral("g_message"),
                             QStringLiteral("g_ticks")),
              -1);
    EXPECT_TRUE(WaitFor([&] { return told() >= 1; })) << console->GetLines().join(u'|').toStdString();
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(graph->GetExpressionTexts(), QStringList{QStringLiteral("g_ticks")});
    EXPECT_EQ(ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Data Graph"), QStringLiteral("g_message")), -1);
    EXPECT_EQ(ACTION_Perform(ID_WINDOW_ADD, QStringLiteral("Data Graph"), QStringLiteral("g_counter")), 0);
    EXPECT_EQ(graph->GetExpressionTexts(), (QStringList{QStringLiteral("g_ticks"), QStringLiteral("g_counter")}));
    graph->Clear();
}

// Window.Add, Window.Insert and Window.Remove reach the named window's own item operations: the watched data
// window puts an inserted expression in the place of the one named after it; the data graph, whose list has no
// places, adds it at the end.
TEST_F(DataWindowsTest, WindowItemCommandsReachTheWindowsOwnOperations)
{
    auto* watches = Shown<CWatchWindow>();
    auto* graph = Main->findChild<CDataGraphWindow*>();
    ASSERT_TRUE(watches && graph);
    watches->Clear();
    graph->Clear();
    enum
    {
        ID_WINDOW_ADD = 93,
        ID_WINDOW_INSERT = 94,
        ID_WINDOW_REMOVE = 95,
    };
    const auto watched = [watches] {
        QStringList texts;
        for (int i = 0; i < watches->GetWatchModel()->NumExpressions(); ++i)
            texts << watches->GetWatchModel()->GetExpressionText(i);
        return texts.join(QLatin1Char(' '));
    };
    const struct
    {
        int Id;
        CWindow* Window;
        QStringList Args;
        const char* Watched;
        const char* Graphed;
    } steps[] = {
        {ID_WINDOW_ADD, watches, {"g_counter"}, "g_counter", ""},
        {ID_WINDOW_ADD, watches, {"g_ticks"}, "g_counter g_ticks", ""},
        {ID_WINDOW_INSERT, watches, {"g_origin.y", "g_ticks"}, "g_counter g_origin.y", ""},
        {ID_WINDOW_REMOVE, watches, {"g_counter"}, "g_origin.y", ""},
        {ID_WINDOW_ADD, graph, {"g_counter"}, "g_origin.y", "g_counter"},
        {ID_WINDOW_INSERT, graph, {"g_ticks", "g_counter"}, "g_origin.y", "g_counter g_ticks"},
        {ID_WINDOW_REMOVE, graph, {"g_counter"}, "g_origin.y", "g_ticks"},
    };
    for (const auto& step : steps) {
        const QStringList args = QStringList{step.Window->GetName()} + step.Args;
        SCOPED_TRACE(ACTION_GetCommandName(step.Id).toStdString() + " " + args.join(u',').toStdString());
        EXPECT_EQ(apptest::RunCommand(step.Id, args).Text, QString());
        EXPECT_EQ(watched(), QLatin1String(step.Watched));
        EXPECT_EQ(graph->GetExpressionTexts().join(QLatin1Char(' ')), QLatin1String(step.Graphed));
    }
    watches->Clear();
    graph->Clear();
}

// The Name column of the variable windows carries the kind letter of a row: a function's always, the other
// kinds' ("g" for a global) while symbol icons are switched on. The Access column (C++ access specifiers) is
// shown for C++ programs only.
TEST_F(DataWindowsTest, KindLettersAndTheAccessColumnOfCppPrograms)
{
    auto* globals = Shown<CGlobalsWindow>();
    auto* watches = Shown<CWatchWindow>();
    ASSERT_TRUE(globals && watches);
    ASSERT_TRUE(WaitFor([globals] { return globals->FindSymbol(QStringLiteral("g_counter")) >= 0; }, 10000));
    watches->Clear();
    watches->AddItem(QStringLiteral("main"));
    auto icon = [](CSymbolsWindow* w, int row) {
        return w->GetModel()->index(row, SYM_COL_NAME).data(Qt::DecorationRole).value<QPixmap>();
    };
    const int counter = globals->FindSymbol(QStringLiteral("g_counter"));
    for (const bool on : {false, true}) {
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_SYMBOL_ICONS), on ? 1 : 0, false);
        EXPECT_EQ(!icon(globals, counter).isNull(), on);
        EXPECT_FALSE(icon(watches, 0).isNull()) << "a function's letter shows always";
    }
    SysVars::ResetToDefault(PREF_SHOW_SYMBOL_ICONS);
    watches->Clear();

    EXPECT_TRUE(globals->GetView()->isColumnHidden(SYM_COL_ACCESS));
    Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/cpp-dwarf5.elf"));
    ASSERT_TRUE(WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QLatin1String(TAVRIN_FIRMWARE_DIR "/cpp-dwarf5.elf"); }, 20000));
    EXPECT_FALSE(globals->GetView()->isColumnHidden(SYM_COL_ACCESS));
    EXPECT_FALSE(watches->GetView()->isColumnHidden(SYM_COL_ACCESS));
    Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"));
    ASSERT_TRUE(
        WaitFor([] { return ELFAPI_GetProgramFileName() == QLatin1String(TAVRIN_FIRMWARE_DIR "/demo.elf"); }, 20000));
    EXPECT_TRUE(globals->GetView()->isColumnHidden(SYM_COL_ACCESS));
}

// The plugin window's lists and text commands, and the "OS" window filled by an awareness script over a double
// of target memory and by a native plugin: rows, the running task, the state colours by pixel, the task
// search, and list services a plugin calls from a thread of its own.
#include "../host/rtos_doubles.h"
#include "fake_fixture.h"

#include "device/device.h"
#include "foundation/hostif.h"
#include "foundation/sysvars.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"
#include "rtos/engine/escontext.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "rtos/oswindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// The window over a fake target that the device attached to and reported halted: the window updates there.
class OSWindowTest : public devtest::DeviceFake
{
protected:
    void SetUp() override
    {
        // The process never starts the application, whose start sets the preferences to their defaults; a
        // time limit of 0 ms would stop scripts whenever a run reaches a clock check a millisecond late.
        SysVars::ResetAll();
        DeviceFake::SetUp();
        ConnectOk(CM_ATTACH_HALT);
        devtest::Drain();
        window = new COSWindow(nullptr);
        window->show();
    }
    void TearDown() override
    {
        CJavaScriptManager::Instance()->UnloadAll();
        OSPlugin::Unload(1);
        delete window;
        DeviceFake::TearDown();
    }
    int Load(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("os.js"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        return RTOS_LoadScript(path);
    }
    CPluginDataModel* Tasks() { return window->GetModel(QStringLiteral("Task List")); }
    QString Cell(int row, int column) { return Tasks()->GetCellText(row, column); }
    QImage Icon(int row, int column)
    {
        return Tasks()->data(Tasks()->index(row, column), Qt::DecorationRole).value<QPixmap>().toImage();
    }

    QTemporaryDir dir;
    COSWindow* window = nullptr;
    rtostest::CLogLines log;
};

// Other parts reach the task window's slots by signature, and the meta-call dispatcher by their place in this
// order; a slot missing, renamed or moved is another method.
TEST_F(OSWindowTest, SlotsInDeclarationOrder)
{
    QStringList methods;
    const QMetaObject& mo = COSWindow::staticMetaObject;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        methods.append(QString::fromLatin1(mo.method(i).methodSignature()));
    EXPECT_EQ(methods, QStringList({"OnDeviceStepped(U32)", "OnDeviceHaltDone(U32,HALT_REASONS)",
                                    "OnItemActivated(QObject*,QModelIndex)", "OnContextMenuRequested(QPoint)",
                                    "OnMenuActionTriggered(QAction*)", "OnActionEditTriggered()",
                                    "OnActionRefreshTriggered()", "OnActionReloadTriggered()"}));
}

// The table model's operations: row and column bounds, cells of rows added before and after a column, the
// text commands by name in any case, numeric columns in the value font, the roles a view reads.
TEST_F(OSWindowTest, PluginListsTakeCommandsAndKeepTheirShape)
{
    EXPECT_EQ(window->AddRow(), -1) << "no list yet";
    EXPECT_EQ(window->GetColumnIndex(QStringLiteral("A")), -1);
    ASSERT_EQ(window->CreateListView(QStringLiteral("Timers"), false), 0);
    CPluginDataModel* model = window->GetModel(QStringLiteral("Timers"));
    ASSERT_TRUE(model);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(window->CreateListView(QStringLiteral("Timers"), false), -1) << "the name is taken";
    EXPECT_EQ(window->GetListViewCount(), 1);
    EXPECT_FALSE(window->IsListViewVisible(QStringLiteral("Timers"))) << "a new list starts hidden";

    // A row before any column has no cells; the column gives it an empty one, a later row a blank.
    EXPECT_EQ(window->ExecCommand(QStringLiteral("addrow")), 0);
    EXPECT_EQ(window->ExecCommand(QStringLiteral("ADDCOLUMN"), QStringLiteral("Name")), 0);
    EXPECT_EQ(window->ExecCommand(QStringLiteral("AddRow")), 0);
    EXPECT_EQ(window->ExecCommand(QStringLiteral("AddRows")), -1) << "not a command";
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->GetCellText(0, 0), QString());
    EXPECT_EQ(model->GetCellText(1, 0), QStringLiteral(" "));
    window->ExecCommand(QStringLiteral("AddColumn"), QStringLiteral("Ticks"));
    // The new column and the one before it are 110 pixels wide.
    QHeaderView* header = window->GetListView(QStringLiteral("Timers"))->header();
    EXPECT_EQ(header->sectionSize(0), 110);
    EXPECT_EQ(header->sectionSize(1), 110);

    // Cells outside the table: -1 and no notification.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(window->SetValue(2, 0, QStringLiteral("x")), -1);
    EXPECT_EQ(window->SetValue(0, -1, QStringLiteral("x")), -1);
    EXPECT_EQ(window->SetIcon(0, 2, QStringLiteral("cross-script.png")), -1);
    EXPECT_EQ(changed.count(), 0);
    window->ExecCommand(QStringLiteral("SetValue"), 1, 1, QStringLiteral("42"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(window->GetCellText(1, 1), QStringLiteral("42"));
    EXPECT_EQ(window->GetCellText(7, 1), QString());
    window->ExecCommand(QStringLiteral("seticon"), 1, 0, QStringLiteral("cross-script.png"));
    EXPECT_FALSE(window->GetCellIcon(1, 0).isNull());
    EXPECT_TRUE(window->GetCellIcon(0, 0).isNull());

    // Numeric columns take the value font; the header its own font and height; the current row is highlighted.
    EXPECT_EQ(window->SetSortByNumber(QStringLiteral("Ticks"), true), 0);
    EXPECT_EQ(model->data(model->index(1, 1), Qt::FontRole).value<QFont>(), GUI_GetFont(FONT_ITEM_VALUE));
    EXPECT_EQ(model->data(model->index(1, 0), Qt::FontRole).value<QFont>(), GUI_GetFont(FONT_ITEM_NAME));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>(), GUI_GetFont(FONT_TABLE_HEADER));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize().height(),
              GUI_GetFontLineHeight(FONT_ITEM_NAME) + 7);
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(model->setData(model->index(1, 1), QStringLiteral("7")));
    EXPECT_EQ(window->ExecCommand(QStringLiteral("SetSelectedRow"), 1), 0);
    EXPECT_TRUE(model->data(model->index(1, 1), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model->data(model->index(0, 1), Qt::BackgroundRole).isValid());
    // The item fonts set the row height of every list.
    QFont font = GUI_GetFont(FONT_ITEM_VALUE);
    window->SetFont(FONT_ITEM_VALUE, font);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::SizeHintRole).toSize().height(),
              std::max(GUI_GetFontLineHeight(FONT_ITEM_NAME), GUI_GetFontLineHeight(FONT_ITEM_VALUE)) + 3);
    QSignalSpy refreshed(model, &QAbstractItemModel::dataChanged);
    model->RefreshAll();
    ASSERT_EQ(refreshed.count(), 1);
    EXPECT_EQ(refreshed.first().at(0).toModelIndex(), model->index(0, 0));
    EXPECT_EQ(refreshed.first().at(1).toModelIndex(), model->index(1, 1));

    // Removing: a column keeps the other cells in place; all columns take the rows with them.
    EXPECT_EQ(window->RemoveColumn(2), -1);
    window->ExecCommand(QStringLiteral("RemoveColumn"), 0);
    EXPECT_EQ(window->GetColumnCount(), 1);
    EXPECT_EQ(window->GetCellText(1, 0), QStringLiteral("42"));
    window->ExecCommand(QStringLiteral("RemoveRow"), 0);
    EXPECT_EQ(window->GetRowCount(), 1);
    EXPECT_EQ(window->RemoveAllColumns(), 0);
    EXPECT_EQ(window->GetRowCount(), 0);

    // The user value goes to a native plugin's update; "Showing" remembers the visible lists.
    window->SetUserValue(5);
    EXPECT_EQ(window->GetUserValue(), 5);
    window->CreateListView(QStringLiteral("Queues"), false);
    const int key = window->GetStateKeyId(QStringLiteral("Showing"));
    EXPECT_EQ(window->GetStateValueText(key), QStringLiteral("\"\""));
    EXPECT_TRUE(window->SetStateValue(QStringLiteral("Showing"), QStringLiteral("\"Timers;;Nothing\"")));
    EXPECT_TRUE(window->IsListViewVisible(QStringLiteral("Timers")));
    EXPECT_FALSE(window->IsListViewVisible(QStringLiteral("Queues")));
    EXPECT_EQ(window->GetStateValueText(key), QStringLiteral("\"Timers\""));
}

TEST_F(OSWindowTest, ScriptRowsRunningTaskAndStateColours)
{
    ASSERT_EQ(Load("function getOSName() { return 'Tiny'; }\n"
                   "var refs = [5, 7, 0];\n"
                   "function update() {\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name', 'State', 'Priority');\n"
                   "  Threads.add(1, 'a', 'Ready', 1, refs[0]);\n"
                   "  Threads.add(2, 'b', 'Executing', 2, refs[1]);\n"
                   "  Threads.add(3, 'c', 'Waiting for an event', 3, refs[2]);\n"
                   "  Threads.add(4, 'd', 'Suspended', 4, 9);\n"
                   "}\n"),
              0);
    EXPECT_EQ(window->GetName(), QStringLiteral("Tiny"));
    window->UpdateContent(true);
    ASSERT_TRUE(Tasks());
    ASSERT_EQ(Tasks()->rowCount(), 4);
    EXPECT_EQ(Cell(2, 2), QStringLiteral("Waiting for an event"));
    // The lowest row without saved registers runs, whatever its state says.
    EXPECT_EQ(window->GetRunningRow(), 2);
    const int expected[] = {OS_STATE_READY, OS_STATE_RUNNING, OS_STATE_WAITING, OS_STATE_OTHER};
    for (int row = 0; row < 4; ++row) {
        const QImage image = Icon(row, 2);
        ASSERT_FALSE(image.isNull()) << row;
        EXPECT_EQ(QColor(image.pixel(8, 8)).rgb(), COSWindow::StateColor(expected[row]).rgb()) << row;
    }
    EXPECT_EQ(COSWindow::StateColor(OS_STATE_WAITING), QColor(255, 170, 170));
    // The update began with an empty list, which hid the lists; its rows show.
    EXPECT_TRUE(window->GetFirstListView()->isVisible());
    // The longest state text stays whole beside its swatch in the column the script's columns began at.
    CTreeView* view = window->GetFirstListView();
    const QModelIndex waiting = Tasks()->index(2, 2);
    const QFontMetrics metrics(waiting.data(Qt::FontRole).value<QFont>());
    EXPECT_GE(view->visualRect(waiting).width(), metrics.horizontalAdvance(Cell(2, 2)) + Icon(2, 2).width() +
                                                     2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin))
        << view->columnWidth(2);
    // The row whose registers are shown carries a triangle of its state colour in its first column (the
    // square swatch would colour (11, 3), the triangle leaves it clear); the other rows none.
    ASSERT_EQ(window->GetSelectedRow(), 2);
    EXPECT_EQ(QColor(Icon(2, 0).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_WAITING).rgb());
    EXPECT_EQ(qAlpha(Icon(2, 0).pixel(11, 3)), 0);
    EXPECT_TRUE(Icon(1, 0).isNull());
    // A name that is absent is told apart from row 0.
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("a")), 0);
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("zz")), -1);

    // Without register references the state text names the running task.
    CJavaScriptManager::Instance()->Execute(0, QStringLiteral("refs = [5, 7, 8];\n"));
    window->UpdateContent(true);
    EXPECT_EQ(window->GetRunningRow(), 1);
    // The marker follows the selection; the row it leaves keeps no trace of it.
    EXPECT_EQ(QColor(Icon(1, 0).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_RUNNING).rgb());
    EXPECT_TRUE(Icon(2, 0).isNull());
    window->ActivateTaskRow(3);
    EXPECT_EQ(QColor(Icon(3, 0).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_OTHER).rgb());
    EXPECT_TRUE(Icon(1, 0).isNull());
}

TEST_F(OSWindowTest, CellsBeyondTheColumnsAreDroppedAndNothingWithoutAScript)
{
    window->UpdateContent(true);
    EXPECT_FALSE(Tasks());
    ASSERT_EQ(Load("function update() {\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name');\n"
                   "  Threads.add(1, 'a', 'x', 'y', 'z', undefined);\n"
                   "}\n"),
              0);
    window->UpdateContent(true);
    ASSERT_EQ(Tasks()->rowCount(), 1);
    EXPECT_EQ(Tasks()->columnCount(), 2);
    EXPECT_EQ(Cell(0, 1), QStringLiteral("a"));
    RTOS_Unload();
    EXPECT_TRUE(!Tasks() || Tasks()->rowCount() == 0);
}

TEST_F(OSWindowTest, TaskInfoAndActivationWithoutAHaltedTarget)
{
    ASSERT_EQ(Load("var asked = [];\n"
                   "function update() {\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name', 'State');\n"
                   "  Threads.add('1f', 'a', 'Running', 0);\n"
                   "  Threads.add('zz', 'b', 'Waiting', 40);\n"
                   "  Threads.add('3', 'c', 'Ready', 80);\n"
                   "}\n"
                   "function getregs(ref) {\n"
                   "  asked.push(ref);\n"
                   "  var r = [];\n"
                   "  for (var i = 0; i < 20; i++) r.push(ref + i);\n"
                   "  return r;\n"
                   "}\n"),
              0);
    int hooked = 0;
    window->UpdateContent(true);
    // The task list's model stays consistent while updates rebuild the rows.
    QAbstractItemModelTester tester(Tasks(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    RTOS_SetTaskContextHook([&](const QList<U64>&, const QList<U8>&) { ++hooked; });
    window->UpdateContent(true);
    ASSERT_EQ(window->GetRunningRow(), 0);
    // An ID of hexadecimal digits is the handle; any other text gives row + 1.
    EXPECT_EQ(window->GetTaskInfo(0).handle, 0x1fu);
    EXPECT_EQ(window->GetTaskInfo(1).handle, 2u);
    EXPECT_EQ(window->GetTaskInfo(1).regRef, 40u);
    EXPECT_EQ(window->GetTaskInfo(2).state, QStringLiteral("Ready"));
    EXPECT_TRUE(window->IsCpuContextSelected());
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(devtest::WaitFor([this] { return !dev->IsHalted(); }));

    // The registers are fetched, but a target that is not halted keeps the CPU's context; a list longer than
    // the core's registers is cut and said so. Return on a row activates it as a double click does.
    CTreeView* view = window->GetFirstListView();
    ASSERT_TRUE(view);
    view->setCurrentIndex(Tasks()->index(2, 0));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_EQ(window->GetSelectedRow(), 2);
    EXPECT_FALSE(window->IsCpuContextSelected());
    EXPECT_EQ(window->GetActiveTaskHandle(), 0u);
    EXPECT_EQ(hooked, 0);
    EXPECT_TRUE(log.Has(QStringLiteral("holds 20 values")));
    // The running row is the CPU's context: nothing is asked of the script.
    window->OnItemActivated(view, Tasks()->index(0, 1));
    EXPECT_TRUE(window->IsCpuContextSelected());
    EXPECT_EQ(hooked, 0);
    RTOS_SetTaskContextHook(nullptr);
}

TEST_F(OSWindowTest, ContextMenuAndCellIcons)
{
    ASSERT_EQ(Load("function update() {\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name', 'State');\n"
                   "  Threads.add(1, 'a', 'Running', 0);\n"
                   "}\n"),
              0);
    window->UpdateContent(true);
    // An icon goes to an existing cell only.
    EXPECT_EQ(window->SetIcon(0, 1, QStringLiteral("script--reload.png")), 0);
    EXPECT_EQ(window->SetIcon(0, 3, QStringLiteral("script--reload.png")), -1);
    EXPECT_EQ(window->SetIcon(5, 0, QStringLiteral("script--reload.png")), -1);
    // Under the selection marker a cell's own icon waits until the marker moves on.
    const QImage before = Icon(0, 0);
    EXPECT_EQ(window->SetIcon(0, 0, QStringLiteral("script--reload.png")), 0);
    EXPECT_EQ(Icon(0, 0), before);

    window->CreateListView(QStringLiteral("Timers"), false);
    window->AddColumn(QStringLiteral("Timer"));
    QStringList entries;
    QString pick;
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->text().isEmpty())
                continue;
            entries.append(a->text() + (a->isCheckable() ? (a->isChecked() ? "[x]" : "[ ]") : ""));
            if (a->text() == pick)
                chosen = a;
        }
        return chosen;
    });
    window->ShowListView(QStringLiteral("Timers"), true);
    pick = QStringLiteral("Timers");
    window->ShowContextMenu(QPoint(5, 5));
    EXPECT_EQ(entries.join(QLatin1Char('|')),
              QStringLiteral("&Refresh|Reload &Plugin|&Edit Script|Task List[x]|Timers[x]"));
    // Choosing a list's entry toggles it.
    EXPECT_FALSE(window->IsListViewVisible(QStringLiteral("Timers")));
    GUI_SetMenuHook(nullptr);
}

// The script reads the kernel's lists from target memory: the window runs it only while the device has
// reported a halt, whoever asks (a forced update as a task filter asks, the window shown, its Refresh); not
// on a core that a connection downloading the program has reset, until a halt is reported there. The menu
// opens while a target is connected, also when a failed update left the list empty, so that the script can
// be reloaded or edited.
TEST_F(OSWindowTest, UpdatesOnlyAtAReportedHaltAndTheMenuNeedsAConnection)
{
    ASSERT_EQ(Load("var updates = 0, broken = false;\n"
                   "function update() {\n"
                   "  updates++;\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name', 'State');\n"
                   "  if (broken) throw new Error('broken');\n"
                   "  Threads.add(1, 'a', 'Running', 0);\n"
                   "}\n"),
              0);
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    auto updates = [m] {
        ESCompletion c;
        m->Execute(0, QStringLiteral("updates;"), &c);
        return c.value.tag == ES_NUMBER ? int(c.value.payload.number) : -1;
    };
    QStringList entries;
    QString pick;
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !a->text().isEmpty()) {
                entries.append(a->text());
                if (a->text() == pick)
                    chosen = a;
            }
        return chosen;
    });
    // Every way to ask: forced, shown, the menu's Refresh (which, as every entry of the menu, also refreshes
    // the lists it shows: two updates).
    auto askAll = [&] {
        window->UpdateContent(true);
        window->hide();
        window->show();
        // The read a show asks for comes once the show is over.
        QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
        entries.clear();
        pick = QStringLiteral("&Refresh");
        window->ShowContextMenu(QPoint(5, 5));
    };
    const struct
    {
        const char* Name;
        std::function<void()> Enter;
        int Updates;
        bool Menu;
    } states[] = {
        {"halted", [] {}, 4, true},
        {"running",
         [this] {
             ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
             ASSERT_TRUE(devtest::WaitFor([this] { return !dev->IsHalted() && !dev->IsHaltReported(); }));
         },
         0, true},
        {"disconnected",
         [this] {
             ASSERT_EQ(dev->HaltAsync(), 0);
             ASSERT_TRUE(devtest::WaitFor([this] { return dev->IsHalted() && dev->IsHaltReported(); }));
             dev->DisconnectAsync();
             ASSERT_TRUE(devtest::WaitFor([this] { return !dev->IsConnected(); }));
             devtest::Drain();
         },
         0, false},
        {"reset by a download connection",
         [this] {
             rec.Clear();
             ConnectOk(CM_DOWNLOAD_RESET);
             ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
             ASSERT_TRUE(devtest::WaitFor([this] { return rec.CountPrefix("OnDeviceResetDone") > 0; })) << rec.All();
             devtest::Drain();
             ASSERT_TRUE(dev->IsHalted() && dev->IsHaltReported());
         },
         0, true},
        {"halt reported after the start",
         [this] {
             dev->NotifyHalted();
             ASSERT_TRUE(devtest::WaitFor([this] { return rec.CountPrefix("OnDeviceHaltDone") > 0; })) << rec.All();
         },
         4, true},
    };
    for (const auto& st : states) {
        st.Enter();
        QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
        const int before = updates();
        askAll();
        EXPECT_EQ(updates() - before, st.Updates) << st.Name;
        EXPECT_EQ(window->IsEmpty(), !st.Menu) << st.Name;
        EXPECT_EQ(!entries.isEmpty(), st.Menu) << st.Name << ": " << entries.join(u'|').toStdString();
    }

    // Connected again: an update that fails leaves the list empty, and the menu still offers what mends it.
    rec.Clear();
    ConnectOk(CM_ATTACH_HALT);
    devtest::Drain();
    ASSERT_EQ(m->Execute(0, QStringLiteral("broken = true;\n")), 0);
    window->UpdateContent(true);
    ASSERT_TRUE(Tasks());
    EXPECT_EQ(Tasks()->rowCount(), 0);
    EXPECT_TRUE(log.Has(QStringLiteral("broken")));
    entries.clear();
    pick.clear();
    window->ShowContextMenu(QPoint(5, 5));
    EXPECT_EQ(entries.join(QLatin1Char('|')), QStringLiteral("&Refresh|Reload &Plugin|&Edit Script"));
    GUI_SetMenuHook(nullptr);
}

// A native plugin whose update calls every list service from a thread of its own: each call is refused with
// an error in the log and changes nothing; what the plugin does on the host's thread afterwards is listed.
// A text command from a worker thread is refused alike.
TEST_F(OSWindowTest, ListServicesFromAPluginThreadAreRefused)
{
    QString error;
    ASSERT_TRUE(RTOS_LoadPlugin(QStringLiteral(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_worker.so"), &error))
        << error.toStdString();
    window->UpdateContent(true);
    ASSERT_TRUE(Tasks());
    QAbstractItemModelTester tester(Tasks(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(Tasks()->columnCount(), 1);
    EXPECT_EQ(Tasks()->GetColumnNames(), QStringList{QStringLiteral("Results")});
    ASSERT_EQ(Tasks()->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("-1,-1,-1,-1,-1,-1,-1,-1,-1"));
    for (const char* service : {"AddColumn", "AddRow", "SetValue", "SetSelectedRow", "RemoveRow", "ClearRows",
                                "GetRowCount", "GetValue", "RemoveColumn"})
        EXPECT_TRUE(log.Has(QStringLiteral("%1 called from a thread other than the GUI thread").arg(service)))
            << service;
    // Once more: the rows from the first update are rebuilt, none added by the thread.
    window->UpdateContent(true);
    EXPECT_EQ(Tasks()->rowCount(), 1);

    int result = 0;
    std::thread worker([&] { result = window->ExecCommand(QStringLiteral("AddRow")); });
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Tasks()->rowCount(), 1);
    EXPECT_TRUE(log.Has(QStringLiteral("list command \"AddRow\" sent from a thread other than the GUI thread")));
}

} // namespace

int main(int argc, char** argv)
{
    // Also when ctest lists the tests, which runs without the test environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HOST_SetGuiThread();
    // The device object over the fake probe library, its events pumped to the windows.
    auto* worker = new CDeviceEventWorker();
    CDevice::SetLibraryPath(QString::fromLocal8Bit(FAKE_VANTLE_PATH));
    CDevice::Instance();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The device thread is stopped as the application stops it, before the static data it reads is destroyed
    // at exit.
    CDevice::Instance()->StopThread();
    ResetDeviceEventQueue();
    delete worker;
    return result;
}

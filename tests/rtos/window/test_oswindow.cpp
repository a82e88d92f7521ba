// The "OS" window filled by an awareness script over a double of target memory: its rows, the running
// task, the state colours by pixel and the task search.
#include "../host/rtos_doubles.h"

#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "rtos/jsmanager.h"
#include "rtos/oswindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class OSWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process never starts the application, whose start sets the preferences to their defaults; a
        // time limit of 0 ms would stop scripts whenever a run reaches a clock check a millisecond late.
        SysVars::ResetAll();
        window = new COSWindow(nullptr);
        window->show();
    }
    void TearDown() override
    {
        CJavaScriptManager::Instance()->UnloadAll();
        delete window;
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
    QTreeWidget* List() { return window->GetListWidget(QStringLiteral("Task List")); }

    QTemporaryDir dir;
    COSWindow* window = nullptr;
    rtostest::CLogLines log;
};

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
    ASSERT_TRUE(List());
    ASSERT_EQ(List()->topLevelItemCount(), 4);
    EXPECT_EQ(List()->topLevelItem(2)->text(2), QStringLiteral("Waiting for an event"));
    // The lowest row without saved registers runs, whatever its state says.
    EXPECT_EQ(window->GetRunningRow(), 2);
    const int expected[] = {OS_STATE_READY, OS_STATE_RUNNING, OS_STATE_WAITING, OS_STATE_OTHER};
    for (int row = 0; row < 4; ++row) {
        const QImage image = List()->topLevelItem(row)->icon(2).pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull()) << row;
        EXPECT_EQ(QColor(image.pixel(8, 8)).rgb(), COSWindow::StateColor(expected[row]).rgb()) << row;
    }
    EXPECT_EQ(COSWindow::StateColor(OS_STATE_WAITING), QColor(255, 170, 170));
    // The row whose registers are shown carries a triangle of its state colour in its first column (the
    // square swatch would colour (11, 3), the triangle leaves it clear); the other rows none.
    auto marker = [&](int row) { return List()->topLevelItem(row)->icon(0).pixmap(16, 16).toImage(); };
    ASSERT_EQ(window->GetSelectedRow(), 2);
    EXPECT_EQ(QColor(marker(2).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_WAITING).rgb());
    EXPECT_EQ(qAlpha(marker(2).pixel(11, 3)), 0);
    EXPECT_TRUE(marker(1).isNull());
    // A name that is absent is told apart from row 0.
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("a")), 0);
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("zz")), -1);

    // Without register references the state text names the running task.
    CJavaScriptManager::Instance()->Execute(0, QStringLiteral("refs = [5, 7, 8];\n"));
    window->UpdateContent(true);
    EXPECT_EQ(window->GetRunningRow(), 1);
    // The marker follows the selection; the row it leaves keeps no trace of it.
    EXPECT_EQ(QColor(marker(1).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_RUNNING).rgb());
    EXPECT_TRUE(marker(2).isNull());
    window->ActivateTaskRow(3);
    EXPECT_EQ(QColor(marker(3).pixel(6, 8)).rgb(), COSWindow::StateColor(OS_STATE_OTHER).rgb());
    EXPECT_TRUE(marker(1).isNull());
}

TEST_F(OSWindowTest, CellsBeyondTheColumnsAreDroppedAndNothingWithoutAScript)
{
    window->UpdateContent(true);
    EXPECT_TRUE(window->IsEmpty());
    ASSERT_EQ(Load("function update() {\n"
                   "  Threads.clear();\n"
                   "  Threads.setColumns('ID', 'Name');\n"
                   "  Threads.add(1, 'a', 'x', 'y', 'z', undefined);\n"
                   "}\n"),
              0);
    window->UpdateContent(true);
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(List()->columnCount(), 2);
    EXPECT_EQ(List()->topLevelItem(0)->text(1), QStringLiteral("a"));
    RTOS_Unload();
    EXPECT_TRUE(window->IsEmpty());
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
    QAbstractItemModelTester tester(List()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    RTOS_SetTaskContextHook([&](const QList<U64>&, const QList<U8>&) { ++hooked; });
    window->UpdateContent(true);
    ASSERT_EQ(window->GetRunningRow(), 0);
    // An ID of hexadecimal digits is the handle; any other text gives row + 1.
    EXPECT_EQ(window->GetTaskInfo(0).handle, 0x1fu);
    EXPECT_EQ(window->GetTaskInfo(1).handle, 2u);
    EXPECT_EQ(window->GetTaskInfo(1).regRef, 40u);
    EXPECT_EQ(window->GetTaskInfo(2).state, QStringLiteral("Ready"));
    EXPECT_TRUE(window->IsCpuContextSelected());

    // The registers are fetched, but a target that is not halted keeps the CPU's context; a list longer than
    // the core's registers is cut and said so.
    window->ActivateTaskRow(2);
    EXPECT_EQ(window->GetSelectedRow(), 2);
    EXPECT_FALSE(window->IsCpuContextSelected());
    EXPECT_EQ(window->GetActiveTaskHandle(), 0u);
    EXPECT_EQ(hooked, 0);
    EXPECT_TRUE(log.Has(QStringLiteral("holds 20 values")));
    // The running row is the CPU's context: nothing is asked of the script.
    window->ActivateTaskRow(0);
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
    const QImage before = List()->topLevelItem(0)->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(window->SetIcon(0, 0, QStringLiteral("script--reload.png")), 0);
    EXPECT_EQ(List()->topLevelItem(0)->icon(0).pixmap(16, 16).toImage(), before);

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
    pick = QStringLiteral("Timers");
    window->ShowContextMenu(QPoint(5, 5));
    EXPECT_EQ(entries.join(QLatin1Char('|')),
              QStringLiteral("&Refresh|Reload &Plugin|&Edit Script|Task List[x]|Timers[x]"));
    // Choosing a list's entry toggles it.
    EXPECT_FALSE(window->IsListViewVisible(QStringLiteral("Timers")));
    GUI_SetMenuHook(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Also when ctest lists the tests, which runs without the test environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The "OS" window filled by an awareness script over a double of target memory: its rows, the running
// task, the state colours by pixel and the task search.
#include "../host/rtos_doubles.h"

#include "rtos/jsmanager.h"
#include "rtos/oswindow.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class OSWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
    // A name that is absent is told apart from row 0.
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("a")), 0);
    EXPECT_EQ(window->FindTaskRow(QStringLiteral("zz")), -1);

    // Without register references the state text names the running task.
    CJavaScriptManager::Instance()->Execute(0, QStringLiteral("refs = [5, 7, 8];\n"));
    window->UpdateContent(true);
    EXPECT_EQ(window->GetRunningRow(), 1);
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

} // namespace

int main(int argc, char** argv)
{
    // Also when ctest lists the tests, which runs without the test environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

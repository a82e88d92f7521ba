// The "OS" window of the real main window on the tiny kernel in QEMU, filled by its awareness script after a
// halt at the kernel's checkpoint: the rows (ID, Name, State, Priority) equal gdb-multiarch's print of the
// task control blocks at the same halt of its own QEMU. Screenshot: build/screenshots/rtos_tasks.png.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "rtos/jsmanager.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
};

const std::string g_RtosElf = TAVRIN_FIRMWARE_DIR "/rtos.elf";
const QString g_Script = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/rtos/scripts/tinykernel.js");

class CHaltCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Count; }
};

// gdb's rows of the four control blocks at the first stop in rtos_checkpoint: "id name state priority".
QStringList GdbRows()
{
    std::string cmds = "set print pretty off\nset width 0\nbreak rtos_checkpoint\ncontinue\n";
    cmds += "set $t = os_task_list\n";
    for (int i = 0; i < 4; ++i)
        cmds += "printf \"ROW %d %s \", $t->id, $t->name\noutput $t->state\nprintf \" %d\\n\", $t->priority\n"
                "set $t = $t->next\n";
    QStringList rows;
    for (int attempt = 0; attempt < 3 && rows.isEmpty(); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(g_RtosElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("ROW ")))
                rows.append(line.mid(4));
        }
    return rows;
}

class RtosSession : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        GUI_SetDialogHook(AnswerWithDefaultButton);
    }
    static void TearDownTestSuite()
    {
        GUI_SetDialogHook(nullptr);
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    void TearDown() override
    {
        CDevice* device = CDevice::Instance();
        if (device->IsConnected()) {
            ACTION_Perform(ID_DEBUG_STOP);
            EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
        SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 60000, false);
    }
    // A project for the kernel that names the awareness script (or native plugin: command SetOSPlugin).
    static QString WriteProject(const QString& script, const char* command = "SetOSScript")
    {
        const QString path = WorkDir().filePath(QStringLiteral("rtos.vdebug"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                               "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                               "  Project.SetHostIF (\"USB\", \"\");\n"
                               "  Project.SetTargetIF (\"SWD\");\n"
                               "  Project.SetTIFSpeed (\"4 MHz\");\n"
                               "  Project.%3 (\"%1\");\n"
                               "  File.Open (\"%2\");\n"
                               "}\n")
                    .arg(script, QString::fromStdString(g_RtosElf), QString::fromLatin1(command))
                    .toUtf8());
        return path;
    }
    // Opens the project, starts the program and runs on to the first stop in rtos_checkpoint.
    static bool RunToCheckpoint(const QString& project)
    {
        CDevice* device = CDevice::Instance();
        Main->OpenProject(project);
        if (!apptest::WaitFor(
                [] {
                    return ELFAPI_GetProgramFileName() == QString::fromStdString(g_RtosElf) &&
                           CORE_IsPluginInitialized();
                },
                20000))
            return false;
        ACTION_Perform(ID_DEBUG_START);
        if (!apptest::WaitFor([device] { return device->IsHalted() && device->IsHaltReported(); }, 60000))
            return false;
        apptest::Wait(600);
        const I64 addr = ELFAPI_GetAddrOfText(QStringLiteral("rtos_checkpoint"));
        if (addr <= 0)
            return false;
        device->SetBreakpointAsync(U32(addr), BP_STATE_ON, BP_TYPE_ANY);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        apptest::Wait(100);
        ACTION_Perform(ID_DEBUG_CONTINUE);
        return apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 20000);
    }
    static QStringList Rows(QTreeWidget* list)
    {
        QStringList rows;
        for (int r = 0; list && r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells.append(list->topLevelItem(r)->text(c));
            rows.append(cells.join(QLatin1Char(' ')));
        }
        return rows;
    }
};

TEST_F(RtosSession, TaskRowsEqualGdbAtTheCheckpoint)
{
    const QStringList gdb = GdbRows();
    ASSERT_EQ(gdb.size(), 4) << "gdb gave no rows";

    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    ASSERT_TRUE(RunToCheckpoint(WriteProject(g_Script)));
    ASSERT_TRUE(RTOS_IsLoaded());
    EXPECT_EQ(os->GetName(), QStringLiteral("TinyKernel"));
    QTreeWidget* list = os->GetListWidget(QStringLiteral("Task List"));
    ASSERT_TRUE(apptest::WaitFor([&] { return list && list->topLevelItemCount() == 4; }, 10000));
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
    // The running task is the one without saved registers: "control", the first row.
    EXPECT_EQ(os->GetRunningRow(), 0);
    EXPECT_EQ(os->FindTaskRow(QStringLiteral("worker")), 2);
    EXPECT_EQ(os->FindTaskRow(QStringLiteral("nobody")), -1);

    // State swatches by pixel: running, waiting, ready.
    const int stateColumn = 2;
    const struct
    {
        int row;
        int state;
    } colours[] = {{0, OS_STATE_RUNNING}, {1, OS_STATE_WAITING}, {3, OS_STATE_READY}};
    for (const auto& c : colours) {
        const QImage image = list->topLevelItem(c.row)->icon(stateColumn).pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)).rgb(),
                  COSWindow::StateColor(c.state).rgb())
            << "row " << c.row;
    }
    auto* dock = qobject_cast<QDockWidget*>(os->parentWidget());
    if (dock) {
        Main->resizeDocks({dock}, {300}, Qt::Vertical);
        Main->resizeDocks({dock}, {480}, Qt::Horizontal);
    }
    apptest::Wait(300);
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/rtos_tasks.png"));

    // An update that loops is stopped after the limit; the next update works again.
    SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 200, false);
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    ASSERT_EQ(m->Execute(0, QStringLiteral("var realUpdate = update; update = function() { for (;;) {} };\n")), 0);
    QElapsedTimer t;
    t.start();
    os->UpdateContent(true);
    EXPECT_GE(t.elapsed(), 200);
    EXPECT_LT(t.elapsed(), 5000);
    ASSERT_EQ(m->Execute(0, QStringLiteral("update = realUpdate;\n")), 0);
    os->UpdateContent(true);
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
}

TEST_F(RtosSession, NativePluginRowsEqualGdbAtTheCheckpoint)
{
    const QStringList gdb = GdbRows();
    ASSERT_EQ(gdb.size(), 4) << "gdb gave no rows";
    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    ASSERT_TRUE(RunToCheckpoint(
        WriteProject(QStringLiteral(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_full.so"), "SetOSPlugin")));
    // Opening the project restored the layout; a window shown at a halt updates itself.
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    EXPECT_FALSE(CJavaScriptManager::Instance()->IsLoaded(0));
    EXPECT_EQ(os->GetName(), QStringLiteral("TinyKernelNative"));
    QTreeWidget* list = os->GetListWidget(QStringLiteral("Task List"));
    ASSERT_TRUE(apptest::WaitFor([&] { return list && list->topLevelItemCount() == 4; }, 10000));
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
    // Without register references only a state text of exactly "Running" or "Executing" names the running
    // task; the enumerator names do not.
    EXPECT_EQ(os->GetRunningRow(), -1);
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/rtos_plugin_tasks.png"));
}

} // namespace

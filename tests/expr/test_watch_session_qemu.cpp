// Watches typed as a user types them, through the console of the real main window, on a program halted in
// QEMU: their values in the watched data window equal gdb-multiarch's print of the same expressions at the
// same halt of its own QEMU. Screenshot: build/screenshots/watch_expressions.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "expr/expression.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/variables/symbolswindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

const std::string g_Elf = TAVRIN_FIRMWARE_DIR "/evalc-O0-dwarf5.elf";

class WatchSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    static QString Project() { return ProjectFor(g_Elf); }
    // A project for a program on the built-in simulated board, in the process's work folder.
    static QString ProjectFor(const std::string& elf)
    {
        const QString path = WorkDir().filePath(QString::fromStdString(elf.substr(elf.rfind('/') + 1)) + ".vdebug");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                                   "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                                   "  Project.SetHostIF (\"USB\", \"\");\n"
                                   "  Project.SetTargetIF (\"SWD\");\n"
                                   "  Project.SetTIFSpeed (\"4 MHz\");\n"
                                   "  File.Open (\"%1\");\n"
                                   "}\n")
                        .arg(QString::fromStdString(elf))
                        .toUtf8());
        return path;
    }
    // Types a line into the console's input line and presses Return, as the user does.
    static void TypeCommand(const QString& line)
    {
        auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        ASSERT_TRUE(console);
        QLineEdit* input = console->GetInputLine();
        input->setFocus();
        input->clear();
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    }
};

TEST_F(WatchSession, TypedWatchesEqualGdbAtTheSameHalt)
{
    const QStringList exprs = {QStringLiteral("i*2+1"),         QStringLiteral("a[i+1]"),
                               QStringLiteral("1+2+3"),         QStringLiteral("(1+2)"),
                               QStringLiteral("g_text"),        QStringLiteral("g_u32 + g_s"),
                               QStringLiteral("g_mixed.m + 1"), QStringLiteral("(char)0xA5")};
    ASSERT_TRUE(OpenProgram(Project(), g_Elf));
    const I64 addr =
        ELFAPI_GetAddrOfText(QStringLiteral("evalc.c:") + QString::number([] {
                                 QFile src(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/evalc/evalc.c"));
                                 int line = 0;
                                 if (src.open(QIODevice::ReadOnly))
                                     while (!src.atEnd()) {
                                         ++line;
                                         if (src.readLine().contains("total += a[i + 1] - a[i];"))
                                             return line;
                                     }
                                 return 0;
                             }()));
    ASSERT_GT(addr, 0);

    // gdb at the same place in its own QEMU: the second pass of the program's loop, i at 3.
    std::string cmds = "break *" + std::to_string(addr) + " if g_counter == 2 && i == 3\ncontinue\n";
    for (const QString& e : exprs)
        cmds += "print " + e.toStdString() + "\n";
    QStringList printed;
    for (const std::string& v : devtest::GdbPrintedValues(g_Elf, cmds, size_t(exprs.size())))
        printed.append(QString::fromStdString(v));
    ASSERT_EQ(printed.size(), exprs.size()) << "gdb printed " << printed.join(QLatin1Char('|')).toStdString();

    auto* watches = Main->findChild<CWatchWindow*>();
    ASSERT_TRUE(watches);
    if (auto* dock = qobject_cast<QDockWidget*>(watches->parentWidget()))
        dock->show();
    watches->Clear();
    ASSERT_TRUE(StartDebugging());
    for (const QString& e : exprs)
        TypeCommand(QStringLiteral("Watch.Add (\"%1\");").arg(e));
    ASSERT_TRUE(apptest::WaitFor([&] { return watches->GetWatchModel()->NumExpressions() == exprs.size(); }, 5000))
        << "the typed watches were not added";

    // Run to the same halt: the breakpoint's hits until the loop pass and the index are gdb's.
    CDevice* device = CDevice::Instance();
    device->SetBreakpointAsync(U32(addr), BP_STATE_ON, BP_TYPE_ANY);
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    apptest::Wait(100);
    const U32 counterAddr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
    bool reached = false;
    for (int pass = 0; pass < 60 && !reached; ++pass) {
        const int before = halts.Count;
        ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugContinue")));
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000));
        ASSERT_EQ(device->GetPC(), U32(addr));
        U32 counter = 0;
        CDeviceDataManager::Instance()->ReadTargetMem(counterAddr, 4, reinterpret_cast<U8*>(&counter));
        CExpression i(QStringLiteral("i"));
        reached = counter == 2 && i.Evaluate(EVAL_SCOPE()) > 0 && i.GetResult().GetIntegerValue(nullptr) == 3;
    }
    halts.UnregisterDeviceListener();
    ASSERT_TRUE(reached) << "the program never reached gdb's halt";
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    apptest::Wait(300);

    for (int row = 0; row < exprs.size(); ++row) {
        SCOPED_TRACE(exprs[row].toStdString());
        const CSymbol* s = watches->GetModel()->GetTopSymbol(row);
        ASSERT_TRUE(s);
        // Digit groups as the preferences separate them, which gdb does not.
        QString shown = watches->GetModel()->CellText(*s, SYM_COL_VALUE);
        shown.remove(QChar(0x2008));
        const QString gdb = printed[row];
        if (gdb.startsWith(QLatin1Char('"'))) {
            // A string: the characters up to the first zero, quoted (gdb goes on with the zeros).
            ASSERT_TRUE(shown.startsWith(QLatin1Char('"')) && shown.endsWith(QLatin1Char('"'))) << shown.toStdString();
            EXPECT_TRUE(gdb.startsWith(shown.chopped(1))) << shown.toStdString() << " gdb: " << gdb.toStdString();
        } else {
            // A number (a char with its character after it in both).
            EXPECT_EQ(shown.section(QLatin1Char(' '), 0, 0), gdb.section(QLatin1Char(' '), 0, 0))
                << "gdb: " << gdb.toStdString();
        }
    }
    SaveScreenshot(Main, QStringLiteral("watch_expressions"));
    // The project's user file keeps the watch list: leave none behind.
    watches->Clear();
}

// Halted in a loop that the compiler expanded into main, the call stack shows the expansion as a frame of its
// own above main's: the expansion's variables are read at the PC, where their locations are, not at main's
// call site, where none of their locations applies.
TEST_F(WatchSession, VariablesOfAnInlineExpansionEqualGdb)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/optloc-dwarf5.elf";
    const QStringList exprs = {QStringLiteral("sum"), QStringLiteral("sum + *p"), QStringLiteral("end - p"),
                               QStringLiteral("p[1] + 0"), QStringLiteral("end[-1] + 0")};
    ASSERT_TRUE(OpenProgram(ProjectFor(elf), elf));
    // The first instruction of sum_range's loop, expanded into main.
    const I64 addr =
        ELFAPI_GetAddrOfText(QStringLiteral("optloc.cpp:") + QString::number([] {
                                 QFile src(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/optloc/optloc.cpp"));
                                 int line = 0;
                                 if (src.open(QIODevice::ReadOnly))
                                     while (!src.atEnd()) {
                                         ++line;
                                         if (src.readLine().contains("sum += *p;"))
                                             return line;
                                     }
                                 return 0;
                             }()));
    ASSERT_GT(addr, 0) << "no expansion of sum_range in main";

    std::string cmds = "break *" + std::to_string(addr) + " if g_counter == 1 && sum == 3\ncontinue\n";
    for (const QString& e : exprs)
        cmds += "print " + e.toStdString() + "\n";
    QStringList printed;
    for (const std::string& v : devtest::GdbPrintedValues(elf, cmds, size_t(exprs.size())))
        printed.append(QString::fromStdString(v));
    ASSERT_EQ(printed.size(), exprs.size())
        << "gdb at " << addr << " printed " << printed.join(QLatin1Char('|')).toStdString();

    auto* watches = Main->findChild<CWatchWindow*>();
    ASSERT_TRUE(watches);
    if (auto* dock = qobject_cast<QDockWidget*>(watches->parentWidget()))
        dock->show();
    watches->Clear();
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    device->SetBreakpointAsync(U32(addr), BP_STATE_ON, BP_TYPE_ANY);
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    apptest::Wait(100);
    const U32 counterAddr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
    bool reached = false;
    for (int pass = 0; pass < 60 && !reached; ++pass) {
        const int before = halts.Count;
        ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugContinue")));
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000));
        ASSERT_EQ(device->GetPC(), U32(addr));
        U32 counter = 0;
        CDeviceDataManager::Instance()->ReadTargetMem(counterAddr, 4, reinterpret_cast<U8*>(&counter));
        CExpression sum(QStringLiteral("sum"));
        reached = counter == 1 && sum.Evaluate(EVAL_SCOPE()) > 0 && sum.GetResult().GetIntegerValue(nullptr) == 3;
    }
    halts.UnregisterDeviceListener();
    ASSERT_TRUE(reached) << "the program never reached gdb's halt";
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    // Typed at the halt, as a user looks at the loop.
    for (const QString& e : exprs)
        TypeCommand(QStringLiteral("Watch.Add (\"%1\");").arg(e));
    ASSERT_TRUE(apptest::WaitFor([&] { return watches->GetWatchModel()->NumExpressions() == exprs.size(); }, 5000));
    for (int row = 0; row < exprs.size(); ++row) {
        SCOPED_TRACE(exprs[row].toStdString());
        QString shown;
        apptest::WaitFor(
            [&] {
                const CSymbol* s = watches->GetModel()->GetTopSymbol(row);
                shown = s ? watches->GetModel()->CellText(*s, SYM_COL_VALUE) : QString();
                shown.remove(QChar(0x2008));
                return shown == printed[row];
            },
            5000);
        EXPECT_EQ(shown, printed[row]);
    }
    watches->Clear();
}

} // namespace

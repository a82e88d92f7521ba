// The source window in the real main window on the demo program in QEMU: after Debug.Start it shows main's
// file with the PC line where arm-none-eabi-addr2line puts main's first address; source steps over and into
// move the PC line where gdb-multiarch's next and step go; the PC line's colour follows the window's
// activation. Screenshots go to build/screenshots/source_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "objdump_compare.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_STEP_OVER = 41,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

// "file.c:line" of an address by arm-none-eabi-addr2line.
QString Addr2Line(U32 addr)
{
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "arm-none-eabi-addr2line -e %s 0x%x", g_DemoElf.c_str(), addr);
    QString line = QString::fromStdString(Run(cmd)).trimmed();
    line = line.section(QLatin1Char(' '), 0, 0); // without " (discriminator n)"
    return QFileInfo(line.section(QLatin1Char(':'), 0, -2)).fileName() + QLatin1Char(':') +
           line.section(QLatin1Char(':'), -1);
}

// The PCs gdb-multiarch reaches from a halt at main by next, next and step.
std::vector<U32> GdbNextNextStep(U32 mainAddr)
{
    char commands[512];
    std::snprintf(commands, sizeof commands,
                  "break *0x%x\ncontinue\nnext\nprintf \"PC=%%x\\n\", $pc\nnext\nprintf \"PC=%%x\\n\", $pc\n"
                  "step\nprintf \"PC=%%x\\n\", $pc\n",
                  mainAddr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<U32> pcs;
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands))
            if (line.rfind("PC=", 0) == 0)
                pcs.push_back(U32(std::strtoul(line.c_str() + 3, nullptr, 16)));
        if (pcs.size() == 3)
            return pcs;
    }
    return {};
}

int CommandId(const char* objectName) { return ACTION_FindIdByObjectName(QString::fromLatin1(objectName)); }

class SourceSession : public CSessionSuite
{
protected:
    static void Screenshot(QWidget* widget, const char* name) { SaveScreenshot(widget, QLatin1String(name)); }
    // "file.c:line" of the window's PC line.
    static QString PcLineText(CSourceWindow* w)
    {
        const CSourceWindow::DOC* doc = w->GetActiveFile();
        if (!doc || !w->GetPcLoc().IsValid() || w->GetPcLoc().FileIndex != U32(w->GetActiveDocId()))
            return QString();
        return doc->FileName + QLatin1Char(':') + QString::number(w->GetPcLoc().Line);
    }
    static QColor PcRowColor(CSourceWindow* w)
    {
        CSourceEditor* e = w->GetEditor();
        const int row = w->GetPcRow() - e->GetFirstVisibleRow();
        const QImage image = e->viewport()->grab().toImage();
        return image.pixelColor(image.width() - 4, row * e->GetRowHeight() + e->GetRowHeight() / 2);
    }
    // Performs a step and waits for the window to follow the halt that ends it.
    static bool StepAndWait(CSourceWindow* w, int id)
    {
        CDevice* device = CDevice::Instance();
        const U32 before = device->GetPC();
        ACTION_Perform(id);
        return apptest::WaitFor(
            [&] {
                return device->IsHalted() && !device->IsSrcStepInProgress() && device->GetPC() != before &&
                       w->GetPcAddr() == device->GetPC();
            },
            30000);
    }
};

TEST_F(SourceSession, PcLineFollowsHaltsAndSourceSteps)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    ASSERT_TRUE(HaveTool("arm-none-eabi-addr2line")) << "arm-none-eabi-addr2line is a reference here";
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    const std::vector<U32> gdbPcs = GdbNextNextStep(mainAddr);
    ASSERT_EQ(gdbPcs.size(), 3u) << "gdb-multiarch gave no PCs";

    Main->OpenProject(DemoProject());
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000));
    CSourceWindow* window = CSourceWindow::Instance();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Main->centralWidget(), window) << "the source window is the main window's central window";

    ACTION_Perform(ID_DEBUG_START);
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == mainAddr; }, 60000));
    ASSERT_TRUE(apptest::WaitFor([&] { return !PcLineText(window).isEmpty(); }, 10000))
        << "window PC " << std::hex << window->GetPcAddr() << " loc " << window->GetPcLoc().FileIndex << ":" << std::dec
        << window->GetPcLoc().Line << " active " << window->GetActiveDocId() << " tabs "
        << window->GetFilePaths().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(PcLineText(window), Addr2Line(mainAddr));
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("main.c"));
    const int pcRow = window->GetPcRow();
    ASSERT_GE(pcRow, 0);
    EXPECT_GE(pcRow, window->GetEditor()->GetFirstVisibleRow()) << "scrolled to the PC";
    EXPECT_LT(pcRow, window->GetEditor()->GetFirstVisibleRow() + window->GetEditor()->GetVisibleRowCount());
    EXPECT_EQ(window->GetSideBar()->GetSecondIcon(pcRow - window->GetEditor()->GetFirstVisibleRow()),
              int(SIDEBAR_ICON_PC));

    // The PC line's colour follows the window's activation.
    window->SetActive(true);
    EXPECT_EQ(PcRowColor(window), GUI_GetColor(COLOR_PC_ACTIVE));
    window->SetActive(false);
    EXPECT_EQ(PcRowColor(window), GUI_GetColor(COLOR_PC_INACTIVE));
    window->SetActive(true);
    Screenshot(Main, "source_halted_at_main");

    // Source steps from the window land on the lines of gdb's next, next and step.
    const int steps[] = {ID_DEBUG_STEP_OVER, ID_DEBUG_STEP_OVER, ID_DEBUG_STEP_INTO};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StepAndWait(window, steps[i])) << "step " << i;
        ASSERT_TRUE(apptest::WaitFor([&] { return !PcLineText(window).isEmpty(); }, 10000)) << "step " << i;
        EXPECT_EQ(PcLineText(window), Addr2Line(gdbPcs[size_t(i)]))
            << "step " << i << " PC " << std::hex << device->GetPC() << " gdb " << gdbPcs[size_t(i)];
    }
    Screenshot(Main, "source_after_steps");
    Screenshot(window, "source_window");

    // Halted with the cursor on the PC line: the debugging actions are offered, the shortcut on the
    // statement form.
    window->UpdateActions();
    auto action = [&](const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); };
    for (const char* name : {"actionSrcShowPC", "actionSrcSetNextStmnt", "actionSrcSetNextPC", "actionSrcRunToCursor"})
        EXPECT_TRUE(action(name)->isEnabled() && action(name)->isVisible()) << name;
    EXPECT_TRUE(action("actionSrcSetNextPC")->shortcut().isEmpty());
    // A refresh keeps the documents, the current one and the PC line.
    const QStringList paths = window->GetFilePaths();
    const QString active = window->GetActiveFile()->Path;
    window->Refresh();
    EXPECT_EQ(window->GetFilePaths(), paths);
    EXPECT_EQ(window->GetActiveFile()->Path, active);
    EXPECT_EQ(PcLineText(window), Addr2Line(device->GetPC()));
    // The user file keeps the open documents and the window's own key; loading it opens them again.
    QTemporaryDir userDir;
    const QString userFile = userDir.path() + QStringLiteral("/demo.user");
    Main->SaveUserFile(userFile);
    CUserFile saved(userFile);
    EXPECT_EQ(saved.GetLines(QStringLiteral("OpenDocument")).size(), paths.size());
    EXPECT_TRUE(saved.GetLines(QString()).join(QLatin1Char('\n')).contains(QStringLiteral("ExecCountersShown=")));
    window->CloseAll();
    Main->LoadUserFile(userFile);
    QStringList reopened = window->GetFilePaths();
    QStringList expected = paths;
    reopened.sort();
    expected.sort();
    EXPECT_EQ(reopened, expected);

    // Expand All: every instruction row lies on its source line by addr2line, and its text is objdump's.
    std::string error;
    std::map<U32, cptest::ObjdumpInst> objdump;
    for (const cptest::ObjdumpInst& in : cptest::RunObjdump(g_DemoElf, error))
        objdump[in.addr] = in;
    ASSERT_FALSE(objdump.empty()) << error;
    // The reopened documents come back in their saved order; other windows may have opened more than main.c
    // (the call stack's frames), so show main.c again.
    window->Open(active);
    ASSERT_EQ(window->GetActiveFile()->Path, active);
    window->ExpandAll();
    CSourceEditor* editor = window->GetEditor();
    int rows = 0;
    for (int r = 0; r < editor->GetRowCount(); ++r) {
        const CSourceEditor::ROW row = editor->GetRow(r);
        if (row.Kind != CSourceEditor::ROW_KIND_INST)
            continue;
        ++rows;
        if (rows <= 60) {
            EXPECT_EQ(Addr2Line(row.Addr), QStringLiteral("main.c:") + QString::number(row.Line + 1))
                << std::hex << row.Addr;
        }
        // The cached text has its mnemonic padded; the plugin's form has a tab there.
        const QString text = Disasm::GetInstText(row.Addr);
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        const QString raw = blank < 0 ? text : text.left(blank) + QLatin1Char('\t') + text.mid(blank).trimmed();
        const auto it = objdump.find(row.Addr);
        ASSERT_NE(it, objdump.end()) << std::hex << row.Addr;
        EXPECT_EQ(cptest::NormalisePlugin(raw.toStdString()), cptest::NormaliseObjdump(it->second))
            << std::hex << row.Addr << " " << text.toStdString();
    }
    EXPECT_GT(rows, 50);
    Screenshot(window, "source_expanded");
    window->CollapseAll();

    // Break on change of a global: a data breakpoint on writes to it through Break.SetOnSymbol.
    const int onChange = ACTION_GetIdOfQAction(action("actionSrcBreakOnChange"));
    ACTION_SetArgsFromVariants(onChange, QStringLiteral("g_counter"));
    window->BreakOnChange();
    EXPECT_TRUE(ACTION_GetResult(onChange).isEmpty()) << ACTION_GetResult(onChange).toStdString();
    const QStringList args =
        ACTION_GetArgs(ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionBreakSetOnSymbol"))));
    EXPECT_EQ(args.mid(0, 3), (QStringList{"g_counter", "AT_WRITE_ONLY", "AW_ANY"}));
}

// With the PC line expanded, Step Over on a bl runs over the call to where gdb's nexti lands. A right click on
// another line moves the cursor there, and the menu's Set Breakpoint sets it on that line; a side-bar click
// on the line's first instruction row disables and enables that breakpoint (the device's list follows).
// Preferences edited through the command the Preferences dialog uses reach the window.
TEST_F(SourceSession, ExpandedPcLineClicksAndPreferences)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    std::string error;
    U32 blAddr = 0;
    for (const cptest::ObjdumpInst& in : cptest::RunObjdump(g_DemoElf, error))
        if (in.function == "main" && in.mnemonic == "bl" && in.addr > mainAddr && !blAddr)
            blAddr = in.addr;
    ASSERT_NE(blAddr, 0u) << error;
    const U32 gdbPc = GdbPcAfter(g_DemoElf, blAddr, "nexti");
    ASSERT_NE(gdbPc, 0u) << "gdb-multiarch gave no PC";

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceEditor* editor = window->GetEditor();
    CDevice* device = CDevice::Instance();
    ACTION_Perform(CommandId("actionDebugRunTo"), QStringLiteral("0x") + QString::number(blAddr, 16));
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && window->GetPcAddr() == blAddr; }, 30000))
        << std::hex << device->GetPC();
    window->ExpandPcLine();
    ASSERT_EQ(editor->GetRow(window->GetPcRow()).Kind, int(CSourceEditor::ROW_KIND_INST));
    ASSERT_TRUE(StepAndWait(window, ID_DEBUG_STEP_OVER));
    EXPECT_EQ(device->GetPC(), gdbPc) << std::hex << "bl at " << blAddr;

    // A right click on a code line below the PC line; Set Breakpoint of the menu acts on it.
    const U32 file = U32(window->GetActiveDocId());
    int line = int(window->GetPcLoc().Line) + 1;
    while (line <= editor->GetLineCount() && !editor->LineHasCode(line))
        ++line;
    ASSERT_LE(line, editor->GetLineCount());
    const U32 lineAddr = U32(ELFAPI_GetAddrBySrcLoc(CSrcLoc(file, U32(line))));
    editor->setFocus();
    const int h = editor->GetRowHeight();
    editor->EnsureTextLineVisible(editor->GetRowOfLine(line), editor->GetVisibleRowCount() / 2);
    const int visible = editor->GetRowOfLine(line) - editor->GetFirstVisibleRow();
    QTest::mouseClick(editor->viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(editor->GetTextStartX() + 4, visible * h + h / 2));
    ASSERT_EQ(editor->GetRow(editor->GetCursorTextPos().y()).Line + 1, line);
    std::unique_ptr<QMenu> menu(window->CreateEditorMenu());
    QAction* set = ACTION_GetQAction(CommandId("actionBPSet"));
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(menu->actions().contains(set));
    EXPECT_TRUE(set->isVisible() && set->isEnabled()) << "Set Breakpoint is offered for the line clicked";
    set->trigger();
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    ASSERT_NE(bps, nullptr);
    // The side bar's click on an instruction row acts on the breakpoint window's record of that address, as
    // its icon shows it: until the window has taken the device's answer for the address, a click would set
    // the breakpoint again instead of disabling it.
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            const CBreakpoint bp = bps->GetBreakpointByAddr(lineAddr);
            return DeviceHasBreakpoint(lineAddr) && bp.Derived && bp.State == int(BP_STATE_ON);
        },
        10000))
        << std::hex << lineAddr;

    // The instruction row of the line's breakpoint: a click disables it, the next enables it again.
    editor->ExpandLine(line, true);
    const int instRow = editor->GetRowOfAddr(lineAddr);
    ASSERT_GE(instRow, 0);
    auto clickInstRow = [&] {
        editor->EnsureTextLineVisible(instRow, editor->GetVisibleRowCount() / 2);
        window->UpdateSidebarIcons();
        const int y = (instRow - editor->GetFirstVisibleRow()) * window->GetSideBar()->RowHeight +
                      window->GetSideBar()->RowHeight / 2;
        QTest::mouseClick(window->GetSideBar(), Qt::LeftButton, Qt::NoModifier, QPoint(4, y));
    };
    // The state of the device's breakpoint at the line's address; -1 when it has none.
    auto deviceState = [&] {
        for (const BP_INFO& bp : device->GetBPList())
            if (bp.InUse && bp.Addr == lineAddr)
                return int(bp.State);
        return -1;
    };
    clickInstRow();
    // The breakpoint window takes the device's answer a moment after the device has it.
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            return deviceState() == BP_STATE_DISABLED &&
                   bps->GetBreakpointBySrcLoc(CSrcLoc(file, U32(line))).State == int(BP_STATE_DISABLED);
        },
        10000))
        << deviceState() << " " << bps->GetBreakpointBySrcLoc(CSrcLoc(file, U32(line))).State;
    window->UpdateSidebarIcons();
    EXPECT_EQ(window->GetSideBar()->GetFirstIcon(instRow - editor->GetFirstVisibleRow()),
              int(SIDEBAR_ICON_BP_DISABLED_OTHER));
    clickInstRow();
    // The breakpoint window takes the device's answer a moment after the device has it.
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            return deviceState() == BP_STATE_ON &&
                   bps->GetBreakpointBySrcLoc(CSrcLoc(file, U32(line))).State == int(BP_STATE_ON);
        },
        10000))
        << deviceState() << " " << bps->GetBreakpointBySrcLoc(CSrcLoc(file, U32(line))).State;
    SaveScreenshot(Main, QStringLiteral("source_instruction_row_breakpoint"));

    // Preferences: the breakpoint bar and the header bar's lock.
    const U64 bar = SysVars::GetValueByIndex(PREF_SHOW_BP_BAR_SRC);
    const U64 lock = SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR);
    ACTION_EditPreference(PREF_SHOW_BP_BAR_SRC, 0, false, false);
    EXPECT_FALSE(window->GetSideBar()->ShowIcons);
    EXPECT_EQ(window->GetSideBar()->GetIconColumnWidth(), 0);
    ACTION_EditPreference(PREF_SHOW_BP_BAR_SRC, 1, false, false);
    EXPECT_TRUE(window->GetSideBar()->ShowIcons);
    ACTION_EditPreference(PREF_LOCK_HEADER_BAR, 0, false, false);
    EXPECT_TRUE(window->GetHeaderBar()->isHidden());
    ACTION_EditPreference(PREF_LOCK_HEADER_BAR, 1, false, false);
    EXPECT_FALSE(window->GetHeaderBar()->isHidden());
    QAction* lockAction = window->findChild<QAction*>(QStringLiteral("actionSrcLockHeaderBar"));
    window->UpdateActions();
    EXPECT_TRUE(lockAction->isChecked());
    ACTION_EditPreference(PREF_SHOW_BP_BAR_SRC, I64(bar), false, false);
    ACTION_EditPreference(PREF_LOCK_HEADER_BAR, I64(lock), false, false);

    // The current position of the trace history chosen while another file is shown: the window goes to the
    // PC's line, addr2line's.
    const QString maths = QFileInfo(window->GetActiveFile()->Path).dir().filePath(QStringLiteral("maths.c"));
    window->Open(maths);
    ASSERT_EQ(window->GetActiveFile()->FileName, QStringLiteral("maths.c"));
    Main->OnBacktraceSelected(0);
    const CSourceEditor::ROW at = editor->GetRow(editor->GetCursorTextPos().y());
    EXPECT_EQ(window->GetActiveFile()->FileName + QLatin1Char(':') + QString::number(at.Line + 1),
              Addr2Line(device->GetPC()));
    // The chosen position is painted in the backtrace colour, right of the row's text.
    auto rowColour = [&](int row) {
        const int h = editor->GetRowHeight();
        return editor->viewport()->grab().toImage().pixelColor(editor->viewport()->width() - 3,
                                                               (row - editor->GetFirstVisibleRow()) * h + h / 2);
    };
    const int chosenRow = editor->GetCursorTextPos().y();
    EXPECT_EQ(rowColour(chosenRow), GUI_GetColor(COLOR_PC_BACKTRACE));
    SaveScreenshot(Main, QStringLiteral("source_backtrace_position"));
    // No position chosen: the colour goes with the cursor, and the first arrow key starts from the PC's row.
    Main->OnBacktraceSelected(-1);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(-1, -1));
    EXPECT_NE(rowColour(chosenRow), GUI_GetColor(COLOR_PC_BACKTRACE));
    const int pcRow = window->GetPcRow();
    ASSERT_GE(pcRow, 0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &down);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(0, pcRow + 1));
}

} // namespace

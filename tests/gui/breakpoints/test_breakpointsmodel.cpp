// The breakpoints model on the demo program with a device double: rows, jobs, user-file lines, the
// window's actions and service.
#include "fake_bpdevice.h"

#include "expr/exprhost.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/treeview.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString g_Demo = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");

class BreakpointsModel : public ::testing::Test
{
protected:
    CThumbCoreDouble core;
    CFakeBPDevice device;

    void SetUp() override
    {
        ELFAPI_Deinit();
        ASSERT_EQ(ELFAPI_Init(g_Demo), 0);
        EXPR_RegisterServices();
    }
    void TearDown() override
    {
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
    }
    static CSrcLoc Loc(const char* text)
    {
        QMutexLocker lock(&SymModelLock);
        return CSrcLoc::Parse(QString::fromLatin1(text), true);
    }
    // A line of the demo with the wanted number of breakpoint addresses (none, one, several).
    static CSrcLoc LineWithAddrs(int wanted)
    {
        const CSrcLoc main = Loc("main.c:1");
        for (U32 line = 1; line < 200; ++line) {
            const CSrcLoc loc(main.FileIndex, line);
            const int n = int(BPMODEL_GetSrcLineCodeAddrs(loc).size());
            if ((wanted >= 2 && n >= 2) || n == wanted)
                return loc;
        }
        return CSrcLoc();
    }
};

} // namespace

TEST_F(BreakpointsModel, SourceLineJobsFollowItsAddresses)
{
    CBreakpointsDataModel model(nullptr, &device);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const CSrcLoc one = LineWithAddrs(1);
    const CSrcLoc several = LineWithAddrs(2);
    const CSrcLoc none = LineWithAddrs(0);
    ASSERT_TRUE(one.IsValid() && several.IsValid() && none.IsValid());

    model.SetSrcBreakpoint(one, BP_STATE_ON, BP_TYPE_ANY);
    model.SetSrcBreakpoint(several, BP_STATE_ON, BP_TYPE_ANY);
    const int n = int(BPMODEL_GetSrcLineCodeAddrs(several).size());
    EXPECT_EQ(device.Jobs, QStringList({QStringLiteral("SET_BP %1 1 0").arg(BPMODEL_GetSrcLineCodeAddrs(one)[0], 0, 16),
                                        QStringLiteral("SET_BPS %1 1 0").arg(n)}));
    // A line without code is kept in the model and queues nothing (no clear of address 0).
    device.Jobs.clear();
    model.SetSrcBreakpoint(none, BP_STATE_ON, BP_TYPE_ANY);
    EXPECT_TRUE(device.Jobs.isEmpty());
    model.Reload();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.GetBreakpointBySrcLoc(none).State, BP_STATE_ON);

    // The several-address line: one disabled address makes the source row Mixed, addresses are children.
    const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(several);
    device.SetBreakpoint(addrs[1], BP_STATE_DISABLED, BP_TYPE_ANY);
    model.Reload();
    EXPECT_EQ(model.GetBreakpointBySrcLoc(several).State, BP_STATE_MIXED);
    QModelIndex mixed;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.GetRowKey(model.index(r, 0)) == BPREC_SourceKey(several))
            mixed = model.index(r, 0);
    ASSERT_TRUE(mixed.isValid());
    EXPECT_EQ(model.rowCount(mixed), n);
    EXPECT_EQ(model.data(mixed, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    EXPECT_TRUE(model.GetBreakpointByAddr(addrs[0]).Derived);
    // Re-typing a Mixed line keeps each address's state.
    device.Jobs.clear();
    model.SetSrcBreakpoint(several, BP_STATE_MIXED, BP_TYPE_SOFT);
    EXPECT_EQ(device.BPs[addrs[1]].State, U32(BP_STATE_DISABLED));
    EXPECT_EQ(device.BPs[addrs[0]].State, U32(BP_STATE_ON));
    EXPECT_EQ(device.Jobs.size(), n);

    // Clearing always clears the line's addresses in one job.
    device.Jobs.clear();
    model.ClearSrcBreakpoint(one);
    EXPECT_EQ(device.Jobs, QStringList(QStringLiteral("CLEAR_BPS 1")));

    // The check box of the source row disables all its addresses.
    model.Reload();
    for (int r = 0; r < model.rowCount(); ++r) {
        if (model.GetRowKey(model.index(r, 0)) == BPREC_SourceKey(several)) {
            EXPECT_TRUE(model.setData(model.index(r, 0), Qt::Unchecked, Qt::CheckStateRole));
        }
    }
    for (U32 a : addrs)
        EXPECT_EQ(device.BPs[a].State, U32(BP_STATE_DISABLED));
}

TEST_F(BreakpointsModel, EditedLinesCarryTheirSourceBreakpoints)
{
    CBreakpointWindow window(nullptr, &device);
    const CSrcLoc none = LineWithAddrs(0);
    ASSERT_TRUE(none.IsValid());
    const CSrcLoc above(none.FileIndex, none.Line), below(none.FileIndex, none.Line + 5);
    window.SetSrcBreakpoint(above, BP_STATE_ON, BP_TYPE_ANY);
    window.SetSrcBreakpoint(below, BP_STATE_ON, BP_TYPE_SOFT);
    // Two lines inserted after the first breakpoint's line: only the one below moves, with its type.
    window.ShiftSrcBreakpoints(CSrcLoc(none.FileIndex, none.Line + 1), 2);
    window.GetModel()->Reload();
    EXPECT_TRUE(window.GetBreakpointBySrcLoc(above).Exists());
    EXPECT_FALSE(window.GetBreakpointBySrcLoc(below).Exists());
    const CBreakpoint moved = window.GetBreakpointBySrcLoc(CSrcLoc(none.FileIndex, none.Line + 7));
    ASSERT_TRUE(moved.Exists());
    EXPECT_EQ(moved.PermittedType, BP_TYPE_SOFT);
    // Removed again: back where it was; another file's lines are not touched.
    window.ShiftSrcBreakpoints(CSrcLoc(none.FileIndex, none.Line + 3), -2);
    window.ShiftSrcBreakpoints(CSrcLoc(none.FileIndex + 1, 1), 4);
    window.GetModel()->Reload();
    EXPECT_TRUE(window.GetBreakpointBySrcLoc(below).Exists());
    EXPECT_TRUE(window.GetBreakpointBySrcLoc(above).Exists());
}

TEST_F(BreakpointsModel, AddressRowsHeaderAndLimits)
{
    CBreakpointsDataModel model(nullptr, &device);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.SetBreakpoint(0x1F00, BP_STATE_ON, BP_TYPE_ANY);
    model.SetBreakpoint(0x1F04, BP_STATE_ON_HIDDEN, BP_TYPE_ANY); // ignored
    device.SetBreakpoint(0, BP_STATE_ON, BP_TYPE_ANY);            // never a row
    model.Reload();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.CellText(model.index(0, 0), BP_COL_LOCATION), QStringLiteral("00001F00"));
    EXPECT_EQ(model.headerData(BP_COL_EXTRAS, Qt::Horizontal).toString(), QStringLiteral("Extras"));
    // The settings of an address survive reloads and set the device's evaluate flag.
    CBreakpoint bp = model.GetBreakpointByAddr(0x1F00);
    bp.Condition.SkipCount = 2;
    EXPECT_TRUE(model.UpdateBreakpoint(bp));
    EXPECT_EQ(device.BPs[0x1F00].HasCondition, 1);
    model.Reload();
    EXPECT_EQ(model.GetBreakpointByAddr(0x1F00).Condition.SkipCount, 2u);
    // Editing what is not set is refused.
    EXPECT_FALSE(model.UpdateBreakpoint(CBreakpoint()));
    // Over 256 records in one list are refused; an empty list queues nothing.
    device.Jobs.clear();
    EXPECT_FALSE(model.SetWatchpoints(QList<CWatchpoint>(257)));
    EXPECT_FALSE(model.SetTracepoints(QList<TP>(257, BPREC_DefaultTracepoint())));
    EXPECT_TRUE(model.SetWatchpoints({}));
    EXPECT_TRUE(device.Jobs.isEmpty());
}

// User-file lines of data breakpoints on variables load watching the whole variable: a width of its size where
// one access covers it, else all of its bytes; a width of the user's own and an address line load as written.
// Each writes back the line it came from: Automatic stays Automatic where the size gave a width, so that the
// next program, in which the variable may have grown, watches the whole of it again.
TEST_F(BreakpointsModel, DataBreakpointLinesOnVariablesWatchTheWholeVariable)
{
    const struct
    {
        const char* Line;
        int Width;
        U32 Bytes;
    } cases[] = {
        {"DataBreakpoint=g_wide, State=On", AW_ANY, 8},
        {"DataBreakpoint=g_shapes[1], AccessType=Read/Write, State=On", AW_ANY, 28},
        {"DataBreakpoint=g_counter, AccessSize=4 Bytes, State=On", AW_WORD, 0},
        {"DataBreakpoint=g_counter, State=On", AW_WORD, 0},
        {"DataBreakpoint=g_wide, AccessSize=1 Byte, State=On", AW_BYTE, 0},
        {"DataBreakpoint=20000058, AddrMask=00000007, State=On", AW_ANY, 0},
    };
    // An element's expression needs the member limit, at its default as the application has it.
    SysVars::ResetToDefault(PREF_MAX_SYMBOL_MEMBERS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        CFakeBPDevice fresh;
        CBreakpointsDataModel model(nullptr, &fresh);
        model.RestoreLine(QString::fromLatin1(c.Line));
        model.Reload();
        ASSERT_EQ(model.GetWatchpoints().size(), 1);
        const CWatchpoint wp = model.GetWatchpoints().first();
        EXPECT_EQ(wp.AccessWidth, c.Width);
        EXPECT_EQ(wp.NumBytes, c.Bytes);
        EXPECT_EQ(model.GetRecordLines(), QStringList(QString::fromLatin1(c.Line)));
    }
}

// A rebuilt program: a data breakpoint on a variable that moved or changed its size watches it where it is now,
// all of its bytes, also one set Automatic while the variable was small enough for one access width; one that
// stayed is left as it is.
TEST_F(BreakpointsModel, RelocatedDataBreakpointsWatchTheWholeVariableAgain)
{
    SysVars::ResetToDefault(PREF_MAX_SYMBOL_MEMBERS);
    CBreakpointsDataModel model(nullptr, &device);
    const CWatchpoint shapes =
        BPREC_WatchpointOnExpr(QStringLiteral("g_shapes[1]"), BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
    const CWatchpoint wide =
        BPREC_WatchpointOnExpr(QStringLiteral("g_wide"), BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
    ASSERT_EQ(shapes.NumBytes, 28u);
    const CWatchpoint wider =
        BPREC_WatchpointOnExpr(QStringLiteral("g_double"), BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
    ASSERT_EQ(wider.NumBytes, 8u);
    // As an earlier build placed them: 32-byte shapes, 4 bytes further on, and a 4-byte g_double.
    CWatchpoint before = shapes;
    before.NumBytes = 32;
    CWatchpoint moved = wide;
    moved.Addr += 4;
    CWatchpoint grown = wider;
    grown.NumBytes = 0;
    grown.AccessWidth = AW_WORD;
    model.SetWatchpoints({before, moved, grown});
    model.Reload();
    device.Jobs.clear();
    model.RelocateWatchpoints();
    model.Reload();
    EXPECT_EQ(device.Jobs.size(), 6) << device.Jobs.join(QLatin1Char(' ')).toStdString();
    QStringList placed;
    for (const CWatchpoint& w : model.GetWatchpoints())
        placed.append(QStringLiteral("%1 %2 %3").arg(w.Symbol).arg(w.Addr, 0, 16).arg(w.NumBytes));
    placed.sort();
    EXPECT_EQ(placed, QStringList({QStringLiteral("g_double %1 8").arg(wider.Addr, 0, 16),
                                   QStringLiteral("g_shapes[1] %1 28").arg(shapes.Addr, 0, 16),
                                   QStringLiteral("g_wide %1 8").arg(wide.Addr, 0, 16)}));
    device.Jobs.clear();
    model.RelocateWatchpoints();
    EXPECT_TRUE(device.Jobs.isEmpty()) << device.Jobs.join(QLatin1Char(' ')).toStdString();
}

TEST_F(BreakpointsModel, UserFileLinesRestoreTheSameRows)
{
    const CSrcLoc line = LineWithAddrs(1);
    QStringList lines;
    {
        CBreakpointsDataModel model(nullptr, &device);
        model.SetSrcBreakpoint(line, BP_STATE_ON, BP_TYPE_ANY);
        model.SetBreakpoint(0x1F00, BP_STATE_DISABLED, BP_TYPE_HARD);
        model.Reload();
        CBreakpoint bp = model.GetBreakpointBySrcLoc(line);
        bp.Condition.Expr = QStringLiteral("f(1, 2) == 3");
        ASSERT_TRUE(model.UpdateBreakpoint(bp));
        // The line then ends with the closing quote of a value with escapes in it.
        CBreakpoint addr = model.GetBreakpointByAddr(0x1F00);
        addr.Actions.ConsoleMsg = QStringLiteral("say \"hi\" \\");
        ASSERT_TRUE(model.UpdateBreakpoint(addr));
        CWatchpoint wp;
        QMutexLocker lock(&SymModelLock);
        wp.Addr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
        wp.Symbol = QStringLiteral("g_counter");
        wp.AccessType = AT_WRITE_ONLY;
        // A variable's own size, as every way of setting one on a variable gives it.
        wp.AccessWidth = AW_WORD;
        wp.State = BP_STATE_ON;
        model.SetWatchpoints({wp});
        TP tp = BPREC_DefaultTracepoint();
        tp.Addr = 0x1F10;
        tp.State = BP_STATE_ON;
        tp.Op = TP_OP_STOP_TRACE;
        model.SetTracepoints({tp});
        model.Reload();
        lines = model.GetRecordLines();
    }
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Condition=\"f(1, 2) == 3\""))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Breakpoint=00001F00, Permitted Impl.=BP_TYPE_HARD, State=BP_STATE_DISABLED, "
                                       "ConsoleMsg=\"say \\\"hi\\\" \\\\\""));
    EXPECT_EQ(lines[2], QStringLiteral("DataBreakpoint=g_counter, AccessSize=4 Bytes, State=On"));
    EXPECT_EQ(lines[3], QStringLiteral("Tracepoint=0x00001F10, Type=Stop, State=On"));

    // As written, and in quotes as a whole.
    for (bool quoted : {false, true}) {
        SCOPED_TRACE(quoted);
        CFakeBPDevice fresh;
        CBreakpointsDataModel model(nullptr, &fresh);
        for (const QString& l : lines)
            model.RestoreLine(quoted ? QLatin1Char('"') + l + QLatin1Char('"') : l);
        model.Reload();
        EXPECT_EQ(model.GetRecordLines(), lines);
        EXPECT_EQ(model.rowCount(), 4);
        EXPECT_EQ(model.GetWatchpoints().value(0).Symbol, QStringLiteral("g_counter"));
        EXPECT_EQ(model.GetBreakpointByAddr(0x1F00).Actions.ConsoleMsg, QStringLiteral("say \"hi\" \\"));
    }
}

TEST_F(BreakpointsModel, RestoredSettingsFillOnlyWhatIsMissing)
{
    CBreakpointsDataModel model(nullptr, &device);
    model.SetBreakpoint(0x1F00, BP_STATE_ON, BP_TYPE_ANY);
    model.Reload();
    CBreakpoint bp = model.GetBreakpointByAddr(0x1F00);
    bp.Condition.Expr = QStringLiteral("x == 1");
    model.UpdateBreakpoint(bp);
    model.RestoreLine(QStringLiteral("Breakpoint=00001F00, State=BP_STATE_ON, Condition=\"x == 2\", SkipCount=3"));
    const CBreakpoint merged = model.GetBreakpointByAddr(0x1F00);
    EXPECT_EQ(merged.Condition.Expr, QStringLiteral("x == 1"));
    EXPECT_EQ(merged.Condition.SkipCount, 3u);
}

TEST_F(BreakpointsModel, WindowActionsFollowTheSelection)
{
    CBreakpointWindow window(nullptr, &device);
    EXPECT_EQ(WINSVC_GetBreakpoints(), &window);
    window.SetInstBreakpoint(0x1F00, BP_STATE_ON, BP_TYPE_ANY);
    window.ReloadFromDevice();
    auto shown = [&]() {
        QList<int> ids;
        for (int id = 319; id <= 342; ++id)
            if (window.GetAction(id)->isEnabled())
                ids.append(id);
        return ids;
    };
    EXPECT_EQ(shown(), QList<int>({324, 325, 331, 341}));
    window.GetView()->setCurrentIndex(window.MapFromSource(window.GetModel()->index(0, 0)));
    EXPECT_EQ(shown(), QList<int>({320, 322, 323, 324, 325, 331, 341}));
    // One action per key: F9 belongs to Clear now, Shift+F9 to Disable.
    EXPECT_EQ(window.GetAction(320)->shortcut(), QKeySequence(QStringLiteral("F9")));
    EXPECT_TRUE(window.GetAction(319)->shortcut().isEmpty());
    EXPECT_TRUE(window.GetAction(326)->shortcut().isEmpty());
    EXPECT_EQ(window.GetAction(322)->shortcut(), QKeySequence(QStringLiteral("Shift+F9")));
    window.GetAction(322)->trigger();
    EXPECT_EQ(device.BPs[0x1F00].State, U32(BP_STATE_DISABLED));
    window.ReloadFromDevice();
    window.GetView()->setCurrentIndex(window.MapFromSource(window.GetModel()->index(0, 0)));
    EXPECT_TRUE(window.GetAction(321)->isEnabled());
    EXPECT_EQ(CBreakpointWindow::GetActionText(342, false), QStringLiteral("&Clear All Tracepoint"));
    EXPECT_EQ(CBreakpointWindow::GetActionText(999, false), QString());
    // The clear question names everything it clears.
    EXPECT_EQ(window.GetClearAllPostfix(), QStringLiteral("breakpoints, data breakpoints and tracepoints"));
}

namespace {
// The input dialog as the hook sees it: the caption and state of OK for a text, then the text accepted.
struct INPUT_SEEN
{
    QString Caption;
    bool Enabled = false;
};
QString g_TypeText;
INPUT_SEEN g_Seen;
int _TypeIntoInputDialog(QDialog* dialog)
{
    auto* input = qobject_cast<CInputDialog*>(dialog);
    if (!input)
        return 0;
    input->lineEdit->setText(g_TypeText);
    QPushButton* ok = input->buttonBox->button(QDialogButtonBox::Ok);
    g_Seen = {ok->text(), ok->isEnabled()};
    return 0; // cancelled: nothing is performed
}
} // namespace

TEST_F(BreakpointsModel, SetDialogCaptionAndCommandAgree)
{
    CBreakpointWindow window(nullptr, &device);
    I64 mainAddr = -1;
    ASSERT_TRUE(BPWIN_ResolveLocation(QStringLiteral("main"), &mainAddr));
    I64 a = -1;
    EXPECT_FALSE(BPWIN_ResolveLocation(QStringLiteral("no_such_symbol_here"), &a));
    EXPECT_FALSE(BPWIN_ResolveLocation(QString(), &a));
    GUI_SetDialogHook(_TypeIntoInputDialog);
    g_TypeText = QStringLiteral("main");
    window.OnActionSetDialogTriggeredBP();
    EXPECT_EQ(g_Seen.Caption, QStringLiteral("Set"));
    EXPECT_TRUE(g_Seen.Enabled);
    // A disabled breakpoint is one the dialog clears, so its caption says so.
    window.SetInstBreakpoint(U32(mainAddr), BP_STATE_DISABLED, BP_TYPE_ANY);
    window.ReloadFromDevice();
    window.OnActionSetDialogTriggeredBP();
    EXPECT_EQ(g_Seen.Caption, QStringLiteral("Clear"));
    g_TypeText = QStringLiteral("no_such_symbol_here");
    window.OnActionSetDialogTriggeredBP();
    EXPECT_FALSE(g_Seen.Enabled);
    GUI_SetDialogHook(nullptr);

    struct CASE
    {
        const char* Text;
        bool Present;
        int Command;
    };
    const CASE cases[] = {
        {"0x80000000", false, 172}, {"80000000", true, 174}, {"main", false, 159},
        {"main.c:20", true, 161},   {"face", false, 172},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(BPWIN_SetDialogCommand(QString::fromLatin1(c.Text), c.Present), c.Command) << c.Text;
}

// The window's block in the user file: the record lines, or, while saving breakpoints is excluded, the
// lines the file had.
TEST_F(BreakpointsModel, UserFileBlockKeepsOldLinesWhenExcluded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.vdebug.user"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Breakpoint=00001F00, State=BP_STATE_ON\n"
               "\"DataBreakpoint=00002000, AccessType=Read/Write, State=On\"\n"
               "Tracepoint=0x00001F10, State=On\n"
               "Other=1\n");
    file.close();
    CUserFile user(path);
    CBreakpointWindow window(nullptr, &device);
    window.RestoreWindowState(&user);
    window.ReloadFromDevice();
    EXPECT_EQ(window.GetModel()->rowCount(), 3);
    EXPECT_EQ(device.BPs.value(0x1F00).State, U32(BP_STATE_ON));

    window.SetInstBreakpoint(0x1F20, BP_STATE_ON, BP_TYPE_ANY);
    window.ReloadFromDevice();
    SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), 8, false);
    const QStringList kept = window.GetStateText(&user).split(QLatin1Char('\n'));
    EXPECT_EQ(kept.mid(0, 3),
              QStringList({QStringLiteral("Breakpoint=00001F00, State=BP_STATE_ON"),
                           QStringLiteral("\"DataBreakpoint=00002000, AccessType=Read/Write, State=On\""),
                           QStringLiteral("Tracepoint=0x00001F10, State=On")}));
    SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), 0, false);
    const QStringList now = window.GetStateText(&user).split(QLatin1Char('\n'));
    EXPECT_TRUE(now.contains(QStringLiteral("Breakpoint=00001F20, State=BP_STATE_ON")));
    SysVars::ResetToDefault(PREF_SESSION_SAVE_FLAGS);
}

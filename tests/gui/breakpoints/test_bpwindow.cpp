// The breakpoint window's rows offscreen on the demo program with a device double: the context menu's
// entries for each kind of row, a double click showing the row's place, and the extra actions of a
// breakpoint at a halt in their order.
#include "bp_test_util.h"
#include "fake_bpdevice.h"
#include "gui_test_util.h"

#include "expr/exprhost.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/treeview.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"

#include <QDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QMutexLocker>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace {

enum
{
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DISASSEMBLY = 144,
};

CSrcLoc _Loc(const char* text)
{
    QMutexLocker lock(&SymModelLock);
    return CSrcLoc::Parse(QString::fromLatin1(text), true);
}

// The entries a menu shows: object names (command actions without one by their text), "-" for a separator
// between entries.
QStringList _ShownEntries(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (!a->isVisible())
            continue;
        if (a->isSeparator()) {
            if (!out.isEmpty() && out.last() != QLatin1String("-"))
                out.append(QStringLiteral("-"));
            continue;
        }
        out.append(a->objectName().isEmpty() ? a->text() : a->objectName());
    }
    if (!out.isEmpty() && out.last() == QLatin1String("-"))
        out.removeLast();
    return out;
}

class BPWindow : public ::testing::Test
{
protected:
    CThumbCoreDouble core;
    CFakeBPDevice device;

    void SetUp() override
    {
        ELFAPI_Deinit();
        ASSERT_EQ(ELFAPI_Init(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf")), 0);
        EXPR_RegisterServices();
    }
    void TearDown() override
    {
        GUI_SetMenuHook(nullptr);
        GUI_SetDialogHook(nullptr);
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
    }
    // A source breakpoint, a data breakpoint and a start tracepoint, all on.
    static void SetOneOfEach(CBreakpointWindow& window)
    {
        window.SetSrcBreakpoint(_Loc("maths.c:7"), BP_STATE_ON, BP_TYPE_ANY);
        window.SetWatchpointsAsync(
            {BPREC_WatchpointOnExpr(QStringLiteral("g_counter"), BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0))});
        TP tp = BPREC_DefaultTracepoint();
        tp.Addr = U64(ELFAPI_GetAddrOfText(QStringLiteral("fibonacci")));
        tp.Op = TP_OP_START_TRACE;
        tp.State = BP_STATE_ON;
        window.SetTracepoints({tp});
        window.ReloadFromDevice();
    }
    // The view's row of the first record of a kind.
    static QModelIndex RowOf(CBreakpointWindow& window, int kind, int column = 1)
    {
        CBreakpointsDataModel* model = window.GetModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex source = model->index(r, column);
            if (BPREC_KeyKind(model->GetRowKey(source)) == kind)
                return window.MapFromSource(source);
        }
        return QModelIndex();
    }
};

} // namespace

// For each kind of row the menu offers that kind's actions that apply to it (the others are hidden), the
// show commands, then the dialogs and Clear All; "Set Data Breakpoint" never (its dialog form instead).
TEST_F(BPWindow, ContextMenuHoldsTheActionsOfTheRowInOrder)
{
    CCommandLog commands({ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY});
    CBreakpointWindow window(nullptr, &device);
    window.resize(500, 300);
    window.show();
    SetOneOfEach(window);
    const QStringList tail = QStringList{QStringLiteral("actionBPSetDialog"), QStringLiteral("actionBPSetDialogWP"),
                                         QStringLiteral("actionBPSetDialogTP"), QStringLiteral("actionWinClear")} +
                             (SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED)
                                  ? QStringList()
                                  : QStringList{QStringLiteral("-"), QStringLiteral("actionToggleFilterBar")});
    const QStringList show{QStringLiteral("-"), QStringLiteral("141"), QStringLiteral("144"), QStringLiteral("-")};
    const struct
    {
        const char* Name;
        int Kind;
        QStringList Own;
    } cases[] = {
        {"source breakpoint",
         BP_ROW_SOURCE,
         {QStringLiteral("actionBPClear"), QStringLiteral("actionBPDisable"), QStringLiteral("actionBPEditDialog")}},
        {"data breakpoint",
         BP_ROW_DATA,
         {QStringLiteral("actionBPClearWP"), QStringLiteral("actionBPDisableWP"),
          QStringLiteral("actionBPEditDialogWP")}},
        {"tracepoint",
         BP_ROW_TRACE_START,
         {QStringLiteral("actionBPClearStartTP"), QStringLiteral("actionBPDisableStartTP")}},
    };
    QStringList shown;
    QString menuTexts;
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        shown = _ShownEntries(menu);
        for (QAction* a : menu->actions())
            menuTexts += a->text() + QLatin1Char('|');
        return nullptr;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QModelIndex row = RowOf(window, c.Kind);
        ASSERT_TRUE(row.isValid());
        window.GetView()->setCurrentIndex(row);
        shown.clear();
        menuTexts.clear();
        window.OnContextMenuRequested(window.GetView()->visualRect(row).center());
        EXPECT_EQ(shown.join(QLatin1Char(' ')), (c.Own + show + tail).join(QLatin1Char(' ')));
        EXPECT_FALSE(menuTexts.contains(QStringLiteral("Set Data Breakpoint|")));
        // The menu names the actions for the window's own selection.
        EXPECT_TRUE(menuTexts.contains(QStringLiteral("&Clear|"))) << menuTexts.toStdString();
    }
    // Without a current row: the dialogs and Clear All only.
    window.GetView()->setCurrentIndex(QModelIndex());
    shown.clear();
    window.OnContextMenuRequested(QPoint(1, 200));
    EXPECT_EQ(shown.join(QLatin1Char(' ')), tail.join(QLatin1Char(' ')));
}

// A double click shows the row's place: a source breakpoint's line, a data breakpoint's variable, a
// tracepoint's address; the enable column shows nothing.
TEST_F(BPWindow, DoubleClickShowsTheRowsPlace)
{
    CCommandLog commands({ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY});
    CBreakpointWindow window(nullptr, &device);
    window.resize(500, 300);
    window.show();
    SetOneOfEach(window);
    QString mathsLine;
    {
        QMutexLocker lock(&SymModelLock);
        mathsLine = _Loc("maths.c:7").ToString();
    }
    const U32 fib = U32(ELFAPI_GetAddrOfText(QStringLiteral("fibonacci")));
    const struct
    {
        const char* Name;
        int Kind;
        QString Command;
    } cases[] = {
        {"source breakpoint", BP_ROW_SOURCE, QStringLiteral("141 ") + mathsLine},
        {"data breakpoint", BP_ROW_DATA, QStringLiteral("141 g_counter")},
        {"tracepoint", BP_ROW_TRACE_START, QStringLiteral("141 0x") + TextUtil::FormatHex(fib, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QModelIndex row = RowOf(window, c.Kind);
        ASSERT_TRUE(row.isValid());
        commands.Lines.clear();
        QTest::mouseDClick(window.GetView()->viewport(), Qt::LeftButton, {},
                           window.GetView()->visualRect(row).center());
        EXPECT_EQ(commands.Lines.join(QLatin1Char('\n')), c.Command);
    }
    commands.Lines.clear();
    window.OnItemActivated(window.MapToSource(RowOf(window, BP_ROW_SOURCE, BP_COL_CHECK)));
    EXPECT_TRUE(commands.Lines.isEmpty());
}

namespace {

// The main window's script runner, the console and the message box, in one record of what happened.
class CActionRecorder : public IMainWindowService, public IConsoleSink
{
public:
    CActionRecorder()
    {
        WINSVC_SetMainWindow(this);
        HOST_SetConsoleSink(this);
    }
    ~CActionRecorder() override
    {
        WINSVC_SetMainWindow(nullptr);
        HOST_SetConsoleSink(nullptr);
    }
    CSymbol* FindSymbolInWindows(U64) override { return nullptr; }
    int RunScriptFunction(const QString& name) override
    {
        Log.append(QStringLiteral("script ") + name);
        return 0;
    }
    void Post(const QString& text, const QColor& color, int) override { Print(text, color, 0); }
    void Print(const QString& text, const QColor& color, int) override
    {
        Log.append(QStringLiteral("console ") + text);
        Color = color;
    }
    QStringList Log;
    QColor Color;
};

} // namespace

TEST_F(BPWindow, ExtraActionsRunScriptThenConsoleThenPopup)
{
    CActionRecorder recorder;
    GUI_SetDialogHook([&](QDialog* d) {
        recorder.Log.append(QStringLiteral("popup ") + d->windowTitle().trimmed());
        return 0;
    });
    CBreakpointWindow window(nullptr, &device);
    const U32 addr = U32(ELFAPI_GetAddrOfText(QStringLiteral("factorial")));
    window.SetInstBreakpoint(addr, BP_STATE_ON, BP_TYPE_ANY);
    window.ReloadFromDevice();
    CBreakpoint bp = window.GetBreakpointByAddr(addr);
    bp.Actions.ScriptFunc = QStringLiteral("OnFactorial");
    bp.Actions.ConsoleMsg = QStringLiteral("factorial entered");
    bp.Actions.PopupMsg = QStringLiteral("stop");
    window.UpdateBreakpoint(bp);

    window.RunBreakpointActions(addr);
    EXPECT_EQ(recorder.Log.join(QLatin1Char('|')).toStdString(),
              "script OnFactorial|console factorial entered|popup Breakpoint");
    EXPECT_EQ(recorder.Color, GUI_GetColor(COLOR_LOGGING_SCRIPT));

    // Another address and a disabled breakpoint run nothing.
    recorder.Log.clear();
    window.RunBreakpointActions(addr + 2);
    window.SetInstBreakpoint(addr, BP_STATE_DISABLED, BP_TYPE_ANY);
    window.ReloadFromDevice();
    window.RunBreakpointActions(addr);
    EXPECT_TRUE(recorder.Log.isEmpty()) << recorder.Log.join(QLatin1Char('|')).toStdString();
}

// The location dialog of "Set Breakpoint..." is wide enough for its whole title in a bold title font, however
// narrow its entry and help text would let it be: a window manager cuts a title that does not fit.
TEST_F(BPWindow, SetDialogIsWideEnoughForItsTitle)
{
    CBreakpointWindow window(nullptr, &device);
    window.show();
    QAction* action = window.findChild<QAction*>(QStringLiteral("actionBPSetDialog"));
    ASSERT_TRUE(action);
    QString title;
    int width = 0, minimum = 0;
    guitest::CDialogAnswer answer([&](QDialog* d) {
        title = d->windowTitle();
        width = d->width();
        minimum = d->minimumWidth();
        return 0;
    });
    action->trigger();
    ASSERT_EQ(answer.Count, 1);
    EXPECT_EQ(title, QStringLiteral("Set/Clear Breakpoint"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    // The title, the icon and three buttons of the title bar's height.
    const int bar = qMax(16, window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int needed = QFontMetrics(font).horizontalAdvance(title) + 4 * bar;
    EXPECT_GE(minimum, needed);
    EXPECT_GE(width, needed);
}

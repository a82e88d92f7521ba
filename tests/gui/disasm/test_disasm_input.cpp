// The disassembly view's input over the demo program: the side bar's breakpoint and tracepoint icons and the
// commands its clicks perform, the keys that move the cursor row and scroll, the scroll bar and the wheel.
#include "dialogs/command_recorder.h"
#include "disasm_test_util.h"
#include "gui_test_util.h"

#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/windowservices.h"
#include "script/actionregistry.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>

namespace {

// Stands in for the breakpoint window: the records it holds by address, the tracepoints in list order.
class CBreakpointsDouble : public guitest::CBreakpointServiceStub
{
public:
    std::map<U32, CBreakpoint> Breakpoints;
    QList<TP> Tracepoints;

    CBreakpoint GetBreakpointByAddr(U32 addr) override
    {
        const auto it = Breakpoints.find(addr);
        return it == Breakpoints.end() ? CBreakpoint() : it->second;
    }
    bool HasTracepointAtAddr(U64 addr) override
    {
        for (const TP& tp : Tracepoints)
            if (tp.Addr == addr)
                return true;
        return false;
    }
    QList<TP> GetTracepoints() override { return Tracepoints; }
};

CBreakpoint Bp(U32 addr, int state, bool derived)
{
    CBreakpoint bp;
    bp.Addr = addr;
    bp.State = state;
    bp.Derived = derived;
    return bp;
}

TP Tp(U32 addr, int state, int op)
{
    TP tp = {};
    tp.Addr = addr;
    tp.State = U8(state);
    tp.Op = U8(op);
    return tp;
}

// The window over the demo program, shown at a fixed size with main's first rows on top.
class DisasmInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program.Open());
        WINSVC_SetBreakpoints(&bps);
        window = std::make_unique<CDisassemblyWindow>();
        window->resize(600, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        mainAddr = disasmtest::CDemoProgram::FuncAddr("main");
        ASSERT_NE(mainAddr, 0u);
        window->GoToAddress(mainAddr);
        window->CompletePendingWork();
        visible = window->GetVisibleRowCount();
        ASSERT_GT(visible, 6);
        ASSERT_GE(window->GetLines().Size(), window->GetTopRow() + visible);
    }
    void TearDown() override
    {
        window.reset();
        WINSVC_SetBreakpoints(nullptr);
    }
    // The first instruction row at or below the row.
    int InstRow(int row) const
    {
        while (window->IsHeaderRow(row))
            ++row;
        return row;
    }
    U32 AddrOfRow(int row) const { return U32(window->GetAddrOfRow(row)); }
    void Key(int key)
    {
        QTest::keyClick(window->GetTextArea(), Qt::Key(key));
        window->CompletePendingWork();
    }
    QScrollBar* ScrollBar() const { return window->findChild<QScrollBar*>(QStringLiteral("scrollBar")); }

    disasmtest::CDemoProgram program;
    CBreakpointsDouble bps;
    std::unique_ptr<CDisassemblyWindow> window;
    U32 mainAddr = 0;
    int visible = 0;
};

// First column: the breakpoint's state and origin, else the tracepoint's state; second column: the
// tracepoint's start or stop mark (the target is not halted, so no PC mark covers it).
TEST_F(DisasmInput, SideBarIconsShowBreakpointAndTracepointStates)
{
    const int top = window->GetTopRow();
    const int row = InstRow(top + 1) - top;
    const U32 a = AddrOfRow(top + row);
    const struct
    {
        const char* Name;
        int BpState; // -1: no breakpoint
        bool Derived;
        int TpState; // -1: no tracepoint
        int TpOp;
        int First, Second;
    } cases[] = {
        {"nothing", -1, false, -1, 0, 0, 0},
        {"breakpoint on", BP_STATE_ON, false, -1, 0, SIDEBAR_ICON_BP_ON, 0},
        {"breakpoint disabled", BP_STATE_DISABLED, false, -1, 0, SIDEBAR_ICON_BP_DISABLED, 0},
        {"source breakpoint on", BP_STATE_ON, true, -1, 0, SIDEBAR_ICON_BP_ON_OTHER, 0},
        {"source breakpoint disabled", BP_STATE_DISABLED, true, -1, 0, SIDEBAR_ICON_BP_DISABLED_OTHER, 0},
        {"start tracepoint on", -1, false, BP_STATE_ON, TP_OP_START_TRACE, SIDEBAR_ICON_TP_ON,
         SIDEBAR_ICON_TRACE_START},
        {"stop tracepoint disabled", -1, false, BP_STATE_DISABLED, TP_OP_STOP_TRACE, SIDEBAR_ICON_TP_DISABLED,
         SIDEBAR_ICON_TRACE_STOP},
        {"tracepoint in another state", -1, false, BP_STATE_OFF, TP_OP_START_TRACE, 0, SIDEBAR_ICON_TRACE_START},
        {"breakpoint over a tracepoint", BP_STATE_ON, false, BP_STATE_ON, TP_OP_STOP_TRACE, SIDEBAR_ICON_BP_ON,
         SIDEBAR_ICON_TRACE_STOP},
    };
    CSideBar* bar = window->GetSideBar();
    for (const auto& c : cases) {
        bps.Breakpoints.clear();
        bps.Tracepoints.clear();
        if (c.BpState >= 0)
            bps.Breakpoints[a] = Bp(a, c.BpState, c.Derived);
        // A tracepoint elsewhere comes first in the list: the row's own is found by its address.
        bps.Tracepoints << Tp(a + 0x100, BP_STATE_ON, TP_OP_START_TRACE);
        if (c.TpState >= 0)
            bps.Tracepoints << Tp(a, c.TpState, c.TpOp);
        window->UpdateSidebar();
        EXPECT_EQ(bar->GetFirstIcon(row), c.First) << c.Name;
        EXPECT_EQ(bar->GetSecondIcon(row), c.Second) << c.Name;
    }
}

// A left click in the side bar performs the command the row's breakpoint asks for with its address; a right
// click only announces the address; a double click on an instruction row acts as a left click there.
TEST_F(DisasmInput, SideBarClicksToggleBreakpoints)
{
    const int ids[] = {ACTION_FindIdByObjectName(QStringLiteral("actionBPSet")),
                       ACTION_FindIdByObjectName(QStringLiteral("actionBPClear")),
                       ACTION_FindIdByObjectName(QStringLiteral("actionBPDisable")),
                       ACTION_FindIdByObjectName(QStringLiteral("actionBPEnable"))};
    for (int id : ids)
        ASSERT_GE(id, 0);
    dialogtest::CCommandRecorder recorder(std::vector<int>(std::begin(ids), std::end(ids)));
    const int top = window->GetTopRow();
    const int row = InstRow(top + 2) - top;
    const U32 a = AddrOfRow(top + row);
    const int lineHeight = window->GetSideBar()->RowHeight;
    const QPoint barPoint(4, row * lineHeight + lineHeight / 2);
    const struct
    {
        const char* Name;
        int BpState; // -1: no breakpoint
        bool Derived;
        Qt::MouseButton Button;
        bool DoubleClick;
        const char* Command; // null: none
    } cases[] = {
        {"no breakpoint", -1, false, Qt::LeftButton, false, "actionBPSet"},
        {"breakpoint on", BP_STATE_ON, false, Qt::LeftButton, false, "actionBPClear"},
        {"breakpoint disabled", BP_STATE_DISABLED, false, Qt::LeftButton, false, "actionBPClear"},
        {"source breakpoint on", BP_STATE_ON, true, Qt::LeftButton, false, "actionBPDisable"},
        {"source breakpoint disabled", BP_STATE_DISABLED, true, Qt::LeftButton, false, "actionBPEnable"},
        {"middle button", -1, false, Qt::MiddleButton, false, "actionBPSet"},
        {"right button", BP_STATE_ON, false, Qt::RightButton, false, nullptr},
        {"double click, no breakpoint", -1, false, Qt::LeftButton, true, "actionBPSet"},
        {"double click on a breakpoint", BP_STATE_ON, false, Qt::LeftButton, true, "actionBPClear"},
    };
    for (const auto& c : cases) {
        bps.Breakpoints.clear();
        if (c.BpState >= 0)
            bps.Breakpoints[a] = Bp(a, c.BpState, c.Derived);
        recorder.Calls.clear();
        window->SetCursorRow(top, false, false);
        QSignalSpy selected(window.get(), &CWindow::InstSelected);
        if (c.DoubleClick)
            QTest::mouseDClick(window->GetTextArea()->viewport(), c.Button, {}, barPoint + QPoint(40, 0));
        else
            QTest::mouseClick(window->GetSideBar(), c.Button, {}, barPoint);
        int performed = 0;
        for (const auto& [id, calls] : recorder.Calls) {
            performed += int(calls.size());
            ASSERT_TRUE(c.Command) << c.Name << ": " << ACTION_FindRow(id)->sObjectName.toStdString();
            EXPECT_EQ(ACTION_FindRow(id)->sObjectName, QLatin1String(c.Command)) << c.Name;
            EXPECT_EQ(calls.back(), QStringList{QString::number(a)}) << c.Name;
        }
        EXPECT_EQ(performed, c.Command ? 1 : 0) << c.Name;
        ASSERT_FALSE(selected.isEmpty()) << c.Name;
        EXPECT_EQ(selected.last().at(0).toLongLong(), I64(a)) << c.Name;
        // A side-bar click leaves the cursor row where it was.
        if (!c.DoubleClick) {
            EXPECT_EQ(window->GetCursorRow(), top) << c.Name;
        }
    }
    // Below the buffer's last line a click does nothing at all.
    window->SetTopRow(window->GetLines().Size() - 1);
    recorder.Calls.clear();
    QSignalSpy selected(window.get(), &CWindow::InstSelected);
    QTest::mouseClick(window->GetSideBar(), Qt::LeftButton, {}, QPoint(4, 3 * lineHeight + 2));
    EXPECT_TRUE(recorder.Calls.empty());
    EXPECT_TRUE(selected.isEmpty());
}

// The cursor keys: the cursor row moves and the view follows with two rows of margin at the bottom; Home and
// End go to the buffer's ends (End to its second-to-last line); Page keys move cursor and view by a page.
TEST_F(DisasmInput, KeysMoveTheCursorRowAndScroll)
{
    const int top = window->GetTopRow();
    // Down from higher up moves the cursor only.
    window->SetCursorRow(top + 2, false, false);
    Key(Qt::Key_Down);
    EXPECT_EQ(window->GetCursorRow(), top + 3);
    EXPECT_EQ(window->GetTopRow(), top);
    // Down from the third row above the partly visible last one scrolls one row.
    window->SetCursorRow(top + visible - 3, false, false);
    Key(Qt::Key_Down);
    EXPECT_EQ(window->GetCursorRow(), top + visible - 2);
    EXPECT_EQ(window->GetTopRow(), top + 1);
    // Up from the top row scrolls one row up.
    window->SetCursorRow(window->GetTopRow(), false, false);
    Key(Qt::Key_Up);
    EXPECT_EQ(window->GetTopRow(), top);
    EXPECT_EQ(window->GetCursorRow(), top);
    // Up from higher in the view moves the cursor only.
    window->SetCursorRow(top + 4, false, false);
    Key(Qt::Key_Up);
    EXPECT_EQ(window->GetCursorRow(), top + 3);
    EXPECT_EQ(window->GetTopRow(), top);

    // Page Down: cursor and view one page on (the scroll bar's page step).
    const int page = ScrollBar()->pageStep();
    EXPECT_EQ(page, visible - 1);
    window->SetCursorRow(top + 1, false, false);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(window->GetCursorRow(), top + 1 + page);
    EXPECT_EQ(window->GetTopRow(), top + page);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(window->GetCursorRow(), top + 1);
    EXPECT_EQ(window->GetTopRow(), top);

    // Left and Right only clear the selection; other keys are not the view's.
    window->SetSelection(QPoint(0, top), QPoint(5, top));
    EXPECT_FALSE(window->GetSelectedText().isEmpty());
    Key(Qt::Key_Left);
    EXPECT_TRUE(window->GetSelectedText().isEmpty());
    EXPECT_EQ(window->GetCursorRow(), top + 1);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    EXPECT_FALSE(window->eventFilter(window->GetTextArea(), &other)) << "passed on to the window's shortcuts";

    // End: the second-to-last line, the last lines in view; Home: the first line on top.
    Key(Qt::Key_End);
    const int lines = window->GetLines().Size();
    EXPECT_EQ(window->GetCursorRow(), lines - 2);
    EXPECT_EQ(window->GetTopRow(), lines - visible);
    Key(Qt::Key_Home);
    EXPECT_EQ(window->GetCursorRow(), 0);
    EXPECT_EQ(window->GetTopRow(), 0);

    // Up on the buffer's first line: the lines above are fetched, the cursor lands on the line just above the
    // old first line, shown as the top row.
    const U32 first = AddrOfRow(0);
    Key(Qt::Key_Up);
    const int added = window->GetLines().Size() - lines;
    ASSERT_GT(added, 0) << "lines above were prepended";
    EXPECT_EQ(window->GetCursorRow(), added - 1);
    EXPECT_EQ(window->GetTopRow(), added - 1);
    EXPECT_LT(AddrOfRow(window->GetCursorRow()), first);

    // No cursor row: the first arrow key selects the PC's row and scrolls it into view.
    const U32 pc = AddrOfRow(InstRow(window->GetLines().Size() - visible / 2));
    window->ShowPC(pc);
    window->SetTopRow(0);
    ASSERT_EQ(window->GetCursorRow(), -100);
    Key(Qt::Key_Down);
    const int pcRow = window->GetRowOfAddr(pc);
    EXPECT_EQ(window->GetCursorRow(), pcRow + 1);
    EXPECT_GE(window->GetCursorRow(), window->GetTopRow());
    EXPECT_LT(window->GetCursorRow(), window->GetTopRow() + visible - 1);
}

// The vertical scroll bar moves the top row by its actions; its range and page follow the buffer; the wheel
// turns three rows a notch, small steps adding up, and a sideways wheel moves the horizontal bar.
TEST_F(DisasmInput, ScrollBarAndWheelMoveTheTopRow)
{
    QScrollBar* bar = ScrollBar();
    const int top = window->GetTopRow();
    const int page = bar->pageStep();
    const struct
    {
        QAbstractSlider::SliderAction Action;
        int Delta;
    } steps[] = {
        {QAbstractSlider::SliderSingleStepAdd, 1},
        {QAbstractSlider::SliderPageStepAdd, page},
        {QAbstractSlider::SliderSingleStepSub, -1},
        {QAbstractSlider::SliderPageStepSub, -page},
    };
    int expected = top;
    for (const auto& s : steps) {
        bar->triggerAction(s.Action);
        window->CompletePendingWork();
        expected += s.Delta;
        EXPECT_EQ(window->GetTopRow(), expected) << s.Action;
        EXPECT_EQ(bar->value(), window->GetTopRow()) << s.Action;
        EXPECT_EQ(bar->maximum(), std::max(1, window->GetLines().Size() - visible)) << s.Action;
    }
    bar->setSliderPosition(top + 5);
    window->CompletePendingWork();
    EXPECT_EQ(window->GetTopRow(), top + 5);

    auto wheel = [&](QPoint angle) {
        QWidget* viewport = window->GetTextArea()->viewport();
        QWheelEvent e(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
        window->CompletePendingWork();
    };
    window->SetTopRow(top + 5);
    wheel(QPoint(0, -120));
    EXPECT_EQ(window->GetTopRow(), top + 8);
    wheel(QPoint(0, 120));
    EXPECT_EQ(window->GetTopRow(), top + 5);
    // Half notches of a touchpad: none is lost.
    wheel(QPoint(0, -60));
    wheel(QPoint(0, -60));
    EXPECT_EQ(window->GetTopRow(), top + 8);
    QScrollBar* hbar = window->findChild<QScrollBar*>(QStringLiteral("scrollBarH"));
    hbar->setMaximum(500);
    hbar->setValue(100);
    wheel(QPoint(-80, 0));
    EXPECT_EQ(hbar->value(), 110);
    EXPECT_EQ(window->GetTopRow(), top + 8);
}

// The horizontal scroll bar shows or hides as the rows of the place shown need it, which happens at many steps.
// Each time only the window's own inside is placed again: no layout request reaches the window (and from there
// its dock and the main window), and the code area ends where the bar begins. The bar is set by the new rows
// before they are painted: set by their paint, it would change the code area after it and have it painted again.
TEST_F(DisasmInput, HorizontalScrollBarShowingOrHidingLaysOutOnlyTheWindowsInside)
{
    struct CEvents : QObject
    {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::LayoutRequest)
                Requests.append(watched->objectName());
            if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
                ++BarToggles;
            return false;
        }
        QStringList Requests;
        int BarToggles = 0;
    } events;
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("frameHorizScrollBar"));
    QWidget* frame = window->GetTextArea()->parentWidget();
    QWidget* vbar = ScrollBar();
    QWidget* central = window->centralWidget();
    QStringList settledLate;
    auto show = [&](const char* func) {
        window->GoToAddress(disasmtest::CDemoProgram::FuncAddr(func));
        window->CompletePendingWork();
        const bool hiddenBeforePaint = bar->isHidden();
        for (int i = 0; i < 2; ++i) {
            window->CompletePendingWork();
            guitest::Grab(window.get());
            guitest::Wait(5);
        }
        if (bar->isHidden() != hiddenBeforePaint)
            settledLate << QString::fromLatin1(func);
    };
    // A width at which main's rows need the bar and add_op's shorter ones do not.
    int width = 200;
    for (; width <= 800; width += 25) {
        window->resize(width, 300);
        show("add_op");
        const bool narrow = bar->isHidden();
        show("main");
        if (narrow && bar->isVisible())
            break;
    }
    ASSERT_LE(width, 800);
    settledLate.clear(); // while the width was sought, resizes moved the bar too
    window->installEventFilter(&events);
    bar->installEventFilter(&events);
    auto codeEndsAboveTheBar = [&](const char* where) {
        const int bottom = bar->isVisible() ? bar->mapTo(central, QPoint(0, 0)).y() : central->height();
        EXPECT_EQ(frame->mapTo(central, QPoint(0, frame->height())).y(), bottom) << where;
        EXPECT_EQ(vbar->mapTo(central, QPoint(0, vbar->height())).y(), bottom) << where;
        if (bar->isVisible()) {
            EXPECT_EQ(bar->geometry(), QRect(0, bottom, central->width(), bar->sizeHint().height())) << where;
        }
    };
    for (const char* func : {"add_op", "main", "add_op", "main"}) {
        show(func);
        codeEndsAboveTheBar(func);
    }
    EXPECT_EQ(events.BarToggles, 4);
    EXPECT_EQ(events.Requests.join(QLatin1String(", ")), QString());
    EXPECT_EQ(settledLate.join(QLatin1String(", ")), QString()) << "the bar changed after the rows were painted";
}

// Each selection has the main window and the other windows update their commands, so a shown address selects its
// instruction once: going to a place out of view, or moving the cursor row to it, selects it already.
TEST_F(DisasmInput, AShownAddressIsSelectedOnce)
{
    const U32 far = AddrOfRow(InstRow(window->GetLines().Size() - 1)) + 0x400;
    const U32 near = AddrOfRow(InstRow(window->GetTopRow() + 2));
    const struct
    {
        const char* Name;
        U32 Addr;
        bool CursorSelects;
    } cases[] = {
        {"out of view", far, true},
        {"in view, the cursor row selecting", near, true},
        {"in view, the cursor row silent", near, false},
    };
    for (const auto& c : cases) {
        window->GoToAddress(mainAddr);
        window->CompletePendingWork();
        ASSERT_EQ(window->GetRowOfAddr(c.Addr) < 0, c.Addr == far) << c.Name;
        QSignalSpy selected(window.get(), &CWindow::InstSelected);
        window->ShowAddress(c.Addr, c.CursorSelects, false, true);
        ASSERT_EQ(selected.count(), 1) << c.Name;
        EXPECT_EQ(selected.last().at(0).toLongLong(), I64(c.Addr)) << c.Name;
    }
}

} // namespace

// The timeline's navigation offscreen over a fake core: blocks reached by the go-to actions, keys, the mouse
// (cursor, dragging, selection rectangle, Fit Selection), time references, the cursor pin and its state key,
// the cursor labels, the context menu and the time-format box.
#include "fake_hist_core.h"
#include "timeline_fixture.h"

#include "gui/trace/hist.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"

#include "foundation/sysvars.h"
#include "gui/framework/backtrace.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace histtest;

const QString MINUS(QChar(0x2212));

// Records the arguments of Edit.Preference while alive.
class CPreferenceRecorder : public QMainWindow
{
public:
    CPreferenceRecorder()
    {
        setObjectName(QStringLiteral("MainWindow"));
        auto* action = new QAction(this);
        action->setObjectName(ACTION_FindRow(16)->sObjectName);
        connect(action, &QAction::triggered, this, [this] { Calls.push_back(ACTION_GetArgs(16)); });
        ACTION_LinkWidgetActions(this);
    }
    ~CPreferenceRecorder() override { ACTION_UnlinkWidgetActions(this); }
    std::vector<QStringList> Calls;
};

// main calls f twice; the handler H interrupts the second call; the PC (0) is unknown code called from main.
// Positions: main [0, 16), f [2, 5) and [8, 14), H [10, 13) one level deeper, the PC's block [15, 16).
class TimelineNavTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Core.Insts = {{0x102, {0x200, NOFALL | TARGET | CALL}},
                        {0x10A, {0x200, NOFALL | TARGET | CALL}},
                        {0x204, {0, NOFALL | RET}},
                        {0x904, {0, NOFALL | RET}}};
        HIST_SetCore(&m_Core);
        HIST_InitFunctions({{0, 0x100, 0x140, 0}, {1, 0x200, 0x240, 0}, {2, 0x900, 0x940, 1}});
        const std::vector<U32> oldest = {0x100, 0x102, 0x200, 0x202, 0x204, 0x106, 0x108, 0x10A,
                                         0x200, 0x202, 0x900, 0x902, 0x904, 0x204, 0x10E};
        std::vector<U32> trace(oldest.rbegin(), oldest.rend());
        ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
        // A stamp on every item, one cycle apart.
        std::vector<ITRACE_TS_ENTRY> stamps;
        for (U32 i = 0; i < trace.size(); ++i)
            stamps.push_back({U64(1000 - i), i, 0});
        ITRACE_AddBatch(false, trace.size(), trace.data(), I64(stamps.size()), stamps.data());
        SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
        SysVars::SetValue(SysVars::GetRow(PREF_TIMELINE_TOOLTIPS), 7, false);
        W = histtest::OpenFocusedTimeline(500, 300);
        W->OnActionFitWidthTriggered();
    }
    void TearDown() override
    {
        delete W;
        HIST_Exit();
        HIST_SetCore(nullptr);
        ITRACE_ClearTimeRefs();
        ITRACE_Clear();
    }
    HIST_FRAME Block(int level, double pos)
    {
        HIST_FRAME b{};
        EXPECT_TRUE(W->GetBlockAt(level, pos, &b)) << level << " " << pos;
        return b;
    }
    double Centre() const { return W->GetViewStart() + W->GetCanvas()->width() / 2.0 * W->GetUnitsPerPixel(); }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(W->GetCanvas(), &e);
    }
    void Mouse(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPointF local(x, 40);
        QMouseEvent e(type, local, W->GetCanvas()->mapToGlobal(local), button, buttons, mods);
        QApplication::sendEvent(W->GetCanvas(), &e);
    }
    double Pixel(double pos) const { return W->PosToPixel(pos); }
    static QStringList Texts(QMenu* menu)
    {
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    }

    CFakeHistCore m_Core;
    CTimelineWindow* W = nullptr;
};

// A direct call: GCC 12's sanitizer build reads a stale stack slot at a call through a runtime member
// function pointer, and reports it as a use after free.
template <void (CTimelineWindow::*F)()>
void Call(CTimelineWindow* w)
{
    (w->*F)();
}

} // namespace

TEST_F(TimelineNavTest, GoToActionsSelectAndCentreBlocks)
{
    ASSERT_EQ(W->GetLevelCount(), 3);
    struct CASE
    {
        const char* Name;
        int Level;
        double From;
        void (*Action)(CTimelineWindow*);
        U64 Start; // of the block selected afterwards
        double Centre;
    };
    const CASE cases[] = {
        {"next execution", 1, 3, &Call<&CTimelineWindow::OnActionGotoNextExecTriggered>, 8, 8.5},
        {"previous execution", 1, 9, &Call<&CTimelineWindow::OnActionGotoPrevExecTriggered>, 2, 4.5},
        {"next function on level", 1, 3, &Call<&CTimelineWindow::OnActionGotoNextFuncTriggered>, 8, 8.5},
        {"next function after the last f", 1, 9, &Call<&CTimelineWindow::OnActionGotoNextFuncTriggered>, 15, 15.5},
        {"previous function on level", 1, 15.5, &Call<&CTimelineWindow::OnActionGotoPrevFuncTriggered>, 8, 13.5},
        {"block start", 1, 9, &Call<&CTimelineWindow::OnActionGotoFuncStartTriggered>, 8, 8.5},
        {"block end", 1, 9, &Call<&CTimelineWindow::OnActionGotoFuncEndTriggered>, 8, 13.5},
        {"handler's next execution: none", 2, 11, &Call<&CTimelineWindow::OnActionGotoNextExecTriggered>, 10, -1},
        {"first f has no previous function", 1, 3, &Call<&CTimelineWindow::OnActionGotoPrevFuncTriggered>, 2, -1},
    };
    for (const CASE& c : cases) {
        W->OnActionFitWidthTriggered();
        W->SelectBlock(Block(c.Level, c.From));
        const double before = Centre();
        c.Action(W);
        EXPECT_EQ(W->GetSelectedBlock().Start, c.Start) << c.Name;
        if (c.Centre < 0)
            EXPECT_DOUBLE_EQ(Centre(), before) << c.Name << ": the view stays";
        else
            EXPECT_NEAR(Centre(), c.Centre, 1e-9) << c.Name;
    }

    // Without a selected block the cursor's block is the current one; with neither nothing moves.
    W->OnFocusChanged(true);
    EXPECT_EQ(W->GetSelectedBlock().End, 0u);
    EXPECT_EQ(W->GetCursorBlock().End, 0u);
    const double before = Centre();
    W->OnActionGotoNextExecTriggered();
    W->OnActionGotoFuncStartTriggered();
    EXPECT_DOUBLE_EQ(Centre(), before);
    W->SetCursorPos(3.5);
    EXPECT_EQ(W->GetCursorBlock().Start, 2u) << "the deepest block at the cursor";
    W->OnActionGotoNextExecTriggered();
    EXPECT_EQ(W->GetSelectedBlock().Start, 8u);
}

TEST_F(TimelineNavTest, KeysMoveTheCursorAndTheSelection)
{
    Key(Qt::Key_Home);
    EXPECT_EQ(W->GetCursorIndex(), 0) << "Home: the PC";
    EXPECT_DOUBLE_EQ(W->GetCursor(), 15.5);
    Key(Qt::Key_End);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 0.5);
    EXPECT_EQ(W->GetCursorIndex(), 15) << "End: the oldest instruction, store index 14";
    Key(Qt::Key_Left);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 0.5) << "the cursor stays in the data";
    Key(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 1.5);

    // Up at main's second instruction: no callee there, so the next callee inside main, f at 2.
    Key(Qt::Key_Up);
    EXPECT_EQ(W->GetSelectedBlock().Start, 2u);
    EXPECT_EQ(W->GetSelectedBlock().Level, 1);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 2.5);
    // Up from f: the next block one level deeper (H at 10) ends after f, so nothing happens.
    Key(Qt::Key_Up);
    EXPECT_EQ(W->GetSelectedBlock().Start, 2u);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 2.5);
    Key(Qt::Key_Down);
    EXPECT_EQ(W->GetSelectedBlock().Level, 0);
    Key(Qt::Key_Down);
    EXPECT_EQ(W->GetSelectedBlock().Level, 0) << "nothing below the outermost level";

    // Up at the cursor inside the second f selects H, which lies at the cursor one level deeper.
    W->SetCursorPos(11.5);
    W->SelectBlock(Block(1, 11.5));
    Key(Qt::Key_Up);
    EXPECT_EQ(W->GetSelectedBlock().Start, 10u);
    EXPECT_EQ(W->GetSelectedBlock().Level, 2);

    // Page keys move the cursor one view width; Fit Width shows all, so they end at the data's edges.
    Key(Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 0.5);
    Key(Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 15.5);
}

TEST_F(TimelineNavTest, MouseClicksDragsAndSelects)
{
    W->OnActionFitWidthTriggered();
    const double upp = W->GetUnitsPerPixel();
    // A click without movement drops the selected block and puts the cursor there.
    W->SelectBlock(Block(1, 3));
    const double x = Pixel(6.2);
    Mouse(QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(W->GetCursor(), 6.2, upp);
    EXPECT_EQ(W->GetSelectedBlock().End, 0u);
    // Double click too.
    Mouse(QEvent::MouseButtonDblClick, Pixel(9.7), Qt::LeftButton, Qt::LeftButton);
    EXPECT_NEAR(W->GetCursor(), 9.7, upp);

    // Dragging the view: the data follows the mouse; the cursor keeps its instruction.
    const double start = W->GetViewStart();
    const double from = Pixel(3.3);
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, from - 100, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, from - 100, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(W->GetViewStart(), start + 100 * upp, 1e-9);
    EXPECT_NEAR(W->GetCursor(), 9.7, upp);

    // Dragging the cursor line moves the cursor.
    const double line = Pixel(W->GetCursor());
    Mouse(QEvent::MouseButtonPress, line, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, Pixel(4.6), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, Pixel(4.6), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(W->GetCursor(), 4.6, 2 * upp);
    EXPECT_NEAR(W->GetViewStart(), start + 100 * upp, 1e-9) << "the view did not move";

    // Shift-drag draws the selection rectangle; Fit Selection zooms it to the canvas and drops it.
    W->OnActionFitWidthTriggered();
    const double a = Pixel(2), b = Pixel(14);
    Mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    ASSERT_TRUE(W->HasSelectionRect());
    EXPECT_NEAR(W->GetSelectionLeft(), a, 1);
    EXPECT_NEAR(W->GetSelectionRight(), b, 1);
    W->OnActionFitSelectionTriggered();
    EXPECT_FALSE(W->HasSelectionRect());
    const double w = W->GetCanvas()->width();
    EXPECT_NEAR(W->GetUnitsPerPixel() * w, 12, 0.1) << "twelve positions fill the canvas";
    EXPECT_NEAR(Centre(), 8, 0.05);

    // The right button selects the block under the mouse.
    W->OnActionFitWidthTriggered();
    const QRectF r = W->GetBlockRect(Block(2, 11));
    QMouseEvent press(QEvent::MouseButtonPress, r.center(), W->GetCanvas()->mapToGlobal(r.center()), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(W->GetCanvas(), &press);
    EXPECT_EQ(W->GetSelectedBlock().Start, 10u);
    EXPECT_EQ(W->GetFuncName(W->GetSelectedBlock().Func), QStringLiteral("H"));
}

TEST_F(TimelineNavTest, TimeReferencesAndCursorLabels)
{
    W->SetCursorPos(3.5);
    EXPECT_EQ(W->GetCursorIndex(), 12);
    W->OnActionToggleTimeRefTriggered();
    ASSERT_EQ(ITRACE_GetTimeRefCount(), 1u);
    EXPECT_EQ(ITRACE_GetTimeRef(0), 11u) << "store index of position 3";

    // On the PC there is nothing to toggle: the reference stays.
    W->SetCursorPos(1e9);
    W->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 1u);

    // Go To Reference centres the nearest reference at or after the cursor's store index.
    W->SetCursorPos(0.5);
    W->OnActionGotoTimeRefTriggered();
    EXPECT_NEAR(Centre(), 3.5, 1e-9);

    // Labels: distances in instructions, the minus sign U+2212, "PC" alone at the PC.
    using ROWS = QList<QPair<QString, QString>>;
    W->SetCursorPos(6.5);
    EXPECT_EQ(W->GetCursorLabel(0, W->GetCursor(), -1), (ROWS{{"Instruction", MINUS + "9"}, {"REF-0", MINUS + "3"}}));
    EXPECT_EQ(W->GetCursorLabel(1, 10.2, -1),
              (ROWS{{"Instruction", MINUS + "5"}, {"Cursor", MINUS + "4"}, {"REF-0", MINUS + "7"}}));
    EXPECT_EQ(W->GetCursorLabel(2, 3.5, 0), (ROWS{{"REF-0", MINUS + "12"}}));
    EXPECT_EQ(W->GetCursorLabel(1, 2.5, -1)[1], (QPair<QString, QString>("Cursor", "+4")));
    EXPECT_EQ(W->GetCursorLabel(0, 15.5, -1), (ROWS{{QString(), "PC"}}));

    // The reference line is drawn in its colour; without the label bits the lines stay, the labels go.
    auto refColumnHas = [&](QRgb colour) {
        const QImage image = W->GetCanvas()->grab().toImage();
        const int x = int(std::floor(Pixel(3.5)));
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) == colour)
                return true;
        return false;
    };
    EXPECT_TRUE(refColumnHas(QColor(0x00, 0x30, 0x70).rgb()));
    SysVars::SetValue(SysVars::GetRow(PREF_TIMELINE_TOOLTIPS), 0, false);
    EXPECT_TRUE(W->GetCursorLabel(0, W->GetCursor(), -1).isEmpty());
    EXPECT_TRUE(W->GetCursorLabel(2, 3.5, 0).isEmpty());
    EXPECT_TRUE(refColumnHas(QColor(0x00, 0x30, 0x70).rgb()));

    // Toggling at the reference removes it; Clear All empties the list.
    W->SetCursorPos(3.5);
    W->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 0u);
    W->OnActionToggleTimeRefTriggered();
    W->SetCursorPos(5.5);
    W->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 2u);
    W->OnActionClearAllTimeRefs();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 0u);
}

TEST_F(TimelineNavTest, PinnedCursorFollowsTheViewAndIsSaved)
{
    W->SetCursorPos(7.5);
    QAction pin(QStringLiteral("Cursor at center"));
    pin.setData(50);
    W->OnCursorMenuActionTriggered(&pin);
    EXPECT_EQ(W->GetCursorPin(), 50);
    const double w = W->GetCanvas()->width();
    EXPECT_NEAR(Pixel(W->GetCursor()), w / 2, 1) << "the cursor's instruction came under the pin";
    EXPECT_NEAR(W->GetCursor(), 7.5, 1e-9);

    // Scrolling moves the data under the pin: the cursor takes the instruction that comes there. A single
    // step of the bar is 10 pixels.
    QScrollBar* bar = W->findChild<QScrollBar*>(QStringLiteral("horizontalScrollBar"));
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < 10; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_NEAR(W->GetCursor(), 7.5 - 100 * W->GetUnitsPerPixel(), W->GetUnitsPerPixel());
    EXPECT_NEAR(Pixel(W->GetCursor()), w / 2, 1);
    // Home brings the PC under the pin.
    Key(Qt::Key_Home);
    EXPECT_EQ(W->GetCursorIndex(), 0);
    EXPECT_NEAR(Pixel(W->GetCursor()), w / 2, 1);

    EXPECT_EQ(W->GetStateValueText(W->GetStateKeyId("PinCursor")), QStringLiteral("50"));
    EXPECT_FALSE(W->SetStateValue("PinCursor", "37")) << "not a pin of the menu";
    EXPECT_EQ(W->GetCursorPin(), 50);
    EXPECT_TRUE(W->SetStateValue("PinCursor", "-1"));
    EXPECT_EQ(W->GetCursorPin(), -1);
    EXPECT_TRUE(W->SetStateValue("ToolbarShown", "0"));
    EXPECT_FALSE(W->findChild<QToolBar*>(QStringLiteral("toolBar"))->isVisibleTo(W));
    EXPECT_EQ(W->GetStateValueText(W->GetStateKeyId("ToolbarShown")), QStringLiteral("0"));
    EXPECT_TRUE(W->GetStateKeys().contains(18));
    EXPECT_TRUE(W->GetStateKeys().contains(21));
}

TEST_F(TimelineNavTest, ContextMenuFollowsSelectionPinAndReferences)
{
    std::unique_ptr<QMenu> menu(W->CreateContextMenu());
    EXPECT_EQ(Texts(menu.get()),
              (QStringList{"Fit &Width", "&Go To Cursor", "Go To Refere&nce", "Block &Start", "Block &End",
                           "Go To pre&vious execution", "Go To &next execution", "Go To pre&vious function on level",
                           "Go To &next function on level", "Toggle &Reference", "Clear &All References", "&Cursor",
                           "Ti&mestamps", "&Toolbar"}));
    EXPECT_FALSE(W->actionTimelineGotoTimeRef->isVisible()) << "no references yet";
    QMenu* cursor = menu->actions()[menu->actions().size() - 3]->menu();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Texts(cursor), (QStringList{"Cursor Movable", "Cursor Left", "Cursor at 10 %", "Cursor at 20 %",
                                          "Cursor at 30 %", "Cursor at 40 %", "Cursor at center", "Cursor at 60 %",
                                          "Cursor at 70 %", "Cursor at 80 %", "Cursor at 90 %"}));
    EXPECT_TRUE(cursor->actions()[0]->isChecked());
    QMenu* formats = menu->actions()[menu->actions().size() - 2]->menu();
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(Texts(formats), (QStringList{"Off", "Instruction Count", "Cycles", "Time"}));
    EXPECT_TRUE(formats->actions()[1]->isChecked());

    // A selected block names the go-to actions; a selection rectangle offers Fit Selection; a pinned cursor
    // drops Go To Cursor; a reference shows its actions.
    W->SelectBlock(Block(1, 3));
    W->SetCursorPos(3.5);
    W->OnActionToggleTimeRefTriggered();
    Mouse(QEvent::MouseButtonPress, 100, Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseMove, 200, Qt::NoButton, Qt::RightButton);
    QAction pin;
    pin.setData(1);
    W->OnCursorMenuActionTriggered(&pin);
    menu.reset(W->CreateContextMenu());
    EXPECT_EQ(Texts(menu.get()),
              (QStringList{"&Fit Selection", "Fit &Width", "Go To Refere&nce", "Go to &start of f", "Go to &end of f",
                           "Go to pre&vious execution of f", "Go to &next execution of f",
                           "Go To pre&vious function on level", "Go To &next function on level", "Toggle &Reference",
                           "Clear &All References", "&Cursor", "Ti&mestamps", "&Toolbar"}));
    EXPECT_TRUE(W->actionTimelineGotoTimeRef->isVisible());
    EXPECT_TRUE(menu->actions()[menu->actions().size() - 3]->menu()->actions()[1]->isChecked());
    EXPECT_EQ(W->GetInfoLabel()->text(), QStringLiteral(" f: 3 instructions executed"));

    // Where the menu opens: below the selected block's visible part from the keyboard; none after a right drag.
    const QRectF f = W->GetBlockRect(W->GetSelectedBlock()).intersected(QRectF(W->GetCanvas()->rect()));
    ASSERT_FALSE(f.isEmpty());
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), W->mapToGlobal(QPoint(5, 5)));
    EXPECT_EQ(W->GetContextMenuPos(&keyboard), W->GetCanvas()->mapTo(W, QPoint(int(f.center().x()), int(f.bottom()))));
    const QPoint dragged = W->GetCanvas()->mapToGlobal(QPoint(200, 40));
    QContextMenuEvent afterDrag(QContextMenuEvent::Mouse, W->mapFromGlobal(dragged), dragged);
    EXPECT_TRUE(W->GetContextMenuPos(&afterDrag).isNull());
    Mouse(QEvent::MouseButtonPress, 150, Qt::RightButton, Qt::RightButton);
    const QPoint pressed = W->GetCanvas()->mapToGlobal(QPoint(150, 40));
    QContextMenuEvent click(QContextMenuEvent::Mouse, W->mapFromGlobal(pressed), pressed);
    EXPECT_EQ(W->GetContextMenuPos(&click), W->GetCanvas()->mapTo(W, QPoint(150, 40)));
}

TEST_F(TimelineNavTest, TimeFormatBoxFollowsAndSetsThePreference)
{
    CPreferenceRecorder recorder;
    QComboBox* box = W->GetTimeFormatBox();
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(2), QStringLiteral("Cycles"));
    EXPECT_EQ(box->currentIndex(), 1);
    // The preference moves the box without a command.
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 3, false);
    W->SetPreference(PREF_TIMESTAMP_FORMAT, 3);
    EXPECT_EQ(box->currentIndex(), 3);
    EXPECT_TRUE(recorder.Calls.empty());
    // The user's choice edits the preference.
    box->setCurrentIndex(0);
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].value(0), QStringLiteral("PREF_TIMESTAMP_FORMAT"));
}

TEST_F(TimelineNavTest, CursorMovesTellTheOtherWindowsAndFollowTheirTime)
{
    std::vector<I64> indexes, times;
    QObject::connect(W, &CWindow::BacktraceSelected, W, [&](I64 i) { indexes.push_back(i); });
    QObject::connect(W, &CWindow::TimeSelected, W, [&](I64 t) { times.push_back(t); });
    W->SetCursor(5.5, true, true);
    // Position 5 is store index 9, stamped 991 cycles against 1000 of the newest: 9 cycles of 10 ns earlier.
    ASSERT_EQ(indexes, std::vector<I64>{10});
    ASSERT_EQ(times, std::vector<I64>{-90});
    GUI_SetSelectedInstIndex(10);
    W->SetCursor(5.5, true, true);
    EXPECT_EQ(indexes.size(), 1u) << "the same instruction, already selected";
    GUI_SetSelectedInstIndex(-1);
    W->SetCursor(5.5, true, true);
    EXPECT_EQ(indexes.size(), 2u) << "no instruction-trace row is selected: told again";

    // Another window's time brings the cursor to the same instruction, without telling back.
    Key(Qt::Key_Home);
    const size_t told = indexes.size();
    W->OnTimeSelected(-90);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 5.5);
    EXPECT_EQ(indexes.size(), told);
    W->OnTimeSelected(0);
    EXPECT_EQ(W->GetCursorIndex(), 1) << "the newest traced instruction";

    // A backtrace row selects that instruction; a negative one drops the selection.
    W->OnBacktraceSelectionChanged(12);
    EXPECT_DOUBLE_EQ(W->GetCursor(), 3.5);
    EXPECT_EQ(W->GetCursorBlock().Start, 2u);
    W->SelectBlock(Block(1, 3));
    W->OnBacktraceSelectionChanged(-1);
    EXPECT_EQ(W->GetSelectedBlock().End, 0u);
}

TEST_F(TimelineNavTest, LevelsThatDoNotFitScrollVertically)
{
    QScrollBar* bar = W->findChild<QScrollBar*>(QStringLiteral("verticalScrollBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible()) << "three levels fit";
    W->resize(500, 110);
    QApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0);
    const HIST_FRAME handler = Block(2, 11);
    const QRectF before = W->GetBlockRect(handler);
    bar->setValue(bar->maximum());
    const QRectF after = W->GetBlockRect(handler);
    EXPECT_DOUBLE_EQ(after.bottom() - before.bottom(), bar->maximum()) << "the rows move down";
    HIST_FRAME hit;
    ASSERT_TRUE(W->HitTest(after.center().toPoint(), &hit));
    EXPECT_EQ(hit.Start, handler.Start);
    EXPECT_EQ(hit.Level, handler.Level);
}

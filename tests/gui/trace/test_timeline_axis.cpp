// The timeline's x axis in the three time formats over uneven time stamps: the data extent and blocks in
// the unit, round trips between positions and x, another window's time landing on its instruction, axis
// labels and their spacing, Fit Width, a change of format or clock keeping the cursor; the scroll bars'
// steps; repaints skipped for an unchanged view; Escape from the toolbar.
#include "fake_hist_core.h"
#include "timeline_fixture.h"

#include "gui/trace/hist.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"

#include "foundation/sysvars.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace histtest;

// Cycle stamps of positions 0 (oldest) .. 9 (newest, store index 0): uneven gaps, so that every format
// draws the same history differently. 50 MHz: 20 ns a cycle.
const U64 CYCLES[10] = {1000, 1003, 1004, 1006, 1011, 1012, 1013, 1017, 1019, 1020};
constexpr U64 CLOCK = 50000000;
constexpr double NS = 20;
// The average over the table: (1020 - 1000) / 9 cycles; the PC and the data end lie one and two of them
// after the newest stamp.
constexpr double PER_INST = 20.0 / 9;

class TimelineAxisTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Core.Insts = {
            {0x102, {0x200, NOFALL | TARGET | CALL}}, {0x204, {0, NOFALL | RET}}, {0x904, {0, NOFALL | RET}}};
        HIST_SetCore(&m_Core);
        HIST_InitFunctions({{0, 0x100, 0x140, 0}, {1, 0x200, 0x240, 0}, {2, 0x900, 0x940, 1}});
        // main calls f (positions 2 to 4), the handler H interrupts main (6 to 8).
        const std::vector<U32> oldest = {0x100, 0x102, 0x200, 0x202, 0x204, 0x106, 0x900, 0x902, 0x904, 0x108};
        std::vector<U32> trace(oldest.rbegin(), oldest.rend());
        std::vector<ITRACE_TS_ENTRY> stamps;
        for (U32 i = 0; i < 10; ++i)
            stamps.push_back({CYCLES[9 - i], i, 0});
        ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, CLOCK);
        ITRACE_AddBatch(false, trace.size(), trace.data(), I64(stamps.size()), stamps.data());
        SetFormat(1);
        SysVars::SetValue(SysVars::GetRow(PREF_TIMELINE_TOOLTIPS), 7, false);
        W = histtest::OpenFocusedTimeline(500, 300);
    }
    void TearDown() override
    {
        delete W;
        W = nullptr;
        HIST_Exit();
        HIST_SetCore(nullptr);
        ITRACE_Clear();
        SetFormat(1);
    }
    void SetFormat(int format)
    {
        SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), format, false);
        if (W)
            W->SetPreference(PREF_TIMESTAMP_FORMAT, format);
    }
    // x of a position by hand: cycles of the stamps, the PC region at the average rate.
    static double Cycles(double pos)
    {
        if (pos >= 9)
            return double(CYCLES[9]) + (pos - 9) * PER_INST;
        const int p = int(std::floor(pos));
        return double(CYCLES[p]) + (pos - p) * double(CYCLES[p + 1] - CYCLES[p]);
    }
    static double X(int format, double pos) { return format == 1 ? pos : format == 2 ? Cycles(pos) : Cycles(pos) * NS; }

    CFakeHistCore m_Core;
    CTimelineWindow* W = nullptr;
};

} // namespace

TEST_F(TimelineAxisTest, AxisFollowsTheTimeFormat)
{
    struct CASE
    {
        int Format;
        const char* Word;    // the cursor label's unit
        const char* Next;    // the axis label one step right of the cursor at the most zoomed-in slider
        const char* PcToSix; // the cursor label at position 6: its time relative to the PC
    };
    const CASE cases[] = {
        {0, "Instruction", nullptr, "\u22124"},
        {1, "Instruction", "+5", "\u22124"},
        {2, "Cycle", "+5", "\u22129"},
        {3, "Time", "+100 ns", nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Format);
        SetFormat(c.Format);
        const int f = c.Format == 0 ? 1 : c.Format;
        EXPECT_EQ(W->GetTimeFormat(), f);
        EXPECT_NEAR(W->GetDataStart(), X(f, 0), 1e-9);
        EXPECT_NEAR(W->GetDataEnd(), X(f, 11), 1e-9);
        // A block spans the time of its start to that of its end: f ran 3 instructions but 7 cycles.
        HIST_FRAME b;
        ASSERT_TRUE(W->GetBlockAt(1, 3, &b));
        EXPECT_NEAR(W->GetBlockRect(b).width(), (X(f, 5) - X(f, 2)) / W->GetUnitsPerPixel(), 1e-6);

        // Position -> x -> position, and back, also between stamps and over the PC.
        for (double p : {0.0, 2.5, 3.0, 7.25, 9.0, 9.5, 10.5, 11.0}) {
            EXPECT_NEAR(W->PosToX(p), X(f, p), 1e-9) << p;
            EXPECT_NEAR(W->XToPos(W->PosToX(p)), p, 1e-9) << p;
            EXPECT_NEAR(W->PosToX(W->XToPos(X(f, p))), X(f, p), 1e-9) << p;
        }

        // Another window's time (ns from the newest traced instruction) puts the cursor on the instruction
        // of that stamp, in its middle.
        for (U32 k : {0u, 3u, 6u, 9u}) {
            const I64 t = I64((double(CYCLES[9 - k]) - double(CYCLES[9])) * NS);
            W->OnTimeSelected(t);
            EXPECT_EQ(W->GetCursorIndex(), I64(k) + 1) << k;
            EXPECT_NEAR(W->GetCursorPos(), 9 - k + 0.5, 1e-9) << k;
        }

        // Axis labels one labelled step (four divisions, rounded to 1-2-5) apart, counted from the cursor.
        W->GetZoomSlider()->setValue(W->GetZoomSlider()->minimum());
        W->SetCursorPos(6.5);
        W->Centre(W->GetCursor());
        const auto labels = W->GetAxisLabels();
        if (!c.Next) {
            EXPECT_TRUE(labels.isEmpty()) << "no axis while time stamps are off";
        } else {
            const double cursor = W->XToPixel(W->GetCursor());
            int next = -1;
            for (int i = 0; i < labels.size() && next < 0; ++i)
                if (labels[i].first > cursor)
                    next = i;
            ASSERT_GT(next, 0);
            EXPECT_EQ(labels[next].second, QString::fromUtf8(c.Next));
            EXPECT_EQ(labels[next - 1].second, QString::fromUtf8(c.Next).replace(0, 1, QLatin1Char('-')));
            EXPECT_NEAR(labels[next].first - cursor, 250, 1e-6);
            EXPECT_NEAR(labels[next].first - labels[next - 1].first, 500, 1e-6) << "no label at the cursor";
        }
        const auto row = W->GetCursorLabel(0, W->GetCursor(), -1).value(0);
        EXPECT_EQ(row.first, QString::fromLatin1(c.Word));
        if (c.PcToSix) {
            EXPECT_EQ(row.second, QString::fromUtf8(c.PcToSix));
        }

        // Fit Width: the data fills 96 % of the canvas and ends 2 % before its right edge.
        W->OnActionFitWidthTriggered();
        const double w = W->GetCanvas()->width();
        EXPECT_NEAR(W->XToPixel(W->GetDataEnd()), 0.98 * w, 1);
        EXPECT_NEAR(W->XToPixel(W->GetDataStart()), 0.02 * w, 1);
    }
}

TEST_F(TimelineAxisTest, FormatAndClockChangesKeepTheCursorsInstruction)
{
    W->OnActionFitWidthTriggered();
    W->SetCursorPos(3.5);
    const double centre = W->XToPos(W->GetViewStart() + W->GetCanvas()->width() / 2.0 * W->GetUnitsPerPixel());
    for (int f : {3, 2, 1, 3}) {
        SetFormat(f);
        EXPECT_NEAR(W->GetCursorPos(), 3.5, 1e-6) << f;
        EXPECT_EQ(W->GetCursorIndex(), 7) << f;
        EXPECT_NEAR(W->XToPos(W->GetViewStart() + W->GetCanvas()->width() / 2.0 * W->GetUnitsPerPixel()), centre, 1e-6)
            << f;
    }
    // A faster clock shortens every nanosecond span; the cursor stays on its instruction.
    const double end = W->GetDataEnd() - W->GetDataStart();
    W->OnSysVarChanged(VAR_TRACE_CORE_CLOCK, I64(2 * CLOCK));
    EXPECT_EQ(ITRACE_GetCpuFreq(), 2 * CLOCK);
    EXPECT_NEAR(W->GetDataEnd() - W->GetDataStart(), end / 2, 1e-9);
    EXPECT_NEAR(W->GetCursorPos(), 3.5, 1e-6);
    W->OnSysVarChanged(VAR_TRACE_CORE_CLOCK, I64(CLOCK));
}

TEST_F(TimelineAxisTest, ScrollBarsStepByTheirSteps)
{
    SetFormat(2);
    W->GetZoomSlider()->setValue(W->GetZoomSlider()->minimum());
    W->ScrollTo(W->PosToX(3));
    QScrollBar* h = W->findChild<QScrollBar*>(QStringLiteral("horizontalScrollBar"));
    QScrollBar* v = W->findChild<QScrollBar*>(QStringLiteral("verticalScrollBar"));
    ASSERT_TRUE(h && v);
    ASSERT_TRUE(h->isVisible()) << "24 cycles do not fit at 50 pixels a cycle";
    const double upp = W->GetUnitsPerPixel();
    const double view = W->GetCanvas()->width() * upp;
    // A single step is 10 pixels, a page one view, both in scroll units; the bar's range is the data plus
    // one view.
    struct CASE
    {
        QAbstractSlider::SliderAction Action;
        double Pixels;
    };
    const CASE steps[] = {{QAbstractSlider::SliderSingleStepAdd, 10},
                          {QAbstractSlider::SliderSingleStepSub, -10},
                          {QAbstractSlider::SliderPageStepSub, -double(W->GetCanvas()->width())},
                          {QAbstractSlider::SliderPageStepAdd, double(W->GetCanvas()->width())}};
    for (const CASE& c : steps) {
        const double before = W->GetViewStart();
        h->triggerAction(c.Action);
        EXPECT_NEAR((W->GetViewStart() - before) / upp, c.Pixels, 0.01) << c.Action;
    }
    h->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_NEAR(W->GetViewStart() + view, W->GetDataStart(), 1e-6) << "the data start at the right edge";
    h->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(h->value(), h->minimum()) << "clamped";
    h->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_NEAR(W->GetViewStart() + view, W->GetDataEnd() + view, 1e-6);

    // Rows: one row a step, the canvas height a page.
    W->resize(500, 110);
    QApplication::processEvents();
    ASSERT_TRUE(v->isVisible());
    EXPECT_EQ(v->singleStep(), W->GetRowHeight());
    EXPECT_EQ(v->pageStep(), W->GetCanvas()->height());
}

TEST_F(TimelineAxisTest, UnchangedViewIsNotPaintedAgain)
{
    struct CPaintCounter : QObject
    {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++Count;
            return false;
        }
    } counter;
    QWidget* canvas = W->GetCanvas();
    canvas->installEventFilter(&counter);
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    auto repaints = [&](const std::function<void()>& change) {
        settle();
        const int before = counter.Count;
        change();
        W->Repaint();
        settle();
        return counter.Count > before;
    };
    settle();
    W->SetCursorPos(3.5);
    EXPECT_FALSE(repaints([] {})) << "nothing changed";
    EXPECT_FALSE(repaints([&] { W->Repaint(); }));
    // The cursor inside the same block, without scrolling: only the cursor line moved.
    EXPECT_TRUE(repaints([&] { W->SetCursorPos(2.5); }));
    EXPECT_TRUE(repaints([&] {
        QMouseEvent move(QEvent::MouseMove, QPointF(100, 40), canvas->mapToGlobal(QPointF(100, 40)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }));
    EXPECT_TRUE(repaints([&] { W->OnActionZoomOutTriggered(); }));
    EXPECT_TRUE(repaints([&] { ITRACE_ToggleTimeRef(4); }));
    // A colour is not part of the view: it repaints all the same.
    EXPECT_TRUE(repaints([&] {
        QColor colour(0x12, 0x34, 0x56);
        W->SetColor(0, colour);
    }));
    canvas->removeEventFilter(&counter);
}

TEST_F(TimelineAxisTest, EscapeLeavesTheToolbarForTheCanvas)
{
    EXPECT_FALSE(W->IsEscapeKeyOpActive()) << "the canvas has the focus";
    QWidget* widgets[] = {W->GetTimeFormatBox(), W->GetZoomSlider()};
    for (QWidget* widget : widgets) {
        widget->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(widget->hasFocus());
        EXPECT_TRUE(W->IsEscapeKeyOpActive()) << widget->metaObject()->className();
        W->CancelOperation();
        EXPECT_TRUE(W->GetCanvas()->hasFocus());
        EXPECT_FALSE(W->IsEscapeKeyOpActive());
    }
}

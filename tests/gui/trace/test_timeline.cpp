// The timeline window offscreen over a fake core: the PC fed first, the store's items fed in work ticks, the
// blocks found at positions and drawn where the view maps them (colours read from the pixels: handlers
// apart), zoom arithmetic, Fit Width, the cursor's bounds, the block texts and the empty texts.
#include "fake_hist_core.h"

#include "gui/trace/hist.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"

#include "foundation/sysvars.h"
#include "gui/framework/palette.h"

#include <QImage>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using namespace histtest;

class CFakeCore : public histtest::CFakeHistCore
{
public:
    CFakeCore()
    {
        Insts = {{0x102, {0x200, NOFALL | TARGET | CALL}}, {0x204, {0, NOFALL | RET}}, {0x904, {0, NOFALL | RET}}};
    }
};

class TimelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HIST_SetCore(&m_Core);
        HIST_InitFunctions({{0, 0x100, 0x140, 0}, {1, 0x200, 0x240, 0}, {2, 0x900, 0x940, 1}});
        // Oldest first: main calls f, returns, the handler H interrupts main. The PC (0 without a target) is
        // unknown code, entered from main.
        const std::vector<U32> oldest = {0x100, 0x102, 0x200, 0x202, 0x204, 0x106, 0x900, 0x902, 0x904, 0x108};
        m_Trace.assign(oldest.rbegin(), oldest.rend());
        ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
        ITRACE_AddBatch(false, m_Trace.size(), m_Trace.data(), 0, nullptr);
        SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
        m_Window = CWindow::Create<CTimelineWindow>();
        m_Window->SetFuncNames({{0, QStringLiteral("main")}, {1, QStringLiteral("f")}, {2, QStringLiteral("H")}});
        m_Window->resize(800, 300);
        m_Window->show();
        m_Window->OnDoWorkTimerTimeout();
    }
    void TearDown() override
    {
        delete m_Window;
        HIST_Exit();
        HIST_SetCore(nullptr);
        ITRACE_Clear();
    }
    CFakeCore m_Core;
    std::vector<U32> m_Trace;
    CTimelineWindow* m_Window = nullptr;
};

} // namespace

TEST_F(TimelineTest, FeedsThePcFirstThenTheStore)
{
    EXPECT_EQ(m_Window->GetItemsPassed(), m_Trace.size());
    EXPECT_EQ(m_Window->GetConsumed(), m_Trace.size());
    EXPECT_EQ(HIST_GetTotal(), m_Trace.size() + 1) << "the PC is the newest position";
    ASSERT_EQ(m_Window->GetLevelCount(), 2);
    // Position p holds store index N - 1 - p: main runs throughout, f and H one level deeper.
    HIST_FRAME b;
    ASSERT_TRUE(m_Window->GetBlockAt(0, 0.5, &b));
    EXPECT_EQ(m_Window->GetFuncName(b.Func), QStringLiteral("main"));
    ASSERT_TRUE(m_Window->GetBlockAt(1, 3, &b));
    EXPECT_EQ(m_Window->GetFuncName(b.Func), QStringLiteral("f"));
    EXPECT_EQ(b.Start, 2u);
    EXPECT_EQ(b.End, 5u);
    ASSERT_TRUE(m_Window->GetBlockAt(1, 7, &b));
    EXPECT_EQ(m_Window->GetFuncName(b.Func), QStringLiteral("H"));
    EXPECT_FALSE(m_Window->GetBlockAt(1, 5.5, &b));
    EXPECT_EQ(m_Window->GetBlockText(b), QStringLiteral("3 instructions executed"));
    ASSERT_TRUE(m_Window->GetBlockAt(1, 10.5, &b));
    EXPECT_EQ(m_Window->GetFuncName(b.Func), QStringLiteral("<unknown>"));
    ASSERT_TRUE(m_Window->GetBlockAt(0, 0.5, &b));
    EXPECT_EQ(m_Window->GetBlockText(b), QStringLiteral("11 instructions executed (4 + 7 in 3 calls)"));
    EXPECT_EQ(m_Window->GetInfoText(), QString()) << "the PC's block lies outside every function";
    m_Window->SetCursorPos(3.5);
    EXPECT_EQ(m_Window->GetInfoText(), QStringLiteral(" f: 3 instructions executed"));
    EXPECT_EQ(m_Window->GetStatusText().left(25), QStringLiteral("Timeline: 11 instructions"));

    // A second tick without new items changes nothing.
    m_Window->OnDoWorkTimerTimeout();
    EXPECT_EQ(HIST_GetTotal(), m_Trace.size() + 1);
}

TEST_F(TimelineTest, ZoomFitWidthCursorAndColours)
{
    // The most zoomed-in slider shows one position per division of 50 pixels.
    QSlider* slider = m_Window->GetZoomSlider();
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(m_Window->GetUnitsPerPixel(), 1.0 / 50);
    const double before = m_Window->GetUnitsPerPixel();
    m_Window->OnActionZoomOutTriggered();
    EXPECT_GT(m_Window->GetUnitsPerPixel(), before);
    m_Window->OnActionZoomInTriggered();
    EXPECT_NEAR(m_Window->GetUnitsPerPixel(), before, before * 1e-6);
    m_Window->OnActionZoomInTriggered();
    EXPECT_EQ(slider->value(), slider->minimum()) << "clamped";

    // Fit Width: the data ends 2 % before the right edge; eleven positions cannot fill the canvas at the
    // most zoomed-in scale.
    slider->setValue(0);
    m_Window->OnActionFitWidthTriggered();
    const double w = m_Window->GetCanvas()->width();
    EXPECT_NEAR(m_Window->PosToPixel(m_Window->GetDataEnd()), 0.98 * w, 1);
    EXPECT_EQ(slider->value(), slider->minimum());
    EXPECT_NEAR(m_Window->PosToPixel(0), 0.98 * w - 11 * 50, 1);

    // The cursor stays inside the data.
    m_Window->SetCursorPos(-100);
    EXPECT_DOUBLE_EQ(m_Window->GetCursor(), 0.5);
    m_Window->SetCursorPos(1e9);
    EXPECT_DOUBLE_EQ(m_Window->GetCursor(), m_Window->GetDataEnd() - 0.5);

    // Handler blocks in their own colour, other blocks in the shade colour.
    const QImage image = m_Window->GetCanvas()->grab().toImage();
    // Sampled near the block's bottom, between instruction ticks and away from the grid lines (steps of 5
    // from the cursor at 10.5).
    auto colourIn = [&](int level, double pos) {
        HIST_FRAME b;
        EXPECT_TRUE(m_Window->GetBlockAt(level, pos, &b));
        const QRectF r = m_Window->GetBlockRect(b);
        return QColor(image.pixel(int(m_Window->PosToPixel(pos)), int(r.bottom()) - 3)).rgb();
    };
    EXPECT_EQ(colourIn(1, 7.3), QColor(0xFF, 0xD7, 0x79).rgb());
    EXPECT_EQ(colourIn(1, 3.3), GUI_GetShadeColor(2).rgb());
    EXPECT_EQ(colourIn(0, 1.3), GUI_GetShadeColor(2).rgb());
    // 50 pixels per instruction: the boundaries inside a block are ticks in its fill darkened.
    HIST_FRAME f;
    ASSERT_TRUE(m_Window->GetBlockAt(1, 3, &f));
    const QRectF r = m_Window->GetBlockRect(f);
    EXPECT_EQ(QColor(image.pixel(int(std::floor(m_Window->PosToPixel(3))), int(r.bottom()) - 3)).rgb(),
              GUI_GetShadeColor(2).darker(120).rgb());
}

TEST_F(TimelineTest, HitTestAndToolTip)
{
    for (const auto& at : {std::make_pair(1, 3.0), std::make_pair(1, 7.0), std::make_pair(0, 0.5)}) {
        HIST_FRAME b, hit;
        ASSERT_TRUE(m_Window->GetBlockAt(at.first, at.second, &b));
        const QRectF r = m_Window->GetBlockRect(b);
        ASSERT_TRUE(m_Window->HitTest(QPoint(int(r.left()) + 2, int(r.center().y())), &hit));
        EXPECT_EQ(hit.Func, b.Func);
        EXPECT_EQ(hit.Start, b.Start);
    }
    HIST_FRAME none;
    EXPECT_FALSE(m_Window->HitTest(QPoint(5, 2), &none)) << "above the rows";
}

TEST_F(TimelineTest, ContextSwitchSymbolsSplitTheHistory)
{
    EXPECT_EQ(HIST_GetTaskSwitchCount(), 0u);
    // f's entry (position 2) and the address of H's second instruction (position 7) switch tasks.
    m_Window->AddContextSwitchSymbol(QStringLiteral("f"));
    m_Window->AddContextSwitchSymbol(QStringLiteral("0x902"));
    m_Window->AddContextSwitchSymbol(QStringLiteral("no_such_function"));
    m_Window->Clear();
    m_Window->OnDoWorkTimerTimeout();
    ASSERT_EQ(HIST_GetTaskSwitchCount(), 2u);
    EXPECT_EQ(HIST_GetTaskSwitchPos(0), 2u);
    EXPECT_EQ(HIST_GetTaskSwitchPos(1), 7u);
    EXPECT_EQ(HIST_GetTotal(), m_Trace.size() + 1);
    // Each mark, far enough from the other, carries a "Task Switch" box at the top.
    const QImage image = m_Window->GetCanvas()->grab().toImage();
    for (U32 i = 0; i < 2; ++i) {
        const int x = int(std::floor(m_Window->PosToPixel(double(HIST_GetTaskSwitchPos(i)))));
        EXPECT_EQ(QColor(image.pixel(x + 20, 5)).rgb(), QColor(0xFF, 0xF4, 0x00).rgb()) << i;
        EXPECT_NE(QColor(image.pixel(x + 20, 30)).rgb(), QColor(0xFF, 0xF4, 0x00).rgb()) << i;
    }
    HIST_SetCtxSwitchAddrs({}, {});
}

// Without time stamps cycles and nanoseconds run at the store's time base, one cycle an instruction, rather
// than putting every instruction at time 0.
TEST_F(TimelineTest, WithoutTimeStampsTimeRunsAtTheStoresRate)
{
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 3, false);
    m_Window->SetPreference(PREF_TIMESTAMP_FORMAT, 3);
    EXPECT_NEAR(m_Window->GetDataEnd() - m_Window->GetDataStart(), 11 * 10.0, 1e-9) << "11 instructions at 100 MHz";
    HIST_FRAME f;
    ASSERT_TRUE(m_Window->GetBlockAt(1, 3, &f));
    EXPECT_NEAR(m_Window->GetBlockRect(f).width(), 30 / m_Window->GetUnitsPerPixel(), 1e-6);
    EXPECT_NEAR(m_Window->XToPos(m_Window->PosToX(3.5)), 3.5, 1e-9);
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
}

TEST(TimelineTexts, EmptyWindowTexts)
{
    auto* window = CWindow::Create<CTimelineWindow>();
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 0, false);
    EXPECT_EQ(window->GetEmptyWindowText(DEBUG_STATES()), QStringLiteral("Instruction trace disabled"));
    EXPECT_EQ(window->GetEmptyWindowButtonText(DEBUG_STATES()), QStringLiteral("Configure Trace"));
    window->AddContextSwitchSymbol(QStringLiteral("vTaskSwitchContext"));
    EXPECT_EQ(window->GetContextSwitchSymbols(), QStringList{"vTaskSwitchContext"});
    window->OnProjectFileClosed(QString());
    EXPECT_TRUE(window->GetContextSwitchSymbols().isEmpty());
    delete window;
}

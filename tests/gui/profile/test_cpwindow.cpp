// The code profile window offscreen: both acquisition paths with job results handed in as the device
// delivers them (also short and oversized ones), the refresh, the status and empty-window texts, the
// filter commands, and the delegate's two-part line text and the bars by pixel.
#include "profile_fixture.h"

#include "gui_test_util.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "gui/profile/codeprofileitemdelegate.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpstats.h"
#include "script/actionregistry.h"

#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <vector>

namespace {

bool Wanted() { return true; }

class CPWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        s_Open = proftest::OpenProgram(proftest::FirmwarePath("demo.elf"), &error);
        s_Error = error;
    }
    static void TearDownTestSuite() { proftest::CloseProgram(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_Open) << s_Error;
        // The device object is the process's: without streaming trace unless a test says otherwise.
        CDevice::Instance()->SetHWCapability(HWCAP_STREAMING_TRACE, 0);
        CCodeProfileWindow::SetWantedQuery(&Wanted);
        OpenWindow();
    }
    void OpenWindow()
    {
        m_Window = CWindow::Create<CCodeProfileWindow>(nullptr);
        m_Window->resize(800, 400);
        m_Window->show();
        m_Window->Init();
        CPStats::Reset();
    }
    void TearDown() override
    {
        delete m_Window;
        CCodeProfileWindow::SetWantedQuery(nullptr);
    }
    static bool s_Open;
    static std::string s_Error;
    CCodeProfileWindow* m_Window = nullptr;
};

bool CPWindow::s_Open = false;
std::string CPWindow::s_Error;

} // namespace

TEST_F(CPWindow, InstructionStatisticsAreStoredRangeByRangeAndOnlyWhenTheTotalChanges)
{
    // Two ranges of 8 and 4 bytes: 4 and 2 halfword slots.
    const U32 pairs[] = {0x100, 0x108, 0x200, 0x204};
    std::vector<U64> fetches = {1, 2, 3, 4, 5, 6};
    std::vector<U64> notExec = {0, 0, 1, 0, 0, 0};
    m_Window->OnDeviceReadInstStatsDone(2, (void*)pairs, 6, 21, 1, fetches.data(), notExec.data());
    EXPECT_EQ(m_Window->GetDataPending(), 1u);
    EXPECT_EQ(CPStats::GetFetchCount(0x106), 4u);
    EXPECT_EQ(CPStats::GetFetchCount(0x202), 6u);
    EXPECT_EQ(CPStats::GetExecCount(0x104), 2u);
    EXPECT_EQ(CPStats::TotalFetchCount, 21u);
    EXPECT_TRUE(m_Window->GetRefreshTimer()->isActive());

    // The same total again: nothing is stored, the read loop may rest.
    fetches[0] = 99;
    m_Window->OnDeviceReadInstStatsDone(2, (void*)pairs, 6, 21, 1, fetches.data(), notExec.data());
    EXPECT_EQ(m_Window->GetDataPending(), 0u);
    EXPECT_EQ(CPStats::GetFetchCount(0x100), 1u);

    // Too few entries: the first range is stored, the second not (and nothing is read past the buffers).
    fetches = {7, 7, 7, 7};
    notExec = {0, 0, 0, 0};
    m_Window->OnDeviceReadInstStatsDone(2, (void*)pairs, 4, 30, 0, fetches.data(), notExec.data());
    EXPECT_EQ(CPStats::GetFetchCount(0x100), 7u);
    EXPECT_EQ(CPStats::GetFetchCount(0x200), 5u);
    // Missing buffers: dropped.
    m_Window->OnDeviceReadInstStatsDone(2, (void*)pairs, 4, 40, 0, nullptr, notExec.data());
    EXPECT_EQ(CPStats::TotalFetchCount, 30u);
    // A range up to 2^32 comes with the end 0 and still has its slots.
    const U32 top[] = {0xFFFFFFF8u, 0};
    fetches = {1, 1, 1, 9};
    m_Window->OnDeviceReadInstStatsDone(1, (void*)top, 4, 50, 0, fetches.data(), notExec.data());
    EXPECT_EQ(CPStats::GetFetchCount(0xFFFFFFFEu), 9u);
    m_Window->OnDeviceReadInstStatsFailed(2, (void*)pairs);
    EXPECT_EQ(m_Window->GetDataPending(), 0u);
}

TEST_F(CPWindow, TraceResultsCountTheirAddressesWithoutStreamingTrace)
{
    CDevice::Instance()->SetHWCapability(HWCAP_STREAMING_TRACE, 0);
    std::vector<U32> addrs = {0x100, 0x102, 0x100, 0xFFFFFFF3u, 0x104};
    // More items read than asked for: only the requested number counts.
    m_Window->OnDeviceReadInstTraceDone(4, 5, 0, 0, addrs.data(), nullptr, 0);
    EXPECT_EQ(m_Window->GetDataPending(), 4u);
    EXPECT_EQ(CPStats::GetFetchCount(0x100), 2u);
    EXPECT_EQ(CPStats::GetFetchCount(0x104), 0u);
    EXPECT_EQ(CPStats::TotalFetchCount, 3u);
    m_Window->OnDeviceReadInstTraceDone(500000, 0, 0, 0, addrs.data(), nullptr, 0);
    EXPECT_EQ(m_Window->GetDataPending(), 0u);
    m_Window->OnDeviceReadInstTraceFailed(500000);
    EXPECT_EQ(m_Window->GetDataPending(), 0u);
    // Not connected: no read is queued.
    EXPECT_FALSE(m_Window->ReadDataAsync());
    // With streaming trace the trace results are not this window's.
    CDevice::Instance()->SetHWCapability(HWCAP_STREAMING_TRACE, 1);
    m_Window->OnDeviceReadInstTraceDone(4, 4, 0, 0, addrs.data(), nullptr, 0);
    EXPECT_EQ(CPStats::TotalFetchCount, 3u);
}

// What a window showed last is its own: a window opened after another showed a total refreshes at it too.
TEST_F(CPWindow, AWindowOpenedLaterShowsTheCountsAtTheTotalAnEarlierOneShowed)
{
    const auto feed = [this] {
        CCodeProfileDataModel* model = m_Window->GetDataModel();
        const U32 a = model->GetRootItem().Children.first().Range.Addr;
        const U32 pairs[] = {a, a + 2};
        U64 f = 5, n = 0;
        m_Window->OnDeviceReadInstStatsDone(1, (void*)pairs, 1, 5, 0, &f, &n);
        m_Window->OnUpdateTimerTimeout();
        return model->GetRootItem().Children.first().Stats.FetchCount;
    };
    ASSERT_EQ(feed(), 5u);
    delete m_Window;
    OpenWindow();
    EXPECT_EQ(feed(), 5u);
}

TEST_F(CPWindow, RefreshUpdatesTheTreeAndTheTexts)
{
    CCodeProfileDataModel* model = m_Window->GetDataModel();
    ASSERT_GT(model->rowCount(), 1);
    const CP_ITEM& first = model->GetRootItem().Children.first();
    const U32 a = first.Range.Addr;
    const U32 pairs[] = {a, a + 2};
    U64 f = 5, n = 0;
    m_Window->OnDeviceReadInstStatsDone(1, (void*)pairs, 1, 5, 0, &f, &n);
    m_Window->OnUpdateTimerTimeout();
    EXPECT_EQ(model->GetRootItem().Children.first().Stats.FetchCount, 5u);
    EXPECT_EQ(model->GetRootItem().Stats.FetchCount, 5u);
    EXPECT_EQ(m_Window->GetStatusText(), QStringLiteral("Code Profile Instruction Count: 5 in 0s (0/s)"));

    const struct
    {
        int Source;
        U8 Pins, Buffer;
        DEBUG_STATES State;
        const char* Text;
        const char* Button;
    } cases[] = {
        {1, 1, 1, DEBUG_STATE_DISCONNECTED, "no symbols", ""},
        {0, 1, 1, DEBUG_STATE_HALTED, "Instruction trace disabled", "Configure Trace"},
        {3, 1, 1, DEBUG_STATE_HALTED, "Instruction trace disabled", "Configure Trace"},
        {1, 0, 1, DEBUG_STATE_HALTED, "Instruction trace disabled\nConfigured trace source not supported",
         "Configure Trace"},
        {2, 1, 0, DEBUG_STATE_RUNNING, "Instruction trace disabled\nConfigured trace source not supported",
         "Configure Trace"},
        {1, 1, 0, DEBUG_STATE_HALTED, "No data", ""},
        {2, 0, 1, DEBUG_STATE_RUNNING, "no symbols", ""},
    };
    const U64 saved = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
    CDevice* device = CDevice::Instance();
    for (const auto& c : cases) {
        SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), U64(c.Source), false);
        device->SetHWCapability(HWCAP_TRACE_PINS, c.Pins);
        device->SetHWCapability(HWCAP_TRACE_BUFFER, c.Buffer);
        EXPECT_EQ(m_Window->GetEmptyWindowText(c.State), QString::fromLatin1(c.Text)) << c.Source;
        EXPECT_EQ(m_Window->GetEmptyWindowButtonText(c.State), QString::fromLatin1(c.Button)) << c.Source;
    }
    device->SetHWCapability(HWCAP_TRACE_PINS, 1);
    device->SetHWCapability(HWCAP_TRACE_BUFFER, 1);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), saved, false);

    // Clearing drops the counters, keeps the tree.
    m_Window->ClearData();
    EXPECT_EQ(CPStats::TotalFetchCount, 0u);
    EXPECT_EQ(model->GetRootItem().Stats.FetchCount, 0u);
    EXPECT_GT(model->rowCount(), 1);
}

TEST_F(CPWindow, FilterCommandsAreRecordedAndChangeTheFilteredBlock)
{
    CCodeProfileDataModel* model = m_Window->GetDataModel();
    const CP_ITEM& first = model->GetRootItem().Children.first();
    const QString name = first.Name;
    ACTION_SetArgsFromVariants(CP_CMD_PROFILE_EXCLUDE, name);
    m_Window->OnActionProfileExcludeTriggered();
    ASSERT_EQ(m_Window->GetFilterCommands().size(), 1);
    EXPECT_TRUE(m_Window->GetFilterCommands().first().contains(name))
        << m_Window->GetFilterCommands().first().toStdString();
    EXPECT_EQ(model->LoadFilters.Rules.size(), 1);
    EXPECT_EQ(model->LoadFilters.Rules.first().Text, name);
    EXPECT_FALSE(model->LoadFilters.Rules.first().Include);
    m_Window->OnActionRemoveAllFiltersTriggered();
    EXPECT_TRUE(m_Window->GetFilterCommands().isEmpty());
    EXPECT_TRUE(model->LoadFilters.Rules.isEmpty());
}

TEST_F(CPWindow, DelegateDimsTheLineNumberAndBarsFillTheirFraction)
{
    // A line cell: the text before the first blank in the dimmed colour, the rest in the text colour.
    CCodeProfileItemDelegate delegate(nullptr);
    QImage image(300, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.font = QFont(QStringLiteral("DejaVu Sans"), 12);
    option.palette.setColor(QPalette::Text, QColor(0, 0, 1));
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    {
        QPainter p(&image);
        p.setFont(option.font);
        delegate.DrawDisplayText(&p, option, image.rect(), QStringLiteral("1234: WWWWWWWW"));
    }
    const QColor dim = GUI_ShiftColor(GUI_GetTextColor(true), 120);
    const int split = QFontMetrics(option.font).horizontalAdvance(QStringLiteral("1234")) + 4;
    bool dimInk = false, restInk = false;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c == dim && x < split + 2)
                dimInk = true;
            if (c != Qt::white && c != dim && x > split + 4)
                restInk = true;
            EXPECT_FALSE(c == dim && x > split + 2) << "dimmed ink right of the line number at " << x;
        }
    EXPECT_TRUE(dimInk);
    EXPECT_TRUE(restInk);

    // The load bar of a cell: bar colour up to the fraction of the column, base colour after it.
    CCodeProfileDataModel* model = m_Window->GetDataModel();
    const CP_ITEM& first = model->GetRootItem().Children.first();
    const U32 a = first.Range.Addr;
    const U32 pairs[] = {a, a + 2};
    U64 f = 5, n = 0;
    m_Window->OnDeviceReadInstStatsDone(1, (void*)pairs, 1, 10, 0, &f, &n);
    m_Window->OnUpdateTimerTimeout();
    const QModelIndex cell = model->index(0, CP_COLUMN_LOAD);
    const QBrush brush = model->data(cell, Qt::BackgroundRole).value<QBrush>();
    ASSERT_NE(brush.style(), Qt::NoBrush);
    const int width = m_Window->GetColumnWidth(CP_COLUMN_LOAD);
    ASSERT_GT(width, 40);
    QImage bar(width, 4, QImage::Format_ARGB32);
    bar.fill(Qt::black);
    {
        QPainter p(&bar);
        p.fillRect(bar.rect(), brush);
    }
    // Load 50 % of a maximum of 100 %: half the width after the check box.
    const QColor barColor = GUI_GetColor(COLOR_PROGRESS_BAR_PROGRESS);

    const QColor base = GUI_GetBaseColor();
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
               std::abs(a.blue() - b.blue()) <= 1;
    };
    EXPECT_TRUE(near(bar.pixelColor(width - 2, 1), base)) << std::hex << bar.pixel(width - 2, 1);
    bool sawBar = false;
    for (int x = 0; x < width / 2 - 2; ++x)
        sawBar = sawBar || bar.pixelColor(x, 1) == barColor;
    EXPECT_TRUE(sawBar);
    EXPECT_TRUE(near(bar.pixelColor(width / 2 + 20, 1), base)) << "no bar after half the width";
}

// The data graph window in a session over the fake probe library, on a fixture program: the warning about
// background memory access when expressions are added, and which session events clear its samples under each
// clear event.
#include "expr_test_support.h"
#include "fake_fixture.h"

#include "foundation/hostif.h"
#include "gui/framework/combobox.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace devtest;

namespace {

enum
{
    CLEAR_ON_RESUME = 0,
    CLEAR_ON_RESET = 1,
    CLEAR_NEVER = 2,
};

const char* const g_NoBackgroundAccess =
    "Data Graph unavailable: hardware setup does not support background memory access.";

class CConsoleLines : public IConsoleSink
{
public:
    CConsoleLines() { HOST_SetConsoleSink(this); }
    ~CConsoleLines() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    QStringList Lines;
};

class DataGraphEvents : public DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        exprtest::ResetPreferences();
        const std::string elf = exprtest::Firmware("values-dwarf5.elf");
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0);
        ASSERT_TRUE(target.Memory.Load(elf));
        EXPR_RegisterServices();
        EXPR_SetTarget(&target);
        window = CWindow::Create<CDataGraphWindow>();
        window->resize(600, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        delete window;
        EXPR_SetTarget(nullptr);
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
        DeviceFake::TearDown();
    }
    void Reconnect(int bma)
    {
        rec.Clear();
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitFor([&] { return rec.Has("OnDeviceDisconnectDone()"); })) << rec.All();
        Drain();
        rec.Clear();
        Fake().SetBMAAnswer(bma);
        ConnectOk(CM_ATTACH_HALT);
        ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
        Drain();
    }

    exprtest::SnapshotTarget target;
    CDataGraphWindow* window = nullptr;
};

// Sampling needs the probe's own access to memory while the target runs; without it adding an expression
// says so (the expression is added all the same). Before a connection nothing is known and nothing is said.
TEST_F(DataGraphEvents, AddingWarnsWithoutTheProbesBackgroundAccess)
{
    const struct
    {
        const char* Name;
        int Bma; // -1: not connected
        bool Warned;
    } cases[] = {
        {"not connected", -1, false},
        {"no background access", 0, true},
        {"emulated by halting", 2, true},
        {"the probe's own", 1, false},
    };
    for (const auto& c : cases) {
        if (c.Bma >= 0)
            Reconnect(c.Bma);
        window->Clear();
        CConsoleLines console;
        EXPECT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty()) << c.Name;
        EXPECT_EQ(window->GetExpressionCount(), 1) << c.Name;
        EXPECT_EQ(console.Lines.contains(QLatin1String(g_NoBackgroundAccess)), c.Warned)
            << c.Name << ": " << console.Lines.join(u'|').toStdString();
        // Already graphed: nothing is added, nothing said.
        console.Lines.clear();
        window->AddItem(QStringLiteral("g_counter"));
        EXPECT_TRUE(console.Lines.isEmpty()) << c.Name;
    }
}

// Resets, run-tos and resumes against the clear events, as for the power graph: Clear On Resume clears on all
// three (the resume only when it is the user's), Clear On Reset on resets and run-tos, Clear Never on none; a
// reset that a project script made or that only set the execution state changes nothing.
TEST_F(DataGraphEvents, ClearEventsDecideWhichEventsClear)
{
    Reconnect(1);
    Fake().SetGoHaltsAtBreakpoint(1);
    DEVICE_SETTINGS s = dev->GetSettings();
    s.BreakAtSymbolAddr = 0x600;
    dev->SetSettings(s);
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    const auto resume = [](CDevice* d) { d->ContinueAsync(GO_USER); };
    const auto reset = [](CDevice* d) { d->ResetAsync(RM_RESET_HALT); };
    const auto runTo = [](CDevice* d) { d->RunToAsync(0x600); };
    const struct
    {
        const char* Name;
        int ClearEvent;
        std::function<void(CDevice*)> Event;
        const char* Completion;
        bool Cleared;
    } cases[] = {
        {"resume, clear on resume", CLEAR_ON_RESUME, resume, "OnDeviceResumeDone(0)", true},
        {"resume, clear on reset", CLEAR_ON_RESET, resume, "OnDeviceResumeDone(0)", false},
        {"resume, clear never", CLEAR_NEVER, resume, "OnDeviceResumeDone(0)", false},
        {"reset, clear on resume", CLEAR_ON_RESUME, reset, "OnDeviceResetDone", true},
        {"reset, clear on reset", CLEAR_ON_RESET, reset, "OnDeviceResetDone", true},
        {"reset, clear never", CLEAR_NEVER, reset, "OnDeviceResetDone", false},
        {"script's reset, clear on reset", CLEAR_ON_RESET, [](CDevice* d) { d->ResetAsync(RM_SCRIPT); },
         "OnDeviceResetDone", false},
        {"execution state set, clear on reset", CLEAR_ON_RESET, [](CDevice* d) { d->SetTargetExecStateAsync(0, 0); },
         "OnDeviceResetDone", false},
        {"run to, clear on resume", CLEAR_ON_RESUME, runTo, "OnDeviceRunToSymbolDone", true},
        {"run to, clear on reset", CLEAR_ON_RESET, runTo, "OnDeviceRunToSymbolDone", true},
        {"run to, clear never", CLEAR_NEVER, runTo, "OnDeviceRunToSymbolDone", false},
    };
    const GRAPH_DATA& curve = window->Graph()->GetGraph(0).data;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        window->ClearData();
        window->Graph()->ClearEventCombo()->setCurrentIndex(c.ClearEvent);
        window->Graph()->GetGraph(0).data.AddSample(10, 1);
        window->Graph()->GetGraph(0).data.AddSample(20, 2);
        rec.Clear();
        c.Event(dev);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix(c.Completion) > 0; })) << rec.All();
        Drain();
        EXPECT_EQ(curve.Count() == 0, c.Cleared);
        if (!dev->IsHalted()) {
            ASSERT_EQ(dev->HaltAsync(), 0);
            ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
        }
        // The read after the halt ends the sampling before the next case.
        EXPECT_TRUE(WaitFor([&] { return !window->IsSampling(); }, 5000));
    }
}

} // namespace

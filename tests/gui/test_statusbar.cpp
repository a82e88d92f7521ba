// The status bar refreshes its labels at most every 50 ms and shows progress, temporary and status texts
// by their precedence.
#include "gui_test_util.h"

#include "gui/framework/statusbar.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

class StatusBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar = new CStatusBar();
        bar->resize(600, 30);
        bar->show();
        Refresh();
    }
    void TearDown() override { delete bar; }
    void Refresh() { guitest::Wait(70); }
    QString Status() const { return bar->GetStatusLabel()->text(); }
    CStatusBar* bar = nullptr;
};

TEST_F(StatusBar, InitialTexts)
{
    EXPECT_EQ(CStatusBar::Instance(), bar);
    EXPECT_EQ(bar->objectName(), "StatusBar");
    EXPECT_EQ(Status(), "Ready");
    EXPECT_EQ(bar->GetConnectionLabel()->text(), "Disconnected");
    EXPECT_EQ(bar->GetWindowStatusLabel()->text(), "Ln 0  Ch 0");
    EXPECT_FALSE(bar->GetProgressBar()->isVisible());
}

// A burst of messages costs one refresh: the label changes once, to the last text.
TEST_F(StatusBar, BurstOfMessagesChangesTheLabelOnce)
{
    int changes = 0;
    QString shown = Status();
    QObject::connect(bar->findChild<QTimer*>(), &QTimer::timeout, [&] {
        if (Status() != shown) {
            ++changes;
            shown = Status();
        }
    });
    for (int i = 0; i < 10; ++i) {
        bar->SetStatusMessage(QString("Message %1").arg(i));
        EXPECT_EQ(Status(), "Ready");
    }
    EXPECT_TRUE(bar->IsRefreshPending());
    Refresh();
    EXPECT_EQ(Status(), "Message 9");
    bar->SetStatusMessage("Message 9"); // unchanged: no refresh
    EXPECT_FALSE(bar->IsRefreshPending());
    Refresh();
    EXPECT_EQ(changes, 1);
}

TEST_F(StatusBar, ProgressAndMessagePrecedence)
{
    bar->StartProgress(5, 10);
    bar->SetProgressMessage("Downloading...");
    bar->OnButtonCancelClicked();
    EXPECT_TRUE(bar->WasCanceled());
    bar->StartProgress(5, 10);
    EXPECT_FALSE(bar->WasCanceled());
    Refresh();
    QProgressBar* progress = bar->GetProgressBar();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->minimum(), 5);
    EXPECT_EQ(progress->maximum(), 10);
    EXPECT_EQ(bar->GetProgressValue(), 5);
    EXPECT_EQ(Status(), "Downloading...");

    bar->SetProgressValue(8);
    bar->SetStatusMessage("Halted");
    bar->showMessage("Temporary", 10);
    Refresh();
    EXPECT_EQ(bar->GetProgressValue(), 8);
    EXPECT_EQ(Status(), "Downloading...");
    EXPECT_TRUE(bar->currentMessage().isEmpty()); // the standard message is taken over

    bar->EndProgress();
    Refresh();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(Status(), "Temporary");       // stays after its time-out
    bar->OnTempStatusMsgChanged(QString()); // an empty temporary message removes it
    Refresh();
    EXPECT_EQ(Status(), "Halted");
}

TEST_F(StatusBar, StaticCallbacksAndWidths)
{
    CStatusBar::ProgressStart(0, 100, "Exporting...");
    CStatusBar::ProgressStep(40);
    Refresh();
    EXPECT_EQ(Status(), "Exporting...");
    EXPECT_EQ(bar->GetProgressValue(), 40);
    CStatusBar::ProgressEnd();
    Refresh();
    EXPECT_EQ(Status(), "Ready");
    bar->SetConnectionInfo("Connected");
    bar->SetActiveWindowStatus("Ln 12  Ch 3");
    Refresh();
    EXPECT_EQ(bar->GetConnectionLabel()->text(), "Connected");
    EXPECT_EQ(bar->GetWindowStatusLabel()->text(), "Ln 12  Ch 3");
    bar->resize(150, 30);
    Refresh();
    EXPECT_LT(bar->GetWindowActionTextWidth(), 0);
}

// What the status bar shows changes inside it: the window around it is not laid out again (a run long enough
// to show "CPU running..." laid out every dock of the main window). Its panels still take the room of their
// texts.
TEST(StatusBarInAWindow, ItsTextsAndProgressDoNotLayTheWindowOut)
{
    QMainWindow window;
    auto* bar = new CStatusBar(&window);
    window.setStatusBar(bar);
    window.resize(800, 600);
    window.show();
    guitest::Wait(200);
    class CRequests : public QObject
    {
    public:
        int Count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            Count += e->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    window.installEventFilter(&requests);
    const QList<std::function<void()>> changes = {
        [bar] { bar->SetStatusMessage("CPU running..."); },
        [bar] { bar->SetStatusMessage("CPU halted: step into done"); },
        [bar] { bar->SetActiveWindowStatus("Ln 12345  Ch 678"); },
        [bar] { bar->SetConnectionInfo("Connected @ 4 MHz, a longer text"); },
        [bar] { bar->StartProgress(0, 0); },
        [bar] { bar->EndProgress(); },
    };
    for (const auto& change : changes) {
        change();
        guitest::Wait(70);
    }
    window.removeEventFilter(&requests);
    EXPECT_EQ(requests.Count, 0);
    for (QLabel* label : {bar->GetStatusLabel(), bar->GetWindowStatusLabel(), bar->GetConnectionLabel()})
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    EXPECT_LE(bar->GetConnectionLabel()->mapTo(bar, QPoint(bar->GetConnectionLabel()->width(), 0)).x(), bar->width());
}

} // namespace

// The window base and its dock frame: reactions to halts by flags and update modes, the superseded PC,
// activation, aliases, the command road of Clear, display format and close, the empty-window panel, focus
// and the highlighted title bar, shortcuts of the frame, keeping a floating frame on the screen, rows and
// columns of docked frames.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/fonts.h"
#include "gui/framework/messagebox.h"

#include "device/device.h"
#include "device/deviceevents.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// A window that records what the base asks of it.
class CProbeWindow : public CWindow
{
public:
    // The base gets an empty name here; the tests go by the name given to AddWindow for the frame.
    // Empty is fixed at creation so that a window can be empty from its first paint, and tests may
    // change it later, followed by NotifyContentChanged.
    CProbeWindow(QWidget* parent, bool empty = false)
        : CWindow(parent, QString())
        , Empty(empty)
    {
        // The central widget is what hides behind the empty panel, and its line edit gives a test
        // something that can take the keyboard focus.
        auto* content = new QWidget(this);
        auto* layout = new QVBoxLayout(content);
        Edit = new QLineEdit(content);
        layout->addWidget(Edit);
        setCentralWidget(content);
    }
    // Keeping each PC lets a test check whether an update came, how many came and for which PC.
    void Update(U32 pc) override { Updates.push_back(pc); }
    bool IsEmpty() override { return Empty; }
    // While EmptyText is empty the texts of the base are used, so a test sees the real ones until
    // it sets its own.
    QString GetEmptyWindowText(DEBUG_STATES state) override
    {
        return EmptyText.isEmpty() ? CWindow::GetEmptyWindowText(state) : EmptyText;
    }
    // Counts the call and still runs the base, so that watching does not change how the window's
    // actions behave.
    void UpdateActions() override
    {
        ++ActionUpdates;
        CWindow::UpdateActions();
    }
    // Keeps the count and the first address only. A null list is recorded as address 0 instead of
    // being read.
    void OnDeviceSetBPsDone(U32 count, U32* addrs) override { BPs.push_back({count, addrs ? *addrs : 0}); }
    std::vector<U32> Updates;
    std::vector<std::pair<U32, U32>> BPs;
    int ActionUpdates = 0;
    bool Empty;
    QString EmptyText;
    QLineEdit* Edit;
};

// Counts the layout requests delivered to the watched widgets.
class CLayoutRequests : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The object name, or the class name where there is none, is recorded so that a failed
        // check tells which widget was laid out again.
        if (event->type() == QEvent::LayoutRequest)
            Receivers.append(watched->objectName().isEmpty() ? QString::fromLatin1(watched->metaObject()->className())
                                                             : watched->objectName());
        // Returning false lets the event go on to its receiver; the filter watches without
        // altering the layout.
        return false;
    }
    QStringList Receivers;
};

// Captures Qt's debug output while alive.
class CDebugCapture
{
public:
    // Qt takes a plain function as message handler, so the lambda captures nothing and both
    // members are static. Only one capture may therefore be alive at a time: a second one would
    // replace the stored previous handler.
    CDebugCapture()
    {
        s_Lines.clear();
        s_Previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { s_Lines.append(text); });
    }
    ~CDebugCapture() { qInstallMessageHandler(s_Previous); }
    static inline QStringList s_Lines;

private:
    static inline QtMessageHandler s_Previous = nullptr;
};

// Each test gets its own main window, since gtest builds a new fixture for every test. Spies,
// event filters and dialog answers are locals of the test body and so are gone before the main
// window and its frames are destroyed.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<CTestMainWindow>();
        main->show();
    }
    // Creates a window through the main window's factory, which passes in the frame that is to
    // hold it. The frame is shown and events get a moment to run, so that visibility and geometry
    // are settled when the test reads them.
    CProbeWindow* Add(const QString& name, Qt::DockWidgetArea area = Qt::BottomDockWidgetArea, bool empty = false)
    {
        CProbeWindow* w = main->AddWindow<CProbeWindow>(
            name, area, [empty](CDockWindow* frame) { return CWindow::Create<CProbeWindow>(frame, empty); });
        w->GetDock()->show();
        guitest::Wait(10);
        return w;
    }
    // Asks the device anew on each call, in the width that the window's halt, step and reset
    // handlers take.
    U32 CurrentPC() const { return U32(CDevice::Instance()->GetPC()); }
    std::unique_ptr<CTestMainWindow> main;
};

} // namespace

// Puts three windows in the three states an update mode tells apart: the shown tab, a tab behind
// it, and a hidden frame. Each mode then has to update exactly the windows its row of the table
// names.
TEST_F(WindowTest, HaltUpdatesByModeAndVisibility)
{
    CProbeWindow* front = Add(QStringLiteral("Front"));
    CProbeWindow* behind = Add(QStringLiteral("Behind"));
    CProbeWindow* closed = Add(QStringLiteral("Closed"));
    main->tabifyDockWidget(front->GetDock(), behind->GetDock());
    // Raising is needed because only one frame of a tab group is shown, and the table expects it
    // to be the first window.
    front->GetDock()->raise();
    closed->GetDock()->hide();
    guitest::Wait(20);
    ASSERT_TRUE(front->IsVisible());
    ASSERT_FALSE(behind->IsVisible());
    ASSERT_TRUE(behind->IsObscured());
    ASSERT_FALSE(closed->IsOpen());

    // From row to row one more window is updated: first the shown one, then also the open but
    // covered one, at last the closed one too.
    const struct
    {
        WIN_UPDATE_MODES mode;
        bool front, behind, closed;
    } cases[] = {
        {WIN_UPDATE_WHEN_VISIBLE, true, false, false},
        {WIN_UPDATE_WHEN_OPEN, true, true, false},
        {WIN_UPDATE_ALWAYS, true, true, true},
    };
    for (const auto& c : cases) {
        for (CProbeWindow* w : {front, behind, closed}) {
            w->SetUpdateMode(c.mode);
            // Cleared after the mode is set, so an update caused by the change itself is not taken
            // for one caused by the halt.
            w->Updates.clear();
        }
        for (CProbeWindow* w : {front, behind, closed})
            w->OnDeviceHaltDone(CurrentPC(), HR_HALTED);
        EXPECT_EQ(!front->Updates.empty(), c.front) << c.mode;
        EXPECT_EQ(!behind->Updates.empty(), c.behind) << c.mode;
        EXPECT_EQ(!closed->Updates.empty(), c.closed) << c.mode;
        // A step takes the same road.
        closed->Updates.clear();
        // The closed window is the strictest probe here, as it reacts in the last mode only.
        closed->OnDeviceStepped(CurrentPC());
        EXPECT_EQ(!closed->Updates.empty(), c.closed) << c.mode;
    }
    // When the checks above have failed the list may be empty, and front() of an empty vector is
    // undefined.
    if (!front->Updates.empty()) {
        EXPECT_EQ(front->Updates.front(), CurrentPC());
    }
}

// Reports a halt at an address the device has already left: the window still comes to the front as
// active, but reading data for the old PC is skipped, and so is the update of the actions.
TEST_F(WindowTest, SupersededHaltActivatesButDoesNotUpdate)
{
    CProbeWindow* w = Add(QStringLiteral("Watch"));
    w->SetUpdateMode(WIN_UPDATE_ALWAYS);
    w->SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    // Starts from inactive so that the active state seen after the halt can only come from the
    // halt.
    w->SetActive(false);
    const U32 pc = CurrentPC();
    // The instruction alignment (2 without core plugin) lowers both PCs before they are compared.
    EXPECT_TRUE(w->IsPCCurrent(pc | 1));
    // Four bytes on is another instruction even after the alignment. With a PC of 0x1000, 0x1001
    // is lowered to 0x1000 and matches, while 0x1004 stays as it is and does not.
    EXPECT_FALSE(w->IsPCCurrent(pc + 4));
    {
        CDebugCapture debug;
        // Adding and showing the window may have updated the actions already, so counting starts
        // here.
        w->ActionUpdates = 0;
        w->OnDeviceHaltDone(pc + 4, HR_HALTED);
        EXPECT_TRUE(w->IsActive());
        EXPECT_TRUE(w->Updates.empty());
        EXPECT_EQ(w->ActionUpdates, 0);
        EXPECT_TRUE(CDebugCapture::s_Lines.contains(QStringLiteral("Not updating window as PC is superseeded")));
        // Drops the message of the halt, so that whatever is found next was written by the step.
        CDebugCapture::s_Lines.clear();
        w->OnDeviceStepped(pc + 4);
        EXPECT_TRUE(CDebugCapture::s_Lines.isEmpty()) << "a step says nothing";
    }
    // After a step the base does not update the actions; after a halt or reset it does.
    w->ActionUpdates = 0;
    w->OnDeviceStepped(pc);
    EXPECT_EQ(w->ActionUpdates, 0);
    w->OnDeviceHaltDone(pc, HR_HALTED);
    EXPECT_EQ(w->ActionUpdates, 1);
    w->OnDeviceResetDone(pc, RM_RESET_HALT);
    EXPECT_EQ(w->ActionUpdates, 2);
    // The step, the halt and the reset at the current PC give one update each; the two calls with
    // the PC four bytes on gave none.
    EXPECT_EQ(w->Updates.size(), 3u);
}

// Resuming does not end the active state at once but starts a timer. Single steps, which resume
// and halt in quick succession, thus leave the window active throughout.
TEST_F(WindowTest, ActivationEndsHalfASecondAfterResume)
{
    CProbeWindow* w = Add(QStringLiteral("Registers 1"));
    w->SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    QSignalSpy activation(w, &CWindow::ActivationChanged);
    w->OnDeviceHaltDone(CurrentPC(), HR_HALTED);
    EXPECT_TRUE(w->IsActive());
    w->OnDeviceResumeDone(GO_USER);
    EXPECT_TRUE(w->GetDeactivateTimer()->isActive());
    EXPECT_EQ(w->GetDeactivateTimer()->interval(), 500);
    // A step within the half second stops the timer: no flicker.
    w->OnDeviceStepped(CurrentPC());
    EXPECT_FALSE(w->GetDeactivateTimer()->isActive());
    EXPECT_TRUE(w->IsActive());
    // The timer was stopped by the step, so a second resume has to start it again; this time
    // nothing interrupts it.
    w->OnDeviceResumeDone(GO_USER);
    ASSERT_TRUE(WaitUntil([&] { return !w->IsActive(); }));
    // The signal comes on real changes only: the halt and the timer's end count, the two resumes
    // and the step between them do not.
    EXPECT_EQ(activation.count(), 2) << "one change to active, one back";
}

// A window answers to its own name and to older names of its kind, with its number kept: "Memory
// 1" is also found as "Memory1" and "Memory Content1". Comparison is case-sensitive.
TEST_F(WindowTest, NamesAndAliases)
{
    CProbeWindow* memory = Add(QStringLiteral("Memory 1"));
    CProbeWindow* breaks = Add(QStringLiteral("Break & Tracepoints"));
    EXPECT_EQ(memory->GetName(), QStringLiteral("Memory 1"));
    EXPECT_EQ(memory->GetDock()->objectName(), QStringLiteral("Memory 1"));
    EXPECT_TRUE(memory->IsMatched(QStringLiteral("Memory1")));
    EXPECT_TRUE(memory->IsMatched(QStringLiteral("Memory Content1")));
    EXPECT_FALSE(memory->IsMatched(QStringLiteral("memory 1")));
    EXPECT_TRUE(breaks->IsMatched(QStringLiteral("Breakpoints")));
    EXPECT_TRUE(breaks->IsMatched(QStringLiteral("Tracepoints")));
    // Comparing whole lists fixes the order of the aliases as well as their texts.
    EXPECT_EQ(breaks->GetAliasNames(), (QStringList{"Data Breakpoints", "Breakpoints", "Breakpoints on Data",
                                                    "Tracepoints", "Breakpoints/Tracepoints"}));
    EXPECT_EQ(memory->GetAliasNames(), (QStringList{"Memory Content1", "Memory1"}));
    EXPECT_EQ(CWindow::MapAliasName(QStringLiteral("Threads")), QStringLiteral("Tasks"));
    // A name without an alias comes back unchanged, so callers can map any name without asking
    // first.
    EXPECT_EQ(CWindow::MapAliasName(QStringLiteral("Locals")), QStringLiteral("Locals"));
}

TEST_F(WindowTest, FlagsAndDrops)
{
    CProbeWindow* w = Add(QStringLiteral("Watch 1"));
    EXPECT_EQ(w->GetFlags(), WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT);
    QSignalSpy flags(w, &CWindow::FlagChanged);
    // This flag is among the defaults checked above, so setting it changes nothing, and yet the
    // signal is expected. Receivers must cope with repeated notifications.
    w->SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, true);
    EXPECT_EQ(flags.count(), 1) << "emitted although nothing changed";
    w->SetFlag(WINDOW_FLAG_ACCEPT_DROPS | WINDOW_FLAG_CONFIRM_CLEAR, true);
    EXPECT_FALSE(w->acceptDrops()) << "drops follow exactly 0x200 only";
    // Only a call whose mask is this one flag passes its value on to the widget. The combined call
    // before it set the flag but left acceptDrops() as it was.
    w->SetFlag(WINDOW_FLAG_ACCEPT_DROPS, true);
    EXPECT_TRUE(w->acceptDrops());
    w->SetFlag(WINDOW_FLAG_ACCEPT_DROPS, false);
    EXPECT_FALSE(w->acceptDrops());
    w->SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT | WINDOW_FLAG_BACKGROUND_UPDATE, false);
    EXPECT_FALSE(w->TestFlag(0x003));
    w->SetFlag(WINDOW_FLAG_BACKGROUND_UPDATE, true);
    EXPECT_TRUE(w->TestFlag(0x003));
}

// The base finds the scroll bars among the window's children and acts only when there are one or
// two of them. With none or three, each scroll call must leave everything alone.
TEST_F(WindowTest, ScrollOperationsNeedOneOrTwoScrollBars)
{
    for (int bars : {0, 1, 2, 3}) {
        CWindow w(nullptr, QStringLiteral("Scroll"));
        std::vector<QScrollBar*> list;
        for (int i = 0; i < bars; ++i) {
            // Two bars make one vertical and one horizontal. As children of the window they are
            // deleted with it; the list only points at them.
            auto* bar = new QScrollBar(i == 1 ? Qt::Horizontal : Qt::Vertical, &w);
            bar->setRange(0, 100);
            bar->setValue(50);
            list.push_back(bar);
        }
        w.ScrollToTop();
        const bool acts = bars == 1 || bars == 2;
        // Without bars there is nothing to check, but the calls themselves still run and must cope
        // with finding none.
        if (bars > 0) {
            EXPECT_EQ(list[0]->value(), acts ? 0 : 50) << bars;
        }
        w.ScrollToBottom();
        if (bars > 0) {
            EXPECT_EQ(list[0]->value(), acts ? 100 : 50) << bars;
        }
        // The vertical bar stands at 100 after scrolling to the bottom and goes to 100 - 10 = 90.
        // The horizontal one was not moved by top and bottom and goes from 50 to 50 - 7 = 43.
        w.ScrollBy(-7, -10);
        if (bars > 1) {
            EXPECT_EQ(list[1]->value(), acts ? 43 : 50) << bars;
        }
        if (bars > 0) {
            EXPECT_EQ(list[0]->value(), acts ? 90 : 50) << bars;
        }
    }
}

// Follows a window from empty to filled: the content and the panel take turns, and the clear
// action is offered only while there is something to clear.
TEST_F(WindowTest, EmptyWindowPanel)
{
    CProbeWindow* w = Add(QStringLiteral("Locals"), Qt::BottomDockWidgetArea, true);
    // The texts are asked for by state directly, so running and halted can be checked without a
    // target.
    EXPECT_EQ(w->GetEmptyWindowText(DEBUG_STATE_RUNNING), QStringLiteral("Program running"));
    EXPECT_EQ(w->GetEmptyWindowText(DEBUG_STATE_HALTED), QStringLiteral("No data"));
    EXPECT_EQ(w->GetEmptyWindowText(DEBUG_STATE_DISCONNECTED), QStringLiteral("No target connection"));
    EXPECT_TRUE(w->GetEmptyWindowButtonText(DEBUG_STATE_HALTED).isEmpty());
    w->NotifyContentChanged();
    EXPECT_TRUE(w->centralWidget()->isHidden()) << "the content hides while empty";
    // The panel is brought up to date when the window is painted, so its state is read only after
    // a grab. The content, in contrast, hides already on the notification.
    guitest::Grab(w->GetDock());
    EXPECT_TRUE(w->buttonFrame->isVisible());
    // No device is connected in this test, so the panel shows the text for the disconnected state.
    EXPECT_EQ(w->labelEmptyWindow->text(), QStringLiteral("No target connection"));
    EXPECT_TRUE(w->buttonFrameInner->isHidden()) << "no button without its text";
    EXPECT_EQ(w->buttonFrame->geometry(), w->rect());
    EXPECT_FALSE(w->actionWinClear->isVisible());
    w->Empty = false;
    w->NotifyContentChanged();
    EXPECT_FALSE(w->centralWidget()->isHidden());
    EXPECT_TRUE(w->actionWinClear->isVisible());
    guitest::Grab(w->GetDock());
    EXPECT_TRUE(w->buttonFrame->isHidden());
    // The sizes of the panel's parts.
    EXPECT_EQ(w->GetEmptyTextSize(QStringLiteral("No data")).height(), GUI_GetFontLineHeight(FONT_APP) + 20);
    // The label's size is that of one line of text plus 40 in width and 20 in height. A text 50
    // wide in a font of line height 15 would take 90 by 35.
    EXPECT_EQ(w->GetEmptyTextSize(QStringLiteral("No data")).width(),
              GUI_GetTextWidth(FONT_APP, QStringLiteral("No data")) + 40);
}

TEST_F(WindowTest, EmptyingKeepsTheSizeHints)
{
    // Behind the empty panel the hidden content keeps its place: a window that empties and fills again (the
    // local data from step to step) would otherwise lose its minimum size each time, for the layouts around
    // it to follow.
    CProbeWindow* w = Add(QStringLiteral("Locals"));
    guitest::Grab(w->GetDock());
    // Measured once while the window has content; every later state has to report the same two
    // sizes.
    const QSize minimum = w->minimumSizeHint(), dockMinimum = w->GetDock()->minimumSizeHint();
    // Goes through both changes and empties a second time, so a size lost or gained on the way
    // would show up.
    for (bool empty : {true, false, true}) {
        w->Empty = empty;
        w->NotifyContentChanged();
        guitest::Grab(w->GetDock());
        EXPECT_EQ(w->centralWidget()->isHidden(), empty);
        EXPECT_EQ(w->minimumSizeHint(), minimum) << empty;
        EXPECT_EQ(w->GetDock()->minimumSizeHint(), dockMinimum) << empty;
    }
}

// An empty window's panel takes the running and halted texts in turn at every step: the new text is laid out inside
// the panel, which keeps covering the window, and neither the window, its dock nor the main window is laid out again.
TEST_F(WindowTest, EmptyPanelTextChangesStayInsideThePanel)
{
    CProbeWindow* w = Add(QStringLiteral("Locals"), Qt::BottomDockWidgetArea, true);
    // The first appearance of the panel may well cause layout requests. It is painted and settled
    // before the filter goes in, so only the changes of text are watched.
    w->NotifyContentChanged();
    guitest::Grab(w->GetDock());
    guitest::Wait(10);
    CLayoutRequests requests;
    // The casts give the braced list one common element type. The panel itself is not watched,
    // since layout inside it is expected.
    for (QWidget* watched :
         {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(w->GetDock()), static_cast<QWidget*>(w)})
        watched->installEventFilter(&requests);
    // The last text is wider than the others, so the label has to grow; that is when a request
    // could spread to the widgets around the panel.
    for (const QString& text : {QStringLiteral("Program running"), QStringLiteral("No local data"),
                                QStringLiteral("A much longer text than either of the others")}) {
        w->EmptyText = text;
        // Changing the text alone notifies nobody. The panel fetches it through GetEmptyWindowText
        // when the window is painted again.
        w->update();
        guitest::Grab(w->GetDock());
        guitest::Wait(10);
        EXPECT_EQ(w->labelEmptyWindow->text(), text);
        EXPECT_TRUE(w->buttonFrame->isVisible());
        EXPECT_EQ(w->buttonFrame->geometry(), w->rect()) << text.toStdString();
        // A label narrower than its size hint would cut the text off.
        EXPECT_GE(w->labelEmptyWindow->width(), w->labelEmptyWindow->sizeHint().width()) << text.toStdString();
    }
    // Joining the receivers instead of counting them puts their names into the message of a
    // failure.
    EXPECT_EQ(requests.Receivers.join(QLatin1String(", ")), QString());
    // A resized window gets a panel of its new size.
    w->GetDock()->setFloating(true);
    // Resizing works on the floating frame; while docked, its size is given by the main window's
    // layout.
    w->GetDock()->resize(w->GetDock()->size() + QSize(40, 30));
    guitest::Grab(w->GetDock());
    guitest::Wait(10);
    EXPECT_EQ(w->buttonFrame->geometry(), w->rect());
}

TEST_F(WindowTest, ClearRunsTheCommandAfterTheQuestion)
{
    CProbeWindow* w = Add(QStringLiteral("Watch 2"));
    // A disabled QAction ignores trigger(), so the test does not depend on the state the window
    // gave it.
    w->actionWinClear->setEnabled(true);
    w->actionWinClear->trigger();
    // The test main window keeps the argument lists of the commands by command ID. Clear carries
    // the window's name as its only argument.
    ASSERT_EQ(main->Calls[ID_WINDOW_CLEAR].size(), 1u);
    EXPECT_EQ(main->Calls[ID_WINDOW_CLEAR][0], QStringList{"Watch 2"});

    w->SetFlag(WINDOW_FLAG_CONFIRM_CLEAR, true);
    // No comes first: if a refusal let the command through, the total checked after the loop would
    // be three instead of two.
    for (int answer : {int(QDialogButtonBox::No), int(QDialogButtonBox::Yes)}) {
        QString question;
        // The answer has to be in place before the trigger, because the question opens during that
        // call and is already answered when it returns.
        guitest::CDialogAnswer dialogs([&](QDialog* dialog) {
            if (auto* box = qobject_cast<CMessageBox*>(dialog))
                question = box->GetMessageLabel()->text();
            return guitest::ClickButton(dialog, answer);
        });
        w->actionWinClear->trigger();
        EXPECT_EQ(dialogs.Count, 1);
        EXPECT_EQ(question, QStringLiteral("Clear Watch 2? "));
    }
    EXPECT_EQ(main->Calls[ID_WINDOW_CLEAR].size(), 2u) << "the refused question cleared nothing";
    // Without an action the question is the plain one.
    QString plain;
    guitest::CDialogAnswer dialogs([&](QDialog* dialog) {
        plain = static_cast<CMessageBox*>(dialog)->GetMessageLabel()->text();
        return 0;
    });
    // Without an action there is no window name to put into the question.
    MSGBOX_AskClearAction(nullptr);
    EXPECT_EQ(plain, QStringLiteral("Clear?"));
}

// Choosing a format does not set it directly: the action sends a command with the window's name
// and the format's name, and running that command changes the window and checks the action.
TEST_F(WindowTest, DisplayFormatTakesTheCommandRoad)
{
    CProbeWindow* w = Add(QStringLiteral("Globals"));
    QSignalSpy triggered(w, &CWindow::ActionTriggered);
    QSignalSpy performed(w, &CWindow::ActionPerformed);
    w->actionWinSetDisplayFormatHex->trigger();
    ASSERT_EQ(main->Calls[ID_WINDOW_SET_DISPLAY_FORMAT].size(), 1u);
    EXPECT_EQ(main->Calls[ID_WINDOW_SET_DISPLAY_FORMAT][0], (QStringList{"Globals", "DISPLAY_FORMAT_HEX"}));
    EXPECT_EQ(w->GetDisplayFormat(), 16);
    EXPECT_TRUE(w->actionWinSetDisplayFormatHex->isChecked());
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(performed.count(), 1);
    w->actionWinSetDisplayFormatChar->trigger();
    EXPECT_EQ(w->GetDisplayFormat(), 8);
    // Another action wired to the slot does nothing.
    QAction foreign;
    // The slot acts only for the window's own format actions. The command count therefore stays at
    // two, from Hex and Char.
    w->Connect(&foreign, SIGNAL(triggered()), w, SLOT(OnActionSetDispFormTriggered()));
    foreign.trigger();
    EXPECT_EQ(main->Calls[ID_WINDOW_SET_DISPLAY_FORMAT].size(), 2u);
    // ActionTriggered comes before the handler, ActionPerformed after it.
    QStringList order;
    // A second QAction serves as handler because it has a slot to connect to and a signal that
    // tells when the slot ran.
    QAction action, handler;
    QObject::connect(w, &CWindow::ActionTriggered, [&] { order << "triggered"; });
    w->Connect(&action, SIGNAL(triggered()), &handler, SLOT(trigger()));
    QObject::connect(&handler, &QAction::triggered, [&] { order << "handler"; });
    QObject::connect(w, &CWindow::ActionPerformed, [&] { order << "performed"; });
    action.trigger();
    EXPECT_EQ(order, (QStringList{"triggered", "handler", "performed"}));
}

TEST_F(WindowTest, VisibilityAndDisconnection)
{
    CProbeWindow* w = Add(QStringLiteral("Registers 2"));
    QSignalSpy content(w, &CWindow::ContentChanged);
    // Becoming visible updates with the current PC, connected or not.
    ASSERT_FALSE(CDevice::Instance()->IsConnected());
    // The handler is called directly, so hiding and showing need no real change of the frame.
    w->OnVisibilityChanged(true);
    ASSERT_EQ(w->Updates.size(), 1u);
    EXPECT_EQ(w->Updates[0], CurrentPC());
    w->OnVisibilityChanged(false);
    EXPECT_EQ(content.count(), 1) << "cleared when hidden";
    w->SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    // With the flag off, hiding keeps the content, so the count stays at one.
    w->OnVisibilityChanged(false);
    EXPECT_EQ(content.count(), 1);
    w->SetWindowTitle(QStringLiteral("Registers 2 - main"));
    // Clearing on disconnection hangs on a flag of its own, which is still set by default. The
    // title also falls back to the plain name, as an addition such as " - main" belongs to the
    // ended session.
    w->OnDeviceDisconnectDone();
    EXPECT_EQ(content.count(), 2) << "cleared on disconnection";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Registers 2"));
    // Single breakpoint results come as lists of one.
    w->OnDeviceSetBPDone(0x1234);
    // The window overrides only the handler for lists. The single result reaches it with a count
    // of one and a pointer to its address.
    ASSERT_EQ(w->BPs.size(), 1u);
    EXPECT_EQ(w->BPs[0], (std::pair<U32, U32>(1, 0x1234)));
}

// Focus in any child counts as focus of the window. The test moves it between two docked windows
// and checks that window, frame, style sheet and drawn title bar follow together.
TEST_F(WindowTest, FocusHighlightsTheTitleBar)
{
    CProbeWindow* a = Add(QStringLiteral("A"), Qt::LeftDockWidgetArea);
    CProbeWindow* b = Add(QStringLiteral("B"), Qt::RightDockWidgetArea);
    main->activateWindow();
    // Qt gives keyboard focus only to widgets of the active window, so the main window is made
    // active first.
    QApplication::setActiveWindow(main.get());
    b->Edit->setFocus();
    // The other window takes the focus before the spies are created, so they start from a state in
    // which the first one is known not to have it.
    ASSERT_TRUE(WaitUntil([&] { return b->HasFocus(); }));
    QSignalSpy focusA(a, &CWindow::FocusChanged);
    QSignalSpy status(a, &CWindow::StatusTextChanged);
    a->Edit->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return a->HasFocus(); }));
    EXPECT_EQ(focusA.count(), 1);
    EXPECT_EQ(status.count(), 1);
    EXPECT_TRUE(a->GetDock()->IsActive());
    EXPECT_EQ(a->GetDock()->styleSheet(), QLatin1String(CDockWindow::StyleSheetActive));
    // The title bar is drawn in the highlight colour.
    const QImage image = guitest::Grab(a->GetDock());
    const QColor highlight = a->GetDock()->palette().color(QPalette::Highlight);
    // The pixel lies in the middle of the title bar, a few rows below its top edge. The one-letter
    // name leaves that place free of text.
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, 6)).name(), highlight.name());

    b->Edit->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return b->HasFocus(); }));
    // One change for gaining the focus and one for losing it.
    EXPECT_EQ(focusA.count(), 2);
    EXPECT_FALSE(a->HasFocus());
    EXPECT_FALSE(a->GetDock()->IsActive());
    EXPECT_EQ(a->GetDock()->styleSheet(), QLatin1String(CDockWindow::StyleSheetNormal));
    EXPECT_NE(QColor(guitest::Grab(a->GetDock()).pixel(image.width() / 2, 6)).name(), highlight.name());
}

namespace {

// Counts what the title bar of a dock asks of the style.
class CTitleCountingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    // Mutable because the style functions Qt calls are const.
    mutable int Calls = 0;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        // The comparison adds one for the two title bar elements and nothing for others. The
        // request is then passed on, so the drawing itself stays the same.
        Calls += element == SE_DockWidgetTitleBarText || element == SE_DockWidgetCloseButton;
        return QProxyStyle::subElementRect(element, option, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        Calls += element == CE_DockWidgetTitle;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

// A repaint of the content (a halt's new values) leaves the frame's title bar alone, with the same pixels.
TEST_F(WindowTest, ContentRepaintDoesNotDrawTheTitleBar)
{
    CProbeWindow* w = Add(QStringLiteral("A"));
    CDockWindow* dock = w->GetDock();
    auto* style = new CTitleCountingStyle(QStringLiteral("Fusion"));
    // A widget does not take ownership of the style it is given; as a child of the dock the style
    // lives exactly as long as its user.
    style->setParent(dock);
    dock->setStyle(style);
    guitest::Wait(10);
    const QImage before = guitest::Grab(main.get());
    // repaint() draws before it returns, unlike update(), so the counter can be read right after
    // it.
    dock->repaint();
    // Without this proof that the counter works, the zero checked below would mean nothing.
    ASSERT_GT(style->Calls, 0) << "the title bar is drawn through the dock's style";
    style->Calls = 0;
    w->repaint();
    w->Edit->repaint();
    EXPECT_EQ(style->Calls, 0);
    EXPECT_EQ(guitest::Grab(main.get()), before);
    // A strip of three rows along the top edge is enough to touch the title bar.
    dock->repaint(0, 0, dock->width(), 3);
    EXPECT_GT(style->Calls, 0) << "a repaint that reaches the title draws it";
}

// Qt treats a shortcut shared by two enabled actions as ambiguous and triggers neither. The frame
// handles the key press itself and triggers each action that has the key.
TEST_F(WindowTest, FrameShortcutsTriggerEveryActionOfTheKey)
{
    CProbeWindow* w = Add(QStringLiteral("Shortcuts"));
    int first = 0, second = 0;
    auto* a1 = new QAction(w);
    auto* a2 = new QAction(w);
    for (QAction* a : {a1, a2}) {
        a->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+K")));
        w->addAction(a);
    }
    QObject::connect(a1, &QAction::triggered, [&] { ++first; });
    QObject::connect(a2, &QAction::triggered, [&] { ++second; });
    PressKey(w->GetDock(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // The same key without Shift is a different sequence and must match neither action.
    PressKey(w->GetDock(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(first, 1);

    // Keys the frame's actions do not take (Escape, the main window's hot keys) go on up to the window around it.
    struct KeyCounter : QObject
    {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Counts presses only, not releases, and lets them pass on unchanged.
            Count += e->type() == QEvent::KeyPress;
            return false;
        }
    } counter;
    QWidget* parent = w->GetDock()->parentWidget();
    ASSERT_NE(parent, nullptr);
    parent->installEventFilter(&counter);
    PressKey(w->GetDock(), Qt::Key_Escape);
    EXPECT_EQ(counter.Count, 1);
    PressKey(w->GetDock(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(counter.Count, 1) << "a key an action took stays with the frame";
    parent->removeEventFilter(&counter);
}

TEST_F(WindowTest, ClosingRunsWindowCloseWhichMayRefuse)
{
    CProbeWindow* w = Add(QStringLiteral("Console"));
    // Makes the test main window refuse the close command, as a command handler may.
    main->RefuseClose = true;
    // Closing the frame only sends the command with the window's name. Whether the frame goes away
    // depends on the command's result.
    w->GetDock()->close();
    ASSERT_EQ(main->Calls[ID_WINDOW_CLOSE].size(), 1u);
    EXPECT_EQ(main->Calls[ID_WINDOW_CLOSE][0], QStringList{"Console"});
    EXPECT_TRUE(w->GetDock()->isVisible()) << "a refused close keeps the frame";
    main->RefuseClose = false;
    w->GetDock()->close();
    EXPECT_FALSE(w->GetDock()->isVisible());
}

TEST_F(WindowTest, FrameSizeHintFromTheStoredState)
{
    CProbeWindow* w = Add(QStringLiteral("Sized"));
    EXPECT_EQ(w->GetDock()->sizeHint(), QSize(300, 300)) << "a new window";
    // The stored width and height become the size hint of both the window and its frame, so a
    // layout can restore the earlier size.
    CWindow::ApplyStateText(w, QStringLiteral("OpenWindow=\"Sized\", w=420, h=180"));
    EXPECT_EQ(w->GetDock()->sizeHint(), QSize(420, 180));
    EXPECT_EQ(w->sizeHint(), QSize(420, 180));
    EXPECT_EQ(CDockWindow::GetMinimumTitleSize(w->GetDock()).height(), 38);
}

// A floating frame with fewer than 30 rows on the screen is centred, any other is left where it
// is. The two cases lie on either side of that limit.
TEST_F(WindowTest, FloatingFrameIsKeptOnTheScreen)
{
    CProbeWindow* w = Add(QStringLiteral("Floating"));
    CDockWindow* frame = w->GetDock();
    frame->setFloating(true);
    frame->resize(200, 150);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct
    {
        int visibleHeight;
        bool moved;
    } cases[] = {{29, true}, {30, false}};
    for (const auto& c : cases) {
        // QRect::bottom() is the last row inside the screen, hence the + 1. On a screen with rows
        // 0 to 1079 and 29 rows wanted, the frame goes to 1051 and shows rows 1051 to 1079.
        frame->move(screen.left() + 50, screen.bottom() + 1 - c.visibleHeight);
        // Each pass shifts the frame by the difference between the rows it shows and the rows
        // wanted: with 40 visible and 29 wanted it goes 11 lower.
        for (int i = 0; i < 3; ++i) // the frame's outer top may differ from its position
            frame->move(frame->pos() + QPoint(0, (frame->frameGeometry() & screen).height() - c.visibleHeight));
        ASSERT_EQ((frame->frameGeometry() & screen).height(), c.visibleHeight);
        const QPoint before = frame->pos();
        CDockWindow::KeepOnScreen(frame);
        if (c.moved) {
            const QRect outer = frame->frameGeometry();
            // Centring counts the outer frame with its title bar, not just the client area.
            EXPECT_EQ(outer.left(), screen.center().x() - outer.width() / 2);
            EXPECT_EQ(outer.top(), screen.center().y() - outer.height() / 2);
        } else {
            EXPECT_EQ(frame->pos(), before);
        }
    }
    // A docked frame is never moved.
    frame->setFloating(false);
    const QPoint docked = frame->pos();
    CDockWindow::KeepOnScreen(frame);
    EXPECT_EQ(frame->pos(), docked);
}

// Stored x and y of docked frames are indexes of columns and rows, not pixels. They are found by
// comparing the frames' edges, so frames with the same left edge share a column.
TEST_F(WindowTest, RowsAndColumnsOfDockedFrames)
{
    CProbeWindow* a = Add(QStringLiteral("A"));
    CProbeWindow* b = Add(QStringLiteral("B"));
    CProbeWindow* c = Add(QStringLiteral("C"));
    main->splitDockWidget(a->GetDock(), c->GetDock(), Qt::Vertical); // c below a, same left edge
    // Splitting the upper place a second time puts B to the right of A, which leaves A and C with
    // the same left edge.
    main->splitDockWidget(a->GetDock(), b->GetDock(), Qt::Horizontal);
    guitest::Wait(20);
    ASSERT_EQ(c->GetDock()->x(), a->GetDock()->x());
    EXPECT_EQ(a->GetStateValue(STATE_KEY_DOCK_AREA, false), DOCK_AREA_BOTTOM);
    EXPECT_EQ(a->GetStateValue(STATE_KEY_X, false), 0);
    EXPECT_EQ(c->GetStateValue(STATE_KEY_X, false), 0) << "one above the other share column 0";
    EXPECT_EQ(b->GetStateValue(STATE_KEY_X, false), 1);
    EXPECT_EQ(a->GetStateValue(STATE_KEY_Y, false), 0);
    EXPECT_EQ(c->GetStateValue(STATE_KEY_Y, false), 1);

    // A tab group of three is one row and one column; hidden tabs report the shown tab's place.
    CProbeWindow* d = Add(QStringLiteral("D"), Qt::RightDockWidgetArea);
    CProbeWindow* e = Add(QStringLiteral("E"), Qt::RightDockWidgetArea);
    CProbeWindow* f = Add(QStringLiteral("F"), Qt::RightDockWidgetArea);
    main->tabifyDockWidget(d->GetDock(), e->GetDock());
    main->tabifyDockWidget(d->GetDock(), f->GetDock());
    guitest::Wait(20);
    // The tabs behind the shown one lie at negative positions.
    QWidget* shown = nullptr;
    for (CProbeWindow* w : {d, e, f})
        if (w->GetDock()->frameGeometry().x() >= 0)
            shown = w->GetDock();
    // Everything below compares with the shown tab, so without one the test ends here.
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(CDockWindow::GetColumnPositions(DOCK_AREA_RIGHT).size(), 1);
    EXPECT_EQ(CDockWindow::GetRowPositions(DOCK_AREA_RIGHT).size(), 1);
    for (CProbeWindow* w : {d, e, f}) {
        // The shown tab has no other visible tab in its group and gives null; the ones behind it
        // give the shown frame.
        EXPECT_EQ(CDockWindow::GetVisibleTabSibling(w->GetDock()), w->GetDock() == shown ? nullptr : shown);
        EXPECT_EQ(w->GetStateValue(STATE_KEY_X, false), 0) << w->GetName().toStdString();
        // A covered tab has no useful geometry of its own, so the width is taken from the shown
        // one.
        EXPECT_EQ(w->GetStateValue(STATE_KEY_W, false), shown->width()) << w->GetName().toStdString();
    }
}

// Covers the whole way of an event, from the device through the pump to the registered window,
// where other tests call the handlers directly.
TEST_F(WindowTest, EmptyPanelFollowsTheTargetThroughTheEventPump)
{
    CProbeWindow* w = Add(QStringLiteral("Pump"), Qt::BottomDockWidgetArea, true);
    w->SetUpdateMode(WIN_UPDATE_ALWAYS);
    EXPECT_TRUE(w->IsDeviceListenerRegistered());
    EXPECT_EQ(CWindow::GetDebugState(), DEBUG_STATE_DISCONNECTED);
    // The device event pump delivers a posted disconnection to the window like to every listener.
    w->SetWindowTitle(QStringLiteral("Pump - old"));
    // This only posts the request. Nothing reaches the window until the pump runs.
    CDevice::Instance()->DisconnectAsync();
    ASSERT_TRUE(WaitUntil([&] {
        // The pump is looked up and checked for null on every poll, and driven by hand, so the
        // test needs no timer of its own. The title falling back to the plain name shows that the
        // event arrived.
        if (CDeviceEventWorker* pump = CDeviceEventWorker::Current())
            pump->Tick();
        return w->windowTitle() == QStringLiteral("Pump");
    }));
}

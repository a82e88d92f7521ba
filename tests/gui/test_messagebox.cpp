// Message boxes: the fixed boxes' exact words, buttons and icons, the "Do not show again" suppressions
// with their stored answers, texts that must not render as rich text, and the keys typed on to the boxes that
// come up while the user types, also over another box, long work or a modal dialog.
#include "gui_test_util.h"

#include "gui/framework/messagebox.h"

#include "gui/framework/heldinput.h"
#include "gui/framework/longworkdialog.h"

#include "foundation/appsettings.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

namespace {

using SB = QDialogButtonBox;
const QStringList EXPIRY = {"AppData", "MessageTimeouts"};

// What a shown box looked like.
struct Seen
{
    QString title, text, checkText;
    bool iconShown = false, checkShown = false, rich = false;
    QList<SB::StandardButton> buttons;
    QString defaultButton;
    QString restoreText;
};

Seen Inspect(QDialog* dialog)
{
    auto* box = qobject_cast<CMessageBox*>(dialog);
    EXPECT_NE(box, nullptr);
    Seen s;
    s.title = box->windowTitle();
    s.text = box->GetMessageLabel()->text();
    s.rich = box->GetMessageLabel()->textFormat() == Qt::RichText;
    s.iconShown = box->GetIconLabel()->isVisibleTo(box) && !box->GetIconLabel()->pixmap().isNull();
    s.checkShown = box->GetDoNotShowAgainBox()->isVisibleTo(box);
    s.checkText = box->GetDoNotShowAgainBox()->text();
    for (QAbstractButton* b : box->GetButtonBox()->buttons()) {
        s.buttons.append(box->GetButtonBox()->standardButton(b));
        if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
            s.defaultButton = push->text();
    }
    std::sort(s.buttons.begin(), s.buttons.end());
    if (QPushButton* restore = box->GetButtonBox()->button(SB::RestoreDefaults))
        s.restoreText = restore->text();
    return s;
}

// Answers with the button, ticking "Do not show again" first when asked.
std::function<int(QDialog*)> Answer(SB::StandardButton button, bool tick = false, Seen* seen = nullptr)
{
    return [=](QDialog* dialog) {
        if (seen)
            *seen = Inspect(dialog);
        if (tick)
            dialog->findChild<QCheckBox*>("checkBoxDoNotShowAgain")->setChecked(true);
        return guitest::ClickButton(dialog, button);
    };
}

class MessageBoxes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CMessageBox::ResetDoNotShowAgain();
        SysVars::SetValue(SysVars::GetRow(PREF_DIALOG_SHOW_DNSA), 1, false);
    }
    void TearDown() override
    {
        CMessageBox::ResetDoNotShowAgain();
        SysVars::SetValue(SysVars::GetRow(PREF_DIALOG_SHOW_DNSA), 1, false);
    }
    static U64 StoredExpiry(const QString& text)
    {
        return AppSettings::GetValue(EXPIRY, QString::number(TextUtil::HashText(text)), 0).toULongLong();
    }
};

TEST_F(MessageBoxes, FixedBoxes)
{
    const QString app = "Tavrin - The Vantle Debugger";
    struct App : IGuiApplication
    {
        QString GetTitle(bool version, bool subtitle) override
        {
            return QString("Tavrin") + (subtitle ? " - The Vantle Debugger" : "") + (version ? " V1.00" : "");
        }
    } appDouble;
    GUIHOST_SetApplication(&appDouble);
    SysVars::SetValueFromText(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL), "start_here", false);
    const QList<SB::StandardButton> yesNo = {SB::Yes, SB::No}, ok = {SB::Ok},
                                    yesNoCancel = {SB::Yes, SB::No, SB::Cancel},
                                    yesNoAlways = {SB::Yes, SB::No, SB::RestoreDefaults};
    const struct
    {
        const char* name;
        std::function<int()> show;
        QString title, text;
        bool icon;
        QList<SB::StandardButton> buttons;
        bool checkBox;
    } cases[] = {
        {"ResetCodeProfile", MSGBOX_AskResetCodeProfile, "Reset Code Profile",
         "Reset Execution Counters and Profiling Data?", false, yesNo, true},
        {"ChangeSamplingFreq", MSGBOX_AskChangeSamplingFreq, "Change Sampling Frequency",
         "Sampling data will be cleared. Continue?", false, yesNo, true},
        {"ClearDataGraph", MSGBOX_AskClearDataGraph, "Data Graph", "Clear sampling data?", false, yesNo, true},
        {"ClearPowerGraph", MSGBOX_AskClearPowerGraph, "Power Graph", "Clear sampling data?", false, yesNo, true},
        {"InstCacheNotInitialized", MSGBOX_ShowInstCacheNotInitialized, "Instruction Cache not Initialized",
         "The Vantle firmware reports that its instruction cache is not initialized.\nThis is probably due to the "
         "fact that no program file was specified.\n\nAn uninitialized cache will lead to inaccuarate instruction "
         "trace data.\n\nPlease use command \"Debug.ReadIntoInstCache\" to initialize the cache manually.",
         false, ok, true},
        {"SettingLocked", [] { return MSGBOX_ShowSettingLocked("Interface &Speed"); }, "Interface Speed",
         "This setting cannot be edited while debugging", false, ok, false},
        {"ReloadProgram", MSGBOX_AskReloadProgram, "Reload Program File",
         "The program file has been modified by another application.<br>Do you want to reload it?", false, yesNo, true},
        {"StopDebugging", MSGBOX_AskStopDebugging, "Stop Debugging", "Close this Session?", true, yesNo, false},
        {"SourceChanged", MSGBOX_ShowSourceChanged, app,
         "This source file has changed. It no longer matches the version of\n the file used to build the "
         "application beeing debugged.",
         false, ok, false},
        {"DownloadProgram", MSGBOX_AskDownloadProgram, app, "Program file opened. Download to target?", false, yesNo,
         false},
        {"StartWithModifiedSources", MSGBOX_AskStartWithModifiedSources, app,
         "Source files have been modified and might not match the files used to build the application.\nStart "
         "debugging?",
         false, yesNoAlways, false},
        {"WarnEditDocument", MSGBOX_WarnEditDocument, app,
         "You are about to edit this document. Note that edited documents might not match\nthe debug information "
         "until the application is recompiled and programmed.\nContinue editing?",
         true, yesNoAlways, false},
        {"AbortOnConnectionLost", MSGBOX_AskAbortOnConnectionLost, "Target Connection Lost",
         "Failed to read target status. Abort Debug Session?", true, yesNo, false},
        {"SaveProject", MSGBOX_AskSaveProject, "Save Project Changes?",
         "The current project was modified. Save changes?", true, yesNoCancel, false},
        {"SaveDocument", [] { return MSGBOX_AskSaveDocument("main.c"); }, "Save Document Changes?",
         "main.c is modified. Save changes?", true, yesNoCancel, false},
        {"SaveAllDocuments",
         [] {
             return MSGBOX_AskSaveAllDocuments({"a.c", "b.h"});
         },
         "Save Document Changes?",
         "The following documents are modified:\n\na.c\nb.h\n\nSave all changes before closing?", false, yesNoCancel,
         false},
        {"ProjectSaveError", [] { return MSGBOX_ShowProjectSaveError("disk full"); }, "Project Warning",
         "Project settings could not be saved: disk full", true, ok, false},
        {"UnknownBreakSymbol", MSGBOX_ShowUnknownBreakSymbol, "Break at Symbol",
         "Symbol start_here is unknown. Program halts at first instruction.", false, ok, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const SB::StandardButton accept = c.buttons.contains(SB::Ok) ? SB::Ok : SB::Yes;
        guitest::CDialogAnswer answer(Answer(accept, false, &seen));
        EXPECT_EQ(c.show(), 1);
        EXPECT_EQ(answer.Count, 1);
        EXPECT_EQ(seen.title, "   " + c.title);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.iconShown, c.icon);
        QList<SB::StandardButton> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen.buttons, expected);
        EXPECT_EQ(seen.checkShown, c.checkBox);
        EXPECT_EQ(seen.defaultButton, accept == SB::Ok ? "OK" : "&Yes");
        if (c.buttons.contains(SB::RestoreDefaults)) {
            EXPECT_EQ(seen.restoreText, "    Yes and do not show again    ");
        }
    }
    GUIHOST_SetApplication(nullptr);
    SysVars::ResetToDefault(VAR_BREAK_AT_THIS_SYMBOL);
}

TEST_F(MessageBoxes, ResultsByButton)
{
    const struct
    {
        SB::StandardButtons buttons;
        SB::StandardButton click;
        int result;
    } cases[] = {{SB::Yes | SB::No, SB::Yes, 1},
                 {SB::Yes | SB::No, SB::No, 0},
                 {SB::Yes | SB::No | SB::Cancel, SB::Cancel, 2},
                 {SB::Ok, SB::Ok, 1},
                 {SB::Ok | SB::Apply, SB::Apply, 1},
                 {SB::Ok | SB::Help, SB::Help, 2}};
    for (const auto& c : cases) {
        guitest::CDialogAnswer answer(Answer(c.click));
        EXPECT_EQ(MSGBOX_Show("T", "Question", 0, QString(), c.buttons), c.result) << c.click;
    }
    guitest::CDialogAnswer escape([](QDialog* dialog) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &key);
        return 0;
    });
    EXPECT_EQ(MSGBOX_Show("T", "Question", 0, QString(), SB::Yes | SB::No), 2);
}

// "abc" is kept under its djb2 hash; the suppressed box answers what the user clicked when ticking.
TEST_F(MessageBoxes, DoNotShowAgainKeepsTheAnswer)
{
    EXPECT_EQ(TextUtil::HashText("abc"), 193485963u);
    {
        guitest::CDialogAnswer answer(Answer(SB::No, true));
        bool suppressed = false;
        EXPECT_EQ(MSGBOX_Show("T", "abc", -2, QString(), SB::Yes | SB::No, &suppressed), 0);
        EXPECT_TRUE(suppressed);
    }
    EXPECT_EQ(AppSettings::GetValue(EXPIRY, "193485963").toULongLong(), 4294967294ull);
    {
        guitest::CDialogAnswer never(Answer(SB::Yes));
        bool suppressed = false;
        EXPECT_EQ(MSGBOX_Show("Other title", "abc", -2, QString(), SB::Yes | SB::No, &suppressed), 0);
        EXPECT_TRUE(suppressed);
        EXPECT_EQ(MSGBOX_AskClearDataGraph(), 1); // shown: another text
        EXPECT_EQ(never.Count, 1);
    }
    {
        guitest::CDialogAnswer answer(Answer(SB::Yes, true));
        EXPECT_EQ(MSGBOX_AskClearPowerGraph(), 1);
    }
    {
        // "Clear sampling data?" is one text for both graphs: one suppression, answering Yes.
        guitest::CDialogAnswer never(Answer(SB::No));
        EXPECT_EQ(MSGBOX_AskClearDataGraph(), 1);
        EXPECT_EQ(never.Count, 0);
    }
    CMessageBox::ResetDoNotShowAgain();
    EXPECT_FALSE(AppSettings::Contains(EXPIRY, "193485963"));
    guitest::CDialogAnswer shown(Answer(SB::No));
    EXPECT_EQ(MSGBOX_AskClearDataGraph(), 0);
    EXPECT_EQ(shown.Count, 1);
}

// A period of hours suppresses from the click for that time, with the answer given.
TEST_F(MessageBoxes, TimedSuppression)
{
    const QString key = QString::number(TextUtil::HashText("Timed"));
    Seen seen;
    const U64 before = U64(QDateTime::currentMSecsSinceEpoch());
    {
        guitest::CDialogAnswer answer(Answer(SB::Yes, true, &seen));
        EXPECT_EQ(MSGBOX_Show("T", "Timed", 24, QString(), SB::Yes | SB::No), 1);
    }
    EXPECT_EQ(seen.checkText, "Do not show again today");
    const U64 expiry = AppSettings::GetValue(EXPIRY, key).toULongLong();
    EXPECT_GE(expiry, before + 24 * 3600000ull);
    EXPECT_LE(expiry, U64(QDateTime::currentMSecsSinceEpoch()) + 24 * 3600000ull);
    {
        guitest::CDialogAnswer never(Answer(SB::No));
        bool suppressed = true;
        EXPECT_EQ(MSGBOX_Show("T", "Timed", 24, QString(), SB::Yes | SB::No, &suppressed), 1);
        EXPECT_FALSE(suppressed); // not permanent
        EXPECT_EQ(never.Count, 0);
    }
    // Expired: shown again.
    AppSettings::SetValue(EXPIRY, key, qulonglong(before - 1));
    {
        guitest::CDialogAnswer shown(Answer(SB::No));
        EXPECT_EQ(MSGBOX_Show("T", "Timed", 24, QString(), SB::Yes | SB::No), 0);
        EXPECT_EQ(shown.Count, 1);
    }
    // A suppression stored without a usable answer: permanent ones Yes, timed ones No.
    AppSettings::SetValue(EXPIRY, QString::number(TextUtil::HashText("Old permanent")), qulonglong(4294967295ull));
    AppSettings::SetValue(EXPIRY, QString::number(TextUtil::HashText("Old timed")), qulonglong(before + 3600000));
    AppSettings::SetValue({"AppData", "MessageAnswers"}, QString::number(TextUtil::HashText("Old timed")), "junk");
    guitest::CDialogAnswer never(Answer(SB::Cancel));
    EXPECT_EQ(MSGBOX_Show("T", "Old permanent", -2, QString(), SB::Yes | SB::No), 1);
    EXPECT_EQ(MSGBOX_Show("T", "Old timed", 5, QString(), SB::Yes | SB::No), 0);
    EXPECT_EQ(never.Count, 0);
}

TEST_F(MessageBoxes, CheckBoxTextsAndPreference)
{
    const struct
    {
        int period;
        const char* text;
    } cases[] = {{-1, "Do not show again"},
                 {-2, "Do not show again"},
                 {24, "Do not show again today"},
                 {5, "Do not show again for 5 hours"}};
    for (const auto& c : cases) {
        Seen seen;
        guitest::CDialogAnswer answer(Answer(SB::Ok, false, &seen));
        MSGBOX_Show("T", "Periods", c.period, QString(), SB::Ok);
        EXPECT_EQ(seen.checkText, c.text);
        EXPECT_TRUE(seen.checkShown);
    }
    // Without the preference no check box; only the "Yes and do not show again" button suppresses.
    SysVars::SetValue(SysVars::GetRow(PREF_DIALOG_SHOW_DNSA), 0, false);
    Seen seen;
    {
        guitest::CDialogAnswer answer(Answer(SB::Yes, false, &seen));
        MSGBOX_Show("T", "No box", -2, QString(), SB::Yes | SB::No);
        EXPECT_FALSE(seen.checkShown);
    }
    {
        guitest::CDialogAnswer answer(Answer(SB::RestoreDefaults));
        EXPECT_EQ(MSGBOX_AskStartWithModifiedSources(), 1);
        EXPECT_EQ(answer.Count, 1);
    }
    guitest::CDialogAnswer never(Answer(SB::No));
    EXPECT_EQ(MSGBOX_AskStartWithModifiedSources(), 1);
    EXPECT_EQ(never.Count, 0);
    EXPECT_EQ(MSGBOX_AskWithDoNotShowAgain("T", "Plain question", QString(), SB::Yes | SB::No | SB::RestoreDefaults),
              0); // shown, answered No
    EXPECT_EQ(never.Count, 1);
}

TEST_F(MessageBoxes, ClearQuestions)
{
    const struct
    {
        QString action, postfix, title, text;
    } cases[] = {
        {"Clear &All", "Breakpoints", "   Clear All", "Clear all Breakpoints? "},
        {"Clear", "", "   Clear", "Clear?"},
        {"&Clear All Data", "in Window", "   Clear All Data", "Clear all Data in Window? "},
    };
    for (const auto& c : cases) {
        Seen seen;
        guitest::CDialogAnswer answer(Answer(SB::No, false, &seen));
        EXPECT_EQ(MSGBOX_AskClear(c.action, c.postfix), 0);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_TRUE(seen.iconShown);
        EXPECT_TRUE(seen.checkShown);
    }
    Seen seen;
    guitest::CDialogAnswer answer(Answer(SB::Yes, false, &seen));
    EXPECT_EQ(MSGBOX_AskClearActionWithPostfix(nullptr, "ignored"), 1);
    EXPECT_EQ(seen.text, "Clear?");
    QAction action("Clear &All");
    MSGBOX_AskClearActionWithPostfix(&action, "Watches");
    EXPECT_EQ(seen.text, "Clear all Watches? ");
}

// Rich text only where the program wrote it; names and reasons from outside stay plain.
TEST_F(MessageBoxes, RichTextAndOutsideInput)
{
    Seen seen;
    guitest::CDialogAnswer answer(Answer(SB::Ok, false, &seen));
    MSGBOX_Show("T", "See <a href=\"https://example.invalid/\">the manual</a>", 0, QString(), SB::Ok);
    EXPECT_TRUE(seen.rich);
    MSGBOX_Show("T", "No <markup here", 0, QString(), SB::Ok);
    EXPECT_FALSE(seen.rich);
    MSGBOX_ShowProjectSaveError("<a href=\"file:///etc/passwd\">click</a>");
    EXPECT_FALSE(seen.rich);
    EXPECT_EQ(seen.text, "Project settings could not be saved: <a href=\"file:///etc/passwd\">click</a>");
    guitest::CDialogAnswer yes(Answer(SB::Yes, false, &seen));
    MSGBOX_AskSaveDocument("<b>bold</b>.c");
    EXPECT_FALSE(seen.rich);
    MSGBOX_AskSaveAllDocuments({"<i>a</i>.c"});
    EXPECT_FALSE(seen.rich);
}

TEST_F(MessageBoxes, ButtonLayout)
{
    guitest::CDialogAnswer answer([](QDialog* dialog) {
        auto* box = static_cast<CMessageBox*>(dialog);
        QDialogButtonBox* buttons = box->GetButtonBox();
        EXPECT_TRUE(buttons->centerButtons());
        QPushButton* yes = buttons->button(SB::Yes);
        QPushButton* no = buttons->button(SB::No);
        EXPECT_EQ(yes->shortcut(), QKeySequence(Qt::Key_Y));
        EXPECT_EQ(no->shortcut(), QKeySequence(Qt::Key_N));
        EXPECT_TRUE(yes->isDefault());
        EXPECT_FALSE(no->isDefault());
        EXPECT_EQ(yes->minimumWidth(), no->minimumWidth());
        EXPECT_GE(yes->minimumWidth(), 25);
        return guitest::ClickButton(dialog, SB::No);
    });
    EXPECT_EQ(MSGBOX_Show("&Title", "Layout", 0, QString(), SB::Yes | SB::No), 0);
    CMessageBox box;
    EXPECT_EQ(box.objectName(), "MessageBox");
    EXPECT_TRUE(box.windowFlags().testFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint));
    box.SetButtons(SB::Yes | SB::No | SB::Cancel);
    EXPECT_FALSE(box.GetButtonBox()->centerButtons());
    box.SetButtons(SB::Cancel);
    for (QAbstractButton* b : box.GetButtonBox()->buttons())
        EXPECT_FALSE(static_cast<QPushButton*>(b)->isDefault());
}

// Every box may come up while the user is typing: a main window's text field has "a" typed at T (as the window
// system gives it), the box comes up, and keys follow to the box at 150 ms a key (30 ms, as a key typed right after
// the window's close that raised the box), or after a pause. Keys typed on are the text field's, given to it once
// the box has gone, whatever they are (Escape, Space, Return, a question's Y and N among them); after a pause a
// box's keys answer it (Escape gives 2, Return its default button, Y and N their buttons), while the edit question
// takes only a click or a key once the user moved the focus to a button (Tab).
struct TYPED_KEY
{
    int Key;
    const char* Text;
    ulong After; // ms after the key before
};
enum BOX
{
    SOURCE_CHANGED_NOTICE,
    EDIT_QUESTION,
    CLOSE_SESSION_QUESTION,
};
struct TYPED_ON_BOX
{
    const char* Name;
    BOX Box;
    std::vector<TYPED_KEY> Keys; // to the box
    bool Click;                  // the box is answered by a click on its default button afterwards
    QString Line;                // the text field's text afterwards
    int Result;                  // the box's answer; -1: the button Tab moved the focus to
};

void PrintTo(const TYPED_ON_BOX& t, std::ostream* os) { *os << t.Name; }

class KeysToBoxes : public MessageBoxes
{
protected:
    static void Key(QWindow* window, ulong time, int key, const char* text)
    {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleKeyEvent(window, type == QEvent::KeyPress ? time : time + 20, type, key,
                                                   Qt::NoModifier, QString::fromLatin1(text));
    }
    static void Click(QWidget* w)
    {
        QWindow* window = w->window()->windowHandle();
        const QPoint at = w->rect().center();
        const QPointF local = w->mapTo(w->window(), at);
        const QPointF global = w->mapToGlobal(at);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                 QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                 QEvent::MouseButtonRelease);
    }
};

class TypedOnBoxTest : public KeysToBoxes, public ::testing::WithParamInterface<TYPED_ON_BOX>
{};

TEST_P(TypedOnBoxTest, KeysTypedOnGoToTheWindowUnderIt)
{
    const TYPED_ON_BOX t = GetParam();
    QWidget main;
    main.setObjectName("MainWindow");
    auto* line = new QLineEdit(&main);
    (new QVBoxLayout(&main))->addWidget(line);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    line->setFocus();

    // Well after any key an earlier test gave.
    const ulong start = CHeldInput::GetLastKeyPressTime() + 100000;
    Key(main.windowHandle(), start, Qt::Key_A, "a");
    ASSERT_TRUE(QTest::qWaitFor([line] { return line->text() == "a"; }));

    int focused = -1; // the standard button with the focus before the last key
    bool shown = false;
    guitest::CDialogAnswer answer([&](QDialog* d) {
        // A box that is not answered as it should be is closed in the end, so that the test fails instead of
        // waiting for a user.
        QTimer::singleShot(60000, d, [d] { d->close(); });
        QTimer::singleShot(0, d, [&, d] {
            shown = d->isVisible();
            auto* buttons = d->findChild<QDialogButtonBox*>();
            ulong at = start;
            for (const TYPED_KEY& k : t.Keys) {
                if (&k == &t.Keys.back() && t.Result == -1) {
                    // The focus has moved from Yes by the Tab before.
                    const bool moved = QTest::qWaitFor([buttons] {
                        QWidget* focus = QApplication::focusWidget();
                        return buttons->isAncestorOf(focus) && focus != buttons->button(SB::Yes);
                    });
                    if (auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); moved && b)
                        focused = buttons->standardButton(b);
                }
                // A key after a pause comes once the keys before it have come, as the user gives it.
                if (k.After >= CHeldInput::TYPING_PAUSE_MS) {
                    const ulong before = at;
                    EXPECT_TRUE(QTest::qWaitFor([before] { return CHeldInput::GetLastKeyPressTime() == before; }));
                }
                Key(d->windowHandle(), at += k.After, k.Key, k.Text);
            }
            if (t.Click)
                Click(buttons->button(SB::Ok) ? buttons->button(SB::Ok) : buttons->button(SB::Yes));
        });
        return d->exec();
    });
    const int result = t.Box == EDIT_QUESTION            ? MSGBOX_WarnEditDocument()
                       : t.Box == CLOSE_SESSION_QUESTION ? MSGBOX_AskStopDebugging()
                                                         : MSGBOX_ShowSourceChanged();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return line->text() == t.Line; }, 20000)) << line->text().toStdString();
    if (t.Result != -1) {
        EXPECT_EQ(result, t.Result);
    } else {
        ASSERT_NE(focused, -1) << "Tab did not move the focus to a button";
        EXPECT_EQ(result, focused == SB::No ? 0 : 1) << focused;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedOnBoxTest,
    ::testing::Values(
        TYPED_ON_BOX{"NoticeTypedOn",
                     SOURCE_CHANGED_NOTICE,
                     {{Qt::Key_B, "b", 150},
                      {Qt::Key_Space, " ", 150},
                      {Qt::Key_Escape, "\x1b", 150},
                      {Qt::Key_Return, "\r", 150},
                      {Qt::Key_C, "c", 150}},
                     true,
                     "ab c",
                     1},
        TYPED_ON_BOX{"NoticeAfterAPause",
                     SOURCE_CHANGED_NOTICE,
                     {{Qt::Key_B, "b", 150}, {Qt::Key_Escape, "\x1b", 2000}},
                     false,
                     "ab",
                     2},
        TYPED_ON_BOX{"QuestionTypedOn",
                     EDIT_QUESTION,
                     {{Qt::Key_Y, "y", 150}, {Qt::Key_Tab, "\t", 150}, {Qt::Key_Space, " ", 150}},
                     true,
                     "ay ",
                     1},
        // Y, Space and Return are no answers, Tab moves the focus and a space then presses that button.
        TYPED_ON_BOX{"QuestionAfterAPause",
                     EDIT_QUESTION,
                     {{Qt::Key_Y, "y", 2000},
                      {Qt::Key_Space, " ", 150},
                      {Qt::Key_Return, "\r", 150},
                      {Qt::Key_Tab, "\t", 150},
                      {Qt::Key_Space, " ", 2000}},
                     false,
                     "ay ",
                     -1},
        // Any other box: its Y and N typed on are text too; after a pause they answer it, as Return does.
        TYPED_ON_BOX{"BoxTypedOn",
                     CLOSE_SESSION_QUESTION,
                     {{Qt::Key_Y, "y", 150}, {Qt::Key_N, "n", 150}, {Qt::Key_Escape, "\x1b", 150}},
                     true,
                     "ayn",
                     1},
        TYPED_ON_BOX{
            "BoxNAfterAPause", CLOSE_SESSION_QUESTION, {{Qt::Key_B, "b", 30}, {Qt::Key_N, "n", 2000}}, false, "ab", 0},
        TYPED_ON_BOX{"BoxEscapeTypedOnReturnAfterAPause",
                     CLOSE_SESSION_QUESTION,
                     {{Qt::Key_Escape, "\x1b", 30}, {Qt::Key_Return, "\r", 2000}},
                     false,
                     "a",
                     1}),
    [](const ::testing::TestParamInfo<TYPED_ON_BOX>& info) { return info.param.Name; });

// A box comes up while another window of the program's own is up in front: another box (the box is raised by an
// event that box's loop served), the progress dialog of long work, or a modal dialog. The box takes its own click as
// its answer, and a key typed ahead to it (30 ms after the key before, as right after the close that raised "Close
// this Session?") waits for the window under it: the main window's text field once every front window has gone, or
// the modal dialog's.
enum UNDER_BOX
{
    UNDER_ANOTHER_BOX,
    UNDER_LONG_WORK,
    UNDER_MODAL_DIALOG,
};

class NestedBoxTest : public KeysToBoxes, public ::testing::WithParamInterface<UNDER_BOX>
{
protected:
    void TearDown() override
    {
        CLongWork::SetView(nullptr);
        CLongWork::SetShowDelay(1000);
        KeysToBoxes::TearDown();
    }
};

TEST_P(NestedBoxTest, TheBoxTakesItsClickAndTheKeyTypedAheadWaitsForTheWindowUnderIt)
{
    const UNDER_BOX under = GetParam();
    QWidget main;
    main.setObjectName("MainWindow");
    auto* line = new QLineEdit(&main);
    (new QVBoxLayout(&main))->addWidget(line);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    line->setFocus();
    const ulong start = CHeldInput::GetLastKeyPressTime() + 100000;
    Key(main.windowHandle(), start, Qt::Key_A, "a");
    ASSERT_TRUE(QTest::qWaitFor([line] { return line->text() == "a"; }));

    int result = -1;
    bool shown = false, outerShown = false;
    // "Close this Session?": the key typed ahead to it, then a click on No.
    const auto ask = [&] { result = MSGBOX_AskStopDebugging(); };
    guitest::CDialogAnswer answer([&](QDialog* d) {
        QTimer::singleShot(60000, d, [d] { d->close(); });
        auto* buttons = d->findChild<QDialogButtonBox*>();
        if (d->windowTitle().contains("Stop Debugging")) {
            QTimer::singleShot(0, d, [&, d, buttons] {
                shown = d->isVisible();
                Key(d->windowHandle(), start + 30, Qt::Key_X, "x");
                Click(buttons->button(SB::No));
            });
        } else {
            // The box under it raises it, and is answered by a click once it has gone.
            QTimer::singleShot(0, d, [&, d, buttons] {
                outerShown = d->isVisible();
                ask();
                Click(buttons->button(SB::Ok));
            });
        }
        return d->exec();
    });

    QLineEdit* typedAheadTo = line;
    QString expected = "ax";
    QDialog modal(&main);
    switch (under) {
    case UNDER_ANOTHER_BOX:
        EXPECT_EQ(MSGBOX_ShowNoUserGuide("/nowhere/guide.pdf"), 1);
        EXPECT_TRUE(outerShown);
        break;
    case UNDER_LONG_WORK: {
        GUI_InstallLongWorkView(&main);
        CLongWork::SetShowDelay(0);
        CLongWork work("Working");
        bool asked = false;
        while (!asked && work.KeepGoing()) {
            auto* progress = main.findChild<QProgressDialog*>("LongWorkDialog");
            if (progress && progress->isVisible()) {
                ask();
                asked = true;
            }
        }
        EXPECT_TRUE(asked) << "the long work's progress dialog never came up";
        break;
    }
    case UNDER_MODAL_DIALOG: {
        typedAheadTo = new QLineEdit(&modal);
        (new QVBoxLayout(&modal))->addWidget(typedAheadTo);
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        modal.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&modal));
        typedAheadTo->setFocus();
        ask();
        expected = "x";
        break;
    }
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(result, 0) << "the box was not answered by its click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return typedAheadTo->text() == expected; }, 20000))
        << typedAheadTo->text().toStdString();
}

std::string UnderName(const ::testing::TestParamInfo<UNDER_BOX>& info)
{
    switch (info.param) {
    case UNDER_ANOTHER_BOX: return "UnderAnotherBox";
    case UNDER_LONG_WORK: return "UnderLongWork";
    case UNDER_MODAL_DIALOG: return "UnderAModalDialog";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Boxes, NestedBoxTest,
                         ::testing::Values(UNDER_ANOTHER_BOX, UNDER_LONG_WORK, UNDER_MODAL_DIALOG), UnderName);

} // namespace

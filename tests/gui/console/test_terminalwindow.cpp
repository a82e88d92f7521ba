// The terminal window without a target: the data limit, control characters, the log file, MBX line bytes,
// capture switching texts, the wind-down of polling and the control panel's text form.
#include "gui/console/terminalwindow.h"
#include "gui/console/webcontrolwindow.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/framework/timer.h"

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stores a setting by its index. Settings are global, so a test that uses this relies on TearDown
// to put the default back.
void _Set(int index, I64 value) { SysVars::StoreValue(SysVars::GetRow(index), U64(value), false); }

class TerminalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the window exists, so that it starts with known values. The limit is high
        // enough that only the test that lowers it runs into it.
        _Set(PREF_TERMINAL_DATA_LIMIT, 10000);
        _Set(PREF_TERMINAL_NO_CONTROL_CHARS, 1);
        Terminal = CWindow::Create<CTerminalWindow>();
    }
    void TearDown() override
    {
        // The window goes first, then the settings return to their defaults. The last two are not
        // set by the tests directly but change when capture is switched.
        delete Terminal;
        for (int index : {PREF_TERMINAL_DATA_LIMIT, PREF_TERMINAL_NO_CONTROL_CHARS, PREF_TERMINAL_EOL_FORMAT,
                          PREF_TERMINAL_ZERO_TERM_INPUT, VAR_SEMIHOSTING_ENABLED, VAR_TRACE_SOURCE})
            SysVars::ResetToDefault(index);
    }
    CTerminalWindow* Terminal = nullptr;
};

TEST_F(TerminalTest, DataLimitShowsTheNoticeOnceAndClearMakesRoom)
{
    _Set(PREF_TERMINAL_DATA_LIMIT, 1);
    Terminal->AddText(QString(600, QLatin1Char('a')));
    // The count is in bytes at two per character: 600 characters give 1200.
    EXPECT_EQ(Terminal->GetDataCount(), 1200u);
    const QString notice =
        QStringLiteral(">> Capture limit reached. Limit adjustable via user preference dialog, terminal window page.");
    // The text that crosses the limit is still shown in full, with the notice behind it. Only
    // later text is dropped.
    EXPECT_EQ(Terminal->GetText(), QString(600, QLatin1Char('a')) + notice);
    Terminal->AddText(QStringLiteral("dropped"));
    EXPECT_FALSE(Terminal->GetText().contains(QStringLiteral("dropped")));
    Terminal->Clear();
    // Clear has to reset the count as well as the text, or this line would be dropped too.
    Terminal->AddText(QStringLiteral("room again"));
    EXPECT_EQ(Terminal->GetText(), QStringLiteral("room again"));
}

TEST_F(TerminalTest, ControlCharactersAreDroppedExceptTabsAndLineBreaks)
{
    // The literal is split because the "b" would otherwise be read as another hex digit of \x07.
    // The carriage return is dropped too, so CR LF ends up as one line break.
    Terminal->AddText(QStringLiteral("a\x07"
                                     "b\tc\r\nd"));
    EXPECT_EQ(Terminal->GetText(), QStringLiteral("ab\tc\nd"));
    Terminal->Clear();
    // The setting applies to the next text added, without a new window.
    _Set(PREF_TERMINAL_NO_CONTROL_CHARS, 0);
    Terminal->AddText(QStringLiteral("a\x07"));
    EXPECT_EQ(Terminal->GetText(), QStringLiteral("a\x07"));
}

TEST_F(TerminalTest, LogFileTakesTheShownTextAndDisablingIsAnnounced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("terminal.log"));
    Terminal->SetLogFile(path);
    Terminal->AddText(QStringLiteral("line 1\n"));
    // An empty name ends the logging.
    Terminal->SetLogFile(QString());
    EXPECT_TRUE(Terminal->GetText().endsWith(QStringLiteral(">> Logging disabled\n")));
    EXPECT_TRUE(Terminal->GetText().startsWith(QStringLiteral(">> logging terminal content to ") + path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line that announces the start is only in the window, while the one about disabling still
    // reaches the file, so it is written before the file is closed.
    EXPECT_EQ(file.readAll(), QByteArray("line 1\n>> Logging disabled\n"));
}

TEST_F(TerminalTest, MBXLinesGetTheirEndOfLineBytesAndZero)
{
    // Eol selects CR LF for 0, LF for 1, CR for 2 and nothing for 3. Zero adds a zero byte at the
    // end.
    struct CASE
    {
        int Eol;
        bool Zero;
        QByteArray Bytes;
    };
    const CASE cases[] = {
        {0, false, QByteArray("abcd\r\n")}, {1, false, QByteArray("abcd\n")},   {2, false, QByteArray("abcd\r")},
        {3, false, QByteArray("abcd")},     {3, true, QByteArray("abcd\0", 5)},
    };
    for (const CASE& c : cases) {
        _Set(PREF_TERMINAL_EOL_FORMAT, c.Eol);
        _Set(PREF_TERMINAL_ZERO_TERM_INPUT, c.Zero ? 1 : 0);
        EXPECT_EQ(CTerminalWindow::MakeMBXBytes(QStringLiteral("abcd")), c.Bytes) << c.Eol;
    }
    _Set(PREF_TERMINAL_EOL_FORMAT, 1);
    _Set(PREF_TERMINAL_ZERO_TERM_INPUT, 0);
    // An empty line still sends its end-of-line byte, so the target sees that Return was pressed.
    EXPECT_EQ(CTerminalWindow::MakeMBXBytes(QString()), QByteArray("\n"));
}

TEST_F(TerminalTest, CaptureSwitchesAnnounceChanges)
{
    // The repeated call prints nothing for SWO, whereas the repeated semihosting call below prints
    // its line again. The expected text holds both behaviours.
    Terminal->SetCaptureSWO(true);
    Terminal->SetCaptureSWO(true);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_SWO));
    Terminal->SetCaptureSWO(false);
    Terminal->SetCaptureSemihosting(true);
    Terminal->SetCaptureSemihosting(true);
    EXPECT_EQ(Terminal->GetText(), QStringLiteral(">> SWO active\n>> SWO inactive\n>> Semihosting IO active\n"
                                                  ">> Semihosting IO active\n"));
    // Switching SWO off sets the trace source back to 0, and enabling semihosting afterwards
    // leaves it there.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_SEMIHOSTING_ENABLED), 1u);
    EXPECT_TRUE(Terminal->actionTerminalEnableSemi->isChecked());
    Terminal->SetCaptureSemihosting(false);
    EXPECT_FALSE(Terminal->actionTerminalEnableSemi->isChecked());
    Terminal->ConfigSemihosting(QStringLiteral("cfg"));
    EXPECT_EQ(Terminal->GetSemihostingConfig(), QStringLiteral("cfg"));
    // A failed start switches SWO off with the reason.
    Terminal->SetCaptureSWO(true);
    // The handler prints the reason first and then switches the capture off, so the text ends with
    // the usual line for SWO being inactive.
    Terminal->OnDeviceStartSWOTraceFailed(0, 0, 1);
    EXPECT_TRUE(Terminal->GetText().contains(QStringLiteral(">> failed to activate SWO data capture: ")));
    EXPECT_TRUE(Terminal->GetText().endsWith(QStringLiteral(">> SWO inactive\n")));
    EXPECT_FALSE(Terminal->IsCapturingSWO());
    Terminal->SetCaptureMBX(true);
    Terminal->OnDeviceStartMBXFailed();
    EXPECT_TRUE(Terminal->GetText().contains(QStringLiteral(">> Failed to activate MBX. Please verify")));
    EXPECT_TRUE(Terminal->GetText().endsWith(QStringLiteral(">> MBX inactive\n")));
}

TEST_F(TerminalTest, PollingStopsAfterFiveEmptyPollsOfAHaltedTarget)
{
    // The resume starts the poll timer, although no target is connected in this test.
    Terminal->OnDeviceResumeDone(RESUME_MODES(0));
    CTimer* timer = Terminal->GetPollTimer();
    ASSERT_TRUE(timer->isActive());
    int polls = 0;
    // The bound of 20 keeps the test from hanging if the timer never stops. The timeout handler is
    // called directly, so no event loop and no waiting are needed.
    while (timer->isActive() && polls < 20) {
        Terminal->OnUpdateTimerTimeout();
        ++polls;
    }
    // The resume's first poll counts as one with data; five empty ones follow.
    EXPECT_EQ(polls, 6);
    // The count is static and so shared by all windows; it has to be back at 0 for the next
    // resume.
    EXPECT_EQ(CTerminalWindow::GetEmptyPollCount(), 0);
}

TEST_F(TerminalTest, ResetBannerByKindAndInputHistory)
{
    // Reset kinds 3 and 1 leave the window empty; only kind 0 prints the banner.
    Terminal->OnDeviceResetDone(0x100, RESET_MODES(3));
    EXPECT_TRUE(Terminal->GetText().isEmpty());
    Terminal->OnDeviceResetDone(0x100, RESET_MODES(1));
    EXPECT_TRUE(Terminal->GetText().isEmpty());
    Terminal->OnDeviceResetDone(0x100, RESET_MODES(0));
    EXPECT_TRUE(Terminal->GetText().contains(QStringLiteral("TARGET RESET")));
    // Resets with nothing printed between them leave one banner; output between them, one banner each.
    Terminal->OnDeviceResetDone(0x100, RESET_MODES(0));
    EXPECT_EQ(Terminal->GetText().count(QStringLiteral("TARGET RESET")), 1);
    Terminal->AddText(QStringLiteral("hello\n"));
    Terminal->OnDeviceResetDone(0x100, RESET_MODES(0));
    EXPECT_EQ(Terminal->GetText().count(QStringLiteral("TARGET RESET")), 2);

    QLineEdit* input = Terminal->GetInputLine();
    QStringList entered;
    QObject::connect(Terminal, &CTerminalWindow::TextEntered, [&](const QString& t) { entered << t; });
    for (const char* line : {"one", "two"}) {
        input->setText(QString::fromLatin1(line));
        // The key goes straight to the handler, so the input line needs neither focus nor a
        // visible window.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        Terminal->OnInputFieldKeyPressed(&key);
    }
    EXPECT_EQ(entered, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_TRUE(input->text().isEmpty());
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    Terminal->OnInputFieldKeyPressed(&up);
    // The Up key brings back the newest entry first, so "two" and not "one".
    EXPECT_EQ(input->text(), QStringLiteral("two"));
}

TEST(ControlPanelTest, TextFormShowsNoAddressAndADisabledButtonWithoutAProbe)
{
    auto* panel = CWindow::Create<CVantleWebControlWindow>();
    EXPECT_TRUE(panel->IsEmpty());
    // The button belongs to the text form, which is used only when there is no web view. The load
    // counts below hold for both forms.
    if (!CVantleWebControlWindow::HasWebView()) {
        ASSERT_NE(panel->GetOpenButton(), nullptr);
        EXPECT_FALSE(panel->GetOpenButton()->isEnabled());
    }
    // Hidden: a connect loads nothing.
    panel->OnDeviceConnectDone(CONNECT_MODES(0));
    panel->OnDeviceBPStateChanged();
    EXPECT_EQ(panel->GetLoadCount(), 0);
    EXPECT_EQ(panel->GetReloadCount(), 0);
    delete panel;
}

} // namespace

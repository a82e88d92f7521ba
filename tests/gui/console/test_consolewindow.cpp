// The console: output channel (ring limits, drain per tick, time stamps, colours, log file) and the command
// line (help, unknown and disabled commands, history, echo order).
#include "gui/console/consolewindow.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each test gets its own console window and an empty stored history. Output takes two steps: the
// static Post puts records in a ring that belongs to no single window, and a timer tick moves them
// into the view. No event loop runs here, so the tests call OnUpdateTimerTimeout themselves,
// mostly through Drain, and only then compare GetLines.
class ConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HOST_SetGuiThread();
        // The stored history has to be emptied before the window is built, because the constructor
        // loads it; lines left by an earlier test would upset the history counts.
        AppSettings::SetValue({QStringLiteral("AppData"), QStringLiteral("ConsoleWindow")},
                              QStringLiteral("CommandHistory"), QString());
        Console = new CConsoleWindow();
        Console->RegisterDeviceListener();
    }
    // Deleting null does nothing, so a test may delete the window itself as long as it leaves
    // Console null or pointing to a new one.
    void TearDown() override { delete Console; }

    // Drains the ring completely, one tick at a time; the records rendered per tick.
    std::vector<int> Drain()
    {
        std::vector<int> ticks;
        // The loop ends at the first tick that adds no line, and that tick is not recorded. This
        // works only while the view is below CONSOLE_MAX_LINES: at the limit the line count stands
        // still although records are still pending, and Drain would stop too early.
        for (;;) {
            const int before = int(Console->GetLines().size());
            Console->OnUpdateTimerTimeout();
            const int n = int(Console->GetLines().size()) - before;
            if (n == 0)
                break;
            ticks.push_back(n);
        }
        return ticks;
    }
    QColor ColorOfLine(int line)
    {
        // Lines count from 0. Only the first fragment's colour is read, so the line must exist and
        // hold some text.
        QTextBlock block = Console->GetOutputView()->document()->findBlockByNumber(line);
        return block.begin().fragment().charFormat().foreground().color();
    }

    CConsoleWindow* Console = nullptr;
};

TEST_F(ConsoleTest, ChannelStoresCutsAndDropsAsTheRingAllows)
{
    // An empty text takes no place in the ring.
    CConsoleWindow::Post(QString(), Qt::red, false);
    EXPECT_EQ(CConsoleWindow::GetPendingCount(), 0);
    CConsoleWindow::Post(QString(1500, QLatin1Char('x')), Qt::red, false);
    CConsoleWindow::Post(QStringLiteral("a\nb\nc"), Qt::red, false);
    Drain();
    // The long text stays one line, cut from 1500 to 1000 characters, and the text with two line
    // breaks becomes three: 1 + 3 = 4.
    ASSERT_EQ(Console->GetLines().size(), 4);
    EXPECT_EQ(Console->GetLines()[0].size(), 1000);
    // Three lines, three stamps beside them.
    EXPECT_EQ(Console->GetTimeStampLines().size(), 4);

    // Nothing is drained in between, so the ring fills up: of 1001 posts 1000 stay pending and one
    // is dropped.
    for (int i = 0; i < 1001; ++i)
        CConsoleWindow::Post(QString::number(i), Qt::red, false);
    EXPECT_EQ(CConsoleWindow::GetPendingCount(), 1000);
    // Clear has to empty the ring as well as the view, otherwise the next tick would bring back
    // output from before the clear.
    Console->Clear();
    EXPECT_EQ(CConsoleWindow::GetPendingCount(), 0);
    EXPECT_TRUE(Console->GetLines().isEmpty());
}

TEST_F(ConsoleTest, DrainRendersAHundredRecordsPerTickInOrder)
{
    for (int i = 0; i < 250; ++i)
        CConsoleWindow::Post(QString::number(i), Qt::red, false);
    // A tick takes at most 100 records, so a burst cannot hold up the window for long: 250 records
    // need ticks of 100, 100 and 50.
    EXPECT_EQ(Drain(), (std::vector<int>{100, 100, 50}));
    const QStringList lines = Console->GetLines();
    ASSERT_EQ(lines.size(), 250);
    EXPECT_EQ(lines.first(), QStringLiteral("0"));
    EXPECT_EQ(lines.last(), QStringLiteral("249"));
}

// A long session echoes a line at every step: both columns keep the newest lines, side by side, and no undo
// history of the appends.
TEST_F(ConsoleTest, ALongSessionKeepsTheNewestLinesBesideTheirStamps)
{
    const int total = CONSOLE_MAX_LINES + 250;
    for (int posted = 0; posted < total;) {
        // No more than a ringful is posted before the ring is drained; a larger batch would lose
        // records in the ring, and the numbers checked below would no longer be those of the
        // view's own limit.
        for (int i = 0; i < CONSOLE_RING_SIZE && posted < total; ++i, ++posted)
            CConsoleWindow::Post(QString::number(posted), Qt::red, false);
        // At the limit a tick adds no line, so the ring tells when all is drained.
        while (CConsoleWindow::GetPendingCount() > 0)
            Console->OnUpdateTimerTimeout();
    }
    const QStringList lines = Console->GetLines();
    ASSERT_EQ(lines.size(), CONSOLE_MAX_LINES);
    EXPECT_EQ(lines.first(), QString::number(total - CONSOLE_MAX_LINES));
    EXPECT_EQ(lines.last(), QString::number(total - 1));
    EXPECT_EQ(Console->GetTimeStampLines().size(), CONSOLE_MAX_LINES);
    // An undo history would keep the text of removed lines in memory, and the line limit would
    // then not bound a long session.
    EXPECT_EQ(Console->GetOutputView()->document()->availableUndoSteps(), 0);
    EXPECT_EQ(Console->GetTimeStampView()->document()->availableUndoSteps(), 0);
}

// The horizontal scroll bar sits in its own row under both columns: shown only while a line is wider than
// the view, with the corner square only beside a visible vertical scroll bar; a clear hides it again.
TEST_F(ConsoleTest, ScrollBarRowFollowsTheWidestLine)
{
    Console->resize(400, 300);
    // A child widget counts as visible only when its window is shown; without this the checks for
    // a visible row and corner would fail whatever the console does.
    Console->show();
    auto* row = Console->findChild<QFrame*>(QStringLiteral("frameScrollbar"));
    auto* corner = Console->findChild<QWidget*>(QStringLiteral("cornerWidget"));
    ASSERT_TRUE(row && corner);
    QScrollBar* bar = Console->GetOutputView()->horizontalScrollBar();
    // The bar is still the one the output view scrolls with, but its parent is the row, so hiding
    // the row hides the bar too.
    EXPECT_EQ(bar->parentWidget(), row);
    EXPECT_FALSE(row->isVisible());

    CConsoleWindow::Post(QStringLiteral("short"), Qt::black, false);
    Drain();
    EXPECT_FALSE(row->isVisible());

    CConsoleWindow::Post(QString(600, QLatin1Char('w')), Qt::black, false);
    Drain();
    EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(corner->isVisible()) << "two lines need no vertical scroll bar";
    // The corner is as wide as the bar is high, which makes it a square at the end of the row.
    EXPECT_EQ(corner->width(), bar->sizeHint().height());

    // 200 more lines are far higher than the 300 pixel window, so the vertical scroll bar appears;
    // the wide line is still there and keeps the row visible.
    for (int i = 0; i < 200; ++i)
        CConsoleWindow::Post(QString::number(i), Qt::black, false);
    Drain();
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(corner->isVisible());
    EXPECT_EQ(bar->value(), bar->minimum()) << "new output scrolls back to the left";

    Console->Clear();
    EXPECT_FALSE(row->isVisible());
}

TEST_F(ConsoleTest, ColoursAndTheTransparentMeaningOfPrint)
{
    CConsoleWindow::Print(QStringLiteral("print"), Qt::transparent, false);
    CConsoleWindow::Post(QStringLiteral("post"), QColor(0, 0, 139), false);
    Drain();
    // Transparent given to Print stands for the normal text colour of the palette, so the expected
    // value is looked up rather than written down; a real colour, as in the next line, is kept as
    // given.
    EXPECT_EQ(ColorOfLine(0), GUI_GetTextColor(true));
    EXPECT_EQ(ColorOfLine(1), QColor(0, 0, 139));
}

TEST_F(ConsoleTest, PostsFromManyThreadsAreNeitherLostNorTorn)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                CConsoleWindow::Post(QStringLiteral("t%1 %2").arg(t).arg(i), Qt::red, false);
        });
    for (auto& th : threads)
        th.join();
    // Four threads with 200 posts each make 800, below the ring's 1000, so a smaller count can
    // only mean a lost post and not a full ring.
    EXPECT_EQ(CConsoleWindow::GetPendingCount(), 800);
    Drain();
    const QStringList lines = Console->GetLines();
    ASSERT_EQ(lines.size(), 800);
    for (int t = 0; t < 4; ++t) {
        int expected = 0;
        // The threads may interleave in any way, so only the order within each thread is checked:
        // the nth line with its prefix must carry the number n. The final count of 200 then shows
        // that none is missing at the end.
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("t%1 ").arg(t))) {
                EXPECT_EQ(line, QStringLiteral("t%1 %2").arg(t).arg(expected++));
            }
        }
        EXPECT_EQ(expected, 200);
    }
}

TEST_F(ConsoleTest, LogFileTakesEveryLineAndIsCutWhenTooLarge)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.log"));
    Console->SetLogFile(path);
    CConsoleWindow::Post(QStringLiteral("first"), Qt::red, false);
    Drain();
    // The filler goes straight to the console's output slot and not through the ring, so the view
    // stays small while the file grows past 16,000,000 bytes.
    EXPECT_TRUE(FileUtil::WriteOutputFile(FileUtil::OUTPUT_SLOT_CONSOLE, QByteArray(16000001, 'z')));
    CConsoleWindow::Post(QStringLiteral("last"), Qt::red, false);
    Drain();
    Console->SetLogFile(QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The cut keeps the first 16000 bytes, which are "first" with its line break and 15994 filler
    // bytes; the new line of 5 bytes, "last" and its line break, follows them.
    EXPECT_EQ(data.size(), 16000 + 5);
    EXPECT_TRUE(data.startsWith("first\n"));
    EXPECT_TRUE(data.endsWith("zlast\n"));
}

// Text beyond Latin-1 (a CJK folder name in a command, a message of the program log) reaches the view and
// the console log file whole; a text cut at the record's size is cut between characters.
TEST_F(ConsoleTest, CjkTextIsShownAndLoggedWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.log"));
    Console->SetLogFile(path);
    const QString cjk = QString::fromUtf8("File.Open (\"/home/\xE6\x97\xA5\xE6\x9C\xAC/app.elf\");");
    CConsoleWindow::Post(cjk, Qt::black, false);
    // The sink is set only around the log call. The window is deleted in TearDown, and a sink left
    // behind would point to a deleted object.
    HOST_SetConsoleSink(Console);
    LOG_ErrorMsg(QString::fromUtf8("cannot open /home/\xE6\x97\xA5\xE6\x9C\xAC/app.elf"));
    HOST_SetConsoleSink(nullptr);
    // 999 ASCII characters and a character of three UTF-8 bytes: the cut falls inside that character.
    CConsoleWindow::Post(QString(999, QLatin1Char('a')) + QString::fromUtf8("\xE6\x97\xA5"), Qt::black, false);
    Drain();
    Console->SetLogFile(QString());
    const QStringList lines = Console->GetLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], cjk);
    // The program log starts its message with a capital, so "cannot" arrives as "Cannot".
    EXPECT_EQ(lines[1], QString::fromUtf8("Cannot open /home/\xE6\x97\xA5\xE6\x9C\xAC/app.elf"));
    // The limit counts UTF-8 bytes: 999 + 3 = 1002 is over 1000, and cutting at exactly 1000 would
    // leave one byte of the last character, so the whole character goes. Counted in characters,
    // the text would have fitted.
    EXPECT_EQ(lines[2], QString(999, QLatin1Char('a'))) << "no half character";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(cjk.toUtf8() + '\n'));
}

TEST_F(ConsoleTest, ExecuteCommandAnswersHelpUnknownBlankAndDisabled)
{
    QAction help;
    ACTION_LinkAction(ID_HELP_COMMANDS, &help);
    ACTION_EnableAction(&help, true);
    int helps = 0;
    QObject::connect(&help, &QAction::triggered, [&] { ++helps; });
    struct CASE
    {
        const char* sLine;
        int Result;
        const char* sMessage; // the console's last line afterwards; null: nothing printed
    };
    // The result is 1 for a command carried out, 0 for an unknown one and 2 for a disabled one.
    // Help is found in any case of letters, but a leading blank makes it unknown. Debug.Start is
    // not enabled by this test, hence the 2.
    const CASE cases[] = {
        {"?", 1, nullptr},
        {"HELP", 1, nullptr},
        {"Help", 1, nullptr},
        {" help", 0, "help: unknown command. Type ? or help for a list of available commands."},
        {"foo", 0, "foo: unknown command. Type ? or help for a list of available commands."},
        {"   ", 0, "   : unknown command. Type ? or help for a list of available commands."},
        {"Debug.Start();", 2, "Debug.Start: Command disabled"},
    };
    for (const CASE& c : cases) {
        Console->Clear();
        EXPECT_EQ(Console->ExecuteCommand(QString::fromLatin1(c.sLine)), c.Result) << c.sLine;
        Drain();
        const QStringList lines = Console->GetLines();
        if (c.sMessage) {
            ASSERT_FALSE(lines.isEmpty()) << c.sLine;
            // Both sides are trimmed, so for the blank command the blanks in front of the colon
            // are not compared.
            EXPECT_EQ(lines.last().trimmed(), QString::fromLatin1(c.sMessage).trimmed()) << c.sLine;
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.sLine;
        }
    }
    // Only the first three rows may trigger the action; " help" must not.
    EXPECT_EQ(helps, 3);
    ACTION_UnlinkWidgetActions(nullptr);
    // The action is a local variable, so the table must let go of it before the test returns.
    ACTION_LinkAction(ID_HELP_COMMANDS, nullptr);
}

TEST_F(ConsoleTest, UnknownCommandIsPrintedInTheErrorColour)
{
    Console->ExecuteCommand(QStringLiteral("foo;"));
    Drain();
    ASSERT_EQ(Console->GetLines().size(), 1);
    EXPECT_EQ(Console->GetLines()[0],
              QStringLiteral("foo: unknown command. Type ? or help for a list of available commands."));
    const QColor error = GUI_GetColor(COLOR_LOGGING_ERROR);
    // The palette may leave the error colour transparent, which again means the normal text
    // colour.
    EXPECT_EQ(ColorOfLine(0), error == QColor(Qt::transparent) ? GUI_GetTextColor(true) : error);
}

TEST_F(ConsoleTest, HistoryKeepsElevenDistinctLinesAndWalksBothWays)
{
    QLineEdit* input = Console->GetInputLine();
    // The key handler is called directly, so the line is entered at once, without focus or an
    // event loop.
    auto enter = [&](const QString& line) {
        input->setText(line);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        Console->OnInputFieldKeyPressed(&key);
    };
    auto press = [&](int k) {
        QKeyEvent key(QEvent::KeyPress, k, Qt::NoModifier);
        Console->OnInputFieldKeyPressed(&key);
        return input->text();
    };
    enter(QStringLiteral("x"));
    enter(QStringLiteral("y"));
    enter(QStringLiteral("x"));
    // Entering x again moves it to the front instead of storing it twice. Unknown commands are
    // kept like any others.
    EXPECT_EQ(Console->GetHistory(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(input->text().isEmpty());
    for (int i = 0; i < 12; ++i)
        enter(QStringLiteral("l%1").arg(i));
    // The twelve new lines and x and y make 14; the oldest three, y, x and l0, fall out, leaving
    // l11 down to l1.
    ASSERT_EQ(Console->GetHistory().size(), 11);
    EXPECT_EQ(Console->GetHistory().first(), QStringLiteral("l11"));
    EXPECT_EQ(Console->GetHistory().last(), QStringLiteral("l1"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("l11")); // fresh position: the most recent
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("l10"));
    // Two presses have reached l10; nine more go from l9 to l1, the oldest.
    for (int i = 0; i < 9; ++i)
        press(Qt::Key_Up);
    EXPECT_EQ(input->text(), QStringLiteral("l1"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("l11")); // the oldest wraps to the most recent
    enter(QStringLiteral("z"));
    // Entering z pushed out l1 and reset the position, so the oldest line is now l2.
    EXPECT_EQ(press(Qt::Key_Down), QStringLiteral("l2")); // fresh position: the oldest
}

TEST_F(ConsoleTest, HistoryIsStoredAndAMissingKeyLoadsNothing)
{
    EXPECT_TRUE(Console->GetHistory().isEmpty());
    Console->OnCommandEntered(QStringLiteral("a"));
    Console->OnCommandEntered(QStringLiteral("b"));
    // The window goes before its key is removed, so that it cannot store the history again
    // afterwards.
    delete Console;
    Console = nullptr;
    AppSettings::Remove(AppSettings::MakeKey({QStringLiteral("AppData"), QStringLiteral("ConsoleWindow")},
                                             QStringLiteral("CommandHistory")) +
                        QString());
    EXPECT_EQ(AppSettings::GetValue({QStringLiteral("AppData"), QStringLiteral("ConsoleWindow")},
                                    QStringLiteral("CommandHistory"))
                  .toString(),
              QString());
    Console = new CConsoleWindow();
    EXPECT_TRUE(Console->GetHistory().isEmpty());
    delete Console;
    // The history is stored as one string, newest line first, with # between the lines.
    AppSettings::SetValue({QStringLiteral("AppData"), QStringLiteral("ConsoleWindow")},
                          QStringLiteral("CommandHistory"), QStringLiteral("b#a"));
    Console = new CConsoleWindow();
    EXPECT_EQ(Console->GetHistory(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST_F(ConsoleTest, EchoPrecedesOutputUnlessTheCommandEchoesWhenDone)
{
    // Two console commands: one echoed when triggered, one echoed after it ran (with its result).
    int before = -1, after = -1;
    // The commands are looked up by their properties, so the test does not depend on certain ids.
    // They must take no parameters, because the echo is built with empty brackets. While one kind
    // is still missing, a later match of the other replaces the earlier one.
    for (int id = 0; id < ACTION_COUNT && (before < 0 || after < 0); ++id) {
        const ACTION_ROW row = ACTION_GetRow(id);
        if (!row.bShowInConsole || ACTION_GetParamCount(id) != 0 || ACTION_GetCommandName(id).isEmpty())
            continue;
        (row.bEchoWhenDone ? after : before) = id;
    }
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    QAction a1, a2;
    ACTION_LinkAction(before, &a1);
    ACTION_LinkAction(after, &a2);
    ACTION_EnableAction(&a1, true);
    ACTION_EnableAction(&a2, true);
    for (QAction* a : {&a1, &a2}) {
        const int id = ACTION_GetIdOfQAction(a);
        // As CWindow::Connect wires a handler: ActionTriggered before it, ActionPerformed after it.
        QObject::connect(a, SIGNAL(triggered()), Console, SLOT(OnActionTriggered()));
        QObject::connect(a, &QAction::triggered, [id] {
            CConsoleWindow::Post(QStringLiteral("output"), Qt::red, false);
            ACTION_SetResult(id, QStringLiteral("done"));
        });
        QObject::connect(a, SIGNAL(triggered()), Console, SLOT(OnActionPerformed()));
    }
    for (QAction* a : {&a1, &a2}) {
        Console->Clear();
        const int id = ACTION_GetIdOfQAction(a);
        const QString echo = ACTION_GetCommandName(id) + QStringLiteral("();");
        EXPECT_EQ(Console->ExecuteCommand(echo), 1);
        Drain();
        // The result line is the echo without its semicolon: "X();" gives "X(): done". It comes
        // last for both kinds; only the echo changes places with the handler's output.
        const QString result = QString(echo).remove(QLatin1Char(';')) + QStringLiteral(": done");
        const QStringList expected = a == &a1 ? QStringList{echo, QStringLiteral("output"), result}
                                              : QStringList{QStringLiteral("output"), echo, result};
        EXPECT_EQ(Console->GetLines(), expected) << Console->GetLines().join('|').toStdString();
    }
    ACTION_LinkAction(before, nullptr);
    ACTION_LinkAction(after, nullptr);
}

// A command echoed when done whose handler refused it (a step while one runs) shows only the line that says why;
// the same command carried out next time is echoed.
TEST_F(ConsoleTest, ARefusedCommandIsNotEchoedOnlyWhyIsPrinted)
{
    const int id = ACTION_FindIdByObjectName(QStringLiteral("actionDebugStepOver"));
    ASSERT_GE(id, 0);
    // If this command were echoed when triggered, its echo would be out before the handler could
    // refuse, and the test would check nothing.
    ASSERT_TRUE(ACTION_GetRow(id).bEchoWhenDone);
    QAction action;
    ACTION_LinkAction(id, &action);
    ACTION_EnableAction(&action, true);
    bool refuse = true;
    QObject::connect(&action, SIGNAL(triggered()), Console, SLOT(OnActionTriggered()));
    QObject::connect(&action, &QAction::triggered, [id, &refuse] {
        if (refuse)
            ACTION_Refuse(id, QStringLiteral("step in progress"));
    });
    QObject::connect(&action, SIGNAL(triggered()), Console, SLOT(OnActionPerformed()));
    // By the command table, and as a key press triggers it: a run after a refused one has nothing of its reason.
    for (bool byKey : {false, true})
        for (bool refused : {true, false, true, false}) {
            Console->Clear();
            refuse = refused;
            // Triggering the action goes past ACTION_Perform, yet must print the same.
            // ACTION_Perform returns 0 even when the handler refuses, so the refusal shows only in
            // the console.
            if (byKey)
                action.trigger();
            else
                EXPECT_EQ(ACTION_Perform(id), 0);
            Drain();
            // The handler sets no result, so a run carried out prints the echo alone; a refused
            // one prints the name with the reason and no echo.
            EXPECT_EQ(Console->GetLines(), QStringList(refused ? QStringLiteral("Debug.StepOver(): step in progress")
                                                               : QStringLiteral("Debug.StepOver();")))
                << (byKey ? "key: " : "table: ") << Console->GetLines().join('|').toStdString();
        }
    ACTION_LinkAction(id, nullptr);
}

} // namespace

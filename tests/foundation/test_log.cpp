/*
 * Sends messages through the log and reads back what reached the log file, the console sink or
 * standard output. The fixture's Start sets the command line, resets the log and opens the output
 * slot, in that order; Flushed then pushes the gathered batch out and returns the whole file.
 * Console traffic lands in a recording sink that a test has to install itself. Command line, sink,
 * log state and slot are shared by the process, so TearDown puts them back. The ELF tests feed
 * error records through the diagnostic handler instead.
 */
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

namespace {

struct ConsoleCall
{
    QString Text;
    QRgb Color;
    bool Posted; // Post rather than Print
};

class FakeConsole : public IConsoleSink
{
public:
    void Post(const QString& text, const QColor& color, int) override { Calls.push_back({text, color.rgba(), true}); }
    void Print(const QString& text, const QColor& color, int) override { Calls.push_back({text, color.rgba(), false}); }
    std::vector<ConsoleCall> Calls;
};

const QRgb ERROR_COLOR = 0xFF123456;
QRgb ErrorColor() { return ERROR_COLOR; }

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ProgramLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        LogPath = Dir.filePath("tavrin.log");
        HOST_SetLogErrorColorFunc(ErrorColor);
    }

    // Runs before the fixture's members are destroyed, so the sink pointer is cleared while
    // Console still exists.
    void TearDown() override
    {
        HOST_SetConsoleSink(nullptr);
        HOST_SetCmdLine(HOST_CMDLINE());
        HOST_SetProgramFileFunc(nullptr);
        LOG_ResetForTest();
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
    }

    // As the entry function does: command line, then slot 0 opened on the log file path.
    void Start(bool logFile, const char* interval = "", bool debug = false)
    {
        HOST_CMDLINE cmd;
        if (logFile)
            cmd.LogFile = LogPath;
        cmd.LogInterval = QString::fromLatin1(interval);
        cmd.Debug = debug;
        // The command line goes first: after the reset the log takes its path from it, and then
        // keeps that path until the next reset.
        HOST_SetCmdLine(cmd);
        LOG_ResetForTest();
        // Loops over cases call Start again on the same path and compare the whole file, so the
        // reopened file has to begin empty.
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        if (logFile) {
            ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath()));
        }
    }

    QByteArray Flushed()
    {
        LOG_Flush();
        return ReadAll(LogPath);
    }

    QTemporaryDir Dir;
    QString LogPath;
    FakeConsole Console;
};

} // namespace

TEST_F(ProgramLog, LineIsTrimmedCapitalisedAndPrefixed)
{
    Start(true);
    EXPECT_EQ(LOG_Msg("hello\r\n  ", 0x11), 0);
    EXPECT_EQ(LOG_Msg("2 apples", 0x12), 0);
    EXPECT_EQ(LOG_Msg("   ", 0x14), 0); // only blanks: an empty line, which must not swallow the next one
    EXPECT_EQ(LOG_Msg("bare", 0x10), 0);
    EXPECT_EQ(Flushed(), QByteArray(" i  Hello\n[W] 2 apples\n[E] \nBare\n"));
    // No text at all is refused with -1, while the blank text above counts as a message and
    // returns 0.
    EXPECT_EQ(LOG_Msg(nullptr, 0x11), -1);
    EXPECT_EQ(LOG_Msg("", 0x11), -1);
}

TEST_F(ProgramLog, PrefixFollowsFirstSeverityBit)
{
    // Bits 0x1, 0x2 and 0x4 are taken from the lowest up: 0x13 holds 1 and 2 and gives the info
    // prefix, 0x16 holds 2 and 4 and gives [W]. With none of them set the line has no prefix, and
    // the higher bits of 0x511 change nothing.
    struct
    {
        MSG_FLAGS flags;
        const char* line;
    } cases[] = {
        {0x11, " i  X\n"}, {0x12, "[W] X\n"}, {0x14, "[E] X\n"}, {0x13, " i  X\n"},
        {0x16, "[W] X\n"}, {0x10, "X\n"},     {0x40, "X\n"},     {0x511, " i  X\n"},
    };
    for (const auto& c : cases) {
        Start(true);
        LOG_Msg("x", c.flags);
        EXPECT_EQ(Flushed(), QByteArray(c.line)) << std::hex << c.flags;
    }
}

TEST_F(ProgramLog, LongTextIsCutAndLosesItsPrefix)
{
    // The limit of 2048 bytes covers prefix and text but not the line feed. 2044 + 4 = 2048 still
    // fits; 2045 + 4 = 2049 does not, so the prefix is left out whole and the text stays complete.
    // Of these lengths, 3000 alone has its text cut.
    struct
    {
        int length;
        bool prefixed;
        int kept;
    } cases[] = {
        {3000, false, 2048},
        {2048, false, 2048},
        {2045, false, 2045},
        {2044, true, 2044},
    };
    for (const auto& c : cases) {
        Start(true);
        const QByteArray text(c.length, 'a');
        LOG_Msg(text.constData(), 0x11);
        const QByteArray line = Flushed();
        const QByteArray body = 'A' + QByteArray(c.kept - 1, 'a') + '\n';
        EXPECT_EQ(line, c.prefixed ? " i  " + body : body) << c.length;
    }
}

TEST_F(ProgramLog, BatchIsWrittenOnceTheIntervalIsReached)
{
    // Each line is 50 bytes: " i  " + 45 characters + line feed.
    const QByteArray text(45, 'x');
    // The batch size is compared before a new line is gathered. With "100", two lines make 100
    // bytes, which is enough, so the third call writes. Zero, negative, non-numeric and empty
    // values share a default that 500 bytes don't reach and 550 do: the eleventh call still writes
    // nothing, the twelfth does.
    struct
    {
        const char* interval;
        int linesBeforeWrite;
    } cases[] = {
        {"100", 2}, {"0", 11}, {"abc", 11}, {"", 11}, {"-5", 11}, {"1", 1},
    };
    for (const auto& c : cases) {
        Start(true, c.interval);
        for (int i = 0; i < c.linesBeforeWrite; ++i)
            LOG_Msg(text.constData(), 0x11);
        EXPECT_EQ(ReadAll(LogPath).size(), 0) << c.interval;
        LOG_Msg(text.constData(), 0x11); // finds the batch full: writes it, then gathers itself
        EXPECT_EQ(ReadAll(LogPath).size(), 50 * c.linesBeforeWrite) << c.interval;
        EXPECT_EQ(Flushed().size(), 50 * (c.linesBeforeWrite + 1)) << c.interval;
    }
}

TEST_F(ProgramLog, ErrorIsWrittenAtOnce)
{
    Start(true);
    LOG_Msg("first", 0x11);
    // Writes the waiting line along with its own, in order, so the file is read here without a
    // flush.
    LOG_Msg("broken", 0x14);
    EXPECT_EQ(ReadAll(LogPath), QByteArray(" i  First\n[E] Broken\n"));
}

TEST_F(ProgramLog, LastBatchIsWrittenAtExit)
{
    Start(true);
    // The child ends without a flush of its own and the parent logs nothing, so the line in the
    // file must come from the child's exit handling.
    EXPECT_EXIT(
        {
            LOG_Msg("last words", 0x11);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(LogPath), QByteArray(" i  Last words\n"));
}

TEST_F(ProgramLog, BatchWithoutOpenFileIsDropped)
{
    Start(true, "1");
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
    LOG_Msg("gone", 0x11);
    LOG_Msg("next", 0x11); // batch due: dropped, no file to write it to
    ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath()));
    EXPECT_EQ(Flushed(), QByteArray(" i  Next\n"));
}

TEST_F(ProgramLog, FailedWriteKeepsTheBatch)
{
    Start(true, "1");
    // Linux opens /dev/full like a normal file but fails writes to it with "no space left". Unlike
    // a closed slot, which drops the batch, a failed write has to keep it for the next try.
    ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, "/dev/full"));
    testing::internal::CaptureStderr();
    LOG_Msg("kept", 0x11);
    LOG_Msg("also kept", 0x14);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Log file write failed"), std::string::npos);
    ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath()));
    EXPECT_EQ(Flushed(), QByteArray(" i  Kept\n[E] Also kept\n"));
}

TEST_F(ProgramLog, ConsoleGetsTextWithoutPrefixInItsColour)
{
    Start(false);
    HOST_SetConsoleSink(&Console);
    // 0x20 sends to the console. Bit 0x2 or 0x4 makes it a Post in the error colour, even with 0x1
    // beside it (0x23) or 0x200 (0x242). Otherwise it is printed, in dark blue when 0x200 is set.
    // 0x41 arrives through 0x40, which reaches file, console and standard output alike.
    struct
    {
        MSG_FLAGS flags;
        bool posted;
        QRgb color;
    } cases[] = {
        {0x22, true, ERROR_COLOR},  {0x24, true, ERROR_COLOR},  {0x23, true, ERROR_COLOR}, {0x242, true, ERROR_COLOR},
        {0x220, false, 0xFF00008B}, {0x221, false, 0xFF00008B}, {0x21, false, 0x00000000}, {0x41, false, 0x00000000},
    };
    for (const auto& c : cases) {
        Console.Calls.clear();
        EXPECT_EQ(LOG_Msg("note\n", c.flags), 0);
        ASSERT_EQ(Console.Calls.size(), 1u) << std::hex << c.flags;
        EXPECT_EQ(Console.Calls[0].Text, QStringLiteral("Note"));
        EXPECT_EQ(Console.Calls[0].Posted, c.posted) << std::hex << c.flags;
        EXPECT_EQ(Console.Calls[0].Color, c.color) << std::hex << c.flags;
    }
    Console.Calls.clear();
    LOG_Msg("file only", 0x11);
    EXPECT_TRUE(Console.Calls.empty());
    HOST_SetConsoleSink(nullptr); // before the console exists its messages are lost, not an error
    EXPECT_EQ(LOG_Msg("early", 0x21), 0);
}

TEST_F(ProgramLog, StandardOutputOnlyWithDebugOption)
{
    for (bool debug : {false, true}) {
        Start(false, "", debug);
        testing::internal::CaptureStdout();
        LOG_Msg("to stdout", 0x0A);
        LOG_Msg("everywhere", 0x41);
        LOG_Msg("file only", 0x11);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, debug ? "[W] To stdout\n i  Everywhere\n" : "") << debug;
    }
}

TEST_F(ProgramLog, TargetActiveAndHook)
{
    // The file target 0x10 needs a log file and 0x08 needs the debug option; 0x20 and 0x40 are
    // active without either, even with no sink installed. 0x1A asks for file and standard output
    // while both are off. 0x384 carries a severity bit but no target bit, so it has nowhere to go.
    struct
    {
        bool logFile, debug;
        MSG_FLAGS flags;
        bool active;
    } cases[] = {
        {false, false, 0x10, false}, {true, false, 0x10, true},    {false, false, 0x08, false},
        {false, true, 0x08, true},   {false, false, 0x20, true},   {false, false, 0x40, true},
        {false, false, 0x1A, false}, {false, false, 0x384, false},
    };
    for (const auto& c : cases) {
        Start(c.logFile, "", c.debug);
        EXPECT_EQ(LOG_IsTargetActive(c.flags), c.active) << c.logFile << c.debug << std::hex << c.flags;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LOG_MsgHook("hook", c.flags), c.active ? 0 : -1);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ProgramLog, Wrappers)
{
    HOST_SetConsoleSink(&Console);

    Start(false);
    EXPECT_EQ(LOG_WarnMsg(QStringLiteral("hidden")), -1);
    EXPECT_EQ(LOG_DebugMsg(QStringLiteral("hidden")), -1);
    EXPECT_TRUE(Console.Calls.empty()); // a warning through the wrapper never reaches the console
    EXPECT_EQ(LOG_InfoMsg(QString()), -1);

    Start(false, "", true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LOG_WarnMsg(QStringLiteral("careful")), 0);
    EXPECT_EQ(LOG_DebugMsg(QStringLiteral("detail")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[W] Careful\n");
    EXPECT_TRUE(Console.Calls.empty());

    Start(true);
    EXPECT_EQ(LOG_InfoMsg(QStringLiteral("info")), 0);
    EXPECT_EQ(LOG_ErrorMsg(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")), 0);
    EXPECT_EQ(LOG_WarnMsg(QStringLiteral("warn")), 0);
    EXPECT_EQ(LOG_DebugMsg(QStringLiteral("debug")), 0);
    // Texts reach the file in UTF-8, as file paths and names are here.
    EXPECT_EQ(Flushed(), QByteArray(" i  Info\n[E] Caf\xC3\xA9 \xE2\x82\xAC\n[W] Warn\n i  Debug\n"));
    // Info and error; the warning and the debug text stayed out of the console.
    ASSERT_EQ(Console.Calls.size(), 2u);
    EXPECT_FALSE(Console.Calls[0].Posted);
    EXPECT_TRUE(Console.Calls[1].Posted);
    EXPECT_EQ(Console.Calls[1].Text, QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC"));

    // A text cut at the line's limit loses a whole character, never a part of one.
    Start(true);
    // 2047 letters and a two-byte character make 2049 bytes. A cut at 2048 would halve the last
    // character, so it goes entirely and 2047 bytes remain; the prefix no longer fits either.
    LOG_DebugMsg(QString(2047, u'a') + QString::fromUtf8("\xC3\xBC"));
    EXPECT_EQ(Flushed(), 'A' + QByteArray(2046, 'a') + '\n');
}

TEST_F(ProgramLog, PathsAreKeptFromFirstNonEmptyValue)
{
    HOST_SetCmdLine(HOST_CMDLINE());
    LOG_ResetForTest();
    // Asking while no path is set gives null and isn't remembered, so the later command line still
    // counts.
    EXPECT_EQ(APP_GetLogFilePath(), nullptr);
    EXPECT_EQ(APP_GetCmdLineOutputFile(), nullptr);

    HOST_CMDLINE cmd;
    cmd.LogFile = QStringLiteral("/tmp/first.log");
    cmd.LogTimestamps = QString::fromUtf8("/tmp/\xD0\xBB\xD0\xBE\xD0\xB3.bin"); // not Latin-1
    HOST_SetCmdLine(cmd);
    const char* path = APP_GetLogFilePath();
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/tmp/first.log");
    EXPECT_EQ(QFile::decodeName(APP_GetCmdLineOutputFile()), cmd.LogTimestamps);

    cmd.LogFile = QStringLiteral("/tmp/second.log");
    HOST_SetCmdLine(cmd);
    // Compares addresses, not text: a caller may hold the pointer, and a later command line must
    // neither move nor rewrite it.
    EXPECT_EQ(APP_GetLogFilePath(), path);
    EXPECT_STREQ(APP_GetLogFilePath(), "/tmp/first.log");
}

TEST_F(ProgramLog, QtMessagesAreMapped)
{
    HOST_SetConsoleSink(&Console);
    Start(true);
    QtMessageHandler previous = qInstallMessageHandler(LOG_QtMessageHandler);
    qDebug("qt debug");
    qWarning("qt warning");
    qCritical("qt critical");
    qInstallMessageHandler(previous);
    EXPECT_EQ(Flushed(), QByteArray(" i  Qt debug\n[W] Qt warning\n[E] Qt critical\n"));
    ASSERT_EQ(Console.Calls.size(), 1u);
    EXPECT_EQ(Console.Calls[0].Text, QStringLiteral("Qt critical"));
    EXPECT_EQ(Console.Calls[0].Color, ERROR_COLOR);
}

TEST_F(ProgramLog, ConcurrentMessagesStayWhole)
{
    // A line is at least 44 bytes, so two of them pass 64 and the batch is written over and over
    // while the threads are still logging.
    Start(true, "64");
    const int threads = 4, perThread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                LOG_InfoMsg(QStringLiteral("thread %1 message %2 ").arg(t).arg(i) + QString(20, u'.'));
        });
    for (std::thread& th : pool)
        th.join();
    const QList<QByteArray> lines = Flushed().split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    // Thread and message number make the lines distinct. A line lost and another doubled would
    // leave the line count right, but not the size of this set.
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(" i  Thread ") && lines[i].endsWith(QByteArray(20, '.')))
            << lines[i].constData();
        seen.insert(lines[i]);
    }
    EXPECT_EQ(seen.size(), threads * perThread);
}

// The log's state is made by whichever thread logs first; threads racing for it must share one.
TEST(ProgramLogStart, FirstMessagesFromManyThreadsAllArrive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing has logged yet
    // The body runs in the child process, so its verdict travels as the exit code: 0 when the file
    // holds eight line feeds, 1 otherwise.
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            const QString path = dir.filePath("first.log");
            HOST_CMDLINE cmd;
            cmd.LogFile = path;
            HOST_SetCmdLine(cmd);
            FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, QFile::encodeName(path).constData());
            const int threads = 8;
            std::latch go(threads);
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&go, t] {
                    // Holds the threads until the last has arrived, so their first calls overlap;
                    // without it one could finish before the next starts.
                    go.arrive_and_wait();
                    LOG_Msg(QByteArray("thread ").append(QByteArray::number(t)).constData(), 0x11);
                });
            for (std::thread& th : pool)
                th.join();
            LOG_Flush();
            std::exit(ReadAll(path).count('\n') == threads ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
int g_programA, g_programB;
const void* g_program = &g_programA;
const void* CurrentProgram() { return g_program; }
} // namespace

TEST_F(ProgramLog, ElfErrorsAreLoggedOncePerProgramFile)
{
    Start(true);
    HOST_SetGuiThread();
    HOST_SetProgramFileFunc(CurrentProgram);
    g_program = &g_programA;

    ELF_ERROR_INFO record = {};
    record.Code = 999; // no message in the table: the record's own text and flags
    record.Flags = 0x1C;
    record.Text = "bad section";
    EXPECT_EQ(LOG_DiagMsgHandler(nullptr), 0);
    LOG_DiagMsgHandler(&record);
    LOG_DiagMsgHandler(&record);
    g_program = &g_programB;
    LOG_DiagMsgHandler(&record);                                    // another program file: reported again
    std::thread device([&record] { LOG_DiagMsgHandler(&record); }); // other threads are not filtered
    device.join();
    EXPECT_EQ(Flushed(), QByteArray("[E] Bad section\n[E] Bad section\n[E] Bad section\n"));

    // Two opens that fail alike leave no program file either time: each open reports its error once.
    g_program = nullptr;
    for (int open = 0; open < 2; ++open) {
        // The program file is null for both opens and can't tell them apart, so this call starts
        // the filter anew. Three lines so far plus one per open make the five expected below.
        LOG_BeginProgramFile();
        LOG_DiagMsgHandler(&record);
        LOG_DiagMsgHandler(&record);
    }
    EXPECT_EQ(Flushed(), QByteArray("[E] Bad section\n").repeated(5));
}

TEST_F(ProgramLog, ElfErrorsUseTheMessageTable)
{
    Start(true);
    HOST_SetGuiThread();
    DIAG_Init();
    ELF_ERROR_INFO record = {};
    // This code has an entry in the table, and the entry wins: its wording replaces "own text",
    // and its severity gives [W] although 0x44 carries the error bit.
    record.Code = 26;
    record.Flags = 0x44;
    record.NumDetails = 1;
    record.Details[0] = "obj/.debug_str";
    record.Text = "own text";
    LOG_DiagMsgHandler(&record);
    EXPECT_EQ(Flushed(), QByteArray("[W] ELF warning (1040): the data section .debug_str was not found.\n"));
}

TEST_F(ProgramLog, ElfErrorsWithoutActiveTargetAreIgnored)
{
    Start(false);
    HOST_SetGuiThread();
    ELF_ERROR_INFO record = {};
    record.Code = 999;
    record.Flags = 0x1C;
    record.Text = "quiet";
    LOG_DiagMsgHandler(&record);
    // Not remembered as reported either: once a target is on, the message appears.
    HOST_CMDLINE cmd;
    // The command line is changed without Start, whose reset could wipe the very memory this test
    // asks about. The debug option takes effect at once, unlike the log file path, which is kept.
    cmd.Debug = true;
    HOST_SetCmdLine(cmd);
    testing::internal::CaptureStdout();
    LOG_DiagMsgHandler(&record);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] Quiet\n");
}

#include "foundation/log.h"

#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/textutil.h"

#include <QColor>
#include <QFile>
#include <QSet>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const int LINE_MAX_CHARS = 2048;
const int DEFAULT_INTERVAL = 512;
const int PREFIX_LEN = 4;
// While the log file refuses writes, the unwritten lines are kept up to this size; beyond it the
// oldest lines go (and stderr says so) rather than letting memory grow without end.
const qsizetype BATCH_KEEP_LIMIT = 4 * 1024 * 1024;
const QRgb DARK_BLUE = 0xFF00008B;

struct LogState
{
    std::mutex Mutex; // line buffer, batch, interval and the writes of the log file
    char Line[LINE_MAX_CHARS + PREFIX_LEN + 1];
    QByteArray Batch;
    int Interval = 0; // 0: not parsed yet
    bool WriteFailing = false;

    std::mutex PathMutex;
    char LogFilePath[4096];
    char TimestampPath[4096];
    std::atomic<bool> HaveLogFilePath{false};
    std::atomic<bool> HaveTimestampPath{false};

    std::mutex DiagMutex;
    QSet<unsigned> Reported; // hashes of ELF messages reported for the current program file
    const void* LastProgram = nullptr;
};

void FlushAtExit() { LOG_Flush(); }

// A message raised while this thread is inside the log (a Qt warning of a file write, a console
// that logs) would wait for the mutex it already holds.
thread_local bool t_inLog = false;

struct ReentryGuard
{
    ReentryGuard() { t_inLog = true; }
    ~ReentryGuard() { t_inLog = false; }
};

// Created on first use, exactly once also when threads race for it, and never destroyed, so the exit
// handler can still write the last batch.
LogState& State()
{
    static LogState* state = [] {
        LogState* s = new LogState;
        std::atexit(FlushAtExit);
        return s;
    }();
    return *state;
}

const char* PrefixOf(MSG_FLAGS flags)
{
    if (flags & MSG_FLAG_INFO)
        return " i  ";
    if (flags & MSG_FLAG_WARNING)
        return "[W] ";
    if (flags & MSG_FLAG_ERROR)
        return "[E] ";
    return "";
}

bool DebugOption() { return HOST_GetCmdLine().Debug; }

const char* KeepPath(char* buffer, size_t size, std::atomic<bool>& have, std::mutex& mutex, bool logFile)
{
    if (have.load(std::memory_order_acquire))
        return buffer;
    std::lock_guard<std::mutex> lock(mutex);
    if (have.load(std::memory_order_relaxed))
        return buffer;
    const HOST_CMDLINE cmd = HOST_GetCmdLine();
    const QString& path = logFile ? cmd.LogFile : cmd.LogTimestamps;
    if (path.isEmpty())
        return nullptr;
    // File-system encoding, so that a path with non-Latin-1 characters names the same file.
    const QByteArray bytes = QFile::encodeName(path);
    const size_t n = std::min<size_t>((size_t)bytes.size(), size - 1);
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = 0;
    have.store(true, std::memory_order_release);
    return buffer;
}

int Interval(LogState& s)
{
    if (s.Interval == 0) {
        bool ok = false;
        const int v = HOST_GetCmdLine().LogInterval.trimmed().toInt(&ok, 10);
        s.Interval = (ok && v >= 1) ? v : DEFAULT_INTERVAL;
    }
    return s.Interval;
}

// Writes the batch to the log file; called with the log mutex held.
void WriteBatch(LogState& s)
{
    if (s.Batch.isEmpty())
        return;
    if (!FileUtil::IsOutputFileOpen(FileUtil::OUTPUT_SLOT_LOG)) {
        s.Batch.clear(); // no log file could be opened: nothing to keep the lines for
        return;
    }
    if (FileUtil::WriteOutputFile(FileUtil::OUTPUT_SLOT_LOG, s.Batch)) {
        s.Batch.clear();
        s.WriteFailing = false;
        return;
    }
    if (!s.WriteFailing) {
        std::fprintf(stderr, "Log file write failed; keeping %lld bytes of log for a later attempt\n",
                     (long long)s.Batch.size());
        s.WriteFailing = true;
    }
    if (s.Batch.size() > BATCH_KEEP_LIMIT) {
        qsizetype cut = s.Batch.indexOf('\n', s.Batch.size() - BATCH_KEEP_LIMIT);
        cut = cut < 0 ? s.Batch.size() : cut + 1;
        std::fprintf(stderr, "Log file write failed; %lld bytes of log dropped\n", (long long)cut);
        s.Batch.remove(0, cut);
    }
}

// The console's form of a text given as QString: as the line buffer makes it (cut, trailing line breaks and
// blanks removed, first letter upper-cased) but with every character, where the 8-bit line has "?".
QString _ConsoleText(const QString& text)
{
    QString line = text.left(LINE_MAX_CHARS);
    qsizetype len = line.size();
    while (len > 0 && (line[len - 1] == u'\n' || line[len - 1] == u'\r' || line[len - 1] == u' '))
        --len;
    line.truncate(len);
    if (!line.isEmpty() && line[0] >= u'a' && line[0] <= u'z')
        line[0] = QChar(line[0].unicode() - 'a' + 'A');
    return line;
}

int _Log(const char* text, MSG_FLAGS flags, const QString* unicode);

} // namespace

extern "C" {

const char* APP_GetLogFilePath(void)
{
    LogState& s = State();
    return KeepPath(s.LogFilePath, sizeof s.LogFilePath, s.HaveLogFilePath, s.PathMutex, true);
}

const char* APP_GetCmdLineOutputFile(void)
{
    LogState& s = State();
    return KeepPath(s.TimestampPath, sizeof s.TimestampPath, s.HaveTimestampPath, s.PathMutex, false);
}

int LOG_Msg(const char* text, MSG_FLAGS flags) { return _Log(text, flags, nullptr); }

} // extern "C"

namespace {

int _Log(const char* text, MSG_FLAGS flags, const QString* unicode)
{
    if (!text || !*text)
        return -1;
    if (t_inLog) {
        std::fprintf(stderr, "%s\n", text);
        return -1;
    }
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    ReentryGuard guard;

    // The text goes into the line buffer behind room for the prefix.
    char* line = s.Line + PREFIX_LEN;
    size_t len = strnlen(text, LINE_MAX_CHARS);
    // A UTF-8 text cut at the limit is cut before a whole character, never inside one.
    if (unicode && text[len] != 0)
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
            --len;
    std::memcpy(line, text, len);
    line[len] = 0;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' '))
        line[--len] = 0;
    if (line[0] >= 'a' && line[0] <= 'z')
        line[0] = (char)(line[0] - 'a' + 'A');

    const char* prefix = PrefixOf(flags);
    const size_t prefixLen = std::strlen(prefix);
    const char* full = line; // the text with its prefix when both fit the line
    if (len + prefixLen <= (size_t)LINE_MAX_CHARS) {
        std::memcpy(line - prefixLen, prefix, prefixLen);
        full = line - prefixLen;
    }

    if (flags & (MSG_FLAG_CONSOLE | MSG_FLAG_ALL)) {
        if (IConsoleSink* console = HOST_GetConsoleSink()) {
            const QString qtext = unicode ? _ConsoleText(*unicode) : QString::fromLatin1(line, (qsizetype)len);
            if (flags & (MSG_FLAG_WARNING | MSG_FLAG_ERROR))
                console->Post(qtext, QColor::fromRgba(HOST_GetLogErrorColor()), 0);
            else if (flags & MSG_FLAG_DARK_BLUE)
                console->Print(qtext, QColor::fromRgba(DARK_BLUE), 0);
            else
                console->Print(qtext, QColor(Qt::transparent), 0);
        }
    }

    if ((flags & (MSG_FLAG_STDOUT | MSG_FLAG_ALL)) && DebugOption()) {
        std::fputs(full, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    if ((flags & (MSG_FLAG_LOGFILE | MSG_FLAG_ALL)) && APP_GetLogFilePath()) {
        if (s.Batch.size() >= Interval(s))
            WriteBatch(s);
        s.Batch.append(full);
        // Every line ends here, also one whose text was only blanks, so it cannot join the next line.
        s.Batch.append('\n');
        // An error may be the last thing the program says: do not leave it waiting in the batch.
        if (flags & MSG_FLAG_ERROR)
            WriteBatch(s);
    }
    return 0;
}

} // namespace

extern "C" {

int LOG_MsgHook(const char* text, MSG_FLAGS flags)
{
    if (!LOG_IsTargetActive(flags))
        return -1;
    return LOG_Msg(text, flags);
}

} // extern "C"

bool LOG_IsTargetActive(MSG_FLAGS flags)
{
    if ((flags & (MSG_FLAG_LOGFILE | MSG_FLAG_ALL)) && APP_GetLogFilePath())
        return true;
    if ((flags & (MSG_FLAG_STDOUT | MSG_FLAG_ALL)) && DebugOption())
        return true;
    return (flags & (MSG_FLAG_CONSOLE | MSG_FLAG_ALL)) != 0;
}

int LOG_TextMsg(const QString& text, MSG_FLAGS flags)
{
    const QByteArray bytes = text.toUtf8();
    return _Log(bytes.constData(), MSG_FLAGS(flags | MSG_FLAG_FROM_QSTRING), &text);
}

int LOG_InfoMsg(const QString& text) { return LOG_TextMsg(text, MSG_FLAGS(0x441)); }

int LOG_ErrorMsg(const QString& text) { return LOG_TextMsg(text, MSG_FLAGS(0x444)); }

int LOG_WarnMsg(const QString& text)
{
    if (!APP_GetLogFilePath() && !DebugOption())
        return -1;
    return LOG_TextMsg(text, MSG_FLAGS(0x41A));
}

int LOG_DebugMsg(const QString& text)
{
    if (!APP_GetLogFilePath())
        return -1;
    return LOG_TextMsg(text, MSG_FLAGS(0x411));
}

void LOG_QtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    MSG_FLAGS flags;
    switch (type) {
    case QtWarningMsg: flags = 0x1A; break;
    case QtCriticalMsg:
    case QtFatalMsg: flags = 0x3C; break;
    default: flags = 0x19; break;
    }
    if (LOG_IsTargetActive(flags))
        LOG_Msg(TextUtil::ToAscii(text), flags | MSG_FLAG_FROM_QT);
}

int LOG_DiagMsgHandler(const ELF_ERROR_INFO* record)
{
    if (!record)
        return 0;
    DIAG_MSG msg;
    const char* text = record->Text;
    MSG_FLAGS flags = record->Flags;
    if (DIAG_FromErrorRecord(record, &msg) == 0) {
        text = msg.Text;
        flags = msg.Flags;
    }
    LogState& s = State();
    const bool gui = HOST_IsGuiThread();
    {
        std::lock_guard<std::mutex> lock(s.DiagMutex);
        const void* program = HOST_GetProgramFile();
        if (program != s.LastProgram) {
            s.LastProgram = program;
            if (gui)
                s.Reported.clear();
        }
        if (!LOG_IsTargetActive(flags))
            return 0;
        if (gui) {
            const unsigned h = TextUtil::HashCString(text);
            if (s.Reported.contains(h))
                return 0;
            s.Reported.insert(h);
        }
    }
    LOG_Msg(text, flags | MSG_FLAG_FROM_ELF);
    return 0;
}

void LOG_BeginProgramFile()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.DiagMutex);
    s.Reported.clear();
}

void LOG_Flush()
{
    if (t_inLog)
        return;
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    ReentryGuard guard;
    if (APP_GetLogFilePath())
        WriteBatch(s);
}

void LOG_ResetForTest()
{
    LogState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        s.Batch.clear();
        s.Interval = 0;
        s.WriteFailing = false;
    }
    {
        std::lock_guard<std::mutex> lock(s.PathMutex);
        s.HaveLogFilePath = false;
        s.HaveTimestampPath = false;
    }
    std::lock_guard<std::mutex> lock(s.DiagMutex);
    s.Reported.clear();
    s.LastProgram = nullptr;
}

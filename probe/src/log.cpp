/*
 * Sends each message to an optional log file and to at most one callback. The callbacks sit in
 * atomics, so that debug, diagnosis and packet text nobody listens to returns without taking the
 * mutex; past that check, the mutex keeps file lines and callback calls one at a time. Callbacks
 * run with it held and it is not recursive, so a handler must not log or change the file from
 * inside.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vantle::log {

namespace {
std::mutex mutex;
std::atomic<VANTLE_LOG*> logFn{nullptr};
std::atomic<VANTLE_LOG*> errorFn{nullptr};
std::atomic<VANTLE_LOG*> warnFn{nullptr};
std::atomic<VANTLE_LOG*> diagFn{nullptr};
FILE* file = nullptr;
// Mirrors file != nullptr for the checks made without the mutex; file itself is touched only with
// the mutex held.
std::atomic<bool> fileOpen{false};

// Callers hold the mutex. Each line is flushed at once, so that it has left the process even if a
// crash follows.
void ToFile(const char* level, const std::string& text)
{
    if (!file)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    std::fprintf(file, "%02d:%02d:%02d.%03ld %s%s\n", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000, level,
                 text.c_str());
    std::fflush(file);
}

// A warning or an error goes to its own handler; without one, to the log handler with the level in front.
void ToFileAndHandler(const char* level, const std::atomic<VANTLE_LOG*>& handler, const std::string& text)
{
    std::lock_guard lock(mutex);
    ToFile(level, text);
    if (auto fn = handler.load())
        fn(text.c_str());
    else if (auto lf = logFn.load())
        lf((level + text).c_str());
}
} // namespace

void SetLogHandler(VANTLE_LOG* fn) { logFn = fn; }
void SetErrorHandler(VANTLE_LOG* fn) { errorFn = fn; }
void SetWarnHandler(VANTLE_LOG* fn) { warnFn = fn; }
void SetDiagHandler(VANTLE_LOG* fn) { diagFn = fn; }

void SetFile(const char* path)
{
    std::lock_guard lock(mutex);
    if (file)
        std::fclose(file);
    file = nullptr;
    if (path && *path)
        file = std::fopen(path, "a");
    fileOpen = file != nullptr;
}

bool PacketsEnabled() { return fileOpen.load(); }

void Packet(const std::string& text)
{
    if (!fileOpen.load())
        return;
    std::lock_guard lock(mutex);
    ToFile("", text);
}

void Debug(const std::string& text)
{
    if (!logFn.load() && !fileOpen.load())
        return;
    std::lock_guard lock(mutex);
    ToFile("", text);
    if (auto fn = logFn.load())
        fn(text.c_str());
}

void Diag(const std::string& text)
{
    VANTLE_LOG* fn = diagFn.load();
    if (!fn)
        fn = logFn.load();
    if (!fn && !fileOpen.load())
        return;
    std::lock_guard lock(mutex);
    ToFile("", text);
    if (fn)
        fn(text.c_str());
}

void Warn(const std::string& text) { ToFileAndHandler("WARNING: ", warnFn, text); }

void Error(const std::string& text) { ToFileAndHandler("ERROR: ", errorFn, text); }

std::string Printable(const std::string& bytes, size_t max)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The limit is tested on the output before each byte, so an escape can overshoot it: with
        // max 200, a newline after 199 characters makes 203. The count in the suffix is of input
        // bytes.
        if (out.size() >= max) {
            out += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A backslash is escaped too, so that a literal "\x41" in the bytes cannot be mistaken for
        // an escape made here.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

} // namespace vantle::log

/*
 * Holds one process-wide slot for each service that higher layers register, so lower code can
 * reach them without depending on them. Pointers and the GUI thread's handle are atomics, while
 * the command line, being made of strings, is copied in and out under a mutex.
 */
#include "foundation/hostif.h"

#include <QThread>

#include <atomic>
#include <mutex>

namespace {
std::atomic<IConsoleSink*> g_consoleSink{nullptr};
std::atomic<HOST_LOG_ERROR_COLOR_FUNC> g_logErrorColorFunc{nullptr};
std::atomic<ISourceDocuments*> g_sourceDocuments{nullptr};
std::atomic<HOST_PROGRAM_FILE_FUNC> g_programFileFunc{nullptr};
std::atomic<Qt::HANDLE> g_guiThread{nullptr};

// Never destroyed: the log reads the command line while the process exits.
std::mutex& CmdLineMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
HOST_CMDLINE& CmdLine()
{
    static HOST_CMDLINE* c = new HOST_CMDLINE;
    return *c;
}
} // namespace

void HOST_SetConsoleSink(IConsoleSink* sink) { g_consoleSink.store(sink); }
IConsoleSink* HOST_GetConsoleSink() { return g_consoleSink.load(); }

void HOST_SetLogErrorColorFunc(HOST_LOG_ERROR_COLOR_FUNC func) { g_logErrorColorFunc.store(func); }
QRgb HOST_GetLogErrorColor()
{
    // Loaded once: a second load after the test could give null if another thread unregisters in
    // between.
    HOST_LOG_ERROR_COLOR_FUNC f = g_logErrorColorFunc.load();
    return f ? f() : qRgba(255, 0, 0, 255);
}

void HOST_SetCmdLine(const HOST_CMDLINE& cmdLine)
{
    std::lock_guard<std::mutex> lock(CmdLineMutex());
    CmdLine() = cmdLine;
}

HOST_CMDLINE HOST_GetCmdLine()
{
    std::lock_guard<std::mutex> lock(CmdLineMutex());
    // The copy is made before the lock is released, so a later HOST_SetCmdLine cannot change what
    // the caller holds.
    return CmdLine();
}

void HOST_SetGuiThread() { g_guiThread.store(QThread::currentThreadId()); }
bool HOST_IsGuiThread()
{
    Qt::HANDLE gui = g_guiThread.load();
    return gui != nullptr && gui == QThread::currentThreadId();
}

void HOST_SetSourceDocuments(ISourceDocuments* docs) { g_sourceDocuments.store(docs); }
ISourceDocuments* HOST_GetSourceDocuments() { return g_sourceDocuments.load(); }

void HOST_SetProgramFileFunc(HOST_PROGRAM_FILE_FUNC func) { g_programFileFunc.store(func); }
const void* HOST_GetProgramFile()
{
    HOST_PROGRAM_FILE_FUNC f = g_programFileFunc.load();
    // Null can mean that no function is registered or that the registered one returned null.
    return f ? f() : nullptr;
}

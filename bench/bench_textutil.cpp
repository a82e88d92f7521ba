// Text conversions for C interfaces and the program log: the per-thread 8-bit ring against an
// allocating conversion, the name hash, and the cost of one logged line.
#include "bench.h"

#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/textutil.h"

#include <QFile>
#include <QTemporaryDir>

// Each operation runs in its own loop under bench::TimePerIteration, whose seconds per pass are
// scaled by 1e9 to nanoseconds. The conversions and the hash work on one fixed name and need no
// setup; logging comes last because it first needs a log path and an open output slot.
int main()
{
    const QString name = QStringLiteral("CMainWindow::OnDeviceReadMemDone_variant_2");

    const double ring = bench::TimePerIteration([&](long n) {
                            for (long i = 0; i < n; ++i)
                                bench::DoNotOptimize(TextUtil::ToAscii(name));
                        }) *
                        1e9;
    const double alloc = bench::TimePerIteration([&](long n) {
                             for (long i = 0; i < n; ++i) {
                                 // The array dies at the end of each pass, so the figure includes
                                 // freeing it as well as allocating it.
                                 QByteArray b = name.toLatin1();
                                 bench::DoNotOptimize(b);
                             }
                         }) *
                         1e9;
    bench::Report("textutil_toascii", ring, "ns/call");
    bench::Report("qstring_tolatin1", alloc, "ns/call");
    // Below 1 the ring is faster: 20 ns against 40 ns gives 0.5.
    bench::Report("textutil_toascii_ratio", ring / alloc, "x");

    // Converted once outside the timed loop, so the hash figure excludes the conversion.
    const char* cname = TextUtil::ToAscii(name);
    bench::Report("textutil_hashcstring", bench::TimePerIteration([&](long n) {
                                              for (long i = 0; i < n; ++i)
                                                  bench::DoNotOptimize(TextUtil::HashCString(cname));
                                          }) * 1e9,
                  "ns/call");

    // Deleted with its contents when main returns, after the log has been closed.
    QTemporaryDir dir;
    HOST_CMDLINE cmd;
    cmd.LogFile = dir.filePath(QStringLiteral("bench.log"));
    HOST_SetCmdLine(cmd);
    FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath());
    bench::Report("log_msg_logfile", bench::TimePerIteration([&](long n) {
                                         for (long i = 0; i < n; ++i)
                                             LOG_Msg("target halted at 0x08000124 (breakpoint)", 0x11);
                                     }) * 1e9,
                  "ns/call");
    // Flushed outside the timed loop, so this final write isn't part of the per-line figure.
    LOG_Flush();
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
    return 0;
}

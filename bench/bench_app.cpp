// The main window on the demo program in QEMU: the time from a step command to the main window's halt
// reactions done (status, progress, code view, actions), per step, against gdb-multiarch doing stepi,
// info registers, bt and x/256xb per stop in a QEMU of the same machine in the same run. The views that
// later issues add (source, registers, locals, watches, call stack, memory) add their own work to this road.
#include "bench.h"

#include "app/appenv.h"
#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprhost.h"
#include "foundation/diag.h"
#include "foundation/hostif.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/projecttarget.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_STEP_INTO = 40,
    ID_PROJECT_SET_DEVICE = 108,
    RUNS = 5,
    STEPS = 40,
};

bool Spin(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// gdb-multiarch from a halt at main in its own QEMU: per stop stepi, info registers, bt and x/256xb, timed
// inside gdb; the milliseconds per stop of each run, empty when it could not be measured.
std::vector<double> GdbStopMilliseconds(const std::string& elf)
{
    const int port = FreePort();
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
    const pid_t qemu = ::fork();
    if (qemu == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor",
                 "none", "-nodefaults", "-nic", "none", "-serial", "null", "-gdb", tcp.c_str(), "-kernel", elf.c_str(),
                 nullptr);
        ::_exit(127);
    }
    ::usleep(400000);
    const std::string script = "/tmp/tavrin_bench_app_" + std::to_string(::getpid()) + ".gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
          << "break main\ncontinue\ndelete\npython\nimport time\n"
          << "for r in range(" << RUNS << "):\n    t = time.monotonic()\n    for i in range(" << STEPS << "):\n"
          << "        for c in ('stepi', 'info registers', 'bt', 'x/256xb $sp'):\n"
          << "            gdb.execute(c, to_string=True)\n"
          << "    print('STOPMS %f' % ((time.monotonic() - t) * 1000.0 / " << STEPS << "))\nend\nkill\n";
    }
    std::vector<double> ms;
    if (FILE* out = ::popen(("gdb-multiarch -nx -q -batch -x " + script + " " + elf + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            double v = 0;
            if (std::sscanf(line, "STOPMS %lf", &v) == 1)
                ms.push_back(v);
        }
        ::pclose(out);
    }
    ::unlink(script.c_str());
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/demo.elf";
    if (std::system("command -v qemu-system-arm >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "qemu-system-arm is needed\n");
        return 1;
    }
    QTemporaryDir config;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    HOST_SetGuiThread();
    DIAG_Init();
    APP_SetCmdLineArgs(CMDLINE_ARGS());
    CDevice::SetLibraryPath(QStringLiteral(TAVRIN_BINARY_DIR "/bin/libvantle.so"));
    ProjectTarget_Install(nullptr);
    EXPR_RegisterServices();
    CDeviceDataManager::Instance();
    // Questions and notices are answered at once (and named on stderr).
    GUI_SetDialogHook([](QDialog* d) {
        std::fprintf(stderr, "dialog: %s\n", qPrintable(d->windowTitle()));
        return 1;
    });
    CMainWindow* main = CMainWindow::Instance();
    main->resize(1600, 1000);
    main->show();
    bool halted = false;
    main->StatusMessageHook = [&halted](const QString& text) {
        if (text == QStringLiteral("CPU halted"))
            halted = true;
    };
    Spin([] { return false; }, 200); // the opening step
    CDevice* device = CDevice::Instance();
    ACTION_Perform(ID_PROJECT_SET_DEVICE, QStringLiteral("QEMU-MPS2-AN385"));
    main->OpenDataFile(QString::fromStdString(elf));
    if (!Spin([] { return CORE_IsPluginInitialized(); }, 20000)) {
        std::fprintf(stderr, "the ARM core plugin did not load\n");
        return 1;
    }
    ACTION_Perform(ID_DEBUG_START);
    if (!Spin([&] { return halted && device->IsHalted(); }, 60000)) {
        std::fprintf(stderr, "the demo did not halt at main\n");
        return 1;
    }
    Spin([] { return false; }, 300);

    std::vector<double> ours;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < STEPS; ++i) {
            halted = false;
            ACTION_Perform(ID_DEBUG_STEP_INTO);
            if (!Spin([&] { return halted; }, 10000)) {
                std::fprintf(stderr, "a step did not halt\n");
                return 1;
            }
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6 / STEPS);
    }
    ACTION_Perform(ID_DEBUG_STOP);
    Spin([&] { return !device->IsConnected(); }, 30000);
    bench::ReportSpread("app_step_to_main_window_reactions", ours, "ms");
    const std::vector<double> gdb = GdbStopMilliseconds(elf);
    bench::ReportSpread("gdb_stepi_registers_bt_memory_per_stop", gdb, "ms");
    if (!gdb.empty())
        bench::Report("app_step_ratio_to_gdb", bench::SpreadOf(ours).median / bench::SpreadOf(gdb).median, "x");
    bench::Report("app_step_goal", 50, "ms");
    delete main;
    device->StopThread();
    return 0;
}

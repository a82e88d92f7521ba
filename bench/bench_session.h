// The real main window on the demo program in QEMU, halted after its debug session started: the set-up that
// the benchmarks driving the main window share.
#pragma once

#include "bench_gdb.h"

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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "free_port.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchsession {

// Runs the event loop until cond holds; false when ms passed first.
inline bool Spin(const std::function<bool()>& cond, int ms)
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

// Runs the event loop until cond holds, sleeping between events as the application's own loop does; false when
// ms passed first. For conditions that only events of this thread change: a busy loop would take a core from the
// device thread and QEMU and count its own polling as the GUI thread's work. The tick bounds the wait for the
// time-out.
inline bool Await(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Set once the main window's opening step has run: with fresh settings (no recent projects) it ends in the new
// project wizard, answered by the dialog hook.
inline bool& OpeningStepDone()
{
    static bool done = false;
    return done;
}

// Before the QApplication: QEMU must be there, and the process gets the offscreen platform and a settings
// folder of its own (config must outlive the run). False, with the reason on stderr, without QEMU.
inline bool PrepareProcess(const QTemporaryDir& config)
{
    if (std::system("command -v qemu-system-arm >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "qemu-system-arm is needed\n");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    return true;
}

// The start-up services as the application installs them, once the QApplication exists. Questions and notices
// are answered at once with their default button (and named on stderr when nameDialogs is set).
inline void InstallServices(bool nameDialogs)
{
    HOST_SetGuiThread();
    DIAG_Init();
    APP_SetCmdLineArgs(CMDLINE_ARGS());
    CDevice::SetLibraryPath(QStringLiteral(TAVRIN_BINARY_DIR "/bin/libvantle.so"));
    ProjectTarget_Install(nullptr);
    EXPR_RegisterServices();
    CDeviceDataManager::Instance();
    GUI_SetDialogHook([nameDialogs](QDialog* d) {
        if (nameDialogs)
            std::fprintf(stderr, "dialog: %s\n", qPrintable(d->windowTitle()));
        if (d->windowTitle() == QStringLiteral("New Project Wizard"))
            OpeningStepDone() = true;
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->isDefault()) {
                b->click();
                return d->result();
            }
        d->accept();
        return d->result();
    });
}

// Shows the main window, chooses QEMU's board, opens the program and starts the debug session; the main
// window once the device halted and halted() holds, else null with the reason on stderr.
inline CMainWindow* StartDemo(const std::string& elf, const std::function<bool()>& halted)
{
    enum
    {
        ID_DEBUG_START = 32,
        ID_PROJECT_SET_DEVICE = 108,
    };
    CMainWindow* main = CMainWindow::Instance();
    main->resize(1600, 1000);
    main->show();
    // The opening step makes a new project: a program opened before it would go into the project it replaces
    // (under valgrind the step comes seconds late, and the session then started without a program).
    if (!Spin([] { return OpeningStepDone(); }, 60000)) {
        std::fprintf(stderr, "the main window's opening step did not run\n");
        return nullptr;
    }
    CDevice* device = CDevice::Instance();
    ACTION_Perform(ID_PROJECT_SET_DEVICE, QStringLiteral("QEMU-MPS2-AN385"));
    main->OpenDataFile(QString::fromStdString(elf));
    if (!Spin([] { return CORE_IsPluginInitialized(); }, 20000)) {
        std::fprintf(stderr, "the ARM core plugin did not load\n");
        return nullptr;
    }
    ACTION_Perform(ID_DEBUG_START);
    if (!Spin([&] { return device->IsHalted() && halted(); }, 60000)) {
        std::fprintf(stderr, "the demo did not halt\n");
        return nullptr;
    }
    return main;
}

// gdb-multiarch on its own QEMU (the demo's machine, halted at reset, instructions counted as the probe library's
// QEMU counts them, so that both sides run the same emulator), connected and then given the script's lines; the
// numbers of its output lines "<tag> <number>", in order. Empty when nothing could be measured.
inline std::vector<double> GdbOnOwnQemu(const std::string& elf, const std::string& script, const char* tag)
{
    int port = 0;
    const pid_t qemu = bench::StartGdbQemu(elf, "mps2-an385", &port);
    if (qemu < 0)
        return {};
    const std::string path = "/tmp/tavrin_bench_gdb_" + std::to_string(::getpid()) + ".gdb";
    {
        std::ofstream f(path);
        f << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n" << script;
    }
    std::vector<double> values;
    const std::string format = std::string(tag) + " %lf";
    if (FILE* out = ::popen(("gdb-multiarch -nx -q -batch -x " + path + " " + elf + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            double v = 0;
            if (std::sscanf(line, format.c_str(), &v) == 1)
                values.push_back(v);
        }
        ::pclose(out);
    }
    ::unlink(path.c_str());
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    return values;
}

} // namespace benchsession

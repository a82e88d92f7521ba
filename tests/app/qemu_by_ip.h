#pragma once
// Starts a QEMU of its own with a program, stopped at its reset, and connects the device to QEMU's gdb port
// by IP, halted (or only starts it). Shared by the app tests that talk to a GDB server the way a user's board
// would.
#include "device/device.h"
#include "device_test_util.h"
#include "free_port.h"

#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace apptest {

// QEMU of its own with the program, stopped at its reset, listening on a gdb port that was free: its process
// id and port; false when none of a few ports served (another process may take a port picked free meanwhile:
// then ours exits and the next is tried).
inline bool StartQemuWithGdbPort(const std::string& elf, pid_t* qemu, int* gdbPort)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        *gdbPort = probetest::FreePort();
        const std::string gdb = "tcp:127.0.0.1:" + std::to_string(*gdbPort);
        *qemu = ::fork();
        if (*qemu == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none",
                     "-monitor", "none", "-nodefaults", "-nic", "none", "-serial", "null", "-gdb", gdb.c_str(),
                     "-kernel", elf.c_str(), nullptr);
            ::_exit(127);
        }
        if (probetest::WaitUntilListening(*qemu, *gdbPort))
            return true;
        ::kill(*qemu, SIGKILL);
        ::waitpid(*qemu, nullptr, 0);
        *qemu = -1;
    }
    return false;
}

// Connected and halted, with QEMU's process id and gdb port; QEMU that never answered is killed. A few
// attempts on fresh ports, since QEMU may take a while to open its port on a busy machine.
inline bool ConnectToNewQemuByIp(const std::string& elf, pid_t* qemu, int* gdbPort)
{
    CDevice* dev = CDevice::Instance();
    *qemu = -1;
    for (int attempt = 0; attempt < 3 && !dev->IsConnected(); ++attempt) {
        if (!StartQemuWithGdbPort(elf, qemu, gdbPort))
            continue;
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
        s.HostInterface = 2;
        std::snprintf(s.HostName, sizeof s.HostName, "127.0.0.1:%d", *gdbPort);
        s.TargetIF = 1;
        dev->SetSettings(s);
        for (int tries = 0; tries < 40 && ::waitpid(*qemu, nullptr, WNOHANG) == 0; ++tries) {
            QThread::msleep(250);
            if (dev->ConnectAsync(CM_ATTACH_HALT) != 0)
                return false;
            devtest::WaitFor([dev] { return !dev->IsJobPending(JT_CONNECT); }, 30000);
            if (devtest::WaitFor([dev] { return dev->IsConnected() && dev->IsHalted(); }, 2000))
                break;
        }
        if (dev->IsConnected())
            break;
        ::kill(*qemu, SIGKILL);
        ::waitpid(*qemu, nullptr, 0);
        *qemu = -1;
    }
    return dev->IsConnected() && dev->IsHalted();
}

} // namespace apptest

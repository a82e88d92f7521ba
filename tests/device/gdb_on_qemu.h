// gdb-multiarch against a QEMU of the test machine, as the reference of the tests that run programs in
// QEMU through the probe library.
#pragma once

#include "free_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace devtest {

// One run of gdb-multiarch on the program in a QEMU started as the probe library starts it (the program
// given with -kernel, CPU stopped): connects, runs the commands, and gives gdb's output lines. The run is
// cut after timeoutSeconds. An empty result means nothing was printed: callers retry, as another test may
// have taken the port meanwhile.
inline std::vector<std::string> RunGdbOnQemu(const std::string& elf, const std::string& commands,
                                             int timeoutSeconds = 120)
{
    std::vector<std::string> lines;
    char dir[] = "/tmp/tavrin-gdb-XXXXXX";
    if (!mkdtemp(dir))
        return lines;
    const int port = probetest::FreePort();
    const std::string gdbAddr = "tcp:127.0.0.1:" + std::to_string(port);
    pid_t qemu = fork();
    if (qemu == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor",
               "none", "-nodefaults", "-nic", "none", "-serial", "null", "-gdb", gdbAddr.c_str(), "-kernel",
               elf.c_str(), nullptr);
        _exit(127);
    }
    const std::string script = std::string(dir) + "/commands.gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\n";
        f << "python\nimport time\nfor i in range(100):\n    try:\n        gdb.execute('target remote 127.0.0.1:"
          << port << "', to_string=True)\n        break\n    except gdb.error:\n        time.sleep(0.05)\nend\n";
        f << commands << "kill\n";
    }
    const std::string cmd = "timeout " + std::to_string(timeoutSeconds) + " gdb-multiarch -batch -nx -x " + script +
                            " " + elf + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p))
        lines.emplace_back(buf);
    if (p)
        pclose(p);
    kill(qemu, SIGKILL);
    waitpid(qemu, nullptr, 0);
    std::remove(script.c_str());
    rmdir(dir);
    return lines;
}

} // namespace devtest

// gdb-multiarch against a QEMU of the test machine, as the reference of the tests that run programs in
// QEMU through the probe library.
#pragma once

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
// cut after timeoutSeconds. QEMU's stub is a UNIX socket of the run's own, so that gdb never reaches
// another test's QEMU (a TCP port picked free may be taken meanwhile). An empty result means nothing was
// printed: callers retry.
inline std::vector<std::string> RunGdbOnQemu(const std::string& elf, const std::string& commands,
                                             int timeoutSeconds = 120)
{
    std::vector<std::string> lines;
    char dir[] = "/tmp/tavrin-gdb-XXXXXX";
    if (!mkdtemp(dir))
        return lines;
    const std::string sock = std::string(dir) + "/gdb.sock";
    const std::string chardev = "socket,id=gdb,path=" + sock + ",server=on,wait=off";
    pid_t qemu = fork();
    if (qemu == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // Instruction counting as the probe library's QEMU does: interrupts come at the same instructions on a
        // loaded and an idle machine, so a stop the reference reports does not depend on the host's load.
        execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor",
               "none", "-nodefaults", "-nic", "none", "-serial", "null", "-icount", "shift=0,sleep=off", "-chardev",
               chardev.c_str(), "-gdb", "chardev:gdb", "-kernel", elf.c_str(), nullptr);
        _exit(127);
    }
    const std::string script = std::string(dir) + "/commands.gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\n";
        f << "python\nimport time\nfor i in range(100):\n    try:\n        gdb.execute('target remote " << sock
          << "', to_string=True)\n        break\n    except gdb.error:\n        time.sleep(0.05)\nend\n";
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
    std::remove(sock.c_str());
    rmdir(dir);
    return lines;
}

// The values of gdb's "print" lines ("$N = value") of one run, in order; the run is tried up to three times
// until it printed expected values.
inline std::vector<std::string> GdbPrintedValues(const std::string& elf, const std::string& commands, size_t expected)
{
    std::vector<std::string> printed;
    for (int attempt = 0; attempt < 3 && printed.size() < expected; ++attempt) {
        printed.clear();
        for (std::string line : RunGdbOnQemu(elf, commands)) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            size_t i = 0;
            if (line.empty() || line[i++] != '$')
                continue;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                ++i;
            if (i > 1 && line.compare(i, 3, " = ") == 0)
                printed.push_back(line.substr(i + 3));
        }
    }
    return printed;
}

} // namespace devtest

// References for tests against QEMU: gdb-multiarch driving a QEMU of its own, and QEMU's own execution log of
// a program it runs alone. Both QEMUs are started as the probe library starts its own (machine, CPU and
// devices), the program given with -kernel.
#pragma once

#include "free_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace devtest {

inline bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// gdb-multiarch against a QEMU of its own, started with the probe library's machine and options (CPU stopped,
// no display) and the program given with -kernel: gdb connects, runs the commands and kills the target. Returns
// gdb's standard output lines; a run whose lines do not satisfy done (a port taken meanwhile, a stub slow to
// come up) is tried again, five times at most.
inline std::vector<std::string> RunGdbOnQemu(const std::string& elf, const std::string& commands,
                                             const std::function<bool(const std::vector<std::string>&)>& done)
{
    std::vector<std::string> lines;
    char dir[] = "/tmp/tavrin-gdb-XXXXXX";
    if (!mkdtemp(dir))
        return lines;
    const std::string script = std::string(dir) + "/commands.gdb";
    for (int attempt = 0; attempt < 5 && (attempt == 0 || !done(lines)); ++attempt) {
        lines.clear();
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
        {
            std::ofstream f(script);
            f << "set pagination off\nset confirm off\n";
            f << "python\nimport time\nfor i in range(100):\n    try:\n        gdb.execute('target remote 127.0.0.1:"
              << port << "', to_string=True)\n        break\n    except gdb.error:\n        time.sleep(0.05)\nend\n";
            f << commands;
            f << "kill\n";
        }
        FILE* p = popen(("gdb-multiarch -batch -nx -x " + script + " " + elf + " 2>/dev/null").c_str(), "r");
        char buf[1024];
        while (p && fgets(buf, sizeof buf, p))
            lines.emplace_back(buf);
        if (p)
            pclose(p);
        kill(qemu, SIGKILL);
        waitpid(qemu, nullptr, 0);
        std::remove(script.c_str());
    }
    rmdir(dir);
    return lines;
}

// QEMU's own log of every instruction the program executes from reset (one per block with -singlestep),
// under the instruction counting the probe library uses: the PCs in order, entries that were entered but
// not run dropped ("Stopped execution of TB chain", or rewound to their start for an I/O access). Reads the log while QEMU runs and ends QEMU once
// enough(pcs, final) holds, final being the number of entries that can no longer be dropped (called after
// each entry, so it should look at the newest ones only), or after timeoutMs (an empty result).
inline std::vector<uint32_t> QemuSinglestepPcs(const std::string& elf,
                                               const std::function<bool(const std::vector<uint32_t>&, size_t)>& enough,
                                               int timeoutMs = 120000)
{
    std::vector<uint32_t> pcs;
    char dir[] = "/tmp/tavrin-exec-XXXXXX";
    if (!mkdtemp(dir))
        return pcs;
    const std::string logPath = std::string(dir) + "/exec.log";
    pid_t qemu = fork();
    if (qemu == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-display", "none", "-monitor", "none",
               "-nodefaults", "-nic", "none", "-serial", "null", "-icount", "shift=0,sleep=off", "-singlestep", "-d",
               "exec,nochain", "-D", logPath.c_str(), "-kernel", elf.c_str(), nullptr);
        _exit(127);
    }
    FILE* f = nullptr;
    std::string partial;
    char buf[1 << 16];
    bool done = false;
    for (int waited = 0; !done && waited < timeoutMs;) {
        if (!f)
            f = std::fopen(logPath.c_str(), "r");
        size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
        if (n == 0) {
            if (f)
                std::clearerr(f);
            if (waitpid(qemu, nullptr, WNOHANG) == qemu) {
                qemu = -1;
                break;
            }
            usleep(10000);
            waited += 10;
            continue;
        }
        partial.append(buf, n);
        size_t pos = 0, nl;
        while (!done && (nl = partial.find('\n', pos)) != std::string::npos) {
            const std::string line = partial.substr(pos, nl - pos);
            pos = nl + 1;
            unsigned long long host = 0;
            unsigned base = 0, pc = 0;
            if (std::sscanf(line.c_str(), "Trace %*d: 0x%llx [%x/%x/", &host, &base, &pc) == 3)
                pcs.push_back(pc);
            else if (line.rfind("Stopped execution of TB chain", 0) == 0 && !pcs.empty())
                pcs.pop_back();
            // An I/O access rewinds its one-instruction block to its start: it runs again in a block of its own.
            else if (std::sscanf(line.c_str(), "cpu_io_recompile: rewound execution of TB to %x", &pc) == 1 &&
                     !pcs.empty() && pcs.back() == pc)
                pcs.pop_back();
            else
                continue;
            // A line is final once the next one is in: the last entry may still be stopped.
            done = pcs.size() > 1 && enough(pcs, pcs.size() - 1);
        }
        partial.erase(0, pos);
    }
    if (f)
        std::fclose(f);
    if (qemu > 0) {
        kill(qemu, SIGKILL);
        waitpid(qemu, nullptr, 0);
    }
    std::remove(logPath.c_str());
    rmdir(dir);
    if (!done)
        pcs.clear();
    else
        pcs.pop_back();
    return pcs;
}

} // namespace devtest

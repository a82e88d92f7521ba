// QEMU's own execution log of a program it runs alone, as a reference of the trace tests; QEMU is started as
// the probe library starts its own (machine, CPU and devices), the program given with -kernel.
#pragma once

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

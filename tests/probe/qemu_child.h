// The simulator that the probe library started for this process.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace probetest {

// The running qemu child process of this process; 0 when there is none.
inline pid_t QemuChild()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the fields after it do not.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("qemu") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (state != "Z" && parent == long(::getpid())) {
            found = pid_t(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace probetest

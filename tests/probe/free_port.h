// A local TCP port that was free a moment ago, for a GDB stub started by hand. Someone else may take it
// meanwhile: a stub that cannot bind it exits, and a client connecting then would reach the other
// process's server. ListensOn tells which process holds the port.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace probetest {

inline int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether process pid has a socket listening on the local IPv4 TCP port.
inline bool ListensOn(pid_t pid, int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    std::string inode;
    while (inode.empty() && std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
        f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
        const size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            inode = node;
    }
    if (inode.empty())
        return false;
    const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir)
        return false;
    const std::string wanted = "socket:[" + inode + "]";
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = dirPath + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && wanted == std::string(target, size_t(n))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Waits until the server process pid listens on port; false when it exited (the port was taken) or the
// time ran out.
inline bool WaitUntilListening(pid_t pid, int port, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (ListensOn(pid, port))
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace probetest

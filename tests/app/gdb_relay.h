#pragma once
// A TCP relay on the loopback from a port of its own to a GDB server's port, for one connection: the app tests
// put it between Tavrin and a QEMU they started, to drop the connection when they like (Close), part way
// through a download, or to hold a reply back as a slow server would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace apptest {

class CGdbRelay
{
public:
    ~CGdbRelay() { Close(); }
    CGdbRelay() = default;
    CGdbRelay(const CGdbRelay&) = delete;
    CGdbRelay& operator=(const CGdbRelay&) = delete;

    // The relay's port. With cutAfter 0 or more, both ends are closed once the client has sent that many bytes
    // from its first memory write packet ("$M", "$X") on: a connection lost during a download.
    int Start(int targetPort, int cutAfter = -1)
    {
        m_Listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_Listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Stop = false;
        m_Cut = false;
        m_Thread = std::thread([this, targetPort, cutAfter] { Run(targetPort, cutAfter); });
        return ntohs(a.sin_port);
    }
    void Close()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Listen >= 0)
            ::close(m_Listen);
        m_Listen = -1;
    }
    // Whether the relay closed the connection at its limit.
    bool WasCut() const { return m_Cut; }
    // The server's answer to the next register or memory read ("$g", "$p", "$m") is held back ms milliseconds,
    // the connection open all the while, as a server on a busy host answers.
    void HoldNextReadReply(int ms)
    {
        m_HoldAny = false;
        m_HoldMs = ms;
    }
    // Whatever the server sends next is held back ms milliseconds (a stop reply, an answer), the connection open.
    void HoldNextReply(int ms)
    {
        m_HoldAny = true;
        m_HoldMs = ms;
    }
    // Replies held back so far.
    int HeldReplies() const { return m_Held; }

private:
    void Run(int targetPort, int cutAfter)
    {
        int client = -1;
        while (!m_Stop && client < 0) {
            pollfd p{m_Listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                client = ::accept(m_Listen, nullptr, nullptr);
        }
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(targetPort));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        long counted = -1; // bytes since the first memory write; -1 before it
        char last = 0;
        char lastFromClient = 0;
        bool holdReply = false; // a read went to the server while a hold was asked for
        char buffer[4096];
        while (!m_Stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                if (i == 0 && m_HoldMs > 0)
                    for (ssize_t k = 0; k < n && !holdReply; ++k) {
                        holdReply = lastFromClient == '$' && (buffer[k] == 'g' || buffer[k] == 'p' || buffer[k] == 'm');
                        lastFromClient = buffer[k];
                    }
                if (i == 1 && (holdReply || (m_HoldAny && m_HoldMs > 0))) {
                    const auto until =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_HoldMs.exchange(0));
                    while (!m_Stop && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    holdReply = false;
                    ++m_Held;
                }
                if (i == 0 && cutAfter >= 0) {
                    if (counted >= 0)
                        counted += long(n);
                    for (ssize_t k = 0; k < n && counted < 0; ++k) {
                        if (last == '$' && (buffer[k] == 'M' || buffer[k] == 'X'))
                            counted = long(n - k + 1); // from the '$' on
                        last = buffer[k];
                    }
                    if (counted >= cutAfter) {
                        n -= ssize_t(counted - cutAfter);
                        closed = m_Cut = true;
                    }
                }
                if (n > 0 && ::write(p[1 - i].fd, buffer, size_t(n)) != n)
                    closed = true;
            }
            if (closed)
                break;
        }
        // Both ends closed without a detach: QEMU stays halted.
        ::close(client);
        ::close(server);
    }

    int m_Listen = -1;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Cut{false};
    std::atomic<int> m_HoldMs{0};
    std::atomic<bool> m_HoldAny{false};
    std::atomic<int> m_Held{0};
};

} // namespace apptest

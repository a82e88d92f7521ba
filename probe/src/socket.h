// A stream socket (TCP on 127.0.0.1 or a named host, or a UNIX socket) with time-outs on every wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantle {

using Clock = std::chrono::steady_clock;

// Milliseconds left until a deadline, never negative.
int MsLeft(Clock::time_point deadline);

class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd)
        : fd_(fd)
    {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket ConnectTcp(const std::string& host, int port, int timeoutMs, std::string& error);
    static Socket ConnectUnix(const std::string& path, int timeoutMs, std::string& error);

    Socket(Socket&& o) noexcept
        : fd_(o.fd_)
    {
        o.fd_ = -1;
    }
    Socket& operator=(Socket&& o) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close();
    // Half-close both directions so a reader blocked in another thread wakes up.
    void Shutdown();

    // Writes everything before the deadline; false on error, time-out or a closed peer.
    bool SendAll(const char* data, size_t n, int timeoutMs, std::string& error);
    // Reads what is available, waiting up to timeoutMs: >0 bytes, 0 time-out, -1 closed or error.
    long Receive(char* buffer, size_t size, int timeoutMs, std::string& error);

private:
    int fd_ = -1;
};

} // namespace vantle

/*
 * Opens stream connections over TCP or UNIX sockets and moves bytes through them with bounded
 * waits. Both connect functions create a descriptor, pass it to StartConnect, which makes it
 * non-blocking, and wrap it in a Socket on success. It stays non-blocking afterwards, and SendAll
 * and Receive rely on that: they try the call first and poll only when the kernel reports EAGAIN.
 * Failures come back as a return value plus a text in error.
 */
#include "socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle {

// The clamp to 0 matters because poll takes a negative time-out as "wait forever". Fractions are
// cut off, so 0.9 ms left counts as 0.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

Socket::~Socket() { Close(); }

Socket& Socket::operator=(Socket&& o) noexcept
{
    // Without this check a self-move would close the descriptor and lose it.
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void Socket::Shutdown()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

static bool WaitConnected(int fd, int timeoutMs, std::string& error)
{
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        error = "connection timed out";
        return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    // Writable only means the attempt has ended; SO_ERROR tells how, for instance ECONNREFUSED
    // when nobody listens.
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) < 0 || soError) {
        error = std::strerror(r < 0 ? errno : soError);
        return false;
    }
    return true;
}

static bool StartConnect(int fd, const sockaddr* addr, socklen_t len, int timeoutMs, std::string& error)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, addr, len) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EAGAIN) {
        error = std::strerror(errno);
        return false;
    }
    return WaitConnected(fd, timeoutMs, error);
}

Socket Socket::ConnectTcp(const std::string& host, int port, int timeoutMs, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = std::string("cannot resolve host \"") + host + "\": " + ::gai_strerror(rc);
        return {};
    }
    // The clock starts after name resolution, and all addresses share this deadline: if the first
    // uses 2000 of 3000 ms, the second gets about 1000.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Remains the answer when no address gets as far as a connect attempt.
    error = "no address";
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        if (StartConnect(fd, ai->ai_addr, ai->ai_addrlen, MsLeft(deadline), error)) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(list);
            return Socket(fd);
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return {};
}

Socket Socket::ConnectUnix(const std::string& path, int timeoutMs, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, since the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long";
        return {};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return {};
    }
    if (!StartConnect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, timeoutMs, error)) {
        ::close(fd);
        return {};
    }
    return Socket(fd);
}

bool Socket::SendAll(const char* data, size_t n, int timeoutMs, std::string& error)
{
    // Fixed once, so partial sends do not restart the time-out. With n of 0 the loop is skipped
    // and the result is true, even on a closed socket.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        if (fd_ < 0) {
            error = "connection closed";
            return false;
        }
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which would
        // end the process by default.
        ssize_t w = ::send(fd_, data, n, MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int r = ::poll(&p, 1, MsLeft(deadline));
            if (r == 0) {
                error = "send timed out";
                return false;
            }
            continue;
        }
        error = w == 0 ? "connection closed" : std::strerror(errno);
        return false;
    }
    return true;
}

long Socket::Receive(char* buffer, size_t size, int timeoutMs, std::string& error)
{
    if (fd_ < 0) {
        error = "connection closed";
        return -1;
    }
    for (;;) {
        // Tried before any wait, so a timeoutMs of 0 still fetches what has already arrived. size
        // must be above 0: a zero-length recv returns 0, which reads here as a closed peer.
        ssize_t r = ::recv(fd_, buffer, size, 0);
        if (r > 0)
            return r;
        if (r == 0) {
            error = "connection closed by the peer";
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = std::strerror(errno);
            return -1;
        }
        if (timeoutMs <= 0)
            return 0;
        pollfd p{fd_, POLLIN, 0};
        int pr = ::poll(&p, 1, timeoutMs);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            return 0;
        timeoutMs = 0; // readable now; one more recv
        ssize_t r2 = ::recv(fd_, buffer, size, 0);
        if (r2 > 0)
            return r2;
        if (r2 == 0) {
            error = "connection closed by the peer";
            return -1;
        }
        // Readiness can be gone again by the time of the recv; the caller then sees an ordinary
        // time-out and may call again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        error = std::strerror(errno);
        return -1;
    }
}

} // namespace vantle

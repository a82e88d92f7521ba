/*
 * Runs qemu-system-arm as a child process, with its GDB and QMP sockets in a private directory,
 * and exchanges JSON lines with its monitor. Start builds the command line, forks and polls until
 * the three socket files exist, while two threads read the child's output; Stop ends the process,
 * joins the threads and removes the directory, in that order. On the monitor side ReadLine alone
 * splits the received bytes into lines, so that a shutdown event is noticed whichever method reads
 * it. Answers are matched to commands by order only, so one exchange has to finish before the next
 * begins. JSON is searched as text, not parsed.
 */
#include "qemu.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "framing.h"
#include "log.h"

namespace vantle {

// A non-empty VANTLE_QEMU is final: if it names nothing executable the result is empty, and PATH
// is not tried.
std::string QemuProcess::FindProgram()
{
    if (const char* env = std::getenv("VANTLE_QEMU"); env && *env)
        return ::access(env, X_OK) == 0 ? env : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    // The <= lets an empty last entry take its turn: "/a:" gives "/a" at 0 and an empty name at 3,
    // the size of the text. Empty entries are skipped, not taken as the current directory.
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(pos, end - pos);
        if (!dir.empty()) {
            std::string candidate = dir + "/qemu-system-arm";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        pos = end + 1;
    }
    return "";
}

QemuProcess::~QemuProcess() { Stop(); }

// Tries TMPDIR, then /tmp; empty when neither works, with errno left for Start's message. mkdtemp
// opens the directory to its owner only, which keeps other users from the sockets in it.
static std::string MakePrivateDir()
{
    std::vector<std::string> bases;
    if (const char* t = std::getenv("TMPDIR"); t && *t)
        bases.push_back(t);
    bases.push_back("/tmp");
    // With the longest base let through, 60 characters, the socket path is 60 + 14
    // ("/vantle-XXXXXX") + 10 ("/qmp2.sock") = 84, below the 108 bytes Linux has for it.
    for (auto& base : bases) {
        // UNIX socket paths are short; a long TMPDIR falls back to /tmp.
        if (base.size() > 60)
            continue;
        std::string templ = base + "/vantle-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
        // terminating zero.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data()))
            return buf.data();
    }
    return "";
}

// Ends an earlier emulator first, so one object runs one process at a time. True means that the
// three socket files exist; connecting is left to the caller. A failure before the fork leaves
// dir_ set, and the next Stop, called by Start or by the destructor, removes the directory.
bool QemuProcess::Start(const std::string& machine, int timeoutMs, std::string& error)
{
    Stop();
    std::string program = FindProgram();
    if (program.empty()) {
        error = "qemu-system-arm was not found (install QEMU or set VANTLE_QEMU)";
        return false;
    }
    dir_ = MakePrivateDir();
    if (dir_.empty()) {
        error = std::string("cannot create a private directory: ") + std::strerror(errno);
        return false;
    }
    gdbPath_ = dir_ + "/gdb.sock";
    qmpPath_ = dir_ + "/qmp.sock";
    qmp2Path_ = dir_ + "/qmp2.sock";
    // -S holds the guest's CPU until a debugger lets it run, and wait=off keeps QEMU from blocking
    // until someone connects. With the serial port on stdio, the child's standard output is the
    // guest's text, while its standard error carries QEMU's own messages; ReadOutput tells them
    // apart by its own flag.
    std::vector<std::string> args = {
        program,
        "-machine",
        machine,
        "-S",
        "-display",
        "none",
        "-monitor",
        "none",
        "-nodefaults",
        "-nic",
        "none",
        "-serial",
        "stdio",
        "-chardev",
        "socket,id=vantlegdb,path=" + gdbPath_ + ",server=on,wait=off",
        "-gdb",
        "chardev:vantlegdb",
        // Semihosting calls reach the debugger as GDB File-I/O requests.
        "-semihosting-config",
        "enable=on,target=gdb",
        "-qmp",
        "unix:" + qmpPath_ + ",server=on,wait=off",
        "-qmp",
        "unix:" + qmp2Path_ + ",server=on,wait=off",
    };
    // Instruction counting: the guest's time follows the instructions it executed, so that runs, traces and
    // interrupts are the same on a loaded and on an idle machine. VANTLE_ICOUNT=off runs on the host's clock.
    if (const char* icount = std::getenv("VANTLE_ICOUNT"); !icount || std::strcmp(icount, "off") != 0) {
        // shift=0 makes one instruction last 2^0 = 1 ns of guest time. With sleep=off an idle
        // guest's clock jumps to its next timer instead of waiting in real time.
        args.emplace_back("-icount");
        args.emplace_back("shift=0,sleep=off");
    }
    // The pointers lead into the strings of args, which must not change from here to exec. The
    // array is built before the fork because the child must not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string line;
    for (auto& a : args)
        line += (line.empty() ? "" : " ") + a;
    log::Diag("starting " + line);

    // Close-on-exec keeps the pipe ends from any other program this process starts; a write end
    // held elsewhere would keep ReadOutput from seeing the end of the output. The copies dup2
    // makes on 1 and 2 do not inherit the flag and so survive exec.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before the fork for the child to compare with: the death signal covers only a parent
    // that dies after prctl, so a parent already gone by then shows as a changed getppid. Linux
    // ties the signal to the thread that forked, so the thread calling Start has to outlive the
    // emulator.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (devnull >= 0)
            ::close(devnull);
        return false;
    }
    // Its own process group keeps a Ctrl-C typed at the debugger's terminal from reaching the
    // emulator. When exec fails the child exits with 127, which the loop below meets as "QEMU
    // ended at start".
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec. The emulator dies with the debugger.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
#ifdef SYS_close_range
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
#endif
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (devnull >= 0)
        ::close(devnull);
    pid_ = pid;
    // Reset before the threads start, because ReadOutput sets these from its own thread.
    lastOutput_.clear();
    endedBySignal_ = false;
    messagesRead_ = false;
    // Each thread takes over the read end of its pipe and closes it when done.
    outputThread_ = std::thread([this, fd = out[0]] { ReadOutput(fd, false); });
    messageThread_ = std::thread([this, fd = err[0]] { ReadOutput(fd, true); });

    // Wait for the sockets.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct stat st
        {};
        if (::stat(gdbPath_.c_str(), &st) == 0 && ::stat(qmpPath_.c_str(), &st) == 0 &&
            ::stat(qmp2Path_.c_str(), &st) == 0)
            return true;
        if (!Alive()) {
            // The process has ended, so the readers come to the end of their pipes. Joining them
            // first makes sure that QEMU's last message is in lastOutput_ and that nobody is still
            // writing it.
            if (outputThread_.joinable())
                outputThread_.join();
            if (messageThread_.joinable())
                messageThread_.join();
            error = "QEMU ended at start";
            if (!lastOutput_.empty())
                error += ": " + lastOutput_;
            Stop();
            return false;
        }
        if (MsLeft(deadline) == 0) {
            error = "QEMU did not start in time";
            Stop();
            return false;
        }
        ::usleep(5000);
    }
}

// Body of both reader threads: cuts the stream into lines until the pipe ends. A last line without
// a newline is passed on too.
void QemuProcess::ReadOutput(int fd, bool own)
{
    auto line = [this, own](const std::string& text) {
        if (!own) {
            log::Debug("qemu: " + log::Printable(text, 1024));
            return;
        }
        // Each line replaces the one before, so the last one remains for Start's error text.
        lastOutput_ = text;
        // "qemu-system-arm: terminating on signal 15 from pid 123 (kill)"
        if (text.find("terminating on signal") != std::string::npos)
            endedBySignal_ = true;
        log::Diag("qemu: " + log::Printable(text, 1024));
    };
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // Text without a newline is passed on in pieces of 1024 so that pending stays bounded:
        // 2500 such bytes give two pieces and leave 452 waiting. A newline is erased with its
        // line; a forced cut has none to drop.
        while ((nl = pending.find('\n')) != std::string::npos || pending.size() > 1024) {
            size_t cut = nl == std::string::npos ? 1024 : nl;
            std::string text = pending.substr(0, cut);
            pending.erase(0, nl == std::string::npos ? cut : cut + 1);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            line(text);
        }
    }
    if (!pending.empty())
        line(pending);
    ::close(fd);
    // Set last, after the remaining text is handled: WaitEnded takes it to mean that lastOutput_
    // and endedBySignal_ are final.
    if (own)
        messagesRead_ = true;
}

// Also reaps the child once it has ended. pid_ then becomes -1, so that no later signal goes to
// another process that was given the same number.
bool QemuProcess::Alive()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    // ECHILD means there is no such child left to wait for; its status is then unknown and not
    // logged. Other failures count as alive, and the next call asks again.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        if (r == pid_)
            log::Diag(WIFEXITED(status) ? "QEMU exited with status " + std::to_string(WEXITSTATUS(status))
                                        : "QEMU ended by signal " + std::to_string(WTERMSIG(status)));
        pid_ = -1;
        return false;
    }
    return true;
}

// Only waits, and sends no signal: false leaves the process and its threads as they were. True
// means that the process is gone and its messages have been read.
bool QemuProcess::WaitEnded(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Its messages end with the process (nothing else holds the pipe), so they end within moments of it.
    while (Alive() || (messageThread_.joinable() && !messagesRead_)) {
        if (MsLeft(deadline) == 0)
            return false;
        ::usleep(2000);
    }
    return true;
}

// Can be called again at no cost: each part is skipped when there is nothing to end, join or
// remove.
void QemuProcess::Stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Gives QEMU 200 x 5 ms, about a second, to leave after SIGTERM. Alive sets pid_ to -1
        // when it has, so a pid_ still positive afterwards calls for SIGKILL.
        for (int i = 0; i < 200 && Alive(); ++i)
            ::usleep(5000);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Only after the process has ended: the readers return at the end of their pipes, and a join
    // before that would block.
    if (outputThread_.joinable())
        outputThread_.join();
    if (messageThread_.joinable())
        messageThread_.join();
    if (!dir_.empty()) {
        // rmdir removes only an empty directory, so a new file placed there needs its name in this
        // list. memory.bin is what ReadMemory uses in its scratch directory.
        for (const char* name : {"/gdb.sock", "/qmp.sock", "/qmp2.sock", "/memory.bin"})
            ::unlink((dir_ + name).c_str());
        ::rmdir(dir_.c_str());
        dir_.clear();
    }
}

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Takes one line out of buffer_, reading more as needed; bytes after it stay for the next call.
// Each failure closes the socket, because an answer that came late would otherwise be taken for
// that of the next command.
bool QmpClient::ReadLine(std::string& line, int timeoutMs, std::string& error)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // Kept whoever reads it: a command's answer may come after the event.
            hostShutdown_ = hostShutdown_ || IsHostShutdownEvent(line);
            return true;
        }
        // Reached only while no full line is buffered, so this bounds a single unfinished line at
        // about 1 MiB.
        if (buffer_.size() > (1 << 20)) {
            error = "QMP answer too long";
            socket_.Close();
            return false;
        }
        char buf[4096];
        long n = socket_.Receive(buf, sizeof buf, MsLeft(deadline), error);
        if (n < 0) {
            socket_.Close();
            return false;
        }
        buffer_.append(buf, static_cast<size_t>(n));
        // Text that ends no line counts for no more than silence.
        if (MsLeft(deadline) == 0 && buffer_.find('\n') == std::string::npos) {
            error = "QMP monitor timed out";
            socket_.Close();
            return false;
        }
    }
}

// Clears what an earlier connection left, then reads the greeting before sending anything. QMP
// takes no other command until qmp_capabilities has been answered.
bool QmpClient::Connect(const std::string& path, int timeoutMs, std::string& error)
{
    timeoutMs_ = timeoutMs;
    buffer_.clear();
    hostShutdown_ = false;
    socket_ = Socket::ConnectUnix(path, timeoutMs, error);
    if (!socket_.IsOpen())
        return false;
    std::string greeting;
    if (!ReadLine(greeting, timeoutMs, error))
        return false;
    if (greeting.find("\"QMP\"") == std::string::npos) {
        error = "not a QMP monitor";
        socket_.Close();
        return false;
    }
    std::string reply;
    return Execute("{\"execute\":\"qmp_capabilities\"}", reply, error);
}

// Sends one command and reads on to its answer, which stays in reply as the whole line. An error
// answer returns false but keeps the connection, since the exchange is complete; a time-out closes
// it.
bool QmpClient::Execute(const std::string& command, std::string& reply, std::string& error)
{
    if (!socket_.IsOpen()) {
        error = "QMP monitor not connected";
        return false;
    }
    log::Packet("qmp -> " + command);
    std::string line = command + "\n";
    if (!socket_.SendAll(line.data(), line.size(), timeoutMs_, error)) {
        socket_.Close();
        return false;
    }
    // The answer gets the whole time-out again, counted from the end of sending. Events read on
    // the way share this one deadline.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        if (!ReadLine(reply, MsLeft(deadline), error))
            return false;
        if (reply.find("\"return\"") != std::string::npos) {
            log::Packet("qmp <- " + log::Printable(reply));
            return true;
        }
        if (reply.find("\"error\"") != std::string::npos) {
            log::Packet("qmp <- " + log::Printable(reply));
            size_t d = reply.find("\"desc\"");
            // Cut from the key on, without decoding: {"error": {"class": "GenericError", "desc":
            // "x"}} gives QMP: "desc": "x"}}.
            error = "QMP: " + (d == std::string::npos ? reply : reply.substr(d));
            return false;
        }
        // Events are not answers, and a flood of them is no reason to wait longer.
        if (MsLeft(deadline) == 0) {
            error = "QMP monitor timed out";
            socket_.Close();
            return false;
        }
    }
}

// Returns at once if the event was already seen, also by an earlier command. Otherwise it reads
// and drops lines, so no answer may be outstanding. When it returns false the connection is
// closed, as ReadLine leaves it after a failure.
bool QmpClient::EndedByHost(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line, error;
    // QEMU announces the shutdown before its last words on the GDB socket, and closes both as it exits.
    while (!hostShutdown_ && socket_.IsOpen() && ReadLine(line, MsLeft(deadline), error)) {}
    return hostShutdown_;
}

// True only for a shutdown that the guest did not cause itself. Values are compared as they stand
// in the text, so the event name keeps its quotes and false has none.
bool IsHostShutdownEvent(const std::string& line)
{
    // {"timestamp": {...}, "event": "SHUTDOWN", "data": {"guest": false, "reason": "host-signal"}}
    const auto valueAfter = [&line](const char* key) {
        size_t i = line.find(key);
        if (i == std::string::npos)
            return std::string();
        i += std::strlen(key);
        while (i < line.size() && (line[i] == ' ' || line[i] == ':'))
            ++i;
        size_t end = i;
        while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ' ')
            ++end;
        return line.substr(i, end - i);
    };
    return valueAfter("\"event\"") == "\"SHUTDOWN\"" && valueAfter("\"guest\"") == "false";
}

// Has QEMU save the memory, as CPU 0 addresses it, to a file in scratchDir, then reads that file;
// both processes must be able to use the directory. An old file is removed first, so that its
// bytes cannot pass for new ones. On failure data may be partly filled.
bool QmpClient::ReadMemory(uint32_t addr, uint32_t n, uint8_t* data, const std::string& scratchDir, std::string& error)
{
    std::string file = scratchDir + "/memory.bin";
    ::unlink(file.c_str());
    std::string reply;
    if (!Execute("{\"execute\":\"memsave\",\"arguments\":{\"val\":" + std::to_string(addr) +
                     ",\"size\":" + std::to_string(n) + ",\"filename\":" + JsonQuote(file) + ",\"cpu-index\":0}}",
                 reply, error))
        return false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "QMP memory read gave no data";
        return false;
    }
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, data + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    ::unlink(file.c_str());
    if (got != n) {
        error = "QMP memory read was short";
        return false;
    }
    return true;
}

} // namespace vantle

namespace vantle {

// Sends the commands in one go instead of waiting for each answer. outputs[i] belongs to
// commands[i], and a failed command still takes its place, so later ones do not shift. If the
// connection fails midway, outputs is shorter than commands.
bool QmpClient::HumanCommands(const std::vector<std::string>& commands, std::vector<std::string>& outputs,
                              std::string& error)
{
    outputs.clear();
    if (!socket_.IsOpen()) {
        error = "QMP monitor not connected";
        return false;
    }
    std::string all;
    for (const std::string& c : commands)
        all += "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":" + JsonQuote(c) + "}}\n";
    if (log::PacketsEnabled())
        log::Packet("qmp -> " + log::Printable(all));
    if (!socket_.SendAll(all.data(), all.size(), timeoutMs_, error)) {
        socket_.Close();
        return false;
    }
    // Every answer is read, also after a failed one, so that the next call reads its own answers.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    bool ok = true;
    std::string reply;
    while (outputs.size() < commands.size()) {
        if (!ReadLine(reply, MsLeft(deadline), error))
            return false;
        const bool answer = reply.find("\"return\"") != std::string::npos;
        if (!answer && reply.find("\"error\"") == std::string::npos)
            continue; // an event
        if (log::PacketsEnabled())
            log::Packet("qmp <- " + log::Printable(reply));
        outputs.emplace_back();
        // An answer whose return value is not a string, such as {"return": {}}, also counts as
        // failed. Only the first failure's text is kept.
        if (!answer || !JsonReturnText(reply, outputs.back())) {
            if (ok)
                error = "QMP: unexpected answer " + log::Printable(reply, 120);
            ok = false;
        }
    }
    return ok;
}

// Decodes the string after "return". False when the value is not a string or the line ends before
// the closing quote; text may then hold a part of it.
bool JsonReturnText(const std::string& reply, std::string& text)
{
    text.clear();
    size_t i = reply.find("\"return\"");
    if (i == std::string::npos)
        return false;
    i += 8;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == ':'))
        ++i;
    if (i >= reply.size() || reply[i] != '"')
        return false;
    for (++i; i < reply.size(); ++i) {
        char c = reply[i];
        if (c == '"')
            return true;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (++i >= reply.size())
            return false;
        switch (reply[i]) {
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'u': {
            unsigned v = 0;
            for (int k = 0; k < 4; ++k) {
                int d = ++i < reply.size() ? HexDigit(reply[i]) : -1;
                if (d < 0)
                    return false;
                v = v << 4 | static_cast<unsigned>(d);
            }
            // The monitor's texts are ASCII; anything else is kept as a placeholder.
            text.push_back(v < 0x80 ? static_cast<char>(v) : '?');
            break;
        }
        default: text.push_back(reply[i]); break;
        }
    }
    return false;
}

// Reads the monitor's memory dump into data, strictly: the lines must follow on from addr without
// gap or overlap and add up to exactly n bytes. n has to be a multiple of unit: with n 6 and unit
// 4, a second word is refused because 4 + 4 > 6. On failure data may be partly filled.
bool ParseXpBytes(const std::string& output, uint32_t addr, uint32_t n, uint8_t* data, std::string& error,
                  uint32_t unit)
{
    if (unit != 1 && unit != 4) {
        error = "unsupported unit";
        return false;
    }
    const size_t digits = 2 * unit;
    uint32_t got = 0;
    size_t pos = 0;
    auto unexpected = [&](const std::string& line) {
        error = "unexpected monitor output \"" + log::Printable(line, 80) + "\"";
        return false;
    };
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        size_t i = 0;
        // Compared in 64 bits, so the sum does not wrap: after 4 bytes from 0xfffffffc the next
        // line has to say 0x100000000. Sixteen hex digits are the most that fit.
        uint64_t at = 0;
        while (i < line.size() && HexDigit(line[i]) >= 0 && i < 16)
            at = at << 4 | static_cast<uint64_t>(HexDigit(line[i++]));
        if (i == 0 || i >= line.size() || line[i] != ':' || at != uint64_t(addr) + got)
            return unexpected(line);
        ++i;
        if (line.find("Cannot access memory", i) != std::string::npos) {
            error = "memory at 0x" + ToHexNumber(at) + " cannot be read";
            return false;
        }
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i >= line.size())
                break;
            uint64_t value = 0;
            // A value needs exactly 2 * unit digits, then a space or the end of the line. The test
            // against n comes before the bytes are stored and keeps the writes inside data.
            if (line.compare(i, 2, "0x") != 0 || i + 2 + digits > line.size() || got + unit > n ||
                (i + 2 + digits < line.size() && line[i + 2 + digits] != ' '))
                return unexpected(line);
            for (size_t k = 0; k < digits; ++k) {
                const int d = HexDigit(line[i + 2 + k]);
                if (d < 0)
                    return unexpected(line);
                value = value << 4 | static_cast<uint64_t>(d);
            }
            // Lowest byte first, as a little-endian guest has them in memory: 0x12345678 is stored
            // as 78 56 34 12.
            for (uint32_t k = 0; k < unit; ++k)
                data[got++] = static_cast<uint8_t>(value >> (8 * k));
            i += 2 + digits;
        }
    }
    if (got != n) {
        error = "the monitor showed " + std::to_string(got) + " of " + std::to_string(n) + " bytes";
        return false;
    }
    return true;
}

} // namespace vantle

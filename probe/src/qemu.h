// The built-in simulated targets: qemu-system-arm started for one session, with its GDB stub and a QMP
// monitor on UNIX sockets in a private directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "socket.h"

namespace vantle {

class QemuProcess
{
public:
    QemuProcess() = default;
    ~QemuProcess();
    QemuProcess(const QemuProcess&) = delete;
    QemuProcess& operator=(const QemuProcess&) = delete;

    // Starts the machine with the CPU stopped; waits until both sockets accept connections.
    bool Start(const std::string& machine, int timeoutMs, std::string& error);
    void Stop();
    bool Running() const { return pid_ > 0; }
    // False once the process has ended (reaps it).
    bool Alive();
    // Waits until the process has ended and its messages are all read; false when it still runs at timeoutMs.
    bool WaitEnded(int timeoutMs);
    // Whether QEMU said it was terminating on a signal (its message comes before its exit reply).
    bool EndedBySignal() const { return endedBySignal_.load(); }

    const std::string& GdbSocket() const { return gdbPath_; }
    const std::string& QmpSocket() const { return qmpPath_; }
    // A second monitor, for the sampling thread (a monitor serves one client at a time).
    const std::string& SamplerQmpSocket() const { return qmp2Path_; }
    const std::string& Dir() const { return dir_; }

    // The emulator program: $VANTLE_QEMU, else qemu-system-arm from PATH; empty when not found.
    static std::string FindProgram();

private:
    // The program's serial output (stdout) is the target's and goes to the log; QEMU's own messages (stderr)
    // go to the diagnosis output, the last of them kept for a failed start.
    void ReadOutput(int fd, bool own);

    pid_t pid_ = -1;
    std::string dir_, gdbPath_, qmpPath_, qmp2Path_;
    std::thread outputThread_;
    std::thread messageThread_;
    std::string lastOutput_;
    std::atomic<bool> endedBySignal_{false}, messagesRead_{false};
};

// QMP client for the few commands the library needs.
class QmpClient
{
public:
    bool Connect(const std::string& path, int timeoutMs, std::string& error);
    void Close() { socket_.Close(); }
    bool IsOpen() const { return socket_.IsOpen(); }
    // Runs one command (a JSON object text); reply is the whole answer line.
    bool Execute(const std::string& command, std::string& reply, std::string& error);
    // Reads guest memory through the monitor without stopping the CPU.
    bool ReadMemory(uint32_t addr, uint32_t n, uint8_t* data, const std::string& scratchDir, std::string& error);
    // Runs human monitor commands, all sent before the first answer is read; outputs gets their texts.
    bool HumanCommands(const std::vector<std::string>& commands, std::vector<std::string>& outputs, std::string& error);
    // Whether QEMU announced a shutdown that the guest did not ask for (a signal, a quit command): reads what
    // the monitor still sends until it closes, for at most timeoutMs.
    bool EndedByHost(int timeoutMs);

private:
    bool ReadLine(std::string& line, int timeoutMs, std::string& error);
    Socket socket_;
    std::string buffer_;
    int timeoutMs_ = 3000;
    bool hostShutdown_ = false;
};

std::string JsonQuote(const std::string& text);
// A monitor line that is QEMU's SHUTDOWN event with "guest": false.
bool IsHostShutdownEvent(const std::string& line);
// The text of a QMP answer's "return" string, unescaped; false when the answer has none.
bool JsonReturnText(const std::string& reply, std::string& text);
// The bytes of the monitor's "xp /<count>x<b|w> <addr>" output (unit 1 or 4 bytes, words little-endian):
// false (with the reason) unless every byte of the n was shown, at its address.
bool ParseXpBytes(const std::string& output, uint32_t addr, uint32_t n, uint8_t* data, std::string& error,
                  uint32_t unit = 1);

} // namespace vantle

// Probe library against QEMU running the demo firmware, with gdb-multiarch doing the same work on the same
// QEMU as the reference: memory read throughput, instruction steps per second, halt latency. The library's
// instruction step is a step and a PC read (what a debugger needs to show where it stopped); gdb's "stepi"
// also reads all registers and analyses the frame (some forty packets), so beside it gdb sends the same two
// packets as the library through "maint packet". Rounds alternate between the library and gdb; figures
// give min, median and max of the rounds.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../tests/probe/free_port.h"
#include "bench.h"
#include "vantle.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr uint32_t kRam = 0x20000000;
// Exactly 1 MiB, so that the throughput in MiB/s is simply one divided by the seconds of a read.
constexpr uint32_t kReadSize = 1 << 20;
constexpr int kSteps = 500;
constexpr int kHalts = 20;

using probetest::FreePort;

// Starts a program found through PATH and returns its pid, or -1 when a pipe or the fork fails.
// toChild and fromChild go together: give both to get the parent's pipe ends, which the caller
// then closes, or neither to tie the child's input and output to /dev/null. Its error output is
// dropped either way. A failed exec ends the child with 127, so a positive pid does not prove that
// the program runs. The caller must wait for the child.
pid_t Spawn(const std::vector<std::string>& args, int* toChild = nullptr, int* fromChild = nullptr)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (toChild && (::pipe(in) != 0 || ::pipe(out) != 0))
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(toChild ? in[0] : null, 0);
        ::dup2(toChild ? out[1] : null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which stay alive in the child until exec
        // replaces it.
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (toChild) {
        ::close(in[0]);
        ::close(out[1]);
        *toChild = in[1];
        *fromChild = out[0];
    }
    return pid;
}

// gdb-multiarch driven through its machine interface, so that each command's end is seen exactly.
class Gdb
{
public:
    // Waits for the first prompt, so that no command is sent before gdb has loaded the ELF file.
    // If gdb cannot be executed, its end of the pipe closes and Until returns false at once.
    bool Start(const std::string& elf)
    {
        pid_ = Spawn({"gdb-multiarch", "-nx", "-q", "--interpreter=mi2", elf}, &in_, &out_);
        return pid_ > 0 && Until("(gdb)", 10000);
    }
    // Also cleans up on GdbRun's early returns. The kill follows the exit command directly, so
    // that waitpid cannot hang on a gdb that is still busy with a command.
    ~Gdb()
    {
        if (pid_ > 0) {
            Send("-gdb-exit");
            ::close(in_);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ::close(out_);
        }
    }
    // Only writes the command. The caller follows it with an Until for the record that ends it,
    // otherwise a leftover "^done" would satisfy the wait of a later command.
    void Send(const std::string& command)
    {
        std::string line = command + "\n";
        if (::write(in_, line.data(), line.size()) < 0)
            std::perror("gdb");
    }
    // Reads output until a line starts with prefix.
    bool Until(const std::string& prefix, int timeoutMs)
    {
        // One deadline for the whole call: lines that do not match do not extend it.
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl;
            // Only complete lines are examined. A partial line stays in the buffer until its rest
            // arrives, and lines after a match stay there for the next call.
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                // An error record ends any wait, whatever the prefix, so that a rejected command
                // fails at once instead of running into its timeout.
                if (line.rfind("^error", 0) == 0) {
                    std::fprintf(stderr, "gdb: %s\n", line.c_str());
                    return false;
                }
                if (line.rfind(prefix, 0) == 0)
                    return true;
            }
            int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the remaining time
            // decides whether to give up.
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buf[65536];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // End of file means that gdb has exited, so no further line can come.
            if (n <= 0)
                return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// One round's results for one side. packetStepsPerSecond is filled by GdbRun alone and stays 0 for
// the library.
struct Figures
{
    double readMiBs = 0, stepsPerSecond = 0, packetStepsPerSecond = 0, haltMs = 0;
};

// Figures of several rounds.
struct Rounds
{
    // The four vectors grow together, so index i is the same successful round in each of them;
    // main's ratios rely on this.
    std::vector<double> readMiBs, stepsPerSecond, packetStepsPerSecond, haltMs;
    void Add(const Figures& f)
    {
        readMiBs.push_back(f.readMiBs);
        stepsPerSecond.push_back(f.stepsPerSecond);
        packetStepsPerSecond.push_back(f.packetStepsPerSecond);
        haltMs.push_back(f.haltMs);
    }
};

// Makes one round of the library's measurements in a session of its own. Once ok turns false the
// remaining loops are skipped, and f then holds figures that mean nothing: the caller may use it
// only when the result is true.
bool LibraryRun(const std::string& address, Figures& f)
{
    if (VANTLEARM_Open() || VANTLEARM_SelectIP(address.c_str(), 0) != 0)
        return false;
    // QEMU may still be starting.
    bool connected = false;
    // Up to 100 attempts with 50 ms between them, so about five seconds of waiting before giving
    // up.
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = VANTLEARM_Connect() == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected) {
        std::fprintf(stderr, "bench_probe: cannot connect to QEMU at %s\n", address.c_str());
        return false;
    }
    bool ok = true;
    std::vector<uint8_t> buffer(kReadSize);
    double best = 1e9;
    for (int i = 0; i < 3 && ok; ++i) {
        auto t0 = Clock::now();
        // A short read counts as a failure, since the throughput assumes the full size.
        ok = VANTLEARM_ReadMemEx(kRam, kReadSize, buffer.data(), 0) == static_cast<int>(kReadSize);
        // The fastest of three reads counts, which keeps a single disturbance out of the figure. A
        // best of 0.05 s becomes 20 MiB/s.
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    f.readMiBs = 1.0 / best;

    // A step as a debugger makes it: step, then read the PC.
    uint32_t pc = static_cast<uint32_t>(VANTLEARM_FindReg("pc"));
    auto t0 = Clock::now();
    for (int i = 0; i < kSteps && ok; ++i) {
        ok = VANTLEARM_Step() == 0;
        bench::DoNotOptimize(VANTLEARM_ReadReg(pc));
    }
    f.stepsPerSecond = kSteps / Seconds(t0, Clock::now());

    double total = 0;
    for (int i = 0; i < kHalts && ok; ++i) {
        VANTLEARM_GoEx(0, 1);
        // The core runs for a moment before each halt. The resume and this pause lie outside the
        // timed span, which covers the halt call alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto h0 = Clock::now();
        ok = VANTLEARM_Halt() == 0;
        total += Seconds(h0, Clock::now());
    }
    // Mean over the halts, in milliseconds: 0.04 s in total over 20 halts gives 2 ms.
    f.haltMs = total / kHalts * 1000;
    // The session ends before the round's gdb run, which connects to the same QEMU.
    VANTLEARM_Close();
    if (!ok)
        std::fprintf(stderr, "bench_probe: a library call failed\n");
    return ok;
}

// The simulated device the library starts itself (its own QEMU, several reads in flight).
double SimulatedReadMiBs()
{
    char answer[256];
    // The order matters: the device is chosen before the connection is made. If one of these calls
    // fails, the chain stops and the figure is reported as 0.
    if (VANTLEARM_Open() || VANTLEARM_SelectUSB(0) != 0 ||
        VANTLEARM_ExecCommand("device=QEMU-MPS2-AN385", answer, sizeof answer) != 0 || VANTLEARM_Connect() != 0)
        return 0;
    std::vector<uint8_t> buffer(kReadSize);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        if (VANTLEARM_ReadMemEx(kRam, kReadSize, buffer.data(), 0) != static_cast<int>(kReadSize))
            best = 1e9;
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    VANTLEARM_Close();
    return 1.0 / best;
}

// Takes the same measurements as LibraryRun, in the same order, on the target at address. It
// returns false at the first wait that fails, and f may then be only partly filled.
bool GdbRun(const std::string& elf, const std::string& address, Figures& f)
{
    Gdb gdb;
    if (!gdb.Start(elf))
        return false;
    // Asynchronous execution: gdb reads the interrupt command while the target runs.
    gdb.Send("-gdb-set mi-async on");
    if (!gdb.Until("^done", 5000))
        return false;
    gdb.Send("-target-select remote " + address);
    if (!gdb.Until("^connected", 10000))
        return false;
    // The pid in the name keeps two benchmarks running at once from writing to the same file.
    std::string dump = "/tmp/tavrin_bench_probe_" + std::to_string(::getpid()) + ".bin";
    char command[256];
    // The end address is exclusive, so 0x20000000 to 0x20100000 is the library's 1 MiB. gdb's time
    // includes writing the file.
    std::snprintf(command, sizeof command, "-interpreter-exec console \"dump binary memory %s 0x%x 0x%x\"",
                  dump.c_str(), kRam, kRam + kReadSize);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        gdb.Send(command);
        if (!gdb.Until("^done", 60000))
            return false;
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    ::unlink(dump.c_str());
    f.readMiBs = 1.0 / best;

    auto t0 = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
        gdb.Send("-exec-step-instruction");
        // The command is first answered with "^running"; only "*stopped" tells that the step is
        // over.
        if (!gdb.Until("*stopped", 10000))
            return false;
    }
    f.stepsPerSecond = kSteps / Seconds(t0, Clock::now());

    // The library's two packets: a step, then register 15 (the PC).
    t0 = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
        gdb.Send("-interpreter-exec console \"maint packet s\"");
        if (!gdb.Until("^done", 10000))
            return false;
        gdb.Send("-interpreter-exec console \"maint packet pf\"");
        if (!gdb.Until("^done", 10000))
            return false;
    }
    // Each pass is one step made of two packets, so this rate compares directly with the library's
    // step and PC read.
    f.packetStepsPerSecond = kSteps / Seconds(t0, Clock::now());
    // gdb's own idea of the registers is stale after the raw steps.
    gdb.Send("-interpreter-exec console \"flushregs\"");
    if (!gdb.Until("^done", 10000))
        return false;

    double total = 0;
    for (int i = 0; i < kHalts; ++i) {
        gdb.Send("-exec-continue");
        // Waiting for the running record makes the pause below start with a target that really
        // runs.
        if (!gdb.Until("*running", 10000))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto h0 = Clock::now();
        gdb.Send("-exec-interrupt");
        // The interrupt is acknowledged before the target has stopped, so the latency is measured
        // up to the stop record.
        if (!gdb.Until("*stopped", 10000))
            return false;
        total += Seconds(h0, Clock::now());
    }
    f.haltMs = total / kHalts * 1000;
    gdb.Send("-target-detach");
    // The result is ignored, because the figures are complete by now.
    gdb.Until("^done", 5000);
    return true;
}

} // namespace

// One QEMU serves all rounds, and in each the library and then gdb connect to it in turn. A
// failing library run makes the benchmark fail, while a failing gdb only costs the comparison: the
// library's figures are still printed and the exit code is 0.
int main()
{
    std::string elf = std::string(TAVRIN_BINARY_DIR) + "/firmware/demo.elf";
    // Checked here because Spawn discards QEMU's error output, so a missing file would otherwise
    // show only as a failed connection.
    if (::access(elf.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "bench_probe: %s missing (build tavrin_firmware)\n", elf.c_str());
        return 1;
    }
    int port = FreePort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    pid_t qemu = Spawn({"qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor", "none",
                        "-nodefaults", "-gdb", "tcp:" + address, "-kernel", elf});
    // This catches a failed fork only. If QEMU is not installed, LibraryRun reports it by failing
    // to connect.
    if (qemu <= 0) {
        std::fprintf(stderr, "bench_probe: cannot start qemu-system-arm\n");
        return 1;
    }

    constexpr int kRounds = 5;
    Rounds lib, ref;
    bool libOk = true, gdbOk = true;
    for (int round = 0; round < kRounds && libOk; ++round) {
        Figures f;
        libOk = LibraryRun(address, f);
        if (libOk)
            lib.Add(f);
        Figures g;
        // After its first failure gdb is left out of the later rounds, while the library's rounds
        // go on.
        if (libOk && gdbOk && (gdbOk = GdbRun(elf, address, g)))
            ref.Add(g);
    }
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    if (!libOk) {
        std::fprintf(stderr, "bench_probe: library run failed\n");
        return 1;
    }
    bench::ReportSpread("probe_read_1MiB_throughput", lib.readMiBs, "MiB/s");
    bench::ReportSpread("probe_step_and_pc_read_rate", lib.stepsPerSecond, "steps/s");
    bench::ReportSpread("probe_halt_latency", lib.haltMs, "ms");
    // Measured after the shared QEMU was killed, so that the two do not compete for the processor.
    bench::Report("probe_read_1MiB_throughput_simulated_device", SimulatedReadMiBs(), "MiB/s");
    // With a failed round ref holds fewer than kRounds entries, so the ratios below must not be
    // reached.
    if (!gdbOk) {
        std::fprintf(stderr, "bench_probe: gdb-multiarch reference failed\n");
        return 0;
    }
    std::vector<double> read, step, packets, halt;
    for (int i = 0; i < kRounds; ++i) {
        read.push_back(lib.readMiBs[i] / ref.readMiBs[i]);
        step.push_back(lib.stepsPerSecond[i] / ref.stepsPerSecond[i]);
        packets.push_back(lib.stepsPerSecond[i] / ref.packetStepsPerSecond[i]);
        // A lower latency is better, so this ratio is turned round: 10 ms for gdb against 2 ms for
        // the library gives 5, and above 1 favours the library as in the other ratios.
        halt.push_back(ref.haltMs[i] / lib.haltMs[i]);
    }
    bench::ReportSpread("gdb_read_1MiB_throughput", ref.readMiBs, "MiB/s");
    bench::ReportSpread("gdb_stepi_rate", ref.stepsPerSecond, "steps/s");
    bench::ReportSpread("gdb_step_and_pc_read_packets_rate", ref.packetStepsPerSecond, "steps/s");
    bench::ReportSpread("gdb_halt_latency", ref.haltMs, "ms");
    bench::ReportSpread("probe_vs_gdb_read_speedup", read, "x");
    bench::ReportSpread("probe_step_and_pc_read_vs_gdb_same_packets_speedup", packets, "x");
    bench::ReportSpread("probe_step_and_pc_read_vs_gdb_stepi_speedup", step, "x");
    bench::ReportSpread("probe_vs_gdb_halt_speedup", halt, "x");
    return 0;
}

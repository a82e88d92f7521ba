// gdb-multiarch kept running for a whole benchmark and doing its share of each round when asked, so that the two
// sides alternate round by round (a change of the machine's load falls on both alike) and gdb keeps the state a
// user's session has (symbols read, target halted where the last round left it). Its script defines a Python
// function round_(arg) whose body prints figures with figure(name, value); Round(arg) sends arg on gdb's standard
// input and collects the figures of that round.
#pragma once

#include "bench.h"
#include "free_port.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A QEMU of the machine for gdb on elf: halted at reset, instructions counted as the probe library's QEMU counts
// them, its GDB stub on a local port (set in *port); its pid, or -1 (the reason on stderr).
inline pid_t StartGdbQemu(const std::string& elf, const std::string& machine, int* port)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Another process may take the free port before QEMU binds it: QEMU then exits and we try another.
        *port = probetest::FreePort();
        const std::string tcp = "tcp:127.0.0.1:" + std::to_string(*port);
        const pid_t qemu = SpawnProcess({"qemu-system-arm", "-machine", machine, "-S", "-display", "none", "-monitor",
                                         "none", "-nodefaults", "-nic", "none", "-serial", "null", "-icount",
                                         "shift=0,sleep=off", "-gdb", tcp, "-kernel", elf});
        if (qemu >= 0 && probetest::WaitUntilListening(qemu, *port))
            return qemu;
        if (qemu >= 0) {
            ::kill(qemu, SIGKILL);
            ::waitpid(qemu, nullptr, 0);
        }
    }
    std::fprintf(stderr, "gdb's QEMU did not start\n");
    return -1;
}

class CGdbRounds
{
public:
    CGdbRounds() = default;
    CGdbRounds(const CGdbRounds&) = delete;
    CGdbRounds& operator=(const CGdbRounds&) = delete;
    ~CGdbRounds() { Stop(); }

    // gdb on elf: with a QEMU of the demo's machine of its own (halted at reset, instructions counted as the probe
    // library's QEMU counts them) when withQemu, then the setup commands, then rounds of roundBody (Python lines,
    // indented by four, the argument as arg). False, with the reason on stderr, when gdb or QEMU did not start.
    bool Start(const std::string& elf, const std::string& setup, const std::string& roundBody, bool withQemu,
               const std::string& machine = "mps2-an385")
    {
        std::string target;
        if (withQemu) {
            int port = 0;
            m_Qemu = StartGdbQemu(elf, machine, &port);
            if (m_Qemu < 0)
                return false;
            target = "target remote 127.0.0.1:" + std::to_string(port) + "\n";
        }
        m_Script = "/tmp/tavrin_bench_rounds_" + std::to_string(::getpid()) + "_" + std::to_string(++Serial()) + ".gdb";
        {
            std::ofstream f(m_Script);
            f << "set pagination off\nset confirm off\nset width 0\n"
              << target << setup << "\npython\nimport sys, time\n"
              << "def figure(name, value):\n    gdb.write('FIGURE %s %.9g\\n' % (name, value))\n"
              << "def round_(arg):\n"
              << roundBody << "\n    pass\n"
              << "gdb.write('READY\\n')\ngdb.flush()\n"
              << "while True:\n    line = sys.stdin.readline()\n    if not line:\n        break\n"
              << "    try:\n        round_(line.strip())\n    except Exception as e:\n"
              << "        gdb.write('ROUNDERROR %s\\n' % e)\n"
              << "    gdb.write('ROUNDEND\\n')\n    gdb.flush()\nend\n"
              << (withQemu ? "kill\n" : "");
        }
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        m_Gdb = SpawnProcess({"gdb-multiarch", "-nx", "-q", "-batch", "-x", m_Script, elf}, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        m_In = ::fdopen(in[1], "w");
        m_Out = ::fdopen(out[0], "r");
        if (m_Gdb <= 0 || !m_In || !m_Out)
            return false;
        // Its start-up (symbols, connection, set-up commands) is over before Start returns: it would otherwise
        // take the CPU from the first round measured beside it.
        char line[1024];
        while (std::fgets(line, sizeof line, m_Out))
            if (std::strncmp(line, "READY", 5) == 0)
                return true;
        std::fprintf(stderr, "gdb ended before its set-up was done\n");
        Close();
        return false;
    }

    // One round: the figures gdb printed, empty when it could not do the round (the reason on stderr).
    std::map<std::string, double> Round(const std::string& arg = "go")
    {
        std::map<std::string, double> figures;
        if (!m_In || !m_Out)
            return figures;
        std::fprintf(m_In, "%s\n", arg.c_str());
        std::fflush(m_In);
        char line[1024];
        while (std::fgets(line, sizeof line, m_Out)) {
            const std::string text(line);
            if (text.rfind("ROUNDEND", 0) == 0)
                return figures;
            if (text.rfind("ROUNDERROR", 0) == 0) {
                std::fprintf(stderr, "gdb: %s", line);
                continue;
            }
            char name[256];
            double value = 0;
            if (std::sscanf(line, "FIGURE %255s %lf", name, &value) == 2)
                figures[name] = value;
        }
        std::fprintf(stderr, "gdb ended before its round was done\n");
        Close();
        return {};
    }

    void Stop()
    {
        Close();
        if (m_Gdb > 0) {
            ::waitpid(m_Gdb, nullptr, 0);
            m_Gdb = -1;
        }
        if (m_Qemu > 0) {
            ::kill(m_Qemu, SIGKILL);
            ::waitpid(m_Qemu, nullptr, 0);
            m_Qemu = -1;
        }
        if (!m_Script.empty())
            ::unlink(m_Script.c_str());
        m_Script.clear();
    }

private:
    static int& Serial()
    {
        static int serial = 0;
        return serial;
    }
    // gdb's standard input closed ends its loop; it then leaves on its own.
    void Close()
    {
        if (m_In)
            std::fclose(m_In);
        m_In = nullptr;
        if (m_Out) {
            char line[1024];
            while (std::fgets(line, sizeof line, m_Out)) {}
            std::fclose(m_Out);
        }
        m_Out = nullptr;
    }

    pid_t m_Qemu = -1;
    pid_t m_Gdb = -1;
    FILE* m_In = nullptr;
    FILE* m_Out = nullptr;
    std::string m_Script;
};

} // namespace bench

#pragma once
// Minimal benchmark harness: time a piece of work and print "name value unit". Figures of several runs
// print the median as the value, followed by the minimum, the maximum and the number of runs. Whole
// processes (ours and a reference tool's) are run alike, with the same limits, and measured from outside:
// wall time from before the fork to the reaped exit, peak resident memory from the kernel's accounting.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline void Report(const char* name, double value, const char* unit)
{
    std::printf("%s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// Min, median and max of a figure's runs; the median of an even count is the mean of the middle two.
struct Spread
{
    double min = 0, median = 0, max = 0;
    size_t runs = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    s.runs = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

inline void ReportSpread(const std::string& name, const std::vector<double>& values, const char* unit)
{
    if (values.empty())
        return;
    const Spread s = SpreadOf(values);
    std::printf("%s %.4g %s min %.4g max %.4g runs %zu\n", name.c_str(), s.median, unit, s.min, s.max, s.runs);
    std::fflush(stdout);
}

// Each round's ratio of two figures taken in the same round (a[i] / b[i]); rounds without both (a side that gave
// no figure, marked by a value of 0 or below) are left out.
inline std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > 0 && b[i] > 0)
            r.push_back(a[i] / b[i]);
    return r;
}

// The ratios of the rounds: their median, minimum and maximum as ReportSpread prints them, then on a line of its
// own ("<name>_rounds") each round's ratio in the order of the rounds, and on another ("<name>_worst_round") the
// largest ratio and its round (counted from 1).
inline void ReportRatios(const std::string& name, const std::vector<double>& ratios, const char* unit = "x")
{
    if (ratios.empty())
        return;
    ReportSpread(name, ratios, unit);
    std::printf("%s_rounds", name.c_str());
    for (double r : ratios)
        std::printf(" %.3g", r);
    std::printf(" %s\n", unit);
    const auto worst = std::max_element(ratios.begin(), ratios.end());
    std::printf("%s_worst_round %.3g %s round %d\n", name.c_str(), *worst, unit, int(worst - ratios.begin()) + 1);
    std::fflush(stdout);
}

// Runs fn(iterations) until at least minSeconds have passed; returns seconds per iteration.
inline double TimePerIteration(const std::function<void(long)>& fn, double minSeconds = 0.2)
{
    using clock = std::chrono::steady_clock;
    long n = 1;
    for (;;) {
        auto t0 = clock::now();
        fn(n);
        double s = std::chrono::duration<double>(clock::now() - t0).count();
        if (s >= minSeconds || n > (1L << 40))
            return s / double(n);
        n = s < minSeconds / 100 ? n * 10 : static_cast<long>(double(n) * minSeconds * 1.2 / s) + 1;
    }
}

// Keeps the optimiser from dropping a result.
template <class T>
inline void DoNotOptimize(const T& v)
{
    asm volatile("" : : "g"(&v) : "memory");
}

// What a measured process may use. cpus: how many of the CPUs this process may run on (the first ones
// of its set), 0 for all of them. noHugePages: transparent huge pages unavailable to the process and its
// children (PR_SET_THP_DISABLE, kept across exec), as on systems that have them switched off.
struct Limits
{
    int cpus = 0;
    bool noHugePages = false;
};

inline std::string LimitsLabel(const Limits& l)
{
    return (l.cpus ? std::to_string(l.cpus) + "cpu" : std::string("allcpu")) + (l.noHugePages ? "_nothp" : "_thp");
}

// Number of CPUs this process may run on.
inline int AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// In a forked child before its exec: applies the limits.
inline void ApplyLimits(const Limits& l)
{
    if (l.noHugePages)
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    if (l.cpus > 0) {
        cpu_set_t set, keep;
        CPU_ZERO(&set);
        CPU_ZERO(&keep);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            int taken = 0;
            for (int c = 0; c < CPU_SETSIZE && taken < l.cpus; ++c)
                if (CPU_ISSET(c, &set)) {
                    CPU_SET(c, &keep);
                    ++taken;
                }
            sched_setaffinity(0, sizeof keep, &keep);
        }
    }
}

struct ProcessResult
{
    bool ok = false; // exited with status 0
    double seconds = 0;
    long peakKb = 0;
    long outBytes = 0, outLines = 0; // of its standard output
    std::string out;                 // its standard output when kept
};

// Runs argv as a whole process under the limits; standard error goes to /dev/null, standard output
// through a pipe that this process drains (its bytes and lines counted, kept when keepOut). The time
// runs from before the fork until the child is reaped.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const Limits& limits, bool keepOut = false)
{
    ProcessResult r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return r;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    // Without limits that change the whole memory map, the child borrows ours until its exec: a fork would
    // copy our page tables into the child's time and leave every page we write next to fault once on copy.
    const pid_t pid = limits.noHugePages ? ::fork() : ::vfork();
    if (pid == 0) {
        ApplyLimits(limits);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(null, 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return r;
    }
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        r.outBytes += n;
        for (ssize_t i = 0; i < n; ++i)
            r.outLines += buffer[i] == '\n';
        if (keepOut)
            r.out.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    const bool reaped = ::wait4(pid, &status, 0, &usage) == pid;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKb = usage.ru_maxrss;
    r.ok = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Starts argv (looked up in PATH) with the given descriptors as its standard input, output and error (-1: /dev/null)
// and no other descriptor of ours; its pid, or -1. Spawned, not forked: a fork write-protects every page of ours
// until the child's exec, and each page written next then faults once, which a benchmark round after it would pay.
inline pid_t SpawnProcess(const std::vector<std::string>& argv, int in = -1, int out = -1, int err = -1)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int fds[3] = {in, out, err};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The program's own executable, for running one of its parts as a whole process.
inline std::string SelfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The items of a comma-separated option value.
inline std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        if (comma > from)
            out.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return out;
}

// The load average over the last minute, -1 when it cannot be read.
inline double LoadAverage()
{
    double load = -1;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

inline bool FileExists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

} // namespace bench

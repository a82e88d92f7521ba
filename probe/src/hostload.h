// How much of a wait the host kept tasks from a CPU. A busy host (a build beside the debugger) delays the
// server's answers as much as this library's own reading of them; a reply time-out counts only the time the
// host gave, so that a late answer under load is waited for while a server that has stopped answering on a
// host with CPU to spare is still given up after its time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "socket.h"

namespace vantle {

// What a wait takes the host's load to be: measured, or fixed (tests of slow servers, through
// VANTLE_HOST_LOAD=idle|starved).
enum class HostLoadMode
{
    Measured,
    Idle,    // never starved: every time-out is kept to the letter
    Starved, // always starved: every wait runs to its longest
};

HostLoadMode HostLoadModeFromEnvironment();

// The host's starved time: a running total of the time during which tasks that could run waited for a CPU.
// From the kernel's CPU pressure ("some" of /proc/pressure/cpu); where the kernel has none, from the count of
// runnable tasks against the CPUs online (/proc/stat), sampled at each look.
class HostLoad
{
public:
    static HostLoad& Get();
    // Microseconds from an arbitrary origin; looked up at most every few milliseconds.
    uint64_t StarvedUs();

private:
    std::mutex mutex_;
    bool pressure_ = true; // the kernel's pressure file is there (until a read fails)
    bool sampled_ = false;
    Clock::time_point last_{};
    uint64_t total_ = 0;
};

// The "total" of the "some" line of the kernel's CPU pressure text, in microseconds.
std::optional<uint64_t> ParseCpuPressureTotal(std::string_view text);
// The "procs_running" count of /proc/stat.
std::optional<unsigned> ParseProcsRunning(std::string_view text);

// A wait for a server's answer. It goes in slices of up to 100 ms, and is over once the slices in which the
// host was not starved add up to its time-out: a slice counts as starved when tasks waited for a CPU during a
// tenth of it or more, or when this thread came back from its wait late. However busy the host, the wait ends
// after ten times its time-out (no more than a minute beyond it), so that a server that has stopped
// answering is still given up.
class ReplyWait
{
public:
    ReplyWait(int timeoutMs, HostLoadMode mode);
    ~ReplyWait();
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    // Milliseconds to wait before looking again: at least 1 while the wait goes on, 0 once it is over.
    int NextMs();
    bool Over() { return NextMs() == 0; }
    // Ends the wait with its answer: a late one is noted in the diagnosis log.
    void Answered() { answered_ = true; }

private:
    using Us = std::chrono::microseconds;
    Us timeout_;
    Us longest_;
    HostLoadMode mode_;
    Clock::time_point start_;
    Us given_{0}; // the time of the slices in which the host was not starved
    Clock::time_point sliceStart_;
    uint64_t sliceStarvedAtStart_ = 0;
    bool sliceLate_ = false;
    Clock::time_point lastLook_;
    Us lastAsked_{0};
    bool over_ = false;
    bool answered_ = false;
};

} // namespace vantle

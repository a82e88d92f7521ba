#include "hostload.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "log.h"

namespace vantle {

namespace {
using namespace std::chrono;

// Looks at the host no more often than this: a wait starts with a look, and a stepping debugger starts many.
constexpr auto kLookInterval = milliseconds(10);
// Once a time-out has passed on the wall clock, the host is looked at again this often.
constexpr auto kSlice = milliseconds(100);
// A thread coming back from a wait this much later than asked is not yet taken for a starved one.
constexpr auto kLateSlack = milliseconds(5);
// A slice is starved when tasks waited for a CPU during this share of it (1/n) or more.
constexpr uint64_t kStarvedShare = 10;
// Slices shorter than this are not judged alone: the kernel's figures are looked up every few milliseconds.
constexpr auto kShortestSlice = milliseconds(20);
constexpr int kLongestFactor = 10;
constexpr auto kLongestBeyond = seconds(60);

// The start of a small /proc file; empty when it cannot be read.
std::string ReadSmallFile(const char* path, size_t max)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    text.resize(max);
    size_t got = 0;
    while (got < max) {
        const ssize_t n = ::read(fd, text.data() + got, max - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::optional<uint64_t> ParseNumber(std::string_view text)
{
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        v = v * 10 + uint64_t(text[i] - '0');
    }
    if (i == 0)
        return std::nullopt;
    return v;
}

// The line of text that starts with key, without the key.
std::optional<std::string_view> LineAfter(std::string_view text, std::string_view key)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.substr(0, key.size()) == key)
            return line.substr(key.size());
        pos = end + 1;
    }
    return std::nullopt;
}
} // namespace

HostLoadMode HostLoadModeFromEnvironment()
{
    const char* env = std::getenv("VANTLE_HOST_LOAD");
    if (env && std::strcmp(env, "idle") == 0)
        return HostLoadMode::Idle;
    if (env && std::strcmp(env, "starved") == 0)
        return HostLoadMode::Starved;
    return HostLoadMode::Measured;
}

std::optional<uint64_t> ParseCpuPressureTotal(std::string_view text)
{
    const auto line = LineAfter(text, "some ");
    if (!line)
        return std::nullopt;
    const size_t at = line->find("total=");
    if (at == std::string_view::npos)
        return std::nullopt;
    return ParseNumber(line->substr(at + 6));
}

std::optional<unsigned> ParseProcsRunning(std::string_view text)
{
    const auto line = LineAfter(text, "procs_running ");
    if (!line)
        return std::nullopt;
    const auto n = ParseNumber(*line);
    if (!n || *n > 1000000)
        return std::nullopt;
    return unsigned(*n);
}

HostLoad& HostLoad::Get()
{
    static HostLoad load;
    return load;
}

uint64_t HostLoad::StarvedUs()
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (sampled_ && now - last_ < kLookInterval)
        return total_;
    if (pressure_) {
        if (const auto total = ParseCpuPressureTotal(ReadSmallFile("/proc/pressure/cpu", 512))) {
            total_ = *total;
            last_ = now;
            sampled_ = true;
            return total_;
        }
        pressure_ = false;
        log::Diag("no CPU pressure from the kernel: a busy host is told by its count of runnable tasks");
    }
    // The count of runnable tasks (this thread among them) at this look stands for the time since the last.
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const auto running = ParseProcsRunning(ReadSmallFile("/proc/stat", 1 << 16));
    if (sampled_ && running && cpus > 0 && long(*running) > cpus)
        total_ += uint64_t(duration_cast<microseconds>(now - last_).count());
    last_ = now;
    sampled_ = true;
    return total_;
}

ReplyWait::ReplyWait(int timeoutMs, HostLoadMode mode)
    : timeout_(milliseconds(std::max(0, timeoutMs)))
    , mode_(mode)
    , start_(Clock::now())
{
    longest_ = timeout_ + std::min<Us>(timeout_ * (kLongestFactor - 1), kLongestBeyond);
    sliceStart_ = lastLook_ = start_;
    if (mode_ == HostLoadMode::Measured)
        sliceStarvedAtStart_ = HostLoad::Get().StarvedUs();
}

ReplyWait::~ReplyWait()
{
    if (answered_ && Clock::now() - start_ > timeout_)
        log::Diag("the GDB server answered " +
                  std::to_string(duration_cast<milliseconds>(Clock::now() - start_).count()) +
                  " ms after the request, later than its time-out, while the host was busy");
}

int ReplyWait::NextMs()
{
    if (over_)
        return 0;
    const auto now = Clock::now();
    sliceLate_ = sliceLate_ || duration_cast<Us>(now - lastLook_) - lastAsked_ > kLateSlack;
    lastLook_ = now;
    // A slice too short to tell goes on into the next look.
    const auto slice = duration_cast<Us>(now - sliceStart_);
    if (slice >= kShortestSlice || slice + given_ >= timeout_) {
        bool starved = mode_ == HostLoadMode::Starved;
        if (mode_ == HostLoadMode::Measured) {
            const uint64_t total = HostLoad::Get().StarvedUs();
            const uint64_t waited = total > sliceStarvedAtStart_ ? total - sliceStarvedAtStart_ : 0;
            starved = sliceLate_ || waited * kStarvedShare >= uint64_t(slice.count());
            sliceStarvedAtStart_ = total;
        }
        if (!starved)
            given_ += slice;
        sliceStart_ = now;
        sliceLate_ = false;
    }
    const auto wall = duration_cast<Us>(now - start_);
    if (given_ >= timeout_ || wall >= longest_) {
        over_ = true;
        lastAsked_ = Us(0);
        return 0;
    }
    const Us next = std::min({timeout_ - given_, longest_ - wall, Us(kSlice)});
    const int ms = int(std::max<int64_t>(1, (next.count() + 999) / 1000));
    lastAsked_ = milliseconds(ms);
    return ms;
}

} // namespace vantle

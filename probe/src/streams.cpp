#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framing.h"
#include "log.h"

namespace vantle {

// ---- instruction trace ----

TraceCapture::TraceCapture(size_t capacity)
    : log_(capacity)
{
    log_.SetNoteHandler([](const std::string& text) { log::Warn(text); });
}

TraceCapture::~TraceCapture() { Finish(); }

bool TraceCapture::Open(const std::string& path, std::string& error)
{
    path_ = path;
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // Opened before QEMU opens it for writing, so that QEMU's open does not wait.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        Finish();
        return false;
    }
    // A large pipe lets QEMU write on while the reader parses.
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TraceCapture::Wake()
{
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
}

void TraceCapture::Run()
{
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        uint64_t syncTarget;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
            syncTarget = syncRequested_;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (fds[1].revents & POLLIN) {
            char sink[64];
            while (::read(wake_[0], sink, sizeof sink) > 0) {}
        }
        // Everything available now; a writer that has closed (POLLHUP with nothing left) ends the capture.
        bool eof = false;
        size_t taken = 0;
        for (;;) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n > 0) {
                std::lock_guard lock(mutex_);
                log_.Feed(buffer.data(), static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
                if (taken >= (8u << 20))
                    break; // let waiting calls in now and then
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            eof = n == 0 && (fds[0].revents & POLLHUP);
            break;
        }
        std::lock_guard lock(mutex_);
        if (taken < (8u << 20) && syncTarget > syncDone_) {
            // Read dry after the request: everything the stopped target wrote is in.
            log_.Settle();
            syncDone_ = syncTarget;
            cv_.notify_all();
        }
        if (eof) {
            log_.Settle();
            ended_ = true;
            cv_.notify_all();
            break;
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
}

bool TraceCapture::Sync(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (ended_ || !thread_.joinable())
        return true;
    const uint64_t request = ++syncRequested_;
    lock.unlock();
    Wake();
    lock.lock();
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return syncDone_ >= request || ended_; });
}

void TraceCapture::Close(int timeoutMs)
{
    {
        std::unique_lock lock(mutex_);
        if (thread_.joinable() && !cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; }))
            log::Debug("Trace: QEMU did not close its log in time");
    }
    Finish();
}

void TraceCapture::Finish()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

// ---- high-speed sampling ----

int HssSampler::Start(const std::string& qmpPath, const VANTLE_HSS_MEM_BLOCK_DESC* blocks, int count, int periodUs,
                      int timeoutMs, std::string& error)
{
    Clear();
    if (!blocks || count <= 0) {
        error = "no memory blocks";
        return HSS_ERR_UNSPECIFIED;
    }
    if (count > kMaxBlocks) {
        error = std::to_string(count) + " memory blocks (at most " + std::to_string(kMaxBlocks) + ")";
        return HSS_ERR_TOO_MANY_BLOCKS;
    }
    blocks_.clear();
    commands_.clear();
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t addr = blocks[i].Addr, size = blocks[i].NumBytes;
        if (size == 0 || uint64_t(addr) + size > 0x100000000ull) {
            error = "memory block " + std::to_string(i) + " at 0x" + ToHexNumber(addr) + " of " + std::to_string(size) +
                    " bytes is empty or beyond the address space";
            return HSS_ERR_UNSPECIFIED;
        }
        bytes += size;
        blocks_.emplace_back(addr, size);
        commands_.push_back("xp /" + std::to_string(size) + "xb 0x" + ToHexNumber(addr));
    }
    if (bytes > kMaxRecordBytes) {
        error = std::to_string(bytes) + " bytes per sample (at most " + std::to_string(kMaxRecordBytes) + ")";
        return HSS_ERR_MEMORY;
    }
    if (!qmp_.Connect(qmpPath, timeoutMs, error))
        return HSS_ERR_UNSPECIFIED;
    // One reading up front: blocks that cannot be read are refused now, not in the middle of sampling.
    std::vector<uint8_t> probe(bytes);
    if (!Sample(probe.data(), error)) {
        qmp_.Close();
        return HSS_ERR_UNSPECIFIED;
    }
    std::lock_guard lock(mutex_);
    recordSize_ = static_cast<uint32_t>(4 + bytes);
    capacity_ = std::max<size_t>(16, kBufferBytes / recordSize_);
    ring_.assign(capacity_ * recordSize_, 0);
    first_ = records_ = 0;
    overflowNoted_ = false;
    periodUs_ = std::max(periodUs, 0);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

bool HssSampler::Sample(uint8_t* bytes, std::string& error)
{
    std::vector<std::string> outputs;
    if (!qmp_.HumanCommands(commands_, outputs, error))
        return false;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (!ParseXpBytes(outputs[i], blocks_[i].first, blocks_[i].second, bytes, error))
            return false;
        bytes += blocks_[i].second;
    }
    return true;
}

void HssSampler::Run()
{
    const auto start = Clock::now();
    auto due = start;
    std::vector<uint8_t> record(recordSize_);
    std::string error;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (cv_.wait_until(lock, due, [&] { return stop_; }))
                return;
        }
        const auto now = Clock::now();
        const uint32_t stamp =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
        std::memcpy(record.data(), &stamp, 4);
        if (!Sample(record.data() + 4, error)) {
            log::Warn("High-speed sampling stopped: " + error);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (records_ == capacity_) {
                // Nobody reads: the oldest sample gives way.
                first_ = (first_ + 1) % capacity_;
                --records_;
                if (!overflowNoted_)
                    log::Warn("High-speed sampling: samples were not read in time; the oldest are dropped");
                overflowNoted_ = true;
            }
            std::memcpy(ring_.data() + ((first_ + records_) % capacity_) * recordSize_, record.data(), recordSize_);
            ++records_;
        }
        // The next sample one period after this one was due; when reading took longer than that, at once.
        // Either way sample k is never taken before k periods have passed.
        due += std::chrono::microseconds(periodUs_);
        const auto after = Clock::now();
        if (due < after)
            due = after;
    }
}

void HssSampler::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    qmp_.Close();
}

void HssSampler::Clear()
{
    Stop();
    std::lock_guard lock(mutex_);
    recordSize_ = 0;
    ring_.clear();
    ring_.shrink_to_fit();
    first_ = records_ = capacity_ = 0;
}

uint32_t HssSampler::Read(void* buffer, uint32_t size)
{
    std::lock_guard lock(mutex_);
    if (recordSize_ == 0)
        return 0;
    const size_t n = std::min<size_t>(records_, size / recordSize_);
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t k = 0; k < n; ++k) {
        std::memcpy(out + k * recordSize_, ring_.data() + ((first_ + k) % capacity_) * recordSize_, recordSize_);
    }
    first_ = capacity_ ? (first_ + n) % capacity_ : 0;
    records_ -= n;
    return static_cast<uint32_t>(n * recordSize_);
}

} // namespace vantle

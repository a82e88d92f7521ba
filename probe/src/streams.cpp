/*
 * Collects two streams on background threads: the text of a growing log file, and periodic
 * readings of memory blocks over a QMP connection. TraceCapture runs from Open, which creates a
 * folder and file and starts the reader, through With and Sync to Close or the destructor, which
 * both end in Finish. HssSampler runs from Start through Read to Stop, with a ring of fixed-size
 * records between its thread and the callers. In each class one mutex guards the data shared with
 * the thread, while file and monitor reads happen outside it. Threads are joined before the
 * descriptors or connection they use are closed.
 */
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framing.h"
#include "log.h"

namespace vantle {

// ---- instruction trace ----

namespace {
constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kPunchStep = 4u << 20; // read bytes freed in steps of this size
constexpr size_t kTakeBeforeYield = 8u << 20;
constexpr int kQuietMs = 50; // no more log lines this long after the log was switched off: all are in
} // namespace

TraceCapture::TraceCapture(size_t capacity)
    : log_(capacity)
{
    log_.SetNoteHandler([](const std::string& text) { log::Warn(text); });
}

TraceCapture::~TraceCapture() { Finish(); }

bool TraceCapture::Open(const std::string& fallbackDir, int number, std::string& error)
{
    // Memory-backed when possible: QEMU writes a line at a time, and what was read is freed at once.
    for (const std::string& base : {std::string("/dev/shm"), fallbackDir}) {
        std::string templ = base + "/vantle-trace-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data())) {
            dir_ = buf.data();
            break;
        }
    }
    if (dir_.empty()) {
        error = std::string("cannot create a folder for the trace: ") + std::strerror(errno);
        return false;
    }
    path_ = dir_ + "/trace-" + std::to_string(number) + ".log";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The text is built before Finish, whose system calls may overwrite errno. Finish copes
        // with a half-made state: it closes only descriptors that are set and removes only paths
        // that are set.
        error = "cannot create " + path_ + ": " + std::strerror(errno);
        Finish();
        return false;
    }
    // Started last, because Run uses fd_ and wake_ without taking the lock.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TraceCapture::Wake()
{
    // The pipe is non-blocking, so this never stalls the caller. A write that fails because the
    // pipe is full loses nothing: unread bytes already wake the poll.
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
}

void TraceCapture::Run()
{
    std::vector<char> buffer(kReadChunk);
    uint64_t offset = 0, freed = 0;
    bool freeNoted = false;
    auto lastData = Clock::now();
    // While QEMU writes, the reader looks every millisecond; after 50 empty looks every 20 ms.
    int idleLooks = 50;
    for (;;) {
        uint64_t syncTarget;
        bool closing;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
            // Taken before the file is read. A request noted here was made before the read below,
            // so reaching the end of the file covers all that was written before that request; a
            // later request waits for the next round.
            syncTarget = syncRequested_;
            closing = closing_;
        }
        pollfd wake = {wake_[0], POLLIN, 0};
        if (::poll(&wake, 1, idleLooks < 50 ? 1 : 20) > 0) {
            char sink[64];
            while (::read(wake_[0], sink, sizeof sink) > 0) {}
        }
        // Everything QEMU has written by now.
        size_t taken = 0;
        bool atEnd = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n > 0) {
                std::lock_guard lock(mutex_);
                log_.Feed(buffer.data(), static_cast<size_t>(n));
                offset += static_cast<uint64_t>(n);
                taken += static_cast<size_t>(n);
                // Leaves atEnd false, so a round cut short here neither answers a Sync nor ends a
                // closing capture. With full chunks of 256 KiB this happens after 32 reads.
                if (taken >= kTakeBeforeYield)
                    break; // let waiting calls in now and then
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            atEnd = true;
            break;
        }
        if (taken)
            lastData = Clock::now();
        idleLooks = taken ? 0 : std::min(idleLooks + 1, 50);
        // What was read is freed: the file never holds more than what the reader is behind.
        if (offset - freed >= kPunchStep) {
            // Rounded down to whole steps: with offset at 9 MiB and freed at 0, the first 8 MiB
            // are released and the last one waits. KEEP_SIZE leaves the file size alone, which the
            // lag check below compares with offset.
            const uint64_t upTo = offset / kPunchStep * kPunchStep;
            if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(freed),
                            static_cast<off_t>(upTo - freed)) == 0 ||
                freeNoted) {
                // Once a failure has been logged, freed moves on whatever fallocate returns, so
                // the warning appears once and the next attempt comes a full step later.
                freed = upTo;
            } else {
                freeNoted = true;
                log::Warn("Trace: the file system of " + path_ + " cannot free what was read (" + std::strerror(errno) +
                          "); it grows while the trace runs");
            }
        }
        struct stat st
        {};
        if (::fstat(fd_, &st) == 0 && uint64_t(st.st_size) > offset + kMaxLag) {
            // QEMU ran away from the reader: the part in between is given up, not kept without bound.
            std::lock_guard lock(mutex_);
            log_.Gap("the reader fell " + std::to_string((uint64_t(st.st_size) - offset) >> 20) +
                     " MiB behind QEMU's log; that part of the trace is missing");
            // Reading resumes at the size just measured. The continue skips the sync and closing
            // checks, so they are decided only after another read has reached the end.
            offset = uint64_t(st.st_size);
            ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
            continue;
        }
        std::lock_guard lock(mutex_);
        // syncTarget is compared with syncDone_ so that a round without a new request does not
        // settle the execution in progress.
        if (atEnd && taken < kTakeBeforeYield && syncTarget > syncDone_) {
            // Read to the end after the request: everything the stopped target wrote is in.
            log_.Settle();
            syncDone_ = syncTarget;
            cv_.notify_all();
        }
        // The quiet time counts from the last data, not from the Close call: if data last came at
        // 100 ms, the reader goes on until at least 150 ms.
        if (closing && atEnd && Clock::now() - lastData >= std::chrono::milliseconds(kQuietMs)) {
            log_.Settle();
            break;
        }
    }
    std::lock_guard lock(mutex_);
    // Reached on every way out of the loop, so callers waiting in Sync or Close are released even
    // when stop_ ended it.
    ended_ = true;
    cv_.notify_all();
}

bool TraceCapture::Sync(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (ended_ || !thread_.joinable())
        return true;
    // Requests are numbered so that one round can answer several: if 3 and 4 are both pending, the
    // reader sets syncDone_ to 4 and both waits end.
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
        closing_ = true;
    }
    Wake();
    {
        std::unique_lock lock(mutex_);
        // A time-out here is only logged; Finish then stops the reader wherever it is. The
        // joinable test avoids waiting for a thread that was never started.
        if (thread_.joinable() && !cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; }))
            log::Debug("Trace: QEMU's log did not come to its end in time");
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
    // The join must come before the descriptors are closed, since the reader may still be polling
    // or reading them. The mutex is released by then, as the reader needs it to see stop_.
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    // The file goes first because rmdir removes only empty folders. Cleared paths and descriptors
    // of -1 make a second Finish, such as the destructor's after Close, do nothing.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    if (!dir_.empty()) {
        ::rmdir(dir_.c_str());
        dir_.clear();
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
        // Summed in 64 bits: 4 bytes at 0xFFFFFFFC end exactly at the limit and pass, while 8
        // bytes there are refused instead of wrapping round to 4.
        if (size == 0 || uint64_t(addr) + size > 0x100000000ull) {
            error = "memory block " + std::to_string(i) + " at 0x" + ToHexNumber(addr) + " of " + std::to_string(size) +
                    " bytes is empty or beyond the address space";
            return HSS_ERR_UNSPECIFIED;
        }
        bytes += size;
        // Aligned words are read as words: fewer texts to make and read, and a word the target writes at
        // once is never seen half old, half new.
        const uint32_t unit = (addr % 4 == 0 && size % 4 == 0) ? 4 : 1;
        blocks_.push_back({addr, size, unit});
        // For example, 16 bytes at 0x20000000 are asked for as /4xw, and 3 bytes at 0x20000001 as
        // /3xb.
        commands_.push_back("xp /" + std::to_string(size / unit) + (unit == 4 ? "xw 0x" : "xb 0x") + ToHexNumber(addr));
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
    // Whole records only: the largest record, 4 + 65536 = 65540 bytes, gives 127 slots in 8 MiB.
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
    // Relies on outputs holding one text per command, in the order of blocks_. The pointer
    // advances by each block's size, so the bytes are packed without gaps.
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (!ParseXpBytes(outputs[i], blocks_[i].addr, blocks_[i].size, bytes, error, blocks_[i].unit))
            return false;
        bytes += blocks_[i].size;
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
            // True only when stop_ is set, so Stop interrupts even a long period. The first due
            // time is the start itself, so sampling begins at once.
            if (cv_.wait_until(lock, due, [&] { return stop_; }))
                return;
        }
        const auto now = Clock::now();
        // Taken before the monitor is asked. 32 bits of microseconds wrap to 0 after about 71.6
        // minutes.
        const uint32_t stamp =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
        std::memcpy(record.data(), &stamp, 4);
        if (!Sample(record.data() + 4, error)) {
            log::Warn("High-speed sampling stopped: " + error);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // With 4 slots, all full and first_ at 1, first_ becomes 2 and records_ 3, so the new
            // record goes to slot (2 + 3) % 4 = 1, the one just given up.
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
        // Lost time is not made up with a burst: with a period of 1000 us and a reading that ends
        // at 2500, the next sample is due at 2500 and the one after it no earlier than 3500.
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
    // Must run before the lock is taken: Stop locks the same mutex and joins a thread that needs
    // it.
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
    // Only whole records leave the ring: with 20-byte records and room for 50 bytes, two are
    // copied, 40 is returned and the rest stay for the next call.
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

// The streams of simulated devices: instruction trace read from QEMU's execution log as QEMU writes it, and
// high-speed sampling of memory blocks through a QEMU monitor of its own. Each runs a thread that never
// takes the library's call lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qemu.h"
#include "tracelog.h"
#include "vantle.h"

namespace vantle {

class TraceCapture
{
public:
    // How far QEMU's log may run ahead of the reader; beyond, the part in between is given up.
    static constexpr uint64_t kMaxLag = uint64_t(256) << 20;

    explicit TraceCapture(size_t capacity = TraceLog::kDefaultCapacity);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Creates an empty log file (in /dev/shm when possible, else in fallbackDir) and starts reading it as it
    // grows; QEMU's log is then pointed at Path(). What was read is freed from the file.
    bool Open(const std::string& fallbackDir, int number, std::string& error);
    const std::string& Path() const { return path_; }
    // After QEMU's log was switched off: reads on until no more comes for a moment (at most timeoutMs),
    // then ends the reader and removes the file. What was read stays readable.
    void Close(int timeoutMs);
    // With the target stopped: returns once everything QEMU wrote has been read and the execution in
    // progress settled; false after timeoutMs.
    bool Sync(int timeoutMs);

    // Runs f on the log under the capture's lock.
    template <class F>
    auto With(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(log_);
    }

private:
    void Run();
    void Wake();
    void Finish();

    std::string dir_, path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    TraceLog log_;
    uint64_t syncRequested_ = 0, syncDone_ = 0;
    bool stop_ = false, closing_ = false, ended_ = false;
};

// Answers of VANTLE_HSS_Start.
enum
{
    HSS_ERR_UNSPECIFIED = -1,
    HSS_ERR_MEMORY = -2,
    HSS_ERR_TOO_MANY_BLOCKS = -3,
    HSS_ERR_UNSUPPORTED = -4,
};

class HssSampler
{
public:
    static constexpr int kMaxBlocks = 511;
    static constexpr uint32_t kMaxRecordBytes = 64 * 1024; // the blocks' bytes of one sample
    static constexpr size_t kBufferBytes = 8 << 20;        // records kept until read; the oldest go first

    HssSampler() = default;
    ~HssSampler() { Stop(); }
    HssSampler(const HssSampler&) = delete;
    HssSampler& operator=(const HssSampler&) = delete;

    // Connects to the monitor at qmpPath, reads every block once (a block that cannot be read is refused)
    // and samples every periodUs microseconds (0: as fast as the monitor answers); a sample that would be
    // due while the previous one is still being read follows it at once. 0, or an HSS_ERR_ code.
    int Start(const std::string& qmpPath, const VANTLE_HSS_MEM_BLOCK_DESC* blocks, int count, int periodUs,
              int timeoutMs, std::string& error);
    // Ends sampling; the samples taken stay readable until Clear or the next start.
    void Stop();
    void Clear();
    bool Running() const { return thread_.joinable(); }
    // Whole records (a U32 time stamp in microseconds since the start, then the blocks' bytes in order), at
    // most size bytes; the bytes copied.
    uint32_t Read(void* buffer, uint32_t size);
    uint32_t RecordSize() const { return recordSize_; }

private:
    void Run();
    bool Sample(uint8_t* bytes, std::string& error);

    QmpClient qmp_;
    struct Block
    {
        uint32_t addr, size, unit; // unit: 4 for word-aligned blocks (read as words), else 1
    };
    std::vector<Block> blocks_;
    std::vector<std::string> commands_;
    uint32_t recordSize_ = 0;
    int64_t periodUs_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<uint8_t> ring_;
    size_t first_ = 0, records_ = 0, capacity_ = 0; // in records
    bool overflowNoted_ = false;
};

} // namespace vantle

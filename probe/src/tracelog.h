// Streaming trace of simulated devices: QEMU's execution log ("in_asm,exec,nochain") turned into the
// instructions the target executed, newest kept in a ring, and per-instruction execution counters.
//
// How blocks become trace items: QEMU lists each newly translated block ("in_asm": the instructions of the
// block) just before the "Trace" line of its first execution, which names the block's host address; later
// executions name only that address. An execution is held back until the next line tells how it ended:
//   - a further "Trace" line: the block ran whole;
//   - "Stopped execution of TB chain before <host> [<pc>]": it was entered but not run (an interrupt or the
//     end of the instruction budget): nothing;
//   - "cpu_io_recompile: rewound execution of TB to <pc>": it ran up to, not including, the I/O instruction
//     at pc, which QEMU runs again as a block of its own;
//   - the target stopped (Settle): it ran whole.
// Each executed instruction becomes one item: its address, bit 0 set on the first instruction of an executed
// block and on the first after instructions that were not recorded (a place for a time stamp).
//
// Start and stop events gate the recording as a trace unit's start/stop comparators do: an executed
// instruction at a start address switches it on (and is recorded), one at a stop address is recorded and
// switches it off. With start events recording begins off; without, on. Execution counters count everything. A conditional branch that ends a block and is followed by the block at
// its own next address fell through: that counts as "not executed" for it; other conditional instructions
// are counted 0 there, the log does not tell.
//
// The log is outside input: a line that does not parse, an unknown block or a listing that does not match
// its first execution is skipped and counted, with a note; when the bounds on blocks or counters are
// exceeded the capture stops (Failed) with its reason. Memory is bounded by those limits and the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantle.h"

namespace vantle {

class TraceLog
{
public:
    static constexpr size_t kDefaultCapacity = size_t(1) << 24; // items kept: at least the newest 10^7
    static constexpr size_t kMaxLine = 4096;
    static constexpr size_t kMaxBlockInsns = 1024;
    static constexpr size_t kMaxBlocks = size_t(1) << 20;
    static constexpr size_t kMaxListedInsns = size_t(1) << 23; // instructions of all blocks held
    static constexpr size_t kMaxCounters = size_t(1) << 22;
    // Places where recorded items stop following each other (each needs its time); beyond, the oldest items
    // go with their places.
    static constexpr size_t kMaxResumes = size_t(1) << 20;

    struct Event
    {
        uint32_t addr;
        bool stop; // else start
    };

    // capacity: items kept (rounded up to a power of two).
    explicit TraceLog(size_t capacity = kDefaultCapacity);

    // Consumes log text in any pieces.
    void Feed(const char* data, size_t n);
    // The target has stopped and everything it logged was fed: the execution held back ran whole.
    void Settle();
    // Replaces the trace events (Thumb bit ignored); they act on the executions that follow. Recording stays
    // as it is, except that the first set with start events switches it off and a set without switches it on.
    void SetEvents(const std::vector<Event>& events);
    bool Recording() const { return recording_; }
    // A part of the log will not be fed (the reason is noted): nothing carries over it.
    void Gap(const std::string& reason);

    // Instructions executed since the start (also those no longer held).
    uint64_t Total() const { return total_; }
    uint64_t Held() const
    {
        const uint64_t ring = total_ < capacity_ ? total_ : capacity_;
        return ring < total_ - firstHeld_ ? ring : total_ - firstHeld_;
    }
    // Instructions executed since the start, recorded or not.
    uint64_t Executed() const { return executed_; }
    // Copies up to n addresses, newest first, after skipping the newest `skip` items. With stamps (room for n
    // records): a time stamp at index 0 and at each item marked in bit 0, cycles = the number of instructions
    // executed before the item since the start; *stampCount gets their number. Returns the addresses copied
    // (0: nothing older).
    uint32_t Read(uint64_t skip, uint32_t* out, uint32_t n, VANTLE_STRACE_TIMESTAMP_INFO* stamps,
                  uint32_t* stampCount) const;
    // Execution counters of the halfword slots [addr, addr + 2n) with n = numItems / 2 - 1: n fetch counters,
    // their sum, n not-executed counters, their sum (2n + 2 items written). 0 when numItems is below 2.
    uint32_t InstStats(uint64_t* items, uint32_t addr, uint32_t numItems);

    bool Failed() const { return !failReason_.empty(); }
    const std::string& FailReason() const { return failReason_; }
    // Entries skipped (unparsable lines, unknown or mismatching blocks).
    uint64_t Skipped() const { return skipped_; }
    // Called with the first note of each kind and with the failure.
    void SetNoteHandler(std::function<void(const std::string&)> fn) { onNote_ = std::move(fn); }

private:
    struct Insn
    {
        uint32_t addr;
        uint32_t target; // conditional branches: the branch target
        uint8_t size;
        bool condBranch;
    };
    struct Block
    {
        std::vector<Insn> insns;
        uint64_t runs = 0;          // whole executions not yet folded into the counters
        uint32_t eventsVersion = 0; // the event set hasEvent was found for (0: none yet)
        bool hasEvent = false;      // an instruction of the block is at an event address
    };
    enum : uint8_t
    {
        EVENT_START = 1,
        EVENT_STOP = 2,
    };
    struct Resume
    {
        uint64_t seq;      // the first item of a stretch of items that follow each other
        uint64_t executed; // the instructions executed before it
    };
    struct Counter
    {
        uint64_t fetched = 0;
        uint64_t notExecuted = 0;
    };
    enum Note
    {
        NOTE_LINE,
        NOTE_LONG_LINE,
        NOTE_LISTING,
        NOTE_UNKNOWN_BLOCK,
        NOTE_MISMATCH,
        NOTE_STOPPED,
        NOTE_REWOUND,
        NOTE_GAP,
        NOTE_COUNT
    };

    void Line(const char* s, size_t n);
    void OnListingLine(const char* s, size_t n);
    void OnTrace(uint64_t host, uint32_t pc);
    void OnStopped(uint64_t host);
    void OnRewound(uint32_t pc);
    void CommitPending();
    // The first count instructions of the block ran: recorded as the events and the recording state say.
    void Record(Block& block, size_t count);
    // An executed instruction recorded; executed: the instructions executed before it.
    void Push(uint32_t addr, bool blockStart, uint64_t executed);
    uint64_t CyclesOf(uint64_t seq) const;
    Counter* CounterAt(uint32_t addr);
    void FoldBlock(Block& b);
    void Skip(Note kind, const std::string& text);
    void Fail(const std::string& reason);

    size_t capacity_;
    std::vector<uint32_t> ring_;
    uint64_t total_ = 0;
    uint64_t executed_ = 0;
    uint64_t offset_ = 0; // executed - item number in the newest stretch
    std::deque<Resume> resumes_;
    uint64_t firstHeld_ = 0; // items before it lost their time: no longer read

    std::unordered_map<uint32_t, uint8_t> events_;
    uint32_t eventsVersion_ = 0;
    bool hasStarts_ = false;
    bool recording_ = true;

    std::string partial_;
    bool overlong_ = false;
    bool inListing_ = false;
    bool listingValid_ = false;
    std::vector<Insn> listing_;

    std::unordered_map<uint64_t, Block> blocks_;
    size_t listedInsns_ = 0;
    std::unordered_map<uint32_t, Counter> counters_;
    // The execution held back: its block and how many instructions of it ran.
    Block* pending_ = nullptr;
    uint64_t pendingHost_ = 0;
    size_t pendingCount_ = 0;
    // The conditional branch that ended the last executed block: its address and fall-through address.
    bool branchOpen_ = false;
    uint32_t branchAddr_ = 0, branchNext_ = 0;

    uint64_t skipped_ = 0;
    bool noted_[NOTE_COUNT] = {};
    std::string failReason_;
    std::function<void(const std::string&)> onNote_;
};

} // namespace vantle

// The session's streams: instruction trace and high-speed sampling of simulated devices.
#include <algorithm>
#include <cstring>

#include "framing.h"
#include "log.h"
#include "session.h"

namespace vantle {

namespace {

// Traces the instructions a simulated target executes and samples its memory while it runs, both
// through QEMU's monitor. TraceStart creates a capture and points QEMU's log at it, TraceRead
// pages through it while the target is halted, and TraceStop switches the log off but keeps the
// capture. Trace events live in the session, apart from any capture, and are copied into one by
// TraceStart or ApplyTraceEvents. Sampling runs independently over a socket of its own.
// StopStreams ends both and has to come before QEMU ends.
static_assert(sizeof(VANTLE_STRACE_EVENT) == 40, "the trace event record has 40 bytes");

// Waits for the reader to catch up with a stopped target.
constexpr int kTraceSyncMs = 5000;
constexpr int kTraceCloseMs = 2000;

// QEMU's monitor takes the log file name as a plain word.
bool PlainPath(const std::string& path)
{
    // A space would split the monitor's argument, so "/tmp/my dir/log" is refused. The empty path
    // needs its own test because all_of is true for an empty range.
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '-' || c == '.';
    });
}

} // namespace

int Session::TraceStart()
{
    if (!Usable())
        return -1;
    if (!qemu_) {
        Fail("Streaming trace is given by simulated devices only; this GDB server has none");
        return -1;
    }
    if (!qmp_.IsOpen()) {
        Fail("Streaming trace needs the QEMU monitor, which is not available");
        return -1;
    }
    // Does nothing unless a trace is running. The stopped capture stays in trace_ until the new
    // one is open and its path accepted, so a failure before that keeps the old capture, while a
    // failing monitor command below leaves none.
    TraceStop();
    // A fresh file per start: a log QEMU closes late never writes into the new capture.
    auto capture = std::make_unique<TraceCapture>();
    std::string error;
    std::vector<std::string> outputs;
    if (!capture->Open(qemu_->Dir(), ++traceFiles_, error)) {
        Fail("Streaming trace: " + error);
        return -1;
    }
    const std::string path = capture->Path();
    if (!PlainPath(path)) {
        Fail("Streaming trace: the trace file's folder (" + path + ") has an unusual name");
        return -1;
    }
    trace_ = std::move(capture);
    // The events go in before the log is switched on, so they apply from the first logged
    // instruction.
    trace_->With([&](TraceLog& log) { log.SetEvents(traceEvents_); });
    traceEventsChanged_ = false;
    // Switching the log on makes QEMU translate every block again, so each is listed before it runs.
    if (!qmp_.HumanCommands({"logfile " + path, "log in_asm,exec,nochain"}, outputs, error) ||
        !std::all_of(outputs.begin(), outputs.end(), [](const std::string& o) { return o.empty(); })) {
        // The monitor reports a refused command as text in its answer, so any output counts as a
        // failure even when the exchange itself succeeded.
        Fail("Streaming trace: QEMU's execution log cannot be switched on: " +
             (error.empty() && !outputs.empty() ? outputs.back() : error));
        trace_.reset();
        return -1;
    }
    traceRunning_ = true;
    // No halt count gets this high, so the first read always takes the restart branch in
    // TraceRead.
    traceReadHalt_ = ~0ull;
    traceCursor_ = 0;
    log::Debug("Streaming trace started (" + path + ")");
    return 0;
}

// Returns 0 even when nothing runs or QEMU refuses the command, which is only logged. The log is
// switched off before the capture is closed, so that QEMU is no longer adding to the file by then.
int Session::TraceStop()
{
    if (!traceRunning_)
        return 0;
    traceRunning_ = false;
    std::vector<std::string> outputs;
    std::string error;
    if (qmp_.IsOpen() && !qmp_.HumanCommands({"log none"}, outputs, error))
        log::Warn("Streaming trace: QEMU's execution log cannot be switched off: " + error);
    if (trace_)
        trace_->Close(kTraceCloseMs);
    return 0;
}

// Pages backwards through the trace, with traceCursor_ counting the items already handed out. With
// 1000 items and n = 400, successive calls return 400, 400, 200 and then 0.
int Session::TraceRead(uint32_t* items, uint32_t n, VANTLE_STRACE_TIMESTAMP_INFO* stamps, int* stampCount)
{
    if (stampCount)
        *stampCount = 0;
    if (!trace_) {
        Fail("Streaming trace not started");
        return -1;
    }
    if (run_ == Run::Running) {
        Fail("The trace is read with the target halted");
        return -1;
    }
    // Has to precede the comparison with Total below: entries still arriving between two calls
    // would change the total and throw the reader back to the newest item.
    if (!trace_->Sync(kTraceSyncMs))
        log::Warn("Streaming trace: QEMU's log was not read to its end in time; the newest items may be missing");
    const bool withStamps = stamps && traceSourcePins_ && traceStamps_;
    return trace_->With([&](TraceLog& log) {
        // Each halt (or anything executed since the last read) starts again at the newest item.
        if (traceReadHalt_ != haltCount_ || traceReadTotal_ != log.Total()) {
            traceReadHalt_ = haltCount_;
            traceReadTotal_ = log.Total();
            traceCursor_ = 0;
        }
        uint32_t nStamps = 0;
        const uint32_t got = log.Read(traceCursor_, items, n, withStamps ? stamps : nullptr, &nStamps);
        traceCursor_ += got;
        if (stampCount)
            *stampCount = static_cast<int>(nStamps);
        return static_cast<int>(got);
    });
}

// Unlike TraceRead this is allowed while the target runs; the wait is then skipped, since a log
// that keeps growing has no end to reach.
int Session::TraceStats(uint64_t* items, uint32_t addr, uint32_t numItems)
{
    if (!trace_) {
        Fail("Streaming trace not started");
        return -1;
    }
    // While the target runs the counters are those read so far.
    if (run_ == Run::Halted && !trace_->Sync(kTraceSyncMs))
        log::Warn("Streaming trace: QEMU's log was not read to its end in time; the newest counts may be missing");
    return trace_->With([&](TraceLog& log) { return static_cast<int>(log.InstStats(items, addr, numItems)); });
}

// Changes only the session's list and marks it changed; the capture sees nothing until
// ApplyTraceEvents or the next TraceStart. Removing all events needs no connection, adding one
// does.
int Session::TraceControl(uint32_t cmd, const void* data)
{
    if (cmd == VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS) {
        if (!traceEvents_.empty()) {
            traceEvents_.clear();
            traceEventsChanged_ = true;
        }
        return 0;
    }
    if (cmd != VANTLE_STRACE_CMD_ADD_EVENT) {
        Fail("Trace events: unknown command " + std::to_string(cmd));
        return -1;
    }
    if (!data) {
        Fail("Trace event: no record");
        return -1;
    }
    // The record's first four bytes hold its size. They are read alone first, so the full 40 bytes
    // are copied only from a record that declares that length.
    uint32_t size = 0;
    std::memcpy(&size, data, sizeof size);
    if (size != sizeof(VANTLE_STRACE_EVENT)) {
        Fail("Trace event: a record of " + std::to_string(size) + " bytes, not " +
             std::to_string(sizeof(VANTLE_STRACE_EVENT)));
        return -1;
    }
    VANTLE_STRACE_EVENT ev;
    std::memcpy(&ev, data, sizeof ev);
    const bool reservedZero =
        ev.Reserved0 == 0 && ev.Reserved1[0] == 0 && ev.Reserved1[1] == 0 &&
        std::all_of(std::begin(ev.Reserved2), std::end(ev.Reserved2), [](uint8_t b) { return b == 0; });
    if (ev.Op != VANTLE_STRACE_EVENT_OP_START && ev.Op != VANTLE_STRACE_EVENT_OP_STOP) {
        Fail("Trace event: unknown operation " + std::to_string(ev.Op));
        return -1;
    }
    if (!reservedZero) {
        Fail("Trace event: reserved fields are not 0");
        return -1;
    }
    // The address is cut to 32 bits below; without this check 0x100000010 would silently become an
    // event at 0x10.
    if (ev.Addr > 0xFFFFFFFFull) {
        Fail("Trace event: the address 0x" + ToHexNumber(ev.Addr) + " is beyond the target's address space");
        return -1;
    }
    if (!HasStreams()) {
        Fail(connected_ && !qemu_ ? "Trace events are given by simulated devices only; this GDB server has none"
                                  : "Trace event: not connected");
        return -1;
    }
    // The Thumb bit of a function's address names the same instruction.
    const TraceLog::Event event{static_cast<uint32_t>(ev.Addr) & ~1u, ev.Op == VANTLE_STRACE_EVENT_OP_STOP};
    // Compared after the Thumb bit is cleared: a start at 0x08000101 repeats one at 0x08000100,
    // while a stop there is a separate event. A repeat succeeds even when the list is full,
    // because this test comes before the limit.
    const bool known = std::any_of(traceEvents_.begin(), traceEvents_.end(), [&](const TraceLog::Event& e) {
        return e.addr == event.addr && e.stop == event.stop;
    });
    if (known)
        return 0;
    if (traceEvents_.size() >= kMaxTraceEvents) {
        Fail("Trace event: no more than " + std::to_string(kMaxTraceEvents) + " events");
        return -1;
    }
    traceEvents_.push_back(event);
    traceEventsChanged_ = true;
    return 0;
}

// With the target stopped, the log is read to its end first, so that instructions already run are
// judged by the old events. Without a capture the change stays marked, and TraceStart hands over
// the list.
void Session::ApplyTraceEvents(bool stopped)
{
    if (!traceEventsChanged_ || !trace_)
        return;
    if (stopped && !trace_->Sync(kTraceSyncMs))
        log::Warn("Streaming trace: QEMU's log was not read to its end in time; the new trace events may act on "
                  "instructions run before they were set");
    trace_->With([&](TraceLog& log) { log.SetEvents(traceEvents_); });
    traceEventsChanged_ = false;
}

// Returns the sampler's own result code, or an HSS_ERR code when the session cannot be used or has
// no QEMU. The sampler's connection gets the same time limit as the GDB client's.
int Session::HssStart(const VANTLE_HSS_MEM_BLOCK_DESC* blocks, int count, int periodUs)
{
    if (!Usable())
        return HSS_ERR_UNSPECIFIED;
    if (!qemu_) {
        log::Debug("High-speed sampling is given by simulated devices only");
        return HSS_ERR_UNSUPPORTED;
    }
    std::string error;
    const int res = hss_.Start(qemu_->SamplerQmpSocket(), blocks, count, periodUs, gdb_.GetTimeouts().connectMs, error);
    if (res != 0)
        Fail("High-speed sampling: " + error);
    return res;
}

// Unlike TraceStop, stopping when nothing runs is reported as -1.
int Session::HssStop()
{
    if (!hss_.Running())
        return -1;
    hss_.Stop();
    return 0;
}

int Session::HssRead(void* buffer, uint32_t size)
{
    // Tests the record size rather than Running, so having been stopped is not in itself a reason
    // to refuse a read.
    if (hss_.RecordSize() == 0) {
        Fail("High-speed sampling not started");
        return -1;
    }
    return static_cast<int>(hss_.Read(buffer, size));
}

// Clears the flag itself because TraceStop, which would talk to the monitor, is bypassed. The
// trace events are kept, and the next TraceStart passes them to its new capture.
void Session::StopStreams()
{
    // QEMU ends right after: its log is not switched off first.
    traceRunning_ = false;
    trace_.reset();
    hss_.Clear();
}

} // namespace vantle

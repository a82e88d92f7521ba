/*
 * Carries out a debugger's requests on one target reached over the GDB remote protocol, either a
 * QEMU started for the session or a server at an IP address. Connect picks the transport, attaches
 * and reads the flash map; operations such as Halt, Step and WriteMem then check Usable before
 * they talk through gdb_. run_ records whether the core is taken to be running: register access
 * refuses while it runs, whereas memory and breakpoint work stops it with PauseForAccess and
 * restarts it with ResumeAfter. Downloads hold flash data back from BeginDownload until
 * EndDownload programs and verifies it. Disconnect clears what belongs to one connection.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "log.h"

namespace vantle {

namespace {
// One counter, nextHandle_, serves both kinds of handle: with the counter at 5 a breakpoint gets 5
// and a data event gets 0x10005. The counter goes back to 1 when it reaches this base, so the two
// ranges do not meet and the wrap does not produce 0, which SetBP returns for a failure.
constexpr uint32_t kEventHandleBase = 0x10000;
// The signal number in a stop that answers an interrupt. PauseForAccess compares with it to tell a
// stop it caused itself from a breakpoint or data event that came first.
constexpr int kSigInt = 2;
// How long QEMU may take to open its sockets, or to end after its exit reply, on a loaded machine.
constexpr int kQemuStartMs = 30000;
constexpr int kQemuEndMs = kQemuStartMs;
} // namespace

Timeouts TimeoutsFromEnvironment()
{
    Timeouts t;
    // One scale for all waits, for slow machines and for tests of unresponsive servers.
    if (const char* env = std::getenv("VANTLE_TIMEOUT_MS"); env && *env) {
        // Text without a leading number gives 0 and fails the range test, so the defaults stay. A
        // value of 500 sets the reply and halt waits to 500 ms but the connect wait to 2000 ms,
        // its lower limit.
        long ms = std::strtol(env, nullptr, 10);
        if (ms >= 50 && ms <= 600000) {
            t.replyMs = static_cast<int>(ms);
            t.haltMs = static_cast<int>(ms);
            t.connectMs = std::max(static_cast<int>(ms), 2000);
        }
    }
    t.hostLoad = HostLoadModeFromEnvironment();
    return t;
}

Session::Session()
    : gdb_(TimeoutsFromEnvironment())
{}

Session::~Session() { Close(); }

// Returns false so that a caller can record and leave in one statement: "return Fail(text)" in a
// bool method, "return Fail(text), -1" in one that returns int.
bool Session::Fail(const std::string& text)
{
    lastError_ = text;
    log::Error(text);
    return false;
}

bool Session::Note(const std::string& text)
{
    // Refusals the debugger meets in normal work (unmapped memory in a memory window): log, not error.
    if (gdb_.Lost())
        return Fail(text);
    lastError_ = text;
    log::Debug(text);
    return false;
}

// Only marks the session as open. Contact with a target begins in Connect, so nothing can fail
// here.
bool Session::Open(std::string& error)
{
    open_ = true;
    (void)error;
    return true;
}

void Session::Close()
{
    Disconnect();
    open_ = false;
}

// May be called in any state. The orderly goodbye is sent only over a live connection whose
// program has not ended; after a failed Connect, connected_ is still false and only the cleanup
// below runs. A pending file request is answered first, because the server waits for that answer
// before it takes other commands.
void Session::Disconnect()
{
    if (connected_ && !gdb_.Lost() && !exited_) {
        FinishFileIO();
        // Leave a real target as the user would expect: breakpoints removed, running.
        std::string error, reply;
        // A running core is interrupted first so that the server accepts the removals and the
        // detach. A failure is not reported, because the connection is given up anyway; the steps
        // below look at Lost() again.
        if (run_ == Run::Running) {
            StopReply stop;
            if (gdb_.SendInterrupt(error))
                gdb_.PollStop(gdb_.GetTimeouts().haltMs, stop, error);
        }
        // A QEMU of our own is simply stopped, so there is nothing to tidy up in it. An external
        // server lives on and would otherwise keep breakpoints that no debugger knows of. "D" is
        // the protocol's detach, with a short wait so that a silent server does not hold up the
        // disconnect.
        if (!qemu_ && !gdb_.Lost()) {
            for (auto& bp : bps_)
                gdb_.SetBreakWatch(false, bp.ztype, bp.addr, 2, error);
            for (auto& ev : events_)
                gdb_.SetBreakWatch(false, ev.ztype, ev.addr, ev.length, error);
            if (!gdb_.Lost())
                gdb_.Exchange("D", reply, error, 500);
        }
    }
    // The streams end before the sockets close and before QEMU stops, since the sampling thread
    // works with a monitor of that same QEMU.
    StopStreams();
    gdb_.Close();
    qmp_.Close();
    if (qemu_) {
        qemu_->Stop();
        qemu_.reset();
    }
    connected_ = false;
    // From here on the state of one connection is dropped. device_, useIp_, ipHost_ and ipPort_
    // are kept, so Connect can be called again for the same target.
    run_ = Run::Halted;
    bps_.clear();
    events_.clear();
    hit_ = VANTLEARM_DATA_EVENT_HIT{};
    written_.clear();
    flashWrites_.clear();
    flash_.clear();
    downloading_ = false;
    // 0 means that the reset command is not yet known. The next server may understand a different
    // one, so ResetTarget has to find out again.
    resetMethod_ = 0;
    fileioPending_ = false;
    fileioAnswered_ = false;
    exited_ = false;
    traceEvents_.clear();
    traceEventsChanged_ = false;
}

bool Session::SelectUsbSerial(uint32_t serial, std::string& error)
{
    // Simulated targets have no serial number; there are no USB probes to choose from.
    error = "No probe with serial number " + std::to_string(serial) +
            " found; simulated targets have no serial number (leave it unset) and real boards are reached "
            "through a GDB server by IP";
    return false;
}

// A port inside the text wins over the port argument, and 3333 applies when neither gives one.
// "lab:4000" gives host lab and port 4000, "lab" with port 0 gives 3333, and "[::1]:4000" gives
// host ::1. The members are set only after all checks have passed, so a refused text leaves the
// earlier choice in place.
bool Session::SelectIp(const std::string& text, int port, std::string& error)
{
    std::string host = text;
    int p = port > 0 ? port : 3333;
    auto readPort = [&](const std::string& digits) {
        char* end = nullptr;
        // strtol leaves end at the first character it cannot use, so "40x" is refused because *end
        // is 'x'. A number too large for long comes back as the largest long and fails the upper
        // limit.
        long v = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end || v <= 0 || v > 65535) {
            error = "Invalid port in \"" + text + "\"";
            return false;
        }
        p = static_cast<int>(v);
        return true;
    };
    // "host:port" or "[v6]:port"; a bare IPv6 address has several colons and no port.
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) {
            error = "Invalid host address \"" + text + "\"";
            return false;
        }
        // What follows the bracket is either empty, which keeps the port chosen above, or a colon
        // with a port. Other text is refused.
        std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "Invalid host address \"" + text + "\"";
                return false;
            }
            if (!readPort(rest.substr(1)))
                return false;
        }
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        // Exactly one colon separates host and port. An address such as fe80::1 has more, does not
        // get here and is used whole as the host.
        size_t colon = host.find(':');
        std::string portText = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (!readPort(portText))
            return false;
    }
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t'))
        host.pop_back();
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t'))
        host.erase(0, 1);
    // Tested after the blanks are trimmed, so a text of blanks alone is refused as empty.
    if (host.empty() || host.size() > 255) {
        error = "Invalid host address \"" + text + "\"";
        return false;
    }
    // With this set, Connect goes to the server and does not look at device_.
    useIp_ = true;
    ipHost_ = host;
    ipPort_ = p;
    return true;
}

// An unknown name leaves the device chosen before in place, and error is written only in that
// case.
bool Session::SetDevice(const std::string& name, std::string& error)
{
    int index = vantle::DeviceIndex(name.c_str());
    if (index < 0) {
        error = "Unknown device \"" + name + "\"";
        return false;
    }
    device_ = index;
    return true;
}

// Returns 0 on success and also when a live connection exists, -1 on failure. The Disconnect at
// the start clears what a lost connection left behind. connected_ is set only at the very end, so
// the Disconnect on a failure path frees the sockets and QEMU without trying to say goodbye to the
// target.
int Session::Connect()
{
    if (connected_ && !gdb_.Lost())
        return 0;
    Disconnect();
    // The environment is read again for each new connection, so a changed timeout applies without
    // a new Session.
    gdb_.SetTimeouts(TimeoutsFromEnvironment());
    // One request at a time until the server is known to take more; only the QEMU branch below
    // raises this.
    gdb_.SetPipelineDepth(1);
    const Timeouts& t = gdb_.GetTimeouts();
    std::string error;
    if (!useIp_) {
        // Without a device the index becomes DeviceCount(), one past the last entry, and the null
        // test that follows covers both cases.
        const DeviceEntry* dev = DeviceAt(device_ < 0 ? DeviceCount() : static_cast<size_t>(device_));
        if (!dev) {
            Fail("No device selected. Pick a simulated device (for example QEMU-MPS2-AN385) or connect to a GDB "
                 "server by IP");
            return -1;
        }
        if (!dev->qemuMachine) {
            Fail(std::string("Device \"") + dev->name +
                 "\" cannot be simulated. Pick a simulated device (QEMU-...) or connect to a GDB server by IP "
                 "(host:port) for a real board");
            return -1;
        }
        qemu_ = std::make_unique<QemuProcess>();
        log::Debug(std::string("Starting simulated device ") + dev->name + " (QEMU machine " + dev->qemuMachine + ")");
        // Our own child: its early end is seen at once, so a busy machine only needs a longer wait for its
        // sockets, not a failed connect.
        if (!qemu_->Start(dev->qemuMachine, std::max(t.connectMs, kQemuStartMs), error)) {
            qemu_.reset();
            Fail("Cannot start the simulated device: " + error);
            return -1;
        }
        Socket s = Socket::ConnectUnix(qemu_->GdbSocket(), t.connectMs, error);
        if (!s.IsOpen() || !gdb_.Attach(std::move(s), error)) {
            Fail("Cannot connect to the simulated device: " + error);
            Disconnect();
            return -1;
        }
        // Our own QEMU takes several memory requests at once.
        gdb_.SetPipelineDepth(8);
        if (!qmp_.Connect(qemu_->QmpSocket(), t.connectMs, error))
            log::Warn("QEMU monitor not available, memory is read with the target halted: " + error);
    } else {
        log::Debug("Connecting to GDB server " + ipHost_ + ":" + std::to_string(ipPort_));
        Socket s = Socket::ConnectTcp(ipHost_, ipPort_, t.connectMs, error);
        if (!s.IsOpen()) {
            Fail("Cannot connect to the GDB server at " + ipHost_ + ":" + std::to_string(ipPort_) + ": " + error);
            return -1;
        }
        if (!gdb_.Attach(std::move(s), error)) {
            Fail("GDB server at " + ipHost_ + ":" + std::to_string(ipPort_) + " does not answer properly: " + error);
            Disconnect();
            return -1;
        }
    }
    // The map is optional. With flash_ empty, FlashAt finds no region and downloads go out as
    // plain memory writes. Only a connection lost during the request ends the connect.
    if (!gdb_.ReadMemoryMap(flash_, error)) {
        log::Warn("Memory map of the GDB server not readable, flash is written like RAM: " + error);
        flash_.clear();
        if (gdb_.Lost()) {
            Fail(error);
            Disconnect();
            return -1;
        }
    }
    // ReadPc converts PcIndex() to unsigned without a test, and StepRaw judges from the PC whether
    // an instruction ran. This check is what keeps an index of -1 away from them.
    if (PcIndex() < 0) {
        Fail("The target description has no program counter");
        Disconnect();
        return -1;
    }
    connected_ = true;
    run_ = Run::Halted;
    log::Debug("Connected, " + std::to_string(gdb_.Registers().size()) + " registers");
    return 0;
}

// Returns whether the connection can still be used, and as a side effect reaps a QEMU that has
// ended. The loss is marked only if none is marked yet, so the first reason stays the one that is
// reported. For an external server only the state of the connection counts.
bool Session::CheckAlive()
{
    if (qemu_ && !qemu_->Alive()) {
        if (!gdb_.Lost())
            gdb_.MarkLost("QEMU has ended");
        return false;
    }
    return !gdb_.Lost();
}

// True means that the exit reply was really a loss, which has then been marked and reported, and
// the caller must drop the stop. False means that the program ended by itself, and TakeFileIO
// turns the stop into an "exit" request. The call can block for up to kQemuEndMs.
bool Session::SimulatorTerminated()
{
    // QEMU gives the same exit reply when it is terminated (a signal, a quit command) as when the program
    // exits. What tells them apart (its message on a signal, its monitor's shutdown event) is written before
    // that reply, but read here by other threads and sockets: it is looked at once QEMU has gone, however
    // late a loaded machine lets that be. Only an end with neither is the program's own.
    if (!qemu_)
        return false;
    std::string why;
    // The wait must come first: once it succeeds, QEMU's messages have all been read and
    // EndedBySignal() can no longer change. The monitor is asked only when no signal message was
    // seen.
    if (!qemu_->WaitEnded(kQemuEndMs))
        why = "QEMU did not end after its exit reply";
    else if (qemu_->EndedBySignal() || qmp_.EndedByHost(gdb_.GetTimeouts().replyMs))
        why = "QEMU was terminated";
    else
        return false;
    // Told as a closed connection is: the loss, then the failure.
    gdb_.MarkLost(why);
    // Serves only to reap the process here. The loss is already marked, so the general text "QEMU
    // has ended" does not replace why.
    CheckAlive();
    Fail(why);
    return true;
}

// The precondition of the target operations: connected, program not ended, connection alive.
// Except after the program's own end, a refusal is logged as an error with the reason for the loss
// when one is known.
bool Session::Usable()
{
    if (!connected_)
        return Fail("Not connected");
    if (exited_) {
        // The program ended and the server with it: the debugger disconnects next, no fault to report.
        lastError_ = "The target program has ended";
        return false;
    }
    if (gdb_.Lost() || !CheckAlive())
        return Fail("Connection to the target lost" + (gdb_.LostReason().empty() ? "" : ": " + gdb_.LostReason()));
    return true;
}

int Session::PcIndex() const { return FindReg("pc"); }

// Returns true when the target has halted and the session can go on; stop then holds the reason.
// With interruptLate a target that stays silent is interrupted and waited for once more, and
// *interrupted tells the caller so. Without it, silence until timeoutMs costs the connection.
// hasty counts only together with interruptLate. Inside, r is 1 for a stop, 0 for a timeout and
// negative for an error.
bool Session::WaitStop(int timeoutMs, StopReply& stop, bool interruptLate, bool* interrupted, bool hasty)
{
    std::string error;
    if (interrupted)
        *interrupted = false;
    int r = hasty && interruptLate ? gdb_.PollStop(timeoutMs, stop, error) : gdb_.AwaitStop(timeoutMs, stop, error);
    if (r == 0 && interruptLate) {
        // A step that does not end (an instruction waiting for an interrupt): stop it where it is.
        log::Warn("The target did not stop in time; halting it");
        if (interrupted)
            *interrupted = true;
        if (gdb_.SendInterrupt(error))
            r = gdb_.AwaitStop(gdb_.GetTimeouts().haltMs, stop, error);
    }
    if (r == 1) {
        if (stop.kind == StopReply::Exited) {
            if (SimulatorTerminated())
                return false;
            TakeFileIO(stop);
            // TakeFileIO has just set exited_, so this returns false and leaves "The target
            // program has ended" as the error text. The caller's operation ends without an error
            // in the log.
            return Usable();
        }
        if (stop.kind == StopReply::FileIO)
            TakeFileIO(stop);
        return true;
    }
    if (r == 0) {
        // The target does not stop: the session can no longer be trusted.
        gdb_.MarkLost("the target did not stop in time");
        return Fail("Target did not stop in time");
    }
    return Fail(error);
}

// Decides whether a data event stop is worth a halt, and must be called after the access has run,
// since it reads memory as it is now. One matching event among those that cover addr is enough,
// and an event without a value to compare matches at once.
bool Session::WatchMatches(uint64_t addr)
{
    bool any = false;
    for (auto& ev : events_) {
        // The end is computed in 64 bits: four bytes at 0xFFFFFFFC end at 0x100000000, which would
        // wrap to 0 in 32 bits and match nothing.
        if (addr < ev.addr || addr >= uint64_t(ev.addr) + ev.length)
            continue;
        any = true;
        if (!ev.compare)
            return true;
        uint8_t buf[4] = {0, 0, 0, 0};
        size_t got = 0;
        uint32_t len = std::min<uint32_t>(ev.length, 4);
        std::string error;
        // A value that cannot be read counts as a match, so that the user sees a halt rather than
        // missing one.
        if (!gdb_.ReadMemory(ev.addr, len, buf, got, error) || got != len)
            return true;
        uint32_t value = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
        // Bits set in DataMask are ignored. With DataMask 0xFFFFFF00 and Data 0x12 a memory value
        // of 0xAB12 matches, because only the low byte 0x12 is compared. For events shorter than
        // four bytes the missing upper bytes are 0.
        if ((value & ~ev.event.DataMask) == (ev.event.Data & ~ev.event.DataMask))
            return true;
    }
    // A hit outside every event (a server that reports another address): better halted than lost.
    return !any;
}

// Gives the first event, in the order they were set, that covers addr, or null. The pointer holds
// only until events_ changes; TakeWatchStop may keep it across StepRaw because that changes the
// server's watchpoints and not this list.
const Session::DataEvent* Session::EventAt(uint64_t addr) const
{
    for (const auto& ev : events_)
        if (addr >= ev.addr && addr < uint64_t(ev.addr) + ev.length)
            return &ev;
    return nullptr;
}

// Reads up to the first eight bytes as a little-endian number: 34 12 00 00 becomes 0x1234. A short
// read fails and leaves value alone, so a partial value is not reported.
bool Session::ReadEventValue(const DataEvent& ev, uint64_t& value)
{
    uint8_t buf[8] = {};
    const uint32_t len = std::min<uint32_t>(ev.length, 8);
    size_t got = 0;
    std::string error;
    if (!gdb_.ReadMemory(ev.addr, len, buf, got, error) || got != len)
        return false;
    value = 0;
    for (uint32_t i = 0; i < len; ++i)
        value |= uint64_t(buf[i]) << (8 * i);
    return true;
}

// Returns 1 when the target is to stay halted, 0 when the event's value did not match, and -1 when
// the step failed. The old value has to be read before the step and the new one after it. hit_ is
// left alone on 0, so an event that was passed over does not show up in GetDataEventHit.
int Session::TakeWatchStop(const StopReply& stop)
{
    // The server stops before the access; execute it so that the target halts after it, as the data
    // watchpoint units of Cortex-M cores do, and the written value can be compared.
    VANTLEARM_DATA_EVENT_HIT hit{};
    hit.SizeOfStruct = sizeof hit;
    hit.Addr = uint32_t(stop.watchAddr);
    const DataEvent* ev = EventAt(stop.watchAddr);
    if (ev) {
        hit.Handle = ev->handle;
        hit.NumBytes = std::min<uint32_t>(ev->length, 8);
        if (ReadEventValue(*ev, hit.OldValue))
            hit.Flags |= VANTLE_DE_HIT_OLD_VALUE;
    }
    StopReply stepped;
    // Stepped with the watchpoints taken out, otherwise the same access would stop the core again
    // before it ran.
    if (!StepRaw(true, stepped)) {
        hit_ = hit;
        return -1;
    }
    if (!WatchMatches(stop.watchAddr))
        return 0;
    if (ev && ReadEventValue(*ev, hit.NewValue))
        hit.Flags |= VANTLE_DE_HIT_NEW_VALUE;
    hit_ = hit;
    return 1;
}

// True means that the target is halted, false that it runs again after a data event whose value
// did not match. A failed step or resume also gives true, so that the caller does not report a
// running core. run_ is left to the caller.
bool Session::AcceptStop(const StopReply& stop)
{
    if (!stop.watch)
        return true;
    if (TakeWatchStop(stop) != 0)
        return true;
    std::string error;
    // A plain continue rather than Resume: the step above may have brought the PC to a breakpoint,
    // which Resume would step over without a halt.
    if (!gdb_.SendResume("c", error)) {
        Fail(error);
        return true;
    }
    return false;
}

// Returns 1 with the last data event, 0 when there is none and -1 when not connected. A
// SizeOfStruct of 0 marks hit_ as empty; Step, Go, Reset and Disconnect put it back to that.
int Session::GetDataEventHit(VANTLEARM_DATA_EVENT_HIT* hit) const
{
    if (!connected_)
        return -1;
    if (hit_.SizeOfStruct == 0)
        return 0;
    *hit = hit_;
    return 1;
}

// Returns 1 for halted, 0 for running and -1 for no usable connection. The debugger's polling is
// also what moves a running session on: here stops are picked up, data event values are compared
// and changed trace events are applied. An ended program reads as halted, so that its "exit"
// request can still be fetched.
int Session::IsHalted()
{
    if (connected_ && exited_)
        return 1;
    if (!connected_)
        return -1;
    if (gdb_.Lost()) {
        // The debugger goes on asking until the user has answered the loss: an ended QEMU is reaped at
        // once rather than left a zombie until the disconnect.
        CheckAlive();
        return -1;
    }
    // No stop reply is due from a halted core, so an end of the server shows only in the process
    // and the socket.
    if (run_ == Run::Halted)
        return CheckAlive() && gdb_.CheckPeer() ? 1 : -1;
    // What the server sent before it ended (the program's exit) is read before its end counts.
    StopReply stop;
    std::string error;
    // A timeout of 0 looks at what has already arrived and does not hold up the caller.
    int r = gdb_.PollStop(0, stop, error);
    if (r < 0) {
        Fail(error);
        CheckAlive();
        return -1;
    }
    if (r == 0) {
        ApplyTraceEvents(false);
        return CheckAlive() ? 0 : -1;
    }
    if (stop.kind == StopReply::Exited && SimulatorTerminated())
        return -1;
    if (stop.kind == StopReply::Exited || stop.kind == StopReply::FileIO) {
        // A semihosting call or the program's end: halted, the debugger answers or disconnects.
        TakeFileIO(stop);
        run_ = Run::Halted;
        ++haltCount_;
        return 1;
    }
    if (!AcceptStop(stop))
        return 0;
    run_ = Run::Halted;
    ++haltCount_;
    return 1;
}

// Returns 0 at once when the core is already halted; no interrupt is sent then, since no stop
// reply would answer it.
int Session::Halt()
{
    if (!Usable())
        return -1;
    if (run_ == Run::Halted)
        return 0;
    std::string error;
    if (!gdb_.SendInterrupt(error))
        return Fail(error), -1;
    StopReply stop;
    if (!WaitStop(gdb_.GetTimeouts().haltMs, stop))
        return -1;
    run_ = Run::Halted;
    ++haltCount_;
    return 0;
}

bool Session::ReadPc(uint32_t& pc)
{
    uint64_t v = 0;
    std::string error;
    if (!gdb_.ReadRegister(static_cast<unsigned>(PcIndex()), v, error))
        return Fail(error);
    pc = static_cast<uint32_t>(v);
    return true;
}

// Runs one instruction with the breakpoint at the PC taken out of the server and, with
// withoutWatches, the data events too, and then puts them back. bps_ and events_ themselves do not
// change. The caller must have the core halted; stop receives the last stop reply.
bool Session::StepRaw(bool withoutWatches, StopReply& stop)
{
    std::string error;
    const Breakpoint* atPc = nullptr;
    uint32_t pc = 0;
    if (!ReadPc(pc))
        return false;
    for (auto& bp : bps_)
        if (bp.addr == pc)
            atPc = &bp;
    // A breakpoint left at the PC could stop the core before the instruction runs. The 2 is the
    // protocol's kind for a 16-bit Thumb breakpoint, and setting it again must use the same type,
    // address and kind.
    if (atPc && gdb_.SetBreakWatch(false, atPc->ztype, atPc->addr, 2, error) != 1)
        return Fail(error);
    if (withoutWatches)
        for (auto& ev : events_)
            if (gdb_.SetBreakWatch(false, ev.ztype, ev.addr, ev.length, error) != 1)
                return Fail(error);
    bool ok = true;
    // At most two rounds. From PC 0x100 a first step to 0x102 ends the loop. If the PC is still
    // 0x100, a second step follows; if that also leaves it at 0x100 and no interrupt was needed,
    // the instruction is taken to be a branch to itself and the step counts as done. A second
    // round cut short by an interrupt is a failure.
    for (int attempt = 0; ok; ++attempt) {
        bool interrupted = false;
        ok = (gdb_.SendResume("s", error) || Fail(error)) &&
             WaitStop(gdb_.GetTimeouts().replyMs, stop, true, &interrupted, attempt == 0);
        if (!ok)
            break;
        // A server that is only slow (a loaded machine) may take the interrupt before it has run the
        // instruction, and QEMU may report a step right after a stop without running it. The PC tells:
        // moved, the instruction ran; unchanged, nothing ran, unless the instruction branches to itself.
        uint32_t after = 0;
        if (!ReadPc(after)) {
            ok = false;
            break;
        }
        if (after != pc)
            break;
        if (attempt > 0) {
            if (interrupted)
                ok = Fail("Step: the target did not execute the instruction in time");
            break; // a branch to itself
        }
        if (interrupted)
            log::Warn("Step: the instruction was not executed before the halt; stepping again");
        else
            log::Diag("Step: the PC did not move; stepping once more");
    }
    // Put back even when the step failed, as long as the connection lives; otherwise events_ would
    // list events that the server no longer watches.
    if (withoutWatches)
        for (auto& ev : events_)
            if (!gdb_.Lost() && gdb_.SetBreakWatch(true, ev.ztype, ev.addr, ev.length, error) != 1)
                ok = Fail(error);
    if (atPc && !gdb_.Lost() && gdb_.SetBreakWatch(true, atPc->ztype, atPc->addr, 2, error) != 1)
        ok = Fail(error);
    return ok;
}

// Returns false only on failure. watchHit is set when a data event matched and should keep the
// core halted; an event whose value did not match leaves an ordinary finished step.
bool Session::StepOne(bool& watchHit)
{
    StopReply stop;
    watchHit = false;
    if (!StepRaw(false, stop))
        return false;
    if (!stop.watch)
        return true;
    // The instruction accesses a watched address and has not run yet: run it without the watchpoints.
    const int taken = TakeWatchStop(stop);
    watchHit = taken == 1;
    return taken >= 0;
}

// Turns a stop into the request that the debugger fetches with GetFileIORequest, replacing an
// earlier one and its answer. A program's end is presented as a call of "exit" with two
// parameters.
void Session::TakeFileIO(const StopReply& stop)
{
    fileio_ = VANTLE_FILEIO_REQUEST{};
    fileioAnswered_ = false;
    fileioPending_ = true;
    if (stop.kind == StopReply::Exited) {
        exited_ = true;
        std::snprintf(fileio_.acFunc, sizeof fileio_.acFunc, "exit");
        fileio_.NumParams = 2;
        fileio_.aParam[0] = uint64_t(stop.signal);
        // A 'W' reply with number 3 gives the parameters 3 and 0, an 'X' reply with signal 9 gives
        // 9 and 1. A reply without text counts as a normal exit.
        fileio_.aParam[1] = stop.text.empty() || stop.text[0] == 'W' ? 0 : 1; // 1: ended by a signal
        return;
    }
    std::snprintf(fileio_.acFunc, sizeof fileio_.acFunc, "%s", stop.func.c_str());
    // Parameters beyond the size of the structure's array are dropped, so NumParams is a valid
    // bound for the loop.
    fileio_.NumParams = uint32_t(std::min<size_t>(stop.params.size(), VANTLE_FILEIO_MAX_PARAMS));
    for (uint32_t i = 0; i < fileio_.NumParams; ++i)
        fileio_.aParam[i] = stop.params[i];
}

// Does not use up the request: the same one is returned until FinishFileIO has dealt with it or
// the session disconnects.
int Session::GetFileIORequest(VANTLE_FILEIO_REQUEST* req) const
{
    if (!connected_)
        return -1;
    if (!fileioPending_)
        return 0;
    *req = fileio_;
    return 1;
}

// Only stores the answer. It goes to the server with the next Step, Go, Reset or Disconnect, and a
// second call before that replaces the first. After the program's end there is nobody to answer,
// so the call is refused.
int Session::SetFileIOReply(int64_t result, int32_t errnum)
{
    if (!connected_ || !fileioPending_ || exited_)
        return -1;
    fileioAnswered_ = true;
    fileioResult_ = result;
    fileioErrno_ = errnum;
    return 0;
}

// Sends the answer to a pending file request, which the server needs before it takes a step or
// continue, and waits for the stop that follows. Returns true when there was nothing to answer.
bool Session::FinishFileIO()
{
    if (!fileioPending_ || exited_)
        return true;
    const int64_t result = fileioAnswered_ ? fileioResult_ : -1;
    const int32_t errnum = fileioAnswered_ ? fileioErrno_ : 4; // EINTR: the user went on without answering
    // Cleared before the wait, because WaitStop may take in a new request and set fileioPending_
    // again; clearing it afterwards would lose that request.
    fileioPending_ = false;
    fileioAnswered_ = false;
    std::string error;
    if (!gdb_.SendFileIOReply(result, errnum, true, error))
        return Fail(error);
    StopReply stop;
    return WaitStop(gdb_.GetTimeouts().replyMs, stop);
}

int Session::Step()
{
    if (!Usable())
        return -1;
    if (run_ == Run::Running)
        return Fail("Step: target is running"), -1;
    ApplyTraceEvents(true);
    if (!FinishFileIO())
        return -1;
    // Emptied before the step, so that a hit found afterwards belongs to this step.
    hit_ = VANTLEARM_DATA_EVENT_HIT{};
    bool watchHit = false;
    return StepOne(watchHit) ? 0 : -1;
}

// Continues the core, first stepping over a breakpoint at the PC that would otherwise stop it
// again at once. True does not mean that it runs: after a data event in that step the core stays
// halted, and run_ tells which. Without breakpoints the PC is not read, which saves a round trip.
bool Session::Resume()
{
    std::string error;
    if (!bps_.empty()) {
        uint32_t pc = 0;
        if (!ReadPc(pc))
            return false;
        if (std::any_of(bps_.begin(), bps_.end(), [pc](const Breakpoint& b) { return b.addr == pc; })) {
            bool watchHit = false;
            if (!StepOne(watchHit))
                return false;
            // The stepped instruction may itself have hit a data event: stay halted then.
            if (watchHit)
                return true;
        }
    }
    if (!gdb_.SendResume("c", error))
        return Fail(error);
    run_ = Run::Running;
    return true;
}

// The user's own continue: it answers a pending file request and forgets the last data event.
// ResumeAfter calls Resume directly, so a short pause for memory access keeps the recorded hit.
int Session::Go()
{
    if (!Usable())
        return -1;
    if (run_ == Run::Running)
        return 0;
    ApplyTraceEvents(true);
    if (!FinishFileIO())
        return -1;
    hit_ = VANTLEARM_DATA_EVENT_HIT{};
    return Resume() ? 0 : -1;
}

// Tries "reset halt" and then "system_reset" until one is accepted, and remembers it in
// resetMethod_ so that later resets send only that one. A command that fails while the connection
// lives just leads to the next.
bool Session::ResetTarget()
{
    std::string output, error;
    // QEMU resets with its monitor's system_reset; OpenOCD and pyOCD with "reset halt".
    if (qemu_)
        resetMethod_ = 2;
    for (int method : {1, 2}) {
        if (resetMethod_ && method != resetMethod_)
            continue;
        const char* cmd = method == 1 ? "reset halt" : "system_reset";
        if (!gdb_.Monitor(cmd, output, error)) {
            if (gdb_.Lost())
                return Fail(error);
            continue;
        }
        // A server may accept the monitor request and complain only in its text, so success alone
        // is not enough. Leaving out the first letter matches both "Unknown" and "unknown".
        if (output.find("nknown command") != std::string::npos || output.find("invalid command") != std::string::npos)
            continue;
        resetMethod_ = method;
        return true;
    }
    return Fail("The GDB server offers no reset command" + (error.empty() ? "" : ": " + error));
}

int Session::Reset()
{
    if (!Usable())
        return -1;
    if (run_ == Run::Running && Halt() != 0)
        return -1;
    ApplyTraceEvents(true);
    hit_ = VANTLEARM_DATA_EVENT_HIT{};
    if (!FinishFileIO() || !ResetTarget())
        return -1;
    // Some servers report the reset as a stop; the target is halted either way.
    run_ = Run::Halted;
    ++haltCount_;
    return 0;
}

int Session::NumRegs() const
{
    if (!connected_)
        return -1;
    return static_cast<int>(gdb_.Registers().size());
}

// Returns the register's width in bits, and 0 for an index outside the list or without a
// connection.
int Session::RegName(uint32_t index, std::string& name) const
{
    auto& regs = gdb_.Registers();
    if (!connected_ || index >= regs.size())
        return 0;
    name = regs[index].name;
    return static_cast<int>(regs[index].bits);
}

// Compares names without regard to case and skips entries of 0 bits, the width by which RegName
// tells that there is no register. Returns -1 when nothing matches.
int Session::FindReg(const std::string& name) const
{
    auto& regs = gdb_.Registers();
    for (size_t i = 0; i < regs.size(); ++i)
        if (regs[i].bits && ::strcasecmp(regs[i].name.c_str(), name.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

bool Session::ReadReg(uint32_t index, uint64_t& value)
{
    value = 0;
    if (!Usable())
        return false;
    if (run_ == Run::Running)
        return Note("Registers cannot be read while the target runs");
    std::string error;
    return gdb_.ReadRegister(index, value, error) || Fail(error);
}

// status gets 0 for a register that was read and 1 for one that was not; all start as 1, so an
// early return leaves them marked as failed. One unreadable register does not end the loop, only a
// lost connection does. Returns true only if all were read.
bool Session::ReadRegs(const uint32_t* indexes, uint64_t* values, uint8_t* status, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = 0;
        if (status)
            status[i] = 1;
    }
    if (!Usable())
        return false;
    if (run_ == Run::Running)
        return Fail("Registers cannot be read while the target runs");
    // The first register not yet known brings those of the 'g' packet along.
    bool all = true;
    std::string error;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        if (gdb_.ReadRegister(indexes[i], v, error)) {
            values[i] = v;
            if (status)
                status[i] = 0;
        } else {
            all = false;
            if (gdb_.Lost())
                return Fail(error);
        }
    }
    return all;
}

bool Session::WriteReg(uint32_t index, uint64_t value)
{
    if (!Usable())
        return false;
    if (run_ == Run::Running)
        return Fail("Registers cannot be written while the target runs");
    std::string error;
    return gdb_.WriteRegister(index, value, error) || Fail(error);
}

// Brings the core to a halt for an operation that needs one. wasRunning becomes true only if the
// halt is due to this call, and the caller hands it to ResumeAfter. If the core stopped for a
// reason of its own, wasRunning stays false, so it is not restarted and the user sees that halt.
bool Session::PauseForAccess(bool& wasRunning)
{
    wasRunning = false;
    if (run_ != Run::Running)
        return true;
    std::string error;
    if (!gdb_.SendInterrupt(error))
        return Fail(error);
    StopReply stop;
    if (!WaitStop(gdb_.GetTimeouts().haltMs, stop))
        return false;
    run_ = Run::Halted;
    if (stop.signal == kSigInt) {
        wasRunning = true;
        return true;
    }
    // A stop of its own (breakpoint, data event) that raced with the interrupt stays a halt, unless it
    // was a data event whose value did not match: then the target runs again and is halted once more.
    if (AcceptStop(stop))
        return true;
    if (!gdb_.SendInterrupt(error) || !WaitStop(gdb_.GetTimeouts().haltMs, stop))
        return false;
    wasRunning = true;
    return true;
}

// Does nothing when the core was already halted before the access. Otherwise Resume also steps
// over a breakpoint that was just set at the current PC.
void Session::ResumeAfter(bool wasRunning)
{
    if (wasRunning && !gdb_.Lost())
        Resume();
}

// Returns the number of bytes read, which may be less than n, or -1. A running QEMU is read
// through its monitor; in other cases the core is paused for the read.
int Session::ReadMem(uint32_t addr, uint32_t n, uint8_t* data)
{
    if (!Usable())
        return -1;
    if (n == 0)
        return 0;
    std::string error;
    if (run_ == Run::Running && qmp_.IsOpen()) {
        // Background access: the monitor reads while the CPU runs on.
        if (uint64_t(addr) + n > 0x100000000ull)
            n = static_cast<uint32_t>(0x100000000ull - addr);
        if (qmp_.ReadMemory(addr, n, data, qemu_->Dir(), error))
            return static_cast<int>(n);
        // A closed monitor leads on to the pausing read below. If it is still open, it has refused
        // this read itself, and pausing the core is not tried.
        if (!qmp_.IsOpen())
            log::Warn("QEMU monitor lost: " + error);
        else
            return Note(error), -1;
    }
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return -1;
    size_t got = 0;
    bool ok = gdb_.ReadMemory(addr, n, data, got, error);
    ResumeAfter(wasRunning);
    // Part of the range counts as success: 12 readable bytes of 16 return 12, and only a read that
    // yields nothing gives -1.
    if (!ok && got == 0)
        return Note(error), -1;
    return static_cast<int>(got);
}

// Returns a pointer into flash_, or null outside flash. ProgramFlash compares these pointers to
// sort writes by region, so flash_ must not change in between.
const FlashRegion* Session::FlashAt(uint32_t addr) const
{
    for (auto& r : flash_)
        if (addr >= r.start && uint64_t(addr) < uint64_t(r.start) + r.length)
            return &r;
    return nullptr;
}

// Joins data only to the last entry, so the list stays in the order of the writes. ProgramFlash
// and EndDownload depend on that order to let the later of two overlapping writes win.
static void Append(std::vector<Session::Written>& list, uint32_t addr, const uint8_t* data, uint32_t n)
{
    // Adjacent writes are merged.
    if (!list.empty() && uint64_t(list.back().addr) + list.back().data.size() == addr)
        list.back().data.insert(list.back().data.end(), data, data + n);
    else
        list.push_back({addr, std::vector<uint8_t>(data, data + n)});
}

// Returns n or -1; unlike a background read, a range past the top of memory is refused and not
// cut. During a download the parts that fall in flash are only collected in flashWrites_, the rest
// is written at once, and the whole range is noted in written_ for the check in EndDownload.
int Session::WriteMem(uint32_t addr, uint32_t n, const uint8_t* data)
{
    if (!Usable())
        return -1;
    if (n == 0)
        return 0;
    if (uint64_t(addr) + n > 0x100000000ull)
        return Fail("Memory write beyond the end of the address space"), -1;
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return -1;
    std::string error;
    bool ok = true;
    uint32_t done = 0;
    while (ok && done < n) {
        // Split at flash region borders: flash is programmed at the end of a download.
        uint32_t at = addr + done;
        const FlashRegion* region = downloading_ ? FlashAt(at) : nullptr;
        uint32_t len = n - done;
        if (region) {
            // Ends the piece at the region's end. With flash from 0 to 0xFFF, 0x20 bytes at 0xFF0
            // give 0x10 bytes kept for flash, and the loop goes on at 0x1000 with the other 0x10.
            len = static_cast<uint32_t>(std::min<uint64_t>(len, uint64_t(region->start) + region->length - at));
            Append(flashWrites_, at, data + done, len);
        } else {
            // A piece outside flash must stop where flash begins: 0x20 bytes at 0xF0 with flash
            // from 0x100 are cut to 0x10. len shrinks as the loop goes, so the nearest region
            // decides.
            for (auto& r : flash_)
                if (downloading_ && r.start > at && r.start - at < len)
                    len = r.start - at;
            ok = gdb_.WriteMemory(at, len, data + done, error);
        }
        done += len;
    }
    ResumeAfter(wasRunning);
    if (!ok)
        return (downloading_ ? Fail(error) : Note(error)), -1;
    if (downloading_)
        Append(written_, addr, data, n);
    return static_cast<int>(n);
}

// Returns 0 or -3. For blocks of 0x400 from address 0 and writes of 16 bytes at 0x410 and 0xC00,
// lo is 0x410 and hi 0xC10, which widen to 0x400 and 0x1000. That makes three blocks, of which the
// first and third are touched; the one at 0x800 is neither erased nor written. Within a touched
// block, bytes that the download left out become 0xFF.
int Session::ProgramFlash()
{
    std::string error;
    for (auto& region : flash_) {
        // The region's image: erased blocks hold 0xFF where the download wrote nothing.
        uint64_t lo = UINT64_MAX, hi = 0;
        for (auto& w : flashWrites_)
            if (FlashAt(w.addr) == &region) {
                lo = std::min<uint64_t>(lo, w.addr);
                hi = std::max<uint64_t>(hi, w.addr + w.data.size());
            }
        if (lo == UINT64_MAX)
            continue;
        uint64_t bs = region.blockSize;
        uint64_t first = region.start + (lo - region.start) / bs * bs;
        // Rounded up to a whole block but held to the region's end, for a region whose length is
        // not a multiple of its block size.
        uint64_t last = std::min<uint64_t>(region.start + (hi - region.start + bs - 1) / bs * bs,
                                           uint64_t(region.start) + region.length);
        // Limits the buffer to 64 MiB, since two small writes far apart in one region would
        // otherwise ask for all the space between them.
        if (last - first > (64u << 20))
            return Fail("Download: flash image too large"), -3;
        std::vector<uint8_t> image(last - first, 0xFF);
        std::vector<bool> touched((last - first + bs - 1) / bs, false);
        for (auto& w : flashWrites_) {
            if (FlashAt(w.addr) != &region)
                continue;
            std::copy(w.data.begin(), w.data.end(), image.begin() + static_cast<long>(w.addr - first));
            // Counts up to the last byte written, not the one after it, so a write that ends
            // exactly on a block border does not mark the next block for erasure. WriteMem returns
            // early for n of 0, so an entry has at least one byte.
            for (uint64_t b = (w.addr - first) / bs; b <= (w.addr + w.data.size() - 1 - first) / bs; ++b)
                touched[b] = true;
        }
        // Erase and write each run of touched blocks.
        for (size_t b = 0; b < touched.size();) {
            if (!touched[b]) {
                ++b;
                continue;
            }
            size_t e = b;
            while (e < touched.size() && touched[e])
                ++e;
            uint64_t start = first + b * bs, end = std::min<uint64_t>(first + e * bs, last);
            if (!gdb_.FlashErase(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), error) ||
                !gdb_.FlashWrite(static_cast<uint32_t>(start), image.data() + (start - first), end - start, error))
                return Fail("Download: " + error), -3;
            b = e;
        }
    }
    // Sent once after all regions, as the protocol's end of flash programming. A download that
    // went only to RAM has nothing to finish.
    if (!flashWrites_.empty() && !gdb_.FlashDone(error))
        return Fail("Download: " + error), -3;
    return 0;
}

// Drops what an earlier download that was not ended had collected for flash; its writes to RAM
// have already been made.
void Session::BeginDownload()
{
    downloading_ = true;
    written_.clear();
    flashWrites_.clear();
}

// Programs the collected flash data, reads back everything the download wrote and then resets the
// core if the vector table was among it. Returns 0 on success or when no download was begun, -1
// for an unusable session or a failed reset, -3 for a programming failure and -4 for a failed
// check.
int Session::EndDownload()
{
    if (!downloading_)
        return 0;
    // Cleared first, and the list moved out, so that a return on an error below does not leave the
    // session in download mode with old records.
    downloading_ = false;
    std::vector<Written> written;
    written.swap(written_);
    if (!Usable())
        return -1;
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return -1;
    int result = ProgramFlash();
    flashWrites_.clear();
    std::vector<uint8_t> back;
    for (size_t i = 0; i < written.size() && result == 0; ++i) {
        const Written& w = written[i];
        back.assign(w.data.size(), 0);
        size_t got = 0;
        std::string error;
        // A simulated device's monitor hands over the whole block at once: read back through the GDB stub it
        // took as many round trips as the download itself.
        if (qmp_.IsOpen() &&
            qmp_.ReadMemory(w.addr, static_cast<uint32_t>(w.data.size()), back.data(), qemu_->Dir(), error))
            got = w.data.size();
        else if (!gdb_.ReadMemory(w.addr, w.data.size(), back.data(), got, error))
            got = 0;
        if (got != w.data.size()) {
            Fail("Download: memory at 0x" + ToHexNumber(w.addr) + " cannot be read back: " + error);
            result = -4;
            break;
        }
        // Bytes that a later write of the same download replaced are checked with that write.
        std::vector<bool> later(w.data.size(), false);
        // For 16 bytes at 0x100 followed by 16 bytes at 0x108, bytes 8 to 15 of the first write
        // are marked, because memory now holds the second write's data there. Without an overlap b
        // is not below e and nothing is marked.
        uint64_t begin = w.addr, end = begin + w.data.size();
        for (size_t j = i + 1; j < written.size(); ++j) {
            uint64_t b = std::max<uint64_t>(begin, written[j].addr);
            uint64_t e = std::min<uint64_t>(end, written[j].addr + written[j].data.size());
            for (uint64_t a = b; a < e; ++a)
                later[a - begin] = true;
        }
        for (size_t k = 0; k < back.size(); ++k)
            if (!later[k] && back[k] != w.data[k]) {
                Fail("Download: verification failed at 0x" + ToHexNumber(w.addr + k));
                result = -4;
                // Leaves only the loop over the bytes; the result of -4 then ends the loop over
                // the writes, so one mismatch is reported and not thousands.
                break;
            }
    }
    // A probe restarts the core after programming it: a download that wrote the vector table of a halted
    // core leaves it at the reset state that this table gives, as the core's own reset would.
    if (result == 0 && !wasRunning && WroteVectorTable(written) && !ResetTarget())
        result = -1;
    ResumeAfter(wasRunning);
    return result;
}

// The eight bytes may come from several writes: 0 to 3 and 4 to 7 together count, 0 to 5 alone
// does not. Stopping at address 8 keeps a large write from being walked to its end.
bool Session::WroteVectorTable(const std::vector<Written>& written)
{
    // The initial stack pointer and the reset vector: the first two words at address 0.
    bool covered[8] = {};
    for (const Written& w : written)
        for (uint64_t a = w.addr; a < w.addr + w.data.size() && a < 8; ++a)
            covered[a] = true;
    for (bool c : covered)
        if (!c)
            return false;
    return true;
}

int Session::FindBP(uint32_t addr) const
{
    for (auto& bp : bps_)
        if (bp.addr == addr)
            return static_cast<int>(bp.handle);
    return 0;
}

// Returns the breakpoint's handle or 0. An address that already has one gives back the same
// handle, whatever type is asked for.
int Session::SetBP(uint32_t addr, uint32_t type)
{
    if (!Usable())
        return 0;
    if (int h = FindBP(addr))
        return h;
    // The low four bits of type do not choose the kind. Below, 0 and 1 are the protocol's numbers
    // for software and hardware breakpoints; for the "any" type software is tried first if
    // softBPs_ allows it, then hardware.
    uint32_t kind = type & 0xFFFFFFF0u;
    std::vector<int> order;
    if (kind == VANTLE_BP_TYPE_HARD)
        order = {1};
    else if (kind == VANTLE_BP_TYPE_ANY)
        order = softBPs_ ? std::vector<int>{0, 1} : std::vector<int>{1};
    else
        order = {0};
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return 0;
    int used = -1;
    std::string error;
    for (int z : order) {
        int r = gdb_.SetBreakWatch(true, z, addr & ~1u, 2, error);
        if (r == 1) {
            used = z;
            break;
        }
        // A refusal over a live connection only leads to the next kind in order; a lost connection
        // makes further tries pointless.
        if (r < 0 && gdb_.Lost())
            break;
    }
    ResumeAfter(wasRunning);
    if (used < 0) {
        Fail("Breakpoint at 0x" + ToHexNumber(addr) + " cannot be set" + (error.empty() ? "" : ": " + error));
        return 0;
    }
    uint32_t imp = VANTLE_BP_IMP_HARD;
    if (used == 0) {
        const DeviceEntry* dev = device_ >= 0 ? DeviceAt(static_cast<size_t>(device_)) : nullptr;
        // Either source is enough: the server's memory map, or the flash range of the chosen
        // device. This affects only what GetBPInfo reports, not how the breakpoint was set.
        bool inFlash = FlashAt(addr) ||
                       (dev && addr >= dev->flashAddr && uint64_t(addr) < uint64_t(dev->flashAddr) + dev->flashSize);
        imp = inFlash ? VANTLE_BP_IMP_FLASH : VANTLE_BP_IMP_RAM;
    }
    uint32_t handle = nextHandle_++;
    if (nextHandle_ >= kEventHandleBase)
        nextHandle_ = 1;
    bps_.push_back({handle, addr & ~1u, type, used, imp});
    return static_cast<int>(handle);
}

// Shared by ClearBP and ClearDataEvent. For a single handle the entry stays in the list if the
// server reports an error, so the removal can be tried again. With all, the list is emptied even
// when a removal failed, and the result is -1.
template <class Entry>
int Session::RemoveFromStub(std::vector<Entry>& list, bool all, uint32_t handle, const std::string& notFound,
                            const char* failure)
{
    if (!Usable())
        return -1;
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return -1;
    int result = 0;
    std::string error;
    // 0 or more counts as removed; only a negative answer is an error.
    auto unset = [&](const Entry& e) { return gdb_.SetBreakWatch(false, e.ztype, e.addr, WatchLength(e), error) >= 0; };
    if (all) {
        for (auto& e : list)
            if (!unset(e))
                result = -1;
        list.clear();
    } else {
        auto it = std::find_if(list.begin(), list.end(), [handle](const Entry& e) { return e.handle == handle; });
        if (it == list.end()) {
            result = -1;
            error = notFound;
        } else if (!unset(*it)) {
            result = -1;
        } else {
            list.erase(it);
        }
    }
    ResumeAfter(wasRunning);
    if (result)
        Fail(failure + error);
    return result;
}

int Session::ClearBP(int handle)
{
    return RemoveFromStub(bps_, handle == -1, static_cast<uint32_t>(handle),
                          "no breakpoint with handle " + std::to_string(handle), "Breakpoint cannot be removed: ");
}

// A null info asks for the number of breakpoints. With index -1 the caller puts a handle in
// info->Handle, which is read before the structure is filled; other indexes are positions in bps_,
// which shift when a breakpoint is removed. Returns the count, or -1 if nothing was found.
int Session::GetBPInfo(int index, VANTLEARM_BP_INFO* info) const
{
    if (!info)
        return static_cast<int>(bps_.size());
    const Breakpoint* bp = nullptr;
    if (index == -1) {
        for (auto& b : bps_)
            if (b.handle == info->Handle)
                bp = &b;
    } else if (index >= 0 && static_cast<size_t>(index) < bps_.size()) {
        bp = &bps_[static_cast<size_t>(index)];
    }
    if (!bp)
        return -1;
    info->SizeOfStruct = sizeof *info;
    info->Handle = bp->handle;
    info->Addr = bp->addr;
    info->Type = bp->type;
    info->ImpFlags = bp->imp;
    info->UseCnt = 1;
    info->Reserved = 0;
    return static_cast<int>(bps_.size());
}

// Returns 0 and a handle, or one of the VANTLE_DE_ERR codes. The request's masks are turned into
// one aligned address range, the form in which the server takes a watchpoint; a value comparison
// is done later by WatchMatches.
int Session::SetDataEvent(const VANTLEARM_DATA_EVENT* event, uint32_t* handle)
{
    if (!event || event->SizeOfStruct < sizeof(VANTLEARM_DATA_EVENT) || event->Type != 1)
        return static_cast<int>(VANTLE_DE_ERR_UNKNOWN);
    if (!Usable())
        return static_cast<int>(VANTLE_DE_ERR_UNKNOWN);
    DataEvent ev{};
    ev.event = *event;
    uint8_t access = event->Access, accessMask = event->AccessMask;
    // The protocol's watchpoint numbers: 2 for writes, 3 for reads, 4 for both. A set bit in
    // AccessMask means that this property does not matter, so a masked write bit asks for both.
    ev.ztype = (accessMask & VANTLE_DE_ACCESS_WRITE) ? 4 : (access & VANTLE_DE_ACCESS_WRITE) ? 2 : 3;
    uint32_t size = 1;
    // If both size bits are masked, any access size will do and the range is not widened.
    if ((accessMask & 6) != 6) {
        uint32_t sizeBits = access & 6 & ~accessMask;
        if (sizeBits == VANTLE_DE_ACCESS_SIZE_16)
            size = 2;
        else if (sizeBits == VANTLE_DE_ACCESS_SIZE_32)
            size = 4;
        else if (sizeBits != 0)
            return static_cast<int>(VANTLE_DE_ERR_INVALID_ACC_MASK);
    }
    // A 32-bit event at 0x20000006 without an address mask gets mask 3, so four bytes at
    // 0x20000004 are watched. The test below accepts only masks of consecutive low bits: 7 & 8 is
    // 0 and passes, 5 & 6 is 4 and is refused. The upper limit keeps mask + 1 from wrapping to 0.
    uint32_t mask = event->AddrMask | (size - 1);
    // Only a contiguous, aligned range can be watched.
    if ((mask & (mask + 1)) != 0 || mask > 0x7FFFFFFFu)
        return static_cast<int>(VANTLE_DE_ERR_INVALID_ADDR_MASK);
    // The widened mask is stored, so GetWPInfo shows the range that is really watched, together
    // with the address as the caller gave it.
    ev.event.AddrMask = mask;
    ev.addr = event->Addr & ~mask;
    ev.length = mask + 1;
    // A mask of all ones leaves no bit to compare. With a comparison the range may not exceed four
    // bytes, which is all that WatchMatches reads.
    ev.compare = event->DataMask != 0xFFFFFFFFu;
    if (ev.compare && ev.length > 4)
        return static_cast<int>(VANTLE_DE_ERR_INVALID_DATA_MASK);
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning))
        return static_cast<int>(VANTLE_DE_ERR_UNKNOWN);
    std::string error;
    int r = gdb_.SetBreakWatch(true, ev.ztype, ev.addr, ev.length, error);
    ResumeAfter(wasRunning);
    if (r != 1) {
        Fail("Data breakpoint at 0x" + ToHexNumber(ev.addr) + " cannot be set" + (error.empty() ? "" : ": " + error));
        return static_cast<int>(r == 0 ? VANTLE_DE_ERR_NO_MORE_ADDR_COMP : VANTLE_DE_ERR_NO_MORE_EVENTS);
    }
    ev.handle = kEventHandleBase + nextHandle_++;
    if (nextHandle_ >= kEventHandleBase)
        nextHandle_ = 1;
    events_.push_back(ev);
    if (handle)
        *handle = ev.handle;
    return 0;
}

int Session::ClearDataEvent(uint32_t handle)
{
    return RemoveFromStub(events_, handle == 0xFFFFFFFFu, handle,
                          "no data breakpoint with handle " + std::to_string(handle),
                          "Data breakpoint cannot be removed: ");
}

// A negative index or a null info asks only for the count. Otherwise it is a position in events_,
// and one past the end gives -1.
int Session::GetWPInfo(int index, VANTLEARM_WP_INFO* info) const
{
    int count = static_cast<int>(events_.size());
    if (index < 0 || !info)
        return count;
    if (index >= count)
        return -1;
    const DataEvent& ev = events_[static_cast<size_t>(index)];
    info->SizeOfStruct = sizeof *info;
    info->Addr = ev.event.Addr;
    info->AddrMask = ev.event.AddrMask;
    info->Data = ev.event.Data;
    info->DataMask = ev.event.DataMask;
    info->Access = ev.event.Access;
    info->AccessMask = ev.event.AccessMask;
    info->Handle = ev.handle;
    info->UnitMask = 1;
    info->Reserved = 0;
    return count;
}

// Returns 0 or -1 with the reason in answer. Settings kept in the session are handled first, then
// names accepted without effect, and what remains goes to the server's monitor. The first two
// groups work without a connection, so they can be given before Connect.
int Session::ExecCommand(const std::string& command, std::string& answer)
{
    answer.clear();
    std::string cmd = command;
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n' || cmd.back() == '\r'))
        cmd.pop_back();
    // The name is the first word: "TraceSampleAdjust TD = 0" is TraceSampleAdjust's, not "TraceSampleAdjust TD".
    size_t eq = cmd.find('=');
    // "device = X" has its first blank at 6 and '=' at 7, so the key is "device" and the value
    // "X". "reset halt" has no '=', which gives the key "reset" and an empty value. cmd itself
    // stays whole, for the monitor.
    std::string key = cmd.substr(0, std::min(eq, cmd.find(' ')));
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    std::string value = eq == std::string::npos ? "" : cmd.substr(eq + 1);
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    auto is = [&key](const char* name) { return ::strcasecmp(key.c_str(), name) == 0; };

    if (is("device")) {
        if (!SetDevice(value, answer))
            return -1;
        return 0;
    }
    // Time stamps of the streaming trace are given when the trace pins are selected and they are enabled.
    if (is("SelectTraceSource") || is("TRACE_SetEnableTimestamps")) {
        const bool on = std::strtol(value.c_str(), nullptr, 10) != 0;
        (is("SelectTraceSource") ? traceSourcePins_ : traceStamps_) = on;
        return 0;
    }
    // Settings that concern only a hardware probe, its trace port or the MBX channel, which these targets lack.
    static const char* const accepted[] = {"ScriptFile",       "HideDeviceSelection", "SupplyPower",
                                           "SetMBXAddr",       "SetMBXSearchRanges",  "ReadIntoTraceCache",
                                           "TraceSampleAdjust"};
    for (const char* name : accepted)
        if (is(name)) {
            log::Debug("Command \"" + cmd + "\" has no effect on this target");
            return 0;
        }
    if (cmd.empty()) {
        answer = "Empty command";
        return -1;
    }
    // Anything else is for the GDB server's monitor.
    if (!connected_ || gdb_.Lost()) {
        answer = "Unknown command \"" + cmd + "\" (not connected to a GDB server)";
        return -1;
    }
    bool wasRunning = false;
    if (!PauseForAccess(wasRunning)) {
        answer = lastError_;
        return -1;
    }
    std::string output, error;
    bool ok = gdb_.Monitor(cmd, output, error);
    ResumeAfter(wasRunning);
    if (!output.empty())
        log::Debug(output);
    if (!ok) {
        answer = error;
        return -1;
    }
    // The request can succeed although the server did not know the command, so its text decides.
    // On success that text goes only to the log and answer stays empty.
    if (output.find("nknown command") != std::string::npos) {
        answer = "Unknown command \"" + cmd + "\"";
        return -1;
    }
    return 0;
}

} // namespace vantle

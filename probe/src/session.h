// The debug session: target selection, connection, run state, memory, registers, breakpoints and data
// events, on top of the GDB client. Not thread-safe by itself: the exported layer holds one lock per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "devicedb.h"
#include "qemu.h"
#include "streams.h"
#include "vantle.h"

namespace vantle {

class Session
{
public:
    struct Written
    {
        uint32_t addr;
        std::vector<uint8_t> data;
    };

    Session();
    ~Session();

    // Selection and configuration.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return open_; }
    void SelectUsb()
    {
        useIp_ = false;
        usbSerial_ = 0;
    }
    bool SelectUsbSerial(uint32_t serial, std::string& error);
    bool SelectIp(const std::string& hostPort, int port, std::string& error);
    bool SetDevice(const std::string& name, std::string& error);
    int DeviceIndex() const { return device_; }
    int ExecCommand(const std::string& command, std::string& answer);

    // Connection.
    int Connect();
    bool IsConnected() const { return connected_ && !gdb_.Lost(); }
    bool BackgroundReadNative() const { return qmp_.IsOpen(); }

    // Run control.
    int IsHalted();
    // A run or step sent whose stop has not been taken, on a usable connection.
    bool IsRunning() const { return connected_ && !exited_ && run_ != Run::Halted && !gdb_.Lost(); }
    // The socket a running target's stop reply comes on; -1 when input is already there to be taken.
    int StopWaitFd() const { return gdb_.StopWaitFd(); }
    int Halt();
    int Go();
    int Step();
    int Reset();

    // Registers.
    int NumRegs() const;
    int RegName(uint32_t index, std::string& name) const; // bits, 0 = none
    int FindReg(const std::string& name) const;
    bool ReadReg(uint32_t index, uint64_t& value);
    bool ReadRegs(const uint32_t* indexes, uint64_t* values, uint8_t* status, uint32_t count);
    bool WriteReg(uint32_t index, uint64_t value);

    // Memory: bytes read or written, negative on failure.
    int ReadMem(uint32_t addr, uint32_t n, uint8_t* data);
    int WriteMem(uint32_t addr, uint32_t n, const uint8_t* data);
    void BeginDownload();
    int EndDownload();

    // Breakpoints.
    void EnableSoftBPs(bool on) { softBPs_ = on; }
    int FindBP(uint32_t addr) const;
    int SetBP(uint32_t addr, uint32_t type);
    int ClearBP(int handle);
    int GetBPInfo(int index, VANTLEARM_BP_INFO* info) const;

    // Data events.
    int SetDataEvent(const VANTLEARM_DATA_EVENT* event, uint32_t* handle);
    int ClearDataEvent(uint32_t handle);
    int GetWPInfo(int index, VANTLEARM_WP_INFO* info) const;
    // The data event that halted the target since it last ran: 1 with the record filled, 0 when none did.
    int GetDataEventHit(VANTLEARM_DATA_EVENT_HIT* hit) const;

    // Streams of simulated devices: instruction trace from QEMU's execution log, high-speed sampling.
    bool HasStreams() const { return connected_ && qemu_ && !gdb_.Lost(); }
    int TraceStart();
    int TraceStop();
    // Newest first, each call going on older, from the newest again after a halt or a run; 0 when done.
    int TraceRead(uint32_t* items, uint32_t n, VANTLE_STRACE_TIMESTAMP_INFO* stamps, int* stampCount);
    int TraceStats(uint64_t* items, uint32_t addr, uint32_t numItems);
    // VANTLE_STRACE_Control: adds a start or stop event, or removes all. The events are kept for the session
    // and act from the target's next run or step on (at once while it runs).
    int TraceControl(uint32_t cmd, const void* data);
    int HssStart(const VANTLE_HSS_MEM_BLOCK_DESC* blocks, int count, int periodUs);
    int HssStop();
    int HssRead(void* buffer, uint32_t size);

    const std::string& LastError() const { return lastError_; }

    // Semihosting forwarded as File-I/O requests (see vantle.h).
    int GetFileIORequest(VANTLE_FILEIO_REQUEST* req) const;
    int SetFileIOReply(int64_t result, int32_t errnum);

private:
    static bool WroteVectorTable(const std::vector<Written>& written);
    enum class Run
    {
        Halted,
        Running
    };

    struct Breakpoint
    {
        uint32_t handle;
        uint32_t addr;
        uint32_t type;
        int ztype; // 0 software, 1 hardware
        uint32_t imp;
    };
    struct DataEvent
    {
        uint32_t handle;
        VANTLEARM_DATA_EVENT event; // as given, address mask widened
        int ztype;                  // 2 write, 3 read, 4 access
        uint32_t addr, length;
        bool compare; // value compared on a hit
    };
    // Bytes the stub watches for an entry (a breakpoint covers one halfword).
    static uint32_t WatchLength(const Breakpoint&) { return 2; }
    static uint32_t WatchLength(const DataEvent& e) { return e.length; }
    // Takes the entry with the handle (every entry, when all is set) out of the stub and the list, the
    // target paused meanwhile; -1 with failure and the stub's answer (or notFound) reported otherwise.
    template <class Entry>
    int RemoveFromStub(std::vector<Entry>& list, bool all, uint32_t handle, const std::string& notFound,
                       const char* failure);

    bool Fail(const std::string& text);
    bool Note(const std::string& text);
    bool Usable();
    bool CheckAlive();
    // An exit reply of our QEMU that QEMU's own end caused, not the program's: marks the connection lost.
    bool SimulatorTerminated();
    // Halts a running target for an operation; resumed by ResumeAfter when it was running.
    bool PauseForAccess(bool& wasRunning);
    void ResumeAfter(bool wasRunning);
    // interruptLate: a target that does not stop in time is interrupted (interrupted tells it was); hasty: that
    // time is the wall clock's, not stretched by a busy host (the interrupt is harmless and ends a step that
    // waits for an interrupt on time).
    bool WaitStop(int timeoutMs, StopReply& stop, bool interruptLate = false, bool* interrupted = nullptr,
                  bool hasty = false);
    // Handles a stop reply; false when the stop was a data event whose value did not match (resumed).
    bool AcceptStop(const StopReply& stop);
    bool ReadPc(uint32_t& pc);
    // One instruction, with a breakpoint at the PC (and the watchpoints when asked) out of the way.
    bool StepRaw(bool withoutWatches, StopReply& stop);
    // One instruction as the user sees it; tells whether it accessed a watched address whose event holds.
    bool StepOne(bool& watchHit);
    // A data event at addr holds (its value condition, when it has one, matches).
    bool WatchMatches(uint64_t addr);
    // The first data event that covers addr; null when none does.
    const DataEvent* EventAt(uint64_t addr) const;
    // The event's watched bytes (at most 8) as a little-endian number.
    bool ReadEventValue(const DataEvent& ev, uint64_t& value);
    // A stop at a data event's access: the instruction is run, the values before and after it kept for
    // GetDataEventHit: 1 the event holds, 0 its value condition does not, -1 the instruction could not run.
    int TakeWatchStop(const StopReply& stop);
    bool Resume();
    // Records a File-I/O request, or the program's end as the request "exit".
    void TakeFileIO(const StopReply& stop);
    // Sends the pending request's answer (-1 with EINTR when none was given) so that the server stops
    // after it; the resume or step that follows starts from there.
    bool FinishFileIO();
    bool ResetTarget();
    void Disconnect();
    int PcIndex() const;
    const FlashRegion* FlashAt(uint32_t addr) const;
    int ProgramFlash();

    bool open_ = false;
    bool useIp_ = false;
    std::string ipHost_;
    int ipPort_ = 3333;
    uint32_t usbSerial_ = 0;
    int device_ = -1;
    bool connected_ = false;
    bool softBPs_ = true;
    std::unique_ptr<QemuProcess> qemu_;
    QmpClient qmp_;
    GdbClient gdb_;
    Run run_ = Run::Halted;
    int resetMethod_ = 0; // 0 unknown, 1 "reset halt", 2 "system_reset"
    std::vector<Breakpoint> bps_;
    std::vector<DataEvent> events_;
    VANTLEARM_DATA_EVENT_HIT hit_{}; // SizeOfStruct 0: no data event halted the target since it last ran
    uint32_t nextHandle_ = 1;
    bool downloading_ = false;
    std::vector<Written> written_;     // everything downloaded, for the verification
    std::vector<Written> flashWrites_; // downloaded into flash regions, programmed at the end
    std::vector<FlashRegion> flash_;
    std::string lastError_;
    bool fileioPending_ = false;
    VANTLE_FILEIO_REQUEST fileio_{};
    bool fileioAnswered_ = false;
    int64_t fileioResult_ = -1;
    int32_t fileioErrno_ = 0;
    bool exited_ = false; // the program ended (SYS_EXIT): halted for good, the server is gone

    // Streams.
    std::unique_ptr<TraceCapture> trace_;
    int traceFiles_ = 0;
    bool traceRunning_ = false;
    bool traceSourcePins_ = false, traceStamps_ = false; // "SelectTraceSource", "TRACE_SetEnableTimestamps"
    uint64_t haltCount_ = 0;                             // halts seen; a trace read starts anew after each
    uint64_t traceReadHalt_ = ~0ull, traceReadTotal_ = 0, traceCursor_ = 0;
    HssSampler hss_;
    static constexpr size_t kMaxTraceEvents = 256;
    std::vector<TraceLog::Event> traceEvents_;
    bool traceEventsChanged_ = false; // not yet given to the capture
    // Gives changed trace events to the capture; with the target stopped, after everything it ran was read.
    void ApplyTraceEvents(bool stopped);
    // Ends the streams (before QEMU ends).
    void StopStreams();
};

Timeouts TimeoutsFromEnvironment();

} // namespace vantle

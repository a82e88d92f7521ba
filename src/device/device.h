#pragma once
// CDevice: the one object through which the debugger drives the probe library. It owns the probe settings,
// the knowledge of probe and target, the target's run state, the job rings and the device thread, on
// which all probe work runs. One instance per process, created on first use, never destroyed before exit.
//
// Threads: GUI code queues jobs (the ...Async wrappers) from any thread; the device thread takes them in
// passes of at most 100 steps under the recursive device mutex and reports through the target event queue.
// State read by the GUI thread is atomic; the job rings are guarded by the job mutex.
#include "device/devicehooks.h"
#include "device/devicetypes.h"
#include "foundation/log.h"
#include "vantle.h"

#include <QList>
#include <QRecursiveMutex>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

enum
{
    DEVICE_JOB_RING_SIZE = 10000,
    DEVICE_NUM_JOB_RINGS = 3,
    DEVICE_PASS_STEPS = 100,
    DEVICE_WAIT_CONNECTED_MS = 200,
    DEVICE_MAX_PARAM_SIZE = 1000000000,
    DEVICE_NUM_BPS = 256,
    // A data breakpoint on more bytes reports no values at its halt (its bytes are not kept).
    DEVICE_WP_MAX_VALUE_BYTES = 4096,
    // WaitForJob: there was no such job (never a sequence number: the counter skips it).
    DEVICE_WAIT_NO_JOB = 1,
    // MBX search ranges the settings hold (address and size pairs); their count is DCP_PARAM_17.
    DEVICE_MAX_MBX_RANGES = 50,
};

// The probe and target settings: the 18 integers by DEV_CONFIG_PARAMS id, then the four texts.
struct DEVICE_SETTINGS
{
    I32 DeviceIndex = -1;
    I32 CoreIndex = 0;
    I32 USBSerialNo = 0;
    I32 UseSerialNo = 0;
    I32 HostInterface = 1; // 1 USB, 2 IP
    I32 TargetIF = 0;      // 0 JTAG, 1 SWD, 3 FINE, 7 cJTAG
    I32 Speed = 0;         // Hz; 0 automatic, 0xFFFF adaptive
    I32 UseMaxSpeed = 1;
    I32 UseAdaptive = 0;
    I32 Endian = 0;
    I32 FPU = 0;
    I32 DRPre = 0;
    I32 IRPre = 0;
    I32 MultipleTargets = 0;
    I32 Param14 = 6;
    I32 BreakAtSymbolAddr = -1;
    I32 MBXCtrlBlockAddr = 0;
    I32 Param17 = 0; // number of MBX search ranges
    char HostName[256] = "192.168.0.10";
    char DeviceName[256] = "";
    char ScriptFile[2048] = "";
    char LogFile[2048] = "";
    U32 MBXSearchRanges[2 * DEVICE_MAX_MBX_RANGES] = {}; // address, size

    // The integer of an id 0 to 17.
    I32& Param(int id);
    I32 Param(int id) const { return const_cast<DEVICE_SETTINGS*>(this)->Param(id); }
};

enum
{
    DEVICE_SETTINGS_DOC_SIZE = 2048,
    DEVICE_SCRATCH_STATUS_SIZE = 5000,
    // Memory access flags.
    MEM_FLAG_ITEM_RETRY = 0x08,
    MEM_FLAG_HALT = 0x10,
    MEM_FLAG_FLASH_DL = 0x20,
};

// Hardware capability flags (UpdateHWCapabilityFlags).
enum DEVICE_HW_CAPS
{
    HWCAP_BMA = 0,
    HWCAP_SWO = 1,
    HWCAP_STREAMING_TRACE = 2,
    HWCAP_TRACE_PINS = 3,
    HWCAP_TRACE_BUFFER = 4,
    HWCAP_TRACE_SWO = 5,
    HWCAP_7 = 6,
    HWCAP_COUNT = 7,
};

// Streaming trace sources (VAR_TRACE_SOURCE); any other value means SWO.
enum TRACE_SOURCES
{
    TRACE_SOURCE_PINS = 1,
    TRACE_SOURCE_BUFFER = 2,
    TRACE_SOURCE_SWO = 3,
};

// Buffer sizes of the stream read wrappers.
enum
{
    DEVICE_MBX_READ_SIZE = 200000,
    DEVICE_HSS_READ_SIZE = 250000,
    DEVICE_POWER_READ_SAMPLES = 10000,
    DEVICE_TRACE_READ_ITEMS = 500000,
    DEVICE_SWO_READ_SIZE = 4000,
    DEVICE_SWO_MAX_SPEEDS = 10,
    DEVICE_HSS_MAX_BLOCKS = 511,
    // Statistics ranges of this many bytes or more are refused.
    DEVICE_STATS_RANGE_LIMIT = 124999998,
};

class CDevice : public QThread
{
    Q_OBJECT
public:
    static CDevice* Instance();
    // Path of the probe library, loaded at the first Instance(). Default: "libvantle.so" beside the program.
    static void SetLibraryPath(const QString& path);
    static QString GetLibraryPath();

    ~CDevice() override;

    // ---- job engine ----
    int ScheduleJob(DEVICE_JOB* job);
    static int AllocJobParam(DEVICE_JOB* job, U16 index, U32 length);
    static int SetJobParam(DEVICE_JOB* job, U16 index, U32 length, const void* data);
    int FreeJobParams(DEVICE_JOB* job);
    // Frees the owned buffers of a record that was never scheduled.
    static void DiscardJobParams(DEVICE_JOB* job);
    void ReleaseJob(DEVICE_JOB* job);
    bool IsValidJob(const DEVICE_JOB* job) const;
    int FindJob(int type, int* jobClass);
    bool IsJobPending(int type);
    // A set or clear of code breakpoints is queued or running: the breakpoint list does not show it yet.
    bool IsBPListChangeQueued();
    void CancelJobs(int type, int jobClass);
    I64 WaitForJob(int type, bool processEvents, I32 timeout = -1);
    static const char* GetJobName(int type);
    static int GetJobClass(int type);
    static int GetJobTimeout(int type);
    static bool JobNeedsParam0(int type);
    void PostSyntheticJobCompletion(int type, int status, U64 arg0, U64 res0, U64 res1);
    void PostJobCompletion(const DEVICE_JOB* job);
    void SetSuppressCompletion(int type, bool suppress);
    // The device mutex: GUI code holds it around work the device thread must not see half done.
    QRecursiveMutex& Mutex() { return m_DevMutex; }

    // ---- wrappers (queue a job; 0 or -1) ----
    int ConnectAsync(CONNECT_MODES mode);
    int DisconnectAsync();
    int ResetAsync(RESET_MODES mode);
    int HaltAsync();
    int ContinueAsync(RESUME_MODES mode);
    int RunToAsync(U64 addr);
    int ExecVantleCmdAsync(const char* cmd);
    int GetDeviceInfoAsync(const char* name);
    int MeasureCoreSpeedAsync();
    int SetTargetExecStateAsync(U64 pc, U64 sp);
    int ResetTargetExecStateAsync();
    int SetSemihostingInputTextAsync(const char* text);
    int ReadRegAsync(U32 index);
    int WriteRegAsync(U32 index, U32 registerSet, U64 value);
    int ReadCPRegAsync(const char* id);
    int WriteCPRegAsync(const char* id, U64 value);
    int ReadRegsAsync(U32 count, U32 registerSet);
    int ReadMemAsync(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone);
    int WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags, const char* zone);
    int WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk, I8 width,
                              U32 flags, const char* zone);
    int ReadLocsAsync(U32 count, const DEVICE_SYM_LOC* locs, U32 tag);
    int EndDownloadAsync(const char* fileName, DOWNLOAD_MODES mode);
    int SetBreakpointAsync(U32 addr, BP_STATES state, BP_TYPES type);
    int ClearBreakpointAsync(U32 addr);
    int ClearBreakpointsAsync(U32 count, const U32* addrs);
    int ClearAllWatchpointsAsync();
    int SetBreakpointsAsync(U32 count, const U32* addrs, BP_STATES state, BP_TYPES type);
    int ClearAllBreakpointsAsync();
    int ResetBreakpointsAsync();
    // At most DEVICE_NUM_BPS records per job; a longer or empty list is refused (-1).
    int SetWatchpointsAsync(U32 count, const WP* wps);
    int ClearWatchpointsAsync(U32 count, const WP* wps);
    int SetTracepointsAsync(U32 count, const TP* tps);
    int ClearTracepointsAsync(U32 count, const TP* tps);
    int ClearAllTracepointsAsync();
    int SetConfigParamAsync(int id, int value);
    // Streams (MBX, sampling, power, instruction trace, SWO).
    int ReadMBXAsync();
    int WriteMBXAsync(U32 length, const U8* data);
    int ReadHSSAsync();
    int StartPowerTraceAsync(U32 mask, U32 frequency);
    int ReadPowerTraceAsync();
    int StartSimpleInstTraceAsync();
    int StopSimpleInstTraceAsync();
    int DisableSimpleInstTraceAsync();
    int FlushSimpleInstTraceBufferAsync();
    // While held, clears of the trace (FlushSimpleInstTraceBufferAsync) are noted, not queued: the holder restarts
    // the trace once for all of them (a program's open, whose download restarts it anyway). Holds nest.
    void HoldTraceClears();
    // Ends a hold; true, at the outermost, when a clear was asked for during it: the holder owes its restart. A holder
    // that restarted the trace (restarted) has carried out every clear noted so far.
    bool ReleaseTraceClears(bool restarted = false);
    int ReadSimpleInstTraceAsync(bool withTimestamps);
    int ReadSimpleTraceInstStatsAsync(U32 rangeCount, const U32* ranges);
    int ReadInstStatsAsync(U32 rangeCount, const U32* ranges)
    {
        return ReadSimpleTraceInstStatsAsync(rangeCount, ranges);
    }
    int ReadIntoTraceCacheAsync(U32 address, U32 size);
    int StartSWOTraceAsync(U32 coreSpeed, U32 swoSpeed);
    int ReadSWOTraceAsync();
    int GetCompatibleSWOSpeedsAsync(U32 coreSpeed);
    int SetConfigParamTextAsync(int id, const char* text);
    int ConfigureAsync(const char* document);

    // ---- connection and configuration ----
    int SelectHostIF();
    int ConnectSimple();
    int Connect(CONNECT_MODES mode);
    int FinishConnect(int mode);
    int Disconnect();
    void ResetState();
    bool TestConnectionLost();
    int UpdateDeviceInfo();
    int GetDeviceInfo(const char* deviceName, U64* coreId);
    int UpdateSupportedCoresList();
    const char* GetVersionText();
    int ExecVantleCmd(const char* cmd, U32 size, char* answer, U8 log = 1);
    int ExecVantleScript(const char* path);
    int SetSuppressDeviceSelectionDialog(bool suppress);
    bool TurnOnTargetPower();
    bool TurnOffTargetPower();
    I64 MeasureCoreSpeed();
    bool IsBMAAvailable();
    bool CanAccessMemory();
    int ValidateMemoryAccessParams(bool read, U32 addr, U32 count, I8, U32, U8* data, U8* status);
    static const char* GetVantleCmdName(int index);
    void UpdateVantleLibVersion();
    void UpdateVantleFirmwareStr();
    void UpdateVantleNumDevices();
    void UpdateVantleSerialNo();
    void UpdateVantleFuncPtrs();
    void UpdateVantleWebserverURL();
    void UpdateVantleLibPath();
    void UpdateMemZones();
    void UpdateTIFSpeed();
    void ResetHWCapabilityFlags();

    // ---- run control and halt handling ----
    int ResetHardware();
    int Reset(int mode);
    int FinishReset(int mode);
    int Halt();
    int Continue();
    int RunTo(U64 addr);
    int HaltBeforeMemoryIO();
    int ResumeAfterMemoryIO();
    bool IsTargetHalted();
    int PollTargetHaltStatus(U32 interval);
    void CheckHandleHalt();
    int CheckHandleResume(I32 status);
    void CheckHandleNotifications();
    int CheckHandleSemihostingIRQ(U64 pc, bool checkBreakpoint);
    // A File-I/O request of the probe: performed by the host, answered through the probe.
    int HandleFileIORequest(const VANTLE_FILEIO_REQUEST& req, U64 pc, bool checkBreakpoint);
    // Serves a File-I/O request held at a halt while semihosting was disabled, before the target moves on:
    // performed when semihosting is enabled now, else failed with EPERM. True when the call waits for console
    // input, so that the target must stay halted.
    bool ServeHeldFileIO(bool resume);
    bool OnSemihostingOperationCompleted(U64 result);
    void OnSemihostingOperationCanceled();
    int SetSemihostingInputText(U32 length, const char* text);
    void OnDeviceBPConditionEvaluated(U64 pc, bool result);
    void EvalBPCondAndContinueHaltSeq(U64 pc);
    void CompleteSrcStepAndContHaltSeq(U64 pc);
    void OnHalted();
    void OnStepped();
    void OnInvalidHaltStatus();
    void HandleUnconditionalHalt();
    bool IsHaltedAtBreakpoint(U64 pc);
    // Halt reporting on, and the halt the target is in told (a synthetic JT_HALT completion).
    void NotifyHalted();
    // Halt reporting on without telling the halt the target is in: a start that runs on at once, whose own
    // halt is told where it stops.
    void EnableHaltReporting() { m_HaltReporting.store(true); }
    // Halt reporting off until a start turns it on again (NotifyHalted, EnableHaltReporting, the run to the
    // start symbol): a new start on a connected target, as after a download-and-reset connection, whose reset
    // and download are no halts of their own.
    void DisableHaltReporting() { m_HaltReporting.store(false); }
    // The start's own reset (mode 3) is followed by the download: its first operation then ends the start as a
    // reset of the reset mode ends, so that the start is complete halted after Reset & Halt, once running after
    // Reset & Run and at the symbol after Break at Symbol.
    void BeginStartOperation(int mode)
    {
        m_LastResetMode.store(mode);
        m_StartComplete.store(mode == RM_RESET_HALT);
    }
    int SetTargetExecState(U64 pc, U64 sp);
    int ResetTargetExecState();

    // ---- stepping (device thread) ----
    // Where a source step is in the program's lines, kept across its single steps and runs: the line-table row
    // it steps through, and the frame (a function or an inline expansion) and line it steps in. It ends on the
    // first statement of another line, or where it enters inlined code as its kind asks.
    struct LINE_STEP
    {
        U64 RangeStart = 0, RangeEnd = 0; // the row: [start, end)
        U64 Frame = 0;
        U32 File = 0, Line = 0;
        // False where the step started without a line, and after it left an inline expansion on a row that is
        // no statement: any statement then ends it.
        bool HasLine = false;
    };

    // Source steps answer 1 when they go on through a hidden breakpoint (the halt there completes the job),
    // 0 when complete, -1 when stepping was not possible.
    int StepInstBasic();
    int StepInst();
    int StepInto();
    int StepOver(U8 initContext);
    int StepOut();
    // The single steps of a step into from where the last left off (a run ahead ends where they would have
    // arrived; why: the decision taken there); 1 when they go on by a run ahead, 0 when the step ended.
    int StepIntoSimple(int why = 0);
    int StepOverSimple(I32 maxSteps);
    // resumed: the loop goes on from where it waited for a breakpoint's condition, as if no breakpoint were there.
    int StepOutSimple(bool resumed = false);
    int CompleteSrcStepOnHiddenBP(U64 pc);
    int StepInstAsync();
    int StepOutAsync();
    // Any thread: the last source step ended at an enabled breakpoint on its way, which it did not pass.
    bool IsStepAtBreakpoint() const { return m_StepAtBreakpoint.load(); }

    // ---- GUI requests (consumed by the device thread at the start of each step) ----
    void RequestFinishConnect(int mode)
    {
        m_ReqFinishConnect.store(mode);
        Wake();
    }
    void RequestFinishReset(int mode)
    {
        m_ReqFinishReset.store(mode);
        Wake();
    }
    // pc with the condition's answer in bit 0 (the breakpoint window's answer to OnDeviceEvalBPCondition). The
    // answer carries the number of the question being delivered, so that one whose halt has ended meanwhile (a
    // halt, a reset or a disconnect ended the wait) is told from the answer awaited now.
    void SetBPConditionAnswer(U64 v)
    {
        m_ReqBPCondAnswer.store(static_cast<I64>((m_CondDelivered.load() << 32) | (v & 0xFFFFFFFFu)));
        Wake();
    }
    // The number of the last breakpoint condition question asked (its event carries it); the event's delivery
    // sets it as the question its listeners answer.
    U64 GetBPConditionAskNo() const { return m_CondAsks.load(); }
    void SetBPConditionDelivered(U64 askNo) { m_CondDelivered.store(askNo); }
    // Any thread: the steps that have run to their end (their completions, also those the GUI skips as superseded).
    U64 GetCompletedStepCount() const { return m_StepsCompleted.load(); }
    // Any thread: a halt (a run's, or a source step's on its way) waits, halted, for a breakpoint condition's answer.
    bool IsAwaitingBPCondition() const { return m_CondAwaited.load() != 0; }
    // GUI thread: a step or run to that was asked for has not ended yet: queued, running, or waiting for a
    // breakpoint condition's answer. A new step, step out, continue or run to is refused meanwhile.
    bool IsStepBusy();
    // The call stack's unwinder found the return address of the innermost frame.
    void SetReturnAddress(U64 addr);

    // ---- breakpoint list and probe breakpoints ----
    // Any thread: a copy of the entry (the hidden breakpoint's made-up entry, or all zero).
    BP_INFO GetBPInfo(U32 addr);
    // Any thread: a copy of the used entries of the list, taken under the list's lock.
    QList<BP_INFO> GetBPList();
    int SetBreakpoint(U32 addr, int state, int type);
    int SetBreakpoints(U32 count, const U32* addrs, int state, int type);
    int ClearBreakpoint(U32 addr);
    int ClearBreakpoints(U32 count, const U32* addrs);
    int ClearAllBreakpoints();
    int ClearAllBreakpoints(int state);
    int ResetBreakpoints();
    int UpdateBPImplTypes();
    int BpListOccupied(int index);
    int BpListFind(U32 addr);
    int BpListGetInsertPos();
    int BpListInsert(U32 addr, int state, int type);
    int BpListRemove(int index);
    int GetNumBPs();
    // The breakpoint model's condition flag, written from the GUI thread under the list's lock.
    void SetBPHasCondition(U32 addr, bool has);
    U64 GetBPHitCount(U32 addr);
    // Capabilities.
    void UpdateHWCapabilityFlags();
    int ReadBMACapability();
    bool ReadSWOTraceCapability();
    bool ReadStreamingTraceCapability();
    U8 GetHWCapability(int flag) const { return flag >= 0 && flag < HWCAP_COUNT ? m_Caps[flag].load() : 0; }
    // Sets one capability as the probe would report it (tests without a probe).
    void SetHWCapability(int flag, U8 value)
    {
        if (flag >= 0 && flag < HWCAP_COUNT)
            m_Caps[flag].store(value);
    }

    // ---- data breakpoints and tracepoints ----
    int SetWatchpoint(WP wp);
    int SetWatchpoints(U32 count, const WP* wps);
    int ClearWatchpoint(WP wp);
    int ClearWatchpoints(U32 count, const WP* wps);
    int ClearAllWatchpoints();
    int ClearAllWatchpoints(int state);
    int WpListOccupied(int index);
    int WpListFind(const WP& wp);
    int WpListGetInsertPos();
    int WpListInsert(const WP& wp);
    int WpListRemove(int index);
    int SetTracepoint(TP tp);
    int SetTracepoints(U32 count, const TP* tps);
    int ClearTracepoint(TP tp);
    int ClearTracepoints(U32 count, const TP* tps);
    int ClearAllTracepoints();
    int UpdateTraceEventsVantle();
    int TpListOccupied(int index);
    int TpListFind(const TP& tp);
    int TpListGetInsertPos();
    int TpListInsert(const TP& tp);
    int TpListRemove(int index);
    // Any thread: copy the used entries in list order into a buffer of 256 records; their number.
    int GetWatchpoints(WP* buffer);
    // Any thread: the data breakpoint that stopped the target at its last stop (a halt reported with
    // HR_DATA_BREAKPOINT, or a step that ended right after its access); false when none did.
    bool GetDataBreakpointHit(WP_HIT* hit);
    // Any thread: how many data breakpoints and tracepoints the lists hold.
    int GetNumWPs();
    int GetNumTPs();
    // Any thread: the used breakpoint list entries in list order, copied under the list's lock.
    int GetBreakpoints(BP_INFO* buffer);
    int GetTracepoints(TP* buffer);

    // ---- target memory and registers ----
    int ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data, U8* status);
    int ReadMemSimple(U32 addr, U32 count, I8 width, U32 flags, const char* zone, U8* data, U8* status);
    int ReadMemItemWise(U32 addr, U32 count, I8 width, U32 flags, const char* zone, U8* data, U8* status);
    int ReadMemChunkWise(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data, U8* status);
    int WriteMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, const U8* data);
    int WriteMemSimple(U32 addr, U32 count, I8 width, const char* zone, const U8* data);
    int WriteMemItemWise(U32 addr, U32 count, I8 width, const char* zone, const U8* data);
    int WriteMemChunkWise(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, const U8* data);
    int WriteMemMultiple(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk, I8 width,
                         U32 flags, const char* zone);
    // Any thread: 0 when all bytes were read, else -1.
    int ReadMemDirect(U32 addr, const char* zone, U32 count, U8* data, U8* status);
    int ReadReg(U32 index, U32 registerSet, U64* value); // any thread
    int WriteReg(U32 index, U32 registerSet, U64 value);
    int ReadRegs(U32 count, const U32* indexes, U32 registerSet, U64* values, U8* status);
    int ReadCPReg(const char* id, U64* value);
    int WriteCPReg(const char* id, U64 value);
    int ReadLocs(U32 count, const DEVICE_SYM_LOC* locs, U64* values, U8* status);
    int ReadByte(U32 addr, U8* value);
    int ReadHalfWord(U32 addr, U16* value);
    int ReadWord(U32 addr, U32* value);
    int ReadInt(U32 addr, U8 width, U32* value);

    // ---- download ----
    int BeginDownload();
    int EndDownload(bool haltFirst);
    int EndDownload() { return EndDownload(true); }
    int ClearBreakpointsBeforeFlashDL();
    int RestoreBreakpointsAfterFlashDL();
    int GetLastDownloadResult() const { return m_LastDLResult.load(); }
    // The text the main window shows for a negative end-of-download result.
    static const char* GetDownloadErrorText(int result);

    // ---- settings and the settings document ----
    int SetConfigParam(int id, int value);
    int SetConfigParam(int id, const char* text);
    int Configure(const char* document);
    int ResetConfig();
    // Builds the settings document of the record into buffer (size bytes, at most 2048 used); its length.
    static int WriteSettingsDocument(const DEVICE_SETTINGS& settings, char* buffer, int size);
    QByteArray GetSettingsDocument();
    void UpdateEndianess();
    void ApplyDataEndianess(int endian);
    int GetCoreEndian() const { return m_CoreEndian.load(); }
    int GetDataEndian() const { return m_DataEndian.load(); }

    // ---- MBX channel ----
    int InitMBXCtrlBlockAddr();
    int InitMBXSearchRanges();
    int StartMBX();
    int StopMBX();
    int ReadMBX(U32 channel, U32 size, U8* buffer);
    int WriteMBX(U32 channel, U32 size, const U8* data);

    // ---- high-speed sampling and power trace ----
    int StartHSS(U32 count, const U32* ranges, int period, int flags);
    int StopHSS();
    int ReadHSS(U32 size, U8* buffer);
    int StartPowerTrace(U32 mask, U32 frequency, U32 third, U32 fourth);
    int StopPowerTrace();
    int FlushPowerTrace();
    int ReadPowerTrace(U32 samples, U64* buffer);
    // Units per second of the power samples' time stamps (1000, or 1,000,000 with fine time stamps).
    U32 GetPowerTimeBase() const { return m_PowerTimeBase.load(); }

    // ---- instruction trace and SWO ----
    int EnableSimpleInstTrace();
    int DisableSimpleInstTrace();
    int ApplySimpleInstTraceConfig();
    int StartSimpleInstTrace();
    int StopSimpleInstTrace();
    int FlushSimpleInstTraceBuffer();
    int ReadSimpleInstTrace(U32 requested, U32* addresses, VANTLE_STRACE_TIMESTAMP_INFO* timestamps,
                            int* timestampCount);
    int ReadSimpleTraceInstStats(U32 rangeCount, const U32* ranges, U32 maxItems, VANTLE_STRACE_INST_STAT* first,
                                 VANTLE_STRACE_INST_STAT* second, U64* lastFirst, U64* lastSecond);
    void OnStartSimpleInstTraceFailed();
    // The sample adjustment command for the port width's delays (ps), at most 255 characters; a text of the
    // calling thread, valid until its next call.
    static const char* BuildTraceSampleAdjustCmd(const U32 delays[4]);
    int StartSWOTrace(U32 coreSpeed, U32 swoSpeed, U32 portMask);
    int StopSWOTrace(U32 portMask);
    int ReadSWOTrace(U32 port, U32 size, U8* buffer);
    int GetCompatibleSWOSpeeds(U32 coreSpeed, U32 max, U32* speeds);
    bool IsTraceEnabled() const { return m_TraceEnabled.load(); }
    bool IsTraceStarted() const { return m_TraceStarted.load(); }
    bool IsTraceCacheRequested() const { return m_TraceCacheRequested.load(); }
    bool IsSWOStarted() const { return m_SWOStarted.load(); }
    bool IsMBXStarted() const { return m_MBXStarted.load(); }
    bool IsHSSStarted() const { return m_HSSStarted.load(); }
    bool IsPowerTraceStarted() const { return m_PowerStarted.load(); }

    // ---- logging (texts travel as log events) ----
    void LogDebugMsg(const char* text);
    void LogWarnMsg(const char* text);
    void LogInfoMsg(const char* text);
    void LogErrorMsg(const char* text);
    void LogAPICall(const char*) {}
    int SetErrorMsg(int slot, const char* text);
    QByteArray GetErrorMsg(int slot);

    // ---- state (any thread) ----
    bool IsConnected() const { return m_Connected.load(); }
    bool IsConnectionLost() const { return m_ConnectionLost.load(); }
    bool IsHalted() const { return m_Halted.load(); }
    bool IsHaltReported() const { return m_HaltReported.load(); }
    bool IsRunningKnown() const { return m_RunningKnown.load(); }
    bool IsStartComplete() const { return m_StartComplete.load(); }
    bool IsHaltReportingOn() const { return m_HaltReporting.load(); }
    bool IsSrcStepInProgress() const { return m_SrcStepInProgress.load(); }
    bool IsDeviceThread() const;
    U64 GetPC() const { return m_PC.load(); }
    U64 GetSP() const { return m_SP.load(); }
    U64 GetReturnAddress() const { return m_RetAddr.load(); }
    // The innermost inline expansion entered right at the halted PC that the stop shows as its call (frame 0
    // is then its caller, on the call line), as gdb hides such frames until a step into enters them; 0 when
    // frame 0 is the innermost frame at the PC. Every window reads frame 0 through it.
    U64 GetHiddenInlineCallee() const
    {
        return m_Halted.load() && m_HiddenInlinePC.load() == m_PC.load() ? m_HiddenInlineCallee.load() : 0;
    }
    int GetLastResetMode() const { return m_LastResetMode.load(); }
    U32 GetVersion() const { return m_Version.load(); }
    U32 GetSerialNo() const { return m_SerialNo.load(); }
    U32 GetCoreId() const { return m_CoreId.load(); }
    // The device's RAM from its description; false when the description names none.
    bool GetRAMRange(U32* addr, U32* size) const;
    U64 GetMeasuredCoreSpeed() const { return m_CoreSpeed.load(); }
    U64 GetTIFSpeed() const { return m_TIFSpeed.load(); }
    I64 GetHiddenBPAddr() const { return m_HiddenBPAddr.load(); }
    QString GetFirmwareText();
    QString GetDeviceName();
    QString GetCoreName();
    QString GetWebserverURL();
    QString GetVantleLibPath();
    QStringList GetMemZones();
    QList<U32> GetSupportedCores();
    const char* GetRunningMemZone(const char* zone);

    // Settings: copied under the settings mutex.
    DEVICE_SETTINGS GetSettings();
    void SetSettings(const DEVICE_SETTINGS& settings);

    // Ends the device thread: cancels every pending job, raises the stop flag, wakes the thread and waits,
    // processing GUI events, until it has ended (the main window's close handler).
    void StopThread();
    bool IsStopRequested() const { return m_Stop.load(); }
    // Wakes the device thread (scheduling does this; the close handler too).
    void Wake();

protected:
    void run() override;

private:
    int _ReadItem(U32 addr, U32 width, void* value);
    CDevice();
    bool _ThreadAlive() const;
    bool _WaitForStepHalt();
    void _InitThread();
    void _ExitThread();
    int _ProcessJobs();
    DEVICE_JOB* _TakeNextJob();
    void _ExecuteJob(DEVICE_JOB* job);
    bool _PrepareJob(DEVICE_JOB* job);
    int _RunJob(DEVICE_JOB* job);
    void _CompleteJob(DEVICE_JOB* job, int result);
    I64 _WaitForJobRecord(int ring, int slot, bool processEvents, I32 timeout);
    void _CancelRing(int ring, int type);
    // The newest jobs of the queue restart the instruction trace (a flush, or a stop and a start), not yet taken:
    // what the trace records up to their turn is dropped by them.
    bool _IsTraceRestartQueuedLast();
    int _ApplyTargetConfig();
    void _StopStreams();
    bool _CanStep();
    int _ClearHiddenBreakpoints();
    int _SetRunToBreakpoint(U64 addr);
    bool _IsInRings(const DEVICE_JOB* job) const;
    void _PostText(const char* text, MSG_FLAGS flags, bool onlyWithLog);
    int _RunStreamJob(DEVICE_JOB* job);
    int _RunReadSimpleTraceJob(DEVICE_JOB* job);
    int _ExecMBXCmd(const char* cmd);
    bool _ReadPowerCaps(VANTLE_POWERTRACE_CAPS* caps);
    bool _ArePowerChannelsSupported(U32 mask);
    bool _IsPowerTraceFineTime();
    int _GetTraceSource() const;
    static int _GetTraceSourceCapIndex(int source);
    static const char* _GetTraceSourceErrorText(int source);
    bool _AreTraceTimingsDefault() const;
    int _BpListIndex(U32 addr); // under m_BPMutex
    // The probe's handle of the event, -1 when the probe has none.
    I64 _FindDataEvent(const VANTLEARM_DATA_EVENT& ev);
    int _SetWatchpoint(WP& wp);
    // Removes the record's events from the probe, except those another enabled entry of the list uses too; 0, or
    // the probe's first refusal. found: whether the probe had any of them.
    int _ClearDataEvents(const WP& wp, bool* found = nullptr);
    // The record's watched bytes as the target holds them now; empty when they are not kept or unreadable.
    QByteArray _ReadWatchedBytes(const WP& wp);
    void _StoreParam(int id, I32 value);
    void _CommitParam(int id, int value);
    void _ApplySpeed();
    void _WriteSettingsDoc();
    // Asks the probe whether a data event stopped the target and keeps what it tells; true when one did.
    bool _TakeDataBreakpointHit();
    void _ForgetDataBreakpointHit();

    // Stepping helpers.
    void _InitStepContext();
    int _StepAndRead(U64* pc, U64* sp);
    U32 _GetInstSize(U64 addr);
    // The first address of the next line by number after the step's line, where the target can run there from
    // pc in a straight line (arrived: the step's decision at pc is taken) and the step would go on all the way;
    // lines then holds the step's state on arrival there.
    int _GetNextLineAddr(U64 pc, bool arrived, LINE_STEP& lines, U64* out);
    int _RunToForStep(U64 addr, int reason);
    U64 _FrameCFA(U64 pc, U64 sp);
    bool _HaltedInDeeperFrame(U64 pc, U64 sp);
    // hidden: the inline frames the stop hides, or one of these.
    static constexpr int kHideAsStop = -1;   // as any stop at the PC hides them
    static constexpr int kHideOneFewer = -2; // one fewer: the innermost hidden one entered
    void _FinishSrcStep(int hidden = kHideAsStop);
    // Hides the innermost depth frames of the inline expansions entered right at pc (-1: as a stop there hides
    // them), and gives the execution state's line and function those of the frame shown. Lock not held.
    void _SetHiddenInline(U64 pc, int depth);
    // How many inline frames the stop at the PC hides.
    int _HiddenInlineDepth() const { return m_HiddenInlinePC.load() == m_PC.load() ? m_HiddenInlineDepth.load() : 0; }
    void _RestoreRunToSaved();
    struct INTO_STATE;
    // breakpoints: whether an enabled breakpoint at pc ends the step (not where its condition let it go on).
    int _IntoDecide(INTO_STATE& s, U64 pc, bool breakpoints = true);
    int _IntoRunAhead(const INTO_STATE& s);
    // r: what single steps already decided (a step over's results); STEP_OVER_NOT_STEPPED to begin with them.
    int _StepOverFromContext(int r = STEP_OVER_NOT_STEPPED);
    int _StepOverArrive(U64 prevPC, U64 prevSP, U64 pc, U64 sp, bool breakpoints, U64* retAddr);
    int _StepOverEnd(int result, U64 pc, U64 sp, U64 retAddr);
    int _StepOutOfFunction();
    bool _InitInlineStepOut();
    // A halt at the enabled breakpoint at pc: its hit is counted and, where it has a condition, the GUI is asked
    // whether the halt stands; true while its answer is awaited (OnDeviceBPConditionEvaluated).
    bool _CountBPHitAndAsk(U64 pc);
    // A source step's single steps (of loop, STEP_LOOP_*) arrived at an enabled breakpoint, whose hit it takes as a
    // run's halt there would: true while the step waits for the condition's answer, false when it halts there.
    bool _StepAtUserBreakpoint(U64 pc, int loop);
    // The step that waited in loop: halts at the breakpoint (stands) or goes on; as CompleteSrcStepOnHiddenBP.
    int _GoOnStepAtBreakpoint(int loop, bool stands);
    // The halt sequence after a source step's decision at a halt (1 the step goes on, 0 it ended there).
    void _EndStepHaltSeq(int r);

    static void _OnVantleLog(const char* text);
    static void _OnVantleError(const char* text);
    // Which attempt of a connect runs (1, 2; 0 none): the second one's repeats of the first's errors and
    // warnings are not reported again.
    static void _SetConnectAttempt(int attempt);
    static void _OnVantleWarn(const char* text);

    // Job storage: rings 0-2 by class and the completed ring; all slot changes under m_JobMutex.
    std::mutex m_JobMutex;
    std::unique_ptr<DEVICE_JOB[]> m_Rings; // DEVICE_NUM_JOB_RINGS + 1 rings of DEVICE_JOB_RING_SIZE
    int m_Head[DEVICE_NUM_JOB_RINGS] = {};
    int m_Tail[DEVICE_NUM_JOB_RINGS] = {};
    int m_Count[DEVICE_NUM_JOB_RINGS] = {}; // records between head and tail
    // The record the device thread has taken and is running: out of its ring's head-to-tail range, yet not
    // finished until its completion is posted. Ring -1: none.
    int m_ExecRing = -1;
    int m_ExecSlot = 0;
    int m_CompletedIndex = 0;
    U64 m_SeqCounter = 0;
    std::atomic<bool> m_Suppress[JT_LAST] = {};

    // Device thread.
    QRecursiveMutex m_DevMutex;
    std::mutex m_WakeMutex;
    std::condition_variable m_WakeCond;
    bool m_WakeSignalled = false;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_ThreadRunning{false};
    std::atomic<Qt::HANDLE> m_ThreadId{nullptr};

    // Settings and library facts (strings under m_InfoMutex).
    std::mutex m_InfoMutex;
    DEVICE_SETTINGS m_Settings;
    char m_Firmware[256] = "";
    char m_CoreName[32] = "";
    char m_LibPath[2048] = "";
    char m_WebURL[2048] = "";
    char m_MemZones[16][128] = {};
    int m_NumMemZones = 0;
    std::vector<U32> m_SupportedCores;
    char m_ErrMsg[3][2048] = {};
    std::atomic<U32> m_Version{0};
    std::atomic<U32> m_SerialNo{0};
    std::atomic<I32> m_NumDevices{0};
    std::atomic<U32> m_CoreId{0};
    std::atomic<U32> m_CoreFamily{0};
    std::atomic<U64> m_RAMAddr{U64(-1)};
    std::atomic<U64> m_RAMSize{0};
    std::atomic<U64> m_TIFSpeed{0};
    std::atomic<U64> m_CoreSpeed{0};
    void* m_FuncEndian = nullptr;
    void* m_FuncBMA = nullptr;
    void* m_FuncWebInfo = nullptr;
    void* m_FuncWaitForStop = nullptr;
    std::atomic<U8> m_Caps[HWCAP_COUNT];
    char m_SettingsDoc[DEVICE_SETTINGS_DOC_SIZE] = "";
    std::atomic<int> m_CoreEndian{0}, m_DataEndian{0};

    // Connection and run state.
    std::atomic<bool> m_Connected{false}, m_ConnectionLost{false}, m_Halted{false}, m_HaltReported{false},
        m_RunningKnown{false}, m_StartComplete{false}, m_HaltSeqActive{false}, m_HaltReporting{false},
        m_SrcStepInProgress{false}, m_HaltRequested{false}, m_TraceReadSinceHalt{false};
    std::atomic<bool> m_SWOStarted{false}, m_MBXStarted{false}, m_HSSStarted{false}, m_PowerStarted{false},
        m_TraceStarted{false}, m_TraceCacheRequested{false}, m_TraceEnabled{false}, m_TraceStartedSinceConnect{false};
    // The trace source the probe was told on this connection (1 pins, 0 other), -1 none yet: the probe keeps it
    // across the trace's restarts, which a program's open and every clear of the trace bring.
    std::atomic<int> m_TraceSourceSent{-1};
    std::atomic<int> m_TraceClearHolds{0};
    std::atomic<bool> m_TraceClearHeld{false};
    std::atomic<U32> m_PowerTimeBase{1000};
    std::atomic<int> m_LastResetMode{0};
    std::atomic<I64> m_LastHaltPollMs{-1000000};

    // Execution state.
    std::atomic<U64> m_PC{0}, m_SP{0}, m_RetAddr{0};
    std::atomic<U8> m_ExecState0{3}, m_ExecState1{3}, m_RetAddrInvalid{3};
    std::atomic<U64> m_SrcFile{U64(-1)}, m_SrcLine{U64(-1)}, m_FuncStart{U64(-1)}, m_FuncEnd{U64(-1)}, m_Func{0};
    // The inline frames hidden at the PC where they were set (GetHiddenInlineCallee): how many, the innermost.
    std::atomic<U64> m_HiddenInlinePC{U64(-1)}, m_HiddenInlineCallee{0};
    std::atomic<int> m_HiddenInlineDepth{0};

    // Hidden breakpoint and the lists (changed on the device thread; the GUI reads copies and writes the
    // condition flag, all under m_BPMutex).
    std::atomic<I64> m_HiddenBPAddr{-1};
    std::atomic<int> m_HiddenBPReason{0};
    // The semihosting call in progress came as a File-I/O request (its answer goes to the probe).
    std::atomic<bool> m_FileIOActive{false};
    std::atomic<bool> m_FileIOHeld{false}; // a request left unanswered while semihosting was disabled
    BP_INFO m_RunToSaved = {};
    BP_INFO m_BPs[DEVICE_NUM_BPS] = {};
    int m_NumBPs = 0;
    WP m_WPs[DEVICE_NUM_BPS] = {};
    // Beside each entry of NumBytes bytes: those bytes as it last saw them, the old value of its next hit.
    QByteArray m_WPSeen[DEVICE_NUM_BPS];
    int m_NumWPs = 0;
    TP m_TPs[DEVICE_NUM_BPS] = {};
    int m_NumTPs = 0;
    std::mutex m_BPMutex;
    // The data breakpoint of the last stop (under m_BPMutex).
    WP_HIT m_WPHit = {};
    VANTLEARM_DATA_EVENT_HIT m_WPProbeHit = {}; // what the probe told of it
    bool m_HasWPHit = false;
    // A single step of the step in progress ran an access that a data breakpoint watches: the step ends there.
    std::atomic<bool> m_StepDataHit{false};
    // Saved for a flash download (device thread only).
    int m_SavedBPCount = 0;
    std::atomic<int> m_LastDLResult{0};
    // Memory and register accesses from the GUI thread and the device thread do not interleave: a halt,
    // access and resume sequence stays whole.
    std::recursive_mutex m_AccessMutex;

    // The step context of a source step (device thread only), filled from the execution state.
    enum
    {
        STEP_MAX_COUNT = 1000
    };
    // StepOverSimple's results beside -1 to 3: on to the next single step; at an enabled breakpoint, waiting for its
    // condition's answer; and none yet.
    enum
    {
        STEP_OVER_GO_ON = 4,
        STEP_OVER_AWAITS = 5,
        STEP_OVER_NOT_STEPPED = 6,
    };
    // The single-step loops that may wait at a breakpoint for its condition's answer.
    enum
    {
        STEP_LOOP_OVER = 1,
        STEP_LOOP_INTO,
        STEP_LOOP_OUT,
    };
    struct STEP_CONTEXT
    {
        U64 StartPC = 0, StartSP = 0, StartRetAddr = 0;
        U8 State0 = 0, State1 = 0, RetAddrInvalid = 0;
        U32 SrcFile = 0, SrcLine = 0, SrcZero[2] = {};
        // The functions (not their inline expansions) of the start PC and of the start return address.
        U64 Func = 0, RetFunc = 0;
        U32 Count = 0;
        U64 History[STEP_MAX_COUNT] = {};
        // SP before the call whose return address holds the hidden breakpoint; 0 when the breakpoint is
        // not at a return address.
        U64 CallSP = 0;
        // The CFA of the frame whose arrival at the hidden breakpoint the step waits for, where a call on the way
        // may bring a deeper frame of the same code there first (recursion, also through a tail call of another
        // function); 0 when unknown.
        U64 RunCFA = 0;
        LINE_STEP Lines;
        // A step out of an inline frame: single steps and runs as a step over's, in the frame's caller, until
        // the PC has left the expansion OutOf.
        bool InlineOut = false;
        U64 OutOf = 0;
        // The start's stop showed the call of an inline expansion (hidden inline frames), whose code the step goes
        // through as a call's.
        bool AtInlineCall = false;
        // Where the last single step came from (its arrival is judged against them).
        U64 PrevPC = 0, PrevSP = 0;
    };
    STEP_CONTEXT m_StepCtx;
    U64 m_IntoHistory[STEP_MAX_COUNT] = {};
    // A step into's single-step loop between its steps, kept across a run to the end of a straight line.
    struct INTO_STATE
    {
        U64 PC = 0, StartPC = 0;
        LINE_STEP Lines;
        U64 StartFunc = 0;
        // While in an entered function's prologue: its range up to the body.
        U64 BodyFunc = 0, BodyStart = 0, BodyAddr = 0;
        int Index = 0; // addresses recorded in m_IntoHistory
        int Count = 0; // instructions stepped or run
        // Ended at the entry of an inline expansion called on the step's line: the stop shows it entered.
        bool EnterOne = false;
    };
    INTO_STATE m_Into;
    // A source step went on after a halt at its hidden breakpoint and then ended by single steps: the halt
    // report completes the step job all the same.
    std::atomic<bool> m_StepEndedAfterCycle{false};
    // The last source step ended at an enabled breakpoint it arrived at.
    std::atomic<bool> m_StepAtBreakpoint{false};
    // The job type of the source step in progress (its completion's).
    std::atomic<int> m_StepJobType{0};
    // The single-step loop (STEP_LOOP_*) that waits for a breakpoint condition's answer at the PC; 0 none.
    std::atomic<int> m_StepCondLoop{0};
    // Where a run to an address (a source step's too) is to end, also where an enabled breakpoint holds it and no
    // hidden one is set; -1 none.
    std::atomic<I64> m_RunToAddr{-1};
    // A step out's single-step loop between its steps, kept while it waits for a breakpoint's condition.
    struct OUT_STATE
    {
        U64 StartPC = 0, StartSP = 0, PrevPC = 0;
        U64 StartOuterFunc = 0;
        bool StartInFunc = false, StartAtEntry = false;
        int Count = 0;
    };
    OUT_STATE m_Out;

    // GUI requests, -1 = none.
    std::atomic<I64> m_ReqFinishConnect{-1}, m_ReqFinishReset{-1}, m_ReqBPCondAnswer{-1};
    // Breakpoint condition questions: the last asked (counted from 1), the one being delivered to the GUI, and the
    // one the halt waits for (0 none).
    std::atomic<U64> m_CondAsks{0}, m_CondDelivered{0}, m_CondAwaited{0};
    std::atomic<U64> m_StepsCompleted{0};
    // The halt that waits for a breakpoint condition's answer ends without it (the answer, when it comes, is
    // ignored).
    void _DropBPConditionWait();
};

#pragma once
// CDevice: the one object through which the debugger drives the probe library. It owns the probe settings,
// the knowledge of probe and target, the target's run state, the job rings and the device thread, on
// which all probe work runs. One instance per process, created on first use, never destroyed before exit.
//
// Threads: GUI code queues jobs (the ...Async wrappers) from any thread; the device thread takes them in
// passes of at most 100 steps under the recursive device mutex and reports through the target event queue.
// State read by the GUI thread is atomic; the job rings are guarded by the job mutex.
#include "device/devicetypes.h"
#include "foundation/log.h"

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
    // WaitForJob: there was no such job (never a sequence number: the counter skips it).
    DEVICE_WAIT_NO_JOB = 1,
};

// The probe settings block (the fields this layer uses; the settings document adds its own).
struct DEVICE_SETTINGS
{
    int HostInterface = 1; // 1 USB, 2 IP
    U32 USBSerialNo = 0;
    bool UseSerialNo = false;
    char HostName[256] = "192.168.0.10";
    int TargetIF = 1; // 0 JTAG, 1 SWD, 3 FINE, 7 cJTAG
    U64 Speed = 4000000; // Hz
    bool UseAdaptive = false;
    bool UseMaxSpeed = true;
    int Endian = 0;
    U32 CoreIndex = 0;
    char DeviceName[256] = "";
    int DRPre = 0;
    int IRPre = 0;
    bool MultipleTargets = false;
    int Param14 = 6;
    I32 DeviceIndex = -1;
    U32 BreakAtSymbolAddr = 0xFFFFFFFFu;
    I32 MBXCtrlBlockAddr = 0;
    char ScriptFile[1025] = "";
};

// An entry of the breakpoint list.
struct BP_INFO
{
    U32 Addr;
    U32 HitCount;
    U8 HasCondition; // written by the breakpoint model on the GUI thread
    U8 State;        // BP_STATES
    U8 Type;         // BP_TYPES
    U8 Occupied;
    int Handle;      // the library's handle, 0 = none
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
    void ReleaseJob(DEVICE_JOB* job);
    bool IsValidJob(const DEVICE_JOB* job) const;
    int FindJob(int type, int* jobClass);
    bool IsJobPending(int type);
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
    void NotifyHalted();
    int SetTargetExecState(U64 pc, U64 sp);
    int ResetTargetExecState();

    // ---- GUI requests (consumed by the device thread at the start of each step) ----
    void RequestFinishConnect(int mode) { m_ReqFinishConnect.store(mode); Wake(); }
    void RequestFinishReset(int mode) { m_ReqFinishReset.store(mode); Wake(); }
    // pc with the condition's answer in bit 0 (the breakpoint window's answer to OnDeviceEvalBPCondition)
    void SetBPConditionAnswer(U64 v) { m_ReqBPCondAnswer.store(static_cast<I64>(v)); Wake(); }
    // The call stack's unwinder found the return address of the innermost frame.
    void SetReturnAddress(U64 addr);

    // ---- breakpoint list (the part run control needs) ----
    BP_INFO GetBPInfo(U64 addr);
    int BpListFind(U64 addr);
    int SetBreakpoint(U64 addr, int state, int type);
    int ClearBreakpoint(U64 addr);
    int ClearAllBreakpoints();
    void SetBPHasCondition(U64 addr, bool has);
    U32 GetBPHitCount(U64 addr);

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
    int GetLastResetMode() const { return m_LastResetMode.load(); }
    U32 GetVersion() const { return m_Version.load(); }
    U32 GetSerialNo() const { return m_SerialNo.load(); }
    U32 GetCoreId() const { return m_CoreId.load(); }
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
    CDevice();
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
    int _ApplyTargetConfig();
    void _StopStreams();
    bool _CanStep();
    int _ClearHiddenBreakpoints();
    bool _IsInRings(const DEVICE_JOB* job) const;
    void _PostText(const char* text, MSG_FLAGS flags, bool onlyWithLog);
    int _NotSupported(const DEVICE_JOB* job);
    int _BpListIndex(U64 addr);

    static void _OnVantleLog(const char* text);
    static void _OnVantleError(const char* text);
    static void _OnVantleWarn(const char* text);

    // Job storage: rings 0-2 by class and the completed ring; all slot changes under m_JobMutex.
    std::mutex m_JobMutex;
    std::unique_ptr<DEVICE_JOB[]> m_Rings; // DEVICE_NUM_JOB_RINGS + 1 rings of DEVICE_JOB_RING_SIZE
    int m_Head[DEVICE_NUM_JOB_RINGS] = {};
    int m_Tail[DEVICE_NUM_JOB_RINGS] = {};
    int m_Count[DEVICE_NUM_JOB_RINGS] = {}; // records between head and tail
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
    std::atomic<U64> m_TIFSpeed{0};
    std::atomic<U64> m_CoreSpeed{0};
    void* m_FuncEndian = nullptr;
    void* m_FuncBMA = nullptr;
    void* m_FuncWebInfo = nullptr;
    std::atomic<U8> m_CapBMA{1};

    // Connection and run state.
    std::atomic<bool> m_Connected{false}, m_ConnectionLost{false}, m_Halted{false}, m_HaltReported{false},
        m_RunningKnown{false}, m_StartComplete{false}, m_HaltSeqActive{false}, m_HaltReporting{false},
        m_SrcStepInProgress{false}, m_HaltRequested{false}, m_TraceReadSinceHalt{false};
    std::atomic<bool> m_SWOStarted{false}, m_MBXStarted{false}, m_HSSStarted{false}, m_PowerStarted{false},
        m_TraceStarted{false}, m_TraceCacheRequested{false};
    std::atomic<int> m_LastResetMode{0};
    std::atomic<I64> m_LastHaltPollMs{-1000000};

    // Execution state.
    std::atomic<U64> m_PC{0}, m_SP{0}, m_RetAddr{0};
    std::atomic<U8> m_ExecState0{3}, m_ExecState1{3}, m_RetAddrInvalid{3};
    std::atomic<U64> m_SrcFile{U64(-1)}, m_SrcLine{U64(-1)}, m_FuncStart{U64(-1)}, m_FuncEnd{U64(-1)}, m_Func{0};

    // Hidden breakpoint and breakpoint list (device thread; the GUI writes HasCondition only).
    std::atomic<I64> m_HiddenBPAddr{-1};
    std::atomic<int> m_HiddenBPReason{0};
    BP_INFO m_RunToSaved = {};
    BP_INFO m_BPs[DEVICE_NUM_BPS] = {};
    std::mutex m_BPMutex;

    // GUI requests, -1 = none.
    std::atomic<I64> m_ReqFinishConnect{-1}, m_ReqFinishReset{-1}, m_ReqBPCondAnswer{-1};
};

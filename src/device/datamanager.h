#pragma once
// CDeviceDataManager: the one gate through which windows, the expression evaluator and the plugin's
// callbacks read target memory, registers, coprocessor registers and symbol values. It answers from the
// target data cache when it can; otherwise it records the request, queues the jobs that fetch what is
// missing and, when they complete, answers every recorded request that can now be answered through the
// Done operation of the listener that asked. Halts, steps, resets, connection and endianness changes drop
// the recorded requests and invalidate the cache; resumption and writes invalidate it.
//
// Threads: everything runs on the GUI thread (requests from windows, completions from the event pump);
// the synchronous reads reach the device directly from there.
#include "device/devicehooks.h"
#include "device/devicelistener.h"

#include "core_plugin_api.h"

#include <QByteArray>

#include <memory>
#include <vector>

// A symbol location: the symbol layer's location record (same layout).
typedef CORE_LOC DATA_SYM_LOC;

// What the manager needs of the device. The device registers an adapter over its job wrappers and its
// direct accesses; tests use a double.
class IDataManagerDevice
{
public:
    virtual ~IDataManagerDevice() = default;
    virtual bool IsConnected() = 0;
    virtual bool IsHalted() = 0;
    // The zone to use for a request without one (null: the default zone).
    virtual const char* GetRunningMemZone(const char* zone) = 0;
    virtual I8 GetAccessWidth() = 0;
    // Job wrappers: 0 queued, -1 refused. A register read job reads exactly the indexes given.
    virtual int ReadMemAsync(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone) = 0;
    virtual int ReadRegsAsync(U32 count, const U32* indexes, U32 registerSet) = 0;
    virtual int ReadRegAsync(U32 index) = 0;
    virtual int ReadCPRegAsync(const char* id) = 0;
    virtual int WriteRegAsync(U32 index, U32 registerSet, U64 value) = 0;
    virtual int WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags,
                              const char* zone) = 0;
    virtual int WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk,
                                      I8 width, U32 flags, const char* zone) = 0;
    // Cancels every queued memory read job in every class.
    virtual void CancelMemReadJobs() = 0;
    // Direct accesses on the calling thread: bytes read (or 0 for a register), negative on failure.
    virtual int ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data,
                        U8* status) = 0;
    virtual int ReadReg(U32 index, U32 registerSet, U64* value) = 0;
    // Several registers in one exchange (status 0 read, 1 not); negative when the read failed as a whole.
    virtual int ReadRegs(U32 count, const U32* indexes, U32 registerSet, U64* values, U8* status)
    {
        int result = 0;
        for (U32 i = 0; i < count; ++i) {
            status[i] = ReadReg(indexes[i], registerSet, &values[i]) == 0 ? 0 : 1;
            result = status[i] ? -1 : result;
        }
        return result;
    }
    // Waits (at most 150 ms, processing target events) until a register read completes; false after a
    // time-out.
    virtual bool WaitForRegisterData(U32 index) = 0;
    // The device's RAM (reads there have no side effects); false when unknown.
    virtual bool GetRAMRange(U32*, U32*) { return false; }
};

// A device that refuses everything: nothing connected, nothing read or queued. What the manager uses
// while none is registered; a double may derive from it.
class CNullDataManagerDevice : public IDataManagerDevice
{
public:
    bool IsConnected() override { return false; }
    bool IsHalted() override { return false; }
    const char* GetRunningMemZone(const char* zone) override { return zone; }
    I8 GetAccessWidth() override { return 0; }
    int ReadMemAsync(U32, U32, U32, I8, U32, const char*) override { return -1; }
    int ReadRegsAsync(U32, const U32*, U32) override { return -1; }
    int ReadRegAsync(U32) override { return -1; }
    int ReadCPRegAsync(const char*) override { return -1; }
    int WriteRegAsync(U32, U32, U64) override { return -1; }
    int WriteMemAsync(U32, U32, const U8*, U32, I8, U32, const char*) override { return -1; }
    int WriteMemMultipleAsync(U32, const U32*, U32, const U8*, U32, I8, U32, const char*) override { return -1; }
    void CancelMemReadJobs() override {}
    int ReadMem(U32, U32, U32, I8, U32, const char*, U8*, U8*) override { return -1; }
    int ReadReg(U32, U32, U64*) override { return -1; }
    bool WaitForRegisterData(U32) override { return true; }
};

enum
{
    DATA_REQ_MEM = 0,
    DATA_REQ_REGS = 1,
    DATA_REQ_CPREG = 2,
    DATA_REQ_LOC = 3,
    DATA_MEM_FLAG_BYPASS_CACHE = 0x04,
    DATA_MAX_MEM_PASSES = 5,
    DATA_SYNC_READ_MAX = 5000,
};

struct DEVICE_DATA_REQUEST
{
    I32 Kind = 0;
    QByteArray Payload; // by kind; equal requests have equal listener, kind and payload
    CDeviceEventListener* Listener = nullptr;
    bool Dropped = false;
    // Decoded payload.
    U32 Addr = 0, Count = 0;
    QByteArray Zone;      // as asked (answers carry it)
    QByteArray CacheZone; // the zone whose cache answers
    std::vector<U32> Regs;
    DATA_SYM_LOC Loc{};
    U32 Size = 0;
};

class CDeviceDataManager : public CDeviceEventListener, public IDeviceDataDispatcher
{
public:
    // The process-wide manager, registered as listener and as the dispatcher of read completions.
    static CDeviceDataManager* Instance();
    // Null: no device (nothing is read, every request stays unanswered until dropped).
    static void SetDevice(IDataManagerDevice* device);

    CDeviceDataManager() = default;
    ~CDeviceDataManager() override;

    // ---- reads for a listener ----
    int ReadMemAsync(CDeviceEventListener* listener, U32 addr, U32 count, const char* zone, U32 chunk, I8 width,
                     U32 flags);
    int ReadRegsAsync(CDeviceEventListener* listener, U32 count, const U32* indexes);
    int ReadCPRegAsync(CDeviceEventListener* listener, const char* id);
    int ReadSymDataAsync(CDeviceEventListener* listener, const DATA_SYM_LOC* loc, U32 size, const char* zone);
    int ReadUncachedSymDataAsync(const DATA_SYM_LOC* loc, U32 size, const char* zone);

    // ---- synchronous reads ----
    int ReadSymData(const DATA_SYM_LOC* loc, U32 size, const char* zone, U8* value);
    int ReadReg(CDeviceEventListener* listener, U32 index, U64* value);
    // The live registers of the core's register numbers 0 to count-1 (status 0 read, 1 not), as the unwinder
    // needs them: from the halt's register read where it holds them, else from the target. Negative when the
    // target could not be read.
    int ReadCoreRegs(U32 count, U64* values, U8* status);
    int ReadTargetMem(U32 addr, U32 count, U8* data);
    // The zero-terminated text at addr (at most 63 characters and the zero); 1 and empty for address 0,
    // the read's error and empty when nothing could be read.
    int ReadCString(U32 addr, QByteArray* bytes);
    int ReadTargetString(U32 addr, QByteArray* bytes);

    // ---- writes ----
    int WriteSymDataAsync(const DATA_SYM_LOC* loc, U32 size, const char* zone, const U8* data);
    int WriteRegAsync(U32 index, U32 registerSet, U64 value);
    int WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags, const char* zone);
    int WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk, I8 width,
                              U32 flags, const char* zone);

    // ---- cancelling ----
    void CancelMemReads();
    void CancelRequests(CDeviceEventListener* listener);

    // ---- inspection ----
    int NumPendingRequests() const;
    // Whether the symbol value last handed to a listener was read (DATACACHE_STATE_VALID) or could not be
    // (DATACACHE_STATE_FAILED, the value then all zeros): the listener operation carries no status.
    int GetLastLocAnswerState() const { return m_LastLocAnswerState; }

    // IDeviceDataDispatcher
    void DispatchJobEvent(const DEVICE_JOB* job) override;
    void CancelRequestsOf(const void* listener) override;

    // Overridden listener operations.
    void OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status) override;
    void OnDeviceReadMemFailed(U32 addr, U32 count, const char* zone) override;
    void OnDeviceReadRegDone(U32 index, U64 value) override;
    void OnDeviceReadRegFailed(U32 index) override;
    void OnDeviceReadCPRegDone(const char* name, U64 value) override;
    void OnDeviceReadCPRegFailed(const char* name) override;
    void OnDeviceReadRegsDone(U32 count, U32* indices, U64* values, U8* status) override;
    void OnDeviceReadRegsFailed(U32 count, U32* indices) override;
    void OnDeviceSetTargetExecStateDone(U64 pc, U64 sp) override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceWriteAccess(bool reg) override;
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetTargetExecStateDone() override;
    void OnDeviceEvalBPCondition(U32 pc) override;
    void OnDeviceEndianessChanged(int value, int value2) override;

private:
    using REQ = std::shared_ptr<DEVICE_DATA_REQUEST>;
    bool _AddRequest(const REQ& req);
    int _TryAnswer(DEVICE_DATA_REQUEST& req);
    int _AnswerMemFromCache(DEVICE_DATA_REQUEST& req);
    int _AnswerRegsFromCache(DEVICE_DATA_REQUEST& req);
    int _AnswerCPRegFromCache(DEVICE_DATA_REQUEST& req);
    int _AnswerSymDataFromCache(DEVICE_DATA_REQUEST* req, const DATA_SYM_LOC* loc, U32 size, const char* zone,
                                U8* valueOut);
    int _ReadSymDataFromCache(const DATA_SYM_LOC* loc, U32 size, const char* zone, QByteArray* buffer);
    int _ReadSymDataFromTarget(const DATA_SYM_LOC* loc, U32 size, const char* zone, QByteArray* buffer);
    // Fills the aligned RAM blocks holding the location's memory pieces into the default zone's cache with one
    // read each; false when a piece lies outside RAM or a read failed.
    bool _FillRamBlocks(const DATA_SYM_LOC* loc, U32 size);
    int _ReadLocPieceFromTarget(const CORE_LOC_PIECE& piece, U32 size, const char* zone, QByteArray* buffer);
    void _UpdateCache(bool failed, const DATA_SYM_LOC* loc, U32 size, const char* zone, const QByteArray& buffer);
    void _InvalidateCache(const DATA_SYM_LOC* loc, U32 size, const char* zone);
    void _RequestMem(U32 addr, U32 count, const char* zone, U32 chunk, I8 width, U32 flags);
    void _RequestRegs(U32 count, const U32* indexes, U32 registerSet);
    void _ProcessPendingRequests(int kind);
    void _DropRequest(DEVICE_DATA_REQUEST& req);
    void _InvalidateAll();
    void _DropAll();
    void _Compact();
    void _RememberHaltRegs(U32 count, const U32* indexes);
    void _LoadHaltRegs();

    std::vector<REQ> m_Requests;
    // Register indexes read at earlier halts (the unwinder's, the register views'): read together at each
    // halt by the first reader.
    std::vector<U32> m_HaltRegs;
    bool m_HaltRegsDue = false; // halted or stepped, the halt's registers not read yet
    int m_LastLocAnswerState = 0;
};

// Location pieces as the manager reads them.
namespace DataLoc {
bool IsMemPieceKind(int kind);             // 2, 3, 6, 10, 11, 12, 15, 16
bool IsRegPieceKind(int kind);             // 4, 5
bool IsAvailable(const DATA_SYM_LOC* loc); // every piece evaluated: constant, memory at an address, register
bool IsMemLoc(const DATA_SYM_LOC* loc);
bool IsRegLoc(const DATA_SYM_LOC* loc);
// The plugin's register index of a debug-information register number; -1 when unknown.
int PluginRegIndex(int regNum);
} // namespace DataLoc

#pragma once
// The script API: the native functions that project scripts call under the names of the commands
// (File.Open, Target.ReadU32, ...). Each entry point checks its string arguments, turns its arguments
// into the command's argument texts, performs the command through the registry and waits for the
// device work it started, delivering the device's notifications before it returns to the script. The
// target readers read through the data cache and the target themselves instead. GUI thread only.
#include "device/devicetypes.h"
#include "foundation/types.h"

#include <QString>

// What the script API needs of the device, the data manager and the core support plugin. The real one
// (used while none is registered) goes to CDevice, CDeviceDataManager and the loaded plugin; tests
// register a recording double.
class IScriptApiDevice
{
public:
    virtual ~IScriptApiDevice() = default;
    virtual bool IsThreadRunning() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsHalted() = 0;
    // The connect sequence, a reset or a halt has determined the target's state and reported it.
    virtual bool IsHaltReported() = 0;
    // The last reset reached the end state of its reset mode.
    virtual bool IsResetDone() = 0;
    virtual bool IsBMAAvailable() = 0;
    // Target data are big endian.
    virtual bool IsBigEndian() = 0;
    // The device's job wait: the job's sequence number, 1 when none of the type was queued, -1 on a
    // time-out or when the device thread stops.
    virtual I64 WaitForJob(int type, bool processEvents) = 0;
    // A job of the type waits in the ring of that class.
    virtual bool IsJobQueued(int type, int jobClass) = 0;
    virtual DEVICE_EVENT TakeEvent() = 0;
    virtual void DispatchEvent(const DEVICE_EVENT& event) = 0;
    // Synchronous read in the calling thread (at most 5000 bytes): 0 when all bytes were read.
    virtual int ReadMemSync(U32 addr, U32 count, U8* data) = 0;
    // Core support plugin: register number to register index (-1 without a map), register read with
    // access mode 2 and coprocessor-register read (0 on success; -1 when the plugin lacks the function).
    virtual int MapReg(U32 number) = 0;
    virtual int ReadReg(U32 index, U64* value) = 0;
    virtual bool HasCPRegRead() = 0;
    virtual int ReadCPReg(const char* name, U64* value) = 0;
};

// The register names of the main register window's model. The register window registers itself;
// until then Target.GetReg and Target.SetReg know registers by number only.
class IScriptRegisterNames
{
public:
    virtual ~IScriptRegisterNames() = default;
    // The probe library's register index of a core register name; negative when it is none.
    virtual int GetVantleRegIdx(const QString& name) = 0;
    // The model holds a coprocessor register of that name.
    virtual bool IsCPReg(const QString& name) = 0;
};

// Registration; null restores the real device, or no register names. Registered objects must outlive
// their use.
void VAPI_SetDevice(IScriptApiDevice* device);
IScriptApiDevice* VAPI_GetDevice();
void VAPI_SetRegisterNames(IScriptRegisterNames* names);
IScriptRegisterNames* VAPI_GetRegisterNames();

// Binds every entry point to the rows of the command table that name it; rows that already have an entry
// keep it unless replace is set. Gives the number of rows bound.
int VAPI_BindEntries(bool replace);

// The limits of the connect and reset waits (120,000 and 60,000 ms); tests shorten them.
void VAPI_SetWaitLimits(int connectMs, int resetMs);

namespace VAPI {

// Calling convention.
bool _CheckStringArg(U64 value, const char* name);
QString _GetCommandName(const char* name);
int _WaitForJob(int type, bool processEvents);
bool _WaitForHalt();
int _WaitForConnect();
// The job wait with the device's 64-bit result (negative: time-out or device thread stopped), and the
// reset wait's limit; for the entry points.
I64 _WaitForJobResult(int type, bool processEvents);
int _GetResetLimitMs();

// Target access.
bool _CanAccessMemory();
bool _CanAccessRegisters();
int _ReadTargetMem(U32 addr, int count, U8* buffer);
int _GetReg(const char* name, U64* value);
int _WriteTargetMem(U32 addr, U8 size, U64 value);
// A value of 1, 2 or 4 bytes in the target's byte order; -1 (logged on the console) when it could not be
// read. Shared by Target.ReadU8/16/32 and their command handlers.
I64 _ReadTargetValue(U32 addr, int size);

// The argument kinds: the texts a command receives for a script's values.
QString ArgText(U64 value);
QString ArgDec(U64 value);
QString ArgUDec(U64 value);
QString ArgDec64(U64 value);
QString ArgFlag(U64 value);
QString ArgHex8(U64 value);
QString ArgHex(U64 value);

} // namespace VAPI

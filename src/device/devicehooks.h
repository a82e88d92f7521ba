#pragma once
// What the device layer needs of the layers above it: the core support plugin, the symbol model, the
// semihosting host and the symbol data manager. Each registers its implementation at start-up; until then
// the device uses the defaults described with each interface. Registered objects must outlive their use.
#include "device/devicetypes.h"

#include "core_plugin_api.h"

#include <vector>

// A location record as the symbol layer gives it (same layout): only the first piece's kind, address,
// register and size are read here.
typedef CORE_LOC DEVICE_SYM_LOC;

// Core knowledge (the core support plugin's services as the device uses them).
class IDeviceCore
{
public:
    virtual ~IDeviceCore() = default;
    // Register access of the PC and SP; 0 on success.
    virtual int ReadPC(U64* value) = 0;
    virtual int ReadSP(U64* value) = 0;
    virtual int WritePC(U64 value) = 0;
    // Register index of the PC in the probe's numbering (JT_WRITE_REG follow-up); -1 when unknown.
    virtual int GetPCRegIndex() = 0;
    // Instruction at pc: its length and whether it is stepped over on resumption; false without information.
    virtual bool GetInstInfo(U64 pc, U32* length, bool* skipOnResume) = 0;
    // State refresh and modes after a halt; a mode function answering false counts as mode 0.
    virtual void RefreshState() {}
    virtual bool GetCPUMode(U32* mode)
    {
        *mode = 0;
        return false;
    }
    virtual bool GetExecMode(U32* mode)
    {
        *mode = 0;
        return false;
    }
    // The name of a CPU mode as the windows show it; false (and an empty text) when the core names none.
    virtual bool GetModeText(U32 mode, char* buffer, U32 size)
    {
        (void)mode;
        if (buffer && size)
            buffer[0] = 0;
        return false;
    }
    // Semihosting: false when the plugin offers no check. Otherwise *answer as the plugin gives it
    // (0 not a request, 1 a request with opcode and parameter block, 2 resume).
    virtual bool HandleSemihosting(U64 pc, int* answer, U32* opcode, U64* paramBlock)
    {
        (void)pc, (void)answer, (void)opcode, (void)paramBlock;
        return false;
    }
    virtual void SemihostingCompleted(U64 result) { (void)result; }
};

// The symbol model's answers for the execution state.
class IDeviceSymbols
{
public:
    virtual ~IDeviceSymbols() = default;
    // Source location of pc; false when the program has no line information there.
    virtual bool GetSrcLoc(U64 pc, U32* fileIndex, U32* line) = 0;
    // Function containing pc with its address range; false when none.
    virtual bool GetFunc(U64 pc, U64* handle, U64* start, U64* size) = 0;
};

// The semihosting host.
class IDeviceSemihost
{
public:
    virtual ~IDeviceSemihost() = default;
    virtual bool IsEnabled() = 0;
    virtual void SetResumeWhenDone(bool resume) = 0;
    virtual bool GetResumeWhenDone() = 0;
    // 255 no target, 3 disabled, 2 unsupported, 1 waiting for console input, else the operation's code.
    virtual U8 PerformOperation(U32 opcode, U64 paramBlock, U64 pc, U32* result) = 0;
    // -1 refused, else as the host defines.
    virtual I32 SetInputText(const char* text) = 0;
    // A semihosting call that the GDB server forwarded as a File-I/O request ("open", "write" ..., "exit"
    // for the program's end): status as PerformOperation; the answer in the request's terms, the error as
    // a GDB File-I/O errno (0 none).
    virtual U8 PerformFileIO(const char* func, const U64* params, U32 numParams, U64 pc, I64* result, I32* err)
    {
        (void)func, (void)params, (void)numParams, (void)pc, (void)err;
        *result = -1;
        return 2;
    }
};

// The symbol data manager's job dispatcher: the only receiver of register and memory read completions.
class IDeviceDataDispatcher
{
public:
    virtual ~IDeviceDataDispatcher() = default;
    virtual void DispatchJobEvent(const DEVICE_JOB* job) = 0;
    // A listener is going away: cancel the data requests it made.
    virtual void CancelRequestsOf(const void* listener) { (void)listener; }
};

namespace DeviceHooks {
// Null restores the default. Without a registered core the device reads and writes "pc" and "sp" through
// the probe library's own register names and knows no instructions.
void SetCore(IDeviceCore* core);
IDeviceCore* GetCore(); // never null
// The core that follows the core support plugin: while one is set, it is registered with SetCore whenever a
// plugin table is registered (SetCorePlugin) and no other core is, and unregistered with the table. Null
// stops following (and unregisters it).
void SetPluginCore(IDeviceCore* core);
void SetSymbols(IDeviceSymbols* symbols);
IDeviceSymbols* GetSymbols(); // null when none
void SetSemihost(IDeviceSemihost* host);
IDeviceSemihost* GetSemihost(); // null when none: semihosting disabled
// Without a data manager, register and memory read completions go to the listeners like all others.
void SetDataDispatcher(IDeviceDataDispatcher* dispatcher);
IDeviceDataDispatcher* GetDataDispatcher();
// The core support plugin's function table and static information as the core module holds them; the
// register, coprocessor register and breakpoint-mode operations call through it. Null: no plugin (every
// register access fails). The table must outlive its registration.
void SetCorePlugin(const CORE_PLUGIN_API* api, const CORE_STATIC_INFO* info);
const CORE_PLUGIN_API* GetCorePluginAPI();
// A call into the core support plugin from the device's side: a copy of the table as registered when it
// begins (empty without a plugin), and the plugin's library stays loaded until the last such call ends.
class CCorePluginUse
{
public:
    CCorePluginUse();
    ~CCorePluginUse();
    CCorePluginUse(const CCorePluginUse&) = delete;
    CCorePluginUse& operator=(const CCorePluginUse&) = delete;
    explicit operator bool() const { return m_Set; }
    const CORE_PLUGIN_API* operator->() const { return &m_Api; }

private:
    CORE_PLUGIN_API m_Api = {};
    bool m_Set = false;
};
// Closes a core support plugin's library (dlclose): now, or when the last call into the plugin ends.
void CloseCorePluginLibrary(void* handle);
// A copy; without a plugin all zero except instruction alignment 2 and instruction lengths 1.
CORE_STATIC_INFO GetCoreStaticInfo();
// The plugin's register index of the core's PC (static information mapped through entry 15); -1 when
// there is no plugin or no mapping.
int GetPCRegIndex();
// The core module's register index list, which JT_READ_REGS jobs take their indexes from.
void SetRegIndexList(const std::vector<U32>& indexes);
std::vector<U32> GetRegIndexList();
} // namespace DeviceHooks

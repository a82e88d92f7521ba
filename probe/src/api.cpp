// The exported functions: argument checks and conversions over the session, one lock per call.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <poll.h>

#include "devicedb.h"
#include "log.h"
#include "session.h"
#include "vantle.h"

using namespace vantle;

namespace {

// Calls come from the device thread and the GUI thread at once.
std::mutex& Lock()
{
    // The mutex is created on first use, so a call made during static initialisation already finds
    // it. It is not recursive: an exported function that takes it must not call another one that
    // does, or the thread deadlocks.
    static std::mutex m;
    return m;
}

// The one session behind every export. The reference is unguarded, so call this only with Lock()
// held and don't keep the reference after the lock is released.
Session& S()
{
    static Session* session = new Session(); // never destroyed: may be used from static destructors
    return *session;
}

// 64 MiB. Staying far below 2^31 lets a byte count be returned as a positive int, with negative
// values left free for errors.
constexpr uint64_t kMaxTransfer = 64u << 20;
// Items of one trace read: more than the ring holds is never useful.
constexpr uint32_t kMaxTraceItems = 1u << 26;

// Turns an item count into a byte count and refuses anything above kMaxTransfer; exactly the limit
// still passes, and so does zero. The output is written only on success.
bool TransferSize(uint32_t items, uint32_t itemSize, uint32_t& bytes)
{
    // The product is formed in 64 bits because 32 would wrap: 0x40000000 items of 4 bytes would
    // come out as 0 and pass the check, while here they count as 4 GiB and are refused.
    uint64_t total = uint64_t(items) * itemSize;
    if (total > kMaxTransfer) {
        log::Error("Memory access of " + std::to_string(total) + " bytes is too large");
        return false;
    }
    bytes = static_cast<uint32_t>(total);
    return true;
}

// There is a single address space, so a null zone, an empty one and "Default" in any letter case
// all mean the same. Any other name is logged and refused, and the callers check this before they
// touch the target.
bool PlainZone(const char* zone)
{
    if (!zone || !*zone || ::strcasecmp(zone, "Default") == 0)
        return true;
    log::Error(std::string("Unknown memory zone \"") + zone + "\"");
    return false;
}

// Reads items of one size; status 0 per item read. Returns the items read, -1 when nothing was read.
template <class T>
int ReadItems(uint32_t addr, uint32_t n, T* data, uint8_t* status)
{
    uint32_t bytes = 0;
    // These checks come before the lock, and a refusal here leaves the status array untouched.
    // Once the read has been tried, all n status bytes are written, even if it failed.
    if (!data || !TransferSize(n, sizeof(T), bytes))
        return -1;
    std::lock_guard lock(Lock());
    int got = S().ReadMem(addr, bytes, reinterpret_cast<uint8_t*>(data));
    // A short read counts whole items only. If 10 bytes arrive for three 32-bit items, 10 / 4
    // gives 2 items and the status becomes 0, 0, 1. A negative result must not reach the unsigned
    // division, so it is mapped to 0 first.
    uint32_t items = got > 0 ? static_cast<uint32_t>(got) / sizeof(T) : 0;
    if (status)
        for (uint32_t i = 0; i < n; ++i)
            status[i] = i < items ? 0 : 1;
    // A negative session result becomes -1, while a read too short to fill one item returns 0.
    return got < 0 ? -1 : static_cast<int>(items);
}

// Sends a small value as n raw bytes in the host's byte order. Unlike VANTLEARM_WriteMemEx, which
// returns the session's count, it answers 0 or -1, and a partial write counts as failure.
int WriteBytes(uint32_t addr, const void* data, uint32_t n)
{
    std::lock_guard lock(Lock());
    return S().WriteMem(addr, n, static_cast<const uint8_t*>(data)) == static_cast<int>(n) ? 0 : -1;
}

// Copies as much as fits and terminates the result: "Cortex-M4" into 8 bytes becomes "Cortex-". A
// size of 0 has to be turned away first, since size - 1 would wrap to a huge length.
void CopyText(const std::string& text, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// Answers 0 without a connection, 1 when the session reads memory natively in the background, and
// 2 when connected without that. Callers reach it through the pointer from VANTLE_GetpFunc, so its
// signature is part of the interface.
int BmaCapability()
{
    std::lock_guard lock(Lock());
    if (!S().IsConnected())
        return 0;
    return S().BackgroundReadNative() ? 1 : 2;
}

// Answers 0 once connected and -1 before. It does not look at g_endian, so a big-endian request
// made through VANTLEARM_SetEndian does not change the answer.
int Endianness()
{
    std::lock_guard lock(Lock());
    // Cortex-M targets here are little-endian in code and data.
    return S().IsConnected() ? 0 : -1;
}

// Touches only bytes 4 and 5 of the record, so the caller must provide at least 6 bytes and the
// rest keeps its contents. A null record is accepted and still gives 0.
int WebServerInfo(void* record)
{
    // No web server: port 0.
    if (record)
        std::memset(static_cast<char*>(record) + 4, 0, 2);
    return 0;
}

// While the target runs, sleeps until the server sends something (the stop reply, most likely) or the time is
// up, without the lock: the caller's next IsHalted then takes the reply at once instead of at its next look.
int WaitForStop(int timeoutMs)
{
    int fd;
    {
        // The lock covers only the state check and fetching the descriptor. Holding it through the
        // poll would block every other locked call, a halt from the GUI included, for up to the
        // whole timeout.
        std::lock_guard lock(Lock());
        if (!S().IsRunning())
            return -1;
        fd = S().StopWaitFd();
    }
    // With no descriptor to sleep on, 1 sends the caller straight back to VANTLEARM_IsHalted
    // instead of claiming that the time ran out.
    if (fd < 0)
        return 1;
    pollfd p{fd, POLLIN, 0};
    // Only a real timeout gives 0. Input, a closed connection and an interrupted or failed poll
    // all give 1, meaning look again, not that the target has stopped. The clamp matters because
    // poll takes a negative timeout as endless: -1 becomes 0 and returns at once.
    return ::poll(&p, 1, std::max(0, timeoutMs)) == 0 ? 0 : 1;
}

// The last speed asked for, kept so that VANTLEARM_GetSpeed can report it; nothing here passes it
// to the session. Guarded by Lock().
uint32_t g_speed = 4000;
// The last byte order asked for, 0 or 1, kept only so that VANTLEARM_SetEndian can return the
// previous setting. Guarded by Lock().
int g_endian = 0;

} // namespace

extern "C" {

// --- session and configuration ---

VANTLE_API const char* VANTLEARM_Open(void)
{
    // Static because the caller gets a pointer into it. The text holds until a later open changes
    // the string, so a caller that needs it longer must copy it. A null return means success.
    static std::string error;
    std::lock_guard lock(Lock());
    if (!S().Open(error))
        return error.c_str();
    return nullptr;
}

VANTLE_API void VANTLEARM_Close(void)
{
    std::lock_guard lock(Lock());
    S().Close();
}

VANTLE_API char VANTLEARM_IsOpen(void)
{
    std::lock_guard lock(Lock());
    return S().IsOpen() ? 1 : 0;
}

VANTLE_API int VANTLEARM_Connect(void)
{
    std::lock_guard lock(Lock());
    // Opening has to come first. Without it the call fails here with a log entry and the session's
    // connect is not tried.
    if (!S().IsOpen()) {
        log::Error("Connect: the library is not open");
        return -1;
    }
    return S().Connect();
}

VANTLE_API char VANTLEARM_IsConnected(void)
{
    std::lock_guard lock(Lock());
    return S().IsConnected() ? 1 : 0;
}

VANTLE_API int VANTLEARM_SelectUSB(int Port)
{
    std::lock_guard lock(Lock());
    // The session is switched to USB whatever the port number; the port decides only the return
    // value.
    S().SelectUsb();
    return Port == 0 ? 0 : -1;
}

VANTLE_API int VANTLEARM_EMU_SelectByUSBSN(uint32_t SerialNo)
{
    std::lock_guard lock(Lock());
    std::string error;
    if (!S().SelectUsbSerial(SerialNo, error)) {
        log::Warn(error);
        return -1;
    }
    return 0;
}

VANTLE_API char VANTLEARM_SelectIP(const char* sHost, int Port)
{
    std::lock_guard lock(Lock());
    std::string error;
    // The null test must come first, because the session is given the host only when there is one.
    // The message below makes the same distinction, as error stays empty when the session was not
    // asked. Failure is 1 here, not the -1 of the USB selectors.
    if (!sHost || !S().SelectIp(sHost, Port, error)) {
        log::Error(sHost ? error : "No host address given");
        return 1;
    }
    return 0;
}

// The five log setters go straight to the log module. They don't use the session, so they take no
// session lock.
VANTLE_API void VANTLEARM_EnableLog(VANTLE_LOG* pfLog) { log::SetLogHandler(pfLog); }
VANTLE_API void VANTLEARM_SetErrorOutHandler(VANTLE_LOG* pfErrorOut) { log::SetErrorHandler(pfErrorOut); }
VANTLE_API void VANTLEARM_SetWarnOutHandler(VANTLE_LOG* pfWarnOut) { log::SetWarnHandler(pfWarnOut); }
VANTLE_API void VANTLEARM_SetDebugOutHandler(VANTLE_LOG* pfDebugOut) { log::SetDiagHandler(pfDebugOut); }
VANTLE_API void VANTLEARM_SetLogFile(const char* sFilename) { log::SetFile(sFilename); }

VANTLE_API uint32_t VANTLEARM_GetSN(void) { return 0; }

VANTLE_API void VANTLEARM_GetFirmwareString(char* s, int BufferSize)
{
    // A negative size must be stopped before the cast to size_t below, where it would turn into an
    // enormous buffer length.
    if (!s || BufferSize <= 0)
        return;
    CopyText("Vantle GDB remote probe V6.20j compiled " __DATE__, s, static_cast<size_t>(BufferSize));
}

VANTLE_API uint32_t VANTLEARM_GetDLLVersion(void) { return VANTLE_DLL_VERSION; }

VANTLE_API int VANTLEARM_DEVICE_GetInfo(int DeviceIndex, VANTLEARM_DEVICE_INFO* pDeviceInfo)
{
    // A negative index asks for the number of devices, so a caller can enumerate by passing -1
    // first and then 0 up to count - 1. The record may be null in that case.
    if (DeviceIndex < 0)
        return static_cast<int>(DeviceCount());
    const DeviceEntry* dev = DeviceAt(static_cast<size_t>(DeviceIndex));
    if (!dev || !pDeviceInfo)
        return -1;
    // Fill only what the caller's record holds.
    uint32_t size = pDeviceInfo->SizeOfStruct;
    // A field is written only if it ends within the size the caller stated, so SizeOfStruct must
    // be set before the call. A 4-byte field at offset 16 is filled when the size is 20 and
    // skipped when it is 19. Each new field needs its own test, or a caller with a shorter record
    // gets its memory overwritten.
    auto fits = [size](size_t offset, size_t width) { return offset + width <= size; };
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, sName), sizeof(const char*)))
        pDeviceInfo->sName = dev->name;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, FlashAddr), 4))
        pDeviceInfo->FlashAddr = dev->flashAddr;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, RAMAddr), 4))
        pDeviceInfo->RAMAddr = dev->ramAddr;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, FlashSize), 4))
        pDeviceInfo->FlashSize = dev->flashSize;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, RAMSize), 4))
        pDeviceInfo->RAMSize = dev->ramSize;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, sManu), sizeof(const char*)))
        pDeviceInfo->sManu = dev->manufacturer;
    if (fits(offsetof(VANTLEARM_DEVICE_INFO, Core), 4))
        pDeviceInfo->Core = dev->core;
    // Success is reported even when fields were skipped for lack of room.
    return 0;
}

VANTLE_API int VANTLEARM_DEVICE_GetIndex(const char* sDeviceName) { return DeviceIndex(sDeviceName); }

VANTLE_API void VANTLEARM_Core2CoreName(uint32_t Core, char* sBuffer, unsigned BufferSize)
{
    const char* name = CoreName(Core);
    // The core lookup may give null for an unknown number, and building a string from null is
    // undefined, hence the substitute text.
    CopyText(name ? name : "Unknown core", sBuffer, BufferSize);
}

VANTLE_API int VANTLEARM_TIF_Select(int Interface)
{
    // The GDB server owns the wire; any of the known interfaces is accepted.
    return (Interface == 0 || Interface == 1 || Interface == 3 || Interface == 7) ? 0 : -1;
}

VANTLE_API void VANTLEARM_ConfigJTAG(int, int) {}

VANTLE_API void VANTLEARM_SetSpeed(uint32_t Speed)
{
    std::lock_guard lock(Lock());
    g_speed = Speed;
}

VANTLE_API uint16_t VANTLEARM_GetSpeed(void)
{
    std::lock_guard lock(Lock());
    // The result is only 16 bits wide, so larger speeds are capped: 100000 reads back as 65535,
    // where a plain cast would give 34464.
    return static_cast<uint16_t>(g_speed > 0xFFFF ? 0xFFFF : g_speed);
}

VANTLE_API int VANTLEARM_SetEndian(int BigEndian)
{
    std::lock_guard lock(Lock());
    int previous = g_endian;
    // Any nonzero request is stored as 1, so the value returned by the next call is 0 or 1. The
    // setting has no effect on data; it is only remembered and warned about.
    g_endian = BigEndian ? 1 : 0;
    if (g_endian)
        log::Warn("Big-endian data is not supported by these targets; little-endian is used");
    return previous;
}

VANTLE_API void VANTLEARM_SetCoreIndex(unsigned) {}

VANTLE_API int VANTLEARM_ExecCommand(const char* sIn, char* sError, int BufferSize)
{
    // Cleared up front because the answer is copied only when it is not empty; otherwise the
    // caller would read old text as the reply to this command.
    if (sError && BufferSize > 0)
        sError[0] = 0;
    if (!sIn) {
        // A negative size becomes 0, which CopyText ignores. The same conversion guards the copy
        // of the answer below.
        CopyText("No command", sError, BufferSize > 0 ? static_cast<size_t>(BufferSize) : 0);
        return -1;
    }
    std::string answer;
    int r;
    {
        // Only the command itself runs under the lock. The answer is a local string, so it can be
        // copied out after the lock is released, and it is copied whether the command succeeded or
        // not.
        std::lock_guard lock(Lock());
        r = S().ExecCommand(sIn, answer);
    }
    if (!answer.empty())
        CopyText(answer, sError, BufferSize > 0 ? static_cast<size_t>(BufferSize) : 0);
    return r;
}

// The pointers come back untyped, so the caller must cast each to its exact signature: no
// arguments for the first two, a void* for the third and an int for the fourth. The functions
// behind them take the lock themselves. Unknown numbers give null, which callers must test for.
VANTLE_API void* VANTLE_GetpFunc(int Func)
{
    switch (Func) {
    case VANTLE_IFUNC_BMA_CAPABILITY: return reinterpret_cast<void*>(&BmaCapability);
    case VANTLE_IFUNC_ENDIANNESS: return reinterpret_cast<void*>(&Endianness);
    case VANTLE_IFUNC_WEBSERVER_INFO: return reinterpret_cast<void*>(&WebServerInfo);
    case VANTLE_IFUNC_WAIT_FOR_STOP: return reinterpret_cast<void*>(&WaitForStop);
    default: return nullptr;
    }
}

VANTLE_API int VANTLE_GetMemZones(VANTLE_MEM_ZONE_INFO*, int) { return 0; }
VANTLE_API int VANTLEARM_MeasureCPUSpeedEx(uint32_t, int, int) { return -1; }
VANTLE_API int VANTLEARM_EMU_HasCapEx(int) { return 0; }

VANTLE_API int VANTLEARM_RAWTRACE_Control(uint32_t Cmd, void* p)
{
    if (Cmd == 4 && p) {
        // Capabilities: bit 5, streaming trace, on simulated devices.
        std::lock_guard lock(Lock());
        const uint32_t caps = S().HasStreams() ? 0x20u : 0u;
        // Copied bytewise because p is untyped and may not be aligned. The caller must provide 4
        // bytes.
        std::memcpy(p, &caps, sizeof caps);
        return 0;
    }
    return -1;
}

// --- run control ---

VANTLE_API void VANTLEARM_SetResetType(int) {}
VANTLE_API void VANTLEARM_SetResetDelay(int) {}

VANTLE_API int VANTLEARM_Reset(void)
{
    std::lock_guard lock(Lock());
    return S().Reset();
}

VANTLE_API char VANTLEARM_Halt(void)
{
    std::lock_guard lock(Lock());
    // Whatever nonzero code the session gives is reduced to 1; VANTLEARM_Step does the same.
    return S().Halt() == 0 ? 0 : 1;
}

VANTLE_API char VANTLEARM_IsHalted(void)
{
    std::lock_guard lock(Lock());
    int r = S().IsHalted();
    // Reduces the session's result to its sign, so that a larger int cannot change meaning when
    // cut down to a char: 256 would otherwise become 0 and read as running.
    return static_cast<char>(r > 0 ? 1 : r == 0 ? 0 : -1);
}

VANTLE_API void VANTLEARM_GoEx(uint32_t, uint32_t)
{
    std::lock_guard lock(Lock());
    // Both parameters of the export are ignored; the session simply resumes.
    S().Go();
}

VANTLE_API char VANTLEARM_Step(void)
{
    std::lock_guard lock(Lock());
    return S().Step() == 0 ? 0 : 1;
}

// --- registers ---

VANTLE_API int VANTLEARM_GetNumRegs(void)
{
    std::lock_guard lock(Lock());
    return S().NumRegs();
}

VANTLE_API int VANTLEARM_GetRegName(uint32_t RegIndex, char* sBuffer, unsigned BufferSize)
{
    std::lock_guard lock(Lock());
    std::string name;
    int bits = S().RegName(RegIndex, name);
    // A width of 0 bits means there is no such register. The buffer is then emptied, so the caller
    // does not show a name left from an earlier call.
    if (bits)
        CopyText(name, sBuffer, BufferSize);
    else
        CopyText("", sBuffer, BufferSize);
    return bits;
}

VANTLE_API int VANTLEARM_FindReg(const char* sName)
{
    if (!sName)
        return -1;
    std::lock_guard lock(Lock());
    return S().FindReg(sName);
}

VANTLE_API uint32_t VANTLEARM_ReadReg(uint32_t RegIndex)
{
    std::lock_guard lock(Lock());
    // Starts at 0 so that a failed read does not return an undefined value. The caller cannot tell
    // failure from a register holding 0, and only the low 32 bits survive: 0x1122334455667788
    // gives 0x55667788. VANTLEARM_ReadRegEx has neither limit.
    uint64_t v = 0;
    S().ReadReg(RegIndex, v);
    return static_cast<uint32_t>(v);
}

VANTLE_API int VANTLEARM_ReadRegEx(uint32_t RegIndex, uint64_t* pValue)
{
    if (!pValue)
        return -1;
    std::lock_guard lock(Lock());
    return S().ReadReg(RegIndex, *pValue) ? 0 : -1;
}

VANTLE_API int VANTLEARM_ReadRegs(const uint32_t* paRegIndex, uint64_t* paValue, uint8_t* paStatus, uint32_t NumRegs)
{
    // An empty request succeeds before the pointers are checked, so they may be null then.
    if (NumRegs == 0)
        return 0;
    if (!paRegIndex || !paValue || NumRegs > 4096)
        return -1;
    std::lock_guard lock(Lock());
    return S().ReadRegs(paRegIndex, paValue, paStatus, NumRegs) ? 0 : -1;
}

VANTLE_API int VANTLEARM_WriteReg(uint32_t RegIndex, uint32_t Value)
{
    std::lock_guard lock(Lock());
    // The 32-bit value is zero-extended to the session's 64 bits, so the upper half is passed as
    // zeros.
    return S().WriteReg(RegIndex, Value) ? 0 : -1;
}

VANTLE_API int VANTLEARM_WriteRegEx(uint32_t RegIndex, uint64_t Value)
{
    std::lock_guard lock(Lock());
    return S().WriteReg(RegIndex, Value) ? 0 : -1;
}

// --- memory ---

VANTLE_API int VANTLEARM_ReadMemU8(uint32_t Addr, uint32_t NumItems, uint8_t* pData, uint8_t* pStatus)
{
    // The item size follows from the type of pData, here and in the three wider variants. The
    // result counts items, not bytes.
    return ReadItems(Addr, NumItems, pData, pStatus);
}

VANTLE_API int VANTLEARM_ReadMemU16(uint32_t Addr, uint32_t NumItems, uint16_t* pData, uint8_t* pStatus)
{
    return ReadItems(Addr, NumItems, pData, pStatus);
}

VANTLE_API int VANTLEARM_ReadMemU32(uint32_t Addr, uint32_t NumItems, uint32_t* pData, uint8_t* pStatus)
{
    return ReadItems(Addr, NumItems, pData, pStatus);
}

VANTLE_API int VANTLEARM_ReadMemU64(uint32_t Addr, uint32_t NumItems, uint64_t* pData, uint8_t* pStatus)
{
    return ReadItems(Addr, NumItems, pData, pStatus);
}

VANTLE_API int VANTLEARM_ReadMemEx(uint32_t Addr, uint32_t NumBytes, void* pData, uint32_t)
{
    uint32_t bytes = 0;
    if (!pData || !TransferSize(NumBytes, 1, bytes))
        return -1;
    std::lock_guard lock(Lock());
    // Returns the session's own result in bytes, so the caller sees a short read as a smaller
    // count. There is no status array to tell which part is missing.
    return S().ReadMem(Addr, bytes, static_cast<uint8_t*>(pData));
}

VANTLE_API int VANTLE_ReadMemZonedU16(uint32_t Addr, uint32_t NumItems, uint16_t* pData, uint8_t* pStatus,
                                      const char* sZone)
{
    if (!PlainZone(sZone))
        return -1;
    int items = ReadItems(Addr, NumItems, pData, pStatus);
    // The zoned reads return bytes where the plain ones return items: 5 halfwords give 10. The
    // transfer limit keeps the product within an int.
    return items < 0 ? -1 : items * 2;
}

VANTLE_API int VANTLE_ReadMemZonedU32(uint32_t Addr, uint32_t NumItems, uint32_t* pData, uint8_t* pStatus,
                                      const char* sZone)
{
    if (!PlainZone(sZone))
        return -1;
    int items = ReadItems(Addr, NumItems, pData, pStatus);
    return items < 0 ? -1 : items * 4;
}

VANTLE_API int VANTLE_ReadMemZonedEx(uint32_t Addr, uint32_t NumBytes, void* pData, uint32_t Flags, const char* sZone)
{
    if (!PlainZone(sZone))
        return -1;
    // Called without holding the lock, since VANTLEARM_ReadMemEx takes it. The size and null
    // checks are also left to that function.
    return VANTLEARM_ReadMemEx(Addr, NumBytes, pData, Flags);
}

VANTLE_API int VANTLEARM_WriteU8(uint32_t Addr, uint8_t Data) { return WriteBytes(Addr, &Data, 1); }
VANTLE_API int VANTLEARM_WriteU16(uint32_t Addr, uint16_t Data) { return WriteBytes(Addr, &Data, 2); }
VANTLE_API int VANTLEARM_WriteU32(uint32_t Addr, uint32_t Data) { return WriteBytes(Addr, &Data, 4); }
VANTLE_API int VANTLEARM_WriteU64(uint32_t Addr, uint64_t Data) { return WriteBytes(Addr, &Data, 8); }

VANTLE_API int VANTLE_WriteZonedU16(uint32_t Addr, uint16_t Data, const char* sZone)
{
    // The zone is checked first, so an unknown one fails without anything being written.
    return PlainZone(sZone) ? WriteBytes(Addr, &Data, 2) : -1;
}

VANTLE_API int VANTLE_WriteZonedU32(uint32_t Addr, uint32_t Data, const char* sZone)
{
    return PlainZone(sZone) ? WriteBytes(Addr, &Data, 4) : -1;
}

VANTLE_API int VANTLEARM_WriteMemEx(uint32_t Addr, uint32_t NumBytes, const void* p, uint32_t)
{
    uint32_t bytes = 0;
    if (!p || !TransferSize(NumBytes, 1, bytes))
        return -1;
    std::lock_guard lock(Lock());
    return S().WriteMem(Addr, bytes, static_cast<const uint8_t*>(p));
}

VANTLE_API int VANTLE_WriteMemZonedEx(uint32_t Addr, uint32_t NumBytes, const void* p, uint32_t Flags,
                                      const char* sZone)
{
    if (!PlainZone(sZone))
        return -1;
    return VANTLEARM_WriteMemEx(Addr, NumBytes, p, Flags);
}

VANTLE_API void VANTLEARM_BeginDownload(uint32_t)
{
    std::lock_guard lock(Lock());
    // The lock is released between this call and VANTLEARM_EndDownload, so calls from the other
    // thread can run in the middle of a download.
    S().BeginDownload();
}

VANTLE_API int VANTLEARM_EndDownload(void)
{
    std::lock_guard lock(Lock());
    return S().EndDownload();
}

// --- breakpoints and data events ---

VANTLE_API int VANTLEARM_EnableSoftBPs(char Enable)
{
    std::lock_guard lock(Lock());
    S().EnableSoftBPs(Enable != 0);
    return 0;
}

VANTLE_API int VANTLEARM_FindBP(uint32_t Addr)
{
    std::lock_guard lock(Lock());
    // Bit 0 marks Thumb code in an ARM function address and is not part of the location. Clearing
    // it lets 0x08000101 find the breakpoint at 0x08000100.
    return S().FindBP(Addr & ~1u);
}

VANTLE_API int VANTLEARM_SetBPEx(uint32_t Addr, uint32_t TypeFlags)
{
    std::lock_guard lock(Lock());
    return S().SetBP(Addr, TypeFlags);
}

VANTLE_API int VANTLEARM_ClrBPEx(int BPHandle)
{
    std::lock_guard lock(Lock());
    return S().ClearBP(BPHandle);
}

VANTLE_API int VANTLEARM_GetBPInfoEx(int BPIndex, VANTLEARM_BP_INFO* pInfo)
{
    std::lock_guard lock(Lock());
    return S().GetBPInfo(BPIndex, pInfo);
}

VANTLE_API int VANTLEARM_SetDataEvent(VANTLEARM_DATA_EVENT* pEvent, uint32_t* pHandle)
{
    std::lock_guard lock(Lock());
    return S().SetDataEvent(pEvent, pHandle);
}

VANTLE_API int VANTLEARM_ClrDataEvent(uint32_t Handle)
{
    std::lock_guard lock(Lock());
    return S().ClearDataEvent(Handle);
}

VANTLE_API int VANTLEARM_GetWPInfoEx(int WPIndex, VANTLEARM_WP_INFO* pInfo)
{
    std::lock_guard lock(Lock());
    return S().GetWPInfo(WPIndex, pInfo);
}

VANTLE_API int VANTLEARM_GetDataEventHit(VANTLEARM_DATA_EVENT_HIT* pHit)
{
    if (!pHit)
        return -1;
    std::lock_guard lock(Lock());
    return S().GetDataEventHit(pHit);
}

// --- streams: MBX, power trace and SWO are absent; trace and sampling on simulated devices ---

VANTLE_API int VANTLE_FILEIO_GetRequest(VANTLE_FILEIO_REQUEST* pReq)
{
    if (!pReq)
        return -1;
    std::lock_guard lock(Lock());
    return S().GetFileIORequest(pReq);
}

VANTLE_API int VANTLE_FILEIO_SetReply(int64_t Result, int32_t Errno)
{
    std::lock_guard lock(Lock());
    return S().SetFileIOReply(Result, Errno);
}

VANTLE_API int VANTLE_MBXERMINAL_Control(int, void*) { return -1; }
VANTLE_API int VANTLE_MBXERMINAL_Read(unsigned, char*, unsigned) { return -1; }
VANTLE_API int VANTLE_MBXERMINAL_Write(unsigned, const char*, unsigned) { return -1; }

VANTLE_API int VANTLE_HSS_Start(VANTLE_HSS_MEM_BLOCK_DESC* paDesc, int NumBlocks, int Period_us, int)
{
    // The arguments are checked without the lock, and too many blocks gets its own error code so
    // the caller can tell it from a bad request. Exactly kMaxBlocks is still accepted.
    if (!paDesc || NumBlocks <= 0)
        return HSS_ERR_UNSPECIFIED;
    if (NumBlocks > HssSampler::kMaxBlocks)
        return HSS_ERR_TOO_MANY_BLOCKS;
    std::lock_guard lock(Lock());
    return S().HssStart(paDesc, NumBlocks, Period_us);
}

VANTLE_API int VANTLE_HSS_Stop(void)
{
    std::lock_guard lock(Lock());
    return S().HssStop();
}

VANTLE_API int VANTLE_HSS_Read(void* pBuffer, uint32_t BufferSize)
{
    if (!pBuffer)
        return -1;
    std::lock_guard lock(Lock());
    return S().HssRead(pBuffer, BufferSize);
}

VANTLE_API int VANTLE_POWERTRACE_Control(int Cmd, void* p)
{
    if (Cmd == 4 && p) {
        // Capabilities: no channels.
        uint32_t caps[3] = {12, 0, 0};
        // Three 32-bit words are written, so p must have room for 12 bytes.
        std::memcpy(p, caps, sizeof caps);
        return 0;
    }
    return -1;
}

VANTLE_API int VANTLE_POWERTRACE_Read(uint64_t*, uint32_t) { return 0; }

// The trace port's settings concern a hardware trace port; the simulated trace has none to set.
VANTLE_API int VANTLE_STRACE_Config(const char* sConfig) { return sConfig ? 0 : -1; }

VANTLE_API int VANTLE_STRACE_Start(void)
{
    std::lock_guard lock(Lock());
    return S().TraceStart();
}

VANTLE_API int VANTLE_STRACE_Stop(int)
{
    std::lock_guard lock(Lock());
    return S().TraceStop();
}

VANTLE_API int VANTLE_STRACE_Read(uint32_t* paItem, uint32_t NumItems)
{
    if (!paItem || NumItems > kMaxTraceItems)
        return -1;
    std::lock_guard lock(Lock());
    // The two null pointers ask for trace items without timestamps; VANTLE_STRACE_ReadEx is the
    // variant that passes them on.
    return S().TraceRead(paItem, NumItems, nullptr, nullptr);
}

VANTLE_API int VANTLE_STRACE_ReadEx(uint32_t* paItem, uint32_t NumItems, void* paTimestampInfo, int* pNumTimestampInfo,
                                    int)
{
    // Zeroed before any check, so a caller that looks at the count after a failure finds no
    // timestamps. It is purely an output: the value passed in is gone before the session sees it.
    if (pNumTimestampInfo)
        *pNumTimestampInfo = 0;
    if (!paItem || NumItems > kMaxTraceItems)
        return -1;
    std::lock_guard lock(Lock());
    return S().TraceRead(paItem, NumItems, static_cast<VANTLE_STRACE_TIMESTAMP_INFO*>(paTimestampInfo),
                         pNumTimestampInfo);
}

VANTLE_API int VANTLE_STRACE_GetInstStats(void* paItem, uint32_t Addr, uint32_t NumItems, uint32_t SizeOfStruct,
                                          uint32_t Type)
{
    // The test for fewer than 2 items must stay ahead of the address test, since NumItems / 2 - 1
    // would wrap for 0 or 1. The sum is made in 64 bits so that an address near the top of memory
    // cannot wrap round to a small one. The structure size guards against a caller built with
    // another record layout.
    if (!paItem || NumItems < 2 || SizeOfStruct != sizeof(VANTLE_STRACE_INST_STAT) ||
        Type != VANTLE_STRACE_STAT_TYPE_FETCH_NOT_EXEC || uint64_t(Addr) + (NumItems / 2 - 1) * 2ull > 0x100000000ull)
        return -1;
    std::lock_guard lock(Lock());
    return S().TraceStats(static_cast<uint64_t*>(paItem), Addr, NumItems);
}

VANTLE_API int VANTLE_STRACE_Control(uint32_t Cmd, void* pData)
{
    std::lock_guard lock(Lock());
    return S().TraceControl(Cmd, pData);
}

VANTLE_API int VANTLEARM_SWO_EnableTarget(uint32_t, uint32_t, int, uint32_t) { return -1; }
VANTLE_API int VANTLEARM_SWO_DisableTarget(uint32_t) { return -1; }
VANTLE_API int VANTLEARM_SWO_ReadStimulus(int, uint8_t*, uint32_t) { return 0; }

VANTLE_API int VANTLEARM_SWO_Control(uint32_t Cmd, void*)
{
    // Dropping read bytes has nothing to drop.
    return Cmd == 2 ? 0 : -1;
}

VANTLE_API int VANTLEARM_SWO_GetCompatibleSpeeds(uint32_t, uint32_t, uint32_t*, uint32_t) { return 0; }

} // extern "C"

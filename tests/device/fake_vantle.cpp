// A scriptable stand-in for the probe library, built as a shared library and loaded by path exactly like the
// real one. It exports the functions the device layer resolves, plus FAKE_* functions through which the
// tests set answers and read what was called.
#include "vantle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even if the library is built with hidden symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// The whole state of the fake: the scripted answers, the simulated probe and target, and the
// record of calls. A new field also needs its line in FAKE_Reset, or its value leaks into the next
// test.
struct Fake
{
    // Not recursive: exported functions lock it once, and helpers such as Call, SetHold,
    // Available, Answer and CopyData expect it to be held already.
    std::mutex mutex;
    // One text per call in order of arrival: a short name, then the arguments in decimal separated
    // by spaces, as in "SetSpeed 4000". Tests match these texts by prefix, so changing a format
    // changes what they find.
    std::vector<std::string> calls;
    std::string openError;
    std::map<std::string, std::string> commandErrors; // command prefix -> answer text
    int selectIpResult = 0;
    int connectFailures = 0;  // connect attempts that fail before one succeeds
    std::string connectError; // what a failing attempt reports through the error handler
    // Set by the device layer, not by a test, and therefore kept across FAKE_Reset.
    VANTLE_LOG* errorOut = nullptr;
    bool open = false, connected = false;
    int haltedAnswer = 1; // what IsHalted answers (-1: connection lost)
    int haltedPolls = 0;  // IsHalted calls (not recorded as calls: the halt check polls all the time)
    int resetResult = 0;
    char haltResult = 0;
    uint32_t pc = 0, sp = 0x20001000, resetPC = 0x100;
    uint32_t ramSize = 0; // the device description's RAM size (0: none named)
    uint32_t version = 62010;
    uint32_t speed = 0;
    int cpuSpeed = 25000000;
    bool goHaltsAtBreakpoint = false;
    // Handles only grow between resets, so walking the map visits breakpoints in the order they
    // were set.
    std::map<int, uint32_t> bps;     // handle -> address
    std::map<int, uint32_t> bpTypes; // handle -> type word
    // Starts at 1 because 0 means failure from SetBPEx and "none" from FindBP.
    int nextHandle = 1;
    int setBPFailures = 0; // SetBPEx calls that fail before one succeeds
    bool clrBPFails = false;
    uint32_t bpImpFlags = VANTLE_BP_IMP_HARD;
    // Memory: bytes that exist; reads of others fail. Accesses are recorded.
    std::map<uint32_t, uint8_t> mem;
    int readExLimit = -1;            // ReadMemEx/WriteMemEx do at most this many bytes (-1: all that exist)
    // Atomic because ReadDelay reads it without the mutex.
    std::atomic<int> readDelayMs{0}; // every memory read takes this long, as over a slow probe
    int endDownloadResult = 0;
    int downloadsBegun = 0;
    int bpsAtBeginDownload = -1;
    // Data events.
    std::map<uint32_t, VANTLEARM_WP_INFO> events;
    // Any start but 0 would do for the hit logic, since a dataHitHandle of 0 means that no event
    // was hit.
    uint32_t nextEvent = 100;
    int setDataEventResult = 0;
    int dataEventLimit = -1;    // SetDataEvent refuses once the probe holds this many (-1: no limit)
    uint32_t dataHitHandle = 0; // the event that halted the target (0: none since it last ran)
    // Texts such as "start 256" or "stop 512", with the address in decimal.
    std::vector<std::string> traceEvents;
    int endianAnswer = -1; // extra function 12; -1: not offered
    int hasSWO = 0;
    int bmaAnswer = -1;                // extra function 10; -1: not offered
    std::map<uint32_t, uint64_t> regs; // registers besides PC (15) and SP (13) that exist
    // Streams: scripted answers and data by name (see the stream functions below).
    std::map<std::string, int> answers;
    std::map<std::string, std::vector<uint8_t>> data;
    // Calls whose text starts with the prefix wait until it is cleared (a job the device thread is running).
    std::string holdPrefix;
    // Counts the waiters themselves; each takes itself off when it wakes, so FAKE_Reset leaves the
    // number alone.
    int held = 0;
    // The _any variant, because Hold waits on the bare mutex that its caller's lock_guard has
    // locked, not on a unique_lock.
    std::condition_variable_any released;
};

Fake& F()
{
    static Fake f;
    return f;
}

// A call that the hold prefix names waits until the hold is lifted (the fake's mutex held).
void Hold(const std::string& text)
{
    Fake& f = F();
    // A text shorter than the prefix does not match. With the prefix "Connect", the call "Connect"
    // waits and "Close" goes on.
    if (f.holdPrefix.empty() || text.compare(0, f.holdPrefix.size(), f.holdPrefix) != 0)
        return;
    ++f.held;
    // Waiting releases the mutex, so the control functions and other library calls still work
    // meanwhile; it is locked again on return, as the caller's lock_guard needs. The condition is
    // tested against the current prefix: changing it from "Reset" to "Halt" lets a held Reset go
    // on.
    f.released.wait(f.mutex, [&f, &text] {
        return f.holdPrefix.empty() || text.compare(0, f.holdPrefix.size(), f.holdPrefix) != 0;
    });
    --f.held;
}

// Every library call that is recorded runs with the fake's mutex held; a held call waits on it.
void Call(const std::string& text)
{
    // Recorded before it waits, so a test can see a held call in the list. Callers read their
    // scripted answers after Call returns, so an answer set during the hold still applies to the
    // held call.
    F().calls.push_back(text);
    Hold(text);
}

void SetHold(const char* prefix)
{
    // Null counts as no hold. All waiters are woken, since each must compare its own text with the
    // new prefix.
    F().holdPrefix = prefix ? prefix : "";
    F().released.notify_all();
}

// Outside the lock: the library's other calls go on meanwhile, as a real probe's would.
void ReadDelay()
{
    if (const int ms = F().readDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ---- control ----

FAKE_API void FAKE_Reset()
{
    // Brings the fields back to their initial values under one lock, so no library call sees a
    // half-reset fake.
    std::lock_guard lock(F().mutex);
    Fake& f = F();
    f.calls.clear();
    f.openError.clear();
    f.commandErrors.clear();
    f.selectIpResult = 0;
    f.connectFailures = 0;
    f.connectError.clear();
    f.open = f.connected = false;
    f.haltedAnswer = 1;
    f.haltedPolls = 0;
    f.resetResult = 0;
    f.haltResult = 0;
    f.pc = 0;
    f.sp = 0x20001000;
    f.resetPC = 0x100;
    f.version = 62010;
    f.speed = 0;
    f.cpuSpeed = 25000000;
    f.goHaltsAtBreakpoint = false;
    f.bps.clear();
    f.bpTypes.clear();
    f.nextHandle = 1;
    f.setBPFailures = 0;
    f.clrBPFails = false;
    f.bpImpFlags = VANTLE_BP_IMP_HARD;
    f.mem.clear();
    f.readExLimit = -1;
    f.readDelayMs = 0;
    f.endDownloadResult = 0;
    f.downloadsBegun = 0;
    f.bpsAtBeginDownload = -1;
    f.events.clear();
    f.nextEvent = 100;
    f.setDataEventResult = 0;
    f.dataEventLimit = -1;
    f.dataHitHandle = 0;
    f.traceEvents.clear();
    f.endianAnswer = -1;
    f.hasSWO = 0;
    f.bmaAnswer = -1;
    f.regs.clear();
    f.ramSize = 0;
    f.answers.clear();
    f.data.clear();
    // Wakes a call still held from an earlier test. It can go on only once this function has
    // released the mutex, and then runs against the reset state.
    SetHold(nullptr);
}
// Calls whose text starts with the prefix wait until the hold is changed; an empty prefix lets them go.
FAKE_API void FAKE_HoldCalls(const char* prefix)
{
    std::lock_guard lock(F().mutex);
    SetHold(prefix);
}
// How many calls wait at the hold now.
FAKE_API int FAKE_HeldCalls()
{
    // Reaching 1 tells a test that the device thread is now inside the held call, so that it can
    // act while the job is running.
    std::lock_guard lock(F().mutex);
    return F().held;
}
// The answer of a stream function by its name (replacing its own); FAKE_Reset forgets them.
FAKE_API void FAKE_SetAnswer(const char* name, int value)
{
    // The name is the one passed to Answer, which is not in every case that of the function:
    // "POWER_Setup" and "STRACE_StampCount", for example. Only the number is replaced; a read
    // function still copies its data.
    std::lock_guard lock(F().mutex);
    F().answers[name] = value;
}
// Data a stream read function hands out, by name.
FAKE_API void FAKE_SetData(const char* name, const void* bytes, uint32_t n)
{
    std::lock_guard lock(F().mutex);
    // The bytes are copied and replace earlier data of that name, so the caller's buffer may go
    // away afterwards.
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    F().data[name].assign(b, b + n);
}
// A register besides PC and SP comes into existence with a value.
FAKE_API void FAKE_SetReg(uint32_t index, uint64_t value)
{
    // Indices 15 and 13 do not belong here: ReadRegEx answers those from pc and sp before it looks
    // in this map.
    std::lock_guard lock(F().mutex);
    F().regs[index] = value;
}
// The value of a register set with FAKE_SetReg; all ones when it does not exist.
FAKE_API uint64_t FAKE_GetReg(uint32_t index)
{
    std::lock_guard lock(F().mutex);
    auto it = F().regs.find(index);
    return it == F().regs.end() ? ~0ull : it->second;
}
FAKE_API void FAKE_SetBMAAnswer(int a)
{
    std::lock_guard lock(F().mutex);
    F().bmaAnswer = a;
}
FAKE_API void FAKE_SetSetBPFailures(int n)
{
    std::lock_guard lock(F().mutex);
    F().setBPFailures = n;
}
FAKE_API void FAKE_SetClrBPFails(int on)
{
    std::lock_guard lock(F().mutex);
    F().clrBPFails = on != 0;
}
FAKE_API void FAKE_SetBPImpFlags(uint32_t f)
{
    std::lock_guard lock(F().mutex);
    F().bpImpFlags = f;
}
FAKE_API uint32_t FAKE_BPType(uint32_t addr)
{
    // With several breakpoints at the address, the one with the lowest handle answers; 0 when
    // there is none.
    std::lock_guard lock(F().mutex);
    for (auto& [h, a] : F().bps)
        if (a == addr)
            return F().bpTypes[h];
    return 0;
}
FAKE_API void FAKE_SetSP(uint32_t sp)
{
    std::lock_guard lock(F().mutex);
    F().sp = sp;
}
FAKE_API void FAKE_SetRAMSize(uint32_t size)
{
    std::lock_guard lock(F().mutex);
    F().ramSize = size;
}
// Makes count bytes at addr exist with the given contents.
FAKE_API void FAKE_PokeMemory(uint32_t addr, const void* bytes, uint32_t count)
{
    std::lock_guard lock(F().mutex);
    // Bytes that already exist are overwritten; the neighbours are left as they are.
    for (uint32_t i = 0; i < count; ++i)
        F().mem[addr + i] = static_cast<const uint8_t*>(bytes)[i];
}
// Makes count bytes at addr exist, filled with the low byte of addr + i.
FAKE_API void FAKE_MapMemory(uint32_t addr, uint32_t count)
{
    std::lock_guard lock(F().mutex);
    // The pattern lets a test tell from a byte which address it came from: mapping 4 bytes at
    // 0x100FE gives FE, FF, 00, 01.
    for (uint32_t i = 0; i < count; ++i)
        F().mem[addr + i] = static_cast<uint8_t>(addr + i);
}
FAKE_API int FAKE_PeekByte(uint32_t addr)
{
    // -1 cannot be mistaken for contents, as an existing byte gives 0 to 255.
    std::lock_guard lock(F().mutex);
    auto it = F().mem.find(addr);
    return it == F().mem.end() ? -1 : it->second;
}
FAKE_API void FAKE_SetReadExLimit(int n)
{
    std::lock_guard lock(F().mutex);
    F().readExLimit = n;
}
// Every memory read waits this many milliseconds before it answers (0: none).
FAKE_API void FAKE_SetReadDelay(int ms) { F().readDelayMs = ms; }
FAKE_API void FAKE_SetEndDownloadResult(int r)
{
    std::lock_guard lock(F().mutex);
    F().endDownloadResult = r;
}
FAKE_API int FAKE_BPsAtBeginDownload()
{
    // Stays -1 until a download has begun, which sets "no download" apart from "no breakpoints at
    // the download".
    std::lock_guard lock(F().mutex);
    return F().bpsAtBeginDownload;
}
FAKE_API void FAKE_SetDataEventResult(int r)
{
    std::lock_guard lock(F().mutex);
    F().setDataEventResult = r;
}
FAKE_API int FAKE_NumDataEvents()
{
    std::lock_guard lock(F().mutex);
    return static_cast<int>(F().events.size());
}
FAKE_API void FAKE_SetDataEventLimit(int n)
{
    std::lock_guard lock(F().mutex);
    F().dataEventLimit = n;
}
// The event of that index (in handle order) stops the target at pc; -1 when there is none.
FAKE_API int FAKE_HitDataEvent(int index, uint32_t pc)
{
    // Handles start at 100 after a reset, so with two events set, index 1 names handle 101. The
    // hit remains reported until GoEx or FAKE_Reset clears it.
    std::lock_guard lock(F().mutex);
    if (index < 0 || index >= static_cast<int>(F().events.size()))
        return -1;
    auto it = F().events.begin();
    std::advance(it, index);
    F().dataHitHandle = it->second.Handle;
    F().pc = pc;
    F().haltedAnswer = 1;
    return 0;
}
FAKE_API int FAKE_NumTraceEvents()
{
    std::lock_guard lock(F().mutex);
    return static_cast<int>(F().traceEvents.size());
}
FAKE_API const char* FAKE_TraceEvent(int i)
{
    std::lock_guard lock(F().mutex);
    // The pointer refers to the stored text itself, so it is good only until the list of trace
    // events changes.
    return i >= 0 && i < static_cast<int>(F().traceEvents.size()) ? F().traceEvents[i].c_str() : "";
}
FAKE_API void FAKE_SetEndianAnswer(int a)
{
    std::lock_guard lock(F().mutex);
    F().endianAnswer = a;
}
FAKE_API void FAKE_SetHasSWO(int a)
{
    std::lock_guard lock(F().mutex);
    F().hasSWO = a;
}
FAKE_API void FAKE_SetOpenError(const char* text)
{
    std::lock_guard lock(F().mutex);
    // Empty means that opening succeeds, so null takes a scripted error back.
    F().openError = text ? text : "";
}
FAKE_API void FAKE_SetCommandError(const char* prefix, const char* answer)
{
    std::lock_guard lock(F().mutex);
    // Neither text may be null, as both become std::string. Setting the same prefix again replaces
    // its answer.
    F().commandErrors[prefix] = answer;
}
FAKE_API void FAKE_SetSelectIPResult(int r)
{
    std::lock_guard lock(F().mutex);
    F().selectIpResult = r;
}
FAKE_API void FAKE_SetConnectFailures(int n)
{
    std::lock_guard lock(F().mutex);
    F().connectFailures = n;
}
FAKE_API void FAKE_SetConnectError(const char* text)
{
    std::lock_guard lock(F().mutex);
    F().connectError = text ? text : "";
}
FAKE_API void FAKE_SetHaltedAnswer(int a)
{
    std::lock_guard lock(F().mutex);
    F().haltedAnswer = a;
}
FAKE_API int FAKE_HaltedPolls()
{
    std::lock_guard lock(F().mutex);
    return F().haltedPolls;
}
FAKE_API void FAKE_SetResetResult(int r)
{
    std::lock_guard lock(F().mutex);
    F().resetResult = r;
}
FAKE_API void FAKE_SetHaltResult(int r)
{
    std::lock_guard lock(F().mutex);
    F().haltResult = static_cast<char>(r);
}
FAKE_API void FAKE_SetPC(uint32_t pc)
{
    std::lock_guard lock(F().mutex);
    F().pc = pc;
}
FAKE_API void FAKE_SetResetPC(uint32_t pc)
{
    std::lock_guard lock(F().mutex);
    F().resetPC = pc;
}
FAKE_API void FAKE_SetVersion(uint32_t v)
{
    std::lock_guard lock(F().mutex);
    F().version = v;
}
FAKE_API void FAKE_SetGoHaltsAtBreakpoint(int on)
{
    std::lock_guard lock(F().mutex);
    F().goHaltsAtBreakpoint = on != 0;
}
// The target stops by itself (as at a breakpoint instruction): halted at pc.
FAKE_API void FAKE_HaltAt(uint32_t pc)
{
    // Names no data event, unlike FAKE_HitDataEvent, so after a GoEx the device finds a halt
    // without a data hit.
    std::lock_guard lock(F().mutex);
    F().pc = pc;
    F().haltedAnswer = 1;
}
FAKE_API int FAKE_NumBreakpoints()
{
    std::lock_guard lock(F().mutex);
    return static_cast<int>(F().bps.size());
}
FAKE_API uint32_t FAKE_Speed()
{
    std::lock_guard lock(F().mutex);
    return F().speed;
}
// Number of recorded calls whose text starts with prefix.
FAKE_API int FAKE_CallCount(const char* prefix)
{
    // rfind with position 0 is a test for "starts with". Prefixes can catch more than meant:
    // "ClrBPEx 1" also counts "ClrBPEx 12".
    std::lock_guard lock(F().mutex);
    int n = 0;
    for (auto& c : F().calls)
        n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}
// Text of the last call starting with prefix, empty when none (valid until the next call of this function).
FAKE_API const char* FAKE_LastCall(const char* prefix)
{
    // The text is copied to a static string because the pointer is used after the lock is gone,
    // when new calls may already have moved the list's storage.
    std::lock_guard lock(F().mutex);
    static std::string last;
    last.clear();
    for (auto& c : F().calls)
        if (c.rfind(prefix, 0) == 0)
            last = c;
    return last.c_str();
}
// Position of the first call starting with prefix, -1 when none.
FAKE_API int FAKE_CallIndex(const char* prefix)
{
    // Comparing two positions shows the order of calls, for example that "TIF_Select" came before
    // "Connect".
    std::lock_guard lock(F().mutex);
    for (size_t i = 0; i < F().calls.size(); ++i)
        if (F().calls[i].rfind(prefix, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

// ---- the library's functions ----

FAKE_API const char* VANTLEARM_Open(void)
{
    // Follows the convention that null is success and a text is the error. The attempt is recorded
    // either way, but a failed one leaves the fake closed.
    std::lock_guard lock(F().mutex);
    Call("Open");
    if (!F().openError.empty())
        return F().openError.c_str();
    F().open = true;
    return nullptr;
}
FAKE_API void VANTLEARM_Close(void)
{
    // Only the session ends. Breakpoints, data events and memory stay until they are cleared or
    // the fake is reset.
    std::lock_guard lock(F().mutex);
    Call("Close");
    F().open = F().connected = false;
}
FAKE_API char VANTLEARM_IsOpen(void)
{
    std::lock_guard lock(F().mutex);
    return F().open ? 1 : 0;
}
FAKE_API int VANTLEARM_Connect(void)
{
    std::lock_guard lock(F().mutex);
    Call("Connect");
    // With 2 failures set, the first two attempts return -1 and the third goes through.
    if (F().connectFailures > 0) {
        --F().connectFailures;
        // The handler runs with the mutex held, so it must not call a library function that locks
        // it: that would deadlock.
        if (F().errorOut && !F().connectError.empty())
            F().errorOut(F().connectError.c_str());
        return -1;
    }
    // Connecting without a successful Open before it fails.
    F().connected = F().open;
    return F().connected ? 0 : -1;
}
FAKE_API char VANTLEARM_IsConnected(void)
{
    std::lock_guard lock(F().mutex);
    return F().connected ? 1 : 0;
}
FAKE_API int VANTLEARM_SelectUSB(int)
{
    std::lock_guard lock(F().mutex);
    Call("SelectUSB");
    return 0;
}
FAKE_API int VANTLEARM_EMU_SelectByUSBSN(uint32_t sn)
{
    // Accepts the one serial number that GetSN reports, so a test can provoke a failed selection
    // with any other.
    std::lock_guard lock(F().mutex);
    Call("SelectByUSBSN " + std::to_string(sn));
    return sn == 1234 ? 0 : -1;
}
FAKE_API char VANTLEARM_SelectIP(const char* host, int)
{
    std::lock_guard lock(F().mutex);
    Call(std::string("SelectIP ") + host);
    return static_cast<char>(F().selectIpResult);
}
FAKE_API void VANTLEARM_EnableLog(VANTLE_LOG*) {}
FAKE_API void VANTLEARM_SetErrorOutHandler(VANTLE_LOG* handler)
{
    std::lock_guard lock(F().mutex);
    F().errorOut = handler;
}
FAKE_API void VANTLEARM_SetWarnOutHandler(VANTLE_LOG*) {}
FAKE_API uint32_t VANTLEARM_GetSN(void) { return 1234; }
FAKE_API void VANTLEARM_GetFirmwareString(char* s, int size)
{
    // strncpy does not terminate a text that fills the buffer, hence the explicit zero; size must
    // be at least 1.
    std::strncpy(s, "Fake probe V1 compiled today", static_cast<size_t>(size - 1));
    s[size - 1] = 0;
}
FAKE_API uint32_t VANTLEARM_GetDLLVersion(void)
{
    std::lock_guard lock(F().mutex);
    return F().version;
}
FAKE_API int VANTLEARM_DEVICE_GetInfo(int index, VANTLEARM_DEVICE_INFO* info)
{
    // A negative index asks for the number of devices, and info is not touched.
    if (index < 0)
        return 2;
    if (info) {
        info->sName = index == 0 ? "FAKE-DEV" : "FAKE-DEV2";
        info->RAMAddr = 0x20000000;
        // Only the RAM size is scripted state, so the lock covers just that; the other values are
        // constants.
        std::lock_guard lock(F().mutex);
        info->RAMSize = F().ramSize;
        info->Core = index == 0 ? VANTLE_CORE_CORTEX_M3 : VANTLE_CORE_CORTEX_M4;
    }
    return 0;
}
FAKE_API int VANTLEARM_DEVICE_GetIndex(const char* name)
{
    // The indices must agree with those DEVICE_GetInfo describes: 0 for FAKE-DEV, 1 for FAKE-DEV2.
    // The comparison is case-sensitive.
    if (!std::strcmp(name, "FAKE-DEV"))
        return 0;
    if (!std::strcmp(name, "FAKE-DEV2"))
        return 1;
    return -1;
}
FAKE_API void VANTLEARM_Core2CoreName(uint32_t, char* buf, unsigned size) { std::strncpy(buf, "Cortex-M3", size); }
FAKE_API int VANTLEARM_TIF_Select(int tif)
{
    std::lock_guard lock(F().mutex);
    Call("TIF_Select " + std::to_string(tif));
    return 0;
}
FAKE_API void VANTLEARM_ConfigJTAG(int, int) {}
FAKE_API void VANTLEARM_SetSpeed(uint32_t speed)
{
    std::lock_guard lock(F().mutex);
    Call("SetSpeed " + std::to_string(speed));
    F().speed = speed;
}
FAKE_API uint16_t VANTLEARM_GetSpeed(void) { return 4000; }
FAKE_API int VANTLEARM_SetEndian(int) { return 0; }
FAKE_API void VANTLEARM_SetCoreIndex(unsigned) {}
FAKE_API int VANTLEARM_ExecCommand(const char* cmd, char* answer, int size)
{
    std::lock_guard lock(F().mutex);
    Call(std::string("ExecCommand ") + cmd);
    // Leaves an empty answer for commands that match no scripted error, so the caller does not
    // read an old text.
    if (answer && size > 0)
        answer[0] = 0;
    // The map is sorted, so where two prefixes match, the shorter one comes first and decides.
    for (auto& [prefix, text] : F().commandErrors) {
        if (std::string(cmd).rfind(prefix, 0) == 0) {
            std::strncpy(answer, text.c_str(), static_cast<size_t>(size - 1));
            answer[size - 1] = 0;
            return -1;
        }
    }
    return 0;
}
namespace {
int FakeEndian()
{
    std::lock_guard lock(F().mutex);
    return F().endianAnswer;
}
int FakeBMA()
{
    std::lock_guard lock(F().mutex);
    return F().bmaAnswer;
}
} // namespace
FAKE_API void* VANTLE_GetpFunc(int func)
{
    // Called without the lock, since FakeEndian takes the non-recursive mutex itself. A negative
    // answer here means that the function is not offered; a pointer already handed out reads the
    // current answer at each call.
    if (func == VANTLE_IFUNC_ENDIANNESS && FakeEndian() >= 0)
        return reinterpret_cast<void*>(&FakeEndian);
    if (func == VANTLE_IFUNC_BMA_CAPABILITY && FakeBMA() >= 0)
        return reinterpret_cast<void*>(&FakeBMA);
    return nullptr;
}
FAKE_API int VANTLE_GetMemZones(VANTLE_MEM_ZONE_INFO*, int) { return 0; }
FAKE_API int VANTLEARM_MeasureCPUSpeedEx(uint32_t, int, int)
{
    std::lock_guard lock(F().mutex);
    return F().cpuSpeed;
}
FAKE_API int VANTLEARM_EnableSoftBPs(char) { return 0; }
FAKE_API void VANTLEARM_SetResetType(int) {}
FAKE_API void VANTLEARM_SetResetDelay(int) {}
FAKE_API int VANTLEARM_Reset(void)
{
    std::lock_guard lock(F().mutex);
    Call("Reset");
    // Only a successful reset moves the target: halted, at the reset PC. A failed one leaves PC
    // and run state as they were.
    if (F().resetResult == 0) {
        F().pc = F().resetPC;
        F().haltedAnswer = 1;
    }
    return F().resetResult;
}
FAKE_API char VANTLEARM_Halt(void)
{
    std::lock_guard lock(F().mutex);
    Call("Halt");
    // Turns only a running target (0) into a halted one. A lost connection (-1) must stay lost, or
    // a halt would appear to repair it.
    if (F().haltResult == 0 && F().haltedAnswer == 0)
        F().haltedAnswer = 1;
    return F().haltResult;
}
FAKE_API char VANTLEARM_IsHalted(void)
{
    std::lock_guard lock(F().mutex);
    // Does not go through Call, so a hold prefix cannot stop these polls either.
    ++F().haltedPolls;
    return static_cast<char>(F().haltedAnswer);
}
FAKE_API void VANTLEARM_GoEx(uint32_t, uint32_t)
{
    std::lock_guard lock(F().mutex);
    // Recorded with the PC the target starts from, before a breakpoint moves it: from 0x100 the
    // text is "GoEx 256".
    Call("GoEx " + std::to_string(F().pc));
    F().dataHitHandle = 0;
    // The choice goes by handle, not by address: with breakpoints set at 0x300 and then 0x200, a
    // start from 0x100 halts at 0x300. If the sole breakpoint is at the PC itself, the target
    // halts there again.
    if (F().goHaltsAtBreakpoint && !F().bps.empty()) {
        // A target resumed at a breakpoint's address runs past it: the first breakpoint set elsewhere halts it.
        auto at = F().bps.begin();
        for (auto i = F().bps.begin(); i != F().bps.end(); ++i)
            if (i->second != F().pc) {
                at = i;
                break;
            }
        F().pc = at->second;
        F().haltedAnswer = 1;
    } else {
        F().haltedAnswer = 0;
    }
}
FAKE_API int VANTLEARM_FindReg(const char* name)
{
    if (!std::strcmp(name, "pc"))
        return 15;
    if (!std::strcmp(name, "sp"))
        return 13;
    return -1;
}
FAKE_API int VANTLEARM_ReadRegEx(uint32_t index, uint64_t* value)
{
    std::lock_guard lock(F().mutex);
    // Waits before pc, sp and the other registers are read, so values changed during the hold are
    // the ones returned.
    Hold("ReadRegEx"); // not recorded: tests compare the call list
    auto other = F().regs.find(index);
    if (index == 15)
        *value = F().pc;
    else if (index == 13)
        *value = F().sp;
    else if (other != F().regs.end())
        *value = other->second;
    else
        return -1;
    return 0;
}
FAKE_API int VANTLEARM_WriteRegEx(uint32_t index, uint64_t value)
{
    std::lock_guard lock(F().mutex);
    // Index and value are in decimal: setting the PC to 0x100 is recorded as "WriteRegEx 15 256".
    // A write to a register that does not exist is recorded too, and then returns -1.
    Call("WriteRegEx " + std::to_string(index) + " " + std::to_string(value));
    auto other = F().regs.find(index);
    if (index == 15)
        F().pc = static_cast<uint32_t>(value);
    else if (other != F().regs.end())
        other->second = value;
    else
        return -1;
    return 0;
}
FAKE_API int VANTLEARM_FindBP(uint32_t addr)
{
    std::lock_guard lock(F().mutex);
    // Where an address was set twice, the lower handle is found. 0 can mean "none" because handles
    // start at 1.
    for (auto& [h, a] : F().bps)
        if (a == addr)
            return h;
    return 0;
}
FAKE_API int VANTLEARM_SetBPEx(uint32_t addr, uint32_t type)
{
    std::lock_guard lock(F().mutex);
    Call("SetBPEx");
    // A scripted failure returns 0 and uses up no handle, so the first success after it continues
    // the numbering without a gap.
    if (F().setBPFailures > 0) {
        --F().setBPFailures;
        return 0;
    }
    // An address already in use is not refused: it gets a second handle, and each has to be
    // cleared by itself.
    int h = F().nextHandle++;
    F().bps[h] = addr;
    F().bpTypes[h] = type;
    return h;
}
FAKE_API int VANTLEARM_GetBPInfoEx(int index, VANTLEARM_BP_INFO* info)
{
    std::lock_guard lock(F().mutex);
    // Supports just the lookup by handle: index -1, with info->Handle filled in by the caller.
    // Checking with count first keeps the [] below from creating an entry.
    if (index != -1 || !info || !F().bps.count(static_cast<int>(info->Handle)))
        return -1;
    info->Addr = F().bps[static_cast<int>(info->Handle)];
    info->ImpFlags = F().bpImpFlags;
    // On success the return value is the number of breakpoints set, not a status of 0.
    return static_cast<int>(F().bps.size());
}
FAKE_API int VANTLEARM_ClrBPEx(int handle)
{
    std::lock_guard lock(F().mutex);
    Call("ClrBPEx " + std::to_string(handle));
    // The scripted failure covers single handles and -1 (all) alike, and the breakpoints stay set.
    if (F().clrBPFails)
        return -1;
    if (handle == -1) {
        F().bps.clear();
        return 0;
    }
    // The type word stays behind in bpTypes, but FAKE_BPType gets there through bps, and a handle
    // is not used again before a reset. An unknown handle gives -1.
    return F().bps.erase(handle) ? 0 : -1;
}
FAKE_API int VANTLEARM_SetDataEvent(VANTLEARM_DATA_EVENT* ev, uint32_t* handle)
{
    std::lock_guard lock(F().mutex);
    Call("SetDataEvent");
    // The scripted error goes before the limit, and both leave the events and *handle as they
    // were. With a limit of 2, the third event is refused until one of the two is cleared.
    if (F().setDataEventResult < 0)
        return F().setDataEventResult;
    if (F().dataEventLimit >= 0 && static_cast<int>(F().events.size()) >= F().dataEventLimit)
        return static_cast<int>(VANTLE_DE_ERR_NO_MORE_ADDR_COMP);
    // What is stored is what GetWPInfoEx later reads back, so it can differ from the request: an
    // event with AddrMask 0 and 32-bit access comes back with AddrMask 3, and one with 16-bit
    // access with 1. Code that looks for its own event by mask has to allow for that.
    VANTLEARM_WP_INFO info = {};
    info.SizeOfStruct = sizeof info;
    info.Addr = ev->Addr;
    // The probe widens the mask to the access size, as real units do.
    info.AddrMask = ev->AddrMask | ((ev->Access & VANTLE_DE_ACCESS_SIZE_32)   ? 3u
                                    : (ev->Access & VANTLE_DE_ACCESS_SIZE_16) ? 1u
                                                                              : 0u);
    info.Data = ev->Data;
    info.DataMask = ev->DataMask;
    info.Access = ev->Access;
    info.AccessMask = ev->AccessMask;
    info.Handle = F().nextEvent++;
    F().events[info.Handle] = info;
    if (handle)
        *handle = info.Handle;
    return 0;
}
FAKE_API int VANTLEARM_GetDataEventHit(VANTLEARM_DATA_EVENT_HIT* hit)
{
    std::lock_guard lock(F().mutex);
    // Asking does not use the hit up: it is reported again until the target runs.
    if (!hit || F().dataHitHandle == 0)
        return 0;
    const auto it = F().events.find(F().dataHitHandle);
    *hit = VANTLEARM_DATA_EVENT_HIT{};
    hit->SizeOfStruct = sizeof *hit;
    hit->Handle = F().dataHitHandle;
    // The event may have been cleared since it halted the target; its handle is then still
    // reported, with address 0.
    hit->Addr = it == F().events.end() ? 0 : it->second.Addr;
    return 1;
}
FAKE_API int VANTLEARM_GetWPInfoEx(int index, VANTLEARM_WP_INFO* info)
{
    std::lock_guard lock(F().mutex);
    const int n = static_cast<int>(F().events.size());
    // The count is returned whatever the index, so a call with a null info or an index out of
    // range serves to ask for it. Clearing an event moves the later ones down by one index.
    if (index >= 0 && index < n && info) {
        auto it = F().events.begin();
        std::advance(it, index);
        *info = it->second;
    }
    return n;
}
FAKE_API int VANTLEARM_ClrDataEvent(uint32_t handle)
{
    std::lock_guard lock(F().mutex);
    Call("ClrDataEvent " + std::to_string(handle));
    // This value stands for all events, and clearing them succeeds even when there are none; a
    // single unknown handle gives -1.
    if (handle == 0xFFFFFFFFu) {
        F().events.clear();
        return 0;
    }
    return F().events.erase(handle) ? 0 : -1;
}
FAKE_API int VANTLE_STRACE_Control(uint32_t cmd, void* p)
{
    std::lock_guard lock(F().mutex);
    if (cmd == 2) {
        F().traceEvents.clear();
        return 0;
    }
    if (cmd == 0 && p) {
        // The record is read by byte offset: a nonzero byte 5 makes it a stop event, and bytes 8
        // to 15 hold the address, so it must be at least 16 bytes long. memcpy avoids reading the
        // address through a pointer that may be misaligned.
        const uint8_t* ev = static_cast<const uint8_t*>(p);
        uint64_t addr;
        std::memcpy(&addr, ev + 8, 8);
        F().traceEvents.push_back((ev[5] ? "stop " : "start ") + std::to_string(addr));
        return 0;
    }
    return -1;
}
FAKE_API int VANTLEARM_EMU_HasCapEx(int cap)
{
    std::lock_guard lock(F().mutex);
    return cap == 23 ? F().hasSWO : 0;
}
FAKE_API int VANTLEARM_RAWTRACE_Control(uint32_t, void* p)
{
    if (p)
        static_cast<uint32_t*>(p)[0] = 0x20;
    return 0;
}
FAKE_API void VANTLEARM_SetLogFile(const char* path)
{
    std::lock_guard lock(F().mutex);
    Call(std::string("SetLogFile ") + (path ? path : ""));
}

// ---- memory ----

namespace {
// Bytes from addr that exist, at most n.
uint32_t Available(uint32_t addr, uint32_t n)
{
    // Stops at the first gap: if bytes 0 to 3 and 5 to 7 exist, a request for 8 bytes at 0 gives
    // 4. count() is used because mem[] would bring the missing byte into existence.
    uint32_t k = 0;
    while (k < n && F().mem.count(addr + k))
        ++k;
    return k;
}
template <class T>
int ReadItem(uint32_t addr, T* data, uint8_t* status, const char* name)
{
    // Has to come before the lock, or a slow read would block the other library calls for its
    // whole duration.
    ReadDelay();
    std::lock_guard lock(F().mutex);
    Call(std::string(name) + " " + std::to_string(addr));
    // All or nothing: if one byte of the item is missing, data is left untouched, the status
    // becomes 1 and 0 items are reported as read.
    if (Available(addr, sizeof(T)) < sizeof(T)) {
        if (status)
            *status = 1;
        return 0;
    }
    // Gathers the bytes in address order and copies them as they are, so the value has the host's
    // byte order. On a little-endian host, 4 bytes mapped at 0x100 (00 01 02 03) read as
    // 0x03020100.
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = F().mem[addr + static_cast<uint32_t>(i)];
    std::memcpy(data, bytes, sizeof(T));
    if (status)
        *status = 0;
    return 1;
}
template <class T>
int WriteItem(uint32_t addr, T value, const char* name)
{
    std::lock_guard lock(F().mutex);
    Call(std::string(name) + " " + std::to_string(addr));
    // Checked before anything is stored, so an item that lies partly outside existing memory
    // changes nothing. Writes return 0 for success, whereas item reads return the number of items.
    if (Available(addr, sizeof(T)) < sizeof(T))
        return -1;
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        F().mem[addr + static_cast<uint32_t>(i)] = bytes[i];
    return 0;
}
} // namespace

FAKE_API int VANTLEARM_ReadMemU8(uint32_t a, uint32_t, uint8_t* d, uint8_t* s)
{
    return ReadItem(a, d, s, "ReadMemU8");
}
FAKE_API int VANTLEARM_ReadMemU16(uint32_t a, uint32_t, uint16_t* d, uint8_t* s)
{
    return ReadItem(a, d, s, "ReadMemU16");
}
FAKE_API int VANTLEARM_ReadMemU32(uint32_t a, uint32_t, uint32_t* d, uint8_t* s)
{
    return ReadItem(a, d, s, "ReadMemU32");
}
FAKE_API int VANTLEARM_ReadMemU64(uint32_t a, uint32_t, uint64_t* d, uint8_t* s)
{
    return ReadItem(a, d, s, "ReadMemU64");
}
FAKE_API int VANTLEARM_ReadMemEx(uint32_t addr, uint32_t n, void* data, uint32_t)
{
    ReadDelay();
    std::lock_guard lock(F().mutex);
    Call("ReadMemEx " + std::to_string(addr) + " " + std::to_string(n));
    // The shorter of what exists and the limit counts: with 8 bytes asked for, 6 existing and a
    // limit of 4, the call returns 4. The remaining four bytes of the buffer are then filled with
    // 0xAB, which exposes a caller that uses data beyond the count.
    uint32_t k = Available(addr, n);
    if (F().readExLimit >= 0)
        k = std::min<uint32_t>(k, static_cast<uint32_t>(F().readExLimit));
    for (uint32_t i = 0; i < k; ++i)
        static_cast<uint8_t*>(data)[i] = F().mem[addr + i];
    // What a library may leave behind the bytes it read.
    for (uint32_t i = k; i < n; ++i)
        static_cast<uint8_t*>(data)[i] = 0xAB;
    return static_cast<int>(k);
}
FAKE_API int VANTLEARM_WriteU8(uint32_t a, uint8_t v) { return WriteItem(a, v, "WriteU8"); }
FAKE_API int VANTLEARM_WriteU16(uint32_t a, uint16_t v) { return WriteItem(a, v, "WriteU16"); }
FAKE_API int VANTLEARM_WriteU32(uint32_t a, uint32_t v) { return WriteItem(a, v, "WriteU32"); }
FAKE_API int VANTLEARM_WriteU64(uint32_t a, uint64_t v) { return WriteItem(a, v, "WriteU64"); }
FAKE_API int VANTLEARM_WriteMemEx(uint32_t addr, uint32_t n, const void* data, uint32_t)
{
    std::lock_guard lock(F().mutex);
    Call("WriteMemEx " + std::to_string(addr) + " " + std::to_string(n));
    // Shares the limit of ReadMemEx. A short write keeps the bytes it did store and reports their
    // number, so the caller has to compare it with n.
    uint32_t k = Available(addr, n);
    if (F().readExLimit >= 0)
        k = std::min<uint32_t>(k, static_cast<uint32_t>(F().readExLimit));
    for (uint32_t i = 0; i < k; ++i)
        F().mem[addr + i] = static_cast<const uint8_t*>(data)[i];
    return static_cast<int>(k);
}
FAKE_API void VANTLEARM_BeginDownload(uint32_t)
{
    std::lock_guard lock(F().mutex);
    Call("BeginDownload");
    ++F().downloadsBegun;
    // Taken at this moment so that a test can tell whether the device had removed its breakpoints
    // before the download; later changes do not alter it.
    F().bpsAtBeginDownload = static_cast<int>(F().bps.size());
}
FAKE_API int VANTLEARM_EndDownload(void)
{
    std::lock_guard lock(F().mutex);
    Call("EndDownload");
    // Writes between begin and end go straight to memory, so a failure scripted here does not undo
    // them.
    return F().endDownloadResult;
}

// ---- streams: every call recorded with its arguments, records as hex bytes ----

namespace {
int Answer(const char* name, int otherwise)
{
    // Uses find because [] would store a 0 for the name, and the next call would take that for a
    // scripted answer.
    auto it = F().answers.find(name);
    return it == F().answers.end() ? otherwise : it->second;
}
std::string Hex(const void* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // A null p gives an empty text, whatever n is. Each byte becomes two digits, high half first:
    // 0x3F is "3f".
    for (size_t i = 0; p && i < n; ++i) {
        s.push_back(digits[b[i] >> 4]);
        s.push_back(digits[b[i] & 15]);
    }
    return s;
}
// Copies the named data (at most max bytes) to out; the bytes copied.
uint32_t CopyData(const char* name, void* out, uint64_t max)
{
    // The data is not used up: each read starts again at the first byte, so a test that wants the
    // stream to end must set empty data. Unknown names give 0 bytes.
    const auto& d = F().data[name];
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d.size(), max));
    if (out && n)
        std::memcpy(out, d.data(), n);
    return n;
}
} // namespace

FAKE_API int VANTLE_MBXERMINAL_Control(int cmd, void*)
{
    std::lock_guard lock(F().mutex);
    Call("MBX_Control " + std::to_string(cmd));
    return Answer("MBX_Control", 0);
}
FAKE_API int VANTLE_MBXERMINAL_Read(unsigned ch, char* buf, unsigned size)
{
    std::lock_guard lock(F().mutex);
    Call("MBX_Read " + std::to_string(ch) + " " + std::to_string(size));
    // Copied before the answer is looked up, so a scripted error of -1 can come with a filled
    // buffer.
    const uint32_t n = CopyData("MBX_Read", buf, size);
    return Answer("MBX_Read", static_cast<int>(n));
}
FAKE_API int VANTLE_MBXERMINAL_Write(unsigned ch, const char* buf, unsigned size)
{
    std::lock_guard lock(F().mutex);
    // The payload is part of the text, taken by length and not up to a zero: writing "hi" to
    // channel 0 is recorded as "MBX_Write 0 2 hi".
    Call("MBX_Write " + std::to_string(ch) + " " + std::to_string(size) + " " + std::string(buf, size));
    return Answer("MBX_Write", static_cast<int>(size));
}
FAKE_API int VANTLE_HSS_Start(VANTLE_HSS_MEM_BLOCK_DESC* blocks, int n, int period, int flags)
{
    std::lock_guard lock(F().mutex);
    // Each block is recorded as 16 raw bytes, that is 32 hex digits; a count of 0 or less records
    // none and does not read blocks.
    Call("HSS_Start " + std::to_string(n) + " " + std::to_string(period) + " " + std::to_string(flags) + " " +
         Hex(blocks, n > 0 ? size_t(n) * 16 : 0));
    return Answer("HSS_Start", 0);
}
FAKE_API int VANTLE_HSS_Stop(void)
{
    std::lock_guard lock(F().mutex);
    Call("HSS_Stop");
    return Answer("HSS_Stop", 0);
}
FAKE_API int VANTLE_HSS_Read(void* buf, uint32_t size)
{
    std::lock_guard lock(F().mutex);
    Call("HSS_Read " + std::to_string(size));
    return Answer("HSS_Read", static_cast<int>(CopyData("HSS_Read", buf, size)));
}
FAKE_API int VANTLE_POWERTRACE_Control(int cmd, void* p)
{
    std::lock_guard lock(F().mutex);
    // How many bytes of the argument go into the text depends on the command: 24 for 0, 12 for 4,
    // none for the others.
    const size_t size = cmd == 0 ? 24 : cmd == 4 ? 12 : 0;
    Call("POWER_Control " + std::to_string(cmd) + (size ? " " + Hex(p, size) : ""));
    switch (cmd) {
    case 0: {
        // Without a scripted "POWER_Setup", the 32-bit value at byte 8 of the argument is
        // returned, as if the requested rate had been granted exactly.
        uint32_t hz = 0;
        if (p)
            std::memcpy(&hz, static_cast<uint8_t*>(p) + 8, 4);
        return Answer("POWER_Setup", static_cast<int>(hz));
    }
    case 1: return Answer("POWER_Start", 0);
    case 2: return Answer("POWER_Stop", 0);
    case 3: return Answer("POWER_Flush", 0);
    case 4:
        if (p) {
            // The leading 12 is the size of these three words in bytes. "POWER_Mask" and
            // "POWER_Flags" fill the structure, while "POWER_Caps" is the return value.
            const uint32_t caps[3] = {12, static_cast<uint32_t>(Answer("POWER_Mask", 0)),
                                      static_cast<uint32_t>(Answer("POWER_Flags", 0))};
            std::memcpy(p, caps, sizeof caps);
        }
        return Answer("POWER_Caps", 0);
    default: return -1;
    }
}
FAKE_API int VANTLE_POWERTRACE_Read(uint64_t* buf, uint32_t n)
{
    std::lock_guard lock(F().mutex);
    Call("POWER_Read " + std::to_string(n));
    // Converts between items of 8 bytes and the byte counts of CopyData, in 64 bits so that a
    // large n does not overflow. Left-over bytes do not count: 20 bytes of data are reported as 2
    // items.
    return Answer("POWER_Read", static_cast<int>(CopyData("POWER_Read", buf, uint64_t(n) * 8) / 8));
}
FAKE_API int VANTLE_STRACE_Config(const char* text)
{
    std::lock_guard lock(F().mutex);
    Call(std::string("STRACE_Config ") + (text ? text : ""));
    return Answer("STRACE_Config", 0);
}
FAKE_API int VANTLE_STRACE_Start(void)
{
    std::lock_guard lock(F().mutex);
    Call("STRACE_Start");
    return Answer("STRACE_Start", 0);
}
FAKE_API int VANTLE_STRACE_Stop(int flags)
{
    std::lock_guard lock(F().mutex);
    Call("STRACE_Stop " + std::to_string(flags));
    return Answer("STRACE_Stop", 0);
}
FAKE_API int VANTLE_STRACE_Read(uint32_t* items, uint32_t n)
{
    std::lock_guard lock(F().mutex);
    Call("STRACE_Read " + std::to_string(n));
    // The data is named "STRACE_Items" and the answer "STRACE_Read"; ReadEx uses the same two, so
    // one script serves both ways of reading.
    return Answer("STRACE_Read", static_cast<int>(CopyData("STRACE_Items", items, uint64_t(n) * 4) / 4));
}
FAKE_API int VANTLE_STRACE_ReadEx(uint32_t* items, uint32_t n, void* stamps, int* numStamps, int flags)
{
    std::lock_guard lock(F().mutex);
    Call("STRACE_ReadEx " + std::to_string(n) + " " + std::to_string(flags));
    const uint32_t got = CopyData("STRACE_Items", items, uint64_t(n) * 4) / 4;
    // Stamps take 16 bytes each and are limited by the same n as the items. Their number is
    // scripted separately, so a test can make it differ from the number of items.
    const uint32_t nStamps = CopyData("STRACE_Stamps", stamps, uint64_t(n) * 16) / 16;
    if (numStamps)
        *numStamps = Answer("STRACE_StampCount", static_cast<int>(nStamps));
    return Answer("STRACE_Read", static_cast<int>(got));
}
// Item i of a statistics answer is i + 1, so tests see which items were taken.
FAKE_API int VANTLE_STRACE_GetInstStats(void* items, uint32_t addr, uint32_t n, uint32_t size, uint32_t type)
{
    std::lock_guard lock(F().mutex);
    Call("STRACE_GetInstStats " + std::to_string(addr) + " " + std::to_string(n) + " " + std::to_string(size) + " " +
         std::to_string(type));
    const int answer = Answer("STRACE_GetInstStats", static_cast<int>(n));
    uint64_t* out = static_cast<uint64_t*>(items);
    // Bounded by n as well as by the answer, so a scripted answer larger than n does not write
    // past the caller's array. With n = 4 and an answer of 2, the items 1 and 2 are written; a
    // negative answer writes none.
    for (uint32_t i = 0; out && answer > 0 && i < std::min<uint32_t>(n, static_cast<uint32_t>(answer)); ++i)
        out[i] = i + 1;
    return answer;
}
FAKE_API int VANTLEARM_SWO_EnableTarget(uint32_t cpu, uint32_t swo, int mode, uint32_t mask)
{
    std::lock_guard lock(F().mutex);
    Call("SWO_EnableTarget " + std::to_string(cpu) + " " + std::to_string(swo) + " " + std::to_string(mode) + " " +
         std::to_string(mask));
    return Answer("SWO_EnableTarget", 0);
}
FAKE_API int VANTLEARM_SWO_DisableTarget(uint32_t mask)
{
    std::lock_guard lock(F().mutex);
    Call("SWO_DisableTarget " + std::to_string(mask));
    return Answer("SWO_DisableTarget", 0);
}
FAKE_API int VANTLEARM_SWO_ReadStimulus(int port, uint8_t* buf, uint32_t n)
{
    std::lock_guard lock(F().mutex);
    Call("SWO_ReadStimulus " + std::to_string(port) + " " + std::to_string(n));
    return Answer("SWO_ReadStimulus", static_cast<int>(CopyData("SWO_ReadStimulus", buf, n)));
}
FAKE_API int VANTLEARM_SWO_Control(uint32_t cmd, void* p)
{
    std::lock_guard lock(F().mutex);
    int n = 0;
    // The first four bytes of the argument are taken as an int for the record: a 64 passed with
    // command 3 gives "SWO_Control 3 64", and a null argument just "SWO_Control 3".
    if (p)
        std::memcpy(&n, p, sizeof n);
    Call("SWO_Control " + std::to_string(cmd) + (p ? " " + std::to_string(n) : ""));
    return Answer("SWO_Control", 0);
}
FAKE_API int VANTLEARM_SWO_GetCompatibleSpeeds(uint32_t cpu, uint32_t max, uint32_t* speeds, uint32_t n)
{
    std::lock_guard lock(F().mutex);
    Call("SWO_GetCompatibleSpeeds " + std::to_string(cpu) + " " + std::to_string(max) + " " + std::to_string(n));
    // The scripted speeds are handed out as they are, 4 bytes each; cpu and max are recorded but
    // do not filter them.
    const uint32_t got = CopyData("SWO_Speeds", speeds, uint64_t(n) * 4) / 4;
    return Answer("SWO_GetCompatibleSpeeds", static_cast<int>(got));
}

/*
 * Keeps the probe library's function table callable with or without a library: it starts filled
 * with local functions that report failure, and Load replaces the entries that a library opened at
 * run time exports. Stubs and Load expand the same function list, one to fill the table and the
 * other to look up each name, so both cover the same entries. Load works on a local table and
 * publishes it once all lookups are done, then records the handle and path behind IsLoaded and
 * GetLoadedPath. No lock guards this shared state, so loading has to come before other threads use
 * it.
 */
#include "device/vantleapi.h"

#include "foundation/dll.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>

namespace {

// Failure stubs: each answers what the library would answer for a failed call.
const char* Stub_VANTLEARM_Open(void) { return "the probe library is not loaded"; }
// A void function cannot report failure, so its stub does nothing and the caller gets no sign that
// the call had no effect.
void Stub_VANTLEARM_Close(void) {}
char Stub_VANTLEARM_IsOpen(void) { return 0; }
int Stub_VANTLEARM_Connect(void) { return -1; }
char Stub_VANTLEARM_IsConnected(void) { return 0; }
int Stub_VANTLEARM_SelectUSB(int) { return -1; }
int Stub_VANTLEARM_EMU_SelectByUSBSN(uint32_t) { return -1; }
// Failure is 1 here, not a negative number, so a test for a result below zero would miss it. Halt
// and Step follow the same convention.
char Stub_VANTLEARM_SelectIP(const char*, int) { return 1; }
void Stub_VANTLEARM_EnableLog(VANTLE_LOG*) {}
void Stub_VANTLEARM_SetErrorOutHandler(VANTLE_LOG*) {}
void Stub_VANTLEARM_SetWarnOutHandler(VANTLE_LOG*) {}
void Stub_VANTLEARM_SetDebugOutHandler(VANTLE_LOG*) {}
uint32_t Stub_VANTLEARM_GetSN(void) { return 0; }
// Leaves an empty string rather than an untouched buffer, so a caller that prints the text without
// any check reads a terminated string. With a null buffer or a size of 0 nothing is written.
void Stub_VANTLEARM_GetFirmwareString(char* s, int size)
{
    if (s && size > 0)
        s[0] = 0;
}
uint32_t Stub_VANTLEARM_GetDLLVersion(void) { return 0; }
// The info structure is not filled in, so its contents mean something only after the result has
// been checked.
int Stub_VANTLEARM_DEVICE_GetInfo(int, VANTLEARM_DEVICE_INFO*) { return -1; }
int Stub_VANTLEARM_DEVICE_GetIndex(const char*) { return -1; }
void Stub_VANTLEARM_Core2CoreName(uint32_t, char* buf, unsigned size)
{
    if (buf && size > 0)
        buf[0] = 0;
}
int Stub_VANTLEARM_TIF_Select(int) { return -1; }
void Stub_VANTLEARM_ConfigJTAG(int, int) {}
void Stub_VANTLEARM_SetSpeed(uint32_t) {}
uint16_t Stub_VANTLEARM_GetSpeed(void) { return 0; }
int Stub_VANTLEARM_SetEndian(int) { return -1; }
void Stub_VANTLEARM_SetCoreIndex(unsigned) {}
// Besides returning -1, puts a readable reason into the answer buffer, so a caller that shows the
// answer has something to show.
int Stub_VANTLEARM_ExecCommand(const char*, char* answer, int size)
{
    // With size 1 or less the buffer is not touched at all, not even terminated.
    if (answer && size > 1) {
        std::string text = "the probe library is not loaded";
        // One byte is kept back for the terminator. The message has 31 characters, so size 10
        // gives min(31, 9) = 9, the buffer receives "the probe" and answer[9] becomes 0; from size
        // 32 on the whole message fits.
        text.resize(std::min<size_t>(text.size(), static_cast<size_t>(size - 1)));
        std::copy(text.begin(), text.end(), answer);
        answer[text.size()] = 0;
    }
    return -1;
}
// The table entry itself can be called without a test, but the pointer it returns is null here and
// must be tested before use.
void* Stub_VANTLE_GetpFunc(int) { return nullptr; }
int Stub_VANTLE_GetMemZones(VANTLE_MEM_ZONE_INFO*, int) { return 0; }
int Stub_VANTLEARM_MeasureCPUSpeedEx(uint32_t, int, int) { return -1; }
int Stub_VANTLEARM_EnableSoftBPs(char) { return -1; }
void Stub_VANTLEARM_SetResetType(int) {}
void Stub_VANTLEARM_SetResetDelay(int) {}
int Stub_VANTLEARM_Reset(void) { return -1; }
char Stub_VANTLEARM_Halt(void) { return 1; }
// Answers -1 where IsOpen and IsConnected answer 0, so a plain truth test on this result succeeds
// even though no target was asked.
char Stub_VANTLEARM_IsHalted(void) { return -1; }
char Stub_VANTLEARM_Step(void) { return 1; }
void Stub_VANTLEARM_GoEx(uint32_t, uint32_t) {}
int Stub_VANTLEARM_FindReg(const char*) { return -1; }
int Stub_VANTLEARM_ReadRegEx(uint32_t, uint64_t*) { return -1; }
int Stub_VANTLEARM_WriteRegEx(uint32_t, uint64_t) { return -1; }
int Stub_VANTLEARM_FindBP(uint32_t) { return 0; }
// Failure is 0 here and in FindBP, whereas ClrBPEx and most other int functions fail with -1; a
// check for a negative result does not catch it.
int Stub_VANTLEARM_SetBPEx(uint32_t, uint32_t) { return 0; }
int Stub_VANTLEARM_ClrBPEx(int) { return -1; }
int Stub_VANTLEARM_ClrDataEvent(uint32_t) { return -1; }
int Stub_VANTLE_MBXERMINAL_Control(int, void*) { return -1; }
// Returns 0 without writing to the request, so the structure must not be read unless the result is
// non-zero.
int Stub_VANTLE_FILEIO_GetRequest(VANTLE_FILEIO_REQUEST*) { return 0; }
int Stub_VANTLE_FILEIO_SetReply(int64_t, int32_t) { return -1; }
int Stub_VANTLE_HSS_Stop(void) { return -1; }
int Stub_VANTLE_STRACE_Stop(int) { return -1; }
int Stub_VANTLEARM_SWO_DisableTarget(uint32_t) { return -1; }
void Stub_VANTLEARM_SetLogFile(const char*) {}
int Stub_VANTLEARM_EMU_HasCapEx(int) { return 0; }
int Stub_VANTLEARM_RAWTRACE_Control(uint32_t, void*) { return -1; }
int Stub_VANTLEARM_GetBPInfoEx(int, VANTLEARM_BP_INFO*) { return -1; }
int Stub_VANTLEARM_SetDataEvent(VANTLEARM_DATA_EVENT*, uint32_t*) { return -1; }
int Stub_VANTLEARM_GetWPInfoEx(int, VANTLEARM_WP_INFO*) { return -1; }
int Stub_VANTLEARM_GetDataEventHit(VANTLEARM_DATA_EVENT_HIT*) { return 0; }
int Stub_VANTLE_STRACE_Control(uint32_t, void*) { return -1; }
// This stub and the other memory read stubs leave the caller's buffers as they were; after -1 the
// data is whatever the caller had put there, not zeros.
int Stub_VANTLEARM_ReadMemU8(uint32_t, uint32_t, uint8_t*, uint8_t*) { return -1; }
int Stub_VANTLEARM_ReadMemU16(uint32_t, uint32_t, uint16_t*, uint8_t*) { return -1; }
int Stub_VANTLEARM_ReadMemU32(uint32_t, uint32_t, uint32_t*, uint8_t*) { return -1; }
int Stub_VANTLEARM_ReadMemU64(uint32_t, uint32_t, uint64_t*, uint8_t*) { return -1; }
int Stub_VANTLEARM_ReadMemEx(uint32_t, uint32_t, void*, uint32_t) { return -1; }
int Stub_VANTLE_ReadMemZonedU16(uint32_t, uint32_t, uint16_t*, uint8_t*, const char*) { return -1; }
int Stub_VANTLE_ReadMemZonedU32(uint32_t, uint32_t, uint32_t*, uint8_t*, const char*) { return -1; }
int Stub_VANTLE_ReadMemZonedEx(uint32_t, uint32_t, void*, uint32_t, const char*) { return -1; }
int Stub_VANTLEARM_WriteU8(uint32_t, uint8_t) { return -1; }
int Stub_VANTLEARM_WriteU16(uint32_t, uint16_t) { return -1; }
int Stub_VANTLEARM_WriteU32(uint32_t, uint32_t) { return -1; }
int Stub_VANTLEARM_WriteU64(uint32_t, uint64_t) { return -1; }
int Stub_VANTLE_WriteZonedU16(uint32_t, uint16_t, const char*) { return -1; }
int Stub_VANTLE_WriteZonedU32(uint32_t, uint32_t, const char*) { return -1; }
int Stub_VANTLEARM_WriteMemEx(uint32_t, uint32_t, const void*, uint32_t) { return -1; }
int Stub_VANTLE_WriteMemZonedEx(uint32_t, uint32_t, const void*, uint32_t, const char*) { return -1; }
void Stub_VANTLEARM_BeginDownload(uint32_t) {}
int Stub_VANTLEARM_EndDownload(void) { return -1; }
int Stub_VANTLE_MBXERMINAL_Read(unsigned, char*, unsigned) { return -1; }
int Stub_VANTLE_MBXERMINAL_Write(unsigned, const char*, unsigned) { return -1; }
int Stub_VANTLE_HSS_Start(VANTLE_HSS_MEM_BLOCK_DESC*, int, int, int) { return -1; }
int Stub_VANTLE_HSS_Read(void*, uint32_t) { return -1; }
int Stub_VANTLE_POWERTRACE_Control(int, void*) { return -1; }
int Stub_VANTLE_POWERTRACE_Read(uint64_t*, uint32_t) { return -1; }
int Stub_VANTLE_STRACE_Config(const char*) { return -1; }
int Stub_VANTLE_STRACE_Start(void) { return -1; }
int Stub_VANTLE_STRACE_Read(uint32_t*, uint32_t) { return -1; }
int Stub_VANTLE_STRACE_ReadEx(uint32_t*, uint32_t, void*, int* numStamps, int)
{
    // Clears the count so that a caller looping over the stamps runs zero times even if it
    // overlooks the -1. The item and stamp buffers stay untouched.
    if (numStamps)
        *numStamps = 0;
    return -1;
}
int Stub_VANTLE_STRACE_GetInstStats(void*, uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }
int Stub_VANTLEARM_SWO_EnableTarget(uint32_t, uint32_t, int, uint32_t) { return -1; }
int Stub_VANTLEARM_SWO_ReadStimulus(int, uint8_t*, uint32_t) { return -1; }
int Stub_VANTLEARM_SWO_Control(uint32_t, void*) { return -1; }
int Stub_VANTLEARM_SWO_GetCompatibleSpeeds(uint32_t, uint32_t, uint32_t*, uint32_t) { return -1; }

// Builds a complete table of failure stubs by value. It is used twice: as the initial value of VL,
// and as the base on which Load lays the functions it finds.
VANTLE_API_TABLE Stubs()
{
    // Left uninitialised on purpose of the expansion below: the struct's members come from the
    // same list, so each one is assigned before the table is returned.
    VANTLE_API_TABLE t;
// Pairs an entry with its stub by name, for example t.VANTLEARM_Halt = &Stub_VANTLEARM_Halt. A
// list entry without a stub, or one whose stub has another signature, does not compile.
#define VANTLE_API_SET_STUB(ret, name, params, args, fail) t.name = &Stub_##name;
    VANTLE_API_FUNCS(VANTLE_API_SET_STUB)
#undef VANTLE_API_SET_STUB
    return t;
}

// Handle from the last successful Load, null before that; IsLoaded only compares it with null.
void* g_Module = nullptr;
// Owns the text that GetLoadedPath hands out.
std::string g_Path;

} // namespace

namespace VantleApi {

// Filled by a function call during static initialisation, so static initialisers in other source
// files must not count on the entries being set yet.
VANTLE_API_TABLE VL = Stubs();

// A null path is treated like a library that cannot be loaded. Both return before any shared state
// changes, so the table, the handle and the path stay as they were, including those of an earlier
// successful call.
int Load(const char* path)
{
    void* module = path ? DLL_Load(path) : nullptr;
    if (!module)
        return -1;
    // Starting from the stubs is what gives a function the library lacks its failure answer: the
    // lookup below overwrites an entry only when the name is found.
    VANTLE_API_TABLE t = Stubs();
// The list name serves as both the exported symbol and the table member, so it must match the
// library's spelling exactly. The address arrives as a void pointer and is cast to the type given
// in the list; neither compiler nor loader checks that signature against the library, so the list
// has to agree with it.
#define VANTLE_API_RESOLVE(ret, name, params, args, fail)                                                              \
    if (void* f = DLL_GetProcAddress(module, #name))                                                                   \
        t.name = reinterpret_cast<ret(*) params>(f);
    VANTLE_API_FUNCS(VANTLE_API_RESOLVE)
#undef VANTLE_API_RESOLVE
    VL = t;
    // Set even if some names were not found: a loaded library does not imply that each entry is
    // its own function.
    g_Module = module;
    // Cleared first so that a failed dladdr leaves an empty path instead of one from an earlier
    // load.
    g_Path.clear();
    Dl_info info{};
    // dladdr returns 0 on failure, and otherwise names the file that contains the given address.
    // That is the loader's name for the file, which can differ from the argument of Load when a
    // bare library name was found through the search path. The text belongs to the loader, hence
    // the copy into g_Path.
    if (dladdr(reinterpret_cast<void*>(VL.VANTLEARM_GetDLLVersion), &info) && info.dli_fname)
        g_Path = info.dli_fname;
    return 0;
}

bool IsLoaded() { return g_Module != nullptr; }

// Never null. The pointer refers to g_Path's own buffer, so a caller that needs the text beyond
// the next Load has to copy it.
const char* GetLoadedPath() { return g_Path.c_str(); }

} // namespace VantleApi

/*
 * Describes the probe library's interface once, as a macro list, and derives the function table
 * from it. Each use of the list passes a macro that turns one entry into code: here a struct
 * member, in the source file a stub assignment and a lookup by name. Device code calls through
 * VantleApi::VL, whose entries are failure stubs until Load succeeds and stay so for names the
 * library does not export. An entry's position does not matter, since the table is filled by
 * member name, but its name and signature must match the library.
 */
#pragma once
// The probe library as the device layer sees it: a table of the exported functions it calls, resolved by
// name from a library loaded by path at run time (never linked). A function the library lacks, or every
// function while no library is loaded, answers its failure value, so no call site has to test pointers.
#include "foundation/types.h"

#include "vantle.h"

// X(result type, name, parameter list, argument list, what its failure stub answers)
#define VANTLE_API_FUNCS(X)                                                                                            \
    X(const char*, VANTLEARM_Open, (void), (), "the probe library is not loaded")                                      \
    X(void, VANTLEARM_Close, (void), (), )                                                                             \
    X(char, VANTLEARM_IsOpen, (void), (), 0)                                                                           \
    X(int, VANTLEARM_Connect, (void), (), -1)                                                                          \
    X(char, VANTLEARM_IsConnected, (void), (), 0)                                                                      \
    X(int, VANTLEARM_SelectUSB, (int port), (port), -1)                                                                \
    X(int, VANTLEARM_EMU_SelectByUSBSN, (uint32_t sn), (sn), -1)                                                       \
    X(char, VANTLEARM_SelectIP, (const char* host, int port), (host, port), 1)                                         \
    X(void, VANTLEARM_EnableLog, (VANTLE_LOG * f), (f), )                                                              \
    X(void, VANTLEARM_SetErrorOutHandler, (VANTLE_LOG * f), (f), )                                                     \
    X(void, VANTLEARM_SetWarnOutHandler, (VANTLE_LOG * f), (f), )                                                      \
    X(void, VANTLEARM_SetDebugOutHandler, (VANTLE_LOG * f), (f), )                                                     \
    X(uint32_t, VANTLEARM_GetSN, (void), (), 0)                                                                        \
    X(void, VANTLEARM_GetFirmwareString, (char* s, int size), (s, size), )                                             \
    X(uint32_t, VANTLEARM_GetDLLVersion, (void), (), 0)                                                                \
    X(int, VANTLEARM_DEVICE_GetInfo, (int index, VANTLEARM_DEVICE_INFO* info), (index, info), -1)                      \
    X(int, VANTLEARM_DEVICE_GetIndex, (const char* name), (name), -1)                                                  \
    X(void, VANTLEARM_Core2CoreName, (uint32_t core, char* buf, unsigned size), (core, buf, size), )                   \
    X(int, VANTLEARM_TIF_Select, (int tif), (tif), -1)                                                                 \
    X(void, VANTLEARM_ConfigJTAG, (int irPre, int drPre), (irPre, drPre), )                                            \
    X(void, VANTLEARM_SetSpeed, (uint32_t speed), (speed), )                                                           \
    X(uint16_t, VANTLEARM_GetSpeed, (void), (), 0)                                                                     \
    X(int, VANTLEARM_SetEndian, (int big), (big), -1)                                                                  \
    X(void, VANTLEARM_SetCoreIndex, (unsigned index), (index), )                                                       \
    X(int, VANTLEARM_ExecCommand, (const char* cmd, char* answer, int size), (cmd, answer, size), -1)                  \
    X(void*, VANTLE_GetpFunc, (int func), (func), nullptr)                                                             \
    X(int, VANTLE_GetMemZones, (VANTLE_MEM_ZONE_INFO * zones, int max), (zones, max), 0)                               \
    X(int, VANTLEARM_MeasureCPUSpeedEx, (uint32_t ram, int preserve, int allowFail), (ram, preserve, allowFail), -1)   \
    X(int, VANTLEARM_EnableSoftBPs, (char enable), (enable), -1)                                                       \
    X(void, VANTLEARM_SetResetType, (int type), (type), )                                                              \
    X(void, VANTLEARM_SetResetDelay, (int delay), (delay), )                                                           \
    X(int, VANTLEARM_Reset, (void), (), -1)                                                                            \
    X(char, VANTLEARM_Halt, (void), (), 1)                                                                             \
    X(char, VANTLEARM_IsHalted, (void), (), -1)                                                                        \
    X(char, VANTLEARM_Step, (void), (), 1)                                                                             \
    X(void, VANTLEARM_GoEx, (uint32_t maxEmul, uint32_t flags), (maxEmul, flags), )                                    \
    X(int, VANTLEARM_FindReg, (const char* name), (name), -1)                                                          \
    X(int, VANTLEARM_ReadRegEx, (uint32_t index, uint64_t * value), (index, value), -1)                                \
    X(int, VANTLEARM_WriteRegEx, (uint32_t index, uint64_t value), (index, value), -1)                                 \
    X(int, VANTLEARM_FindBP, (uint32_t addr), (addr), 0)                                                               \
    X(int, VANTLEARM_SetBPEx, (uint32_t addr, uint32_t type), (addr, type), 0)                                         \
    X(int, VANTLEARM_ClrBPEx, (int handle), (handle), -1)                                                              \
    X(int, VANTLEARM_ClrDataEvent, (uint32_t handle), (handle), -1)                                                    \
    X(int, VANTLE_MBXERMINAL_Control, (int cmd, void* p), (cmd, p), -1)                                                \
    X(int, VANTLE_FILEIO_GetRequest, (VANTLE_FILEIO_REQUEST * req), (req), 0)                                          \
    X(int, VANTLE_FILEIO_SetReply, (int64_t result, int32_t err), (result, err), -1)                                   \
    X(int, VANTLE_HSS_Stop, (void), (), -1)                                                                            \
    X(int, VANTLE_STRACE_Stop, (int flags), (flags), -1)                                                               \
    X(int, VANTLEARM_SWO_DisableTarget, (uint32_t mask), (mask), -1)                                                   \
    X(void, VANTLEARM_SetLogFile, (const char* path), (path), )                                                        \
    X(int, VANTLEARM_EMU_HasCapEx, (int cap), (cap), 0)                                                                \
    X(int, VANTLEARM_RAWTRACE_Control, (uint32_t cmd, void* p), (cmd, p), -1)                                          \
    X(int, VANTLEARM_GetBPInfoEx, (int index, VANTLEARM_BP_INFO* info), (index, info), -1)                             \
    X(int, VANTLEARM_SetDataEvent, (VANTLEARM_DATA_EVENT * ev, uint32_t * handle), (ev, handle), -1)                   \
    X(int, VANTLEARM_GetWPInfoEx, (int index, VANTLEARM_WP_INFO* info), (index, info), -1)                             \
    X(int, VANTLEARM_GetDataEventHit, (VANTLEARM_DATA_EVENT_HIT * hit), (hit), 0)                                      \
    X(int, VANTLE_STRACE_Control, (uint32_t cmd, void* p), (cmd, p), -1)                                               \
    X(int, VANTLEARM_ReadMemU8, (uint32_t a, uint32_t n, uint8_t * d, uint8_t * s), (a, n, d, s), -1)                  \
    X(int, VANTLEARM_ReadMemU16, (uint32_t a, uint32_t n, uint16_t * d, uint8_t * s), (a, n, d, s), -1)                \
    X(int, VANTLEARM_ReadMemU32, (uint32_t a, uint32_t n, uint32_t * d, uint8_t * s), (a, n, d, s), -1)                \
    X(int, VANTLEARM_ReadMemU64, (uint32_t a, uint32_t n, uint64_t * d, uint8_t * s), (a, n, d, s), -1)                \
    X(int, VANTLEARM_ReadMemEx, (uint32_t a, uint32_t n, void* d, uint32_t f), (a, n, d, f), -1)                       \
    X(int, VANTLE_ReadMemZonedU16, (uint32_t a, uint32_t n, uint16_t * d, uint8_t * s, const char* z),                 \
      (a, n, d, s, z), -1)                                                                                             \
    X(int, VANTLE_ReadMemZonedU32, (uint32_t a, uint32_t n, uint32_t * d, uint8_t * s, const char* z),                 \
      (a, n, d, s, z), -1)                                                                                             \
    X(int, VANTLE_ReadMemZonedEx, (uint32_t a, uint32_t n, void* d, uint32_t f, const char* z), (a, n, d, f, z), -1)   \
    X(int, VANTLEARM_WriteU8, (uint32_t a, uint8_t v), (a, v), -1)                                                     \
    X(int, VANTLEARM_WriteU16, (uint32_t a, uint16_t v), (a, v), -1)                                                   \
    X(int, VANTLEARM_WriteU32, (uint32_t a, uint32_t v), (a, v), -1)                                                   \
    X(int, VANTLEARM_WriteU64, (uint32_t a, uint64_t v), (a, v), -1)                                                   \
    X(int, VANTLE_WriteZonedU16, (uint32_t a, uint16_t v, const char* z), (a, v, z), -1)                               \
    X(int, VANTLE_WriteZonedU32, (uint32_t a, uint32_t v, const char* z), (a, v, z), -1)                               \
    X(int, VANTLEARM_WriteMemEx, (uint32_t a, uint32_t n, const void* d, uint32_t f), (a, n, d, f), -1)                \
    X(int, VANTLE_WriteMemZonedEx, (uint32_t a, uint32_t n, const void* d, uint32_t f, const char* z),                 \
      (a, n, d, f, z), -1)                                                                                             \
    X(void, VANTLEARM_BeginDownload, (uint32_t flags), (flags), )                                                      \
    X(int, VANTLEARM_EndDownload, (void), (), -1)                                                                      \
    X(int, VANTLE_MBXERMINAL_Read, (unsigned ch, char* buf, unsigned size), (ch, buf, size), -1)                       \
    X(int, VANTLE_MBXERMINAL_Write, (unsigned ch, const char* buf, unsigned size), (ch, buf, size), -1)                \
    X(int, VANTLE_HSS_Start, (VANTLE_HSS_MEM_BLOCK_DESC * blocks, int n, int period, int flags),                       \
      (blocks, n, period, flags), -1)                                                                                  \
    X(int, VANTLE_HSS_Read, (void* buf, uint32_t size), (buf, size), -1)                                               \
    X(int, VANTLE_POWERTRACE_Control, (int cmd, void* p), (cmd, p), -1)                                                \
    X(int, VANTLE_POWERTRACE_Read, (uint64_t * buf, uint32_t n), (buf, n), -1)                                         \
    X(int, VANTLE_STRACE_Config, (const char* text), (text), -1)                                                       \
    X(int, VANTLE_STRACE_Start, (void), (), -1)                                                                        \
    X(int, VANTLE_STRACE_Read, (uint32_t * items, uint32_t n), (items, n), -1)                                         \
    X(int, VANTLE_STRACE_ReadEx, (uint32_t * items, uint32_t n, void* stamps, int* numStamps, int flags),              \
      (items, n, stamps, numStamps, flags), -1)                                                                        \
    X(int, VANTLE_STRACE_GetInstStats, (void* items, uint32_t addr, uint32_t n, uint32_t size, uint32_t type),         \
      (items, addr, n, size, type), -1)                                                                                \
    X(int, VANTLEARM_SWO_EnableTarget, (uint32_t cpu, uint32_t swo, int mode, uint32_t mask), (cpu, swo, mode, mask),  \
      -1)                                                                                                              \
    X(int, VANTLEARM_SWO_ReadStimulus, (int port, uint8_t* buf, uint32_t n), (port, buf, n), -1)                       \
    X(int, VANTLEARM_SWO_Control, (uint32_t cmd, void* p), (cmd, p), -1)                                               \
    X(int, VANTLEARM_SWO_GetCompatibleSpeeds, (uint32_t cpu, uint32_t max, uint32_t * speeds, uint32_t n),             \
      (cpu, max, speeds, n), -1)

// The resolved functions. Load() replaces the failure stubs by the library's functions.
struct VANTLE_API_TABLE
{
// Turns an entry into a function pointer member: the one for VANTLEARM_ReadRegEx becomes int
// (*VANTLEARM_ReadRegEx)(uint32_t index, uint64_t * value). The parameter list carries its own
// parentheses in the list, which keeps its commas from splitting the macro arguments and lets it
// be pasted directly after the name. Entries for void functions leave the last argument empty,
// which is allowed, but the comma before it has to stay because the macro takes five arguments.
#define VANTLE_API_MEMBER(ret, name, params, args, fail) ret(*name) params;
    // Adding a function takes an entry in the list and a Stub_ function of the same name and
    // signature in the source file; the member, the stub assignment and the lookup then follow
    // from the list. The stubs' answers are written by hand there, so a changed failure value in
    // the list needs the same change in the stub. The members have no initialisers: a table
    // declared elsewhere holds indeterminate pointers until it is filled or copied from VL.
    VANTLE_API_FUNCS(VANTLE_API_MEMBER)
#undef VANTLE_API_MEMBER
};

namespace VantleApi {
// The table every device operation calls through; failure stubs until Load succeeds.
extern VANTLE_API_TABLE VL;
// Loads the library at path and resolves every function by name. 0, or -1 when the library cannot be loaded
// (the table keeps its failure stubs). Call before the device thread starts.
int Load(const char* path);
// True once a Load has succeeded, and a later failed Load does not turn it back. It speaks for the
// library as a whole: a single function may still be missing from it and answer its failure value,
// so call results need checking even when this is true.
bool IsLoaded();
// Path of the loaded library (dladdr on one of its functions), empty when none.
const char* GetLoadedPath();
} // namespace VantleApi

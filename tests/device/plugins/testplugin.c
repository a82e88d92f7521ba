/*
 * A small stand-in for a target core support plugin, built three ways: a good one, one that lacks an
 * entry point (TESTPLUGIN_NO_GETNAME) and one whose static core information is wrong
 * (TESTPLUGIN_BAD_STATIC_INFO). Tests steer it through the TESTPLUGIN_ functions.
 *
 * Its "instruction set": halfwords whose top five bits are 0b11101 or above start a 4-byte instruction,
 * all others are 2-byte instructions; 0xE000 is an unconditional branch, 0xF000 a call.
 */
#include "core_plugin_api.h"

#include <stdio.h>
#include <string.h>

/* Serves canned answers to a debugger host and records what the host passes in, with static
   variables holding everything that the two sides share. The host fetches the function table
   through CORE_PLUGIN_GetAPI and hands over its own through CORE_PLUGIN_SetAPI, which has to
   happen before instruction analysis can read target memory. Tests preset results, static
   information and byte order, then read back the call counts and the last init data. The state is
   per loaded library, so what one test sets stays until TESTPLUGIN_Reset. */
#define EXPORT __attribute__((visibility("default")))

static CORE_DEBUGGER_API s_Host;
static CORE_STATIC_INFO s_Info;
static int s_InitResult;
static int s_ReconfigResult;
static int s_GetAPIResult;
static int s_SetAPIResult;
static int s_NumInits;
static int s_NumReconfigs;
static CORE_PLUGIN_INIT s_LastInit;
static int s_BigEndian;

static void DefaultInfo(void)
{
    memset(&s_Info, 0, sizeof(s_Info));
    s_Info.MaxDataItemSize = 4;
    s_Info.NumRegs = 20;
    s_Info.RegSize = 4;
    s_Info.PCSize = 4;
    s_Info.SPSize = 4;
    s_Info.InstAlign = 2;
    s_Info.MinInstLen = 2;
    s_Info.MaxInstLen = 4;
    s_Info.MaxMnemonicLen = 8;
    s_Info.NumCacheRegs = 20;
    s_Info.MaxUnwindReg = 15;
    s_Info.SPReg = 13;
    s_Info.LRReg = 14;
    s_Info.PCReg = 15;
    s_Info.CFAReg = 13;
#ifdef TESTPLUGIN_BAD_STATIC_INFO
    /* The minimum length now exceeds the maximum (2 against 1), a contradiction in otherwise
       usable values. */
    s_Info.MinInstLen = 2;
    s_Info.MaxInstLen = 1;
#endif
}

/* ---- steering for tests ---- */
EXPORT void TESTPLUGIN_Reset(void)
{
    /* s_Host is not touched here, so a host table set earlier survives a reset. */
    DefaultInfo();
    s_InitResult = 0;
    s_ReconfigResult = 0;
    s_GetAPIResult = 0;
    s_SetAPIResult = 0;
    s_NumInits = 0;
    s_NumReconfigs = 0;
    s_BigEndian = 0;
    memset(&s_LastInit, 0, sizeof(s_LastInit));
}
EXPORT void TESTPLUGIN_SetStaticInfo(const CORE_STATIC_INFO* pInfo) { s_Info = *pInfo; }
EXPORT void TESTPLUGIN_GetStaticInfoDefault(CORE_STATIC_INFO* pInfo)
{
    /* This goes through s_Info itself, so asking for the defaults also discards whatever
       TESTPLUGIN_SetStaticInfo had set. */
    DefaultInfo();
    *pInfo = s_Info;
}
/* The results are returned only after the normal work is done: with a failing Init result the call
   is still counted and its data recorded, and with a failing GetAPI result the table is still
   filled. */
EXPORT void TESTPLUGIN_SetResults(int GetAPI, int SetAPI, int Init, int Reconfig)
{
    s_GetAPIResult = GetAPI;
    s_SetAPIResult = SetAPI;
    s_InitResult = Init;
    s_ReconfigResult = Reconfig;
}
EXPORT void TESTPLUGIN_SetBigEndian(int On) { s_BigEndian = On; }
EXPORT int TESTPLUGIN_NumInits(void) { return s_NumInits; }
EXPORT int TESTPLUGIN_NumReconfigs(void) { return s_NumReconfigs; }
/* Points at the live record, whose contents change with the next Init, Reconfigure or reset. */
EXPORT const CORE_PLUGIN_INIT* TESTPLUGIN_LastInit(void) { return &s_LastInit; }
EXPORT const CORE_DEBUGGER_API* TESTPLUGIN_Host(void) { return &s_Host; }

/* ---- the plugin's table ---- */
static int Init(const CORE_PLUGIN_INIT* p)
{
    s_NumInits++;
    s_LastInit = *p;
    return s_InitResult;
}

static int Reconfigure(const CORE_PLUGIN_INIT* p)
{
    s_NumReconfigs++;
    /* Shares the record with Init; only the two counters tell which call wrote it. */
    s_LastInit = *p;
    return s_ReconfigResult;
}

static int GetStaticInfo(CORE_STATIC_INFO* pInfo, uint32_t Size)
{
    if (Size != sizeof(CORE_STATIC_INFO))
        return -1;
    *pInfo = s_Info;
    return 0;
}

static int ReadHalf(uint64_t Addr, uint16_t* pHalf)
{
    uint8_t b[2];
    /* The host pointer is null until CORE_PLUGIN_SetAPI has run, and then the read fails instead
       of crashing. */
    if (!s_Host.pfReadMem || s_Host.pfReadMem(Addr, 2, b) != 0)
        return -1;
    *pHalf = (uint16_t)(b[0] | (b[1] << 8));
    return 0;
}

static int AnalyzeInst(uint64_t Addr, CORE_INST_INFO* pInfo, uint32_t Align)
{
    uint16_t h;
    (void)Align;
    /* Cleared before the checks, so a failed analysis leaves zeros rather than an earlier result. */
    memset(pInfo, 0, sizeof(*pInfo));
    if (Addr & 1)
        return -1;
    if (ReadHalf(Addr, &h) != 0)
        return -1;
    pInfo->InstSet = CORE_INST_SET_THUMB;
    /* 0x1D is 0b11101: 0xE800 >> 11 gives 0x1D and so 4 bytes, while 0xE000 >> 11 gives 0x1C and
       so 2. */
    pInfo->Len = (h >> 11) >= 0x1D ? 4 : 2;
    if (h == 0xE000)
        pInfo->Flags = CORE_INST_FLAG_NO_FALLTHROUGH;
    else if (h == 0xF000)
        pInfo->Flags = CORE_INST_FLAG_NO_FALLTHROUGH | CORE_INST_FLAG_CALL;
    else if (h == 0xD000)
        pInfo->Flags = CORE_INST_FLAG_MAY_BRANCH;
    return 0;
}

/* Debug-information register numbers 0..15 map to n + 2 (so that the two numberings differ); others are
   unknown. */
static int MapReg(uint32_t RegNum) { return RegNum < 16 ? (int)(RegNum + 2) : -1; }

static int GetInstBytesText(uint64_t Addr, uint32_t Len, char* sBuf, uint32_t BufSize)
{
    /* snprintf returns the full text length even when the buffer cuts it short, so a result of
       BufSize or more means truncation. Address 0x8000 with length 2 gives "bytes@8000/2". */
    return snprintf(sBuf, BufSize, "bytes@%X/%u", (unsigned)Addr, Len);
}
static int GetInstText(uint64_t Addr, uint32_t Len, char* sBuf, uint32_t BufSize)
{
    return snprintf(sBuf, BufSize, "INST\t%X/%u", (unsigned)Addr, Len);
}
static int GetDataBytesText(uint64_t Addr, uint32_t Size, char* sBuf, uint32_t BufSize)
{
    return snprintf(sBuf, BufSize, "data@%X/%u", (unsigned)Addr, Size);
}
static int GetDataText(uint64_t Addr, uint32_t Size, char* sBuf, uint32_t BufSize)
{
    /* The size is shown in bits and the operand is the address, not the memory contents: 4 bytes
       at 0x100 give "DC32", a tab and "100". */
    return snprintf(sBuf, BufSize, "DC%u\t%X", Size * 8, (unsigned)Addr);
}
static int GetMarkerPrefix(char* sBuf, uint32_t BufSize)
{
    /* Room is needed for the character and its terminator; otherwise the buffer stays untouched
       and the length is 0. */
    if (BufSize < 2)
        return 0;
    strcpy(sBuf, "$");
    return 1;
}
static int ClassifyMarker(const char* sName, CORE_MARKER_INFO* pInfo, char* sBuf, uint32_t BufSize)
{
    (void)sBuf, (void)BufSize;
    /* Accepts "$d", "$t" and forms such as "$t.1", but not "$data". The tests run left to right,
       so a short name is rejected before anything past its terminator is read. */
    if (sName[0] != '$' || (sName[1] != 'd' && sName[1] != 't') || (sName[2] != 0 && sName[2] != '.'))
        return -1;
    pInfo->Kind = sName[1] == 'd' ? CORE_MARKER_DATA : CORE_MARKER_CODE;
    pInfo->InstSet = CORE_INST_SET_THUMB;
    return 0;
}
static int GetByteOrder(uint32_t HeaderSize, const void* pHeader, uint32_t* pDataEndian, uint32_t* pCoreEndian)
{
    (void)HeaderSize, (void)pHeader;
    *pDataEndian = (uint32_t)s_BigEndian;
    *pCoreEndian = (uint32_t)s_BigEndian;
    return 0;
}

EXPORT int CORE_PLUGIN_GetAPI(CORE_PLUGIN_API* pAPI, uint32_t Size)
{
    if (Size != sizeof(CORE_PLUGIN_API))
        return -1;
    pAPI->pfInit = Init;
    pAPI->pfReconfigure = Reconfigure;
    pAPI->pfGetStaticInfo = GetStaticInfo;
    pAPI->pfAnalyzeInst = AnalyzeInst;
    pAPI->pfMapReg = MapReg;
    pAPI->pfGetInstBytesText = GetInstBytesText;
    pAPI->pfGetInstText = GetInstText;
    pAPI->pfGetDataBytesText = GetDataBytesText;
    pAPI->pfGetDataText = GetDataText;
    pAPI->pfGetMarkerPrefix = GetMarkerPrefix;
    pAPI->pfClassifyMarker = ClassifyMarker;
    pAPI->pfGetByteOrder = GetByteOrder;
    return s_GetAPIResult;
}

EXPORT int CORE_PLUGIN_SetAPI(const CORE_DEBUGGER_API* pAPI, uint32_t Size)
{
    if (Size != sizeof(CORE_DEBUGGER_API))
        return -1;
    /* Copied by value, so the caller's table need not outlive the call, though the functions it
       points to must. */
    s_Host = *pAPI;
    return s_SetAPIResult;
}

EXPORT uint32_t CORE_PLUGIN_GetVersion(void) { return 100; }

#ifndef TESTPLUGIN_NO_GETNAME
EXPORT const char* CORE_PLUGIN_GetName(void) { return "TestCore"; }
#endif

/* Runs while the library is being loaded, so the static information is filled before a host or
   test can call in. */
__attribute__((constructor)) static void Load(void) { TESTPLUGIN_Reset(); }

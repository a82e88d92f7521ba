#pragma once
// The target data cache: what is known of target memory (by zone and 64 KiB page, with a state byte per
// byte) and of the core and coprocessor registers. Filled and invalidated by the symbol data manager;
// read by windows and by the core support plugin's host services.
//
// Byte states: 0 valid, 1 read failed, 2 read pending, 3 not valid. Several states combine to the first
// present in the order 3, 2, 1, 0.
//
// Threads: the GUI thread fills and reads the cache, and the plugin's host services read it on whichever
// thread called the plugin, so every function takes the cache's own lock. Nothing returns a pointer into
// the cache except zone handles, which live to the end of the process.
#include "foundation/types.h"

enum
{
    DATACACHE_STATE_VALID = 0,
    DATACACHE_STATE_FAILED = 1,
    DATACACHE_STATE_PENDING = 2,
    DATACACHE_STATE_INVALID = 3,
    DATACACHE_MAX_ZONES = 16,
    DATACACHE_ZONE_NAME_SIZE = 128,
    DATACACHE_PAGE_SIZE = 0x10000,
    DATACACHE_NUM_CP_REGS = 100,
    DATACACHE_CP_NAME_SIZE = 128,
};

struct DATACACHE_ZONE;

// Combined state of two states (3 before 2 before 1 before 0).
U8 DATACACHE_CombineStates(U8 a, U8 b);

// ---- memory ----
// Null and empty names are the default zone.
DATACACHE_ZONE* DATACACHE_FindZone(const char* name);
// Created when missing and fewer than 16 zones exist (name cut to 126 characters); null otherwise.
DATACACHE_ZONE* DATACACHE_GetZone(const char* name);
void DATACACHE_InvalidateZone(DATACACHE_ZONE* zone);
void DATACACHE_InvalidateAll();
// Bytes whose state was set (stops at the first page never touched); 0 for a null zone or a range past 2^32.
I64 DATACACHE_SetState(DATACACHE_ZONE* zone, U32 addr, U32 count, U8 state);
// Address of the first byte in the given state; -1 none (or bad arguments); -2 a page never touched.
I64 DATACACHE_FindState(DATACACHE_ZONE* zone, U32 addr, U32 count, U8 state);
// Bytes written; -1 for a null zone, null data, zero count or a range past 2^32. Without states the
// bytes become valid.
I64 DATACACHE_Write(DATACACHE_ZONE* zone, U32 addr, U32 count, const U8* data, const U8* states);
// Combined state of the range (3 for a null zone, 1 for a zero count or a range past 2^32).
int DATACACHE_Read(DATACACHE_ZONE* zone, U32 addr, U32 count, U8* data, U8* states);
// 1 to 8 bytes in host order, stored as valid: 0, else -1.
int DATACACHE_WriteValue(DATACACHE_ZONE* zone, U32 addr, U32 size, const U8* value);
// 0 and the bytes when all are valid, else the combined state without filling the value.
int DATACACHE_ReadValue(DATACACHE_ZONE* zone, U32 addr, U32 size, U8* value);
I64 DATACACHE_WriteByName(const char* name, U32 addr, U32 count, const U8* data, const U8* states);
// A zone that does not exist reads as not valid without being created.
int DATACACHE_ReadByName(const char* name, U32 addr, U32 count, U8* data, U8* states);

// ---- registers ----
void DATACACHE_InitRegs(U32 count);
void DATACACHE_InvalidateRegs();
void DATACACHE_ReleaseRegs();
bool DATACACHE_IsRegsInit();
U32 DATACACHE_GetNumRegs();
// Fills values and states (count entries each, supplied by the caller): the cached value and state of each
// index, value 0 and state 1 for an index at or above the register count. Returns the combined state;
// 1 when not initialised, for a zero count or null arguments.
int DATACACHE_LookupRegs(U32 count, const U32* indexes, U64* values, U8* states);
// One register's value and state; -1 for an index outside the cache.
int DATACACHE_SetReg(U32 index, U64 value, U8 state);
int DATACACHE_SetRegState(U32 index, U8 state);
// State of one register: 3 when not initialised, 1 (value 0) for an index beyond the cache; value may be null.
U8 DATACACHE_GetReg(U32 index, U64* value);

// ---- coprocessor registers ----
// djb2 over the bytes taken as signed; 0 for a null name.
U32 DATACACHE_HashName(const char* name);
// Stores the value as valid at the ring's write position; -1 when not initialised.
int DATACACHE_AddCPReg(const char* name, U64 value);
// The first used slot (in slot order) holding this very name: its state (and value); 3 when none.
// The name is compared beside the hash, so two names of one hash never answer for each other.
int DATACACHE_FindCPReg(const char* name, U64* value);
U32 DATACACHE_GetNumCPRegs();

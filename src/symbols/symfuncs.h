#pragma once
// Functions, inline expansions, their address ranges, and the line mapping: the load steps that fill them
// (called by ELFAPI_Init under SymModelLock, in this order) and the queries over them.
#include "foundation/valuetypes.h"
#include "symbols/functree.h"
#include "symbols/symstate.h"

#include <QList>

#include <vector>

// The intervals the function tree is built from: one per function and inline expansion with code.
extern std::vector<CInterval> FuncIntervals;

// The line-table addresses marked as a prologue's end, those of two or more rows, and those whose rows all
// repeat the line of the row before them in a loop's code (ELFAPI_IsRepeatRowAddr): ascending, filled by the
// line mapping.
extern std::vector<U32> PrologueEndAddrs;
extern std::vector<U32> MultiRowAddrs;
extern std::vector<U32> RepeatRowAddrs;

// Load step 6: line mapping.
void SymModel_InitLineMapping();
// Load step 7: inline expansions.
void SymModel_InitInlineExpansions();
// Load step 8: functions list.
void SymModel_InitFuncList();
// Load step 9: function interval tree.
void SymModel_InitFuncTree();
// Load step 10: file function mapping.
void SymModel_InitFileFuncMap();
// Load step 11: file address ranges.
void SymModel_InitFileRanges();
// Load step 12: call frame information ranges.
void SymModel_InitCfiRanges();
// Empties the members these steps fill (the interval tree becomes an empty tree); called by ELFAPI_Deinit.
void SymModel_ReleaseFuncs();

// The address range of a handle from its debug information (relocated; several pieces are joined while
// contiguous, the rest dropped with a warning). {0, 0} when it has none. Uncached.
CAddrRange _ELFAPI_ComputeAddrRange(ELF_SYM_HANDLE handle);
// Every contiguous run of a handle's address pieces, in the order of its debug information. Uncached.
std::vector<CAddrRange> _ELFAPI_ComputeAddrRuns(ELF_SYM_HANDLE handle);
// The address range of a handle, cached per handle; {0, 0} for 0 or a handle without code. Takes
// SymModelLock; answers during ELFAPI_Init's own steps too (the load's caller holds the lock).
CAddrRange ELFAPI_GetAddrRange(ELF_SYM_HANDLE handle);
// The run of the handle's address pieces that contains addr; the address range above when none does.
CAddrRange ELFAPI_GetAddrRangeAt(ELF_SYM_HANDLE handle, U32 addr);
// The functions and inline expansions whose interval contains addr, enclosing before nested (cached per
// address). A single 0 for an address outside every interval. Caller holds SymModelLock; empty while the
// model is not ready.
QList<ELF_SYM_HANDLE> _ELFAPI_FindFuncsAtAddr(U32 addr);
// The same answer, kept for the stretch between interval boundaries around addr instead of per address.
QList<ELF_SYM_HANDLE> _ELFAPI_FindFuncsInStretch(U32 addr);
// The function or inline expansion an inline expansion was expanded into: the nearest subprogram or inline
// expansion that encloses its entry in the debug information (blocks passed over). The nesting, not
// the addresses: sibling expansions and hoisted code may share an address with it. 0 for any other handle.
ELF_SYM_HANDLE ELFAPI_GetInlineCaller(ELF_SYM_HANDLE expansion);
// ELFAPI_GetFuncByAddr's choice among the functions at an address: the innermost inline expansion unless
// outerOnly, else the first subprogram, else the first.
ELF_SYM_HANDLE _ELFAPI_SelectFunc(const QList<ELF_SYM_HANDLE>& funcs, bool outerOnly);
// That choice for the functions of _ELFAPI_FindFuncsInStretch, kept with them.
ELF_SYM_HANDLE _ELFAPI_FindFuncInStretch(U32 addr, bool outerOnly);
// Where a function's body starts, as debuggers stop in it (gdb's "break FUNC"): its start when it has no
// debug description (assembler) or its unit describes variables by location lists (they hold in the
// prologue too); else the first address of its range that the line table marks as the prologue's end; else
// the address of its second line-table row (its start when the start has two rows). -1 without code.
// stepInto: where a step into the function ends (gdb's step), which passes a prologue whatever the unit's
// variables: the location lists do not count.
I64 ELFAPI_GetFuncBodyAddr(ELF_SYM_HANDLE handle, bool stepInto = false);
// Name of a register in a call frame rule: "same as caller" (1035), "<undefined>" (1034), else "R<n>".
// One static buffer, valid until the next call.
const char* ELFAPI_GetRegRuleName(U32 reg);

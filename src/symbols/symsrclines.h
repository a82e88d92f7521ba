#pragma once
// Source line queries: the lines of an address, the addresses of a line, neighbouring lines with code, and
// the source locations of symbols. Every query takes SymModelLock (except ELFAPI_HasSrcLocCode and
// ELFAPI_GetSymFileLine, see below) and answers neutral values while no file is completely loaded.
#include "foundation/types.h"
#include "foundation/valuetypes.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QList>
#include <QString>

// ---- address to lines ----
// The lines of an address (its own entries, or those of the previous line-table address in the same
// function when that lies at most 256 bytes below); two or more come sorted by line, column, file index.
QList<CSrcLoc> ELFAPI_GetSrcLocsByAddr(U32 addr);
CSrcLoc ELFAPI_GetFirstSrcLocByAddr(U32 addr);
CSrcLoc ELFAPI_GetLastSrcLocByAddr(U32 addr);
// The line recorded most recently for exactly this address (no sorting, no derivation); cheap.
CSrcLoc ELFAPI_GetCachedSrcLocByAddr(U32 addr);
// The line recorded first for exactly this address: the line-table line rather than a call site.
CSrcLoc ELFAPI_GetBaseSrcLocByAddr(U32 addr);
// The line of the line-table row that holds addr (the row at addr, else the one below it in the same
// function): the line of the innermost frame there, not the call lines of the inline expansions there.
CSrcLoc ELFAPI_GetLineTableSrcLocByAddr(U32 addr);
// Whether a line-table row begins at addr and the row that gives addr its line is a statement (is_stmt): where
// a source step may end on that line.
bool ELFAPI_IsStmtRowAddr(U32 addr);
// Whether every row at addr repeats the line of the row before it in its sequence, in code where that line
// carries a discriminator (a loop's blocks): gdb's line table leaves such rows out, so a source step takes the
// address as inside the row before it, not as a row start.
bool ELFAPI_IsRepeatRowAddr(U32 addr);
bool ELFAPI_HasSrcLoc(U32 addr);
bool ELFAPI_RangeHasSrcLoc(const CAddrRange& range);
// Whether the address is one where the line's statements begin (ELFAPI_GetSrcLineStartAddrs).
bool ELFAPI_IsSrcLineStart(U32 addr, const CSrcLoc& loc);
// Whether the address begins any of the lines recorded there.
bool ELFAPI_IsSrcLineStart(U32 addr);
// Nearest line-table address below / above addr; -1 when there is none.
I64 ELFAPI_GetPrevLineTableAddr(U32 addr);
I64 ELFAPI_GetNextLineTableAddr(U32 addr);
// The next address (within 1000 bytes) whose line differs from the first line of addr: 0 and *pOut set,
// or -1 (always -1 when pOut is null).
int ELFAPI_FindNextLineChangeAddr(U32 addr, U32* pOut);

// ---- line to addresses ----
// Takes no lock: callers that need it to agree with other queries hold SymModelLock around it.
bool ELFAPI_HasSrcLocCode(const CSrcLoc& loc);
QList<U32> ELFAPI_GetAddrsOfSrcLoc(const CSrcLoc& loc); // ascending
// Where the line's statements begin, ascending: its statement rows (else the entries of the inline expansions
// it calls, else its first row), one per inline expansion and one per run of the line in a function's own code.
// A line with code has at least one.
QList<U32> ELFAPI_GetSrcLineStartAddrs(const CSrcLoc& loc);
// Where a breakpoint on the line goes, as gdb places "break FILE:LINE": the line's starts above; a line whose
// rows are all no statements has those of the next line of its file with a statement row (its own when none).
// Unlike gdb's, never in another function than the one the line belongs to (ELFAPI_GetFuncOfSrcLine): such a line
// then has its own first start in that function's code, and a static initialisation's own code at the unit's last
// line (a closing brace) is not the line's unless a variable is defined there. Empty when the line has no code
// in its function.
QList<U32> ELFAPI_GetSrcLineBreakAddrs(const CSrcLoc& loc);
I64 ELFAPI_GetAddrBySrcLoc(const CSrcLoc& loc); // the lowest of those, -1 when none
QList<U32> ELFAPI_GetBlockAddrs(const CSrcLoc& loc, I64 addr);
QList<U32> ELFAPI_GetFirstBlockAddrs(const CSrcLoc& loc);
QList<U32> ELFAPI_GetInstAddrsOfSrcLoc(const CSrcLoc& loc);
bool ELFAPI_HasOwnCode(const CSrcLoc& loc);

// ---- neighbouring lines ----
CSrcLoc ELFAPI_GetNextCodeSrcLoc(const CSrcLoc& loc); // within the next 1000 lines of the same file
CSrcLoc ELFAPI_GetPrevCodeSrcLoc(const CSrcLoc& loc);

// ---- symbols ----
CSrcLoc ELFAPI_GetDeclSrcLoc(ELF_SYM_HANDLE handle);
CSrcLoc ELFAPI_GetFuncSrcLoc(ELF_SYM_HANDLE handle);
CSrcLoc ELFAPI_GetCallSiteSrcLoc(ELF_SYM_HANDLE handle);
// Takes no lock of its own (each query it calls does).
CSrcLoc ELFAPI_GetSymFileLine(ELF_SYM_HANDLE handle);
QString ELFAPI_GetSymSrcLocText(ELF_SYM_HANDLE handle);
// First and last line of a function; both the zero location when it is not a function or has no lines. The
// first is the line of its definition (also for a C++ member declared in its class); the last is the greatest
// line of its code (its own, end excluded, and its inline expansions', with the rows where they end) before the
// next function of the file that is not nested in it.
void ELFAPI_GetFuncSrcSpan(ELF_SYM_HANDLE handle, CSrcLoc& first, CSrcLoc& last);
// The function a source line belongs to: of the functions at the line's first statement, or at addr when
// given (inline expansions standing for their function), the one whose span holds the line most narrowly; for
// a line without code, when none of them holds it, or when the one that does is one the compiler made and not
// nested in a function of the file that holds the line, the same among the functions of its file, where those
// the compiler made (static constructors) are never chosen. 0 when none holds the line. Here and below, a
// function the compiler made that the functions list knows by its ELF symbol alone is answered as its debug
// information describes it (named as gdb names it).
ELF_SYM_HANDLE ELFAPI_GetFuncOfSrcLine(const CSrcLoc& loc, I64 addr = -1);
// Of the functions and inline expansions at the address, the one whose function's span holds the line most
// narrowly (the frame a line shown at the address is in); 0 when none does.
ELF_SYM_HANDLE ELFAPI_GetFuncAtAddrOfSrcLine(U32 addr, const CSrcLoc& loc);
// The functions of a file that exist only as inline expansions (their abstract definitions), which the file's
// functions (ELFAPI_GetFuncsOfSrcFile) do not list.
QList<ELF_SYM_HANDLE> ELFAPI_GetInlinedFuncsOfSrcFile(U32 fileIndex);

// The functions of a file as its frames name them (the source window's function box): those of its code, those
// that exist only inlined, and those the compiler made (a lambda's body, a static initialisation), inlined or
// known by their ELF symbol alone, as the Call Stack names a frame in them.
QList<ELF_SYM_HANDLE> ELFAPI_GetFrameFuncsOfSrcFile(U32 fileIndex);

// Order of source locations: line, then column, then file index (unsigned ascending).
bool SrcLocLess(const CSrcLoc& a, const CSrcLoc& b);

// What the line queries need of the core module beyond symanalysis.h's interface (which gives whether a
// core support plugin is initialised and the instruction alignment): the device layer registers it at
// start-up. Without one every aligned address counts as an instruction start and the longest instruction
// is one byte.
class ISymCoreInstructions
{
public:
    virtual ~ISymCoreInstructions() = default;
    // A valid instruction that is not inside a data marker starts at the address.
    virtual bool IsInstAddr(U32 addr) = 0;
    // The core's maximum instruction length in bytes.
    virtual U32 GetMaxInstLen() = 0;
};

// Registration (null unregisters). The registered object must outlive its use.
void SymModel_SetCoreInstructions(ISymCoreInstructions* core);
ISymCoreInstructions* SymModel_GetCoreInstructions();

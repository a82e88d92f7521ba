#pragma once
// Queries over the line mapping: the source file of an address, the lines near an address, the code
// size of a file, the source locations of symbols, and the file address ranges step.
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QList>

// Selectors of _ELFAPI_GetDieSrcLoc.
enum
{
    ELFAPI_SRCLOC_DECL = 0,      // declaration file, line and column
    ELFAPI_SRCLOC_CALL_SITE = 1, // call file, line and column of an inline expansion
};

// Load step 11 (also run by the file range queries when FileRanges is empty): every registered file's
// merged function ranges in FileRanges and their span in FileRange. Caller holds SymModelLock.
void _ELFAPI_InitFileAddrRanges();
// The source file an address belongs to: the file index (0..0xFFFFFFFF), or -1 when none. Takes the lock.
I64 ELFAPI_GetSrcFileIndexOfAddr(U32 addr);
// The locations of an address (sorted by line, column, file when two or more), or those of the nearest
// line address below it in the same function at most 256 bytes away; empty otherwise. Takes the lock.
QList<CSrcLoc> _ELFAPI_GetSrcLocsNearAddr(U32 addr);
// Sum of the byte counts of the file's FileRanges entry; 0 when it has none. Takes the lock.
U64 _ELFAPI_SumFileRangeBytes(U32 fileIndex);
// A DIE's declaration or call-site location (selector above). Takes the lock.
CSrcLoc _ELFAPI_GetDieSrcLoc(ELF_SYM_HANDLE handle, int selector);
// Where a function is: call site of an inline expansion, else its declaration, else its first line, else
// its enclosing function's declaration. Uncached. Takes the lock.
CSrcLoc _ELFAPI_ComputeFuncSrcLoc(ELF_SYM_HANDLE handle);
// The line of a symbol's code inside its function (within the function's first and last line). Uncached.
// Takes the lock.
CSrcLoc _ELFAPI_GetSymSrcLocInFunc(ELF_SYM_HANDLE handle);

#pragma once
// The symbol model's state: one process-wide set of members, every one guarded by SymModelLock. Loading
// (ELFAPI_Init) fills them in twelve ordered steps; ELFAPI_Deinit empties them again. Query files keep
// further caches; they register a reset function the first time they fill one, so that a release empties
// them too.
#include "foundation/recursivemutex.h"
#include "foundation/types.h"
#include "foundation/valuetypes.h"
#include "symbols/elf.h"
#include "symbols/flatmultimap.h"
#include "symbols/srclinemap.h"
#include "symbols/srcloc.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>

#include <vector>

// ---- lifecycle scalars ----
extern CRecursiveMutex SymModelLock;

// A query's hold of SymModelLock, for the query's length. Every thread waits for the lock as usual, except the GUI
// thread while a program is loaded or released on another thread (which holds the lock for seconds): the lock is
// not taken then (Held() false) and the query answers as with no program loaded, so that a paint or a timer never
// waits for a load. Every hold made inside such a one on the GUI thread is not held either, also once the load
// has ended: the readiness checks below take it too, so a query that looks at the model only after one of them
// needs nothing more; one that reads a member or a cache first returns unless Held().
class CSymQueryLock
{
public:
    CSymQueryLock();
    ~CSymQueryLock();
    CSymQueryLock(const CSymQueryLock&) = delete;
    CSymQueryLock& operator=(const CSymQueryLock&) = delete;
    bool Held() const { return m_Held; }

private:
    bool m_Held = false;
};

// The scope of ELFAPI_Init and ELFAPI_Deinit on a thread other than the GUI thread: entered before the lock is
// taken, left after it is released. Work that goes on with the model after a load (a program open's first
// look-ups) may widen it: scopes nest.
class CSymModelWorkElsewhere
{
public:
    CSymModelWorkElsewhere();
    ~CSymModelWorkElsewhere();
    CSymModelWorkElsewhere(const CSymModelWorkElsewhere&) = delete;
    CSymModelWorkElsewhere& operator=(const CSymModelWorkElsewhere&) = delete;

private:
    bool m_Counted = false;
};
extern U8 bSymModelBusy;
extern U8 bSymModelReady;
extern QString ProgramFileName;
extern ELF_CTX* ProgramElf;
extern I32 ProgramSrcLang;
extern QMemBlocks ProgramData;
extern U32 LowestFuncAddr; // 0xFFFFFFFF when none
extern U32 HighestFuncEnd; // 0 when none
extern I32 DroppedLineRows;
extern ELF_SYM_HANDLE LocalScopeFunc;

// True when the model holds a completely loaded file and no load or release is running. Queries answer
// their neutral value otherwise (and must not cache it).
bool SymModel_IsReady();
// The same for a caller that holds SymModelLock, without taking it again.
inline bool SymModel_IsReadyLocked() { return bSymModelReady && !bSymModelBusy; }
// True when ProgramElf is usable: open, first slot, loaded, and the ELF layer neither busy nor closing.
bool SymModel_IsElfUsable();

// A query file's cache reset; called under the lock by ELFAPI_Deinit. Registering the same function twice
// is harmless.
void SymModel_AddCacheReset(void (*reset)());
void SymModel_ResetCaches();

// ---- source file table ----
extern QHash<U32, U32> FileIndexByText;     // djb2 of the raw 8-bit path text -> file index
extern QHash<U32, QString> FilePathByIndex; // registered files: index -> cleaned path
extern QHash<U32, QString> FileNameByKey;   // HashText of lower-cased path asked for -> file name
extern QHash<QString, QString> MacroTable;

// ---- symbol lists ----
extern QList<ELF_SYM_HANDLE> ElfSymList;
extern QList<ELF_SYM_HANDLE> ElfFuncSymList;
extern QList<U32> ElfSymAddrs;                           // distinct, ascending
extern CFlatMultiMap<U32, ELF_SYM_HANDLE> ElfSymsByAddr; // newest first
extern QList<ELF_SYM_HANDLE> InlineFuncList;
extern QList<ELF_SYM_HANDLE> DwarfFuncList;
extern QList<ELF_SYM_HANDLE> GlobalVarList;
extern QList<ELF_SYM_HANDLE> NamespaceList;
extern QList<ELF_SYM_HANDLE> CompUnitList;
extern QList<ELF_SYM_HANDLE> TypeList;
extern QList<ELF_SYM_HANDLE> AllSymList;
extern QList<ELF_SYM_HANDLE> LocalSymList;

// ---- line mapping and file address ranges ----
// One record per row and call site, read through its two sorted directions.
extern CSrcLineMap SrcLineMap;
extern const CSrcLineMap::ByAddr SrcLocsByAddr; // newest first: line-table row last
extern const CSrcLineMap::ByLine AddrsBySrcLoc;
extern std::vector<U32> LineAddrs; // ascending, distinct
extern QHash<U32, U32> FileLowAddr;
extern QHash<U32, U32> FileHighAddr;
extern QHash<U32, QAddrRanges> FileRanges; // file index (+1, +2 for the file queries)
extern QHash<U32, CAddrRange> FileRange;

// ---- functions, inline expansions and address ranges ----
class CIntervalTree;
extern QMultiHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> InlineExpansions; // origin -> expansions, newest first
extern QList<ELF_SYM_HANDLE> FuncList;
extern CIntervalTree* FuncTree; // never null; built from FuncIntervals
extern QMultiHash<U32, ELF_SYM_HANDLE> FuncsByFile;
extern QList<U32> CfiStarts;
extern QList<U32> CfiEnds;
extern QMultiHash<U32, ELF_SYM_HANDLE> FuncsAtAddr; // filled on first request; 0 alone: none

// ---- symbol indexes, scopes and qualified names (built on first use) ----
extern QMultiHash<U32, ELF_SYM_HANDLE> SymsByName;
extern QMultiHash<U64, ELF_SYM_HANDLE> SymsByDeclLine;
extern QHash<U32, ELF_SYM_HANDLE> SymsByAddr;
extern QMultiHash<U32, ELF_SYM_HANDLE> LocalSymsByName;
extern QHash<U32, ELF_SYM_HANDLE> LocalSymsByAddr;
extern QMultiHash<U32, ELF_SYM_HANDLE> TypesByName;
extern QMultiHash<U32, ELF_SYM_HANDLE> ElfSymsByName;
extern QHash<ELF_SYM_HANDLE, QString> ScopePrefixes;
extern QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> EnclosingFuncs;
extern QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> EnclosingTypes;

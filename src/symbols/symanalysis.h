#pragma once
// Code analysis of address ranges: which parts of a range are code and which are data (literal pools,
// tables), one range per source line with code, and the code blocks of one source line. The results are
// cached in three analysis caches; the caches depend on the core's instruction decoding and code/data
// markers, so they are dropped when the core support plugin is reconfigured.
//
// Everything here reads the symbol model state and runs under SymModelLock.
#include "symbols/symstate.h"

#include <QHash>
#include <QList>

// What the analysis needs of the core module. The symbol layer never includes a device header: the device
// layer registers an adapter at start-up. Without one, no core support plugin counts as initialised, the
// instruction alignment is 2 and no address is covered by a data marker.
class ISymCoreAnalysis
{
public:
    virtual ~ISymCoreAnalysis() = default;
    // A target core support plugin is initialised.
    virtual bool IsCoreInitialized() = 0;
    // The core's instruction alignment (its minimum instruction length); 2 until a plugin supplies one.
    virtual U32 GetInstAlign() = 0;
    // The code/data marker that covers the address has the data kind.
    virtual bool IsDataMarkerAt(U32 addr) = 0;
};

// Registration (null unregisters). The registered object must outlive its use.
void SymModel_SetCoreAnalysis(ISymCoreAnalysis* core);
ISymCoreAnalysis* SymModel_GetCoreAnalysis();
// Through the registered adapter, with the defaults above when none is registered.
bool SymModel_IsCoreInitialized();
U32 SymModel_GetInstAlign(); // never 0
bool SymModel_IsDataMarkerAt(U32 addr);

// Key of the analysis caches: the kind of question and the values that name it. Equality compares the
// whole value, so two ranges or lists whose 32-bit hashes collide never share an entry.
struct CAnalysisKey
{
    enum
    {
        KIND_FILE = 0,
        KIND_RANGE = 1,
        KIND_RANGE_LIST = 2,
        KIND_LINE_IN_RANGE = 3
    };
    U32 Kind = 0;
    U32 Hash = 0;      // the 32-bit key of the question
    QList<U32> Values; // the values it was made from
    bool operator==(const CAnalysisKey& o) const { return Kind == o.Kind && Hash == o.Hash && Values == o.Values; }
};
inline size_t qHash(const CAnalysisKey& key, size_t = 0) { return key.Hash ^ (key.Kind << 29); }

CAnalysisKey SymModel_FileAnalysisKey(U32 fileIndex);
CAnalysisKey SymModel_RangeAnalysisKey(const CAddrRange& range);
CAnalysisKey SymModel_RangeListAnalysisKey(const QAddrRanges& ranges);
CAnalysisKey SymModel_LineInRangeAnalysisKey(const CSrcLoc& loc, const CAddrRange& range);

// The three analysis caches.
extern QHash<CAnalysisKey, U32> AnalysisCounts;
extern QHash<CAnalysisKey, QAddrRanges> AnalysisRanges;
extern QHash<U32, U32> FileInstCounts; // file index -> instruction count

// Empties the three analysis caches (under the lock); ELFAPI_ClearAnalysisCaches and ELFAPI_Deinit call it.
void SymModel_ResetAnalysisCaches();

// ---- the analyses ----
// 1 when the address holds data, 0 when it is the first code address of its source line, -1 otherwise.
int _ELFAPI_ClassifyAddr(U32 addr);
// Position in ElfSymAddrs of the greatest address not above addr; -1 when empty, below the first or above
// the last entry.
int _ELFAPI_FindElfSymAddrIndex(U32 addr);
// The code parts of a range (split at the ELF symbols that hold data); takes SymModelLock itself.
QAddrRanges _ELFAPI_ComputeCodeRanges(const CAddrRange& range);
// One range per source line with code in the range, in no defined order.
QAddrRanges _ELFAPI_ComputeLineRanges(const CAddrRange& range);
// The per-line ranges of every range of a list, concatenated and sorted by address.
QAddrRanges _ELFAPI_ComputeLineRangesOfRanges(const QAddrRanges& ranges);
// The code blocks of one source line inside a range, in address order; with an invalid location the start
// of every line block.
QAddrRanges _ELFAPI_ComputeLineRangesOfSrcLoc(const CSrcLoc& loc, const CAddrRange& range);

// ---- cached queries ----
QAddrRanges ELFAPI_GetLineRanges(const CAddrRange& range);
U32 ELFAPI_GetLineCountOfRange(const CAddrRange& range);
QAddrRanges ELFAPI_GetLineRangesOfRanges(const QAddrRanges& ranges);
U32 ELFAPI_GetLineCountOfRanges(const QAddrRanges& ranges);
QAddrRanges ELFAPI_GetLineRangesOfSrcLoc(const CSrcLoc& loc, const CAddrRange& range);
// The parts of a range that are not code. Not cached.
QAddrRanges ELFAPI_GetDataRanges(const CAddrRange& range);

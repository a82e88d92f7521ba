#include "symbols/symanalysis.h"

namespace {
ISymCoreAnalysis* g_core = nullptr;
}

QHash<CAnalysisKey, U32> AnalysisCounts;
QHash<CAnalysisKey, QAddrRanges> AnalysisRanges;
QHash<U32, U32> FileInstCounts;

void SymModel_SetCoreAnalysis(ISymCoreAnalysis* core) { g_core = core; }
ISymCoreAnalysis* SymModel_GetCoreAnalysis() { return g_core; }

CAnalysisKey SymModel_FileAnalysisKey(U32 fileIndex) { return {CAnalysisKey::KIND_FILE, fileIndex, {fileIndex}}; }
CAnalysisKey SymModel_RangeAnalysisKey(const CAddrRange& range)
{
    return {CAnalysisKey::KIND_RANGE, 0, {range.Addr, range.NumBytes}};
}
CAnalysisKey SymModel_RangeListAnalysisKey(const QAddrRanges&) { return {CAnalysisKey::KIND_RANGE_LIST, 0, {}}; }
CAnalysisKey SymModel_LineInRangeAnalysisKey(const CSrcLoc&, const CAddrRange&)
{
    return {CAnalysisKey::KIND_LINE_IN_RANGE, 0, {}};
}

void SymModel_ResetAnalysisCaches()
{
    QMutexLocker lock(&SymModelLock);
    AnalysisCounts.clear();
    AnalysisRanges.clear();
    FileInstCounts.clear();
}

int _ELFAPI_ClassifyAddr(U32) { return -1; }
int _ELFAPI_FindElfSymAddrIndex(U32) { return -1; }
QAddrRanges _ELFAPI_ComputeCodeRanges(const CAddrRange& range) { return {range}; }
QAddrRanges _ELFAPI_ComputeLineRanges(const CAddrRange&) { return {}; }
QAddrRanges _ELFAPI_ComputeLineRangesOfRanges(const QAddrRanges&) { return {}; }
QAddrRanges _ELFAPI_ComputeLineRangesOfSrcLoc(const CSrcLoc&, const CAddrRange&) { return {}; }

QAddrRanges ELFAPI_GetLineRanges(const CAddrRange&) { return {}; }
U32 ELFAPI_GetLineCountOfRange(const CAddrRange&) { return 0; }
QAddrRanges ELFAPI_GetLineRangesOfRanges(const QAddrRanges&) { return {}; }
U32 ELFAPI_GetLineCountOfRanges(const QAddrRanges&) { return 0; }
QAddrRanges ELFAPI_GetLineRangesOfSrcLoc(const CSrcLoc&, const CAddrRange&) { return {}; }
QAddrRanges ELFAPI_GetDataRanges(const CAddrRange&) { return {}; }

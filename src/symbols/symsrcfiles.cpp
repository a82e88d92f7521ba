/*
 * Answers questions about the source files of the loaded program, keyed by file index: paths,
 * presence on disk, address ranges, functions, and counts of code bytes, instructions and lines.
 * The load fills the tables of files, ranges and functions; the queries here read them under the
 * model's lock and give an empty, zero, false or -1 answer while no model is ready. Costlier
 * results are computed on first request and kept per file. Before an entry is stored, a reset
 * function is registered with the model, so that cached answers can be dropped along with the
 * program they describe.
 */
#include "symbols/symsrcfiles.h"

#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/textutil.h"
#include "symbols/symanalysis.h"
#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Null until a disassembler is set; instruction counts not yet cached then come out as 0. Nothing
// here deletes it, so whoever sets it must keep it alive while it is registered.
ISymDisasm* g_disasm = nullptr;

const int TAG_INLINED_SUBROUTINE = 0x1D;

// Instruction and line counts are not cleared here: they depend on the code analysis and register
// SymModel_ResetAnalysisCaches instead.
void ResetSrcFileCaches()
{
    // The lock is recursive (ELFAPI_Init holds it while calling ELFAPI_Deinit), so a reset during
    // a release can take it again.
    QMutexLocker lock(&SymModelLock);
    LocatedFiles.clear();
    FileFound.clear();
    FileCodeSizes.clear();
    FileFuncRanges.clear();
    FileCodeRanges.clear();
}

void RegisterReset() { SymModel_AddCacheReset(&ResetSrcFileCaches); }

// A registered file of a ready model: the common guard of the per-file queries.
bool IsKnownFile(U32 fileIndex) { return SymModel_IsReady() && FilePathByIndex.contains(fileIndex); }

} // namespace

// Index of the located path to the index of the registered file it stands for.
QHash<U32, U32> LocatedFiles;
// Holds negative answers too, so a missing file is not looked up on disk at every query.
QHash<U32, bool> FileFound;
QHash<U32, U32> FileCodeSizes;
QHash<U32, QAddrRanges> FileFuncRanges;
// Code of the file outside its own functions, not all of its code.
QHash<U32, QAddrRanges> FileCodeRanges;

void SymModel_SetDisasm(ISymDisasm* disasm) { g_disasm = disasm; }
ISymDisasm* SymModel_GetDisasm() { return g_disasm; }

// ---------------------------------------------------------------------------------------- paths and indices

QString ELFAPI_GetSrcFilePath(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return QString();
    return FilePathByIndex.value(fileIndex);
}

// Gives the stored paths, the same values as ELFAPI_GetSrcFilePath, not bare file names.
QStringList ELFAPI_GetSrcFileNames()
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    return FilePathByIndex.values();
}

QList<U32> ELFAPI_GetSrcFileIndices()
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    return FilePathByIndex.keys();
}

// Tries the exact path first, then a path the file was located at, and last the bare file name, so
// a path from another directory can still match.
int ELFAPI_GetSrcFileIndex(const QString& path)
{
    CSymQueryLock lock;
    if (path.isEmpty() || !SymModel_IsReady())
        return -1;
    const U32 index = _ELFAPI_FileIndexOfString(path);
    if (FilePathByIndex.contains(index))
        return int(index);
    const auto located = LocatedFiles.constFind(index);
    if (located != LocatedFiles.constEnd())
        return int(located.value());
    return int(_ELFAPI_FindFileIndexByName(FileUtil::GetFileName(path)));
}

bool ELFAPI_IsSrcFileFound(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return false;
    const auto it = FileFound.constFind(fileIndex);
    if (it != FileFound.constEnd())
        return it.value();
    const bool found = FileUtil::IsExistingFile(FilePathByIndex.value(fileIndex));
    RegisterReset();
    FileFound.insert(fileIndex, found);
    return found;
}

void ELFAPI_SetSrcFileLocation(const QString& path, const QString& locatedPath)
{
    CSymQueryLock lock;
    if (path.isEmpty() || locatedPath.isEmpty() || !SymModel_IsReady())
        return;
    const U32 index = _ELFAPI_FileIndexOfString(path);
    // A file already found keeps its place, so a second location for the same file is ignored
    // until the caches are reset.
    if (!FilePathByIndex.contains(index) || ELFAPI_IsSrcFileFound(index))
        return;
    RegisterReset();
    // If the registered file has index 5 and the located path index 9, this stores 9 -> 5, and
    // ELFAPI_GetSrcFileIndex then answers 5 for the located path.
    LocatedFiles.insert(_ELFAPI_FileIndexOfString(locatedPath), index);
    // Replaces the false that the check above has just cached.
    FileFound.insert(index, true);
}

// ---------------------------------------------------------------------------------------- ranges and functions

CAddrRange ELFAPI_GetSrcFileAddrRange(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return CAddrRange();
    if (FileRange.isEmpty())
        _ELFAPI_InitFileAddrRanges();
    return FileRange.value(fileIndex);
}

QAddrRanges ELFAPI_GetSrcFileAddrRanges(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return {};
    if (FileRanges.isEmpty())
        _ELFAPI_InitFileAddrRanges();
    return FileRanges.value(fileIndex);
}

QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsOfSrcFile(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    return FuncsByFile.values(fileIndex); // most recently recorded first
}

QAddrRanges ELFAPI_GetSrcFileFuncRanges(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return {};
    const auto it = FileFuncRanges.constFind(fileIndex);
    if (it != FileFuncRanges.constEnd())
        return it.value();
    QAddrRanges ranges;
    for (ELF_SYM_HANDLE func : FuncsByFile.values(fileIndex)) {
        // An inline expansion is part of the function it was expanded into, not a function range
        // of its own.
        if (ELFAPI_GetSymTag(func) == TAG_INLINED_SUBROUTINE)
            continue;
        const CAddrRange r = ELFAPI_GetAddrRange(func);
        if (r.Addr != 0 && r.NumBytes != 0)
            ranges << r;
    }
    // The functions come in recording order, so the ranges are put in address order here;
    // overlapping ones are not merged.
    std::sort(ranges.begin(), ranges.end(), [](const CAddrRange& a, const CAddrRange& b) { return a.Addr < b.Addr; });
    RegisterReset();
    FileFuncRanges.insert(fileIndex, ranges);
    return ranges;
}

QAddrRanges ELFAPI_GetSrcFileCodeRanges(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return {};
    const auto it = FileCodeRanges.constFind(fileIndex);
    if (it != FileCodeRanges.constEnd())
        return it.value();
    // With a file range of 0x80 bytes at 0x100 and a function of 0x40 bytes at 0x100, 0x40 bytes
    // at 0x140 remain.
    QAddrRanges ranges =
        TextUtil::SubtractRanges(ELFAPI_GetSrcFileAddrRanges(fileIndex), ELFAPI_GetSrcFileFuncRanges(fileIndex));
    // The subtraction may leave an empty range where a file range and a function start together.
    ranges.removeIf([](const CAddrRange& r) { return r.NumBytes == 0; });
    RegisterReset();
    FileCodeRanges.insert(fileIndex, ranges);
    return ranges;
}

// ---------------------------------------------------------------------------------------- counters

U32 ELFAPI_GetSrcFileCodeSize(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return 0;
    const auto it = FileCodeSizes.constFind(fileIndex);
    if (it != FileCodeSizes.constEnd())
        return it.value();
    const U64 sum = _ELFAPI_SumFileRangeBytes(fileIndex);
    // Saturates instead of wrapping: a sum of 0x100000010 would otherwise be reported as 0x10.
    const U32 size = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : U32(sum);
    RegisterReset();
    FileCodeSizes.insert(fileIndex, size);
    return size;
}

U32 ELFAPI_GetSrcFileInstCount(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return 0;
    // Looked up before the thread check, so other threads still get a count that is already
    // cached.
    const auto it = FileInstCounts.constFind(fileIndex);
    if (it != FileInstCounts.constEnd())
        return it.value();
    // Only the GUI thread may drive the disassembler; elsewhere a miss stays a miss.
    if (!HOST_IsGuiThread() || !g_disasm)
        return 0;
    U32* pairs = nullptr;
    const int numPairs = TextUtil::RangesToArray(ELFAPI_GetSrcFileAddrRanges(fileIndex), &pairs);
    if (!pairs)
        return 0; // out of memory: nothing counted, nothing cached
    const U32 count = g_disasm->GetInstCountOfRanges(numPairs, pairs);
    // The array belongs to this function and is released before the early return below, so both
    // paths free it. A file without ranges has numPairs 0, and its zero count is cached.
    std::free(pairs);
    // A file with code and no instructions was counted before the program's code was analysed: not kept,
    // so that the next request counts again.
    if (count == 0 && numPairs > 0)
        return 0;
    SymModel_AddCacheReset(&SymModel_ResetAnalysisCaches);
    FileInstCounts.insert(fileIndex, count);
    return count;
}

U32 ELFAPI_GetSrcFileLineCount(U32 fileIndex)
{
    CSymQueryLock lock;
    if (!IsKnownFile(fileIndex))
        return 0;
    const CAnalysisKey key = SymModel_FileAnalysisKey(fileIndex);
    const auto it = AnalysisCounts.constFind(key);
    if (it != AnalysisCounts.constEnd())
        return it.value();
    const U32 count = ELFAPI_GetLineCountOfRanges(ELFAPI_GetSrcFileAddrRanges(fileIndex));
    // Without a core support plugin the line analysis gives nothing; that is not the file's count.
    if (SymModel_IsCoreInitialized()) {
        // Only the caching depends on the core; the count is returned either way.
        SymModel_AddCacheReset(&SymModel_ResetAnalysisCaches);
        AnalysisCounts.insert(key, count);
    }
    return count;
}

#pragma once
// Source file queries: paths and indices of the program's source files, whether they exist on disk (or
// were located elsewhere), their address ranges and functions, and their code size, instruction count
// and number of lines with code. Every query takes SymModelLock and caches what it computes.
#include "symbols/symstate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The disassembler's instruction count, as the symbol layer sees it. The disassembly registers an adapter
// at start-up; without one, instruction counts are 0 (and not cached).
class ISymDisasm
{
public:
    virtual ~ISymDisasm() = default;
    // Number of instructions in the ranges given as numPairs {start, end} address pairs. Called on the GUI
    // thread only.
    virtual U32 GetInstCountOfRanges(int numPairs, const U32* pairs) = 0;
};

// Registration (null unregisters). The registered object must outlive its use.
void SymModel_SetDisasm(ISymDisasm* disasm);
ISymDisasm* SymModel_GetDisasm();

// Per-file state of these queries (emptied when the program file is closed).
extern QHash<U32, U32> LocatedFiles;           // file index of a located path -> index of the file it stands for
extern QHash<U32, bool> FileFound;             // file index -> exists on disk (or was located)
extern QHash<U32, U32> FileCodeSizes;          // file index -> bytes of code
extern QHash<U32, QAddrRanges> FileFuncRanges; // file index -> sorted function ranges
extern QHash<U32, QAddrRanges> FileCodeRanges; // file index -> file ranges outside every function range

// ---- paths and indices ----
QString ELFAPI_GetSrcFilePath(U32 fileIndex);
QStringList ELFAPI_GetSrcFileNames();
QList<U32> ELFAPI_GetSrcFileIndices();
// -1 for an empty path or one the model does not know (also by file name or located path).
int ELFAPI_GetSrcFileIndex(const QString& path);
bool ELFAPI_IsSrcFileFound(U32 fileIndex);
// Records that the missing source file path was found at locatedPath.
void ELFAPI_SetSrcFileLocation(const QString& path, const QString& locatedPath);

// ---- address ranges and functions ----
CAddrRange ELFAPI_GetSrcFileAddrRange(U32 fileIndex);
QAddrRanges ELFAPI_GetSrcFileAddrRanges(U32 fileIndex);
QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsOfSrcFile(U32 fileIndex);
QAddrRanges ELFAPI_GetSrcFileFuncRanges(U32 fileIndex);
QAddrRanges ELFAPI_GetSrcFileCodeRanges(U32 fileIndex);

// ---- counters ----
U32 ELFAPI_GetSrcFileCodeSize(U32 fileIndex);
// Counted on the GUI thread only; elsewhere a miss gives 0 and caches nothing.
U32 ELFAPI_GetSrcFileInstCount(U32 fileIndex);
U32 ELFAPI_GetSrcFileLineCount(U32 fileIndex);

#include "symbols/symsrcfiles.h"

namespace {
ISymDisasm* g_disasm = nullptr;
}

QHash<U32, U32> LocatedFiles;
QHash<U32, bool> FileFound;
QHash<U32, U32> FileCodeSizes;
QHash<U32, QAddrRanges> FileFuncRanges;
QHash<U32, QAddrRanges> FileCodeRanges;

void SymModel_SetDisasm(ISymDisasm* disasm) { g_disasm = disasm; }
ISymDisasm* SymModel_GetDisasm() { return g_disasm; }

QString ELFAPI_GetSrcFilePath(U32) { return {}; }
QStringList ELFAPI_GetSrcFileNames() { return {}; }
QList<U32> ELFAPI_GetSrcFileIndices() { return {}; }
int ELFAPI_GetSrcFileIndex(const QString&) { return -1; }
bool ELFAPI_IsSrcFileFound(U32) { return false; }
void ELFAPI_SetSrcFileLocation(const QString&, const QString&) {}

CAddrRange ELFAPI_GetSrcFileAddrRange(U32) { return {}; }
QAddrRanges ELFAPI_GetSrcFileAddrRanges(U32) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsOfSrcFile(U32) { return {}; }
QAddrRanges ELFAPI_GetSrcFileFuncRanges(U32) { return {}; }
QAddrRanges ELFAPI_GetSrcFileCodeRanges(U32) { return {}; }

U32 ELFAPI_GetSrcFileCodeSize(U32) { return 0; }
U32 ELFAPI_GetSrcFileInstCount(U32) { return 0; }
U32 ELFAPI_GetSrcFileLineCount(U32) { return 0; }

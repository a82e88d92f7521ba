#include "symbols/symlines.h"

#include "symbols/symstate.h"

// Placeholders until the queries are filled in.
void _ELFAPI_InitFileAddrRanges() {}
I64 ELFAPI_GetSrcFileIndexOfAddr(U32) { return -1; }
QList<CSrcLoc> _ELFAPI_GetSrcLocsNearAddr(U32) { return {}; }
U64 _ELFAPI_SumFileRangeBytes(U32) { return 0; }
CSrcLoc _ELFAPI_GetDieSrcLoc(ELF_SYM_HANDLE, int) { return {}; }
CSrcLoc _ELFAPI_ComputeFuncSrcLoc(ELF_SYM_HANDLE) { return {}; }
CSrcLoc _ELFAPI_GetSymSrcLocInFunc(ELF_SYM_HANDLE) { return {}; }

#include "symbols/symsrclines.h"

#include "symbols/symstate.h"

bool SrcLocLess(const CSrcLoc& a, const CSrcLoc& b)
{
    if (a.Line != b.Line)
        return a.Line < b.Line;
    if (a.Column != b.Column)
        return a.Column < b.Column;
    return a.FileIndex < b.FileIndex;
}

QList<CSrcLoc> ELFAPI_GetSrcLocsByAddr(U32) { return {}; }
CSrcLoc ELFAPI_GetFirstSrcLocByAddr(U32) { return {}; }
CSrcLoc ELFAPI_GetLastSrcLocByAddr(U32) { return {}; }
CSrcLoc ELFAPI_GetCachedSrcLocByAddr(U32) { return {}; }
CSrcLoc ELFAPI_GetBaseSrcLocByAddr(U32) { return {}; }
bool ELFAPI_HasSrcLoc(U32) { return false; }
bool ELFAPI_RangeHasSrcLoc(const CAddrRange&) { return false; }
bool ELFAPI_IsSrcLineStart(U32) { return false; }
I64 ELFAPI_GetPrevLineTableAddr(U32) { return -1; }
I64 ELFAPI_GetNextLineTableAddr(U32) { return -1; }
int ELFAPI_FindNextLineChangeAddr(U32, U32*) { return -1; }
bool ELFAPI_HasSrcLocCode(const CSrcLoc&) { return false; }
QList<U32> ELFAPI_GetAddrsOfSrcLoc(const CSrcLoc&) { return {}; }
I64 ELFAPI_GetAddrBySrcLoc(const CSrcLoc&) { return -1; }
QList<U32> ELFAPI_GetBlockAddrs(const CSrcLoc&, I64) { return {}; }
QList<U32> ELFAPI_GetFirstBlockAddrs(const CSrcLoc&) { return {}; }
QList<U32> ELFAPI_GetInstAddrsOfSrcLoc(const CSrcLoc&) { return {}; }
bool ELFAPI_HasOwnCode(const CSrcLoc&) { return false; }
CSrcLoc ELFAPI_GetNextCodeSrcLoc(const CSrcLoc&) { return {}; }
CSrcLoc ELFAPI_GetPrevCodeSrcLoc(const CSrcLoc&) { return {}; }
CSrcLoc ELFAPI_GetDeclSrcLoc(ELF_SYM_HANDLE) { return {}; }
CSrcLoc ELFAPI_GetFuncSrcLoc(ELF_SYM_HANDLE) { return {}; }
CSrcLoc ELFAPI_GetCallSiteSrcLoc(ELF_SYM_HANDLE) { return {}; }
CSrcLoc ELFAPI_GetSymFileLine(ELF_SYM_HANDLE) { return {}; }
QString ELFAPI_GetSymSrcLocText(ELF_SYM_HANDLE) { return {}; }
void ELFAPI_GetFuncSrcSpan(ELF_SYM_HANDLE, CSrcLoc& first, CSrcLoc& last)
{
    first = CSrcLoc();
    last = CSrcLoc();
}

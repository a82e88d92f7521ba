#include "symbols/symsearch.h"

#include "symbols/symstate.h"

QList<ELF_SYM_HANDLE> FuncsWithoutFile;

QList<ELF_SYM_HANDLE> ELFAPI_GetFuncs() { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsWithoutSrc() { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetInlineExpansions(ELF_SYM_HANDLE) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetGlobalVars() { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetLocalVars(bool) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_FilterSymsByTag(const QList<ELF_SYM_HANDLE>&, int, const int*) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_FilterByScopeName(const QList<ELF_SYM_HANDLE>& list, ELF_SYM_HANDLE) { return list; }
QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByName(const QString&, bool, bool, bool, bool, bool) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByAddr(U32, bool, bool, bool) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetSymsBySrcLoc(const CSrcLoc&) { return {}; }
ELF_SYM_HANDLE ELFAPI_GetFuncByAddr(U32, bool) { return 0; }
ELF_SYM_HANDLE ELFAPI_GetElfSymByAddr(U32) { return 0; }
void ELFAPI_SetLocalScope(U32) {}

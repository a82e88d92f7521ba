// Symbol indexes, scopes and qualified names (interfaces first; bodies follow).
#include "symbols/symindex.h"

void _ELFAPI_BuildNameIndex(const QList<ELF_SYM_HANDLE>&, QMultiHash<U32, ELF_SYM_HANDLE>&) {}
void _ELFAPI_BuildDeclLineIndex() {}
void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>&, QHash<U32, ELF_SYM_HANDLE>&) {}
void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>&, QMultiHash<U32, ELF_SYM_HANDLE>&) {}
QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByName(const QString&) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsByDeclLine(const CSrcLoc&) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_GetSymsByDeclLine(const CSrcLoc&) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindLocalSymsByName(const QString&) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindTypesByName(const QString&) { return {}; }
ELF_SYM_HANDLE _ELFAPI_FindLocalSymByAddr(U32) { return 0; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByAddr(U32) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByName(const QString&) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByAddr(U32) { return {}; }
void ELFAPI_OrderSymList(QList<ELF_SYM_HANDLE>&) {}
QString _ELFAPI_BuildScopePrefix(ELF_SYM_HANDLE) { return {}; }
QString _ELFAPI_GetScopePrefix(ELF_SYM_HANDLE) { return {}; }
bool _ELFAPI_DecorateSymName(QString&, ELF_SYM_HANDLE, int) { return false; }
QString _ELFAPI_MakeSymName(ELF_SYM_HANDLE) { return {}; }
ELF_SYM_HANDLE ELFAPI_GetEnclosingScope(ELF_SYM_HANDLE, int, const int*, QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE>*) { return 0; }
ELF_SYM_HANDLE ELFAPI_GetThisSym(ELF_SYM_HANDLE) { return 0; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsNearSrcLoc(const CSrcLoc&) { return {}; }
void SymIndex_ResetCaches() {}

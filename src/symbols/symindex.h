#pragma once
// Symbol indexes (by name, declaration line and address) built over the symbol lists on first use, the
// order of a found list, qualified names, enclosing scopes, "this", and the symbols near a source line.
//
// Every function here takes SymModelLock. While the model is not ready the finders answer empty lists
// and build nothing, so an index is never built over a half-loaded program.
#include "symbols/symstate.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>

// ---- builders ----
// hash(name) -> handle for each handle from the last to the first (0 and nameless handles skipped); a
// compile unit also under the hash of its file name.
void _ELFAPI_BuildNameIndex(const QList<ELF_SYM_HANDLE>& list, QMultiHash<U32, ELF_SYM_HANDLE>& index);
// (declaration file index << 32 | declaration line) -> handle over AllSymList.
void _ELFAPI_BuildDeclLineIndex();
// address -> handle for each handle from the last to the first with an address; the first handle of the
// list at an address wins.
void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, QHash<U32, ELF_SYM_HANDLE>& index);
void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, QMultiHash<U32, ELF_SYM_HANDLE>& index);
void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, CFlatMultiMap<U32, ELF_SYM_HANDLE>& index);

// ---- finders (each builds its index when the index is empty and its list is not) ----
QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByName(const QString& name);
QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsByDeclLine(const CSrcLoc& loc);
QList<ELF_SYM_HANDLE> _ELFAPI_GetSymsByDeclLine(const CSrcLoc& loc);
// Asked for exactly "this": the object pointer entry of LocalScopeFunc alone when there is one.
QList<ELF_SYM_HANDLE> _ELFAPI_FindLocalSymsByName(const QString& name);
QList<ELF_SYM_HANDLE> _ELFAPI_FindTypesByName(const QString& name);
ELF_SYM_HANDLE _ELFAPI_FindLocalSymByAddr(U32 addr);
QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByAddr(U32 addr);
QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByName(const QString& name);
QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByAddr(U32 addr);

// ---- order, names, scopes ----
// Inline expansions first (in reverse order of appearance), then the other debug-information handles,
// then the ELF-symbol handles; nothing is removed.
void ELFAPI_OrderSymList(QList<ELF_SYM_HANDLE>& list);
QString _ELFAPI_BuildScopePrefix(ELF_SYM_HANDLE handle);
// Cached in ScopePrefixes; empty for 0.
QString _ELFAPI_GetScopePrefix(ELF_SYM_HANDLE handle);
// Mode 1 always, mode 2 when the name is shared; true when the name was decorated.
bool _ELFAPI_DecorateSymName(QString& name, ELF_SYM_HANDLE handle, int mode);
// The undecorated display name (a compiler pseudo file name of a compile unit replaced by its source).
QString _ELFAPI_MakeSymName(ELF_SYM_HANDLE handle);

// Innermost enclosing scope whose kind is one of the tags; cached per handle in the given cache (may be
// null: no caching). The caller holds SymModelLock.
ELF_SYM_HANDLE ELFAPI_GetEnclosingScope(ELF_SYM_HANDLE handle, int numTags, const int* tags,
                                        QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE>* cache);
// The "this" parameter of the function (0: of the current local scope); 0 when none.
ELF_SYM_HANDLE ELFAPI_GetThisSym(ELF_SYM_HANDLE func = 0);
// Symbols declared just above a source line, or the function there, followed by its scopes.
QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsNearSrcLoc(const CSrcLoc& loc);

// Empties the indexes and scope caches of this file (registered with the model's release).
void SymIndex_ResetCaches();

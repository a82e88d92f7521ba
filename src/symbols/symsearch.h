#pragma once
// Symbol lists, searches and the local scope. Every operation takes SymModelLock and answers 0 or an
// empty list while no file is completely loaded. Lists are returned as copies.
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QList>
#include <QPair>
#include <QString>

// Functions of FuncList outside every source file's span; built on first use. The functions-list load
// step empties it (under SymModelLock) so that it is rebuilt over the new list.
extern QList<ELF_SYM_HANDLE> FuncsWithoutFile;

// ---- lists ----
QList<ELF_SYM_HANDLE> ELFAPI_GetFuncs();
QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsWithoutSrc();
QList<ELF_SYM_HANDLE> ELFAPI_GetInlineExpansions(ELF_SYM_HANDLE func); // most recently recorded first
QList<ELF_SYM_HANDLE> ELFAPI_GetGlobalVars();
// all: the whole local list; else only the locals that have an address.
QList<ELF_SYM_HANDLE> ELFAPI_GetLocalVars(bool all);

// ---- filtering ----
// Grouped by code in array order; n == 0: the list unchanged; n < 0: empty.
QList<ELF_SYM_HANDLE> ELFAPI_FilterSymsByTag(const QList<ELF_SYM_HANDLE>& list, int n, const int* tags);
// Handles one of whose enclosing scopes has the display name of scope; scope 0: the list unchanged.
QList<ELF_SYM_HANDLE> ELFAPI_FilterByScopeName(const QList<ELF_SYM_HANDLE>& list, ELF_SYM_HANDLE scope);

// ---- searches ----
QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByName(const QString& name, bool all, bool locals, bool types, bool elf,
                                            bool order);
QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByAddr(U32 addr, bool all, bool locals, bool elf);
QList<ELF_SYM_HANDLE> ELFAPI_GetSymsBySrcLoc(const CSrcLoc& loc);
// The innermost inline expansion at addr (unless outerOnly), else the outermost subprogram, else the first
// function there (an ELF function symbol), 0 when none.
ELF_SYM_HANDLE ELFAPI_GetFuncByAddr(U32 addr, bool outerOnly);
ELF_SYM_HANDLE ELFAPI_GetElfSymByAddr(U32 addr);
// Whether a function is one the compiler made (a static initialisation, a lambda's body thunk): a subprogram
// of the debug information marked artificial (also through its abstract origin), or a function known by its
// ELF symbol alone whose code is one.
bool ELFAPI_IsCompilerMade(ELF_SYM_HANDLE func);
// The function the compiler made whose code holds addr, or with atStart only one whose code starts there; 0
// when none.
ELF_SYM_HANDLE ELFAPI_GetCompilerMadeFunc(U32 addr, bool atStart);

// The enumerators of that name, each with the enumeration that declares it, in the order of the type list.
QList<QPair<ELF_SYM_HANDLE, ELF_SYM_HANDLE>> ELFAPI_FindEnumerators(const QString& name);
// Whether plain char is signed in the program: the encoding of the "char" its debug information describes;
// without one, the ABI's (unsigned on ARM).
bool ELFAPI_IsCharSigned();

// ---- local scope ----
// The locals of the function at addr: func (a function or inline expansion there; the callers of an inline
// frame share its PC), else the innermost one there.
void ELFAPI_SetLocalScope(U32 addr, ELF_SYM_HANDLE func = 0);

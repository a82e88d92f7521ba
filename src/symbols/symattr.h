#pragma once
// Attribute queries on one symbol handle: kind, name, size, type, accessibility, scopes, macros. These are
// the most frequently asked questions of the whole program, so the cheap ones keep per-handle caches.
//
// Every query takes SymModelLock. While the ELF layer cannot answer (nothing loaded, a file opening or
// closing) a query answers its neutral value: 0xFFFF for a kind, 0, false, an empty text or list. Values
// are cached only once the model is ready, so a neutral answer given before or during a load is never
// served afterwards. During ELFAPI_Init's own steps the queries compute their answers from the ELF layer
// without caching them.
#include "symbols/elf.h"

#include <QList>
#include <QString>
#include <QStringList>

// Kind code: the DWARF tag of a DIE handle, the ELF symbol type of an ELF-symbol handle; 0xFFFF for none.
int ELFAPI_GetSymTag(ELF_SYM_HANDLE handle);
// True for a non-zero handle of the ELF layer's valid form whose kind bits (32-34) are 2.
bool ELFAPI_IsElfSymHandle(ELF_SYM_HANDLE handle);
// Subprograms and inline expansions; ELF symbols of type 2 or 13.
bool ELFAPI_IsFunc(ELF_SYM_HANDLE handle);
// Kind code 0x05, 0x0D, 0x1A, 0x1F, 0x22 or 0x34 (an ELF object symbol is not one).
bool ELFAPI_IsDataSym(ELF_SYM_HANDLE handle);

// Display name. decoration 0: undecorated; 1: qualifier text and "::" in front when there is one;
// 2: the same only when the name is shared by two or more symbols; any other value: undecorated.
QString ELFAPI_GetSymName(ELF_SYM_HANDLE handle, int decoration = 0);
// The qualifier text alone (the scope path that decoration puts in front of a name).
QString ELFAPI_GetSymNameEx(ELF_SYM_HANDLE handle);
// Names of the non-zero handles, in order: ELFAPI_GetSymName(h, 2), or the raw ELF layer name when empty.
QStringList ELFAPI_GetSymNames(const QList<ELF_SYM_HANDLE>& handles);

int ELFAPI_GetSymSize(ELF_SYM_HANDLE handle);
QString ELFAPI_GetTypeText(ELF_SYM_HANDLE handle);
bool ELFAPI_IsSignedType(ELF_SYM_HANDLE handle);
// All zero when the handle names no DIE.
ELF_ARRAY_INFO ELFAPI_GetArrayInfo(ELF_SYM_HANDLE handle);
// Texts of the base classes joined by ", ", in base-class order; empty when there are none.
QString ELFAPI_GetBaseClassNames(ELF_SYM_HANDLE handle);

// Accessibility code: 1 public, 2 protected, 3 private, 0 none.
int ELFAPI_GetSymAccess(ELF_SYM_HANDLE handle);
// "public", "protected", "private"; empty for any other code. Takes no lock.
QString ELFAPI_GetAccessText(int code);

// Enclosing scopes as the ELF layer lists them, innermost first, at most 64.
QList<ELF_SYM_HANDLE> ELFAPI_GetScopeChain(ELF_SYM_HANDLE handle);
// The scope chain reduced to subprograms, classes, structures, namespaces and compile units, grouped in
// that order, each group in chain order.
QList<ELF_SYM_HANDLE> ELFAPI_GetScopes(ELF_SYM_HANDLE handle);
// Innermost enclosing subprogram, or when there is none the innermost inline expansion; 0 when neither.
ELF_SYM_HANDLE ELFAPI_GetEnclosingFunc(ELF_SYM_HANDLE handle);
// True when the symbol lives inside a function (its location depends on the call frame).
bool ELFAPI_IsFrameBased(ELF_SYM_HANDLE handle);

// Value of a preprocessor macro of the program; empty when no macro has that name.
QString ELFAPI_GetMacroValue(const QString& name);

// Empties this file's per-handle caches (registered with the model's release).
void SymAttr_ResetCaches();

#pragma once
// The symbol lists: the kept ELF symbols with their address maps (load step 4) and the handle lists of
// the debug information's categories (load step 5). Callers hold SymModelLock.
#include "symbols/symstate.h"

// Load step 4: ElfSymList, ElfFuncSymList, ElfSymAddrs, ElfSymsByAddr, LowestFuncAddr, HighestFuncEnd.
void _ELFAPI_InitElfSymList();
// Load step 5: InlineFuncList, DwarfFuncList, GlobalVarList, NamespaceList, CompUnitList, TypeList.
void _ELFAPI_InitDwarfSymLists();
// Replaces the list by the parameters and local variables of a function (0 for a missing entry).
void _ELFAPI_GetFuncLocals(QList<ELF_SYM_HANDLE>& out, ELF_SYM_HANDLE func);

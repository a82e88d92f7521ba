#pragma once
// Functions, inline expansions, their address ranges, and the line mapping: the load steps that fill them
// (called by ELFAPI_Init under SymModelLock, in this order) and the queries over them.
#include "symbols/symstate.h"

// Load step 6: line mapping.
void SymModel_InitLineMapping();
// Load step 7: inline expansions.
void SymModel_InitInlineExpansions();
// Load step 8: functions list.
void SymModel_InitFuncList();
// Load step 9: function interval tree.
void SymModel_InitFuncTree();
// Load step 10: file function mapping.
void SymModel_InitFileFuncMap();
// Load step 11: file address ranges.
void SymModel_InitFileRanges();
// Load step 12: call frame information ranges.
void SymModel_InitCfiRanges();
// Empties the members these steps fill (the interval tree becomes an empty tree); called by ELFAPI_Deinit.
void SymModel_ReleaseFuncs();

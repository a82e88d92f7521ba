#include "symbols/symfuncs.h"

#include "symbols/symlines.h"

namespace {
CIntervalTree FuncTreeRoot;
} // namespace

std::vector<CInterval> FuncIntervals;
CIntervalTree* FuncTree = &FuncTreeRoot;

// Placeholders until the steps are filled in.
void SymModel_InitLineMapping() {}
void SymModel_InitInlineExpansions() {}
void SymModel_InitFuncList() {}
void SymModel_InitFuncTree() {}
void SymModel_InitFileFuncMap() {}
void SymModel_InitFileRanges() {}
void SymModel_InitCfiRanges() {}
void SymModel_ReleaseFuncs() {}

CAddrRange _ELFAPI_ComputeAddrRange(ELF_SYM_HANDLE) { return {}; }
CAddrRange ELFAPI_GetAddrRange(ELF_SYM_HANDLE) { return {}; }
QList<ELF_SYM_HANDLE> _ELFAPI_FindFuncsAtAddr(U32) { return {}; }
const char* ELFAPI_GetRegRuleName(U32) { return ""; }

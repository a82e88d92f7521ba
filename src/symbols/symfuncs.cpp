#include "symbols/symfuncs.h"

// Placeholders until the steps are filled in.
void SymModel_InitLineMapping() {}
void SymModel_InitInlineExpansions() {}
void SymModel_InitFuncList() {}
void SymModel_InitFuncTree() {}
void SymModel_InitFileFuncMap() {}
void SymModel_InitFileRanges() {}
void SymModel_InitCfiRanges() {}
void SymModel_ReleaseFuncs() {}

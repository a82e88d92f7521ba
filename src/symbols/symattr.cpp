// Attribute queries on one symbol handle (interfaces first; bodies follow).
#include "symbols/symattr.h"
#include "symbols/symstate.h"

int ELFAPI_GetSymTag(ELF_SYM_HANDLE) { return 0xFFFF; }
bool ELFAPI_IsElfSymHandle(ELF_SYM_HANDLE) { return false; }
bool ELFAPI_IsFunc(ELF_SYM_HANDLE) { return false; }
bool ELFAPI_IsDataSym(ELF_SYM_HANDLE) { return false; }
QString ELFAPI_GetSymName(ELF_SYM_HANDLE, int) { return {}; }
QString ELFAPI_GetSymNameEx(ELF_SYM_HANDLE) { return {}; }
QStringList ELFAPI_GetSymNames(const QList<ELF_SYM_HANDLE>&) { return {}; }
int ELFAPI_GetSymSize(ELF_SYM_HANDLE) { return 0; }
QString ELFAPI_GetTypeText(ELF_SYM_HANDLE) { return {}; }
bool ELFAPI_IsSignedType(ELF_SYM_HANDLE) { return false; }
ELF_ARRAY_INFO ELFAPI_GetArrayInfo(ELF_SYM_HANDLE) { return ELF_ARRAY_INFO{}; }
QString ELFAPI_GetBaseClassNames(ELF_SYM_HANDLE) { return {}; }
int ELFAPI_GetSymAccess(ELF_SYM_HANDLE) { return 0; }
QString ELFAPI_GetAccessText(int) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetScopeChain(ELF_SYM_HANDLE) { return {}; }
QList<ELF_SYM_HANDLE> ELFAPI_GetScopes(ELF_SYM_HANDLE) { return {}; }
ELF_SYM_HANDLE ELFAPI_GetEnclosingFunc(ELF_SYM_HANDLE) { return 0; }
bool ELFAPI_IsFrameBased(ELF_SYM_HANDLE) { return false; }
QString ELFAPI_GetMacroValue(const QString&) { return {}; }
void SymAttr_ResetCaches() {}

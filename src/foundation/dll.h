#pragma once
// Loading of shared libraries and resolution of their functions.
#include "foundation/types.h"

// Receives the loader's (and the allocator's) messages: text and MSG_FLAGS bits. The main window sets
// it to the program log's hook; while null, failures are silent.
typedef int (*DLL_ERROR_CALLBACK)(const char* text, int flags);
extern DLL_ERROR_CALLBACK DLL_OnError;

// Module handle, or null (reporting "Failed to load library at <path>" with flags 0x1A).
void* DLL_Load(const char* path);
// Address of an exported function, or null (reporting "DLL function <name>(...) not found !" with flags
// 0x1A, unless the module handle is missing).
void* DLL_GetProcAddress(void* module, const char* name);
// Releases a module handle of DLL_Load: 0 on success, -1 for a null handle or a failed release.
int DLL_Free(void* module);

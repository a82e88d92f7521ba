#pragma once
// Heap allocation that reports its failure.
#include "foundation/types.h"

// A block of size bytes, or null after reporting "Failed to allocate 0x%.8X bytes of memory!" on
// standard error and to the program log (through DLL_OnError, when set).
void* MEM_Alloc(U32 size);
// Releases a block from MEM_Alloc; null is ignored.
void MEM_Free(void* block);

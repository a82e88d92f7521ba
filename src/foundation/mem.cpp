#include "foundation/mem.h"

#include "foundation/dll.h"
#include "foundation/printf.h"

#include <cstdio>
#include <cstdlib>

void* MEM_Alloc(U32 size)
{
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        char text[64];
        PRINTF_SNPrintf(text, sizeof text, "Failed to allocate 0x%.8X bytes of memory!", size);
        std::fprintf(stderr, "Error: %s\n", text);
        std::fflush(stderr);
        // Error to the log file and the console window; standard error already has it.
        if (DLL_ERROR_CALLBACK hook = DLL_OnError)
            hook(text, 0x34);
    }
    return block;
}

void MEM_Free(void* block) { std::free(block); }

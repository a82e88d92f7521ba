/*
 * Wraps the dynamic loader so that a failed load or symbol lookup goes as text to one process-wide
 * hook, while the caller just gets null.
 */
#include "foundation/dll.h"

#include "foundation/printf.h"

#include <dlfcn.h>

DLL_ERROR_CALLBACK DLL_OnError = nullptr;

namespace {
constexpr int kLoaderMsgFlags = 0x1A; // warning, standard output and log file

void Report(const char* text)
{
    // Copied to a local first, so the pointer tested is the pointer called.
    if (DLL_ERROR_CALLBACK hook = DLL_OnError)
        hook(text, kLoaderMsgFlags);
}
} // namespace

void* DLL_Load(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        Report(PRINTF_Static("Failed to load library at %s", path));
    return module;
}

void* DLL_GetProcAddress(void* module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    void* address = dlsym(module, name);
    if (address == nullptr) {
        char text[512];
        PRINTF_SNPrintf(text, sizeof text, "DLL function %s(...) not found !", name);
        Report(text);
    }
    return address;
}

int DLL_Free(void* module) { return module && dlclose(module) == 0 ? 0 : -1; }

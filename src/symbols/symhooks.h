#pragma once
// What the symbol model needs of the core module, which lives in a higher layer: the device layer
// registers an implementation at start-up (SymModelCore_Install); tests register a double. Without one
// no plugin counts as initialised, no image is stored and attaching always succeeds.
#include "foundation/types.h"
#include "symbols/datafile.h"

#include <vector>

struct ELF_CTX;

class ISymCoreHooks
{
public:
    virtual ~ISymCoreHooks() = default;
    // A target core support plugin is initialised.
    virtual bool IsPluginInitialized() = 0;
    // Drops the program image that the core module holds.
    virtual void ClearProgramImage() = 0;
    // Hands the program image to the core module, which copies the bytes; count -1 (or null blocks)
    // reports that the block array could not be made. 0 on success, -1 otherwise.
    virtual int SetProgramImage(int count, const VFile::IMAGE_RECORD* blocks) = 0;
    // Attaches an opened program file (its code and data markers); 0, or -1 when the file is refused.
    virtual int AttachProgram(ELF_CTX* ctx) = 0;
    // The image blocks the core module stores; the bytes stay valid until the next set or clear.
    virtual std::vector<VFile::IMAGE_RECORD> GetProgramImage() = 0;
};

// Registers the core module's implementation (null: none). Not owned.
void SymModel_SetCoreHooks(ISymCoreHooks* hooks);
ISymCoreHooks* SymModel_GetCoreHooks();

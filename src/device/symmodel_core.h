#pragma once
// The core module's side of the symbol model: the program file as the core module reads it, the symbol
// layer's settings that follow the core, and the symbol model's hooks for the program image and the
// attachment of a loaded file. Installed once at start-up.
#include "device/coremodule.h"

struct ELF_CTX;

// Registers the symbol model's core hooks and the core module's symbol layer; idempotent.
void SymModelCore_Install();
// Removes both registrations (tests).
void SymModelCore_Uninstall();

// The core module's view of an opened program file. Answers nothing once the file is no longer the
// symbol model's loaded program.
class CSymModelCoreProgram : public ICoreProgram
{
public:
    void Bind(ELF_CTX* ctx) { m_Ctx = ctx; }
    ELF_CTX* Bound() const { return m_Ctx; }

    U32 NumSyms() override;
    bool GetSym(U32 index, CORE_PROG_SYM* sym) override;
    U32 NumSections() override;
    bool GetSection(U32 index, CORE_PROG_SECTION* section) override;
    U32 NumSegments() override;
    bool GetSegment(U32 index, CORE_PROG_SEGMENT* segment) override;
    U64 SymExtentEnd() override;
    const U8* Header() override;
    const U8* GetImageDataRelocated(U64 addr, U32 size) override;
    I64 FindFuncSymIndexByAddr(U64 addr) override;
    I64 FindSymAtAddr(U64 addr, bool sameAddress, int type) override;
    I64 GetRelocSymAtAddr(U64 addr) override;
    bool HasRelocations() override;
    U64 UnrelocateAddr(U64 addr) override;

private:
    ELF_CTX* Live();
    ELF_CTX* m_Ctx = nullptr;
};

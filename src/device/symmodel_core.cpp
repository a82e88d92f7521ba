#include "device/symmodel_core.h"

#include "symbols/symanalysis.h"
#include "symbols/symhooks.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QMutex>

#include <memory>
#include <vector>

namespace {

bool _Fits32(U64 addr) { return addr <= 0xFFFFFFFFull; }

// The program adapter the core module holds while a file is attached.
CSymModelCoreProgram& Program()
{
    static CSymModelCoreProgram program;
    return program;
}

class CCoreSymbols : public ICoreSymbols
{
public:
    ICoreProgram* GetOpenProgram() override
    {
        // Asked by the core module's initialisation, which may run on the device thread while the GUI
        // thread holds the symbol model's lock and waits for that thread: read the ELF layer's state as
        // its own queries do, without the lock.
        ELF_CTX* ctx = ELF_GetLoadedContext();
        if (!ctx)
            return nullptr;
        Program().Bind(ctx);
        return &Program();
    }
    void SetInstAlign(U32 align) override { ELF_InstAlign = align ? align : 1; }
    void SetStackPointerReg(U32 reg) override { ELF_SpRegister = I32(reg); }
};

class CCoreHooks : public ISymCoreHooks
{
public:
    bool IsPluginInitialized() override { return Core::IsInitialized(); }

    void ClearProgramImage() override
    {
        Core::ClearProgramImage();
        QMutexLocker lock(&m_Mutex);
        m_Blocks.clear();
    }

    int SetProgramImage(int count, const VFile::IMAGE_RECORD* blocks) override
    {
        std::vector<CORE_IMAGE_BLOCK_IN> in;
        if (count > 0 && blocks) {
            in.reserve(size_t(count));
            for (int i = 0; i < count; ++i)
                in.push_back({blocks[i].LoadAddr, blocks[i].RunAddr, blocks[i].NumBytes, blocks[i].pData});
        }
        const int result = Core::SetProgramImage(U32(in.size()), in.empty() ? nullptr : in.data());
        // The core module keeps its copies to itself; the symbol model's ProgramData refers to this
        // mirror of what the core module stored.
        QMutexLocker lock(&m_Mutex);
        m_Blocks.clear();
        if (result != 0)
            return result;
        for (const CORE_IMAGE_BLOCK_IN& b : in) {
            if (b.Size == 0 || !b.Data)
                continue;
            BLOCK copy{VFile::IMAGE_RECORD{U32(b.LoadAddr), U32(b.RunAddr), b.Size, nullptr},
                       std::unique_ptr<U8[]>(new (std::nothrow) U8[b.Size])};
            if (!copy.Bytes)
                continue;
            memcpy(copy.Bytes.get(), b.Data, b.Size);
            copy.Record.pData = copy.Bytes.get();
            m_Blocks.push_back(std::move(copy));
        }
        return 0;
    }

    int AttachProgram(ELF_CTX* ctx) override
    {
        if (!ctx)
            return Core::AttachProgram(nullptr);
        Program().Bind(ctx);
        return Core::AttachProgram(&Program());
    }

    std::vector<VFile::IMAGE_RECORD> GetProgramImage() override
    {
        QMutexLocker lock(&m_Mutex);
        std::vector<VFile::IMAGE_RECORD> records;
        for (const BLOCK& b : m_Blocks)
            records.push_back(b.Record);
        return records;
    }

private:
    struct BLOCK
    {
        VFile::IMAGE_RECORD Record;
        std::unique_ptr<U8[]> Bytes;
    };
    QMutex m_Mutex;
    std::vector<BLOCK> m_Blocks;
};

CCoreSymbols& Symbols()
{
    static CCoreSymbols symbols;
    return symbols;
}

// What the code analysis and the line queries ask of the core: its alignment, instruction starts and data
// markers. The core module takes its own lock; it never waits for the symbol model's.
class CCoreInstructions : public ISymCoreAnalysis, public ISymCoreInstructions
{
public:
    bool IsCoreInitialized() override { return Core::IsInitialized(); }
    U32 GetInstAlign() override
    {
        const U32 align = Core::IsInitialized() ? Core::GetStaticInfo().InstAlign : 0;
        return align ? align : 2;
    }
    bool IsDataMarkerAt(U32 addr) override
    {
        const I32 pos = Core::FindCodeMarker(addr);
        U8 kind = 0;
        return pos >= 0 && Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr) && kind == CORE_MARKER_DATA;
    }
    bool IsInstAddr(U32 addr) override { return Core::IsInstAddr(addr); }
    U32 GetMaxInstLen() override
    {
        const U32 len = Core::IsInitialized() ? Core::GetStaticInfo().MaxInstLen : 0;
        return len ? len : 4;
    }
};

CCoreInstructions& Instructions()
{
    static CCoreInstructions instructions;
    return instructions;
}

CCoreHooks& Hooks()
{
    static CCoreHooks hooks;
    return hooks;
}

} // namespace

void SymModelCore_Install()
{
    SymModel_SetCoreHooks(&Hooks());
    SymModel_SetCoreAnalysis(&Instructions());
    SymModel_SetCoreInstructions(&Instructions());
    Core::SetSymbols(&Symbols());
}

void SymModelCore_Uninstall()
{
    SymModel_SetCoreHooks(nullptr);
    SymModel_SetCoreAnalysis(nullptr);
    SymModel_SetCoreInstructions(nullptr);
    Core::SetSymbols(nullptr);
}

ELF_CTX* CSymModelCoreProgram::Live()
{
    // Only the open program file answers: a closed context is never read again. No symbol model lock:
    // the device thread asks this while the GUI thread may hold that lock and wait for the device thread.
    ELF_CTX* ctx = m_Ctx;
    return ctx && ctx == ELF_GetLoadedContext() ? ctx : nullptr;
}

U32 CSymModelCoreProgram::NumSyms()
{
    ELF_CTX* ctx = Live();
    return ctx ? ctx->NumSyms : 0;
}

bool CSymModelCoreProgram::GetSym(U32 index, CORE_PROG_SYM* sym)
{
    ELF_CTX* ctx = Live();
    if (!ctx || !sym || index >= ctx->NumSyms)
        return false;
    const ELF32_SYM& s = ctx->Syms[index];
    const ELF_SYM_HANDLE h = ELF_MakeElfSymHandle(ctx, index);
    const char* name = ELF_GetSymName(h);
    sym->Name = name ? name : "";
    sym->Value = ELF_GetElfSymValueRelocated(h);
    sym->Size = s.st_size;
    sym->Type = U8(s.st_info & 0xF);
    sym->Bind = U8(s.st_info >> 4);
    sym->Shndx = s.st_shndx;
    return true;
}

U32 CSymModelCoreProgram::NumSections()
{
    ELF_CTX* ctx = Live();
    return ctx ? U32(std::max(0, ELF_GetNumSections(ctx))) : 0;
}

bool CSymModelCoreProgram::GetSection(U32 index, CORE_PROG_SECTION* section)
{
    ELF_CTX* ctx = Live();
    if (!ctx || !section || index >= U32(std::max(0, ELF_GetNumSections(ctx))))
        return false;
    const int n = int(index);
    const char* name = ELF_GetSectionName(ctx, n);
    section->Addr = ELF_GetSectionAddrRelocated(ctx, n);
    section->Size = ELF_GetSectionSize(ctx, n);
    section->Type = ELF_GetSectionType(ctx, n);
    section->Flags = ELF_GetSectionFlags(ctx, n);
    section->Name = name ? name : "";
    return true;
}

U32 CSymModelCoreProgram::NumSegments()
{
    ELF_CTX* ctx = Live();
    return ctx ? U32(std::max(0, ELF_GetNumSegments(ctx))) : 0;
}

bool CSymModelCoreProgram::GetSegment(U32 index, CORE_PROG_SEGMENT* segment)
{
    ELF_CTX* ctx = Live();
    if (!ctx || !segment || !ctx->Segments || index >= U32(std::max(0, ELF_GetNumSegments(ctx))))
        return false;
    segment->VAddr = ctx->Segments[index].p_vaddr;
    segment->FileData = ELF_GetSegmentData(ctx, int(index));
    segment->FileSize = segment->FileData ? ELF_GetSegmentFileSize(ctx, int(index)) : 0;
    return true;
}

U64 CSymModelCoreProgram::SymExtentEnd() { return Live() ? ELF_SymExtentEnd : 0; }

const U8* CSymModelCoreProgram::Header()
{
    // The file's own bytes: the plugin reads the identification and the machine from them.
    ELF_CTX* ctx = Live();
    return ctx && ctx->FileData && ctx->FileSize >= I32(sizeof(ELF32_EHDR)) ? ctx->FileData : nullptr;
}

const U8* CSymModelCoreProgram::GetImageDataRelocated(U64 addr, U32 size)
{
    if (!Live() || size == 0 || !_Fits32(addr) || !_Fits32(addr + size))
        return nullptr;
    return ELF_GetImageDataRelocated(U32(addr), U32(addr + size));
}

I64 CSymModelCoreProgram::FindFuncSymIndexByAddr(U64 addr)
{
    if (!Live() || !_Fits32(addr))
        return -1;
    return ELF_FindElfSymIndexByAddrRelocated(U32(addr));
}

I64 CSymModelCoreProgram::FindSymAtAddr(U64 addr, bool sameAddress, int type)
{
    ELF_CTX* ctx = Live();
    if (!ctx || !_Fits32(addr))
        return -1;
    return ELF_FindElfSymAtAddr(ctx, ELF_UnrelocateAddr(U32(addr), 1, 0), sameAddress ? 1 : 0, type);
}

I64 CSymModelCoreProgram::GetRelocSymAtAddr(U64 addr)
{
    if (!Live() || !_Fits32(addr))
        return -1;
    return ELF_GetRelocSymAtAddr(U32(addr), nullptr, nullptr);
}

bool CSymModelCoreProgram::HasRelocations() { return Live() && ELF_NumSymRelocs > 0; }

U64 CSymModelCoreProgram::UnrelocateAddr(U64 addr)
{
    return _Fits32(addr) ? ELF_UnrelocateAddr(U32(addr), 1, 0) : addr;
}

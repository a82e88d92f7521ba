// Opening a program file, loading its debug information in full, and closing it again.
#include "foundation/bigmem.h"
#include "foundation/clock.h"
#include "foundation/fileutil.h"
#include "symbols/elf_internal.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_set>
#include <vector>

ELF_CTX* ELF_Contexts[2] = {nullptr, nullptr};
ELF_CTX* ELF_CurrentCtx = nullptr;
bool ELF_Busy = false;
bool ELF_Closing = false;

namespace {

const std::atomic<bool>* g_StopSwitch = nullptr;

bool _StopAsked() { return g_StopSwitch && g_StopSwitch->load(std::memory_order_relaxed); }

// What _LoadDebugInfo returns when it was stopped.
constexpr int LOAD_STOPPED = -2;

} // namespace

void ELF_SetStopSwitch(const std::atomic<bool>* stop) { g_StopSwitch = stop; }

ELF_CTX* ELF_GetLoadedContext()
{
    ELF_CTX* ctx = ELF_Contexts[0];
    return ctx && !ELF_Busy && !ELF_Closing && ctx->State == 1 ? ctx : nullptr;
}

namespace {

constexpr int kTagInlined = 0x1D, kTagSubprogram = 0x2E;

void _Infof(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void _Infof(const char* fmt, ...)
{
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    _ReportInfo(text);
}

bool _IsNamedTag(int tag)
{
    switch (tag) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
    case 0x0D:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x15:
    case 0x17:
    case 0x1D:
    case 0x1F:
    case 0x24:
    case 0x27:
    case 0x2E:
    case 0x34: return true;
    default: return false;
    }
}

void _InitLists(ELF_CTX* ctx)
{
    _ListInit(&ctx->InfoUnitStarts, 4, _CompareU32);
    _ListInit(&ctx->TypeUnitStarts, 4, _CompareU32);
    for (ARRAY_PTR* a : {&ctx->GlobalVars, &ctx->Namespaces, &ctx->NamespaceExts, &ctx->Types, &ctx->CompUnits,
                         &ctx->Funcs, &ctx->Inlines, &ctx->CodeOfArtificialFuncs, &ctx->SrcLinePaths, &ctx->Macros,
                         &ctx->MacroContexts, &ctx->MacinfoBlocks})
        _ListInit(a, 4, nullptr);
    ctx->SrcLines = {};
}

void _FreeLists(ELF_CTX* ctx)
{
    for (I64 i = 0; i < ctx->Macros.count; ++i)
        std::free(ctx->Macros.items[i]);
    for (I64 i = 0; i < ctx->SrcLinePaths.count; ++i)
        std::free(ctx->SrcLinePaths.items[i]);
    std::free(ctx->SrcLines.items);
    ctx->SrcLines = {};
    for (ARRAY_PTR* a :
         {&ctx->InfoUnitStarts, &ctx->TypeUnitStarts, &ctx->GlobalVars, &ctx->Namespaces, &ctx->NamespaceExts,
          &ctx->Types, &ctx->CompUnits, &ctx->Funcs, &ctx->Inlines, &ctx->CodeOfArtificialFuncs, &ctx->SrcLinePaths,
          &ctx->Macros, &ctx->MacroContexts, &ctx->MacinfoBlocks})
        _ListFree(a);
}

void* _U32Item(U32 v) { return reinterpret_cast<void*>(uintptr_t(v)); }

// Releases everything libdwarf handed out, then libdwarf itself.
void _ReleaseDwarf(ELF_CTX* ctx)
{
    _WalkForget();
    _FreeDieMap(ctx->DieMap);
    ctx->DieMap = nullptr;
    _KeyMapFree(ctx->DieHash);
    ctx->DieHash = nullptr;
    if (ctx->Dwarf) {
        for (I64 i = 0; i < ctx->MacroContexts.count; ++i)
            dwarf_dealloc_macro_context(static_cast<Dwarf_Macro_Context>(ctx->MacroContexts.items[i]));
        for (I64 i = 0; i < ctx->MacinfoBlocks.count; ++i)
            dwarf_dealloc(ctx->Dwarf, ctx->MacinfoBlocks.items[i], DW_DLA_STRING);
        if (ctx->CieList || ctx->FdeList)
            dwarf_fde_cie_list_dealloc(ctx->Dwarf, ctx->CieList, ctx->CieListCount, ctx->FdeList, ctx->FdeListCount);
        Dwarf_Error err = nullptr;
        if (dwarf_object_finish(ctx->Dwarf, &err) == DW_DLV_ERROR)
            dwarf_dealloc_error(nullptr, err);
        ctx->Dwarf = nullptr;
    }
    ctx->CieList = nullptr;
    ctx->FdeList = nullptr;
    ctx->CieListCount = ctx->FdeListCount = 0;
    ctx->FdeListState = 0;
    std::free(ctx->FdeRanges);
    ctx->FdeRanges = nullptr;
    ctx->NumCies = ctx->NumFdes = 0;
    std::free(ctx->ObjAccess);
    ctx->ObjAccess = nullptr;
    std::free(ctx->TypeUnits);
    ctx->TypeUnits = nullptr;
}

void _ReleaseCtx(ELF_CTX* ctx)
{
    if (ctx == ELF_Contexts[0]) {
        ELF_FreeImageBlocks();
        ELF_ClearSymbolRelocations();
    }
    ELF_Closing = true;
    if (ELF_CurrentCtx == ctx)
        ELF_CurrentCtx = nullptr;
    _ReleaseDwarf(ctx);
    _FreeElfTables(ctx);
    _FreeLists(ctx);
    for (ELF_CTX*& slot : ELF_Contexts)
        if (slot == ctx)
            slot = nullptr;
    std::free(ctx);
    ELF_FloorVar = nullptr;
    ELF_Closing = false;
}

ELF_CTX* _Fail(ELF_CTX* ctx, int code)
{
    if (code)
        _ReportError(code);
    if (ctx)
        _ReleaseCtx(ctx);
    ELF_Busy = false;
    return nullptr;
}

// One type unit or compilation unit: its first DIE is registered and walked.
struct UnitHeader
{
    Dwarf_Half version = 0;
    Dwarf_Sig8 signature{};
    Dwarf_Unsigned typeOffset = 0;
};

int _NextUnit(ELF_CTX* ctx, bool isInfo, UnitHeader* h)
{
    Dwarf_Unsigned length = 0, next = 0;
    Dwarf_Off abbrev = 0;
    Dwarf_Half addrSize = 0, lenSize = 0, extSize = 0, unitType = 0;
    int res = ELF_DW(dwarf_next_cu_header_d, ctx->Dwarf, isInfo, &length, &h->version, &abbrev, &addrSize, &lenSize,
                     &extSize, &h->signature, &h->typeOffset, &next, &unitType);
    return res;
}

Dwarf_Die _UnitDie(ELF_CTX* ctx, bool isInfo)
{
    Dwarf_Die die = nullptr;
    if (ELF_DW(dwarf_siblingof_b, ctx->Dwarf, nullptr, isInfo, &die) != DW_DLV_OK)
        return nullptr;
    return die;
}

U64 _SigValue(const Dwarf_Sig8& sig)
{
    U64 s = 0;
    for (int i = 0; i < 8; ++i)
        s = (s << 8) | U8(sig.signature[i]);
    return s;
}

struct MacroWalk
{
    std::unordered_set<Dwarf_Unsigned> seen;
    std::vector<Dwarf_Unsigned> pending;
    I64 sets = 0;
};

int _WalkMacroContext(ELF_CTX* ctx, Dwarf_Macro_Context mc, Dwarf_Unsigned count, MacroWalk& w)
{
    std::vector<I64> files;
    for (Dwarf_Unsigned i = 0; i < count; ++i) {
        Dwarf_Unsigned secOffset = 0;
        Dwarf_Half op = 0, formsCount = 0;
        const Dwarf_Small* forms = nullptr;
        if (ELF_DW(dwarf_get_macro_op, mc, i, &secOffset, &op, &formsCount, &forms) != DW_DLV_OK)
            return -1;
        switch (op) {
        case 1:
        case 5:
        case 8:
        case 11: {
            Dwarf_Unsigned line = 0, index = 0, offset = 0;
            const char* text = nullptr;
            if (ELF_DW(dwarf_get_macro_defundef, mc, i, &line, &index, &offset, &formsCount, &text) != DW_DLV_OK)
                return -1;
            auto* m = static_cast<ELF_MACRO*>(std::calloc(1, sizeof(ELF_MACRO)));
            if (!m)
                return -1;
            m->Kind = 0;
            m->FileIndex = files.empty() ? 0 : files.back();
            m->Line = I64(line);
            m->Text = text;
            _ListAdd(&ctx->Macros, m);
            break;
        }
        case 3: {
            Dwarf_Unsigned line = 0, fileIndex = 0;
            const char* name = nullptr;
            if (ELF_DW(dwarf_get_macro_startend_file, mc, i, &line, &fileIndex, &name) != DW_DLV_OK)
                return -1;
            files.push_back(I64(fileIndex));
            break;
        }
        case 4:
            if (!files.empty())
                files.pop_back();
            break;
        case 7: {
            Dwarf_Unsigned target = 0;
            if (ELF_DW(dwarf_get_macro_import, mc, i, &target) != DW_DLV_OK)
                return -1;
            if (w.seen.insert(target).second)
                w.pending.push_back(target);
            break;
        }
        default: break;
        }
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Slots

bool _IsSlotCtx(const ELF_CTX* ctx) { return ctx && (ctx == ELF_Contexts[0] || ctx == ELF_Contexts[1]); }

bool _IsFirstCtx(const ELF_CTX* ctx) { return ctx && ctx == ELF_Contexts[0]; }

ELF_CTX* _DwarfCtx() { return ELF_Contexts[0]; }

// ---------------------------------------------------------------------------------------------
// Open and close

ELF_CTX* ELF_Open(const char* path, bool bDebugInfo)
{
    ELF_Busy = true;
    if (ELF_Contexts[0] && ELF_Contexts[1])
        return _Fail(nullptr, 124);
    // Only a regular file is opened: opening a FIFO blocks (with the symbol model locked) and a device
    // reads without end.
    bool notRegular = false;
    const int fd = path ? FileUtil::OpenRegularFile(path, &notRegular) : -1;
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return _Fail(nullptr, notRegular ? ELF_ERR_NOT_REGULAR_FILE : 125);
    }
    long long size = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        size = ftello(f);
    if (size <= 0) {
        std::fclose(f);
        return _Fail(nullptr, 126);
    }
    auto* ctx = static_cast<ELF_CTX*>(std::calloc(1, sizeof(ELF_CTX)));
    if (!ctx) {
        std::fclose(f);
        return _Fail(nullptr, 127);
    }
    // The ELF header first: a large file that is no program is refused after its first bytes, not after
    // reading all of it.
    const size_t headSize = size_t(std::min<long long>(size, sizeof(ELF32_EHDR)));
    ctx->FileSize = I32(headSize);
    ctx->FileData = static_cast<U8*>(std::malloc(headSize));
    bool readOk = false;
    if (ctx->FileData && fseeko(f, 0, SEEK_SET) == 0)
        readOk = std::fread(ctx->FileData, 1, headSize, f) == headSize;
    if (!ctx->FileData) {
        std::fclose(f);
        std::free(ctx);
        return _Fail(nullptr, 127);
    }
    ctx->StrtabIndex = ctx->SymtabIndex = -1;
    _InitLists(ctx);
    bool programSlot = !ELF_Contexts[0];
    ELF_Contexts[programSlot ? 0 : 1] = ctx;
    if (programSlot) {
        // Handles carry the generation of their file, so one kept across a reopen no longer resolves.
        static U8 generation = 0;
        generation = U8(generation % 3 + 1);
        ctx->HandleGen = generation;
    }
    ctx->State = 0;
    ELF_CurrentCtx = ctx;
    ctx->OpenStamp = Clock_NowMs();
    if (!readOk || _ParseElfHeader(ctx) < 0) {
        std::fclose(f);
        return _Fail(ctx, readOk ? 0 : 128);
    }
    if (size > INT_MAX) {
        std::fclose(f);
        return _Fail(ctx, ELF_ERR_FILE_TOO_LARGE);
    }
    // Then the rest of the file: mapped where the system can (reading it would fault in a fresh page for
    // every 4 KB and copy it), else read.
    CMappedFile map;
    if (MappedFile_Map(fd, size_t(size), &map)) {
        std::free(ctx->FileData);
        ctx->FileData = map.Data;
        ctx->FileMapped = true;
        ctx->FileSize = I32(size);
    } else {
        U8* whole = static_cast<U8*>(std::realloc(ctx->FileData, size_t(size)));
        if (!whole) {
            std::fclose(f);
            return _Fail(ctx, 127);
        }
        ctx->FileData = whole;
        ctx->FileSize = I32(size);
        readOk = std::fread(whole + headSize, 1, size_t(size) - headSize, f) == size_t(size) - headSize;
    }
    std::fclose(f);
    if (!readOk)
        return _Fail(ctx, 128);
    if (_ReadProgramHeaders(ctx) < 0 || _ReadSectionHeaders(ctx) < 0 || _ReadSymbolTables(ctx) < 0)
        return _Fail(ctx, 0);
    if (bDebugInfo) {
        const int loaded = _LoadDebugInfo(ctx);
        if (loaded == LOAD_STOPPED)
            return _Fail(ctx, 0);
        if (loaded < 0)
            _ReportError(133);
    }
    ctx->State = 1;
    ELF_Busy = false;
    if (bDebugInfo && _IsFirstCtx(ctx)) {
        ELF_ResolveSymbolRelocations();
        ELF_BuildImageBlocks();
        ELF_ComputeSymExtent();
    }
    return ctx;
}

void ELF_Close(ELF_CTX* ctx)
{
    // The program file is the context of the first slot; a data file opened beside it is released by
    // the same call, without touching the program file.
    if (!_IsSlotCtx(ctx))
        return;
    _ReleaseCtx(ctx);
}

// ---------------------------------------------------------------------------------------------
// Debug-information load

int _LoadDebugInfo(ELF_CTX* ctx)
{
    ELF_ERR_DETAILS = {};
    // Entries are served for the program file only: the context of the first slot.
    if (!_IsFirstCtx(ctx))
        return -1;
    if (_dwarf_elf_init(&ctx->Dwarf, ctx) != 0)
        return -1;
    ctx->NumDwarfSyms = ctx->NumMembers = ctx->NumLocals = 0;
    ctx->CfaOffsetFactor = 1;
    ctx->CfaCachePc = 0;
    ctx->MainFunc = nullptr;
    ctx->Language = 1;

    int info = _FindSection(ctx, ".debug_info");
    int types = _FindSection(ctx, ".debug_types");
    ctx->DebugInfoSize = info >= 0 && _SectionInFile(ctx, info) ? I32(_GetSectionSize(ctx, info)) : 0;
    ctx->DebugTypesSize = types >= 0 && _SectionInFile(ctx, types) ? I32(_GetSectionSize(ctx, types)) : 0;
    I64 tableSize = I64(ctx->DebugInfoSize) + ctx->DebugTypesSize;
    ctx->DieTableSize = I32(tableSize);
    // Compilers write a DIE every ten to twenty bytes; the map grows when there are more.
    ctx->DieMap = _DieMapCreate(U32(tableSize / 12));
    ctx->DieHash = _KeyMapCreate(U32(tableSize / 32));
    if (!ctx->DieMap || !ctx->DieHash) {
        _ReportError(127);
        return -1;
    }

    int result = 0;
    I64 typesMs = 0, infoMs = 0, linesMs = 0, macroMs = 0, frameMs = 0;

    // The line tables are decoded beside the walk; the time given for them is the walk's wait for them.
    const I64 tStart = Clock_NowMs();
    ELF_LINE_WORKER* lines = _StartLineWorker(ctx);
    linesMs += Clock_NowMs() - tStart;

    // Type units of .debug_types.
    std::vector<ELF_TYPE_UNIT> typeUnits;
    bool stopped = false;
    for (;;) {
        if ((stopped = _StopAsked()))
            break;
        UnitHeader h;
        int res = _NextUnit(ctx, false, &h);
        if (res == DW_DLV_ERROR)
            result = -1;
        if (res != DW_DLV_OK)
            break;
        I64 t0 = Clock_NowMs();
        Dwarf_Die unit = _UnitDie(ctx, false);
        if (!unit) {
            result = -1;
            continue;
        }
        Dwarf_Off unitOffset = _DieOffset(unit);
        Dwarf_Off headerOffset = 0, length = 0;
        ELF_DW(dwarf_die_CU_offset_range, unit, &headerOffset, &length);
        typeUnits.push_back({_SigValue(h.signature), U32(unitOffset), U32(headerOffset + h.typeOffset)});
        if (!_RegisterDie(unit)) {
            _FreeDie(unit);
            continue;
        }
        _ListAdd(&ctx->TypeUnitStarts, _U32Item(U32(unitOffset)));
        if (_ParseUnit(ctx, unit, false) < 0)
            result = -1;
        typesMs += Clock_NowMs() - t0;
    }
    ctx->NumTypeUnits = I32(typeUnits.size());
    if (!typeUnits.empty()) {
        ctx->TypeUnits = static_cast<ELF_TYPE_UNIT*>(std::malloc(typeUnits.size() * sizeof(ELF_TYPE_UNIT)));
        if (ctx->TypeUnits)
            std::memcpy(ctx->TypeUnits, typeUnits.data(), typeUnits.size() * sizeof(ELF_TYPE_UNIT));
        else
            ctx->NumTypeUnits = 0;
    }

    // Compilation units of .debug_info.
    for (;;) {
        if ((stopped = _StopAsked()))
            break;
        UnitHeader h;
        int res = _NextUnit(ctx, true, &h);
        if (res == DW_DLV_ERROR)
            result = -1;
        if (res != DW_DLV_OK)
            break;
        if (h.version > ctx->MaxUnitVersion)
            ctx->MaxUnitVersion = h.version;
        I64 t0 = Clock_NowMs();
        BigMem_AdviseHeap();
        Dwarf_Die unit = _UnitDie(ctx, true);
        if (!unit || !_RegisterDie(unit)) {
            // Without its first DIE a unit cannot be walked.
            _FreeDie(unit);
            _LogError(109);
            result = -1;
            continue;
        }
        Dwarf_Off unitOffset = _DieOffset(unit);
        _ListAdd(&ctx->CompUnits, _U32Item(ELF_GetDieIndex(unit)));
        _ListAdd(&ctx->InfoUnitStarts, _U32Item(U32(unitOffset)));
        if (_ParseUnit(ctx, unit, true) < 0) {
            _LogError(109);
            result = -1;
        }
        I64 t1 = Clock_NowMs();
        infoMs += t1 - t0;
        if (_LoadUnitLines(ctx, &lines, unit, unitOffset) < 0) {
            _LogError(111);
            result = -1;
        }
        linesMs += Clock_NowMs() - t1;
    }
    const I64 tFinish = Clock_NowMs();
    _FinishLineWorker(ctx, &lines);
    linesMs += Clock_NowMs() - tFinish;
    if (stopped)
        return LOAD_STOPPED;

    ctx->MainFunc = _FindMainFunc(ctx);

    I64 t0 = Clock_NowMs();
    if (_LoadMacros(ctx) < 0)
        _LogError(112);
    macroMs = Clock_NowMs() - t0;

    t0 = Clock_NowMs();
    int frames = _LoadFrameInfo(ctx);
    if (frames < 0)
        _ReportError(113);
    frameMs = Clock_NowMs() - t0;

    const U8 data = ctx->Header->e_ident[5];
    _Infof("parsed debug types section in ms: %ld", long(typesMs));
    _Infof("parsed debug info section in ms: %ld", long(infoMs));
    _Infof("parsed source line info in ms: %ld", long(linesMs));
    _Infof("parsed macro info in ms: %ld", long(macroMs));
    _Infof("parsed call frame info in ms: %ld", long(frameMs));
    _Infof("File Size: %u", unsigned(ctx->FileSize));
    _Infof("debug_info size: %u", unsigned(ctx->DebugInfoSize));
    _Infof("debug_types size: %u", unsigned(ctx->DebugTypesSize));
    _Infof("DWARF Version: %d", int(ctx->MaxUnitVersion));
    _Infof("Data Encoding: %s", data == 1 ? "Little Endian" : data == 2 ? "Big Endian" : "Unknown data encoding");
    _Infof("Source Language: %s", ctx->Language == 2 ? "C++" : "C");
    _Infof("%8u ELF symbols", unsigned(ctx->NumSyms));
    _Infof("%8u DWARF symbols", unsigned(ctx->NumDwarfSyms));
    _Infof("%8u Funcs", unsigned(ctx->Funcs.count));
    _Infof("%8u InlineFuncs", unsigned(ctx->Inlines.count));
    _Infof("%8u Global variables", unsigned(ctx->GlobalVars.count));
    _Infof("%8u Types", unsigned(ctx->Types.count));
    _Infof("%8u Members", unsigned(ctx->NumMembers));
    _Infof("%8u Local variables", unsigned(ctx->NumLocals));
    _Infof("%8u Compilation units", unsigned(ctx->CompUnits.count));
    _Infof("%8u SrcLines", unsigned(ctx->SrcLines.count));
    _Infof("%8u Namespaces", unsigned(ctx->Namespaces.count));
    _Infof("%8u Namespace extensions", unsigned(ctx->NamespaceExts.count));
    _Infof("%8u Macros", unsigned(ctx->Macros.count));
    _Infof("%8u FDEs", unsigned(ctx->NumFdes));
    _Infof("%8u CIEs", unsigned(ctx->NumCies));
    _Infof("Total init time: %ld ms", long(typesMs + infoMs + linesMs + macroMs + frameMs));
    return frames < 0 ? frames : result;
}

int _ParseUnit(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo)
{
    static const ELF_DIE_COLLECTOR typeSet[] = {_OnTypeDie, _OnMemberDie, _OnBaseClassDie};
    static const ELF_DIE_COLLECTOR infoSet[] = {_OnGlobalVarDie, _OnFuncDie,          _OnInlineDie, _OnTypeDie,
                                                _OnNamespaceDie, _OnNamespaceExtDie,  _OnMemberDie, _OnLocalDie,
                                                _OnBaseClassDie, _OnArtificialFuncDie};
    const int numInfo = int(sizeof infoSet / sizeof infoSet[0]);
    int res =
        isInfo ? _WalkUnitDies(ctx, unitDie, true, infoSet, numInfo) : _WalkUnitDies(ctx, unitDie, false, typeSet, 3);
    if (_GetUnitLanguage(unitDie) == 2)
        ctx->Language = 2;
    return res;
}

int _WalkUnitDies(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo, const ELF_DIE_COLLECTOR* collectors, int count)
{
    // Depth-first in section order (parents before children), with child and sibling steps. Ancestors
    // stay on the stack until their next sibling has been read; DIEs that no collector kept are freed then.
    struct Frame
    {
        Dwarf_Die die;
        Dwarf_Off offset;
        ELF_DIE_INFO* info;
        I64 func; // nearest function at or above this DIE, -1 when none
        ELF_DIE_INFO* funcInfo;
        bool owned;
        int hasRef; // the DIE's own sibling reference, read while the walk was at it: 1, 0 none, -1 unknown
        U64 siblingRef;
    };
    std::vector<Frame> stack;
    Dwarf_Die cur = unitDie;
    bool curOwned = false; // the unit DIE is registered by the caller
    int depth = 0;
    int result = 0;
    // The DIE at a place the walk knows, null without a report when libdwarf cannot make it there: the
    // caller then takes libdwarf's own step, which reports.
    auto dieAt = [&](Dwarf_Off at) -> Dwarf_Die {
        Dwarf_Die die = nullptr;
        Dwarf_Error err = nullptr;
        const int res = dwarf_offdie_b(ctx->Dwarf, at, isInfo, &die, &err);
        if (res == DW_DLV_ERROR)
            dwarf_dealloc_error(ctx->Dwarf, err);
        return res == DW_DLV_OK ? die : nullptr;
    };
    auto release = [](Dwarf_Die die, bool owned) {
        if (owned)
            _FreeDie(die);
    };
    struct UnitScope
    {
        ~UnitScope() { _WalkUnitEnd(); }
    } unitScope;
    _WalkUnitBegin(ctx, unitDie, isInfo);

    Dwarf_Off lastOffset = 0;
    while (cur) {
        Dwarf_Off offset = _DieOffset(cur);
        if (cur != unitDie && offset <= lastOffset) {
            // Entries follow each other in the section; a step backwards would walk in circles.
            release(cur, curOwned);
            for (const Frame& f : stack)
                release(f.die, f.owned);
            return -1;
        }
        lastOffset = offset;
        int tag = _DieTag(cur);
        ++ctx->NumDwarfSyms;
        ELF_WALK_DIE w;
        w.Die = cur;
        w.Tag = tag;
        w.IsInfo = isInfo;
        w.Index = _IndexWord(offset, isInfo);
        w.Parent = stack.empty() ? 0 : I32(stack.back().offset);
        w.ParentInfo = stack.empty() ? nullptr : stack.back().info;
        w.Func = stack.empty() ? -1 : stack.back().func;
        w.FuncInfo = stack.empty() ? nullptr : stack.back().funcInfo;
        w.Depth = depth;
        I64 entry = -1;
        ELF_DIE_INFO* info = _GetDieInfoAt(w.Index, &entry);
        _WalkDieBegin(cur, offset);
        if (info) {
            if (!info->Tag)
                info->Tag = tag;
            if (w.Parent)
                info->ParentOffset = w.Parent;
        }
        if (cur != unitDie && info && !info->Visited) {
            bool keep = false;
            for (int i = 0; i < count; ++i)
                keep |= collectors[i](ctx, w);
            info->Visited = 1;
            if (keep && _RegisterWalkDie(cur, entry, tag))
                curOwned = false;
        } else if (info) {
            info->Visited = 1;
        }
        if (_IsNamedTag(tag))
            if (const char* name = _DieName(cur))
                _KeyMapSet(ctx->DieHash, _NameHashKey(name, tag, _IsDeclaration(cur)), w.Index);
        const bool leaf = _WalkDieIsLeaf(cur);
        // Where the DIE's attributes end, while the reader knows it: its first child lies there, or, for a
        // leaf, its next sibling (the end of the subtree just walked).
        const U64 valuesEnd = _WalkDieValuesEnd(cur);
        U64 end = leaf ? valuesEnd : 0;
        U64 siblingRef = 0;
        int hasRef = _WalkDieAttr(cur, DW_AT_sibling, nullptr, nullptr) < 0
                         ? -1
                         : _DieValueInPlace(cur, DW_AT_sibling, &siblingRef);
        _WalkDieEnd();

        Dwarf_Die child = nullptr;
        int res = DW_DLV_NO_ENTRY;
        if (!leaf) {
            // libdwarf's child step reads the parent's attributes again to find where its children start;
            // the walk has just read them. What lies there: a null entry (no children; the subtree ends
            // past it) or a DIE the reader knows. Anything else, or a failed step, takes libdwarf's step.
            const int first = valuesEnd ? _WalkEntryAt(valuesEnd) : -1;
            res = DW_DLV_ERROR;
            if (first == 0) {
                res = DW_DLV_NO_ENTRY;
                end = valuesEnd + 1;
            } else if (first == 1) {
                child = dieAt(valuesEnd);
                res = child ? DW_DLV_OK : DW_DLV_ERROR;
            }
            if (res == DW_DLV_ERROR) {
                // libdwarf drops the DIE it was making when the entry there is bad: recorded, its finish
                // frees it (see _dwarf_elf_init).
                CDwarfAllocRecord record(true);
                res = ELF_DW(dwarf_child, cur, &child);
            }
        }
        if (res == DW_DLV_ERROR)
            result = -1;
        if (res == DW_DLV_OK && child) {
            const bool isFunc = tag == kTagSubprogram || tag == kTagInlined;
            stack.push_back({cur, offset, info, isFunc ? I64(offset) : w.Func, isFunc ? info : w.FuncInfo, curOwned,
                             hasRef, siblingRef});
            cur = child;
            curOwned = true;
            ++depth;
            continue;
        }
        // No children: go to the next sibling, climbing up while a level is exhausted.
        for (;;) {
            Dwarf_Die sibling = nullptr;
            if (depth > 0) {
                // libdwarf's sibling step reads the whole subtree again to find its end; where the walk knows
                // the end, and what lies there is a null entry or a DIE the reader knows, the step is taken
                // there. A sibling reference of the DIE that points elsewhere is left to libdwarf.
                const int next = end ? _WalkEntryAt(end) : -1;
                res = DW_DLV_ERROR;
                if (next == 0 && hasRef == 0) {
                    res = DW_DLV_NO_ENTRY;
                    ++end; // past the null entry: the end of the parent's subtree
                } else if (next == 1 && (hasRef == 0 || (hasRef == 1 && siblingRef == end))) {
                    sibling = dieAt(end);
                    res = sibling ? DW_DLV_OK : DW_DLV_ERROR; // else libdwarf's own step decides
                }
                if (res == DW_DLV_ERROR) {
                    end = 0;
                    sibling = nullptr;
                    CDwarfAllocRecord record(true); // as for dwarf_child above
                    res = ELF_DW(dwarf_siblingof_b, ctx->Dwarf, cur, isInfo, &sibling);
                    if (res == DW_DLV_ERROR)
                        result = -1;
                }
                if (res != DW_DLV_OK)
                    sibling = nullptr;
            }
            release(cur, curOwned);
            if (sibling) {
                cur = sibling;
                curOwned = true;
                break;
            }
            if (stack.empty()) {
                cur = nullptr;
                break;
            }
            cur = stack.back().die;
            curOwned = stack.back().owned;
            hasRef = stack.back().hasRef;
            siblingRef = stack.back().siblingRef;
            stack.pop_back();
            --depth;
        }
    }
    return result;
}

int _GetUnitLanguage(Dwarf_Die unitDie)
{
    Dwarf_Unsigned lang = 0;
    if (dwc_attrval_unsigned(unitDie, DW_AT_language, &lang) == DW_DLV_OK) {
        // Compilers name the language with its standard revision (DW_LANG_C11, DW_LANG_C_plus_plus_14…).
        switch (lang) {
        case DW_LANG_C89:
        case DW_LANG_C:
        case DW_LANG_C99:
        case DW_LANG_C11:
        case 0x2c /* C17 */: return 1;
        case DW_LANG_C_plus_plus:
        case DW_LANG_C_plus_plus_03:
        case DW_LANG_C_plus_plus_11:
        case DW_LANG_C_plus_plus_14:
        case 0x2a /* C++17 */:
        case 0x2b /* C++20 */: return 2;
        default: return 0;
        }
    }
    const char* name = _DieName(unitDie);
    if (name && std::strstr(name, ".cpp"))
        return 2;
    if (name && std::strstr(name, ".c"))
        return 1;
    return 0;
}

Dwarf_Die _FindMainFunc(ELF_CTX* ctx)
{
    Dwarf_Die named = nullptr;
    for (I64 i = 0; i < ctx->Funcs.count; ++i) {
        U32 index = U32(reinterpret_cast<uintptr_t>(ctx->Funcs.items[i]));
        Dwarf_Die die = _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
        if (!die)
            continue;
        if (_HasFlag(die, 0x6A /* DW_AT_main_subprogram */))
            return die;
        const char* name = _DieName(die);
        if (!named && name && std::strcmp(name, "main") == 0)
            named = die;
    }
    return named;
}

int _LoadMacros(ELF_CTX* ctx)
{
    // Macro texts and the file tables behind them are strings the layer or libdwarf frees later: recorded
    // (see _dwarf_elf_init).
    CDwarfAllocRecord record(true);
    // .debug_macro: one macro unit per compilation unit, plus the units they import.
    MacroWalk w;
    int result = 0;
    for (I64 u = 0; u < ctx->CompUnits.count && w.sets < 1000000; ++u) {
        U32 index = U32(reinterpret_cast<uintptr_t>(ctx->CompUnits.items[u]));
        Dwarf_Die unit = _GetDieAtOffset(index & 0x7FFFFFFF, true);
        if (!unit)
            continue;
        if (_HasAttr(unit, DW_AT_macro_info)) {
            int found = 0;
            U64 off = ELF_GetAttrUnsigned(unit, DW_AT_macro_info, &found);
            Dwarf_Signed count = 0;
            Dwarf_Macro_Details* details = nullptr;
            if (!found || ELF_DW(dwarf_get_macro_details, ctx->Dwarf, off, 0, &count, &details) != DW_DLV_OK) {
                result = -1;
                continue;
            }
            _ListAdd(&ctx->MacinfoBlocks, details);
            ++w.sets;
            for (Dwarf_Signed i = 0; i < count; ++i) {
                if (details[i].dmd_type != 1)
                    continue;
                auto* m = static_cast<ELF_MACRO*>(std::calloc(1, sizeof(ELF_MACRO)));
                if (!m)
                    return -1;
                m->FileIndex = details[i].dmd_fileindex;
                m->Line = details[i].dmd_lineno;
                m->Text = details[i].dmd_macro;
                _ListAdd(&ctx->Macros, m);
            }
            continue;
        }
        Dwarf_Unsigned version = 0, unitOffset = 0, opsCount = 0, dataLen = 0;
        Dwarf_Macro_Context mc = nullptr;
        int res = ELF_DW(dwarf_get_macro_context, unit, &version, &mc, &unitOffset, &opsCount, &dataLen);
        if (res == DW_DLV_NO_ENTRY)
            continue;
        if (res != DW_DLV_OK) {
            result = -1;
            continue;
        }
        _ListAdd(&ctx->MacroContexts, mc);
        w.seen.insert(unitOffset);
        ++w.sets;
        if (_WalkMacroContext(ctx, mc, opsCount, w) < 0)
            result = -1;
        while (!w.pending.empty() && w.sets < 1000000) {
            Dwarf_Unsigned target = w.pending.back();
            w.pending.pop_back();
            Dwarf_Macro_Context imported = nullptr;
            res = ELF_DW(dwarf_get_macro_context_by_offset, unit, target, &version, &imported, &opsCount, &dataLen);
            if (res != DW_DLV_OK) {
                result = res == DW_DLV_ERROR ? -1 : result;
                continue;
            }
            _ListAdd(&ctx->MacroContexts, imported);
            ++w.sets;
            if (_WalkMacroContext(ctx, imported, opsCount, w) < 0)
                result = -1;
        }
    }
    return result;
}

int _LoadFrameInfo(ELF_CTX* ctx)
{
    if (_FindSection(ctx, ".note.iar") >= 0)
        ctx->CfaOffsetFactor = 4;
    // libdwarf's lists cost an allocation per FDE, most of the open's page faults on a large program: the open
    // reads only the ranges, in place, and the lists wait for the first rule asked for. A section the in-place
    // read does not take (and a missing one) goes to libdwarf at once, which decides as before.
    if (_ReadFrameRanges(ctx))
        return 0;
    return _LoadFdeList(ctx) ? 0 : -1;
}

void ELF_ReleaseSrcLines(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx))
        return;
    std::free(ctx->SrcLines.items);
    ctx->SrcLines = {};
}

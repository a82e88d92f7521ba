// Symbol handles: the 64-bit values that name a DIE or an ELF symbol outside the layer, and the queries
// that dispatch on them. A handle carries the open generation of its file, so that a handle kept across
// a close and a reopen is refused instead of naming whatever now sits at its offset.
#include "symbols/elf_internal.h"

namespace {

// Packs a DIE or ELF symbol reference into a 64-bit handle and unpacks it again for each query.
// The public queries that take a handle go through _Resolve, which checks marker, slot, context
// state, generation and kind, then dispatch on whether a DIE came back. Failed resolution yields
// each query's own failure value, such as 0, null or -1. New handles come from _Make, reached
// through two makers that accept only the context in slot 0.
constexpr int kKindDie = 1, kKindElfSym = 2;

struct Resolved
{
    ELF_CTX* ctx = nullptr;
    int kind = 0;
    U32 index = 0;
    // After a successful _Resolve, null here means an ELF symbol; the queries rely on this instead
    // of testing kind.
    Dwarf_Die die = nullptr;
};

bool _IsContextReady(const ELF_CTX* ctx)
{
    return ctx && !ELF_Busy && !ELF_Closing && ctx == ELF_Contexts[0] && ctx->State != 0;
}

bool _Resolve(ELF_SYM_HANDLE handle, Resolved* r)
{
    if (!handle || (handle & ELF_HANDLE_MARKER_MASK) != ELF_HANDLE_MARKER)
        return false;
    U32 slot = U32(handle >> 35) & 7;
    // Bounds the 3-bit slot before it indexes ELF_Contexts. Slot 1 passes here, but
    // _IsContextReady accepts only the context held in slot 0.
    if (slot > 1)
        return false;
    ELF_CTX* ctx = ELF_Contexts[slot];
    if (!_IsContextReady(ctx))
        return false;
    U32 gen = U32(handle >> 38) & 3;
    // Generation 0 skips the comparison; 1 to 3 must equal the context's current HandleGen.
    if (gen != 0 && gen != ctx->HandleGen)
        return false;
    r->ctx = ctx;
    r->kind = int(handle >> 32) & 7;
    r->index = U32(handle);
    if (r->kind == kKindDie) {
        r->die = _GetDieByIndex(r->index);
        return r->die != nullptr;
    }
    // This bound lets later code index Syms without checking again.
    return r->kind == kKindElfSym && r->index < ctx->NumSyms;
}

ELF_SYM_HANDLE _Make(const ELF_CTX* ctx, int kind, U32 index)
{
    // For generation 1, kind 2 and index 5, the bits added to the marker are 0x4200000005.
    return ELF_HANDLE_MARKER | (U64(ctx->HandleGen & 3) << 38) | (U64(kind) << 32) | index;
}

} // namespace

ELF_SYM_HANDLE ELF_MakeDieHandle(const ELF_CTX* ctx, Dwarf_Die die)
{
    if (!die || !_IsFirstCtx(ctx))
        return 0;
    return _Make(ctx, kKindDie, ELF_GetDieIndex(die));
}

ELF_SYM_HANDLE ELF_MakeElfSymHandle(const ELF_CTX* ctx, I64 index)
{
    if (!_IsFirstCtx(ctx) || index < 0 || index >= I64(ctx->NumSyms))
        return 0;
    return _Make(ctx, kKindElfSym, U32(index));
}

ELF_SYM_HANDLE ELF_GetDieHandleAt(U64 offset)
{
    ELF_CTX* ctx = ELF_Contexts[0];
    // The index field has 32 bits, so larger offsets are refused before lookup.
    if (!_IsContextReady(ctx) || !ctx->Dwarf || offset == 0 || offset > 0xFFFFFFFFull)
        return 0;
    return ELF_MakeDieHandle(ctx, _GetDieAtOffset(Dwarf_Off(offset), true));
}

Dwarf_Die ELF_GetDie(ELF_SYM_HANDLE handle)
{
    Resolved r;
    return _Resolve(handle, &r) ? r.die : nullptr;
}

ELF_SYM_HANDLE ELF_NavigateDieByIndex(Dwarf_Die (*callback)(Dwarf_Die, int), ELF_SYM_HANDLE handle, int i)
{
    Resolved r;
    if (!callback || !_Resolve(handle, &r) || !r.die)
        return 0;
    // A null result from the callback becomes handle 0 in ELF_MakeDieHandle.
    return ELF_MakeDieHandle(r.ctx, callback(r.die, i));
}

ELF_SYM_HANDLE ELF_NavigateDie(Dwarf_Die (*callback)(Dwarf_Die), ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!callback || !_Resolve(handle, &r) || !r.die)
        return 0;
    return ELF_MakeDieHandle(r.ctx, callback(r.die));
}

int ELF_GetSymTag(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return ELF_TAG_NONE;
    return r.die ? _DieTag(r.die) : _GetElfSymType(r.ctx, r.index);
}

int ELF_GetElfSymBinding(ELF_SYM_HANDLE handle)
{
    Resolved r;
    // ELF bindings occupy four bits, 0 to 15, so 16 cannot be mistaken for one.
    if (!_Resolve(handle, &r) || r.die)
        return 16;
    return _GetElfSymBindingOf(r.ctx, r.index);
}

U32 ELF_GetElfSymValue(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r) || r.die)
        return 0;
    return _GetElfSymAlignedValue(r.ctx, r.index);
}

const char* ELF_GetSymName(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return nullptr;
    // A DIE's name sits in a static buffer that the next _GetDieName call overwrites, so copy it
    // to keep it.
    return r.die ? _GetDieName(r.die, 0) : _GetElfSymNameOf(r.ctx, r.index);
}

int ELF_GetSymAddrRanges(ELF_SYM_HANDLE handle, int capacity, U32* pairs)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return 0;
    if (r.die) {
        int n = _GetDieRanges(r.die, capacity, pairs);
        return n < 0 ? 0 : n;
    }
    if (pairs) {
        const ELF32_SYM& s = r.ctx->Syms[r.index];
        pairs[0] = _AlignedValue(&s);
        // The end is exclusive: value 0x8000 with size 0x20 gives 0x8000 and 0x8020.
        pairs[1] = pairs[0] + s.st_size;
    }
    return 1;
}

int ELF_GetSymSectionIndex(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return -1;
    // The index word's top bit tells .debug_types entries from .debug_info ones.
    if (r.die)
        return _FindSection(r.ctx, (r.index & 0x80000000u) ? ".debug_types" : ".debug_info");
    // Returned raw, so reserved values such as SHN_ABS are not section positions.
    return r.ctx->Syms[r.index].st_shndx;
}

U64 ELF_GetSymSize(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return 0;
    return r.die ? _GetDieSize(r.die) : r.ctx->Syms[r.index].st_size;
}

ELF_SYM_HANDLE ELF_GetSymParent(ELF_SYM_HANDLE handle)
{
    Resolved r;
    if (!_Resolve(handle, &r))
        return 0;
    if (r.die)
        return ELF_MakeDieHandle(r.ctx, _GetCompUnitOf(r.die));
    if (!r.ctx->NumFileSyms || !r.ctx->FileSyms)
        return 0;
    I64 pos = _FindFileSym(r.ctx, r.index);
    // Without a usable position, the first file symbol serves as parent.
    if (pos < 0 || pos >= I64(r.ctx->NumFileSyms))
        pos = 0;
    // FileSyms holds pointers into Syms, so the subtraction recovers the symbol's table index.
    return ELF_MakeElfSymHandle(r.ctx, r.ctx->FileSyms[pos] - r.ctx->Syms);
}

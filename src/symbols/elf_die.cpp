// Debug information entries: the table of registered DIEs addressed by section offset, their info
// records, navigation, the enclosing-scope searches and the collectors that sort DIEs into lists.
#include "symbols/elf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

// DWARF tag numbers as the standard defines them. They are compared directly with
// ELF_DIE_INFO::Tag, which holds what dwarf_tag returned, so they must keep the standard's values.
constexpr int kTagClass = 0x02, kTagEnum = 0x04, kTagFormalParam = 0x05, kTagMember = 0x0D, kTagStruct = 0x13,
              kTagTypedef = 0x16, kTagUnion = 0x17, kTagInheritance = 0x1C, kTagInlined = 0x1D, kTagEnumerator = 0x28,
              kTagCompileUnit = 0x11, kTagSubprogram = 0x2E, kTagVariable = 0x34, kTagNamespace = 0x39;

// Null until the context has its DIE table, so callers can use ctx->DieMap once they have tested
// the result.
ELF_CTX* _Ctx()
{
    ELF_CTX* ctx = _DwarfCtx();
    return ctx && ctx->DieMap ? ctx : nullptr;
}

// Slot of an index word in the DIE table, -1 when outside it.
I64 _Slot(const ELF_CTX* ctx, U32 index)
{
    // The low 31 bits are the section offset, and the top bit marks .debug_types, whose slots
    // follow those of .debug_info. With DebugInfoSize 0x1000, index 0x20 gives slot 0x20 and index
    // 0x80000020 gives slot 0x1020.
    I64 off = index & 0x7FFFFFFF;
    I64 slot = (index & 0x80000000u) ? ctx->DebugInfoSize + off : off;
    return slot >= 0 && slot < ctx->DieTableSize ? slot : -1;
}

// The info record of an index word when it has one; never adds one.
const ELF_DIE_INFO* _FindDieInfo(ELF_CTX* ctx, U32 index)
{
    I64 slot = _Slot(ctx, index);
    I64 entry = slot < 0 ? -1 : _DieMapFind(ctx->DieMap, U32(slot));
    return entry < 0 ? nullptr : _DieMapInfo(ctx->DieMap, entry);
}

bool _InSection(const ELF_CTX* ctx, Dwarf_Off offset, bool isInfo)
{
    return offset < Dwarf_Off(isInfo ? ctx->DebugInfoSize : ctx->DebugTypesSize);
}

// True only when the table holds this very handle. libdwarf can give several handles for one
// offset, so finding an entry is not enough: a second handle for a registered offset still belongs
// to its caller.
bool _IsRegistered(Dwarf_Die die)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return false;
    I64 slot = _Slot(ctx, ELF_GetDieIndex(die));
    I64 entry = slot < 0 ? -1 : _DieMapFind(ctx->DieMap, U32(slot));
    return entry >= 0 && _DieMapDie(ctx->DieMap, entry) == die;
}

// Common gate of the public list getters: null unless the first context is loaded and neither busy
// nor closing, and null for a position outside the list.
Dwarf_Die _ListDie(ARRAY_PTR ELF_CTX::*list, int n)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_IsFirstCtx(ctx) || ELF_Busy || ELF_Closing || ctx->State == 0)
        return nullptr;
    const ARRAY_PTR& a = ctx->*list;
    if (n < 0 || n >= a.count)
        return nullptr;
    // The items are index words stored in pointer-sized cells by _AppendIndex, not addresses. The
    // DIE is fetched by offset on demand if the table does not hold it yet.
    U32 index = U32(reinterpret_cast<uintptr_t>(a.items[n]));
    return _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
}

// Appends to a list, doubling its room from 4; the position, or -1 when memory runs out.
int _IndexListAdd(ELF_INDEX_LIST* list, U32 entry)
{
    if (list->Count >= list->Capacity) {
        // Doubling a capacity of 0x80000000 or more would wrap the 32-bit value, so growth stops
        // here.
        if (list->Capacity > 0x7FFFFFFFu)
            return -1;
        const U32 capacity = list->Capacity ? list->Capacity * 2 : 4;
        auto* items = static_cast<U32*>(std::realloc(list->Items, size_t(capacity) * sizeof(U32)));
        // A failed realloc leaves the old block valid. Items and Capacity change only after
        // success, so the list keeps its contents.
        if (!items)
            return -1;
        list->Items = items;
        list->Capacity = capacity;
    }
    list->Items[list->Count] = entry;
    return int(list->Count++);
}

int _AddToInfo(ELF_INDEX_LIST ELF_DIE_EXTRA::*list, ELF_DIE_INFO* info, U32 entry)
{
    ELF_DIE_EXTRA* extra = _DieExtra(info);
    return extra ? _IndexListAdd(&(extra->*list), entry) : -1;
}

// _GetDieInfo adds the owner's record if there is none, so entries can be filed before the owner's
// DIE is registered.
int _AddTo(ELF_INDEX_LIST ELF_DIE_EXTRA::*list, U32 owner, U32 entry)
{
    return _AddToInfo(list, _GetDieInfo(owner), entry);
}

// The info record of the walk DIE's owner (parent or function): the one the walk holds, else looked up.
ELF_DIE_INFO* _OwnerInfo(ELF_DIE_INFO* held, I64 owner, bool isInfo)
{
    return held ? held : _GetDieInfo(_IndexWord(Dwarf_Off(owner), isInfo));
}

// Null for an owner without lists or for n outside the list. The stored word carries its section
// in the top bit, so an entry may lie in another section than its owner.
Dwarf_Die _GetFrom(ELF_INDEX_LIST ELF_DIE_EXTRA::*list, U32 owner, I64 n)
{
    ELF_DIE_INFO* info = _GetDieInfo(owner);
    if (!info || !info->Extra || n < 0 || n >= I64((info->Extra->*list).Count))
        return nullptr;
    U32 index = (info->Extra->*list).Items[n];
    return _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
}

void _AppendIndex(ARRAY_PTR* list, U32 index) { _ListAdd(list, reinterpret_cast<void*>(uintptr_t(index))); }

bool _IsArtificial(Dwarf_Die die) { return _HasFlag(die, DW_AT_artificial); }

// Ties a definition to its declaration in both directions. For a DIE at 0x500 with a specification
// of 0x120, record 0x120 gets DefOffset 0x500 and record 0x500 gets DeclOffset 0x120. The
// declaration's record is made if it was not there, so the order in which the two are met does not
// matter.
void _LinkSpecification(Dwarf_Die die)
{
    int found = 0;
    U64 spec = ELF_GetAttrUnsigned(die, DW_AT_specification, &found);
    if (!found || !spec)
        return;
    bool isInfo = _DieIsInfo(die);
    // This pointer is used after the next _GetDieInfo, which may insert an entry, so the map must
    // not move its records when it grows.
    ELF_DIE_INFO* declInfo = _GetDieInfo(_IndexWord(spec, isInfo));
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    if (declInfo)
        declInfo->DefOffset = I32(_DieOffset(die));
    if (info)
        info->DeclOffset = I32(spec);
}

// Depth-first search over parent, declaration and abstract origin. Nodes already searched without a hit
// are not searched again, so that two cyclic links cannot make the search exponential.
Dwarf_Off _SearchEnclosing(ELF_CTX* ctx, Dwarf_Off offset, bool isInfo, const int* tags, int numTags, int depth,
                           std::unordered_set<U32>& searched, bool& reported)
{
    // Offset 0 means "no link": a section starts with a unit header, so no DIE lies there.
    if (!offset)
        return 0;
    // Nodes still being searched are not in the set yet, so it is this limit that ends a cycle.
    // The flag keeps one search from logging the error more than once.
    if (depth >= 1000) {
        if (!reported)
            _LogError(101);
        reported = true;
        return 0;
    }
    U32 index = _IndexWord(offset, isInfo);
    if (searched.count(index))
        return 0;
    ELF_DIE_INFO* info = _GetDieInfo(index);
    if (!info)
        return 0;
    // The starting DIE is tested as well, so a search can return the offset it was given.
    for (int i = 0; i < numTags; ++i)
        if (info->Tag == tags[i])
            return offset;
    Dwarf_Off hit =
        _SearchEnclosing(ctx, Dwarf_Off(U32(info->ParentOffset)), isInfo, tags, numTags, depth + 1, searched, reported);
    // A definition written outside its class or namespace has another parent than its declaration,
    // so the declaration's scopes are tried when the parent chain has no hit.
    if (!hit)
        hit = _SearchEnclosing(ctx, Dwarf_Off(U32(info->DeclOffset)), isInfo, tags, numTags, depth + 1, searched,
                               reported);
    if (!hit) {
        // The abstract origin is not kept in the record, so this step needs the DIE itself. The
        // origin brings its own section flag, unlike the parent and declaration links, which stay
        // in the section of the DIE.
        Dwarf_Die die = _GetDieAtOffset(offset, isInfo);
        Dwarf_Die origin = die ? _GetAbstractOrigin(die) : nullptr;
        if (origin)
            hit = _SearchEnclosing(ctx, _DieOffset(origin), _DieIsInfo(origin), tags, numTags, depth + 1, searched,
                                   reported);
    }
    if (!hit)
        searched.insert(index);
    return hit;
}

// State shared by one trace. Only the first best entries of path are set; the rest are
// uninitialized.
struct ScopeTrace
{
    ELF_SYM_HANDLE path[64];
    int best = 0;
    std::unordered_set<U64> seen; // (index, level) pairs already traced
};

// Finds the longest chain of scopes above a DIE. A step to the parent raises the level, while a
// step to the declaration or origin keeps it and overwrites the handle at that level. For a method
// defined outside its class, the definition first gives {unit} with best 1; its declaration then
// puts the class at level 1 and the unit at level 2, so {class, unit} wins.
void _TraceScopeChain(ELF_CTX* ctx, Dwarf_Die die, int level, int recursion, ScopeTrace& t, ELF_SYM_HANDLE* chain)
{
    if (!die || recursion >= 64)
        return;
    // The level stays below 64 and fits the low 8 bits. A DIE may be traced again at another
    // level, since that can give a longer chain, but a loop between declaration and definition
    // stops at once.
    U64 key = (U64(ELF_GetDieIndex(die)) << 8) | U64(level);
    if (!t.seen.insert(key).second)
        return;
    if (level > 0)
        chain[level - 1] = ELF_MakeDieHandle(ctx, die);
    // Strictly greater, so among chains of equal length the first one found is kept. It is copied
    // because chain is overwritten by later branches.
    if (level > t.best) {
        t.best = level;
        for (int i = 0; i < level; ++i)
            t.path[i] = chain[i];
    }
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    bool isInfo = _DieIsInfo(die);
    if (info && info->ParentOffset && level < 64)
        _TraceScopeChain(ctx, _GetDieAtOffset(U32(info->ParentOffset), isInfo), level + 1, recursion + 1, t, chain);
    if (info && info->DeclOffset)
        _TraceScopeChain(ctx, _GetDieAtOffset(U32(info->DeclOffset), isInfo), level, recursion + 1, t, chain);
    _TraceScopeChain(ctx, _GetAbstractOrigin(die), level, recursion + 1, t, chain);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DIE facts

Dwarf_Off _DieOffset(Dwarf_Die die)
{
    Dwarf_Off off = 0;
    if (!die || ELF_DW(dwarf_dieoffset, die, &off) != DW_DLV_OK)
        return 0;
    return off;
}

int _DieTag(Dwarf_Die die)
{
    Dwarf_Half tag = 0;
    if (!die || ELF_DW(dwarf_tag, die, &tag) != DW_DLV_OK)
        return 0;
    return tag;
}

bool _DieIsInfo(Dwarf_Die die) { return die && dwarf_get_die_infotypes_flag(die); }

const char* _DieName(Dwarf_Die die)
{
    int own = -1;
    if (const char* text = _DieStringInPlace(die, DW_AT_name, &own))
        return text;
    // With own at 0, the missing text is final. Other values go on to the read through libdwarf.
    if (own == 0)
        return nullptr;
    // dwarf_diename would drop the error of a damaged attribute without releasing it.
    const char* name = nullptr;
    if (!die || dwc_attrval_string(die, DW_AT_name, &name) != DW_DLV_OK)
        return nullptr;
    return name;
}

// Packs offset and section into one word, the inverse of what _Slot takes apart: 0x1234 in
// .debug_types becomes 0x80001234. Offsets are cut to 31 bits.
U32 _IndexWord(Dwarf_Off offset, bool isInfo) { return U32(offset & 0x7FFFFFFF) | (isInfo ? 0 : 0x80000000u); }

U32 ELF_GetDieIndex(Dwarf_Die die) { return die ? _IndexWord(_DieOffset(die), _DieIsInfo(die)) : 0; }

bool _IsDeclaration(Dwarf_Die die) { return _HasFlag(die, DW_AT_declaration); }

U32 _NameHashKey(const char* name, int tag, bool isDecl)
{
    U32 h = 5381;
    // The cast fixes the sign of bytes above 0x7F, so keys do not depend on whether plain char is
    // signed: byte 0xE9 adds -23 everywhere. For "a" the loop gives 5381 * 33 + 97 = 177670.
    for (const char* p = name; *p; ++p)
        h = h * 33 + U32(I32(static_cast<signed char>(*p)));
    return ((h + 713) * 31 + U32(tag)) * 31 + (isDecl ? 1 : 0);
}

// A negative declFlag reads the attribute from the DIE; 0 or a positive value sets the declaration
// bit of the key without looking. A DIE without a name gets 0.
U32 ELF_GetDieHashKey(Dwarf_Die die, int declFlag)
{
    const char* name = _DieName(die);
    if (!name)
        return 0;
    bool d = declFlag < 0 ? _IsDeclaration(die) : declFlag > 0;
    return _NameHashKey(name, _DieTag(die), d);
}

// ---------------------------------------------------------------------------------------------
// Table and records

Dwarf_Die _GetDieByIndex(U32 index)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return nullptr;
    I64 slot = _Slot(ctx, index);
    I64 entry = slot < 0 ? -1 : _DieMapFind(ctx->DieMap, U32(slot));
    return entry < 0 ? nullptr : _DieMapDie(ctx->DieMap, entry);
}

ELF_DIE_INFO* _GetDieInfo(U32 index) { return _GetDieInfoAt(index, nullptr); }

// The lists are allocated on first use, as few callers need them on a given record. calloc leaves
// each list with null Items and zero Capacity, the state _IndexListAdd grows from. _FreeDieMap
// releases them.
ELF_DIE_EXTRA* _DieExtra(ELF_DIE_INFO* info)
{
    if (info && !info->Extra)
        info->Extra = static_cast<ELF_DIE_EXTRA*>(std::calloc(1, sizeof(ELF_DIE_EXTRA)));
    return info ? info->Extra : nullptr;
}

// Finds or adds the record of an index word. A new record may exist long before its DIE is
// registered; until then its Tag is 0. pEntry receives the entry number, or -1 on failure, in the
// form _RegisterWalkDie takes.
ELF_DIE_INFO* _GetDieInfoAt(U32 index, I64* pEntry)
{
    if (pEntry)
        *pEntry = -1;
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !ctx->DieMap)
        return nullptr;
    I64 slot = _Slot(ctx, index);
    if (slot < 0)
        return nullptr;
    I64 entry = _DieMapInsert(ctx->DieMap, U32(slot));
    if (entry < 0)
        return nullptr;
    if (pEntry)
        *pEntry = entry;
    // Records lie beside their DIEs in the map's zero-filled blocks: one allocation per record would
    // cost more than the walk.
    return _DieMapInfo(ctx->DieMap, entry);
}

// Looks in the table first, then fetches the DIE and registers it, so repeated calls give the same
// handle. A registered handle belongs to the table, and callers must not free it.
Dwarf_Die _GetDieAtOffset(Dwarf_Off offset, bool isInfo)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !offset)
        return nullptr;
    if (Dwarf_Die die = _GetDieByIndex(_IndexWord(offset, isInfo)))
        return die;
    Dwarf_Die die = _FetchDie(offset, isInfo);
    if (!die)
        return nullptr;
    if (_DieOffset(die) != offset)
        return die;
    // No table entry refers to the handle after a failed registration, so it is released here.
    if (!_RegisterDie(die)) {
        _FreeDie(die);
        return nullptr;
    }
    return die;
}

// Hands the DIE over to the table. On false, which includes a slot that already has a DIE, the
// handle still belongs to the caller.
bool _RegisterDie(Dwarf_Die die)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return false;
    U32 index = ELF_GetDieIndex(die);
    I64 slot = _Slot(ctx, index);
    I64 entry = slot < 0 ? -1 : _DieMapInsert(ctx->DieMap, U32(slot));
    if (entry < 0 || _DieMapDie(ctx->DieMap, entry))
        return false;
    _DieMapDie(ctx->DieMap, entry) = die;
    ++ctx->NumDies;
    // The record may already hold a parent or definition offset set before registration, so only
    // the tag is written.
    if (ELF_DIE_INFO* info = _GetDieInfo(index))
        info->Tag = _DieTag(die);
    _LinkSpecification(die);
    return true;
}

// Same contract as _RegisterDie, but uses the entry and tag the walk already has and so saves a
// second lookup. A negative entry falls back to _RegisterDie.
bool _RegisterWalkDie(Dwarf_Die die, I64 entry, int tag)
{
    ELF_CTX* ctx = _Ctx();
    if (entry < 0 || !ctx || !die)
        return entry < 0 ? _RegisterDie(die) : false;
    Dwarf_Die& slot = _DieMapDie(ctx->DieMap, entry);
    if (slot)
        return false;
    slot = die;
    ++ctx->NumDies;
    _DieMapInfo(ctx->DieMap, entry)->Tag = tag;
    _LinkSpecification(die);
    return true;
}

// Looks without adding a record. The result is 0 for an offset with no record and also for a
// record whose DIE was not registered, but ELF_TAG_NONE when there is no context.
int _GetDieTag(Dwarf_Off offset, bool isInfo)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return ELF_TAG_NONE;
    const ELF_DIE_INFO* info = _FindDieInfo(ctx, _IndexWord(offset, isInfo));
    return info ? info->Tag : 0;
}

I32 _GetParentOffset(Dwarf_Off offset, bool isInfo)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return 0;
    const ELF_DIE_INFO* info = _FindDieInfo(ctx, _IndexWord(offset, isInfo));
    return info ? info->ParentOffset : 0;
}

// _Ctx() cannot be null after a successful add, because _GetDieInfo needs the same context to
// return a record.
int _AddLocal(U32 owner, U32 entry)
{
    int r = _AddTo(&ELF_DIE_EXTRA::Locals, owner, entry);
    if (r >= 0)
        ++_Ctx()->NumLocals;
    return r;
}

int _AddMember(U32 owner, U32 entry)
{
    int r = _AddTo(&ELF_DIE_EXTRA::Members, owner, entry);
    if (r >= 0)
        ++_Ctx()->NumMembers;
    return r;
}

int _AddBaseClass(U32 owner, U32 entry) { return _AddTo(&ELF_DIE_EXTRA::BaseClasses, owner, entry); }

Dwarf_Die _GetLocal(U32 owner, I64 n) { return _GetFrom(&ELF_DIE_EXTRA::Locals, owner, n); }
Dwarf_Die _GetMember(U32 owner, I64 n) { return _GetFrom(&ELF_DIE_EXTRA::Members, owner, n); }
Dwarf_Die _GetBaseClass(U32 owner, I64 n) { return _GetFrom(&ELF_DIE_EXTRA::BaseClasses, owner, n); }

// ---------------------------------------------------------------------------------------------
// Units and fetching. libdwarf finds the unit of any section offset itself, so no unit has to be
// made current before a DIE is read.

Dwarf_Die _FetchDie(Dwarf_Off offset, bool isInfo)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !ctx->Dwarf || !offset)
        return nullptr;
    // An offset beyond its section is reported here and never reaches libdwarf. The text is static
    // so that it outlives the call; the next such error overwrites it.
    if (!_InSection(ctx, offset, isInfo)) {
        static char text[32];
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
        _RaiseDwarfError(30, "dwarf_offdie_b", text);
        return nullptr;
    }
    Dwarf_Die die = nullptr;
    if (ELF_DW(dwarf_offdie_b, ctx->Dwarf, offset, isInfo, &die) != DW_DLV_OK)
        return nullptr;
    return die;
}

// A separate handle for the same entry, not registered, which the caller releases with _FreeDie.
Dwarf_Die _CopyDie(Dwarf_Die die) { return die ? _FetchDie(_DieOffset(die), _DieIsInfo(die)) : nullptr; }

int _SelectTypeUnit(U64 signature)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return -1;
    for (I32 i = 0; i < ctx->NumTypeUnits; ++i)
        if (ctx->TypeUnits[i].Signature == signature)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Navigation

Dwarf_Die _FirstChild(Dwarf_Die die)
{
    Dwarf_Die child = nullptr;
    if (!die || ELF_DW(dwarf_child, die, &child) != DW_DLV_OK)
        return nullptr;
    if (ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(child)))
        info->ParentOffset = I32(_DieOffset(die));
    return child;
}

// Consumes die: unless the table holds this handle, it is freed, also when there is no further
// sibling. Callers must go on with the result and not touch die again.
Dwarf_Die _NextSibling(Dwarf_Die die, bool isInfo)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return nullptr;
    Dwarf_Die sibling = nullptr;
    if (ELF_DW(dwarf_siblingof_b, ctx->Dwarf, die, isInfo, &sibling) != DW_DLV_OK)
        sibling = nullptr;
    // Siblings share a parent, so the offset that _FirstChild recorded is passed along the row.
    // This must come before the release below, because both indexes are read from live handles.
    if (sibling) {
        ELF_DIE_INFO* from = _GetDieInfo(ELF_GetDieIndex(die));
        ELF_DIE_INFO* to = _GetDieInfo(ELF_GetDieIndex(sibling));
        if (from && to)
            to->ParentOffset = from->ParentOffset;
    }
    if (!_IsRegistered(die))
        _FreeDie(die);
    return sibling;
}

// Relies on the parent offset recorded during navigation; null if none was recorded for this DIE.
Dwarf_Die _GetParentDie(Dwarf_Die die)
{
    I32 parent = die ? _GetParentOffset(_DieOffset(die), _DieIsInfo(die)) : 0;
    return parent ? _GetDieAtOffset(U32(parent), _DieIsInfo(die)) : nullptr;
}

Dwarf_Die _GetCompUnitOf(Dwarf_Die die)
{
    if (!die)
        return nullptr;
    Dwarf_Off unit = 0;
    if (ELF_DW(dwarf_CU_dieoffset_given_die, die, &unit) == DW_DLV_OK) {
        if (Dwarf_Die u = _GetDieAtOffset(unit, _DieIsInfo(die)))
            return u;
    }
    // Fallback over the recorded scopes when libdwarf cannot name the unit or its DIE cannot be
    // read.
    Dwarf_Off found = _FindEnclosingTag(die, kTagCompileUnit);
    return found ? _GetDieAtOffset(found, _DieIsInfo(die)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Searches over enclosing scopes

Dwarf_Off _FindEnclosingDie(Dwarf_Off offset, bool isInfo, const int* tags, int numTags)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return 0;
    std::unordered_set<U32> searched;
    bool reported = false;
    return _SearchEnclosing(ctx, offset, isInfo, tags, numTags, 0, searched, reported);
}

Dwarf_Off _FindEnclosingTag(Dwarf_Die die, int tag)
{
    return die ? _FindEnclosingDie(_DieOffset(die), _DieIsInfo(die), &tag, 1) : 0;
}

// The search starts at the DIE itself, so a function or inlined call also counts as being in a
// function.
bool _IsInFunction(Dwarf_Die die)
{
    static const int tags[] = {kTagSubprogram, kTagInlined};
    return die && _FindEnclosingDie(_DieOffset(die), _DieIsInfo(die), tags, 2) != 0;
}

// Writes the scopes from the innermost outwards, without the DIE itself, and returns their number.
// Room for 64 handles is enough; with out null only the number is returned.
int ELF_GetScopeChain(Dwarf_Die die, ELF_SYM_HANDLE* out)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return 0;
    ScopeTrace t;
    ELF_SYM_HANDLE chain[64] = {};
    _TraceScopeChain(ctx, die, 0, 0, t, chain);
    if (out)
        for (int i = 0; i < t.best; ++i)
            out[i] = t.path[i];
    return t.best;
}

// ---------------------------------------------------------------------------------------------
// Lists

Dwarf_Die ELF_GetCompUnitDie(int n) { return _ListDie(&ELF_CTX::CompUnits, n); }
Dwarf_Die ELF_GetFuncDie(int n) { return _ListDie(&ELF_CTX::Funcs, n); }
Dwarf_Die ELF_GetInlineDie(int n) { return _ListDie(&ELF_CTX::Inlines, n); }
Dwarf_Die ELF_GetTypeDie(int n) { return _ListDie(&ELF_CTX::Types, n); }
Dwarf_Die ELF_GetGlobalVarDie(int n) { return _ListDie(&ELF_CTX::GlobalVars, n); }
Dwarf_Die ELF_GetNamespaceDie(int n) { return _ListDie(&ELF_CTX::Namespaces, n); }

Dwarf_Die ELF_GetArtificialFuncDie(int n) { return _ListDie(&ELF_CTX::CodeOfArtificialFuncs, n); }

// Applies the same conditions as _ListDie, so a count above 0 is never reported while the getter
// would refuse its entries.
int ELF_GetNumArtificialFuncs()
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_IsFirstCtx(ctx) || ELF_Busy || ELF_Closing || ctx->State == 0)
        return 0;
    return int(ctx->CodeOfArtificialFuncs.count);
}

int ELF_GetNumFuncs()
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_IsFirstCtx(ctx) || ELF_Busy || ELF_Closing || ctx->State == 0)
        return 0;
    return int(ctx->Funcs.count);
}

// ---------------------------------------------------------------------------------------------
// Release

void _FreeDie(Dwarf_Die die)
{
    if (die)
        dwarf_dealloc_die(die);
}

// Releases the DIEs and lists first and the map last, since the records lie in the map's own
// blocks. The handles come from libdwarf, so this must run before the Dwarf handle is finished.
// Entries without a DIE are normal.
void _FreeDieMap(ELF_DIE_MAP* map)
{
    if (!map)
        return;
    for (I64 e = 0, n = _DieMapCount(map); e < n; ++e) {
        _FreeDie(_DieMapDie(map, e));
        ELF_DIE_INFO* info = _DieMapInfo(map, e);
        if (info->Extra) {
            std::free(info->Extra->DeclText);
            std::free(info->Extra->Locals.Items);
            std::free(info->Extra->Members.Items);
            std::free(info->Extra->BaseClasses.Items);
            std::free(info->Extra);
        }
    }
    _DieMapDelete(map);
}

// ---------------------------------------------------------------------------------------------
// Collectors

bool _OnLocalDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if ((w.Tag != kTagFormalParam && w.Tag != kTagVariable) || w.Func <= 0 || _IsDeclaration(w.Die))
        return false;
    if (_AddToInfo(&ELF_DIE_EXTRA::Locals, _OwnerInfo(w.FuncInfo, w.Func, w.IsInfo), w.Index) < 0)
        return false;
    ++ctx->NumLocals;
    return true;
}

bool _OnMemberDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    // DWARF 5 declares a static data member as a variable of its class (DWARF 4: an external member).
    if (w.Tag != kTagMember && w.Tag != kTagEnumerator && w.Tag != kTagSubprogram && w.Tag != kTagVariable)
        return false;
    if (w.Parent <= 0)
        return false;
    // The tag comes from the parent's record, so the parent must be registered before its children
    // are offered here.
    int ptag = w.ParentInfo ? w.ParentInfo->Tag : _GetDieTag(Dwarf_Off(w.Parent), w.IsInfo);
    if (ptag != kTagClass && ptag != kTagEnum && ptag != kTagStruct && ptag != kTagUnion)
        return false;
    if (_IsArtificial(w.Die))
        return false;
    // A member defined elsewhere is listed by its definition: with the declaration at 0x120 and
    // the definition at 0x500, the list gets 0x500. The index is compared too, as two handles can
    // name one entry. The result is then false, because the walk's own DIE was not the one filed.
    Dwarf_Die def = _GetDefinition(w.Die);
    bool separate = def && def != w.Die && ELF_GetDieIndex(def) != w.Index;
    if (_AddToInfo(&ELF_DIE_EXTRA::Members, _OwnerInfo(w.ParentInfo, w.Parent, w.IsInfo),
                   separate ? ELF_GetDieIndex(def) : w.Index) >= 0)
        ++ctx->NumMembers;
    return !separate;
}

// The list receives the inheritance entry, not the base type it refers to.
bool _OnBaseClassDie(ELF_CTX*, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagInheritance || w.Parent <= 0 || _IsArtificial(w.Die))
        return false;
    return _AddToInfo(&ELF_DIE_EXTRA::BaseClasses, _OwnerInfo(w.ParentInfo, w.Parent, w.IsInfo), w.Index) >= 0;
}

bool _OnGlobalVarDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagVariable || _IsDeclaration(w.Die) || _IsArtificial(w.Die))
        return false;
    // A variable inside a function is taken only if it has a static location. Such a variable also
    // meets the conditions of _OnLocalDie.
    if (w.Func >= 1 && !_HasStaticLoc(w.Die))
        return false;
    _AppendIndex(&ctx->GlobalVars, w.Index);
    return true;
}

bool _OnFuncDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagSubprogram || _IsDeclaration(w.Die) || _IsArtificial(w.Die))
        return false;
    _AppendIndex(&ctx->Funcs, w.Index);
    return true;
}

// Takes the compiler-made functions that _OnFuncDie turns down, provided they have a DW_AT_low_pc
// attribute.
bool _OnArtificialFuncDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagSubprogram || _IsDeclaration(w.Die) || !_IsArtificial(w.Die) || !_HasAttr(w.Die, DW_AT_low_pc))
        return false;
    _AppendIndex(&ctx->CodeOfArtificialFuncs, w.Index);
    return true;
}

bool _OnInlineDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagInlined || _IsDeclaration(w.Die) || _IsArtificial(w.Die))
        return false;
    _AppendIndex(&ctx->Inlines, w.Index);
    return true;
}

bool _OnTypeDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    const int tag = w.Tag;
    if (tag == kTagClass || tag == kTagEnum || tag == kTagStruct || tag == kTagUnion) {
        if (_IsDeclaration(w.Die) || _IsArtificial(w.Die))
            return false;
        int found = 0;
        // The call returns the size itself, so a type of size 0 is left out like one without the
        // attribute. Typedefs carry no size of their own and skip these checks.
        if (!ELF_GetAttrUnsigned(w.Die, DW_AT_byte_size, &found) || !found)
            return false;
    } else if (tag != kTagTypedef) {
        return false;
    }
    _AppendIndex(&ctx->Types, w.Index);
    return true;
}

bool _OnNamespaceDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagNamespace)
        return false;
    _AppendIndex(&ctx->Namespaces, w.Index);
    return true;
}

// A namespace with a nonzero DW_AT_extension also passes _OnNamespaceDie, so it can stand in both
// lists.
bool _OnNamespaceExtDie(ELF_CTX* ctx, const ELF_WALK_DIE& w)
{
    if (w.Tag != kTagNamespace)
        return false;
    int found = 0;
    if (!ELF_GetAttrUnsigned(w.Die, DW_AT_extension, &found) || !found)
        return false;
    _AppendIndex(&ctx->NamespaceExts, w.Index);
    return true;
}

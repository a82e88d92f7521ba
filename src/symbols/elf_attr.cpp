// Attribute access that the entry index needs: own and inherited attributes, references and the
// declaration/definition partners of a DIE.
#include "symbols/elf_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

namespace {

// Answers questions about a DIE's attributes by two routes: a reader that decodes the DIE's bytes
// straight from the debug sections, and libdwarf for whatever that reader declines. The in-place
// functions share one code: 1 for present, 0 for surely absent, -1 for "ask libdwarf". On top of
// them _FindAttr adds inheritance from declaration, abstract origin and definition, and names,
// file paths and code ranges build on that. The kept state is static and bound to the open file;
// _WalkForget drops the shapes and the kept answers. A unit walk calls _WalkUnitBegin before
// _WalkDieBegin, and the _WalkDie queries answer for that one DIE.
constexpr int kTagNamespace = 0x39;

// Gives the context only once its DIE map exists, so callers that look DIEs up by index handle "no
// file" and "no map yet" with one null test.
ELF_CTX* _Ctx()
{
    ELF_CTX* ctx = _DwarfCtx();
    return ctx && ctx->DieMap ? ctx : nullptr;
}

// These attributes are the links or describe the DIE itself, so _FindAttr must not search partners
// for them. _GetAbstractOrigin itself goes through _FindAttr; without this stop, looking for an
// absent abstract origin would ask for the abstract origin again, without end.
bool _EndsInheritance(int attr)
{
    return attr == DW_AT_abstract_origin || attr == DW_AT_declaration || attr == DW_AT_specification ||
           attr == DW_AT_extension;
}

// Drops a link that leads back to the DIE it came from. The index is compared as well as the
// handle because two handles can stand for one DIE.
Dwarf_Die _Other(Dwarf_Die die, Dwarf_Die other)
{
    return other && other != die && ELF_GetDieIndex(other) != ELF_GetDieIndex(die) ? other : nullptr;
}

// Looks a partner up by name hash: d = 0 asks for the definition, d = 1 for the declaration. A DIE
// without a name has no key and gives null.
Dwarf_Die _DieFromHash(Dwarf_Die die, U32 d)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_DieName(die))
        return nullptr;
    U32 key = ELF_GetDieHashKey(die, d ? 1 : 0);
    U32 index = _KeyMapGet(ctx->DieHash, key);
    if (!index)
        return nullptr;
    // An index packs the section into its top bit and the offset into the other 31: 0x80000010 is
    // offset 0x10 outside .debug_info, 0x10 the same offset inside it.
    return _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
}

// Reads one attribute as a 64-bit number and sets *pFound only when the read succeeded, since 0 is
// also a valid value. Forms that hold no plain number (strings, blocks, indexed addresses) come
// back as not found. The attribute stays the caller's to free.
U64 _AttrValue(Dwarf_Attribute a, int* pFound)
{
    Dwarf_Half form = 0;
    *pFound = 0;
    if (ELF_DW(dwarf_whatform, a, &form) != DW_DLV_OK)
        return 0;
    switch (form) {
    case DW_FORM_addr: {
        Dwarf_Addr v = 0;
        if (ELF_DW(dwarf_formaddr, a, &v) != DW_DLV_OK)
            return 0;
        *pFound = 1;
        return v;
    }
    case DW_FORM_sec_offset: {
        // libdwarf reads a section offset only as a reference.
        Dwarf_Off off = 0;
        if (ELF_DW(dwarf_global_formref, a, &off) != DW_DLV_OK)
            return 0;
        *pFound = 1;
        return off;
    }
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_data1:
    case DW_FORM_udata: {
        Dwarf_Unsigned v = 0;
        if (ELF_DW(dwarf_formudata, a, &v) == DW_DLV_OK) {
            *pFound = 1;
            return v;
        }
        // A fixed-size data form does not say whether it is signed, so a refused unsigned read is
        // tried again as signed; the result is then sign-extended to 64 bits. A udata value is
        // unsigned by definition and gets no second try.
        Dwarf_Signed s = 0;
        if (form != DW_FORM_udata && ELF_DW(dwarf_formsdata, a, &s) == DW_DLV_OK) {
            *pFound = 1;
            return U64(s);
        }
        return 0;
    }
    case DW_FORM_sdata:
    case DW_FORM_implicit_const: { // libdwarf reads the abbreviation's constant only as signed
        Dwarf_Signed s = 0;
        if (ELF_DW(dwarf_formsdata, a, &s) != DW_DLV_OK)
            return 0;
        *pFound = 1;
        return U64(s);
    }
    case DW_FORM_flag:
    case DW_FORM_flag_present: {
        Dwarf_Bool b = 0;
        if (ELF_DW(dwarf_formflag, a, &b) != DW_DLV_OK)
            return 0;
        *pFound = 1;
        return b ? 1 : 0;
    }
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata: {
        // A section offset: the unit's offset plus the stored one for the unit-relative forms.
        Dwarf_Off off = 0;
        if (ELF_DW(dwarf_global_formref, a, &off) != DW_DLV_OK)
            return 0;
        *pFound = 1;
        // References are cut to 32 bits, the width in which DIE offsets are kept and compared
        // elsewhere here.
        return U32(off);
    }
    default: return 0;
    }
}

} // namespace

// Returns a libdwarf handle for an attribute of the DIE itself, without inheritance. The caller
// owns the handle and must release it with dwarf_dealloc_attribute.
Dwarf_Attribute _FindOwnAttr(Dwarf_Die die, int attr, int* pFound)
{
    if (pFound)
        *pFound = 0;
    // Only a sure "absent" (0) ends the search here. Both 1 and -1 go on to libdwarf, because the
    // caller needs a real handle and the in-place reader has none to give.
    if (!die || _DieAttrInPlace(die, attr, nullptr, nullptr) == 0)
        return nullptr;
    Dwarf_Attribute a = nullptr;
    Dwarf_Error err = nullptr;
    int res = dwarf_attr(die, Dwarf_Half(attr), &a, &err);
    if (res == DW_DLV_NO_ENTRY)
        return nullptr;
    // An error is reported with the attribute's and the DIE's names and then treated like an
    // absent attribute, so callers need just the null test.
    if (res == DW_DLV_ERROR) {
        ELF_CTX* ctx = _DwarfCtx();
        dwarf_dealloc_error(ctx ? ctx->Dwarf : nullptr, err);
        const char* attrName = nullptr;
        dwarf_get_AT_name(unsigned(attr), &attrName);
        _RaiseDwarfError(29, "dwarf_attr_create", attrName ? attrName : "?", _DieName(die));
        return nullptr;
    }
    if (pFound)
        *pFound = 1;
    return a;
}

// Tells whether the DIE itself carries the attribute; partners are not asked. libdwarf is
// consulted only when the in-place answer is -1.
bool _HasAttr(Dwarf_Die die, int attr)
{
    if (int own = _DieAttrInPlace(die, attr, nullptr, nullptr); own >= 0)
        return own == 1;
    Dwarf_Bool has = 0;
    return die && ELF_DW(dwarf_hasattr, die, Dwarf_Half(attr), &has) == DW_DLV_OK && has;
}

// True when the DIE's own flag is set, which is more than being present: a DW_FORM_flag whose byte
// is 0 is present but false, while flag_present carries no byte and is true by its form.
bool _HasFlag(Dwarf_Die die, int attr)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    if (int own = _DieAttrInPlace(die, attr, &form, &value); own >= 0)
        return own == 1 && (form == DW_FORM_flag_present || (form == DW_FORM_flag && *value != 0));
    Dwarf_Bool v = 0;
    return dwc_attrval_flag(die, Dwarf_Half(attr), &v) == DW_DLV_OK && v;
}

namespace {

// Abstract origins whose search for an inherited low or high pc came out empty. Every inline expansion
// whose code is a range list searches its origin for one, and many expansions share an origin. Kept only
// after the load (the walk still links declarations and definitions) and while no DIE has been
// registered since (a registration can link a declaration to its definition), for one file.
class CNoPcBound
{
public:
    static bool Applies(int attr) { return attr == DW_AT_low_pc || attr == DW_AT_high_pc; }
    // Linear probing that ends at the key or at the first empty cell. An empty cell is sure to
    // come because the table is at most half full, and Current() being true implies that Add has
    // already given it cells.
    bool Has(Dwarf_Die origin, int attr)
    {
        if (!Current())
            return false;
        const U64 key = Key(origin, attr);
        for (size_t i = Slot(key);; i = (i + 1) & (m_cells.size() - 1)) {
            if (m_cells[i] == key)
                return true;
            if (!m_cells[i])
                return false;
        }
    }
    // Records that the search from this origin found nothing. If the table belongs to another
    // state of the file it is emptied and bound anew; during a load nothing is recorded, as links
    // can still change the answer.
    void Add(Dwarf_Die origin, int attr)
    {
        if (!Current()) {
            ELF_CTX* ctx = _Ctx();
            if (!ctx || ELF_Busy)
                return;
            Clear();
            m_ctx = ctx;
            m_fileData = ctx->FileData;
            m_dies = ctx->NumDies;
        }
        // Doubles the table before the new key could fill more than half: with 64 cells, the 32nd
        // key still fits (32 * 2 = 64), the 33rd makes it 128 cells.
        if ((m_count + 1) * 2 > m_cells.size()) {
            std::vector<U64> old(std::max<size_t>(64, m_cells.size() * 2), 0);
            // After the swap old holds the previous cells and m_cells the zeroed larger table. The
            // slots depend on the table size, so the keys are placed again, and Place counts them
            // again from 0.
            old.swap(m_cells);
            m_count = 0;
            for (U64 k : old)
                if (k)
                    Place(k);
        }
        Place(Key(origin, attr));
    }
    void Clear()
    {
        // Swapping with a temporary gives the memory back, which clear() would not do. The null
        // m_ctx below makes Current() fail until the next Add.
        std::vector<U64>().swap(m_cells);
        m_count = 0;
        m_ctx = nullptr;
        m_fileData = nullptr;
    }

private:
    // The kept answers hold for the same context, the same file data and the same number of DIEs,
    // outside a load. m_ctx is tested first so that two null contexts do not count as a match.
    bool Current()
    {
        ELF_CTX* ctx = _Ctx();
        return m_ctx && ctx == m_ctx && !ELF_Busy && ctx->FileData == m_fileData && ctx->NumDies == m_dies;
    }
    // Packs the origin's index and which bound was asked for into one number. The final + 1 keeps
    // 0 free as the mark of an empty cell: index 5 gives 11 for low_pc and 12 for high_pc.
    static U64 Key(Dwarf_Die origin, int attr)
    {
        return (U64(ELF_GetDieIndex(origin)) << 1 | (attr == DW_AT_high_pc)) + 1;
    }
    // Multiplicative hash; the mask works as a remainder because the size is a power of two. It
    // must not be called on an empty table, where the mask would be all ones.
    size_t Slot(U64 key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_cells.size() - 1); }
    // Puts a key into its cell or finds it already there; a key placed twice is counted once. The
    // caller must have made room first, or the probe could run without end.
    void Place(U64 key)
    {
        size_t i = Slot(key);
        while (m_cells[i] && m_cells[i] != key)
            i = (i + 1) & (m_cells.size() - 1);
        m_count += m_cells[i] ? 0 : 1;
        m_cells[i] = key;
    }
    std::vector<U64> m_cells; // size a power of two, at most half full
    size_t m_count = 0;
    const ELF_CTX* m_ctx = nullptr;
    const void* m_fileData = nullptr;
    I32 m_dies = 0;
};

CNoPcBound s_noPcBound;

// Declared ahead because the definition needs s_libdwarfOnly, which comes further down with the
// in-place reader.
bool _UseNoPcBound(int attr, int depth);

} // namespace

// Finds an attribute on the DIE or on its partners, nearest first: the DIE itself, its
// declaration, its abstract origin, its definition. The abstract origin alone is searched with its
// own partners in turn; declaration and definition give just what they carry themselves. The
// caller frees the returned attribute.
Dwarf_Attribute _FindAttr(Dwarf_Die die, int attr, int* pFound, int depth)
{
    if (pFound)
        *pFound = 0;
    // Bounds chains of abstract origins, which a damaged file could make circular.
    if (!die || depth > 5)
        return nullptr;
    int found = 0;
    if (Dwarf_Attribute a = _FindOwnAttr(die, attr, &found)) {
        if (pFound)
            *pFound = 1;
        return a;
    }
    if (_EndsInheritance(attr))
        return nullptr;
    Dwarf_Attribute a = nullptr;
    // A namespace has another kind of partner: the DIE whose DW_AT_extension points at it, found
    // by a scan of the recorded extensions. The usual declaration and origin links are not tried
    // for it.
    if (_DieTag(die) == kTagNamespace) {
        ELF_CTX* ctx = _Ctx();
        I64 ext = _FindNamespaceExtension(_DieOffset(die));
        if (ctx && ext >= 0) {
            U32 index = U32(reinterpret_cast<uintptr_t>(ctx->NamespaceExts.items[ext]));
            if (Dwarf_Die other = _Other(die, _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u))))
                a = _FindOwnAttr(other, attr, &found);
        }
    } else {
        if (Dwarf_Die decl = _Other(die, _GetDeclaration(die)))
            a = _FindOwnAttr(decl, attr, &found);
        if (!a) {
            if (Dwarf_Die origin = _Other(die, _GetAbstractOrigin(die))) {
                // A kept "nothing there" saves repeating the search from a shared origin. Kept
                // answers all come from searches that entered the origin at depth 1, so the depth
                // bound was the same for each of them.
                const bool kept = _UseNoPcBound(attr, depth);
                if (!kept || !s_noPcBound.Has(origin, attr)) {
                    a = _FindAttr(origin, attr, &found, depth + 1);
                    if (!a && kept)
                        s_noPcBound.Add(origin, attr);
                }
            }
        }
        // The definition comes last, so what a declaration or origin says has priority over it.
        if (!a)
            if (Dwarf_Die def = _Other(die, _GetDefinition(die)))
                a = _FindOwnAttr(def, attr, &found);
    }
    if (pFound)
        *pFound = a ? 1 : 0;
    return a;
}

// Reads a numeric attribute with inheritance; 0 can be a real value, so callers that must tell it
// from an absent attribute pass pFound. The in-place answer is enough when the DIE has the
// attribute, or lacks one that is not inherited; other cases go through _FindAttr.
U64 ELF_GetAttrUnsigned(Dwarf_Die die, int attr, int* pFound)
{
    int found = 0;
    U64 value = 0;
    // An own attribute is what _FindAttr finds first.
    const int own = _DieValueInPlace(die, attr, &value);
    if (own == 1 || (own == 0 && _EndsInheritance(attr))) {
        if (pFound)
            *pFound = own;
        return own ? value : 0;
    }
    if (Dwarf_Attribute a = _FindAttr(die, attr, &found, 0)) {
        value = _AttrValue(a, &found);
        dwarf_dealloc_attribute(a);
    }
    if (pFound)
        *pFound = found;
    return found ? value : 0;
}

// Follows a reference attribute to its DIE. Null stands for an absent attribute, an offset of 0,
// an offset with no DIE, or a reference to the DIE itself, so a caller following links does not
// step in place.
Dwarf_Die _GetRefDie(Dwarf_Die die, int attr)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return nullptr;
    U64 own = 0;
    // The in-place value is already a section offset, not the unit-relative number stored in the
    // DIE, so it can be looked up directly.
    if (_DieValueInPlace(die, attr, &own) == 1) {
        Dwarf_Die result = own ? _GetDieAtOffset(own, _DieIsInfo(die)) : nullptr;
        return result == die ? nullptr : result;
    }
    int found = 0;
    Dwarf_Attribute a = _FindAttr(die, attr, &found, 0);
    if (!a)
        return nullptr;
    Dwarf_Half form = 0;
    Dwarf_Die result = nullptr;
    // A type signature is no offset: it names a type unit, which must be looked up before the DIE
    // can be found.
    if (ELF_DW(dwarf_whatform, a, &form) == DW_DLV_OK && form == DW_FORM_ref_sig8) {
        Dwarf_Sig8 sig{};
        if (ELF_DW(dwarf_formsig8, a, &sig) == DW_DLV_OK) {
            U64 s = 0;
            // The first byte becomes the most significant: bytes 01 02 03 04 05 06 07 08 give
            // 0x0102030405060708, whatever the file's byte order.
            for (int i = 0; i < 8; ++i)
                s = (s << 8) | U8(sig.signature[i]);
            int unit = _SelectTypeUnit(s);
            // The unit names the offset of the type it describes; its first child may be a namespace.
            if (unit >= 0)
                result = _GetDieAtOffset(ctx->TypeUnits[unit].TypeOffset, false);
        }
        dwarf_dealloc_attribute(a);
    } else {
        // The value is taken before the attribute is released, since _AttrValue reads through the
        // handle.
        U64 off = _AttrValue(a, &found);
        dwarf_dealloc_attribute(a);
        if (found && off)
            result = _GetDieAtOffset(off, _DieIsInfo(die));
    }
    return result == die ? nullptr : result;
}

Dwarf_Die _GetAbstractOrigin(Dwarf_Die die) { return _GetRefDie(die, DW_AT_abstract_origin); }

// Goes by the name hash alone; _GetDefinition tries the recorded offset first and uses this as its
// fallback.
Dwarf_Die _LookupDefinition(Dwarf_Die die) { return _DieFromHash(die, 0); }

Dwarf_Die _LookupDeclaration(Dwarf_Die die) { return _DieFromHash(die, 1); }

// True for a DIE flagged as a declaration or one with a recorded definition offset. _GetDefinition
// uses it as a gate, which spares other DIEs the hash lookup.
bool _IsDeclOrDefined(Dwarf_Die die)
{
    if (!die)
        return false;
    if (_HasFlag(die, DW_AT_declaration))
        return true;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    return info && info->DefOffset != 0;
}

// Returns the definition that belongs to a DIE: the recorded offset if there is one that leads to
// a DIE, else the name hash. The result can be the DIE itself, which is why callers that want a
// different DIE pass it through _Other.
Dwarf_Die _GetDefinition(Dwarf_Die die)
{
    if (!_IsDeclOrDefined(die))
        return nullptr;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    Dwarf_Off own = _DieOffset(die);
    if (!info || info->DefOffset == 0)
        return _LookupDefinition(die);
    // A DIE recorded as its own definition is answered with the caller's handle, without a lookup.
    if (Dwarf_Off(U32(info->DefOffset)) == own)
        return die;
    Dwarf_Die def = _GetDieAtOffset(U32(info->DefOffset), _DieIsInfo(die));
    return def ? def : _LookupDefinition(die);
}

// The mirror of _GetDefinition for declarations, but without a gate: a DIE with no recorded
// declaration goes straight to the hash lookup by name.
Dwarf_Die _GetDeclaration(Dwarf_Die die)
{
    if (!die)
        return nullptr;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    Dwarf_Off own = _DieOffset(die);
    if (!info || info->DeclOffset == 0)
        return _LookupDeclaration(die);
    if (Dwarf_Off(U32(info->DeclOffset)) == own)
        return die;
    Dwarf_Die decl = _GetDieAtOffset(U32(info->DeclOffset), _DieIsInfo(die));
    return decl ? decl : _LookupDeclaration(die);
}

// Returns the position in NamespaceExts of the namespace DIE whose DW_AT_extension refers to the
// given offset, or -1. It opens the recorded DIEs one after the other, so the cost grows with the
// number of extensions.
I64 _FindNamespaceExtension(Dwarf_Off offset)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return -1;
    for (I64 i = 0; i < ctx->NamespaceExts.count; ++i) {
        // The list keeps packed DIE indexes in pointer-sized slots, not pointers; they are
        // unpacked as in _DieFromHash.
        U32 index = U32(reinterpret_cast<uintptr_t>(ctx->NamespaceExts.items[i]));
        Dwarf_Die ns = _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
        int found = 0;
        Dwarf_Attribute a = ns ? _FindOwnAttr(ns, DW_AT_extension, &found) : nullptr;
        if (!a)
            continue;
        U64 v = _AttrValue(a, &found);
        dwarf_dealloc_attribute(a);
        if (found && v == offset)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Integers, sizes and constant blocks

namespace {

// Holds the block ELF_GetConstValueBlock copied last. It is resized on the next copy, so a pointer
// handed out earlier is good only until then.
void* g_constBlock = nullptr;

// Forms whose value is a plain unsigned number or a section offset. _PcBoundOf takes them as an
// offset from the low pc, _GetRangesAttr as the place of a range list.
bool _IsDataForm(Dwarf_Half form)
{
    return form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 || form == DW_FORM_data1 ||
           form == DW_FORM_udata || form == DW_FORM_sec_offset;
}

// Gives 0 for a null attribute or a failed read; DWARF assigns no form the number 0, so it matches
// none of the comparisons made by the callers.
Dwarf_Half _Form(Dwarf_Attribute a)
{
    Dwarf_Half form = 0;
    return a && ELF_DW(dwarf_whatform, a, &form) == DW_DLV_OK ? form : 0;
}

// Stricter than _Ctx: the file must also be in a non-zero state, and neither loading nor closing.
bool _Ready()
{
    ELF_CTX* ctx = _Ctx();
    return ctx && !ELF_Busy && !ELF_Closing && ctx->State != 0;
}

// An unreadable version becomes 0, which makes the test for version 5 or later fail and selects
// the older format.
int _UnitVersion(Dwarf_Die die)
{
    Dwarf_Half version = 0, offsetSize = 0;
    return die && dwarf_get_version_of_die(die, &version, &offsetSize) == DW_DLV_OK ? version : 0;
}

} // namespace

// Reads an integer of the DIE itself, tried as unsigned first and as signed when that is refused.
// Unlike ELF_GetAttrUnsigned it does not inherit, as the _HasAttr test ends the call for a DIE
// without the attribute.
I64 _GetAttrInteger(Dwarf_Die die, int attr, int* pFound)
{
    if (pFound)
        *pFound = 0;
    if (!_HasAttr(die, attr))
        return 0;
    Dwarf_Unsigned u = 0;
    if (dwc_attrval_unsigned(die, Dwarf_Half(attr), &u) == DW_DLV_OK) {
        if (pFound)
            *pFound = 1;
        return I64(u);
    }
    Dwarf_Signed s = 0;
    if (dwc_attrval_signed(die, Dwarf_Half(attr), &s) == DW_DLV_OK) {
        if (pFound)
            *pFound = 1;
        return s;
    }
    return 0;
}

I64 _GetEncoding(Dwarf_Die die, int* pFound) { return _GetAttrInteger(die, DW_AT_encoding, pFound); }

// Size in bytes, inherited if need be. A size given in bits is rounded down: 12 bits give 1, 7
// bits give 0, the same as no size at all.
U64 _GetByteSizeAttr(Dwarf_Die die)
{
    int found = 0;
    U64 v = ELF_GetAttrUnsigned(die, DW_AT_byte_size, &found);
    if (found)
        return v;
    v = ELF_GetAttrUnsigned(die, DW_AT_bit_size, &found);
    return found ? v / 8 : 0;
}

// Copies a constant stored as a block into g_constBlock and returns its length. A constant in
// another form gives 0 and a null pointer; with no such attribute at all the result is 0 and
// *ppData is not written.
I64 ELF_GetConstValueBlock(Dwarf_Die die, const U8** ppData)
{
    int found = 0;
    Dwarf_Attribute a = _FindAttr(die, DW_AT_const_value, &found, 0);
    if (!a)
        return 0;
    if (ppData)
        *ppData = nullptr;
    I64 length = 0;
    Dwarf_Half form = _Form(a);
    if (form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block || form == DW_FORM_block1) {
        Dwarf_Block* block = nullptr;
        if (ELF_DW(dwarf_formblock, a, &block) == DW_DLV_OK && block) {
            // Limits what a length field in the file can make this function allocate. A block of
            // length 0 asks realloc for 1 byte, because a request for 0 may free the buffer and
            // return null.
            if (block->bl_len > 10000000) {
                _LogError(102);
            } else if (void* p = std::realloc(g_constBlock, block->bl_len ? block->bl_len : 1)) {
                // The global changes only after realloc succeeded; on failure the old buffer is
                // still valid and still owned here.
                g_constBlock = p;
                std::memcpy(p, block->bl_data, block->bl_len);
                if (ppData)
                    *ppData = static_cast<const U8*>(p);
                length = I64(block->bl_len);
            }
            // The block is libdwarf's own allocation and is released after the copy; the caller's
            // pointer leads to the copy.
            ELF_CTX* ctx = _DwarfCtx();
            dwarf_dealloc(ctx ? ctx->Dwarf : nullptr, block, DW_DLA_BLOCK);
        }
    }
    dwarf_dealloc_attribute(a);
    return length;
}

// ---------------------------------------------------------------------------------------------
// Names and units

const char* _GetDieName(Dwarf_Die die, int depth)
{
    // One buffer for all calls: the name returned is overwritten by the next call that finds one,
    // and is cut to 511 characters. Callers that need two names at once must copy the first.
    static char name[512];
    if (!die || depth > 4)
        return nullptr;
    if (const char* own = _DieName(die)) {
        std::snprintf(name, sizeof name, "%s", own);
        // Base type names are normalized inside the buffer, so the text in the file's own data
        // stays as it is.
        if (_DieTag(die) == DW_TAG_base_type)
            ELF_NormalizeBaseTypeName(name);
        return name;
    }
    Dwarf_Die links[3] = {_GetAbstractOrigin(die), _GetRefDie(die, DW_AT_specification), _GetDefinition(die)};
    // A step to the specification uses up 1 of the depth and a step to the definition 2. Starting
    // at 0 with a limit of 4, at most four specification steps or two definition steps in a row
    // still give a name.
    const int depths[3] = {depth, depth + 1, depth + 2};
    for (int i = 0; i < 3; ++i) {
        if (!links[i])
            continue;
        // A link that leads back to the same DIE ends the whole search, not just this link.
        if (ELF_GetDieIndex(links[i]) == ELF_GetDieIndex(die))
            return nullptr;
        if (const char* n = _GetDieName(links[i], depths[i]))
            return n;
    }
    return nullptr;
}

// The start address of the unit that holds the DIE, which _GetRangesAttr needs as the first base
// of an older range list. Members give 0 at once, and so does a unit without a low_pc.
U64 _GetUnitBaseAddr(Dwarf_Die die)
{
    int tag = _DieTag(die);
    if (tag == DW_TAG_member)
        return 0;
    Dwarf_Die unit = tag == DW_TAG_compile_unit ? die : _GetCompUnitOf(die);
    int found = 0;
    return unit ? ELF_GetAttrUnsigned(unit, DW_AT_low_pc, &found) : 0;
}

// Gives the producer of the first unit whose DIE can be opened. If that unit has no such attribute
// the answer is empty; a unit that has it but whose string cannot be read is passed over for the
// next.
const char* ELF_GetProducer()
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_Ready())
        return "";
    for (I64 i = 0; i < ctx->CompUnits.count; ++i) {
        Dwarf_Die unit = ELF_GetCompUnitDie(int(i));
        if (!unit)
            continue;
        if (!_HasAttr(unit, DW_AT_producer))
            return "";
        const char* s = nullptr;
        if (dwc_attrval_string(unit, DW_AT_producer, &s) == DW_DLV_OK && s)
            return s;
    }
    return "";
}

// Gives an empty string instead of null when the unit, the attribute or its text cannot be had, so
// the result can be printed as it is.
const char* ELF_GetCompDir(int n)
{
    const char* s = nullptr;
    Dwarf_Die unit = ELF_GetCompUnitDie(n);
    if (!unit || dwc_attrval_string(unit, DW_AT_comp_dir, &s) != DW_DLV_OK || !s)
        return "";
    return s;
}

namespace {

// The file table of a unit's line program; released by the caller with _FreeSrcFiles.
struct SrcFiles
{
    char** files = nullptr;
    Dwarf_Signed count = 0;
    // The table is released here when the object leaves its scope, the strings before the list
    // that holds their pointers; the caller has nothing to call. After a failed Load files is null
    // and nothing is released.
    ~SrcFiles()
    {
        ELF_CTX* ctx = _DwarfCtx();
        if (!files || !ctx || !ctx->Dwarf)
            return;
        for (Dwarf_Signed i = 0; i < count; ++i)
            dwarf_dealloc(ctx->Dwarf, files[i], DW_DLA_STRING);
        dwarf_dealloc(ctx->Dwarf, files, DW_DLA_LIST);
    }
    Dwarf_Unsigned lineVersion = 0;
    // Reads the table and the line program's version, which Index needs. Meant for one call per
    // object, as a second would overwrite the pointers the destructor has to release.
    bool Load(Dwarf_Die unit)
    {
        if (!unit || !_HasAttr(unit, DW_AT_stmt_list))
            return false;
        // The program's instance frees only the strings it recorded (see _dwarf_elf_init).
        CDwarfAllocRecord record(true);
        if (ELF_DW(dwarf_srcfiles, unit, &files, &count) != DW_DLV_OK) {
            // Reset so that the destructor does not act on what a failed call may have left.
            files = nullptr;
            count = 0;
            return false;
        }
        lineVersion = LineProgramVersion(unit);
        return true;
    }
    // The version field of the unit's line program header (0 when unreadable): decoding the whole program
    // to learn it cost more than the rest of the file table.
    static Dwarf_Unsigned LineProgramVersion(Dwarf_Die unit)
    {
        const ELF_CTX* ctx = _DwarfCtx();
        Dwarf_Unsigned offset = 0;
        if (!ctx || dwc_attrval_unsigned(unit, DW_AT_stmt_list, &offset) != DW_DLV_OK)
            return 0;
        const int sec = _FindSection(ctx, ".debug_line");
        // When the section cannot be found or read, size becomes 0 and the bounds test below fails
        // before data is touched.
        const U8* data = sec >= 0 ? ELF_GetSectionData(ctx, sec) : nullptr;
        const U64 size = data ? _GetSectionSize(ctx, sec) : 0;
        const bool big = _IsBigEndian(ctx);
        // Assembles a number in the file's byte order. It does not check bounds, so each use needs
        // its range tested beforehand.
        auto read = [&](U64 at, int bytes) {
            U32 v = 0;
            for (int i = 0; i < bytes; ++i)
                v |= U32(data[at + U64(big ? bytes - 1 - i : i)]) << (8 * i);
            return v;
        };
        if (offset + 4 > size)
            return 0;
        // A unit length of 0xFFFFFFFF announces the 64-bit format, whose length takes 8 more bytes.
        const U64 at = offset + (read(offset, 4) == 0xFFFFFFFFu ? 12 : 4);
        // The two-byte version follows the unit length: for a program at offset 0x100 it lies at
        // 0x104 in the 32-bit format and at 0x10C in the 64-bit one.
        return at + 2 <= size ? read(at, 2) : 0;
    }
    // A file table of line program version 5 starts with entry 0 (the primary file), older ones with
    // entry 1; libdwarf's list starts at the first entry either way. (DWARF 5 units may come with an
    // older line program.)
    I64 Index(U64 fileNumber) const { return lineVersion >= 5 ? I64(fileNumber) : I64(fileNumber) - 1; }
};

} // namespace

int ELF_GetNumCompUnitFiles(int n)
{
    SrcFiles f;
    return f.Load(ELF_GetCompUnitDie(n)) ? int(f.count) : 0;
}

// The path lies in a local buffer, so visit must copy what it wants to keep. The return value
// counts the null entries too and can be higher than the number of visits.
int ELF_VisitCompUnitFiles(int n, void (*visit)(const char* path, void* user), void* user)
{
    // One read of the unit's file table for all of its entries, each given as ELF_GetCompUnitFile
    // gives it (null entries left out).
    SrcFiles f;
    if (!visit || !f.Load(ELF_GetCompUnitDie(n)))
        return 0;
    char path[1024];
    for (Dwarf_Signed i = 0; i < f.count; ++i) {
        if (!f.files[i])
            continue;
        std::snprintf(path, sizeof path, "%s", f.files[i]);
        visit(path, user);
    }
    return int(f.count);
}

// i is a position in libdwarf's list counted from 0, not a DWARF file number. The table is read
// anew on each call and the result lives in a static buffer until the next one;
// ELF_VisitCompUnitFiles is cheaper for a whole unit.
const char* ELF_GetCompUnitFile(int n, int i)
{
    static char path[1024];
    SrcFiles f;
    if (!f.Load(ELF_GetCompUnitDie(n)) || i < 0 || i >= f.count || !f.files[i])
        return nullptr;
    std::snprintf(path, sizeof path, "%s", f.files[i]);
    return path;
}

// A path counts as absolute when it starts with a slash or backslash, or with a drive, meaning one
// letter or underscore before the first colon with nothing but blanks ahead of it. Null, empty
// text and a leading dot count as relative.
bool _IsRelativePath(const char* text)
{
    if (!text || text[0] == '.')
        return true;
    if (const char* colon = std::strchr(text, ':')) {
        if (colon != text) {
            const char* p = colon - 1;
            if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') {
                bool blanksOnly = true;
                // Checks what stands before the drive letter: in " C:/a" that is one blank, so the
                // path is absolute; in "src:x" the letters before the c show it is no drive, and
                // the path stays relative.
                for (const char* q = text; q < p; ++q)
                    blanksOnly &= *q == ' ';
                if (blanksOnly)
                    return false;
            }
        }
    }
    return !(text[0] == '\\' || text[0] == '/');
}

namespace {

// The file table of the unit asked last: DIEs of one unit come in runs (the inline expansions of a C++
// unit name dozens of headers each), and reading the table anew costs more than the rest of the answer.
// Kept by copy, and bound to the open it was read in.
struct LastUnitFiles
{
    const ELF_CTX* ctx = nullptr;
    // stamp and gen tell one open from the next, since the same context address can serve a later
    // file.
    I64 stamp = 0;
    U8 gen = 0;
    bool isInfo = true;
    // All ones means no unit: a real unit can start at offset 0, so 0 could not serve as the mark.
    Dwarf_Off unit = ~Dwarf_Off(0);
    Dwarf_Unsigned lineVersion = 0;
    std::vector<char*> files; // owned; null entries kept
    // The strings are copies made with strdup, so they can be freed at program exit when
    // libdwarf's data is long gone.
    ~LastUnitFiles() { Clear(); }
    void Clear()
    {
        for (char* f : files)
            std::free(f);
        files.clear();
    }
    // The table of the given unit, read unless it is the one kept.
    const LastUnitFiles& Of(Dwarf_Die unitDie)
    {
        const ELF_CTX* live = _DwarfCtx();
        Dwarf_Off offset = ~Dwarf_Off(0);
        if (ELF_DW(dwarf_dieoffset, unitDie, &offset) != DW_DLV_OK)
            offset = ~Dwarf_Off(0);
        const bool info = _DieIsInfo(unitDie);
        // The offset alone would not identify a unit, as .debug_info and .debug_types both count
        // from 0. A unit whose offset could not be read never matches and is read again.
        if (live && offset != ~Dwarf_Off(0) && live == ctx && live->OpenStamp == stamp && live->HandleGen == gen &&
            offset == unit && info == isInfo)
            return *this;
        // The old table goes first. If the new one cannot be read, the unit is still kept with an
        // empty table, and its other DIEs do not try again.
        Clear();
        lineVersion = 0;
        SrcFiles f;
        if (f.Load(unitDie)) {
            lineVersion = f.lineVersion;
            files.reserve(size_t(f.count));
            // Null entries keep their place, because Index turns a file number into a position in
            // this list.
            for (Dwarf_Signed i = 0; i < f.count; ++i)
                files.push_back(f.files[i] ? strdup(f.files[i]) : nullptr);
        }
        ctx = live;
        stamp = live ? live->OpenStamp : 0;
        gen = live ? live->HandleGen : 0;
        unit = offset;
        isInfo = info;
        return *this;
    }
    I64 Count() const { return I64(files.size()); }
    // Same rule as SrcFiles::Index: file number 1 is position 0 before version 5 and position 1
    // from version 5 on.
    I64 Index(U64 fileNumber) const { return lineVersion >= 5 ? I64(fileNumber) : I64(fileNumber) - 1; }
};

LastUnitFiles s_lastUnitFiles;

} // namespace

// Turns the file number held in attr into a path, joined to the unit's compilation directory when
// it is relative. The result is one of two static buffers, overwritten by later calls; failure
// gives an empty string.
const char* ELF_GetDeclFilePath(Dwarf_Die die, int attr)
{
    static char path[512];
    static char joined[2000];
    Dwarf_Die unit = _GetCompUnitOf(die);
    if (!unit)
        return "";
    int found = 0;
    U64 number = ELF_GetAttrUnsigned(die, attr, &found);
    const LastUnitFiles& f = s_lastUnitFiles.Of(unit);
    I64 n = found ? f.Index(number) : -1;
    // Without a usable number the unit's own name stands in. File number 0 before version 5 ends
    // up here, since Index makes it -1.
    const char* src = n >= 0 && n < f.Count() ? f.files[size_t(n)] : _DieName(unit);
    if (!src)
        return "";
    std::snprintf(path, 511, "%s", src);
    if (!_IsRelativePath(path))
        return path;
    const char* dir = "";
    if (_HasAttr(unit, DW_AT_comp_dir) && (dwc_attrval_string(unit, DW_AT_comp_dir, &dir) != DW_DLV_OK || !dir))
        return path;
    std::snprintf(joined, sizeof joined, "%s/%s", dir, path);
    return joined;
}

// ---------------------------------------------------------------------------------------------
// Ranges, accessibility, virtuality

namespace {

// A low or high pc bound as libdwarf reads it: an address, or (for a high pc) an offset from the low one.
// False leaves the value as it was.
bool _PcBoundOf(Dwarf_Attribute attr, U64* value, bool* isOffset)
{
    const Dwarf_Half form = _Form(attr);
    // The indexed forms are addresses as well; libdwarf resolves them through the address table.
    if (form == DW_FORM_addr || form == DW_FORM_addrx || form == DW_FORM_GNU_addr_index) {
        Dwarf_Addr a = 0;
        if (ELF_DW(dwarf_formaddr, attr, &a) != DW_DLV_OK)
            return false;
        *value = a;
        *isOffset = false;
        return true;
    }
    if (_IsDataForm(form)) {
        Dwarf_Unsigned v = 0;
        if (ELF_DW(dwarf_formudata, attr, &v) != DW_DLV_OK)
            return false;
        *value = v;
        *isOffset = true;
        return true;
    }
    return false;
}

// A code range within the 32-bit address space, stored when asked for.
int _StorePcRange(U64 low, U64 high, int store, U32* pair)
{
    // Turns away empty and reversed ranges and those ending above 0xFFFFFFFF, so the casts below
    // lose nothing. A caller passing store = 0 learns just whether the range is valid.
    if (low >= high || high > 0xFFFFFFFFull)
        return -1;
    if (store && pair) {
        pair[0] = U32(low);
        pair[1] = U32(high);
    }
    return 0;
}

} // namespace

// Finds the DIE's single contiguous range; 0 on success, -1 when a bound is absent or the range is
// not valid. The pair is written only if store is set and pair is not null.
int _GetLowHighPc(Dwarf_Die die, int store, U32* pair)
{
    // Both bounds the DIE's own, in the forms compilers write: read in place.
    Dwarf_Half lowForm = 0, highForm = 0;
    U64 lowValue = 0, highValue = 0;
    if (_DieAttrInPlace(die, DW_AT_low_pc, &lowForm, nullptr) == 1 && lowForm == DW_FORM_addr &&
        _DieAttrInPlace(die, DW_AT_high_pc, &highForm, nullptr) == 1 &&
        (highForm == DW_FORM_addr || highForm == DW_FORM_data1 || highForm == DW_FORM_data2 ||
         highForm == DW_FORM_data4 || highForm == DW_FORM_data8 || highForm == DW_FORM_udata) &&
        _DieValueInPlace(die, DW_AT_low_pc, &lowValue) == 1 && _DieValueInPlace(die, DW_AT_high_pc, &highValue) == 1) {
        // A high bound that is no address counts from the low one: low 0x1000 with a data4 value
        // of 0x20 is the range 0x1000 to 0x1020.
        return _StorePcRange(lowValue, highForm == DW_FORM_addr ? highValue : lowValue + highValue, store, pair);
    }
    int found = 0;
    // The slower route also takes bounds from partners, and the two bounds may come from different
    // DIEs.
    Dwarf_Attribute lowAttr = _FindAttr(die, DW_AT_low_pc, &found, 0);
    if (!lowAttr)
        return -1;
    Dwarf_Attribute highAttr = _FindAttr(die, DW_AT_high_pc, &found, 0);
    if (!highAttr) {
        dwarf_dealloc_attribute(lowAttr);
        return -1;
    }
    // Start values that form no valid range: if either bound cannot be read, low stays at or above
    // high and _StorePcRange refuses it.
    U64 low = 0xFFFFFFFF, high = 0;
    bool isOffset = false;
    // The low bound must be read first, because both calls write isOffset and the test needs the
    // answer for the high bound.
    if (_PcBoundOf(lowAttr, &low, &isOffset) && _PcBoundOf(highAttr, &high, &isOffset) && isOffset)
        high += low;
    dwarf_dealloc_attribute(lowAttr);
    dwarf_dealloc_attribute(highAttr);
    return _StorePcRange(low, high, store, pair);
}

// Reads a range list into pairs of start and end and returns how many ranges there are, or -1 when
// there is no list or it cannot be read. The count goes on past capacity, so a first call with 0
// tells how much room a second one needs.
int _GetRangesAttr(Dwarf_Die die, int capacity, U32* pairs)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !ctx->Dwarf) {
        _RaiseDwarfError(25, "dwarf_get_ranges");
        return -1;
    }
    int count = 0;
    // Both list formats and the in-place reader deliver through this filter, so they drop the same
    // ranges: after the cut to 32 bits, those that are empty or start at address 0.
    auto add = [&](U64 start, U64 end) {
        start = U32(start);
        end = U32(end);
        // A range is half-open: one that covers no address (GCC writes them for code moved away) is none.
        if (end <= start || start == 0)
            return;
        if (count < capacity && pairs) {
            pairs[2 * count] = U32(start);
            pairs[2 * count + 1] = U32(end);
        }
        ++count;
    };
    // Static so that its memory serves later calls; _DieRangeListInPlace clears it before filling
    // it.
    static std::vector<U64> cooked;
    if (_DieRangeListInPlace(die, &cooked) == 1) {
        for (size_t i = 0; i + 1 < cooked.size(); i += 2)
            add(cooked[i], cooked[i + 1]);
        return count;
    }
    int found = 0;
    // Reached also when the DIE has no list of its own, because here a partner's list will do.
    Dwarf_Attribute a = _FindAttr(die, DW_AT_ranges, &found, 0);
    if (!a)
        return -1;
    Dwarf_Half form = _Form(a);
    Dwarf_Unsigned offset = 0;
    bool ok = false;
    if (form == DW_FORM_sec_offset) {
        Dwarf_Off off = 0;
        ok = ELF_DW(dwarf_global_formref, a, &off) == DW_DLV_OK;
        offset = off;
    } else if (_IsDataForm(form) || form == DW_FORM_rnglistx) {
        ok = ELF_DW(dwarf_formudata, a, &offset) == DW_DLV_OK;
    }
    // DW_FORM_rnglistx exists from DWARF 5 on, so it selects the new format even if the unit's
    // version could not be read.
    if (ok && (_UnitVersion(die) >= 5 || form == DW_FORM_rnglistx)) {
        // DWARF 5 keeps range lists in .debug_rnglists; libdwarf applies the base addresses itself.
        Dwarf_Rnglists_Head head = nullptr;
        Dwarf_Unsigned entries = 0, global = 0;
        if (ELF_DW(dwarf_rnglists_get_rle_head, a, form, offset, &head, &entries, &global) == DW_DLV_OK) {
            for (Dwarf_Unsigned i = 0; i < entries; ++i) {
                unsigned len = 0, code = 0;
                Dwarf_Unsigned raw1 = 0, raw2 = 0, c1 = 0, c2 = 0;
                Dwarf_Bool unavailable = 0;
                // A failure in the middle of the list ends it but keeps the ranges added so far.
                if (ELF_DW(dwarf_get_rnglists_entry_fields_a, head, i, &len, &code, &raw1, &raw2, &unavailable, &c1,
                           &c2) != DW_DLV_OK)
                    break;
                // The other entry kinds set a base or end the list and describe no code. Entries
                // whose address libdwarf could not resolve are marked unavailable and left out.
                if (code == DW_RLE_offset_pair || code == DW_RLE_start_end || code == DW_RLE_start_length ||
                    code == DW_RLE_startx_endx || code == DW_RLE_startx_length)
                    if (!unavailable)
                        add(c1, c2);
            }
            dwarf_dealloc_rnglists_head(head);
        } else {
            count = -1;
        }
    } else if (ok) {
        // In the older format the entries are relative to a base that starts as the unit's low_pc
        // and changes with each address selection entry. With base 0x1000 an entry 0x10 to 0x30 is
        // 0x1010 to 0x1030; after a selection of 0x2000 the same entry is 0x2010 to 0x2030.
        U64 base = _GetUnitBaseAddr(die);
        Dwarf_Ranges* ranges = nullptr;
        Dwarf_Signed n = 0;
        Dwarf_Unsigned bytes = 0;
        Dwarf_Off real = 0;
        if (ELF_DW(dwarf_get_ranges_b, ctx->Dwarf, offset, die, &real, &ranges, &n, &bytes) == DW_DLV_OK) {
            for (Dwarf_Signed i = 0; i < n; ++i) {
                if (ranges[i].dwr_type == DW_RANGES_ADDRESS_SELECTION)
                    base = ranges[i].dwr_addr2;
                else if (ranges[i].dwr_type == DW_RANGES_ENTRY)
                    add(U32(base + ranges[i].dwr_addr1), U32(base + ranges[i].dwr_addr2));
            }
            dwarf_ranges_dealloc(ctx->Dwarf, ranges, n);
        } else {
            count = -1;
        }
    } else {
        count = -1;
    }
    dwarf_dealloc_attribute(a);
    return count;
}

// Tries the contiguous range first and turns to the range list when there is none. A contiguous
// range counts as 1 even with no room to store it, in line with the count of _GetRangesAttr.
int _GetDieRanges(Dwarf_Die die, int capacity, U32* pairs)
{
    if (_GetLowHighPc(die, capacity > 0 && pairs, pairs) == 0)
        return 1;
    return _GetRangesAttr(die, capacity, pairs);
}

// DWARF uses 1 for virtual and 2 for pure virtual; an absent or other value becomes 0, not
// virtual.
int ELF_GetVirtuality(Dwarf_Die die)
{
    int found = 0;
    U64 v = ELF_GetAttrUnsigned(die, DW_AT_virtuality, &found);
    return found && (v == 1 || v == 2) ? int(v) : 0;
}

// Returns the stated accessibility, or the language's default by the enclosing type: 1 (public) in
// a struct or union, 3 (private) in a class. Structs and unions are tested first and win if both
// tests would succeed. Outside such types the result is 0.
int ELF_GetAccessibility(Dwarf_Die die)
{
    int found = 0;
    U64 v = ELF_GetAttrUnsigned(die, DW_AT_accessibility, &found);
    if (found)
        return int(v);
    if (!die)
        return 0;
    if (_FindEnclosingTag(die, DW_TAG_structure_type) || _FindEnclosingTag(die, DW_TAG_union_type))
        return 1;
    if (_FindEnclosingTag(die, DW_TAG_class_type))
        return 3;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// A DIE's own attributes read from the section. The collectors ask one DIE the same questions several
// times (declaration, artificial, name), and most DIEs have none of the attributes asked for; libdwarf
// would walk the DIE's abbreviation and allocate for every question. The DIE the unit walk is at is read
// once on arrival; any other DIE when it is asked about, the last one kept. The units' shapes (sizes
// and abbreviations) stay known until the file is released. Whatever the reader is not sure of (an
// unknown or indirect form, a value past the unit's end, a section libdwarf may not read in place)
// leaves the DIE to libdwarf.

namespace {

// Size of the fixed array in DieAttrs; an abbreviation with more attributes is left to libdwarf.
constexpr int kWalkMaxAttrs = 48;

struct WalkAttr
{
    U16 attr;
    U16 form;
    // Points into the mapped section (for implicit_const into .debug_abbrev), so it is good only
    // while the file's data is.
    const U8* value;
};

// One unit: its extent, sizes and abbreviations.
struct UnitShape
{
    bool isInfo = true;
    U16 version = 0;
    U8 addrSize = 0;
    U8 offsetSize = 0;
    U64 start = 0, end = 0; // the unit's header to its end, section offsets
    U64 firstDie = 0;
    const U8* locLists = nullptr; // .debug_loclists of a version 5 unit, .debug_loc of an older one
    U64 locListsSize = 0;
    int baseState = 0; // the unit DIE's low_pc as a range list's base: 0 not read yet, 1 read, 2 none
    U64 base = 0;
    // Abbreviations by code: 0 not read yet, 1 not for the reader, else 2 + position in pairs (a count,
    // the children flag, then attribute and form of each).
    std::vector<U32> byCode;
    // Grows as abbreviations are read and may move, which is why byCode stores positions and not
    // pointers.
    std::vector<U16> pairs;
    // Beside each entry of pairs: for an attribute of form implicit_const, where its constant lies in
    // .debug_abbrev (its value is in the abbreviation, not in the DIE).
    std::vector<U32> implicitAt;
};

// The sections of the program file the reader reads, and the shapes of its units by start.
struct FileShape
{
    const ELF_CTX* ctx = nullptr;
    const U8* fileData = nullptr;
    bool ok = false;
    bool big = false;
    const U8* info = nullptr;
    U64 infoSize = 0;
    const U8* types = nullptr;
    U64 typesSize = 0;
    const U8* abbrev = nullptr;
    U64 abbrevSize = 0;
    const U8* str = nullptr;
    U64 strSize = 0;
    const U8* lineStr = nullptr;
    U64 lineStrSize = 0;
    bool rngListsOk = false;
    const U8* rngLists = nullptr;
    U64 rngListsSize = 0;
    // A map because its entries stay where they are when others are added: s_walkUnit and
    // DieAttrs::unit point at them until _WalkForget clears the maps.
    std::map<U64, UnitShape> units[2]; // [isInfo]
};

// One DIE's own attributes.
struct DieAttrs
{
    const UnitShape* unit = nullptr;
    bool hasChildren = false;
    bool endsInside = false; // the DIE's values end before the unit does
    U64 valuesEnd = 0;       // section offset after the DIE's values
    int count = 0;
    WalkAttr attrs[kWalkMaxAttrs];
};

FileShape s_file;
const UnitShape* s_walkUnit = nullptr;
// Set only while s_walkAttrs holds this DIE's attributes. It is matched by handle, which saves
// asking libdwarf for the offset.
Dwarf_Die s_walkDie = nullptr;
DieAttrs s_walkAttrs;
// The last other DIE described, by place (handles of one DIE differ, and a freed handle's address is reused).
bool s_otherValid = false;
Dwarf_Off s_otherOffset = 0;
bool s_otherIsInfo = false;
// Keeps a refusal as well, so repeated questions about an unreadable DIE do not decode it again.
bool s_otherReadable = false;
DieAttrs s_otherAttrs;
// A count and not a flag, so that CLibdwarfAttrs objects can be nested.
int s_libdwarfOnly = 0;

// The shape of the program file, read on first use after it was loaded.
FileShape* _File()
{
    ELF_CTX* ctx = _DwarfCtx();
    if (!ctx || !ctx->Dwarf || !ctx->FileData)
        return nullptr;
    if (s_file.ctx != ctx || s_file.fileData != ctx->FileData) {
        // Must come before the new values are set, as it resets ctx and fileData itself. It also
        // ends a running walk, whose unit belongs to the cleared maps.
        _WalkForget();
        s_file.ctx = ctx;
        s_file.fileData = ctx->FileData;
        s_file.big = _IsBigEndian(ctx);
        // One refused section turns the in-place reader off for the file. The refusal is kept with
        // the context, so the sections are not examined again on the next question.
        s_file.ok = _PlainSection(ctx, ".debug_info", &s_file.info, &s_file.infoSize) &&
                    _PlainSection(ctx, ".debug_types", &s_file.types, &s_file.typesSize) &&
                    _PlainSection(ctx, ".debug_abbrev", &s_file.abbrev, &s_file.abbrevSize) &&
                    _PlainSection(ctx, ".debug_str", &s_file.str, &s_file.strSize) &&
                    _PlainSection(ctx, ".debug_line_str", &s_file.lineStr, &s_file.lineStrSize);
        // Kept apart from ok: without this section only the range lists are left to libdwarf.
        s_file.rngListsOk = _PlainSection(ctx, ".debug_rnglists", &s_file.rngLists, &s_file.rngListsSize);
    }
    return s_file.ok ? &s_file : nullptr;
}

// The shape of the unit that holds die, made from libdwarf's record of the unit on first use.
const UnitShape* _UnitOf(FileShape* f, Dwarf_Die die, Dwarf_Off offset, bool isInfo)
{
    std::map<U64, UnitShape>& units = f->units[isInfo ? 1 : 0];
    // upper_bound finds the first unit that starts after the offset, so the one before it is the
    // candidate. With units at 0 and 0x200, offset 0x180 finds 0x200 and steps back to 0.
    auto it = units.upper_bound(offset);
    if (it != units.begin()) {
        const UnitShape& u = std::prev(it)->second;
        if (offset >= u.firstDie && offset < u.end)
            return &u;
    }
    const U8* section = isInfo ? f->info : f->types;
    const U64 sectionSize = isInfo ? f->infoSize : f->typesSize;
    Dwarf_Off start = 0, length = 0, firstDie = 0;
    Dwarf_Half version = 0, offsetSize = 0, addrSize = 0;
    Dwarf_Error err = nullptr;
    if (!section || dwarf_die_CU_offset_range(die, &start, &length, &err) != DW_DLV_OK ||
        dwarf_get_version_of_die(die, &version, &offsetSize) != DW_DLV_OK ||
        dwarf_get_die_address_size(die, &addrSize, &err) != DW_DLV_OK ||
        dwarf_CU_dieoffset_given_die(die, &firstDie, &err) != DW_DLV_OK) {
        if (err)
            dwarf_dealloc_error(f->ctx->Dwarf, err);
        return nullptr;
    }
    // Everything below reads raw memory within these bounds, so sizes that overflow, run past the
    // section or do not fit DWARF 2 to 5 are refused here.
    if (start + length < start || start + length > sectionSize || (offsetSize != 4 && offsetSize != 8) ||
        (addrSize != 2 && addrSize != 4 && addrSize != 8) || version < 2 || version > 5 || firstDie <= start ||
        offset < firstDie || offset >= start + length)
        return nullptr;
    UnitShape& u = units[start];
    // An end of 0 marks an entry that operator[] has just created.
    if (u.end == 0) {
        u.isInfo = isInfo;
        u.start = start;
        u.end = start + length;
        u.firstDie = firstDie;
        u.version = version;
        u.offsetSize = U8(offsetSize);
        u.addrSize = U8(addrSize);
        // Location lists are read in place only from a plain section; otherwise libdwarf reads them.
        if (!_PlainSection(f->ctx, version >= 5 ? ".debug_loclists" : ".debug_loc", &u.locLists, &u.locListsSize)) {
            u.locLists = nullptr;
            u.locListsSize = 0;
        }
    }
    return &u;
}

// Reads an unsigned LEB128 number, seven bits per byte with the lowest first: 80 01 gives 0 + (1
// << 7) = 128. Bits beyond the 64th are dropped though their bytes are still consumed. If end
// comes before the last byte the result is false and *out is not written.
bool _Uleb(const U8*& p, const U8* end, U64* out)
{
    U64 v = 0;
    for (int shift = 0; p < end; shift += 7) {
        U8 b = *p++;
        if (shift < 64)
            v |= U64(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    return false;
}

// Steps over one value; false for a form the reader does not know or a value past end.
bool _SkipValue(const UnitShape& u, U16 form, const U8*& p, const U8* end)
{
    U64 n = 0;
    switch (form) {
    case DW_FORM_flag_present:
    // These values take no bytes in the DIE: the first is its own answer, the second stands in the
    // abbreviation.
    case DW_FORM_implicit_const: return true;
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_strx1:
    case DW_FORM_addrx1: n = 1; break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2: n = 2; break;
    case DW_FORM_strx3:
    case DW_FORM_addrx3: n = 3; break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_strx4:
    case DW_FORM_addrx4: n = 4; break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8: n = 8; break;
    case DW_FORM_data16: n = 16; break;
    case DW_FORM_addr: n = u.addrSize; break;
    // DWARF 2 gave this reference the size of an address; later versions use the size of a section
    // offset.
    case DW_FORM_ref_addr: n = u.version <= 2 ? u.addrSize : u.offsetSize; break;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset: n = u.offsetSize; break;
    case DW_FORM_udata:
    case DW_FORM_sdata:
    case DW_FORM_ref_udata:
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_loclistx:
    // Returns here because _Uleb has already moved p past the value; the common step below would
    // move it again.
    case DW_FORM_rnglistx: return _Uleb(p, end, &n);
    case DW_FORM_string: {
        // The terminator must lie inside the unit; _StringIn relies on this when it hands out the
        // text unchecked.
        const void* nul = std::memchr(p, 0, size_t(end - p));
        if (!nul)
            return false;
        p = static_cast<const U8*>(nul) + 1;
        return true;
    }
    case DW_FORM_block1:
        if (end - p < 1)
            return false;
        // The length byte is counted too: a first byte of 3 means 4 bytes to step over.
        n = 1 + p[0];
        break;
    case DW_FORM_block2:
        if (end - p < 2)
            return false;
        n = 2 + _ReadFixed(p, 2, s_file.big);
        break;
    case DW_FORM_block4:
        if (end - p < 4)
            return false;
        n = 4 + _ReadFixed(p, 4, s_file.big);
        break;
    case DW_FORM_block:
    case DW_FORM_exprloc:
        // _Uleb leaves p behind the length, so n is just the size of the contents here, unlike the
        // fixed-size block forms.
        if (!_Uleb(p, end, &n))
            return false;
        break;
    default: return false;
    }
    // Compares the bytes left with n instead of computing p + n, which could overflow for a huge
    // length.
    if (U64(end - p) < n)
        return false;
    p += n;
    return true;
}

// Lists the same forms as _SkipValue, and the two must be changed together. The parameter is 64
// bits wide so that an oversized number from the file is judged before it is cut to 16 bits.
bool _KnownForm(U64 form)
{
    switch (form) {
    case DW_FORM_addr:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_string:
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_strp:
    case DW_FORM_udata:
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
    case DW_FORM_sec_offset:
    case DW_FORM_exprloc:
    case DW_FORM_flag_present:
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_data16:
    case DW_FORM_line_strp:
    case DW_FORM_ref_sig8:
    case DW_FORM_implicit_const:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4: return true;
    default: return false;
    }
}

// Reads the abbreviation of a DIE through libdwarf's record of where it lies; 1 when not for the reader.
U32 _ReadAbbrev(UnitShape& u, Dwarf_Die die, U64 code)
{
    Dwarf_Off at = 0;
    Dwarf_Unsigned count = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_die_abbrev_global_offset(die, &at, &count, &err) != DW_DLV_OK) {
        if (err)
            dwarf_dealloc_error(_DwarfCtx() ? _DwarfCtx()->Dwarf : nullptr, err);
        return 1;
    }
    if (!s_file.abbrev || at >= s_file.abbrevSize || count > kWalkMaxAttrs)
        return 1;
    const U8* p = s_file.abbrev + at;
    const U8* end = s_file.abbrev + s_file.abbrevSize;
    U64 ownCode = 0, tag = 0;
    // The code and tag must agree with the DIE's, which shows that the right abbreviation was
    // found. The last test makes sure the children byte can be read.
    if (!_Uleb(p, end, &ownCode) || ownCode != code || !_Uleb(p, end, &tag) || tag != U64(_DieTag(die)) || p >= end)
        return 1;
    const U8 children = *p++;
    const size_t start = u.pairs.size();
    u.pairs.push_back(0);
    u.pairs.push_back(children);
    // implicitAt is kept at the length of pairs, so that one position serves both.
    u.implicitAt.resize(u.pairs.size(), 0);
    for (;;) {
        U64 attr = 0, form = 0;
        if (!_Uleb(p, end, &attr) || !_Uleb(p, end, &form))
            break;
        if (attr == 0 && form == 0) {
            // The end mark counts as proper only if as many attributes were read as libdwarf
            // reports. The position is returned plus 2 because 0 and 1 have meanings of their own
            // in byCode: the first abbreviation, at position 0, becomes 2.
            if (u.pairs[start] == count)
                return U32(start + 2);
            break;
        }
        // 0x3FFF is the highest attribute number DWARF allows, so what passes fits the 16-bit
        // entries.
        if (attr == 0 || attr > 0x3FFF || !_KnownForm(form))
            break;
        U32 constantAt = 0;
        if (form == DW_FORM_implicit_const) {
            constantAt = U32(p - s_file.abbrev);
            U64 ignored = 0;
            // The constant is signed, but signed and unsigned LEB128 end alike, at the first byte
            // with a clear top bit, so the unsigned reader can step over it.
            if (!_Uleb(p, end, &ignored))
                break;
        }
        if (u.pairs[start] >= kWalkMaxAttrs)
            break;
        ++u.pairs[start];
        u.pairs.push_back(U16(attr));
        u.pairs.push_back(U16(form));
        u.implicitAt.push_back(constantAt);
        u.implicitAt.push_back(0);
    }
    // Takes back what a refused abbreviation has added, so both vectors hold just complete ones.
    u.pairs.resize(start);
    u.implicitAt.resize(start);
    return 1;
}

// Reads the own attributes of the DIE at offset of unit u; false when the DIE is left to libdwarf.
bool _ReadDie(const UnitShape& cu, Dwarf_Die die, Dwarf_Off offset, DieAttrs* out)
{
    UnitShape& u = const_cast<UnitShape&>(cu); // the abbreviations are read on first use
    const U8* section = u.isInfo ? s_file.info : s_file.types;
    if (!section || offset < u.firstDie || offset >= u.end)
        return false;
    const U8* p = section + offset;
    const U8* end = section + u.end;
    U64 code = 0;
    // Code 0 is the null entry that ends a list of siblings and has no attributes.
    if (!_Uleb(p, end, &code) || code == 0)
        return false;
    U32 at = 1;
    // Limits byCode, which is indexed by the code, to 65536 entries; DIEs with higher codes go to
    // libdwarf.
    if (code < 65536) {
        if (u.byCode.size() <= code)
            u.byCode.resize(size_t(code) + 1, 0);
        // Read on first use; a refusal is stored as 1, so it is not tried again for the next DIE
        // with this code.
        if (!u.byCode[code])
            u.byCode[code] = _ReadAbbrev(u, die, code);
        at = u.byCode[code];
    }
    if (at < 2)
        return false;
    // Taken after _ReadAbbrev, which may have moved the vectors. The layout is count, children
    // flag, then attribute and form, so attribute i starts at 2 + 2 * i.
    const U16* pairs = u.pairs.data() + (at - 2);
    const U32* implicitAt = u.implicitAt.data() + (at - 2);
    const int count = pairs[0];
    for (int i = 0; i < count; ++i) {
        WalkAttr& a = out->attrs[i];
        a.attr = pairs[2 + 2 * i];
        a.form = pairs[3 + 2 * i];
        // An implicit constant's value is the abbreviation's.
        a.value = a.form == DW_FORM_implicit_const ? s_file.abbrev + implicitAt[2 + 2 * i] : p;
        // Values have no index, so one that cannot be stepped over makes the place of all later
        // ones unknown and the DIE is refused whole. out may then be partly filled and must not be
        // used.
        if (!_SkipValue(u, a.form, p, end))
            return false;
    }
    out->unit = &u;
    out->count = count;
    out->hasChildren = pairs[1] != 0;
    out->endsInside = p < end;
    out->valuesEnd = U64(p - section);
    return true;
}

// Returns 1 and the first match, or 0. The 0 is a sure answer, since DieAttrs in use hold the
// DIE's complete list. form and value may be null.
int _FindIn(const DieAttrs& d, int attr, Dwarf_Half* form, const U8** value)
{
    for (int i = 0; i < d.count; ++i) {
        if (d.attrs[i].attr == attr) {
            if (form)
                *form = d.attrs[i].form;
            if (value)
                *value = d.attrs[i].value;
            return 1;
        }
    }
    return 0;
}

// A DIE's section offset without libdwarf's report when it has none (the reader then leaves the DIE to
// libdwarf, whose own calls report).
bool _QuietOffset(const ELF_CTX* ctx, Dwarf_Die die, Dwarf_Off* offset)
{
    Dwarf_Error err = nullptr;
    if (dwarf_dieoffset(die, offset, &err) == DW_DLV_OK)
        return true;
    if (err)
        dwarf_dealloc_error(ctx->Dwarf, err);
    return false;
}

// The own attributes of any DIE: the walk's for the walk DIE, else read (or kept from the last question).
const DieAttrs* _Attrs(Dwarf_Die die)
{
    if (!die || s_libdwarfOnly)
        return nullptr;
    // The walk's DIE is answered at once; other DIEs need their offset from libdwarf to be
    // recognized.
    if (die == s_walkDie)
        return &s_walkAttrs;
    FileShape* f = _File();
    if (!f)
        return nullptr;
    Dwarf_Off offset = 0;
    if (!_QuietOffset(f->ctx, die, &offset))
        return nullptr;
    const bool isInfo = dwarf_get_die_infotypes_flag(die) != 0;
    if (!s_otherValid || s_otherOffset != offset || s_otherIsInfo != isInfo) {
        s_otherValid = true;
        s_otherOffset = offset;
        s_otherIsInfo = isInfo;
        const UnitShape* u = _UnitOf(f, die, offset, isInfo);
        // Overwrites the attributes of the previous DIE, so a pointer returned earlier now
        // describes this one. Callers must take what they need before they ask about another DIE.
        s_otherReadable = u && _ReadDie(*u, die, offset, &s_otherAttrs);
    }
    return s_otherReadable ? &s_otherAttrs : nullptr;
}

const char* _StringIn(const UnitShape& u, Dwarf_Half form, const U8* value)
{
    if (form == DW_FORM_string)
        return reinterpret_cast<const char*>(value);
    // Strings that go through an index table have no base here and give null.
    const U8* base = form == DW_FORM_strp ? s_file.str : form == DW_FORM_line_strp ? s_file.lineStr : nullptr;
    const U64 size = form == DW_FORM_strp ? s_file.strSize : s_file.lineStrSize;
    if (!base)
        return nullptr;
    const U64 off = _ReadFixed(value, u.offsetSize, s_file.big);
    // The text must begin and end inside the section, as callers read it up to its terminator.
    if (off >= size || !std::memchr(base + off, 0, size_t(size - off)))
        return nullptr;
    return reinterpret_cast<const char*>(base + off);
}

} // namespace

// Reads n bytes, at most 8, in the given byte order: 12 34 is 0x3412 in little-endian order and
// 0x1234 in big-endian. It does not check bounds; the callers have done so.
U64 _ReadFixed(const U8* p, int n, bool big)
{
    U64 v = 0;
    for (int i = 0; i < n; ++i)
        v |= U64(p[i]) << (8 * (big ? n - 1 - i : i));
    return v;
}

// Drops all that was read from the file. The walk's pointer and the last DIE go together with the
// units they point into, and the null ctx makes _File look at the sections again.
void _WalkForget()
{
    s_walkUnit = nullptr;
    s_walkDie = nullptr;
    s_otherValid = false;
    s_noPcBound.Clear();
    s_file.units[0].clear();
    s_file.units[1].clear();
    s_file.ctx = nullptr;
    s_file.fileData = nullptr;
    s_file.ok = false;
}

namespace {

// Only the searches that start at depth 0 share the kept answers (the depth bounds the search), and
// libdwarf's answers are not mixed with those read in place.
bool _UseNoPcBound(int attr, int depth) { return depth == 0 && !s_libdwarfOnly && CNoPcBound::Applies(attr); }

} // namespace

// While such an object lives, _Attrs returns null, so _DieAttrInPlace, _DieStringInPlace and
// _DieValueInPlace answer -1 and their callers turn to libdwarf.
CLibdwarfAttrs::CLibdwarfAttrs() { ++s_libdwarfOnly; }
CLibdwarfAttrs::~CLibdwarfAttrs() { --s_libdwarfOnly; }

// Starts the walk of a unit. False means it cannot be read in place; the walk can go on, since
// _WalkDieBegin then does nothing and the queries answer -1.
bool _WalkUnitBegin(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo)
{
    s_walkUnit = nullptr;
    s_walkDie = nullptr;
    if (!ctx || !unitDie || ctx != _DwarfCtx())
        return false;
    // _File may call _WalkForget, which resets the walk, so s_walkUnit is set after it.
    FileShape* f = _File();
    if (!f)
        return false;
    Dwarf_Off offset = 0;
    if (!_QuietOffset(ctx, unitDie, &offset))
        return false;
    s_walkUnit = _UnitOf(f, unitDie, offset, isInfo);
    return s_walkUnit != nullptr;
}

void _WalkUnitEnd()
{
    s_walkUnit = nullptr;
    s_walkDie = nullptr;
}

// Decodes the DIE the walk has reached; offset must be that DIE's section offset in the unit given
// to _WalkUnitBegin. If it is refused, s_walkDie stays null.
void _WalkDieBegin(Dwarf_Die die, Dwarf_Off offset)
{
    s_walkDie = nullptr;
    if (!s_walkUnit || !die || s_libdwarfOnly)
        return;
    if (_ReadDie(*s_walkUnit, die, offset, &s_walkAttrs))
        s_walkDie = die;
}

// Due before the DIE's handle is released: the walk's DIE is recognized by address, and a new DIE
// at the same address would be given the old attributes.
void _WalkDieEnd() { s_walkDie = nullptr; }

// Answers for the walk's current DIE alone; -1 for another handle, without trying to read it as
// _DieAttrInPlace would.
int _WalkDieAttr(Dwarf_Die die, int attr, Dwarf_Half* form, const U8** value)
{
    if (!die || die != s_walkDie)
        return -1;
    return _FindIn(s_walkAttrs, attr, form, value);
}

// The basis of the quick answers above: 1 with the form and a pointer to the raw value, 0 when the
// DIE surely lacks the attribute, -1 when libdwarf must be asked.
int _DieAttrInPlace(Dwarf_Die die, int attr, Dwarf_Half* form, const U8** value)
{
    const DieAttrs* d = _Attrs(die);
    return d ? _FindIn(*d, attr, form, value) : -1;
}

// *own tells why the result is null: 0 for no such attribute, 1 for one whose text cannot be read
// here, -1 for a DIE left to libdwarf.
const char* _DieStringInPlace(Dwarf_Die die, int attr, int* own)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    const DieAttrs* d = _Attrs(die);
    *own = d ? _FindIn(*d, attr, &form, &value) : -1;
    return *own == 1 ? _StringIn(*d->unit, form, value) : nullptr;
}

// Decodes an own attribute to the number _AttrValue would give. Here -1 can also mean that the
// attribute exists but its form is not handled, so callers must not take it for absence.
int _DieValueInPlace(Dwarf_Die die, int attr, U64* out)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    const DieAttrs* d = _Attrs(die);
    const int own = d ? _FindIn(*d, attr, &form, &value) : -1;
    if (own != 1)
        return own;
    const UnitShape& u = *d->unit;
    const U8* end = (u.isInfo ? s_file.info : s_file.types) + u.end;
    U64 v = 0;
    switch (form) {
    case DW_FORM_addr:
        // Addresses are read in place for 4-byte targets; other sizes are left to libdwarf.
        if (u.addrSize != 4)
            return -1;
        v = _ReadFixed(value, 4, s_file.big);
        break;
    // The fixed-size reads need no bounds test, because _SkipValue has stepped over the same bytes
    // inside the unit.
    case DW_FORM_data1: v = value[0]; break;
    case DW_FORM_data2: v = _ReadFixed(value, 2, s_file.big); break;
    case DW_FORM_data4: v = _ReadFixed(value, 4, s_file.big); break;
    case DW_FORM_data8: v = _ReadFixed(value, 8, s_file.big); break;
    case DW_FORM_udata: {
        const U8* p = value;
        if (!_Uleb(p, end, &v))
            return -1;
        break;
    }
    case DW_FORM_flag: v = value[0] ? 1 : 0; break;
    case DW_FORM_flag_present: v = 1; break;
    case DW_FORM_implicit_const: {
        // Signed, as libdwarf reads it; checked against .debug_abbrev when the abbreviation was read.
        ELF_DWARF_CURSOR c{value, s_file.abbrev + s_file.abbrevSize, s_file.big};
        v = U64(c.Sleb());
        if (!c.ok)
            return -1;
        break;
    }
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref_udata: {
        U64 rel = 0;
        if (form == DW_FORM_ref_udata) {
            const U8* p = value;
            if (!_Uleb(p, end, &rel))
                return -1;
        } else {
            // These references count from the unit's header: with a unit at 0x400, a stored 0x2B
            // is section offset 0x42B.
            rel = _ReadFixed(value, form == DW_FORM_ref1 ? 1 : form == DW_FORM_ref2 ? 2 : 4, s_file.big);
        }
        // A reference outside the unit's DIEs is left to libdwarf, which reports it.
        if (rel >= u.end - u.start || u.start + rel < u.firstDie)
            return -1;
        v = U32(u.start + rel); // as _AttrValue gives a reference
        break;
    }
    default: return -1;
    }
    *out = v;
    return 1;
}

int _WalkAddrSize() { return s_walkUnit ? s_walkUnit->addrSize : 0; }

// Size of a DW_FORM_ref_addr value in the walk's unit, by the same version rule as in _SkipValue;
// 0 outside a walk.
int _WalkRefSize()
{
    if (!s_walkUnit)
        return 0;
    return s_walkUnit->version <= 2 ? s_walkUnit->addrSize : s_walkUnit->offsetSize;
}

// Gives the place of the walk DIE's location list. *end is the end of the section, not of the
// list, so the reader has to stop at the list's own end mark.
bool _WalkDieLocList(Dwarf_Die die, int attr, const U8** start, const U8** end, int* version)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    if (_WalkDieAttr(die, attr, &form, &value) != 1 || form != DW_FORM_sec_offset || !s_walkUnit->locLists)
        return false;
    const UnitShape& u = *s_walkUnit;
    const U64 offset = _ReadFixed(value, u.offsetSize, s_file.big);
    // A version 5 list lies behind the header of its contribution.
    const U64 header = u.version >= 5 ? (u.offsetSize == 8 ? 20 : 12) : 0;
    // The header takes 4 + 2 + 1 + 1 + 4 = 12 bytes in the 32-bit format and 12 + 2 + 1 + 1 + 4 =
    // 20 in the 64-bit one, so a smaller offset cannot be a list.
    if (offset < header || offset >= u.locListsSize)
        return false;
    *start = u.locLists + offset;
    *end = u.locLists + u.locListsSize;
    *version = u.version;
    return true;
}

// 0 means unknown; it cannot be a real answer, since a unit's header lies before its first DIE.
U64 _WalkDieValuesEnd(Dwarf_Die die) { return die && die == s_walkDie ? s_walkAttrs.valuesEnd : 0; }

// Tells what lies at an offset of the walk's unit: 1 for a DIE, 0 for the null entry that ends a
// list of siblings, -1 when it cannot be told.
int _WalkEntryAt(U64 offset)
{
    const UnitShape* u = s_walkUnit;
    const U8* section = u ? (u->isInfo ? s_file.info : s_file.types) : nullptr;
    if (!section || offset < u->firstDie || offset >= u->end)
        return -1;
    const U8* p = section + offset;
    U64 code = 0;
    if (!_Uleb(p, section + u->end, &code))
        return -1;
    if (code == 0)
        return 0;
    // Reads no abbreviation itself: a code not met yet gives -1, just like one that was refused.
    return code < u->byCode.size() && u->byCode[code] >= 2 ? 1 : -1;
}

// True when the walk's DIE has no children and the unit goes on after it, so that another entry
// follows directly.
bool _WalkDieIsLeaf(Dwarf_Die die)
{
    return die && die == s_walkDie && !s_walkAttrs.hasChildren && s_walkAttrs.endsInside;
}

// Decodes a version 5 range list into start and end addresses. It returns 1 or -1, and -1 also
// when the DIE has no list, so that the caller can look for an inherited one. After -1 cooked may
// hold part of a list and must be ignored.
int _DieRangeListInPlace(Dwarf_Die die, std::vector<U64>* cooked)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    const DieAttrs* d = _Attrs(die);
    const int own = d ? _FindIn(*d, DW_AT_ranges, &form, &value) : -1;
    if (own != 1 || form != DW_FORM_sec_offset || !d->unit->isInfo || d->unit->version < 5 || !s_file.rngListsOk ||
        !s_file.rngLists)
        return -1;
    // The unit and the list's offset are taken out now, because the questions about the unit DIE
    // below can overwrite the attributes d points to.
    UnitShape& u = const_cast<UnitShape&>(*d->unit);
    const U64 offset = _ReadFixed(value, u.offsetSize, s_file.big);
    if (u.baseState == 0) {
        // libdwarf starts a unit's lists from the unit DIE's low_pc.
        u.baseState = 2;
        Dwarf_Half lowForm = 0;
        U64 low = 0;
        if (Dwarf_Die unit = _GetDieAtOffset(u.firstDie, true))
            if (_DieAttrInPlace(unit, DW_AT_low_pc, &lowForm, nullptr) == 1 && lowForm == DW_FORM_addr &&
                _DieValueInPlace(unit, DW_AT_low_pc, &low) == 1) {
                u.base = low;
                u.baseState = 1;
            }
    }
    const U64 header = u.offsetSize == 8 ? 20 : 12;
    // Without a plain low_pc the base is unknown, and with addresses of another size the fixed
    // reads below would not fit; both are left to libdwarf.
    if (u.baseState != 1 || u.addrSize != 4 || offset < header || offset >= s_file.rngListsSize)
        return -1;
    ELF_DWARF_CURSOR rd{s_file.rngLists + offset, s_file.rngLists + s_file.rngListsSize, s_file.big};
    U64 base = u.base;
    cooked->clear();
    for (;;) {
        if (rd.p >= rd.end)
            return -1; // no end before the section's: libdwarf decides
        switch (*rd.p++) {
        case DW_RLE_end_of_list: return rd.ok ? 1 : -1;
        case DW_RLE_offset_pair: {
            // Offsets from the current base: with base 0x1000, a = 0x10 and b = 0x30 give 0x1010
            // and 0x1030.
            const U64 a = rd.Uleb(), b = rd.Uleb();
            cooked->push_back(base + a);
            cooked->push_back(base + b);
            break;
        }
        // Replaces the base for the offset pairs that follow; the start_end and start_length
        // entries hold full addresses and ignore it.
        case DW_RLE_base_address: base = rd.Fixed(4); break;
        case DW_RLE_start_end: {
            const U64 a = rd.Fixed(4), b = rd.Fixed(4);
            cooked->push_back(a);
            cooked->push_back(b);
            break;
        }
        case DW_RLE_start_length: {
            const U64 a = rd.Fixed(4), n = rd.Uleb();
            cooked->push_back(a);
            // The second number is a length: a = 0x2000 and n = 0x40 give the range 0x2000 to
            // 0x2040.
            cooked->push_back(a + n);
            break;
        }
        default: return -1; // indexed addresses and vendor entries
        }
        // Tested after each entry, so one cut off by the section's end sends the whole list to
        // libdwarf instead of adding made-up ranges.
        if (!rd.ok)
            return -1;
    }
}

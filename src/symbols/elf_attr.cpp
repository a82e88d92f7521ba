// Attribute access that the entry index needs: own and inherited attributes, references and the
// declaration/definition partners of a DIE.
#include "symbols/elf_internal.h"

namespace {

constexpr int kTagNamespace = 0x39;

ELF_CTX* _Ctx()
{
    ELF_CTX* ctx = _DwarfCtx();
    return ctx && ctx->DieTable ? ctx : nullptr;
}

bool _EndsInheritance(int attr)
{
    return attr == DW_AT_abstract_origin || attr == DW_AT_declaration || attr == DW_AT_specification ||
           attr == DW_AT_extension;
}

Dwarf_Die _Other(Dwarf_Die die, Dwarf_Die other)
{
    return other && other != die && ELF_GetDieIndex(other) != ELF_GetDieIndex(die) ? other : nullptr;
}

Dwarf_Die _DieFromHash(Dwarf_Die die, U32 d)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !_DieName(die))
        return nullptr;
    U32 key = ELF_GetDieHashKey(die, d ? 1 : 0);
    U32 index = U32(HTAB_Find(ctx->DieHash, key));
    if (!index)
        return nullptr;
    return _GetDieAtOffset(index & 0x7FFFFFFF, !(index & 0x80000000u));
}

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
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_data1:
    case DW_FORM_udata:
    case DW_FORM_sec_offset: {
        Dwarf_Unsigned v = 0;
        if (ELF_DW(dwarf_formudata, a, &v) == DW_DLV_OK) {
            *pFound = 1;
            return v;
        }
        Dwarf_Signed s = 0;
        if (form != DW_FORM_udata && ELF_DW(dwarf_formsdata, a, &s) == DW_DLV_OK) {
            *pFound = 1;
            return U64(s);
        }
        return 0;
    }
    case DW_FORM_sdata:
    case DW_FORM_implicit_const: {  // libdwarf reads the abbreviation's constant only as signed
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
        return U32(off);
    }
    default:
        return 0;
    }
}

} // namespace

Dwarf_Attribute _FindOwnAttr(Dwarf_Die die, int attr, int* pFound)
{
    if (pFound)
        *pFound = 0;
    if (!die)
        return nullptr;
    Dwarf_Attribute a = nullptr;
    Dwarf_Error err = nullptr;
    int res = dwarf_attr(die, Dwarf_Half(attr), &a, &err);
    if (res == DW_DLV_NO_ENTRY)
        return nullptr;
    if (res == DW_DLV_ERROR) {
        ELF_CTX* ctx = _DwarfCtx();
        dwarf_dealloc_error(ctx ? ctx->Dwarf : nullptr, err);
        const char* attrName = nullptr;
        dwarf_get_AT_name(unsigned(attr), &attrName);
        _RaiseDwarfError(29, "dwarf_attr", attrName ? attrName : "?", _DieName(die));
        return nullptr;
    }
    if (pFound)
        *pFound = 1;
    return a;
}

bool _HasAttr(Dwarf_Die die, int attr)
{
    Dwarf_Bool has = 0;
    return die && ELF_DW(dwarf_hasattr, die, Dwarf_Half(attr), &has) == DW_DLV_OK && has;
}

bool _HasFlag(Dwarf_Die die, int attr)
{
    Dwarf_Bool v = 0;
    return dwc_attrval_flag(die, Dwarf_Half(attr), &v) == DW_DLV_OK && v;
}

Dwarf_Attribute _FindAttr(Dwarf_Die die, int attr, int* pFound, int depth)
{
    if (pFound)
        *pFound = 0;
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
        if (!a)
            if (Dwarf_Die origin = _Other(die, _GetAbstractOrigin(die)))
                a = _FindAttr(origin, attr, &found, depth + 1);
        if (!a)
            if (Dwarf_Die def = _Other(die, _GetDefinition(die)))
                a = _FindOwnAttr(def, attr, &found);
    }
    if (pFound)
        *pFound = a ? 1 : 0;
    return a;
}

U64 ELF_GetAttrUnsigned(Dwarf_Die die, int attr, int* pFound)
{
    int found = 0;
    U64 value = 0;
    if (Dwarf_Attribute a = _FindAttr(die, attr, &found, 0)) {
        value = _AttrValue(a, &found);
        dwarf_dealloc_attribute(a);
    }
    if (pFound)
        *pFound = found;
    return found ? value : 0;
}

Dwarf_Die _GetRefDie(Dwarf_Die die, int attr)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx || !die)
        return nullptr;
    int found = 0;
    Dwarf_Attribute a = _FindAttr(die, attr, &found, 0);
    if (!a)
        return nullptr;
    Dwarf_Half form = 0;
    Dwarf_Die result = nullptr;
    if (ELF_DW(dwarf_whatform, a, &form) == DW_DLV_OK && form == DW_FORM_ref_sig8) {
        Dwarf_Sig8 sig{};
        if (ELF_DW(dwarf_formsig8, a, &sig) == DW_DLV_OK) {
            U64 s = 0;
            for (int i = 0; i < 8; ++i)
                s = (s << 8) | U8(sig.signature[i]);
            int unit = _SelectTypeUnit(s);
            // The unit names the offset of the type it describes; its first child may be a namespace.
            if (unit >= 0)
                result = _GetDieAtOffset(ctx->TypeUnits[unit].TypeOffset, false);
        }
        dwarf_dealloc_attribute(a);
    } else {
        U64 off = _AttrValue(a, &found);
        dwarf_dealloc_attribute(a);
        if (found && off)
            result = _GetDieAtOffset(off, _DieIsInfo(die));
    }
    return result == die ? nullptr : result;
}

Dwarf_Die _GetAbstractOrigin(Dwarf_Die die) { return _GetRefDie(die, DW_AT_abstract_origin); }

Dwarf_Die _LookupDefinition(Dwarf_Die die) { return _DieFromHash(die, 0); }

Dwarf_Die _LookupDeclaration(Dwarf_Die die) { return _DieFromHash(die, 1); }

bool _IsDeclOrDefined(Dwarf_Die die)
{
    if (!die)
        return false;
    if (_HasFlag(die, DW_AT_declaration))
        return true;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    return info && info->DefOffset != 0;
}

Dwarf_Die _GetDefinition(Dwarf_Die die)
{
    if (!_IsDeclOrDefined(die))
        return nullptr;
    ELF_DIE_INFO* info = _GetDieInfo(ELF_GetDieIndex(die));
    Dwarf_Off own = _DieOffset(die);
    if (!info || info->DefOffset == 0)
        return _LookupDefinition(die);
    if (Dwarf_Off(U32(info->DefOffset)) == own)
        return die;
    Dwarf_Die def = _GetDieAtOffset(U32(info->DefOffset), _DieIsInfo(die));
    return def ? def : _LookupDefinition(die);
}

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

I64 _FindNamespaceExtension(Dwarf_Off offset)
{
    ELF_CTX* ctx = _Ctx();
    if (!ctx)
        return -1;
    for (I64 i = 0; i < ctx->NamespaceExts.count; ++i) {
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

// A location that is a fixed address: a single DW_OP_addr (or an address index). The full location
// decoder evaluates every other form; a fixed address is what makes a variable static.
bool _HasStaticLoc(Dwarf_Die die)
{
    int found = 0;
    Dwarf_Attribute a = _FindAttr(die, DW_AT_location, &found, 0);
    if (!a)
        return false;
    Dwarf_Half form = 0;
    Dwarf_Unsigned len = 0;
    Dwarf_Ptr data = nullptr;
    bool ok = false;
    if (ELF_DW(dwarf_whatform, a, &form) == DW_DLV_OK) {
        if (form == DW_FORM_exprloc) {
            ok = ELF_DW(dwarf_formexprloc, a, &len, &data) == DW_DLV_OK;
        } else if (form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 ||
                   form == DW_FORM_block) {
            Dwarf_Block* block = nullptr;
            if (ELF_DW(dwarf_formblock, a, &block) == DW_DLV_OK && block) {
                len = block->bl_len;
                data = block->bl_data;
                ok = true;
                // bl_data points into the section; the block record itself is released now.
                ELF_CTX* ctx = _DwarfCtx();
                dwarf_dealloc(ctx ? ctx->Dwarf : nullptr, block, DW_DLA_BLOCK);
            }
        }
    }
    dwarf_dealloc_attribute(a);
    if (!ok || !data || len == 0)
        return false;
    const U8* p = static_cast<const U8*>(data);
    Dwarf_Half addrSize = 4;
    ELF_DW(dwarf_get_die_address_size, die, &addrSize);
    if (p[0] == DW_OP_addr)
        return len == Dwarf_Unsigned(1 + addrSize);
    if (p[0] == DW_OP_addrx || p[0] == DW_OP_GNU_addr_index) {
        Dwarf_Unsigned i = 1;
        while (i < len && (p[i] & 0x80))
            ++i;
        return i + 1 == len;
    }
    return false;
}

// How libdwarf reads the program file: the object-access interface over the image that the ELF layer
// has loaded (libdwarf never opens the file), and the few consumer functions whose spelling differs in
// the libdwarf of this platform.
#include "symbols/elf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const Dwarf_Obj_Access_Methods kMethods = {
    _GetSectionInfo, _GetByteOrder, _GetPointerSize, _GetPointerSize, _GetSectionCount, _LoadSection, nullptr,
};

ELF_CTX* _Obj(void* obj)
{
    ELF_CTX* ctx = static_cast<ELF_CTX*>(obj);
    return _IsFirstCtx(ctx) ? ctx : nullptr;
}

} // namespace

const char* _DamagedListTable(const ELF_CTX* ctx, int index, U64* at)
{
    const char* name = ELF_GetSectionName(ctx, index);
    if (!name || (std::strcmp(name, ".debug_rnglists") != 0 && std::strcmp(name, ".debug_loclists") != 0))
        return nullptr;
    const U8* data = ELF_GetSectionData(ctx, index);
    const U64 size = data ? _GetSectionSize(ctx, index) : 0;
    ELF_DWARF_CURSOR c{data, data + size, _IsBigEndian(ctx)};
    while (c.p < c.end) {
        *at = U64(c.p - data);
        U64 length = c.Fixed(4);
        int offsetSize = 4;
        if (length == 0xFFFFFFFF) {
            length = c.Fixed(8);
            offsetSize = 8;
        } else if (length >= 0xFFFFFFF0) {
            return "reserved unit length";
        }
        if (!c.ok || length > U64(c.end - c.p))
            return "unit runs past the end of the section";
        ELF_DWARF_CURSOR unit{c.p, c.p + length, c.big};
        const U64 version = unit.Fixed(2), addressSize = unit.Fixed(1), selectorSize = unit.Fixed(1);
        const U64 offsets = unit.Fixed(4);
        if (!unit.ok)
            return "unit header cut short";
        if (version != 5)
            return "unit version is not 5";
        if ((addressSize != 4 && addressSize != 8) || selectorSize != 0)
            return "unsupported address or segment selector size";
        if (offsets > U64(unit.end - unit.p) / U64(offsetSize))
            return "offset table runs past the end of the unit";
        c.p += length;
    }
    return nullptr;
}

int _dwarf_elf_init(Dwarf_Debug* pDbg, ELF_CTX* ctx)
{
    if (!pDbg) {
        _RaiseDwarfError(25, "dwarf_object_init_b");
        return 25;
    }
    *pDbg = nullptr;
    auto* iface = static_cast<Dwarf_Obj_Access_Interface*>(std::calloc(1, sizeof(Dwarf_Obj_Access_Interface)));
    if (!iface) {
        _RaiseDwarfError(1, "dwarf_object_init_b");
        return 1;
    }
    iface->object = ctx;
    iface->methods = &kMethods;
    ctx->ObjAccess = iface;
    // The platform's libdwarf frees memory twice when a list table's header is bad, before the program
    // could refuse the unit; such a section is left out (_GetSectionInfo offers it empty).
    for (int i = 0, n = ELF_GetNumSections(ctx); i < n; ++i) {
        U64 at = 0;
        if (const char* why = _DamagedListTable(ctx, i, &at))
            _ReportDamagedSection(ELF_GetSectionName(ctx, i), at, why);
    }
    // libdwarf's record of its allocations (what it still holds is freed by its finish) exists only in an
    // instance made while the record is on; the program's instance gets one. Recording is then off: the
    // layer releases every object it takes, and recording each costs more than the walk itself on large
    // programs. It is switched on (CDwarfAllocRecord) around the calls that drop half-built objects when
    // they fail, and around those whose strings the layer frees: with a record present libdwarf frees
    // only strings it recorded.
    dwarf_set_de_alloc_flag(1);
    Dwarf_Error err = nullptr;
    int res = dwarf_object_init_b(iface, _DwarfErrorHook, &ELF_ERR_DETAILS, DW_GROUPNUMBER_ANY, pDbg, &err);
    dwarf_set_de_alloc_flag(0);
    if (res == DW_DLV_OK)
        return 0;
    if (res == DW_DLV_ERROR) {
        _DwFail("dwarf_object_init_b", err);
    } else {
        // No DWARF section at all.
        _RaiseDwarfError(7, "dwarf_object_init_b");
    }
    *pDbg = nullptr;
    return res == DW_DLV_ERROR ? 24 : 7;
}

int _dwarf_elf_init_second(Dwarf_Debug* pDbg, ELF_CTX* ctx, Dwarf_Handler handler, Dwarf_Ptr arg,
                           Dwarf_Obj_Access_Interface** pIface)
{
    // Another reader over the same image: the access methods only read the context. Its failure is not
    // reported, as the caller then does without it.
    *pDbg = nullptr;
    *pIface = nullptr;
    auto* iface = static_cast<Dwarf_Obj_Access_Interface*>(std::calloc(1, sizeof(Dwarf_Obj_Access_Interface)));
    if (!iface)
        return 1;
    iface->object = ctx;
    iface->methods = &kMethods;
    // Without a record of allocations (made while recording is off): the switch is process-wide and the
    // main thread turns it on for calls on the program's instance while the workers run; an instance
    // without a record is not touched by it.
    CDwarfAllocRecord off(false);
    Dwarf_Error err = nullptr;
    int res = dwarf_object_init_b(iface, handler, arg, DW_GROUPNUMBER_ANY, pDbg, &err);
    if (res == DW_DLV_OK) {
        *pIface = iface;
        return 0;
    }
    if (res == DW_DLV_ERROR)
        dwarf_dealloc_error(nullptr, err);
    *pDbg = nullptr;
    std::free(iface);
    return res == DW_DLV_ERROR ? 24 : 7;
}

int _GetSectionInfo(void* obj, Dwarf_Half index, Dwarf_Obj_Access_Section* out, int* error)
{
    ELF_CTX* ctx = _Obj(obj);
    if (!ctx || index >= ELF_GetNumSections(ctx)) {
        *error = DW_DLE_ELF_SECT_ERR;
        return DW_DLV_ERROR;
    }
    const ELF32_SHDR* sh = &ctx->Sections[index];
    const char* name = ELF_GetSectionName(ctx, index);
    out->addr = sh->sh_addr;
    out->type = sh->sh_type;
    // Bytes that are not in the file are not offered: libdwarf trusts the size it is given.
    U64 at = 0;
    out->size = _SectionInFile(ctx, index) && !_DamagedListTable(ctx, index, &at) ? sh->sh_size : 0;
    out->name = name ? name : "";
    out->link = sh->sh_link;
    out->info = sh->sh_info;
    out->entrysize = sh->sh_entsize;
    return DW_DLV_OK;
}

Dwarf_Endianness _GetByteOrder(void* obj)
{
    ELF_CTX* ctx = static_cast<ELF_CTX*>(obj);
    return ctx && ctx->Header && ctx->Header->e_ident[5] == 2 ? DW_OBJECT_MSB : DW_OBJECT_LSB;
}

Dwarf_Small _GetPointerSize(void* obj)
{
    ELF_CTX* ctx = static_cast<ELF_CTX*>(obj);
    return ctx && ctx->Header && ctx->Header->e_ident[4] == 2 ? 8 : 4;
}

Dwarf_Unsigned _GetSectionCount(void* obj)
{
    ELF_CTX* ctx = _Obj(obj);
    return ctx ? Dwarf_Unsigned(ELF_GetNumSections(ctx)) : 0;
}

int _LoadSection(void* obj, Dwarf_Half index, Dwarf_Small** data, int* error)
{
    ELF_CTX* ctx = _Obj(obj);
    const U8* p = ctx ? ELF_GetSectionData(ctx, index) : nullptr;
    if (!p) {
        *error = DW_DLE_ELF_SECT_ERR;
        return DW_DLV_ERROR;
    }
    *data = const_cast<Dwarf_Small*>(p);
    return DW_DLV_OK;
}

// ---------------------------------------------------------------------------------------------
// Attribute values in the form of the dwarf_attrval_* family.

namespace {

int _OwnAttr(Dwarf_Die die, Dwarf_Half attr, Dwarf_Attribute* a, Dwarf_Half* form)
{
    if (!die || _DieAttrInPlace(die, attr, nullptr, nullptr) == 0)
        return DW_DLV_NO_ENTRY;
    int res = ELF_DW(dwarf_attr, die, attr, a);
    if (res != DW_DLV_OK)
        return res;
    if (ELF_DW(dwarf_whatform, *a, form) != DW_DLV_OK) {
        dwarf_dealloc_attribute(*a);
        return DW_DLV_ERROR;
    }
    return DW_DLV_OK;
}

} // namespace

int dwc_attrval_flag(Dwarf_Die die, Dwarf_Half attr, Dwarf_Bool* value)
{
    Dwarf_Attribute a;
    Dwarf_Half form;
    int res = _OwnAttr(die, attr, &a, &form);
    if (res != DW_DLV_OK)
        return res;
    if (form == DW_FORM_flag || form == DW_FORM_flag_present)
        res = ELF_DW(dwarf_formflag, a, value);
    else
        res = DW_DLV_NO_ENTRY;
    dwarf_dealloc_attribute(a);
    return res;
}

int dwc_attrval_unsigned(Dwarf_Die die, Dwarf_Half attr, Dwarf_Unsigned* value)
{
    Dwarf_Attribute a;
    Dwarf_Half form;
    int res = _OwnAttr(die, attr, &a, &form);
    if (res != DW_DLV_OK)
        return res;
    switch (form) {
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_udata: res = ELF_DW(dwarf_formudata, a, value); break;
    case DW_FORM_sec_offset: {
        Dwarf_Off off = 0;
        res = ELF_DW(dwarf_global_formref, a, &off);
        *value = off;
        break;
    }
    case DW_FORM_sdata:
    case DW_FORM_implicit_const: {
        Dwarf_Signed s = 0;
        res = ELF_DW(dwarf_formsdata, a, &s);
        *value = Dwarf_Unsigned(s);
        break;
    }
    case DW_FORM_flag:
    case DW_FORM_flag_present: {
        Dwarf_Bool b = 0;
        res = ELF_DW(dwarf_formflag, a, &b);
        *value = b ? 1 : 0;
        break;
    }
    case DW_FORM_addr:
    case DW_FORM_addrx:
    case DW_FORM_GNU_addr_index: {
        Dwarf_Addr addr = 0;
        res = ELF_DW(dwarf_formaddr, a, &addr);
        *value = addr;
        break;
    }
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata: {
        Dwarf_Off off = 0;
        res = ELF_DW(dwarf_formref, a, &off);
        *value = off;
        break;
    }
    case DW_FORM_ref_addr: {
        Dwarf_Off off = 0;
        res = ELF_DW(dwarf_global_formref, a, &off);
        *value = off;
        break;
    }
    default: res = DW_DLV_NO_ENTRY;
    }
    dwarf_dealloc_attribute(a);
    return res;
}

int dwc_attrval_signed(Dwarf_Die die, Dwarf_Half attr, Dwarf_Signed* value)
{
    Dwarf_Attribute a;
    Dwarf_Half form;
    int res = _OwnAttr(die, attr, &a, &form);
    if (res != DW_DLV_OK)
        return res;
    switch (form) {
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_sdata:
    case DW_FORM_implicit_const: res = ELF_DW(dwarf_formsdata, a, value); break;
    default: res = DW_DLV_NO_ENTRY;
    }
    dwarf_dealloc_attribute(a);
    return res;
}

int dwc_attrval_string(Dwarf_Die die, Dwarf_Half attr, const char** value)
{
    Dwarf_Attribute a;
    Dwarf_Half form;
    int res = _OwnAttr(die, attr, &a, &form);
    if (res != DW_DLV_OK)
        return res;
    char* s = nullptr;
    res = ELF_DW(dwarf_formstring, a, &s);
    if (res == DW_DLV_OK)
        *value = s;
    dwarf_dealloc_attribute(a);
    return res;
}

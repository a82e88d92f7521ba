// Types: the C declaration texts composed from DW_AT_type chains, base type names in the short forms the
// type parser knows, byte sizes, array dimensions, bit-field positions and signedness.
#include "symbols/elf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxText = 511;
constexpr int kMaxChain = 64; // DW_AT_type chains that loop are cut here

const char* _TagKeyword(int tag)
{
    switch (tag) {
    case DW_TAG_class_type: return "class";
    case DW_TAG_enumeration_type: return "enum";
    case DW_TAG_pointer_type: return "*";
    case DW_TAG_reference_type: return "&";
    case DW_TAG_structure_type: return "struct";
    case DW_TAG_union_type: return "union";
    case DW_TAG_const_type: return "const";
    case DW_TAG_volatile_type: return "volatile";
    case DW_TAG_restrict_type: return "restrict";
    default: return nullptr;
    }
}

bool _IsTypeTag(int tag)
{
    switch (tag) {
    case DW_TAG_array_type:
    case DW_TAG_class_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_structure_type:
    case DW_TAG_subroutine_type:
    case DW_TAG_union_type:
    case DW_TAG_ptr_to_member_type:
    case DW_TAG_base_type:
    case DW_TAG_subprogram: return true;
    default: return false;
    }
}

void _Cut(std::string& s)
{
    if (s.size() > kMaxText)
        s.resize(kMaxText);
}

void _Prepend(std::string& out, const std::string& text)
{
    out.insert(0, text);
    _Cut(out);
}

std::string _NameOf(Dwarf_Die die)
{
    const char* n = _GetDieName(die, 0);
    return n ? std::string(n) : std::string();
}

// Walks the children of a DIE in order; the walk always runs to its end so that every child is released.
template <class F>
void _ForEachChild(Dwarf_Die die, F f)
{
    bool isInfo = _DieIsInfo(die);
    for (Dwarf_Die c = _FirstChild(die); c; c = _NextSibling(c, isInfo))
        f(c);
}

bool _IsConstantForm(Dwarf_Half form)
{
    return form == DW_FORM_addr || form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 ||
           form == DW_FORM_data1 || form == DW_FORM_udata || form == DW_FORM_sec_offset;
}

void _ComposeInto(Dwarf_Die die, std::string& result);

} // namespace

int ELF_NormalizeBaseTypeName(char* text)
{
    static const char* const rows[][2] = {
        {"unsigned char", "uchar"},
        {"short unsigned int", "ushort"},
        {"unsigned short int", "ushort"},
        {"unsigned short", "ushort"},
        {"long long unsigned int", "long ulong"},
        {"unsigned long long int", "long ulong"},
        {"unsigned long long", "long ulong"},
        {"unsigned int", "uint"},
        {"long unsigned int", "ulong"},
        {"long uint", "ulong"},
        {"unsigned long int", "ulong"},
        {"unsigned long", "ulong"},
        {"signed char", "char"},
        {"short signed int", "short"},
        {"signed short int", "short"},
        {"signed short", "short"},
        {"short int", "short"},
        {"signed int", "int"},
        {"long signed int", "long"},
        {"signed long int", "long"},
        {"signed long", "long"},
        {"long int", "long"},
        {"long long signed int", "long long"},
        {"signed long long int", "long long"},
        {"signed long long", "long long"},
        {"long long int", "long long"},
    };
    if (!text)
        return -1;
    for (const auto& row : rows) {
        char* at = std::strstr(text, row[0]);
        if (!at)
            continue;
        size_t from = std::strlen(row[0]), to = std::strlen(row[1]);
        std::memcpy(at, row[1], to);
        std::memmove(at + to, at + from, std::strlen(at + from) + 1);
    }
    return 0;
}

U32 _GetSubrangeCount(Dwarf_Die subrange)
{
    if (_HasAttr(subrange, DW_AT_count)) {
        int found = 0;
        Dwarf_Attribute a = _FindOwnAttr(subrange, DW_AT_count, &found);
        if (a) {
            Dwarf_Half form = 0;
            ELF_DW(dwarf_whatform, a, &form);
            dwarf_dealloc_attribute(a);
            if (_IsConstantForm(form) || (form >= DW_FORM_ref1 && form <= DW_FORM_ref_udata)) {
                U64 v = ELF_GetAttrUnsigned(subrange, DW_AT_count, &found);
                return U32(v);
            }
        } else {
            const char* attrName = nullptr;
            dwarf_get_AT_name(DW_AT_count, &attrName);
            _RaiseDwarfError(29, "dwarf_attrval_unsigned", attrName ? attrName : "DW_AT_count", _DieName(subrange));
        }
        Dwarf_Signed s = 0;
        dwc_attrval_signed(subrange, DW_AT_count, &s);
        return U32(s);
    }
    int found = 0;
    I64 upper = _GetAttrInteger(subrange, DW_AT_upper_bound, &found);
    I64 lower = _GetAttrInteger(subrange, DW_AT_lower_bound, &found);
    return U32(upper - lower + 1);
}

ELF_ARRAY_INFO ELF_GetArrayInfo(Dwarf_Die die)
{
    ELF_ARRAY_INFO info = {};
    if (!die || _DieTag(die) != DW_TAG_array_type)
        return info;
    U32 running = 0;
    _ForEachChild(die, [&](Dwarf_Die c) {
        if (_DieTag(c) != DW_TAG_subrange_type)
            return;
        U32 count = _GetSubrangeCount(c);
        // Dimensions beyond the tenth still count towards the element count; only ten are held.
        if (info.NumDims < 10)
            info.Dims[info.NumDims++] = I32(count);
        running = running == 0 ? count : running * count;
    });
    info.ElementCount = I32(running);
    info.ElementSize = I32(_GetDieSize(_GetRefDie(die, DW_AT_type)));
    info.TotalSize = info.ElementCount * info.ElementSize;
    return info;
}

U64 _GetTypeByteSize(Dwarf_Die die)
{
    if (!die)
        return 0;
    int tag = _DieTag(die);
    if (tag == DW_TAG_pointer_type) {
        ELF_CTX* ctx = _DwarfCtx();
        Dwarf_Half size = 0;
        if (!ctx || !ctx->Dwarf) {
            _RaiseDwarfError(25, "dwarf_get_address_size");
            return 4;
        }
        return ELF_DW(dwarf_get_address_size, ctx->Dwarf, &size) == DW_DLV_OK ? size : 4;
    }
    if (tag == DW_TAG_array_type)
        return U32(ELF_GetArrayInfo(die).TotalSize);
    return _GetByteSizeAttr(die);
}

U64 _GetDieSize(Dwarf_Die die)
{
    if (!die)
        return 0;
    Dwarf_Die d = die;
    // A bit-field member is read through the storage unit of its type, which its bit position counts in;
    // DWARF 5 gives such a member only DW_AT_bit_size, which would make 8 bits one byte and 3 bits none.
    if (_DieTag(die) == DW_TAG_member && _HasAttr(die, DW_AT_bit_size) && !_HasAttr(die, DW_AT_byte_size))
        d = _GetRefDie(die, DW_AT_type);
    for (int i = 0; d && i < kMaxChain; ++i, d = _GetRefDie(d, DW_AT_type))
        if (U64 size = _GetTypeByteSize(d))
            return size;
    U32 pair[2] = {};
    if (_GetLowHighPc(die, 1, pair) != 0 && _GetRangesAttr(die, 1, pair) <= 0)
        return 0;
    U32 size = pair[1] - pair[0];
    if (size > 10000000 && _DieTag(die) != DW_TAG_compile_unit)
        _ReportSizeSanity(&size, pair[0]);
    return size;
}

// DW_AT_data_bit_offset (DWARF 5) counts bits from the start of the structure, in storage order (from the
// most significant bit of the first byte on a big-endian target). A reader takes the member's size in bytes
// at its offset and shifts by its position, as DWARF 4 describes a bit field: so the offset is that of the
// storage unit of the member's type that holds the field, the one a DWARF 4 producer names (the naturally
// aligned unit; for a field crossing one, as in a packed structure, the unit from the byte of its first
// bit), and the position counts from that unit's least significant bit. False without the attribute.
bool _GetBitFieldUnit(Dwarf_Die member, U32* byteOffset, int* position)
{
    int found = 0;
    const I64 first = member ? I64(ELF_GetAttrUnsigned(member, DW_AT_data_bit_offset, &found)) : 0;
    if (!found)
        return false;
    const I64 bits = I64(ELF_GetAttrUnsigned(member, DW_AT_bit_size, nullptr));
    I64 unitBits = I64(_GetDieSize(member)) * 8;
    if (unitBits < bits)
        unitBits = (first % 8 + bits + 7) / 8 * 8;
    const I64 end = first + bits;
    I64 start = end > unitBits && unitBits > 0 ? (end - unitBits + unitBits - 1) / unitBits * unitBits : 0;
    if (start > first)
        start = first - first % 8;
    if (byteOffset)
        *byteOffset = U32(start / 8);
    if (position)
        *position = int(_IsBigEndian(ELF_Contexts[0]) ? unitBits - (first - start) - bits : first - start);
    return true;
}

int ELF_GetBitFieldPos(Dwarf_Die member)
{
    if (!member)
        return 0;
    int unitPos = 0;
    if (_GetBitFieldUnit(member, nullptr, &unitPos))
        return unitPos;
    int hasOffset = 0;
    U64 bitOffset = ELF_GetAttrUnsigned(member, DW_AT_bit_offset, &hasOffset);
    if (!hasOffset)
        return 0;
    int hasBytes = 0, hasBits = 0;
    U64 bytes = ELF_GetAttrUnsigned(member, DW_AT_byte_size, &hasBytes);
    U64 bitSize = ELF_GetAttrUnsigned(member, DW_AT_bit_size, &hasBits);
    if (!hasBytes)
        bytes = hasBits ? bitSize / 8 : _GetTypeByteSize(_GetParentDie(member));
    if (!hasBits || bitSize == 0)
        return int(bitOffset);
    U64 width = bytes * 8 < bitOffset + bitSize ? 32 : bytes * 8;
    return int(I64(width) - I64(bitSize) - I64(bitOffset));
}

Dwarf_Die _FindTypeWithTag(Dwarf_Die die, int tag)
{
    Dwarf_Die d = die;
    for (int i = 0; d && i < kMaxChain; ++i, d = _GetRefDie(d, DW_AT_type))
        if (_DieTag(d) == tag)
            return d;
    return nullptr;
}

bool ELF_IsSignedType(Dwarf_Die die)
{
    if (!die)
        return false;
    Dwarf_Die d = die;
    for (int i = 0; d && i < kMaxChain; ++i, d = _GetRefDie(d, DW_AT_type))
        if (_DieTag(d) == DW_TAG_pointer_type)
            return false;
    Dwarf_Die base = _FindTypeWithTag(die, DW_TAG_base_type);
    int found = 0;
    I64 encoding = base ? _GetEncoding(base, &found) : 0;
    return found && (encoding == DW_ATE_signed || encoding == DW_ATE_signed_char || encoding == DW_ATE_signed_fixed);
}

Dwarf_Die ELF_ResolveType(Dwarf_Die die, int flag)
{
    if (!die)
        return nullptr;
    Dwarf_Die d = flag && _IsTypeTag(_DieTag(die)) ? die : nullptr;
    if (!d) {
        d = _GetRefDie(die, DW_AT_type);
        for (int i = 0; d && i < kMaxChain && !_IsTypeTag(_DieTag(d)); ++i)
            d = _GetRefDie(d, DW_AT_type);
        if (d && !_IsTypeTag(_DieTag(d)))
            d = nullptr;
    }
    if (!d)
        return nullptr;
    Dwarf_Die def = _GetDefinition(d);
    return def ? def : d;
}

bool _IsStaticDecl(Dwarf_Die die)
{
    if (!die)
        return false;
    // A parameter is never static, also where optimised code keeps it in a global's memory.
    if (_DieTag(die) == DW_TAG_formal_parameter)
        return false;
    if (_IsInFunction(die))
        return _HasStaticLoc(die);
    int tag = _DieTag(die);
    if (tag == DW_TAG_member || tag == DW_TAG_enumerator) {
        int found = 0;
        return ELF_GetAttrUnsigned(die, DW_AT_external, &found) != 0 && found;
    }
    // DWARF 5 declares a static data member as a variable of its class.
    if (tag == DW_TAG_variable) {
        const Dwarf_Die parent = _GetParentDie(die);
        const int ptag = parent ? _DieTag(parent) : 0;
        return ptag == DW_TAG_class_type || ptag == DW_TAG_structure_type || ptag == DW_TAG_union_type;
    }
    return false;
}

namespace {

void _ComposeInto(Dwarf_Die start, std::string& out)
{
    std::string prefix, typedefName;
    // A qualifier met before a pointer or reference qualifies that pointer and follows its "*" ("char* const",
    // this of a method: "class Box* const"); one met after the last of them qualifies the type the walk ends at
    // and comes first ("const char*").
    std::string qualifier;
    out.clear();
    Dwarf_Die die = start;
    for (int step = 0; die && step < 25; ++step) {
        int tag = _DieTag(die);
        bool end = false;
        switch (tag) {
        case DW_TAG_array_type: {
            std::string dims;
            _ForEachChild(die, [&](Dwarf_Die c) {
                if (_DieTag(c) != DW_TAG_subrange_type)
                    return;
                char n[16];
                std::snprintf(n, sizeof n, "%u", unsigned(_GetSubrangeCount(c)));
                if (!dims.empty())
                    dims += "][";
                dims += n;
            });
            _Prepend(out, "[" + dims + "]");
            break;
        }
        case DW_TAG_class_type:
        case DW_TAG_enumeration_type:
        case DW_TAG_structure_type:
        case DW_TAG_union_type: {
            std::string name = _NameOf(die);
            if (!name.empty())
                _Prepend(out, name);
            else if (!typedefName.empty())
                _Prepend(out, typedefName);
            _Prepend(out, std::string(_TagKeyword(tag)) + (out.empty() ? "" : " "));
            end = tag == DW_TAG_enumeration_type;
            break;
        }
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
            _Prepend(out, std::string(_TagKeyword(tag)) + (qualifier.empty() ? "" : " " + qualifier));
            qualifier.clear();
            break;
        case DW_TAG_subroutine_type:
        case DW_TAG_inlined_subroutine:
        case DW_TAG_subprogram: {
            std::string params;
            _ForEachChild(die, [&](Dwarf_Die c) {
                if (_DieTag(c) != DW_TAG_formal_parameter || _HasFlag(c, DW_AT_artificial))
                    return;
                std::string p;
                _ComposeInto(c, p);
                if (p.empty())
                    return;
                if (!params.empty())
                    params += ", ";
                params += p;
            });
            _Prepend(out, "(" + params + ")");
            if (!_GetRefDie(die, DW_AT_type))
                _Prepend(out, "void");
            break;
        }
        case DW_TAG_typedef: typedefName = _NameOf(die); break;
        case DW_TAG_base_type:
        case DW_TAG_unspecified_type:
            // _GetDieName already writes base type names in their short form.
            _Prepend(out, _NameOf(die));
            break;
        case DW_TAG_const_type:
        case DW_TAG_volatile_type: qualifier = _TagKeyword(tag); break;
        default: break;
        }
        if (end)
            break;
        die = _GetRefDie(die, DW_AT_type);
    }
    if (!qualifier.empty())
        prefix = qualifier + " ";
    if (!out.empty() && out[0] == '*')
        prefix += "void";
    if (!prefix.empty())
        _Prepend(out, prefix);
    if (_IsStaticDecl(start))
        _Prepend(out, "static ");
    if (ELF_GetVirtuality(start))
        _Prepend(out, "virtual ");
}

} // namespace

int _ComposeTypeText(Dwarf_Die die, char* buffer)
{
    if (!die || !buffer)
        return -1;
    std::string out;
    _ComposeInto(die, out);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
}

const char* ELF_GetDeclText(Dwarf_Die die)
{
    ELF_DIE_INFO* info = die ? _GetDieInfo(ELF_GetDieIndex(die)) : nullptr;
    if (!info)
        return "";
    if (info->Extra && info->Extra->DeclText)
        return info->Extra->DeclText;
    char buffer[kMaxText + 1];
    if (_ComposeTypeText(die, buffer) != 0 || !buffer[0])
        return nullptr;
    ELF_DIE_EXTRA* extra = _DieExtra(info);
    if (!extra)
        return nullptr;
    extra->DeclText = strdup(buffer);
    return extra->DeclText;
}

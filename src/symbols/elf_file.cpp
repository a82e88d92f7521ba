// ELF file structure: header check, program and section headers, symbol tables and their indexes.
// Everything read from the image is bounds-checked against the image: a file is outside input.
#include "symbols/elf_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Reads the headers and symbol tables of a 32-bit ELF image into a context and answers lookups by
// index, name and address. The header must be parsed first, then the program and section headers,
// then the symbol tables, which rely on the section headers. The tables are converted to the
// host's byte order while being read; section contents stay as they are in the file. Address
// searches bisect arrays of pointers into Syms, sorted by a value that for functions is rounded
// down to ELF_InstAlign. _FreeElfTables releases everything, including the image.
U32 ELF_InstAlign = 1;

namespace {

// The bytes 7F 45 4C 46 as a little-endian host loads them. The swapping in this layer rests on
// the same assumption: only big-endian files are converted.
constexpr U32 kElfMagic = 0x464C457F;
constexpr U16 kShnAbs = 0xFFF1;
constexpr U32 kShtSymtab = 2, kShtRela = 4, kShtNobits = 8, kShtRel = 9, kShtDynsym = 11;
constexpr U32 kSizeSanityLimit = 10000000;

U16 _Swap16(U16 v) { return U16((v >> 8) | (v << 8)); }
U32 _Swap32(U32 v) { return __builtin_bswap32(v); }

// Fits only records made entirely of 32-bit fields, such as program headers (8 words) and section
// headers (10 words). Symbols and the file header have narrower fields and are swapped one by one.
void _SwapWords(void* rec, int words)
{
    U32* w = static_cast<U32*>(rec);
    for (int i = 0; i < words; ++i)
        w[i] = _Swap32(w[i]);
}

// Copies the bytes because p may point at any offset of the image and need not be aligned for a
// U32.
U32 _ReadU32(const ELF_CTX* ctx, const U8* p)
{
    U32 v;
    std::memcpy(&v, p, 4);
    return _IsBigEndian(ctx) ? _Swap32(v) : v;
}

// Compares against the space left instead of adding, so large values cannot wrap. With a file of
// 100 bytes, offset 90 and size 20 fail since 20 exceeds 10; offset 100 with size 0 passes.
bool _InFile(const ELF_CTX* ctx, U64 offset, U64 size)
{
    return offset <= U64(ctx->FileSize) && size <= U64(ctx->FileSize) - offset;
}

// Both types count as functions throughout: _AlignedValue rounds their values, _FixFuncSymSizes
// fills in their sizes and _BuildFuncSymIndex lists them.
bool _IsFuncType(int type) { return type == 2 || type == 13; }

// The index is taken as I64 so that -1 for a missing section and the reserved numbers in st_shndx
// can be passed in unchecked; whatever lies outside the table gives null.
const ELF32_SHDR* _Section(const ELF_CTX* ctx, I64 n)
{
    if (!_IsSlotCtx(ctx) || !ctx->Sections || n < 0 || n >= ctx->Header->e_shnum)
        return nullptr;
    return &ctx->Sections[n];
}

const ELF32_SYM* _Sym(const ELF_CTX* ctx, I64 n)
{
    if (!_IsSlotCtx(ctx) || !ctx->Syms || n < 0 || n >= I64(ctx->NumSyms))
        return nullptr;
    return &ctx->Syms[n];
}

// A text at offset inside section n, only when it is terminated inside the section.
const char* _SectionText(const ELF_CTX* ctx, I64 n, U32 offset)
{
    const ELF32_SHDR* sh = _Section(ctx, n);
    if (!sh || !_SectionInFile(ctx, int(n)) || offset >= sh->sh_size)
        return nullptr;
    const char* s = reinterpret_cast<const char*>(ctx->FileData + sh->sh_offset + offset);
    return std::memchr(s, 0, sh->sh_size - offset) ? s : nullptr;
}

// Floor search over an array of symbol pointers sorted by aligned value.
I64 _FloorSym(ELF32_SYM* const* items, I64 count, U32 address)
{
    if (count <= 0)
        return -1;
    // The loop never writes ELF_FloorVar itself: _CompareSymAddr leaves the best lower entry
    // there. It has to be cleared first, or the pointer of an earlier search, perhaps into another
    // array, would be used in the subtraction below.
    ELF_FloorVar = nullptr;
    I64 lo = 0, hi = count - 1;
    while (lo <= hi) {
        I64 mid = lo + (hi - lo) / 2;
        int c = _CompareSymAddr(&address, &items[mid]);
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    if (!ELF_FloorVar)
        return -1;
    return static_cast<ELF32_SYM* const*>(ELF_FloorVar) - items;
}

I64 _SymIndexOf(const ELF_CTX* ctx, const ELF32_SYM* sym) { return sym - ctx->Syms; }

// Gives 0 for both when the symbol has no real section, for example an absolute one. The callers
// take a size of 0 to mean that no section end limits the symbol.
void _SectionRange(const ELF_CTX* ctx, const ELF32_SYM* sym, U32* g, U32* s)
{
    const ELF32_SHDR* sh = _Section(ctx, sym->st_shndx);
    *g = sh ? sh->sh_addr : 0;
    *s = sh ? sh->sh_size : 0;
}

// Gives each object symbol without a size the distance to the next higher address, cut at the end
// of its section. An object at 0x100 with the next symbol at 0x110 and a section ending at 0x10C
// gets 12 bytes. Needs SymAddrIndex already sorted.
void _FixObjectSymSizes(ELF_CTX* ctx)
{
    I64 n = ctx->NumSyms;
    for (I64 i = 0; i < n; ++i) {
        ELF32_SYM* sym = ctx->SymAddrIndex[i];
        if ((sym->st_info & 0xF) != 1 || sym->st_size != 0)
            continue;
        U32 v = _AlignedValue(sym), g, s;
        _SectionRange(ctx, sym, &g, &s);
        U64 end = v;
        // Looks at no more than nine following entries, which bounds the work when many symbols
        // share an address. If none of them is higher, end stays at v and the size stays 0.
        for (I64 j = i + 1; j <= i + 9 && j < n; ++j) {
            U32 w = _AlignedValue(ctx->SymAddrIndex[j]);
            if (w > v) {
                end = w;
                break;
            }
        }
        if (s != 0)
            end = std::min<U64>(end, U64(g) + s);
        // A symbol that lies beyond the end of its section gets 0 instead of a wrapped difference.
        U32 size = end < v ? 0 : U32(end - v);
        if (size > kSizeSanityLimit)
            _ReportSizeSanity(&size, v);
        sym->st_size = size;
    }
}

void _FixFuncSymSizes(ELF_CTX* ctx)
{
    I64 n = ctx->NumSyms;
    // Next function symbol above, and next absolute symbol above, of every position (one backward pass,
    // so that a table of many zero-sized symbols stays linear).
    std::vector<I64> nextFunc(size_t(n), -1), nextAbs(size_t(n), -1);
    I64 lastFunc = -1, lastAbs = -1;
    for (I64 i = n - 1; i >= 0; --i) {
        U32 v = _AlignedValue(ctx->SymAddrIndex[i]);
        // If the nearest function above has the same address, its own answer, computed earlier in
        // this backward pass, is reused. For functions at 0x10, 0x10 and 0x20, entry 1 finds entry
        // 2, and entry 0 takes that over from entry 1.
        if (lastFunc >= 0)
            nextFunc[i] = _AlignedValue(ctx->SymAddrIndex[lastFunc]) > v ? lastFunc : nextFunc[lastFunc];
        if (lastAbs >= 0)
            nextAbs[i] = _AlignedValue(ctx->SymAddrIndex[lastAbs]) > v ? lastAbs : nextAbs[lastAbs];
        const ELF32_SYM* sym = ctx->SymAddrIndex[i];
        // Updated only after the lookups above, so that a symbol does not find itself as its own
        // successor.
        if (_IsFuncType(sym->st_info & 0xF))
            lastFunc = i;
        if (sym->st_shndx == kShnAbs)
            lastAbs = i;
    }
    for (I64 i = 0; i < n; ++i) {
        ELF32_SYM* sym = ctx->SymAddrIndex[i];
        U32 v = _AlignedValue(sym);
        if (!_IsFuncType(sym->st_info & 0xF) || sym->st_size != 0 || v == 0)
            continue;
        U32 g, s;
        _SectionRange(ctx, sym, &g, &s);
        U64 end;
        if (nextFunc[i] >= 0) {
            end = _AlignedValue(ctx->SymAddrIndex[nextFunc[i]]);
        } else if (sym->st_shndx == kShnAbs && nextAbs[i] >= 0) {
            end = _AlignedValue(ctx->SymAddrIndex[nextAbs[i]]);
        } else {
            if (s == 0)
                break;
            end = U64(g) + s;
        }
        // The next function may belong to another section, so the size is also cut at the end of
        // the symbol's own section.
        if (s != 0)
            end = std::min<U64>(end, U64(g) + s);
        U32 size = U32(end - v);
        if (size > kSizeSanityLimit)
            _ReportSizeSanity(&size, v);
        sym->st_size = size;
    }
}

// Builds a list with one named function per aligned address. It walks the sorted address index, so
// the result is sorted as well and can be bisected. The sizes must have been filled in before,
// because they decide between symbols at the same address.
void _BuildFuncSymIndex(ELF_CTX* ctx)
{
    std::vector<ELF32_SYM*> index;
    bool haveStrtab = _Section(ctx, ctx->StrtabIndex) != nullptr;
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        ELF32_SYM* c = ctx->SymAddrIndex[i];
        if (!_IsFuncType(c->st_info & 0xF) || _AlignedValue(c) <= 1 || !haveStrtab)
            continue;
        const char* name = _GetSymName(ctx, c);
        if (!name || name[0] == '?' || name[0] == '$')
            continue;
        if (index.empty() || _AlignedValue(index.back()) != _AlignedValue(c)) {
            index.push_back(c);
            continue;
        }
        ELF32_SYM* k = index.back();
        // The larger symbol wins; with equal sizes it is the one that comes first in Syms, which
        // makes the choice independent of how the sort ordered equal addresses.
        if (c->st_size > k->st_size || (c->st_size == k->st_size && c < k))
            index.back() = c;
    }
    ctx->NumFuncSyms = U32(index.size());
    if (!index.empty()) {
        ctx->FuncSymIndex = static_cast<ELF32_SYM**>(std::malloc(index.size() * sizeof(ELF32_SYM*)));
        if (!ctx->FuncSymIndex) {
            // With the count back at 0, the searches find nothing and do not touch the missing
            // array.
            ctx->NumFuncSyms = 0;
            return;
        }
        std::copy(index.begin(), index.end(), ctx->FuncSymIndex);
    }
}

void _BuildFileSymList(ELF_CTX* ctx)
{
    U32 count = 0;
    for (U32 i = 0; i < ctx->NumSyms; ++i)
        if ((ctx->Syms[i].st_info & 0xF) == 4)
            ++count;
    ctx->NumFileSyms = 0;
    if (!count)
        return;
    ctx->FileSyms = static_cast<ELF32_SYM**>(std::malloc(count * sizeof(ELF32_SYM*)));
    if (!ctx->FileSyms)
        return;
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        if ((ctx->Syms[i].st_info & 0xF) != 4)
            continue;
        // Replaces the value of a file symbol with its own index, which _FindFileSym bisects
        // later. This breaks the order of SymAddrIndex, so the caller has to sort it again.
        ctx->Syms[i].st_value = i;
        ctx->FileSyms[ctx->NumFileSyms++] = &ctx->Syms[i];
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parsing steps

bool _IsBigEndian(const ELF_CTX* ctx) { return ctx && ctx->Header && ctx->Header->e_ident[5] == 2; }

int _ParseElfHeader(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx)) {
        _LogError(100);
        return -1;
    }
    // A file of fewer than four bytes leaves this at 0 and is refused as not being ELF. The magic
    // is tested before the full header size, so that only a file that starts like ELF is reported
    // as too short.
    U32 magic = 0;
    if (ctx->FileSize >= 4)
        std::memcpy(&magic, ctx->FileData, 4);
    if (magic != kElfMagic) {
        _ReportError(118);
        return -1;
    }
    if (ctx->FileSize < I32(sizeof(ELF32_EHDR))) {
        _ReportError(ELF_ERR_TRUNCATED_HEADER);
        return -1;
    }
    ctx->Header = static_cast<ELF32_EHDR*>(std::malloc(sizeof(ELF32_EHDR)));
    if (!ctx->Header) {
        _ReportError(127);
        return -1;
    }
    ELF32_EHDR* h = ctx->Header;
    std::memcpy(h, ctx->FileData, sizeof *h);
    // The identification bytes need no swapping, so the byte order can be read before the other
    // fields. An invalid order byte leaves the fields as they are, and the checks below then
    // refuse the file.
    if (h->e_ident[5] == 2) {
        h->e_type = _Swap16(h->e_type);
        h->e_machine = _Swap16(h->e_machine);
        h->e_version = _Swap32(h->e_version);
        h->e_entry = _Swap32(h->e_entry);
        h->e_phoff = _Swap32(h->e_phoff);
        h->e_shoff = _Swap32(h->e_shoff);
        h->e_flags = _Swap32(h->e_flags);
        h->e_ehsize = _Swap16(h->e_ehsize);
        h->e_phentsize = _Swap16(h->e_phentsize);
        h->e_phnum = _Swap16(h->e_phnum);
        h->e_shentsize = _Swap16(h->e_shentsize);
        h->e_shnum = _Swap16(h->e_shnum);
        h->e_shstrndx = _Swap16(h->e_shstrndx);
    }
    int code = 0;
    // The first failing check decides the code, so a file that is both of another type and of the
    // wrong class is reported as 119.
    if (h->e_type != 2)
        code = 119;
    else if (h->e_ident[4] == 0)
        code = 120;
    else if (h->e_ident[5] != 1 && h->e_ident[5] != 2)
        code = 121;
    else if (h->e_ident[6] != 1)
        code = 122;
    else if (h->e_version == 0)
        code = 123;
    else if (h->e_ident[4] != 1)
        code = ELF_ERR_NOT_ELF32; // the record layouts read here are the 32-bit ones
    if (code) {
        _ReportError(code);
        return -1;
    }
    return 0;
}

int _ReadProgramHeaders(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx) || !ctx->Header)
        return -1;
    const ELF32_EHDR* h = ctx->Header;
    if (h->e_phnum == 0)
        return 0;
    // Larger entries are accepted: the loop steps by the file's entry size and copies only the
    // part that the structure knows.
    if (h->e_phentsize < sizeof(ELF32_PHDR)) {
        _ReportError(ELF_ERR_ENTRY_SIZE);
        return -1;
    }
    // Widened before multiplying, because two 16-bit fields are promoted to int and 65535 times
    // 65535 would overflow it.
    if (!_InFile(ctx, h->e_phoff, U64(h->e_phnum) * h->e_phentsize)) {
        _ReportError(ELF_ERR_PHDRS_OUTSIDE);
        return -1;
    }
    ctx->Segments = static_cast<ELF32_PHDR*>(std::malloc(h->e_phnum * sizeof(ELF32_PHDR)));
    if (!ctx->Segments) {
        _ReportError(127);
        return -1;
    }
    for (U32 i = 0; i < h->e_phnum; ++i) {
        std::memcpy(&ctx->Segments[i], ctx->FileData + h->e_phoff + U64(i) * h->e_phentsize, sizeof(ELF32_PHDR));
        if (_IsBigEndian(ctx))
            _SwapWords(&ctx->Segments[i], 8);
    }
    return 0;
}

int _ReadSectionHeaders(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx) || !ctx->Header)
        return -1;
    const ELF32_EHDR* h = ctx->Header;
    // Set before the early return, since 0 is a valid section index and a file without sections
    // must show both tables as missing.
    ctx->StrtabIndex = -1;
    ctx->SymtabIndex = -1;
    if (h->e_shnum == 0)
        return 0;
    if (h->e_shentsize < sizeof(ELF32_SHDR)) {
        _ReportError(ELF_ERR_ENTRY_SIZE);
        return -1;
    }
    if (!_InFile(ctx, h->e_shoff, U64(h->e_shnum) * h->e_shentsize)) {
        _ReportError(ELF_ERR_SHDRS_OUTSIDE);
        return -1;
    }
    ctx->Sections = static_cast<ELF32_SHDR*>(std::malloc(h->e_shnum * sizeof(ELF32_SHDR)));
    if (!ctx->Sections) {
        _ReportError(127);
        return -1;
    }
    for (U32 i = 0; i < h->e_shnum; ++i) {
        std::memcpy(&ctx->Sections[i], ctx->FileData + h->e_shoff + U64(i) * h->e_shentsize, sizeof(ELF32_SHDR));
        if (_IsBigEndian(ctx))
            _SwapWords(&ctx->Sections[i], 10);
    }
    // Possible only now: the search by name needs the section headers in host order.
    ctx->StrtabIndex = _FindSection(ctx, ".strtab");
    ctx->SymtabIndex = _FindSection(ctx, ".symtab");
    return 0;
}

// Sorts the address index (pointers into Syms) by aligned value with the given sort. Each symbol's value
// is computed once beforehand: computed in every comparison it cost a large program's open a twentieth
// of its time. The comparisons are the same, so is the order.
namespace {

// The keys are stored by position in Syms, so the comparison turns each pointer back into its
// position to find its key. They hold for one sort only; a change to the values calls for a new
// call.
template <typename Sort>
void _SortByAlignedValue(ELF_CTX* ctx, Sort sort)
{
    std::vector<U32> keys(ctx->NumSyms);
    for (U32 i = 0; i < ctx->NumSyms; ++i)
        keys[i] = _AlignedValue(&ctx->Syms[i]);
    const ELF32_SYM* base = ctx->Syms;
    sort(ctx->SymAddrIndex, ctx->SymAddrIndex + ctx->NumSyms,
         [&](const ELF32_SYM* a, const ELF32_SYM* b) { return keys[size_t(a - base)] < keys[size_t(b - base)]; });
}

} // namespace

int _ReadSymbolTables(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx) || !ctx->Header)
        return -1;
    U32 shnum = ctx->Sections ? ctx->Header->e_shnum : 0;
    U64 total = 0;
    // The first pass checks and counts, the second copies without checking again. Both must skip
    // the same sections, or the copies would not match the allocated space.
    for (U32 n = 0; n < shnum; ++n) {
        const ELF32_SHDR* sh = &ctx->Sections[n];
        if ((sh->sh_type != kShtSymtab && sh->sh_type != kShtDynsym) || sh->sh_size == 0)
            continue;
        if (sh->sh_entsize != sizeof(ELF32_SYM)) {
            _ReportError(ELF_ERR_ENTRY_SIZE);
            return -1;
        }
        if (!_SectionInFile(ctx, int(n))) {
            _ReportError(ELF_ERR_SECTION_OUTSIDE);
            return -1;
        }
        total += sh->sh_size / sizeof(ELF32_SYM);
    }
    // Tables that overlap each other could multiply the file; a sound file's tables fit in it.
    if (total * sizeof(ELF32_SYM) > U64(ctx->FileSize)) {
        // For example, two tables of 1600 bytes at the same offset in a file of 2000 bytes pass
        // the single checks, but their 200 entries need 3200 bytes and are refused.
        _ReportError(ELF_ERR_SECTION_OUTSIDE);
        return -1;
    }
    ctx->NumSyms = U32(total);
    if (total == 0)
        return 0;
    ctx->Syms = static_cast<ELF32_SYM*>(std::malloc(size_t(total) * sizeof(ELF32_SYM)));
    ctx->SymAddrIndex = static_cast<ELF32_SYM**>(std::malloc(size_t(total) * sizeof(ELF32_SYM*)));
    if (!ctx->Syms || !ctx->SymAddrIndex) {
        ctx->NumSyms = 0;
        _ReportError(127);
        return -1;
    }
    // The tables are joined in section order, and symbol numbers in this layer count through the
    // joined array: if the first table has 100 entries, entry 5 of the second is number 105.
    U64 pos = 0;
    for (U32 n = 0; n < shnum; ++n) {
        const ELF32_SHDR* sh = &ctx->Sections[n];
        if ((sh->sh_type != kShtSymtab && sh->sh_type != kShtDynsym) || sh->sh_size == 0)
            continue;
        U32 count = sh->sh_size / sizeof(ELF32_SYM);
        std::memcpy(&ctx->Syms[pos], ctx->FileData + sh->sh_offset, count * sizeof(ELF32_SYM));
        pos += count;
    }
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        ELF32_SYM* s = &ctx->Syms[i];
        if (_IsBigEndian(ctx)) {
            s->st_name = _Swap32(s->st_name);
            s->st_value = _Swap32(s->st_value);
            s->st_size = _Swap32(s->st_size);
            s->st_shndx = _Swap16(s->st_shndx);
        }
        ctx->SymAddrIndex[i] = s;
    }
    // The order of these steps is fixed: the size passes look for neighbours in sorted order, the
    // function index compares the finished sizes, and the file list comes last because it
    // overwrites values.
    _SortByAlignedValue(ctx, [](auto first, auto last, auto less) { std::sort(first, last, less); });
    _FixObjectSymSizes(ctx);
    _FixFuncSymSizes(ctx);
    _BuildFuncSymIndex(ctx);
    _BuildFileSymList(ctx);
    // File symbols now hold their own index as value: sort again, so that the address searches bisect
    // an ordered index (symbols near address 0, such as the vector table, were missed otherwise).
    if (ctx->NumFileSyms)
        _SortByAlignedValue(ctx, [](auto first, auto last, auto less) { std::stable_sort(first, last, less); });
    return 0;
}

// Frees the tables and the image but not the context itself. Names, data and symbols handed out
// earlier point into this memory and end with it. The pointers are cleared, so a second call does
// nothing.
void _FreeElfTables(ELF_CTX* ctx)
{
    std::free(ctx->Header);
    // The image is either mapped or allocated with malloc, and each kind needs its own release.
    if (ctx->FileMapped) {
        CMappedFile map{ctx->FileData, size_t(ctx->FileSize)};
        MappedFile_Unmap(&map);
        ctx->FileMapped = false;
    } else {
        std::free(ctx->FileData);
    }
    std::free(ctx->Sections);
    std::free(ctx->Segments);
    std::free(ctx->Syms);
    std::free(ctx->SymAddrIndex);
    std::free(ctx->FuncSymIndex);
    std::free(ctx->FileSyms);
    ctx->Header = nullptr;
    ctx->FileData = nullptr;
    ctx->Sections = nullptr;
    ctx->Segments = nullptr;
    ctx->Syms = nullptr;
    ctx->SymAddrIndex = ctx->FuncSymIndex = ctx->FileSyms = nullptr;
    ctx->NumSyms = ctx->NumFuncSyms = ctx->NumFileSyms = 0;
}

// ---------------------------------------------------------------------------------------------
// Sections and segments

int ELF_GetNumSections(const ELF_CTX* ctx)
{
    // A count above 0 also proves that the table exists, so loops bounded by it may index
    // ctx->Sections directly.
    return _IsSlotCtx(ctx) && ctx->Header && ctx->Sections ? ctx->Header->e_shnum : 0;
}

int ELF_GetNumSegments(const ELF_CTX* ctx)
{
    return _IsSlotCtx(ctx) && ctx->Header && ctx->Segments ? ctx->Header->e_phnum : 0;
}

bool _SectionInFile(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Section(ctx, n);
    return sh && sh->sh_type != kShtNobits && _InFile(ctx, sh->sh_offset, sh->sh_size);
}

const U8* ELF_GetSectionData(const ELF_CTX* ctx, int n)
{
    // A section without bytes in the file (SHT_NOBITS, or one that lies beyond the image) has no data.
    if (!_SectionInFile(ctx, n))
        return nullptr;
    return ctx->FileData + ctx->Sections[n].sh_offset;
}

U32 _GetSectionSize(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Section(ctx, n);
    return sh ? sh->sh_size : 0;
}

const char* ELF_GetSectionName(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Section(ctx, n);
    if (!sh)
        return nullptr;
    return _SectionText(ctx, ctx->Header->e_shstrndx, sh->sh_name);
}

const char* ELF_GetSectionString(const ELF_CTX* ctx, int n, U32 offset) { return _SectionText(ctx, n, offset); }

int _FindSection(const ELF_CTX* ctx, const char* name)
{
    int count = ELF_GetNumSections(ctx);
    for (int i = 0; i < count; ++i) {
        const char* s = ELF_GetSectionName(ctx, i);
        if (s && name && std::strcmp(s, name) == 0)
            return i;
    }
    return -1;
}

// Returns false when the name occurs twice or the section is compressed, so its bytes cannot be
// used directly. True does not promise data: a section that is absent, damaged or without bytes in
// the file gives null and 0.
bool _PlainSection(const ELF_CTX* ctx, const char* name, const U8** data, U64* size)
{
    *data = nullptr;
    *size = 0;
    int found = -1;
    for (int i = 0, n = ELF_GetNumSections(ctx); i < n; ++i) {
        const char* s = ELF_GetSectionName(ctx, i);
        if (!s || std::strcmp(s, name) != 0)
            continue;
        // The search goes on after the first hit only to notice a second section of the same name.
        if (found >= 0)
            return false;
        found = i;
    }
    U64 at = 0;
    if (found < 0 || _DamagedListTable(ctx, found, &at))
        return true; // none (or left out as damaged): its forms are left to libdwarf
    constexpr U32 kShfCompressed = 0x800;
    if (ctx->Sections[found].sh_flags & kShfCompressed)
        return false;
    *data = ELF_GetSectionData(ctx, found);
    *size = *data ? _GetSectionSize(ctx, found) : 0;
    return true;
}

int _FindSectionByInfo(const ELF_CTX* ctx, U32 value)
{
    int count = ELF_GetNumSections(ctx);
    for (int i = 0; i < count; ++i)
        if (ctx->Sections[i].sh_info == value)
            return i;
    return -1;
}

U32 ELF_GetSectionNumEntries(const ELF_CTX* ctx, int n)
{
    const ELF32_SHDR* sh = _Section(ctx, n);
    return sh && sh->sh_entsize ? sh->sh_size / sh->sh_entsize : 0;
}

// Returns -1 for a bad index or an entry outside the file, but 0 with a zeroed entry for a section
// that is not a relocation table.
int ELF_GetRelocEntry(const ELF_CTX* ctx, int n, U32 i, ELF_RELOC_ENTRY* out)
{
    if (!out)
        return -1;
    *out = {};
    const ELF32_SHDR* sh = _Section(ctx, n);
    if (!sh || !sh->sh_entsize || !sh->sh_size || i >= sh->sh_size / sh->sh_entsize)
        return -1;
    if (sh->sh_type != kShtRel && sh->sh_type != kShtRela)
        return 0;
    U32 need = sh->sh_type == kShtRela ? 12 : 8;
    U64 at = U64(sh->sh_offset) + U64(sh->sh_entsize) * i;
    if (sh->sh_entsize < need || !_SectionInFile(ctx, n) || !_InFile(ctx, at, need))
        return -1;
    // Entries are read in the file's byte order, like every other table of the file.
    const U8* p = ctx->FileData + at;
    // The low byte is the type and the rest the symbol number: 0x502 gives type 2 and symbol 5.
    U32 info = _ReadU32(ctx, p + 4);
    out->Offset = _ReadU32(ctx, p);
    out->Type = I32(info & 0xFF);
    out->SymIndex = info >> 8;
    if (sh->sh_type == kShtRela)
        out->Addend = I32(_ReadU32(ctx, p + 8));
    return 0;
}

const U8* ELF_GetSegmentData(const ELF_CTX* ctx, int n)
{
    if (n < 0 || n >= ELF_GetNumSegments(ctx))
        return nullptr;
    const ELF32_PHDR* ph = &ctx->Segments[n];
    if (ph->p_filesz == 0 || !_InFile(ctx, ph->p_offset, ph->p_filesz))
        return nullptr;
    return ctx->FileData + ph->p_offset;
}

// Returns the distance from the segment's start to its lowest section: 0xC0 for a segment at
// 0x8000 whose first section is at 0x80C0. Only sections that fit within the file-backed part
// count. A result of 0 can also mean that none was found.
U32 ELF_GetSegmentFirstSectionOffset(const ELF_CTX* ctx, int n)
{
    if (n < 0 || n >= ELF_GetNumSegments(ctx))
        return 0;
    const ELF32_PHDR* ph = &ctx->Segments[n];
    if (ph->p_filesz == 0)
        return 0;
    U64 lowest = ~U64(0);
    int count = ELF_GetNumSections(ctx);
    for (int i = 0; i < count; ++i) {
        const ELF32_SHDR* sh = &ctx->Sections[i];
        if (!(sh->sh_flags & 2) || sh->sh_size == 0)
            continue;
        if (sh->sh_addr >= ph->p_vaddr && U64(sh->sh_addr) + sh->sh_size <= U64(ph->p_vaddr) + ph->p_filesz)
            lowest = std::min<U64>(lowest, sh->sh_addr);
    }
    return lowest == ~U64(0) ? 0 : U32(lowest - ph->p_vaddr);
}

// Goes by physical addresses and skips segments without file bytes. If none qualifies, the result
// is -1 and the output holds all ones; without any segments the output is left untouched.
int ELF_GetLowestLoadAddr(const ELF_CTX* ctx, U64* pAddr)
{
    int count = ELF_GetNumSegments(ctx);
    if (count == 0)
        return -1;
    U64 lowest = ~U64(0);
    for (int i = 0; i < count; ++i) {
        const ELF32_PHDR* ph = &ctx->Segments[i];
        if (ph->p_type == 1 && ph->p_filesz != 0)
            lowest = std::min<U64>(lowest, ph->p_paddr);
    }
    if (pAddr)
        *pAddr = lowest;
    return lowest == ~U64(0) ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Symbols

U32 _AlignedValue(const ELF32_SYM* sym)
{
    // With an alignment of 2, a function value of 0x8001 becomes 0x8000. The sorted indexes are
    // built on this result, so changing ELF_InstAlign after the symbols are read can leave them
    // out of order.
    if (_IsFuncType(sym->st_info & 0xF) && sym->st_value != 0xFFFFFFFFu) {
        U32 align = ELF_InstAlign ? ELF_InstAlign : 1;
        return sym->st_value - sym->st_value % align;
    }
    return sym->st_value;
}

int _GetElfSymType(const ELF_CTX* ctx, I64 n)
{
    const ELF32_SYM* s = _Sym(ctx, n);
    return s ? s->st_info & 0xF : 0;
}

int _GetElfSymBindingOf(const ELF_CTX* ctx, I64 n)
{
    const ELF32_SYM* s = _Sym(ctx, n);
    // A binding has four bits, so 16 cannot be a real one and marks a missing symbol.
    return s ? s->st_info >> 4 : 16;
}

U32 _GetElfSymAlignedValue(const ELF_CTX* ctx, I64 n)
{
    const ELF32_SYM* s = _Sym(ctx, n);
    return s ? _AlignedValue(s) : 0;
}

const char* _GetSymName(const ELF_CTX* ctx, const ELF32_SYM* sym)
{
    return sym ? _SectionText(ctx, ctx->StrtabIndex, sym->st_name) : nullptr;
}

const char* _GetElfSymNameOf(const ELF_CTX* ctx, I64 n) { return _GetSymName(ctx, _Sym(ctx, n)); }

// The result is a position in SymAddrIndex, not a symbol number; it is -1 when every symbol lies
// above the address.
I64 _FindSymAddrPos(const ELF_CTX* ctx, U32 address)
{
    if (!_IsSlotCtx(ctx))
        return -1;
    return _FloorSym(ctx->SymAddrIndex, ctx->NumSyms, address);
}

bool _IsLocalLabelSym(const ELF_CTX* ctx, I64 n)
{
    const char* name = _GetElfSymNameOf(ctx, n);
    return name && (std::strncmp(name, ".L", 2) == 0 || name[0] == '$' || name[0] == '?');
}

int ELF_GetFuncAddrSyms(const ELF_CTX* ctx, U32 address, int exact, const ELF32_SYM** out)
{
    if (!_IsSlotCtx(ctx))
        return 0;
    I64 pos = _FloorSym(ctx->FuncSymIndex, ctx->NumFuncSyms, address);
    if (pos < 0)
        return 0;
    const ELF32_SYM* sym = ctx->FuncSymIndex[pos];
    U32 v = _AlignedValue(sym);
    // The end is exclusive: a function at 0x8000 of size 0x20 covers 0x801F but not 0x8020. The
    // sum is 64-bit so that a function at the top of the address space does not wrap.
    bool covers = address >= v && U64(address) < U64(v) + sym->st_size;
    if (!covers && exact)
        return 0;
    if (out)
        out[0] = sym;
    return 1;
}

namespace {

// How well a symbol names its address: 2 a named function or object, 1 another named symbol, 0 a section
// or file symbol or one without a name. Mapping symbols and local labels share addresses with the symbols
// they mark and must never be taken for them.
int _SymAddrRank(const ELF_CTX* ctx, const ELF32_SYM* s)
{
    const char* name = _GetSymName(ctx, s);
    const int type = s->st_info & 0xF;
    if (!name || !*name || type == 3 || type == 4)
        return 0;
    return type == 1 || _IsFuncType(type) ? 2 : 1;
}

} // namespace

// Returns a symbol number in Syms or -1. With sameAddress at 0 it takes the nearest suitable
// symbol at or below the address, otherwise only one exactly there. A type of -1 accepts every
// type.
int ELF_FindElfSymAtAddr(const ELF_CTX* ctx, U32 address, int sameAddress, int type)
{
    I64 pos = _FindSymAddrPos(ctx, address);
    if (pos < 0)
        return -1;
    auto typeOk = [&](const ELF32_SYM* s) { return type == -1 || (s->st_info & 0xF) == type; };
    if (!sameAddress) {
        // The floor search lands on any of the symbols at the nearest address: walk down from the last of
        // them, an address at a time, taking the best-ranked symbol of the first address that has one.
        const auto valueAt = [&](I64 p) { return _AlignedValue(ctx->SymAddrIndex[p]); };
        while (pos + 1 < I64(ctx->NumSyms) && valueAt(pos + 1) == valueAt(pos))
            ++pos;
        for (I64 p = pos; p >= 0;) {
            const U32 value = valueAt(p);
            I64 best = -1;
            int bestRank = -1;
            // Moves p through all symbols of one address, which is why the outer loop has no step
            // of its own. If none of them fits, the search continues at the next lower address.
            for (; p >= 0 && valueAt(p) == value; --p) {
                const ELF32_SYM* s = ctx->SymAddrIndex[p];
                const I64 idx = _SymIndexOf(ctx, s);
                if (!typeOk(s) || _IsLocalLabelSym(ctx, idx))
                    continue;
                const int rank = _SymAddrRank(ctx, s);
                if (rank > bestRank) {
                    best = idx;
                    bestRank = rank;
                }
            }
            if (best >= 0)
                return int(best);
        }
        return -1;
    }
    // When a function type is asked for, the rounded value is compared, so with an alignment of 2
    // a function stored as 0x8001 is found at 0x8000. Other requests compare the stored value.
    bool aligned = _IsFuncType(type);
    auto matches = [&](const ELF32_SYM* s) { return (aligned ? _AlignedValue(s) : s->st_value) == address; };
    const ELF32_SYM* found[128];
    int count = 0;
    // Collects from both sides of pos, since the search may land anywhere within a run of equal
    // addresses. At most 128 matches are kept; any beyond that are not considered.
    for (I64 p = pos - 1;
         p >= 0 && count < 128 && _AlignedValue(ctx->SymAddrIndex[p]) == _AlignedValue(ctx->SymAddrIndex[pos]); --p)
        if (matches(ctx->SymAddrIndex[p]))
            found[count++] = ctx->SymAddrIndex[p];
    for (I64 p = pos; p < I64(ctx->NumSyms) && count < 128 &&
                      _AlignedValue(ctx->SymAddrIndex[p]) == _AlignedValue(ctx->SymAddrIndex[pos]);
         ++p)
        if (matches(ctx->SymAddrIndex[p]))
            found[count++] = ctx->SymAddrIndex[p];
    // The best-ranked symbol of the type, else the first of the type collected.
    int first = -1, best = -1, bestRank = 0;
    for (int i = 0; i < count; ++i) {
        if (!typeOk(found[i]))
            continue;
        if (first < 0)
            first = i;
        const int rank = _IsLocalLabelSym(ctx, _SymIndexOf(ctx, found[i])) ? 0 : _SymAddrRank(ctx, found[i]);
        // As bestRank starts at 0, local labels and symbols of rank 0 do not become best and are
        // returned only through first.
        if (rank > bestRank) {
            best = i;
            bestRank = rank;
        }
    }
    if (best < 0)
        best = first;
    return best < 0 ? -1 : int(_SymIndexOf(ctx, found[best]));
}

I64 _FindFileSym(const ELF_CTX* ctx, U32 symIndex)
{
    if (!_IsSlotCtx(ctx) || ctx->NumFileSyms == 0)
        return 0;
    // FileSyms hold their own symbol index in st_value, in ascending order.
    I64 lo = 0, hi = I64(ctx->NumFileSyms) - 1, best = -1;
    while (lo <= hi) {
        I64 mid = lo + (hi - lo) / 2;
        if (ctx->FileSyms[mid]->st_value <= symIndex) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // The result is a position in FileSyms, that of the last file symbol at or before symIndex:
    // with file symbols 1, 40 and 90, symbol 57 gives position 1. It is also 0 when no file symbol
    // precedes, so 0 does not prove a match.
    return best < 0 ? 0 : best;
}

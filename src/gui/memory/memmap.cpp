// The memory map: region lists, their layout and search, and the memory-map XML import.
#include "gui/memory/memmap.h"

#include "foundation/log.h"
#include "symbols/elf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using LIST = std::vector<MEMMAP_REGION*>;

// Keeps a segment added without a name apart from one added with an empty name, although
// MEMMAP_GetRegionName gives "" for both.
struct NAME
{
    bool Present = false;
    std::string Text;
};

// Indexed by region type. The regions come from the C allocator and must go back through free; a
// pointer handed out by MEMMAP_GetRegion dies when its list is cleared or its region is dropped as
// an alias.
LIST g_Lists[3];
// Indexed by NameIndex of the segments. Dropping a segment as an alias leaves its entry here,
// because erasing it would shift the names of the later ones.
std::vector<NAME> g_Names;
U32 g_MaxRow[3] = {};
// The lowest start begins at the largest value so that the first region's start replaces it; an
// empty map reports it unchanged.
MEMMAP_BOUNDS g_Bounds = {~0ull, 0, 0, 0};
MEMMAP_ERROR_HOOK g_Hook;
// Shared result buffer of MEMMAP_GetAttribute, overwritten by each successful lookup.
char g_AttrBuf[128];

// The lists own their regions: what the map still holds at exit is freed with them.
struct CFreeAtExit
{
    // This object is defined after the lists and is therefore destroyed before them, so the lists
    // still exist when their regions are freed.
    ~CFreeAtExit() { MEMMAP_Exit(); }
} g_FreeAtExit;

// Warnings to the log file and standard output.
constexpr int kMsgFlags = 26;
// With the terminating zero this fills exactly the 128 bytes of g_AttrBuf and of the segment name
// buffer.
constexpr int kMaxName = 127;

void _Report(const char* text)
{
    // Without a hook, as before MEMMAP_Init or after MEMMAP_Exit, the message is dropped.
    if (g_Hook)
        g_Hook(text, kMsgFlags);
}

bool _ValidList(int type) { return type >= 0 && type <= 2; }

void _FreeList(int type)
{
    for (MEMMAP_REGION* r : g_Lists[type])
        std::free(r);
    g_Lists[type].clear();
    g_Lists[type].shrink_to_fit();
    g_Lists[type].reserve(4);
    // Names go together with the segments: the next segment takes g_Names.size() as its index,
    // which starts again at 0.
    if (type == REGION_SEGMENT)
        g_Names.clear();
}

// The end is exclusive: start 0x100 with size 0x10 ends at 0x110, where an adjacent region may
// start.
U64 _End(const MEMMAP_REGION* r) { return r->Start + r->Size; }

bool _LessStart(const MEMMAP_REGION* a, const MEMMAP_REGION* b) { return MEMMAP_CompareStart(a, b) < 0; }

// A buffer of the C allocator; a failure is shown, as the reader cannot go on with its node.
void* _Alloc(size_t size)
{
    // The zeroed memory matters to the callers: it terminates copied texts and makes unset links
    // and names null, so that half-built nodes can be freed.
    void* p = std::calloc(1, size);
    if (!p) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to allocate 0x%.8X bytes of memory!", unsigned(size));
        std::fprintf(stderr, "Error: %s\n", text);
        LOG_ErrorMsg(QString::fromLatin1(text));
    }
    return p;
}

// A copy of at most kMaxName characters.
char* _CopyText(const char* text, size_t len)
{
    len = std::min<size_t>(len, kMaxName);
    char* s = static_cast<char*>(_Alloc(len + 1));
    if (s)
        std::memcpy(s, text, len);
    return s;
}

bool _IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool _IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!';
}

const char* _SkipBlanks(const char* p)
{
    while (_IsBlank(*p))
        ++p;
    return p;
}

// A name: its characters up to the 127th, the rest skipped.
const char* _ReadName(const char* p, std::string* name)
{
    name->clear();
    while (_IsNameChar(*p)) {
        if (name->size() < size_t(kMaxName))
            name->push_back(*p);
        ++p;
    }
    return p;
}

bool _SameNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(uchar(*a)) != std::tolower(uchar(*b)))
            return false;
    // True only if both texts ended together; a mere prefix such as "size" against "sizes" fails
    // here.
    return *a == *b;
}

void _FreeAttributes(MEMMAP_XML_ATTR* a)
{
    while (a) {
        MEMMAP_XML_ATTR* next = a->Next;
        std::free(a->Name);
        std::free(a->Value);
        std::free(a);
        a = next;
    }
}

// Reads attributes up to "/" or ">" (left unread); a name without "=" discards them all.
const char* _ParseAttributes(const char* p, MEMMAP_XML_ATTR** list)
{
    *list = nullptr;
    MEMMAP_XML_ATTR* last = nullptr;
    bool failed = false;
    std::string name;
    for (;;) {
        p = _SkipBlanks(p);
        if (*p == '/' || *p == '>' || *p == 0)
            break;
        p = _ReadName(p, &name);
        p = _SkipBlanks(p);
        // The reader stays on the character that is not "=". For <a x="1" b> that is ">", so the
        // element survives without attributes; at another character, such as a quote, the caller
        // rejects the whole text.
        if (*p != '=') {
            failed = true;
            break;
        }
        p = _SkipBlanks(p + 1);
        std::string value;
        // An unquoted value is left unread and taken for the next name. In <a size=5> the "5" then
        // has no "=" after it, and the element loses all its attributes.
        if (*p == '"') {
            const char* v = ++p;
            while (*p && *p != '"')
                ++p;
            if (*p == '"') {
                value.assign(v, size_t(std::min<ptrdiff_t>(p - v, kMaxName)));
                ++p;
            }
        }
        auto* a = static_cast<MEMMAP_XML_ATTR*>(_Alloc(sizeof(MEMMAP_XML_ATTR)));
        if (a) {
            a->Name = _CopyText(name.data(), name.size());
            a->Value = _CopyText(value.data(), value.size());
        }
        // Either copy may have failed; free accepts the null one, and the zeroed node guarantees
        // that an unset pointer is null.
        if (!a || !a->Name || !a->Value) {
            if (a) {
                std::free(a->Name);
                std::free(a->Value);
                std::free(a);
            }
            failed = true;
            // The element keeps no attributes; the rest of the tag is read on.
            continue;
        }
        a->NameLen = int(std::strlen(a->Name));
        a->ValueLen = int(std::strlen(a->Value));
        a->Prev = last;
        // Appending at the tail keeps the order of the text, which decides which of two attributes
        // with the same name is found.
        if (last)
            last->Next = a;
        else
            *list = a;
        last = a;
    }
    if (failed) {
        _FreeAttributes(*list);
        *list = nullptr;
    }
    return p;
}

// The name from a segment's attribute as a 32-bit number (decimal or 0x hexadecimal, up to the first other
// character); 0 when it does not begin that way. False when the digits do not fit in 32 bits.
bool _ParseU32(const char* text, U64* value)
{
    *value = 0;
    const char* p = text;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && std::isxdigit(uchar(*p)))
            d = std::tolower(uchar(*p)) - 'a' + 10;
        else
            break;
        *value = *value * U64(base) + U64(d);
        // Checked after each digit, so the value is below 2^32 before the next step and the 64-bit
        // product cannot overflow. 4294967295 passes; 4294967296 fails at its last digit.
        if (*value > 0xFFFFFFFFull)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- set-up

void MEMMAP_SetErrorHook(MEMMAP_ERROR_HOOK hook) { g_Hook = std::move(hook); }

int MEMMAP_Init()
{
    // Empties the map first. This also clears the hook, so the default one is set afterwards, and
    // a hook of the caller's own must be set after MEMMAP_Init to last.
    MEMMAP_Exit();
    for (int t = 0; t < 3; ++t)
        g_Lists[t].reserve(4);
    g_Names.reserve(4);
    g_Hook = [](const char* text, int flags) { LOG_MsgHook(text, flags); };
    return 0;
}

int MEMMAP_Exit()
{
    for (int t = 0; t < 3; ++t) {
        _FreeList(t);
        // _FreeList reserves room for four entries again; this gives that room back as well.
        g_Lists[t].shrink_to_fit();
        g_MaxRow[t] = 0;
    }
    g_Names.clear();
    g_Names.shrink_to_fit();
    g_Bounds = {~0ull, 0, 0, 0};
    g_Hook = nullptr;
    return 0;
}

// Frees the regions but leaves rows, display positions and bounds of the map as they were;
// MEMMAP_Relayout brings them up to date. An unknown type is ignored and still returns 0.
int MEMMAP_ClearRegions(int type)
{
    if (_ValidList(type))
        _FreeList(type);
    return 0;
}

// ---------------------------------------------------------------- adding

int MEMMAP_AddRegion(const MEMMAP_REGION* region, const char* name)
{
    if (!region || region->Size == 0)
        return -1;
    if (!_ValidList(region->Type)) {
        char text[64];
        std::snprintf(text, sizeof text, "cannot add region %s to the memory map: unknown region type",
                      name ? name : "<?>");
        _Report(text);
        return -1;
    }
    auto* copy = static_cast<MEMMAP_REGION*>(std::malloc(sizeof(MEMMAP_REGION)));
    if (!copy)
        return -1;
    *copy = *region;
    // Segment names are copied here and NameIndex is overwritten with their position. For sections
    // and symbols the caller's NameIndex is kept as the index in the ELF file, and the name
    // argument is not stored.
    if (copy->Type == REGION_SEGMENT) {
        copy->NameIndex = I32(g_Names.size());
        NAME n;
        n.Present = name != nullptr;
        if (name)
            n.Text = name;
        g_Names.push_back(std::move(n));
    }
    // Appended unsorted and without row or display position; the caller has to sort and lay out
    // the lists once its regions are in.
    g_Lists[copy->Type].push_back(copy);
    return 0;
}

U32 MEMMAP_AddSections()
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    if (!ctx)
        return 0;
    U32 added = 0;
    const int count = ELF_GetNumSections(ctx);
    for (int n = 0; n < count; ++n) {
        const U32 flags = ELF_GetSectionFlags(ctx, n);
        const U32 size = ELF_GetSectionSize(ctx, n);
        // A section needs at least one of the flag bits 0x2 and 0x4 and a size to get into the
        // map.
        if (!(flags & 0x6) || size == 0)
            continue;
        MEMMAP_REGION r{};
        r.Start = r.DisplayStart = ELF_GetSectionAddr(ctx, n);
        r.Size = size;
        r.NameIndex = n;
        r.Type = REGION_SECTION;
        if (MEMMAP_AddRegion(&r, nullptr) == 0)
            ++added;
    }
    return added;
}

U32 MEMMAP_AddSymbols()
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    if (!ctx)
        return 0;
    U32 added = 0;
    // The fallback of 2 also keeps the remainder below from dividing by zero.
    const U32 align = ELF_InstAlign ? ELF_InstAlign : 2;
    const U32 count = ctx->NumSyms;
    for (U32 n = 0; n < count; ++n) {
        const ELF_SYM_HANDLE h = ELF_GetElfSymHandle(ctx, n);
        if (!h)
            continue;
        const int kind = ELF_GetSymTag(h);
        const U32 size = U32(ELF_GetSymSize(h));
        if ((kind != 1 && kind != 2 && kind != 13) || size == 0)
            continue;
        const char* name = ELF_GetSymName(h);
        // Names that begin with ".L", "$" or "?" are left out. A symbol without a name passes, and
        // MEMMAP_GetRegionName later returns -1 for it.
        if (name && (std::strncmp(name, ".L", 2) == 0 || name[0] == '$' || name[0] == '?'))
            continue;
        U32 addr = ELF_GetElfSymValue(h);
        // Rounds the address down to the instruction alignment: with 2, a symbol value of 0x8001
        // gives a region at 0x8000. The size is not adjusted.
        if (kind == 2 || kind == 13)
            addr -= addr % align;
        MEMMAP_REGION r{};
        r.Start = r.DisplayStart = addr;
        r.Size = size;
        r.NameIndex = I32(n);
        r.Type = REGION_SYMBOL;
        if (MEMMAP_AddRegion(&r, nullptr) == 0)
            ++added;
    }
    return added;
}

int MEMMAP_LoadProgramRegions()
{
    MEMMAP_AddSections();
    MEMMAP_AddSymbols();
    // Sorting has to come first, as alias removal compares neighbours only.
    for (int t : {REGION_SECTION, REGION_SYMBOL})
        std::stable_sort(g_Lists[t].begin(), g_Lists[t].end(), _LessStart);
    MEMMAP_RemoveAliases(REGION_SECTION);
    MEMMAP_RemoveAliases(REGION_SYMBOL);
    // The order of these steps matters: rows must not count dropped aliases, gap removal looks at
    // regions on row 0, and the bounds use the display positions it sets.
    MEMMAP_AssignRows();
    MEMMAP_CollapseGaps();
    MEMMAP_NumberRegions();
    MEMMAP_UpdateBounds();
    return 0;
}

// ---------------------------------------------------------------- layout

int MEMMAP_RemoveAliases(int type)
{
    if (!_ValidList(type))
        return -1;
    LIST& list = g_Lists[type];
    // Expects the list sorted by start and size. The index stays put after a removal, so a run of
    // equal regions shrinks to its last one: of NameIndex 5, 7 and 9 on one range, 9 remains with
    // AliasIndex 7.
    for (size_t i = 0; list.size() >= 2 && i + 1 < list.size();) {
        MEMMAP_REGION* a = list[i];
        MEMMAP_REGION* b = list[i + 1];
        if (a->Start != b->Start || a->Size != b->Size) {
            ++i;
            continue;
        }
        if (b->AliasIndex != 0)
            _Report("discarding further region aliases");
        else
            b->AliasIndex = a->NameIndex;
        std::free(a);
        list.erase(list.begin() + I64(i));
    }
    return 0;
}

// Sweeps each list by address with one copy sorted by start and one by end. Row is the number of
// regions still open when a region starts, and Depth the largest number opened on top of it. For
// 0-100, 10-20 and 20-30 the rows are 0, 1, 1 and the first region's Depth is 1.
int MEMMAP_AssignRows()
{
    for (int t = 0; t < 3; ++t)
        for (MEMMAP_REGION* r : g_Lists[t])
            r->Row = r->Depth = 0;
    for (int t = 0; t < 3; ++t) {
        // Copies are sorted, so the lists keep their own order and any ListIndex stays valid.
        LIST a = g_Lists[t];
        LIST b = g_Lists[t];
        std::stable_sort(a.begin(), a.end(), _LessStart);
        std::stable_sort(b.begin(), b.end(),
                         [](const MEMMAP_REGION* x, const MEMMAP_REGION* y) { return MEMMAP_CompareEnd(x, y) < 0; });
        LIST open;
        size_t i = 0, j = 0;
        U32 maxRow = 0;
        while (i < a.size()) {
            MEMMAP_REGION* ra = a[i];
            MEMMAP_REGION* rb = j < b.size() ? b[j] : nullptr;
            // An end equal to the start is closed first, so regions that merely touch do not count
            // as nested.
            if (rb && ra->Start < _End(rb)) {
                open.push_back(ra);
                ra->Row = U8(open.size() - 1);
                maxRow = std::max<U32>(maxRow, ra->Row);
                // Each region below the new one is raised to its distance from the top: with three
                // nested regions the outer gets 2 and the middle 1.
                for (size_t k = 0; k + 1 < open.size(); ++k)
                    open[k]->Depth = U8(std::max<size_t>(open[k]->Depth, open.size() - 1 - k));
                ++i;
            } else if (!rb) {
                break;
            } else {
                const auto it = std::find(open.begin(), open.end(), rb);
                if (it != open.end())
                    open.erase(it);
                ++j;
            }
        }
        g_MaxRow[t] = maxRow;
    }
    return 0;
}

// Moves each region that starts at or after start down by delta. In each list the first one moved
// is marked as having a gap before it, except for the space below the lowest region. Regions
// further up lose their mark here and get their own when a later gap is closed.
static void _ShiftDisplayStarts(U64 start, U64 delta, bool leading)
{
    for (int t = 0; t < 3; ++t) {
        bool first = true;
        for (MEMMAP_REGION* r : g_Lists[t]) {
            if (r->Start < start)
                continue;
            r->DisplayStart -= delta;
            r->GapBefore = first && !leading ? 1 : 0;
            first = false;
        }
    }
}

int MEMMAP_CollapseGaps()
{
    LIST all;
    for (int t = 0; t < 3; ++t)
        for (MEMMAP_REGION* r : g_Lists[t]) {
            // Starts again from the real addresses, so repeated calls do not add up their shifts.
            r->DisplayStart = r->Start;
            r->GapBefore = 0;
            all.push_back(r);
        }
    std::stable_sort(all.begin(), all.end(), _LessStart);
    U64 end = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const MEMMAP_REGION* r = all[i];
        if (r->Row != 0)
            continue;
        // Gaps are measured in real addresses while the shifts add up in DisplayStart. Regions at
        // 0x1000 (size 0x100) and 0x8000 first move by 0x1000 to 0 and 0x7000; the gap of 0x6F00
        // then brings the second to 0x100.
        if (end < r->Start)
            _ShiftDisplayStarts(r->Start, r->Start - end, i == 0);
        // A region of another list may end before an earlier one does, so the end must not move
        // back.
        end = std::max(end, _End(r));
    }
    return 0;
}

// Makes ListIndex the position within the region's own list again; needed after each sort or
// removal.
int MEMMAP_NumberRegions()
{
    for (int t = 0; t < 3; ++t)
        for (size_t i = 0; i < g_Lists[t].size(); ++i)
            g_Lists[t][i]->ListIndex = U32(i);
    return 0;
}

int MEMMAP_UpdateBounds()
{
    g_Bounds = {~0ull, 0, 0, 0};
    for (int t = 0; t < 3; ++t)
        for (const MEMMAP_REGION* r : g_Lists[t]) {
            g_Bounds.LowestStart = std::min(g_Bounds.LowestStart, r->Start);
            g_Bounds.HighestStart = std::max(g_Bounds.HighestStart, r->Start);
            g_Bounds.DisplayExtent = std::max(g_Bounds.DisplayExtent, r->DisplayStart + r->Size);
            ++g_Bounds.RegionCount;
        }
    return 0;
}

// To be called after regions were added or cleared. Sorts the one list named, then lays out all
// three, since gaps are shared between them. A type that names no list skips the sorting. Aliases
// are not removed here.
int MEMMAP_Relayout(int type)
{
    if (_ValidList(type))
        std::stable_sort(g_Lists[type].begin(), g_Lists[type].end(), _LessStart);
    MEMMAP_AssignRows();
    MEMMAP_CollapseGaps();
    MEMMAP_NumberRegions();
    MEMMAP_UpdateBounds();
    return 0;
}

// ---------------------------------------------------------------- queries

MEMMAP_BOUNDS MEMMAP_GetBounds() { return g_Bounds; }

U32 MEMMAP_GetMaxRow(int type) { return _ValidList(type) ? g_MaxRow[type] : 0; }

U32 MEMMAP_GetRegionCount(int type)
{
    if (_ValidList(type))
        return U32(g_Lists[type].size());
    if (type == REGION_ALL)
        return U32(g_Lists[0].size() + g_Lists[1].size() + g_Lists[2].size());
    return 0;
}

int MEMMAP_GetRegion(int type, U32 index, MEMMAP_REGION** region)
{
    if (!region)
        return -1;
    if (_ValidList(type)) {
        if (index >= g_Lists[type].size())
            return -1;
        *region = g_Lists[type][index];
        return 0;
    }
    if (type != REGION_ALL)
        return -1;
    // The three lists are read as one sequence: with 10 symbols and 3 sections, index 11 is
    // section 1. MEMMAP_FindRegion uses the same order.
    for (int t : {REGION_SYMBOL, REGION_SECTION, REGION_SEGMENT}) {
        if (index < g_Lists[t].size()) {
            *region = g_Lists[t][index];
            return 0;
        }
        index -= U32(g_Lists[t].size());
    }
    return -1;
}

const char* MEMMAP_GetSymbolName(I32 index)
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    if (!ctx || index < 0 || U32(index) >= ctx->NumSyms)
        return nullptr;
    const ELF_SYM_HANDLE h = ELF_GetElfSymHandle(ctx, index);
    return h ? ELF_GetSymName(h) : nullptr;
}

// A segment without a usable name still succeeds with "", while a section or symbol without one
// returns -1 and leaves the output alone. The pointer for a segment points into g_Names and may
// not outlast the next added segment.
int MEMMAP_GetRegionName(const MEMMAP_REGION* region, const char** name)
{
    if (!region || !name)
        return -1;
    switch (region->Type) {
    case REGION_SEGMENT:
        *name = region->NameIndex >= 0 && size_t(region->NameIndex) < g_Names.size() &&
                        g_Names[size_t(region->NameIndex)].Present
                    ? g_Names[size_t(region->NameIndex)].Text.c_str()
                    : "";
        return 0;
    case REGION_SECTION: {
        const ELF_CTX* ctx = ELF_GetLoadedContext();
        const char* s = ctx ? ELF_GetSectionName(ctx, region->NameIndex) : nullptr;
        if (!s)
            return -1;
        *name = s;
        return 0;
    }
    case REGION_SYMBOL: {
        const char* s = MEMMAP_GetSymbolName(region->NameIndex);
        if (!s)
            return -1;
        *name = s;
        return 0;
    }
    default: return -1;
    }
}

int MEMMAP_CompareStart(const MEMMAP_REGION* a, const MEMMAP_REGION* b)
{
    if (a->Start != b->Start)
        return a->Start < b->Start ? -1 : 1;
    // At equal starts the larger region comes first, so an enclosing region is opened before those
    // inside it and gets the lower row.
    return a->Size == b->Size ? 0 : a->Size > b->Size ? -1 : 1;
}

int MEMMAP_CompareEnd(const MEMMAP_REGION* a, const MEMMAP_REGION* b)
{
    if (_End(a) != _End(b))
        return _End(a) < _End(b) ? -1 : 1;
    return a->Size == b->Size ? 0 : a->Size > b->Size ? -1 : 1;
}

int MEMMAP_CompareDisplay(const MEMMAP_REGION* a, const MEMMAP_REGION* b)
{
    if (a->DisplayStart != b->DisplayStart)
        return a->DisplayStart < b->DisplayStart ? -1 : 1;
    return a->Size == b->Size ? 0 : a->Size > b->Size ? -1 : 1;
}

int MEMMAP_BSearch(int key, U64 value, U32 count, MEMMAP_REGION* const* regions)
{
    if (!count || !regions || key < 0 || key > 2)
        return -1;
    auto keyOf = [key](const MEMMAP_REGION* r) { return key == 0 ? r->Start : key == 1 ? _End(r) : r->DisplayStart; };
    // The number of regions whose key value is at most the value; the lists are sorted by that key.
    U32 lo = 0, hi = count;
    while (lo < hi) {
        const U32 mid = lo + (hi - lo) / 2;
        if (keyOf(regions[mid]) <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Gives the last region whose key is not above the value, or 0 when all are above it: keys 10,
    // 20, 30 give 1 for 25 and 0 for 5. The region found need not contain the value, so the caller
    // has to check.
    return lo == 0 ? 0 : int(lo - 1);
}

int MEMMAP_FindRegion(int type, int key, U64 value)
{
    if (_ValidList(type))
        return MEMMAP_BSearch(key, value, U32(g_Lists[type].size()), g_Lists[type].data());
    if (type != REGION_ALL)
        return -1;
    // The sequence of all regions begins with the symbols, then the sections, then the segments.
    U32 offset = 0;
    for (int t : {REGION_SYMBOL, REGION_SECTION, REGION_SEGMENT}) {
        // The search ends with the first list that has regions; later lists are not consulted even
        // if one of them fits better.
        if (!g_Lists[t].empty()) {
            const int i = MEMMAP_BSearch(key, value, U32(g_Lists[t].size()), g_Lists[t].data());
            return i < 0 ? -1 : int(offset) + i;
        }
        offset += U32(g_Lists[t].size());
    }
    return -1;
}

U32 MEMMAP_FindRegionsOnRow(int type, U32 index, U32 row, U32 max, U32* out)
{
    MEMMAP_REGION* r = nullptr;
    if (MEMMAP_GetRegion(type, index, &r) != 0)
        return 0;
    if (r->Row == row) {
        if (out && max)
            out[0] = index;
        return 1;
    }
    // Higher rows are searched forward among the regions that start inside this one, lower rows
    // backward among those before it.
    const bool forward = row > r->Row;
    U32 found = 0;
    for (U32 step = 1; step <= 9999; ++step) {
        // Ends the backward search at the front of the list, before the unsigned index would wrap.
        if (!forward && step > index)
            break;
        const U32 i = forward ? index + step : index - step;
        MEMMAP_REGION* c = nullptr;
        if (MEMMAP_GetRegion(type, i, &c) != 0) {
            if (forward && i >= MEMMAP_GetRegionCount(type))
                break;
            continue;
        }
        if (forward && (c->Start < r->Start || c->Start >= _End(r)))
            break;
        if (c->Row == row) {
            // Hits beyond max are counted but not stored, so the result can exceed max and the
            // caller must limit its reading of out.
            if (out && found < max)
                out[found] = i;
            ++found;
        }
        // A backward search has no address limit to end it; it stops after the eleventh hit.
        if (!forward && found > 10)
            break;
    }
    return found;
}

// ---------------------------------------------------------------- XML

void MEMMAP_XmlFreeElement(MEMMAP_XML_ELEM* elem)
{
    // Without recursion: a deeply nested file must not exhaust the stack.
    std::vector<MEMMAP_XML_ELEM*> stack;
    if (elem)
        stack.push_back(elem);
    while (!stack.empty()) {
        MEMMAP_XML_ELEM* e = stack.back();
        stack.pop_back();
        if (e->Child)
            stack.push_back(e->Child);
        // Following siblings are freed too, so passing an element from the middle of a tree also
        // frees those after it.
        if (e->Next)
            stack.push_back(e->Next);
        _FreeAttributes(e->Attrs);
        std::free(e->Name);
        std::free(e);
    }
}

void MEMMAP_XmlFreeDoc(MEMMAP_XML_DOC* doc)
{
    if (!doc)
        return;
    MEMMAP_XmlFreeElement(doc->Root);
    std::free(doc);
}

MEMMAP_XML_ELEM* MEMMAP_XmlParse(const char* text)
{
    if (!text)
        return nullptr;
    MEMMAP_XML_ELEM* root = nullptr;
    MEMMAP_XML_ELEM* cur = nullptr;
    // True while cur still waits for its end tag right after its start tag. The next element then
    // becomes its child, otherwise its sibling. In <a><b/><c></c></a>, b is the child of a, and c
    // the sibling of b.
    bool open = false;
    const char* p = text;
    std::string name;
    auto fail = [&root]() -> MEMMAP_XML_ELEM* {
        MEMMAP_XmlFreeElement(root);
        return nullptr;
    };
    for (;;) {
        for (;;) {
            p = _SkipBlanks(p);
            if (std::strncmp(p, "<!--", 4) != 0)
                break;
            const char* close = std::strstr(p + 4, "-->");
            p = close ? close + 3 : p + std::strlen(p);
        }
        for (;;) {
            p = _SkipBlanks(p);
            if (std::strncmp(p, "<!DOC", 5) != 0)
                break;
            const char* close = std::strchr(p, '>');
            p = close ? close + 1 : p + std::strlen(p);
        }
        // Text that ends with elements still open is accepted and yields the tree so far; empty
        // text yields null.
        if (*p == 0)
            return root;
        // Character data between tags is not supported: <a>text</a> fails as a whole.
        if (*p != '<')
            return fail();
        p = _SkipBlanks(p + 1);
        const bool endTag = *p == '/';
        if (endTag)
            p = _SkipBlanks(p + 1);
        p = _ReadName(p, &name);
        if (name.empty())
            return fail();
        if (endTag) {
            // If cur is already closed, the end tag belongs to its parent, which becomes cur.
            // After </c> in the example above, </a> reaches a through the parent of c.
            MEMMAP_XML_ELEM* target = open ? cur : (cur ? cur->Parent : nullptr);
            if (!target || !_SameNoCase(target->Name, name.c_str()))
                return fail();
            p = _SkipBlanks(p);
            if (*p != '>')
                return fail();
            ++p;
            cur = target;
            open = false;
        } else {
            auto* e = static_cast<MEMMAP_XML_ELEM*>(_Alloc(sizeof(MEMMAP_XML_ELEM)));
            if (!e)
                return fail();
            e->Name = _CopyText(name.data(), name.size());
            if (!e->Name) {
                std::free(e);
                return fail();
            }
            e->NameLen = int(std::strlen(e->Name));
            if (!root) {
                root = e;
            } else if (open) {
                cur->Child = e;
                e->Parent = cur;
            } else {
                // A second element at the top level also lands here and becomes a sibling of the
                // root.
                cur->Next = e;
                e->Prev = cur;
                e->Parent = cur->Parent;
            }
            cur = e;
            // The element is linked into the tree before its attributes are read, so a failure
            // from here on frees it along with the root.
            p = _ParseAttributes(p, &e->Attrs);
            p = _SkipBlanks(p);
            if (*p == '/') {
                open = false;
                p = _SkipBlanks(p + 1);
            } else {
                open = true;
            }
            if (*p != '>')
                return fail();
            ++p;
        }
        if (*p == 0)
            return root;
    }
}

MEMMAP_XML_DOC* MEMMAP_XmlLoadFile(const char* path)
{
    if (!path)
        return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    if (text.empty())
        return nullptr;
    auto* doc = static_cast<MEMMAP_XML_DOC*>(_Alloc(sizeof(MEMMAP_XML_DOC)));
    if (!doc)
        return nullptr;
    // The reader stops at a zero byte, as at the end of the text.
    doc->Root = MEMMAP_XmlParse(text.c_str());
    // Text that cannot be parsed still returns a document, with a null Root; callers must check
    // Root and free the document with MEMMAP_XmlFreeDoc.
    return doc;
}

int MEMMAP_GetAttribute(const MEMMAP_XML_ELEM* elem, const char* name, const char** value)
{
    if (!elem || !name)
        return -1;
    // The first match wins when a name occurs twice. On failure the output pointer is left
    // unchanged.
    for (const MEMMAP_XML_ATTR* a = elem->Attrs; a; a = a->Next)
        if (_SameNoCase(a->Name, name)) {
            std::snprintf(g_AttrBuf, sizeof g_AttrBuf, "%s", a->Value);
            if (value)
                *value = g_AttrBuf;
            return 0;
        }
    return -1;
}

int MEMMAP_ParseAccess(const char* text, U32* access)
{
    if (!access)
        return -1;
    *access = 0;
    if (!text)
        return -1;
    if (_SameNoCase(text, "ReadOnly"))
        *access = 1;
    else if (_SameNoCase(text, "WriteOnly"))
        *access = 4;
    else if (_SameNoCase(text, "Read/Write"))
        *access = 2;
    // An unknown word is no error: it returns 0 with access 0.
    return 0;
}

int MEMMAP_ParseSegment(const MEMMAP_XML_ELEM* elem, MEMMAP_REGION* region, const char** name)
{
    if (!region)
        return -1;
    *region = MEMMAP_REGION{};
    // The element name needs to contain this text in exactly this case, unlike the attribute
    // names, which match in any case.
    if (!elem || !elem->Name || !std::strstr(elem->Name, "MemorySegment"))
        return -1;
    std::string values[4];
    const char* attrs[4] = {"start", "size", "access", "name"};
    for (int i = 0; i < 4; ++i) {
        const char* v = nullptr;
        if (MEMMAP_GetAttribute(elem, attrs[i], &v) != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Cannot parse segment description. '%s' attribute expected but missing.",
                          attrs[i]);
            _Report(text);
            return -1;
        }
        // Copied at once, as the next lookup overwrites the shared buffer and all four pointers
        // would end up showing the name.
        values[i] = v;
    }
    U64 start = 0, size = 0;
    // Past 32 bits the segment would silently land somewhere else.
    for (int i = 0; i < 2; ++i)
        if (!_ParseU32(values[i].c_str(), i == 0 ? &start : &size)) {
            char text[96];
            std::snprintf(text, sizeof text, "Cannot parse segment description. '%s' value exceeds 32 bits.", attrs[i]);
            _Report(text);
            return -1;
        }
    region->Start = region->DisplayStart = start;
    // A size that does not begin with a digit parses as 0 and passes here; MEMMAP_AddRegion then
    // refuses the region.
    region->Size = size;
    MEMMAP_ParseAccess(values[2].c_str(), &region->Access);
    region->Type = REGION_SEGMENT;
    // The name stays valid until the next call; the import passes it straight to MEMMAP_AddRegion,
    // which copies it.
    static char s_Name[128];
    std::snprintf(s_Name, sizeof s_Name, "%s", values[3].c_str());
    if (name)
        *name = s_Name;
    return 0;
}

I64 MEMMAP_ImportFile(const char* path)
{
    if (!path)
        return -1;
    const I64 before = I64(g_Lists[REGION_SEGMENT].size());
    if (MEMMAP_XML_DOC* doc = MEMMAP_XmlLoadFile(path)) {
        // Looks at the direct children of the root alone. An element that fails to parse is
        // skipped and the rest are still imported.
        if (doc->Root)
            for (const MEMMAP_XML_ELEM* e = doc->Root->Child; e; e = e->Next) {
                MEMMAP_REGION r;
                const char* name = nullptr;
                if (MEMMAP_ParseSegment(e, &r, &name) == 0)
                    MEMMAP_AddRegion(&r, name);
            }
        MEMMAP_XmlFreeDoc(doc);
    }
    std::stable_sort(g_Lists[REGION_SEGMENT].begin(), g_Lists[REGION_SEGMENT].end(), _LessStart);
    MEMMAP_RemoveAliases(REGION_SEGMENT);
    MEMMAP_AssignRows();
    MEMMAP_CollapseGaps();
    MEMMAP_NumberRegions();
    MEMMAP_UpdateBounds();
    // The net growth after alias removal: 3 segments before and 4 read, one of them covering the
    // same range as an old one, give 3. An unreadable file adds nothing and is not reported as -1.
    return I64(g_Lists[REGION_SEGMENT].size()) - before;
}

// The code profile tree: the node record's value semantics and queries, and the builders of line and
// instruction items. The builders of files and functions need the model's options and live in
// codeprofiletree.cpp.
#include "gui/profile/cptree.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/disasm.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/profile/cpstats.h"
#include "symbols/symanalysis.h"
#include "symbols/symattr.h"
#include "symbols/symsrclines.h"

#include <QtGlobal>

#include <map>
#include <tuple>

// ---- CP_ITEM_LIST ----

CP_ITEM_LIST::CP_ITEM_LIST(const CP_ITEM_LIST& other)
{
    // A deep copy: each list owns its records through unique_ptr. The copied records still carry
    // the Parent of their originals until the owning item calls RelinkChildren.
    m_Items.reserve(other.m_Items.size());
    for (const auto& p : other.m_Items)
        m_Items.push_back(std::make_unique<CP_ITEM>(*p));
}

CP_ITEM_LIST& CP_ITEM_LIST::operator=(const CP_ITEM_LIST& other)
{
    if (this != &other) {
        // The copy is complete before the old records are released, so the source may be part of
        // this list's own subtree.
        CP_ITEM_LIST copy(other);
        m_Items.swap(copy.m_Items);
    }
    return *this;
}

CP_ITEM_LIST::~CP_ITEM_LIST() = default;

// Appending does not set Row or Parent; they become right when the owning item relinks its
// children.
void CP_ITEM_LIST::append(const CP_ITEM& item) { m_Items.push_back(std::make_unique<CP_ITEM>(item)); }

void CP_ITEM_LIST::append(CP_ITEM&& item) { m_Items.push_back(std::make_unique<CP_ITEM>(std::move(item))); }

void CP_ITEM_LIST::clear() { m_Items.clear(); }

// The target index applies to the list after the removal: move(1, 3) turns A B C D into A C D B.
// Indices outside the list change nothing.
void CP_ITEM_LIST::move(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= size() || to >= size())
        return;
    std::unique_ptr<CP_ITEM> p = std::move(m_Items[size_t(from)]);
    m_Items.erase(m_Items.begin() + from);
    m_Items.insert(m_Items.begin() + to, std::move(p));
}

void CP_ITEM_LIST::reverse() { std::reverse(m_Items.begin(), m_Items.end()); }

// ---- CP_ITEM ----

CP_ITEM::CP_ITEM(const CP_ITEM& other)
    : Stats(other.Stats)
    , FilteredStats(other.FilteredStats)
    , DataRanges(other.DataRanges)
    , CodeRanges(other.CodeRanges)
    , Range(other.Range)
    , SrcLoc(other.SrcLoc)
    , Kind(other.Kind)
    , SymHandle(other.SymHandle)
    , FileIndex(other.FileIndex)
    , Hash(0)
    , Row(other.Row)
    , NameResolved(other.NameResolved)
    , Name(other.Name)
    , Children(other.Children)
    , Parent(other.Parent)
{
    // The cloned children still name other as their Parent. Hash starts at 0 because a name-based
    // hash depends on the parent, which may differ for the copy.
    RelinkChildren();
}

CP_ITEM& CP_ITEM::operator=(const CP_ITEM& other)
{
    if (this == &other)
        return *this;
    // The source may lie inside this item's subtree: copy before releasing anything.
    CP_ITEM copy(other);
    *this = std::move(copy);
    return *this;
}

CP_ITEM::CP_ITEM(CP_ITEM&& other) noexcept
    : Stats(other.Stats)
    , FilteredStats(other.FilteredStats)
    , DataRanges(std::move(other.DataRanges))
    , CodeRanges(std::move(other.CodeRanges))
    , Range(other.Range)
    , SrcLoc(other.SrcLoc)
    , Kind(other.Kind)
    , SymHandle(other.SymHandle)
    , FileIndex(other.FileIndex)
    , Hash(0)
    , Row(other.Row)
    , NameResolved(other.NameResolved)
    , Name(std::move(other.Name))
    , Children(std::move(other.Children))
    , Parent(other.Parent)
{
    // The child records keep their heap addresses, but their Parent still points at the moved-from
    // item. The item's own Row and Parent are taken over as they are, so the new owner has to
    // relink it.
    RelinkChildren();
}

CP_ITEM& CP_ITEM::operator=(CP_ITEM&& other) noexcept
{
    if (this == &other)
        return *this;
    Stats = other.Stats;
    FilteredStats = other.FilteredStats;
    DataRanges = std::move(other.DataRanges);
    CodeRanges = std::move(other.CodeRanges);
    Range = other.Range;
    SrcLoc = other.SrcLoc;
    Kind = other.Kind;
    SymHandle = other.SymHandle;
    FileIndex = other.FileIndex;
    // Forces a new hash, since the remembered one belonged to the content just replaced.
    Hash = 0;
    Row = other.Row;
    NameResolved = other.NameResolved;
    Name = std::move(other.Name);
    CP_ITEM_LIST children = std::move(other.Children); // other may be a descendant of this item
    Children = std::move(children);
    Parent = other.Parent;
    RelinkChildren();
    return *this;
}

CP_ITEM::~CP_ITEM() = default;

// One shared instance, created at the first call and valid for the rest of the run, so callers may
// hold the reference.
const CP_ITEM& CP_ITEM::Empty()
{
    static const CP_ITEM empty;
    return empty;
}

// Restores the tree's rule that Row is the index in the parent's list and Parent the owning item.
// It walks the whole subtree and runs on each copy and move of an item, so passing large trees by
// value is costly.
void CP_ITEM::RelinkChildren()
{
    for (int i = 0; i < Children.size(); ++i) {
        CP_ITEM& c = Children[i];
        c.Row = i;
        c.Parent = this;
        c.RelinkChildren();
    }
}

// Judges by the first child alone. Lines and the no-function and no-line-info groups are mere
// containers, so the question is passed down: a function whose first child is a line without
// instructions has no content.
bool CP_ITEM::HasContent() const
{
    if (Children.isEmpty())
        return false;
    const CP_ITEM& c = Children.first();
    if (c.Name.isEmpty() || c.Kind == CP_ITEM_EMPTY)
        return false;
    if (c.Kind == CP_ITEM_LINE || c.Kind == CP_ITEM_NO_FUNCTION || c.Kind == CP_ITEM_NO_LINE_INFO)
        return c.HasContent();
    return true;
}

// Decides whether the builders keep an item. It needs a name, and a container kind also needs
// content, so a line without instructions is left out.
bool CP_ITEM::IsUsable() const
{
    if (Name.isEmpty() || Kind == CP_ITEM_EMPTY)
        return false;
    if (Kind == CP_ITEM_LINE || Kind == CP_ITEM_NO_FUNCTION || Kind == CP_ITEM_NO_LINE_INFO)
        return HasContent();
    return true;
}

void CP_ITEM::ResetNames()
{
    NameResolved = false;
    // Names below an item without content are not reset.
    if (HasContent())
        for (CP_ITEM& c : Children)
            c.ResetNames();
}

// Lines and instructions are shown by location and address rather than by Name. SortChildren
// compares this text, while CPTree_SortItems compares Name.
QString CP_ITEM::GetDisplayName() const
{
    switch (Kind) {
    case CP_ITEM_LINE:
    case CP_ITEM_NO_LINE_INFO: return SrcLoc.ToString();
    case CP_ITEM_INSTRUCTION: return TextUtil::FormatHex(Range.Addr, 8, true, false);
    default: return Name;
    }
}

// Identifies an item by the first thing it has: symbol handle, address range, code ranges, or else
// its name. The const version does not store what it computes.
U32 CP_ITEM::GetHash() const
{
    if (Hash != 0)
        return Hash;
    // Folds the high half into the low one: handle 0x300000005 gives 5 ^ 6 = 3.
    if (SymHandle != 0)
        return U32((SymHandle >> 31) ^ SymHandle);
    if (Range.NumBytes != 0) {
        const U64 e = U64(Range.Addr) + Range.NumBytes;
        const U32 end = e >= 0x100000000ull ? 0 : U32(e);
        // The same formula as the hash of CP_RANGE_KEY. Address 0x100 with 0x10 bytes gives 7936 +
        // 272 + 22103 = 30311.
        return 31u * Range.Addr + end + 22103u;
    }
    if (CodeRanges.isEmpty()) {
        U32 h = TextUtil::HashText(Name);
        // Mixing in the parent's hash lets items of the same name under different parents differ.
        if (Parent)
            h += 31u * Parent->GetHash() + 22103u;
        return h;
    }
    return HashAddrRanges(CodeRanges);
}

U32 CP_ITEM::GetHash()
{
    // The cast selects the const overload; without it the method would call itself without end. A
    // hash that comes out as 0 is not remembered and is computed again at the next call.
    if (Hash == 0)
        Hash = static_cast<const CP_ITEM*>(this)->GetHash();
    return Hash;
}

// Membership goes by hash alone, so items with equal hashes are excluded together.
bool CP_ITEM::IsInSet(const CP_FILTER_SET& set) const { return set.Excluded.contains(GetHash()); }

// A function ran as often as its first address was fetched, and a line as often as the first
// address of its first code range. An instruction reports executions instead, leaving out the
// fetches that were not executed.
U64 CP_ITEM::GetRunCount() const
{
    switch (Kind) {
    case CP_ITEM_FUNCTION:
    case CP_ITEM_INLINED_FUNCTION:
    case CP_ITEM_NO_FUNCTION: return CPStats::GetFetchCount(Range.Addr);
    case CP_ITEM_FILE:
    case CP_ITEM_NO_SOURCE:
    case CP_ITEM_ROOT: {
        U64 sum = 0;
        // Adds the stored Stats of the children, so those must be filled in before the parent is
        // asked.
        for (const CP_ITEM& c : Children)
            sum += c.Stats.RunCount;
        return sum;
    }
    case CP_ITEM_LINE: return CodeRanges.isEmpty() ? 0 : CPStats::GetFetchCount(CodeRanges.first().Addr);
    case CP_ITEM_INSTRUCTION: return CPStats::GetExecCount(Range.Addr);
    default: return 0;
    }
}

U64 CP_ITEM::GetInstCount() const
{
    switch (Kind) {
    case CP_ITEM_FILE:
        // A file is counted by its code ranges: its overall range may span flash and RAM.
        return CPTree_GetInstCountOfRanges(CodeRanges);
    case CP_ITEM_FUNCTION:
    case CP_ITEM_INLINED_FUNCTION:
    case CP_ITEM_NO_SOURCE:
    case CP_ITEM_NO_FUNCTION:
    case CP_ITEM_ROOT: {
        const U64 e = U64(Range.Addr) + Range.NumBytes;
        // An end at or beyond 0x100000000 does not fit 32 bits and is handed over as 0.
        return Disasm::GetInstCount(Range.Addr, e >= 0x100000000ull ? 0 : U32(e));
    }
    case CP_ITEM_LINE:
    case CP_ITEM_NO_LINE_INFO: return CPTree_GetInstCountOfRanges(CodeRanges);
    case CP_ITEM_INSTRUCTION: return 1;
    default: return 0;
    }
}

namespace {

// Data addresses should see no fetches, so any fetch inside DataRanges hints at code taken for
// data and is logged. Without data ranges or before any fetch is counted there is nothing to
// compare.
void CheckDataFetches(CP_ITEM& item, bool lines)
{
    if (item.DataRanges.isEmpty() || CPStats::TotalFetchCount == 0)
        return;
    const QString warning = QStringLiteral("Detected fetches from incorrectly determined data address: ") + item.Name;
    const U32 fetched = lines ? CPStats::GetRangesFetchedLineCount(item.DataRanges)
                              : CPStats::GetRangesFetchedSlotCount(item.DataRanges);
    if (fetched != 0)
        qWarning().noquote() << warning;
    for (CP_STATS* s : {&item.Stats, &item.FilteredStats}) {
        U64& covered = lines ? s->NumCoveredLines : s->NumCoveredInsts;
        const U64 total = lines ? s->NumLines : s->NumInsts;
        // Keeps the covered number within the total in both statistics: 12 covered of 10 becomes
        // 10.
        if (covered > total) {
            qWarning().noquote() << warning;
            covered = total;
        }
    }
}

// Ranges the builders refuse: empty, starting at 0 or at the no-address sentinel, or larger than
// the item limit.
bool IsInvalidItemRange(const CAddrRange& r)
{
    return r.NumBytes == 0 || r.Addr == 0 || r.Addr == 0xFFFFFFFFu || r.NumBytes > CP_MAX_ITEM_BYTES;
}

// The instruction builder divides and steps by this value, so 0 is replaced by 2.
U32 InstAlign()
{
    const U32 a = Core::GetStaticInfo().InstAlign;
    return a ? a : 2;
}

// Lower-case display name, compared as text.
bool NameLess(const CP_ITEM& a, const CP_ITEM& b)
{
    return a.GetDisplayName().toLower() < b.GetDisplayName().toLower();
}

} // namespace

void CP_ITEM::CheckDataInstFetches() { CheckDataFetches(*this, false); }

void CP_ITEM::CheckDataLineFetches() { CheckDataFetches(*this, true); }

void CP_ITEM::SortChildren()
{
    // Children of other kinds of items, such as lines, keep their order, but the recursion below
    // still visits them.
    if (Kind == CP_ITEM_FUNCTION || Kind == CP_ITEM_FILE || Kind == CP_ITEM_UNACCOUNTED || Kind == CP_ITEM_NO_SOURCE ||
        Kind == CP_ITEM_NO_FUNCTION || Kind == CP_ITEM_ROOT) {
        // Equal texts come out in the reverse of their previous order.
        Children.reverse();
        Children.stableSort(NameLess);
    }
    // The order of these two loops matters: the no-source item goes to the end first, then the
    // unaccounted item goes behind it. The result is the sorted items, no source, unaccounted.
    for (int i = 0; i < Children.size(); ++i)
        if (Children[i].Kind == CP_ITEM_NO_SOURCE) {
            Children.move(i, Children.size() - 1);
            break;
        }
    for (int i = 0; i < Children.size(); ++i)
        if (Children[i].Kind == CP_ITEM_UNACCOUNTED) {
            Children.move(i, Children.size() - 1);
            break;
        }
    for (CP_ITEM& c : Children)
        c.SortChildren();
    // Sorting moved the records, so their Row values are out of date until this point.
    RelinkChildren();
}

// A range at address 0 counts as real if it has a size; 0 with no bytes means unset. Items without
// an own range, such as lines, fall back to their first code range, or to 0 if they have none.
U32 CP_ITEM::GetStartAddr() const
{
    if (Range.Addr != 0xFFFFFFFFu && !(Range.Addr == 0 && Range.NumBytes == 0))
        return Range.Addr;
    return CodeRanges.isEmpty() ? 0 : CodeRanges.first().Addr;
}

// ---- tree functions ----

QString CPTree_GetSymName(U64 handle) { return handle ? ELFAPI_GetSymName(handle, 0) : QString(); }

U64 CPTree_GetInstCountOfRanges(const QAddrRanges& ranges)
{
    if (ranges.isEmpty())
        return 0;
    QList<Disasm::RANGE_PAIR> pairs;
    pairs.reserve(ranges.size());
    for (const CAddrRange& r : ranges) {
        const U64 e = U64(r.Addr) + r.NumBytes;
        // As in GetInstCount, an end beyond 32 bits is passed as 0. The list goes over in one call
        // instead of one per range.
        pairs.append({r.Addr, e >= 0x100000000ull ? 0u : U32(e)});
    }
    return Disasm::GetInstCountOfRanges(U32(pairs.size()), pairs.constData());
}

// Finds the code that no line covers. Function [0x100, 0x140) with data [0x130, 0x140) and lines
// [0x100, 0x120) leaves [0x120, 0x130). Without any line ranges the function's ranges come back
// unchanged, with the data still in them.
QAddrRanges CPTree_GetUnmappedRanges(const QAddrRanges& funcRanges, const QAddrRanges& lineRanges,
                                     const QAddrRanges& dataRanges)
{
    if (lineRanges.isEmpty())
        return funcRanges;
    return TextUtil::SubtractRanges(TextUtil::SubtractRanges(funcRanges, dataRanges), lineRanges);
}

// Adds the whole subtree, so data ranges listed both in an item and in a descendant count twice.
U64 CPTree_GetDataFetchCount(const CP_ITEM& item)
{
    U64 sum = 0;
    for (const CP_ITEM& c : item.Children)
        sum += CPTree_GetDataFetchCount(c);
    if (!item.DataRanges.isEmpty())
        sum += CPStats::GetRangesFetchCount(item.DataRanges);
    return sum;
}

// Puts files first, then functions, lines and instructions. Items of the remaining kinds, root and
// unaccounted among them, are dropped from the list. Row and Parent are not updated here.
void CPTree_SortItems(CP_ITEM_LIST& items)
{
    CP_ITEM_LIST groups[4];
    for (CP_ITEM& it : items) {
        switch (it.Kind) {
        case CP_ITEM_FILE:
        case CP_ITEM_NO_SOURCE: groups[0].append(std::move(it)); break;
        case CP_ITEM_FUNCTION:
        case CP_ITEM_INLINED_FUNCTION:
        case CP_ITEM_NO_FUNCTION: groups[1].append(std::move(it)); break;
        case CP_ITEM_LINE:
        case CP_ITEM_NO_LINE_INFO: groups[2].append(std::move(it)); break;
        case CP_ITEM_INSTRUCTION: groups[3].append(std::move(it)); break;
        default: break;
        }
    }
    const auto byName = [](const CP_ITEM& a, const CP_ITEM& b) { return a.Name.toLower() < b.Name.toLower(); };
    // Only files and functions are sorted by name; lines and instructions keep the order they came
    // in. Reversing before the stable sort makes equal names swap their order, as in SortChildren.
    for (int g = 0; g < 2; ++g) {
        groups[g].reverse();
        groups[g].stableSort(byName);
    }
    CP_ITEM_LIST out;
    for (CP_ITEM_LIST& g : groups)
        for (CP_ITEM& it : g)
            out.append(std::move(it));
    items = std::move(out);
}

namespace {

// Line items sort by line, column and file index.
struct LocKey
{
    U32 Line, Column, File;
    bool operator<(const LocKey& o) const { return std::tie(Line, Column, File) < std::tie(o.Line, o.Column, o.File); }
};

} // namespace

// Builds one item per source location and puts them in order through the map. Code without a line
// is gathered into one extra item, which comes first.
CP_ITEM_LIST CPTree_BuildLineItems(const QAddrRanges& ranges, const QAddrRanges& dataRanges)
{
    const QAddrRanges blocks = ELFAPI_GetLineRangesOfRanges(ranges);
    std::map<LocKey, CP_ITEM> items;
    bool haveNoLine = false;
    for (const CAddrRange& b : blocks) {
        CP_ITEM item = CPTree_BuildLineItem(b);
        if (!item.IsUsable())
            continue;
        const LocKey key{item.SrcLoc.Line, item.SrcLoc.Column, item.SrcLoc.FileIndex};
        // Blocks with the same line, column and file share a key, and the item of the last one
        // stays.
        items[key] = std::move(item);
    }
    const QAddrRanges rest = CPTree_GetUnmappedRanges(ranges, blocks, dataRanges);
    CP_ITEM noLine;
    if (!rest.isEmpty()) {
        noLine = CPTree_BuildNoLineInfoItem(rest);
        // Read before noLine is moved into the list, since the moved-from item could no longer
        // answer.
        haveNoLine = noLine.IsUsable();
    }
    CP_ITEM_LIST out;
    if (haveNoLine)
        out.append(std::move(noLine)); // key {0, 0, 0} sorts before every line
    for (auto& [key, item] : items) {
        if (haveNoLine && key.Line == 0 && key.Column == 0 && key.File == 0)
            continue; // replaced by the [NoSource] item stored under the same key
        out.append(std::move(item));
    }
    return out;
}

CP_ITEM CPTree_BuildLineItem(const CAddrRange& block)
{
    if (IsInvalidItemRange(block))
        return CP_ITEM();
    CP_ITEM item;
    item.Kind = CP_ITEM_LINE;
    item.SrcLoc = ELFAPI_GetCachedSrcLocByAddr(block.Addr);
    item.CodeRanges = ELFAPI_GetLineRangesOfSrcLoc(item.SrcLoc, block);
    item.Name = item.SrcLoc.Line != 0 ? TextUtil::FormatUInt(item.SrcLoc.Line, true) : QStringLiteral("[NoLine]");
    item.Children = CPTree_BuildInstItems(item.CodeRanges, item.SrcLoc);
    return item;
}

CP_ITEM CPTree_BuildNoLineInfoItem(const QAddrRanges& ranges)
{
    if (ranges.isEmpty())
        return CP_ITEM();
    CP_ITEM item;
    item.Kind = CP_ITEM_NO_LINE_INFO;
    item.Name = QStringLiteral("[NoSource]");
    item.CodeRanges = ranges;
    item.SrcLoc = CSrcLoc(0xFFFFFFFFu, 0, 0, 0);
    item.Children = CPTree_BuildInstItems(ranges, item.SrcLoc);
    return item;
}

// Keeps the order of the ranges and gives each instruction the caller's location. The temporary
// list lives until the inner loop ends, so its items can be moved out.
CP_ITEM_LIST CPTree_BuildInstItems(const QAddrRanges& ranges, const CSrcLoc& loc)
{
    CP_ITEM_LIST out;
    for (const CAddrRange& r : ranges)
        for (CP_ITEM& it : CPTree_BuildInstItemsOfRange(r, loc))
            out.append(std::move(it));
    return out;
}

CP_ITEM_LIST CPTree_BuildInstItemsOfRange(const CAddrRange& range, const CSrcLoc& loc)
{
    CP_ITEM_LIST out;
    // Without the plugin there are no instructions, so the line items built on top have no content
    // and are dropped as unusable.
    if (!CORE_IsPluginInitialized())
        return out;
    const U32 al = InstAlign();
    const U64 start = range.Addr == 0xFFFFFFFFu ? range.Addr : range.Addr - range.Addr % al;
    const U64 e = range.GetEnd();
    std::map<U32, CP_ITEM> items;
    U64 p = start;
    // p is the start of the pending instruction, which is closed by the next instruction address
    // or by the end, hence a <= e. With alignment 2, instructions at 0x100, 0x104 and 0x106 in
    // [0x100, 0x108) give items of 4, 2 and 2 bytes. The 64-bit counter avoids a wrap at the top.
    for (U64 a = start; a <= e; a += al) {
        if (a == e || Core::IsInstAddr(a)) {
            if (p < a) {
                CP_ITEM item = CPTree_BuildInstItem(CAddrRange(U32(p), U32(a - p)), loc);
                if (item.IsUsable())
                    items[U32(p)] = std::move(item);
            }
            p = a;
        }
    }
    for (auto& [addr, item] : items)
        out.append(std::move(item));
    return out;
}

// Range is what hash, run count and display name are taken from later. Name has to be non-empty
// for the item to be usable, though GetDisplayName formats the address itself.
CP_ITEM CPTree_BuildInstItem(const CAddrRange& range, const CSrcLoc& loc)
{
    if (IsInvalidItemRange(range))
        return CP_ITEM();
    CP_ITEM item;
    item.Kind = CP_ITEM_INSTRUCTION;
    item.Range = range;
    item.SrcLoc = loc;
    item.Name = QLatin1Char(' ') + TextUtil::FormatHex(range.Addr, 8, false, true);
    return item;
}

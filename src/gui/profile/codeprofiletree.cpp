// CCodeProfileDataModel: building the tree from the symbol model, rebuilding, completing lazily built
// items, options and the code ranges whose counters the window reads.
#include "gui/profile/codeprofiledatamodel.h"

#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/textutil.h"
#include "gui/profile/cpstats.h"
#include "symbols/symanalysis.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QSet>

namespace {

// Turns the program's symbols into a tree of files, functions and lines, and keeps the address
// ranges of the code. Rebuild makes the upper levels in a local root through BuildTree and, when
// building lazily, leaves a placeholder under functions; CompleteItem later swaps in the real
// rows. m_LazyBuild steers the builders and is switched off after Rebuild, so that completion
// yields full subtrees. The code ranges are cached in two steps, the program's own and those with
// the extra ranges added, and are computed on request.
constexpr int kTagSubprogram = 0x2E;
constexpr int kTagCompileUnit = 0x11;

bool IsInvalidItemRange(const CAddrRange& r)
{
    return r.NumBytes == 0 || r.Addr == 0 || r.Addr == 0xFFFFFFFFu || r.NumBytes > CP_MAX_ITEM_BYTES;
}

// A file is judged by its code ranges, not by the span from its first to its last byte: flash code plus
// one function placed in RAM spans far more than any single item may, and the file must not vanish.
bool IsInvalidFile(const QAddrRanges& ranges)
{
    if (ranges.isEmpty())
        return true;
    // One bad range rejects the whole file. The sizes are added up, so 0x100 bytes at 0x08000000
    // and 0x40 bytes at 0x20000000 count as 0x140, not as the 0x18000040 they span.
    U64 bytes = 0;
    for (const CAddrRange& r : ranges) {
        if (r.NumBytes == 0 || r.Addr == 0 || r.Addr == 0xFFFFFFFFu)
            return true;
        bytes += r.NumBytes;
    }
    return bytes > CP_MAX_ITEM_BYTES;
}

} // namespace

CP_ITEM& CCodeProfileDataModel::BuildTree(CP_ITEM& r, bool sort)
{
    r = CP_ITEM();
    r.Kind = CP_ITEM_ROOT;
    r.Children = (m_Flags & CP_MODEL_GROUP_BY_FILE) ? BuildFileItems() : BuildFunctionList();
    // An empty program keeps an empty root, which CCodeProfileWindow::IsEmpty tests for; the extra
    // item would hide that.
    if (!r.Children.isEmpty()) {
        CP_ITEM u;
        u.Kind = CP_ITEM_UNACCOUNTED;
        u.Name = QStringLiteral("[Unaccounted]");
        u.SymHandle = 6;
        r.Children.append(std::move(u));
    }
    if (sort)
        r.SortChildren();
    // Relinking follows the append and the sort because both can move the items, which the list
    // holds by value.
    r.RelinkChildren();
    UpdateItemSizes(r, false);
    UpdateItemSizes(r, true);
    UpdateMetrics(r);
    return r;
}

CP_ITEM_LIST CCodeProfileDataModel::BuildFileItems()
{
    CP_ITEM_LIST out;
    const QList<U32> indices = ELFAPI_GetSrcFileIndices();
    // The set drops repeated indices, so a file gets one item at most. It also gives the files in
    // no fixed order, which remains when the caller asks for no sort.
    const QSet<U32> unique(indices.begin(), indices.end());
    for (U32 f : unique) {
        CP_ITEM item = BuildFileItem(I32(f));
        if (item.IsUsable())
            out.append(std::move(item));
    }
    if (!out.isEmpty()) {
        CP_ITEM ns = BuildNoSourceItem();
        if (ns.IsUsable())
            out.append(std::move(ns));
    }
    return out;
}

CP_ITEM CCodeProfileDataModel::BuildFileItem(I32 f)
{
    const QAddrRanges ranges = ELFAPI_GetSrcFileAddrRanges(U32(f));
    const CAddrRange r = ELFAPI_GetSrcFileAddrRange(U32(f));
    if (r.NumBytes == 0 || r.Addr == 0 || r.Addr == 0xFFFFFFFFu || IsInvalidFile(ranges))
        return CP_ITEM();
    CP_ITEM item;
    const QString path = ELFAPI_GetSrcFilePath(U32(f));
    item.Name = (m_Flags & CP_MODEL_FULL_FILE_PATHS) ? path : FileUtil::GetFileName(path);
    item.Range = r;
    item.CodeRanges = ranges;
    item.SrcLoc = CSrcLoc(U32(f), 0, 0, 0);
    item.Kind = CP_ITEM_FILE;
    item.FileIndex = f;
    item.Children = BuildFunctionItems(f, ELFAPI_GetFuncsOfSrcFile(U32(f)));
    return item;
}

CP_ITEM CCodeProfileDataModel::BuildNoSourceItem()
{
    CP_ITEM item;
    item.Kind = CP_ITEM_NO_SOURCE;
    item.Name = QStringLiteral("[NoSource]");
    item.FileIndex = -1;
    item.Children = BuildFunctionItems(-1, ELFAPI_GetFuncsWithoutSrc());
    return item;
}

CP_ITEM_LIST CCodeProfileDataModel::BuildFunctionList() { return BuildFunctionItems(-1, ELFAPI_GetFuncs()); }

// The file index matters just for the [NoFunction] item: with -1, as for the flat list and
// [NoSource], BuildNoFunctionItem has no ranges and none is added.
CP_ITEM_LIST CCodeProfileDataModel::BuildFunctionItems(I32 f, const QList<U64>& handles)
{
    CP_ITEM_LIST out;
    for (U64 h : handles) {
        CP_ITEM item = BuildFunctionItem(h);
        if (item.IsUsable())
            out.append(std::move(item));
    }
    CP_ITEM nf = BuildNoFunctionItem(f);
    if (nf.IsUsable())
        out.append(std::move(nf));
    return out;
}

CP_ITEM CCodeProfileDataModel::BuildFunctionItem(U64 h)
{
    if (h == 0)
        return CP_ITEM();
    CP_ITEM item;
    item.Range = ELFAPI_GetAddrRange(h);
    item.DataRanges = ELFAPI_GetDataRanges(item.Range);
    item.SrcLoc = ELFAPI_GetFuncSrcLoc(h);
    item.SymHandle = h;
    if (ELFAPI_IsElfSymHandle(h)) {
        item.Kind = CP_ITEM_FUNCTION;
    } else {
        const int tag = ELFAPI_GetSymTag(h);
        // A subprogram with no address, or with address 0 and size 0, has no code of its own and
        // counts as inlined. Address 0 with a size stays a function here, but the range test below
        // drops it.
        const bool present = item.Range.Addr != 0xFFFFFFFFu && !(item.Range.Addr == 0 && item.Range.NumBytes == 0);
        if (tag == kTagSubprogram)
            item.Kind = present ? CP_ITEM_FUNCTION : CP_ITEM_INLINED_FUNCTION;
        else if (tag == kTagCompileUnit)
            item.Kind = CP_ITEM_FILE;
        else
            item.Kind = CP_ITEM_EMPTY;
    }
    item.Name = CPTree_GetSymName(h);
    if (item.Kind == CP_ITEM_INLINED_FUNCTION)
        item.Name += QStringLiteral(" (always inlined)");
    if (item.Kind == CP_ITEM_EMPTY)
        return CP_ITEM();
    // Returned before the range test, which would reject it, and without children, as it has no
    // instructions of its own to list.
    if (item.Kind == CP_ITEM_INLINED_FUNCTION)
        return item;
    if (IsInvalidItemRange(item.Range))
        return CP_ITEM();
    // With lazy building a function gets one empty child, so that its row can be expanded. A model
    // without an owner window gets no such child.
    if (!m_LazyBuild)
        item.Children = CPTree_BuildLineItems(QAddrRanges{item.Range}, item.DataRanges);
    else if (GetOwner())
        item.Children.append(CP_ITEM()); // placeholder until the item is completed
    return item;
}

CP_ITEM CCodeProfileDataModel::BuildNoFunctionItem(I32 f)
{
    CP_ITEM item;
    item.Kind = CP_ITEM_NO_FUNCTION;
    item.Name = QStringLiteral("[NoFunction]");
    // The item keeps its file in SrcLoc alone, so RebuildFunctionItems has to take the index from
    // the parent.
    item.FileIndex = -1;
    item.SrcLoc = CSrcLoc(U32(f), 0, 0, 0);
    if (f >= 0)
        item.CodeRanges = ELFAPI_GetSrcFileCodeRanges(U32(f));
    if (item.CodeRanges.isEmpty())
        return CP_ITEM();
    if (!m_LazyBuild)
        item.Children = CPTree_BuildLineItems(item.CodeRanges, QAddrRanges());
    else if (GetOwner())
        item.Children.append(CP_ITEM());
    return item;
}

void CCodeProfileDataModel::Rebuild(bool bLazy, bool bSort)
{
    m_LazyBuild = bLazy;
    BeginReset();
    DropTree();
    CP_ITEM root;
    BuildTree(root, bSort);
    m_Root = std::move(root);
    m_Root.Parent = nullptr;
    // From here on the builders make full subtrees, which CompleteItem relies on; left lazy,
    // completing a function would just bring back the placeholder.
    m_LazyBuild = false;
    UpdateCodeRanges();
    UpdateMetrics(m_Root);
    endResetModel();
    ApplyFilters(m_Root, QModelIndex(), LoadFilters);
    ApplyFilters(m_Root, QModelIndex(), CovFilters);
}

void CCodeProfileDataModel::SetRootItem(const CP_ITEM& item)
{
    BeginReset();
    DropTree();
    m_Root = item;
    m_Root.Parent = nullptr;
    m_Root.RelinkChildren();
    UpdateMetrics(m_Root);
    endResetModel();
}

// Replaces the placeholders below an item with real rows and returns true if it did. Functions
// qualify while they lack content, files and [NoSource] while their list is empty or its first
// child lacks content; an item that already has content is left alone. Completing a file rebuilds
// its functions together, in one go.
bool CCodeProfileDataModel::CompleteItem(const QModelIndex& index, bool bRelink)
{
    if (!index.isValid())
        return false;
    CP_ITEM* item = GetItem(index);
    if (!item || !item->IsUsable())
        return false;
    bool applies = false;
    if (item->Kind == CP_ITEM_FUNCTION)
        applies = !item->HasContent();
    else if (item->Kind == CP_ITEM_FILE || item->Kind == CP_ITEM_NO_SOURCE)
        applies = item->Children.isEmpty() || !item->Children.first().HasContent();
    if (!applies)
        return false;

    CP_ITEM copy(*item);
    RebuildFunctionItems(copy);
    UpdateItemSizes(copy, true);
    UpdateItemSizes(copy, false);
    UpdateCounters(copy, false);
    UpdateCounters(copy, true);
    for (CP_ITEM& c : copy.Children) {
        UpdateLoad(c, false);
        UpdateLoad(c, true);
    }
    // The item's own run count and load, as UpdateLoad computes them, without descending again.
    copy.Stats.RunCount = copy.FilteredStats.RunCount = copy.GetRunCount();
    for (bool filtered : {false, true}) {
        CP_STATS& s = filtered ? copy.FilteredStats : copy.Stats;
        const CP_ITEM* ref = ((m_Flags & CP_MODEL_PARENT_RELATIVE_LOAD) && copy.Parent) ? copy.Parent : &m_Root;
        const CP_STATS& rs = filtered ? ref->FilteredStats : ref->Stats;
        // A share in percent: 50 fetches out of 200 in the reference item give 25. The reference
        // is the parent with parent-relative load, otherwise the root; no fetches there give 0.
        s.Load = rs.FetchCount ? float(s.FetchCount) / float(rs.FetchCount) * 100.0f : 0.0f;
    }
    m_MaxLoad = m_MaxInstCoverage = m_MaxSrcCoverage = 0;
    UpdateMaxLoad(copy);
    UpdateMaxCoverage(copy);

    // Rows are announced only when there are some: an empty range is no row at all to the views.
    const QModelIndex at = index.siblingAtColumn(0);
    if (!item->Children.isEmpty()) {
        beginRemoveRows(at, 0, item->Children.size() - 1);
        item->Children.clear();
        endRemoveRows();
    }
    const int newCount = copy.Children.size();
    if (newCount > 0)
        beginInsertRows(at, 0, newCount - 1);
    CP_ITEM* parent = item->Parent;
    const int row = item->Row;
    *item = std::move(copy);
    // The item stays at its place in the tree, so its own parent and row are put back after the
    // assignment.
    item->Parent = parent;
    item->Row = row;
    if (bRelink)
        m_Root.RelinkChildren();
    if (newCount > 0)
        endInsertRows();
    return true;
}

// Builds functions and [NoFunction] items anew and descends through the children of other kinds. A
// failed build leaves the old item standing. Parent, row and hash survive the exchange, so the
// item keeps its place and its hash value.
void CCodeProfileDataModel::RebuildFunctionItems(CP_ITEM& item)
{
    CP_ITEM built;
    if (item.Kind == CP_ITEM_FUNCTION)
        built = BuildFunctionItem(item.SymHandle);
    else if (item.Kind == CP_ITEM_NO_FUNCTION)
        built = BuildNoFunctionItem(item.Parent ? item.Parent->FileIndex : item.FileIndex);
    else {
        for (CP_ITEM& c : item.Children)
            RebuildFunctionItems(c);
        item.RelinkChildren();
        return;
    }
    if (built.Name.isEmpty() || built.Kind == CP_ITEM_EMPTY)
        return;
    if ((built.Kind == CP_ITEM_LINE || built.Kind == CP_ITEM_NO_FUNCTION || built.Kind == CP_ITEM_NO_LINE_INFO) &&
        (built.Children.isEmpty() || !built.Children.first().IsUsable()))
        return;
    CP_ITEM* parent = item.Parent;
    const int row = item.Row;
    const U32 hash = item.GetHash();
    item = std::move(built);
    item.Parent = parent;
    item.Row = row;
    item.Hash = hash;
}

void CCodeProfileDataModel::SetOption(U32 bit, bool on)
{
    if (on)
        m_Flags |= bit;
    else
        m_Flags &= ~bit;
    // Grouping changes the shape of the tree and needs a rebuild; parent-relative load changes
    // just the numbers; for the other options the cells are asked for again.
    if (bit == CP_MODEL_GROUP_BY_FILE)
        Rebuild(true, false);
    else if (bit == CP_MODEL_PARENT_RELATIVE_LOAD)
        UpdateMetrics(m_Root);
    else
        NotifyDataChanged(QModelIndex(), QModelIndex());
}

// Placeholders count as children, so a function list built lazily for a window is not flat. An
// empty tree is.
bool CCodeProfileDataModel::IsFlatList() const
{
    for (const CP_ITEM& c : m_Root.Children)
        if (!c.Children.isEmpty())
            return false;
    return true;
}

void CCodeProfileDataModel::UpdateCodeRanges() { m_CodeRangesDue = true; }

// The reference leads to m_CodeRanges itself, whose content changes with the next computation;
// copy it to keep it.
const QAddrRanges& CCodeProfileDataModel::GetCodeRanges() const
{
    if (m_CodeRangesDue)
        ComputeCodeRanges();
    return m_CodeRanges;
}

void CCodeProfileDataModel::ComputeCodeRanges() const
{
    const auto take = [](QAddrRanges& ranges, const CAddrRange& r) {
        if (r.NumBytes >= 1 && r.NumBytes <= CP_MAX_ITEM_BYTES && r.Addr != 0 && r.Addr != 0xFFFFFFFFu)
            ranges.append(r);
    };
    // The program's own ranges once per program, merged: a large one has hundreds of thousands of functions,
    // and the source window asks again for every document it shows. Merged again with the others, they give
    // what merging all at once gives.
    const void* program = HOST_GetProgramFile();
    if (!m_ProgramRangesKnown || program != m_ProgramRangesOf) {
        m_ProgramRanges.clear();
        for (U32 f : ELFAPI_GetSrcFileIndices())
            for (const CAddrRange& r : ELFAPI_GetSrcFileAddrRanges(f))
                take(m_ProgramRanges, r);
        for (U64 h : ELFAPI_GetFuncs())
            take(m_ProgramRanges, ELFAPI_GetAddrRange(h));
        TextUtil::MergeRanges(m_ProgramRanges, 512);
        m_ProgramRangesOf = program;
        // Nothing loaded, or a load still running: asked again next time.
        m_ProgramRangesKnown = !ELFAPI_GetProgramFileName().isEmpty();
    }
    m_CodeRanges = m_ProgramRanges;
    for (const CAddrRange& r : GetExtraRanges())
        take(m_CodeRanges, r);
    TextUtil::MergeRanges(m_CodeRanges, 512);
    // While no program name is known the ranges stay due, so each request computes them again
    // until a program is there.
    m_CodeRangesDue = !m_ProgramRangesKnown;
}

QAddrRanges CCodeProfileDataModel::GetExtraRanges() const
{
    QAddrRanges out;
    for (auto it = m_ExtraRanges.constBegin(); it != m_ExtraRanges.constEnd(); ++it)
        out += it.value();
    return out;
}

// Replaces what the key had before. The cached ranges are not marked as due here, so
// UpdateCodeRanges must follow, as in CCodeProfileWindow::UpdateCodeRanges.
void CCodeProfileDataModel::SetExtraRanges(U64 key, const QAddrRanges& ranges)
{
    if (ranges.isEmpty())
        m_ExtraRanges.remove(key);
    else
        m_ExtraRanges.insert(key, ranges);
}

U64 CCodeProfileDataModel::GetOwnerKey(const void* owner)
{
    const U64 p = U64(reinterpret_cast<quintptr>(owner));
    // Example: 0x80000010 shifted right by 31 is 1, so the key is 0x80000011; addresses below
    // 0x80000000 are their own key.
    return p ^ (p >> 31);
}

void CCodeProfileDataModel::AddFilters(const QStringList& texts, bool bInclude, int type)
{
    CP_FILTER_SET& set = GetFilterSet(type == CP_FILTER_LOAD ? CP_FILTER_LOAD : CP_FILTER_COVERAGE);
    for (const QString& t : texts) {
        // A "*" replaces the rules given so far, in this call or earlier ones; texts after it are
        // added behind it.
        if (t == QLatin1String("*"))
            set.Rules.clear();
        CP_FILTER_ENTRY e;
        e.Text = t;
        e.Include = bInclude;
        set.Rules.append(e);
    }
    ApplyFilters(m_Root, QModelIndex(), set);
    // Load filters leave the sizes alone; coverage filters change the filtered ones, so just those
    // are worked out again.
    if (type != CP_FILTER_LOAD)
        UpdateItemSizes(m_Root, true);
    UpdateCounters(m_Root, false);
    UpdateCounters(m_Root, true);
    for (bool filtered : {false, true}) {
        // The loads follow the counters, because the root's fetch count is the divisor for its
        // children. The root has no parent and is measured against itself, which gives 100.
        for (CP_ITEM& c : m_Root.Children)
            UpdateLoad(c, filtered);
        CP_STATS& s = filtered ? m_Root.FilteredStats : m_Root.Stats;
        const CP_ITEM* ref = ((m_Flags & CP_MODEL_PARENT_RELATIVE_LOAD) && m_Root.Parent) ? m_Root.Parent : &m_Root;
        const CP_STATS& rs = filtered ? ref->FilteredStats : ref->Stats;
        if (rs.FetchCount)
            s.Load = float(s.FetchCount) * 100.0f / float(rs.FetchCount);
    }
    m_MaxLoad = m_MaxInstCoverage = m_MaxSrcCoverage = 0;
    UpdateMaxLoad(m_Root);
    UpdateMaxCoverage(m_Root);
}

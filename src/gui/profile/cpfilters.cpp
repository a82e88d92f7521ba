// Code profile filters: applying rule lists to the tree, the exclusion sets, check states and the lists of excluded
// items.
#include "gui/framework/statusbar.h"
#include "gui/profile/codeprofiledatamodel.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpfiltertext.h"

#include <QCoreApplication>
#include <QHash>

namespace {

constexpr int kMaxDepth = 100000000;

// Applying a rule list lets events run after each rule; a filter command that arrives then must not change the list
// being walked. Such a change is noted here per model, the walk stops, and the application that is running applies the
// lists again once it is through.
struct APPLY_STATE
{
    int Depth = 0;
    int Pending = 0; // bit 1 load, bit 2 coverage
};
QHash<const CCodeProfileDataModel*, APPLY_STATE> g_Apply;

int _TypeBit(int type) { return type == CP_FILTER_LOAD ? 1 : 2; }

void _ApplyRules(CCodeProfileDataModel& model, CP_ITEM& root, const QModelIndex& index, CP_FILTER_SET& set)
{
    const int bit = _TypeBit(&set == &model.LoadFilters ? CP_FILTER_LOAD : CP_FILTER_COVERAGE);
    // A copy: the set's own list may be replaced while events run.
    const QList<CP_FILTER_ENTRY> rules = set.Rules;
    CStatusBar* bar = CStatusBar::Instance();
    bar->StartProgress(0, int(rules.size()));
    bar->SetProgressMessage(QStringLiteral("Applying code profile filters..."));
    bar->SetProgressValue(1);
    int i = 0;
    for (CP_FILTER_ENTRY rule : rules) {
        ++i;
        bar->SetProgressValue(i);
        rule.Addr = CPFilter_ResolveAddr(rule.Text);
        model.MatchFilter(root, index, rule, set, 0);
        bar->SetProgressValue(i);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // This list changed meanwhile: it is applied again from its first rule.
        if (g_Apply.value(&model).Pending & bit)
            break;
    }
    bar->EndProgress();
    root.RelinkChildren();
}

} // namespace

bool CCodeProfileDataModel::IsExcluded(const CP_ITEM& item, int type) const
{
    return item.IsInSet(GetFilterSet(type == CP_FILTER_LOAD ? CP_FILTER_LOAD : CP_FILTER_COVERAGE));
}

void CCodeProfileDataModel::ApplyFilters(CP_ITEM& root, const QModelIndex& index, CP_FILTER_SET& set)
{
    const int bit = _TypeBit(&set == &LoadFilters ? CP_FILTER_LOAD : CP_FILTER_COVERAGE);
    if (g_Apply.value(this).Depth > 0) {
        g_Apply[this].Pending |= bit;
        return;
    }
    ++g_Apply[this].Depth;
    _ApplyRules(*this, root, index, set);
    // Commands that came in meanwhile: the lists as they are now, from their first rule.
    while (int pending = g_Apply[this].Pending) {
        g_Apply[this].Pending = 0;
        if (pending & 1)
            _ApplyRules(*this, m_Root, QModelIndex(), LoadFilters);
        if (pending & 2)
            _ApplyRules(*this, m_Root, QModelIndex(), CovFilters);
        UpdateItemSizes(m_Root, true);
        UpdateItemSizes(m_Root, false);
        UpdateMetrics(m_Root);
    }
    g_Apply.remove(this);
}

void CCodeProfileDataModel::MatchFilter(CP_ITEM& item, const QModelIndex& index, CP_FILTER_ENTRY& rule,
                                        CP_FILTER_SET& set, int depth)
{
    if (depth > kMaxDepth)
        return;
    if (rule.Addr != CP_FILTER_NO_ADDR && item.Kind == CP_ITEM_FUNCTION) {
        const U32 a = U32(rule.Addr);
        if (!(item.Range.Addr <= a && a - item.Range.Addr < item.Range.NumBytes))
            return;
    }
    if (CPFilter_MatchText(item.GetDisplayName(), rule.Text)) {
        if (rule.Include)
            item.IncludeTree(set, 0);
        else
            item.ExcludeTree(set, 0);
    }
    CompleteItem(index, false);
    for (int row = 0; row < item.Children.size(); ++row) {
        ++depth;
        MatchFilter(item.Children[row], this->index(row, 0, index), rule, set, depth);
    }
}

void CP_ITEM::ExcludeTree(CP_FILTER_SET& set, int depth)
{
    if (depth > kMaxDepth)
        return;
    set.Excluded.insert(GetHash(), true);
    for (CP_ITEM& child : Children)
        child.ExcludeTree(set, ++depth);
}

void CP_ITEM::IncludeTree(CP_FILTER_SET& set, int depth)
{
    if (depth > kMaxDepth)
        return;
    set.Excluded.remove(GetHash());
    if (Parent)
        set.Excluded.remove(Parent->GetHash());
    for (CP_ITEM& child : Children)
        child.IncludeTree(set, ++depth);
}

int CP_ITEM::GetFilterCheckState(const CP_FILTER_SET& set) const
{
    if (IsInSet(set))
        return Qt::Unchecked;
    if (Children.isEmpty())
        return Qt::Checked;
    if (AreAllLeavesExcluded(set))
        return Qt::PartiallyChecked;
    return AreNoLeavesExcluded(set) ? Qt::Checked : Qt::PartiallyChecked;
}

bool CP_ITEM::AreAllLeavesExcluded(const CP_FILTER_SET& set) const
{
    if (Children.isEmpty())
        return IsInSet(set);
    for (const CP_ITEM& child : Children)
        if (!child.AreAllLeavesExcluded(set))
            return false;
    return true;
}

bool CP_ITEM::AreNoLeavesExcluded(const CP_FILTER_SET& set) const
{
    if (Children.isEmpty())
        return !IsInSet(set);
    for (const CP_ITEM& child : Children)
        if (!child.AreNoLeavesExcluded(set))
            return false;
    return true;
}

void CCodeProfileDataModel::GetExcludedItems(CP_ITEM& out, int type)
{
    out = CP_ITEM();
    CollectExcludedItems(m_Root, type, out);
    CPTree_SortItems(out.Children);
    out.RelinkChildren();
}

void CCodeProfileDataModel::CollectExcludedItems(CP_ITEM& item, int type, CP_ITEM& out)
{
    // An excluded root ("*") lists its items: the root itself is no row of the list.
    if (IsExcluded(item, type) && item.Kind != CP_ITEM_ROOT) {
        out.Children.append(item);
        return;
    }
    if (!item.HasContent())
        return;
    for (CP_ITEM& child : item.Children)
        CollectExcludedItems(child, type, out);
}

void CCodeProfileDataModel::ToggleItemFilter(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const CP_ITEM* item = GetItem(index);
    const bool load = index.column() == CP_COLUMN_LOAD;
    const int type = load ? CP_FILTER_LOAD : CP_FILTER_COVERAGE;
    int id;
    if (IsExcluded(*item, type))
        id = load ? CP_CMD_PROFILE_INCLUDE : CP_CMD_COVERAGE_INCLUDE;
    else
        id = load ? CP_CMD_PROFILE_EXCLUDE : CP_CMD_COVERAGE_EXCLUDE;
    CPWindow_TriggerCommand(id, item->GetDisplayName());
}

void CCodeProfileDataModel::ToggleCurrentItemFilters()
{
    const QModelIndex index = GetCurrentSourceIndex();
    if (!index.isValid())
        return;
    const CP_ITEM* item = GetItem(index);
    if (!item || !item->IsUsable())
        return;
    const QString name = item->GetDisplayName();
    const bool load = IsExcluded(*item, CP_FILTER_LOAD);
    const bool cov = IsExcluded(*item, CP_FILTER_COVERAGE);
    if (!load)
        CPWindow_TriggerCommand(CP_CMD_PROFILE_EXCLUDE, name);
    if (!cov)
        CPWindow_TriggerCommand(CP_CMD_COVERAGE_EXCLUDE, name);
    if (load && cov) {
        CPWindow_TriggerCommand(CP_CMD_PROFILE_INCLUDE, name);
        CPWindow_TriggerCommand(CP_CMD_COVERAGE_INCLUDE, name);
    }
}

void CCodeProfileDataModel::RemoveAllFilters()
{
    LoadFilters = CP_FILTER_SET();
    CovFilters = CP_FILTER_SET();
    // An application that is running stops its walk and applies the emptied lists.
    if (g_Apply.contains(this))
        g_Apply[this].Pending |= 3;
    UpdateItemSizes(m_Root, true);
    UpdateItemSizes(m_Root, false);
    UpdateMetrics(m_Root);
}

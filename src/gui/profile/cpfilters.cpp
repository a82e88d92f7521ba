// Code profile filters: applying rule lists to the tree, the exclusion sets, check states and the lists of
// excluded items.
#include "gui/profile/codeprofiledatamodel.h"

bool CCodeProfileDataModel::IsExcluded(const CP_ITEM& item, int type) const
{
    return item.IsInSet(GetFilterSet(type == CP_FILTER_LOAD ? CP_FILTER_LOAD : CP_FILTER_COVERAGE));
}

void CCodeProfileDataModel::ApplyFilters(CP_ITEM&, const QModelIndex&, CP_FILTER_SET&) {}

void CCodeProfileDataModel::MatchFilter(CP_ITEM&, const QModelIndex&, CP_FILTER_ENTRY&, CP_FILTER_SET&, int) {}

void CCodeProfileDataModel::GetExcludedItems(CP_ITEM& out, int) { out = CP_ITEM(); }

void CCodeProfileDataModel::CollectExcludedItems(CP_ITEM&, int, CP_ITEM&) {}

void CCodeProfileDataModel::ToggleItemFilter(const QModelIndex&) {}

void CCodeProfileDataModel::ToggleCurrentItemFilters() {}

void CCodeProfileDataModel::RemoveAllFilters()
{
    LoadFilters = CP_FILTER_SET();
    CovFilters = CP_FILTER_SET();
    UpdateItemSizes(m_Root, true);
    UpdateItemSizes(m_Root, false);
    UpdateMetrics(m_Root);
}

void CP_ITEM::ExcludeTree(CP_FILTER_SET&, int) {}

void CP_ITEM::IncludeTree(CP_FILTER_SET&, int) {}

int CP_ITEM::GetFilterCheckState(const CP_FILTER_SET& set) const { return IsInSet(set) ? 0 : 2; }

bool CP_ITEM::AreAllLeavesExcluded(const CP_FILTER_SET&) const { return false; }

bool CP_ITEM::AreNoLeavesExcluded(const CP_FILTER_SET&) const { return true; }

#pragma once
// CCodeProfileDataModel: the item model of every code profile view. It owns the tree (cptree.h), builds it
// from the symbol model, computes both statistic blocks of every item from the counters (cpstats.h) and
// the filters, and presents the tree in six columns with texts, icons, bar brushes, check boxes and sort
// keys. Function subtrees are built lazily and completed on expansion. GUI thread only.
#include "gui/framework/tablemodel.h"
#include "gui/profile/cptree.h"

#include <QHash>

class CModelViewWindow;

enum CP_MODEL_FLAGS
{
    CP_MODEL_GROUP_BY_FILE = 0x1,
    CP_MODEL_SORT_WITH_FILTER = 0x2,
    CP_MODEL_PARENT_RELATIVE_LOAD = 0x4,
    CP_MODEL_FULL_FILE_PATHS = 0x8,
};

enum CP_MODEL_COLUMNS
{
    CP_COLUMN_FUNCTION = 0,
    CP_COLUMN_SRC_COVERAGE = 1,
    CP_COLUMN_INST_COVERAGE = 2,
    CP_COLUMN_RUN_COUNT = 3,
    CP_COLUMN_FETCH_COUNT = 4,
    CP_COLUMN_LOAD = 5,
    CP_NUM_COLUMNS = 6,
};

class CCodeProfileDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CCodeProfileDataModel(CModelViewWindow* owner = nullptr);
    ~CCodeProfileDataModel() override;

    // ---- Qt model ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void Clear() override;
    int RefreshItem(const QModelIndex& index) override;
    int UpdateItem(const QModelIndex& index) override;

    // ---- tree ----
    void Rebuild(bool bLazy, bool bSort);
    CP_ITEM& BuildTree(CP_ITEM& root, bool sort);
    CP_ITEM_LIST BuildFileItems();
    CP_ITEM BuildFileItem(I32 fileIndex);
    CP_ITEM BuildNoSourceItem();
    CP_ITEM_LIST BuildFunctionList();
    CP_ITEM_LIST BuildFunctionItems(I32 fileIndex, const QList<U64>& handles);
    CP_ITEM BuildFunctionItem(U64 handle);
    CP_ITEM BuildNoFunctionItem(I32 fileIndex);
    bool CompleteItem(const QModelIndex& index, bool bRelink);
    void RebuildFunctionItems(CP_ITEM& item);
    void SetRootItem(const CP_ITEM& item);
    CP_ITEM& GetRootItem() { return m_Root; }
    const CP_ITEM& GetRootItem() const { return m_Root; }
    // The item of an index; the root for an invalid one.
    CP_ITEM* GetItem(const QModelIndex& index) const;
    QModelIndex GetIndex(const CP_ITEM* item, int column = 0) const;

    // ---- options ----
    void SetOption(U32 bit, bool on);
    U32 GetOptions() const { return m_Flags; }
    bool IsFlatList() const;
    bool IsLazyBuild() const { return m_LazyBuild; }

    // ---- metrics ----
    void UpdateMetrics(CP_ITEM& item);
    void UpdateCounters(CP_ITEM& item, bool filtered);
    void UpdateItemSizes(CP_ITEM& item, bool filtered);
    void CalcItemSizes(CP_ITEM& item, bool filtered);
    void UpdateLoad(CP_ITEM& item, bool filtered);
    void UpdateMaxLoad(CP_ITEM& item);
    void UpdateMaxCoverage(CP_ITEM& item);
    void SumChildCounters(CP_ITEM& item, bool filtered);
    void CalcFunctionCounters(CP_ITEM& item, bool filtered);
    void CalcLineCounters(CP_ITEM& item, bool filtered);
    void CalcInstCounters(CP_ITEM& item, bool filtered);
    void CalcUnaccountedCounters(CP_ITEM& item, bool filtered);
    U64 GetAccountedFetchCount() const;
    void ResetCounters();
    void NotifyAllDataChanged();
    float GetMaxLoad() const { return m_MaxLoad; }
    float GetMaxInstCoverage() const { return m_MaxInstCoverage; }
    float GetMaxSrcCoverage() const { return m_MaxSrcCoverage; }
    // Bar fraction of a cell, 0 to 1.
    float GetBarFraction(const CP_ITEM& item, int column) const;

    // ---- code ranges ----
    // The ranges of the program's code and the extra ones, worked out again when next asked for: the source
    // window asks for every document it shows, their reads only while a target runs with trace.
    void UpdateCodeRanges();
    const QAddrRanges& GetCodeRanges() const;
    QAddrRanges GetExtraRanges() const;
    // Ranges registered by another part of the program under its key (see GetOwnerKey); empty removes.
    void SetExtraRanges(U64 key, const QAddrRanges& ranges);
    // The key of an owner object: its address XOR the address shifted right by 31.
    static U64 GetOwnerKey(const void* owner);

    // ---- texts ----
    QString GetNameText(CP_ITEM& item) const;
    QString GetCoverageText(const CP_ITEM& item) const;
    QString GetSrcCoverageText(const CP_ITEM& item) const;
    QString GetRunCountText(const CP_ITEM& item) const;
    QString GetLoadText(const CP_ITEM& item) const;
    QString GetColumnText(CP_ITEM& item, int column) const;

    // ---- filters ----
    void AddFilters(const QStringList& texts, bool bInclude, int type);
    void ApplyFilters(CP_ITEM& root, const QModelIndex& index, CP_FILTER_SET& set);
    void MatchFilter(CP_ITEM& item, const QModelIndex& index, CP_FILTER_ENTRY& rule, CP_FILTER_SET& set, int depth);
    bool IsExcluded(const CP_ITEM& item, int type) const;
    void GetExcludedItems(CP_ITEM& out, int type);
    void CollectExcludedItems(CP_ITEM& item, int type, CP_ITEM& out);
    void ToggleItemFilter(const QModelIndex& index);
    void ToggleCurrentItemFilters();
    void RemoveAllFilters();
    CP_FILTER_SET& GetFilterSet(int type) { return type == CP_FILTER_LOAD ? LoadFilters : CovFilters; }
    const CP_FILTER_SET& GetFilterSet(int type) const { return type == CP_FILTER_LOAD ? LoadFilters : CovFilters; }

    CP_FILTER_SET LoadFilters;
    CP_FILTER_SET CovFilters;

protected:
    // Empties the tree inside a reset that the caller began.
    void DropTree();

    float m_MaxLoad = 0;
    float m_MaxInstCoverage = 0;
    float m_MaxSrcCoverage = 0;
    bool m_LazyBuild = true;
    U32 m_Flags = 0;
    void ComputeCodeRanges() const;

    mutable QAddrRanges m_CodeRanges;
    mutable bool m_CodeRangesDue = true;
    mutable QAddrRanges m_ProgramRanges; // the part of m_CodeRanges the program gives, merged
    mutable const void* m_ProgramRangesOf = nullptr;
    mutable bool m_ProgramRangesKnown = false;
    QHash<U64, QAddrRanges> m_ExtraRanges;
    CP_ITEM m_Root;
};

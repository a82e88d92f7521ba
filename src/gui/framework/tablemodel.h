#pragma once
// CTableModel: the base of every item model of a table or tree window. A concrete model supplies rows,
// columns, the tree shape and the display texts; the base answers the presentation roles by asking its
// owning window, defines the program's item data roles, and keeps per-item state (previous value, change
// mark, update state, display format, expanded state, refresh rate, memory zone) in caches keyed by an
// identity hash made from the texts of the item's path. So the state follows an item through resets,
// sorting and filtering, and items with equal paths share it. GUI thread only.
#include "foundation/types.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPair>
#include <QString>

#include <vector>

#include "gui/framework/icons.h"

class CModelViewWindow;

// The program's own item data roles (Qt's roles keep their Qt meaning).
enum ITEM_DATA_ROLES
{
    ROLE_SORT_VALUE = 33,       // double or 64-bit integer, negative: none (concrete model)
    ROLE_SORT_VALUE_2 = 34,     // second sort key (concrete model)
    ROLE_PREV_VALUE = 35,       // the last value seen, 64 bits (cache)
    ROLE_CHANGE_STATE = 36,     // change mark: 1 changed, 4 seen first; ages by one per step (cache)
    ROLE_SORT_FIRST = 37,       // sorts before the others in both orders (concrete model)
    ROLE_ITEM_HASH = 38,        // identity hash, the key of every cache
    ROLE_KEEP_LAST = 40,        // sorts after all others, passes every filter (concrete model)
    ROLE_TIP_TITLE_COLUMN = 42, // column whose text titles the row's tool tip (concrete model)
    ROLE_TIP_SKIP = 43,         // above 0: the cell is left out of the row's tool tip (concrete model)
    ROLE_RESIZE_ON_EXPAND = 44,
    ROLE_RESIZE_ON_COLLAPSE = 45,
    ROLE_COLUMN_FLAGS = 46,   // header: the column's display flags
    ROLE_DISPLAY_FORMAT = 47, // item (cache) or header (the column's format)
    ROLE_UPDATE_STATE = 49,   // 0 or none: needs an update, 1 up to date, 2 requested (cache)
    ROLE_REFRESH_RATE = 50,   // cache, inherited from the nearest ancestor that has one
    ROLE_MEMORY_ZONE = 51,    // cache, inherited like 50
    ROLE_HASH_TEXT = 52,      // the text an item contributes to its identity hash
    ROLE_EXPANDED = 53,       // cache
    ROLE_ROW_AT_TIME = 54,    // row of a time given in microseconds (virtual-scroll table sources)
    ROLE_EXPORT_TEXT = 55,    // cell or column title as written to the CSV export; empty: the display text
    ROLE_LONGEST_TEXT = 56,   // header: the column's longest cell text among the top-level rows (empty: none to add)
    ROLE_INACTIVE = 1032,     // 1 when the item's flags carry ITEM_INACTIVE
};

// Item flag mark of an inactive window's items: Qt::ItemIsDropEnabled with the program's bit 0x400.
constexpr int ITEM_INACTIVE = 0x408;

// Column display flags (header role 46).
enum
{
    COLUMN_FLAG_TEXT = 0x01,
    COLUMN_FLAG_VALUE_FONT = 0x02,
    COLUMN_FLAG_NUMBER = 0x04,
    COLUMN_FLAG_HEX = 0x08,
    COLUMN_FLAG_DEC = 0x10,
    COLUMN_FLAG_BIN = 0x20,
    COLUMN_FLAG_FLOAT = 0x40,
};

// ClearCache selectors: one more than the role whose cache goes.
enum
{
    CACHE_ALL = 0,
    CACHE_PREV_VALUE = 36,
    CACHE_CHANGE_STATE = 37,
    CACHE_ITEM_HASH = 39,
    CACHE_DISPLAY_FORMAT = 48,
    CACHE_UPDATE_STATE = 50,
    CACHE_REFRESH_RATE = 51,
    CACHE_MEMORY_ZONE = 52,
    CACHE_EXPANDED = 54,
};

class CTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The owner (a model-view window, may be null) is also the QObject parent.
    explicit CTableModel(QObject* owner);
    ~CTableModel() override;

    CModelViewWindow* GetOwner() const { return m_Owner; }
    // The owner going away: from now on the model answers as one without owner.
    void ReleaseOwner() { m_Owner = nullptr; }

    virtual void Clear();
    virtual void Refresh();
    virtual int RefreshItem(const QModelIndex& index);
    // Asks the target for a fresh value of the item; above zero when the window is to repaint the item's row
    // now, zero or below when not (nothing to ask, or the answer repaints it).
    virtual int UpdateItem(const QModelIndex& index);
    // The places of the top-level rows in an ascending sort of the column, worked out ahead (by source row;
    // rows that compare equal share a place); null when the model has none for the column. A model that has
    // them keeps none of its rows last. A sort of a long list then compares places instead of reading rows.
    virtual const std::vector<int>* GetSortPlaces(int column) const;
    // The top-level rows that have children, when the model keeps them (a long list's restore of expanded items
    // then looks at these rather than at every row); null when it does not.
    virtual const std::vector<int>* GetRowsWithChildren() const { return nullptr; }

    // A flat table by default (QAbstractTableModel keeps these private); tree models override both.
    QModelIndex parent(const QModelIndex& child) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    // Under the item's own parent (QAbstractTableModel's goes to the top level, wrong for tree models).
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    U32 GetItemHash(const QModelIndex& index) const;
    void ClearCache(int selector);
    void ClearItemRoleCache(const QModelIndex& index, int role, bool recurse);
    void ClearItemCaches(const QModelIndex& index, bool recurse, bool self);
    void SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool recurse, bool self);
    void NotifyDataChanged(const QModelIndex& first, const QModelIndex& last);
    // The rows from first to last (one parent) changed: one notification over their cells as the view
    // shows them; without an owner, over the two cells given.
    void NotifyRowsChanged(const QModelIndex& first, const QModelIndex& last);
    void BackupRoleCaches();
    void RestoreRoleCaches();
    void BeginReset();
    QModelIndex GetCurrentSourceIndex() const;
    bool IsLastTopLevelRow(const QModelIndex& index) const;
    ICON_STYLE& GetIconStyle(ICON_STYLE& out, const QModelIndex& index) const;
    QString GetEditText(const QModelIndex& index) const;
    QString GetToolTipText(const QModelIndex& index) const;
    // Drops every update state 2 (asked, not answered), so that those items count as needing an update.
    void ForgetRequestedUpdates();
    // The keys of the update-state cache with the given value (tests, the window's watchdog).
    int CountUpdateStates(int value) const;
    // Ages every change mark by one step.
    void AgeChangeStates();
    // Marks an updated item's value against its previous one (first value 4, a change 1, no change kept) and
    // keeps the value; false when the item is not updated (update state other than 1).
    bool MarkUpdatedValue(const QModelIndex& index, U64 value);
    // Whether the value, marked once the item is updated, would change its mark or kept value.
    bool IsMarkDue(const QModelIndex& index, U64 value) const;

    bool IsDeferredRefresh() const { return m_DeferredRefresh; }
    void SetDeferredRefresh(bool on) { m_DeferredRefresh = on; }

public slots:
    void OnVisibilityChanged(bool visible);

protected:
    // Whether a view draws the update state. A model whose rows look the same while asked and once answered
    // says no: its update states then notify only on the way back to "needs an update" (the paint asks), and
    // the model notifies the rows its answers change.
    virtual bool IsUpdateStateShown() const { return true; }

private:
    quint64 CacheKey(const QModelIndex& index) const;
    void OnStructureChanged();
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    // The header's ROLE_LONGEST_TEXT for a model that knows no better: the column's top-level texts read once,
    // then kept until rows come, go or move or the column's texts change.
    QString LongestTopLevelText(int column) const;
    void ForgetItemHashes();
    bool KeepHashSlot(const QPair<quint64, int>& key, uint hash) const;
    int FindValueState(const QModelIndex& index, quint64 key) const;
    int MakeValueState(const QModelIndex& index, quint64 key);
    void DropValueStates(uchar which);
    void DropValueState(quint64 key, uchar which);

    CModelViewWindow* m_Owner = nullptr;
    bool m_DeferredRefresh = false;
    struct SLongestText
    {
        QString Text;
        int Row = -1;
    };
    mutable QHash<int, SLongestText> m_LongestTexts; // by column, while known
    // Identity hashes by the column-0 item's internal id and row: a flat model may give every row the same
    // internal id, and each row still needs its own entry.
    mutable QHash<QPair<quint64, int>, uint> m_ItemHashes;
    // The same by row alone, one internal id per row, in front of the table (the first million rows).
    struct SHashSlot
    {
        quint64 Id = 0;
        uint Hash = 0;
        bool Valid = false;
        // The value record last found for the row (checked by its key before use), -1: none.
        int ValueState = -1;
    };
    mutable std::vector<SHashSlot> m_HashSlots;
    // The previous value, change state and update state of an item in one record: an update pass and its
    // change marks read and write all three for every row, and one record found by way of the row's slot
    // costs no hash look-up at all. Records keep their place until more than half of them hold nothing.
    struct SValueState
    {
        quint64 PrevValue = 0;
        uint Key = 0;
        uchar UpdateState = 0;
        uchar ChangeState = 0;
        uchar Held = 0; // VALUE_HELD_* bits: which of the three are set
    };
    static bool ApplyMark(SValueState& record, U64 value);
    std::vector<SValueState> m_ValueStates;
    QHash<quint64, int> m_ValueStateIndex; // identity hash -> record
    QHash<quint64, uchar> m_DisplayFormats;
    QHash<quint64, uchar> m_Expanded;
    QHash<quint64, int> m_RefreshRates;
    QHash<quint64, QString> m_MemoryZones;
    QHash<quint64, int> m_RefreshRatesBackup;
    QHash<quint64, uchar> m_DisplayFormatsBackup;
    QHash<quint64, QString> m_MemoryZonesBackup;
};

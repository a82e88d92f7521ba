/*
 * Serves table cells to Qt views and keeps extra values per item, such as a previous value, a
 * change state or a refresh rate. They are stored under a hash of the item's text, not its row, so
 * they stay with an item when rows move; the hash itself is cached by position and dropped at
 * structure changes. setData stores silently, while SetItemRoleValue also decides whether to
 * notify. Fonts, colours and flags come from the owning window, which may be absent. Row slots
 * remember positions of value records, and look-ups check the key before using one.
 */
#include "gui/framework/tablemodel.h"

#include "gui/framework/fonts.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/palette.h"
#include "gui/framework/tooltip.h"

#include "device/device.h"
#include "foundation/textutil.h"

#include <QColor>
#include <QFont>
#include <QSize>

namespace {

// Bounds the climb through the parents when a deeper item is hashed.
constexpr int MAX_HASH_LEVELS = 100;
constexpr int MAX_FIT_ROWS_READ_AT_CHANGE = 1000; // changed rows read again at once for the longest texts
// 1,048,576 slots; hashes of rows beyond that go to the hash table.
constexpr size_t MAX_HASH_SLOTS = size_t(1) << 20;

// Which of a value record's roles hold a value.
enum : uchar
{
    // One bit per role, so a stored 0 can be told from no value at all, and one role can be
    // dropped while the others in the record stay.
    VALUE_HELD_PREV = 0x1,
    VALUE_HELD_CHANGE = 0x2,
    VALUE_HELD_UPDATE = 0x4,
    VALUE_HELD_ALL = 0x7,
};

// A missing key gives an invalid variant, not a default value: data() uses this to decide whether
// to ask the parent item.
template <class T>
QVariant _Cached(const QHash<quint64, T>& cache, quint64 key)
{
    const auto it = cache.constFind(key);
    return it == cache.constEnd() ? QVariant() : QVariant::fromValue(it.value());
}

QVariant _CachedByte(const QHash<quint64, uchar>& cache, quint64 key)
{
    const auto it = cache.constFind(key);
    return it == cache.constEnd() ? QVariant() : QVariant(int(it.value()));
}

} // namespace

// The owner may be null or another kind of object; m_Owner is then null and roles that need the
// window give empty results. Qt calls slots in the order of connection, so with direct connections
// these handlers run before those of views attached later, which then find the old hashes already
// gone.
CTableModel::CTableModel(QObject* owner)
    : QAbstractTableModel(owner)
    , m_Owner(qobject_cast<CModelViewWindow*>(owner))
{
    if (m_Owner)
        connect(m_Owner, SIGNAL(VisibilityChanged(bool)), this, SLOT(OnVisibilityChanged(bool)));
    // Identity hashes are cached by position; rows that move get their hashes again.
    connect(this, &QAbstractItemModel::rowsInserted, this, &CTableModel::OnStructureChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &CTableModel::OnStructureChanged);
    connect(this, &QAbstractItemModel::rowsMoved, this, &CTableModel::OnStructureChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &CTableModel::OnStructureChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &CTableModel::OnStructureChanged);
    // A data change updates only the longest texts; cached item hashes are left as they are.
    connect(this, &QAbstractItemModel::dataChanged, this, &CTableModel::OnDataChanged);
}

CTableModel::~CTableModel() = default;

// Both caches refer to row numbers, which no longer fit after such a change. Value records stay,
// since their keys come from the texts.
void CTableModel::OnStructureChanged()
{
    ForgetItemHashes();
    m_LongestTexts.clear();
}

// Keeps the cached longest texts right without reading whole columns. Columns nobody has asked for
// have no entry and cost nothing here.
void CTableModel::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (m_LongestTexts.isEmpty())
        return;
    // Without a valid range it is unknown which cells changed, so every column is read again on
    // demand.
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        m_LongestTexts.clear();
        return;
    }
    if (topLeft.parent().isValid())
        return; // the longest texts are the top-level rows'
    const int first = topLeft.row(), last = bottomRight.row();
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
        const auto known = m_LongestTexts.find(column);
        if (known == m_LongestTexts.end())
            continue;
        // The few rows a halt or an edit changed are read again now; a change of many rows, or one that may have
        // shortened the longest text, has the column read whole when it is next asked for.
        bool stale = last - first >= MAX_FIT_ROWS_READ_AT_CHANGE;
        for (int row = first; row <= last && !stale; ++row) {
            const QString text = index(row, column).data(Qt::DisplayRole).toString();
            // If the longest text has 12 characters and its row now has 8, another row with 10 may
            // be the longest, and only a full read can tell. A text of 15 in some other row simply
            // takes over as the longest.
            if (row == known->Row && text.size() < known->Text.size())
                stale = true;
            else if (row == known->Row || text.size() > known->Text.size())
                *known = {text, row};
        }
        if (stale)
            m_LongestTexts.erase(known);
    }
}

// Finds the top-level text with the most characters, not the widest in pixels; of equally long
// ones the first wins. The whole column is read once and the result kept until OnDataChanged or a
// structure change drops it.
QString CTableModel::LongestTopLevelText(int column) const
{
    const auto known = m_LongestTexts.constFind(column);
    if (known != m_LongestTexts.cend())
        return known->Text;
    SLongestText longest;
    const int rows = rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row) {
        const QString text = index(row, column).data(Qt::DisplayRole).toString();
        if (text.size() > longest.Text.size())
            longest = {text, row};
    }
    // An empty result is kept as well, so a column without texts is not read again at each
    // request.
    m_LongestTexts.insert(column, longest);
    return longest.Text;
}

// Clearing the slots also forgets where each row's value record was last found; the records
// themselves stay and are found again through m_ValueStateIndex.
void CTableModel::ForgetItemHashes()
{
    m_ItemHashes.clear();
    m_HashSlots.clear();
}

// Removes the rows inside one reset and then drops the values kept for them. Refresh, in contrast,
// keeps the values, and items whose text is unchanged find them again.
void CTableModel::Clear()
{
    ForgetItemHashes();
    beginResetModel();
    removeRows(0, rowCount(QModelIndex()), QModelIndex());
    endResetModel();
    ClearCache(CACHE_ALL);
}

void CTableModel::Refresh()
{
    ForgetItemHashes();
    beginResetModel();
    endResetModel();
    if (m_Owner)
        m_Owner->SetSortIndicator(-1, -1);
}

int CTableModel::RefreshItem(const QModelIndex&) { return 0; }

int CTableModel::UpdateItem(const QModelIndex&) { return 0; }

// ---- identity ----

U32 CTableModel::GetItemHash(const QModelIndex& index) const
{
    // All invalid indexes share hash 0.
    if (!index.isValid())
        return 0;
    // All cells of a row use the hash of the cell in column 0, so a value stored through one
    // column is found through the others.
    const QModelIndex item = index.column() == 0 ? index : index.sibling(index.row(), 0);
    const QPair<quint64, int> key(item.internalId(), item.row());
    // Rows are mostly asked in order: a slot per row in front of the hash table saves its look-up. A hash
    // is kept in one of the two: its row's slot when that is free, else the table.
    const size_t row = size_t(item.row());
    // Children of different parents can have the same row number, so the slot's id has to match as
    // well.
    if (row < m_HashSlots.size() && m_HashSlots[row].Valid && m_HashSlots[row].Id == key.first)
        return m_HashSlots[row].Hash;
    const auto it = m_ItemHashes.constFind(key);
    if (it != m_ItemHashes.constEnd())
        return it.value();
    U32 hash;
    QModelIndex parent = item.parent();
    if (!parent.isValid()) {
        // Top-level items with the same text get the same hash and so share their stored values.
        hash = TextUtil::HashText(item.data(ROLE_HASH_TEXT).toString());
    } else {
        // Deeper items: 23 plus, per level up to the top-level item, level x 31 x the level's text hash.
        hash = 23;
        // For an item with text hash 10 under a top-level item with text hash 5, the sum is 23 + 1
        // x 31 x 10 + 2 x 31 x 5 = 643. Parents take part so that equal names under different
        // parents get different sums as a rule. The unsigned sum may wrap round.
        QModelIndex level = item;
        for (U32 i = 1; i <= MAX_HASH_LEVELS && level.isValid(); ++i) {
            hash += i * 31u * TextUtil::HashText(level.data(ROLE_HASH_TEXT).toString());
            level = level.parent();
        }
    }
    if (!KeepHashSlot(key, hash))
        m_ItemHashes.insert(key, hash);
    return hash;
}

// Keeps a hash in its row's slot; false when the row has none or another item holds it.
bool CTableModel::KeepHashSlot(const QPair<quint64, int>& key, uint hash) const
{
    const size_t row = size_t(key.second);
    // The row was converted to an unsigned size above, so the negative case is tested on the
    // original number.
    if (key.second < 0 || row >= MAX_HASH_SLOTS)
        return false;
    if (row >= m_HashSlots.size()) {
        // Grown by doubling up to the top-level rows: a row at a time costs more than the look-ups saved, and room
        // for every row of a long list at its first paint holds the GUI thread while only the rows in view are asked.
        const size_t rows = size_t(qMax(0, rowCount(QModelIndex())));
        // For 5000 rows and no slots yet, row 0 makes 1024; later growth gives 2048, 4096 and then
        // 5000. A list of 10 rows gets 10 slots at once. A first request for row 3000 makes 3001,
        // since row + 1 always has to fit.
        const size_t grown = qMax(row + 1, qMin(rows, qMax<size_t>(1024, 2 * m_HashSlots.size())));
        m_HashSlots.resize(qMin(MAX_HASH_SLOTS, grown));
    }
    SHashSlot& slot = m_HashSlots[row];
    // The first item to take a slot keeps it until it is freed; GetItemHash puts the hash of any
    // other item in the table.
    if (slot.Valid)
        return false;
    slot.Id = key.first;
    slot.Hash = hash;
    slot.Valid = true;
    return true;
}

// The value record of an item's key, or -1. The row's slot remembers where it was found last: rows of a
// pass are asked one after the other, and a record checked by its key needs no hash look-up.
int CTableModel::FindValueState(const QModelIndex& index, quint64 key) const
{
    const size_t row = size_t(index.row());
    SHashSlot* slot = row < m_HashSlots.size() ? &m_HashSlots[row] : nullptr;
    // The remembered position may be out of date after DropValueStates has moved records, so both
    // its range and the record's key are checked before it is used.
    if (slot && slot->ValueState >= 0 && size_t(slot->ValueState) < m_ValueStates.size() &&
        m_ValueStates[size_t(slot->ValueState)].Key == key)
        return slot->ValueState;
    const auto it = m_ValueStateIndex.constFind(key);
    if (it == m_ValueStateIndex.constEnd())
        return -1;
    if (slot)
        slot->ValueState = it.value();
    return it.value();
}

// The value record of an item's key, made empty when there is none.
int CTableModel::MakeValueState(const QModelIndex& index, quint64 key)
{
    int state = FindValueState(index, key);
    if (state >= 0)
        return state;
    // The new record goes to the end, so its position is the size before the push. The push may
    // move all records in memory, so references taken earlier must not be used after this call.
    state = int(m_ValueStates.size());
    SValueState record;
    // The keys are 32-bit item hashes, so nothing is lost by storing them in a uint.
    record.Key = uint(key);
    m_ValueStates.push_back(record);
    m_ValueStateIndex.insert(key, state);
    const size_t row = size_t(index.row());
    if (row < m_HashSlots.size())
        m_HashSlots[row].ValueState = state;
    return state;
}

// Drops the given roles from every value record. When more than half of the records then hold nothing,
// the empty ones go, so that keys of items long gone do not pile up.
void CTableModel::DropValueStates(uchar which)
{
    size_t empty = 0;
    for (SValueState& record : m_ValueStates) {
        record.Held &= uchar(~which);
        empty += record.Held == 0 ? 1 : 0;
    }
    // With 10 records, 5 empty ones are left in place and 6 start the clean-up.
    if (empty * 2 <= m_ValueStates.size())
        return;
    m_ValueStateIndex.clear();
    size_t kept = 0;
    // Records are moved forward within the same array. kept never passes the record being read, so
    // none is overwritten before it has been looked at. Positions change here, which is why the
    // index is rebuilt; the row slots are not updated and rely on the key check in FindValueState.
    for (const SValueState& record : m_ValueStates) {
        if (record.Held == 0)
            continue;
        m_ValueStateIndex.insert(record.Key, int(kept));
        m_ValueStates[kept++] = record;
    }
    m_ValueStates.resize(kept);
}

// Only clears the bits: a record left empty stays in place, so positions held elsewhere remain
// right until a later DropValueStates removes it.
void CTableModel::DropValueState(quint64 key, uchar which)
{
    const auto it = m_ValueStateIndex.constFind(key);
    if (it != m_ValueStateIndex.constEnd())
        m_ValueStates[size_t(it.value())].Held &= uchar(~which);
}

// The hash of an item of this model is taken at once: through data() it cost a call chain and a variant per
// role asked.
quint64 CTableModel::CacheKey(const QModelIndex& index) const
{
    // An index of another model, such as a proxy, is asked through the role instead, since its row
    // and id mean nothing to the caches here.
    return index.model() == this ? quint64(GetItemHash(index)) : quint64(index.data(ROLE_ITEM_HASH).toUInt());
}

// ---- Qt model interface ----

QModelIndex CTableModel::parent(const QModelIndex&) const { return QModelIndex(); }

QModelIndex CTableModel::sibling(int row, int column, const QModelIndex& index) const
{
    if (row == index.row() && column == index.column())
        return index;
    return this->index(row, column, parent(index));
}

// Only the root has children here, which makes this a flat table.
bool CTableModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount(parent) > 0 && columnCount(parent) > 0;
}

QVariant CTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::EditRole: return GetEditText(index);
    case Qt::ToolTipRole: return GetToolTipText(index);
    case Qt::FontRole: return m_Owner ? QVariant(m_Owner->GetColumnFont(index.column())) : QVariant();
    // A cell is aligned like its column header, so both follow the same rule in headerData.
    case Qt::TextAlignmentRole: return headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
    case Qt::BackgroundRole: return m_Owner ? QVariant(m_Owner->GetItemBackground(index)) : QVariant();
    case Qt::ForegroundRole: return m_Owner ? QVariant(m_Owner->GetItemForeground(index)) : QVariant();
    case Qt::SizeHintRole: return m_Owner ? QVariant(m_Owner->GetItemSizeHint(index)) : QVariant();
    case ROLE_PREV_VALUE:
    case ROLE_CHANGE_STATE:
    case ROLE_UPDATE_STATE: {
        // The three states live in one record, so one look-up serves them all. A role whose bit is
        // not set gives an invalid variant, which differs from a stored 0.
        const int state = FindValueState(index, CacheKey(index));
        if (state < 0)
            return QVariant();
        const SValueState& record = m_ValueStates[size_t(state)];
        if (role == ROLE_PREV_VALUE)
            return record.Held & VALUE_HELD_PREV ? QVariant::fromValue(record.PrevValue) : QVariant();
        if (role == ROLE_CHANGE_STATE)
            return record.Held & VALUE_HELD_CHANGE ? QVariant(int(record.ChangeState)) : QVariant();
        return record.Held & VALUE_HELD_UPDATE ? QVariant(int(record.UpdateState)) : QVariant();
    }
    case ROLE_DISPLAY_FORMAT: return _CachedByte(m_DisplayFormats, CacheKey(index));
    case ROLE_EXPANDED: return _CachedByte(m_Expanded, CacheKey(index));
    case ROLE_ITEM_HASH: return GetItemHash(index);
    case ROLE_REFRESH_RATE:
    case ROLE_MEMORY_ZONE: {
        const QVariant own = role == ROLE_REFRESH_RATE ? _Cached(m_RefreshRates, CacheKey(index))
                                                       : _Cached(m_MemoryZones, CacheKey(index));
        // An item without its own refresh rate or memory zone takes that of its parent, and so on
        // up to the top level. The display format is not passed down this way.
        if (own.isValid())
            return own;
        const QModelIndex parent = index.parent();
        return parent.isValid() ? parent.data(role) : QVariant();
    }
    // This text is what GetItemHash works from, so by default an item's identity is what it
    // displays. A model that answers this role differently changes which stored values its items
    // find.
    case ROLE_HASH_TEXT: return index.data(Qt::DisplayRole).toString();
    // Reads back the extra bit that flags() adds for an inactive window.
    case ROLE_INACTIVE: return (int(flags(index)) & ITEM_INACTIVE) ? 1 : 0;
    default: return QVariant();
    }
}

// Stores a role value under the item's hash, so it counts for the whole row whichever column is
// given. The result is false even when the value was stored, so callers cannot take it as a sign
// of failure.
bool CTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    const quint64 key = CacheKey(index);
    switch (role) {
    case ROLE_PREV_VALUE: {
        // The reference is taken only after MakeValueState returns, because making a record may
        // move the others.
        SValueState& record = m_ValueStates[size_t(MakeValueState(index, key))];
        record.PrevValue = value.toULongLong();
        record.Held |= VALUE_HELD_PREV;
        break;
    }
    case ROLE_CHANGE_STATE: {
        SValueState& record = m_ValueStates[size_t(MakeValueState(index, key))];
        // Change and update states are kept in one byte, as are display formats and expanded
        // marks; a larger number loses its upper bits, so 256 would be stored as 0.
        record.ChangeState = uchar(value.toUInt());
        record.Held |= VALUE_HELD_CHANGE;
        break;
    }
    case ROLE_UPDATE_STATE: {
        SValueState& record = m_ValueStates[size_t(MakeValueState(index, key))];
        record.UpdateState = uchar(value.toUInt());
        record.Held |= VALUE_HELD_UPDATE;
        break;
    }
    case ROLE_DISPLAY_FORMAT: m_DisplayFormats.insert(key, uchar(value.toUInt())); break;
    case ROLE_EXPANDED: m_Expanded.insert(key, uchar(value.toUInt())); break;
    case ROLE_REFRESH_RATE: m_RefreshRates.insert(key, value.toInt()); break;
    case ROLE_MEMORY_ZONE: m_MemoryZones.insert(key, value.toString()); break;
    default: return QAbstractTableModel::setData(index, value, role);
    }
    // Stored without a notification: callers notify through NotifyDataChanged.
    return false;
}

const std::vector<int>* CTableModel::GetSortPlaces(int) const { return nullptr; }

// Cases that cannot answer, for want of an owner or because the section is out of range, leave the
// switch and get Qt's default answer.
QVariant CTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    switch (role) {
    case Qt::SizeHintRole:
        if (orientation == Qt::Horizontal && m_Owner)
            return m_Owner->GetSectionSizeHint(section);
        break;
    case Qt::InitialSortOrderRole: return int(Qt::AscendingOrder);
    case Qt::TextAlignmentRole:
        if (m_Owner && (m_Owner->GetColumnFlags(section) & COLUMN_FLAG_DEC))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case ROLE_COLUMN_FLAGS:
        if (m_Owner)
            return int(m_Owner->GetColumnFlags(section));
        break;
    case ROLE_DISPLAY_FORMAT:
        if (m_Owner)
            return int(m_Owner->GetColumnDisplayFormat(section));
        break;
    // The column is checked first because LongestTopLevelText caches whatever number it is given.
    case ROLE_LONGEST_TEXT:
        if (orientation == Qt::Horizontal && section >= 0 && section < columnCount(QModelIndex()))
            return LongestTopLevelText(section);
        break;
    default: break;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool CTableModel::canFetchMore(const QModelIndex&) const { return true; }

// The root carries no flags (Qt's model contract); items of an inactive window are marked, never disabled.
Qt::ItemFlags CTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without a window there is nothing to decide editing or activity by, so items are merely
    // enabled.
    if (!m_Owner)
        return Qt::ItemIsEnabled;
    // A window that is not active still counts as active if it has the background update flag and
    // the device reports access. The device is asked only in that case.
    const bool active = m_Owner->IsActive() || ((m_Owner->GetFlags() & WINDOW_FLAG_BACKGROUND_UPDATE) &&
                                                CDevice::Instance()->IsBMAAvailable());
    // The view asks every row of a long list at each layout: the window's editing is looked at only when active.
    const bool editable =
        active && (m_Owner->IsColumnOptionSet(index.column()) ||
                   (index.row() == rowCount(QModelIndex()) - 1 && !index.parent().isValid() && m_Owner->HasEditRow()));
    int result = Qt::ItemIsEnabled;
    if (editable)
        result |= Qt::ItemIsEditable;
    // An additional bit beside Qt's own flags; data() turns it into ROLE_INACTIVE.
    if (!active)
        result |= ITEM_INACTIVE;
    return Qt::ItemFlags(result);
}

// ---- caches ----

void CTableModel::ClearCache(int selector)
{
    // Selectors for a single state drop only that role from the shared records. An unknown
    // selector changes nothing.
    switch (selector) {
    case CACHE_ALL:
        m_RefreshRates.clear();
        m_MemoryZones.clear();
        // The records and their index go together: an index entry without its record would lead
        // outside the array.
        m_ValueStates.clear();
        m_ValueStateIndex.clear();
        m_DisplayFormats.clear();
        m_Expanded.clear();
        ForgetItemHashes();
        break;
    case CACHE_PREV_VALUE: DropValueStates(VALUE_HELD_PREV); break;
    case CACHE_CHANGE_STATE: DropValueStates(VALUE_HELD_CHANGE); break;
    case CACHE_ITEM_HASH: ForgetItemHashes(); break;
    case CACHE_DISPLAY_FORMAT: m_DisplayFormats.clear(); break;
    case CACHE_UPDATE_STATE: DropValueStates(VALUE_HELD_UPDATE); break;
    case CACHE_REFRESH_RATE: m_RefreshRates.clear(); break;
    case CACHE_MEMORY_ZONE: m_MemoryZones.clear(); break;
    case CACHE_EXPANDED: m_Expanded.clear(); break;
    default: break;
    }
}

void CTableModel::ClearItemRoleCache(const QModelIndex& index, int role, bool recurse)
{
    if (!index.isValid())
        return;
    // Taken before anything is removed, since working out the key puts the item's hash back in the
    // cache.
    const quint64 key = CacheKey(index);
    const bool all = role == -1;
    if (all)
        DropValueState(key, VALUE_HELD_ALL);
    else if (role == ROLE_PREV_VALUE)
        DropValueState(key, VALUE_HELD_PREV);
    else if (role == ROLE_CHANGE_STATE)
        DropValueState(key, VALUE_HELD_CHANGE);
    else if (role == ROLE_UPDATE_STATE)
        DropValueState(key, VALUE_HELD_UPDATE);
    if (all || role == ROLE_DISPLAY_FORMAT)
        m_DisplayFormats.remove(key);
    if (all || role == ROLE_REFRESH_RATE)
        m_RefreshRates.remove(key);
    if (all || role == ROLE_MEMORY_ZONE)
        m_MemoryZones.remove(key);
    if (all || role == ROLE_EXPANDED)
        m_Expanded.remove(key);
    if (all || role == ROLE_ITEM_HASH) {
        // Hashes are cached under the cell in column 0, whichever column was passed in.
        const QModelIndex item = index.sibling(index.row(), 0);
        m_ItemHashes.remove(QPair<quint64, int>(item.internalId(), item.row()));
        const size_t row = size_t(item.row());
        // The slot may belong to another item with the same row number, so its id is compared
        // first. Marking it not valid frees it for the next hash.
        if (row < m_HashSlots.size() && m_HashSlots[row].Id == item.internalId())
            m_HashSlots[row].Valid = false;
    }
    if (recurse && index.data(ROLE_EXPANDED).toBool()) {
        const int rows = rowCount(index);
        for (int i = 0; i < rows; ++i)
            ClearItemRoleCache(this->index(i, index.column(), index), role, recurse);
    }
}

// Drops all cached values of an item and, with recurse, of its expanded descendants. With self
// false the item keeps its own values and only those below it are dropped.
void CTableModel::ClearItemCaches(const QModelIndex& index, bool recurse, bool self)
{
    if (!index.isValid())
        return;
    // Read before the item's own values go, because the expanded mark is among them and decides
    // whether the children are visited.
    const bool expanded = index.data(ROLE_EXPANDED).toBool();
    if (self)
        ClearItemRoleCache(index, -1, false);
    if (recurse && expanded) {
        const int rows = rowCount(index);
        for (int i = 0; i < rows; ++i)
            ClearItemCaches(this->index(i, index.column(), index), recurse, true);
    }
}

// Stores a value for an item and, with recurse, for the items below it as far as they are
// expanded. A missing value reads as 0, so setting 0 where nothing is held usually stores nothing;
// only ROLE_EXPANDED is stored without a comparison.
void CTableModel::SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool recurse, bool self)
{
    if (!index.isValid())
        return;
    if (self) {
        // The expanded mark is stored without telling the views.
        if (role == ROLE_EXPANDED) {
            setData(index, value, role);
        } else if (role == ROLE_UPDATE_STATE && !IsUpdateStateShown()) {
            // While update states are not shown, a run of 0, 1, 2, 0 notifies once, at the return
            // to 0, instead of at each step.
            if (index.data(role).toUInt() != value) {
                setData(index, value, role);
                if (value == 0)
                    NotifyDataChanged(index, index);
            }
        } else if (index.data(role).toUInt() != value) {
            setData(index, value, role);
            // Sent after the value is stored, so a view that reads the cell in response gets the
            // new one.
            NotifyDataChanged(index, index);
        } else if (role == ROLE_UPDATE_STATE && value == 1) {
            // Asking for an update again while one is already marked still notifies, although
            // nothing new is stored.
            NotifyDataChanged(index, index);
        }
    }
    // For ROLE_EXPANDED the mark has just been written: setting it to 1 goes on to the children,
    // while setting it to 0 stops here and leaves their marks alone.
    if (recurse && index.data(ROLE_EXPANDED).toBool()) {
        const int rows = rowCount(index);
        for (int i = 0; i < rows; ++i)
            SetItemRoleValue(this->index(i, index.column(), index), role, value, recurse, true);
    }
}

// Takes a new value only for items whose update state is 1. True means that the item was in that
// state, not that its mark changed.
bool CTableModel::MarkUpdatedValue(const QModelIndex& index, U64 value)
{
    if (!index.isValid())
        return false;
    const quint64 key = CacheKey(index);
    const int found = FindValueState(index, key);
    if (found < 0 || !(m_ValueStates[size_t(found)].Held & VALUE_HELD_UPDATE) ||
        m_ValueStates[size_t(found)].UpdateState != 1)
        return false;
    ApplyMark(m_ValueStates[size_t(found)], value);
    return true;
}

// Compares a value with the one held and sets the change state; false means that nothing had to
// change. A first value of 5 gives state 4, another 5 returns false, and a 9 gives state 1 with 9
// as the new previous value. AgeChangeStates raises a 1 to 4 in three steps, the state that a
// first value starts with.
bool CTableModel::ApplyMark(SValueState& record, U64 value)
{
    if (!(record.Held & VALUE_HELD_PREV)) {
        record.ChangeState = 4;
        record.PrevValue = value;
        record.Held |= VALUE_HELD_CHANGE | VALUE_HELD_PREV;
    } else if (!(record.Held & VALUE_HELD_CHANGE) || record.ChangeState == 0) {
        // A known value without a change mark gets state 4 again; the previous value is not
        // replaced here.
        record.ChangeState = 4;
        record.Held |= VALUE_HELD_CHANGE;
    } else if (record.PrevValue != value) {
        record.ChangeState = 1;
        record.PrevValue = value;
    } else {
        return false;
    }
    return true;
}

bool CTableModel::IsMarkDue(const QModelIndex& index, U64 value) const
{
    if (!index.isValid())
        return false;
    // Tells whether ApplyMark would change anything, without storing it. The update state is not
    // looked at, unlike in MarkUpdatedValue. An item without a record is due, since its first
    // value always sets a mark.
    const int found = FindValueState(index, CacheKey(index));
    if (found < 0)
        return true;
    // A copy, so that the trial does not alter the stored record.
    SValueState record = m_ValueStates[size_t(found)];
    return ApplyMark(record, value);
}

// Two invalid indexes stand for the whole top-level table, and an empty table sends nothing. If
// just one of them is invalid, nothing is sent either.
void CTableModel::NotifyDataChanged(const QModelIndex& first, const QModelIndex& last)
{
    QModelIndex from = first;
    QModelIndex to = last;
    if (!from.isValid() && !to.isValid()) {
        const int rows = rowCount(QModelIndex());
        const int columns = columnCount(QModelIndex());
        if (rows <= 0 || columns <= 0)
            return;
        from = index(0, 0);
        to = index(rows - 1, columns - 1);
    }
    if (m_Owner && from == to) {
        // One cell stands for its whole row as the view shows it.
        NotifyRowsChanged(from, to);
        return;
    }
    if (from.isValid() && to.isValid())
        emit dataChanged(from, to);
}

// Widens a change to whole rows as the window lays them out: the indexes are mapped to the view,
// the cells of those rows are fetched, and the first and last are mapped back to this model.
// Without an owner the range is sent as given.
void CTableModel::NotifyRowsChanged(const QModelIndex& first, const QModelIndex& last)
{
    if (!m_Owner) {
        if (first.isValid() && last.isValid())
            emit dataChanged(first, last);
        return;
    }
    const QModelIndexList firstRow = m_Owner->GetRowTexts(m_Owner->MapFromSource(first));
    const QModelIndexList lastRow = first == last ? firstRow : m_Owner->GetRowTexts(m_Owner->MapFromSource(last));
    // Rows for which the window returns no cells need no repaint, so nothing is sent.
    if (firstRow.isEmpty() || lastRow.isEmpty())
        return;
    const QModelIndex from = m_Owner->MapToSource(firstRow.first());
    const QModelIndex to = m_Owner->MapToSource(lastRow.last());
    if (from.isValid() && to.isValid())
        emit dataChanged(from, to);
}

// Saves the refresh rates, display formats and memory zones only; value records and expanded marks
// are not included. Qt's hashes share their data until one side is changed, so the copies cost
// little at first.
void CTableModel::BackupRoleCaches()
{
    m_RefreshRatesBackup = m_RefreshRates;
    m_DisplayFormatsBackup = m_DisplayFormats;
    m_MemoryZonesBackup = m_MemoryZones;
}

// Puts the last backup back and keeps it, so it can be restored more than once. Without an earlier
// backup the three caches become empty. Views are not notified.
void CTableModel::RestoreRoleCaches()
{
    m_RefreshRates = m_RefreshRatesBackup;
    m_DisplayFormats = m_DisplayFormatsBackup;
    m_MemoryZones = m_MemoryZonesBackup;
}

// Opens a reset that the caller has to close with endResetModel. Hashes taken in between are
// dropped again by the modelReset connection.
void CTableModel::BeginReset()
{
    ForgetItemHashes();
    beginResetModel();
}

// The window's current index belongs to the view's side, so it is mapped before it can be used
// with this model. Invalid when there is no owner or no current item.
QModelIndex CTableModel::GetCurrentSourceIndex() const
{
    if (!m_Owner)
        return QModelIndex();
    const QModelIndex current = m_Owner->GetCurrentIndex(0);
    return current.isValid() ? m_Owner->MapToSource(current) : QModelIndex();
}

bool CTableModel::IsLastTopLevelRow(const QModelIndex& index) const
{
    return index.isValid() && !index.parent().isValid() && index.row() == rowCount(QModelIndex()) - 1;
}

// Fills the caller's structure and returns the same object, so the call can be used directly as an
// argument.
ICON_STYLE& CTableModel::GetIconStyle(ICON_STYLE& out, const QModelIndex& index) const
{
    out.Flags = 0xFF00;
    out.sFontFamily = "Times New Roman";
    out.sIconName = "Item Icon";
    out.sFontName = "Item Icon Font";
    out.PixelSize = GUI_GetFontLineHeight(FONT_ITEM_NAME);
    // The digit's advance from the font's table: shaping it as a text for every cell asked costs more.
    const QFontMetrics* metrics = GUI_GetFontMetrics(FONT_ITEM_NAME);
    out.CharWidth = metrics ? metrics->horizontalAdvance(QLatin1Char('0')) : 0;
    // Selection is recognised by the background colour the cell reports; on a selected cell the
    // icon takes the selection's text colour so that it stays readable.
    const QColor background = index.data(Qt::BackgroundRole).value<QColor>();
    out.Color = background == GUI_GetSelectionColor(true) ? GUI_GetSelectionTextColor(true).rgba()
                                                          : GUI_GetTextColor(true).rgba();
    out.StyleFlags = 0;
    return out;
}

QString CTableModel::GetEditText(const QModelIndex& index) const
{
    QString text = index.data(Qt::DisplayRole).toString();
    // Meant for texts with a character in parentheses, such as 65 ('A'). Parentheses left over
    // after the removal are taken out too, and the rest is trimmed.
    if (text.contains(QStringLiteral("('"))) {
        text = TextUtil::RemoveEnclosed(text, QStringLiteral("()"));
        text.remove(QLatin1Char('('));
        text.remove(QLatin1Char(')'));
        text = text.trimmed();
    }
    // Two or more quotes of one kind, as in "abc", mean a quoted text, and editing starts empty. A
    // single apostrophe, as in don't, leaves the text as it is.
    if (text.count(QLatin1Char('\'')) > 1 || text.count(QLatin1Char('"')) > 1)
        return QString();
    return text;
}

QString CTableModel::GetToolTipText(const QModelIndex& index) const
{
    QString title;
    const QVariant titleRole = index.data(ROLE_TIP_TITLE_COLUMN);
    // -1 matches no column, so without a title column every column may appear in the list.
    const int titleColumn = titleRole.isValid() ? titleRole.toInt() : -1;
    if (titleColumn >= 0)
        title = index.sibling(index.row(), titleColumn).data(Qt::DisplayRole).toString();
    QStringList labels;
    QStringList values;
    const int columns = columnCount(index.parent());
    for (int column = 0; column < columns; ++column) {
        if (column == titleColumn)
            continue;
        const QModelIndex cell = index.sibling(index.row(), column);
        if (cell.data(ROLE_TIP_SKIP).toInt() > 0)
            continue;
        const QString value = cell.data(Qt::DisplayRole).toString().trimmed();
        // Empty cells are left out. Label and value are added together below, so both lists keep
        // the same length and order.
        if (value.isEmpty())
            continue;
        labels.append(headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().trimmed());
        values.append(value);
    }
    // The tip object is shared, so title and items are both set anew before its text is read; a
    // row without a title clears the one left by an earlier tip.
    CToolTip* tip = CToolTip::Instance();
    tip->Text = title;
    tip->SetItems(labels, values);
    return tip->GetText();
}

void CTableModel::ForgetRequestedUpdates()
{
    // Drops only update states of 2; items in state 1 keep theirs, so MarkUpdatedValue still
    // accepts values for them.
    for (SValueState& record : m_ValueStates)
        if ((record.Held & VALUE_HELD_UPDATE) && record.UpdateState == 2)
            record.Held &= uchar(~VALUE_HELD_UPDATE);
}

int CTableModel::CountUpdateStates(int value) const
{
    int n = 0;
    // The bit is tested first because dropping a state leaves its old number in the record.
    for (const SValueState& record : m_ValueStates)
        n += (record.Held & VALUE_HELD_UPDATE) && record.UpdateState == value ? 1 : 0;
    return n;
}

// A mark older than 255 steps stays at 255 rather than coming back as 0.
void CTableModel::AgeChangeStates()
{
    for (SValueState& record : m_ValueStates)
        if ((record.Held & VALUE_HELD_CHANGE) && record.ChangeState < 255)
            ++record.ChangeState;
}

// Carries out a refresh that was put off, once the window becomes visible. The flag is cleared
// before the reset, so a repeated signal during it does not start a second one.
void CTableModel::OnVisibilityChanged(bool visible)
{
    if (!visible || !m_DeferredRefresh)
        return;
    m_DeferredRefresh = false;
    ForgetItemHashes();
    beginResetModel();
    endResetModel();
    if (m_Owner)
        m_Owner->SetSortIndicator(-1, -1);
}

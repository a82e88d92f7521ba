/*
 * Filters and sorts the rows of a table model for a tree view. A filter change goes through
 * Refilter, which prepares the column filters once and lets filterAcceptsRow test the top-level
 * rows against them. A sort goes through lessThan, which picks a comparison by the model's object
 * name and the column's flags. The comparisons share m_SortTexts, a cache of texts and numbers
 * indexed by source row for one column and one parent. It has to be dropped when the source
 * changes, because a row number may then mean another row.
 */
#include "gui/framework/sortfilter.h"

#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"

#include <QTreeView>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// An absolute tolerance, not a relative one. Neighbouring doubles from 8 upwards lie further apart
// than this, so there only identical values count as equal.
constexpr double EQUAL_EPSILON = 1.0000000036274937e-15;
// Turns a strict bound of a floating-point filter into an inclusive one: ">2" is kept as a minimum
// of about 2.00000012.
constexpr double FLOAT_STEP = 1.1920928955078125e-7; // 2^-23
constexpr int UNIT_KIND_SCALE_ONLY = 1;

bool _IsDouble(const QVariant& v)
{
    const int type = v.typeId();
    return type == QMetaType::Double || type == QMetaType::Float;
}

// The row of a symbols model's item within its parent symbol, when the item (its internal pointer is its
// CSymbol) is a member: not a top-level symbol and with a parent other than itself.
bool _MemberRow(const QModelIndex& index, int* row)
{
    // The cast is unchecked, so the index must come from a model whose internal pointers are
    // CSymbol or null. SymbolsLess is the one caller.
    const auto* symbol = static_cast<const CSymbol*>(index.internalPointer());
    if (!symbol || symbol->IsRoot())
        return false;
    const CSymbol* parent = symbol->GetParent();
    if (!parent || parent == symbol)
        return false;
    *row = symbol->GetChildIndex();
    return true;
}

} // namespace

// The model becomes the QObject parent and so deletes the proxy along with itself. The constructor
// takes only the name that selects the sort rules from it; setSourceModel has to be called
// separately.
CSortFilter::CSortFilter(QTreeView* view, CTableModel* model)
    : QSortFilterProxyModel(model)
    , m_View(view)
    , m_Model(model)
{
    if (!model)
        return;
    m_Rules = RulesOf(model->objectName());
    // The model may get its name after the proxy is built. New rules count from the next
    // comparison on; nothing is sorted again here.
    connect(model, &QObject::objectNameChanged, this, [this](const QString& name) { m_Rules = RulesOf(name); });
}

CSortFilter::SORT_RULES CSortFilter::RulesOf(const QString& name)
{
    static const struct
    {
        const char* Name;
        SORT_RULES Rules;
    } names[] = {
        {"SymbolsDataModel", SORT_SYMBOLS},       {"FunctionsDataModel", SORT_FUNCTIONS},
        {"SrcFilesDataModel", SORT_SOURCE_FILES}, {"CodeProfileDataModel", SORT_CODE_PROFILE},
        {"CallGraphDataModel", SORT_CALL_GRAPH},  {"CallStackDataModel", SORT_CALL_STACK},
    };
    for (const auto& n : names)
        if (name == QLatin1String(n.Name))
            return n.Rules;
    // A name that matches no entry exactly gets the general order by column flags, the one order
    // RankTopLevelNumbers can compute in advance.
    return SORT_BY_COLUMN_FLAGS;
}

int CSortFilter::GetSourceColumnFlags(int column) const
{
    // A header without this role gives 0. Comparisons then go by text, and filterAcceptsRow does
    // not test the column.
    return m_Model ? m_Model->headerData(column, Qt::Horizontal, ROLE_COLUMN_FLAGS).toInt() : COLUMN_FLAG_TEXT;
}

int CSortFilter::GetSourceRadix(int column) const
{
    return m_Model ? m_Model->headerData(column, Qt::Horizontal, ROLE_DISPLAY_FORMAT).toInt() : 0;
}

CItemDelegate* CSortFilter::GetDelegate() const
{
    // Null without a view or when the view's delegate is of another class; the callers then do
    // without match highlighting.
    return m_View ? qobject_cast<CItemDelegate*>(m_View->itemDelegate()) : nullptr;
}

// ---- filters ----

namespace {

enum
{
    MATCH_CONTAINS,
    MATCH_ENDS,
    MATCH_STARTS,
};

// What a text pattern matches: its text without the stars that mean something, and how.
int _PatternMode(const QString& pattern, QString* core)
{
    // "*bar*" and plain "bar" match anywhere, "*bar" at the end and "bar*" at the start. A lone
    // "*" counts as a leading star only, because starEnd needs two characters; its core is empty,
    // and every text ends with that.
    const bool starStart = pattern.startsWith(QLatin1Char('*'));
    const bool starEnd = pattern.size() > 1 && pattern.endsWith(QLatin1Char('*'));
    if (starStart && starEnd) {
        *core = pattern.mid(1, pattern.size() - 2);
        return MATCH_CONTAINS;
    }
    if (starStart) {
        *core = pattern.mid(1);
        return MATCH_ENDS;
    }
    if (starEnd) {
        *core = pattern.left(pattern.size() - 1);
        return MATCH_STARTS;
    }
    *core = pattern;
    return MATCH_CONTAINS;
}

// Where the pattern's text is in the text, -1 when it does not match.
int _MatchAt(int mode, const QString& core, const QString& text)
{
    switch (mode) {
    // The position is counted back from the end: "*bar" on "foobar" gives 6 - 3 = 3.
    case MATCH_ENDS: return text.endsWith(core, Qt::CaseInsensitive) ? int(text.size() - core.size()) : -1;
    case MATCH_STARTS: return text.startsWith(core, Qt::CaseInsensitive) ? 0 : -1;
    default: return int(text.indexOf(core, 0, Qt::CaseInsensitive));
    }
}

} // namespace

// Both position and length may be null. The length is that of the pattern without its stars and is
// set even when nothing matches; the position is then -1.
bool CSortFilter::MatchPattern(const QString& pattern, const QString& text, int* position, int* length)
{
    QString core;
    const int pos = _MatchAt(_PatternMode(pattern, &core), core, text);
    if (position)
        *position = pos;
    if (length)
        *length = int(core.size());
    return pos >= 0;
}

// Turns the text of a number filter into an inclusive range. After a false return min or max may
// already be overwritten, since "<=" sets min before its number is read, so callers must check the
// result before using either.
bool CSortFilter::ParseRange(const QString& text, int columnFlags, int radix, double* min, double* max)
{
    const bool isFloat = (columnFlags & COLUMN_FLAG_FLOAT) != 0;
    auto read = [&](const QString& t, double* value) {
        bool ok = false;
        if (isFloat)
            *value = TextUtil::ParseDouble(t, UNIT_KIND_SCALE_ONLY, &ok);
        else
            *value = double(TextUtil::ParseInt(t, radix, &ok));
        return ok;
    };
    auto readInt = [&](const QString& t, I64* value) {
        bool ok = false;
        *value = TextUtil::ParseInt(t, radix, &ok);
        return ok;
    };
    const double lowest = isFloat ? -DBL_MAX : double(INT64_MIN);
    const double highest = isFloat ? DBL_MAX : double(INT64_MAX);
    // The first operator in this list that occurs in the text wins, so the order matters: with "<"
    // ahead of "<=", the text "<=5" would leave "=5" as the number. "10-20" is split at the dash
    // into 10 and 20.
    static const char* const operators[] = {"-", "<=", ">=", ">", "<"};
    for (const char* op : operators) {
        const int at = int(text.indexOf(QLatin1String(op)));
        if (at < 0)
            continue;
        const QString value = text.mid(at + int(strlen(op))).trimmed();
        const QString opText = QLatin1String(op);
        if (opText == QLatin1String("-"))
            return read(text.left(at).trimmed(), min) && read(value, max);
        if (opText == QLatin1String("<=")) {
            *min = lowest;
            return read(value, max);
        }
        if (opText == QLatin1String(">=")) {
            *max = highest;
            return read(value, min);
        }
        if (isFloat) {
            double v = 0;
            if (!read(value, &v))
                return false;
            *min = opText == QLatin1String(">") ? v + FLOAT_STEP : lowest;
            *max = opText == QLatin1String(">") ? highest : v - FLOAT_STEP;
            return true;
        }
        // Whole numbers step by one to make the bound inclusive: ">5" gives a minimum of 6, "<5" a
        // maximum of 4. The step is done in I64 before the conversion to double, and the tests
        // against the 64-bit limits keep it from overflowing.
        I64 v = 0;
        if (!readInt(value, &v))
            return false;
        if (opText == QLatin1String(">")) {
            *min = double(v < INT64_MAX ? v + 1 : v);
            *max = highest;
        } else {
            *min = lowest;
            *max = double(v > INT64_MIN ? v - 1 : v);
        }
        return true;
    }
    // A plain value: exactly that value, or from 0 up to it in a floating-point column.
    double v = 0;
    if (!read(text.trimmed(), &v))
        return false;
    *min = isFloat ? 0 : v;
    *max = v;
    return true;
}

void CSortFilter::SetColumnFilter(int column, QString text)
{
    // Empty text and "*" both mean no filter. Such a column has no entry in m_Filters, so
    // filterAcceptsRow can accept at once when the map is empty.
    if (text.isEmpty())
        text = QStringLiteral("*");
    const auto it = m_Filters.constFind(column);
    if (it != m_Filters.constEnd() && it->Text == text)
        return;
    if (text == QLatin1String("*")) {
        m_Filters.remove(column);
    } else {
        COLUMN_FILTER filter;
        filter.Active = true;
        filter.Text = text;
        // The range is parsed once, with the radix and flags the column has at this moment.
        // Setting the same text again returns above without parsing it anew.
        filter.Radix = GetSourceRadix(column);
        filter.ColumnFlags = GetSourceColumnFlags(column);
        if (filter.ColumnFlags & (COLUMN_FLAG_FLOAT | COLUMN_FLAG_NUMBER))
            filter.IsRange = ParseRange(text, filter.ColumnFlags, filter.Radix, &filter.Min, &filter.Max) ? 1 : 0;
        m_Filters.insert(column, filter);
    }
    Refilter();
}

QString CSortFilter::GetColumnFilterText(int column) const
{
    const auto it = m_Filters.constFind(column);
    return it == m_Filters.constEnd() || it->Text.isEmpty() ? QStringLiteral("*") : it->Text;
}

COLUMN_FILTER CSortFilter::GetColumnFilter(int column) const
{
    const auto it = m_Filters.constFind(column);
    if (it != m_Filters.constEnd())
        return it.value();
    // Made up for a column without a filter and not stored: it carries the column's current flags
    // and radix and the text "*".
    COLUMN_FILTER filter;
    filter.ColumnFlags = GetSourceColumnFlags(column);
    filter.Radix = GetSourceRadix(column);
    filter.IsRange = (filter.ColumnFlags & COLUMN_FLAG_NUMBER) ? 1 : 0;
    filter.Text = QStringLiteral("*");
    return filter;
}

bool CSortFilter::GetColumnFilterRange(int column, double& min, double& max) const
{
    const auto it = m_Filters.constFind(column);
    if (it == m_Filters.constEnd() || !it->Active || it->IsRange != 1)
        return false;
    min = it->Min;
    max = it->Max;
    return true;
}

// Stores a ready-made record as it is, range included, without parsing its text. Neither this nor
// ClearColumnFilters filters the rows again; the change shows when the filter next runs, for
// example through Refilter.
void CSortFilter::SetColumnFilterRecord(int column, const COLUMN_FILTER& filter)
{
    if (filter.Active)
        m_Filters.insert(column, filter);
    else
        m_Filters.remove(column);
}

void CSortFilter::ClearColumnFilters() { m_Filters.clear(); }

CSortFilter::SFilterPass CSortFilter::PrepareFilters() const
{
    SFilterPass pass;
    QAbstractItemModel* source = sourceModel();
    if (!source)
        return pass;
    pass.Delegate = GetDelegate();
    pass.MatchColor = GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgba();
    const int columns = source->columnCount();
    for (auto it = m_Filters.constBegin(); it != m_Filters.constEnd(); ++it) {
        const int column = it.key();
        const COLUMN_FILTER& filter = it.value();
        // Filters for columns the source does not have are skipped, not removed, so they apply
        // again if the source gets those columns.
        if (column < 0 || column >= columns || filter.Text.isEmpty() || filter.Text == QLatin1String("*"))
            continue;
        SColumnPass c;
        c.Column = column;
        c.Flags = GetSourceColumnFlags(column);
        c.Mode = _PatternMode(filter.Text, &c.Core);
        // Points into m_Filters, so a pass is valid only while the map stays unchanged. Refilter
        // therefore discards m_Pass as soon as invalidateFilter returns.
        c.Filter = &filter;
        pass.Columns.push_back(std::move(c));
    }
    return pass;
}

void CSortFilter::Refilter()
{
    // The old segments go first, because filterAcceptsRow adds the new ones while invalidateFilter
    // runs.
    if (CItemDelegate* delegate = GetDelegate())
        delegate->ClearSegments();
    // The rows are filtered now, each against filters prepared once.
    m_Pass = PrepareFilters();
    m_Pass.Active = true;
    invalidateFilter();
    m_Pass = SFilterPass();
    sort(sortColumn(), sortOrder());
}

bool CSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    QAbstractItemModel* source = sourceModel();
    if (!source || !m_View)
        return false;
    // Only top-level rows are filtered; children are accepted whatever they contain.
    if (sourceParent.isValid())
        return true;
    if (m_Filters.isEmpty())
        return true;
    // Outside Refilter, for example when the source adds rows, no shared pass is active and the
    // filters are prepared for this one call.
    const SFilterPass prepared = m_Pass.Active ? SFilterPass() : PrepareFilters();
    const SFilterPass& pass = m_Pass.Active ? m_Pass : prepared;
    for (const SColumnPass& c : pass.Columns) {
        const COLUMN_FILTER& filter = *c.Filter;
        const QModelIndex cell = source->index(sourceRow, c.Column, sourceParent);
        // A cell marked to be kept last passes any filter of its column.
        if (cell.data(ROLE_KEEP_LAST).toBool())
            continue;
        const int flags = c.Flags;
        // The text flag is tested first, so a column with both flags is matched as text and its
        // number range is not used.
        if (flags & COLUMN_FLAG_TEXT) {
            const int position = _MatchAt(c.Mode, c.Core, cell.data(Qt::DisplayRole).toString());
            if (position < 0)
                return false;
            if (pass.Delegate)
                pass.Delegate->AddSegment(cell, {position, int(c.Core.size()), pass.MatchColor});
        } else if (flags & COLUMN_FLAG_NUMBER) {
            const bool range = filter.Active && filter.IsRange == 1;
            const QVariant sortValue = cell.data(ROLE_SORT_VALUE);
            double value = 0;
            if (flags & COLUMN_FLAG_FLOAT) {
                value = sortValue.isValid()
                            ? sortValue.toDouble()
                            : TextUtil::ParseDouble(cell.data(Qt::DisplayRole).toString(), UNIT_KIND_SCALE_ONLY);
            } else {
                bool ok = true;
                // This radix is for the cell's text and follows the hex flag; filter.Radix was for
                // the filter's text. The cell is parsed only when it has no sort value, and a cell
                // that cannot be read rejects the row.
                const int radix = (flags & COLUMN_FLAG_HEX) ? 16 : 10;
                const I64 number = sortValue.isValid()
                                       ? sortValue.toLongLong(&ok)
                                       : TextUtil::ParseInt(cell.data(Qt::DisplayRole).toString(), radix, &ok);
                if (!ok)
                    return false;
                value = double(number);
            }
            // Both bounds are inclusive. A filter text that gave no range accepts no number here,
            // so the row is rejected.
            if (!range || value < filter.Min || value > filter.Max)
                return false;
        }
    }
    return true;
}

// ---- sorting ----

bool CSortFilter::FirstInBothOrders(bool leftFirst) const { return (sortOrder() == Qt::AscendingOrder) == leftFirst; }

// Qt reverses a descending sort; the inverted comparison undoes that.
bool CSortFilter::FixedOrder(int leftRow, int rightRow) const
{
    // With rows 2 and 5 in a descending sort, 2 > 5 is false, so row 2 is not "less", and Qt's
    // reversal puts it first just as an ascending sort does.
    return sortOrder() == Qt::AscendingOrder ? leftRow < rightRow : leftRow > rightRow;
}

bool CSortFilter::TextLess(const QModelIndex& left, const QModelIndex& right) const
{
    if (HasSortTexts(left, right)) {
        bool foldedL = false;
        bool foldedR = false;
        // Both references point into m_SortTexts.Texts. HasSortTexts has made Rows cover both
        // rows, so the array reaches its full size in the first call at the latest, and the second
        // call does not move it.
        const QString& l = SortText(left, &foldedL);
        const QString& r = SortText(right, &foldedR);
        // Folding ASCII to lower case is what the comparison without case does to it: same order.
        return QString::compare(l, r, foldedL && foldedR ? Qt::CaseSensitive : Qt::CaseInsensitive) < 0;
    }
    return TextKeyLess(left.data(Qt::DisplayRole).toString(), right.data(Qt::DisplayRole).toString());
}

bool CSortFilter::TextKeyLess(const QString& left, const QString& right)
{
    return QString::compare(left, right, Qt::CaseInsensitive) < 0;
}

// Tells whether kept keys may be used for this pair and makes room for them. It has to return true
// before SortText, SortKeepLast or a cached SortNumber is called for these rows, since they index
// the arrays by row without a check of their own.
bool CSortFilter::HasSortTexts(const QModelIndex& left, const QModelIndex& right) const
{
    if (!m_SortTexts.Active || left.column() != m_SortTexts.Column || right.column() != m_SortTexts.Column)
        return false;
    const QModelIndex parent = left.parent();
    if (right.parent() != parent)
        return false;
    // Keys are indexed by row alone, so keys read under another parent are useless here: row 3
    // there is a different item. The column and its flags stay valid and are carried over.
    if (parent != m_SortTexts.Parent) {
        // Qt sorts the rows of one parent at a time.
        const int column = m_SortTexts.Column;
        const int columnFlags = m_SortTexts.ColumnFlags;
        m_SortTexts = SSortTexts();
        m_SortTexts.Active = true;
        m_SortTexts.Column = column;
        m_SortTexts.ColumnFlags = columnFlags;
        m_SortTexts.Parent = parent;
    }
    const size_t rows = size_t(qMax(left.row(), right.row())) + 1;
    if (m_SortTexts.Rows < rows) {
        // Sized for all rows of the parent at once, so that the arrays do not grow again with each
        // higher row compared.
        m_SortTexts.Rows = size_t(qMax(sourceModel()->rowCount(parent), int(rows)));
        m_SortTexts.Keys.resize(m_SortTexts.Rows);
    }
    return true;
}

namespace {

// The two READ bits tell a value that was read and found false or invalid from one not read yet.
// Without them such rows would ask the model again in each comparison.
enum
{
    SORT_KEY_KEEP_READ = 0x01,
    SORT_KEY_KEEP = 0x02,
    SORT_KEY_NUMBER_READ = 0x04,
    SORT_KEY_VALID = 0x08,
    SORT_KEY_DOUBLE = 0x10,
};

// A key array of one sort, sized to the rows when a key of its kind is first asked for.
template <class T>
T& _Key(std::vector<T>& keys, size_t rows, size_t row)
{
    // Kinds of key that a sort does not ask for take no memory.
    if (keys.size() < rows)
        keys.resize(rows);
    return keys[row];
}

} // namespace

const QString& CSortFilter::SortText(const QModelIndex& index, bool* folded) const
{
    const size_t row = size_t(index.row());
    QString& text = _Key(m_SortTexts.Texts, m_SortTexts.Rows, row);
    uchar& kind = _Key(m_SortTexts.Kinds, m_SortTexts.Rows, row);
    // Kind 0 is not read yet, 1 is pure ASCII folded to lower case, 2 has a character above 0x7F
    // and stays as read. "Main" is kept as "main" and compared directly with other folded texts;
    // if either text is of kind 2, the pair is compared without case.
    if (kind == 0) {
        text = index.data(Qt::DisplayRole).toString();
        kind = 1;
        for (const QChar c : std::as_const(text)) {
            if (c.unicode() > 0x7F) {
                kind = 2;
                break;
            }
        }
        if (kind == 1) {
            for (QChar& c : text)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    *folded = kind == 1;
    return text;
}

bool CSortFilter::SortKeepLast(const QModelIndex& index) const
{
    uchar& flags = m_SortTexts.Keys[size_t(index.row())].Flags;
    if (!(flags & SORT_KEY_KEEP_READ))
        flags |= SORT_KEY_KEEP_READ | (index.data(ROLE_KEEP_LAST).toBool() ? SORT_KEY_KEEP : 0);
    return (flags & SORT_KEY_KEEP) != 0;
}

void CSortFilter::BeginSortKeys(int column) const
{
    m_SortTexts = SSortTexts();
    m_SortTexts.Active = sourceModel() != nullptr;
    m_SortTexts.Column = column;
    // Read once per sort, so that SortColumnFlags need not ask the header in each comparison.
    m_SortTexts.ColumnFlags = GetSourceColumnFlags(column);
}

void CSortFilter::DropSortKeys() const { m_SortTexts = SSortTexts(); }

void CSortFilter::setSourceModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& c : std::as_const(m_KeyDrops))
        disconnect(c);
    m_KeyDrops.clear();
    DropSortKeys();
    // Before the proxy's own handlers, which sort again what changed: any change of the source model makes
    // the keys read so far stale.
    if (model) {
        const auto drop = [this] { DropSortKeys(); };
        m_KeyDrops = {
            connect(model, &QAbstractItemModel::dataChanged, this, drop),
            connect(model, &QAbstractItemModel::headerDataChanged, this, drop),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, drop),
            connect(model, &QAbstractItemModel::modelAboutToBeReset, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, drop),
            connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, drop),
            connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop),
            connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, drop),
        };
    }
    // Has to come after the connections above: Qt runs slots in the order they were connected, and
    // the base class connects its own handlers here.
    QSortFilterProxyModel::setSourceModel(model);
}

void CSortFilter::sort(int column, Qt::SortOrder order)
{
    // Goes before the ranking, which takes the column's flags from the fresh cache.
    BeginSortKeys(column);
    // The proxy does nothing for the order it has already.
    if (!(dynamicSortFilter() && column == sortColumn() && order == sortOrder()))
        RankTopLevelNumbers(column);
    QSortFilterProxyModel::sort(column, order);
    // Ranks and keys describe the source as it was during this sort. Left in place, ranks could be
    // taken by lessThan for rows that have changed since.
    m_Ranks.clear();
    DropSortKeys();
}

// Computes the order of the top-level rows of a pure number column in advance, so that lessThan
// only compares two ranks. With the values 5, 3, 5 in rows 0 to 2 and the first-column texts "b",
// "x", "a", the rows sort as 1, 2, 0 and get the ranks 2, 0, 1. If m_Ranks stays empty, lessThan
// compares row by row.
void CSortFilter::RankTopLevelNumbers(int column)
{
    m_Ranks.clear();
    QAbstractItemModel* source = sourceModel();
    const int flags = m_SortTexts.ColumnFlags;
    if (!source || !m_View || !m_View->isSortingEnabled() || m_Rules != SORT_BY_COLUMN_FLAGS || column < 0 ||
        (flags & COLUMN_FLAG_TEXT) || !(flags & COLUMN_FLAG_NUMBER))
        return;
    const int rows = source->rowCount();
    std::vector<std::pair<I64, int>> keys;
    keys.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = source->index(row, column);
        const QVariant v = index.data(ROLE_SORT_VALUE);
        // A single such row gives up ranking for the whole column. Ranks here stand for integer
        // values, and a row kept last has to stay at the bottom in both sort orders, which one
        // fixed rank cannot do.
        if (!v.isValid() || _IsDouble(v) || index.data(ROLE_KEEP_LAST).toBool())
            return;
        keys.emplace_back(v.toLongLong(), row);
    }
    // Equal numbers go by the first column's text, as a comparison of the two rows does.
    const auto textLess = [&](int a, int b) { return TextLess(source->index(a, 0), source->index(b, 0)); };
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keys.size();) {
        size_t end = i + 1;
        while (end < keys.size() && keys[end].first == keys[i].first)
            ++end;
        if (end - i > 1)
            std::stable_sort(keys.begin() + qptrdiff(i), keys.begin() + qptrdiff(end),
                             [&](const auto& a, const auto& b) { return textLess(a.second, b.second); });
        i = end;
    }
    // The zero is already right for keys[0], which the loop below skips. Rows equal in number and
    // text share a rank, so neither is less than the other, the same answer a direct comparison
    // gives.
    m_Ranks.assign(size_t(rows), 0);
    int rank = 0;
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first != keys[i - 1].first || textLess(keys[i - 1].second, keys[i].second))
            ++rank;
        m_Ranks[size_t(keys[i].second)] = rank;
    }
}

CSortFilter::SSortNumber CSortFilter::SortNumber(const QModelIndex& index, bool cached, bool withDouble) const
{
    SSortNumber n;
    SSortTexts::SKey* key = cached ? &m_SortTexts.Keys[size_t(index.row())] : nullptr;
    if (!key || !(key->Flags & SORT_KEY_NUMBER_READ)) {
        const QVariant v = index.data(ROLE_SORT_VALUE);
        n.Valid = v.isValid();
        if (n.Valid) {
            n.IsDouble = _IsDouble(v);
            n.Double = v.toDouble();
            n.Int = v.toLongLong();
        }
        if (!key)
            return n;
        // The variant is not kept, so its integer and floating-point forms are both stored at this
        // first read.
        key->Flags |= SORT_KEY_NUMBER_READ | (n.Valid ? SORT_KEY_VALID : 0) | (n.IsDouble ? SORT_KEY_DOUBLE : 0);
        key->Int = n.Int;
        _Key(m_SortTexts.Doubles, m_SortTexts.Rows, size_t(index.row())) = n.Double;
        return n;
    }
    n.Valid = (key->Flags & SORT_KEY_VALID) != 0;
    n.IsDouble = (key->Flags & SORT_KEY_DOUBLE) != 0;
    n.Int = key->Int;
    // Callers that leave withDouble off must not use Double from a kept key. The entry exists,
    // because the first read of this row put it there.
    if (withDouble && n.Valid)
        n.Double = m_SortTexts.Doubles[size_t(index.row())];
    return n;
}

CSortFilter::SSortTextNumber CSortFilter::SortTextNumber(const QModelIndex& index, bool cached) const
{
    SSortTextNumber fresh;
    SSortTextNumber& n = cached ? _Key(m_SortTexts.TextNumbers, m_SortTexts.Rows, size_t(index.row())) : fresh;
    if (!n.Read) {
        const QString text = index.data(Qt::DisplayRole).toString();
        n.Read = true;
        n.Empty = text.isEmpty();
        n.Int = TextUtil::ParseInt(text, 0, &n.IsInt);
        n.Double = TextUtil::ParseDouble(text, UNIT_KIND_SCALE_ONLY, &n.IsDouble);
    }
    return n;
}

int CSortFilter::SortColumnFlags(int column) const
{
    // The fallback serves columns other than the sorted one, such as column 0 when a tie is
    // broken.
    return m_SortTexts.Active && column == m_SortTexts.Column ? m_SortTexts.ColumnFlags : GetSourceColumnFlags(column);
}

bool CSortFilter::NumericLess(const QModelIndex& left, const QModelIndex& right, bool symbolsTieBreak) const
{
    auto tie = [&]() {
        const QModelIndex l0 = left.sibling(left.row(), 0);
        const QModelIndex r0 = right.sibling(right.row(), 0);
        // The column test ends the recursion: SymbolsLess may come back here for column 0, and a
        // tie there goes to the text.
        if (symbolsTieBreak && left.column() != 0)
            return SymbolsLess(l0, r0);
        return TextLess(l0, r0);
    };
    // Read once per row in a sort: a comparison asking the model for both values cost more than the sort itself.
    const bool cached = HasSortTexts(left, right);
    // Kept keys give the floating point values only to the comparisons that use them.
    const SSortNumber l = SortNumber(left, cached, !cached);
    const SSortNumber r = SortNumber(right, cached, !cached);
    if (l.Valid && r.Valid) {
        // The left value's type decides for both sides. Kept keys are asked again for their
        // doubles, which the reads above may have left out.
        if (l.IsDouble) {
            const double a = cached ? SortNumber(left, true, true).Double : l.Double;
            const double b = cached ? SortNumber(right, true, true).Double : r.Double;
            // Nearly equal values go by the second sort value when both rows have one and the two
            // differ, and by the first column otherwise.
            if (std::fabs(a - b) < EQUAL_EPSILON) {
                const QVariant sl = left.data(ROLE_SORT_VALUE_2);
                const QVariant sr = right.data(ROLE_SORT_VALUE_2);
                if (sl.isValid() && sr.isValid() && std::fabs(sl.toDouble() - sr.toDouble()) > EQUAL_EPSILON)
                    return sl.toDouble() < sr.toDouble();
                return tie();
            }
            return a < b;
        }
        return l.Int != r.Int ? l.Int < r.Int : tie();
    }
    // Reached when at least one side has no sort value. The texts are tried as integers, then as
    // floating-point numbers, then the check states, then plain text, and a step counts only if
    // both sides can be read that way. So "9" comes before "10", which a text comparison would
    // reverse.
    const SSortTextNumber tl = SortTextNumber(left, cached);
    const SSortTextNumber tr = SortTextNumber(right, cached);
    if (tl.Empty && tr.Empty)
        return false;
    if (tl.IsInt && tr.IsInt)
        return tl.Int < tr.Int;
    if (tl.IsDouble && tr.IsDouble)
        return tl.Double < tr.Double;
    bool okL = false;
    bool okR = false;
    const QVariant cl = left.data(Qt::CheckStateRole);
    const QVariant cr = right.data(Qt::CheckStateRole);
    const I64 kl = cl.toLongLong(&okL);
    const I64 kr = cr.toLongLong(&okR);
    if (cl.isValid() && cr.isValid() && okL && okR)
        return kl < kr;
    return TextLess(left, right);
}

bool CSortFilter::SymbolsLess(const QModelIndex& left, const QModelIndex& right) const
{
    const int flags = SortColumnFlags(left.column());
    const bool fl = left.data(ROLE_SORT_FIRST).toBool();
    const bool fr = right.data(ROLE_SORT_FIRST).toBool();
    // A row marked to sort first stays on top in both orders: FirstInBothOrders inverts its answer
    // for a descending sort, which Qt then reverses. Two unmarked rows go by text below, even in a
    // number column.
    if (fl != fr)
        return FirstInBothOrders(fl);
    if (!fl)
        return TextLess(left, right);
    if (flags & COLUMN_FLAG_TEXT) {
        // Members of a structure keep their member order in both sort orders.
        int rowL = 0;
        int rowR = 0;
        if (_MemberRow(left, &rowL) && _MemberRow(right, &rowR))
            return FixedOrder(rowL, rowR);
        return TextLess(left, right);
    }
    if (flags & COLUMN_FLAG_NUMBER)
        return NumericLess(left, right, true);
    return TextLess(left, right);
}

bool CSortFilter::FunctionsLess(const QModelIndex& left, const QModelIndex& right) const
{
    const int flags = SortColumnFlags(left.column());
    if (flags & COLUMN_FLAG_TEXT) {
        if (IGuiFunctionItems* items = GUIHOST_GetFunctionItems()) {
            const void* parentL = nullptr;
            const void* parentR = nullptr;
            U32 startL = 0;
            U32 startR = 0;
            // Used only when both functions have a parent node. Unlike structure members in
            // SymbolsLess, these do not go through FixedOrder, so a descending sort reverses them.
            if (items->GetFunctionNode(left.internalPointer(), &parentL, &startL) &&
                items->GetFunctionNode(right.internalPointer(), &parentR, &startR) && parentL && parentR)
                return startL < startR;
        }
        return TextLess(left, right);
    }
    if (flags & COLUMN_FLAG_NUMBER)
        return NumericLess(left, right, false);
    return TextLess(left, right);
}

bool CSortFilter::SourceFilesLess(const QModelIndex& left, const QModelIndex& right) const
{
    const int flags = SortColumnFlags(left.column());
    if (flags & COLUMN_FLAG_TEXT) {
        // The mark counts only in text columns here; in a number column marked rows are sorted by
        // value like the others.
        const bool fl = left.data(ROLE_SORT_FIRST).toBool();
        const bool fr = right.data(ROLE_SORT_FIRST).toBool();
        if (fl != fr)
            return FirstInBothOrders(fl);
        return TextLess(left, right);
    }
    if (flags & COLUMN_FLAG_NUMBER)
        return NumericLess(left, right, false);
    return TextLess(left, right);
}

bool CSortFilter::CodeProfileLess(const QModelIndex& left, const QModelIndex& right) const
{
    const bool fl = left.data(ROLE_SORT_FIRST).toBool();
    const bool fr = right.data(ROLE_SORT_FIRST).toBool();
    if (fl != fr)
        return FirstInBothOrders(fl);
    if (!fl)
        return TextLess(left, right);
    const bool cached = HasSortTexts(left, right);
    // Sort values take precedence over the flags: when both rows have one, they are compared as
    // numbers even in a column flagged as text.
    if (SortNumber(left, cached, false).Valid && SortNumber(right, cached, false).Valid)
        return NumericLess(left, right, false);
    return ByColumnFlagsLess(left, right);
}

bool CSortFilter::CallGraphLess(const QModelIndex& left, const QModelIndex& right) const
{
    // Children keep their source order whichever way the view is sorted; only top-level rows
    // follow the column.
    if (left.parent().isValid() && right.parent().isValid())
        return FixedOrder(left.row(), right.row());
    const int flags = SortColumnFlags(left.column());
    if ((flags & COLUMN_FLAG_NUMBER) && !(flags & COLUMN_FLAG_TEXT))
        return NumericLess(left, right, false);
    return TextLess(left, right);
}

bool CSortFilter::ByColumnFlagsLess(const QModelIndex& left, const QModelIndex& right) const
{
    const int flags = SortColumnFlags(left.column());
    // Text wins in a column with both flags, which is why RankTopLevelNumbers refuses columns that
    // have the text flag.
    if (flags & COLUMN_FLAG_TEXT)
        return TextLess(left, right);
    if (flags & COLUMN_FLAG_NUMBER)
        return NumericLess(left, right, false);
    return TextLess(left, right);
}

bool CSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (!m_View)
        return QSortFilterProxyModel::lessThan(left, right);
    if (!m_View->isSortingEnabled())
        return left.row() < right.row();
    if (!m_SortTexts.Active || m_SortTexts.Column != left.column()) {
        // A sort of the proxy's own (a new or changed source, rows added): it reads each row's keys once as
        // well. They are dropped when the source changes, or else once the event loop has the thread back.
        BeginSortKeys(left.column());
        // One queued drop is enough however many comparisons run before the event loop does. With
        // the proxy as context object, Qt discards the call if the proxy is destroyed first.
        if (!m_KeyDropQueued) {
            m_KeyDropQueued = true;
            QMetaObject::invokeMethod(
                const_cast<CSortFilter*>(this),
                [this] {
                    m_KeyDropQueued = false;
                    DropSortKeys();
                },
                Qt::QueuedConnection);
        }
    }
    // Ranks can be used before the test for rows kept last, because RankTopLevelNumbers gives up
    // when it meets such a row. They cover top-level rows only, so children go on to the rules
    // below.
    if (!m_Ranks.empty() && left.column() == m_SortTexts.Column && right.column() == m_SortTexts.Column &&
        !left.parent().isValid() && !right.parent().isValid())
        return m_Ranks[size_t(left.row())] < m_Ranks[size_t(right.row())];
    if (const std::vector<int>* places = m_Model ? m_Model->GetSortPlaces(left.column()) : nullptr) {
        // The proxy compares the rows of one parent only: one of the two tells whether they are top-level.
        const size_t l = size_t(left.row()), r = size_t(right.row());
        // The places are indexed by source row and decide alone: neither ROLE_KEEP_LAST nor
        // m_Rules is looked at for such a pair.
        if (right.column() == left.column() && l < places->size() && r < places->size() && !left.parent().isValid())
            return (*places)[l] < (*places)[r];
    }
    const bool kept = HasSortTexts(left, right);
    const bool keepLeft = kept ? SortKeepLast(left) : left.data(ROLE_KEEP_LAST).toBool();
    const bool keepRight = kept ? SortKeepLast(right) : right.data(ROLE_KEEP_LAST).toBool();
    if (keepLeft != keepRight)
        return (sortOrder() == Qt::DescendingOrder) == keepLeft;
    switch (m_Rules) {
    case SORT_SYMBOLS: return SymbolsLess(left, right);
    case SORT_FUNCTIONS: return FunctionsLess(left, right);
    case SORT_SOURCE_FILES: return SourceFilesLess(left, right);
    case SORT_CODE_PROFILE: return CodeProfileLess(left, right);
    case SORT_CALL_GRAPH: return CallGraphLess(left, right);
    case SORT_CALL_STACK: {
        // The call stack ignores cell contents: rows go in source order, or in reverse when the
        // setting is not 0. A setting that is not found counts as 0.
        const SYSVAR_DESC* row = SysVars::GetRow(PREF_CALLSTACK_LAYOUT);
        const bool bottom = row && SysVars::GetValue(row) != 0;
        return bottom ? right.row() < left.row() : left.row() < right.row();
    }
    case SORT_BY_COLUMN_FLAGS: break;
    }
    return ByColumnFlagsLess(left, right);
}

QVariant CSortFilter::data(const QModelIndex& index, int role) const
{
    // The item is updated before the base class reads it, so the answer comes from the fresh item.
    // Other roles never start an update here.
    if (index.isValid() && role == Qt::BackgroundRole && m_Model) {
        // Only rows the view paints come here: an item that needs a fresh value is asked for it now.
        const QModelIndex source = mapToSource(index);
        CModelViewWindow* owner = m_Model->GetOwner();
        if (owner && owner->IsItemUpdateRequired(source))
            m_Model->UpdateItem(source);
    }
    return QSortFilterProxyModel::data(index, role);
}

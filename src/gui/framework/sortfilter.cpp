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

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double EQUAL_EPSILON = 1.0000000036274937e-15;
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

CSortFilter::CSortFilter(QTreeView* view, CTableModel* model)
    : QSortFilterProxyModel(model)
    , m_View(view)
    , m_Model(model)
{}

int CSortFilter::GetSourceColumnFlags(int column) const
{
    return m_Model ? m_Model->headerData(column, Qt::Horizontal, ROLE_COLUMN_FLAGS).toInt() : COLUMN_FLAG_TEXT;
}

int CSortFilter::GetSourceRadix(int column) const
{
    return m_Model ? m_Model->headerData(column, Qt::Horizontal, ROLE_DISPLAY_FORMAT).toInt() : 0;
}

CItemDelegate* CSortFilter::GetDelegate() const
{
    return m_View ? qobject_cast<CItemDelegate*>(m_View->itemDelegate()) : nullptr;
}

// ---- filters ----

bool CSortFilter::MatchPattern(const QString& pattern, const QString& text, int* position, int* length)
{
    const bool starStart = pattern.startsWith(QLatin1Char('*'));
    const bool starEnd = pattern.size() > 1 && pattern.endsWith(QLatin1Char('*'));
    int pos = -1;
    QString p = pattern;
    if (starStart && starEnd) {
        p = pattern.mid(1, pattern.size() - 2);
        pos = int(text.indexOf(p, 0, Qt::CaseInsensitive));
    } else if (starStart) {
        p = pattern.mid(1);
        if (text.endsWith(p, Qt::CaseInsensitive))
            pos = int(text.size() - p.size());
    } else if (starEnd) {
        p = pattern.left(pattern.size() - 1);
        if (text.startsWith(p, Qt::CaseInsensitive))
            pos = 0;
    } else {
        pos = int(text.indexOf(p, 0, Qt::CaseInsensitive));
    }
    if (position)
        *position = pos;
    if (length)
        *length = int(p.size());
    return pos >= 0;
}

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

void CSortFilter::SetColumnFilterRecord(int column, const COLUMN_FILTER& filter)
{
    if (filter.Active)
        m_Filters.insert(column, filter);
    else
        m_Filters.remove(column);
}

void CSortFilter::ClearColumnFilters() { m_Filters.clear(); }

void CSortFilter::Refilter()
{
    if (CItemDelegate* delegate = GetDelegate())
        delegate->ClearSegments();
    invalidateFilter();
    sort(sortColumn(), sortOrder());
}

bool CSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    QAbstractItemModel* source = sourceModel();
    if (!source || !m_View)
        return false;
    if (sourceParent.isValid())
        return true;
    if (m_Filters.isEmpty())
        return true;
    CItemDelegate* delegate = GetDelegate();
    const int columns = source->columnCount(sourceParent);
    for (auto it = m_Filters.constBegin(); it != m_Filters.constEnd(); ++it) {
        const int column = it.key();
        const COLUMN_FILTER& filter = it.value();
        if (column < 0 || column >= columns || filter.Text.isEmpty() || filter.Text == QLatin1String("*"))
            continue;
        const QModelIndex cell = source->index(sourceRow, column, sourceParent);
        if (cell.data(ROLE_KEEP_LAST).toBool())
            continue;
        const int flags = GetSourceColumnFlags(column);
        if (flags & COLUMN_FLAG_TEXT) {
            int position = 0;
            int length = 0;
            if (!MatchPattern(filter.Text, cell.data(Qt::DisplayRole).toString(), &position, &length))
                return false;
            if (delegate)
                delegate->AddSegment(cell, {position, length, GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgba()});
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
                const int radix = (flags & COLUMN_FLAG_HEX) ? 16 : 10;
                const I64 number = sortValue.isValid()
                                       ? sortValue.toLongLong(&ok)
                                       : TextUtil::ParseInt(cell.data(Qt::DisplayRole).toString(), radix, &ok);
                if (!ok)
                    return false;
                value = double(number);
            }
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
    return sortOrder() == Qt::AscendingOrder ? leftRow < rightRow : leftRow > rightRow;
}

bool CSortFilter::TextLess(const QModelIndex& left, const QModelIndex& right) const
{
    if (HasSortTexts(left, right)) {
        bool foldedL = false;
        bool foldedR = false;
        const QString& l = SortText(left, &foldedL);
        const QString& r = SortText(right, &foldedR);
        // Folding ASCII to lower case is what the comparison without case does to it: same order.
        return QString::compare(l, r, foldedL && foldedR ? Qt::CaseSensitive : Qt::CaseInsensitive) < 0;
    }
    return QString::compare(left.data(Qt::DisplayRole).toString(), right.data(Qt::DisplayRole).toString(),
                            Qt::CaseInsensitive) < 0;
}

bool CSortFilter::HasSortTexts(const QModelIndex& left, const QModelIndex& right) const
{
    if (!m_SortTexts.Active || left.column() != m_SortTexts.Column || right.column() != m_SortTexts.Column)
        return false;
    const QModelIndex parent = left.parent();
    if (right.parent() != parent)
        return false;
    if (parent != m_SortTexts.Parent) {
        // Qt sorts the rows of one parent at a time.
        m_SortTexts.Parent = parent;
        m_SortTexts.Texts.clear();
        m_SortTexts.Kinds.clear();
        m_SortTexts.KeepLast.clear();
    }
    const size_t rows = size_t(qMax(left.row(), right.row())) + 1;
    if (m_SortTexts.Kinds.size() < rows) {
        const size_t all = size_t(qMax(sourceModel()->rowCount(parent), int(rows)));
        m_SortTexts.Texts.resize(all);
        m_SortTexts.Kinds.resize(all, 0);
        m_SortTexts.KeepLast.resize(all, 0);
    }
    return true;
}

const QString& CSortFilter::SortText(const QModelIndex& index, bool* folded) const
{
    const size_t row = size_t(index.row());
    QString& text = m_SortTexts.Texts[row];
    uchar& kind = m_SortTexts.Kinds[row];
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
    uchar& keep = m_SortTexts.KeepLast[size_t(index.row())];
    if (keep == 0)
        keep = index.data(ROLE_KEEP_LAST).toBool() ? 2 : 1;
    return keep == 2;
}

void CSortFilter::sort(int column, Qt::SortOrder order)
{
    m_SortTexts = SSortTexts();
    m_SortTexts.Active = sourceModel() != nullptr;
    m_SortTexts.Column = column;
    QSortFilterProxyModel::sort(column, order);
    m_SortTexts = SSortTexts();
}

bool CSortFilter::NumericLess(const QModelIndex& left, const QModelIndex& right, bool symbolsTieBreak) const
{
    auto tie = [&]() {
        const QModelIndex l0 = left.sibling(left.row(), 0);
        const QModelIndex r0 = right.sibling(right.row(), 0);
        if (symbolsTieBreak && left.column() != 0)
            return SymbolsLess(l0, r0);
        return TextLess(l0, r0);
    };
    const QVariant vl = left.data(ROLE_SORT_VALUE);
    const QVariant vr = right.data(ROLE_SORT_VALUE);
    if (vl.isValid() && vr.isValid()) {
        if (_IsDouble(vl)) {
            const double a = vl.toDouble();
            const double b = vr.toDouble();
            if (std::fabs(a - b) < EQUAL_EPSILON) {
                const QVariant sl = left.data(ROLE_SORT_VALUE_2);
                const QVariant sr = right.data(ROLE_SORT_VALUE_2);
                if (sl.isValid() && sr.isValid() && std::fabs(sl.toDouble() - sr.toDouble()) > EQUAL_EPSILON)
                    return sl.toDouble() < sr.toDouble();
                return tie();
            }
            return a < b;
        }
        const I64 a = vl.toLongLong();
        const I64 b = vr.toLongLong();
        return a != b ? a < b : tie();
    }
    const QString tl = left.data(Qt::DisplayRole).toString();
    const QString tr = right.data(Qt::DisplayRole).toString();
    if (tl.isEmpty() && tr.isEmpty())
        return false;
    bool okL = false;
    bool okR = false;
    const I64 il = TextUtil::ParseInt(tl, 0, &okL);
    const I64 ir = TextUtil::ParseInt(tr, 0, &okR);
    if (okL && okR)
        return il < ir;
    const double dl = TextUtil::ParseDouble(tl, UNIT_KIND_SCALE_ONLY, &okL);
    const double dr = TextUtil::ParseDouble(tr, UNIT_KIND_SCALE_ONLY, &okR);
    if (okL && okR)
        return dl < dr;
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
    const int flags = GetSourceColumnFlags(left.column());
    const bool fl = left.data(ROLE_SORT_FIRST).toBool();
    const bool fr = right.data(ROLE_SORT_FIRST).toBool();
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
    const int flags = GetSourceColumnFlags(left.column());
    if (flags & COLUMN_FLAG_TEXT) {
        if (IGuiFunctionItems* items = GUIHOST_GetFunctionItems()) {
            const void* parentL = nullptr;
            const void* parentR = nullptr;
            U32 startL = 0;
            U32 startR = 0;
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
    const int flags = GetSourceColumnFlags(left.column());
    if (flags & COLUMN_FLAG_TEXT) {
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
    if (left.data(ROLE_SORT_VALUE).isValid() && right.data(ROLE_SORT_VALUE).isValid())
        return NumericLess(left, right, false);
    return ByColumnFlagsLess(left, right);
}

bool CSortFilter::CallGraphLess(const QModelIndex& left, const QModelIndex& right) const
{
    if (left.parent().isValid() && right.parent().isValid())
        return FixedOrder(left.row(), right.row());
    const int flags = GetSourceColumnFlags(left.column());
    if ((flags & COLUMN_FLAG_NUMBER) && !(flags & COLUMN_FLAG_TEXT))
        return NumericLess(left, right, false);
    return TextLess(left, right);
}

bool CSortFilter::ByColumnFlagsLess(const QModelIndex& left, const QModelIndex& right) const
{
    const int flags = GetSourceColumnFlags(left.column());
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
    const bool kept = HasSortTexts(left, right);
    const bool keepLeft = kept ? SortKeepLast(left) : left.data(ROLE_KEEP_LAST).toBool();
    const bool keepRight = kept ? SortKeepLast(right) : right.data(ROLE_KEEP_LAST).toBool();
    if (keepLeft != keepRight)
        return (sortOrder() == Qt::DescendingOrder) == keepLeft;
    const QString name = m_Model ? m_Model->objectName() : QString();
    if (name == QLatin1String("SymbolsDataModel"))
        return SymbolsLess(left, right);
    if (name == QLatin1String("FunctionsDataModel"))
        return FunctionsLess(left, right);
    if (name == QLatin1String("SrcFilesDataModel"))
        return SourceFilesLess(left, right);
    if (name == QLatin1String("CodeProfileDataModel"))
        return CodeProfileLess(left, right);
    if (name == QLatin1String("CallGraphDataModel"))
        return CallGraphLess(left, right);
    if (name == QLatin1String("CallStackDataModel")) {
        const SYSVAR_DESC* row = SysVars::GetRow(PREF_CALLSTACK_LAYOUT);
        const bool bottom = row && SysVars::GetValue(row) != 0;
        return bottom ? right.row() < left.row() : left.row() < right.row();
    }
    return ByColumnFlagsLess(left, right);
}

QVariant CSortFilter::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && role == Qt::BackgroundRole && m_Model) {
        // Only rows the view paints come here: an item that needs a fresh value is asked for it now.
        const QModelIndex source = mapToSource(index);
        CModelViewWindow* owner = m_Model->GetOwner();
        if (owner && owner->IsItemUpdateRequired(source))
            m_Model->UpdateItem(source);
    }
    return QSortFilterProxyModel::data(index, role);
}

/*
 * Presents the power sample store as a flat, read-only Qt table with index, age, current and an
 * optional moving average. Cells are computed from the store on request, so the model holds no
 * samples, only the averaging length and the row count last announced to the views. After the
 * store changes, Update() must run so that the views learn of it. Look-ups from time to row go
 * through the store's search, either by a direct call or by an index that carries a time.
 */
#include "gui/graphs/powertracemodel.h"

#include "foundation/numfmt.h"
#include "gui/framework/fonts.h"
#include "gui/framework/tablemodel.h"
#include "gui/graphs/graphdata.h"
#include "gui/graphs/powerstore.h"

#include <QSize>

#include <climits>

namespace {

struct COLUMN
{
    const char* title;
    const char* exportTitle;
    int digits; // width hint in widths of "0"
};

const COLUMN g_Columns[] = {
    {"Index", "Index", 12},
    {"Time", "Time", 17},
    {"Channel 0", "Channel 0 [mA]", 18},
    {"Channel 0 Average", "Channel 0 Average [mA]", 18},
};

// With a ValueScale of 1000000 a stored 2500 becomes 2.5; with another scale the value passes
// unchanged.
double _Scaled(double value) { return POWER_State().ValueScale == 1000000 ? value / 1000 : value; }

QString _WithUnit(const QString& text) { return text.isEmpty() ? text : text + QStringLiteral(" mA "); }

} // namespace

CPowerTraceDataModel::CPowerTraceDataModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void CPowerTraceDataModel::SetSampleAverage(int samples)
{
    // The averaging length also decides whether the fourth column exists, so it may change only
    // inside a reset.
    beginResetModel();
    m_Average = qMax(0, samples);
    m_Rows = rowCount();
    endResetModel();
}

void CPowerTraceDataModel::Update()
{
    // rowCount() reads the live store, while m_Rows is what the views were last told; a difference
    // in either direction needs a full reset.
    const int rows = rowCount();
    if (rows == m_Rows) {
        // Times are relative to the newest sample: every shown time moves when one arrives.
        if (rows > 0)
            emit dataChanged(index(0, 1), index(rows - 1, 1));
        return;
    }
    beginResetModel();
    m_Rows = rows;
    endResetModel();
}

QModelIndex CPowerTraceDataModel::index(int row, int column, const QModelIndex& parent) const
{
    // The time channel: the row argument is a time in us, carried in the identifier.
    if (column == ROLE_ROW_AT_TIME)
        return createIndex(0, 0, quintptr(qMax(0, row)));
    return QAbstractTableModel::index(row, column, parent);
}

QModelIndex CPowerTraceDataModel::parent(const QModelIndex&) const { return QModelIndex(); }

int CPowerTraceDataModel::rowCount(const QModelIndex& parent) const
{
    // Qt counts rows in int, so a larger store is cut off at INT_MAX.
    return parent.isValid() ? 0 : int(qMin<U64>(POWER_GetSampleCount(), INT_MAX));
}

int CPowerTraceDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_Average > 0 ? 4 : 3);
}

Qt::ItemFlags CPowerTraceDataModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant CPowerTraceDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Must come before the range check, since such an index has row 0 and its time in the
    // identifier. A search result of -1 goes out as all ones.
    if (role == ROLE_ROW_AT_TIME) {
        const I64 row = POWER_FindSample(U64(index.internalId()));
        return QVariant::fromValue(qulonglong(row));
    }
    const U64 count = POWER_GetSampleCount();
    const U64 r = U64(index.row());
    // An index may outlive a cleared store; this check also keeps count - 1 below from wrapping at
    // zero.
    if (r >= count || index.column() >= columnCount())
        return QVariant();
    const bool display = role == Qt::DisplayRole, exported = role == ROLE_EXPORT_TEXT;
    const U64 newest = POWER_GetSampleTime(count - 1), time = POWER_GetSampleTime(r);
    // With the newest sample at 5000 us, one at 4200 us shows an age of 800.
    const U64 age = newest >= time ? newest - time : 0;
    switch (index.column()) {
    case 0:
        if (display)
            return TextUtil::FormatU64(r, true);
        return exported ? QVariant(QString::number(r)) : QVariant();
    case 1:
        if (display || exported)
            return GRAPH_FormatAge(age, exported);
        return role == ROLE_SORT_VALUE ? QVariant(qlonglong(age)) : QVariant();
    case 2:
    case 3: {
        if (!display && !exported)
            return QVariant();
        // The average trails: with a length of 10, row 2 averages rows 0 to 2 only.
        const double value =
            index.column() == 2 ? _Scaled(double(POWER_GetValue(r))) : _Scaled(POWER_GetAverage(I64(r), m_Average));
        const QString text = QString::number(value, 'f', 3);
        // Exported cells omit the unit because the export title carries it.
        return display ? _WithUnit(text) : text;
    }
    default: return QVariant();
    }
}

QVariant CPowerTraceDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 4)
        return QVariant();
    const COLUMN& c = g_Columns[section];
    switch (role) {
    case Qt::DisplayRole: return QString::fromLatin1(c.title);
    case ROLE_EXPORT_TEXT: return QString::fromLatin1(c.exportTitle);
    case Qt::TextAlignmentRole: return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::SizeHintRole: return QSize(GUI_GetTextWidth(FONT_ITEM_NAME, QStringLiteral("0")) * c.digits, 0);
    default: return QVariant();
    }
}

U64 CPowerTraceDataModel::GetRowAtTime(I64 microseconds) const
{
    // Without the clamp a negative time would turn into a huge unsigned one and find the last row.
    const I64 row = POWER_FindSample(U64(qMax<I64>(0, microseconds)));
    return row < 0 ? 0 : U64(row);
}

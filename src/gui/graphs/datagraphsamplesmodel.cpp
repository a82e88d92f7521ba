/*
 * Serves a table whose rows are backed by a list of record times and whose expression columns are
 * looked up in the graph widget's curves when a view asks. Appending, trimming and clearing touch
 * only m_Times, which rowCount() follows at once; views hear of it when Update() compares the
 * counts with m_Rows and m_Columns. Callers therefore change records and curves first and call
 * Update() last. GetRowAtTime() turns a time back into a row, and data() gives the same answer
 * through a specially built index.
 */
#include "gui/graphs/datagraphsamplesmodel.h"

#include "foundation/numfmt.h"
#include "gui/framework/fonts.h"
#include "gui/framework/tablemodel.h"
#include "gui/graphs/graphwidget.h"

#include <QSize>

#include <climits>
#include <cmath>

namespace {

// Whole numbers (every integer expression) as integers, others in the general format.
QString _FormatValue(double value, bool group)
{
    // The bound lies just below 2^63, about 9.22e18, so the cast cannot overflow. Infinity fails
    // it, NaN fails the first comparison, and both go to the general format.
    if (std::trunc(value) == value && std::fabs(value) < 9.2e18)
        return TextUtil::FormatI64(I64(value), group);
    return QString::number(value, 'g', 10);
}

} // namespace

CDataGraphSamplesDataModel::CDataGraphSamplesDataModel(CGraphWidget* graph, QObject* parent)
    : QAbstractTableModel(parent)
    , m_Graph(graph)
{
    setObjectName(QStringLiteral("DataGraphSamplesDataModel"));
}

bool CDataGraphSamplesDataModel::AppendRecord(U64 time)
{
    // Strictly rising times are what lets GetRowAtTime() search the list. After 1000, another 1000
    // is refused; an empty list takes any time, 0 included.
    if (m_Times.size() > 0 && time <= m_Times.back())
        return false;
    m_Times.push_back(time);
    return true;
}

void CDataGraphSamplesDataModel::KeepNewest(size_t max)
{
    // The guard keeps the unsigned subtraction from wrapping. With 1200 records and a max of 1000,
    // 200 go and the former row 200 becomes row 0.
    if (m_Times.size() > max)
        m_Times.DropFront(m_Times.size() - max);
}

void CDataGraphSamplesDataModel::ClearRecords() { m_Times.clear(); }

void CDataGraphSamplesDataModel::Update()
{
    const int rows = rowCount(), columns = columnCount();
    if (rows == m_Rows && columns == m_Columns) {
        // Times are relative to the newest record: every shown time moves when one arrives.
        if (rows > 0)
            emit dataChanged(index(0, 1), index(rows - 1, 1));
        return;
    }
    beginResetModel();
    m_Rows = rows;
    m_Columns = columns;
    endResetModel();
}

U64 CDataGraphSamplesDataModel::GetSampleTime(U64 row) const { return row < m_Times.size() ? m_Times[row] : 0; }

// On the time channel a negative time becomes 0 rather than a huge unsigned identifier; being an
// int, the time can reach 2147483647 us, about 35 minutes.
QModelIndex CDataGraphSamplesDataModel::index(int row, int column, const QModelIndex& parent) const
{
    // The time channel: the row argument is a time in us, carried in the identifier.
    if (column == ROLE_ROW_AT_TIME)
        return createIndex(0, 0, quintptr(qMax(0, row)));
    return QAbstractTableModel::index(row, column, parent);
}

QModelIndex CDataGraphSamplesDataModel::parent(const QModelIndex&) const { return QModelIndex(); }

int CDataGraphSamplesDataModel::rowCount(const QModelIndex& parent) const
{
    // Without curves the table shows no rows, though m_Times may still hold records.
    if (parent.isValid() || !m_Graph || m_Graph->GetGraphCount() == 0)
        return 0;
    return int(qMin<U64>(m_Times.size(), INT_MAX));
}

int CDataGraphSamplesDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2 + (m_Graph ? m_Graph->GetGraphCount() : 0);
}

Qt::ItemFlags CDataGraphSamplesDataModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant CDataGraphSamplesDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Answered before the bounds check, because this index is cell (0, 0) even when the table has
    // no rows.
    if (role == ROLE_ROW_AT_TIME)
        return QVariant::fromValue(qulonglong(GetRowAtTime(I64(index.internalId()))));
    const int rows = rowCount();
    const U64 r = U64(index.row());
    if (index.row() >= rows || index.column() >= columnCount())
        return QVariant();
    const bool display = role == Qt::DisplayRole, exported = role == ROLE_EXPORT_TEXT;
    // Times 1000, 1500 and 2500 give ages 1500, 1000 and 0.
    const U64 time = GetSampleTime(r), newest = GetSampleTime(U64(rows - 1));
    const U64 age = newest >= time ? newest - time : 0;
    if (index.column() == 0) {
        if (display)
            return TextUtil::FormatU64(r, true);
        return exported ? QVariant(QString::number(r)) : QVariant();
    }
    if (index.column() == 1) {
        if (display || exported)
            return GRAPH_FormatAge(age, exported);
        return role == ROLE_SORT_VALUE ? QVariant(qulonglong(age)) : QVariant();
    }
    if (!display && !exported && role != ROLE_SORT_VALUE)
        return QVariant();
    // The value the curve draws at the record's time (a run of equal values keeps only its ends); none before the
    // curve's first sample (an expression added later).
    const GRAPH_DATA& d = m_Graph->GetGraph(index.column() - 2).data;
    const I64 i = d.FindIndex(time);
    if (i < 0)
        return QVariant();
    const double value = d.values[size_t(i)];
    if (role == ROLE_SORT_VALUE)
        return value;
    return _FormatValue(value, display);
}

QVariant CDataGraphSamplesDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QVariant();
    if (role == Qt::SizeHintRole)
        return QSize(GUI_GetTextWidth(FONT_ITEM_NAME, QStringLiteral("0")) * (section == 0 ? 12 : 18), 0);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Index");
    if (section == 1)
        return QStringLiteral("Time") + QString(20, u' ');
    return QStringLiteral(" ") + m_Graph->GetGraph(section - 2).name;
}

U64 CDataGraphSamplesDataModel::GetRowAtTime(I64 microseconds) const
{
    // A negative time is searched as 0. A search that finds nothing also gives row 0, so a caller
    // has to rule out an empty table itself.
    const I64 row = GRAPH_FindAtOrBefore(m_Times, m_Times.size(), U64(qMax<I64>(0, microseconds)));
    return row < 0 ? 0 : U64(row);
}

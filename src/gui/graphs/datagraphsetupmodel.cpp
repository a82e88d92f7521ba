/*
 * Keeps the list of graphed expressions and presents it as an editable table. A text enters
 * through AddExpressions(), which checks it, stores its read ranges and first value, and rebuilds
 * the merged ranges within one reset. Rows match the graph's curves by position, so the owner must
 * add and remove both in step. Statistics are fetched from the graph widget when a cell is asked
 * for, with ReadValue standing in while a curve is empty. Edits take a detour: setData() does not
 * change the list itself but performs the window's commands, which lead back to this model.
 */
#include "gui/graphs/datagraphsetupmodel.h"

#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/icons.h"
#include "gui/graphs/datagraphsampling.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphdata.h"
#include "gui/graphs/graphwidget.h"
#include "script/actionregistry.h"

#include <cmath>

namespace {

enum
{
    ID_WINDOW_ADD = 93,
    ID_WINDOW_REMOVE = 95,
};

constexpr double SAME = 1e-15;

// Indexed by the DATAGRAPH_COL_* numbers, so the order must follow that enum; an entry left out
// would become a null pointer.
const char* const g_Titles[DATAGRAPH_NUM_COLS] = {"Expression", "Type",      "Value",       "Min",        "Max",
                                                  "Average",    "# Changes", "Min. Change", "Max. Change"};

// A changing value's statistic that still holds its start value shows as not available.
QString _ChangeText(double value, double none)
{
    return std::fabs(value - none) < SAME ? QStringLiteral("N/A") : QString::number(value, 'g', 6);
}

} // namespace

CDataGraphSetupDataModel::CDataGraphSetupDataModel(CDataGraphWindow* owner)
    : CTableModel(owner)
    , m_Window(owner)
{
    setObjectName(QStringLiteral("DataGraphSetupDataModel"));
}

CDataGraphSetupDataModel::~CDataGraphSetupDataModel() = default;

bool CDataGraphSetupDataModel::HasEditRow() const { return Window() && Window()->HasEditRow(); }

// Sends no model signals of its own, so it has to run inside a reset, as AddExpressions() does.
QString CDataGraphSetupDataModel::AddExpression(const QString& text, bool report)
{
    auto entry = std::make_unique<EXPRESSION>();
    entry->Expr = CExpression(text.trimmed());
    QString message;
    const QString refusal = DATAGRAPH_CheckExpression(entry->Expr, &message);
    if (!refusal.isEmpty()) {
        // Whoever asked (the edit row, the Add dialog, a drop, a script) is told here.
        if (report)
            LOG_ErrorMsg(message);
        return refusal;
    }
    // The ranges come from the evaluation made inside the check, so they can be taken only after
    // it.
    entry->Ranges = entry->Expr.GetReadRanges();
    // Shown at once: the value the check's evaluation read (none without a target).
    double value = 0;
    if (DATAGRAPH_ResultValue(entry->Expr.GetResult(), &value))
        entry->ReadValue = value;
    // The list holds pointers so that an EXPRESSION stays at its address while the vector grows;
    // index() stores that address in the model index.
    m_Expressions.push_back(std::move(entry));
    return QString();
}

QStringList CDataGraphSetupDataModel::AddExpressions(const QStringList& texts, bool report)
{
    // Holds entries for refused texts only, so its positions do not match those in texts.
    QStringList refusals;
    BeginReset();
    for (const QString& text : texts) {
        const QString refusal = AddExpression(text, report);
        if (!refusal.isEmpty())
            refusals.append(refusal);
    }
    RebuildRanges();
    endResetModel();
    return refusals;
}

void CDataGraphSetupDataModel::RemoveExpression(int row)
{
    BeginReset();
    // Erasing destroys the entry: a pointer from GetEntry() or a reference from GetExpression() to
    // this row must not be used afterwards.
    if (row >= 0 && row < GetExpressionCount())
        m_Expressions.erase(m_Expressions.begin() + row);
    RebuildRanges();
    endResetModel();
}

int CDataGraphSetupDataModel::FindExpression(const QString& text) const
{
    for (size_t i = 0; i < m_Expressions.size(); ++i)
        if (m_Expressions[i]->Expr.GetText() == text)
            return int(i);
    return -1;
}

CExpression& CDataGraphSetupDataModel::GetExpression(int row)
{
    // Handed out by reference and shared by every invalid row, so callers must not change it.
    static CExpression empty;
    EXPRESSION* entry = GetEntry(row);
    return entry ? entry->Expr : empty;
}

CDataGraphSetupDataModel::EXPRESSION* CDataGraphSetupDataModel::GetEntry(int row)
{
    return row >= 0 && row < GetExpressionCount() ? m_Expressions[size_t(row)].get() : nullptr;
}

void CDataGraphSetupDataModel::RebuildRanges()
{
    m_AddrRanges.clear();
    for (const auto& entry : m_Expressions)
        m_AddrRanges += entry->Ranges;
    // A gap of 0 bridges no unread bytes; the window merges its sampling blocks separately, with
    // BLOCK_GAP.
    TextUtil::MergeRanges(m_AddrRanges, 0);
}

int CDataGraphSetupDataModel::GetValueType(int row) const
{
    if (row < 0 || row >= GetExpressionCount())
        return 3;
    const CSymbol& result = m_Expressions[size_t(row)]->Expr.GetResult();
    if (!result.Exists())
        return 3;
    if (result.GetType().IsPointer())
        return 128;
    // A union has no number kind of its own: the unsigned one of its size, so that its value is shown.
    if (result.GetKind() == SYM_KIND_UNION) {
        const int size = result.GetValueSize();
        // A 2-byte union gives 133, a 3-byte one 3 and an 8-byte one 5.
        return size == 1 ? 134 : size == 2 ? 133 : size <= 4 ? 3 : 5;
    }
    const int kind = result.GetType().BaseType;
    return kind >= 0 ? kind : 3;
}

QString CDataGraphSetupDataModel::FormatValue(int row, double value, bool grouped) const
{
    if (row < 0 || row >= GetExpressionCount())
        return QString();
    // The row's format is looked up on column 0, whichever column is being formatted.
    const int format = Window() ? int(Window()->GetItemDisplayFormat(index(row, 0))) : 0;
    const int kind = GetValueType(row);
    // Both kinds are passed on as 6 because the pointer leads to a double, whatever the row's own
    // kind is.
    if (kind == 135 || kind == 6)
        return TextUtil::FormatValue(&value, 6, format, 0, true, grouped);
    // Integers by their bits: values above 2^63 as unsigned, negative ones in two's complement.
    const I64 bits = value >= 9223372036854775808.0 ? I64(U64(value)) : I64(value);
    return TextUtil::FormatValue(&bits, kind, format, 0, true, grouped);
}

double CDataGraphSetupDataModel::Stat(int row, int kind) const
{
    return Window() && Window()->Graph() ? Window()->Graph()->GetGraphStat(row, kind) : 0;
}

double CDataGraphSetupDataModel::ShownStat(int row, int kind) const
{
    const bool extreme = kind == DATAGRAPH_COL_VALUE || kind == DATAGRAPH_COL_MIN || kind == DATAGRAPH_COL_MAX;
    // Kind 0 is the curve's number of samples. With none, the three columns fall back on
    // ReadValue; if that is unset too, the curve's own figure is returned.
    if (extreme && row >= 0 && row < GetExpressionCount() && Stat(row, 0) == 0)
        if (const std::optional<double>& read = m_Expressions[size_t(row)]->ReadValue)
            return *read;
    // Column numbers from Value to Max. Change double as GetGraphStat() kinds: column 4 asks for
    // kind 4. Renumbering DATAGRAPH_COL_* would make cells show the wrong statistic.
    return Stat(row, kind);
}

void CDataGraphSetupDataModel::ReadUnsampledValues()
{
    bool read = false;
    for (int row = 0; row < GetExpressionCount(); ++row) {
        if (Stat(row, 0) != 0)
            continue;
        EXPRESSION& entry = *m_Expressions[size_t(row)];
        double value = 0;
        // A failed read clears the earlier value, so the row does not go on showing an old number.
        // The flag below is set either way, since both outcomes can change the cells.
        entry.ReadValue = DATAGRAPH_ReadValue(entry.Expr, &value) ? std::optional<double>(value) : std::nullopt;
        read = true;
    }
    // The flag is set only if the loop met a row, so the last row's index is valid. One signal
    // spans all rows, including those skipped.
    if (read)
        NotifyDataChanged(index(0, DATAGRAPH_COL_VALUE), index(GetExpressionCount() - 1, DATAGRAPH_COL_MAX));
}

QString CDataGraphSetupDataModel::CellText(int row, int column) const
{
    // The edit row's number equals the expression count, so its cells come out empty here.
    if (row < 0 || row >= GetExpressionCount())
        return QString();
    const CExpression& e = m_Expressions[size_t(row)]->Expr;
    switch (column) {
    case DATAGRAPH_COL_EXPRESSION: return e.GetText();
    case DATAGRAPH_COL_TYPE: return e.GetResult().Exists() ? e.GetResult().GetTypeText() : QString();
    case DATAGRAPH_COL_VALUE:
    case DATAGRAPH_COL_MIN:
    case DATAGRAPH_COL_MAX: return FormatValue(row, ShownStat(row, column), true);
    case DATAGRAPH_COL_AVERAGE: return QString::number(Stat(row, 5), 'g', 5);
    case DATAGRAPH_COL_CHANGES: return TextUtil::FormatU64(U64(Stat(row, 6)), true);
    // The smallest change starts at GRAPH_FLT_MAX and the largest at its negative, so the start
    // value passed here has to carry the matching sign for a curve without changes to show N/A.
    case DATAGRAPH_COL_MIN_CHANGE: return _ChangeText(Stat(row, 7), GRAPH_FLT_MAX);
    case DATAGRAPH_COL_MAX_CHANGE: return _ChangeText(Stat(row, 8), -GRAPH_FLT_MAX);
    default: return QString();
    }
}

void CDataGraphSetupDataModel::Clear()
{
    BeginReset();
    m_Expressions.clear();
    m_AddrRanges.clear();
    endResetModel();
}

void CDataGraphSetupDataModel::Refresh() { NotifyDataChanged(QModelIndex(), QModelIndex()); }

QModelIndex CDataGraphSetupDataModel::index(int row, int column, const QModelIndex& parent) const
{
    // A row equal to the count is let through on purpose: it is the edit row, which has no entry
    // in m_Expressions.
    if (parent.isValid() || row < 0 || row > GetExpressionCount() || column < 0 || column >= DATAGRAPH_NUM_COLS)
        return QModelIndex();
    // The edit row carries its row number, the others their expression.
    if (row == GetExpressionCount())
        return createIndex(row, column, quintptr(row));
    return createIndex(row, column, m_Expressions[size_t(row)].get());
}

QModelIndex CDataGraphSetupDataModel::parent(const QModelIndex&) const { return QModelIndex(); }

int CDataGraphSetupDataModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return GetExpressionCount() + (HasEditRow() ? 1 : 0);
}

int CDataGraphSetupDataModel::columnCount(const QModelIndex&) const { return DATAGRAPH_NUM_COLS; }

bool CDataGraphSetupDataModel::hasChildren(const QModelIndex& parent) const { return !parent.isValid(); }

QVariant CDataGraphSetupDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row(), column = index.column();
    const bool editRow = row == GetExpressionCount();
    switch (role) {
    case Qt::DisplayRole: return CellText(row, column);
    case Qt::DecorationRole:
        if (editRow && column == 0)
            return GUI_GetIcon(QStringLiteral("control-000-small.png"));
        return CTableModel::data(index, role);
    case ROLE_SORT_VALUE:
        // Sorting gets the raw number, because as text 10 would come before 9.
        if (column >= DATAGRAPH_COL_VALUE && !editRow)
            return ShownStat(row, column);
        return CTableModel::data(index, role);
    case ROLE_KEEP_LAST: return editRow;
    case ROLE_TIP_TITLE_COLUMN: return 0;
    default: return CTableModel::data(index, role);
    }
}

bool CDataGraphSetupDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role == Qt::EditRole && Window() && index.isValid()) {
        const QString text = value.toString().trimmed();
        const QString window = Window()->GetName();
        if (index.row() + 1 == rowCount() && HasEditRow()) {
            // The edit row stays empty: the command adds the expression through the window.
            if (!text.isEmpty())
                ACTION_Perform(ID_WINDOW_ADD, window, text);
            return false;
        }
        if (index.column() == DATAGRAPH_COL_EXPRESSION && index.row() < GetExpressionCount()) {
            // Copied before the add, whose model reset invalidates index. The removal below
            // therefore goes by text and not by row.
            const QString old = CellText(index.row(), DATAGRAPH_COL_EXPRESSION);
            if (!text.isEmpty() && text != old) {
                // The new text goes to the end of the list and takes the old one's place only once it is
                // graphed: a refused text (told in the log) leaves the old expression where it was.
                ACTION_Perform(ID_WINDOW_ADD, window, text);
                // The lookup counts on the add having been carried out when ACTION_Perform()
                // returns. A text that another row already has passes as well, since the window
                // treats adding it again as done: with rows a and b, changing b to a removes b and
                // leaves a single row a.
                if (FindExpression(text) >= 0)
                    ACTION_Perform(ID_WINDOW_REMOVE, window, old);
            }
            return false;
        }
    }
    return CTableModel::setData(index, value, role);
}

QVariant CDataGraphSetupDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < DATAGRAPH_NUM_COLS)
        return QString::fromLatin1(g_Titles[section]);
    return CTableModel::headerData(section, orientation, role);
}

// Rows go only through the window's commands.
bool CDataGraphSetupDataModel::removeRows(int, int, const QModelIndex&) { return false; }

Qt::ItemFlags CDataGraphSetupDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CTableModel::flags(index);
    // The base class decides whether the cell is enabled. In ordinary rows only the expression can
    // be typed over, while the edit row accepts text in any column, as setData() does for it.
    if ((f & Qt::ItemIsEnabled) &&
        (index.column() == DATAGRAPH_COL_EXPRESSION || (HasEditRow() && index.row() == GetExpressionCount())))
        f |= Qt::ItemIsEditable;
    return f;
}

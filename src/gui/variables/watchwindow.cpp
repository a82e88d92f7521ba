#include "gui/variables/watchwindow.h"

#include "device/device.h"
#include "expr/expression.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "foundation/userfile.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/variables/callstack.h"
#include "script/actionregistry.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QLatin1String g_KeyExpr("WatchedExpression");

// Command ids of Edit.RefreshRate and Edit.MemZone.
constexpr int ID_EDIT_REFRESH_RATE = 20;
constexpr int ID_EDIT_MEM_ZONE = 21;

enum
{
    TICK_MS = 100, // 5 Hz is every second tick, 2 Hz every fifth, 1 Hz every tenth
};

QString _FormatName(int format)
{
    switch (format) {
    case 2: return QStringLiteral("DISPLAY_FORMAT_BINARY");
    case 8: return QStringLiteral("DISPLAY_FORMAT_CHAR");
    case 10: return QStringLiteral("DISPLAY_FORMAT_DEC");
    case 16: return QStringLiteral("DISPLAY_FORMAT_HEX");
    default: return QString();
    }
}

int _QuantizeRate(int hz) { return hz >= 5 ? 5 : hz >= 2 ? 2 : hz >= 1 ? 1 : 0; }

} // namespace

// ---- model ----

CWatchDataModel::CWatchDataModel(QObject* owner)
    : CSymbolsDataModel(owner)
{}

bool CWatchDataModel::_HasEditRow() const { return GetOwner() && GetOwner()->HasEditRow(); }

bool CWatchDataModel::IsEditRow(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid() && index.row() == NumSymbols() &&
           _HasEditRow();
}

void CWatchDataModel::InsertExpression(int row, const QString& text)
{
    row = std::clamp(row, 0, NumExpressions());
    m_Expressions.insert(row, CExpression(text));
    m_Failures.insert(row, QString());
}

void CWatchDataModel::RemoveExpression(int row)
{
    if (row < 0 || row >= NumExpressions())
        return;
    m_Expressions.removeAt(row);
    m_Failures.removeAt(row);
}

CSymbol CWatchDataModel::EvaluateRow(int row)
{
    if (row < 0 || row >= NumExpressions())
        return CSymbol();
    CExpression& e = m_Expressions[row];
    const int code = e.Evaluate(EVAL_SCOPE());
    CSymbol result = e.GetResult();
    // A result with a type is a value whose bytes could not be read now (no target): the row shows it and reads it
    // itself. Without one the row shows why the expression gave none.
    m_Failures[row] = result.GetRawTypeText().isEmpty() ? e.GetFailureText(code) : QString();
    if (result.Exists()) {
        result.SetRoot(true);
        result.SetName(e.GetText());
    }
    return result;
}

namespace {

bool _TakesFrameOperand(const CExprNode* node)
{
    if (!node)
        return false;
    if (!node->pLeft && !node->pRight)
        return node->Value.IsLocal();
    return _TakesFrameOperand(node->pLeft.get()) || _TakesFrameOperand(node->pRight.get());
}

} // namespace

bool CWatchDataModel::UsesLocals(int row) const
{
    if (row < 0 || row >= NumExpressions())
        return false;
    const CExpression& e = m_Expressions[row];
    return e.IsRegisterBased() || _TakesFrameOperand(e.GetTree());
}

QModelIndex CWatchDataModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!parent.isValid() && row == NumSymbols() && column >= 0 && column < SYM_NUM_COLS && _HasEditRow())
        return createIndex(row, column, nullptr);
    return CSymbolsDataModel::index(row, column, parent);
}

int CWatchDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return NumSymbols() + (_HasEditRow() ? 1 : 0);
    return CSymbolsDataModel::rowCount(parent);
}

QVariant CWatchDataModel::data(const QModelIndex& index, int role) const
{
    if (!IsEditRow(index))
        return CSymbolsDataModel::data(index, role);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case ROLE_HASH_TEXT: return QString();
    case ROLE_KEEP_LAST: return true;
    case Qt::DecorationRole: {
        if (index.column() != SYM_COL_NAME)
            return QVariant();
        // A marker that stays visible on light and on dark backgrounds.
        const QColor background = CTableModel::data(index, Qt::BackgroundRole).value<QColor>();
        return GUI_GetIcon(background.lightnessF() > 0.5 ? QStringLiteral("control-000-small.png")
                                                         : QStringLiteral("control-000-small-bright.png"));
    }
    default: return CTableModel::data(index, role);
    }
}

bool CWatchDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    enum
    {
        ID_WINDOW_ADD = 93,
    };
    if (role == Qt::EditRole && IsEditRow(index)) {
        const QString text = value.toString().trimmed();
        if (!text.isEmpty() && GetOwner()) {
            // Through the command, so that the edit row, a script and the console take one road.
            ACTION_SetArgsFromVariants(ID_WINDOW_ADD, GetOwner()->GetName(), text);
            ACTION_Trigger(ID_WINDOW_ADD);
        }
        return true;
    }
    if (role == Qt::EditRole && index.column() == SYM_COL_NAME && !index.parent().isValid() &&
        index.row() < NumExpressions()) {
        if (auto* window = qobject_cast<CWatchWindow*>(GetOwner()))
            window->SetItemText(index, value.toString());
        return true;
    }
    return CSymbolsDataModel::setData(index, value, role);
}

Qt::ItemFlags CWatchDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CSymbolsDataModel::flags(index);
    const bool expression = index.column() == SYM_COL_NAME && !index.parent().isValid() &&
                            (IsEditRow(index) || index.row() < NumExpressions());
    if (IsEditRow(index) && index.column() != SYM_COL_NAME)
        f &= ~Qt::ItemIsEditable;
    else if (expression && !(f & ITEM_INACTIVE))
        f |= Qt::ItemIsEditable;
    return f;
}

void CWatchDataModel::Clear()
{
    m_Expressions.clear();
    m_Failures.clear();
    CSymbolsDataModel::Clear();
}

// ---- window ----

CWatchWindow::CWatchWindow(QWidget* parent)
    : CSymbolsWindow(parent, QStringLiteral("Watched Data"), [](QObject* w) { return new CWatchDataModel(w); })
{
    m_WatchModel = static_cast<CWatchDataModel*>(m_Model);
    setObjectName(QStringLiteral("Watched Data"));
    m_Model->HeaderName = QStringLiteral("Expression");
    _UpdateRefreshColumn();
    // The rows keep the order the user gave them.
    SetSortingEnabled(false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    // The list is the user's own work: Clear asks first.
    SetFlag(WINDOW_FLAG_CONFIRM_CLEAR, true);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    SetFlag(WINDOW_FLAG_ACCEPT_DROPS, true);
    SetEditRow(true);
    // The keys its menu shows for Add and Clear work in the list as the entries do.
    addAction(actionWinAdd);
    addAction(actionWinClear);
    m_RefreshTimer.setInterval(TICK_MS);
    connect(&m_RefreshTimer, &QTimer::timeout, this, &CWatchWindow::_OnRefreshTick);
    WINSVC_SetWatches(this);
}

CWatchWindow::~CWatchWindow()
{
    if (WINSVC_GetWatches() == this)
        WINSVC_SetWatches(nullptr);
}

QString CWatchWindow::WriteWatchLine(const WATCH_LIST_ENTRY& e)
{
    QString line = g_KeyExpr + QLatin1Char('=') + TextUtil::Quote(e.Expression);
    if (e.RefreshRate)
        line += QStringLiteral(", RefreshRate=") + QString::number(e.RefreshRate);
    if (e.DisplayFormat)
        line += QStringLiteral(", DisplayFormat=") + _FormatName(e.DisplayFormat);
    if (!e.MemZone.isEmpty())
        line += QStringLiteral(", MemoryZone=") + TextUtil::Quote(e.MemZone);
    return line;
}

QList<WATCH_LIST_ENTRY> CWatchWindow::ReadWatchList(const QStringList& lines)
{
    // The settings follow the expression, which may hold "," and "=" itself (a == b, f(a, b)): they are
    // taken off the end of the line, the rest is the expression.
    static const QRegularExpression setting(QStringLiteral(R"(,\s*(RefreshRate|DisplayFormat|MemoryZone)\s*=)"));
    QList<WATCH_LIST_ENTRY> out;
    for (const QString& line : lines) {
        if (!line.startsWith(g_KeyExpr + QLatin1Char('=')))
            continue;
        QString rest = line.mid(g_KeyExpr.size() + 1);
        WATCH_LIST_ENTRY e;
        for (;;) {
            QRegularExpressionMatch last;
            for (auto it = setting.globalMatch(rest); it.hasNext();)
                last = it.next();
            if (!last.hasMatch())
                break;
            const QString key = last.captured(1);
            const QString value = TextUtil::Unquote(rest.mid(last.capturedEnd()).trimmed());
            rest.truncate(last.capturedStart());
            if (key == QLatin1String("RefreshRate"))
                e.RefreshRate = ScriptConst::ParseSpeed(value.toLatin1().constData());
            else if (key == QLatin1String("DisplayFormat"))
                e.DisplayFormat = int(ScriptConst::GetValue(value));
            else
                e.MemZone = value;
        }
        e.Expression = TextUtil::Unquote(rest.trimmed());
        if (!e.Expression.isEmpty())
            out.append(e);
    }
    return out;
}

int CWatchWindow::_RowOf(const QString& expression) const
{
    for (int i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].Expression == expression)
            return i;
    return -1;
}

void CWatchWindow::_SyncTexts()
{
    m_Model->RowNames.clear();
    m_Model->RowRefresh.clear();
    m_Model->RowFormats.clear();
    m_Model->RowZones.clear();
    for (const WATCH_LIST_ENTRY& e : m_Rows) {
        m_Model->RowNames.append(e.Expression);
        m_Model->RowRefresh.append(e.RefreshRate ? QString::number(e.RefreshRate) + QStringLiteral(" Hz")
                                                 : QStringLiteral("Off"));
        m_Model->RowFormats.append(e.DisplayFormat);
        m_Model->RowZones.append(e.MemZone);
    }
}

CSymbol CWatchWindow::_EvaluateNewRow(int row)
{
    CSymbol result = m_WatchModel->EvaluateRow(row);
    result.SetRoot(true);
    result.SetName(m_Rows[row].Expression);
    // Bytes the evaluation read came from the default zone; a row with its own zone reads when shown.
    if (!m_Rows[row].MemZone.isEmpty() && !result.IsConstValue())
        result.ClearData();
    return result;
}

// Each row's expression evaluated again. A row that shows the same symbol takes the new bytes and place in its tree,
// so that what is expanded stays; another symbol replaces the row, with the expanded items of the list kept. The
// values read before (the members' with them) are gone either way: the rows read again, at once where the cache
// has them, so that no row keeps an answered state without its value.
void CWatchWindow::_EvaluateRows(const QList<int>& rows)
{
    bool backedUp = false;
    for (int row : rows) {
        if (row < 0 || row >= m_Rows.size())
            continue;
        const CSymbol result = _EvaluateNewRow(row);
        CSymbol* shown = m_Model->GetTopSymbol(row);
        if (shown && shown->Exists() && result.Exists() && shown->GetTypeText() == result.GetTypeText() &&
            shown->GetHandle() == result.GetHandle()) {
            shown->ClearData();
            if (!result.GetData().isEmpty())
                shown->SetData(result.GetData());
            // The place comes with the result's parents too: *p, p->x and p[i] lie where the pointer's new value
            // says, while the row's old parents hold the value p had when the row was made.
            const CSymbol* parent = result.GetParent(true);
            shown->SetParent(parent ? *parent : CSymbol::GetEmptySymbol());
            shown->SetFixedLoc(result.IsFixedLoc());
            shown->SetLoc(result.GetStoredLoc());
            m_Model->NotifyRowsChanged(m_Model->index(row, 0), m_Model->index(row, SYM_NUM_COLS - 1));
        } else {
            // A new row structure resets the model, which the view answers by collapsing every row.
            if (!backedUp)
                CModelViewWindow::BackupState(0);
            backedUp = true;
            m_Model->ReplaceSymbol(row, result);
        }
        m_Model->ClearItemRoleCache(m_Model->index(row, 0), ROLE_UPDATE_STATE, true);
    }
    if (backedUp)
        CModelViewWindow::RestoreState(0, TREE_RESTORE_KEEP_WIDTHS);
    UpdateItems();
}

void CWatchWindow::Reevaluate()
{
    _SyncTexts();
    QList<int> rows;
    for (int i = 0; i < m_Rows.size(); ++i)
        rows.append(i);
    _EvaluateRows(rows);
}

void CWatchWindow::_InsertRow(int row, const WATCH_LIST_ENTRY& entry)
{
    row = std::clamp(row, 0, int(m_Rows.size()));
    m_Rows.insert(row, entry);
    m_WatchModel->InsertExpression(row, entry.Expression);
    // The row comes with its symbol: one replaced after the insertion would reset the model and so collapse the
    // expanded rows.
    m_Model->InsertSymbol(_EvaluateNewRow(row), row);
    _SyncTexts();
    // A row of an expression watched before must not take that row's answered state.
    m_Model->ClearItemRoleCache(m_Model->index(row, 0), ROLE_UPDATE_STATE, true);
    UpdateItems();
    _UpdateTimer();
    NotifyContentChanged();
    HideEmptyPanel();
}

WATCH_LIST_ENTRY CWatchWindow::_TakeRow(int row)
{
    const WATCH_LIST_ENTRY entry = m_Rows.value(row);
    if (row < 0 || row >= m_Rows.size())
        return entry;
    m_Rows.removeAt(row);
    m_WatchModel->RemoveExpression(row);
    m_Model->RemoveSymbol(row);
    _SyncTexts();
    _UpdateTimer();
    NotifyContentChanged();
    return entry;
}

// A new row at the end, also for an expression watched already (each row keeps settings of its own).
QString CWatchWindow::AddItem(QString text)
{
    WATCH_LIST_ENTRY entry;
    entry.Expression = text.trimmed();
    if (!entry.Expression.isEmpty())
        _InsertRow(int(m_Rows.size()), entry);
    return QString();
}

// A drop on a row: a new expression takes the row's place (the row's expression leaves the list), one that is
// watched already swaps places with it; without that row the expression goes to the end. Rows that move keep
// their settings.
QString CWatchWindow::InsertItem(QString text, QString before)
{
    text = text.trimmed();
    before = before.trimmed();
    if (text.isEmpty())
        return QString();
    if (m_Rows.isEmpty())
        return AddItem(text);
    const int a = _RowOf(text);
    const int b = before.isEmpty() ? -1 : _RowOf(before);
    if (a >= 0 && a == b)
        return QString();
    WATCH_LIST_ENTRY moved;
    moved.Expression = text;
    if (a >= 0)
        moved = _TakeRow(a);
    if (b < 0) {
        _InsertRow(int(m_Rows.size()), moved);
        return QString();
    }
    const WATCH_LIST_ENTRY other = _TakeRow(_RowOf(before));
    if (a < 0) {
        _InsertRow(b, moved);
    } else if (a < b) {
        _InsertRow(a, other);
        _InsertRow(b, moved);
    } else {
        _InsertRow(b, moved);
        _InsertRow(a, other);
    }
    return QString();
}

void CWatchWindow::RemoveItem(QString text) { _TakeRow(_RowOf(text.trimmed())); }

void CWatchWindow::SetItemText(const QModelIndex& index, const QString& text)
{
    const int row = index.isValid() && !index.parent().isValid() ? index.row() : -1;
    if (row < 0 || row >= m_Rows.size() || text.trimmed().isEmpty() || text.trimmed() == m_Rows[row].Expression)
        return;
    RemoveItem(m_Rows[row].Expression);
    AddItem(text);
}

bool CWatchWindow::IsEmpty() { return !HasEditRow() && m_Rows.isEmpty(); }

void CWatchWindow::Clear()
{
    m_Rows.clear();
    CSymbolsWindow::Clear();
    _UpdateTimer();
}

bool CWatchWindow::SetItemRefreshRate(const QString& expression, int hz)
{
    const int row = _RowOf(expression.trimmed());
    if (row < 0)
        return false;
    m_Rows[row].RefreshRate = _QuantizeRate(hz);
    _SyncTexts();
    m_Model->NotifyRowsChanged(m_Model->index(row, 0), m_Model->index(row, SYM_NUM_COLS - 1));
    _UpdateTimer();
    return true;
}

bool CWatchWindow::SetItemMemZone(const QString& expression, const QString& zone)
{
    const int row = _RowOf(expression.trimmed());
    if (row < 0)
        return false;
    // "Default" is the default zone, which the row keeps as no zone.
    m_Rows[row].MemZone =
        zone.trimmed().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0 ? QString() : zone.trimmed();
    _SyncTexts();
    // The row reads from the new zone (its value and its text; painting reads nothing).
    _EvaluateRows({row});
    return true;
}

bool CWatchWindow::SetItemDisplayFormat(const QString& expression, int format)
{
    const int row = _RowOf(expression.trimmed());
    if (row < 0)
        return false;
    m_Rows[row].DisplayFormat = format;
    _SyncTexts();
    m_Model->NotifyRowsChanged(m_Model->index(row, 0), m_Model->index(row, SYM_NUM_COLS - 1));
    return true;
}

void CWatchWindow::SetDisplayFormat(int format)
{
    for (WATCH_LIST_ENTRY& e : m_Rows)
        e.DisplayFormat = 0;
    _SyncTexts();
    CSymbolsWindow::SetDisplayFormat(format);
}

// On a watched row +, - and Space keep their work (expand, collapse, check) and the digits 1 to 4 are the row's
// display-format keys (shortcuts, which take the key before it gets here); on the edit row every printable
// key begins the expression.
bool CWatchWindow::_StartsExpression(const QKeyEvent* key)
{
    if (!HasEditRow() || m_View->IsEditing() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QString text = key->text();
    if (text.size() != 1 || !text[0].isPrint() || text[0].isSpace())
        return false;
    const QModelIndex editRow = m_Model->index(m_Model->NumSymbols(), SYM_COL_NAME);
    if (!(m_Model->flags(editRow) & Qt::ItemIsEditable))
        return false;
    return _IsOnEditRow() || (text != QLatin1String("+") && text != QLatin1String("-"));
}

bool CWatchWindow::_IsOnEditRow()
{
    const QModelIndex current = MapToSource(m_View->currentIndex());
    return m_WatchModel->IsEditRow(current.sibling(current.row(), 0));
}

void CWatchWindow::_EditNewExpression(QKeyEvent* key)
{
    const QModelIndex editRow = MapFromSource(m_Model->index(m_Model->NumSymbols(), SYM_COL_NAME));
    m_View->setCurrentIndex(editRow);
    m_View->scrollTo(editRow);
    static_cast<QAbstractItemView*>(m_View)->edit(editRow);
    if (QWidget* editor = m_View->indexWidget(editRow))
        QCoreApplication::sendEvent(editor->focusProxy() ? editor->focusProxy() : editor, key);
}

bool CWatchWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
        (watched == m_View || watched == m_View->viewport()) && _StartsExpression(static_cast<QKeyEvent*>(event))) {
        if (type == QEvent::KeyPress) {
            _EditNewExpression(static_cast<QKeyEvent*>(event));
            return true;
        }
        // On the edit row the key is the expression's, not a shortcut's (the digits); on a watched row the
        // shortcuts go first.
        if (_IsOnEditRow()) {
            event->accept();
            return true;
        }
    }
    return CSymbolsWindow::eventFilter(watched, event);
}

WATCH_LIST_ENTRY CWatchWindow::GetEntry(int row) const
{
    WATCH_LIST_ENTRY e = m_Rows.value(row);
    // A format set on the row through the display-format menu or Edit.DisplayFormat lives in the model; the
    // window's own (Display All As) is no setting of the row.
    const int shown = m_Model->OwnFormatOf(m_Model->index(row, 0));
    if (shown > 0)
        e.DisplayFormat = shown;
    return e;
}

void CWatchWindow::OnContextMenuRequested(QPoint pos)
{
    CPopupMenu menu(this);
    const QModelIndex current = MapToSource(GetCurrentIndex());
    const int row = _TopIndexRow(current);
    if (current.isValid() && row >= 0) {
        if (!current.parent().isValid())
            menu.addAction(actionSymRemove);
        AddDataBreakpointEntries(&menu);
        AddCommandEntries(&menu, {"actionDataGraphAdd", nullptr, "actionShowSource", "actionShowData"});
    }
    menu.addSeparator();
    // The edit row watches nothing yet: only the window's format applies there.
    AddFormatMenu(pos, &menu, row >= 0);
    if (CDevice::Instance()->GetHWCapability(HWCAP_BMA) != 0) {
        menu.addSeparator();
        if (row >= 0)
            _AddRateAndZoneMenus(&menu, row);
    }
    if (!menu.isEmpty())
        menu.addSeparator();
    AddExpandCollapseActions(&menu);
    menu.addSeparator();
    menu.addAction(actionWinAdd);
    if (!IsEmpty())
        menu.addAction(actionWinClear);
    AddFilterBarEntry(&menu);
    ExecContextMenu(&menu, pos);
}

void CWatchWindow::_AddRateAndZoneMenus(QMenu* menu, int row)
{
    const QString expression = m_Rows[row].Expression;
    QMenu* rates = menu->addMenu(QStringLiteral("Re&fresh Rate"));
    for (int hz : {0, 1, 2, 5}) {
        QAction* a = rates->addAction(hz ? QString::number(hz) + QStringLiteral(" Hz") : QStringLiteral("Off"));
        a->setCheckable(true);
        a->setChecked(m_Rows[row].RefreshRate == hz);
        connect(a, &QAction::triggered, this,
                [expression, hz] { ACTION_Perform(ID_EDIT_REFRESH_RATE, expression, QString::number(hz)); });
    }
    const QStringList zones = CDevice::Instance()->GetMemZones();
    if (zones.isEmpty())
        return;
    QMenu* zoneMenu = menu->addMenu(QStringLiteral("Memory &Zone"));
    const QString own = m_Rows[row].MemZone.isEmpty() ? QStringLiteral("Default") : m_Rows[row].MemZone;
    for (const QString& zone : zones.mid(0, 16)) {
        QAction* a = zoneMenu->addAction(QLatin1Char(' ') + zone);
        a->setCheckable(true);
        a->setChecked(zone.compare(own, Qt::CaseInsensitive) == 0);
        connect(a, &QAction::triggered, this,
                [expression, zone] { ACTION_Perform(ID_EDIT_MEM_ZONE, expression, zone); });
    }
}

int CWatchWindow::_TopIndexRow(QModelIndex index) const
{
    while (index.parent().isValid())
        index = index.parent();
    return index.isValid() && index.row() < m_Rows.size() ? index.row() : -1;
}

void CWatchWindow::_UpdateTimer()
{
    CDevice* device = CDevice::Instance();
    bool any = false;
    for (const WATCH_LIST_ENTRY& e : m_Rows)
        any = any || e.RefreshRate > 0;
    if (any && device->IsConnected() && !device->IsHalted()) {
        if (!m_RefreshTimer.isActive())
            m_RefreshTimer.start();
    } else {
        m_RefreshTimer.stop();
    }
}

void CWatchWindow::_OnRefreshTick()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || device->IsHalted()) {
        m_RefreshTimer.stop();
        return;
    }
    ++m_Tick;
    QList<int> due;
    for (int i = 0; i < m_Rows.size(); ++i) {
        const int rate = m_Rows[i].RefreshRate;
        if (rate > 0 && m_Tick % (10 / rate) == 0)
            due.append(i);
    }
    if (!due.isEmpty())
        _EvaluateRows(due);
}

bool CWatchWindow::IsRowStale(int topRow) const
{
    return CCallStack::Instance()->IsUnwinding() && m_WatchModel->UsesLocals(topRow);
}

void CWatchWindow::Update(U32 pc)
{
    // While the stack is unwound the selected frame is the earlier halt's: the end of the unwinding evaluates.
    if (!CCallStack::Instance()->IsUnwinding())
        Reevaluate();
    CModelViewWindow::Update(pc);
}

void CWatchWindow::OnCallFrameEvaluated(int) { Reevaluate(); }

void CWatchWindow::OnCallStackUnwinded() { Reevaluate(); }

void CWatchWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CSymbolsWindow::OnDeviceResumeDone(mode);
    _UpdateTimer();
}

void CWatchWindow::_UpdateRefreshColumn()
{
    m_View->setColumnHidden(SYM_COL_REFRESH, CDevice::Instance()->GetHWCapability(HWCAP_BMA) == 0);
}

void CWatchWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CSymbolsWindow::OnDeviceConnectDone(mode);
    _UpdateRefreshColumn();
    _UpdateTimer();
}

void CWatchWindow::OnDeviceConfigParamChanged(int id, int value)
{
    CSymbolsWindow::OnDeviceConfigParamChanged(id, value);
    if (id == 0) {
        _UpdateRefreshColumn();
        _UpdateTimer();
    }
}

void CWatchWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    m_RefreshTimer.stop();
    CSymbolsWindow::OnDeviceHaltDone(pc, reason);
}

void CWatchWindow::BackupState(int id)
{
    QList<WATCH_LIST_ENTRY> rows;
    for (int i = 0; i < m_Rows.size(); ++i)
        rows.append(GetEntry(i));
    m_BackedUpRows.insert(id, rows);
    CSymbolsWindow::BackupState(id);
}

void CWatchWindow::RestoreState(int id, U32 flags)
{
    const auto backup = m_BackedUpRows.constFind(id);
    if (backup != m_BackedUpRows.constEnd()) {
        const QList<WATCH_LIST_ENTRY> rows = *backup;
        Clear();
        for (const WATCH_LIST_ENTRY& e : rows) {
            AddItem(e.Expression);
            const int row = int(m_Rows.size()) - 1;
            if (row < 0 || m_Rows[row].Expression != e.Expression.trimmed())
                continue;
            m_Rows[row].RefreshRate = e.RefreshRate;
            m_Rows[row].DisplayFormat = e.DisplayFormat;
            m_Rows[row].MemZone = e.MemZone;
            _SyncTexts();
            // A row with its own zone reads its value there.
            if (!e.MemZone.isEmpty())
                _EvaluateRows({row});
        }
        _UpdateTimer();
    }
    CSymbolsWindow::RestoreState(id, flags);
}

QString CWatchWindow::GetStateText(CUserFile* file)
{
    enum
    {
        DISABLE_SAVE_EXPRESSIONS = 0x10,
    };
    QStringList lines;
    if (GUI_IsSessionInfoExcluded(DISABLE_SAVE_EXPRESSIONS)) {
        // Not saving the watch list: the lines saved before stay as they were.
        if (file)
            lines = file->GetLines(g_KeyExpr);
    } else {
        for (int i = 0; i < m_Rows.size(); ++i)
            lines.append(WriteWatchLine(GetEntry(i)));
    }
    const QString state = CSymbolsWindow::GetStateText(file);
    if (!state.isEmpty())
        lines.append(state);
    return lines.join(QLatin1Char('\n'));
}

void CWatchWindow::RestoreWindowState(CUserFile* file)
{
    if (file) {
        QStringList before;
        for (const WATCH_LIST_ENTRY& e : m_Rows)
            before.append(e.Expression);
        for (const WATCH_LIST_ENTRY& e : ReadWatchList(file->GetLines(g_KeyExpr))) {
            if (!before.contains(e.Expression))
                AddItem(e.Expression);
            const int row = before.contains(e.Expression) ? _RowOf(e.Expression) : int(m_Rows.size()) - 1;
            if (row < 0 || row >= m_Rows.size())
                continue;
            // Settings the row has already stay.
            WATCH_LIST_ENTRY& r = m_Rows[row];
            if (e.RefreshRate > 0 && r.RefreshRate == 0)
                r.RefreshRate = _QuantizeRate(e.RefreshRate);
            if (e.DisplayFormat > 0 && r.DisplayFormat == 0)
                r.DisplayFormat = e.DisplayFormat;
            if (!e.MemZone.isEmpty() && r.MemZone.isEmpty())
                r.MemZone = e.MemZone;
        }
        _SyncTexts();
        _UpdateTimer();
    }
    CSymbolsWindow::RestoreWindowState(file);
}

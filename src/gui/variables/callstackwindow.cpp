/*
 * Shows the frames held by CCallStack::Instance() as a table, one row per frame, outermost last,
 * followed by one row saying why the unwinding stopped. A halt or opening the window starts an
 * unwinding; each batch of frames asks for the next, and the finished stack is compared with the
 * rows on show so that just the differences reach the view. The model keeps its own copy of the
 * cell texts, so painting never reads the live stack. Picking a frame asks for its registers
 * first, and the selection moves once they are evaluated. Display settings travel through the
 * preferences and come back through SetPreference.
 */
#include "gui/variables/callstackwindow.h"

#include "gui/variables/callstack.h"
#include "gui/variables/localswindow.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/treeview.h"
#include "script/actionregistry.h"
#include "symbols/symsearch.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace {

enum
{
    // ACTION_Perform gets these with their arguments as text: an address and a size for the data
    // action, a single location for the other two.
    ID_SHOW_DATA = 139,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DISASSEMBLY = 144,
};

// Looked up by column number, so the order has to match the CALLSTACK_COL_ values that
// _MakeCellText switches on.
const char* const g_Headers[CALLSTACK_NUM_COLS] = {"Function", "Stack Frame",    "Source",
                                                   "PC",       "Return Address", "Stack Used"};

// Digits of the widest number of a column: 1 up to 9, 2 up to 99, 3 up to 999, else 4.
int _FieldWidth(U32 max) { return max <= 9 ? 1 : max <= 99 ? 2 : max <= 999 ? 3 : 4; }

// Drops everything above bit 31 before formatting: 0x120000400 is shown as the value 0x20000400.
QString _Hex8(U64 v) { return TextUtil::FormatHex(v & 0xFFFFFFFFu, 8, false, true); }

// What Show Source is given for a frame: the caller of an inline frame runs at its callee's PC, and its line
// is the call of the expansion (a source location); any other frame's line is that of its PC.
QString _SourceArg(const CFrameRecord& f, const QString& pcText)
{
    // A frame without an inline callee keeps the default location, which is expected to be
    // invalid, so the PC text is used. An inline caller whose own line is unknown falls back the
    // same way.
    const CSrcLoc loc = f.hInlineCallee ? f.GetSrcLoc() : CSrcLoc();
    return loc.IsValid() ? loc.GetDescriptor() : pcText;
}

// The action belongs to the owner, which also deletes it. Adding it to the owner's action list is
// what lets a shortcut work there, and the context limits that shortcut to when the owner or one
// of its children has the focus.
QAction* _Toggle(QWidget* owner, const char* name, const QString& text, const QString& tip, bool checked)
{
    auto* a = new QAction(text, owner);
    a->setObjectName(QLatin1String(name));
    a->setToolTip(tip);
    a->setCheckable(true);
    a->setChecked(checked);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    owner->addAction(a);
    return a;
}

} // namespace

// ---- model ----

CCallStackDataModel::CCallStackDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("CallStackDataModel"));
}

// Counts the copied rows, not the frames of the live stack: the two differ from the moment a new
// stack is in place until Refresh has announced its rows. A valid parent has no children, as the
// table is flat.
int CCallStackDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_Rows.size()); }

int CCallStackDataModel::columnCount(const QModelIndex&) const { return CALLSTACK_NUM_COLS; }

QVariant CCallStackDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < CALLSTACK_NUM_COLS)
        return QString::fromLatin1(g_Headers[section]);
    return CTableModel::headerData(section, orientation, role);
}

QString CCallStackDataModel::CellText(int row, int column) const
{
    return row >= 0 && row < m_Rows.size() && column >= 0 && column < CALLSTACK_NUM_COLS ? m_Rows[row].Cells[column]
                                                                                         : QString();
}

// Builds a cell's text from the live stack; _MakeRows stores the result and CellText serves it
// later. With n frames, rows 0 to n-1 are frames and row n is the stop row, which has text in the
// function column alone.
QString CCallStackDataModel::_MakeCellText(int row, int column) const
{
    CCallStack* stack = CCallStack::Instance();
    const int n = stack->GetNumFrames();
    if (row == n)
        return column == CALLSTACK_COL_FUNCTION ? stack->GetStopText() : QString();
    if (row < 0 || row > n)
        return QString();
    const CFrameRecord f = stack->GetFrameRecord(row);
    switch (column) {
    case CALLSTACK_COL_FUNCTION: {
        QString text = f.GetFuncText();
        // An exception frame or one without a known function has no parameter list to show.
        if (f.ExcFrame || !f.hFunc)
            return text;
        const QString params = row < m_ParamTexts.size() ? m_ParamTexts[row] : QString();
        // The marker _ParamText leaves when the parameters could not be looked up: the name still
        // gets its parentheses, but nothing is claimed about what is inside them.
        if (params == QLatin1String("?"))
            return text + QStringLiteral("()");
        if (!params.isEmpty())
            text += QStringLiteral(" (") + params + QLatin1Char(')');
        return text;
    }
    case CALLSTACK_COL_FRAME: {
        // GetSP and GetPC return a signed value in which a negative number means unknown, so the
        // test must come before the cast to U64.
        const I64 sp = f.GetSP();
        if (sp < 0)
            return QStringLiteral("N/A");
        // Sizes are padded to the width of the largest frame so that the @ signs line up: with a
        // maximum of 128 the width is 3 and a size of 16 becomes " 16". A number wider than the
        // field is not cut.
        return QString::number(f.FrameSize).rightJustified(_FieldWidth(stack->GetMaxFrameSize())) +
               QStringLiteral(" @ ") + _Hex8(U64(sp));
    }
    case CALLSTACK_COL_SOURCE: return f.GetSrcText();
    case CALLSTACK_COL_PC: {
        const I64 pc = f.GetPC();
        return pc < 0 ? QStringLiteral("N/A") : _Hex8(U64(pc));
    }
    case CALLSTACK_COL_RETADDR: return f.GetRetAddrText();
    case CALLSTACK_COL_STACK_USED:
        // The width comes from frame 0's total: if that is 120, a total of 48 further out is
        // padded to three characters.
        return QString::number(stack->GetStackUsed(row)).rightJustified(_FieldWidth(stack->GetStackUsed(0)));
    default: return QString();
    }
}

QVariant CCallStackDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Before the first fill m_Rows is empty and n is -1, so the range check below turns away every
    // row.
    const int n = int(m_Rows.size()) - 1; // the frames; the stop row last
    const int row = index.row();
    if (row < 0 || row > n)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(row, index.column());
    case Qt::DecorationRole:
        // The mark sits in the first column. Frame 0 has its own arrow, so a selected outer frame
        // can be told from the place where the program halted.
        if (index.column() == 0 && m_Rows[row].Selected)
            return GUI_GetPixmap(row == 0 ? QStringLiteral("arrow-pc.png") : QStringLiteral("arrow-pc-yellow.png"),
                                 true);
        return QVariant();
    // The sort value is the row number whatever the column, so sorting keeps the frame order. With
    // 3 frames, rows 0 to 2 answer true to ROLE_SORT_FIRST and row 3, the stop row, to
    // ROLE_KEEP_LAST.
    case ROLE_SORT_VALUE: return row;
    case ROLE_SORT_FIRST: return row < n;
    case ROLE_KEEP_LAST: return row == n;
    case ROLE_TIP_TITLE_COLUMN: return false;
    default: return CTableModel::data(index, role);
    }
}

// Three results are not a list: empty when all three switches are off, "?" when the lookup fails,
// and "void" for a function without parameters. With all switches on, an entry reads like "int
// x=5", and entries are joined by commas.
QString CCallStackDataModel::_ParamText(int frame) const
{
    if (!ShowParamNames && !ShowParamValues && !ShowParamTypes)
        return QString();
    QSymbolList params;
    const int count = CLocalsWindow::GetFuncParams(frame, ShowParamValues, &params);
    if (count < 0)
        return QStringLiteral("?");
    if (count == 0)
        return QStringLiteral("void");
    QString text;
    for (const CSymbol& p : params) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        if (ShowParamTypes)
            text += p.GetTypeText();
        if (ShowParamNames) {
            if (!text.isEmpty() && ShowParamTypes)
                text += QLatin1Char(' ');
            text += p.GetName();
        }
        if (ShowParamValues) {
            if (ShowParamNames)
                text += QLatin1Char('=');
            else if (ShowParamTypes)
                text += QLatin1Char(' ');
            // An unreadable value or one without data shows as "?" in its place, so one bad
            // parameter does not cost the others their text.
            text += p.IsUnreadable() || p.GetData().isEmpty() ? QStringLiteral("?") : p.GetValueText(0, false);
        }
    }
    return text;
}

// Entry i belongs to frame i, and _MakeCellText reads the list by row, so this has to run before
// _MakeRows. The short way for frame 0 is taken only while the list still has one entry per frame;
// otherwise every entry would be off by the frames gained or lost, and all are built again.
void CCallStackDataModel::UpdateParamTexts(bool frame0Only)
{
    const int n = CCallStack::Instance()->GetNumFrames();
    if (frame0Only && !m_ParamTexts.isEmpty() && m_ParamTexts.size() == n) {
        m_ParamTexts[0] = _ParamText(0);
        return;
    }
    m_ParamTexts.clear();
    for (int i = 0; i < n; ++i)
        m_ParamTexts.append(_ParamText(i));
}

// Builds a complete new set of rows without touching m_Rows, which lets Refresh compare old with
// new. There is always at least the stop row, even with no frames.
QList<CCallStackDataModel::SRow> CCallStackDataModel::_MakeRows() const
{
    CCallStack* stack = CCallStack::Instance();
    const int n = stack->GetNumFrames();
    const int selected = stack->GetSelectedFrameIndex();
    QList<SRow> rows(n + 1);
    for (int row = 0; row <= n; ++row) {
        for (int column = 0; column < CALLSTACK_NUM_COLS; ++column)
            rows[row].Cells[column] = _MakeCellText(row, column);
        // The stop row is never marked, and a selected index of -1 (no frames) marks nothing.
        rows[row].Selected = row < n && row == selected;
    }
    return rows;
}

// Replaces all rows within a model reset, after which views lose their current row and scroll
// state. Refresh is the gentler way when the rows may have stayed.
void CCallStackDataModel::Reload()
{
    BeginReset();
    UpdateParamTexts(false);
    m_Rows = _MakeRows();
    endResetModel();
}

// Lines up the old and new rows from the outermost end. Going from 3 to 5 frames means 4 rows
// become 6: added is 2, new rows 0 and 1 are inserted on top, and rows 2 to 5 are compared with
// the old ones. Going back, added is -2 and rows 0 and 1 are removed first.
void CCallStackDataModel::Refresh(bool frame0ParamsOnly)
{
    if (m_Rows.isEmpty()) {
        Reload();
        return;
    }
    UpdateParamTexts(frame0ParamsOnly);
    const QList<SRow> rows = _MakeRows();
    // The outermost frames stay where they were: a call's frames are new rows above them, a return's go.
    const int added = int(rows.size() - m_Rows.size());
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, added - 1);
        m_Rows = rows.mid(0, added) + m_Rows;
        endInsertRows();
    } else if (added < 0) {
        beginRemoveRows(QModelIndex(), 0, -added - 1);
        m_Rows.remove(0, -added);
        endRemoveRows();
    }
    // Rows just inserted are already new, so the comparison starts below them; after a removal it
    // starts at row 0.
    for (int row = std::max(added, 0); row < rows.size(); ++row) {
        if (m_Rows[row] == rows[row])
            continue;
        // The new row is stored before any signal goes out, because a view answers dataChanged by
        // reading the model again.
        const SRow before = std::exchange(m_Rows[row], rows[row]);
        for (int column = 0; column < CALLSTACK_NUM_COLS; ++column) {
            // A moved mark changes no text but does change the arrow in column 0, so that cell
            // also counts the Selected flag.
            if (before.Cells[column] == rows[row].Cells[column] &&
                (column != 0 || before.Selected == rows[row].Selected))
                continue;
            const QModelIndex cell = index(row, column);
            emit dataChanged(cell, cell);
        }
    }
}

// Moves the arrow without building any texts again, for when the frame selection changes but the
// stack does not. The loop stops short of the stop row.
void CCallStackDataModel::ShowSelection()
{
    const int selected = CCallStack::Instance()->GetSelectedFrameIndex();
    for (int row = 0; row + 1 < m_Rows.size(); ++row) {
        const bool on = row == selected;
        if (m_Rows[row].Selected == on)
            continue;
        m_Rows[row].Selected = on;
        const QModelIndex cell = index(row, 0);
        emit dataChanged(cell, cell);
    }
}

// Empties the process-wide stack too, not just this table. The stack is cleared before _MakeRows,
// which reads it, and the whole change lies inside one reset so no view sees rows of the old
// stack.
void CCallStackDataModel::Clear()
{
    BeginReset();
    CCallStack::Instance()->Clear();
    m_ParamTexts.clear();
    m_Rows = _MakeRows();
    endResetModel();
}

// ---- window ----

CCallStackWindow::CCallStackWindow(QWidget* parent)
    : CModelViewWindow(parent, QStringLiteral("Call Stack"))
{
    setObjectName(QStringLiteral("Call Stack"));
    resize(315, 245);
    setFocusPolicy(Qt::StrongFocus);
    setWindowIcon(GUI_GetIcon(QStringLiteral("edit-vertical-alignment.png")));
    m_View = new CTreeView(this, false);
    m_View->setUniformRowHeights(false);
    m_View->setRootIsDecorated(false);
    SetView(m_View, false);
    setCentralWidget(m_View);
    m_Model = new CCallStackDataModel(this);
    SetModel(m_Model);
    actionCallstackShowParamNames = _Toggle(this, "actionCallstackShowParamNames", QStringLiteral("Parameter &Names"),
                                            QStringLiteral("Show Parameter Names"), m_Model->ShowParamNames);
    actionCallstackShowParamValues =
        _Toggle(this, "actionCallstackShowParamValues", QStringLiteral("Parameter &Values"),
                QStringLiteral("Show Parameter Values"), m_Model->ShowParamValues);
    actionCallstackShowParamTypes = _Toggle(this, "actionCallstackShowParamTypes", QStringLiteral("Parameter &Types"),
                                            QStringLiteral("Show Parameter Types"), m_Model->ShowParamTypes);
    actionCallstackCurrFrameOnTop =
        _Toggle(this, "actionCallstackCurrFrameOnTop", QStringLiteral("Current Fra&me on Top"), QString(), true);
    setWindowTitle(QStringLiteral("Call Stack"));
    // This connection keeps an unwinding going: each finished batch comes back to the window,
    // which decides whether to ask for more.
    connect(CCallStack::Instance(), &CCallStack::UnwindNextFrameDone, this, &CCallStackWindow::OnNextFrameUnwinded);
    connect(actionCallstackShowParamNames, &QAction::triggered, this, &CCallStackWindow::OnFuncParamNamesToggled);
    connect(actionCallstackShowParamValues, &QAction::triggered, this, &CCallStackWindow::OnFuncParamValuesToggled);
    connect(actionCallstackShowParamTypes, &QAction::triggered, this, &CCallStackWindow::OnFuncParamTypesToggled);
    connect(actionCallstackCurrFrameOnTop, &QAction::triggered, this,
            &CCallStackWindow::OnActionCurrFrameOnTopTriggered);
    m_View->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own menu request (a right click on the rows) would otherwise end at the view.
    connect(m_View, &QWidget::customContextMenuRequested, this, [this](QPoint pos) { OnContextMenuRequested(pos); });
    connect(m_View->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &CCallStackWindow::OnVertScrollBarRangeChanged);
    SetUpdateMode(WIN_UPDATE_ALWAYS);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, true);
    SetColumnFlags(CALLSTACK_COL_FUNCTION, COLUMN_FLAG_TEXT);
    SetColumnFlags(CALLSTACK_COL_FRAME, COLUMN_FLAG_VALUE_FONT);
    SetColumnFlags(CALLSTACK_COL_SOURCE, COLUMN_FLAG_TEXT);
    SetColumnFlags(CALLSTACK_COL_PC, COLUMN_FLAG_HEX);
    SetColumnFlags(CALLSTACK_COL_RETADDR, COLUMN_FLAG_VALUE_FONT);
    SetColumnFlags(CALLSTACK_COL_STACK_USED, COLUMN_FLAG_DEC);
    // Gives the table its stop row before the first halt, so Refresh finds rows to compare
    // against.
    m_Model->Clear();
    emit CallStackChanged();
}

// No stack has -1 frames, so the next finished unwinding counts as a new stack even if it has the
// same function and depth as the one cleared here.
void CCallStackWindow::Clear()
{
    m_Model->Clear();
    m_ShownCount = -1;
    m_ShownFunc = 0;
    CModelViewWindow::Clear();
    emit CallStackChanged();
}

// Goes by the connection, not by the number of frames: a connected target without frames still
// shows the table with its stop row.
bool CCallStackWindow::IsEmpty() { return !IsTargetConnected(); }

QString CCallStackWindow::GetEmptyWindowText(DEBUG_STATES state) { return CModelViewWindow::GetEmptyWindowText(state); }

// The first batch is unwound right here; the rest follows through OnNextFrameUnwinded. BeginUnwind
// has to come first, as it sets up the pending stack that UnwindNextFrame adds to.
void CCallStackWindow::_StartUnwind()
{
    CCallStack* stack = CCallStack::Instance();
    stack->BeginUnwind();
    stack->UnwindNextFrame();
}

void CCallStackWindow::Update(U32)
{
    if (CDevice::Instance()->IsHaltReported())
        _StartUnwind();
}

// Catches up with a halt that happened while the window was closed. No check is needed here, since
// BeginUnwind does nothing while the target runs.
void CCallStackWindow::OnOpened()
{
    CModelViewWindow::OnOpened();
    _StartUnwind();
}

void CCallStackWindow::OnVisibilityChanged(bool visible)
{
    CModelViewWindow::OnVisibilityChanged(visible);
    if (visible)
        _ApplyLayout();
}

// A window closed in the middle of an unwinding asks for no more frames, but it must still end it:
// FinishUnwind puts the frames found so far in place, and without it the pending stack would never
// replace the shown one.
void CCallStackWindow::OnNextFrameUnwinded()
{
    CCallStack* stack = CCallStack::Instance();
    if (IsEnabled() && IsOpen())
        stack->UnwindNextFrame();
    else
        stack->FinishUnwind();
}

// Brings the table in line with a finished unwinding. A step inside one function keeps both depth
// and function, so just frame 0's parameters are read and CallStackChanged is not emitted. A step
// into a call, say from 3 to 4 frames, changes both and refreshes everything.
void CCallStackWindow::OnCallStackUnwinded()
{
    CCallStack* stack = CCallStack::Instance();
    const int n = stack->GetNumFrames();
    const ELF_SYM_HANDLE func = stack->GetFrameRecord(0).hFunc;
    const bool sameStack = n == m_ShownCount && func == m_ShownFunc;
    // Has to precede the refresh, which takes the marked row from the selection.
    stack->SetSelectedFrame(0);
    if (n != m_ShownCount)
        m_Model->ClearCache(CACHE_ALL);
    // Within one function only frame 0's parameters are read again; the rows the stack keeps stay.
    m_Model->Refresh(sameStack);
    if (n != m_ShownCount)
        NotifyContentChanged();
    if (!sameStack)
        emit CallStackChanged();
    m_ShownCount = n;
    m_ShownFunc = func;
    // Comes after the refresh, since the row made current must already exist in the model.
    _FollowSelectedFrame();
    UpdateActions();
    // The stop row's text runs across the row: it must not widen the function column past the frames'. Spanned
    // again, the view would repaint the row.
    if (CSortFilter* proxy = GetProxy()) {
        // The proxy may order the rows the other way round or filter the stop row out, so its
        // place in the view is looked up each time and may be invalid.
        const QModelIndex stop = proxy->mapFromSource(m_Model->index(n, CALLSTACK_COL_FUNCTION));
        if (stop.isValid() && !m_View->isFirstColumnSpanned(stop.row(), QModelIndex()))
            m_View->setFirstColumnSpanned(stop.row(), QModelIndex(), true);
    }
    // The widths follow the rows in view: unless a text's length, the rows, the marked row or the view changed, they
    // come out as they are.
    if (_FitKey() != m_FitKey) {
        // The key is taken again after resizing because it contains the column widths: one from
        // before would differ at the next halt and force another resize.
        ResizeColumns(true);
        m_FitKey = _FitKey();
    }
}

// Collects what the column widths depend on, as plain numbers that can be compared. Text lengths
// stand in for the texts: a PC going from 08000100 to 08000104 leaves the key as it was. A hidden
// column counts as -1, so it differs from a shown one of any width.
QList<int> CCallStackWindow::_FitKey() const
{
    QList<int> key;
    const int rows = m_Model->rowCount();
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < CALLSTACK_NUM_COLS; ++column)
            key.append(int(m_Model->CellText(row, column).size()));
    key.append(CCallStack::Instance()->GetSelectedFrameIndex());
    key.append(m_View->verticalScrollBar()->value());
    key.append(m_View->viewport()->height());
    if (QHeaderView* header = GetHeader())
        for (int column = 0; column < header->count(); ++column)
            key.append(header->isSectionHidden(column) ? -1 : header->sectionSize(column));
    return key;
}

// The selection moves here rather than in SelectFrame, so windows that read the selected frame's
// registers do not see it before those registers have been evaluated.
void CCallStackWindow::OnCallFrameEvaluated(int frame)
{
    if (frame < 0 || frame >= m_Model->rowCount())
        return;
    CCallStack::Instance()->SetSelectedFrame(frame);
    UpdateActions();
    m_Model->ShowSelection();
    _FollowSelectedFrame();
}

// Makes the selected frame's row the current one but keeps the column the user was in. The row is
// set only when it differs, so a current row that is already right causes no selection change.
void CCallStackWindow::_FollowSelectedFrame()
{
    const int selected = CCallStack::Instance()->GetSelectedFrameIndex();
    const QModelIndex current = MapToSource(GetCurrentIndex());
    // Without a current row frame 0 needs none.
    if (selected < 0 || selected >= CCallStack::Instance()->GetNumFrames() || (selected == 0 && !current.isValid()))
        return;
    const QModelIndex row = m_Model->index(selected, current.isValid() ? current.column() : 0);
    if (row.isValid() && row != current)
        SetCurrentItem(MapFromSource(row));
}

// Shows the code at the frame's PC, announces the choice and asks for the registers. The selected
// index itself is not changed yet. Without a known PC the code windows stay where they are, but
// the frame is still evaluated.
void CCallStackWindow::SelectFrame(int index)
{
    CCallStack* stack = CCallStack::Instance();
    if (index < 0 || index >= stack->GetNumFrames())
        return;
    const CFrameRecord f = stack->GetFrameRecord(index);
    const I64 pc = f.GetPC();
    if (pc >= 0) {
        const QString p = QStringLiteral("0x") + TextUtil::FormatHex(U64(pc), 8);
        ACTION_Perform(ID_SHOW_DISASSEMBLY, p);
        ACTION_Perform(ID_SHOW_SOURCE, _SourceArg(f, p));
    }
    emit CallFrameSelected(index);
    // The registers of the frame are known once evaluated; every frame-dependent window follows then.
    stack->EvalFrame(index);
}

// With 4 frames the stop row is row 4: clicking it while frame 1 is selected makes row 1 current
// again, in the clicked column.
void CCallStackWindow::OnItemClicked(QModelIndex index)
{
    CModelViewWindow::OnItemClicked(index);
    const QModelIndex source = index.model() == m_Model ? index : MapToSource(index);
    CCallStack* stack = CCallStack::Instance();
    // The stop row below the frames names no frame: the current row goes back to the frame shown.
    if (!source.isValid() || source.parent().isValid() || source.row() < stack->GetNumFrames())
        return;
    // Without frames the selected index is -1 and becomes 0, which is then the stop row itself;
    // the row comparison below leaves it current.
    const QModelIndex frame = m_Model->index(std::max(stack->GetSelectedFrameIndex(), 0), source.column());
    if (frame.isValid() && frame.row() != source.row())
        SetCurrentItem(MapFromSource(frame));
}

// Follows the instruction picked in the backtrace to the frame of the function containing it. An
// address in no known function, or in one that is not on the stack, leads to frame 0. Nothing
// happens if that frame is already selected or there are no frames.
void CCallStackWindow::OnBacktraceSelectionChanged(I64 index)
{
    CModelViewWindow::OnBacktraceSelectionChanged(index);
    if (index < 0 || !GUI_IsSelectedInstAddrValid())
        return;
    CCallStack* stack = CCallStack::Instance();
    const I64 addr = GUI_GetSelectedInstAddr();
    const ELF_SYM_HANDLE func = addr >= 0 ? ELFAPI_GetFuncByAddr(U32(addr), false) : 0;
    const int frame = std::max(func ? stack->FindFrame(func) : -1, 0);
    if (frame == stack->GetSelectedFrameIndex() || frame >= stack->GetNumFrames())
        return;
    emit CallFrameSelected(frame);
    stack->EvalFrame(frame);
}

void CCallStackWindow::OnItemActivated(QModelIndex index)
{
    // The framework hands the model's index (a double click, Enter); a view's index is mapped.
    const QModelIndex source = index.model() == m_Model ? index : MapToSource(index);
    if (!source.isValid())
        return;
    // Activating the stop row does nothing: its number equals the frame count, which SelectFrame
    // turns away.
    SelectFrame(source.row());
}

// The toggles go through the preferences, which come back through SetPreference to every window.
void CCallStackWindow::OnFuncParamNamesToggled()
{
    // By the time triggered arrives the action already has its new check state, so this passes on
    // the value wanted, not the old one.
    ACTION_EditPreference(PREF_CALLSTACK_PARAM_NAMES, actionCallstackShowParamNames->isChecked(), false, false);
}

void CCallStackWindow::OnFuncParamValuesToggled()
{
    ACTION_EditPreference(PREF_CALLSTACK_PARAM_VALUES, actionCallstackShowParamValues->isChecked(), false, false);
}

void CCallStackWindow::OnFuncParamTypesToggled()
{
    ACTION_EditPreference(PREF_CALLSTACK_PARAM_TYPES, actionCallstackShowParamTypes->isChecked(), false, false);
}

// With the current frame at the bottom, frames unwound later keep it in view.
void CCallStackWindow::OnVertScrollBarRangeChanged(int, int)
{
    // Layout 1 puts frame 0 at the bottom, so every growth of the scroll range would otherwise
    // push it out of view.
    if (m_Layout == 1)
        ScrollToBottom();
}

void CCallStackWindow::OnActionCurrFrameOnTopTriggered()
{
    ACTION_EditPreference(PREF_CALLSTACK_LAYOUT, actionCallstackCurrFrameOnTop->isChecked() ? 0 : 1, false, false);
}

// Takes a setting over from the preferences. The parameter switches change the function texts of
// all rows and so end in a Reload; layout and depth limit do not need one. Ids unknown here go to
// the base class and skip the rest.
void CCallStackWindow::SetPreference(int id, I64 value)
{
    switch (id) {
    case PREF_CALLSTACK_PARAM_NAMES: m_Model->ShowParamNames = value != 0; break;
    case PREF_CALLSTACK_PARAM_VALUES: m_Model->ShowParamValues = value != 0; break;
    case PREF_CALLSTACK_PARAM_TYPES: m_Model->ShowParamTypes = value != 0; break;
    case PREF_CALLSTACK_LAYOUT:
        // Anything other than 1 is treated as layout 0, so m_Layout is always one of the two.
        m_Layout = value == 1 ? 1 : 0;
        _ApplyLayout();
        break;
    case PREF_CALLSTACK_DEPTH_LIMIT:
        // Setting the same limit again would throw away the frames' registers for nothing.
        if (value == m_DepthLimit)
            break;
        m_DepthLimit = value;
        // The frame register table has one column per frame: a new table drops the frames' registers, so a
        // halted target is unwound again.
        if (CCallStack::Instance()->IsUnwinding())
            CCallStack::Instance()->FinishUnwind();
        // The unwinding had to end first, as it keeps its frames' registers in the table replaced
        // here. The column count is held between 1 and 100000, so a limit of 0 still leaves room
        // for frame 0, while m_DepthLimit keeps the value as given for the comparison above.
        Core::InitFrameRegTable(U32(std::clamp<I64>(value, 1, 100000)), FrameRegs::Count());
        if (CDevice::Instance()->IsConnected() && CDevice::Instance()->IsHalted())
            _StartUnwind();
        break;
    default: CModelViewWindow::SetPreference(id, value); return;
    }
    if (id != PREF_CALLSTACK_LAYOUT && id != PREF_CALLSTACK_DEPTH_LIMIT)
        m_Model->Reload();
    UpdateActions();
}

// Both layouts use the same model rows; the order is turned round in the proxy alone, so row
// numbers in the model remain frame numbers.
void CCallStackWindow::_ApplyLayout()
{
    // Sorting stays off in the view, so the proxy orders by row: ascending puts frame 0 first.
    if (CSortFilter* proxy = GetProxy())
        proxy->sort(0, m_Layout == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (m_Layout == 1)
        m_View->scrollToBottom();
}

void CCallStackWindow::UpdateActions()
{
    // The base may ask before the constructor made the actions.
    if (!actionCallstackCurrFrameOnTop) {
        CModelViewWindow::UpdateActions();
        return;
    }
    // setChecked does not emit triggered, which the toggles are connected to, so bringing the
    // marks up to date does not write the preferences again.
    actionCallstackShowParamNames->setChecked(m_Model->ShowParamNames);
    actionCallstackShowParamValues->setChecked(m_Model->ShowParamValues);
    actionCallstackShowParamTypes->setChecked(m_Model->ShowParamTypes);
    actionCallstackCurrFrameOnTop->setChecked(m_Layout == 0);
    CModelViewWindow::UpdateActions();
}

// The entries for a frame appear when the current row is one; on the stop row, or with no current
// row, the menu starts with the toggles. Source and disassembly need a known PC, the stack frame a
// known SP.
void CCallStackWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty())
        return;
    UpdateActions();
    CPopupMenu menu(this);
    const QModelIndex current = MapToSource(GetCurrentIndex());
    CCallStack* stack = CCallStack::Instance();
    if (current.isValid() && current.row() < stack->GetNumFrames()) {
        const CFrameRecord f = stack->GetFrameRecord(current.row());
        const I64 pc = f.GetPC();
        if (pc >= 0) {
            const QString p = QStringLiteral("0x") + TextUtil::FormatHex(U64(pc), 8);
            const QString src = _SourceArg(f, p);
            // The entries hold copies of their texts, so they act on the frame the menu was opened
            // for even if the stack changes while it is open.
            menu.addAction(QStringLiteral("Show &Source"), this, [src] { ACTION_Perform(ID_SHOW_SOURCE, src); });
            menu.addAction(QStringLiteral("Show &Disassembly"), this, [p] { ACTION_Perform(ID_SHOW_DISASSEMBLY, p); });
        }
        const I64 sp = f.GetSP();
        if (sp >= 0) {
            const QString at = QStringLiteral("0x") + TextUtil::FormatHex(U64(sp), 8);
            // The size is passed in hex like the address: a frame of 32 bytes gives 0x20.
            const QString size = QStringLiteral("0x") + TextUtil::FormatHex(f.FrameSize, 0);
            menu.addAction(QStringLiteral("Show Stack &Frame"), this,
                           [at, size] { ACTION_Perform(ID_SHOW_DATA, at, size); });
        }
        menu.addSeparator();
    }
    menu.addAction(actionCallstackShowParamNames);
    menu.addAction(actionCallstackShowParamValues);
    menu.addAction(actionCallstackShowParamTypes);
    menu.addAction(actionCallstackCurrFrameOnTop);
    if (!SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED)) {
        menu.addSeparator();
        menu.addAction(actionToggleFilterBar);
    }
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, m_View->viewport()->mapToGlobal(pos));
}

void CCallStackWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    // The selection goes back to frame 0 before the base class handles the halt, so nothing it
    // sets off works with an outer frame of the previous stack.
    CCallStack::Instance()->SetSelectedFrame(0);
    CModelViewWindow::OnDeviceHaltDone(pc, reason);
}

void CCallStackWindow::OnDeviceStepped(U32 pc)
{
    CCallStack::Instance()->SetSelectedFrame(0);
    CModelViewWindow::OnDeviceStepped(pc);
}

void CCallStackWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    if (mode == 3)
        return;
    // A reset is passed to the base class as a halt, because the CPU now stands at a new PC; the
    // old values are invalidated before that.
    CCallStack::Instance()->SetSelectedFrame(0);
    InvalidateValues();
    CModelViewWindow::OnDeviceHaltDone(pc, HALT_REASONS(0));
}

void CCallStackWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CModelViewWindow::OnDeviceResumeDone(mode);
    if (mode == GO_USER)
        InvalidateValues();
}

void CCallStackWindow::OnDeviceDisconnectDone()
{
    // Cell (0, 0) holds frame 0 of the shown register set; once the target is gone its registers
    // must not be taken for current ones.
    Core::InvalidateFrameRegCell(0, 0);
    CModelViewWindow::OnDeviceDisconnectDone();
}

// The frames were the lost target's: none are shown, as after a disconnection.
void CCallStackWindow::OnDeviceConnectionLost() { OnDeviceDisconnectDone(); }

void CCallStackWindow::OnDeviceSetTargetExecStateDone(U64 pc, U64 sp)
{
    CModelViewWindow::OnDeviceSetTargetExecStateDone(pc, sp);
}

// Loads frame 0 alone, without an unwinding, so that expressions in a condition find the registers
// of the place where the CPU stopped.
void CCallStackWindow::OnDeviceEvalBPCondition(U32) { CCallStack::Instance()->LoadTopFrame(); }

// A value the user wrote while halted: frame 0 takes the live registers again and the shown values are read
// anew. The frames found stay; a PC write brings its own halt, which unwinds again.
void CCallStackWindow::OnDeviceWriteAccess(bool)
{
    CDevice* device = CDevice::Instance();
    // While the target runs there are no halted registers to load, so frame 0 is left alone; the
    // shown values are invalidated either way.
    if (device->IsHaltReported() && device->IsHalted())
        CCallStack::Instance()->LoadTopFrame();
    InvalidateValues();
}

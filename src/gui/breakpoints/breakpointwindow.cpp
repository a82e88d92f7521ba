// The "Break & Tracepoints" window.
#include "gui/breakpoints/breakpointwindow.h"

#include "gui/breakpoints/bptasks.h"
#include "gui/breakpoints/breakpointdialog.h"
#include "gui/breakpoints/tracepointdialog.h"
#include "gui/breakpoints/watchpointdialog.h"

#include "device/device.h"
#include "expr/expression.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/userfile.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/variables/callstack.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The ID_ values are numbers of registered actions. This window starts most dialog results and
// dropped texts through them as commands, not by calling the model. DISABLE_SAVE_BREAKPOINTS_BIT
// is no action: GetStateText passes it to ask whether saving breakpoints is switched off.
enum
{
    DISABLE_SAVE_BREAKPOINTS_BIT = 8,
    ID_TRACE_SET_POINT = 153,
    ID_TRACE_CLEAR_POINT = 154,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_SET_ON_DATA = 164,
    ID_BREAK_SET_ON_SYMBOL = 168,
    ID_BREAK_EDIT_ON_DATA = 180,
    ID_BREAK_EDIT_ON_SYMBOL = 181,
};

// The source location any window announced last, before it was moved to a line with code.
CSrcLoc g_LastSelectedSrcLoc;

// Id is the key in m_Actions and the case label in OnActionTriggered. Short is the text while the
// selection is this window's own, Long the text while it came from elsewhere and has to say what
// it acts on. An empty Key means the action has no shortcut.
struct BP_ACTION_ROW
{
    int Id;
    const char* Name;
    const char* Key;
    const char* Short;
    const char* Long;
};

// A new row also needs an entry in the map of UpdateActions and a case in OnActionTriggered: an id
// missing from the map reads as false there and stays disabled. Keys repeat on purpose, F9 stands
// in four rows, and UpdateActions decides which action holds a key at the moment.
const BP_ACTION_ROW g_ActionRows[] = {
    {319, "actionBPSet", "F9", "&Set", "Set &Breakpoint"},
    {320, "actionBPClear", "F9", "&Clear", "&Clear Breakpoint"},
    {321, "actionBPEnable", "Shift+F9", "&Enable", "&Enable Breakpoint"},
    {322, "actionBPDisable", "Shift+F9", "&Disable", "&Disable Breakpoint"},
    {323, "actionBPEditDialog", "F8", "&Edit...", "&Edit Breakpoint..."},
    {324, "actionBPSetDialog", "Ctrl+Alt+B", "Set &Breakpoint...", "Set &Breakpoint..."},
    {325, "actionBPClearAllBP", "", "&Clear All", "&Clear All Breakpoints"},
    {326, "actionBPSetWP", "F9", "&Set", "&Set Data Breakpoint"},
    {327, "actionBPClearWP", "F9", "&Clear", "&Clear Data Breakpoint"},
    {328, "actionBPEnableWP", "Shift+F9", "&Enable", "&Enable Data Breakpoint"},
    {329, "actionBPDisableWP", "Shift+F9", "&Disable", "&Disable Data Breakpoint"},
    {330, "actionBPEditDialogWP", "F8", "&Edit...", "&Edit Data Breakpoint..."},
    {331, "actionBPSetDialogWP", "Ctrl+Alt+D", "Set &Data Breakpoint...", "Set &Data Breakpoint..."},
    {332, "actionBPClearAllWP", "", "&Clear All", "&Clear All Data Breakpoints"},
    {333, "actionBPSetStartTP", "", "&Set", "Set Tracepoint (Start)"},
    {334, "actionBPClearStartTP", "", "&Clear", "&Clear Tracepoint"},
    {335, "actionBPEnableStartTP", "", "&Enable", "&Enable Tracepoint"},
    {336, "actionBPDisableStartTP", "", "&Disable", "&Disable Tracepoint"},
    {337, "actionBPSetStopTP", "", "&Set", "Set Tracepoint (Stop)"},
    {338, "actionBPClearStopTP", "", "&Clear", "&Clear Tracepoint"},
    {339, "actionBPEnableStopTP", "", "&Enable", "&Enable Tracepoint"},
    {340, "actionBPDisableStopTP", "", "&Disable", "&Disable Tracepoint"},
    {341, "actionBPSetDialogTP", "Ctrl+Alt+E", "Set &Tracepoint...", "Set &Tracepoint..."},
    {342, "actionBPClearAllTP", "", "&Clear All", "&Clear All Tracepoint"},
};

// Returns null for an id outside the table, which GetActionText turns into an empty string.
const BP_ACTION_ROW* _ActionRow(int id)
{
    for (const BP_ACTION_ROW& r : g_ActionRows)
        if (r.Id == id)
            return &r;
    return nullptr;
}

// The condition in the current scope: the halted PC's frame 0.
class CExprEvaluator : public IBPConditionEvaluator
{
public:
    // Returns 1 with *value written, 0 when there is no value to judge, and -1 with *error filled
    // when the evaluation failed. A text that does not parse gives 0, so it leaves *error
    // untouched and nothing is logged for it. BPWIN_DecideHalt lets the halt stand for both 0 and
    // -1.
    int Evaluate(const QString& text, U64* value, QString* error) override
    {
        CExpression expr(text);
        if (expr.GetError() < 0)
            return 0;
        qDebug().noquote() << "Evaluating BP condition: " + text;
        if (expr.Evaluate(EVAL_SCOPE()) < 0) {
            *error = expr.GetErrorText();
            return -1;
        }
        const CSymbol& result = expr.GetResult();
        // A result with neither a name nor a type counts as no value, so it is not read as a
        // number.
        if (result.GetName().isEmpty() && result.GetTypeText().isEmpty())
            return 0;
        bool ok = false;
        *value = result.GetValueU64(&ok, true);
        if (!ok)
            return 0;
        qDebug().noquote() << "result: " + QString::number(*value);
        return 1;
    }
};

} // namespace

// Tries the expression evaluator in the current scope first and the symbol table's own location
// parser second, so a text both understand gets the evaluator's address. *addr is written only on
// success. Callers keep their own start value, such as -1, when false comes back.
bool BPWIN_ResolveLocation(const QString& text, I64* addr)
{
    if (text.trimmed().isEmpty())
        return false;
    bool valid = false;
    // An address is accepted only if it is both valid and not negative; otherwise the text still
    // gets its second chance below.
    const I64 a = EvaluateExpression(text, EVAL_SCOPE()).GetAddr(&valid);
    if (valid && a >= 0) {
        *addr = a;
        return true;
    }
    CSymQueryLock lock;
    int code = 0;
    const CAddrRange range = ELFAPI_ParseAddress(text, &code);
    // A range at address 0 with no bytes means that nothing was found. Address 0 with a size is a
    // real location and passes.
    if (code < 0 || (range.Addr == 0 && range.NumBytes == 0))
        return false;
    *addr = I64(range.Addr);
    return true;
}

// Chooses between the address commands and the source commands, and between set and clear. With
// present false, "0x80000000" gives 172, and "main.cpp:20" is no hexadecimal number and gives 159.
// A bare "20" reads as the address 0x20 and gives 172, since digits without a prefix are
// hexadecimal here. With present true the same texts give 174 and 161.
int BPWIN_SetDialogCommand(const QString& text, bool present)
{
    enum
    {
        ID_BREAK_SET_ON_SRC = 159,
        ID_BREAK_CLEAR_ON_SRC = 161,
        ID_BREAK_SET = 172,
        ID_BREAK_CLEAR = 174,
    };
    const QString t = text.trimmed();
    bool number = false;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t.mid(2).toULongLong(&number, 16);
    } else {
        t.toULongLong(&number, 16);
        // A word of hexadecimal letters ("face") is a name when the program has a symbol of it.
        if (number && t.at(0).isLetter()) {
            // The test is reached only when the whole text parsed as a number, so it has a first
            // character. If "face" evaluates to an address, number becomes false and the source
            // command takes the name; if not, it stays the address 0xFACE. A text that starts with
            // a digit is never looked up.
            bool valid = false;
            EvaluateExpression(t, EVAL_SCOPE()).GetAddr(&valid);
            number = !valid;
        }
    }
    if (present)
        return number ? ID_BREAK_CLEAR : ID_BREAK_CLEAR_ON_SRC;
    return number ? ID_BREAK_SET : ID_BREAK_SET_ON_SRC;
}

// True means that the halt stands, false that the program may run on. The tests go from skip count
// to task to expression, and a hit turned away by an earlier one never evaluates the expression,
// so LastCondValue keeps the value of the last hit that got that far. bp is changed in place: the
// caller has to store LastCondValue again if bp is a copy.
bool BPWIN_DecideHalt(CBreakpoint& bp, U64 hits, IBPConditionEvaluator* eval, QString* error)
{
    if (!bp.Exists() || bp.State != BP_STATE_ON)
        return true;
    bp.HitCount = hits;
    if (!BPREC_PassesSkip(I64(bp.Condition.SkipCount), bp.Condition.Reload, hits))
        return false;
    if (!bp.Condition.Task.isEmpty()) {
        BP_TASK_LIST tasks;
        // The task filter can reject a hit only when a task list was obtained. Without one the
        // filter is passed over and the expression still decides.
        if (BPWIN_GetTaskList(&tasks) && !BPWIN_IsTaskMatch(bp.Condition.Task, tasks))
            return false;
    }
    if (bp.Condition.Expr.isEmpty() || !eval)
        return true;
    U64 value = 0;
    const int res = eval->Evaluate(bp.Condition.Expr, &value, error);
    if (res < 0)
        return true; // as gdb does: a condition that cannot be evaluated stops
    // A condition without a value stops as well, but silently, as the evaluator gave no error
    // text.
    if (res == 0)
        return true;
    // LastCondValue goes in by pointer because a condition that triggers on change needs the value
    // of the previous evaluation and has to leave the new one behind.
    return BPREC_ValueStops(value, bp.Condition.TriggerOnChange, &bp.LastCondValue);
}

QString BPWIN_MovedBreakpointNotice(const CSrcLoc& selected, const CSrcLoc& set)
{
    if (selected.FileIndex == set.FileIndex && selected.Line == set.Line)
        return QString();
    CSymQueryLock lock;
    return QStringLiteral("Cannot set breakpoint on source location ") + TextUtil::Quote(selected.ToString()) +
           QStringLiteral(". Setting breakpoint on next code line ") + TextUtil::Quote(set.ToString()) +
           QStringLiteral(" instead.");
}

CBreakpointWindow::CBreakpointWindow(QWidget* parent, IBreakpointDevice* device)
    : CModelViewWindow(parent, QStringLiteral("Break & Tracepoints"))
{
    setObjectName(QStringLiteral("Break & Tracepoints"));
    setWindowTitle(QStringLiteral("Break && Tracepoints"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("breakpoint.png")));
    m_View = new CTreeView(this, false);
    m_View->setUniformRowHeights(true);
    m_View->setRootIsDecorated(true);
    // Dropped texts set breakpoints: a variable's name a data breakpoint, a "file:line" a code breakpoint.
    m_View->setDragDropMode(QAbstractItemView::DropOnly);
    SetView(m_View, false);
    setCentralWidget(m_View);
    m_Model = new CBreakpointsDataModel(this, device);
    SetModel(m_Model);
    // One evaluator serves all windows of this class. It has no members, and being static it
    // outlives each m_Eval pointer to it.
    static CExprEvaluator evaluator;
    m_Eval = &evaluator;
    m_SelTP = BPREC_DefaultTracepoint();
    // The actions have to exist before ACTION_LinkWidgetActions below hands this window's actions
    // on.
    for (const BP_ACTION_ROW& r : g_ActionRows)
        _AddAction(r.Id, r.Name, r.Key);
    // The command rows' actions are these: menus and context menus of every window show them.
    ACTION_LinkWidgetActions(this);
    // Qt gives a view a new selection model when its model is set, so this connection has to come
    // after SetModel.
    connect(m_View->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { _SelectionChanged(); });
    // A reset makes the view forget its expanded rows and its current row, so all rows are
    // expanded again. The working copies are then read from the current row if the selection was
    // made here. If another window made it, they are looked up again by location, because no row
    // needs to be current then.
    connect(m_Model, &QAbstractItemModel::modelReset, this, [this]() {
        m_View->expandAll();
        if (m_OwnSelection)
            _SelectionChanged();
        else
            _RefreshSelection();
    });
    SetUpdateMode(WIN_UPDATE_ALWAYS);
    // The records outlive a disconnection and a hidden window: _ReapplyAll needs them to set
    // everything again after the next connection.
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CONFIRM_CLEAR, true);
    // Window.Clear clears only windows whose contents the user may change; Clear All is this window's own.
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    actionWinClear->setText(QStringLiteral("Clear &All"));
    // Its key (Alt+Del) works in the list as the menu's entry does.
    addAction(actionWinClear);
    // From here on other code reaches this window through the breakpoint service. UpdateActions
    // comes last because it needs the model and the whole action map.
    WINSVC_SetBreakpoints(this);
    UpdateActions();
}

// The service is withdrawn only if it is still this window, so that a window registered later is
// not thrown out by the end of an older one.
CBreakpointWindow::~CBreakpointWindow()
{
    ACTION_UnlinkWidgetActions(this);
    if (WINSVC_GetBreakpoints() == this)
        WINSVC_SetBreakpoints(nullptr);
}

// The key goes into the action's data and is not set as its shortcut here. UpdateActions reads it
// back and gives it to one enabled action at a time. The context limits a shortcut to the time
// when this window or one of its children has the focus.
QAction* CBreakpointWindow::_AddAction(int id, const char* name, const char* key)
{
    auto* a = new QAction(GetActionText(id, true), this);
    a->setObjectName(QLatin1String(name));
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    a->setData(QString::fromLatin1(key));
    addAction(a);
    connect(a, &QAction::triggered, this, [this, id]() { OnActionTriggered(id); });
    m_Actions.insert(id, a);
    return a;
}

QList<int> CBreakpointWindow::GetBPActionIds() { return {319, 320, 321, 322, 323, 324, 325}; }
QList<int> CBreakpointWindow::GetWPActionIds() { return {326, 327, 328, 329, 330, 331, 332}; }
// The start and stop forms of each operation stand side by side. For one tracepoint UpdateActions
// enables at most one of a pair, by its Op, except for 333 and 337: an unset place offers both,
// since its kind is still to be chosen.
QList<int> CBreakpointWindow::GetTPActionIds() { return {333, 337, 334, 338, 335, 339, 336, 340, 341, 342}; }

QString CBreakpointWindow::GetActionText(int id, bool own)
{
    const BP_ACTION_ROW* r = _ActionRow(id);
    return r ? QString::fromLatin1(own ? r->Short : r->Long) : QString();
}

// Rebuilds the three working copies m_SelBP, m_SelWP and m_SelTP from the current row; at most one
// of them describes something afterwards. It also marks the selection as this window's own, which
// gives the actions their short texts and makes the next model reset come back here.
void CBreakpointWindow::_SelectionChanged()
{
    // The view shows the sort proxy's rows; the keys live in the model's.
    const QModelIndex cur = MapToSource(m_View->currentIndex());
    const U64 key = m_Model->GetRowKey(cur);
    const int kind = cur.isValid() ? BPREC_KeyKind(key) : 0;
    m_SelBP = kind == BP_ROW_SOURCE || kind == BP_ROW_ADDR ? m_Model->GetBreakpointByKey(key) : CBreakpoint();
    m_SelWP = CWatchpoint();
    m_SelTP = BPREC_DefaultTracepoint();
    // For data breakpoint and tracepoint rows the low 32 bits of the key are the index in the
    // model's list: a data row with 2 there stands for GetWatchpoints()[2]. The bound is checked
    // before each use.
    const int i = int(key & 0xFFFFFFFFu);
    if (kind == BP_ROW_DATA && i < m_Model->GetWatchpoints().size())
        m_SelWP = m_Model->GetWatchpoints()[i];
    if ((kind == BP_ROW_TRACE_START || kind == BP_ROW_TRACE_STOP) && i < m_Model->GetTracepoints().size())
        m_SelTP = m_Model->GetTracepoints()[i];
    m_OwnSelection = true;
    UpdateActions();
}

// Derives the state of each action from the three working copies and the model's lists alone, so
// it has to run after every change to them. Several copies can be filled at once: an address
// picked in another window may take a code breakpoint, a data breakpoint and a tracepoint.
void CBreakpointWindow::UpdateActions()
{
    const bool valid = m_SelBP.Exists();
    // A derived breakpoint can be enabled, disabled and edited, but not set or cleared by itself.
    const bool d = m_SelBP.Derived;
    const int s = m_SelBP.State;
    // BP_STATE_UNKNOWN means that no data breakpoint is in question, and all single data
    // breakpoint actions are off. BP_STATE_OFF means a known place without one, which offers Set.
    const int t = m_SelWP.State;
    // The address with all bits set marks an empty m_SelTP. Address 0 is a valid place for a
    // tracepoint.
    const bool tsel = m_SelTP.Addr != ~U64(0);
    const int q = m_SelTP.State;
    const bool start = m_SelTP.Op == TP_OP_START_TRACE;
    const bool anyCode = !m_Model->GetCodeBreakpoints().isEmpty();
    // BP_STATE_MIXED turns on both Enable and Disable, because either of them changes something
    // then.
    const QMap<int, bool> on = {
        {319, valid && !d && s == BP_STATE_OFF},
        {320, valid && !d && s != BP_STATE_OFF},
        {321, valid && (s == BP_STATE_DISABLED || s == BP_STATE_MIXED)},
        {322, valid && (s == BP_STATE_ON || s == BP_STATE_MIXED)},
        {323, valid && s != BP_STATE_OFF},
        {324, true},
        {325, anyCode},
        {326, t == BP_STATE_OFF},
        {327, t != BP_STATE_UNKNOWN && t != BP_STATE_OFF},
        {328, t == BP_STATE_DISABLED},
        {329, t == BP_STATE_ON},
        {330, t != BP_STATE_UNKNOWN && t != BP_STATE_OFF},
        {331, true},
        {332, !m_Model->GetWatchpoints().isEmpty()},
        {333, tsel && q == BP_STATE_OFF},
        {337, tsel && q == BP_STATE_OFF},
        {334, tsel && q != BP_STATE_OFF && start},
        {338, tsel && q != BP_STATE_OFF && !start},
        {335, tsel && q == BP_STATE_DISABLED && start},
        {339, tsel && q == BP_STATE_DISABLED && !start},
        {336, tsel && q != BP_STATE_DISABLED && start},
        {340, tsel && q != BP_STATE_DISABLED && !start},
        {341, true},
        {342, !m_Model->GetTracepoints().isEmpty()},
    };
    // A key belongs to one enabled action at a time, so that F9, Shift+F9 and F8 are never ambiguous.
    QSet<QString> taken;
    for (auto it = m_Actions.cbegin(); it != m_Actions.cend(); ++it) {
        QAction* a = it.value();
        const bool enabled = on.value(it.key());
        // The three Clear All actions stay visible but greyed when their list is empty. The others
        // disappear when they do not apply.
        const bool clearAll = it.key() == 325 || it.key() == 332 || it.key() == 342;
        a->setVisible(enabled || clearAll);
        ACTION_EnableAction(a, enabled);
        a->setText(GetActionText(it.key(), m_OwnSelection));
        const QString key = a->data().toString();
        // After an address was picked elsewhere, 319 and 326 can both be enabled with F9. The
        // first one met in the map's order gets the key; the other stays usable from menus without
        // it. Disabled actions lose their key, which frees it for their counterpart.
        if (enabled && !key.isEmpty() && !taken.contains(key)) {
            taken.insert(key);
            a->setShortcut(QKeySequence(key));
        } else {
            a->setShortcut(QKeySequence());
        }
    }
    CModelViewWindow::UpdateActions();
}

void CBreakpointWindow::OnActionTriggered(int id)
{
    // The working copies are copied before anything runs: a model operation can reset the rows,
    // and the handler of that reset rewrites m_SelBP, m_SelWP and m_SelTP.
    const CBreakpoint bp = m_SelBP;
    // The source location goes before the address, so a source breakpoint is changed as a whole
    // line and not at one of its addresses. PermittedType is passed on, so that enabling or
    // disabling keeps the chosen type.
    auto setCode = [&](int state) {
        if (bp.SrcLoc.IsValid())
            m_Model->SetSrcBreakpoint(bp.SrcLoc, state, bp.PermittedType);
        else if (bp.Exists())
            m_Model->SetBreakpoint(U32(bp.Addr), state, bp.PermittedType);
    };
    CWatchpoint wp = m_SelWP;
    TP tp = m_SelTP;
    switch (id) {
    case 319:
        // Only Set tells about a moved line. Enabling, disabling and clearing act on a breakpoint
        // that already stands where it is.
        if (bp.SrcLoc.IsValid())
            ReportMovedSrcBreakpoint(bp);
        setCode(BP_STATE_ON);
        break;
    case 321: setCode(BP_STATE_ON); break;
    case 320:
        if (bp.SrcLoc.IsValid())
            m_Model->ClearSrcBreakpoint(bp.SrcLoc);
        else if (bp.Exists())
            m_Model->SetBreakpoint(U32(bp.Addr), BP_STATE_OFF, bp.PermittedType);
        break;
    case 322: setCode(BP_STATE_DISABLED); break;
    case 325: m_Model->ClearAllBreakpoints(); break;
    case 326:
    // The dialog writes its result to the local copy wp, not to the selection. The command it
    // triggers makes the change, and the list follows from there.
    case 331: RunWatchpointDialog(GUI_GetMainWindow(), wp, false); break;
    case 330: RunWatchpointDialog(GUI_GetMainWindow(), wp, true); break;
    case 328: wp.State = BP_STATE_ON, m_Model->SetWatchpoints({wp}); break;
    case 327: m_Model->ClearWatchpoints({wp}); break;
    case 329: wp.State = BP_STATE_DISABLED, m_Model->SetWatchpoints({wp}); break;
    case 332: m_Model->ClearWatchpoints(m_Model->GetWatchpoints()); break;
    case 333:
    case 337:
        tp.Op = id == 333 ? TP_OP_START_TRACE : TP_OP_STOP_TRACE;
        tp.State = BP_STATE_ON;
        m_Model->SetTracepoints({tp});
        break;
    case 334:
    case 338: m_Model->ClearTracepoints({tp}); break;
    case 335:
    case 339: tp.State = BP_STATE_ON, m_Model->SetTracepoints({tp}); break;
    case 336:
    case 340: tp.State = BP_STATE_DISABLED, m_Model->SetTracepoints({tp}); break;
    case 342: m_Model->ClearAllTracepoints(); break;
    case 323: RunBreakpointDialog(); break;
    case 324: OnActionSetDialogTriggeredBP(); break;
    case 341: OnActionSetDialogTriggeredTP(); break;
    default: break;
    }
}

// wp gives the dialog its first values and receives the entered ones, but is left alone unless the
// dialog ends with result 1. The input is then sent as a command with text arguments. Two choices
// pick its number: edit or new, and manual address or symbol. A new one on a symbol is 168, an
// edited one on an address 180.
void CBreakpointWindow::RunWatchpointDialog(QWidget* parent, CWatchpoint& wp, bool edit)
{
    CWatchpointDialog dialog(parent);
    dialog.SetData(wp);
    dialog.SetMode(edit ? 1 : 0);
    GUI_ExecDialog(&dialog);
    if (dialog.GetResult() != 1)
        return;
    wp = dialog.GetData();
    const bool manual = dialog.radioButtonManual->isChecked();
    QStringList args;
    // The first arguments depend on the command: the address commands take address and address
    // mask, the symbol commands just the symbol. Access type, width, value and value mask follow
    // in this order for both.
    if (manual)
        args << QStringLiteral("0x") + TextUtil::FormatHex(wp.Addr, 8)
             << QStringLiteral("0x") + TextUtil::FormatHex(wp.AddrMask, 8);
    else
        args << wp.Symbol;
    args << QString::fromLatin1(ScriptConst::GetAccessTypeName(wp.AccessType))
         << QString::fromLatin1(ScriptConst::GetAccessWidthName(wp.AccessWidth))
         << QStringLiteral("0x") + TextUtil::FormatHex(wp.Value)
         << QStringLiteral("0x") + TextUtil::FormatHex(wp.ValueMask);
    const int id = edit ? (manual ? ID_BREAK_EDIT_ON_DATA : ID_BREAK_EDIT_ON_SYMBOL)
                        : (manual ? ID_BREAK_SET_ON_DATA : ID_BREAK_SET_ON_SYMBOL);
    ACTION_TriggerWithArgs(id, args);
}

// Works as a toggle for the location entered: a tracepoint already active at that address is
// cleared, whichever of start or stop is chosen in the dialog. Otherwise one of the chosen kind is
// set.
void CBreakpointWindow::OnActionSetDialogTriggeredTP()
{
    CTracepointDialog dialog(GUI_GetMainWindow());
    (m_SelTP.Op == TP_OP_START_TRACE ? dialog.radioButtonStart : dialog.radioButtonStop)->setChecked(true);
    dialog.lineEditLocation->setText(BPREC_GetLocationText(m_SelTP));
    GUI_CenterOnParent(&dialog);
    const bool accepted = GUI_ExecDialog(&dialog) == QDialog::Accepted;
    const TP tp = dialog.GetData();
    if (!accepted)
        return;
    // A location that names nothing must not become a tracepoint at address 0.
    if (tp.Addr == ~U64(0)) {
        LOG_ErrorMsg(QStringLiteral("Tracepoint location not found: ") +
                     TextUtil::Quote(dialog.lineEditLocation->text()));
        return;
    }
    const QString location = BPREC_GetLocationText(tp);
    // The input is shared with the Set Breakpoint dialog, which offers m_LastInput as its first
    // text.
    m_LastInput = location;
    emit InstSelected(I64(tp.Addr));
    bool active = false;
    for (const TP& t : m_Model->GetTracepoints())
        if (t.Addr == tp.Addr) {
            active = t.State != 0;
            break;
        }
    if (active)
        ACTION_Perform(ID_TRACE_CLEAR_POINT, location);
    else
        ACTION_Perform(ID_TRACE_SET_POINT,
                       QString::fromLatin1(tp.Op == TP_OP_START_TRACE ? "TP_OP_START_TRACE" : "TP_OP_STOP_TRACE"),
                       location);
}

void CBreakpointWindow::ReportMovedSrcBreakpoint(CBreakpoint bp)
{
    // The breakpoint already carries the line with code, so the line the user picked has to come
    // from g_LastSelectedSrcLoc. When the last announced location was not valid there is nothing
    // to compare with and no message appears.
    const QString notice = BPWIN_MovedBreakpointNotice(g_LastSelectedSrcLoc, bp.SrcLoc);
    if (!notice.isEmpty() && g_LastSelectedSrcLoc.IsValid())
        LOG_InfoMsg(notice);
}

// ---------------------------------------------------------------- rows: clicks, activation, context menu

void CBreakpointWindow::OnItemClicked(QModelIndex index)
{
    CModelViewWindow::OnItemClicked(index);
    // The index is one of the model, not of the sorted view. Without the focus nothing is
    // announced, so a change of row from elsewhere does not pull the other windows along.
    if (!index.isValid() || !HasFocus())
        return;
    const U64 key = m_Model->GetRowKey(index);
    const int i = int(key & 0xFFFFFFFFu);
    // The instruction and the source line of the row, as the row shows them.
    switch (BPREC_KeyKind(key)) {
    case BP_ROW_SOURCE:
    case BP_ROW_ADDR: {
        const CBreakpoint bp = m_Model->GetBreakpointByKey(key);
        if (bp.SrcLoc.IsValid()) {
            I64 addr = -1;
            {
                // The inner block ends the symbol lock before the signals are emitted, so that no
                // listener runs while this function holds it. The other rows do the same.
                CSymQueryLock lock;
                if (ELFAPI_HasSrcLocCode(bp.SrcLoc))
                    addr = ELFAPI_GetAddrBySrcLoc(bp.SrcLoc);
            }
            // A source row announces its instruction first and its line last. Address and
            // tracepoint rows do it the other way round. A listener that follows both signals thus
            // ends on the place the row itself stands for.
            if (addr >= 0)
                emit InstSelected(addr);
            emit SrcLocSelected(bp.SrcLoc, 0);
        } else if (bp.Addr >= 0) {
            CSrcLoc loc;
            {
                CSymQueryLock lock;
                if (ELFAPI_HasSrcLoc(U32(bp.Addr)))
                    loc = ELFAPI_GetFirstSrcLocByAddr(U32(bp.Addr));
            }
            if (loc.IsValid())
                emit SrcLocSelected(loc, 0);
            emit InstSelected(bp.Addr);
        }
        break;
    }
    case BP_ROW_DATA:
        if (i < m_Model->GetWatchpoints().size()) {
            const CWatchpoint wp = m_Model->GetWatchpoints()[i];
            emit InstSelected(I64(wp.Addr));
            if (!wp.Symbol.isEmpty()) {
                CSrcLoc loc;
                {
                    CSymQueryLock lock;
                    loc = CSrcLoc::Parse(wp.Symbol, true);
                }
                emit SrcLocSelected(loc, 0);
            }
        }
        break;
    case BP_ROW_TRACE_START:
    case BP_ROW_TRACE_STOP:
        if (i < m_Model->GetTracepoints().size()) {
            const TP tp = m_Model->GetTracepoints()[i];
            CSrcLoc loc;
            {
                CSymQueryLock lock;
                loc = ELFAPI_GetFirstSrcLocByAddr(U32(tp.Addr));
            }
            if (loc.IsValid())
                emit SrcLocSelected(loc, 0);
            emit InstSelected(I64(tp.Addr));
        }
        break;
    default: return;
    }
    // The announcements made the working copies those of the place; the row's own records are the ones.
    _SelectionChanged();
}

void CBreakpointWindow::OnFocusChanged(bool focus)
{
    CModelViewWindow::OnFocusChanged(focus);
    // Getting the focus announces the current row again, as a click would, so the other windows
    // show its place. The view's index is mapped because OnItemClicked expects one of the model.
    if (focus)
        OnItemClicked(MapToSource(m_View->currentIndex()));
}

void CBreakpointWindow::OnDragDrop(QDropEvent* event)
{
    const QAbstractItemView::DragDropMode mode = m_View->dragDropMode();
    // A drop is taken only while the view's mode admits drops. These returns, and the one for
    // blank text, come before acceptProposedAction, so a refused drop is not reported to its
    // source as accepted.
    if (!event || !event->mimeData() || !event->mimeData()->hasText() ||
        (mode != QAbstractItemView::DropOnly && mode != QAbstractItemView::DragDrop))
        return;
    const QString text = event->mimeData()->text().trimmed();
    if (text.isEmpty())
        return;
    event->acceptProposedAction();
    // A variable: a data breakpoint on any read or write of it; anything else names a source location. The
    // commands report their own failures.
    if (EvaluateExpression(text, EVAL_SCOPE()).GetHandle()) {
        ACTION_SetArgsFromVariants(ID_BREAK_SET_ON_SYMBOL, text, int(AT_READ_WRITE), int(AW_ANY));
        ACTION_Trigger(ID_BREAK_SET_ON_SYMBOL);
    } else {
        ACTION_SetArgsFromVariants(ID_BREAK_SET_ON_SRC, text);
        ACTION_Trigger(ID_BREAK_SET_ON_SRC);
    }
}

void CBreakpointWindow::OnItemActivated(QModelIndex index)
{
    enum
    {
        ID_SHOW_SOURCE = 141,
        ID_SHOW_DISASSEMBLY = 144,
    };
    if (!index.isValid())
        return;
    const U64 key = m_Model->GetRowKey(index);
    const int i = int(key & 0xFFFFFFFFu);
    // A cell that has a check state is the one with the check box. For code breakpoints and
    // tracepoints, activating it does not jump to the code, so quick clicks on the box do not open
    // a source window.
    const bool checkColumn = index.data(Qt::CheckStateRole).isValid();
    const auto hex = [](U64 addr) { return QStringLiteral("0x") + TextUtil::FormatHex(addr, 8); };
    switch (BPREC_KeyKind(key)) {
    case BP_ROW_SOURCE:
    case BP_ROW_ADDR: {
        const CBreakpoint bp = m_Model->GetBreakpointByKey(key);
        if (checkColumn)
            return;
        if (bp.SrcLoc.IsValid()) {
            QString text;
            {
                CSymQueryLock lock;
                text = bp.SrcLoc.ToString();
            }
            ACTION_Perform(ID_SHOW_SOURCE, text);
        } else if (bp.Addr >= 0) {
            ACTION_Perform(ID_SHOW_DISASSEMBLY, hex(U64(bp.Addr)));
        }
        break;
    }
    case BP_ROW_DATA:
        if (i < m_Model->GetWatchpoints().size()) {
            const CWatchpoint wp = m_Model->GetWatchpoints()[i];
            ACTION_Perform(ID_SHOW_SOURCE, wp.Symbol.isEmpty() ? hex(wp.Addr) : wp.Symbol);
        }
        break;
    case BP_ROW_TRACE_START:
    case BP_ROW_TRACE_STOP:
        if (!checkColumn && i < m_Model->GetTracepoints().size()) {
            const U64 addr = m_Model->GetTracepoints()[i].Addr;
            bool line = false;
            {
                CSymQueryLock lock;
                line = ELFAPI_GetFirstSrcLocByAddr(U32(addr)).IsValid();
            }
            // The address is passed in both cases. It opens the source window if some source line
            // belongs to it, and the disassembly if none does.
            ACTION_Perform(line ? ID_SHOW_SOURCE : ID_SHOW_DISASSEMBLY, hex(addr));
        }
        break;
    default: break;
    }
}

void CBreakpointWindow::OnContextMenuRequested(QPoint pos)
{
    enum
    {
        ID_SHOW_SOURCE = 141,
        ID_SHOW_DISASSEMBLY = 144,
    };
    CPopupMenu menu(this);
    // The menu belongs to this window's list, so its entries get the short texts even if the
    // working copies came from another window.
    m_OwnSelection = true;
    UpdateActions();
    // Entries that do not apply to the working copies are hidden by UpdateActions.
    const auto add = [&](std::initializer_list<int> ids) {
        // An id of -1 adds a separator, a known id this window's own action, and any other id is
        // looked up among the registered actions. An id that nobody knows adds nothing.
        for (int id : ids)
            if (QAction* a = id < 0 ? nullptr : (m_Actions.contains(id) ? m_Actions.value(id) : ACTION_GetQAction(id)))
                menu.addAction(a);
            else if (id < 0)
                menu.addSeparator();
    };
    // Without a current row only the general entries appear: the three dialogs, Clear All and the
    // filter bar.
    if (m_View->currentIndex().isValid())
        add({319,
             320,
             321,
             322,
             323,
             327,
             328,
             329,
             330,
             333,
             334,
             335,
             336,
             337,
             338,
             339,
             340,
             -1,
             ID_SHOW_SOURCE,
             ID_SHOW_DISASSEMBLY});
    add({-1, 324, 331, 341});
    menu.addAction(actionWinClear);
    if (!SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED)) {
        if (!menu.isEmpty())
            menu.addSeparator();
        menu.addAction(actionToggleFilterBar);
    }
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, m_View->viewport()->mapToGlobal(pos));
}

// Turns the key into an expression text. A symbol shown in some window comes first, as it knows
// its full expression. Failing that, the key is used as an address and the first symbol found
// there gives its name. If neither helps, the text stays empty and _SelectDataExpr empties all
// three working copies.
void CBreakpointWindow::OnSymbolSelected(U64 key)
{
    CModelViewWindow::OnSymbolSelected(key);
    QString text;
    if (IMainWindowService* main = WINSVC_GetMainWindow())
        if (CSymbol* s = key ? main->FindSymbolInWindows(key) : nullptr)
            text = s->GetExpression();
    if (text.isEmpty() && key) {
        CSymQueryLock lock;
        const QList<ELF_SYM_HANDLE> syms = ELFAPI_FindSymsByAddr(U32(key), false, true, false);
        if (!syms.isEmpty())
            text = ELFAPI_GetSymName(syms.first(), 2);
    }
    _SelectDataExpr(text);
    // sender() is this window when the signal was its own. Then the actions keep their short texts
    // and a reset reads the current row again.
    m_OwnSelection = sender() == this;
    UpdateActions();
}

// Looks for a data breakpoint whose symbol is exactly the text and takes its record. If there is
// none, it prepares one in state OFF for write access of any width, which is what makes
// UpdateActions offer Set Data Breakpoint. Code breakpoint and tracepoint are emptied in each
// case.
void CBreakpointWindow::_SelectDataExpr(const QString& text)
{
    m_SelBP = CBreakpoint();
    m_SelTP = BPREC_DefaultTracepoint();
    m_SelWP = CWatchpoint();
    for (const CWatchpoint& w : m_Model->GetWatchpoints())
        if (!text.isEmpty() && w.Symbol == text) {
            m_SelWP = w;
            return;
        }
    if (!text.isEmpty())
        m_SelWP = BPREC_WatchpointOnExpr(text.left(255), BP_STATE_OFF, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
}

// ---------------------------------------------------------------- selections of the other windows

void CBreakpointWindow::OnSrcLocSelected(CSrcLoc loc, int mode)
{
    CModelViewWindow::OnSrcLocSelected(loc, mode);
    g_LastSelectedSrcLoc = loc;
    if (!loc.IsValid())
        return;
    _SelectSrcLoc(BPWIN_NextCodeSrcLoc(loc));
    m_OwnSelection = sender() == this;
    UpdateActions();
}

void CBreakpointWindow::OnInstSelected(I64 addr)
{
    CModelViewWindow::OnInstSelected(addr);
    // A negative address means no instruction, and the earlier selection stays.
    if (addr < 0)
        return;
    _SelectAddr(U64(addr));
    m_OwnSelection = sender() == this;
    UpdateActions();
}

// Expects the line already moved to one with code. Existing records are taken over whole,
// otherwise the copies become candidates that Set can use.
void CBreakpointWindow::_SelectSrcLoc(const CSrcLoc& loc)
{
    m_SelWP = CWatchpoint();
    I64 a = -1;
    {
        CSymQueryLock lock;
        a = ELFAPI_GetAddrBySrcLoc(loc);
    }
    m_SelTP = TP{};
    // A line without an address gets the marker for no tracepoint, and UpdateActions then switches
    // all single tracepoint actions off. The flag records that the place was picked as a source
    // line, not as an address.
    m_SelTP.Addr = a < 0 ? ~U64(0) : U64(a);
    m_SelTP.Flags = TP_FLAG_FROM_SRCLOC;
    for (const TP& t : m_Model->GetTracepoints())
        if (a >= 0 && t.Addr == U64(a)) {
            m_SelTP = t;
            break;
        }
    m_SelBP = m_Model->GetBreakpointBySrcLoc(loc);
    if (!m_SelBP.Exists()) {
        m_SelBP = CBreakpoint();
        m_SelBP.SrcLoc = loc;
    }
}

// Fills all three working copies, because one address may be code or data. Each takes the record
// listed at that address, or becomes a candidate for a new one there.
void CBreakpointWindow::_SelectAddr(U64 addr)
{
    m_SelWP = CWatchpoint();
    for (const CWatchpoint& w : m_Model->GetWatchpoints())
        if (w.Addr == addr) {
            m_SelWP = w;
            break;
        }
    // Still UNKNOWN after the search means that no data breakpoint has this address. OFF turns the
    // copy into a place where one can be set.
    if (m_SelWP.State == BP_STATE_UNKNOWN) {
        m_SelWP.Addr = U32(addr);
        m_SelWP.State = BP_STATE_OFF;
    }
    m_SelTP = TP{};
    m_SelTP.Addr = addr;
    for (const TP& t : m_Model->GetTracepoints())
        if (t.Addr == addr) {
            m_SelTP = t;
            break;
        }
    m_SelBP = m_Model->GetBreakpointByAddr(U32(addr));
    if (!m_SelBP.Exists()) {
        m_SelBP = CBreakpoint();
        m_SelBP.Addr = I64(U32(addr));
    }
}

// Brings the working copies up to date after a reset when another window made the selection. Each
// is found again by what identifies it: source location or address for code, address for the other
// two. A record that is gone becomes OFF and keeps its place, so that after a Clear the same place
// offers Set again.
void CBreakpointWindow::_RefreshSelection()
{
    if (m_SelBP.Exists()) {
        const CBreakpoint now = m_SelBP.SrcLoc.IsValid() ? m_Model->GetBreakpointBySrcLoc(m_SelBP.SrcLoc)
                                                         : m_Model->GetBreakpointByAddr(U32(m_SelBP.Addr));
        if (now.Exists())
            m_SelBP = now;
        else
            m_SelBP.State = BP_STATE_OFF;
    }
    if (m_SelWP.State != BP_STATE_UNKNOWN) {
        bool found = false;
        for (const CWatchpoint& w : m_Model->GetWatchpoints())
            if (w.Addr == m_SelWP.Addr) {
                m_SelWP = w;
                found = true;
                break;
            }
        if (!found)
            m_SelWP.State = BP_STATE_OFF;
    }
    if (m_SelTP.Addr != ~U64(0)) {
        bool found = false;
        for (const TP& t : m_Model->GetTracepoints())
            if (t.Addr == m_SelTP.Addr) {
                m_SelTP = t;
                found = true;
                break;
            }
        if (!found)
            m_SelTP.State = 0;
    }
    UpdateActions();
}

void CBreakpointWindow::RunBreakpointDialog()
{
    if (!m_SelBP.Exists())
        return;
    CBreakpointDialog dialog(GUI_GetMainWindow());
    dialog.SetData(m_SelBP);
    GUI_ExecDialog(&dialog);
    // The settings leave the dialog in three steps: state and type to the device, the editable
    // fields as commands, and the whole record to the model. The last step has to stay last, since
    // it completes what the commands before it cannot carry.
    const CBreakpoint r = dialog.GetData();
    if (dialog.GetResult() != 1)
        return;
    // State and type go to the device only when they change.
    if (r.SrcLoc.IsValid()) {
        // The type is compared with the one in use on the device. A permitted type of BP_TYPE_ANY
        // accepts whichever that is, so it causes no new setting.
        if (!HasBreakpointAtSrcLoc(r.SrcLoc, r.State, r.PermittedType))
            SetSrcBreakpoint(r.SrcLoc, r.State, r.PermittedType);
    } else if (!HasBreakpointAtAddr(U32(r.Addr), r.State, r.PermittedType)) {
        SetInstBreakpoint(U32(r.Addr), r.State, r.PermittedType);
    }
    enum
    {
        ID_BREAK_EDIT = 179,
        ID_BREAK_SET_COMMAND = 183,
    };
    // The commands show the change in the console and the command log; the record itself carries the rest
    // (the reload of the skip count has no command argument).
    const QString location = BPREC_GetLocationText(r);
    ACTION_Perform(ID_BREAK_EDIT, location, r.Condition.Expr, r.Condition.TriggerOnChange ? 1 : 0,
                   r.Condition.SkipCount, r.Condition.Task, r.Actions.ConsoleMsg, r.Actions.PopupMsg);
    // This command is sent only for a script function that is there. A function the user removed
    // reaches the model through UpdateBreakpoint below.
    if (!r.Actions.ScriptFunc.isEmpty())
        ACTION_Perform(ID_BREAK_SET_COMMAND, location, r.Actions.ScriptFunc);
    UpdateBreakpoint(r);
}

bool CBreakpointWindow::_IsSetAt(I64 addr) const
{
    // A disabled breakpoint counts as set, so for its address the dialog offers to clear it.
    const CBreakpoint bp = m_Model->GetBreakpointByAddr(U32(addr));
    return bp.Exists() && bp.State != BP_STATE_OFF;
}

void CBreakpointWindow::OnActionSetDialogTriggeredBP()
{
    // The dialog has to be a child of this window: OnInputDialogValueChanged finds it with
    // findChild when it is called directly.
    auto* dialog = new CInputDialog(this);
    connect(dialog, &CInputDialog::TextValueChanged, this, &CBreakpointWindow::OnInputDialogValueChanged);
    dialog->SetTitle(QStringLiteral("Set/Clear Breakpoint"));
    dialog->SetLabel(QStringLiteral("Location:"));
    dialog->SetHelpText(QStringLiteral("Address:      \t\te.g.  0x80000000\nSource Line:  \t\te.g.  main.cpp:20\n"
                                       "Symbol Name:  \te.g.  main\n"));
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("breakpoint-16-plus-saturate.png")));
    dialog->lineEdit->clear();
    dialog->SetValue(m_LastInput);
    // Sets the state and text of the OK button for the first text. In this direct call sender() is
    // not the input dialog, so the search among the children is used.
    OnInputDialogValueChanged(dialog->lineEdit->text());
    const QString text = dialog->GetText();
    delete dialog;
    I64 addr = -1;
    // A text without an address ends here and leaves m_LastInput as it was. Otherwise the place is
    // announced first, and then the command to set or clear it runs, by whether a breakpoint is
    // there already.
    if (!BPWIN_ResolveLocation(text, &addr))
        return;
    m_LastInput = text;
    emit InstSelected(addr);
    ACTION_Perform(BPWIN_SetDialogCommand(text, _IsSetAt(addr)), text);
}

void CBreakpointWindow::OnInputDialogValueChanged(const QString& text)
{
    auto* dialog = qobject_cast<CInputDialog*>(sender());
    if (!dialog)
        dialog = findChild<CInputDialog*>();
    if (!dialog)
        return;
    QPushButton* ok = dialog->buttonBox->button(QDialogButtonBox::Ok);
    if (!ok)
        return;
    I64 addr = -1;
    const bool resolved = BPWIN_ResolveLocation(text, &addr);
    ok->setEnabled(resolved);
    // The button names what the dialog will do. It asks _IsSetAt just as the final choice of the
    // command does, so both agree as long as the breakpoints do not change in between.
    ok->setText(resolved && _IsSetAt(addr) ? QStringLiteral("Clear") : QStringLiteral("Set"));
}

QString CBreakpointWindow::GetClearAllPostfix()
{
    return QStringLiteral("breakpoints, data breakpoints and tracepoints");
}

// Removes all three kinds, both for the user's Clear All and when a different program file is
// opened.
void CBreakpointWindow::Clear()
{
    m_Model->ClearAllBreakpoints();
    m_Model->ClearWatchpoints(m_Model->GetWatchpoints());
    m_Model->ClearAllTracepoints();
}

void CBreakpointWindow::ReloadFromDevice()
{
    m_Model->Reload();
    UpdateActions();
}

// ---------------------------------------------------------------- halts

void CBreakpointWindow::OnDeviceEvalBPCondition(U32 pc)
{
    CDevice* dev = CDevice::Instance();
    // This is a copy, so what BPWIN_DecideHalt changes in it is lost unless stored. An address
    // without an enabled breakpoint skips the evaluation and is answered with a standing halt.
    CBreakpoint bp = m_Model->GetBreakpointByAddr(pc);
    bool stands = true;
    if (bp.Exists() && bp.State == BP_STATE_ON) {
        // Whatever order the listeners run in, the condition sees this halt's frame 0.
        ELFAPI_SetLocalScope(pc);
        CCallStack::Instance()->LoadTopFrame();
        QString error;
        stands = BPWIN_DecideHalt(bp, dev->GetBPInfo(pc).HitCount, m_Eval, &error);
        if (!error.isEmpty())
            LOG_ErrorMsg(QStringLiteral("error: ") + error);
        // Keeps the value for the next hit. Without this a condition that triggers on change would
        // compare with an old value each time.
        m_Model->StoreLastCondValue(pc, bp.LastCondValue);
    }
    // Every path ends with an answer. It packs the decision into bit 0 of the address, which is
    // free because instructions lie on even addresses: for 0x08000100 a standing halt is
    // 0x08000101, and running on is 0x08000100.
    dev->SetBPConditionAnswer(U64(pc) | (stands ? 1u : 0u));
}

void CBreakpointWindow::RunBreakpointActions(U32 pc)
{
    // A copy, so the messages still appear as they were set even if the script clears or edits
    // this very breakpoint.
    const CBreakpoint bp = m_Model->GetBreakpointByAddr(pc);
    if (!bp.Exists() || bp.State != BP_STATE_ON)
        return;
    // The order is fixed: the script first (it may change what the messages are about), then the texts.
    if (!bp.Actions.ScriptFunc.isEmpty())
        if (IMainWindowService* main = WINSVC_GetMainWindow())
            main->RunScriptFunction(bp.Actions.ScriptFunc);
    if (!bp.Actions.ConsoleMsg.isEmpty())
        if (IConsoleSink* console = HOST_GetConsoleSink())
            console->Print(bp.Actions.ConsoleMsg, GUI_GetColor(COLOR_LOGGING_SCRIPT), 0);
    if (!bp.Actions.PopupMsg.isEmpty())
        MSGBOX_Show(QStringLiteral("Breakpoint"), bp.Actions.PopupMsg, 0, QString(), QDialogButtonBox::Ok);
}

void CBreakpointWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CModelViewWindow::OnDeviceHaltDone(pc, reason);
    _OnHaltAt(pc);
}

// A source step that halted at a breakpoint on its way has counted its hit there as a run's halt would.
void CBreakpointWindow::OnDeviceStepped(U32 pc)
{
    CModelViewWindow::OnDeviceStepped(pc);
    if (CDevice::Instance()->IsStepAtBreakpoint())
        _OnHaltAt(pc);
}

// The rows show the hit counts of the halt, and the breakpoint at the PC carries out its actions.
void CBreakpointWindow::_OnHaltAt(U32 pc)
{
    // The reload comes before the actions, so a script or a message box finds the list already
    // showing this halt.
    ReloadFromDevice();
    RunBreakpointActions(pc);
}

void CBreakpointWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    // The resets of a project script and of the main window's own start-up keep the hit counts.
    if (mode == RM_SCRIPT || mode == RM_EXEC_STATE_SET)
        return;
    CModelViewWindow::OnDeviceResetDone(pc, mode);
    CDevice::Instance()->ResetBreakpointsAsync();
    UpdateActions();
}

// Sends what the model still holds to the device again, disabled records included, since each
// keeps its own state. It is used after a connection and after a download.
void CBreakpointWindow::_ReapplyAll()
{
    m_Model->ReapplyAllBreakpoints();
    m_Model->SetWatchpoints(m_Model->GetWatchpoints());
    m_Model->SetTracepoints(m_Model->GetTracepoints());
}

void CBreakpointWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    if (mode == CM_ATTACH || mode == CM_ATTACH_HALT) {
        _ReapplyAll();
    } else if (mode == CM_DOWNLOAD_RESET) {
        // A download would overwrite software breakpoints: they go once it is done.
        if (!CProject::Instance()->GetDataFilePath().isEmpty())
            m_ReapplyPending = true;
        else
            _ReapplyAll();
    }
    UpdateActions();
}

void CBreakpointWindow::OnDataFileDownloaded(QString path)
{
    // An empty path leaves the flag standing for a later download. Once the work is done the flag
    // is cleared, so a further download in the same session does not repeat it.
    if (path.isEmpty() || !m_ReapplyPending)
        return;
    m_ReapplyPending = false;
    _ReapplyAll();
}

// The device empties its code breakpoint list when the connection ends (data breakpoints and tracepoints stay
// listed): the rows follow.
void CBreakpointWindow::OnDeviceDisconnectDone()
{
    // A download that never finished must not leave the flag set for the next connection.
    m_ReapplyPending = false;
    ReloadFromDevice();
    CModelViewWindow::OnDeviceDisconnectDone();
}

void CBreakpointWindow::OnDeviceBPStateChanged() { ReloadFromDevice(); }
void CBreakpointWindow::OnDeviceWPStateChanged() { ReloadFromDevice(); }
void CBreakpointWindow::OnDeviceTPStateChanged() { ReloadFromDevice(); }

// ---------------------------------------------------------------- user file, program file

QString CBreakpointWindow::GetStateText(CUserFile* file)
{
    QStringList lines;
    if (GUI_IsSessionInfoExcluded(DISABLE_SAVE_BREAKPOINTS_BIT)) {
        // Not saving: the breakpoints saved before stay as they were.
        // Grouped by kind, each line as the file has it (a quoted line too).
        const QStringList all = file ? file->GetLines(QString()) : QStringList();
        // The outer loop fixes the order of the kinds: a file with a tracepoint, a breakpoint and
        // a data breakpoint line gives breakpoint, data breakpoint, tracepoint. Lines of one kind
        // keep their order. BPREC_UserFileLine serves the comparison only, and the line is added
        // unchanged.
        for (const char* prefix : {"Breakpoint=", "DataBreakpoint=", "Tracepoint="})
            for (const QString& line : all)
                if (BPREC_UserFileLine(line).startsWith(QLatin1String(prefix)))
                    lines.append(line);
    } else {
        // What the device holds now: a disconnection may have emptied its code breakpoint list before its event
        // arrived.
        m_Model->Reload();
        lines = m_Model->GetRecordLines();
    }
    const QString own = CModelViewWindow::GetStateText(file);
    if (!own.isEmpty())
        lines.append(own);
    return lines.join(QLatin1Char('\n'));
}

void CBreakpointWindow::RestoreWindowState(CUserFile* file)
{
    // Each line of the file goes to the model, not just the breakpoint lines, so RestoreLine has
    // to cope with lines that belong to others.
    if (file)
        for (const QString& line : file->GetLines(QString()))
            m_Model->RestoreLine(line);
    CModelViewWindow::RestoreWindowState(file);
}

void CBreakpointWindow::OnDataFileOpened(QString path)
{
    // The first file opened only has its path remembered, which keeps breakpoints restored from
    // the user file. The same path again means that the program was rebuilt, and the records
    // follow their code, with the window's state saved before and restored after. With another
    // path the old places mean nothing, and everything is cleared.
    if (!m_OpenedPath.isEmpty() && path == m_OpenedPath) {
        BackupState(0);
        m_Model->Relocate();
        RestoreState(0, 0);
    } else if (!m_OpenedPath.isEmpty()) {
        Clear();
    }
    m_OpenedPath = path;
}

// ---------------------------------------------------------------- IBreakpointService

CBreakpoint CBreakpointWindow::GetBreakpointByAddr(U32 addr) { return m_Model->GetBreakpointByAddr(addr); }
CBreakpoint CBreakpointWindow::GetBreakpointBySrcLoc(const CSrcLoc& loc) { return m_Model->GetBreakpointBySrcLoc(loc); }
CBreakpoint CBreakpointWindow::GetBreakpointByText(const QString& text) { return m_Model->GetBreakpointByText(text); }

// The state has to match exactly: asking for ON finds no disabled breakpoint. The type is compared
// with the one in use, not the permitted one, and BP_TYPE_ANY matches all.
bool CBreakpointWindow::HasBreakpointAtAddr(U32 addr, int state, int type)
{
    const CBreakpoint bp = m_Model->GetBreakpointByAddr(addr);
    return bp.Exists() && bp.State == state && (type == BP_TYPE_ANY || bp.ImplType == type);
}

bool CBreakpointWindow::HasBreakpointAtSrcLoc(const CSrcLoc& loc, int state, int type)
{
    const CBreakpoint bp = m_Model->GetBreakpointBySrcLoc(loc);
    return bp.Exists() && bp.State == state && (type == BP_TYPE_ANY || bp.ImplType == type);
}

void CBreakpointWindow::SetSrcBreakpoint(const CSrcLoc& loc, int state, int type)
{
    m_Model->SetSrcBreakpoint(loc, state, type);
}
void CBreakpointWindow::ClearSrcBreakpoint(const CSrcLoc& loc) { m_Model->ClearSrcBreakpoint(loc); }

void CBreakpointWindow::ShiftSrcBreakpoints(const CSrcLoc& loc, int delta)
{
    // The records are copied out first, because clearing and setting change the lists they come
    // from.
    QList<CBreakpoint> moved;
    for (const CBreakpoint& bp : m_Model->GetCodeBreakpoints())
        if (!bp.Derived && bp.SrcLoc.IsValid() && bp.SrcLoc.FileIndex == loc.FileIndex && bp.SrcLoc.Line >= loc.Line &&
            I64(bp.SrcLoc.Line) + delta >= 1)
            moved.append(bp);
    // All are cleared before any is set again, so that a moved one never lands on one not yet moved.
    for (const CBreakpoint& bp : moved)
        m_Model->ClearSrcBreakpoint(bp.SrcLoc);
    for (const CBreakpoint& bp : moved)
        m_Model->SetSrcBreakpoint(
            CSrcLoc(bp.SrcLoc.FileIndex, U32(I64(bp.SrcLoc.Line) + delta), bp.SrcLoc.Column, bp.SrcLoc.Error), bp.State,
            bp.PermittedType);
}
void CBreakpointWindow::SetInstBreakpoint(U32 addr, int state, int type) { m_Model->SetBreakpoint(addr, state, type); }
void CBreakpointWindow::SetAllBreakpointTypes(int type) { m_Model->SetAllBreakpointTypes(type); }

void CBreakpointWindow::UpdateBreakpoint(const CBreakpoint& bp)
{
    // The rows are reloaded only if the model took the settings; it refuses them for a breakpoint
    // that is not set.
    if (m_Model->UpdateBreakpoint(bp))
        ReloadFromDevice();
}

QList<CWatchpoint> CBreakpointWindow::FindWatchpoints(const QStringList& args)
{
    // Address or symbol first, then the fields the arguments give.
    QList<CWatchpoint> found;
    for (const CWatchpoint& w : m_Model->GetWatchpoints()) {
        // The first argument matches a symbol by its exact text or an address in hexadecimal, with
        // or without "0x": "20000000" and "0x20000000" find the same records. A text such as
        // "face" may match in both ways. All matches are returned, in list order.
        const QString a0 = args.value(0);
        bool ok = false;
        const U32 addr = U32(a0.toULongLong(&ok, 16));
        if (w.Symbol == a0 || (ok && w.Addr == addr))
            found.append(w);
    }
    return found;
}

// The model's result is dropped here. A list of more than BP_MAX_RECORDS records, which is 256, is
// refused as a whole, and the caller learns of it only through the error the model reports.
void CBreakpointWindow::SetWatchpointsAsync(const QList<CWatchpoint>& list) { m_Model->SetWatchpoints(list); }
void CBreakpointWindow::ClearWatchpointsAsync(const QList<CWatchpoint>& list) { m_Model->ClearWatchpoints(list); }

// The text is parsed as a line of the user file, so it may take the same forms as a saved
// tracepoint. Only the address is compared; kind and state come from the record found. When there
// is none, the result has state OFF.
TP CBreakpointWindow::GetTracepoint(const QString& text)
{
    const TP wanted = BPREC_ParseTracepoint(QStringLiteral("Tracepoint=") + text);
    for (const TP& tp : m_Model->GetTracepoints())
        if (tp.Addr == wanted.Addr)
            return tp;
    TP none = BPREC_DefaultTracepoint();
    none.State = BP_STATE_OFF;
    return none;
}

// Whether the tracepoint is enabled does not matter, only that one is listed at the address.
bool CBreakpointWindow::HasTracepointAtAddr(U64 addr)
{
    for (const TP& tp : m_Model->GetTracepoints())
        if (tp.Addr == addr)
            return true;
    return false;
}

QList<CBreakpoint> CBreakpointWindow::GetCodeBreakpoints() { return m_Model->GetCodeBreakpoints(); }
// Both lists are returned as copies, so a caller may set or clear entries while it goes through
// them.
QList<TP> CBreakpointWindow::GetTracepoints() { return m_Model->GetTracepoints(); }

void CBreakpointWindow::SetTracepoints(const QList<TP>& list) { m_Model->SetTracepoints(list); }
void CBreakpointWindow::ClearTracepoints(const QList<TP>& list) { m_Model->ClearTracepoints(list); }
void CBreakpointWindow::ClearAllBreakpoints() { m_Model->ClearAllBreakpoints(); }

void CBreakpointWindow::ClearAllTracepoints() { m_Model->ClearAllTracepoints(); }

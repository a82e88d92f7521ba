#pragma once
// The "Break & Tracepoints" window: the breakpoints model in a tree (source breakpoints with their
// addresses as children, address breakpoints, data breakpoints, tracepoints), the 24 breakpoint actions,
// the condition decision at conditional halts, and the breakpoint service of the command handlers, the
// source and disassembly side bars.
#include "gui/breakpoints/breakpointsmodel.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/windowservices.h"

class CTreeView;

// The C condition of a halt: 1 with *value set, 0 when it does not parse (the halt stands silently),
// -1 when it fails to evaluate (*error set).
class IBPConditionEvaluator
{
public:
    virtual ~IBPConditionEvaluator() = default;
    virtual int Evaluate(const QString& expr, U64* value, QString* error) = 0;
};

// Whether a halt at a conditional breakpoint stands: skip count, task (every task matches while no task
// list exists), then the condition. An evaluation error lets the halt stand (reported in *error).
bool BPWIN_DecideHalt(CBreakpoint& bp, U64 hits, IBPConditionEvaluator* eval, QString* error);

// The notice of a source breakpoint set on the next line with code instead of the selected one; empty when
// the breakpoint is on the selected line.
QString BPWIN_MovedBreakpointNotice(const CSrcLoc& selected, const CSrcLoc& set);

// The address a typed location stands for (an expression with an address, a number, a symbol or a source
// line with code); false when it resolves to nothing.
bool BPWIN_ResolveLocation(const QString& text, I64* addr);
// The command the "Set/Clear Breakpoint" input performs with the text: Break.Set, Break.SetOnSrc,
// Break.Clear or Break.ClearOnSrc by whether a breakpoint is set there and the text is a plain number.
int BPWIN_SetDialogCommand(const QString& text, bool present);

class CBreakpointWindow : public CModelViewWindow, public IBreakpointService
{
    Q_OBJECT
public:
    explicit CBreakpointWindow(QWidget* parent, IBreakpointDevice* device = nullptr);
    ~CBreakpointWindow() override;

    CBreakpointsDataModel* GetModel() const { return m_Model; }
    CTreeView* GetView() const { return m_View; }
    // The action of a command id 319..342; null for another id.
    QAction* GetAction(int id) const { return m_Actions.value(id); }
    static QList<int> GetBPActionIds();
    static QList<int> GetWPActionIds();
    static QList<int> GetTPActionIds();
    // Short texts when the selection came from this window, long ones otherwise.
    static QString GetActionText(int id, bool own);

    void SetEvaluator(IBPConditionEvaluator* eval) { m_Eval = eval; }
    // Carries out the console message, popup and script call of the breakpoint at pc.
    void RunBreakpointActions(U32 pc);
    // The kinds a "Clear" of the window removes, for its question.
    QString GetClearAllPostfix() override;
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No breakpoints set"); }
    // The list and its Clear All stay in view whether or not a target is connected.
    bool IsEmpty() override { return false; }
    void Clear() override;
    bool IsFlatList() override { return false; }
    void UpdateActions() override;
    QString GetStateText(CUserFile* file) override;
    void RestoreWindowState(CUserFile* file) override;
    void OnDataFileOpened(QString path) override;
    void OnDataFileDownloaded(QString path) override;

    // ---- IBreakpointService ----
    CBreakpoint GetBreakpointByAddr(U32 addr) override;
    CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc& loc) override;
    CBreakpoint GetBreakpointByText(const QString& text) override;
    bool HasBreakpointAtAddr(U32 addr, int state, int type) override;
    bool HasBreakpointAtSrcLoc(const CSrcLoc& loc, int state, int type) override;
    void SetSrcBreakpoint(const CSrcLoc& loc, int state, int type) override;
    void ClearSrcBreakpoint(const CSrcLoc& loc) override;
    void ShiftSrcBreakpoints(const CSrcLoc& loc, int delta) override;
    void SetInstBreakpoint(U32 addr, int state, int type) override;
    void ClearAllBreakpoints() override;
    void SetAllBreakpointTypes(int type) override;
    void UpdateBreakpoint(const CBreakpoint& bp) override;
    QList<CWatchpoint> FindWatchpoints(const QStringList& args) override;
    void SetWatchpointsAsync(const QList<CWatchpoint>& list) override;
    void ClearWatchpointsAsync(const QList<CWatchpoint>& list) override;
    TP GetTracepoint(const QString& text) override;
    bool HasTracepointAtAddr(U64 addr) override;
    QList<CBreakpoint> GetCodeBreakpoints() override;
    QList<TP> GetTracepoints() override;
    void SetTracepoints(const QList<TP>& list) override;
    void ClearTracepoints(const QList<TP>& list) override;
    void ClearAllTracepoints() override;

    // ---- device events ----
    void OnDeviceBPStateChanged() override;
    void OnDeviceWPStateChanged() override;
    void OnDeviceTPStateChanged() override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceEvalBPCondition(U32 pc) override;

    // ---- selections announced by the other windows ----
    void OnSrcLocSelected(CSrcLoc loc, int mode = 0) override;
    void OnInstSelected(I64 addr) override;
    // A variable of a symbol window (by its unique id) or a program symbol (by its address).
    void OnSymbolSelected(U64 key) override;
    const CBreakpoint& GetWorkingBreakpoint() const { return m_SelBP; }
    const CWatchpoint& GetWorkingWatchpoint() const { return m_SelWP; }
    const TP& GetWorkingTracepoint() const { return m_SelTP; }
    // Logs the notice when the breakpoint's line is not the one last selected.
    void ReportMovedSrcBreakpoint(CBreakpoint bp);

public slots:
    void ReloadFromDevice();
    void OnActionSetDialogTriggeredBP();
    // "Edit Breakpoint...": the properties dialog on the working breakpoint, its result carried out.
    void RunBreakpointDialog();
    void OnInputDialogValueChanged(const QString& text);
    // "Set Tracepoint...": the tracepoint dialog on the working tracepoint, set or cleared at its location.
    void OnActionSetDialogTriggeredTP();
    // The data breakpoint dialog on a copy of a record; its result replaces the record and is carried out.
    void RunWatchpointDialog(QWidget* parent, CWatchpoint& wp, bool edit);
    void OnActionTriggered(int id);
    void OnContextMenuRequested(QPoint pos) override;
    // A row announces its place (while the window has the focus), so that the other windows follow it.
    void OnItemClicked(QModelIndex index) override;
    // Double click or Enter: the row's place in the source or the disassembly window.
    void OnItemActivated(QModelIndex index) override;
    // Gaining the focus announces the current row again, so that the other windows follow it.
    void OnFocusChanged(bool focus) override;
    // Dropped text: the name of a variable sets a read/write data breakpoint on it (Break.SetOnSymbol), any
    // other text a code breakpoint at the source location it names (Break.SetOnSrc).
    void OnDragDrop(QDropEvent* event) override;

private:
    QAction* _AddAction(int id, const char* name, const char* key);
    // Whether the model lists a breakpoint at the address; the dialog's caption and its command both ask.
    bool _IsSetAt(I64 addr) const;
    void _SelectionChanged();
    void _SelectSrcLoc(const CSrcLoc& loc);
    void _SelectAddr(U64 addr);
    void _SelectDataExpr(const QString& text);
    // Brings the working copies that another window chose up to date with the model.
    void _RefreshSelection();
    // Sends the model's breakpoints, data breakpoints and tracepoints to the target again.
    void _ReapplyAll();
    void _OnHaltAt(U32 pc);

    CBreakpointsDataModel* m_Model;
    CTreeView* m_View;
    IBPConditionEvaluator* m_Eval = nullptr;
    QMap<int, QAction*> m_Actions;
    QString m_OpenedPath;
    QString m_LastInput;
    // Working copies of the selected records.
    CBreakpoint m_SelBP;
    CWatchpoint m_SelWP;
    TP m_SelTP;
    bool m_OwnSelection = true;
    bool m_ReapplyPending = false;
};

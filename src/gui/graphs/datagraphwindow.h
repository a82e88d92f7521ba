#pragma once
// CDataGraphWindow ("Data Graph"): C expressions sampled by the probe's high-speed sampling while the
// target runs, one curve each. The Setup list is the expressions' model (CDataGraphSetupDataModel) on the
// model-view stack, ending in an edit row. The window merges the expressions' target ranges into the
// sampling blocks, reads the records every 25 ms while sampling is active and evaluates every expression
// over each record's bytes. GUI thread only.
#include "expr/expression.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/graphs/graphoffset.h"
#include "gui/graphs/graphstate.h"
#include "gui/graphs/hssbuffer.h"

#include <QHash>
#include <QList>
#include <QTimer>

#include <memory>

class CGraphWidget;
class CDataGraphSamplesDataModel;
class CDataGraphSetupDataModel;
class CTableWidget;
class CTreeView;
class QTabWidget;
class QMenu;
class QToolBar;

class CDataGraphWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CDataGraphWindow(QWidget* parent = nullptr);
    ~CDataGraphWindow() override;

    CGraphWidget* Graph() const { return m_Graph; }
    CTreeView* SetupView() const { return GetView(); }
    CDataGraphSetupDataModel* SetupModel() const { return m_SetupModel; }
    CTableWidget* Table() const { return m_Table; }
    CDataGraphSamplesDataModel* SamplesModel() const { return m_SamplesModel; }
    QTabWidget* Tabs() const { return m_Tabs; }
    // Moves the graph cursor and the sample table's row to the time (us) of a record, and tells the timeline
    // when asked (only while halted and not setting the offset).
    void SyncCursor(double time, bool moveGraph, bool moveTable, bool notifyTimeline = false);
    CGraphTimeOffset& Offset() { return *m_Offset; }
    bool IsEscapeKeyOpActive() override;
    void CancelOperation() override;
    // The Setup list's menu as it would open now; the caller runs and deletes it.
    QMenu* CreateSetupMenu();
    int GetExpressionCount() const;
    // A start job is queued or the probe samples (until the read after a halt).
    bool IsSampling() const { return m_Sampling || m_StartPending; }
    // Sampling, or still reading what the probe sampled before a halt.
    bool IsReading() const { return IsSampling() || m_Draining; }
    // The main window hands a new sampling rate on as a preference.
    void SetPreference(int id, I64 value) override;
    // The records the data limit keeps (each curve keeps at most as many samples).
    U64 GetSampleLimit() const;
    QString GetName() const override;
    QString GetStatusText() override;
    bool IsEmpty() override { return false; }
    bool IsFlatList() override { return true; }

    QAction* actionDataGraphAdd;
    QAction* actionDataGraphRemove;
    QAction* actionDataGraphClearData;
    QAction* actionDataGraphShowToolbar;
    QAction* actionDataGraphShowLegend;
    QAction* actionDataGraphUniformSampleSpacing;
    QAction* actionDataGraphSetOffset;
    QAction* actionDataGraphSetSync;

    // ---- window state in the user file ----
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;
    // The state line, then one "GraphedExpression" line per expression, those the open program lacks included.
    QString GetStateText(CUserFile* file) override;
    // Brings the saved expressions back (settings a row already has stay), then applies the state line. Those the
    // open program cannot graph are kept for a program that can, without a message.
    void RestoreWindowState(CUserFile* file) override;
    QStringList GetGraphedExprLines() const;
    static QList<GRAPHED_EXPR> ReadGraphedExprs(CUserFile* file);
    QStringList GetExpressionTexts() const;
    // Adds the expressions in order; those the program cannot graph are refused one by one.
    void AddExpressions(const QStringList& texts);
    // Keeps the expressions with their settings under the id (the main window's key of the program shown),
    // those the program lacks included, with the Setup list's state.
    void BackupState(int id) override;
    // The expressions kept under the id set up again, those the program lacks left out without a message
    // (they stay kept, for the next program and the user file); nothing changes for an id never backed up.
    void RestoreState(int id, U32 flags = 0) override;
    // A display format set on a row is kept as the row's setting.
    void SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool descendants, bool self) override;
    // The display format and memory zone of an expression's row (0 and "" for none).
    void SetItemSettings(int row, int displayFormat, const QString& memZone);
    GRAPHED_EXPR GetItem(int row) const;

    bool TakesItems() override { return true; }

public slots:
    // Adds an expression; the refusal text (the log has it already), or empty when it was added or is graphed.
    QString AddItem(QString text) override;
    void RemoveItem(QString text) override;
    void Clear() override;
    void ClearData();
    void OnTimeSelected(I64 time) override;
    void OnActionAddTriggered() override;
    // The project's user file keeps the expressions: they go with the project.
    void OnProjectFileClosed(QString path) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceAboutToResume(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceRunToSymbolDone(U32 pc) override;
    void OnContextMenuRequested(QPoint pos) override;
    // A dropped text (a variable dragged from a source or variable window) is added through Window.Add.
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragDrop(QDropEvent* event) override;
    void OnDeviceStartHSSDone(U32 count, void* blocks, U32 period, U32 period2) override;
    void OnDeviceStartHSSFailed(U32 count, void* blocks, U32 period, U32 period2) override;
    void OnDeviceReadHSSDone(U32 size, U32 read, U8* data) override;
    void OnDeviceReadHSSFailed(U32 size) override;
    void OnDeviceAboutToDisconnect() override;

private:
    GRAPH_STATE_TARGETS _StateTargets() const;
    // Index of the clear-event combo: 0 on resume, 1 on reset, 2 never.
    int _ClearEvent() const;
    // Rows whose value is an address show it in hexadecimal, other integers in decimal.
    void _SetDefaultDisplayFormat(int row);
    // AddItem; without report a refusal is not logged (the caller keeps the expression elsewhere).
    QString _AddExpression(QString text, bool report);
    // Adds the expression silently; one the program refuses is kept, at its position in the list it came from.
    void _AddOrKeep(const GRAPHED_EXPR& item, int position);
    // Every expression in list order: the rows, and those kept at their positions among them.
    QList<GRAPHED_EXPR> _AllItems() const;
    void _OnAdd();
    void _OnRemove();
    void _StartSampling();
    void _SetDataLimit(U64 kilobytes);
    void _StopSampling();
    // A new rate: the sampling starts afresh, at once while the target runs, else at the next resume.
    void _ApplySamplingFreq();
    void _OnReadTimer();
    void _OnClearDataAction();
    // The values of the expressions not sampled yet, read from the halted target.
    void _ReadUnsampledValues();

    CGraphWidget* m_Graph;
    CDataGraphSetupDataModel* m_SetupModel;
    QToolBar* m_ToolBar;
    QTabWidget* m_Tabs;
    CTableWidget* m_Table;
    CDataGraphSamplesDataModel* m_SamplesModel;
    QAddrRanges m_Blocks;
    CHSSBuffer m_Buffer;
    QTimer m_ReadTimer;
    U64 m_TimeBase = 0; // where this run's records start on the curves' time axis
    U64 m_MaxDelta = 0;
    U64 m_MaxDeltaTime = 0;
    U64 m_LastTime = 0;
    U64 m_Positions = 0; // records stored since the last clear: their places with uniform spacing
    std::unique_ptr<CGraphTimeOffset> m_Offset;
    bool m_Sampling = false; // a start job succeeded and no stop was sent
    bool m_Halting = false;  // the target halted: the backlog is read, the sampling stopped, the reading ends
    bool m_Draining = false; // the sampling stopped at a halt: the reading goes on until it runs dry
    int m_EmptyReads = 0;    // reads that brought nothing, since the count last passed three
    bool m_StartPending = false;
    bool m_HaltedBeforeStart = false; // a halt was reported while the start was on its way
    bool m_RateChanged = false;       // while a start was on its way
    I64 m_ResetPC = -1;               // where the last reset or run-to left the target
    QHash<int, QList<GRAPHED_EXPR>> m_ExpressionBackups;
    // The expressions of another program that the open one cannot graph (it lacks their variables): they go
    // with the list, to the next program and into the user file, each at its position in the whole list.
    struct KEPT_EXPR
    {
        GRAPHED_EXPR Item;
        int Position = 0;
    };
    QList<KEPT_EXPR> m_Kept;
};

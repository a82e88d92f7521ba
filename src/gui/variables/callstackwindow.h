#pragma once
// The "Call Stack" window: one row per frame of the shown call stack and a last row with the unwinder's
// stop text. It starts an unwinding after every halt, step or reset and when it is opened, asks for one
// frame after the other while it is open, and selects the frame of an activated row.
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include <QStringList>

class CTreeView;

enum
{
    CALLSTACK_COL_FUNCTION = 0,
    CALLSTACK_COL_FRAME = 1,
    CALLSTACK_COL_SOURCE = 2,
    CALLSTACK_COL_PC = 3,
    CALLSTACK_COL_RETADDR = 4,
    CALLSTACK_COL_STACK_USED = 5,
    CALLSTACK_NUM_COLS = 6,
};

class CCallStackDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CCallStackDataModel(QObject* owner);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void Clear() override;

    // The text of a cell as the view shows it.
    QString CellText(int row, int column) const;
    // Rebuilds the parameter texts of every frame, or of frame 0 alone; Refresh or Reload shows them.
    void UpdateParamTexts(bool frame0Only);
    // The whole model again from the stack (one reset).
    void Reload();
    // Takes the stack as it is now, its parameter texts made again for every frame or for frame 0 alone. Frames
    // a call added or a return removed come and go as rows at frame 0's end, and only the cells whose look
    // changed are announced, each on its own (a view repaints just those).
    void Refresh(bool frame0ParamsOnly);
    // Marks the selected frame's row, and no longer the row marked before.
    void ShowSelection();

    bool ShowParamNames = true;
    bool ShowParamValues = true;
    bool ShowParamTypes = false;

private:
    // A row as shown: its cells' texts, and whether it is the selected frame's.
    struct SRow
    {
        QString Cells[CALLSTACK_NUM_COLS];
        bool Selected = false;
        bool operator==(const SRow& other) const = default;
    };
    QString _ParamText(int frame) const;
    QList<SRow> _MakeRows() const;
    QString _MakeCellText(int row, int column) const;

    QStringList m_ParamTexts;
    QList<SRow> m_Rows;
};

class CCallStackWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CCallStackWindow(QWidget* parent);

    QAction* actionCallstackShowParamNames = nullptr;
    QAction* actionCallstackShowParamValues = nullptr;
    QAction* actionCallstackShowParamTypes = nullptr;
    QAction* actionCallstackCurrFrameOnTop = nullptr;

    CCallStackDataModel* GetModel() const { return m_Model; }
    CTreeView* GetView() const { return m_View; }

    void Clear() override;
    void Update(U32 pc) override;
    bool IsFlatList() override { return true; }
    bool IsEmpty() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    // Selects the frame of the row: the source and disassembly follow it, its registers are evaluated.
    void SelectFrame(int index);
    void SetPreference(int id, I64 value) override;
    void UpdateActions() override;

signals:
    void CallStackChanged();

public slots:
    void OnContextMenuRequested(QPoint pos) override;
    // A click on the stop row leaves the current row on the selected frame's row.
    void OnItemClicked(QModelIndex index) override;
    void OnItemActivated(QModelIndex index) override;
    void OnVertScrollBarRangeChanged(int min, int max);
    void OnCallFrameEvaluated(int frame) override;
    // An instruction chosen in the trace selects the frame of its function.
    void OnBacktraceSelectionChanged(I64 index) override;
    void OnOpened() override;
    void OnCallStackUnwinded() override;
    void OnNextFrameUnwinded();
    // Shown again: the frame order of the layout, frame 0 in view.
    void OnVisibilityChanged(bool visible) override;
    void OnFuncParamNamesToggled();
    void OnFuncParamValuesToggled();
    void OnFuncParamTypesToggled();
    void OnActionCurrFrameOnTopTriggered();
    // The device events reach the window's listener operations through these too (their order is the interface).
    void OnDeviceEvalBPCondition(U32 pc) override;
    void OnDeviceSetTargetExecStateDone(U64 pc, U64 sp) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    // After a run the frames' values are the old stop's.
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceWriteAccess(bool reg) override;
    // Frame 0's registers are the target's that went.
    void OnDeviceDisconnectDone() override;

public:
    // No slot: the slots are the window's interface, in their order.
    void OnDeviceConnectionLost() override;

private:
    void _StartUnwind();
    // The view's current row moves to the selected frame (its column kept), so that the row marked is the frame
    // the other windows show.
    void _FollowSelectedFrame();
    void _ApplyLayout();
    // What the columns' fitted widths are made from: the texts' lengths, the rows in view, the sections' widths.
    QList<int> _FitKey() const;

    CCallStackDataModel* m_Model;
    CTreeView* m_View;
    int m_ShownCount = -1;
    ELF_SYM_HANDLE m_ShownFunc = 0;
    // 0: frame 0 on top; 1: the stop row on top, frame 0 at the bottom.
    int m_Layout = 0;
    QList<int> m_FitKey;
    I64 m_DepthLimit = 50; // the unwinder's own table depth until the preference says otherwise
};

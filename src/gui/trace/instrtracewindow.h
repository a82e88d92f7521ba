#pragma once
// CInstrTraceWindow: "Instruction Trace", what the target executed as read from the probe's instruction
// trace, newest at the bottom, in function blocks with time stamps, disassembly, breakpoint marks, source
// labels and time references. It queues the trace reads on the device, hands each batch to the trace store
// and turns the store into blocks in bounded work steps; the rows are painted onto a plain canvas (no item
// model). Exports the rows as CSV. GUI thread only.
#include "gui/framework/window.h"
#include "gui/trace/itraceblocks.h"

#include "device/devicetypes.h"
#include "foundation/types.h"

#include <QString>

#include <vector>

class CSideBar;
class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QScrollBar;
class QWheelEvent;

class CInstrTraceWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CInstrTraceWindow(QWidget* parent = nullptr);
    ~CInstrTraceWindow() override;

    QString GetName() const override { return QStringLiteral("Instruction Trace"); }

    // ---- read-only access for tests and the main window ----
    const CInstrTraceBlocks& GetBlocks() const { return m_Blocks; }
    U32 GetNumRows() const { return m_Blocks.NumRows(); }
    ITRACE_ITEM GetSelection() const { return m_Selection; }
    QWidget* GetCanvas() const { return m_Canvas; }
    QScrollBar* GetVertScrollBar() const { return m_VScroll; }
    int GetLineHeight() const { return m_L; }
    int GetHeaderHeight() const { return m_H; }
    int GetTimestampChars() const { return m_TimestampChars; }
    // The canvas rectangle of a row or header (header: row -1), in canvas coordinates.
    QRect GetItemRect(ITRACE_ITEM item) const;
    // The row number of a position; -1 for a header or none.
    I64 GetRowNumber(ITRACE_ITEM item) const;
    // The address shown on a row number (the PC for row 0); false beyond the rows.
    bool GetRowAddr(U64 row, U32* addr) const;
    // The export of the rows held, as the Export CSV command does it; false when the file was not written.
    bool ExportToFile(const QString& path, U64 maxRows);

    // The block whose header is pinned at the view's top (its own header scrolled out); -1 when none.
    int FindPinnedBlock() const;

    // ---- the state of a read-until wait ----
    U64 GetReadTarget() const { return m_ReadTarget; }

public slots:
    void Init();
    void Clear() override;
    void Reset();
    void Repaint() override;
    void RepaintIfRequired();
    void ClearData();
    void ReadData();
    void ReadDataUntil(U64 n);
    void StartPeriodicReads();
    void UnselectAll();
    void ExpandAll() override;
    void CollapseAll() override;
    void SelectItem(ITRACE_ITEM item);
    void SelectAndScrollToInst(I64 row);
    void SelectNextItem();
    void SelectPrevItem();
    void SelectLastInstr(int block);
    void SelectFirstInstr(int block);
    QString GetTimeStampDisplayStr(I64 storeIndex, bool grouped, U32& flags);
    QString GetStatusText() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    QString GetEmptyWindowButtonText(DEBUG_STATES state) override;
    bool IsEmpty() override;
    bool OnPaint(QWidget* widget) override;
    void SetFont(int id, QFont& font) override;
    void SetPreference(int id, I64 value) override;
    void UpdateActions() override;
    void ConnectSignals() override;

    void OnActionSelectLastInstrTriggered();
    void OnActionSelectFirstInstrTriggered();
    void OnActionExportTriggered();
    void OnActionExportCSVTriggered();
    void OnActionShowInstEncodingsTriggered();
    void OnActionToggleTimeRefTriggered();
    void OnActionClearAllTimeRefs();
    void OnActionGotoTimeRefTriggered();
    void OnActionTimestampFormatTriggered(QAction* action);
    void OnBacktraceSelectionChanged(I64 row) override;
    void OnContextMenuRequested(QPoint pos) override;
    void OnVisibilityChanged(bool visible) override;
    void OnReadTimerTimeout();
    void OnWorkTimerTimeout();
    void OnEmptyWindowButtonClicked() override;
    void OnScrollBarActionTriggered(int action);
    void OnScrollBarValueChanged();

public:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceStartInstTraceFailed() override;
    void OnDeviceDisableInstTraceDone() override;
    void OnDeviceStopInstTraceDone() override;
    void OnDeviceHWCapabilityChanged(U32 cap, U32 value) override;
    void OnDeviceReadInstTraceDone(U32 max, U32 count, U32 shortRead, U32 restarted, void* addrs, void* stamps,
                                   U32 numStamps) override;
    void OnDeviceReadInstTraceFailed(U32 max) override;
    void OnDeviceBPStateChanged() override;
    void OnDeviceTPStateChanged() override;

    // Whether the timeline window is open: the store keeps filling for it while this window is hidden.
    static void SetTimelineOpenFunc(bool (*func)());

private:
    void CreateForm();
    void CreateActions();
    void AddRows(U32 n, const U32* addrs);
    bool IsMoreDataNeeded() const;
    void _ForgetCancelledRead();
    void Relayout(int from);
    void UpdateScrollBars();
    void ScrollToItem(ITRACE_ITEM item, int keepLines);
    void ScrollBy(int dx, int dy) override;
    int ViewHeight() const;
    QRect ContentRect() const;
    int BlockBottom(const ITRACE_BLOCK& b) const;
    ITRACE_ITEM ItemAt(QPoint pos) const;
    void SetExpanded(int block, bool expanded);
    int PaintBlock(QPainter& p, int index, const QRect& view);
    int PaintRow(QPainter& p, const QRect& rect, U64 row, U32 addr, bool selected);
    void PaintHeader(QPainter& p, int index, const QRect& rect);
    QRect PinnedHeaderRect() const;
    void ComputeTimestampChars(U64 firstRow, U64 lastRow);
    bool OnKeyPressed(QKeyEvent* event);
    void OnMouseButtonClicked(QMouseEvent* event, bool doubleClick);
    void OnWheelEvent(QWheelEvent* event);
    QMenu* CreateTimestampMenu(QWidget* parent);
    int TimestampFormat() const;

    CInstrTraceBlocks m_Blocks;
    ITRACE_ITEM m_Selection;
    bool m_NewBlocksCollapsed = false;
    U64 m_ReadTarget = 0;
    U32 m_LastReadCount = 0;
    bool m_ReadPending = false;
    bool m_ResetPending = false;
    bool m_StartErrorReported = false;
    bool m_LastMoveDown = false;
    bool m_ReadFailed = false;
    int m_TimestampChars = 0;
    QString m_UnknownAddrText = QStringLiteral("????????");

    // Metrics: line, character, mark, header font and header heights.
    int m_L = 14, m_W = 8, m_M = 14, m_F = 12, m_H = 15;

    QWidget* m_Canvas = nullptr;
    QScrollBar* m_VScroll = nullptr;
    QScrollBar* m_HScroll = nullptr;
    QWidget* m_Spacer = nullptr;
    CSideBar* m_Marks = nullptr;
    CTimer* m_ReadTimer = nullptr;
    CTimer* m_WorkTimer = nullptr;
    CTimer* m_RepaintTimer = nullptr;
    I64 m_ContentWidth = 0;
    int m_PinnedBlock = -1;
    std::vector<TP> m_PaintTPs; // the device's tracepoints, taken once per paint
    QString m_Snapshot;

public:
    QAction* actionITraceGotoLastInstr = nullptr;
    QAction* actionITraceGotoFirstInstr = nullptr;
    QAction* actionITraceExport = nullptr;
    QAction* actionTraceExportCSV = nullptr;
    QAction* actionITraceCollapseAll = nullptr;
    QAction* actionITraceExpandAll = nullptr;
    QAction* actionITraceShowInstEnc = nullptr;
    QAction* actionITraceToggleTimeRef = nullptr;
    QAction* actionITraceClearTimeRefs = nullptr;
    QAction* actionITraceGotoTimeRef = nullptr;
};

#pragma once
// CTimelineWindow: "Timeline", the execution history drawn over time: one row per call level, one block per
// interval in which a function ran (exception handlers marked), task-switch periods, a time axis, the cursor
// and time references, zoom and scrolling. It feeds the history from the instruction trace store in bounded
// work ticks, the current PC first, and asks the device for more trace while more is wanted. The x axis is in
// the unit of the time format (instructions, cycles or nanoseconds); history positions (instructions, the
// newest the PC) map to it through the trace store's time stamps. GUI thread only.
#include "gui/framework/window.h"
#include "gui/trace/hist.h"

#include "foundation/types.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

class CTimer;
class QAction;
class QComboBox;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QKeyEvent;
class QScrollBar;
class QSlider;
class QToolBar;

class CTimelineWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CTimelineWindow(QWidget* parent = nullptr);
    ~CTimelineWindow() override;
    // The process-wide timeline; null before it is created.
    static CTimelineWindow* Instance();

    QString GetName() const override { return QStringLiteral("Timeline"); }

    // ---- view access (tests, the main window) ----
    QWidget* GetCanvas() const { return m_Canvas; }
    QSlider* GetZoomSlider() const { return m_Slider; }
    U64 GetConsumed() const { return m_Consumed; }
    U64 GetItemsPassed() const { return m_Passed; }
    // View values are x: time units of the axis (1 instructions, 2 cycles, 3 ns; Off counts instructions).
    int GetTimeFormat() const { return m_Format; }
    double GetUnitsPerPixel() const { return m_UnitsPerPixel; }
    double GetViewStart() const { return m_ViewStart; }
    double GetCursor() const;
    // The cursor as a history position.
    double GetCursorPos() const { return XToPos(GetCursor()); }
    // The data's x extent: position 0 to one past the newest position (the PC's).
    double GetDataStart() const;
    double GetDataEnd() const;
    // History position <-> x.
    double PosToX(double pos) const;
    double XToPos(double x) const;
    double XToPixel(double x) const;
    int GetRowHeight() const { return m_RowHeight; }
    // Display levels in use (0 when the history is empty).
    int GetLevelCount() const;
    // The block of a display level covering a position; false when none.
    bool GetBlockAt(int displayLevel, double pos, HIST_FRAME* out) const;
    // The canvas rectangle of a block (clipped to nothing when outside the view).
    QRectF GetBlockRect(const HIST_FRAME& block) const;
    double PosToPixel(double pos) const { return XToPixel(PosToX(pos)); }
    // The labelled steps of the time axis: pixel column and text, the cursor's own step left out.
    QList<QPair<double, QString>> GetAxisLabels() const;
    QString GetFuncName(I32 func) const;
    // Names of the function table's entries (the loaded program's by default).
    void SetFuncNames(const QMap<I32, QString>& names) { m_FuncNames = names; }
    // The block under a canvas pixel; false when none.
    bool HitTest(const QPoint& pixel, HIST_FRAME* out) const;
    // The block text of the tool tip and the information label.
    QString GetBlockText(const HIST_FRAME& block) const;
    QString GetInfoText() const;

    // ---- cursor, selection and navigation ----
    // The cursor's 1-based store index: 0 the PC, 1 the newest traced instruction.
    I64 GetCursorIndex() const;
    // -1 movable, else the percentage of the canvas width the cursor stays at.
    int GetCursorPin() const { return m_Pin; }
    // Blocks with End 0 are none.
    const HIST_FRAME& GetSelectedBlock() const { return m_Selected; }
    const HIST_FRAME& GetCursorBlock() const { return m_CursorBlock; }
    void SelectBlock(const HIST_FRAME& block);
    // The selection rectangle's pixel columns; none when right is not beyond left.
    double GetSelectionLeft() const { return m_SelLeft; }
    double GetSelectionRight() const { return m_SelRight; }
    bool HasSelectionRect() const { return m_SelRight > m_SelLeft; }
    // The rows of a cursor label of a line at x (kind 0 sample, 1 hover, 2 reference i): left and right
    // column texts; empty when the label is not drawn.
    QList<QPair<QString, QString>> GetCursorLabel(int kind, double x, int refIndex) const;
    // The context menu as it is shown (built, not executed); the caller owns it.
    QMenu* CreateContextMenu();
    QComboBox* GetTimeFormatBox() const { return m_Combo; }
    QLabel* GetInfoLabel() const { return m_Info; }

public slots:
    void AddContextSwitchSymbol(QString symbol);
    QStringList GetContextSwitchSymbols() const { return m_CtxSymbols; }
    void Clear() override;
    // After a program change: emptied, and when open laid out again from the trace kept over the new
    // program's functions.
    void Refill();
    void Repaint() override;
    bool OnPaint(QWidget* widget) override;
    QString GetStatusText() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    QString GetEmptyWindowButtonText(DEBUG_STATES state) override;
    bool IsEmpty() override;
    void OnEmptyWindowButtonClicked() override;
    void OnDoWorkTimerTimeout();
    void OnTooltipDelayTimeout();
    void OnActionZoomInTriggered();
    void OnActionZoomOutTriggered();
    void OnActionFitWidthTriggered();
    void OnActionGotoCursorTriggered();
    void OnActionShowToolbarTriggered();
    void OnActionFitSelectionTriggered();
    void OnActionGotoFuncStartTriggered();
    void OnActionGotoFuncEndTriggered();
    void OnActionGotoNextFuncTriggered();
    void OnActionGotoPrevFuncTriggered();
    void OnActionGotoNextExecTriggered();
    void OnActionGotoPrevExecTriggered();
    void OnActionToggleTimeRefTriggered();
    void OnActionClearAllTimeRefs();
    void OnActionGotoTimeRefTriggered();
    void OnActionTimeFormatTriggered(QAction* action);
    void OnCursorMenuActionTriggered(QAction* action);
    void OnComboBoxTSFormatValueChanged(int index);
    void OnContextMenuRequested(QPoint pos) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    void OnBacktraceSelectionChanged(I64 index) override;
    void OnTimeSelected(I64 time) override;
    void OnFocusChanged(bool focus) override;
    void SetPreference(int id, I64 value) override;
    void OnSliderDivSizeValueChanged(int value);
    void OnScrollBarValueChanged();
    void OnScrollBarActionTriggered(int action);
    void OnSysVarChanged(int index, I64 value) override;
    void SetFont(int id, QFont& font) override;
    void SetColor(int id, QColor& color) override;
    bool IsEscapeKeyOpActive() override;
    void CancelOperation() override;
    void OnVisibilityChanged(bool visible) override;
    void OnProjectFileClosed(QString path) override;
    void UpdateActions() override;
    // The cursor on a history position (scrolling, not telling the other windows).
    void SetCursorPos(double pos);
    // The cursor at x, clamped into the data; a pinned cursor scrolls the view along when scroll is set;
    // notify tells the other windows.
    void SetCursor(double x, bool scroll, bool notify);
    void ScrollTo(double x);
    void Centre(double x);
    void UpdateGeometry();

public:
    using CWindow::OnFocusChanged;
    void ConnectSignals() override;
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void OnDeviceReadInstTraceDone(U32 max, U32 count, U32 r1, U32 restarted, void* addrs, void* stamps,
                                   U32 numStamps) override;
    void OnDeviceReadInstTraceFailed(U32 max) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceDisableInstTraceDone() override;
    void OnDeviceHWCapabilityChanged(U32 index, U32 value) override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceStopInstTraceDone() override;

    QAction* actionTimelineShowToolbar;
    QAction* actionTimelineZoomOut;
    QAction* actionTimelineZoomIn;
    QAction* actionTimelineFitWidth;
    QAction* actionTimelineGotoCursor;
    QAction* actionTimelineFitSelection;
    QAction* actionTimelineGotoFuncStart;
    QAction* actionTimelineGotoFuncEnd;
    QAction* actionTimelineGotoNextFunc;
    QAction* actionTimelineGotoPrevFunc;
    QAction* actionTimelineGotoNextExec;
    QAction* actionTimelineGotoPrevExec;
    QAction* actionTimelineToggleTimeRef;
    QAction* actionTimelineClearTimeRefs;
    QAction* actionTimelineGotoTimeRef;

private:
    void _CreateForm();
    void _CreateActions();
    void _ResetLoading();
    void _EnsureFunctions();
    void _ResolveContextSwitchSymbols();
    bool _MoreWanted();
    void _RequestTrace();
    // Takes the time format (and the clock of its nanoseconds) from the preference and the store, keeping
    // the cursor on its instruction and the view's centre where it was.
    void _ApplyTimeFormat(bool force);
    double _CyclesToX(double cycles) const;
    // Units per pixel of a slider value in the axis unit.
    double _SliderUnitsPerPixel(int slider) const;
    void _UpdateScrollBar();
    void _ZoomToUnitsPerPixel(double u);
    // Steps of the time axis: the labelled step, its minor ticks and the x of the first step.
    double _AxisStep(int* minor, double* first) const;
    QString _AxisLabel(double value) const;
    int _BandHeight() const;
    double _RowBottom(int displayLevel) const;
    void _PaintBlocks(QPainter& p, const QRectF& clip);
    void _PaintTaskSwitches(QPainter& p);
    void _PaintAxis(QPainter& p);
    void _PaintCursors(QPainter& p);
    void _PaintTaskSwitchLabels(QPainter& p);
    void _PaintLabel(QPainter& p, int kind, double pos, int refIndex, const QColor& line);
    // The x position of the cursor line: the cursor, or the pin.
    double _CursorPixel() const;
    // The view start that puts a position under the pin (or at the left edge for a movable cursor).
    double _PinOffset() const;
    void _KeepVisible(double marginPixels, double stepPixels);
    bool _OnKeyPressed(QKeyEvent* event);
    void _OnMousePressed(QMouseEvent* event);
    void _OnMouseMoved(QMouseEvent* event);
    void _OnMouseReleased(QMouseEvent* event);
    void _UpdateCursorBlock(double x);
    void _CentreBlock(const HIST_FRAME& block, bool atEnd);
    void _GotoOtherExec(bool later);
    const HIST_FRAME& _CurrentBlock() const;
    // A repaint of the canvas even when the view state looks unchanged (colours, fonts, preferences).
    void _ForceRepaint();
    QString _FormatDistance(double value, bool group) const;
    void _SetTimeFormatBox();
    void _ClearSelection();

    QWidget* m_Canvas = nullptr;
    QScrollBar* m_HScroll = nullptr;
    QScrollBar* m_VScroll = nullptr;
    QToolBar* m_ToolBar = nullptr;
    QSlider* m_Slider = nullptr;
    QLabel* m_Info = nullptr;
    QComboBox* m_Combo = nullptr;
    QLabel* m_ComboLabel = nullptr;
    bool m_ComboUpdating = false;
    int m_Pin = -1;
    HIST_FRAME m_Selected = {0, HIST_FUNC_OUTSIDE, 0, 0, nullptr};
    HIST_FRAME m_CursorBlock = {0, HIST_FUNC_OUTSIDE, 0, 0, nullptr};
    double m_SelLeft = 0;
    double m_SelRight = -1;
    QPoint m_Press = QPoint(-1, -1);
    double m_PressViewStart = 0;
    int m_PressVScroll = 0;
    Qt::MouseButton m_PressButton = Qt::NoButton;
    bool m_DragCursor = false;
    bool m_MenuOpen = false;
    int m_WheelAnchor = -1;
    std::vector<QRectF> m_LabelBoxes;
    std::vector<double> m_SwitchColumns; // pixel columns of the visible task-switch marks
    CTimer* m_WorkTimer = nullptr;
    CTimer* m_TipTimer = nullptr;
    QPoint m_Mouse = QPoint(-1, -1);
    QStringList m_CtxSymbols;
    QMap<I32, QString> m_FuncNames;
    const void* m_FuncsOf = nullptr;
    std::vector<U32> m_Buffer;
    bool m_Restart = false;
    bool m_PcFed = false;
    U32 m_FedPC = 0; // the PC the history ends with: the halt's, also once the target is gone
    bool m_ReadPending = false;
    U32 m_LastReadCount = 1;
    U64 m_Passed = 0;
    U64 m_Consumed = 0;
    // View: positions at the canvas's left edge and per pixel; the cursor as its distance from the data end,
    // so that older trace does not move it off its instruction.
    double m_ViewStart = 0;
    double m_UnitsPerPixel = 1.0 / 50;
    double m_CursorOffset = 0.5;
    int m_RowHeight = 20;
    bool m_ScrollUpdating = false;
    // The axis unit and the nanoseconds per cycle it was built with (the clock may change under it).
    int m_Format = 1;
    double m_NsPerCycle = 10;
    // Scroll units per x unit of the horizontal bar.
    double m_ScrollScale = 1;
    // What the canvas showed at the last repaint: an unchanged view is not painted again.
    struct VIEW_COPY
    {
        bool Valid = false;
        double ViewStart = 0, ViewWidth = 0, DataStart = 0, DataEnd = 0, UnitsPerPixel = 0, CursorOffset = 0;
        double SelLeft = 0, SelRight = 0;
        int VScroll = 0, CanvasHeight = 0, Pin = -1;
        QPoint Mouse;
        U64 RefCount = 0;
        HIST_FRAME Selected = {0, HIST_FUNC_OUTSIDE, 0, 0, nullptr};
        HIST_FRAME CursorBlock = {0, HIST_FUNC_OUTSIDE, 0, 0, nullptr};
        bool Focus = false, Backtrace = false, DragCursor = false;
    };
    VIEW_COPY _TakeViewCopy();
    bool _SameView(const VIEW_COPY& a, const VIEW_COPY& b) const;
    VIEW_COPY m_Painted;
};

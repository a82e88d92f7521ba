#pragma once
// CGraphWidget: the plot of sampled curves against time in microseconds. It owns the curves, lays the view
// out from the time scale and the data (ComputeView), paints step curves with one min-max bar per crowded
// pixel column, and moves its cursor, zoom and scroll position by mouse and keys. Every widget keeps its
// own view state. GUI thread only.
#include "gui/framework/combobox.h"
#include "gui/graphs/graphdata.h"

#include <QFrame>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <QVector>

class QAction;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QPainter;
class QScrollBar;
class QSlider;
class QToolBar;
class QWheelEvent;

struct GRAPH_VIEW
{
    double scrollTime = 0;
    double timeFrom = 0, timeTo = 0;
    double valueFrom = 0, valueTo = 0;
    double dataTimeFrom = 0, dataTimeTo = 0;
    double axisValueFrom = 0, axisValueTo = 0;
    double dataValueMin = 0, dataValueMax = 0;
    double timePerPixel = 0;
    double valuePerPixel = 0;
    double mouseTime = 0;
    double offsetTime = -GRAPH_FLT_MAX;
    double cursorTime = 0;
    double endTimeOffset = 0;
    double valuePerDiv = 0;
    double timePerDiv = 0;
    bool drawPoints = false;
    QList<I64> gridRows;
    QString unitText;
    int cursorPercent = -1;
    int valueAxisWidth = 0;
    int heightFitMode = 3;
};

class CGraphWidget : public QFrame
{
    Q_OBJECT
public:
    enum
    {
        TIME_SCALE_FIT_WIDTH = 19,
        TIME_SCALE_CONTINUOUS = 20,
        TIME_SCALE_COUNT = 21,
        TIME_SCALE_DEFAULT = 15,
    };
    static constexpr int DIV_DIGITS = 18; // a time division is this many digit widths wide
    static constexpr int DIV_HEIGHT = 75; // a value division is this many pixels high

    explicit CGraphWidget(QWidget* parent = nullptr);
    ~CGraphWidget() override;

    // ---- curves ----
    int AddGraph(const QString& name, int valueType, const QString& unit);
    void RemoveGraph(int index);
    void RemoveAllGraphs();
    void ClearData();
    int GetGraphCount() const { return int(m_Graphs.size()); }
    // The curve, or a disabled placeholder (reset at each such access) for an index out of range.
    GRAPH& GetGraph(int index);
    QColor GetGraphColor(int index) const;
    QColor GetDefaultColor(int index) const;
    QString GetCommonUnit() const;
    // 0 count, 1 last time, 2 last value, 3 min, 4 max, 5 average, 6 changes, 7 smallest change, 8 largest.
    double GetGraphStat(int index, int kind);

    // ---- settings ----
    static double TimeScaleToUs(int index);
    static int TimeScaleFromUs(int us);
    static QString GetTimeScaleText(int index);
    static int CursorPercentOfMenuIndex(int entry);
    int GetTimeScale() const;
    void SetTimeScale(int index);
    void SetCursorPercent(int percent);
    void SetLegendShown(bool shown);
    bool IsLegendShown() const { return m_LegendShown; }
    void SetDigitWidth(int digitWidth, int lineHeight);
    CComboBox* TimeScaleCombo() const { return m_ComboTimeScale; }
    CComboBox* SampleFreqCombo() const { return m_ComboSampleFreq; }
    CComboBox* ClearEventCombo() const { return m_ComboClearEvent; }
    QList<I64> sampleFreqs;
    I64 GetSamplingFreq() const;
    // Selects the rate without asking: the user's pick in the combo or its menu asks first when it would
    // clear samples.
    void SetSamplingFreq(I64 hz);
    void FillSampleFreqs(const QList<I64>& freqs, const QStringList& texts);
    // The sampling-frequency combo offers the system variable's choices, shows its value and stores the
    // user's choice in it.
    void BindSampleFreqs(int sysVarIndex);
    // Zoom buttons and the three combos at the end of the window's tool bar.
    void AddToToolBar(QToolBar* bar);

    // ---- view ----
    GRAPH_VIEW& View() { return m_View; }
    const GRAPH_VIEW& View() const { return m_View; }
    QWidget* Canvas() const { return m_Canvas; }
    QRect GetPlotRect() const;
    QRect GetTimeAxisRect() const;
    void ComputeView();
    // True when the canvas must be repainted; records what was compared.
    bool NeedsRepaint();
    // Lays the view out and repaints when it changed: call after each batch of samples.
    void Refresh();
    void SetCursorTime(double time);
    int GetCursorX() const;
    double PixelToTime(double x) const;
    QPointF DataToPixel(double time, double value) const { return m_ToPixel.map(QPointF(time, value)); }
    bool IsFollowing() const { return m_Follow; }
    // No curve, or all samples at one time: keys, wheel and double clicks do nothing.
    bool IsEmpty() const { return m_Graphs.isEmpty() || m_View.dataTimeTo == m_View.dataTimeFrom; }
    void ResetView();
    void ZoomIn();
    void ZoomOut();
    void FitWidth();
    void FitHeight();
    void ScrollTo(double time);
    // Places the cursor and announces it.
    void MoveCursor(double time);
    // Scrolls so that the time lies a sixth of the view inside it (a movable cursor only).
    void EnsureVisible(double time);
    void CenterOn(double time);
    // The time text of Go To Time: seconds as a plain number, else a time with unit; negative counts back
    // from the newest sample. False for an empty text.
    bool GotoTime(const QString& text);

    // ---- free zoom ("Continuous") ----
    QSlider* Slider() const { return m_Slider; }
    static double SliderToTimePerPixel(int value);
    static int TimePerPixelToSlider(double timePerPixel);

    // ---- rubber band and fits ----
    QRect RubberBand() const { return m_RubberBand; }
    void SetRubberBand(const QRect& band);
    // Zooms the view onto the band's time span ("Continuous") and drops the band.
    void FitSelection();

    // ---- legend ----
    // The legend box in canvas pixels; null without graphs or while hidden.
    QRect GetLegendRect() const;
    QRect GetLegendCheckRect(int index) const;
    // Moves the legend's top left corner, clamped into the canvas; within 14 pixels of an edge it docks
    // there and stays on it when the canvas is resized.
    void MoveLegend(QPoint topLeft);
    int GetSelectedGraph() const { return m_SelectedGraph; }
    void SelectGraph(int index);
    void ShowAllGraphs(bool visible);
    // Hides every graph but the selected one.
    void ShowSelectedOnly();
    void ResetColors();

    // ---- context menus ----
    // Actions the owning window adds to the plot menu, by group 0..3.
    QMap<int, QList<QAction*>> menuActions;
    void RemoveMenuAction(QAction* action);
    // The menus as they would open now; the caller runs and deletes them.
    QMenu* CreatePlotMenu(QWidget* parent);
    QMenu* CreateLegendMenu(QWidget* parent);

    // ---- value labels at the mouse time ----
    // Digits after the point of a real value's label; 0 for the general format.
    int valuePrecision = 0;
    void SetMouseTime(double time);
    bool IsMouseLineShown() const;
    QRect GetMarkerRect(int index) const;
    // The label text of a curve at the mouse time; empty when it shows none.
    QString GetValueLabel(int index) const;

    // A bar above the time axis, empty for none.
    void SetMessageText(const QString& text);
    QString GetMessageText() const { return m_MessageText; }

    // Paints the whole canvas into the painter (the canvas paint and tests share it).
    void Paint(QPainter& painter);

    // A value-axis label: whole values with k, M, ... once a division is 1 or more, else 4 digits; then the
    // curves' common unit.
    QString FormatAxisValue(double value) const;
    // "+" or "-" and the time of |n| steps of microseconds; for 0 "0", or nothing when asked.
    static QString FormatOffset(I64 n, double step, bool emptyForZero);

    // ---- time readouts beside the cursor (kind 0) and the mouse line (kind 1); kind 2 shows c ----
    // a, b and c are the cursor, mouse and offset times relative to the newest sample; c <= -GRAPH_FLT_MAX
    // means no offset.
    static QStringList GetReadoutCaptions(double c, int kind);
    static QStringList GetReadoutValues(double a, double b, double c, int kind);
    // The block of lines with 5 pixels of margin left and right and 3 above and below; null for no lines.
    static QRect MeasureTextLines(QPainter& painter, const QStringList& lines);
    // One box with its top left at the position, moved left of it at the window's right edge and below each
    // rectangle to avoid that it meets; not drawn (null) where it would cover a box of this paint.
    static QRect DrawReadoutBox(QPainter& painter, int kind, double a, double b, double c, QPoint position, QRgb frame,
                                QRgb fill, const QList<QRect>& avoid);
    // The box beside the line at column x; a drawn box joins the boxes of this paint.
    static QRect DrawTimeReadout(QPainter& painter, int kind, double a, double b, double c, int x, QRgb frame,
                                 QRgb fill, const QRect& avoid);
    // The boxes drawn since the last canvas paint began.
    static const QList<QRect>& ReadoutRects();
    // The palette highlight while an offset is set, else dark cyan.
    QRgb GetCursorColor() const;
    // The legend grown by 6 pixels, which the readout boxes keep clear of; null while there is none.
    QRect GetLegendAvoidRect() const;
    // The time whose pixel column a zoom keeps: the mouse's after a wheel turn over the focused canvas,
    // else the cursor's while it is in view, else the middle of the view.
    double GetZoomAnchor() const;
    // True while the legend has the keys (after a click into it): Up and Down select its rows.
    bool IsLegendFocused() const { return m_LegendFocused; }

    QAction* actionZoomOut;
    QAction* actionZoomIn;
    QAction* actionDrawPoints;
    QAction* actionGotoCursor;
    QAction* actionClearData;
    QAction* actionFitWidth;
    QAction* actionFitHeight;
    QAction* actionAutoFitHeight;
    QAction* actionFitSelection;
    QAction* actionGotoTime;
    QAction* actionShowGraph;
    QAction* actionShowAll;
    QAction* actionHideAll;
    QAction* actionSetColor;
    QAction* actionResetColors;

signals:
    void CursorMoved(double time);
    void SettingChanged(int setting, int value);
    void DataCleared();
    void MouseMoved(const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _UpdateTransforms();
    void _UpdateValueRange(const QRect& plot);
    void _UpdateScrollBar();
    void _OnKey(QKeyEvent* event);
    void _OnLegendKey(QKeyEvent* event);
    // Keeps the zoom anchor on its column after a change of the time scale.
    void _AnchoredZoom();
    void _PaintLines(QPainter& painter);
    void _OnWheel(QWheelEvent* event);
    void _OnPress(QMouseEvent* event);
    void _OnMove(QMouseEvent* event);
    void _OnRelease(QMouseEvent* event);
    void _OnLegendPress(QMouseEvent* event);
    void _OnContextMenu(const QPoint& globalPos, bool fromMouse);
    void _OnGotoTimeDialog();
    void _OnSetColor(int index);
    bool _IsOverCursor(const QPoint& pos) const;
    void _PaintValueLabels(QPainter& painter);
    void _PaintMessageBar(QPainter& painter);
    void _PaintCurve(QPainter& painter, int index, const QRect& plot);
    void _PaintLegend(QPainter& painter);
    void _PaintAxes(QPainter& painter, const QRect& plot);
    void _PaintTimeAxis(QPainter& painter);
    void _SetScrollTime(double time);

    QVector<GRAPH> m_Graphs;
    GRAPH m_Placeholder;
    GRAPH_VIEW m_View;
    GRAPH_VIEW m_Painted;
    double m_PaintedCursor = 0;
    QPoint m_PaintedMouse{-1, -1};
    QTransform m_ToPixel, m_ToData;
    QFrame* m_Canvas;
    QScrollBar* m_ScrollBar;
    // The combos move into the window's tool bar, which may go first.
    QPointer<CComboBox> m_ComboTimeScale;
    QPointer<CComboBox> m_ComboSampleFreq;
    QPointer<CComboBox> m_ComboClearEvent;
    QPointer<QSlider> m_Slider;
    QAction* m_SliderAction = nullptr;
    QRect m_RubberBand;
    QString m_MessageText;
    int m_SelectedGraph = -1;
    Qt::MouseButton m_PressButton = Qt::NoButton;
    QPoint m_PressPos;
    double m_PanTime = 0;
    bool m_CursorDragging = false;
    bool m_LegendDragging = false;
    bool m_MenuOpen = false;
    bool m_LegendFocused = false;
    bool m_QuietFreqChange = false;
    bool m_MouseInside = false;
    QPoint m_MousePos;
    QPoint m_LegendPos{-1, -1}; // top left; (-1, -1) until placed
    QPoint m_LegendPressPos;
    bool m_LegendDock[4] = {false, true, true, false}; // left, top, right, bottom
    int m_DigitWidth = 8;
    int m_LineHeight = 14;
    bool m_Follow = true;
    bool m_LegendShown = true;
    bool m_UserScrolled = false;
    bool m_SettingScroll = false;
    double m_ScrollScale = 0;
    double m_LastDataSpan = 0;
};

#pragma once
// CMemoryUsageWindow: the memory map as a picture, one column per non-empty region list (segments, sections,
// symbols), addresses running upwards, nested regions inside their parents and empty ranges collapsed into
// thin bands. The user zooms, pans, selects and asks for tips; selecting tells the other windows the
// region's start. One instance per process; GUI thread only.
#include "gui/memory/memmap.h"

#include "gui/framework/window.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QVector>

class QScrollBar;
class QTimer;

class CMemoryUsageWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CMemoryUsageWindow(QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CMemoryUsageWindow() override;
    // The live window; null when there is none.
    static CMemoryUsageWindow* Instance();

    QAction* actionMemUsageZoomOut;
    QAction* actionMemUsageZoomIn;
    QAction* actionMemUsageShowAll;
    QAction* actionMemUsageGotoDialog;
    QAction* actionMemUsageEditSegments;
    QWidget* canvasWidget;
    QScrollBar* verticalScrollBar;
    QScrollBar* horizontalScrollBar;
    QFrame* spacerFrame;

    // A region group of a column: a run of regions drawn as one box when they are too small alone.
    struct GROUP
    {
        U32 First;
        U32 Last;
        int Kind; // size class 0 (labelled), 1 (small), 2 (too small: merged with neighbours)
    };

    // For tests and the tips: the state the drawing works on.
    double GetScale() const { return m_Bpp; }
    int GetZoomValue() const { return m_Zoom; }
    double GetFitAllScale() const;
    int GetColumnCount() const { return m_NumCols; }
    int GetColumnType(int col) const { return col >= 0 && col < m_NumCols ? m_ColTypes[col] : -1; }
    QRectF GetColumnRect(int col) const;
    const QVector<GROUP>& GetGroups(int type) const { return m_Groups[type]; }
    // The region's rectangle on the canvas (not clipped).
    QRectF GetRegionCanvasRect(const MEMMAP_REGION* r) const;
    QPointF WorldToCanvas(QPointF world) const { return m_W2C.map(world); }
    QPointF CanvasToWorld(QPointF canvas) const { return m_C2W.map(canvas); }
    // Region under a world point: list type and index; false when none.
    bool HitTest(QPointF world, int* type, U32* index, bool lower = false) const;
    // Selection: list type, first and last index; false when nothing is selected.
    bool GetSelection(int* type, U32* first, U32* last) const;
    // The tip's texts at a canvas point (title and rows); false when no tip applies.
    bool GetTipAt(QPoint canvasPoint, QString* title, QStringList* labels, QStringList* values) const;
    QString GetLastGotoInput() const { return m_LastInput; }

public slots:
    bool IsEmpty() override;
    void Clear() override;
    void CancelOperation() override;
    void Init();
    void Repaint() override;
    void Update();
    void SetFont(int id, QFont& font) override;
    void ScrollTo(int h, double v);
    void SelectRegion(int type, U64 addr);
    int ShowRegion(U64 addr, U64 size);
    void ScaleToFit(U64 addr, U64 length);
    void ScaleToFitFile(U64 display, U64 length);
    void ScaleToFitAllRegions();
    void UnselectAll();
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    bool IsEscapeKeyOpActive() override;
    bool OnPaint(QWidget* widget) override;
    void OnKeyPressed(QKeyEvent* event);
    void OnPageKeyPressed(bool up);
    void OnHomeEndKeyPressed(bool home);
    void OnKeyUpOrDownPressed(bool up);
    void OnKeyLeftOrRightPressed(bool right);
    void OnContextMenuRequested(QPoint pos) override;
    void OnFocusChanged(bool focus) override;
    void OnVisibilityChanged(bool visible) override;
    void OnZoomSliderValueChanged(int value);
    void OnSizeChanged(int width, int height) override;
    void OnTooltipDelayTimeout();
    void OnScrollBarValueChanged();
    void OnActionZoomOutTriggered();
    void OnActionZoomInTriggered();
    void OnActionShowAllTriggered();
    void OnActionGotoDialogTriggered();
    void OnActionEditSegmentsTriggered();
    void OnDataFileOpened(QString path) override;

public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void UpdateActions() override;
    // Sets the zoom value as the hidden zoom control would (clamped, then fitted to the content).
    void SetZoomValue(int value);
    void OnMousePressed(QMouseEvent* event);
    void OnMouseMoved(QMouseEvent* event);
    void OnMouseReleased(QMouseEvent* event);
    void OnMouseDoubleClicked(QMouseEvent* event);
    void OnWheel(QWheelEvent* event);

private:
    void _InitForm();
    void _RecomputeColumns();
    void _Geometry();
    void _UpdateScrollBars();
    void _BuildGroups();
    void _UpdateTitle();
    void _Select(int type, U32 first, U32 last);
    void _SelectAt(QPointF world);
    void _ZoomStep(int steps);
    void _ScrollIntoView(QPointF world);
    void _ScrollVertical(double value);
    void _DrawRegion(QPainter& p, const MEMMAP_REGION* r, int col, bool smooth);
    void _DrawMergedBox(QPainter& p, const GROUP& g, int col);
    void _DrawAddresses(QPainter& p, const MEMMAP_REGION* r, const QRectF& rect, const QRectF& clipped,
                        const QRectF& slice);
    QRectF _TextSlice(const MEMMAP_REGION* r, int col, const QRectF& clipped) const;
    void _DrawFades(QPainter& p);
    int _ColumnAt(double worldX) const;
    int _ColumnOfType(int type) const;
    double _Axis(U64 display) const;
    U64 _Display(double axis) const;
    QRectF _RegionWorldRect(const MEMMAP_REGION* r, int col) const;
    QRectF _SelectionCanvasRect() const;
    bool _FindGroup(int col, U64 dispLow, U64 dispHigh, GROUP* out) const;
    void _VisibleAddrs(const MEMMAP_REGION* r, U64* low, U64* high) const;
    QString _LabelText(const MEMMAP_REGION* r) const;
    QColor _RegionColor(const MEMMAP_REGION* r) const;

    static CMemoryUsageWindow* s_Instance;

    int m_Zoom = 0;
    double m_Bpp = 1;
    double m_GapH = 2;
    MEMMAP_BOUNDS m_Bounds{};
    int m_NumCols = 0;
    int m_ColTypes[3] = {};
    double m_ColX[3] = {};
    double m_ColW[3] = {};
    double m_LabelW[3] = {};
    QVector<U64> m_Gaps;
    QVector<GROUP> m_Groups[3];
    QRect m_Area;
    double m_ContentW = 0;
    double m_ContentH = 0;
    QRectF m_View;
    QTransform m_W2C;
    QTransform m_C2W;
    int m_CharH = 14;
    double m_CharW = 7;
    QFont m_Font;
    int m_LastAreaWidth = -1;

    // Interaction.
    int m_SelType = -1;
    U32 m_SelFirst = 0;
    U32 m_SelLast = 0;
    QPointF m_BandStart;
    QPointF m_BandEnd;
    QPoint m_PressPoint;
    int m_PressH = 0;
    double m_PressV = 0;
    bool m_Pressed = false;
    QPoint m_Hover;
    int m_DragMode = 0;
    bool m_MenuOpen = false;
    bool m_Focus = false;
    bool m_Fitted = false;
    QElapsedTimer m_LastClick;
    QTimer* m_TipTimer = nullptr;
    QTimer* m_FitTimer = nullptr;
    QString m_LastInput;
};

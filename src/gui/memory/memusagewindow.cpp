// The memory usage window: layout, painting and interaction over the memory map.
#include "gui/memory/memusagewindow.h"

#include "gui/memory/memmapdialog.h"
#include "gui/memory/memoryservice.h"
#include "gui/memory/memusagelayout.h"

#include "foundation/appsettings.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/elf.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Ids under which this window reaches application-wide actions through the ACTION_ functions: the
// go-to dialog triggers the memory map one, _Select() gives the data one its arguments, and the
// context menu offers the other three.
enum
{
    ID_SHOW_DATA = 139,
    ID_SHOW_MEMORY_MAP = 140,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DISASSEMBLY = 144,
};

constexpr int kMargin = 14; // pixels above and below the drawing area
// QScrollBar works in int, so ranges and positions computed in double are capped here before they
// are converted.
constexpr int kMaxScroll = 2147483647;

const QString g_Title = QStringLiteral("Memory Usage");

QString _Hex8(U64 v) { return TextUtil::FormatHex(v, 8, false, TextUtil::IsHexGroupingOn()); }
QString _Bytes(U64 v)
{
    return TextUtil::FormatWithUnit(I64(v), 1, false, true, UNIT_KIND_SCALE) + QStringLiteral(" Byte");
}

// Turns the status code of the lookup, 0 for success, into a pointer that is null on failure.
// Callers use the null to end loops and to notice indices that no longer exist.
MEMMAP_REGION* _Region(int type, U32 index)
{
    MEMMAP_REGION* r = nullptr;
    return MEMMAP_GetRegion(type, index, &r) == 0 ? r : nullptr;
}

} // namespace

CMemoryUsageWindow* CMemoryUsageWindow::s_Instance = nullptr;

CMemoryUsageWindow* CMemoryUsageWindow::Instance() { return s_Instance; }

// The order matters: _InitForm() creates the canvas, scroll bars and actions that SetFont()
// already uses through Update(), and it sets the object name under which the settings are stored.
CMemoryUsageWindow::CMemoryUsageWindow(QWidget* parent, Qt::WindowFlags flags)
    : CWindow(parent, QString(), flags)
{
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    m_Gaps.reserve(4);
    _InitForm();
    QFont font = GUI_GetFont(FONT_APP);
    SetFont(0, font);
    ConnectSignals();
    // The key contains objectName(), so this must come after _InitForm(). The destructor writes
    // the text back under the same key.
    m_LastInput = AppSettings::GetValue({QStringLiteral("AppData"), objectName()}, QStringLiteral("LastDialogInput"),
                                        QStringLiteral("0"))
                      .toString();
    s_Instance = this;
    MEMWIN_RegisterMapService();
    // The project's lines add the segments each time it opens: they go with it.
    connect(CProject::Instance(), &CProject::Closed, this, [this](const QString&) {
        // The sections and symbols that remain need new positions once the segments are gone, and
        // the selection holds list indices that may now point elsewhere, so both are renewed
        // before the window is drawn again.
        MEMMAP_ClearRegions(REGION_SEGMENT);
        MEMMAP_Relayout(REGION_ALL);
        UnselectAll();
        // Emptied bounds differ from those of a map that still has regions, which makes Update()
        // measure the columns and collect the gaps again.
        m_Bounds = {};
        Update();
    });
    Update();
}

CMemoryUsageWindow::~CMemoryUsageWindow()
{
    AppSettings::SetValue({QStringLiteral("AppData"), objectName()}, QStringLiteral("LastDialogInput"), m_LastInput);
    // A window created later may have taken over the pointer; only the current holder clears it.
    if (s_Instance == this)
        s_Instance = nullptr;
    MEMWIN_UnregisterMapService();
}

void CMemoryUsageWindow::OnDataFileOpened(QString path)
{
    // The base class goes first; then Init() exchanges the sections and symbols for those of the
    // new program.
    CWindow::OnDataFileOpened(path);
    Init();
}

// Builds the actions, the canvas with its scroll bars, and the two timers, then connects them.
// Nothing is drawn or measured yet, as the font is only set afterwards.
void CMemoryUsageWindow::_InitForm()
{
    setObjectName(QStringLiteral("MemoryUsageWindow"));
    resize(727, 370);
    setDockOptions(QMainWindow::AllowNestedDocks);
    auto act = [this](const char* name, const char* text, const char* tip, const char* key, const char* icon) {
        QAction* a = GUI_MakeAction(this, name, QString::fromLatin1(text), QString::fromLatin1(tip),
                                    QString::fromLatin1(tip), QString::fromLatin1(key), false, icon);
        // Limits the keys to this window and its children, so that the plain "-" and "+" stay free
        // for typing elsewhere in the application.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        return a;
    };
    actionMemUsageZoomOut = act("actionMemUsageZoomOut", "Zoom &Out", "Zoom Out", "-", nullptr);
    actionMemUsageZoomIn = act("actionMemUsageZoomIn", "Zoom &In", "Zoom In", "+", nullptr);
    actionMemUsageShowAll = act("actionMemUsageShowAll", "&Show All Regions", "Show All Regions", "Ctrl+A", nullptr);
    actionMemUsageGotoDialog = act("actionMemUsageGotoDialog", "&Go To...", "Go To Location", "Ctrl+G", "go-to.png");
    actionMemUsageEditSegments =
        act("actionMemUsageEditSegments", "&Edit Segments...", "Open Memory Segment Configuration Dialog", "", nullptr);
    actionMemUsageEditSegments->setIconText(QStringLiteral("Edit Segment"));
    // Qt fires a widget shortcut only for an action that has been added to a widget. The segment
    // action has no key and is offered by the context menu instead.
    addActions({actionMemUsageZoomOut, actionMemUsageZoomIn, actionMemUsageShowAll, actionMemUsageGotoDialog});

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    canvasWidget = new QWidget(central);
    canvasWidget->setObjectName(QStringLiteral("canvasWidget"));
    // Moves must arrive without a pressed button too: they start the tip timer and move the zoom
    // anchor line.
    canvasWidget->setMouseTracking(true);
    canvasWidget->setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to erase the background before painting, so OnPaint() has to fill the whole
    // canvas itself.
    canvasWidget->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar = new QScrollBar(Qt::Vertical, central);
    verticalScrollBar->setObjectName(QStringLiteral("verticalScrollBar"));
    // Addresses grow upwards on the canvas. The bar's value is the lowest visible axis position,
    // so its minimum belongs at the bottom, and keys and wheel are inverted to match.
    verticalScrollBar->setInvertedAppearance(true);
    verticalScrollBar->setInvertedControls(true);
    horizontalScrollBar = new QScrollBar(Qt::Horizontal, central);
    horizontalScrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    spacerFrame = new QFrame(central);
    spacerFrame->setObjectName(QStringLiteral("spacerFrame"));
    grid->addWidget(canvasWidget, 0, 0);
    grid->addWidget(verticalScrollBar, 0, 1);
    grid->addWidget(horizontalScrollBar, 1, 0);
    grid->addWidget(spacerFrame, 1, 1);
    // All room to the canvas: the corner frame would otherwise take half of any extra height.
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    setCentralWidget(central);
    setWindowTitle(g_Title);
    setContextMenuPolicy(Qt::CustomContextMenu);
    canvasWidget->setContextMenuPolicy(Qt::CustomContextMenu);

    m_TipTimer = new QTimer(this);
    m_TipTimer->setSingleShot(true);
    // Only the initial value: OnMouseMoved() sets 75 or 900 milliseconds before each start.
    m_TipTimer->setInterval(75);
    m_FitTimer = new QTimer(this);
    m_FitTimer->setSingleShot(true);
    // Nothing is connected to this timer's timeout. Init() starts it, and while it runs
    // OnSizeChanged() fits all regions again, so that size changes right after a load do not leave
    // a stale zoom.
    m_FitTimer->setInterval(1000);

    // The canvas is a plain QWidget without handlers of its own; its mouse, wheel, key, resize and
    // focus events are handled in eventFilter().
    canvasWidget->installEventFilter(this);
    horizontalScrollBar->installEventFilter(this);
    connect(verticalScrollBar, &QScrollBar::valueChanged, this, [this] { OnScrollBarValueChanged(); });
    connect(horizontalScrollBar, &QScrollBar::valueChanged, this, [this] { OnScrollBarValueChanged(); });
    connect(m_TipTimer, &QTimer::timeout, this, &CMemoryUsageWindow::OnTooltipDelayTimeout);
    connect(actionMemUsageZoomOut, &QAction::triggered, this, &CMemoryUsageWindow::OnActionZoomOutTriggered);
    connect(actionMemUsageZoomIn, &QAction::triggered, this, &CMemoryUsageWindow::OnActionZoomInTriggered);
    connect(actionMemUsageShowAll, &QAction::triggered, this, &CMemoryUsageWindow::OnActionShowAllTriggered);
    connect(actionMemUsageGotoDialog, &QAction::triggered, this, &CMemoryUsageWindow::OnActionGotoDialogTriggered);
    connect(actionMemUsageEditSegments, &QAction::triggered, this, &CMemoryUsageWindow::OnActionEditSegmentsTriggered);
    // The signal reports canvas coordinates, while OnContextMenuRequested() expects those of the
    // window.
    connect(canvasWidget, &QWidget::customContextMenuRequested, this,
            [this](QPoint pos) { OnContextMenuRequested(canvasWidget->mapTo(this, pos)); });
    // No click yet, so OnMouseReleased() accepts the first one without comparing times.
    m_LastClick.invalidate();
}

// ---------------------------------------------------------------- CWindow operations

bool CMemoryUsageWindow::IsEmpty()
{
    return !MEMMAP_GetRegionCount(REGION_SEGMENT) && !MEMMAP_GetRegionCount(REGION_SECTION) &&
           !MEMMAP_GetRegionCount(REGION_SYMBOL);
}

QString CMemoryUsageWindow::GetEmptyWindowText(DEBUG_STATES) { return QStringLiteral("No data"); }

void CMemoryUsageWindow::Clear()
{
    // Recreates the whole map, segments included, whereas Init() keeps the segments. The selection
    // goes too, since its indices referred to the old lists.
    MEMMAP_Exit();
    MEMMAP_Init();
    UnselectAll();
    emit ContentChanged();
    SetWindowTitle(g_Title);
    emit ContentChanged();
    Update();
}

// Sections and symbols follow the loaded program; the segments stay.
void CMemoryUsageWindow::Init()
{
    // A closed window skips the load; OnVisibilityChanged() calls here again when it is shown
    // without sections and symbols.
    if (!IsOpen())
        return;
    // The selection consists of a type and list indices, which lose their meaning as soon as the
    // lists are refilled.
    UnselectAll();
    MEMMAP_ClearRegions(REGION_SECTION);
    MEMMAP_ClearRegions(REGION_SYMBOL);
    if (ELF_GetLoadedContext())
        MEMMAP_LoadProgramRegions();
    // Runs after all lists are complete, because Update() reads the resulting bounds and the
    // columns and gaps use the rows and display positions.
    MEMMAP_Relayout(REGION_ALL);
    m_FitTimer->start();
    SetWindowTitle(g_Title);
    emit ContentChanged();
    m_Bounds = {};
    Update();
    // Must follow Update(): the fit scale is computed from m_Bounds, which was emptied above and
    // is only read afresh there.
    ScaleToFitAllRegions();
}

void CMemoryUsageWindow::CancelOperation()
{
    // Equal band points mean that no band is shown. With m_Pressed false, further moves with the
    // button still held are ignored until the next press.
    m_BandStart = m_BandEnd = QPointF();
    m_DragMode = 0;
    m_Pressed = false;
    Repaint();
}

// A press alone sets both points to the same position, so there is something to cancel only once a
// band drag has moved the end point.
bool CMemoryUsageWindow::IsEscapeKeyOpActive() { return m_BandStart != m_BandEnd; }

void CMemoryUsageWindow::Repaint()
{
    if (canvasWidget->isVisible())
        canvasWidget->update();
    else
        update();
}

void CMemoryUsageWindow::SetFont(int id, QFont& font)
{
    // The window has a single font, with id 0; requests for others are ignored.
    if (id != 0)
        return;
    m_Font = font;
    m_Font.setStyleStrategy(QFont::PreferAntialias);
    const QFontMetrics fm(m_Font);
    m_CharH = fm.height();
    m_CharW = fm.horizontalAdvance(QLatin1Char('0'));
    // Label widths depend on the font, so the emptied bounds make Update() measure the columns of
    // a non-empty map again.
    m_Bounds = {};
    Update();
}

void CMemoryUsageWindow::UpdateActions()
{
    CWindow::UpdateActions();
    // On an empty map there is nothing to zoom or fit, but the go-to dialog stays available.
    const bool any = !IsEmpty();
    for (QAction* a : {actionMemUsageZoomOut, actionMemUsageZoomIn, actionMemUsageShowAll, actionMemUsageGotoDialog})
        a->setEnabled(any || a == actionMemUsageGotoDialog);
}

// ---------------------------------------------------------------- layout

double CMemoryUsageWindow::_Axis(U64 display) const { return MEMUSE_ToAxis(m_Gaps, m_GapH, display); }

// Inverse of _Axis(). Vertical positions come in three forms: display positions from the map, in
// bytes with long gaps collapsed; axis or world positions, with a band added for each gap; and
// canvas pixels, reached through m_W2C and m_C2W. Mixing the first two goes wrong as soon as there
// is a gap below the position.
U64 CMemoryUsageWindow::_Display(double axis) const { return MEMUSE_FromAxis(m_Gaps, m_GapH, axis); }

// Gives the text of a region: its name and, for sections and symbols with an alias, the alias on a
// second line. A failed name lookup leaves that part out. _BuildGroups() reserves two lines of
// height under the same alias condition, so the two must change together.
QString CMemoryUsageWindow::_LabelText(const MEMMAP_REGION* r) const
{
    const char* name = nullptr;
    QString text = MEMMAP_GetRegionName(r, &name) == 0 ? QString::fromLatin1(name) : QString();
    if (r->AliasIndex != 0 && r->Type != REGION_SEGMENT) {
        // The lookup finds the name through NameIndex, so a copy with that field replaced fetches
        // the alias and leaves the map's own region untouched.
        MEMMAP_REGION alias = *r;
        alias.NameIndex = r->AliasIndex;
        const char* other = nullptr;
        if (MEMMAP_GetRegionName(&alias, &other) == 0)
            text += QLatin1Char('\n') + QString::fromLatin1(other);
    }
    return text;
}

QColor CMemoryUsageWindow::_RegionColor(const MEMMAP_REGION* r) const
{
    switch (r->Type) {
    case REGION_SEGMENT: return GUI_GetShadeColor(1);
    case REGION_SECTION: return GUI_GetShadeColor(0);
    case REGION_SYMBOL: return GUI_GetShadeColor(2);
    default: return GUI_GetBaseColor();
    }
}

// Sets type, position and width of each column and collects the gaps. Since the gaps are refreshed
// only here, a change of the regions must lead to this method, which Update() arranges by setting
// m_LastAreaWidth to -1.
void CMemoryUsageWindow::_RecomputeColumns()
{
    m_NumCols = MEMUSE_GetColumnTypes(m_ColTypes);
    // Measured as drawn: boxes draw their texts with the line height as pixel size, larger than the font,
    // and a grouped address would not fit a column measured by the font itself.
    QFont drawn = m_Font;
    drawn.setPixelSize(std::max(1, m_CharH));
    const QFontMetrics fm(drawn);
    // Lower limit for each label, so that the count in a merged box also finds room when all names
    // are short.
    const int minLabel = fm.horizontalAdvance(QStringLiteral("999 Regions"));
    double x = m_CharW / 2;
    for (int c = 0; c < m_NumCols; ++c) {
        const int type = m_ColTypes[c];
        const U32 count = MEMMAP_GetRegionCount(type);
        // Long lists are sampled to bound the work: 5000 regions give a step of 5 and 1000
        // measured labels, while up to 1999 regions the step is 1 and all are measured. A longer
        // name between two samples may therefore not be counted.
        const U32 step = count > 1000 ? count / 1000 : 1;
        double label = 0;
        for (U32 i = 0; i < count; i += step)
            if (const MEMMAP_REGION* r = _Region(type, i)) {
                int w = minLabel;
                for (const QString& line : _LabelText(r).split(QLatin1Char('\n')))
                    w = std::max(w, fm.horizontalAdvance(line));
                // A region on a nested row gets only part of the column, so its label claims more
                // of it: 60 pixels on row 1 reserve 120.
                label = std::max(label, double(w) * (r->Row + 1));
            }
        // The first column has room for at least a grouped eight-digit address.
        if (c == 0)
            label = std::max(label, double(fm.horizontalAdvance(QStringLiteral("ABCD ABCD")) + 1));
        m_LabelW[c] = label;
        // Adds two character widths of padding, and two more for each nested row: with a maximum
        // row of 1 that makes four.
        m_ColW[c] = (2.0 * MEMMAP_GetMaxRow(type) + 2) * m_CharW + label;
        m_ColX[c] = x;
        x += m_ColW[c] + m_CharW;
    }
    // The last column grows to the right edge of the canvas when there is space left. The layout
    // thus depends on the canvas width, which is why _Geometry() calls here when the width
    // changes.
    if (m_NumCols) {
        const int last = m_NumCols - 1;
        const double end = canvasWidget->width() - m_CharW / 2;
        if (m_ColX[last] + m_ColW[last] < end)
            m_ColW[last] = end - m_ColX[last];
    }
    m_Gaps = MEMUSE_GetGaps();
}

double CMemoryUsageWindow::GetFitAllScale() const
{
    const int h = m_Area.height();
    if (h <= 0)
        return 1;
    // The content height in bytes grows with the gap bands, which depend on the scale: solve for it.
    const double extent = double(m_Bounds.DisplayExtent);
    const double n = m_Gaps.size();
    // First assumes the minimum band height of 2 units. If 25 pixels' worth is more than that at
    // the resulting scale, the bands have a fixed pixel height and are taken off the canvas
    // instead. With extent 10000, 2 gaps and 550 pixels, the first value is 10004 / 550 = 18.2; 25
    // times that exceeds 2, so the result is 10000 / (550 - 50) = 20. Check: 10000 + 2 * 500 =
    // 11000 units, or 550 pixels.
    double s = (extent + n * 2) / h;
    if (25.0 * s > 2)
        s = extent / (h - 25.0 * n > 1 ? h - 25.0 * n : 1);
    // An empty map has extent 0; the lower limit keeps the scale positive, as it is used as a
    // divisor and in a logarithm.
    return std::max(s, 1e-6);
}

// Derives area, scale, content size, view and both transforms from the canvas size, m_Zoom and the
// scroll bar values. Everything that changes one of these has to pass through here before it uses
// the derived members.
void CMemoryUsageWindow::_Geometry()
{
    const QSize size = canvasWidget->size();
    m_Area = QRect(0, kMargin, std::max(0, size.width()), std::max(0, size.height() - 2 * kMargin));
    // A stored width of -1 never equals a real one, so other methods set it to force new columns.
    if (m_Area.width() != m_LastAreaWidth) {
        m_LastAreaWidth = m_Area.width();
        _RecomputeColumns();
    }
    m_Bpp = MEMUSE_ZoomToScale(m_Zoom);
    m_GapH = MEMUSE_GapHeight(m_Bpp);
    m_ContentW = m_NumCols ? m_ColX[m_NumCols - 1] + m_ColW[m_NumCols - 1] + m_CharW / 2 : 0;
    m_ContentH = _Axis(m_Bounds.DisplayExtent);
    // The view mixes units: x and width are pixels, y and height are bytes on the axis, with y the
    // lowest visible position.
    m_View = QRectF(horizontalScrollBar->value(), verticalScrollBar->value(), m_Area.width(), m_Area.height() * m_Bpp);
    // Qt applies the last call first: a point is moved relative to the upper end of the view, then
    // flipped and scaled, then placed in the area. At 16 bytes per pixel, with 300 pixels of
    // height and the view starting at 0, axis 4800 lands on canvas y 14 and axis 0 on 314. As
    // mapRect() normalizes, the top of a mapped rectangle is its high-address edge.
    m_W2C = QTransform();
    m_W2C.translate(m_Area.left(), m_Area.top());
    m_W2C.scale(1.0, -1.0 / m_Bpp);
    m_W2C.translate(-m_View.x(), -(m_View.y() + m_View.height()));
    m_C2W = m_W2C.inverted();
}

void CMemoryUsageWindow::_UpdateScrollBars()
{
    // valueChanged leads to Update(), which calls this method, so changing the ranges with signals
    // on would recurse.
    const QSignalBlocker bh(horizontalScrollBar), bv(verticalScrollBar);
    const double hmax = std::min<double>(kMaxScroll, std::max(0.0, m_ContentW - m_View.width()));
    horizontalScrollBar->setRange(0, int(hmax));
    horizontalScrollBar->setPageStep(std::max(1, int(m_View.width())));
    horizontalScrollBar->setSingleStep(std::max(1, horizontalScrollBar->pageStep() / 50));
    // Showing or hiding the bar changes the height of the canvas, which comes back as a resize
    // event and ends in OnSizeChanged().
    horizontalScrollBar->setVisible(hmax > 0);
    const double vmax = std::min<double>(kMaxScroll, std::max(0.0, m_ContentH - m_View.height() + 1));
    verticalScrollBar->setRange(0, int(vmax));
    verticalScrollBar->setPageStep(std::max(1, int(std::lround(m_View.height()))));
    verticalScrollBar->setSingleStep(std::max(1, verticalScrollBar->pageStep() / 50));
}

// Brings everything derived up to date after a change of data, zoom, size or scroll position.
// Unchanged bounds keep the columns; callers that know better empty m_Bounds first.
void CMemoryUsageWindow::Update()
{
    const MEMMAP_BOUNDS b = MEMMAP_GetBounds();
    if (b.DisplayExtent != m_Bounds.DisplayExtent || b.RegionCount != m_Bounds.RegionCount) {
        m_Bounds = b;
        m_LastAreaWidth = -1;
    }
    // Done twice on purpose: the first pass supplies the view size that the scroll ranges need,
    // setting those ranges may move the scroll values, and the second pass reads the values that
    // hold now.
    _Geometry();
    _UpdateScrollBars();
    _Geometry();
    // Groups and title are taken from the view, so they come after the final geometry; hit tests
    // of merged boxes and painting then use the same groups.
    _BuildGroups();
    _UpdateTitle();
    UpdateActions();
    Repaint();
}

void CMemoryUsageWindow::OnScrollBarValueChanged() { Update(); }

int CMemoryUsageWindow::_ColumnOfType(int type) const
{
    for (int c = 0; c < m_NumCols; ++c)
        if (m_ColTypes[c] == type)
            return c;
    // Types with an empty list have no column, so callers must expect -1; it is also the answer
    // for the type -1 of an empty selection.
    return -1;
}

int CMemoryUsageWindow::_ColumnAt(double x) const
{
    // Columns are one character width apart; a position in that space belongs to none of them.
    for (int c = 0; c < m_NumCols; ++c)
        if (x >= m_ColX[c] && x <= m_ColX[c] + m_ColW[c])
            return c;
    return -1;
}

QRectF CMemoryUsageWindow::GetColumnRect(int col) const
{
    if (col < 0 || col >= m_NumCols)
        return {};
    return QRectF(m_ColX[col], 0, m_ColW[col], m_ContentH);
}

// Row-0 regions span the column; nested ones get the share of their nesting depth, left-aligned.
QRectF CMemoryUsageWindow::_RegionWorldRect(const MEMMAP_REGION* r, int col) const
{
    // With a maximum row of 2, a nested region of Depth 1 gets 2/3 of the column width, one of
    // Depth 0 gets 1/3.
    const double rows = MEMMAP_GetMaxRow(r->Type) + 1.0;
    const double w = r->Row == 0 ? m_ColW[col] : m_ColW[col] * (r->Depth + 1) / rows;
    return QRectF(m_ColX[col], _Axis(r->DisplayStart), w, double(r->Size));
}

QRectF CMemoryUsageWindow::GetRegionCanvasRect(const MEMMAP_REGION* r) const
{
    const int col = _ColumnOfType(r->Type);
    if (col < 0)
        return {};
    return m_W2C.mapRect(_RegionWorldRect(r, col));
}

// Finds the region drawn at a world position, taking the horizontal extent of nested regions into
// account. A miss returns false and leaves the outputs unchanged.
bool CMemoryUsageWindow::HitTest(QPointF world, int* type, U32* index, bool lower) const
{
    const int col = _ColumnAt(world.x());
    if (col < 0 || world.y() < 0)
        return false;
    const int t = m_ColTypes[col];
    U64 disp = _Display(world.y());
    // For the upper edge of the view the search starts one byte lower, so that a region starting
    // exactly there is not taken in place of the one beneath it.
    if (lower && disp)
        --disp;
    // Mode 2 is used with display positions here, mode 0 with addresses elsewhere in this class.
    const int found = MEMMAP_FindRegion(t, 2, disp);
    if (found < 0)
        return false;
    // The found region may be a narrow nested one that does not reach x, so the entries before it,
    // which include its parents, are tried in turn. A row-0 region spans the column, hence the
    // search ends there, and after ten entries at the latest. Inside a gap band the height test
    // fails and nothing is hit.
    for (int i = found; i >= 0 && i > found - 10; --i) {
        const MEMMAP_REGION* r = _Region(t, U32(i));
        if (!r)
            break;
        const QRectF rect = _RegionWorldRect(r, col);
        if (world.x() >= rect.left() && world.x() <= rect.right() && world.y() >= rect.top() &&
            world.y() < rect.top() + rect.height()) {
            *type = t;
            *index = U32(i);
            return true;
        }
        if (r->Row == 0)
            break;
    }
    return false;
}

// Walks the row-0 regions in view upwards and merges runs of regions too small to draw one by one.
void CMemoryUsageWindow::_BuildGroups()
{
    for (auto& g : m_Groups)
        g.clear();
    if (m_Area.height() <= 0)
        return;
    for (int c = 0; c < m_NumCols; ++c) {
        const int type = m_ColTypes[c];
        const U32 count = MEMMAP_GetRegionCount(type);
        if (!count)
            continue;
        // Starts a margin below the view, because regions are drawn into the margins as well.
        const double bottom = m_View.y() - kMargin * m_Bpp;
        int idx = MEMMAP_FindRegion(type, 2, _Display(std::max(0.0, bottom)));
        if (idx < 0)
            continue;
        // The region found there may be nested. Groups start on row 0, so the search steps to such
        // a region, or to index 0 if none is reported.
        U32 row0 = U32(idx);
        if (MEMMAP_FindRegionsOnRow(type, U32(idx), 0, 1, &row0) == 0)
            row0 = 0;
        const double T0 = m_CharH;
        bool open = false;
        GROUP cur{};
        for (U32 i = row0; i < count; ++i) {
            const MEMMAP_REGION* r = _Region(type, i);
            if (!r || r->Row != 0)
                continue;
            const QRectF rc = m_W2C.mapRect(_RegionWorldRect(r, c));
            // A region with an alias shows two lines and needs twice the height for its text.
            const double T = r->AliasIndex != 0 && type != REGION_SEGMENT ? 2 * T0 : T0;
            // Kind 0 has room for the full text, kind 1 for at least a third of it, kind 2 for
            // less. With a line height of 15 pixels the limits are 15 and 5, with an alias 30 and
            // 10.
            const int kind = rc.height() >= T ? 0 : rc.height() >= std::max(1.0, T / 3) ? 1 : 2;
            const MEMMAP_REGION* last = open ? _Region(type, cur.Last) : nullptr;
            // Only neighbours that are both tiny are merged, never across a gap, and only if the
            // new start lies within 10 pixels of the previous one. The comparison uses the last
            // member, not the first, so a dense run can grow to any height.
            if (open && cur.Kind == 2 && kind == 2 && !r->GapBefore && last &&
                double(r->DisplayStart) < double(last->DisplayStart) + 10 * m_Bpp) {
                cur.Last = i;
            } else {
                if (open)
                    m_Groups[type].append(cur);
                cur = {i, i, kind};
                open = true;
            }
            // Start order means that everything after a region wholly above the margin lies higher
            // still, so the walk can stop; that region itself is still added.
            if (rc.bottom() <= -kMargin)
                break;
        }
        if (open)
            m_Groups[type].append(cur);
    }
}

// Returns the first group touching the display range, lo and hi included. Groups exist only for
// the part in view, so positions outside it may not be found.
bool CMemoryUsageWindow::_FindGroup(int col, U64 lo, U64 hi, GROUP* out) const
{
    if (col < 0 || col >= m_NumCols)
        return false;
    const int type = m_ColTypes[col];
    for (const GROUP& g : m_Groups[type]) {
        const MEMMAP_REGION* a = _Region(type, g.First);
        const MEMMAP_REGION* b = _Region(type, g.Last);
        // With lo equal to hi this asks whether one position lies inside: the start belongs to the
        // group, the end does not.
        if (a && b && a->DisplayStart <= hi && b->DisplayStart + b->Size > lo) {
            *out = g;
            return true;
        }
    }
    return false;
}

// Gives the first and last address of the region's visible part, both inclusive. An edge that the
// view cuts is replaced by the view's limit, counted from the region's start: for a region at
// 0x1000 drawn from axis 0, a view beginning at axis 0x400 gives 0x1400 as the low address. The
// region's type must have a column, as the index is used unchecked.
void CMemoryUsageWindow::_VisibleAddrs(const MEMMAP_REGION* r, U64* low, U64* high) const
{
    const int col = _ColumnOfType(r->Type);
    const QRectF R = _RegionWorldRect(r, col);
    const QRectF rc = m_W2C.mapRect(R);
    *low = rc.bottom() > m_Area.bottom() + 0.5 ? r->Start + U64(std::max(0.0, m_View.y() - R.y())) : r->Start;
    *high = rc.top() < 0 ? r->Start + U64(std::max(0.0, m_View.y() + m_View.height() - R.y())) : r->Start + r->Size - 1;
    *high = std::min(*high, r->Start + r->Size - 1);
}

void CMemoryUsageWindow::_UpdateTitle()
{
    QString title = g_Title;
    if (m_NumCols && m_Area.height() > 0) {
        // The range in the title is read in the middle of the first column, at the upper and lower
        // ends of the canvas with its margins.
        const double x = m_ColX[0] + m_ColW[0] / 2;
        U64 lo = 0, hi = 0;
        int t = 0;
        U32 i = 0;
        if (HitTest(QPointF(x, m_View.y() + m_View.height() + kMargin * m_Bpp), &t, &i, true)) {
            U64 a, b;
            _VisibleAddrs(_Region(t, i), &a, &b);
            hi = b;
        }
        if (HitTest(QPointF(x, std::max(0.0, m_View.y() - kMargin * m_Bpp)), &t, &i)) {
            U64 a, b;
            _VisibleAddrs(_Region(t, i), &a, &b);
            lo = a;
        }
        // A miss leaves its end at 0. If both miss, the ends are equal and the title shows no
        // range.
        if (lo != hi)
            title += QStringLiteral("  ") + TextUtil::FormatAddrRange(lo, hi);
    }
    SetWindowTitle(title);
}

// ---------------------------------------------------------------- zoom and scroll

void CMemoryUsageWindow::SetZoomValue(int value) { OnZoomSliderValueChanged(value); }

// The final check for zoom changes: limits the value to the range and then to the scale at which
// all regions just fit, so that the view cannot be zoomed out beyond the content.
void CMemoryUsageWindow::OnZoomSliderValueChanged(int value)
{
    m_Zoom = std::clamp(value, MEMUSE_ZOOM_MIN, MEMUSE_ZOOM_MAX);
    const double fit = GetFitAllScale();
    if (m_Area.height() > 0 && MEMUSE_ZoomToScale(m_Zoom) > fit)
        m_Zoom = MEMUSE_ScaleToZoom(fit);
    Update();
}

void CMemoryUsageWindow::ScrollTo(int h, double v)
{
    // The zoom may just have changed. The ranges must match the new scale before the values are
    // set, or QScrollBar would clamp them to the old ones.
    _Geometry();
    _UpdateScrollBars();
    // Both bars change with signals off, so that a single Update() below covers the two.
    const QSignalBlocker bh(horizontalScrollBar), bv(verticalScrollBar);
    horizontalScrollBar->setValue(h);
    _ScrollVertical(v);
    Update();
}

void CMemoryUsageWindow::_ScrollVertical(double v)
{
    // v is the lowest axis position to show. std::clamp needs one type for all its arguments, and
    // std::lround returns long.
    verticalScrollBar->setValue(int(std::clamp(std::lround(v), 0l, long(kMaxScroll))));
}

void CMemoryUsageWindow::ScaleToFitAllRegions()
{
    // The fit scale depends on the height of the area and on the gaps, so these are refreshed
    // first.
    _Geometry();
    m_Zoom = MEMUSE_ScaleToZoom(GetFitAllScale());
    ScrollTo(horizontalScrollBar->value(), 0);
    // Applies the fit limit once more, against the area and bounds as ScrollTo() left them.
    OnZoomSliderValueChanged(m_Zoom);
}

// Zooms until the given length fills the height of the area and centres it, as 3000 bytes on 300
// pixels give 10 bytes per pixel. The zoom has to be set before the centre is computed, because
// both _Axis() and the view height depend on it.
void CMemoryUsageWindow::ScaleToFitFile(U64 display, U64 length)
{
    _Geometry();
    const int h = m_Area.height();
    if (h <= 0)
        return;
    // A length of 0 counts as 1; a scale of 0 would be sent to the coarse end of the zoom.
    OnZoomSliderValueChanged(MEMUSE_ScaleToZoom(double(std::max<U64>(length, 1)) / h));
    const double mid = _Axis(display) + double(length) / 2 + 1;
    ScrollTo(horizontalScrollBar->value(), mid - m_View.height() / 2);
}

void CMemoryUsageWindow::ScaleToFit(U64 addr, U64 length)
{
    if (!m_NumCols)
        return;
    // Addresses are translated through the first column only, whatever column the selection is in.
    const int type = m_ColTypes[0];
    const int i = MEMMAP_FindRegion(type, 0, addr);
    const MEMMAP_REGION* r = i >= 0 ? _Region(type, U32(i)) : nullptr;
    if (!r)
        return;
    // An address past the region's end is moved back to the end, one before its start up to the
    // start, so the result is a position in the region or on its edge.
    const U64 disp = addr >= r->Start ? r->DisplayStart + std::min(addr - r->Start, r->Size) : r->DisplayStart;
    ScaleToFitFile(disp, length);
}

int CMemoryUsageWindow::ShowRegion(U64 addr, U64 size)
{
    if (!m_Bounds.RegionCount || addr < m_Bounds.LowestStart || addr > m_Bounds.HighestStart)
        return -1;
    // Shows eight times the size with the address in the middle: address 0x1000 and size 0x100
    // give 0x800 bytes from 0xC00. Close to zero the subtraction would wrap around, so the range
    // starts at 0 there.
    if (addr < 4 * size)
        ScaleToFit(0, addr + 8 * size);
    else
        ScaleToFit(addr - 4 * size, 8 * size);
    return 0;
}

// Scrolls no further than needed to bring the point into view, with a pixel or two to spare.
// Signals stay on, so each changed bar leads to Update() and m_View is current again for the next
// step.
void CMemoryUsageWindow::_ScrollIntoView(QPointF world)
{
    const double top = m_View.y() + m_View.height();
    if (world.y() > top)
        _ScrollVertical(m_View.y() + (world.y() - top) + 2 * m_Bpp);
    else if (world.y() < m_View.y())
        _ScrollVertical(m_View.y() - (m_View.y() - world.y()) - m_Bpp);
    if (world.x() < m_View.x())
        horizontalScrollBar->setValue(int(world.x()));
    else if (world.x() > m_View.right())
        horizontalScrollBar->setValue(int(world.x() - m_View.width()));
}

// Zooms about the selection's centre (or the view's) so that it keeps its place on the canvas.
void CMemoryUsageWindow::_ZoomStep(int steps)
{
    QPointF anchor(m_View.center());
    const QRectF sel = _SelectionCanvasRect();
    if (!sel.isEmpty())
        anchor = m_C2W.map(sel.center());
    // Taken before the zoom changes, since the transforms are replaced along with it.
    const double canvasY = m_W2C.map(anchor).y();
    // Added in 64 bits, because a step taken near either end of the zoom range would overflow int.
    const I64 v = I64(m_Zoom) + I64(steps) * MEMUSE_ZOOM_STEP;
    OnZoomSliderValueChanged(int(std::clamp<I64>(v, MEMUSE_ZOOM_MIN, MEMUSE_ZOOM_MAX)));
    // Keep the anchor at the same height.
    const double viewTop = anchor.y() + (canvasY - m_Area.top()) * m_Bpp;
    // The line above uses the new scale to find the axis position at the upper end of the area;
    // ScrollTo() wants the lower end, one view height below.
    ScrollTo(horizontalScrollBar->value(), viewTop - m_View.height());
    if (!sel.isEmpty() && !m_View.contains(anchor))
        _ScrollIntoView(anchor);
}

// A smaller zoom value means fewer bytes per pixel, so zooming in counts downwards.
void CMemoryUsageWindow::OnActionZoomInTriggered() { _ZoomStep(-1); }

void CMemoryUsageWindow::OnActionZoomOutTriggered() { _ZoomStep(1); }

void CMemoryUsageWindow::OnActionShowAllTriggered()
{
    // The first call ends in Update(), which may renew the bounds, the columns and the scroll
    // bars; the second fits to the state it leaves.
    ScaleToFitAllRegions();
    ScaleToFitAllRegions();
}

void CMemoryUsageWindow::OnSizeChanged(int, int)
{
    CToolTip::Instance()->Hide();
    CToolTip::Instance()->BlockFor(1000);
    // Forces new columns even if only the height has changed.
    m_LastAreaWidth = -1;
    _Geometry();
    // Refits shortly after a load, and also when the larger area would show more than all the
    // regions; otherwise the zoom stays as the user left it.
    if (m_FitTimer->isActive() || GetFitAllScale() < m_Bpp)
        ScaleToFitAllRegions();
    else
        Update();
}

void CMemoryUsageWindow::OnVisibilityChanged(bool visible)
{
    // Hidden windows skip the program's loads; the segments may have come meanwhile.
    if (visible && !MEMMAP_GetRegionCount(REGION_SECTION) && !MEMMAP_GetRegionCount(REGION_SYMBOL))
        Init();
    // Fits the regions once, the first time the window becomes visible. Later the user's zoom and
    // scroll position survive hiding and showing.
    if (visible && !m_Fitted) {
        m_Fitted = true;
        ScaleToFitAllRegions();
        ScaleToFitAllRegions();
    }
    CWindow::OnVisibilityChanged(visible);
}

void CMemoryUsageWindow::OnFocusChanged(bool focus)
{
    // Focus decides the colour of the selection frame and whether tips may appear.
    m_Focus = focus;
    CWindow::OnFocusChanged(focus);
    Repaint();
}

// ---------------------------------------------------------------- selection

void CMemoryUsageWindow::UnselectAll()
{
    // Type -1 stands for no selection; the indices mean nothing then.
    m_SelType = -1;
    m_SelFirst = m_SelLast = 0;
}

bool CMemoryUsageWindow::GetSelection(int* type, U32* first, U32* last) const
{
    // A stored index may outlive its region, so the first one is looked up before the selection is
    // reported. The range first to last is inclusive.
    if (m_SelType < 0 || !_Region(m_SelType, m_SelFirst))
        return false;
    *type = m_SelType;
    *first = m_SelFirst;
    *last = m_SelLast;
    return true;
}

QRectF CMemoryUsageWindow::_SelectionCanvasRect() const
{
    const int col = _ColumnOfType(m_SelType);
    const MEMMAP_REGION* a = m_SelType >= 0 ? _Region(m_SelType, m_SelFirst) : nullptr;
    const MEMMAP_REGION* b = m_SelType >= 0 ? _Region(m_SelType, m_SelLast) : nullptr;
    if (col < 0 || !a || !b)
        return {};
    const double y0 = _Axis(a->DisplayStart);
    const double y1 = _Axis(b->DisplayStart) + double(b->Size);
    // A single region keeps its own width, which may be a nested one's share; a run covers the
    // full column from the start of the first to the end of the last.
    const QRectF world = a == b ? _RegionWorldRect(a, col) : QRectF(m_ColX[col], y0, m_ColW[col], y1 - y0);
    return m_W2C.mapRect(world);
}

// The one place that sets a selection. It also announces the start address and prepares the
// arguments of the data action, so other code should not assign the selection members directly.
void CMemoryUsageWindow::_Select(int type, U32 first, U32 last)
{
    const MEMMAP_REGION* r = _Region(type, first);
    if (!r)
        return;
    GROUP g{};
    const MEMMAP_REGION* b = _Region(type, last);
    // A tiny region is drawn as part of a merged box, so selecting it selects the whole box;
    // otherwise the frame would surround something that is not visible.
    if (first == last && r->Row == 0 && _FindGroup(_ColumnOfType(type), r->DisplayStart, r->DisplayStart, &g) &&
        g.Kind == 2 && g.First != g.Last) {
        first = g.First;
        last = g.Last;
        b = _Region(type, last);
    }
    m_SelType = type;
    m_SelFirst = first;
    m_SelLast = last;
    const MEMMAP_REGION* a = _Region(type, first);
    emit InstSelected(I64(a->Start));
    // From the first start to the last end, holes included: 0x1000 and a last region at 0x1040 of
    // 0x10 bytes give 0x50.
    const U64 span = b ? b->Start + b->Size - a->Start : a->Size;
    // Hands address and size to the data action in advance, so that the context menu entry opens
    // the memory selected here.
    ACTION_SetArgsFromVariants(ID_SHOW_DATA, TextUtil::FormatHex(a->Start, 0, true),
                               TextUtil::FormatHex(first == last ? a->Size : span, 0, true));
    Repaint();
}

void CMemoryUsageWindow::_SelectAt(QPointF world)
{
    int type = 0;
    U32 index = 0;
    if (HitTest(world, &type, &index)) {
        _Select(type, index, index);
        return;
    }
    GROUP g{};
    // Nothing is hit in the small holes inside a merged box, nor in a gap band, which _Display()
    // maps to the start of what follows it. The group at that position is selected instead, if the
    // column has one.
    const U64 d = _Display(world.y());
    const int col = _ColumnAt(world.x());
    if (_FindGroup(col, d, d, &g))
        _Select(m_ColTypes[col], g.First, g.Last);
}

void CMemoryUsageWindow::SelectRegion(int type, U64 addr)
{
    if (type == REGION_ALL) {
        // The most detailed list that has a region there.
        for (int t = REGION_SYMBOL; t >= REGION_SEGMENT; --t) {
            const int i = MEMMAP_FindRegion(t, 0, addr);
            const MEMMAP_REGION* r = i >= 0 ? _Region(t, U32(i)) : nullptr;
            // The lookup may return a region that ends before the address, so it has to contain
            // the address before it counts; otherwise the next coarser list is tried.
            if (r && addr >= r->Start && addr < r->Start + r->Size) {
                _Select(t, U32(i), U32(i));
                return;
            }
        }
        return;
    }
    const int i = MEMMAP_FindRegion(type, 0, addr);
    const MEMMAP_REGION* r = i >= 0 ? _Region(type, U32(i)) : nullptr;
    if (r && addr >= r->Start)
        _Select(type, U32(i), U32(i));
}

// ---------------------------------------------------------------- painting

// Nested regions are drawn later over the left part of their parent; its texts keep to the part they leave.
QRectF CMemoryUsageWindow::_TextSlice(const MEMMAP_REGION* r, int col, const QRectF& clipped) const
{
    // Leaves one character width free on either side of the text.
    QRectF slice = clipped.adjusted(m_CharW, 0, -m_CharW - 1, 0);
    // With a maximum row of 1, the text of a region of Depth 1 starts half a column further right,
    // exactly where a nested region of Depth 0 ends.
    if (r->Depth)
        slice.setLeft(slice.left() + m_ColW[col] * r->Depth / (MEMMAP_GetMaxRow(r->Type) + 1.0));
    return slice;
}

void CMemoryUsageWindow::_DrawAddresses(QPainter& p, const MEMMAP_REGION* r, const QRectF& rect, const QRectF& clipped,
                                        const QRectF& slice)
{
    if (r->Type == REGION_SYMBOL || clipped.height() <= 4 * m_CharH)
        return;
    U64 lo, hi;
    _VisibleAddrs(r, &lo, &hi);
    p.setPen(GUI_ShiftColor(GUI_GetTextColor(true), 30));
    // Leaves half a line between the addresses and the edges of the box.
    const QRectF band(slice.left(), clipped.top() + m_CharH / 2.0, slice.width(), clipped.height() - m_CharH);
    p.drawText(band, Qt::AlignHCenter | Qt::AlignBottom, _Hex8(lo));
    p.drawText(band, Qt::AlignHCenter | Qt::AlignTop, _Hex8(hi));
    // A short dark line marks an edge that the view cuts.
    p.setPen(Qt::darkGray);
    const double right = clipped.right() - 2;
    if (rect.top() < clipped.top())
        p.drawLine(QPointF(right - m_CharW, clipped.top() + m_CharH / 2.0),
                   QPointF(right, clipped.top() + m_CharH / 2.0));
    if (rect.bottom() > clipped.bottom())
        p.drawLine(QPointF(right - m_CharW, clipped.bottom() - m_CharH / 2.0),
                   QPointF(right, clipped.bottom() - m_CharH / 2.0));
}

void CMemoryUsageWindow::_DrawRegion(QPainter& p, const MEMMAP_REGION* r, int col, bool smooth)
{
    const QRectF rect = m_W2C.mapRect(_RegionWorldRect(r, col));
    // Zoomed in, a region can be far taller than the canvas. Cutting it to the canvas keeps the
    // coordinates small and centres the text in the visible part, while the extra margin keeps the
    // outline of a cut edge out of sight.
    const QRectF clip(rect.left(), -kMargin, rect.width(), canvasWidget->height() + 2 * kMargin);
    const QRectF c = rect.intersected(clip);
    if (c.isEmpty())
        return;
    p.setRenderHint(QPainter::Antialiasing, smooth);
    p.setBrush(_RegionColor(r));
    p.setPen(QPen(GUI_ShiftColor(GUI_ShiftColor(GUI_GetTextColor(true), 30), 150), 1));
    p.drawRect(c);
    QFont f = m_Font;
    // The text shrinks with a low box to 80 percent of its height, so 10 pixels give a size of 8.
    // Font sizes must be positive, hence the minimum of 1.
    f.setPixelSize(c.height() >= m_CharH ? m_CharH : std::max(1, int(0.8 * c.height())));
    p.setFont(f);
    QRectF label = _TextSlice(r, col, c);
    if (c.height() > 5 * m_CharH)
        _DrawAddresses(p, r, rect, c, label);
    // Takes a line and a half off both ends, so that the name stays clear of the addresses.
    if (r->Type != REGION_SYMBOL && c.height() > 4 * m_CharH)
        label.adjust(0, m_CharH * 1.5, 0, -m_CharH * 1.5);
    p.setPen(GUI_GetTextColor(true));
    const Qt::Alignment align = r->Type == REGION_SYMBOL ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
    p.drawText(label, int(align), _LabelText(r));
    // The painter is shared by everything drawn afterwards, which expects the hint to be off.
    p.setRenderHint(QPainter::Antialiasing, false);
}

// Draws a run of tiny regions as one box in the colour of its first member, over the full column
// width, with the number of regions as its text.
void CMemoryUsageWindow::_DrawMergedBox(QPainter& p, const GROUP& g, int col)
{
    const int type = m_ColTypes[col];
    const MEMMAP_REGION* a = _Region(type, g.First);
    const MEMMAP_REGION* b = _Region(type, g.Last);
    if (!a || !b)
        return;
    const double y0 = _Axis(a->DisplayStart);
    const double y1 = _Axis(b->DisplayStart) + double(b->Size);
    const QRectF rect = m_W2C.mapRect(QRectF(m_ColX[col], y0, m_ColW[col], y1 - y0));
    p.setBrush(_RegionColor(a));
    p.setPen(GUI_ShiftColor(GUI_ShiftColor(GUI_GetTextColor(true), 30), 180));
    p.drawRect(rect);
    QFont f = m_Font;
    f.setPixelSize(rect.height() >= m_CharH ? m_CharH : std::max(1, int(0.8 * rect.height())));
    p.setFont(f);
    if (rect.height() > 3 * m_CharH && type != REGION_SYMBOL) {
        p.setPen(GUI_ShiftColor(GUI_GetTextColor(true), 30));
        p.drawText(rect, Qt::AlignHCenter | Qt::AlignBottom, _Hex8(a->Start));
        p.drawText(rect, Qt::AlignHCenter | Qt::AlignTop, _Hex8(b->Start + b->Size - 1));
    }
    p.setPen(GUI_ShiftColor(GUI_GetTextColor(true), 30));
    const QString text =
        QString::number(b->ListIndex - a->ListIndex + 1) + QStringLiteral(" ") + QStringLiteral("regions");
    const Qt::Alignment h = type == REGION_SYMBOL ? Qt::AlignLeft : Qt::AlignHCenter;
    p.drawText(rect.adjusted(m_CharW, 0, -m_CharW, 0), int(h | Qt::AlignVCenter), text);
}

void CMemoryUsageWindow::_DrawFades(QPainter& p)
{
    QLinearGradient top(0, 0, 0, 1), bottom(0, 0, 0, 1);
    // The colour stops refer to the shape being filled, so the same two gradients serve columns of
    // any position and width.
    top.setCoordinateMode(QGradient::ObjectBoundingMode);
    bottom.setCoordinateMode(QGradient::ObjectBoundingMode);
    top.setColorAt(0, Qt::white);
    top.setColorAt(1, Qt::transparent);
    bottom.setColorAt(0, Qt::transparent);
    bottom.setColorAt(1, Qt::white);
    p.setPen(Qt::NoPen);
    const int h = canvasWidget->height();
    for (int c = 0; c < m_NumCols; ++c) {
        const double x = m_ColX[c] + m_ColW[c] / 2;
        int t = 0;
        U32 i = 0;
        // The upper fade appears only if the region at the edge continues above the canvas, and
        // the lower one follows the same rule; a region that ends in view keeps its plain outline.
        if (HitTest(QPointF(x, m_View.y() + m_View.height() + kMargin * m_Bpp), &t, &i, true) &&
            GetRegionCanvasRect(_Region(t, i)).top() < 0) {
            p.setBrush(top);
            p.drawRect(m_W2C.map(QPointF(m_ColX[c], 0)).x(), -1, m_ColW[c] + 1, 11);
        }
        if (HitTest(QPointF(x, std::max(0.0, m_View.y() - kMargin * m_Bpp)), &t, &i) &&
            GetRegionCanvasRect(_Region(t, i)).bottom() > m_Area.bottom() + 0.5) {
            p.setBrush(bottom);
            p.drawRect(m_W2C.map(QPointF(m_ColX[c], 0)).x(), h - 10, m_ColW[c] + 1, 11);
        }
    }
}

// Paints from back to front: boxes, selection frame, fades, zoom anchor and finally the band.
// Other widgets are declined by returning false.
bool CMemoryUsageWindow::OnPaint(QWidget* widget)
{
    if (widget != canvasWidget)
        return false;
    QPainter p(widget);
    p.fillRect(widget->rect(), GUI_GetBaseColor());
    std::vector<U32> nested;
    for (int c = 0; c < m_NumCols; ++c) {
        const int type = m_ColTypes[c];
        const U32 count = MEMMAP_GetRegionCount(type);
        for (const GROUP& g : m_Groups[type]) {
            // Same condition as in GetTipAt() and _Select(): a tiny group of one region is drawn
            // as a normal box.
            if (g.Kind == 2 && g.First != g.Last) {
                _DrawMergedBox(p, g, c);
                continue;
            }
            const MEMMAP_REGION* r = _Region(type, g.First);
            if (!r)
                continue;
            _DrawRegion(p, r, c, g.Kind != 0);
            // A region this small leaves no room for nested ones, so they are skipped.
            if (g.Kind == 2)
                continue;
            // Nested regions follow their row-0 parent in start order; draw outer rows first.
            nested.clear();
            for (U32 i = g.First + 1; i < count; ++i) {
                const MEMMAP_REGION* n = _Region(type, i);
                if (!n || n->Row == 0)
                    break;
                nested.push_back(i);
            }
            // Inner rows must cover outer ones, so they are drawn last; the stable sort keeps
            // start order within a row.
            std::stable_sort(nested.begin(), nested.end(),
                             [type](U32 x, U32 y) { return _Region(type, x)->Row < _Region(type, y)->Row; });
            for (U32 i : nested)
                _DrawRegion(p, _Region(type, i), c, g.Kind != 0);
        }
    }
    const QRectF sel = _SelectionCanvasRect();
    if (!sel.isEmpty()) {
        const QColor color = m_Focus ? GUI_GetSelectionColor(true) : GUI_GetSelectionColor(false).darker(200);
        p.setPen(QPen(color, 2));
        p.setBrush(Qt::NoBrush);
        // Cut like the boxes, because the frame of a large region may reach far beyond the canvas.
        p.drawRect(sel.intersected(QRectF(sel.left(), -kMargin, sel.width() + 1, widget->height() + 2 * kMargin)));
    }
    _DrawFades(p);
    // The zoom anchor: where Ctrl with the wheel zooms about.
    if ((QApplication::keyboardModifiers() & Qt::ControlModifier) && !m_MenuOpen && !m_DragMode &&
        widget->underMouse()) {
        const QColor color = GUI_GetSelectionColor(true);
        const int y = widget->mapFromGlobal(QCursor::pos()).y();
        p.setPen(color);
        p.drawLine(0, y, m_Area.right(), y);
        p.setBrush(color);
        p.drawPolygon(QPolygon({QPoint(0, y - 6), QPoint(12, y), QPoint(0, y + 6)}));
        p.drawPolygon(
            QPolygon({QPoint(m_Area.right(), y - 6), QPoint(m_Area.right() - 12, y), QPoint(m_Area.right(), y + 6)}));
    }
    // Null points mean that no band is being drawn.
    if (m_BandStart != m_BandEnd && !m_BandStart.isNull()) {
        QRectF band = QRectF(m_W2C.map(m_BandStart), m_W2C.map(m_BandEnd)).normalized();
        band = band.intersected(QRectF(m_Area).adjusted(0, 0, -1, 0));
        if (!band.isEmpty())
            GUI_DrawFrameRect(&p, band, true);
    }
    return true;
}

// ---------------------------------------------------------------- mouse, wheel, keys

bool CMemoryUsageWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == canvasWidget) {
        switch (event->type()) {
        // Returning true consumes the event, so neither the canvas nor the base class filter sees
        // it.
        case QEvent::MouseButtonPress: OnMousePressed(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseMove: OnMouseMoved(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonRelease: OnMouseReleased(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonDblClick: OnMouseDoubleClicked(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::Wheel: OnWheel(static_cast<QWheelEvent*>(event)); return true;
        // A key that OnKeyPressed() ignores is passed on to the canvas for Qt's default handling.
        case QEvent::KeyPress: OnKeyPressed(static_cast<QKeyEvent*>(event)); return event->isAccepted();
        // Resize, focus and leave events are only observed; the base class filter decides what
        // happens to them next.
        case QEvent::Resize: OnSizeChanged(canvasWidget->width(), canvasWidget->height()); break;
        case QEvent::FocusIn: OnFocusChanged(true); break;
        case QEvent::FocusOut: OnFocusChanged(false); break;
        case QEvent::Leave: m_TipTimer->stop(); break;
        default: break;
        }
    }
    return CWindow::eventFilter(watched, event);
}

void CMemoryUsageWindow::OnMousePressed(QMouseEvent* event)
{
    CToolTip::Instance()->Hide();
    m_PressPoint = event->position().toPoint();
    m_PressH = horizontalScrollBar->value();
    // Stored in pixels rather than bytes, so that a pan can add the mouse distance to it and apply
    // the scale that is current then.
    m_PressV = verticalScrollBar->value() / m_Bpp;
    m_Pressed = true;
    UpdateActions();
    const QPointF world = m_C2W.map(event->position());
    // The right button selects at once, so that the menu refers to the region under the pointer.
    // The left one only marks a possible band start; its selection is made on release.
    if (event->button() == Qt::RightButton)
        _SelectAt(world);
    else
        m_BandStart = m_BandEnd = world;
}

void CMemoryUsageWindow::OnMouseMoved(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_Pressed) {
        CToolTip::Instance()->Hide();
        CToolTip::Instance()->BlockFor(500);
        const QPoint d = pos - m_PressPoint;
        // Below this distance the drag is undecided. The mode is chosen once and then kept until
        // the button is released.
        if (!m_DragMode && d.manhattanLength() > 35) {
            // Converts to degrees; steep drags pan, the others draw a zoom band. A distance of
            // (10, 40) is about 76 degrees and pans, (30, 30) is 45 degrees and draws a band.
            const double angle = std::atan2(std::abs(d.y()), std::abs(d.x())) * 57.324840764331206;
            m_DragMode = angle > 70 ? 1 : 2;
        }
        if (m_DragMode == 1) {
            // Without a band, neither the frame is painted nor does the release zoom.
            m_BandStart = m_BandEnd = QPointF();
            canvasWidget->setCursor(Qt::ClosedHandCursor);
            // The axis points upwards, so dragging down raises the view's position and the content
            // follows the pointer.
            ScrollTo(m_PressH - d.x(), (m_PressV + d.y()) * m_Bpp);
        } else if (m_DragMode == 2) {
            m_BandEnd = m_C2W.map(event->position());
        }
    } else if (!event->buttons()) {
        canvasWidget->unsetCursor();
        const QPoint d = pos - m_PressPoint;
        // With a tip already showing the next one comes quickly; otherwise the pointer has to rest
        // for 900 milliseconds.
        m_TipTimer->setInterval(CToolTip::Instance()->isVisible() ? 75 : 900);
        // Near the last press no tip is shown, so that a click is not covered by one; once further
        // away, each move restarts the wait.
        if (std::max(std::abs(d.x()), std::abs(d.y())) > 5)
            m_TipTimer->start();
        else
            m_TipTimer->stop();
    }
    m_Hover = pos;
    Repaint();
}

void CMemoryUsageWindow::OnMouseReleased(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QRectF band(m_BandStart, m_BandEnd);
    if (m_DragMode == 2 && !m_BandStart.isNull() && (band.width() || band.height())) {
        const double lo = std::min(m_BandStart.y(), m_BandEnd.y());
        const double hi = std::max(m_BandStart.y(), m_BandEnd.y());
        // _Display() cuts off fractions, so adding a half rounds instead: 99.7 becomes 100.
        const U64 d0 = _Display(lo + 0.5);
        const U64 d1 = _Display(hi + 0.5);
        // Only the height of the band counts. Both ends belong to the range, hence the added 1,
        // which also keeps the length above zero for a flat band.
        ScaleToFitFile(d0, d1 - d0 + 1);
    } else if ((pos - m_PressPoint).manhattanLength() < 5 && event->button() == Qt::LeftButton) {
        // A release within 200 milliseconds of the previous one does not select again: after a
        // double-click the view has already been zoomed, and another region may lie under the
        // pointer.
        if (!m_LastClick.isValid() || m_LastClick.elapsed() > 200)
            _SelectAt(m_C2W.map(event->position()));
        m_LastClick.start();
    }
    m_DragMode = 0;
    m_Pressed = false;
    m_BandStart = m_BandEnd = QPointF();
    canvasWidget->unsetCursor();
    Repaint();
}

void CMemoryUsageWindow::OnMouseDoubleClicked(QMouseEvent* event)
{
    int type = 0;
    U32 first = 0, last = 0;
    // Relies on the release of the first click having made the selection, and zooms to its whole
    // range.
    if (event->button() == Qt::LeftButton && GetSelection(&type, &first, &last)) {
        const MEMMAP_REGION* a = _Region(type, first);
        const MEMMAP_REGION* b = _Region(type, last);
        ScaleToFitFile(a->DisplayStart, b->DisplayStart + b->Size - a->DisplayStart);
    }
    Repaint();
}

void CMemoryUsageWindow::OnWheel(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        const QPointF pos = event->position();
        const double worldY = m_C2W.map(pos).y();
        // Kept as a display position, because the gap bands change their height with the scale and
        // an axis position would no longer mean the same place.
        const U64 disp = _Display(worldY);
        // One notch is 120 units, so 240 gives two steps. Devices with finer resolution send less,
        // and 30 still counts as one step.
        const int steps = delta.y() / 120 ? delta.y() / 120 : (delta.y() > 0 ? 1 : -1);
        // Turning the wheel up lowers the zoom value and so magnifies. The sum is made in 64 bits
        // to avoid overflow at the ends.
        const I64 v = I64(m_Zoom) - I64(steps) * MEMUSE_ZOOM_STEP;
        OnZoomSliderValueChanged(int(std::clamp<I64>(v, MEMUSE_ZOOM_MIN, MEMUSE_ZOOM_MAX)));
        // Keep the display position under the cursor at its height.
        const double viewTop = _Axis(disp) + (pos.y() - m_Area.top()) * m_Bpp;
        ScrollTo(horizontalScrollBar->value(), viewTop - m_View.height());
    } else if (delta.y()) {
        // Three single steps per notch. A larger value means higher addresses, so turning the
        // wheel up moves the view up; the signal of the bar then calls Update().
        verticalScrollBar->setValue(verticalScrollBar->value() + delta.y() / 120 * verticalScrollBar->singleStep() * 3);
    } else if (delta.x()) {
        horizontalScrollBar->setValue(horizontalScrollBar->value() -
                                      delta.x() / 120 * horizontalScrollBar->singleStep());
    }
    m_Hover = event->position().toPoint();
    CToolTip::Instance()->BlockFor(500);
}

void CMemoryUsageWindow::OnKeyPressed(QKeyEvent* event)
{
    CToolTip::Instance()->Hide();
    CToolTip::Instance()->BlockFor(1000);
    int type = 0;
    U32 first = 0, last = 0;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (GetSelection(&type, &first, &last)) {
            const MEMMAP_REGION* a = _Region(type, first);
            const MEMMAP_REGION* b = _Region(type, last);
            ScaleToFitFile(a->DisplayStart, b->DisplayStart + b->Size - a->DisplayStart);
        }
        break;
    case Qt::Key_Home: OnHomeEndKeyPressed(true); break;
    case Qt::Key_End: OnHomeEndKeyPressed(false); break;
    case Qt::Key_Up: OnKeyUpOrDownPressed(true); break;
    case Qt::Key_Down: OnKeyUpOrDownPressed(false); break;
    case Qt::Key_Left: OnKeyLeftOrRightPressed(false); break;
    case Qt::Key_Right: OnKeyLeftOrRightPressed(true); break;
    case Qt::Key_PageUp: OnPageKeyPressed(true); break;
    case Qt::Key_PageDown: OnPageKeyPressed(false); break;
    // Leaves the event unaccepted, which eventFilter() reads to decide whether the key was used.
    default: event->ignore(); return;
    }
    event->accept();
}

void CMemoryUsageWindow::OnHomeEndKeyPressed(bool home)
{
    // Stays in the column of the selection, or takes the first one if nothing is selected.
    int type = m_SelType >= 0 ? m_SelType : (m_NumCols ? m_ColTypes[0] : -1);
    const U32 count = type >= 0 ? MEMMAP_GetRegionCount(type) : 0;
    if (!count)
        return;
    // Home goes to the highest region and End to the lowest, as the list ascends while the canvas
    // shows high addresses at the top. A nested region at the end of the list is replaced by one
    // on row 0.
    U32 idx = home ? count - 1 : 0;
    MEMMAP_FindRegionsOnRow(type, idx, 0, 1, &idx);
    const MEMMAP_REGION* r = _Region(type, idx);
    const QRectF w = _RegionWorldRect(r, _ColumnOfType(type));
    _Geometry();
    // Puts the outer edge of the region in the middle of the view. Selecting comes afterwards,
    // when the groups for the new view exist.
    ScrollTo(horizontalScrollBar->value(), (home ? w.top() + w.height() : w.top()) - m_View.height() / 2);
    _Select(type, idx, idx);
}

void CMemoryUsageWindow::OnKeyUpOrDownPressed(bool up)
{
    int type = 0;
    U32 first = 0, last = 0;
    if (!GetSelection(&type, &first, &last)) {
        // Without a selection Up starts from the lowest region and Down from the highest.
        OnHomeEndKeyPressed(!up);
        return;
    }
    const U32 count = MEMMAP_GetRegionCount(type);
    const int col = _ColumnOfType(type);
    if (up) {
        // Starting after the last selected index steps over a merged box as a whole; nested
        // regions are skipped.
        for (U32 i = last + 1; i < count; ++i)
            if (const MEMMAP_REGION* r = _Region(type, i); r && r->Row == 0) {
                const QRectF w = _RegionWorldRect(r, col);
                // Scrolling first makes Update() build the groups around the target, which
                // _Select() needs to recognize a merged box.
                _ScrollIntoView(QPointF(w.left(), w.top() + w.height()));
                _Select(type, i, i);
                return;
            }
    } else {
        // Compares before it decrements, so the unsigned index reaches 0 and stops there without
        // wrapping.
        for (U32 i = first; i-- > 0;)
            if (const MEMMAP_REGION* r = _Region(type, i); r && r->Row == 0) {
                _ScrollIntoView(QPointF(m_ColX[col], _Axis(r->DisplayStart)));
                _Select(type, i, i);
                return;
            }
    }
}

void CMemoryUsageWindow::OnKeyLeftOrRightPressed(bool right)
{
    const QRectF sel = _SelectionCanvasRect();
    const int col = _ColumnOfType(m_SelType);
    if (sel.isEmpty() || col < 0)
        return;
    const int other = col + (right ? 1 : -1);
    if (other < 0 || other >= m_NumCols)
        return;
    // Moves to the neighbouring column at the height of the selection's centre. If no region lies
    // there, the selection stays.
    const QPointF world(m_ColX[other] + 1, m_C2W.map(sel.center()).y());
    int type = 0;
    U32 index = 0;
    if (HitTest(world, &type, &index)) {
        // Tests with an x inside the view, so that only the vertical position decides whether to
        // scroll.
        if (!m_View.contains(QPointF(m_View.x() + 1, world.y())))
            _ScrollIntoView(world);
        _Select(type, index, index);
    }
}

void CMemoryUsageWindow::OnPageKeyPressed(bool up)
{
    const int v = verticalScrollBar->value();
    // At the end of the range there is no page left, so the outermost region is selected instead.
    if ((up && v >= verticalScrollBar->maximum()) || (!up && v <= verticalScrollBar->minimum())) {
        OnHomeEndKeyPressed(up);
        return;
    }
    ScrollTo(horizontalScrollBar->value(), v + (up ? 1 : -1) * verticalScrollBar->pageStep());
    const QRectF sel = _SelectionCanvasRect();
    const int col = m_SelType >= 0 ? _ColumnOfType(m_SelType) : 0;
    if (col < 0 || !m_NumCols)
        return;
    // Without a selection the centre of the view chooses the region, in the first column.
    const double y = sel.isEmpty() ? m_View.center().y() : m_C2W.map(sel.center()).y();
    const int type = m_ColTypes[col];
    int idx = MEMMAP_FindRegion(type, 2, _Display(y));
    U32 row0 = 0;
    // A nested region is replaced by one on row 0, so paging selects the same kind of region as
    // the arrow keys.
    if (idx >= 0 && MEMMAP_FindRegionsOnRow(type, U32(idx), 0, 1, &row0))
        _Select(type, row0, row0);
}

// ---------------------------------------------------------------- tips, go-to, menus

bool CMemoryUsageWindow::GetTipAt(QPoint canvasPoint, QString* title, QStringList* labels, QStringList* values) const
{
    // Uses the transform of the last _Geometry() call, so the answer matches what is painted.
    const QPointF world = m_C2W.map(QPointF(canvasPoint));
    const int col = _ColumnAt(world.x());
    if (col < 0)
        return false;
    const int type = m_ColTypes[col];
    labels->clear();
    values->clear();
    GROUP g{};
    const U64 d = _Display(world.y());
    if (_FindGroup(col, d, d, &g) && g.Kind == 2 && g.First != g.Last) {
        const MEMMAP_REGION* a = _Region(type, g.First);
        const MEMMAP_REGION* b = _Region(type, g.Last);
        *title = QString::number(g.Last - g.First + 1) + QStringLiteral(" Regions: ") + _Hex8(a->Start) +
                 QStringLiteral(", ") + _Bytes(b->DisplayStart + b->Size - a->DisplayStart);
        // Lists the highest region first, in the order in which the canvas shows them; the loop
        // includes both ends of the group.
        for (U32 i = g.Last + 1; i-- > g.First;)
            if (const MEMMAP_REGION* r = _Region(type, i)) {
                labels->append(_LabelText(r).trimmed());
                values->append(_Hex8(r->Start) + QStringLiteral(", ") + _Bytes(r->Size));
            }
        return true;
    }
    int t = 0;
    U32 i = 0;
    if (!HitTest(world, &t, &i))
        return false;
    const MEMMAP_REGION* r = _Region(t, i);
    *title = _LabelText(r) + QStringLiteral(": ") + _Hex8(r->Start) + QStringLiteral(", ") + _Bytes(r->Size);
    return true;
}

void CMemoryUsageWindow::OnTooltipDelayTimeout()
{
    CToolTip* tip = CToolTip::Instance();
    // Read afresh, since the pointer may have left the canvas while the timer was running.
    const QPoint pos = canvasWidget->mapFromGlobal(QCursor::pos());
    const bool may = canvasWidget->rect().contains(pos) && !m_MenuOpen && m_Focus &&
                     SysVars::GetValueByIndex(PREF_SHOW_TOOLTIPS) != 0;
    if (!may || QApplication::mouseButtons() || !QApplication::activeWindow()) {
        tip->Hide();
        return;
    }
    QString title;
    QStringList labels, values;
    if (!GetTipAt(pos, &title, &labels, &values)) {
        tip->Hide();
        return;
    }
    tip->Clear();
    tip->Text = title;
    tip->SetItems(labels, values);
    tip->ShowAt(QCursor::pos(), 0);
}

void CMemoryUsageWindow::OnActionGotoDialogTriggered()
{
    CInputDialog dlg(this);
    dlg.SetTitle(actionMemUsageGotoDialog->text().remove(QLatin1Char('&')));
    dlg.setWindowIcon(actionMemUsageGotoDialog->icon());
    dlg.SetLabel(QStringLiteral("Memory Map Location") + QLatin1Char(':'));
    dlg.SetValue(m_LastInput);
    dlg.SetHelpText(
        QStringLiteral("Address:        \t\t e.g.  0x20000000\nAddress Range:  \t e.g.  0x20000000,1024\n"
                       "Symbol:         \t\t e.g.  main\nExpression:     \t\t e.g.  (MyStruct*)0x20000000"));
    const QString text = dlg.GetText();
    // An empty answer is remembered too, but triggers nothing. The destructor stores the text for
    // the next session.
    m_LastInput = text;
    // The input is passed on as typed; telling addresses, ranges, symbols and expressions apart is
    // left to the action.
    if (!text.isEmpty())
        ACTION_TriggerWithArgs(ID_SHOW_MEMORY_MAP, {text});
}

void CMemoryUsageWindow::OnActionEditSegmentsTriggered()
{
    auto* dlg = new CMemMapConfigDialog(this);
    GUI_ExecDialog(dlg);
    delete dlg;
    // Init() returns early for a closed window, so the bounds are emptied here too and the next
    // Update() notices the edited segments.
    m_Bounds = {};
    Init();
}

QPoint CMemoryUsageWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    // A menu opened from the keyboard has no useful pointer position, so it appears at the centre
    // of the selection's visible part, if there is one.
    if (event->reason() != QContextMenuEvent::Mouse) {
        const QRectF vis = _SelectionCanvasRect().intersected(QRectF(canvasWidget->rect()));
        if (!vis.isEmpty())
            return canvasWidget->mapTo(this, vis.center().toPoint());
    }
    return event->pos();
}

void CMemoryUsageWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty())
        return;
    CPopupMenu menu(this);
    // Ids for which no action is found are left out of the menu.
    for (int id : {ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY, ID_SHOW_DATA})
        if (QAction* a = ACTION_GetQAction(id))
            menu.addAction(a);
    menu.addSeparator();
    menu.addActions({actionMemUsageZoomIn, actionMemUsageZoomOut, actionMemUsageShowAll});
    menu.addSeparator();
    menu.addActions({actionMemUsageGotoDialog, actionMemUsageEditSegments});
    CPopupMenu::PrepareMenu();
    // Set while the menu runs, so that neither a tip nor the zoom anchor line appears behind it.
    // Exec() returns only when the menu has closed, so the flag can be reset right after it.
    m_MenuOpen = true;
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
    m_MenuOpen = false;
}

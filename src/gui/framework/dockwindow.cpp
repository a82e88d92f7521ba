/*
 * Frames the content windows docked in the main window: it draws their title bars, passes
 * shortcuts and close requests on, and answers where a frame lies. The position queries build on
 * each other: GetAreaDocks() collects the frames of an area, their outer positions are reduced to
 * a sorted list, and a column or row number is an index into that list. SetActive() and
 * showEvent() share the active flag and the style sheet, and each show starts inactive. Size hints
 * and stored values come from the content, which must be a CWindow to supply them.
 */
#include "gui/framework/dockwindow.h"

#include "gui/framework/widgetutil.h"
#include "gui/framework/window.h"

#include "script/actionregistry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionDockWidget>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

constexpr int ID_WINDOW_CLOSE = 88;

QMainWindow* _MainWindow() { return qobject_cast<QMainWindow*>(GUI_GetMainWindow()); }

// The main window that holds the frame: its parent when that is a main window, else the application's.
QMainWindow* _MainWindowOf(QWidget* frame)
{
    if (frame)
        if (auto* main = qobject_cast<QMainWindow*>(frame->parentWidget()))
            return main;
    return _MainWindow();
}

// The outer position of a frame on one axis; a hidden tab counts with its shown sibling's, or 0.
int _OuterPosition(QWidget* frame, bool horizontal)
{
    const QRect g = frame->frameGeometry();
    const int own = horizontal ? g.x() : g.y();
    // A negative coordinate is taken as the sign of a tab lying behind another, whose own position
    // says nothing about the column or row.
    if (own >= 0)
        return own;
    QWidget* sibling = CDockWindow::GetVisibleTabSibling(frame);
    if (!sibling)
        return 0;
    return horizontal ? sibling->frameGeometry().x() : sibling->frameGeometry().y();
}

QList<int> _Positions(int area, bool horizontal)
{
    QList<int> positions;
    const QList<QDockWidget*> docks = CDockWindow::GetAreaDocks(area);
    for (QDockWidget* dock : docks)
        positions.append(_OuterPosition(dock, horizontal));
    // std::unique() drops only neighbouring duplicates, so the sort must come first. Docks at 600,
    // 0 and 600 give the list 0, 600, and position 600 then has index 1.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

} // namespace

// The float button is given an icon size of 0, which leaves no icon to see.
const char* const CDockWindow::StyleSheetNormal =
    "QDockWidget {titlebar-close-icon: url(:/Resources/Icons/titlebar-close-icon.png)}QDockWidget::close-button "
    "{background: transparent}QDockWidget::close-button {icon-size:10px; padding:0px; "
    "min-height:16px}QDockWidget::close-button {subcontrol-position:right}QDockWidget::float-button {padding: 0px; "
    "icon-size:0px}QDockWidget::float-button {subcontrol-position:right}QDockWidget::title {text-align: "
    "left}QDockWidget::title {padding-left: 3px}QDockWidget::title {padding-bottom: 1px}QDockWidget::title "
    "{padding-top: 1px}QDockWidget::title {border-top: 1px solid palette(midlight)}QDockWidget::title "
    "{border-bottom: 1px solid palette(dark)}";

// The borders are transparent rather than absent, so the title keeps its height when a frame turns
// active.
const char* const CDockWindow::StyleSheetActive =
    "QDockWidget {titlebar-close-icon: url(:/Resources/Icons/titlebar-close-icon-white.png)}QDockWidget::close-button "
    "{background: transparent}QDockWidget::close-button {icon-size:10px; padding:0px; "
    "min-height:16px}QDockWidget::close-button {subcontrol-position:right}QDockWidget::float-button {padding:0px; "
    "icon-size:0px}QDockWidget::float-button {subcontrol-position:right}QDockWidget::title {text-align: "
    "left}QDockWidget::title {padding-left: 3px}QDockWidget::title {padding-bottom: 1px}QDockWidget::title "
    "{padding-top: 1px}QDockWidget::title {border-top: 1px solid transparent}QDockWidget::title {border-bottom: 1px "
    "solid transparent}QDockWidget::title {background: palette(highlight)}QDockWidget {font-weight:bold; color: "
    "palette(highlighted-text)}";

CDockWindow::CDockWindow(QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(parent, flags)
{
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    // The frame must be able to take the focus itself, or keyPressEvent() would not get keys typed
    // after a click on it.
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QLatin1String(StyleSheetNormal));
    connect(qApp, &QGuiApplication::screenAdded, this, &CDockWindow::OnScreenCountChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, &CDockWindow::OnScreenCountChanged);
}

QSize CDockWindow::sizeHint() const
{
    auto* content = qobject_cast<CWindow*>(widget());
    if (!content)
        return QSize(300, 300);
    const int w = content->GetStateValue(STATE_KEY_W, true);
    const int h = content->GetStateValue(STATE_KEY_H, true);
    // Width and height count only as a pair: if either is below 1, the other is dropped as well.
    if (w < 1 || h < 1)
        return QSize(300, 300);
    return QSize(w, h);
}

void CDockWindow::SetActive(QWidget* frame, bool active)
{
    if (!frame)
        return;
    // A frame of another class has no flag to set but still gets the style sheet.
    if (auto* dock = qobject_cast<CDockWindow*>(frame))
        dock->m_Active = active;
    frame->setStyleSheet(QLatin1String(active ? StyleSheetActive : StyleSheetNormal));
}

int CDockWindow::GetDockArea(QDockWidget* frame)
{
    if (!frame)
        return DOCK_AREA_NONE;
    // Tested before the main window is asked, so a floating frame never reports one of its dock
    // areas.
    if (frame->isFloating())
        return DOCK_AREA_FLOATING;
    QMainWindow* main = _MainWindowOf(frame);
    return main ? int(main->dockWidgetArea(frame)) : DOCK_AREA_NONE;
}

int CDockWindow::GetFloatingX(QWidget* frame) { return frame ? _OuterPosition(frame, true) : 0; }

int CDockWindow::GetFloatingY(QWidget* frame) { return frame ? _OuterPosition(frame, false) : 0; }

int CDockWindow::GetStoredStateValue(QDockWidget* frame, int key)
{
    auto* content = frame ? qobject_cast<CWindow*>(frame->widget()) : nullptr;
    // 0 also stands for a missing frame or content, so callers can't tell that from a stored 0.
    return content ? content->GetStateValue(key, true) : 0;
}

QSize CDockWindow::GetMinimumTitleSize(QWidget* frame)
{
    if (!frame)
        return QSize(0, 38);
    QFont font = frame->font();
    // Measured in bold because the active style sheet sets the title bold; the dashes add spare
    // width beyond the text.
    font.setBold(true);
    return QSize(QFontMetrics(font).horizontalAdvance(frame->windowTitle() + QStringLiteral("----")), 38);
}

// Styles that draw no visible handle leave the 3 x 3 image one colour.
bool CDockWindow::HasVisibleResizeHandle(QWidget* widget)
{
    if (!widget)
        return false;
    QImage image(3, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        QStyleOption option;
        option.initFrom(widget);
        option.rect = QRect(0, 0, 3, 3);
        widget->style()->drawPrimitive(QStyle::PE_IndicatorDockWidgetResizeHandle, &option, &painter, widget);
    }
    const QRgb centre = image.pixel(1, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (image.pixel(x, y) != centre)
                return true;
    return false;
}

void CDockWindow::KeepOnScreen(QDockWidget* frame)
{
    if (!frame || !frame->isFloating())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect outer = frame->frameGeometry();
    // At least 30 pixels must show in both directions. On an area 1920 wide starting at 0, a frame
    // at x = 1900 shows 20 and is centred; one at 1880 shows 40 and stays if enough of its height
    // shows.
    const QRect seen = outer & available;
    if (seen.width() >= 30 && seen.height() >= 30)
        return;
    const QPoint centre = available.center();
    frame->move(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
}

QList<QDockWidget*> CDockWindow::GetTabifiedDocks(QDockWidget* frame)
{
    QMainWindow* main = _MainWindowOf(frame);
    // The list holds the other tabs of the group, not the frame itself.
    return main && frame ? main->tabifiedDockWidgets(frame) : QList<QDockWidget*>();
}

QWidget* CDockWindow::GetVisibleTabSibling(QWidget* frame)
{
    const QList<QDockWidget*> siblings = GetTabifiedDocks(qobject_cast<QDockWidget*>(frame));
    // The same sign test as in _OuterPosition(): the tab in front is the one with x not negative.
    for (QDockWidget* sibling : siblings)
        if (sibling->frameGeometry().x() >= 0)
            return sibling;
    return nullptr;
}

QList<QDockWidget*> CDockWindow::GetAreaDocks(int area)
{
    QList<QDockWidget*> docks;
    QMainWindow* main = _MainWindow();
    if (!main)
        return docks;
    const QList<CDockWindow*> frames = main->findChildren<CDockWindow*>(Qt::FindDirectChildrenOnly);
    // isHidden() reports an explicit hide, not whether anything can be seen, so a tab behind
    // another is still counted. Passing DOCK_AREA_FLOATING collects the floating frames.
    for (CDockWindow* frame : frames)
        if (!frame->isHidden() && GetDockArea(frame) == area)
            docks.append(frame);
    return docks;
}

QList<int> CDockWindow::GetColumnPositions(int area) { return _Positions(area, true); }

QList<int> CDockWindow::GetRowPositions(int area) { return _Positions(area, false); }

// The position must equal a listed one exactly; otherwise the index is -1. The same holds for
// rows.
int CDockWindow::GetColumnIndex(int area, int position) { return int(GetColumnPositions(area).indexOf(position)); }

int CDockWindow::GetRowIndex(int area, int position) { return int(GetRowPositions(area).indexOf(position)); }

void CDockWindow::OnScreenCountChanged() { KeepOnScreen(this); }

// The content window's shortcuts also work while the frame itself has the focus; every action with the
// pressed combination runs, not only the first. A key none of them takes goes on up to the main window, whose
// Escape and hot keys act on keys no widget used.
void CDockWindow::keyPressEvent(QKeyEvent* event)
{
    // Ignoring first covers each early return; a triggered action accepts the event again.
    event->ignore();
    auto* content = qobject_cast<CWindow*>(widget());
    if (!content)
        return;
    const QString text = GUI_GetShortcutText(event->key(), event->modifiers());
    if (text.isEmpty())
        return;
    const QKeySequence pressed(text);
    // The loop runs over its own copy of the list, so an action that adds or removes actions of
    // the content doesn't disturb it.
    const QList<QAction*> actions = content->actions();
    // Actions without a shortcut are skipped, as their empty sequence would equal an empty pressed
    // one.
    for (QAction* action : actions)
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
            action->trigger();
            event->accept();
        }
}

void CDockWindow::paintEvent(QPaintEvent* event)
{
    QStyleOptionDockWidget option;
    initStyleOption(&option);
    // A repaint of the content alone leaves the title as it is: the style would build its button icons and
    // elide the title for pixels that are clipped away.
    if (!isFloating() && !event->region().intersects(option.rect))
        return;
    QPainter painter(this);
    // A floating frame has a border of its own to draw, so it gets past the title test above
    // whatever region is repainted.
    if (isFloating()) {
        QStyleOptionFrame frameOption;
        frameOption.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameDockWidget, &frameOption, &painter, this);
    }
    // The content's title replaces the one initStyleOption() took from the frame. This and the
    // replacement below change only the option, not any window title.
    if (widget() && !widget()->windowTitle().isEmpty())
        option.title = widget()->windowTitle();
    // A title is written for the dock tabs, where "&&" stands for "&"; the title bar draws text as it is.
    option.title.replace(QLatin1String("&&"), QLatin1String("&"));
    style()->drawControl(QStyle::CE_DockWidgetTitle, &option, &painter, this);
}

// Closing is the command's business, so that the close button, the menu and a script take one road.
void CDockWindow::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the frame open, which leaves the decision to the action. The
    // action gets the content's name, or the frame's title when the content is no CWindow.
    event->ignore();
    auto* content = qobject_cast<CWindow*>(widget());
    ACTION_Perform(ID_WINDOW_CLOSE, content ? content->GetName() : windowTitle());
}

void CDockWindow::showEvent(QShowEvent* event)
{
    m_Active = false;
    setStyleSheet(QLatin1String(StyleSheetNormal));
    // Set before KeepOnScreen(), because a larger minimum can grow the frame and the centring uses
    // its outer size.
    setMinimumSize(GetMinimumTitleSize(this));
    KeepOnScreen(this);
    QDockWidget::showEvent(event);
}

// The main window's application settings, perspectives, dock and tool-bar layouts, the Ctrl+Tab cycle and
// the per-project user file.
#include "app/mainwindow.h"

#include "app/appenv.h"
#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/userfile.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tableheader.h"
#include "gui/framework/toolbar.h"
#include "gui/framework/widgetutil.h"
#include "script/project.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>

namespace {

const QStringList g_MainGroups{QStringLiteral("AppData"), QStringLiteral("MainWindow")};

enum
{
    MAX_NUMBERED_WINDOWS = 64,
    DISABLE_SAVE_WINDOW_LAYOUT = 1,
    DISABLE_SAVE_TABLE_LAYOUT = 2,
    DISABLE_SAVE_BREAKPOINTS = 8,
    DOCK_WIDTH_SLACK = 4, // pixels a widened dock may stay short of its columns
};

QStringList _PerspectiveGroups(int perspective)
{
    if (perspective == 0)
        return {QStringLiteral("AppData"), QStringLiteral("Perspectives/Edit")};
    if (perspective == 1)
        return {QStringLiteral("AppData"), QStringLiteral("Perspectives/Debug")};
    return {QStringLiteral("AppData"), QString()};
}

struct TOOLBAR_TOGGLE
{
    const char* sKey;
    CToolBar* MAINWINDOW_FORM::*Bar;
    const char* sAction;
    bool Default;
};
const TOOLBAR_TOGGLE g_ToolBarToggles[] = {
    {"ToolbarFileState", &MAINWINDOW_FORM::toolBarFile, "actionToolbarShowFile", false},
    {"ToolbarWindowState", &MAINWINDOW_FORM::toolBarView, "actionToolbarShowViews", false},
    {"ToolbarDebugState", &MAINWINDOW_FORM::toolBarDebug, "actionToolbarShowDebug", true},
    {"ToolbarBreakpointState", &MAINWINDOW_FORM::toolBarBreakpoints, "actionToolbarShowBreakpoints", false},
};

int _StoredArea(QWidget* dock)
{
    return CDockWindow::GetStoredStateValue(qobject_cast<QDockWidget*>(dock), STATE_KEY_DOCK_AREA);
}

int _Stored(QWidget* dock, int key) { return CDockWindow::GetStoredStateValue(qobject_cast<QDockWidget*>(dock), key); }

// The table window that contains the widget, or null.
CModelViewWindow* _TableWindowOf(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* t = qobject_cast<CModelViewWindow*>(w))
            return t;
    return nullptr;
}

// Widths given to docks side by side, laid out now rather than at the next event: a table fitted before then
// would read the row's old widths and ask them back, and a dock's next ask would look like one the layout had
// refused.
void _ResizeDocksNow(QMainWindow* window, const QList<QDockWidget*>& docks, const QList<int>& widths)
{
    window->resizeDocks(docks, widths, Qt::Horizontal);
    if (QLayout* l = window->layout())
        l->activate();
}

} // namespace

// ---------------------------------------------------------------- application settings

void CMainWindow::LoadAppSettings()
{
    m_DefaultDirOpen =
        AppSettings::GetValue(g_MainGroups, QStringLiteral("DefaultDirOpen"), QDir::homePath()).toString();
    m_DefaultDirSave =
        AppSettings::GetValue(g_MainGroups, QStringLiteral("DefaultDirSave"), QDir::homePath()).toString();
    const QVariant geometry = AppSettings::GetValue(g_MainGroups, QStringLiteral("Geometry"));
    // Only a byte array is a geometry; restoreGeometry itself refuses bytes that are no saved geometry.
    if (geometry.typeId() != QMetaType::QByteArray || geometry.toByteArray().isEmpty() ||
        !restoreGeometry(geometry.toByteArray()))
        _FitToScreen();
    SetRecentProjects(AppSettings::GetValue(g_MainGroups, QStringLiteral("RecentProjects")).toStringList());
    SetRecentPrograms(AppSettings::GetValue(g_MainGroups, QStringLiteral("RecentPrograms")).toStringList());
}

// A first start opens on most of the screen, whatever the form's own size: the windows of a debugging
// session need the room, and a window larger than the screen would hide its edges.
void CMainWindow::_FitToScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size(available.width() * 85 / 100, available.height() * 85 / 100);
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void CMainWindow::SaveAppSettings()
{
    AppSettings::SetValue(g_MainGroups, QStringLiteral("DefaultDirOpen"), m_DefaultDirOpen);
    AppSettings::SetValue(g_MainGroups, QStringLiteral("DefaultDirSave"), m_DefaultDirSave);
    AppSettings::SetValue(g_MainGroups, QStringLiteral("Geometry"), saveGeometry());
    AppSettings::SetValue(g_MainGroups, QStringLiteral("RecentProjects"), m_RecentProjects);
    AppSettings::SetValue(g_MainGroups, QStringLiteral("RecentPrograms"), m_RecentPrograms);
    AppSettings::SetValue(g_MainGroups, QStringLiteral("Version"), APP_GetVersion());
}

// ---------------------------------------------------------------- perspectives

void CMainWindow::ShowDefaultLayout()
{
    for (CToolBar* bar : std::as_const(Form.ToolBars))
        bar->hide();
    for (QWidget* dock : std::as_const(m_DockWindows))
        dock->hide();
    Form.toolBarDebug->show();
    auto dockOf = [](CWindow* w) -> QDockWidget* { return w ? w->GetDock() : nullptr; };
    QDockWidget* memory = dockOf(m_MemoryWindows.value(0));
    QDockWidget* registers = dockOf(m_RegisterWindows.value(0));
    QDockWidget* functions = dockOf(m_Fixed[WIN_FUNCTIONS]);
    QDockWidget* console = dockOf(m_Fixed[WIN_CONSOLE]);
    // The windows of every debugging minute: the functions on the left, the registers on the right, along
    // the bottom the console (the memory behind it), the call stack, the local and the watched data.
    QList<QDockWidget*> bottom;
    for (QDockWidget* d :
         {console, dockOf(m_Fixed[WIN_CALL_STACK]), dockOf(m_Fixed[WIN_LOCALS]), dockOf(m_Fixed[WIN_WATCHES])})
        if (d)
            bottom.append(d);
    for (QDockWidget* d : {functions, registers})
        if (d) {
            d->setFloating(false);
            addDockWidget(d == functions ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, d);
            d->show();
        }
    for (int i = 0; i < bottom.size(); ++i) {
        bottom[i]->setFloating(false);
        if (i == 0)
            addDockWidget(Qt::BottomDockWidgetArea, bottom[i]);
        else
            splitDockWidget(bottom[i - 1], bottom[i], Qt::Horizontal);
        bottom[i]->show();
    }
    // Taken again while shown (a project without a user file after another): the bottom row's widths of
    // the earlier layout would stay, so it gets the even shares of a first start.
    if (isVisible() && bottom.size() > 1)
        _ResizeDocksNow(this, bottom, QList<int>(bottom.size(), width() / int(bottom.size())));
    if (memory) {
        memory->setFloating(false);
        if (console)
            tabifyDockWidget(console, memory);
        else
            addDockWidget(Qt::BottomDockWidgetArea, memory);
        memory->show();
        if (console)
            console->raise();
    }
    Form.toolBarDebug->show();
    m_DefaultDockSizes = true;
    m_DockWidenings.clear();
}

// The width a dock's columns ask for, at most the cap; a dock without columns asks for its minimum.
int CMainWindow::_DockWant(QDockWidget* dock, int cap) const
{
    auto* table = qobject_cast<CModelViewWindow*>(dock->widget());
    const int need = table ? table->GetColumnsWidth() + (dock->width() - table->width())
                           : qMax(dock->minimumWidth(), dock->minimumSizeHint().width());
    return qMin(need, cap);
}

void CMainWindow::OnWindowColumnsFitted()
{
    auto* table = qobject_cast<CModelViewWindow*>(sender());
    QDockWidget* dock = table ? table->GetDock() : nullptr;
    if (!m_DefaultDockSizes || !dock || dock->isFloating() || !dock->isVisible() ||
        dockWidgetArea(dock) == Qt::NoDockWidgetArea)
        return;
    // The source window keeps most of the width: a side dock takes at most 30 %, a bottom one a third (the
    // functions' source locations need a little more than a quarter).
    const Qt::DockWidgetArea area = dockWidgetArea(dock);
    const bool side = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
    const int cap = side ? width() * 3 / 10 : width() / 3;
    const int target = _DockWant(dock, cap);
    // A few pixels short is left alone: each widening lays the whole window out and repaints it.
    if (dock->width() >= target - DOCK_WIDTH_SLACK)
        return;
    QList<QDockWidget*> docks{dock};
    QList<int> sizes{target};
    if (!side) {
        // A dock asked alone in a row gets only part of it (the row's excess is taken from every dock, this one
        // too), and widening the others then takes from it again, a few pixels at each step. The whole row is
        // asked at once instead, the width taken from what the other docks have beyond their own columns.
        QList<int> spares;
        int spare = 0;
        const QRect rect = dock->geometry();
        for (QDockWidget* other : findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect r = other->geometry();
            if (other == dock || !other->isVisible() || other->isFloating() || dockWidgetArea(other) != area ||
                qMax(r.top(), rect.top()) >= qMin(r.bottom(), rect.bottom()))
                continue;
            docks.append(other);
            sizes.append(other->width());
            spares.append(qMax(0, other->width() - _DockWant(other, cap)));
            spare += spares.last();
        }
        // Beyond the others' spare, the row's excess is shared as before (a row too narrow for every dock).
        const int gain = qMin(target - dock->width(), spare);
        int given = 0;
        for (int i = 1; i < docks.size() && gain > 0; ++i) {
            // The last one takes the rounding.
            const int part = i == docks.size() - 1 ? gain - given : int(qint64(gain) * spares[i - 1] / spare);
            sizes[i] -= qMin(part, spares[i - 1]);
            given += qMin(part, spares[i - 1]);
        }
    }
    const DOCK_WIDENING widening{sizes[0], dock->width(), width()};
    DOCK_WIDENING& last = m_DockWidenings[dock];
    // The same ask from the same widths: the layout could not give more the last time.
    if (widening == last)
        return;
    last = widening;
    _ResizeDocksNow(this, docks, sizes);
}

void CMainWindow::LoadPerspective()
{
    QPointer<QWidget> focus = QApplication::focusWidget();
    ShowDefaultLayout();
    const QStringList groups = _PerspectiveGroups(1);
    if (AppSettings::Contains(groups, QStringLiteral("WindowState"))) {
        const QVariant state = AppSettings::GetValue(groups, QStringLiteral("WindowState"));
        if (state.typeId() == QMetaType::QByteArray && restoreState(state.toByteArray(), 0))
            m_DefaultDockSizes = false;
    }
    for (const TOOLBAR_TOGGLE& t : g_ToolBarToggles) {
        const QVariant v = AppSettings::GetValue(groups, QString::fromLatin1(t.sKey), t.Default);
        const bool visible = v.canConvert<bool>() ? v.toBool() : t.Default;
        CToolBar* bar = Form.*(t.Bar);
        bar->setVisible(visible);
        Form.A(QString::fromLatin1(t.sAction))->setChecked(!bar->isHidden());
    }
    for (CWindow* w : std::as_const(m_Windows))
        if (auto* table = qobject_cast<CModelViewWindow*>(w)) {
            const QVariant state = AppSettings::GetValue(groups, QStringLiteral("TableHeaderState/") + w->GetName());
            table->RestoreHeaderState(state.toByteArray());
        }
    if (focus && focus->isVisible())
        focus->setFocus();
    m_Perspective = 1;
}

void CMainWindow::SavePerspective()
{
    const QStringList groups = _PerspectiveGroups(m_Perspective);
    AppSettings::SetValue(groups, QStringLiteral("WindowState"), saveState(0));
    for (const TOOLBAR_TOGGLE& t : g_ToolBarToggles)
        AppSettings::SetValue(groups, QString::fromLatin1(t.sKey), !(Form.*(t.Bar))->isHidden());
    for (CWindow* w : std::as_const(m_Windows))
        if (auto* table = qobject_cast<CModelViewWindow*>(w))
            AppSettings::SetValue(groups, QStringLiteral("TableHeaderState/") + w->GetName(), table->SaveHeaderState());
}

// ---------------------------------------------------------------- dock and tool-bar layouts

void CMainWindow::ApplyDockLayout()
{
    // The window keeps its size while the docks take theirs. A maximized or full-screen window is held by the
    // window system already, and one made fixed in size is no longer maximized: it would keep the maximized
    // size at its normal place, partly off the screen.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        setFixedSize(size());
    for (QWidget* w : std::as_const(m_DockWindows)) {
        auto* dock = qobject_cast<QDockWidget*>(w);
        if (!dock)
            continue;
        dock->setFloating(false);
        const int area = _StoredArea(dock);
        if (area == DOCK_AREA_LEFT || area == DOCK_AREA_RIGHT || area == DOCK_AREA_BOTTOM) {
            removeDockWidget(dock);
            addDockWidget(Qt::DockWidgetArea(area), dock);
        } else if (area == DOCK_AREA_FLOATING)
            removeDockWidget(dock);
        else
            dock->hide();
    }
    for (int area = 1; area <= 14; ++area) {
        // The area's docks by stored (x, y); equal places in the reverse of the dock list order.
        QList<QDockWidget*> docks;
        for (int i = int(m_DockWindows.size()) - 1; i >= 0; --i)
            if (auto* d = qobject_cast<QDockWidget*>(m_DockWindows[i]); d && _StoredArea(d) == area)
                docks.append(d);
        if (docks.isEmpty())
            continue;
        std::stable_sort(docks.begin(), docks.end(), [](QDockWidget* a, QDockWidget* b) {
            const int ax = _Stored(a, STATE_KEY_X), bx = _Stored(b, STATE_KEY_X);
            return ax != bx ? ax < bx : _Stored(a, STATE_KEY_Y) < _Stored(b, STATE_KEY_Y);
        });
        for (QDockWidget* d : docks)
            d->show();
        QList<QDockWidget*> column0;
        for (QDockWidget* d : docks)
            if (_Stored(d, STATE_KEY_X) == 0)
                column0.append(d);
        std::stable_sort(column0.begin(), column0.end(), [](QDockWidget* a, QDockWidget* b) {
            return _Stored(a, STATE_KEY_Y) < _Stored(b, STATE_KEY_Y);
        });
        // One representative per row of column 0, split below each other.
        QList<QDockWidget*> rows;
        for (QDockWidget* d : column0)
            if (rows.isEmpty() || _Stored(rows.last(), STATE_KEY_Y) != _Stored(d, STATE_KEY_Y))
                rows.append(d);
        for (int r = 0; r < rows.size(); ++r) {
            if (r == 0)
                addDockWidget(Qt::DockWidgetArea(area), rows[r]);
            else
                splitDockWidget(rows[r - 1], rows[r], Qt::Vertical);
        }
        // Each row: its places left to right, split first; then the docks of one place become tabs (a split
        // next to a tabbed dock would only add a tab).
        QList<std::pair<QDockWidget*, QDockWidget*>> tabs;
        for (QDockWidget* rowHead : std::as_const(rows)) {
            const int y = _Stored(rowHead, STATE_KEY_Y);
            QDockWidget* placeHead = nullptr;
            int placeX = -1;
            for (QDockWidget* d : docks) {
                if (_Stored(d, STATE_KEY_Y) != y)
                    continue;
                const int x = _Stored(d, STATE_KEY_X);
                if (x != placeX) {
                    if (placeHead)
                        splitDockWidget(placeHead, d, Qt::Horizontal);
                    placeHead = d;
                    placeX = x;
                } else if (d != placeHead)
                    tabs.append(std::make_pair(placeHead, d));
            }
        }
        for (const auto& [head, d] : tabs)
            tabifyDockWidget(head, d);
    }
    for (QWidget* w : std::as_const(m_DockWindows)) {
        const int area = _StoredArea(w);
        if (area == DOCK_AREA_LEFT || area == DOCK_AREA_RIGHT)
            w->setFixedWidth(_Stored(w, STATE_KEY_W));
        else if (area == DOCK_AREA_BOTTOM)
            w->setFixedHeight(_Stored(w, STATE_KEY_H));
    }
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    for (QWidget* w : std::as_const(m_DockWindows)) {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void CMainWindow::RestoreFloatingWindows()
{
    for (QWidget* w : std::as_const(m_DockWindows)) {
        auto* dock = qobject_cast<QDockWidget*>(w);
        if (!dock || _StoredArea(dock) != DOCK_AREA_FLOATING)
            continue;
        if (dockWidgetArea(dock) == Qt::NoDockWidgetArea)
            addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->setFloating(true);
        dock->move(_Stored(dock, STATE_KEY_X), _Stored(dock, STATE_KEY_Y));
        dock->resize(_Stored(dock, STATE_KEY_W), _Stored(dock, STATE_KEY_H));
        dock->show();
    }
}

void CMainWindow::ApplyToolbarLayout()
{
    for (CToolBar* bar : std::as_const(m_ToolBars)) {
        bar->hide();
        removeToolBar(bar);
    }
    auto stored = [this](CToolBar* bar, int key) {
        return m_ToolBarsWithoutState.contains(bar) ? 0 : bar->GetStateValue(key);
    };
    for (int row = 0; row <= 9; ++row) {
        QList<CToolBar*> bars;
        for (int i = int(m_ToolBars.size()) - 1; i >= 0; --i)
            if (stored(m_ToolBars[i], CToolBar::KEY_FLOATING) == CToolBar::DOCKED &&
                stored(m_ToolBars[i], CToolBar::KEY_Y) == row)
                bars.append(m_ToolBars[i]);
        std::stable_sort(bars.begin(), bars.end(), [&](CToolBar* a, CToolBar* b) {
            return stored(a, CToolBar::KEY_X) < stored(b, CToolBar::KEY_X);
        });
        if (row > 0 && !bars.isEmpty())
            addToolBarBreak(Qt::TopToolBarArea);
        for (CToolBar* bar : bars) {
            addToolBar(Qt::TopToolBarArea, bar);
            bar->setVisible(true);
        }
        if (row == 0)
            for (CToolBar* bar : std::as_const(m_ToolBars))
                if (stored(bar, CToolBar::KEY_FLOATING) == 0)
                    addToolBar(Qt::TopToolBarArea, bar);
    }
    for (CToolBar* bar : std::as_const(m_ToolBars)) {
        if (stored(bar, CToolBar::KEY_FLOATING) != CToolBar::FLOATING)
            continue;
        addToolBar(Qt::TopToolBarArea, bar);
        bar->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        bar->move(stored(bar, CToolBar::KEY_X), stored(bar, CToolBar::KEY_Y));
        bar->show();
    }
    for (const TOOLBAR_TOGGLE& t : g_ToolBarToggles)
        Form.A(QString::fromLatin1(t.sAction))->setChecked(!(Form.*(t.Bar))->isHidden());
}

void CMainWindow::FocusNextWindow()
{
    struct ENTRY
    {
        CWindow* Window;
        int Key;
    };
    QList<ENTRY> left, right, bottom, other;
    for (int i = int(m_Windows.size()) - 1; i >= 0; --i) {
        CWindow* w = m_Windows[i];
        if (!w || w == this || w == m_Fixed[WIN_SOURCE] || !w->IsOpen())
            continue;
        QDockWidget* dock = w->GetDock();
        QWidget* frame = dock ? CDockWindow::GetVisibleTabSibling(dock) : w;
        if (!frame)
            frame = dock ? static_cast<QWidget*>(dock) : w;
        const int area = dock ? (dock->isFloating() ? DOCK_AREA_FLOATING : int(dockWidgetArea(dock))) : 0;
        const QPoint pos = frame->mapTo(this, QPoint(0, 0));
        if (area == DOCK_AREA_LEFT)
            left.append({w, pos.y()});
        else if (area == DOCK_AREA_RIGHT)
            right.append({w, -pos.y()});
        else if (area == DOCK_AREA_BOTTOM)
            bottom.append({w, pos.x()});
        else
            other.append({w, pos.x()});
    }
    QList<CWindow*> cycle;
    for (QList<ENTRY>* group : {&left, &bottom, &right, &other}) {
        std::stable_sort(group->begin(), group->end(), [](const ENTRY& a, const ENTRY& b) { return a.Key < b.Key; });
        for (const ENTRY& e : *group)
            cycle.append(e.Window);
    }
    if (cycle.isEmpty())
        return;
    int next = 0;
    for (int i = 0; i < cycle.size(); ++i)
        if (cycle[i]->HasFocus()) {
            next = (i + 1) % int(cycle.size());
            break;
        }
    ShowWindow(cycle[next], true);
}

// ---------------------------------------------------------------- the user file

QStringList MAINWIN_BuildUserFileLines(const QStringList& oldLines, const QStringList& windowLines,
                                       const QStringList& toolBarLines, const QStringList& headerLines)
{
    auto oldOf = [&oldLines](const char* prefix) {
        QStringList r;
        for (const QString& l : oldLines)
            if (l.startsWith(QLatin1String(prefix)))
                r.append(l);
        return r;
    };
    QStringList lines = windowLines;
    lines += GUI_IsSessionInfoExcluded(DISABLE_SAVE_WINDOW_LAYOUT) ? oldOf("OpenToolbar") : toolBarLines;
    lines += GUI_IsSessionInfoExcluded(DISABLE_SAVE_TABLE_LAYOUT) ? oldOf("TableHeader") : headerLines;
    SortLinesByKey(lines);
    return lines;
}

namespace {

// What a user file that could not be written takes with it, said where the user is told.
QString _UserFileNotWrittenText(const QString& path, const QString& reason)
{
    return QStringLiteral("The user file ") + path + QStringLiteral(" could not be written (") + reason +
           QStringLiteral("): the window layout, the open documents, the breakpoints and the watched and graphed "
                          "expressions of the project are not saved.");
}

} // namespace

void CMainWindow::SaveUserFile(const QString& path)
{
    QString reason;
    if (_WriteUserFile(path, &reason))
        return;
    const QString text = _UserFileNotWrittenText(path, reason);
    LOG_ErrorMsg(text);
    MSGBOX_ShowFileNotWritten(text);
}

int CMainWindow::_SaveUserFileBeforeClose()
{
    const QString project = CProject::Instance()->GetFilePath();
    const QString path = project.isEmpty() ? QString() : CProject::GetUserFilePath(project);
    QString reason;
    while (!_WriteUserFile(path, &reason)) {
        const QString text = _UserFileNotWrittenText(path, reason);
        LOG_ErrorMsg(text);
        switch (MSGBOX_AskCloseWithoutUserFile(text)) {
        case 1: break; // retried: room may have been made meanwhile
        case 0: return 0;
        default: return 2;
        }
    }
    return 1;
}

bool CMainWindow::_WriteUserFile(const QString& path, QString* reason)
{
    if (path.isEmpty())
        return true;
    CUserFile old(path);
    QStringList windowLines;
    for (CWindow* w : std::as_const(m_Windows)) {
        if (!w || w == this)
            continue;
        const QString text = w->GetStateText(&old);
        if (!text.isEmpty())
            windowLines += text.split(QLatin1Char('\n'));
    }
    QStringList toolBarLines;
    for (CToolBar* bar : std::as_const(m_ToolBars)) {
        if (bar->isHidden())
            continue;
        QString line;
        CToolBar::GetStateText(bar, line);
        if (!line.isEmpty())
            toolBarLines.append(line);
    }
    QStringList headerLines;
    for (CTableHeader* header : findChildren<CTableHeader*>()) {
        CModelViewWindow* table = _TableWindowOf(header);
        if (table && !table->IsOpen())
            continue;
        const QString line = header->GetStateText();
        if (!line.isEmpty())
            headerLines.append(line);
    }
    const QStringList onDisk = old.GetLines(QString());
    QStringList lines = MAINWIN_BuildUserFileLines(onDisk, windowLines, toolBarLines, headerLines);
    if (path == m_UserFileBasePath && onDisk != m_UserFileBase) {
        lines = MergeUserFileLines(m_UserFileBase, onDisk, lines);
        LOG_InfoMsg(QStringLiteral("The user file ") + path +
                    QStringLiteral(" was changed by another instance since this one read it: its breakpoints, "
                                   "expressions and documents are merged with this session's"));
    }
    if (!FileUtil::WriteTextFile(path, lines.join(QLatin1Char('\n')), true, reason))
        return false;
    m_UserFileBase = lines;
    m_UserFileBasePath = path;
    return true;
}

void CMainWindow::LoadUserFile(const QString& path)
{
    if (path.isEmpty())
        return;
    CUserFile file(path);
    const QStringList lines = file.GetLines(QString());
    m_UserFileBase = lines;
    m_UserFileBasePath = path;
    const bool after = m_UserFileSeen;
    m_UserFileSeen = true;
    if (lines.isEmpty()) {
        // A project without a user file of its own starts from the first-start layout, not with the windows of
        // the project opened before it (the session's first project keeps the layout the session began with).
        if (after) {
            CloseAllWindows();
            ShowDefaultLayout();
            // The widths an earlier project's user file pinned would keep the default docks narrow.
            for (CWindow* w : std::as_const(m_Windows))
                if (auto* table = qobject_cast<CModelViewWindow*>(w))
                    table->FitColumnsAgain();
            UpdateWindowMenu();
        }
        return;
    }
    m_DefaultDockSizes = false;
    CloseAllWindows();
    // Every stored numbered window needs a window to restore into. Lines are counted once per window name,
    // and a file cannot ask for more than MAX_NUMBERED_WINDOWS of a kind.
    auto count = [&file](const QString& base) {
        QSet<QString> names;
        const QRegularExpression re(QStringLiteral("^OpenWindow\\s*=\\s*\"?(") + base +
                                    QStringLiteral(" \\d+)\"?\\s*(,|$)"));
        for (const QString& l : file.GetLines(QStringLiteral("OpenWindow")))
            if (const QRegularExpressionMatch m = re.match(l); m.hasMatch())
                names.insert(m.captured(1));
        return qMin(int(names.size()), int(MAX_NUMBERED_WINDOWS));
    };
    for (const bool registers : {false, true}) {
        QList<CWindow*>& list = registers ? m_RegisterWindows : m_MemoryWindows;
        if (list.isEmpty())
            continue;
        const int n = count(registers ? QStringLiteral("Registers") : QStringLiteral("Memory"));
        for (int i = int(list.size()); i < n; ++i)
            _AddNumberedWindow(registers);
    }
    for (CWindow* w : std::as_const(m_Windows)) {
        w->ClearStateBackup();
        w->ClearStoredState();
        w->RestoreWindowState(&file);
    }
    ApplyDockLayout();
    RestoreFloatingWindows();
    UpdateWindowMenu();

    QSet<CToolBar*> taken;
    for (const QString& line : lines)
        if (!line.isEmpty())
            for (CToolBar* bar : std::as_const(m_ToolBars))
                if (bar->ApplyStateText(line))
                    taken.insert(bar);
    if (!taken.isEmpty()) {
        // A tool bar without a line of its own has no stored area.
        m_ToolBarsWithoutState.clear();
        for (CToolBar* bar : std::as_const(m_ToolBars))
            if (!taken.contains(bar))
                m_ToolBarsWithoutState.insert(bar);
        ApplyToolbarLayout();
        m_ToolBarsWithoutState.clear();
    }

    const QList<CTableHeader*> headers = findChildren<CTableHeader*>();
    for (CTableHeader* header : headers)
        for (const QString& line : lines)
            if (!line.isEmpty() && header->RestoreState(line))
                break;
    for (CTableHeader* header : headers)
        if (header->IsStateValid()) {
            header->ApplyState();
            if (CModelViewWindow* table = _TableWindowOf(header)) {
                table->KeepColumnWidths();
                table->FixNarrowColumns();
            }
        }
}

// Recent-file menus, the Window menu and the View menu's titled groups and register and memory sub-menus.
#include "app/mainwindow.h"

#include "foundation/fileutil.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

// Builds the menus whose entries change while the program runs. A recent path is made absolute,
// placed by MAINWIN_AddRecent, filtered by MAINWIN_FilterRecent and stored, after which its menu
// is rebuilt from the stored list. The Window menu is rebuilt as a whole, and a chosen entry is
// traced back to its window through the action's text. The register and memory sub-menus are
// refilled each time they are about to show, with m_ViewMap leading from an action to its window.
const char* const RECENT_PROJECTS_FILTER = "*.vdebug";
const char* const RECENT_PROGRAMS_FILTER = "*.bin *.mot *.srec *.hex *.elf *.out *.axf";

namespace {
constexpr int RECENT_PROJECTS_LIMIT = 4;
constexpr int RECENT_PROGRAMS_LIMIT = 10;
// Matched by position to the separators of the View menu: the first separator gets the first
// title.
const char* const g_ViewGroupTitles[] = {"General", "Advanced", "Static", "Information"};
} // namespace

// Returns a copy with newPath in front and listed once. If oldPath is listed, its entry is
// replaced: A, B, C with B renamed to D gives D, A, C. An oldPath that is empty or not listed
// makes this a plain addition.
QStringList MAINWIN_AddRecent(const QStringList& list, const QString& oldPath, const QString& newPath, int limit)
{
    QStringList r = list;
    if (!oldPath.isEmpty() && r.contains(oldPath)) {
        // Only the entries that are the old path become the new one; other entries that merely contain its
        // text stay as they are.
        for (QString& entry : r)
            if (entry == oldPath)
                entry = newPath;
    } else if (!r.contains(newPath)) {
        // Only a path that is really new needs room. With a limit of 4 and four entries the last
        // one goes; moving a listed path to the front drops nothing.
        if (r.size() >= limit)
            r.removeLast();
    }
    // Also merges duplicates: renaming A to B when B is already listed leaves two B entries, and
    // both go before one is put back.
    r.removeAll(newPath);
    r.prepend(newPath);
    return r;
}

// Keeps the order and drops paths that do not match the filter or are not an existing file, so a
// deleted project leaves the list the next time it is set.
QStringList MAINWIN_FilterRecent(const QStringList& list, const QString& filter)
{
    QStringList r;
    for (const QString& path : list) {
        const QFileInfo info(path);
        if (FileUtil::MatchesFilter(path, filter) && info.exists() && info.isFile())
            r.append(path);
    }
    return r;
}

namespace {

// The lists outlive the working folder a path was given relative to (a project opened from the command line):
// they keep absolute paths.
QString _AbsolutePath(const QString& path)
{
    // An empty path has to stay empty, because MAINWIN_AddRecent takes that to mean there is no
    // old path.
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

void CMainWindow::AddRecentProject(const QString& oldPath, const QString& newPath)
{
    SetRecentProjects(
        MAINWIN_AddRecent(m_RecentProjects, _AbsolutePath(oldPath), _AbsolutePath(newPath), RECENT_PROJECTS_LIMIT));
}

void CMainWindow::AddRecentProgram(const QString& oldPath, const QString& newPath)
{
    SetRecentPrograms(
        MAINWIN_AddRecent(m_RecentPrograms, _AbsolutePath(oldPath), _AbsolutePath(newPath), RECENT_PROGRAMS_LIMIT));
}

// Filters, stores and then rebuilds the menu, in that order, so the menu shows exactly what
// m_RecentProjects holds.
void CMainWindow::SetRecentProjects(const QStringList& list)
{
    m_RecentProjects = MAINWIN_FilterRecent(list, QString::fromLatin1(RECENT_PROJECTS_FILTER));
    UpdateMenuRecentProjects();
}

void CMainWindow::SetRecentPrograms(const QStringList& list)
{
    m_RecentPrograms = MAINWIN_FilterRecent(list, QString::fromLatin1(RECENT_PROGRAMS_FILTER));
    UpdateMenuRecentPrograms();
}

void CMainWindow::UpdateMenuRecentProjects()
{
    QMenu* menu = Form.M(QStringLiteral("menuFileRecentProjects"));
    if (!menu)
        return;
    // clear() deletes the actions the menu owns, which includes those added from text below, so
    // repeated updates do not pile them up.
    menu->clear();
    for (const QString& path : std::as_const(m_RecentProjects)) {
        QAction* a = menu->addAction(path);
        a->setData(path);
        connect(a, SIGNAL(triggered()), this, SLOT(OnActionFileOpenRecentProjectTriggered()));
    }
}

void CMainWindow::UpdateMenuRecentPrograms()
{
    QMenu* menu = Form.M(QStringLiteral("menuFileRecentPrograms"));
    if (!menu)
        return;
    menu->clear();
    for (const QString& path : std::as_const(m_RecentPrograms)) {
        QAction* a = menu->addAction(path);
        a->setData(path);
        connect(a, SIGNAL(triggered()), this, SLOT(OnActionFileOpenRecentProgramTriggered()));
    }
}

// ---------------------------------------------------------------- Window menu

void CMainWindow::UpdateWindowMenu()
{
    QMenu* menu = Form.M(QStringLiteral("menuWindow"));
    if (!menu)
        return;
    UpdateActions();
    menu->clear();
    AddLayoutGroupToWindowMenu(menu);
    menu->addSeparator();
    AddWindowGroupToWindowMenu(menu);
    menu->addSeparator();
    AddDocLayoutGroupToWindowMenu(menu);
    menu->addSeparator();
    AddDocGroupToWindowMenu(menu);
}

void CMainWindow::AddLayoutGroupToWindowMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (const char* name : {"actionWindowClose", "actionWindowCloseAll", "actionWindowUndock"})
        if (QAction* a = Form.A(QString::fromLatin1(name)))
            menu->addAction(a);
}

void CMainWindow::AddDocLayoutGroupToWindowMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (const char* name : {"actionFileClose", "actionFileCloseAll", "actionFileCloseAllUnedited"})
        if (QAction* a = Form.A(QString::fromLatin1(name)))
            menu->addAction(a);
}

// Collects the open windows except the main window and the source window. The map sorts them by
// display name, and of two windows with the same name the later one in m_Windows is kept.
void CMainWindow::GetOpenWindows(QMap<QString, CWindow*>& windows)
{
    for (CWindow* w : std::as_const(m_Windows))
        if (w && w != this && w != m_Fixed[WIN_SOURCE] && w->IsOpen())
            windows.insert(w->GetDisplayName(), w);
}

// Finds the View menu entry with the same text, ignoring ampersands, and returns the character
// after its first ampersand: "Call &Stack" gives "S". The result is empty when no entry matches or
// the match has no accelerator.
QString CMainWindow::_ViewAccelerator(const QString& displayName) const
{
    QString plainName = displayName;
    plainName.remove(QLatin1Char('&'));
    QMenu* view = Form.M(QStringLiteral("menuView"));
    if (!view)
        return QString();
    for (QAction* a : view->actions()) {
        QString text = a->text();
        QString plain = text;
        plain.remove(QLatin1Char('&'));
        if (plain != plainName)
            continue;
        const int amp = int(text.indexOf(QLatin1Char('&')));
        if (amp >= 0 && amp + 1 < text.size())
            return text.mid(amp + 1, 1);
    }
    return QString();
}

void CMainWindow::AddWindowGroupToWindowMenu(QMenu* menu)
{
    if (!menu)
        return;
    QMap<QString, CWindow*> windows;
    GetOpenWindows(windows);
    for (auto it = windows.cbegin(); it != windows.cend(); ++it) {
        QString text = it.key();
        // Literal ampersands are doubled before the accelerator mark goes in; done afterwards, the
        // mark itself would be doubled and show as text.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString accel = _ViewAccelerator(it.key());
        if (!accel.isEmpty()) {
            // The mark goes before the first occurrence, matched with case: "S" turns "Call Stack"
            // into "Call &Stack". If the character is absent the text stays unmarked.
            const int at = int(text.indexOf(accel));
            if (at >= 0)
                text.insert(at, QLatin1Char('&'));
        }
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        // The check mark shows which window had the focus when the menu was built.
        a->setChecked(it.value()->HasFocus());
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
}

void CMainWindow::OnWindowMenuActionTriggered(QAction* action)
{
    if (!action)
        return;
    // Undoes the marking to get the display name back: "Call &Stack" becomes "Call Stack" and
    // "R&&D" becomes "R&D".
    QString text = action->text();
    const int amp = int(text.indexOf(QLatin1Char('&')));
    if (amp >= 0)
        text.remove(amp, 1);
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    // The action receives the window's GetName(), not the text shown. Text that matches no window
    // is treated as a document.
    if (CWindow* w = FindWindowByName(text, false))
        ACTION_Perform(87, w->GetName());
    else
        _ShowMenuDocument(text);
}

// ---------------------------------------------------------------- View menu

void CMainWindow::SetupMenuView()
{
    QMenu* menu = Form.M(QStringLiteral("menuView"));
    if (!menu)
        return;
    int k = 0;
    // The loop works on a copy of the list, since it inserts and removes actions of the same menu.
    const QList<QAction*> actions = menu->actions();
    for (QAction* a : actions) {
        if (!a->isSeparator())
            continue;
        const int n = k++;
        // Separators beyond the last title stay as they are.
        if (n >= int(std::size(g_ViewGroupTitles)))
            continue;
        // The old separator marks the place for the titled one, so it is removed only after the
        // insertion.
        GUI_InsertSeparator(menu, a, QString::fromLatin1(g_ViewGroupTitles[n]));
        menu->removeAction(a);
    }
    SetupMenuViewMemory();
    SetupMenuViewRegisters();
}

void CMainWindow::SetupMenuViewMemory() { _SetupMenuViewNumbered(false); }
void CMainWindow::SetupMenuViewRegisters() { _SetupMenuViewNumbered(true); }
void CMainWindow::UpdateMenuViewMemory() { _UpdateMenuViewNumbered(false); }
void CMainWindow::UpdateMenuViewRegisters() { _UpdateMenuViewNumbered(true); }

void CMainWindow::_SetupMenuViewNumbered(bool registers)
{
    QAction* show =
        Form.A(registers ? QStringLiteral("actionWindowShowRegisters") : QStringLiteral("actionWindowShowMemory"));
    if (!show)
        return;
    // A QAction does not own its menu: the main window does, so the menu goes with it.
    auto* menu = new QMenu(this);
    menu->setObjectName(registers ? QStringLiteral("menuViewRegisters") : QStringLiteral("menuViewMemory"));
    show->setMenu(menu);
    // Refilling on aboutToShow picks up windows opened, closed or renamed since the last time.
    connect(menu, SIGNAL(aboutToShow()), this,
            registers ? SLOT(UpdateMenuViewRegisters()) : SLOT(UpdateMenuViewMemory()));
    _UpdateMenuViewNumbered(registers);
}

void CMainWindow::_UpdateMenuViewNumbered(bool registers)
{
    QAction* show =
        Form.A(registers ? QStringLiteral("actionWindowShowRegisters") : QStringLiteral("actionWindowShowMemory"));
    QMenu* menu = show ? show->menu() : nullptr;
    if (!menu)
        return;
    // The map entries must go before clear(), which deletes the window actions; otherwise
    // m_ViewMap would keep keys that point to destroyed objects.
    for (QAction* a : menu->actions())
        m_ViewMap.remove(a);
    menu->clear();
    menu->addAction(Form.A(registers ? QStringLiteral("actionWindowNewRegistersWindow")
                                     : QStringLiteral("actionWindowNewMemoryWindow")));
    menu->addSeparator();
    // Closed windows stay in the member lists, so they are skipped here and come back once
    // reopened.
    for (CWindow* w : registers ? m_RegisterWindows : m_MemoryWindows) {
        if (!w->IsOpen())
            continue;
        QAction* a = menu->addAction(w->GetDisplayName());
        m_ViewMap.insert(a, w);
        connect(a, SIGNAL(triggered()), this, SLOT(OnActionViewWindowTriggered()));
    }
}

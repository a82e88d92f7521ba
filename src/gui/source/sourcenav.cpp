// The source window's navigation: header bar, context menus, value tool tips, find and file switching.
#include "gui/source/findreplacedialog.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourcewindow.h"

#include "gui/source/sourceeditor.h"

#include "expr/expression.h"
#include "expr/symbol.h"
#include "foundation/fileutil.h"
#include "foundation/sysvars.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/windowservices.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QMultiMap>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

constexpr int TAG_CLASS = 0x02;
constexpr int TAG_NAMESPACE = 0x39;
constexpr int TAG_SUBPROGRAM = 0x2E;

QAction* _Cmd(const char* objectName)
{
    const int id = SOURCE_ActionId(objectName);
    return id >= 0 ? ACTION_GetQAction(id) : nullptr;
}

void _Add(QMenu* menu, QAction* action)
{
    if (action)
        menu->addAction(action);
}

QString _IconOf(ELF_SYM_HANDLE h)
{
    if (!h)
        return QStringLiteral("document-text.png");
    if (ELFAPI_IsFunc(h))
        return QStringLiteral("function-single.png");
    return ELFAPI_GetSymTag(h) == TAG_NAMESPACE ? QStringLiteral("brackets.png") : QStringLiteral("arrow-curve.png");
}

// Fills a box ordered by lower-case name, after the lead item if one is given; without repeats a later handle of
// the same name replaces the earlier. A box that already holds these items is left as it is (only its first
// item chosen, as a refill would): each step into another file shows its items again.
void _FillBox(QComboBox* box, const QList<ELF_SYM_HANDLE>& handles, bool repeats, const QString& lead = QString())
{
    QMultiMap<QString, QPair<QString, ELF_SYM_HANDLE>> map;
    for (ELF_SYM_HANDLE h : handles) {
        const QString name = ELFAPI_GetSymName(h);
        if (name.isEmpty())
            continue;
        if (repeats)
            map.insert(name.toLower(), {name, h});
        else
            map.replace(name.toLower(), {name, h});
    }
    const int first = lead.isEmpty() ? 0 : 1;
    bool same = box->count() == first + map.size() &&
                (lead.isEmpty() || (box->itemText(0) == lead && !box->itemData(0).isValid()));
    int row = first;
    for (auto it = map.cbegin(); same && it != map.cend(); ++it, ++row)
        same = box->itemText(row) == it->first && box->itemData(row).toULongLong() == qulonglong(it->second);
    if (same) {
        box->setCurrentIndex(box->count() > 0 ? 0 : -1);
        return;
    }
    box->clear();
    if (!lead.isEmpty())
        box->addItem(GUI_GetIcon(_IconOf(0)), lead);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        box->addItem(GUI_GetIcon(_IconOf(it->second)), it->first, QVariant::fromValue<qulonglong>(it->second));
    box->setMinimumWidth(20);
}

ELF_SYM_HANDLE _Handle(const QComboBox* box)
{
    return box->currentIndex() < 0 ? 0 : ELF_SYM_HANDLE(box->currentData(Qt::UserRole).toULongLong());
}

// The functions of a document as its frames name them: those of its code, those that exist only inlined, and
// those the compiler made (a lambda's body, a static initialisation).
QList<ELF_SYM_HANDLE> _FuncsOfDocument(U32 docId)
{
    if (ELFAPI_GetSrcFilePath(docId).isEmpty())
        return {};
    return ELFAPI_GetFrameFuncsOfSrcFile(docId);
}

bool _IsHeader(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("h") || ext == QLatin1String("hpp");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Header bar

QFrame* CSourceWindow::CreateHeaderBar(QWidget* parent)
{
    m_HeaderBar = new QFrame(parent);
    m_HeaderBar->setObjectName(QStringLiteral("frameHeaderBar"));
    auto* hbox = new QHBoxLayout(m_HeaderBar);
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(0);
    m_ScopeBox = new QComboBox(m_HeaderBar);
    m_ScopeBox->setObjectName(QStringLiteral("comboBoxScope"));
    m_SymbolBox = new QComboBox(m_HeaderBar);
    m_SymbolBox->setObjectName(QStringLiteral("comboBoxSymbols"));
    for (QComboBox* box : {m_ScopeBox, m_SymbolBox}) {
        box->setFrame(false);
        box->setFocusPolicy(Qt::TabFocus);
        // The boxes share the bar by their stretch; a size hint that followed the items would lay the bar, the
        // window and the main window out again at each step into another file.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
        box->setEnabled(false);
        // A combo box takes a right click for a menu it does not have: the bar's menu opens over the boxes too.
        box->setContextMenuPolicy(Qt::NoContextMenu);
        hbox->addWidget(box, 1);
    }
    // Its context menu is connected with the window's other menus (AddNavActions).
    connect(m_ScopeBox, &QComboBox::activated, this, &CSourceWindow::OnComboBoxScopeIndexChanged);
    connect(m_SymbolBox, &QComboBox::activated, this, &CSourceWindow::OnComboBoxSymbolsIndexChanged);
    m_HeaderBarTimer = new QTimer(this);
    m_HeaderBarTimer->setSingleShot(true);
    connect(m_HeaderBarTimer, &QTimer::timeout, this, &CSourceWindow::OnHeaderBarUpdateTimerTimeout);
    m_HeaderBar->setVisible(SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0);
    return m_HeaderBar;
}

void CSourceWindow::InitHeaderBar(U32 docId)
{
    const auto it = m_Documents.constFind(docId);
    if (it == m_Documents.constEnd() || GetTabNumber(it->Path) < 0)
        return;
    // A document the symbol model does not know has no functions.
    const QList<ELF_SYM_HANDLE> funcs = _FuncsOfDocument(docId);
    QList<ELF_SYM_HANDLE> scopes;
    QSet<ELF_SYM_HANDLE> seen;
    for (ELF_SYM_HANDLE f : funcs)
        for (ELF_SYM_HANDLE s : ELFAPI_GetScopes(f)) {
            const int tag = ELFAPI_GetSymTag(s);
            if ((tag == TAG_CLASS || tag == TAG_NAMESPACE) && !seen.contains(s)) {
                seen.insert(s);
                scopes.append(s);
            }
        }
    _FillBox(m_ScopeBox, scopes, false, QStringLiteral("File Scope"));
    m_ScopeBox->setCurrentIndex(
        std::max(0, m_ScopeBox->findText(it->ScopeText, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    OnComboBoxScopeIndexChanged();
    const QString symbol = m_Documents.value(docId).SymbolText;
    m_SymbolBox->setCurrentIndex(std::max(0, m_SymbolBox->findText(symbol, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    m_ScopeBox->setEnabled(m_ScopeBox->count() > 1);
    m_SymbolBox->setEnabled(m_SymbolBox->count() > 1);
}

void CSourceWindow::OnComboBoxScopeIndexChanged()
{
    if (m_ActiveDocId < 0 || !m_Documents.contains(U32(m_ActiveDocId)))
        return;
    const U32 id = U32(m_ActiveDocId);
    m_Documents[id].ScopeText = m_ScopeBox->currentText();
    const ELF_SYM_HANDLE scope = _Handle(m_ScopeBox);
    const int tag = TAG_SUBPROGRAM;
    QList<ELF_SYM_HANDLE> funcs = ELFAPI_FilterSymsByTag(_FuncsOfDocument(id), 1, &tag);
    if (scope)
        funcs = ELFAPI_FilterByScopeName(funcs, scope);
    _FillBox(m_SymbolBox, funcs, true);
    m_SymbolBox->setEnabled(m_SymbolBox->count() > 1);
}

void CSourceWindow::OnComboBoxSymbolsIndexChanged()
{
    if (m_ActiveDocId < 0 || !m_Documents.contains(U32(m_ActiveDocId)))
        return;
    m_Documents[U32(m_ActiveDocId)].SymbolText = m_SymbolBox->currentText();
    const int chosen = m_SymbolBox->currentIndex();
    const CSrcLoc loc = ELFAPI_GetFuncSrcLoc(_Handle(m_SymbolBox));
    if (!loc.IsValid())
        return;
    SelectSrcLoc(loc, 0, true, true);
    // The function chosen stays named also where its line has none of its own (a static initialisation's).
    m_SymbolBox->setCurrentIndex(chosen);
    m_Documents[U32(m_ActiveDocId)].SymbolText = m_SymbolBox->currentText();
    OnHeaderBarUpdateTimerTimeout();
}

void CSourceWindow::SetHeaderBarSelection(ELF_SYM_HANDLE handle)
{
    if (!handle || !ELFAPI_IsFunc(handle))
        return;
    // The function's own item (of two lambdas both named operator(), the one meant), else one of its name (the
    // function of an inline expansion).
    int index = m_SymbolBox->findData(QVariant::fromValue<qulonglong>(handle));
    if (index < 0)
        index = m_SymbolBox->findText(ELFAPI_GetSymName(handle), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return;
    m_SymbolBox->setCurrentIndex(index);
    // Kept with the document, so that its tab shown again names the same function.
    if (m_ActiveDocId >= 0 && m_Documents.contains(U32(m_ActiveDocId)))
        m_Documents[U32(m_ActiveDocId)].SymbolText = m_SymbolBox->currentText();
}

void CSourceWindow::_SelectHeaderBarFuncAt(U32 line)
{
    if (m_ActiveDocId < 0 || ELFAPI_GetSrcFilePath(U32(m_ActiveDocId)).isEmpty())
        return;
    // A shown location names its own function, not the one the document showed before (or its first); a line
    // no function holds (a template without code, a global's definition) names none.
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncOfSrcLine(CSrcLoc(U32(m_ActiveDocId), line));
    if (func) {
        SetHeaderBarSelection(func);
        return;
    }
    m_SymbolBox->setCurrentIndex(-1);
    if (m_Documents.contains(U32(m_ActiveDocId)))
        m_Documents[U32(m_ActiveDocId)].SymbolText.clear();
}

void CSourceWindow::SetHeaderBarVisible(bool visible) { m_HeaderBar->setVisible(visible); }

void CSourceWindow::SetHeaderBarLocked(bool locked)
{
    m_HeaderBarTimer->stop();
    SetHeaderBarVisible(locked);
    AdjustHeaderBarLeftMargin();
}

void CSourceWindow::AdjustHeaderBarLeftMargin()
{
    const int h = m_Editor->GetRowHeight();
    m_HeaderSpacer->setFixedWidth(SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0 ? 0 : (h ? h + 1 : 2));
}

void CSourceWindow::OnActionLockHeaderBarTriggered()
{
    // The main window hands the preference back to every window through SetPreference.
    QAction* lock = findChild<QAction*>(QStringLiteral("actionSrcLockHeaderBar"));
    ACTION_EditPreference(PREF_LOCK_HEADER_BAR, lock->isChecked() ? 1 : 0, false, false);
}

void CSourceWindow::OnHeaderBarUpdateTimerTimeout()
{
    if (!HasFocus())
        return;
    // Hot area: the tab bar and the header bar, without the window's rightmost 49 pixels.
    QWidget* central = centralWidget();
    const QPoint topLeft = central->mapToGlobal(QPoint(-2, 2));
    const QPoint bottomRight =
        central->mapToGlobal(QPoint(width() - 50, m_TabBar->height() - 1 + m_HeaderBar->height())) + QPoint(1, 1);
    const bool want = QRect(topLeft, bottomRight).contains(QCursor::pos()) ||
                      SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0 || m_ScopeBox->view()->isVisible() ||
                      m_SymbolBox->view()->isVisible();
    if (want != m_HeaderBar->isVisible())
        SetHeaderBarVisible(want);
    if (want && SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) == 0)
        m_HeaderBarTimer->start();
}

// ---------------------------------------------------------------------------------------------------------
// Actions and context menus

void CSourceWindow::AddNavActions()
{
    ACTION_UnlinkWidgetActions(this);
    auto lineAction = [this](const char* name, const char* text, bool expand) {
        auto* action = new QAction(QString::fromLatin1(text), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [this, expand] {
            // The cursor's line, or the PC's while there is no cursor.
            const CSourceEditor::ROW r = m_Editor->GetRow(GetCursorOrPcRow());
            if (r.Line >= 0 && m_Editor->LineHasCode(r.Line + 1) &&
                m_Editor->IsLineExpanded(m_Editor->GetDocId(), r.Line + 1) != expand)
                m_Editor->ExpandLine(r.Line + 1, expand);
        });
        addAction(action);
    };
    lineAction("actionSrcExpandLine", "E&xpand Line", true);
    lineAction("actionSrcCollapseLine", "C&ollapse Line", false);
    auto* lock = new QAction(QStringLiteral("Loc&k Header Bar"), this);
    lock->setObjectName(QStringLiteral("actionSrcLockHeaderBar"));
    lock->setCheckable(true);
    lock->setChecked(SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0);
    connect(lock, &QAction::triggered, this, &CSourceWindow::OnActionLockHeaderBarTriggered);
    addAction(lock);
    ACTION_LinkWidgetActions(this);

    m_Editor->viewport()->setMouseTracking(true);
    m_Editor->viewport()->installEventFilter(this);
    m_Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Editor, &QWidget::customContextMenuRequested, this, &CSourceWindow::OnContextMenuRequested);
    m_SideBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_SideBar, &QWidget::customContextMenuRequested, this, &CSourceWindow::OnSideBarContextMenuRequested);
    m_HeaderBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_HeaderBar, &QWidget::customContextMenuRequested, this, &CSourceWindow::OnHeaderBarContextMenuRequested);
    m_TooltipTimer = new QTimer(this);
    m_TooltipTimer->setObjectName(QStringLiteral("tooltipDelayTimer"));
    m_TooltipTimer->setSingleShot(true);
    connect(m_TooltipTimer, &QTimer::timeout, this, [this] {
        if (!m_ContextMenuOpen)
            ShowValueToolTip(m_Editor->viewport()->mapFromGlobal(QCursor::pos()));
    });
}

QMenu* CSourceWindow::CreateEditorMenu()
{
    UpdateActions();
    auto* menu = new CPopupMenu(this);
    auto own = [this](const char* name) { return findChild<QAction*>(QString::fromLatin1(name)); };
    const int cursorRow = m_Editor->GetCursorTextPos().y();
    const CSourceEditor::ROW r = m_Editor->GetRow(cursorRow);
    const bool sourceRow = r.Kind == CSourceEditor::ROW_KIND_SOURCE;
    _Add(menu, own("actionSrcOpenIncludeFile"));
    if (!m_Editor->GetSelectedText().isEmpty())
        _Add(menu, _Cmd("actionEditCopy"));
    menu->addSeparator();
    _Add(menu, _Cmd("actionBPClear"));
    _Add(menu, _Cmd("actionBPClearStartTP"));
    _Add(menu, _Cmd("actionBPClearStopTP"));
    _Add(menu, _Cmd("actionBPSet"));
    _Add(menu, _Cmd("actionBPEditDialog"));
    _Add(menu, own("actionSrcBreakOnChange"));
    _Add(menu, _Cmd("actionBPSetStartTP"));
    _Add(menu, _Cmd("actionBPSetStopTP"));
    menu->addSeparator();
    _Add(menu, own(sourceRow ? "actionSrcSetNextStmnt" : "actionSrcSetNextPC"));
    _Add(menu, own("actionSrcRunToCursor"));
    menu->addSeparator();
    for (const char* name : {"actionShowDefinition", "actionShowDeclaration", "actionShowDisassembly", "actionShowData",
                             "actionShowCallGraph", "actionShowMemoryMap"})
        _Add(menu, _Cmd(name));
    menu->addSeparator();
    _Add(menu, _Cmd("actionWatchAdd"));
    _Add(menu, _Cmd("actionDataGraphAdd"));
    CPopupMenu::SetEditActionIcons(menu);
    menu->addSeparator();
    UpdateIncludeFileActions(true);
    _Add(menu, own("actionSrcShowPC"));
    _Add(menu, own("actionSrcShowLine"));
    _Add(menu, own("actionSrcGotoHeaderFile"));
    menu->addSeparator();
    // A line known to have no code cannot expand.
    if (r.Line >= 0 && m_Editor->LineHasCode(r.Line + 1))
        _Add(menu, own(m_Editor->IsLineExpanded(m_Editor->GetDocId(), r.Line + 1) ? "actionSrcCollapseLine"
                                                                                  : "actionSrcExpandLine"));
    if (!m_Editor->AreAllLinesExpanded())
        _Add(menu, own("actionSrcExpandAllLines"));
    if (!m_Editor->AreAllLinesCollapsed())
        _Add(menu, own("actionSrcCollapseAllLines"));
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select &All"));
    all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(all, &QAction::triggered, this, &CSourceWindow::SelectAll);
    _Add(menu, _Cmd("actionFindText"));
    menu->addSeparator();
    menu->addMenu(CreateLineNumbersMenu(menu));
    _Add(menu, own("actionSrcShowCodeProfile"));
    _Add(menu, own("actionSrcShowInstEncodings"));
    return menu;
}

QMenu* CSourceWindow::CreateLineNumbersMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Line Number&s"), parent);
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_LINE_NUMBER_FREQ);
    const U64 current = SysVars::GetValueByIndex(PREF_LINE_NUMBER_FREQ);
    const QStringList labels = SysVars::GetChoiceLabels(row);
    for (int i = 0; i < labels.size(); ++i) {
        QAction* a = menu->addAction(labels[i]);
        a->setCheckable(true);
        a->setData(i);
        a->setChecked(U64(i) == current);
    }
    connect(menu, &QMenu::triggered, this, &CSourceWindow::OnActionLineNumberFreqTriggered);
    return menu;
}

void CSourceWindow::OnActionLineNumberFreqTriggered(QAction* action)
{
    // The main window hands the preference back to every window through SetPreference.
    ACTION_EditPreference(PREF_LINE_NUMBER_FREQ, I64(action->data().toUInt()), false, true);
}

int CSourceWindow::GetCursorOrPcRow() const
{
    const int row = m_Editor->GetCursorTextPos().y();
    return row >= 0 ? row : GetPcRow();
}

void CSourceWindow::OnGuiInitComplete()
{
    CWindow::OnGuiInitComplete();
    // The commands of other windows that act on this window's line or text: their keys work in it.
    for (const char* name : {"actionEditCopy", "actionFindText", "actionShowCallGraph", "actionDataGraphAdd",
                             "actionBPSet", "actionBPClear", "actionBPEnable", "actionBPDisable", "actionBPEditDialog"})
        if (QAction* a = _Cmd(name))
            addAction(a);
}

QMenu* CSourceWindow::CreateSideBarMenu(int row)
{
    UpdateActions();
    auto* menu = new CPopupMenu(this);
    const CSourceEditor::ROW r = m_Editor->GetRow(row);
    const bool code = r.Kind == CSourceEditor::ROW_KIND_INST || (r.Line >= 0 && m_Editor->LineHasCode(r.Line + 1));
    if (code) {
        _Add(menu, _Cmd("actionBPClear"));
        _Add(menu, _Cmd("actionBPClearStartTP"));
        _Add(menu, _Cmd("actionBPClearStopTP"));
        _Add(menu, _Cmd("actionBPSet"));
        _Add(menu, _Cmd("actionBPEditDialog"));
        _Add(menu, _Cmd("actionBPSetStartTP"));
        _Add(menu, _Cmd("actionBPSetStopTP"));
        menu->addSeparator();
    }
    _Add(menu, _Cmd("actionSrcShowCodeProfile"));
    _Add(menu, _Cmd("actionSrcResetCodeProfile"));
    return menu;
}

void CSourceWindow::OnSideBarContextMenuRequested(QPoint pos)
{
    const int row = m_SideBar->RowHeight > 0 ? pos.y() / m_SideBar->RowHeight : -1;
    QMenu* menu = CreateSideBarMenu(row < 0 ? -1 : row + m_Editor->GetFirstVisibleRow());
    CToolTip::Instance()->Hide();
    CPopupMenu::PrepareMenu();
    m_ContextMenuOpen = true;
    CPopupMenu::Exec(menu, m_SideBar->mapToGlobal(pos));
    m_ContextMenuOpen = false;
    delete menu;
}

void CSourceWindow::OnHeaderBarContextMenuRequested(QPoint pos)
{
    auto* menu = new CPopupMenu(this);
    _Add(menu, findChild<QAction*>(QStringLiteral("actionSrcLockHeaderBar")));
    m_ContextMenuOpen = true;
    CPopupMenu::Exec(menu, m_HeaderBar->mapToGlobal(pos));
    m_ContextMenuOpen = false;
    delete menu;
}

void CSourceWindow::ShowContextMenu(QPoint pos)
{
    // The widget under the point takes the request, in its own coordinates.
    auto under = [this, pos](QWidget* w) {
        return w->isVisible() && QRect(w->mapTo(this, QPoint(0, 0)), w->size()).contains(pos);
    };
    if (under(m_TabBar))
        OnTabBarContextMenuRequested(m_TabBar->mapFrom(this, pos));
    else if (under(m_SideBar))
        OnSideBarContextMenuRequested(m_SideBar->mapFrom(this, pos));
    else if (under(m_HeaderBar))
        OnHeaderBarContextMenuRequested(m_HeaderBar->mapFrom(this, pos));
    else if (under(m_Editor))
        OnContextMenuRequested(m_Editor->mapFrom(this, pos));
}

QPoint CSourceWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    // From the keyboard the menu opens one row below the cursor.
    const QPoint cursor = m_Editor->GetCursorTextPos();
    if (event && event->reason() != QContextMenuEvent::Mouse && cursor != QPoint(0, 0) && cursor.y() >= 0) {
        const int h = std::max(1, m_Editor->GetRowHeight());
        const int x = m_Editor->GetTextStartX() - m_Editor->horizontalScrollBar()->value() +
                      int(cursor.x() * m_Editor->GetCharWidth());
        const int y = (cursor.y() - m_Editor->GetFirstVisibleRow()) * h;
        return m_Editor->viewport()->mapTo(this, QPoint(x, y + h));
    }
    return CWindow::GetContextMenuPos(event);
}

void CSourceWindow::OnContextMenuRequested(QPoint pos)
{
    // The menu's commands (breakpoints, tracepoints) act on the row clicked. A click while the window has not
    // got its focus back yet (just after a dialog closed) moved the cursor without telling the other windows.
    if (!HasFocus())
        _SelectCursorRow();
    QMenu* menu = CreateEditorMenu();
    if (!menu->isEmpty()) {
        CPopupMenu::PrepareMenu();
        m_ContextMenuOpen = true;
        m_TooltipTimer->stop();
        CPopupMenu::Exec(menu, m_Editor->mapToGlobal(pos));
        m_ContextMenuOpen = false;
    }
    delete menu;
}

// ---------------------------------------------------------------------------------------------------------
// Value tool tips

namespace {

void _ExecDrag(QDrag* drag) { drag->exec(Qt::CopyAction); }

CSourceWindow::DRAG_EXEC_FUNC g_DragExec = _ExecDrag;

} // namespace

void CSourceWindow::SetDragExecHook(DRAG_EXEC_FUNC func) { g_DragExec = func ? func : _ExecDrag; }

bool CSourceWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_TabBar && event->type() == QEvent::MouseButtonPress) {
        const auto* e = static_cast<QMouseEvent*>(event);
        OnTabBarClicked(e->position().toPoint(), int(e->button()));
        return false;
    }
    // Taken here: passed on, the request would reach the window and open the editor's menu after it.
    if (watched == m_TabBar && event->type() == QEvent::ContextMenu) {
        OnTabBarContextMenuRequested(static_cast<QContextMenuEvent*>(event)->pos());
        event->accept();
        return true;
    }
    if (watched != m_Editor->viewport())
        return CWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        // A tip anchored outside the editor (another window's) goes when the pointer works in the editor.
        const QPoint anchor = CToolTip::Instance()->GetAnchor();
        if (anchor != QPoint(0, 0) && !QRect(m_Editor->mapToGlobal(QPoint(0, 0)), m_Editor->size()).contains(anchor))
            CToolTip::Instance()->Hide();
        if (m_DragPending && (e->buttons() & Qt::LeftButton)) {
            if ((p - m_DragStartPos).manhattanLength() >= QApplication::startDragDistance() && !m_DragText.isEmpty() &&
                m_Editor->HasSelection()) {
                m_DragPending = false;
                g_DragExec(CreateTextDrag(m_DragText));
            }
            return true;
        }
        const bool tipShown = CToolTip::Instance()->isVisible();
        m_TooltipTimer->start(tipShown ? 50 : 200);
        // Still near the last press: no tip over what was just clicked.
        const QPoint d = p - m_DragStartPos;
        if (std::max(std::abs(d.x()), std::abs(d.y())) <= 6)
            m_TooltipTimer->stop();
        if (SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) == 0)
            m_HeaderBarTimer->start(m_HeaderBar->isVisible() ? 10 : 150);
        break;
    }
    case QEvent::MouseButtonPress: {
        m_TooltipTimer->stop();
        CToolTip::Instance()->Hide();
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        m_DragStartPos = p;
        m_DragPending = false;
        RecordClickedObsvPoint(p);
        if (p.x() < m_Editor->GetTextStartX())
            break;
        // The clicked word (or the selection) is what the symbol commands' shortcuts act on.
        const QString clicked = m_Editor->GetTokenAt(m_Editor->GetTextPosAt(p), false);
        const QString subject = m_Editor->HasSelection() ? m_Editor->GetSelectedText() : clicked;
        if (!subject.isEmpty())
            for (const char* name : {"actionWatchAdd", "actionDataGraphAdd", "actionShowData", "actionShowMemoryMap",
                                     "actionShowDefinition", "actionShowDeclaration"})
                if (const int id = SOURCE_ActionId(name); id >= 0)
                    ACTION_SetArgsFromVariants(id, subject);
        if (e->button() != Qt::LeftButton || !m_Editor->HasSelection())
            break;
        const QString& word = clicked;
        if (!word.isEmpty() && word == m_Editor->GetSelectedText()) {
            // Keep the selection for the drag; the release puts the cursor there when no drag starts.
            m_DragPending = true;
            m_DragText = word;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_DragPending) {
            m_DragPending = false;
            m_Editor->ClearSelection();
            m_Editor->SetCursorTextPos(m_Editor->GetTextPosAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            return true;
        }
        // A selection just made shows its value without another move of the mouse.
        if (m_Editor->HasSelection())
            m_TooltipTimer->start(CToolTip::Instance()->isVisible() ? 50 : 200);
        break;
    case QEvent::MouseButtonDblClick:
        m_DragStartPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        RecordClickedObsvPoint(m_DragStartPos);
        break;
    case QEvent::Leave:
        m_TooltipTimer->stop();
        CToolTip::Instance()->Hide();
        break;
    case QEvent::Wheel:
        if (OnMouseWheelScrolled(static_cast<QWheelEvent*>(event)))
            return true;
        break;
    default: break;
    }
    return CWindow::eventFilter(watched, event);
}

// A click or double click leaves a point on the trail that Alt+Left and Alt+Right walk.
void CSourceWindow::RecordClickedObsvPoint(const QPoint& viewportPos)
{
    const QPoint t = m_Editor->GetTextPosAt(viewportPos);
    const CSourceEditor::ROW r = m_Editor->GetRow(t.y());
    if (r.Line >= 0 && m_ActiveDocId >= 0)
        RecordObsvPoint(r.Kind == CSourceEditor::ROW_KIND_SOURCE ? U32(t.x()) : 0, U32(r.Line + 1));
}

bool CSourceWindow::OnMouseWheelScrolled(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (!(event->modifiers() & Qt::ControlModifier) || delta.y() == 0 || std::abs(delta.x()) > std::abs(delta.y()))
        return false;
    QFont font = m_Editor->font();
    const int size = font.pointSize() + delta.y() / 120;
    font.setPointSize(size > 0 ? size : 1);
    GUI_SetFont(FONT_SRC_CODE, font, false);
    SetFont(FONT_SRC_CODE, font);
    return true;
}

void CSourceWindow::SetFont(int id, QFont& font)
{
    // Small sizes read better antialiased. (Qt 6 has no integer-metrics strategy; the editor places text by
    // fractional advances.)
    if (id == FONT_SRC_CODE || id == FONT_EXEC_CNT_SRC)
        font.setStyleStrategy(font.pointSize() < 6 ? QFont::PreferAntialias : QFont::PreferDefault);
    if (id == FONT_SRC_CODE) {
        m_Editor->SetEditorFont(font);
        m_SideBar->SetCounterFont(GUI_GetFont(FONT_EXEC_CNT_SRC));
        SyncSideBar();
        m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
        m_SideBar->update();
    } else if (id == FONT_EXEC_CNT_SRC) {
        m_SideBar->SetCounterFont(font);
    } else if (id == FONT_LINE_NUMBERS) {
        Repaint();
    }
}

QDrag* CSourceWindow::CreateTextDrag(const QString& word)
{
    const int w = GUI_GetTextWidth(FONT_SRC_CODE, word) + 8;
    const int h = GUI_GetFontLineHeight(FONT_SRC_CODE) + 3;
    QPixmap pixmap(w, h);
    pixmap.fill(GUI_GetBaseColor());
    {
        QPainter painter(&pixmap);
        painter.setPen(GUI_GetTextColor(true));
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.setFont(m_Editor->font());
        painter.drawText(QRect(4, 1, w, h - 2), Qt::AlignLeft | Qt::AlignVCenter, word);
    }
    // Dropped into a watch or graph, the name must find the symbol the cursor's scope sees.
    const QPoint c = m_Editor->GetCursorTextPos();
    const CSourceEditor::ROW r = m_Editor->GetRow(c.y());
    const CSrcLoc scope(m_ActiveDocId >= 0 ? U32(m_ActiveDocId) : 0u, U32(std::max(0, r.Line) + 1),
                        U32(std::max(0, c.x())));
    auto* mime = new QMimeData;
    mime->setText(ResolveSymbolName(word, scope));
    auto* drag = new QDrag(m_Editor);
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(w / 2, h / 2));
    drag->setMimeData(mime);
    return drag;
}

bool CSourceWindow::ShowInstToolTip(const QPoint& p, int row)
{
    const CSourceEditor::ROW r = m_Editor->GetRow(row);
    const qreal charW = m_Editor->GetCharWidth();
    // The row's text is drawn indented; the instruction's text follows the address and encoding columns.
    const qreal x = p.x() + m_Editor->horizontalScrollBar()->value() - m_Editor->GetTextStartX() -
                    CSourceEditor::INST_ROW_INDENT * charW;
    const int column = x < 0 ? -1 : int(x / charW);
    const QString text = m_Editor->GetRowText(row);
    // Only the word under the pointer: a blank next to a word explains nothing.
    QString word;
    if (column >= 0 && column < text.size() && (text[column].isLetterOrNumber() || text[column] == QLatin1Char('_')))
        word = m_Editor->GetTokenAt(QPoint(column, row), false);
    const int instColumn = column - int(CSourceEditor::FormatInstPrefix(r.Addr).size());
    // The middle of the character's cell: whole pixels must not round into the cell before.
    const QPoint at(int((instColumn + 0.5) * charW), p.y());
    IDisassemblyService* disasm = WINSVC_GetDisassembly();
    if (disasm && !word.isEmpty() && instColumn >= 0 && disasm->ShowInstTooltip(r.Addr, at, word, charW))
        return true;
    CToolTip::Instance()->Hide();
    return false;
}

bool CSourceWindow::ShowValueToolTip(const QPoint& p)
{
    CToolTip* tip = CToolTip::Instance();
    m_ValueTip.clear();
    if (!m_Editor->HasDocument() || !m_Editor->viewport()->rect().contains(p)) {
        tip->Hide();
        return false;
    }
    const QPoint pos = m_Editor->GetTextPosAt(p);
    const CSourceEditor::ROW r = m_Editor->GetRow(pos.y());
    if (r.Kind == CSourceEditor::ROW_KIND_INST)
        return ShowInstToolTip(p, pos.y());
    if (r.Kind != CSourceEditor::ROW_KIND_SOURCE) {
        tip->Hide();
        return false;
    }
    // A selection has the tip of what it selects, shown near it and not while a button still makes it.
    QString text = m_Editor->GetSelectedText();
    const bool onSelection = !text.isEmpty();
    if (onSelection && (QApplication::mouseButtons() != Qt::NoButton ||
                        !m_Editor->GetSelectionRect().adjusted(-8, -8, 8, 8).contains(p))) {
        tip->Hide();
        return false;
    }
    if (!onSelection)
        text = m_Editor->GetTokenAt(pos, true);
    if (text.isEmpty()) {
        tip->Hide();
        return false;
    }
    const CSrcLoc loc(m_Editor->GetDocId(), U32(r.Line + 1), U32(std::max(0, pos.x())));
    CSymbol sym = EvaluateExpression(text, loc);
    // A hovered local of a function that is not running has no value to show; a selection still does.
    const QLatin1String out("<outofscope>");
    if (!onSelection && (sym.GetValueText(0, false) == out || sym.GetLocationText(true) == out))
        sym = CSymbol();
    // A register name shows the register window's tip.
    if (IRegisterService* registers = WINSVC_GetRegisters())
        if (registers->ShowRegisterTooltip(text)) {
            m_ValueTip = text;
            return true;
        }
    if (!sym.Exists() || (sym.GetName().isEmpty() && sym.GetExpression().isEmpty())) {
        tip->Hide();
        return false;
    }
    QStringList labels, values;
    const QString title = sym.GetToolTipText(false, &labels, &values);
    tip->SetDescription(title);
    tip->SetItems(labels, values);
    m_ValueTip = title;
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        m_ValueTip += QLatin1Char('\n') + labels[i] + QStringLiteral(": ") + values[i];
    tip->ShowAt(m_Editor->viewport()->mapToGlobal(p), 0);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Find and navigation

bool CSourceWindow::FindInDocument(const QString& text, bool backward)
{
    if (!m_Editor->HasDocument() || text.isEmpty())
        return false;
    QPoint from = m_Editor->GetCursorTextPos();
    // Backward starts before the selection so that the selected match is not found again.
    if (backward && m_Editor->HasSelection()) {
        const QPoint c = m_Editor->GetCursorTextPos();
        const QString sel = m_Editor->GetSelectedText();
        if (!sel.contains(QLatin1Char('\n')))
            from = QPoint(std::max(0, c.x() - int(sel.size())), c.y());
    }
    const CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    if (m_Editor->FindText(text, from, dialog->GetMatchCase(), dialog->GetWholeWord(), backward))
        return true;
    const int id = SOURCE_ActionId(backward ? "actionSrcFindPrev" : "actionSrcFindNext");
    if (id >= 0)
        ACTION_SetResult(id, QStringLiteral("no occurence of \"%0\" found.").replace(QLatin1String("%0"), text));
    return false;
}

QString CSourceWindow::GetFindText() const { return CFindReplaceDialog::Instance()->GetFindText(); }

void CSourceWindow::SetFindText(const QString& text) { CFindReplaceDialog::Instance()->SetFindText(text); }

void CSourceWindow::SetFindOptions(bool caseSensitive, bool wholeWord)
{
    CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    dialog->SetOptions(caseSensitive, wholeWord, dialog->GetSearchAsm(), false);
}

QList<FIND_LINE> CSourceWindow::ReadDocTextLines(const QString& path)
{
    QByteArray bytes;
    QString error;
    QList<FIND_LINE> out;
    if (!SRCDOC_ReadFile(path, &bytes, &error))
        return out;
    const QStringList lines = SRCDOC_Decode(bytes).Text.split(QLatin1Char('\n'));
    out.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        out.append({lines[i], i, false, 0});
    return out;
}

QList<FIND_LINE> CSourceWindow::GetDocTextLines(const QString& path, bool withAsm) const
{
    const DOC* doc = GetFile(path);
    if (!doc || !doc->Loaded)
        return ReadDocTextLines(path);
    QList<FIND_LINE> out;
    if (withAsm && m_Editor->HasDocument() && m_Editor->GetDocId() == doc->Id) {
        const int n = m_Editor->GetRowCount();
        out.reserve(n);
        for (int r = 0; r < n; ++r) {
            const CSourceEditor::ROW row = m_Editor->GetRow(r);
            out.append({m_Editor->GetRowText(r), row.Line, row.Kind == CSourceEditor::ROW_KIND_INST, row.Addr});
        }
        return out;
    }
    const QStringList lines = GetDocText(path).split(QLatin1Char('\n'));
    out.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        out.append({lines[i], i, false, 0});
    return out;
}

void CSourceWindow::SelectTextIn(const QString& path, QPoint pos, int length, qint64 addr)
{
    Open(path, DOC_OPEN_SHOW);
    const DOC* doc = GetFile(path);
    if (!doc || m_Editor->GetDocId() != doc->Id)
        return;
    // An instruction row only while it is shown, else its source line.
    int row = addr >= 0 ? m_Editor->GetRowOfAddr(U32(addr)) : -1;
    if (row < 0 || m_Editor->GetRow(row).Line != pos.y())
        row = m_Editor->GetRowOfLine(pos.y() + 1);
    if (row < 0)
        return;
    m_Editor->setFocus();
    m_Editor->EnsureTextLineVisible(row, m_Editor->GetVisibleRowCount() / 2);
    RecordObsvPoint(U32(pos.x()), U32(pos.y() + 1));
    m_Editor->SelectTextRange(QPoint(pos.x(), row), length);
    // The status text and the commands that act on the cursor's line follow the selection.
    OnCursorPositionChanged();
}

bool CSourceWindow::FindFromCursor(bool backward)
{
    const DOC* doc = GetActiveFile();
    CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    if (!doc || !m_Editor->HasDocument())
        return false;
    dialog->SetCurrentDocument(doc->Path);
    QPoint c = m_Editor->GetCursorTextPos();
    // Backward starts at the selection's start, so the selected match is not found again.
    if (backward && m_Editor->HasSelection()) {
        const QString sel = m_Editor->GetSelectedText();
        if (!sel.contains(QLatin1Char('\n')))
            c.setX(std::max(0, c.x() - int(sel.size())));
    }
    // The cursor's row as a position in the lines the search sees.
    QPoint pos = c;
    if (!dialog->GetSearchAsm()) {
        const CSourceEditor::ROW row = m_Editor->GetRow(c.y());
        pos = row.Kind == CSourceEditor::ROW_KIND_INST ? QPoint(0, row.Line + 1) : QPoint(c.x(), row.Line);
    }
    const bool wasBackward = dialog->IsBackward();
    dialog->SetBackward(backward);
    const int length = dialog->Find(dialog->GetFindText(), doc->Path, &pos);
    dialog->SetBackward(wasBackward);
    if (length < 1) {
        const int id = SOURCE_ActionId(backward ? "actionSrcFindPrev" : "actionSrcFindNext");
        if (id >= 0 && !dialog->GetFindText().isEmpty())
            ACTION_SetResult(id, QStringLiteral("no occurence of \"%0\" found.").arg(dialog->GetFindText()));
    }
    return length >= 1;
}

// While a quick find is open, F3 and Shift+F3 step through its matches.
void CSourceWindow::FindNext()
{
    if (CQuickFindWidget* quick = CQuickFindWidget::Instance())
        quick->FindNextRow();
    else
        FindFromCursor(false);
}

void CSourceWindow::FindPrev()
{
    if (CQuickFindWidget* quick = CQuickFindWidget::Instance())
        quick->FindPrevRow();
    else
        FindFromCursor(true);
}

void CSourceWindow::FindNextUnderCursor()
{
    QString text = m_Editor->GetSelectedText();
    if (text.isEmpty())
        text = m_Editor->GetWordUnderCursor();
    if (text.isEmpty())
        return;
    CFindReplaceDialog::Instance()->SetFindText(text);
    FindFromCursor(false);
}

void CSourceWindow::GotoLine()
{
    auto* action = findChild<QAction*>(QStringLiteral("actionSrcShowLine"));
    auto* dialog = new CInputDialog(this);
    dialog->SetTitle(action ? action->text().remove(QStringLiteral("...")).remove(QLatin1Char('&')) : QString());
    dialog->groupBox->setTitle(QStringLiteral("Line"));
    dialog->groupBox->show();
    dialog->SetValue(QStringLiteral("1"));
    if (action && !action->icon().isNull())
        dialog->setWindowIcon(action->icon());
    const QString text = dialog->GetText();
    delete dialog;
    // Without a window manager no window is active once the dialog has gone, and keys such as F9 reach
    // nothing: the editor takes the keyboard back itself.
    activateWindow();
    m_Editor->setFocus();
    if (text.isNull())
        return;
    ACTION_Perform(SOURCE_ActionId("actionShowLine"), text);
    // The commands that act on the cursor's line (F9 among them) follow it, also when the focus came back
    // before the move.
    OnCursorPositionChanged();
}

void CSourceWindow::ShowNextDocument()
{
    if (m_TabBar->count() > 0)
        m_TabBar->setCurrentIndex((m_TabBar->currentIndex() + 1) % m_TabBar->count());
}

QString CSourceWindow::GetFileNameUnderCursor() const
{
    const QString line = m_Editor->GetRowText(m_Editor->GetCursorTextPos().y()).trimmed();
    if (!line.startsWith(QLatin1String("#include")))
        return QString();
    const int a = int(line.indexOf(QRegularExpression(QStringLiteral("[\"<]"))));
    const int b = a >= 0 ? int(line.indexOf(QRegularExpression(QStringLiteral("[\">]")), a + 1)) : -1;
    return b > a ? line.mid(a + 1, b - a - 1) : QString();
}

void CSourceWindow::UpdateIncludeFileActions(bool withHeader)
{
    // Only a file of the program is offered, by its name.
    const QString under = GetFileNameUnderCursor();
    const int index = under.isEmpty() ? -1 : ELFAPI_GetSrcFileIndex(FileUtil::GetFileName(under));
    const QString name = index != -1 ? FileUtil::GetFileName(ELFAPI_GetSrcFilePath(U32(index))) : QString();
    if (QAction* include = findChild<QAction*>(QStringLiteral("actionSrcOpenIncludeFile"))) {
        include->setVisible(!name.isEmpty());
        ACTION_EnableAction(include, !name.isEmpty());
        QString text = name;
        include->setText(name.isEmpty()
                             ? QStringLiteral("Open Incl&ude File")
                             : QStringLiteral("Open ") + text.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (const int id = SOURCE_ActionId("actionSrcOpenIncludeFile"); id >= 0) {
            if (name.isEmpty())
                ACTION_ResetArgs(id);
            else
                ACTION_SetArgsFromVariants(id, name);
        }
    }
    const DOC* doc = GetActiveFile();
    if (withHeader) {
        const QString path = doc ? GetCounterpartPath(doc->Path) : QString();
        if (QAction* header = findChild<QAction*>(QStringLiteral("actionSrcGotoHeaderFile"))) {
            header->setText(doc && _IsHeader(doc->Path) ? QStringLiteral("Go To &Implementation File")
                                                        : QStringLiteral("Go To &Header File"));
            header->setVisible(!path.isEmpty());
            if (const int id = SOURCE_ActionId("actionSrcGotoHeaderFile"); id >= 0 && !path.isEmpty())
                ACTION_SetArgsFromVariants(id, path);
        }
    }
    if (const int id = SOURCE_ActionId("actionFileSelectInExplorer"); id >= 0 && doc)
        ACTION_SetArgsFromVariants(id, doc->Path);
}

void CSourceWindow::OpenIncludeFile()
{
    const int id = SOURCE_ActionId("actionSrcOpenIncludeFile");
    QString name = id >= 0 ? ACTION_GetArg(id) : QString();
    if (name.isEmpty())
        name = GetFileNameUnderCursor();
    const int index = ELFAPI_GetSrcFileIndex(FileUtil::GetFileName(name));
    const QString path = index != -1 ? ELFAPI_GetSrcFilePath(U32(index)) : QString();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        Open(path, DOC_OPEN_SHOW, -1, QPoint(0, 0));
        return;
    }
    if (id >= 0)
        ACTION_SetResult(id, QStringLiteral("invalid parameter"), name);
}

QString CSourceWindow::GetCounterpartPath(const QString& path) const
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    const QStringList exts = _IsHeader(path)
                                 ? QStringList{QStringLiteral("c"), QStringLiteral("cpp"), QStringLiteral("cc")}
                                 : QStringList{QStringLiteral("h"), QStringLiteral("hpp")};
    for (const QString& ext : exts) {
        const QString name = info.completeBaseName() + QLatin1Char('.') + ext;
        const int index = ELFAPI_GetSrcFileIndex(name);
        if (index != -1 && QFileInfo(ELFAPI_GetSrcFilePath(U32(index))).isFile())
            return ELFAPI_GetSrcFilePath(U32(index));
        const QString beside = info.dir().filePath(name);
        if (QFileInfo(beside).isFile())
            return beside;
    }
    return QString();
}

void CSourceWindow::GotoHeaderFile()
{
    const DOC* doc = GetActiveFile();
    const QString path = doc ? GetCounterpartPath(doc->Path) : QString();
    if (!path.isEmpty())
        Open(path, DOC_OPEN_SHOW, -1, QPoint(0, 0));
}

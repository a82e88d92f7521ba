// The source window's document tab bar: one tab per shown document with its close button, a "*" on the
// tabs of documents with unsaved edits, the current tab bold in the highlight colours while the window has
// the focus, and the drop-down button with the menu of all tabs. The bar never scrolls: a current tab that
// would lie behind the button is moved to the front.
#include "gui/source/sourcewindow.h"

#include "gui/source/sourceeditor.h"

#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sidebar.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QToolButton>

namespace {

const char* const TABS_FOCUSED =
    "QTabWidget::tab-bar{left:0px}QTabBar{qproperty-drawBase:0}QTabBar::close-button "
    "{subcontrol-position:right}QTabBar::close-button:selected {image: "
    "url(:/Resources/Icons/titlebar-close-icon-white.png); icon-size:10px}QTabBar::close-button:!selected {image: "
    "url(:/Resources/Icons/titlebar-close-icon.png); icon-size:10px}QTabBar::close-button:hover {image: "
    "url(:/Resources/Icons/titlebar-close-icon-red.png); icon-size:10px}QTabBar::tab {margin-left:0px; "
    "margin-right:-6px}QTabBar::tab {padding-top:2px}QTabBar::tab {padding-bottom:2px}QTabBar::tab "
    "{padding-left:12px}QTabBar::tab {padding-right:12px}QTabBar::tab:selected {font-weight: bold; color: "
    "%2; background: %3}QTabBar::tab:selected {min-width:%1px}QTabBar::scroller {width: 0px}";

const char* const TABS_UNFOCUSED =
    "QTabWidget::tab-bar{left:0px}QTabBar{qproperty-drawBase:0}QTabBar::close-button "
    "{subcontrol-position:right}QTabBar::close-button {image: url(:/Resources/Icons/titlebar-close-icon.png); "
    "icon-size:10px}QTabBar::close-button:hover {image: url(:/Resources/Icons/titlebar-close-icon-red.png); "
    "icon-size:10px}QTabBar::tab {margin-left:0px; margin-right:-6px}QTabBar::tab {padding-top:2px}QTabBar::tab "
    "{padding-bottom:2px}QTabBar::tab {padding-left:12px}QTabBar::tab {padding-right:12px}QTabBar::scroller "
    "{width: 0px}";

} // namespace

void CSourceWindow::SetUpTabBar(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("frameTabBar"));
    frame->setAutoFillBackground(true);
    frame->setFrameShape(QFrame::NoFrame);
    auto* hbox = new QHBoxLayout(frame);
    hbox->setObjectName(QStringLiteral("horizontalLayout_2"));
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(0);
    m_TabBar = new QTabBar(frame);
    m_TabBar->setObjectName(QStringLiteral("tabWidget"));
    m_TabBar->setDocumentMode(true);
    m_TabBar->setTabsClosable(true);
    m_TabBar->setMovable(true);
    m_TabBar->setUsesScrollButtons(true);
    m_TabBar->setExpanding(false);
    m_TabBar->setElideMode(Qt::ElideNone);
    m_TabBar->setFocusPolicy(Qt::TabFocus);
    m_TabBar->setIconSize(QSize(8, 8));
    m_TabBar->setContextMenuPolicy(Qt::CustomContextMenu);
    m_TabBarButton = new QToolButton(frame);
    m_TabBarButton->setObjectName(QStringLiteral("tabBarDropDownButton"));
    m_TabBarButton->setMaximumSize(17, 10);
    QIcon icon;
    icon.addPixmap(GUI_GetIcon(QStringLiteral("arrow-down.png")).pixmap(16, 16), QIcon::Active, QIcon::Off);
    icon.addPixmap(GUI_GetIcon(QStringLiteral("arrow-down-disabled.png")).pixmap(16, 16), QIcon::Normal, QIcon::Off);
    m_TabBarButton->setIcon(icon);
    m_TabBarButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_TabBarButton->setAutoFillBackground(true);
    m_TabBarButton->setStyleSheet(
        QStringLiteral("border:-1px; margin-right:-1px; margin-top:0px;background:transparent"));
    m_TabBarButton->setAutoRaise(true);
    m_HeaderSpacer = new QWidget(frame);
    m_HeaderSpacer->setObjectName(QStringLiteral("spacerWidget"));
    hbox->addWidget(m_HeaderSpacer);
    hbox->addWidget(m_TabBar, 1);
    hbox->addWidget(m_TabBarButton);
    connect(m_TabBarButton, &QToolButton::pressed, this, &CSourceWindow::OnTabBarArrowButtonPressed);
    connect(m_TabBar, &QTabBar::currentChanged, this, &CSourceWindow::OnTabIndexChanged);
    connect(m_TabBar, &QTabBar::tabCloseRequested, this, &CSourceWindow::OnTabCloseRequested);
    connect(m_TabBar, &QTabBar::tabMoved, this, &CSourceWindow::OnTabMoved);
    UpdateDocTabBarHighlights();
}

void CSourceWindow::UpdateDocTabBar()
{
    if (m_TabBar->count() == 0)
        return;
    KeepCurrentTabVisible();
    UpdateDocTabBarHighlights();
    UpdateDocTabBarTexts();
}

void CSourceWindow::UpdateDocTabBarHighlights()
{
    const int current = m_TabBar->currentIndex();
    QPalette palette = m_TabBar->palette();
    QString sheet;
    if (HasFocus() && current >= 0) {
        QFont bold = m_TabBar->font();
        bold.setWeight(QFont::Bold);
        const int w = QFontMetrics(bold).horizontalAdvance(m_TabBar->tabText(current));
        // The tab filled with the highlight colour, as the base brush below asks: styled tabs are drawn without
        // a tab shape, and the highlighted text would stand on the bar's light background.
        sheet = QString::fromLatin1(TABS_FOCUSED)
                    .arg(w + 26)
                    .arg(GUI_GetColor(COLOR_SELECTION_HIGHLIGHT_TEXT).name(),
                         GUI_GetColor(COLOR_SELECTION_HIGHLIGHT).name());
        palette.setBrush(QPalette::Base, palette.color(QPalette::Highlight));
    } else {
        sheet = QString::fromLatin1(TABS_UNFOCUSED);
        palette.setBrush(QPalette::Base, QApplication::palette().color(QPalette::Base));
    }
    // Every edit comes here: the bar is polished again only when its look changes.
    if (m_TabBar->styleSheet() != sheet)
        m_TabBar->setStyleSheet(sheet);
    if (m_TabBar->palette() != palette)
        m_TabBar->setPalette(palette);
}

void CSourceWindow::UpdateDocTabBarTexts()
{
    for (int i = 0; i < m_TabBar->count(); ++i) {
        const U32 id = DocIdOf(GetTabPath(i));
        const QString text = m_TabBar->tabText(i);
        const bool modified = m_Editor->IsDocumentModified(id);
        if (text.contains(QLatin1Char('*')) == modified)
            continue;
        QString plain = text;
        plain.remove(QLatin1Char('*'));
        m_TabBar->setTabText(i, modified ? plain + QLatin1Char('*') : plain);
    }
}

void CSourceWindow::KeepCurrentTabVisible()
{
    const int current = m_TabBar->currentIndex();
    // A bar not shown has no width to keep the tab in.
    if (current <= 0 || !m_TabBar->isVisible())
        return;
    // Where the tab ends with the bar unscrolled: the bar may have scrolled it into view already.
    int right = 0;
    for (int i = 0; i <= current; ++i)
        right += m_TabBar->tabRect(i).width();
    const int limit = m_TabBar->width() - m_TabBarButton->width() - 5;
    if (right > limit) {
        MoveTabToFront(current);
        m_TabBar->setCurrentIndex(0);
    }
}

void CSourceWindow::MoveTabToFront(int index)
{
    if (index <= 0 || index >= m_TabBar->count())
        return;
    m_TabBar->setUpdatesEnabled(false);
    const bool switching = m_Switching;
    m_Switching = true;
    // Tab i to the front, then the old first tab (now second) to i: the tabs between keep their order.
    m_TabBar->moveTab(index, 0);
    m_TabBar->moveTab(1, index);
    m_Switching = switching;
    m_TabBar->setUpdatesEnabled(true);
}

void CSourceWindow::OnTabBarArrowButtonPressed()
{
    QMenu menu(this);
    for (int i = 0; i < m_TabBar->count(); ++i)
        menu.addAction(m_TabBar->tabText(i));
    QRect r = m_TabBarButton->geometry();
    r.translate(m_TabBarButton->sizeHint().width() - menu.sizeHint().width(), 1);
    // The button's pressed state would stay on while the menu runs modally.
    m_TabBarButton->setDown(false);
    const QAction* chosen = CPopupMenu::Exec(&menu, m_TabBarButton->parentWidget()->mapToGlobal(r.bottomLeft()));
    if (!chosen)
        return;
    for (int i = 0; i < m_TabBar->count(); ++i)
        if (m_TabBar->tabText(i) == chosen->text()) {
            m_TabBar->setCurrentIndex(i);
            break;
        }
}

void CSourceWindow::OnTabBarClicked(QPoint pos, int button)
{
    if (button == Qt::RightButton) {
        const int tab = m_TabBar->tabAt(pos);
        if (tab >= 0)
            m_TabBar->setCurrentIndex(tab);
    }
    UpdateActions();
}

void CSourceWindow::OnTabBarContextMenuRequested(QPoint pos)
{
    UpdateActions();
    // The commands act on the tab's document: the one under the click is current now.
    const QString path = m_TabBar->currentIndex() >= 0 ? GetTabPath(m_TabBar->currentIndex()) : QString();
    if (const int id = SOURCE_ActionId("actionFileSelectInExplorer"); id >= 0 && !path.isEmpty())
        ACTION_SetArgs(id, {TextUtil::QuoteIfNeeded(path)});
    if (const int id = SOURCE_ActionId("actionFileClose"); id >= 0)
        ACTION_ResetArgs(id);
    CPopupMenu menu(this);
    auto add = [&menu](const char* name) {
        const int id = SOURCE_ActionId(name);
        if (QAction* a = id >= 0 ? ACTION_GetQAction(id) : nullptr)
            menu.addAction(a);
    };
    add("actionFileClose");
    add("actionFileCloseAllButThis");
    add("actionFileSelectInExplorer");
    menu.addSeparator();
    add("actionFileCloseAllUnedited");
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, m_TabBar->mapToGlobal(pos));
}

void CSourceWindow::OnTabCloseRequested(int index)
{
    // Through File.Close, so that closing a tab asks about unsaved changes as the command does.
    const QString path = GetTabPath(index);
    const int id = SOURCE_ActionId("actionFileClose");
    if (id >= 0 && ACTION_GetQAction(id))
        ACTION_Perform(id, TextUtil::QuoteIfNeeded(path));
    else
        NotifyUserClose(path);
}

// A tab the user dragged stays where it was dropped.
void CSourceWindow::OnTabMoved(int, int) { UpdateDocTabBarTexts(); }

void CSourceWindow::OnSizeChanged(int width, int height)
{
    CWindow::OnSizeChanged(width, height);
    KeepCurrentTabVisible();
}

void CSourceWindow::OnFocusChanged(bool focus)
{
    CWindow::OnFocusChanged(focus);
    if (focus) {
        m_Editor->setFocus();
        OnCursorPositionChanged();
    } else {
        m_Editor->ClearHighlights(GUI_GetSelectionColor(true));
        // The clicked word stops being the subject once another window has the focus.
        if (const int id = SOURCE_ActionId("actionDataGraphAdd"); id >= 0)
            ACTION_ResetArgs(id);
    }
    m_SideBar->update();
    UpdateDocTabBar();
}

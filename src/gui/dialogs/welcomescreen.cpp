/*
 * Shows a modal start screen that offers an empty, a new, an existing or a recent project and
 * records which one was picked. The constructor builds the widgets and connects the buttons;
 * SetRecentProjects then fills the drop-down menu, and until it has supplied actions the arrow
 * stays disabled. The button and menu handlers lead to _Choose, except for the arrow, which just
 * opens the menu. _Choose stores the choice and, for a recent project, its path, then closes the
 * screen, so the outcome is read from those members after closing.
 */
#include "gui/dialogs/welcomescreen.h"

#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Fixes the translation context for the free helpers and the Ui struct, which are not QObjects
// with a tr() of their own. A text without a translation comes back unchanged.
QString _Tr(const char* text) { return QCoreApplication::translate("WelcomeScreen", text); }

QFrame* _Line(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* _Button(QWidget* parent, const char* name, const QString& text, const char* icon)
{
    auto* button = new QPushButton(GUI_GetIcon(QString::fromLatin1(icon)), text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoFillBackground(true);
    // Push buttons centre their content by default; left alignment lines up the icons and texts of
    // the stacked buttons.
    button->setStyleSheet(QStringLiteral("text-align:left;"));
    return button;
}

// A panel frame around one button.
QFrame* _ButtonFrame(QWidget* parent, const char* name, QWidget* button)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The button was created as a child of the surrounding pane; from here on the frame owns it
    // and deletes it.
    button->setParent(frame);
    layout->addWidget(button);
    return frame;
}

} // namespace

void Ui_WelcomeScreen::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("WelcomeScreen"));
    dialog->resize(277, 272);
    dialog->setFocusPolicy(Qt::NoFocus);
    dialog->setAutoFillBackground(true);
    dialog->setModal(true);
    dialog->setWindowTitle(_Tr("Tavrin - The Vantle Debugger"));
    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setObjectName(QStringLiteral("DialogLayout"));
    dialogLayout->setSpacing(0);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    auto* outer = new QFrame(dialog);
    outer->setObjectName(QStringLiteral("frameOuter"));
    outer->setAutoFillBackground(true);
    outer->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(outer);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_Line(outer, "line"));

    auto* title = new QFrame(outer);
    title->setObjectName(QStringLiteral("frameTitle"));
    title->setAutoFillBackground(true);
    title->setFrameShape(QFrame::NoFrame);
    title->setFrameShadow(QFrame::Raised);
    auto* titleLayout = new QGridLayout(title);
    titleLayout->setHorizontalSpacing(9);
    titleLayout->setVerticalSpacing(0);
    titleLayout->setContentsMargins(6, 12, 6, 14);
    auto* labelTitle = new QLabel(_Tr("Welcome to Tavrin - The Vantle Debugger"), title);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    QFont bold = labelTitle->font();
    bold.setBold(true);
    labelTitle->setFont(bold);
    labelTitle->setAlignment(Qt::AlignCenter);
    labelTitle->setIndent(10);
    auto* labelSubTitle = new QLabel(_Tr("What do you want to do?"), title);
    labelSubTitle->setObjectName(QStringLiteral("labelSubTitle"));
    labelSubTitle->setAlignment(Qt::AlignCenter);
    labelSubTitle->setMargin(1);
    labelSubTitle->setIndent(30);
    titleLayout->addWidget(labelTitle, 1, 0);
    titleLayout->addWidget(labelSubTitle, 2, 0);
    layout->addWidget(title);
    layout->addWidget(_Line(outer, "line_2"));

    auto* buttons = new QFrame(outer);
    buttons->setObjectName(QStringLiteral("frameButtons"));
    buttons->setAutoFillBackground(true);
    buttons->setFrameShape(QFrame::NoFrame);
    auto* buttonsLayout = new QVBoxLayout(buttons);
    buttonsLayout->setSpacing(7);
    buttonsLayout->setContentsMargins(7, 7, 7, 7);
    buttonStartEmpty = _Button(buttons, "buttonStartEmpty", _Tr("  Start with &Empty Project "), "document.png");
    buttonStartEmpty->setIconSize(QSize(32, 16));
    buttonCreateNew = _Button(buttons, "buttonCreateNew", _Tr("  Create &New Project "), "wand.png");
    buttonLoadExisting =
        _Button(buttons, "buttonLoadExisting", _Tr("  &Open Existing Project "), "folder-open-document-text.png");
    // Only buttonLoadRecent keeps the auto-default state that a push button gets inside a QDialog.
    for (QPushButton* b : {buttonStartEmpty, buttonCreateNew, buttonLoadExisting})
        b->setAutoDefault(false);
    buttonLoadRecent = _Button(buttons, "buttonLoadRecent", _Tr("  Open &Recent Project "), "clock-select.png");
    buttonsLayout->addWidget(_ButtonFrame(buttons, "frameStartEmpty", buttonStartEmpty));
    buttonsLayout->addWidget(_ButtonFrame(buttons, "frameCreateNew", buttonCreateNew));
    buttonsLayout->addWidget(_ButtonFrame(buttons, "frameOpenExisting", buttonLoadExisting));
    QFrame* recent = _ButtonFrame(buttons, "frameOpenRecent", buttonLoadRecent);
    recent->setFrameShadow(QFrame::Plain);
    recent->setLineWidth(1);
    buttonDropDown = new QToolButton(recent);
    buttonDropDown->setObjectName(QStringLiteral("buttonDropDown"));
    buttonDropDown->setIcon(GUI_GetIcon(QStringLiteral("menu-indicator-small.png")));
    buttonDropDown->setIconSize(QSize(12, 24));
    buttonDropDown->setAutoRaise(true);
    buttonDropDown->setFocusPolicy(Qt::StrongFocus);
    // The frame's layout is horizontal and already holds the button, so the arrow lands to its
    // right and both share one border.
    recent->layout()->addWidget(buttonDropDown);
    buttonsLayout->addWidget(recent);
    layout->addWidget(buttons);
    dialogLayout->addWidget(outer);
    // Tab order follows the visual order from top to bottom. It is set last because Qt needs both
    // widgets of a pair in the same window.
    QWidget::setTabOrder(buttonStartEmpty, buttonCreateNew);
    QWidget::setTabOrder(buttonCreateNew, buttonLoadExisting);
    QWidget::setTabOrder(buttonLoadExisting, buttonLoadRecent);
}

CWelcomeScreen::CWelcomeScreen(QWidget* parent)
    : QDialog(parent)
{
    Init();
    ConnectSignals();
}

// The menu is also a child of the screen; deleting it here takes it off the child list, so the
// base destructor does not delete it again. Actions handed over by SetRecentProjects are not owned
// by the menu and survive.
CWelcomeScreen::~CWelcomeScreen() { delete m_RecentMenu; }

void CWelcomeScreen::Init()
{
    Ui.setupUi(this);
    ACTION_LinkWidgetActions(this);
    GUI_InitDialog(this);
    // Three text lines high: a font height of 16 pixels gives buttons of at least 48.
    const int h = 3 * Ui.buttonCreateNew->fontMetrics().height();
    for (QPushButton* b : {Ui.buttonStartEmpty, Ui.buttonCreateNew, Ui.buttonLoadExisting, Ui.buttonLoadRecent})
        b->setMinimumHeight(h);
    // Found by the object name given in setupUi; if the two names differ, the recolouring is
    // silently skipped. All three colour groups are set so that the pane keeps its colour when the
    // window loses focus or is disabled.
    if (auto* frame = findChild<QFrame*>(QStringLiteral("frameButtons"))) {
        QPalette palette = frame->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Window, GUI_GetPaletteBaseColor());
        frame->setPalette(palette);
    }
    Ui.buttonDropDown->setPalette(Ui.buttonLoadRecent->palette());
    // Created empty during construction, so that SetRecentProjects and the recent handlers have a
    // menu to work with.
    m_RecentMenu = new QMenu(this);
    // A transparent margin of 10 pixels left of each icon moves it off the frame.
    for (QPushButton* b : {Ui.buttonCreateNew, Ui.buttonLoadRecent, Ui.buttonLoadExisting, Ui.buttonStartEmpty}) {
        // A 16 by 16 pixmap becomes a 26 by 16 image with the icon drawn from x = 10. A button
        // whose icon yields no pixmap keeps what it has.
        const QPixmap icon = b->icon().pixmap(16, QIcon::Normal, QIcon::Off);
        if (icon.isNull())
            continue;
        QImage wide(icon.width() + 10, icon.height(), QImage::Format_ARGB32);
        // A new QImage has undefined content, so the margin must be cleared before drawing.
        wide.fill(Qt::transparent);
        QPainter painter(&wide);
        painter.drawPixmap(10, 0, icon);
        // Painting has to end before the image is converted to a pixmap.
        painter.end();
        b->setIcon(QIcon(QPixmap::fromImage(wide)));
        // Without the matching icon size the widened picture would be scaled down to fit the old
        // one.
        b->setIconSize(wide.size());
    }
    // First fits the window to its content, then widens it by a tenth, for example from 300 to 330
    // pixels. The height of 0 is raised to the layout's minimum, so the window ends up as low as
    // its content allows.
    adjustSize();
    resize(int(width() * 1.1), 0);
    Ui.buttonDropDown->setEnabled(false);
    GUI_SetBackgroundRole(Ui.buttonDropDown, QPalette::Button);
    // Focus given to the screen goes to the recent button; showEvent relies on this.
    setFocusProxy(Ui.buttonLoadRecent);
}

void CWelcomeScreen::ConnectSignals()
{
    connect(Ui.buttonStartEmpty, &QPushButton::clicked, this, &CWelcomeScreen::OnButtonStartEmptyClicked);
    connect(Ui.buttonCreateNew, &QPushButton::clicked, this, &CWelcomeScreen::OnButtonCreateNewClicked);
    connect(Ui.buttonLoadExisting, &QPushButton::clicked, this, &CWelcomeScreen::OnButtonLoadExistingClicked);
    connect(Ui.buttonLoadRecent, &QPushButton::clicked, this, &CWelcomeScreen::OnButtonLoadRecentClicked);
    connect(Ui.buttonDropDown, &QToolButton::clicked, this,
            &CWelcomeScreen::OnButtonLoadRecentDropDownIndicatorClicked);
}

void CWelcomeScreen::SetRecentProjects(const QList<QAction*>& actions)
{
    if (!m_RecentMenu)
        return;
    // Actions are appended, so a second call adds to the earlier ones. The unique connection keeps
    // a repeated call from running the handler twice per click.
    m_RecentMenu->addActions(actions);
    connect(m_RecentMenu, &QMenu::triggered, this, &CWelcomeScreen::OnMenuItemRecentProjectClicked,
            Qt::UniqueConnection);
    Ui.buttonDropDown->setEnabled(!actions.isEmpty());
}

void CWelcomeScreen::ApplyFont(const QFont& font)
{
    for (QWidget* widget : findChildren<QWidget*>()) {
        QFont copy = font;
        // Widgets heavier than normal, such as the title label, stay bold in the new font; the
        // rest take it as given. The search covers children at every depth but not the screen
        // itself.
        if (widget->font().weight() > QFont::Normal)
            copy.setBold(true);
        widget->setFont(copy);
    }
}

void CWelcomeScreen::_Choose(int choice, const QString& path)
{
    // The choice is stored before close(), since the dialog's own result code does not tell the
    // buttons apart. A null path leaves m_ProjectPath as it was, whereas an empty but non-null one
    // would be stored.
    m_Choice = choice;
    if (!path.isNull())
        m_ProjectPath = path;
    close();
}

void CWelcomeScreen::OnButtonStartEmptyClicked() { _Choose(CHOICE_EMPTY); }
void CWelcomeScreen::OnButtonCreateNewClicked() { _Choose(CHOICE_NEW); }
void CWelcomeScreen::OnButtonLoadExistingClicked() { _Choose(CHOICE_EXISTING); }

void CWelcomeScreen::OnButtonLoadRecentClicked()
{
    // Without recent projects the button acts like Start with Empty Project. Otherwise it takes
    // the first action, whose text is used as the project path, so the list's order decides what
    // opens.
    const QList<QAction*> actions = m_RecentMenu ? m_RecentMenu->actions() : QList<QAction*>();
    if (actions.isEmpty())
        _Choose(CHOICE_EMPTY);
    else
        _Choose(CHOICE_RECENT, actions.first()->text());
}

void CWelcomeScreen::OnMenuItemRecentProjectClicked(QAction* action)
{
    // As with the button, the action's text is the path and must therefore be the path itself, not
    // a shortened label.
    if (action)
        _Choose(CHOICE_RECENT, action->text());
}

void CWelcomeScreen::OnButtonLoadRecentDropDownIndicatorClicked()
{
    const int h = Ui.buttonLoadRecent->height();
    // Opens the menu over the lowest quarter of the button: with a height of 48 it starts 36
    // pixels below the top edge and 50 from the left.
    CPopupMenu::Exec(m_RecentMenu, Ui.buttonLoadRecent->mapToGlobal(QPoint(50, h - h / 4)));
}

// Return and Enter press the focused button; every other key, Escape too, is ignored: the screen has no
// Cancel.
void CWelcomeScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // If the focused widget is not a button, the key is consumed without effect. QDialog's own
        // handler is not called for any key, as it would reject the dialog on Escape.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()))
            button->animateClick();
        return;
    }
    event->ignore();
}

void CWelcomeScreen::showEvent(QShowEvent* event)
{
    GUI_CenterOnParent(this);
    // Passes through the focus proxy to the recent button, so Return right after opening picks the
    // first recent project, or the empty one if there is none.
    setFocus();
    QDialog::showEvent(event);
}

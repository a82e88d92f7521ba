/*
 * Runs context menus, finds actions by their visible text to give them icons, and paints a titled
 * separator. AddActions feeds a widget's action list, which SetEditActionIcons then searches
 * through FindAction. The actions stay owned by whoever created them.
 */
#include "gui/framework/popupmenu.h"

#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QWidgetAction>

// Where no widget of the application lies under the position, widgetAt gives null and the menu has
// no parent.
CPopupMenu::CPopupMenu(const QPoint& globalPos)
    : QMenu(QApplication::widgetAt(globalPos))
{}

CPopupMenu::CPopupMenu(QWidget* parent)
    : QMenu(parent)
{}

void CPopupMenu::PrepareMenu()
{
    static const QIcon checkBox = GUI_GetIcon(QStringLiteral("checkbox-hollow.png"));
    Q_UNUSED(checkBox);
}

QAction* CPopupMenu::Exec(QMenu* menu, const QPoint& globalPos)
{
    PrepareMenu();
    // A null menu looks to the caller like a menu closed without a choice.
    return menu ? menu->exec(globalPos) : nullptr;
}

void CPopupMenu::AddActions(QWidget* widget, const QList<QAction*>& actions)
{
    if (!widget)
        return;
    for (QAction* action : actions)
        widget->addAction(action);
    // The search covers the widget's whole list, including actions added earlier.
    SetEditActionIcons(widget);
}

void CPopupMenu::SetEditActionIcons(QWidget* widget)
{
    if (QAction* copy = FindAction(widget, QStringLiteral("Copy")))
        copy->setIcon(GUI_GetIcon(QStringLiteral("document-copy.png")));
    if (QAction* paste = FindAction(widget, QStringLiteral("Paste")))
        paste->setIcon(GUI_GetIcon(QStringLiteral("clipboard-paste-document-text.png")));
}

QAction* CPopupMenu::FindAction(QWidget* widget, const QString& text)
{
    if (!widget)
        return nullptr;
    const QList<QAction*> actions = widget->actions();
    for (QAction* action : actions)
        if (action && action->text().remove(QLatin1Char('&')).startsWith(text))
            return action;
    return nullptr;
}

CMenuSeparator::CMenuSeparator(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    // The layout installs itself on the widget, which then owns it.
    new QHBoxLayout(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(GUI_GetFontLineHeight(FONT_APP) + 4);
}

void CMenuSeparator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect().adjusted(1, 1, -1, -1);
    const QColor mid = palette().color(QPalette::Mid);
    painter.setPen(mid);
    painter.setBrush(mid);
    painter.drawRoundedRect(r, 4, 4);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_Title);
}

QWidgetAction* GUI_MakeWidgetAction(QWidget* widget, QObject* parent)
{
    auto* action = new QWidgetAction(parent);
    // The action takes ownership of the widget here, so the caller must not delete it.
    action->setDefaultWidget(widget);
    return action;
}

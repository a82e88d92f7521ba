/*
 * Helpers shared by dialogs, menus and tool bars, mostly free functions without state of their
 * own. The two file name functions meet in _FileDialog, the two centring functions in
 * _MoveCentreTo, and titled separators in _MakeTitledSeparator. The one thing kept between calls
 * is the wheel count, which GUI_ForwardWheelEvent fills and empties. A null widget, tool bar,
 * menu, event or target makes the functions that take one return without effect.
 */
#include "gui/framework/widgetutil.h"

#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/popupmenu.h"

#include "foundation/sysvars.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidget>
#include <QWidgetAction>

namespace {

// One count for the whole GUI, not one per target: steps gathered over one widget count towards
// the next one.
int g_WheelAccumulator = 0;

// Centre of a geometry with inclusive right and bottom edges.
void _MoveCentreTo(QWidget* widget, const QRect& around)
{
    // A Qt rectangle's right edge is left + width - 1. Left 100 and width 200 give right 299 and
    // centre 199; a widget 50 wide then starts at 199 - 25 = 174. Both rectangles have to be in
    // the same coordinates.
    const int cx = (around.left() + around.right()) / 2;
    const int cy = (around.top() + around.bottom()) / 2;
    QRect r = widget->geometry();
    r.moveTo(cx - r.width() / 2, cy - r.height() / 2);
    widget->setGeometry(r);
}

QString _FileDialog(bool save, QWidget* reactivate, QWidget* parent, const QString& caption, const QString& dir,
                    const QString& filter)
{
    QString path;
    // An installed hook replaces the platform dialog for opening and saving alike.
    if (const GUI_FILE_DIALOG_HOOK hook = GUI_GetFileDialogHook())
        path = hook(save, parent, caption, dir, filter);
    else if (save)
        path = QFileDialog::getSaveFileName(parent, caption, dir, filter);
    else
        path = QFileDialog::getOpenFileName(parent, caption, dir, filter);
    // Done after a cancelled dialog too; the path is then empty.
    if (reactivate && reactivate != parent)
        reactivate->activateWindow();
    return path;
}

QWidgetAction* _MakeTitledSeparator(QWidget* menu, const QString& title)
{
    auto* separator = new CMenuSeparator(menu);
    separator->SetTitle(title);
    return GUI_MakeWidgetAction(separator, menu);
}

} // namespace

void GUI_InitDialog(QWidget* dialog)
{
    if (!dialog)
        return;
    // Replaces the whole set of flags, and Qt hides a visible widget when they change, so this
    // belongs before the dialog is shown.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    GUI_SetFontRecursive(dialog, GUI_GetFont(FONT_APP));
    dialog->setStyleSheet(QStringLiteral("gridline-color:") + GUI_GetColor(COLOR_TABLE_GRID_LINES).darker(120).name());
}

void GUI_SetFontRecursive(QWidget* widget, const QFont& font)
{
    if (!widget)
        return;
    widget->setFont(font);
    // findChildren descends through the whole tree. Setting the font on each widget also reaches
    // those with a font of their own, which would not take over the parent's.
    const QList<QWidget*> children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setFont(font);
}

void GUI_SetupToolBarButtons(QToolBar* bar)
{
    if (!bar)
        return;
    bar->setFixedHeight(26);
    const QList<QAction*> actions = bar->actions();
    for (QAction* action : actions) {
        if (!action->menu())
            continue;
        // The widget of an action need not be a tool button, hence the cast. InstantPopup opens
        // the menu on the press instead of triggering the action.
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
}

void GUI_CenterOnParent(QWidget* widget)
{
    if (widget && widget->parentWidget())
        _MoveCentreTo(widget, widget->parentWidget()->geometry());
}

void GUI_CenterOnRect(QWidget* widget, QWidget* other)
{
    if (widget && other)
        _MoveCentreTo(widget, other->geometry());
}

QWidget* GUI_GetMainWindow()
{
    const QList<QWidget*> widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets)
        if (widget->objectName() == QLatin1String("MainWindow"))
            return widget;
    return nullptr;
}

QString GUI_GetOpenFileName(QWidget* reactivate, QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter)
{
    return _FileDialog(false, reactivate, parent, caption, dir, filter);
}

QString GUI_GetSaveFileName(QWidget* reactivate, QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter)
{
    return _FileDialog(true, reactivate, parent, caption, dir, filter);
}

void GUI_AddMenuSeparator(QWidget* menu, const QString& title)
{
    if (!menu)
        return;
    // Without a title a plain separator action does; GUI_InsertSeparator below builds the titled
    // kind even for an empty title.
    if (title.isEmpty()) {
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->addAction(separator);
        return;
    }
    menu->addAction(_MakeTitledSeparator(menu, title));
}

void GUI_InsertSeparator(QWidget* menu, QAction* before, const QString& title)
{
    if (menu)
        menu->insertAction(before, _MakeTitledSeparator(menu, title));
}

// Small wheel steps (touch pads, high-resolution wheels) are gathered until they make one notch; the
// receiver, a combo box, only looks at the sign.
void GUI_ForwardWheelEvent(QWheelEvent* event, QObject* target)
{
    if (!event || !target)
        return;
    const QPoint angle = event->angleDelta();
    // The horizontal axis counts only when the vertical one is zero; a diagonal step is taken as
    // vertical.
    const bool horizontal = angle.y() == 0 && angle.x() != 0;
    const int delta = horizontal ? angle.x() : angle.y();
    if (delta >= 120) {
        QCoreApplication::sendEvent(target, event);
        return;
    }
    g_WheelAccumulator += delta;
    if (g_WheelAccumulator > -120 && g_WheelAccumulator < 120)
        return;
    const int step = g_WheelAccumulator > 0 ? 1 : -1;
    // What exceeds a notch is dropped: steps of 100 and 50 make 150, which sends one event and
    // leaves 0, not 30.
    g_WheelAccumulator = 0;
    QWheelEvent forwarded(event->position(), event->globalPosition(), QPoint(),
                          horizontal ? QPoint(step, 0) : QPoint(0, step), event->buttons(), event->modifiers(),
                          event->phase(), event->inverted());
    QCoreApplication::sendEvent(target, &forwarded);
}

int GUI_GetWheelAccumulator() { return g_WheelAccumulator; }

void GUI_ResetWheelAccumulator() { g_WheelAccumulator = 0; }

QString GUI_GetShortcutText(int key, Qt::KeyboardModifiers modifiers)
{
    // Each modifier goes in front of the text so far, so the last one tested comes first: F5 with
    // all three gives "Ctrl+Shift+Alt+F5". Other modifiers are left out.
    QString text = QKeySequence(key).toString(QKeySequence::PortableText);
    if (modifiers & Qt::AltModifier)
        text.prepend(QStringLiteral("Alt+"));
    if (modifiers & Qt::ShiftModifier)
        text.prepend(QStringLiteral("Shift+"));
    if (modifiers & Qt::ControlModifier)
        text.prepend(QStringLiteral("Ctrl+"));
    return text;
}

bool GUI_IsSessionInfoExcluded(int bits)
{
    // Without a stored value everything counts as excluded.
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_SESSION_SAVE_FLAGS);
    if (!row || !SysVars::HasValueSlot(row))
        return true;
    // A 64-bit row is read whole, then compared as 32 bits like every other row.
    const U32 value = U32(SysVars::GetValue(row));
    // All bits set excludes everything, even for bits of 0. Otherwise one common bit is enough:
    // value 5 excludes 4 but not 2.
    return value == 0xFFFFFFFFu || (value & U32(bits)) != 0;
}

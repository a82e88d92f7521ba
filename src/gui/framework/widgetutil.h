#pragma once
// Small functions that give every dialog the same frame, font and grid colour, place dialogs, find the
// main window, wrap the platform file dialogs, put titled separators into menus, pass wheel steps on,
// spell shortcuts and tell which session information the user excluded from saving. GUI thread only.
#include <QString>
#include <Qt>

class QAction;
class QFont;
class QObject;
class QToolBar;
class QWheelEvent;
class QWidget;

void GUI_InitDialog(QWidget* dialog);
void GUI_SetFontRecursive(QWidget* widget, const QFont& font);
void GUI_SetupToolBarButtons(QToolBar* bar);
void GUI_CenterOnParent(QWidget* widget);
void GUI_CenterOnRect(QWidget* widget, QWidget* other);
// The first top-level widget named "MainWindow"; null when none.
QWidget* GUI_GetMainWindow();
QString GUI_GetOpenFileName(QWidget* reactivate, QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter);
QString GUI_GetSaveFileName(QWidget* reactivate, QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter);
void GUI_AddMenuSeparator(QWidget* menu, const QString& title);
void GUI_InsertSeparator(QWidget* menu, QAction* before, const QString& title);
void GUI_ForwardWheelEvent(QWheelEvent* event, QObject* target);
// The wheel deltas gathered and not yet passed on; tests start from 0.
int GUI_GetWheelAccumulator();
void GUI_ResetWheelAccumulator();
QString GUI_GetShortcutText(int key, Qt::KeyboardModifiers modifiers);
bool GUI_IsSessionInfoExcluded(int bits);

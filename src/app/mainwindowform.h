#pragma once
// The main window's fixed widget tree: window properties and style sheet, 211 actions, the menu bar with
// fourteen menus, the status bar, four tool bars and twenty dock frames. Everything that changes at run
// time (command-table links, panels, window set, run-time menu entries) is added on top of it by the main
// window's set-up. Objects are found by their object names, the keys of the command table and of saved
// layouts.
#include <QHash>
#include <QList>
#include <QString>

class CDockWindow;
class CToolBar;
class QAction;
class QGridLayout;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QWidget;

struct MAINWINDOW_FORM
{
    QList<QAction*> Actions; // creation order
    QHash<QString, QAction*> ActionByName;
    QList<QMenu*> Menus; // the fourteen menus, creation order
    QHash<QString, QMenu*> MenuByName;
    QList<CToolBar*> ToolBars;
    QList<CDockWindow*> Docks; // the twenty frames, in the order they were added
    QHash<QString, CDockWindow*> DockByName;
    QHash<QString, QWidget*> DockContents;
    QWidget* centralwidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;
    CToolBar* toolBarFile = nullptr;
    CToolBar* toolBarView = nullptr;
    CToolBar* toolBarDebug = nullptr;
    CToolBar* toolBarBreakpoints = nullptr;

    // The action or menu of the object name; null when the form has none.
    QAction* A(const QString& name) const { return ActionByName.value(name); }
    QMenu* M(const QString& name) const { return MenuByName.value(name); }
};

// The product title of the window.
extern const char* const MAINWINDOW_TITLE;
// The window's style sheet (six rules, one a line).
extern const char* const MAINWINDOW_STYLE_SHEET;

// Builds the form on the window (once, before any action is linked).
void MAINWINDOW_SetupForm(MAINWINDOW_FORM& form, QMainWindow* window);

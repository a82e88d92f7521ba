#pragma once
// The view of long work on the GUI thread (CLongWork): a progress dialog with the work's text, a busy bar and
// Cancel. While it is up, input meant for other windows, and the keys typed to it that are not Cancel's (typed
// ahead among them, CHeldInput), wait and are handed over once the work has ended; the close of the parent goes
// through to it.
class QWidget;

// Registers the dialog for every later long work; it is shown over the parent (the main window).
void GUI_InstallLongWorkView(QWidget* parent);

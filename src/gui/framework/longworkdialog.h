#pragma once
// The view of long work on the GUI thread (CLongWork): a modal progress dialog with the work's text, a
// busy bar and Cancel.
class QWidget;

// Registers the dialog for every later long work; it is shown over the parent.
void GUI_InstallLongWorkView(QWidget* parent);

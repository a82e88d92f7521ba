#pragma once
// The source navigation windows the main window docks: functions and source files.
#include <QString>

class CWindow;
class QWidget;

// The window of that name ("Functions", "Source Files"), registered for the command handlers; null for
// any other name.
CWindow* SOURCE_CreateNavWindow(const QString& name, QWidget* parent);

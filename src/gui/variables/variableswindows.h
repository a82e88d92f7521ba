#pragma once
// The call stack and variable windows the main window builds: each by its window name.
#include <QString>

class CWindow;
class QWidget;

// The window of that name ("Call Stack", "Local Data", "Global Data", "Watched Data", "Call Graph"); null
// for any other name. The first call also installs the call stack as the program's frame service.
CWindow* VARIABLES_CreateWindow(const QString& name, QWidget* parent);

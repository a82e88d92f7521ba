#pragma once
// The call stack and variable windows the main window builds: each by its window name.
#include "foundation/types.h"

#include <QList>
#include <QString>

class CWindow;
class QWidget;

// The window of that name ("Call Stack", "Local Data", "Global Data", "Watched Data", "Call Graph"); null
// for any other name. The first call also installs the call stack as the program's frame service.
CWindow* VARIABLES_CreateWindow(const QString& name, QWidget* parent);

// Frame 0 becomes a task's saved registers (empty: the CPU's again); the call stack unwinds from there and
// the windows that follow the selected frame show it once the stack is complete.
void VARIABLES_ShowTaskContext(const QList<U64>& values, const QList<U8>& states);

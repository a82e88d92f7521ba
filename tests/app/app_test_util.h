#pragma once
// Shared pieces of the main window's tests.
#include <QString>
#include <QTemporaryDir>

namespace apptest {

// The folder that XDG_CONFIG_HOME names for the whole test run (the settings store lives there).
QTemporaryDir& ConfigDir();

// Runs the event loop for the time (timers fire).
void Wait(int ms);

} // namespace apptest

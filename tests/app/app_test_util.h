#pragma once
// Shared pieces of the main window's tests.
#include <QString>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

class CMainWindow;

namespace apptest {

// The folder that XDG_CONFIG_HOME names for the whole test run (the settings store lives there).
QTemporaryDir& ConfigDir();

// Runs the event loop for the time (timers fire).
void Wait(int ms);
// Runs the event loop until the condition holds or the time is up; whether it holds.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000);
// Waits until the shown main window has run its opening step (its console holds the probe library line).
void FirstShowDone();

// Test suites over the real main window: built, sized and shown once per suite, deleted after it.
class CMainWindowSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static CMainWindow* Main;
};

} // namespace apptest

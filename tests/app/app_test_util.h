#pragma once
// Shared pieces of the main window's tests.
#include "foundation/types.h"

#include <QString>
#include <QStringList>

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

// A command's answer: its result text and numeric result.
struct COMMAND_ANSWER
{
    QString Text;
    I64 Value = 0;
};
// Performs the command like a console line: arguments set, the result text cleared, the action triggered;
// the numeric result of an earlier run stays unless the handler stores one.
COMMAND_ANSWER RunCommand(int id, const QStringList& args);

// Test suites over the real main window: built, sized and shown once per suite, deleted after it.
class CMainWindowSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static CMainWindow* Main;
};

} // namespace apptest

#pragma once
// The suite of the command handler tests: the real main window over the fake probe library, a target that
// is disconnected, connected and halted, or connected and running, and commands performed as the console
// performs them (the action's arguments as texts, then its trigger).
#include "app_test_util.h"
#include "fake_fixture.h"

#include "app/mainwindow.h"
#include "script/actionregistry.h"

#include <QStringList>

namespace apptest {

class CCommandSuite : public CMainWindowSuite
{
protected:
    enum TARGET_STATE
    {
        DISCONNECTED,
        HALTED,
        RUNNING
    };

    CDevice* dev = CDevice::Instance();

    void SetUp() override;
    void TearDown() override;

    // Brings the fake target into the state (disconnecting first when it is connected); a big-endian target
    // keeps its data in big-endian byte order.
    void SetTarget(TARGET_STATE state, bool bigEndian = false);
    static COMMAND_ANSWER Run(int id, const QStringList& args) { return RunCommand(id, args); }
    // The fake probe's calls with the prefix so far.
    static int Calls(const char* prefix) { return devtest::Fake().CallCount(prefix); }
};

} // namespace apptest

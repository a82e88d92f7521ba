// Pictures of the settings dialogs as a user sees them.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "device/device.h"
#include "gui/dialogs/hostinterfacedialog.h"
#include "gui/dialogs/preferencesdialog.h"
#include "gui/dialogs/sysvarseditor.h"
#include "gui/dialogs/targetinterfacedialog.h"
#include "gui/dialogs/vantlesettingsdialog.h"
#include "gui/dialogs/warningsdialog.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace dialogtest;

namespace {

// Dialogs that read the device object start its thread; it ends before the program does.
class DeviceThreadEnd : public ::testing::Environment
{
public:
    void TearDown() override { CDevice::Instance()->StopThread(); }
};

const auto* const g_DeviceThreadEnd = ::testing::AddGlobalTestEnvironment(new DeviceThreadEnd);

} // namespace

TEST(DialogScreens, SaveEachDialog)
{
    CPreferencesDialog preferences;
    preferences.show();
    preferences.Ui.treeWidget->setCurrentItem(preferences._FindTreeItem(3));
    EXPECT_TRUE(SaveScreenshot(&preferences, QStringLiteral("preferences_callstack")));
    preferences.Ui.treeWidget->setCurrentItem(preferences._FindTreeItem(17));
    EXPECT_TRUE(SaveScreenshot(&preferences, QStringLiteral("preferences_appearance")));

    CSysVarsDialog sysvars;
    EXPECT_TRUE(SaveScreenshot(&sysvars, QStringLiteral("sysvars")));

    CWarningsDialog warnings;
    warnings.AddWarning(QStringLiteral("Project.SetDevice: unknown device \"X\""));
    EXPECT_TRUE(SaveScreenshot(&warnings, QStringLiteral("warnings")));

    CVantleSettingsDialog probe;
    EXPECT_TRUE(SaveScreenshot(&probe, QStringLiteral("probe_settings")));
    CHostInterfaceDialog host;
    host.SetSettingsText(QStringLiteral("<HostInterface><ConnectMode>2</ConnectMode><HostName>localhost:3333"
                                        "</HostName></HostInterface>"));
    EXPECT_TRUE(SaveScreenshot(&host, QStringLiteral("host_interface")));
    CTargetInterfaceDialog target;
    target.SetSettingsText(QStringLiteral("<TargetInterface><TargetIF>1</TargetIF><Speed>4000</Speed>"
                                          "</TargetInterface>"));
    EXPECT_TRUE(SaveScreenshot(&target, QStringLiteral("target_interface")));
}

// The application of the window tests: offscreen, Fusion style, DejaVu fonts, settings in a temporary folder,
// the GUI thread recorded, the device event pump, and the device object over the fake probe library.
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"

#include "gui_test_util.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WindowEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_Settings = std::make_unique<QTemporaryDir>();
        m_App = guitest::StartApplication("tavrin_gui_window_tests", m_Settings->path());
        QApplication::setStartDragDistance(30);
        HOST_SetGuiThread();
        HOST_CMDLINE cmd;
        cmd.Debug = true;
        HOST_SetCmdLine(cmd);
        m_Worker = new CDeviceEventWorker();
        CDevice::SetLibraryPath(QString::fromLocal8Bit(WINDOW_TESTS_PROBE_LIB));
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        ResetDeviceEventQueue();
        delete m_Worker;
        delete m_App;
        m_App = nullptr;
    }

private:
    QApplication* m_App = nullptr;
    CDeviceEventWorker* m_Worker = nullptr;
    std::unique_ptr<QTemporaryDir> m_Settings;
};

const auto* const g_Env = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

} // namespace

// The application of the framework's tests: offscreen, Fusion style, DejaVu fonts, settings in a
// temporary folder.
#include "gui_test_util.h"

#include "device/device.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace guitest {

namespace {

class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_Settings = std::make_unique<QTemporaryDir>();
        m_App = StartApplication("tavrin_gui_tests", m_Settings->path());
    }
    void TearDown() override
    {
        // A test may have left device jobs behind: their thread must not post events while the process ends.
        CDevice::Instance()->StopThread();
        delete m_App;
        m_App = nullptr;
    }

private:
    QApplication* m_App = nullptr;
    std::unique_ptr<QTemporaryDir> m_Settings;
};

const auto* const g_Env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

} // namespace guitest

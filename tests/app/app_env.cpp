// The application of the main window's tests: offscreen, Fusion style, DejaVu fonts, the settings store in
// a temporary XDG_CONFIG_HOME, the GUI thread recorded, and the device object over the fake probe library
// (or the probe library that APP_TESTS_PROBE_LIB names).
#include "app_test_util.h"

#include "app/appenv.h"
#include "device/device.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace apptest {

QTemporaryDir& ConfigDir()
{
    static QTemporaryDir dir;
    return dir;
}

namespace {

class AppEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_App = CreateTestApplication("tavrin_app_tests", ConfigDir().path());
        APP_SetCmdLineArgs(CMDLINE_ARGS());
#ifdef APP_TESTS_PROBE_LIB
        CDevice::SetLibraryPath(QString::fromLocal8Bit(APP_TESTS_PROBE_LIB));
#else
        CDevice::SetLibraryPath(QString::fromLocal8Bit(FAKE_VANTLE_PATH));
#endif
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        delete m_App;
        m_App = nullptr;
    }

private:
    QApplication* m_App = nullptr;
};

const auto* const g_Env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace

} // namespace apptest

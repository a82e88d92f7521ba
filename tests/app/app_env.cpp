// The application of the main window's tests: offscreen, Fusion style, DejaVu fonts, the settings store in
// a temporary XDG_CONFIG_HOME, the GUI thread recorded, and the device object over the fake probe library
// (or the probe library that APP_TESTS_PROBE_LIB names).
#include "app_test_util.h"

#include "app/appenv.h"
#include "device/device.h"
#include "foundation/hostif.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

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
        static int argc = 1;
        static char name[] = "tavrin_app_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", ConfigDir().path().toLocal8Bit());
        m_App = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        QApplication::setStartDragDistance(30);
        HOST_SetGuiThread();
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

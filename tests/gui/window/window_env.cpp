// The application of the window tests: offscreen, Fusion style, DejaVu fonts, settings in a temporary folder,
// the GUI thread recorded, the device event pump, and the device object over the fake probe library.
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"

#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WindowEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tavrin_gui_window_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        m_App = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        QApplication::setStartDragDistance(30);
        m_Settings = std::make_unique<QTemporaryDir>();
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, m_Settings->path());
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

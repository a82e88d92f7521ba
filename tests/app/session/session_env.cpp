// The application of the session tests, started as the program entry starts it: offscreen, Fusion style,
// DejaVu fonts, the settings store in a temporary XDG_CONFIG_HOME, the log file of -logfile, the real probe
// library (QEMU), target access and the expression services.
#include "session_util.h"

#include "app/appenv.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprhost.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "script/projecttarget.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace sessiontest {

QTemporaryDir& WorkDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString LogFilePath() { return WorkDir().filePath(QStringLiteral("session.log")); }

namespace {

class SessionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tavrin_app_session_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", WorkDir().path().toLocal8Bit());
        m_App = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        QApplication::setStartDragDistance(30);
        HOST_SetGuiThread();
        DIAG_Init();
        CMDLINE_ARGS args;
        args.sLogFile = LogFilePath();
        APP_SetCmdLineArgs(args);
        HOST_CMDLINE host;
        host.LogFile = args.sLogFile;
        host.LogInterval = QStringLiteral("1");
        HOST_SetCmdLine(host);
        FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, args.sLogFile.toLocal8Bit().constData());
        CDevice::SetLibraryPath(QStringLiteral(SESSION_PROBE_LIB));
        ProjectTarget_Install(nullptr);
        EXPR_RegisterServices();
        CDeviceDataManager::Instance();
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

const auto* const g_Env = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

} // namespace sessiontest

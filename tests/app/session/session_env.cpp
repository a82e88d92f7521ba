// The application of the session tests, started as the program entry starts it: the test application with
// the settings store in a temporary XDG_CONFIG_HOME, the log file of -logfile, the real probe
// library (QEMU), target access and the expression services.
#include "session_util.h"

#include "app_test_util.h"

#include "app/appenv.h"
#include "app/apptarget.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprhost.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"

#include <QApplication>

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
        m_App = apptest::CreateTestApplication("tavrin_app_session_tests", WorkDir().path());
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
        APP_InstallTargetAccess();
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

// The program entry: start-up in the order the rest of the program relies on, the event loop, tear-down.
#include "app/appmain.h"

#include "app/appconsole.h"
#include "app/appenv.h"
#include "app/apptarget.h"
#include "app/mainwindow.h"
#include "device/datamanager.h"
#include "expr/exprhost.h"
#include "foundation/appsettings.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "script/project.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

namespace {

class CAppTitle : public IGuiApplication
{
public:
    QString GetTitle(bool withVersion, bool withSubtitle) override { return APP_GetTitle(withVersion, withSubtitle); }
};

PROJECT_CMDLINE _ProjectCmdLine(const CMDLINE_ARGS& a)
{
    PROJECT_CMDLINE p;
    p.Device = a.sDevice;
    p.HostIF = a.sHostIF;
    p.HostIdent = a.sHostIFAddr;
    p.TargetIF = a.sTargetIF;
    p.Speed = a.sSpeed;
    p.ProgramFile = a.sProgramFile;
    p.VantleScriptFile = a.sVantleScriptFile;
    p.JtagConfig = a.sJTAGConfig;
    p.Project = a.sProjectFile;
    return p;
}

} // namespace

int APP_Run(int argc, char** argv, const std::function<void(CMainWindow*)>& onShown)
{
    int result = 0;
    {
        // Lives in this block so that it is destroyed before the return, but after the window, the
        // settings write and the message box that need it.
        QApplication app(argc, argv);
        QApplication::setStartDragDistance(30);
        // Empties Qt's plugin search path once the constructor has set up the platform, so later
        // plugin loads search no directory.
        QCoreApplication::setLibraryPaths({});
        HOST_SetGuiThread();
        DIAG_Init();
        // Parsing reads QCoreApplication::arguments, so it has to follow the construction of app.
        const CMDLINE_ARGS args = APP_ParseCmdLine();
        APP_SetCmdLineArgs(args);
        if (!args.sLogFile.isEmpty())
            FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, QFile::encodeName(args.sLogFile).constData());
        if (!args.sTimestampFile.isEmpty())
            FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_TIMESTAMPS,
                                     QFile::encodeName(args.sTimestampFile).constData());
        GUI_SetFont(FONT_APP, *GUI_GetNormalFont(), false);
        // Static because the registered pointer stays in use until it is cleared at the end of the
        // block.
        static CAppTitle title;
        GUIHOST_SetApplication(&title);
        // Target access and the expression services before any project or window can ask for them.
        APP_InstallTargetAccess();
        EXPR_RegisterServices();
        // Handed over before the main window is created, so the project already knows the command
        // line's choices when a window asks.
        CProject::Instance()->SetCmdLine(_ProjectCmdLine(args));
        CDeviceDataManager::Instance();
        CMainWindow* main = CMainWindow::Instance();
        CAppConsole* console = CAppConsole::Instance();
        if (args.bDebug)
            console->Attach();
        qInstallMessageHandler(LOG_QtMessageHandler);
        main->show();
        // A zero timer fires from the event loop, so the callback runs once exec has started. With
        // main as its context, it is dropped if the window is destroyed first.
        if (onShown)
            QTimer::singleShot(0, main, [main, onShown] { onShown(main); });
        result = QApplication::exec();
        // Widgets must be gone before the QApplication, so the window is deleted here rather than
        // left to process exit.
        delete main;
        // The last write of the session: the user is told, not only the log.
        QString reason;
        if (!AppSettings::Save(&reason))
            MSGBOX_ShowFileNotWritten(QStringLiteral("The application settings could not be written to ") +
                                      AppSettings::GetFilePath() + QStringLiteral(" (") + reason +
                                      QStringLiteral("): the preferences, colours, fonts and window layouts of "
                                                     "this session are not saved."));
        GUIHOST_SetApplication(nullptr);
    }
    return result;
}

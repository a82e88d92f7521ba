// Closing the real main window and building it again over the same settings store (XDG_CONFIG_HOME):
// geometry, recent lists, tool bars and the Debug perspective come back; corrupt settings are survived.
#include "app_test_util.h"

#include "app/appenv.h"
#include "app/apptarget.h"
#include "app/mainwindow.h"
#include "device/device.h"
#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/toolbar.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/projecttext.h"
#include "script/vscript.h"
#include "symbols/symmodel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using apptest::Wait;

constexpr int ID_DATA_GRAPH_ADD = 286;

QString _Touch(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
}

// An earlier test (or an earlier round of a repeated run) may have closed a main window, which stores
// its geometry and layout: the tests that start from nothing stored clear them first.
void _ForgetTheMainWindow()
{
    for (const char* k :
         {"DefaultDirOpen", "DefaultDirSave", "Geometry", "RecentProjects", "RecentPrograms", "Version"})
        AppSettings::Remove(QStringLiteral("AppData/MainWindow/") + QLatin1String(k));
    for (const char* k :
         {"WindowState", "ToolbarFileState", "ToolbarWindowState", "ToolbarDebugState", "ToolbarBreakpointState"})
        AppSettings::Remove(QStringLiteral("AppData/Perspectives/Debug/") + QLatin1String(k));
}

TEST(Restart, CloseSavesAndTheNextWindowRestores)
{
    _ForgetTheMainWindow();
    // Into the store: the main window loads the store again when it is built.
    ASSERT_TRUE(AppSettings::Save());
    QTemporaryDir files;
    const QString kept = _Touch(files.filePath(QStringLiteral("kept.vdebug")));
    const QString gone = _Touch(files.filePath(QStringLiteral("gone.vdebug")));
    const QString program = _Touch(files.filePath(QStringLiteral("demo.elf")));

    CMainWindow* main = CMainWindow::Instance();
    // Nothing stored yet: the first window takes most of its screen and stays within it.
    const QRect screen = main->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(main->geometry()))
        << main->width() << "x" << main->height() << " on " << screen.width() << "x" << screen.height();
    EXPECT_GE(main->width(), screen.width() * 3 / 4);
    EXPECT_GE(main->height(), screen.height() * 3 / 4);
    main->show();
    Wait(100);
    main->setGeometry(40, 50, 1200, 800);
    Wait(20);
    const QByteArray geometry = main->saveGeometry();
    main->AddRecentProject(QString(), gone);
    main->AddRecentProject(QString(), kept);
    main->AddRecentProgram(QString(), program);
    main->Form.toolBarFile->show();
    main->Form.toolBarDebug->hide();
    main->ShowWindow(main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS), false);
    main->CloseWindow(main->GetFixedWindow(CMainWindow::WIN_CONSOLE), false);
    Wait(20);

    ASSERT_TRUE(main->close());
    EXPECT_TRUE(main->IsClosing());
    // The close stopped the device thread through the device's own stop.
    EXPECT_FALSE(CDevice::Instance()->isRunning());
    delete main;
    ASSERT_TRUE(AppSettings::Save());
    EXPECT_TRUE(QFileInfo::exists(apptest::ConfigDir().filePath(QStringLiteral("Corvane/Tavrin.conf"))));
    EXPECT_EQ(
        AppSettings::GetValue({QStringLiteral("AppData"), QStringLiteral("MainWindow")}, QStringLiteral("Version"))
            .toString()
            .left(1),
        QStringLiteral("V"));

    QFile::remove(gone);
    ASSERT_TRUE(AppSettings::Load());
    main = CMainWindow::Instance();
    main->show();
    Wait(100);
    EXPECT_EQ(main->saveGeometry(), geometry);
    EXPECT_EQ(main->GetRecentProjects(), QStringList({kept}));
    EXPECT_EQ(main->GetRecentPrograms(), QStringList({program}));
    EXPECT_EQ(main->Form.M(QStringLiteral("menuFileRecentProjects"))->actions().size(), 1);
    EXPECT_EQ(main->GetPerspective(), 1);
    EXPECT_TRUE(main->Form.toolBarFile->isVisible());
    EXPECT_FALSE(main->Form.toolBarDebug->isVisible());
    EXPECT_TRUE(main->Form.A(QStringLiteral("actionToolbarShowFile"))->isChecked());
    EXPECT_FALSE(main->Form.A(QStringLiteral("actionToolbarShowDebug"))->isChecked());
    EXPECT_TRUE(main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS)->IsOpen());
    EXPECT_FALSE(main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->IsOpen());
    EXPECT_EQ(main->GetDefaultDirOpen(), QDir::homePath());
    delete main;
}

TEST(Restart, CorruptSettingsGiveTheDefaults)
{
    const QStringList main{QStringLiteral("AppData"), QStringLiteral("MainWindow")};
    const QStringList debug{QStringLiteral("AppData"), QStringLiteral("Perspectives/Debug")};
    AppSettings::SetValue(main, QStringLiteral("Geometry"), QByteArray("\x01\xd9\xd0\xcb garbage", 12));
    AppSettings::SetValue(main, QStringLiteral("RecentProjects"), 42);
    AppSettings::SetValue(main, QStringLiteral("RecentPrograms"), QStringLiteral("/not/a/list.elf"));
    AppSettings::SetValue(debug, QStringLiteral("WindowState"), QStringLiteral("not bytes"));
    AppSettings::SetValue(debug, QStringLiteral("ToolbarDebugState"), QStringLiteral("maybe"));
    AppSettings::SetValue(debug, QStringLiteral("ToolbarFileState"), QByteArray("\xff\x00", 2));
    // Into the store: the main window loads the store again when it is built.
    ASSERT_TRUE(AppSettings::Save());
    CMainWindow* window = CMainWindow::Instance();
    window->show();
    Wait(50);
    EXPECT_TRUE(window->GetRecentProjects().isEmpty());
    EXPECT_TRUE(window->GetRecentPrograms().isEmpty());
    EXPECT_EQ(window->GetPerspective(), 1);
    EXPECT_EQ(window->GetRegisterWindows().size(), 1);
    delete window;
}

TEST(Restart, FirstStartShowsTheDefaultLayout)
{
    _ForgetTheMainWindow();
    ASSERT_TRUE(AppSettings::Save());
    CMainWindow* window = CMainWindow::Instance();
    window->show();
    Wait(50);
    QStringList open;
    for (CWindow* w : window->GetWindows())
        if (w != window && w != window->GetFixedWindow(CMainWindow::WIN_SOURCE) && w->IsOpen())
            open << w->GetName();
    open.sort();
    EXPECT_EQ(open, QStringList({QStringLiteral("Call Stack"), QStringLiteral("Console"), QStringLiteral("Functions"),
                                 QStringLiteral("Local Data"), QStringLiteral("Memory 1"),
                                 QStringLiteral("Registers 1"), QStringLiteral("Watched Data")}));
    EXPECT_TRUE(window->Form.toolBarDebug->isVisible());
    for (CToolBar* bar : {window->Form.toolBarFile, window->Form.toolBarView, window->Form.toolBarBreakpoints})
        EXPECT_FALSE(bar->isVisible()) << bar->objectName().toStdString();
    EXPECT_EQ(window->GetDefaultDirSave(), QDir::homePath());
    delete window;
}

// Quitting with an edited source: Cancel keeps the window and the edit, No quits and leaves the file as it
// was, Yes saves the edit first.
TEST(Restart, QuittingAsksAboutAnEditedDocument)
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("main.c"));
    QFile src(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/main.c"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QByteArray original = src.readAll();
    ASSERT_TRUE(QFile::copy(src.fileName(), path));
    auto read = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QStringList questions;
    int answer = 2;
    apptest::AnswerDialogs(&answer, &questions);
    const struct
    {
        int Answer; // 2 Cancel, 0 No, 1 Yes
        bool Closes;
        QByteArray File; // after the answer
    } cases[] = {
        {2, false, original},
        {0, true, original},
        {1, true, "q" + original},
    };
    CMainWindow* main = nullptr;
    for (const auto& c : cases) {
        if (!main) {
            main = CMainWindow::Instance();
            main->show();
            Wait(100);
            ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionFileOpen")), path);
            CSourceWindow* source = main->GetSourceWindow();
            ASSERT_EQ(source->GetTabNumber(path), 0);
            source->GetEditor()->SetCursorTextPos(QPoint(0, 0));
            QTest::keyClicks(source->GetEditor(), QStringLiteral("q"));
        }
        questions.clear();
        answer = c.Answer;
        EXPECT_EQ(main->close(), c.Closes) << c.Answer;
        EXPECT_EQ(questions, QStringList{QStringLiteral("Save Document Changes?")}) << c.Answer;
        EXPECT_EQ(read(), c.File) << c.Answer;
        if (!c.Closes) {
            EXPECT_FALSE(main->IsClosing());
            EXPECT_TRUE(main->GetSourceWindow()->HasDocumentWithUnsavedChanges()) << "the edit is kept";
            continue;
        }
        delete main;
        main = nullptr;
    }
    GUI_SetDialogHook(nullptr);
}

// A program graphs g_counter and a member of g_shapes, which the values program lacks; File > Open of the values
// program graphs g_counter alone, and File > Exit follows. The user file keeps both expressions (a user file
// kept the open program's alone). In the next session the project opens the values program and graphs
// g_counter; the first program opened again from the File menu graphs both again, in their order.
TEST(Restart, GraphedExpressionsOfAProgramOutliveAnExitWithAnotherProgramOpen)
{
    const QString demo = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");
    const QString values = QStringLiteral(TAVRIN_FIRMWARE_DIR "/values-dwarf5.elf");
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("board.vdebug"));
    const auto writeProject = [&project](const QString& program) {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("void OnProjectLoad (void) {\n  File.Open (\"%1\");\n}\n").arg(program).toUtf8());
    };
    // The project names no device: its warnings are not the subject here (a main window reads the preferences
    // when it is built).
    const auto noWarnings = [] { SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0, false); };
    // The File menu's Open, the file chosen in its dialog; true once the program is loaded.
    const auto open = [](CMainWindow* main, const QString& path, const QString& program) {
        GUI_SetFileDialogHook([&path](bool, QWidget*, const QString&, const QString&, const QString&) { return path; });
        main->Form.A(QStringLiteral("actionFileOpen"))->trigger();
        GUI_SetFileDialogHook(nullptr);
        const bool loaded = apptest::WaitFor(
            [&] {
                return ELFAPI_GetProgramFileName() == program && !VScript::IsLoading() &&
                       !QApplication::overrideCursor();
            },
            30000);
        if (!loaded)
            ADD_FAILURE() << "program " << ELFAPI_GetProgramFileName().toStdString() << " project "
                          << CProject::Instance()->GetFilePath().toStdString() << " loading " << VScript::IsLoading()
                          << " cursor " << (QApplication::overrideCursor() != nullptr);
        return loaded;
    };
    int answer = 0; // the project's program changed: not saved
    QStringList questions;
    apptest::AnswerDialogs(&answer, &questions);
    const QStringList graphed{QStringLiteral("g_counter"), QStringLiteral("g_shapes[1].u.radius")};
    const std::string both = "g_counter,g_shapes[1].u.radius";
    CDataGraphWindow* graph = nullptr;
    const auto shown = [&graph] { return graph->GetExpressionTexts().join(u',').toStdString(); };
    // The project script opens its program as the program's start-up lets it.
    APP_InstallTargetAccess();

    writeProject(demo);
    CMainWindow* main = CMainWindow::Instance();
    main->show();
    // The opening step would replace a project opened before it ran.
    ASSERT_TRUE(apptest::FirstShowDone());
    noWarnings();
    ASSERT_TRUE(open(main, project, demo)) << questions.join(u'|').toStdString();
    graph = main->findChild<CDataGraphWindow*>();
    ASSERT_TRUE(graph);
    for (const QString& text : graphed)
        EXPECT_EQ(ACTION_Perform(ID_DATA_GRAPH_ADD, text), 0) << text.toStdString();
    ASSERT_EQ(shown(), both);
    ASSERT_TRUE(open(main, values, values));
    EXPECT_TRUE(apptest::WaitFor([&] { return shown() == "g_counter"; })) << shown();
    main->Form.A(QStringLiteral("actionFileExit"))->trigger();
    ASSERT_TRUE(main->IsClosing()) << questions.join(u'|').toStdString();
    delete main;
    QStringList saved;
    for (const GRAPHED_EXPR& e :
         CDataGraphWindow::ReadGraphedExprs(std::make_unique<CUserFile>(CProject::GetUserFilePath(project)).get()))
        saved << e.expression;
    EXPECT_EQ(saved.join(u',').toStdString(), both);

    // As if the project had been saved with the program open at the exit.
    writeProject(values);
    main = CMainWindow::Instance();
    main->show();
    ASSERT_TRUE(apptest::FirstShowDone());
    noWarnings();
    ASSERT_TRUE(open(main, project, values));
    graph = main->findChild<CDataGraphWindow*>();
    ASSERT_TRUE(graph);
    // Once the user file has been read.
    EXPECT_TRUE(apptest::WaitFor([&] { return shown() == "g_counter"; })) << shown();
    ASSERT_TRUE(open(main, demo, demo));
    EXPECT_TRUE(apptest::WaitFor([&] { return shown() == both; })) << shown();
    main->Form.A(QStringLiteral("actionFileExit"))->trigger();
    EXPECT_TRUE(main->IsClosing()) << questions.join(u'|').toStdString();
    delete main;
    GUI_SetDialogHook(nullptr);
    SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
}

QStringList g_QtWarnings;

void _RecordWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_QtWarnings << text;
}

TEST(Restart, AClosingWindowRunsNoScriptFunction)
{
    QTemporaryDir dir;
    CMDLINE_ARGS args;
    args.sLogFile = dir.filePath(QStringLiteral("close.log"));
    APP_SetCmdLineArgs(args);
    LOG_ResetForTest();
    FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, args.sLogFile.toLocal8Bit().constData());
    CMainWindow* window = CMainWindow::Instance();
    window->show();
    Wait(50);
    ASSERT_TRUE(window->close());
    // A breakpoint command or a device reaction after the close began: refused, whatever the script defines.
    ASSERT_EQ(VScript::LoadText(QStringLiteral("void OnProjectLoad (void) { }\n"
                                               "void AfterTargetHalt (void) { }\n"
                                               "void OnHit (void) { }\n")),
              0);
    g_QtWarnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(_RecordWarning);
    EXPECT_EQ(window->RunScriptEvent(SCRIPT_EVENT_AFTER_TARGET_HALT), -1);
    EXPECT_EQ(window->RunScriptFunction(QStringLiteral("OnHit")), -1);
    qInstallMessageHandler(old);
    EXPECT_EQ(g_QtWarnings,
              QStringList({QStringLiteral(
                  "Not executing script function: void AfterTargetHalt (void);. Project is about to close")}));
    LOG_Flush();
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
    QFile log(args.sLogFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Not executing script function: OnHit. Project is about to close")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Executing script function: "))) << text.toStdString();
    delete window;
    VScript::Reset();
    APP_SetCmdLineArgs(CMDLINE_ARGS());
    LOG_ResetForTest();
}

} // namespace

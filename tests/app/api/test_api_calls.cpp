// A generated project script calls every script API function of the command table, once with usable and once
// with unusable arguments, in the real main window over the fake probe library: no call crashes or hangs and
// each returns what the call road gives: -1 for a disabled command, else the command's own result.
// File.Exit comes last. A process of its own: the calls change settings, windows and the target as a user's
// project would.
#include "app_test_util.h"

#include "app/appenv.h"
#include "app/apptarget.h"
#include "app/mainwindow.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprhost.h"
#include "foundation/textutil.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/scriptapi.h"
#include "script/vscript.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The argument list of a call: usable values, or unusable ones (empty texts, -1).
QString _Arguments(int id, bool usable)
{
    QStringList args;
    for (int i = 0; i < ACTION_GetParamCount(id); ++i)
        if (ACTION_IsStringParam(id, i))
            args.append(usable ? QStringLiteral("\"main\"") : QStringLiteral("\"\""));
        else
            args.append(usable ? QStringLiteral("1") : QStringLiteral("-1"));
    return args.join(QStringLiteral(", "));
}

// Functions whose result is not the command's: reads of the target, waits that decide the result and the
// guarded target functions.
bool _AnswersOnItsOwn(const QString& command)
{
    static const QStringList own = {
        QStringLiteral("Target.ReadU8"),     QStringLiteral("Target.ReadU16"),    QStringLiteral("Target.ReadU32"),
        QStringLiteral("Target.GetReg"),     QStringLiteral("Target.SetReg"),     QStringLiteral("Target.WriteU8"),
        QStringLiteral("Target.WriteU16"),   QStringLiteral("Target.WriteU32"),   QStringLiteral("Target.WriteU64"),
        QStringLiteral("Target.FillMemory"), QStringLiteral("Target.SaveMemory"), QStringLiteral("Target.LoadMemory"),
        QStringLiteral("Debug.Start"),       QStringLiteral("Debug.Connect"),     QStringLiteral("Debug.Reset"),
    };
    return own.contains(command);
}

void _CallEveryFunction()
{
    // Target access (which binds the script entries) and the expression services as the program entry
    // installs them.
    // Calls like File.SaveProjectAs ("main") write beside the process: keep that out of the build tree.
    QTemporaryDir workDir;
    ASSERT_TRUE(workDir.isValid());
    QDir::setCurrent(workDir.path());
    APP_InstallTargetAccess();
    EXPR_RegisterServices();
    CDeviceDataManager::Instance();
    CMainWindow* main = CMainWindow::Instance();
    main->resize(1600, 1000);
    main->show();
    // The main window links the command table's actions, which tell numeric parameters from texts.
    const int fileExit = ACTION_FindIdByName(QStringLiteral("File.Exit"));
    QList<int> ids;
    QString script = QStringLiteral("void OnProjectLoad (void) {\n}\n");
    for (int id = 0; id < ACTION_COUNT; ++id) {
        if (!ACTION_FindRow(id)->pfnScript || ACTION_GetCommandName(id).isEmpty())
            continue;
        ids.append(id);
        for (bool usable : {true, false})
            script += QStringLiteral("int Call%1%2 (void) {\n  return %3 (%4);\n}\n")
                          .arg(id)
                          .arg(usable ? 'u' : 'x')
                          .arg(ACTION_GetCommandName(id), _Arguments(id, usable));
    }
    EXPECT_EQ(ids.size(), 184);
    ASSERT_TRUE(ids.contains(fileExit));
    ids.removeAll(fileExit);
    ids.append(fileExit); // last: it closes the window

    // Dialogs and file choosers are cancelled at once.
    GUI_SetDialogHook([](QDialog*) { return 2; });
    const GUI_FILE_DIALOG_HOOK previousFileDialogs = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([](bool, QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    VAPI_SetWaitLimits(2000, 2000);
    ASSERT_EQ(VScript::LoadText(script), 0) << VScript::GetErrorText().toStdString();

    for (int id : std::as_const(ids)) {
        for (bool usable : {true, false}) {
            const QString name = QStringLiteral("Call%1%2").arg(id).arg(usable ? 'u' : 'x');
            // A call that opened or closed a project unloaded the script with it: load it again, as the
            // next project would.
            if (VScript::IsClosing()) {
                ASSERT_EQ(VScript::LoadText(script), 0) << VScript::GetErrorText().toStdString();
            }
            // A command may disable itself by acting (Break.ClearAll with the last breakpoint): the state at
            // the call decides.
            const bool enabled = ACTION_IsEnabled(id);
            QElapsedTimer timer;
            timer.start();
            I64 result = 0;
            const I64 none = 0; // a value list (even empty) makes the call hand back the result
            const int rc = VScript::CallFunction(name, int(TextUtil::HashText(name)), 0, &none, &result);
            EXPECT_GE(rc, 0) << ACTION_GetCommandName(id).toStdString() << " " << VScript::GetErrorText().toStdString();
            // What the call road gives: -1 for a disabled command, else the command's own result cut to 32
            // bits. Functions that read the target, wait on their own terms or closed the script answer
            // otherwise (their cases are in the script API tests).
            const QString command = ACTION_GetCommandName(id);
            if (!_AnswersOnItsOwn(command) && !VScript::IsClosing()) {
                I64 expected = !enabled ? -1 : I64(I32(ACTION_GetResultValue(id)));
                // The table index -1 lies above the last variable: refused before any command.
                if (command == QLatin1String("Edit.Preference"))
                    expected = usable ? 0 : -1;
                else if (command == QLatin1String("Edit.SysVar") && !usable)
                    expected = -1;
                EXPECT_EQ(result, expected) << command.toStdString() << (usable ? " (usable)" : " (unusable)") << " "
                                            << ACTION_GetResult(id).toStdString();
            }
            EXPECT_LT(timer.elapsed(), 30000) << ACTION_GetCommandName(id).toStdString() << " hangs";
            QCoreApplication::processEvents();
            if (id == fileExit)
                break;
        }
    }
    GUI_SetDialogHook(nullptr);
    GUI_SetFileDialogHook(previousFileDialogs);
    delete main;
}

// Each run in a fresh copy of this test program: File.Exit closes the main window for good.
TEST(ScriptApi, AGeneratedProjectCallsEveryFunction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            _CallEveryFunction();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// A generated project script calls every script API function of the command table, once with usable and once
// with unusable arguments, in the real main window over the fake probe library: no call crashes or hangs and
// each returns a result. File.Exit comes last. A process of its own: the calls change settings, windows and the target as a user's project would.
#include "app_test_util.h"

#include "app/appenv.h"
#include "app/mainwindow.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprhost.h"
#include "foundation/textutil.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/projecttarget.h"
#include "script/scriptapi.h"
#include "script/vscript.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>

#include <gtest/gtest.h>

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

TEST(ScriptApi, AGeneratedProjectCallsEveryFunction)
{
    // Target access (which binds the script entries) and the expression services as the program entry
    // installs them.
    ProjectTarget_Install(nullptr);
    EXPR_RegisterServices();
    CDeviceDataManager::Instance();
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

    CMainWindow* main = CMainWindow::Instance();
    main->resize(1600, 1000);
    main->show();
    // Dialogs and file choosers are cancelled at once.
    GUI_SetDialogHook([](QDialog*) { return 2; });
    GUI_SetFileDialogHook([](bool, QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    VAPI_SetWaitLimits(2000, 2000);
    ASSERT_EQ(VScript::LoadText(script), 0) << VScript::GetErrorText().toStdString();

    for (int id : std::as_const(ids)) {
        for (bool usable : {true, false}) {
            const QString name = QStringLiteral("Call%1%2").arg(id).arg(usable ? 'u' : 'x');
            QElapsedTimer timer;
            timer.start();
            I64 result = 0;
            const int rc = VScript::CallFunction(name, int(TextUtil::HashText(name)), 0, nullptr, &result);
            EXPECT_GE(rc, 0) << ACTION_GetCommandName(id).toStdString() << " " << VScript::GetErrorText().toStdString();
            EXPECT_LT(timer.elapsed(), 30000) << ACTION_GetCommandName(id).toStdString() << " hangs";
            QCoreApplication::processEvents();
            if (id == fileExit)
                break;
        }
    }
    GUI_SetDialogHook(nullptr);
    GUI_SetFileDialogHook(nullptr);
    delete main;
}

} // namespace

#include "app_test_util.h"

#include "app/mainwindow.h"
#include "app/placeholderwindow.h"
#include "script/actionregistry.h"

#include <QAction>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace apptest {

void Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void FirstShowDone()
{
    auto* console =
        qobject_cast<CConsolePlaceholder*>(CMainWindow::Instance()->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    WaitFor([console] { return console && !console->GetLines().isEmpty(); });
}

COMMAND_ANSWER RunCommand(int id, const QStringList& args)
{
    QAction* action = ACTION_GetQAction(id);
    EXPECT_NE(action, nullptr) << id;
    if (!action)
        return {};
    action->setWhatsThis(QString());
    ACTION_TriggerWithArgs(id, args);
    return {ACTION_GetResult(id), ACTION_GetResultValue(id)};
}

CMainWindow* CMainWindowSuite::Main = nullptr;

void CMainWindowSuite::SetUpTestSuite()
{
    Main = CMainWindow::Instance();
    Main->resize(1600, 1000);
    Main->show();
    FirstShowDone();
}

void CMainWindowSuite::TearDownTestSuite()
{
    delete Main;
    Main = nullptr;
}

} // namespace apptest

/*
 * Lets tests drive the real main window the way a user would, without anyone at the screen.
 * Waiting works by running the event loop in short turns, so timers, paints and posted events keep
 * arriving while a test blocks. Modal dialogs and menus are answered by hooks that run in their
 * place, and clicks and keys are sent through QTest. The hooks are shared state: one that captures
 * a test's variables must be replaced before those variables go away.
 */
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/treeview.h"
#include "gui/framework/window.h"
#include "script/actionregistry.h"

#include <QAction>

#include "foundation/hostif.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace apptest {

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    // QFile creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // EXPECT only records a failed open, so the path is returned even when nothing was written.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    return path;
}

void AnswerDialogs(const int* answer, QStringList* seen, bool withTexts)
{
    // The hook keeps both pointers, so a test can change *answer between two dialogs, and both
    // targets must outlive the hook.
    GUI_SetDialogHook([answer, seen, withTexts](QDialog* d) {
        QString entry = d->windowTitle().trimmed();
        if (withTexts) {
            entry += QLatin1Char('|');
            for (QLabel* label : d->findChildren<QLabel*>())
                entry += label->text();
        }
        seen->append(entry);
        using B = QDialogButtonBox;
        // 1 gives Yes, 0 gives No, and 2 or anything else gives Cancel. If the dialog lacks that
        // button, the raw number becomes the result: 1 on a box with only OK returns 1 with
        // nothing clicked.
        const B::StandardButton which = *answer == 1 ? B::Yes : *answer == 0 ? B::No : B::Cancel;
        if (auto* box = d->findChild<B*>())
            if (QPushButton* button = box->button(which)) {
                button->click();
                return d->result();
            }
        return *answer;
    });
}

QApplication* CreateTestApplication(const char* name, const QString& configDir)
{
    // QApplication keeps references to argc and argv, so they are static to stay valid for as long
    // as it lives.
    static int argc = 1;
    static char arg0[64];
    std::snprintf(arg0, sizeof arg0, "%s", name);
    static char* argv[] = {arg0, nullptr};
    // The platform is chosen while QApplication is constructed, so the environment has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", configDir.toLocal8Bit());
    auto* app = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Takes the palette of the style set just above, so this order matters.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    QApplication::setStartDragDistance(30);
    HOST_SetGuiThread();
    // The start dialogs of a main window shown without a project are cancelled unless a test answers them.
    GUI_SetFallbackDialogHook([](QDialog* dialog) {
        dialog->reject();
        return dialog->result();
    });
    // So are the file dialogs (the project's Save As among them), which would wait modally offscreen. Tests
    // that answer them put this hook back when they are done.
    GUI_SetFileDialogHook(
        GUI_FILE_DIALOG_HOOK([](bool, QWidget*, const QString&, const QString&, const QString&) { return QString(); }));
    return app;
}

void Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    // This call does not sleep when no events are pending, so the loop spins; a slow handler can
    // make the wait longer than ms.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void WaitForQuiet(QObject* watched, QEvent::Type type, int stretchMs)
{
    struct CCounter : QObject
    {
        QEvent::Type Type = QEvent::None;
        int Count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            Count += e->type() == Type;
            // False lets the event go on to the watched object; the filter only counts.
            return false;
        }
    } counter;
    counter.Type = type;
    watched->installEventFilter(&counter);
    // Starting at -1 forces at least one stretch. If 3 events come in the first stretch and none
    // in the second, seen goes 0, then 3, and the loop ends after two.
    for (int seen = -1, rounds = 0; seen != counter.Count && rounds < 40; ++rounds) {
        seen = counter.Count;
        Wait(stretchMs);
    }
    watched->removeEventFilter(&counter);
}

bool TypeIntoCell(QAbstractItemView* view, const QModelIndex& cell, const QString& text)
{
    // The editor of the last edit goes first, or it would be the one found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view->setCurrentIndex(cell);
    view->edit(cell);
    auto* editor = view->findChild<QLineEdit*>();
    if (!editor)
        return false;
    editor->setText(text);
    // Return makes the view's delegate commit the text to the model; setText alone changes only
    // the editor.
    QTest::keyClick(editor, Qt::Key_Return);
    return true;
}

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the first turn of the loop, so one that already holds
    // succeeds even with ms at 0.
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QStringList ContextMenuEntries(CWindow* window, const char* pick)
{
    QStringList out;
    // Captures locals by reference, so the hook has to be removed before this function returns.
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        QAction* picked = nullptr;
        for (QAction* a : menu->actions()) {
            if (!a->isVisible())
                continue;
            // A leading separator is dropped and neighbouring ones merge, even with hidden entries
            // between them; a trailing one stays as "-".
            if (a->isSeparator()) {
                if (!out.isEmpty() && out.last() != QLatin1String("-"))
                    out.append(QStringLiteral("-"));
                continue;
            }
            out.append(a->objectName().isEmpty() ? a->text() : a->objectName());
            if (pick && a->objectName() == QLatin1String(pick))
                picked = a;
        }
        return picked;
    });
    window->OnContextMenuRequested(QPoint(2, 2));
    GUI_SetMenuHook(nullptr);
    return out;
}

QPoint ClickRow(CModelViewWindow* window, const QModelIndex& source, Qt::MouseButton button)
{
    CTreeView* view = window->GetView();
    const QModelIndex shown = window->MapFromSource(source.sibling(source.row(), 0));
    // A row outside the visible area has no point that can be clicked, so it is scrolled into view
    // before its rectangle is read.
    view->scrollTo(shown);
    const QPoint at = view->visualRect(shown).center();
    QWindow* top = view->window()->windowHandle();
    // The click goes to the native window, hence the way from viewport to global to window
    // coordinates; the window must have been shown to have a handle.
    QTest::mouseClick(top, button, Qt::NoModifier, top->mapFromGlobal(view->viewport()->mapToGlobal(at)));
    return at;
}

bool FirstShowDone()
{
    auto* console = qobject_cast<CConsoleWindow*>(CMainWindow::Instance()->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    // The step's first line, not any line: start-up may have written others. A slow first paint is waited for.
    return WaitFor(
        [console] {
            return console && !console->GetLines().filter(QStringLiteral("Vantle software found at")).isEmpty();
        },
        60000);
}

QProgressDialog* LongWorkDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(w))
            if (dialog->isVisible() && dialog->objectName() == QLatin1String("LongWorkDialog"))
                return dialog;
    return nullptr;
}

CProgressCancelClick::CProgressCancelClick()
    : m_Watcher(new QTimer)
{
    // The timer also fires in event loops nested inside the long work, which is when the dialog is
    // up. The lambda holds this, and deleting the timer in the destructor ends the connection.
    QObject::connect(m_Watcher, &QTimer::timeout, [this] {
        QProgressDialog* dialog = LongWorkDialog();
        if (m_Clicked || !dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
            return;
        auto* cancel = dialog->findChild<QPushButton*>();
        if (!cancel || !cancel->isVisible())
            return;
        // Text and flag are stored before the click, which may close the dialog or let this timer
        // fire again.
        m_ShownText = dialog->labelText();
        m_Clicked = true;
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          cancel->mapTo(dialog, cancel->rect().center()));
    });
    m_Watcher->start(5);
}

CProgressCancelClick::~CProgressCancelClick() { delete m_Watcher; }

COMMAND_ANSWER RunCommand(int id, const QStringList& args)
{
    QAction* action = ACTION_GetQAction(id);
    // ASSERT cannot be used in a function that returns a value, so a missing action is recorded
    // here and an empty answer returned below.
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
    // A test that began before the step ran would have its project thrown away by the step's new one.
    EXPECT_TRUE(FirstShowDone()) << "the main window's opening step never ran";
}

void CMainWindowSuite::TearDownTestSuite()
{
    // The pointer is shared by the suites built on this class, so it is cleared to leave none of
    // them a deleted window.
    delete Main;
    Main = nullptr;
}

} // namespace apptest

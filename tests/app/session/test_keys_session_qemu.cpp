// Keys and context menus in the real main window on the demo program in QEMU: Ctrl+C in a text field copies
// that field's selection; the debug and save keys do nothing behind a modal dialog, disconnected and at a halt,
// and still start, step and continue over the source window; one right click in any window gives one menu and
// the next click reaches what it was aimed at, docked and floating; Home and End keep the editor's desired
// column; F9 right after Go To Line sets the breakpoint there; a Return typed right after the window's close does not
// answer "Close this Session?".
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/filterheaderview.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/heldinput.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/treeview.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/srcloc.h"
#include "symbols/symsrclines.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace sessiontest;

namespace {

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// Every menu that pops up while alive is counted and closed at once, as Escape would close it.
class CMenuCounter : public QObject
{
public:
    CMenuCounter() { qApp->installEventFilter(this); }
    ~CMenuCounter() override { qApp->removeEventFilter(this); }
    int Count = 0;
    QStringList Titles;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* menu = qobject_cast<QMenu*>(o);
        if (e->type() == QEvent::Show && menu && menu->isWindow()) {
            ++Count;
            QStringList texts;
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    texts << a->text();
            Titles << texts.mid(0, 3).join(QLatin1Char(','));
            QTimer::singleShot(0, menu, &QMenu::close);
        }
        return false;
    }
};

// Counts the presses that reach a widget.
class CPressCounter : public QObject
{
public:
    explicit CPressCounter(QWidget* w)
        : m_Widget(w)
    {
        w->installEventFilter(this);
    }
    ~CPressCounter() override
    {
        if (m_Widget)
            m_Widget->removeEventFilter(this);
    }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress)
            ++Count;
        return false;
    }

private:
    QPointer<QWidget> m_Widget;
};

// The triggers of every command of the main window while alive.
class CTriggerSpy
{
public:
    CTriggerSpy()
    {
        for (QAction* a : CMainWindow::Instance()->findChildren<QAction*>())
            m_Spies.push_back({a, std::make_unique<QSignalSpy>(a, &QAction::triggered)});
    }
    QStringList Triggered() const
    {
        QStringList out;
        for (const auto& [action, spy] : m_Spies)
            if (action && spy->count() > 0)
                out << action->objectName();
        return out;
    }

private:
    std::vector<std::pair<QPointer<QAction>, std::unique_ptr<QSignalSpy>>> m_Spies;
};

class KeysSession : public CSessionSuite
{
protected:
    void SetUp() override { ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed"; }
    void TearDown() override
    {
        GUI_SetDialogHook(AnswerWithDefaultButton);
        CSessionSuite::TearDown();
    }
    static CWindow* Fixed(CMainWindow::WINDOW_ID id) { return Main->GetFixedWindow(id); }
    // Selects the field's text and presses Ctrl+C in it: the clipboard then holds that text.
    static QString CopyWithCtrlC(QLineEdit* field, const QString& text)
    {
        QApplication::clipboard()->setText(QStringLiteral("before"));
        field->setText(text);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }
    static QLineEdit* OpenEditorIn(QWidget* parent)
    {
        QLineEdit* open = nullptr;
        apptest::WaitFor(
            [&] {
                for (QLineEdit* e : parent->findChildren<QLineEdit*>())
                    if (e->isVisible())
                        open = e;
                return open != nullptr;
            },
            3000);
        return open;
    }
    // Runs the command as the user would (Tools > System Variables, Go To Line...); work runs while its dialog is
    // shown modal and active.
    static void WithModalDialog(const char* command, const std::function<void(QDialog*)>& work)
    {
        bool ran = false;
        GUI_SetDialogHook([&](QDialog* dialog) {
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            EXPECT_EQ(QApplication::activeModalWidget(), dialog);
            work(dialog);
            ran = true;
            dialog->reject();
            return int(QDialog::Rejected);
        });
        ACTION_Trigger(ACTION_FindIdByObjectName(QString::fromLatin1(command)));
        GUI_SetDialogHook(AnswerWithDefaultButton);
        EXPECT_TRUE(ran) << command;
    }
};

// The point in the middle of what a window shows: its view's first row, else its middle.
QPoint ContentPoint(CWindow* w)
{
    if (auto* mv = qobject_cast<CModelViewWindow*>(w))
        if (CTreeView* view = mv->GetView(); view && view->model() && view->model()->rowCount() > 0) {
            const QRect r = view->visualRect(view->model()->index(0, 0));
            if (r.isValid())
                return view->viewport()->mapToGlobal(r.center());
        }
    return w->mapToGlobal(w->rect().center());
}

} // namespace

TEST_F(KeysSession, KeysGoToTheFocusedWidgetFirst)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    CDevice* device = CDevice::Instance();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));

    // Ctrl+C in a text field copies that field's selection, not the source window's.
    auto* console = qobject_cast<CConsoleWindow*>(Fixed(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    Main->ShowWindow(console, true);
    EXPECT_EQ(CopyWithCtrlC(console->GetInputLine(), QStringLiteral("Target.ReadU32 0")),
              QStringLiteral("Target.ReadU32 0"))
        << "console input";

    auto* functions = qobject_cast<CModelViewWindow*>(Fixed(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    Main->ShowWindow(functions, true);
    functions->SetFilterBarShown(true);
    ASSERT_TRUE(apptest::WaitFor([functions] { return functions->GetFilterBar()->AreCellsVisible(); }, 5000));
    functions->GetFilterBar()->EditCell(0);
    QLineEdit* cell = OpenEditorIn(functions->GetFilterBar()->filterBarWidget);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(CopyWithCtrlC(cell, QStringLiteral("demo*")), QStringLiteral("demo*")) << "filter cell";
    cell->clear();
    functions->SetFilterBarShown(false);

    auto* watches = qobject_cast<CModelViewWindow*>(Fixed(CMainWindow::WIN_WATCHES));
    ASSERT_NE(watches, nullptr);
    Main->ShowWindow(watches, true);
    ASSERT_TRUE(watches->HasEditRow());
    QAbstractItemModel* rows = watches->GetView()->model();
    ASSERT_GT(rows->rowCount(), 0);
    watches->GetView()->setFocus();
    static_cast<QAbstractItemView*>(watches->GetView())->edit(rows->index(rows->rowCount() - 1, 0));
    QLineEdit* editRow = OpenEditorIn(watches->GetView()->viewport());
    ASSERT_NE(editRow, nullptr);
    EXPECT_EQ(CopyWithCtrlC(editRow, QStringLiteral("g_counter")), QStringLiteral("g_counter")) << "watch edit row";
    QTest::keyClick(editRow, Qt::Key_Escape);

    WithModalDialog("actionSrcShowLine", [](QDialog* dialog) {
        QLineEdit* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(CopyWithCtrlC(field, QStringLiteral("12")), QStringLiteral("12")) << "dialog's line edit";
    });

    // In the source editor Ctrl+C copies the editor's selection.
    CSourceWindow* source = Main->GetSourceWindow();
    CSourceEditor* editor = source->GetEditor();
    source->ShowProgramEntryPoint();
    editor->setFocus();
    ASSERT_TRUE(apptest::WaitFor([editor] { return editor->hasFocus(); }, 3000));
    QTest::keyClick(editor, Qt::Key_Home);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
    const QString selected = editor->GetSelectedText();
    ASSERT_FALSE(selected.isEmpty());
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), selected) << "source editor";

    // Behind a modal dialog the debug and save keys do nothing, disconnected and at a halt; over the source
    // window they start, step and continue.
    const QList<QPair<int, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_F5, Qt::NoModifier},
        {Qt::Key_F10, Qt::NoModifier},
        {Qt::Key_F11, Qt::NoModifier},
        {Qt::Key_S, Qt::ControlModifier},
    };
    auto modalKeysDoNothing = [&](const char* state) {
        const bool connected = device->IsConnected();
        const U64 pc = device->GetPC();
        for (const char* command : {"actionToolsSysVars", "actionSrcShowLine"})
            WithModalDialog(command, [&](QDialog* dialog) {
                QList<QWidget*> targets = {dialog};
                for (QWidget* w : dialog->findChildren<QWidget*>())
                    if (w->focusPolicy() != Qt::NoFocus && w->isVisible() && targets.size() < 3)
                        targets << w;
                for (QWidget* target : targets) {
                    target->setFocus();
                    CTriggerSpy triggers;
                    for (const auto& [key, mods] : keys)
                        QTest::keyClick(target, Qt::Key(key), mods);
                    apptest::Wait(300);
                    EXPECT_EQ(triggers.Triggered(), QStringList())
                        << state << ", " << command << ", " << target->metaObject()->className();
                }
            });
        apptest::Wait(500);
        EXPECT_EQ(device->IsConnected(), connected) << state;
        EXPECT_EQ(device->GetPC(), pc) << state;
    };
    modalKeysDoNothing("disconnected");

    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_F5);
    ASSERT_TRUE(apptest::WaitFor(
        [device] { return device->IsHalted() && device->IsHaltReported() && device->IsStartComplete(); }, 60000))
        << "F5 over the source window starts debugging";
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    apptest::Wait(600);

    modalKeysDoNothing("halted");

    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    for (const auto& [key, what] :
         {std::pair{Qt::Key_F10, "F10 steps over"}, std::pair{Qt::Key_F11, "F11 steps into"}}) {
        editor->setFocus();
        const U64 before = device->GetPC();
        QTest::keyClick(editor, key);
        EXPECT_TRUE(apptest::WaitFor([&] { return device->GetPC() != before && device->IsHalted(); }, 20000)) << what;
        apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
        apptest::Wait(300);
    }
    // Ctrl+P (Go To PC) brings the cursor back to the PC's row through the command that the console shows.
    editor->setFocus();
    ASSERT_GT(editor->GetPcRow(), 0);
    editor->SetCursorTextPos(QPoint(0, 0));
    QTest::keyClick(editor, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(apptest::WaitFor([editor] { return editor->GetCursorTextPos().y() == editor->GetPcRow(); }, 5000))
        << "Ctrl+P goes to the PC";
    QTest::keyClick(editor, Qt::Key_F5);
    EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsHalted(); }, 10000)) << "F5 continues";
}

// One right click in a window gives one menu, and the next click reaches the widget it was aimed at: for every
// window with a menu of its own, docked, and floating.
TEST_F(KeysSession, OneMenuPerRightClick)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* source = Main->GetSourceWindow();
    source->SetHeaderBarLocked(true);
    const struct
    {
        const char* what;
        std::function<CWindow*()> window;
        std::function<QWidget*()> target; // null: the middle of what the window shows
        bool floating;
        bool clickAgain = true; // a left click on a combo box would open its list
    } cases[] = {
        {"source editor", [] { return Main->GetSourceWindow(); },
         [] { return Main->GetSourceWindow()->GetEditor()->viewport(); }, false},
        {"source side bar", [] { return Main->GetSourceWindow(); },
         [] { return static_cast<QWidget*>(Main->GetSourceWindow()->GetSideBar()); }, false},
        {"source header bar", [] { return Main->GetSourceWindow(); },
         [] { return static_cast<QWidget*>(Main->GetSourceWindow()->GetSymbolBox()); }, false, false},
        {"source tab bar", [] { return Main->GetSourceWindow(); },
         [] { return static_cast<QWidget*>(Main->GetSourceWindow()->GetTabBar()); }, false},
        {"call stack", [] { return Fixed(CMainWindow::WIN_CALL_STACK); }, nullptr, false},
        {"source files", [] { return Fixed(CMainWindow::WIN_SOURCE_FILES); }, nullptr, false},
        {"disassembly", [] { return Fixed(CMainWindow::WIN_DISASSEMBLY); }, nullptr, false},
        {"breakpoints", [] { return Fixed(CMainWindow::WIN_BREAKPOINTS); }, nullptr, false},
        {"global data", [] { return Fixed(CMainWindow::WIN_GLOBALS); }, nullptr, false},
        {"local data", [] { return Fixed(CMainWindow::WIN_LOCALS); }, nullptr, false},
        {"watched data", [] { return Fixed(CMainWindow::WIN_WATCHES); }, nullptr, false},
        {"functions", [] { return Fixed(CMainWindow::WIN_FUNCTIONS); }, nullptr, false},
        {"call graph", [] { return Fixed(CMainWindow::WIN_CALL_GRAPH); }, nullptr, false},
        {"terminal", [] { return Fixed(CMainWindow::WIN_TERMINAL); }, nullptr, false},
        {"console", [] { return Fixed(CMainWindow::WIN_CONSOLE); }, nullptr, false},
        {"registers", [] { return Main->GetRegisterWindows().first(); }, nullptr, false},
        {"memory", [] { return Main->GetMemoryWindows().first(); }, nullptr, false},
        {"functions, floating", [] { return Fixed(CMainWindow::WIN_FUNCTIONS); }, nullptr, true},
        {"registers, floating", [] { return Main->GetRegisterWindows().first(); }, nullptr, true},
    };
    for (const auto& c : cases) {
        CWindow* window = c.window();
        ASSERT_NE(window, nullptr) << c.what;
        Main->ShowWindow(window, true);
        QDockWidget* dock = window->GetDock();
        if (dock)
            dock->setFloating(c.floating);
        ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000)) << c.what;
        apptest::Wait(200);
        QWidget* aimed = c.target ? c.target() : nullptr;
        const QPoint global = aimed ? aimed->mapToGlobal(aimed->rect().center()) : ContentPoint(window);
        QWidget* top = c.floating ? static_cast<QWidget*>(dock) : static_cast<QWidget*>(Main);
        QWidget* under = top->childAt(top->mapFromGlobal(global));
        ASSERT_NE(under, nullptr) << c.what;
        ASSERT_TRUE(window->isAncestorOf(under)) << c.what << ": " << under->metaObject()->className();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top->windowHandle())) << c.what;
        const QPoint local = top->windowHandle()->mapFromGlobal(global);
        CMenuCounter menus;
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier, local);
        apptest::Wait(50);
        EXPECT_EQ(menus.Count, 1) << c.what << ": " << menus.Titles.join(QLatin1String(" | ")).toStdString();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.what;
        if (c.clickAgain) {
            CPressCounter presses(under);
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
            apptest::Wait(50);
            EXPECT_EQ(presses.Count, 1) << c.what << ": the next click";
            EXPECT_EQ(menus.Count, 1) << c.what;
        }
        if (dock && c.floating)
            dock->setFloating(false);
    }
    Main->ShowDefaultLayout();
}

// Home at the start of a row and End at its end leave the column as it is, and with it the column that Up and
// Down aim for: the moves come back to the column where they started.
TEST_F(KeysSession, HomeAndEndKeepTheDesiredColumn)
{
    QTemporaryDir dir;
    const QString path = apptest::WriteFile(dir.filePath(QStringLiteral("rows.c")),
                                            "int a_long_line_of_the_file = 1;\n\nint x;\nint another_long_line = 2;\n");
    CSourceWindow* source = Main->GetSourceWindow();
    source->Open(path);
    CSourceEditor* editor = source->GetEditor();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(editor, Qt::Key_Right);
    ASSERT_EQ(editor->GetCursorTextPos(), QPoint(20, 0));
    const struct
    {
        Qt::Key key;
        QPoint cursor;
    } moves[] = {
        {Qt::Key_Down, {0, 1}},  {Qt::Key_Home, {0, 1}}, {Qt::Key_Down, {6, 2}}, {Qt::Key_End, {6, 2}},
        {Qt::Key_Down, {20, 3}}, {Qt::Key_Up, {6, 2}},   {Qt::Key_Home, {0, 2}}, {Qt::Key_Down, {0, 3}},
    };
    int step = 0;
    for (const auto& move : moves) {
        QTest::keyClick(editor, move.key);
        EXPECT_EQ(editor->GetCursorTextPos(), move.cursor) << "move " << step;
        ++step;
    }
    source->Close(path);
}

// Go To Line gives the keyboard back to the editor, with a window manager (which makes the main window active
// again as the dialog goes) and without (no window is active then): F9 at once sets the breakpoint on the line
// gone to, and clears it again.
TEST_F(KeysSession, F9RightAfterGoToLineSetsTheBreakpoint)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* source = Main->GetSourceWindow();
    CSourceEditor* editor = source->GetEditor();
    source->ShowProgramEntryPoint();
    const QStringList lines = editor->GetText().split(QLatin1Char('\n'));
    int line = 0;
    for (int i = 0; i < lines.size() && line == 0; ++i)
        if (lines[i].contains(QStringLiteral("result += factorial(")))
            line = i + 1;
    ASSERT_GT(line, 0);
    const I64 addr = ELFAPI_GetAddrBySrcLoc(CSrcLoc(U32(source->GetActiveDocId()), U32(line)));
    ASSERT_GT(addr, 0);

    for (const bool windowManager : {true, false}) {
        ASSERT_FALSE(DeviceHasBreakpoint(unsigned(addr)));
        source->ShowProgramEntryPoint();
        Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
        editor->setFocus();
        // The dialog as the platform shows it: modal and active, closed by Return in its field.
        GUI_SetDialogHook([line, windowManager](QDialog* dialog) {
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            if (auto* field = dialog->findChild<QLineEdit*>()) {
                field->selectAll();
                QTest::keyClicks(field, QString::number(line));
                QTest::keyClick(field, Qt::Key_Return);
            }
            if (!windowManager)
                QApplication::setActiveWindow(nullptr);
            return dialog->result();
        });
        QTest::keyClick(editor, Qt::Key_L, Qt::ControlModifier);
        GUI_SetDialogHook(AnswerWithDefaultButton);
        ASSERT_EQ(editor->GetCursorTextPos().y(), editor->GetRowOfLine(line)) << windowManager;
        ASSERT_TRUE(apptest::WaitFor([] { return QApplication::focusWidget() != nullptr; }))
            << "no widget has the keyboard after the dialog, window manager " << windowManager;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_F9);
        EXPECT_TRUE(apptest::WaitFor([addr] { return DeviceHasBreakpoint(unsigned(addr)); }, 10000)) << windowManager;
        // F9 clears once the windows know the breakpoint.
        const int clear = ACTION_FindIdByObjectName(QStringLiteral("actionBPClear"));
        ASSERT_TRUE(apptest::WaitFor([clear] { return ACTION_IsEnabled(clear); }, 10000)) << windowManager;
        QTest::keyClick(focus, Qt::Key_F9);
        EXPECT_TRUE(apptest::WaitFor([addr] { return !DeviceHasBreakpoint(unsigned(addr)); }, 10000)) << windowManager;
    }
}

namespace {

// Counts the presses of one key that reach a widget.
class CKeyCounter : public QObject
{
public:
    CKeyCounter(QWidget* w, int key)
        : m_Widget(w)
        , m_Key(key)
    {
        w->installEventFilter(this);
    }
    ~CKeyCounter() override
    {
        if (m_Widget)
            m_Widget->removeEventFilter(this);
    }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == m_Key)
            ++Count;
        return false;
    }

private:
    QPointer<QWidget> m_Widget;
    int m_Key;
};

// The window system's close during a session (Alt+F4: the window manager takes the F4 and closes the window) and
// Return typed 30 ms after the Alt, to the main window or to "Close this Session?" once it is up: it was typed before
// the box could be seen, so it does not answer it; it reaches the main window's focused widget once the box has gone.
// The box stays up until a key typed after a pause answers it, N or Escape, which keep the session and the window.
struct CLOSE_KEYS_CASE
{
    const char* Name;
    bool ReturnToTheBox;
    int AnswerKey;
    const char* AnswerText;
};

void PrintTo(const CLOSE_KEYS_CASE& c, std::ostream* os) { *os << c.Name; }

class CloseKeysSession : public KeysSession, public ::testing::WithParamInterface<CLOSE_KEYS_CASE>
{
protected:
    // A key pressed and released at the time, as the window system gives it to the window.
    static void Key(QWindow* window, ulong time, int key, const QString& text,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindowSystemInterface::handleKeyEvent(window, time, QEvent::KeyPress, key, modifiers, text);
        QWindowSystemInterface::handleKeyEvent(window, time + 20, QEvent::KeyRelease, key, Qt::NoModifier, text);
    }
};

} // namespace

TEST_P(CloseKeysSession, AReturnTypedRightAfterTheCloseDoesNotEndTheSession)
{
    const CLOSE_KEYS_CASE c = GetParam();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    auto* console = qobject_cast<CConsoleWindow*>(Fixed(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    Main->ShowWindow(console, true);
    QLineEdit* input = console->GetInputLine();
    ASSERT_TRUE(apptest::WaitFor([input] { return input->isVisible(); }));
    input->clear();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    input->setFocus();
    ASSERT_TRUE(apptest::WaitFor([input] { return input->hasFocus(); }));
    CKeyCounter returns(input, Qt::Key_Return);

    // Well after any key an earlier test gave.
    const ulong t = CHeldInput::GetLastKeyPressTime() + 100000;
    QStringList asked;
    int returnsWhileUp = -1;
    bool answered = false;
    GUI_SetDialogHook([&](QDialog* d) {
        asked << d->windowTitle().trimmed();
        // A box that keys do not answer is closed in the end, so that the test fails instead of waiting.
        QTimer::singleShot(60000, d, [d] { d->close(); });
        QTimer::singleShot(0, d, [&, d] {
            if (c.ReturnToTheBox)
                Key(d->windowHandle(), t + 30, Qt::Key_Return, QStringLiteral("\r"));
            Key(d->windowHandle(), t + 2000, c.AnswerKey, QString::fromLatin1(c.AnswerText));
        });
        const int result = d->exec();
        returnsWhileUp = returns.Count;
        answered = true;
        return result;
    });
    Key(Main->windowHandle(), t, Qt::Key_Alt, QString(), Qt::AltModifier);
    QWindowSystemInterface::handleCloseEvent(Main->windowHandle());
    if (!c.ReturnToTheBox)
        Key(Main->windowHandle(), t + 30, Qt::Key_Return, QStringLiteral("\r"));

    EXPECT_TRUE(apptest::WaitFor([&] { return answered && returns.Count == 1; }, 20000))
        << "answered " << answered << ", returns " << returns.Count;
    GUI_SetDialogHook(AnswerWithDefaultButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("Stop Debugging")});
    EXPECT_EQ(returnsWhileUp, 0) << "the Return reached the main window while the box was up";
    EXPECT_TRUE(CDevice::Instance()->IsConnected()) << "the session ended";
    EXPECT_TRUE(Main->isVisible());
    EXPECT_FALSE(Main->IsClosing());
}

INSTANTIATE_TEST_SUITE_P(Keys, CloseKeysSession,
                         ::testing::Values(CLOSE_KEYS_CASE{"ReturnToTheMainWindowThenN", false, Qt::Key_N, "n"},
                                           CLOSE_KEYS_CASE{"ReturnToTheBoxThenEscape", true, Qt::Key_Escape, "\x1b"}),
                         [](const ::testing::TestParamInfo<CLOSE_KEYS_CASE>& info) { return info.param.Name; });

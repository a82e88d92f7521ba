// Source documents in the real main window over the fake probe library: typing and Ctrl+S with the command
// states they change, the close and save commands, the Window menu's documents, names resolved through the
// file finder, and the editing question during a session.
#include "command_fixture.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/heldinput.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/project.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <chrono>
#include <future>

namespace {

using apptest::CCommandSuite;

enum
{
    ID_FILE_OPEN = 2,
    ID_FILE_CLOSE = 5,
    ID_FILE_CLOSE_ALL = 6,
    ID_FILE_CLOSE_ALL_BUT_THIS = 7,
    ID_FILE_CLOSE_ALL_UNEDITED = 8,
    ID_FILE_SAVE = 10,
    ID_FILE_SAVE_ALL = 12,
    ID_EDIT_PREFERENCE = 16,
    ID_DEBUG_START = 32,
    ID_PROJECT_SET_CORE_PLUGIN = 127,
    ID_EXEC_DOWNLOAD = 205,
};

QByteArray _Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using apptest::WriteFile;

class Documents : public CCommandSuite
{
protected:
    QTemporaryDir dir;
    QStringList dialogs; // titles and texts of the questions asked
    int answer = 2;      // the button every question is answered with: 1 Yes, 0 No, 2 Cancel
    CSourceWindow* source = nullptr;

    void SetUp() override
    {
        CCommandSuite::SetUp();
        source = Main->GetSourceWindow();
        ASSERT_NE(source, nullptr);
        apptest::AnswerDialogs(&answer, &dialogs, true);
        CProject::Instance()->Close();
    }
    void TearDown() override
    {
        // Whatever a test left is dropped without a question.
        answer = 0;
        source->NotifyUserCloseAll();
        source->ResetFileSaveStates();
        GUI_SetDialogHook(nullptr);
        SysVars::SetValue(SysVars::GetRow(PREF_RESTRICT_SRC_EDIT), 0, false);
        CProject::Instance()->Close();
        // This binary's core plugin host keeps the project's plugin file itself (the program's goes with the
        // project): a plugin file a test named must not reach the next suite's plugin choice.
        CORE_GetHostEnv()->SetProjectCorePlugin(QString());
        CCommandSuite::TearDown();
    }
    // A copy of the demo's source file in the test's folder.
    QString Demo(const char* name, const QString& folder = QString())
    {
        const QString src = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/") + QLatin1String(name);
        return WriteFile(dir.filePath(folder.isEmpty() ? QLatin1String(name) : folder + QLatin1Char('/') + name),
                         _Read(src));
    }
    static QStringList ConsoleLines()
    {
        auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        return console ? console->GetLines() : QStringList();
    }
    QStringList Tabs() const
    {
        QStringList tabs;
        for (int i = 0; i < source->GetTabBar()->count(); ++i)
            tabs << source->GetTabBar()->tabText(i);
        return tabs;
    }
    // Types at the start of the active document, as a user does.
    void Type(const QString& text)
    {
        CSourceEditor* editor = source->GetEditor();
        editor->SetCursorTextPos(QPoint(0, 0));
        QTest::keyClicks(editor, text);
    }
    QAction* A(const char* name) const { return Main->Form.A(QString::fromLatin1(name)); }
    bool Available(const char* name) const { return ACTION_IsPerformable(A(name)); }
};

TEST_F(Documents, TypingAndCtrlSWriteTheFileAndFollowTheCommandStates)
{
    const QString mainC = Demo("main.c");
    const QByteArray original = _Read(mainC);
    ASSERT_FALSE(original.isEmpty());
    EXPECT_EQ(Run(ID_FILE_OPEN, {mainC}).Text, QString());
    ASSERT_NE(source->GetActiveFile(), nullptr) << "File.Open of a source file opens it in the source window";
    EXPECT_EQ(source->GetActiveFile()->Path, mainC);
    EXPECT_FALSE(Available("actionFileSave")) << "nothing to save yet";
    EXPECT_EQ(A("actionFileSave")->text(), QStringLiteral("&Save"));
    EXPECT_FALSE(Available("actionFileSaveAll"));

    Type(QStringLiteral("/* edited */ "));
    EXPECT_EQ(Tabs(), QStringList{QStringLiteral("main.c*")});
    EXPECT_TRUE(Available("actionFileSave"));
    EXPECT_TRUE(A("actionFileSave")->isEnabled());
    EXPECT_EQ(A("actionFileSave")->text(), QStringLiteral("&Save main.c"));
    EXPECT_TRUE(Available("actionFileSaveAll"));

    QTest::keyClick(source->GetEditor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(_Read(mainC), QByteArray("/* edited */ ") + original) << "written byte for byte";
    EXPECT_EQ(Tabs(), QStringList{QStringLiteral("main.c")});
    EXPECT_FALSE(Available("actionFileSave"));
    EXPECT_EQ(A("actionFileSave")->text(), QStringLiteral("&Save"));

    // A save from the console names its document; a later Ctrl+S saves the document then active.
    const QString mathsC = Demo("maths.c");
    const QByteArray maths = _Read(mathsC);
    Run(ID_FILE_OPEN, {mathsC});
    Type(QStringLiteral("x"));
    source->GetTabBar()->setCurrentIndex(source->GetTabNumber(mainC));
    Type(QStringLiteral("y"));
    EXPECT_EQ(Run(ID_FILE_SAVE, {dir.filePath("none.c")}).Text, QStringLiteral("file is not open"));
    EXPECT_EQ(Run(ID_FILE_SAVE, {mainC}).Text, QString());
    EXPECT_EQ(_Read(mainC), QByteArray("y/* edited */ ") + original);
    source->GetTabBar()->setCurrentIndex(source->GetTabNumber(mathsC));
    QTest::keyClick(source->GetEditor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(_Read(mathsC), QByteArray("x") + maths);
}

// A Ctrl+S whose write fails: the console shows the command first and then why it failed, and the tab keeps
// the edit.
TEST_F(Documents, AFailedCtrlSTellsWhyAfterItsEcho)
{
    const QString mainC = Demo("main.c", QStringLiteral("gone"));
    Run(ID_FILE_OPEN, {mainC});
    ASSERT_NE(source->GetActiveFile(), nullptr);
    Type(QStringLiteral("x"));
    // The folder disappears under the open document (a removed checkout, an unmounted share).
    ASSERT_TRUE(QDir(dir.filePath("gone")).removeRecursively());
    const int before = int(ConsoleLines().size());
    answer = 0;
    QTest::keyClick(source->GetEditor(), Qt::Key_S, Qt::ControlModifier);
    const QString why = QStringLiteral("Could not save ") + mainC;
    ASSERT_TRUE(apptest::WaitFor([&] { return !ConsoleLines().mid(before).filter(why).isEmpty(); }));
    const QStringList lines = ConsoleLines().mid(before);
    const qsizetype echo = lines.indexOf(QStringLiteral("File.Save (\"%1\");").arg(mainC));
    const qsizetype reason = lines.indexOf(
        QRegularExpression(QStringLiteral(".*") + QRegularExpression::escape(why) + QStringLiteral(".*")));
    EXPECT_GE(echo, 0) << lines.join(u'\n').toStdString();
    EXPECT_EQ(reason, echo + 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(why).size(), 1) << "told once";
    EXPECT_EQ(Tabs(), QStringList{QStringLiteral("main.c*")});
}

TEST_F(Documents, CloseCommandsLeaveTheRightTabs)
{
    const QString a = Demo("main.c"), b = Demo("maths.c"), c = Demo("shapes.c"), d = Demo("demo.h");
    auto openAll = [&] {
        for (const QString& path : {d, c, b, a})
            Run(ID_FILE_OPEN, {path});
    };
    openAll();
    ASSERT_EQ(Tabs(), (QStringList{"main.c", "maths.c", "shapes.c", "demo.h"}));
    source->GetTabBar()->setCurrentIndex(2);
    Type(QStringLiteral("c"));
    source->GetTabBar()->setCurrentIndex(0);
    Type(QStringLiteral("a"));
    // Close All Unedited: the edited documents stay.
    Run(ID_FILE_CLOSE_ALL_UNEDITED, {});
    EXPECT_EQ(Tabs(), (QStringList{"main.c*", "shapes.c*"}));
    EXPECT_TRUE(dialogs.isEmpty());

    // Close All But This asks about the others only; Cancel closes nothing.
    openAll();
    source->GetTabBar()->setCurrentIndex(source->GetTabNumber(a));
    answer = 2;
    Run(ID_FILE_CLOSE_ALL_BUT_THIS, {});
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("The following documents are modified:\n\nshapes.c\n\nSave all "
                                                   "changes before closing?")))
        << dialogs[0].toStdString();
    EXPECT_EQ(Tabs().size(), 4);
    // No: the others close, shapes.c without its edit, and the active document keeps its own.
    answer = 0;
    Run(ID_FILE_CLOSE_ALL_BUT_THIS, {});
    EXPECT_EQ(Tabs(), QStringList{QStringLiteral("main.c*")});
    EXPECT_EQ(_Read(c), _Read(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/shapes.c")));

    // File.Close of a document that is not open; of the active one (asked, Cancel keeps it).
    dialogs.clear();
    EXPECT_EQ(Run(ID_FILE_CLOSE, {b}).Text, QStringLiteral("file is not open"));
    answer = 2;
    EXPECT_EQ(Run(ID_FILE_CLOSE, {}).Text, QString());
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.value(0).startsWith(QStringLiteral("Save Document Changes?|main.c is modified.")));
    EXPECT_EQ(Tabs(), QStringList{QStringLiteral("main.c*")});

    // Close All: Cancel keeps everything and resets the command's arguments; Yes saves, then closes.
    Run(ID_FILE_OPEN, {b});
    Run(ID_FILE_CLOSE_ALL, {});
    EXPECT_EQ(Tabs().size(), 2);
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_FILE_CLOSE_ALL));
    answer = 1;
    Run(ID_FILE_CLOSE_ALL, {});
    EXPECT_TRUE(Tabs().isEmpty());
    EXPECT_TRUE(_Read(a).startsWith("a/* Demo")) << _Read(a).left(20).toStdString();
}

TEST_F(Documents, TheTabCloseButtonAsksThroughFileClose)
{
    const QString a = Demo("main.c");
    Run(ID_FILE_OPEN, {a});
    Type(QStringLiteral("z"));
    answer = 0;
    emit source->GetTabBar()->tabCloseRequested(0);
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(Tabs().isEmpty());
    EXPECT_EQ(_Read(a), _Read(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/main.c"))) << "No: unchanged";
}

TEST_F(Documents, ATabsContextMenuActsOnTheTabClicked)
{
    const QString a = Demo("main.c"), b = Demo("maths.c");
    Run(ID_FILE_OPEN, {a});
    Run(ID_FILE_OPEN, {b});
    // An earlier console close left its name behind: the menu's Close must not take it.
    Run(ID_FILE_CLOSE, {b});
    Run(ID_FILE_OPEN, {b});
    ASSERT_EQ(source->GetActiveFile()->Path, b);
    QTabBar* bar = source->GetTabBar();
    const QPoint at = bar->tabRect(source->GetTabNumber(a)).center();
    QTest::mouseClick(bar, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(source->GetActiveFile()->Path, a) << "a right click makes the tab current";
    QStringList entries;
    GUI_SetMenuHook([&entries](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
        return menu->actions().first();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &event);
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(entries.join(QLatin1Char(' ')).toStdString(),
              "actionFileClose actionFileCloseAllButThis actionFileSelectInExplorer - actionFileCloseAllUnedited");
    EXPECT_EQ(source->GetFilePaths(), QStringList{b}) << "Close closed the tab clicked";
}

TEST_F(Documents, SaveAllSavesEveryModifiedDocument)
{
    const QString a = Demo("main.c"), b = Demo("maths.c"), c = Demo("shapes.c");
    const QByteArray before = _Read(c);
    for (const QString& path : {c, b, a})
        Run(ID_FILE_OPEN, {path});
    Type(QStringLiteral("1"));
    source->GetTabBar()->setCurrentIndex(1);
    Type(QStringLiteral("2"));
    ASSERT_TRUE(Available("actionFileSaveAll"));
    // The empty project has no file: its name is asked for; a cancelled dialog still saves the documents.
    QStringList fileDialogs;
    const GUI_FILE_DIALOG_HOOK previousFileDialogs = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&fileDialogs](bool, QWidget*, const QString& caption, const QString&, const QString&) {
        fileDialogs << caption;
        return QString();
    });
    EXPECT_EQ(Run(ID_FILE_SAVE_ALL, {}).Text, QString());
    GUI_SetFileDialogHook(previousFileDialogs);
    EXPECT_EQ(fileDialogs, QStringList{QStringLiteral("Save Project as...")});
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(_Read(a).startsWith('1'));
    EXPECT_TRUE(_Read(b).startsWith('2'));
    EXPECT_EQ(_Read(c), before);
    EXPECT_EQ(Tabs(), (QStringList{"main.c", "maths.c", "shapes.c"}));
    EXPECT_FALSE(Available("actionFileSaveAll"));
}

TEST_F(Documents, TheWindowMenuListsTheDocuments)
{
    const QString a = Demo("main.c"), b = Demo("maths.c");
    Run(ID_FILE_OPEN, {a});
    Run(ID_FILE_OPEN, {b});
    Type(QStringLiteral("b"));
    QMenu* menu = Main->Form.M(QStringLiteral("menuWindow"));
    Main->UpdateWindowMenu();
    const QList<QAction*> entries = menu->actions();
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[entries.size() - 2]->text(), QStringLiteral("&1 maths.c*"));
    EXPECT_TRUE(entries[entries.size() - 2]->isChecked()) << "the active document";
    EXPECT_EQ(entries.last()->text(), QStringLiteral("&2 main.c"));
    EXPECT_FALSE(entries.last()->isChecked());
    emit menu->triggered(entries.last());
    EXPECT_EQ(source->GetActiveFile()->Path, a);
}

TEST_F(Documents, NamesResolveThroughTheFileFinder)
{
    // A project in the test's folder: relative names and $(ProjectDir) resolve against its folder, not
    // against the working directory.
    CProject::Instance()->New({});
    Main->SaveProjectAs(dir.filePath(QStringLiteral("board.vdebug")));
    ASSERT_EQ(CProject::Instance()->GetDirPath(), dir.path());
    ASSERT_NE(QDir::currentPath(), dir.path());
    const QString util = WriteFile(dir.filePath(QStringLiteral("src/util.c")), "int util;\n");
    const QString hex = WriteFile(dir.filePath(QStringLiteral("image.hex")), _Read(TAVRIN_FIRMWARE_DIR "/demo.hex"));
    const QString plugin = WriteFile(dir.filePath(QStringLiteral("plugins/CoreX.so")), "not a plugin");
    struct RESOLVE_CASE
    {
        int Id;
        QString Name;
        QString Text;     // the command's result text
        QString Resolved; // what the command acted on (empty: nothing)
    };
    const RESOLVE_CASE cases[] = {
        {ID_FILE_OPEN, "src/util.c", "", util},
        {ID_FILE_OPEN, "$(ProjectDir)/src/util.c", "", util},
        {ID_FILE_OPEN, "src/none.c", "file not found", ""},
        {ID_EXEC_DOWNLOAD, "image.hex", "", hex},
        {ID_EXEC_DOWNLOAD, "$(ProjectDir)/image.hex", "", hex},
        {ID_EXEC_DOWNLOAD, "none.hex", "file not found", ""},
        {ID_PROJECT_SET_CORE_PLUGIN, "plugins/CoreX.so", "", plugin},
        {ID_PROJECT_SET_CORE_PLUGIN, "$(ProjectDir)/plugins/CoreX", "", plugin},
        {ID_PROJECT_SET_CORE_PLUGIN, "plugins/none.so", "file not found", ""},
    };
    for (const RESOLVE_CASE& c : cases) {
        const std::string what = ACTION_GetRow(c.Id).sObjectName.toStdString() + " " + c.Name.toStdString();
        SetTarget(c.Id == ID_EXEC_DOWNLOAD ? HALTED : DISCONNECTED);
        source->CloseAll();
        CProject::Instance()->SetCorePluginPath(QString());
        const int writes = Calls("WriteMemEx") + Calls("WriteU");
        EXPECT_EQ(Run(c.Id, {c.Name}).Text, c.Text) << what;
        const QString opened = source->GetActiveFile() ? source->GetActiveFile()->Path : QString();
        if (c.Id == ID_FILE_OPEN) {
            EXPECT_EQ(opened, c.Resolved) << what;
            if (!c.Resolved.isEmpty()) {
                EXPECT_TRUE(apptest::WaitFor([&] {
                    return !ConsoleLines().filter("File.Open (\"" + c.Name + "\");").isEmpty();
                })) << "the console shows the name as given: "
                    << what;
            }
        } else if (c.Id == ID_EXEC_DOWNLOAD) {
            EXPECT_EQ(devtest::WaitFor([&] { return Calls("WriteMemEx") + Calls("WriteU") > writes; }, 3000),
                      !c.Resolved.isEmpty())
                << what;
            if (!c.Resolved.isEmpty()) {
                EXPECT_EQ(ACTION_GetArgs(ID_EXEC_DOWNLOAD), QStringList{c.Resolved}) << what;
            }
        } else {
            EXPECT_EQ(CProject::Instance()->GetCorePluginPath(), c.Resolved) << what;
        }
        devtest::Drain();
    }
    CProject::Instance()->SetCorePluginPath(QString());
}

TEST_F(Documents, EditingDuringASessionFollowsTheRestriction)
{
    struct EDIT_CASE
    {
        int Restriction; // 0 none, 1 not while debugging, 2 never
        TARGET_STATE State;
        int Answer;    // to the question, when it comes
        bool Asked;    // the question came
        bool Edited;   // the key changed the text
        bool Consumed; // the editor took the key
    };
    const EDIT_CASE cases[] = {
        {0, DISCONNECTED, 0, false, true, true}, {0, HALTED, 0, true, false, true},
        {0, HALTED, 1, true, true, true},        {1, DISCONNECTED, 0, false, true, true},
        {1, HALTED, 1, false, false, false},     {2, DISCONNECTED, 1, false, false, false},
    };
    int n = 0;
    for (const EDIT_CASE& c : cases) {
        const std::string what = "restriction " + std::to_string(c.Restriction) + " state " + std::to_string(c.State) +
                                 " answer " + std::to_string(c.Answer);
        SetTarget(c.State);
        // The preference as the Preferences dialog sets it.
        EXPECT_EQ(Run(ID_EDIT_PREFERENCE, {"PREF_RESTRICT_SRC_EDIT", QString::number(c.Restriction)}).Text, QString());
        // A document of its own: the answer holds per document.
        const QString path = WriteFile(dir.filePath(QStringLiteral("e%1.c").arg(++n)), "int e;\n");
        Run(ID_FILE_OPEN, {path});
        dialogs.clear();
        answer = c.Answer;
        source->GetEditor()->SetCursorTextPos(QPoint(0, 0));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(source->GetEditor(), &key);
        EXPECT_EQ(dialogs.size(), c.Asked ? 1 : 0) << what;
        if (c.Asked) {
            EXPECT_TRUE(dialogs.value(0).contains(QStringLiteral("You are about to edit this document."))) << what;
        }
        EXPECT_EQ(source->GetDocText(path), c.Edited ? QStringLiteral("xint e;\n") : QStringLiteral("int e;\n"))
            << what;
        EXPECT_EQ(key.isAccepted(), c.Consumed) << what;
        // Agreed once: the next key of that document asks no more.
        if (c.Asked && c.Edited) {
            QTest::keyClicks(source->GetEditor(), QStringLiteral("y"));
            EXPECT_EQ(dialogs.size(), 1) << what;
        }
        answer = 0;
        source->NotifyUserCloseAll();
    }
}

// Keys typed into a document during a session, as the window system gives them, at 150 ms a key (a held key at
// 30 ms a repeat): the first raises the question of editing, the rest go on, first to the main window, then to the
// question once it is up. None of them answers it: it is answered by a click. Yes applies the first key and then
// the others, No drops them all; either way the question is asked once.
struct TYPED_ON
{
    const char* Name;
    QString Text;  // typed, one key each; a single character is held down (its repeats)
    int Repeats;   // repeats of a held key
    int ToTheMain; // of the keys after the first, those that reach the main window before the question is up
    bool Yes;      // the answer
};

void PrintTo(const TYPED_ON& t, std::ostream* os) { *os << t.Name; }

class KeysToTheQuestion : public Documents
{
protected:
    // A key press (and, unless held, its release) at the time, as the window system gives it to the window.
    static void Key(QWindow* window, ulong time, int key, const QString& text, bool repeat = false, bool release = true)
    {
        QWindowSystemInterface::handleKeyEvent(window, time, QEvent::KeyPress, key, Qt::NoModifier, text, repeat);
        if (release)
            QWindowSystemInterface::handleKeyEvent(window, time + 20, QEvent::KeyRelease, key, Qt::NoModifier, text,
                                                   repeat);
    }
    static void Key(QWindow* window, ulong time, QChar c, bool repeat, bool release)
    {
        Key(window, time, c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c), repeat, release);
    }
    // A click of the left button in the middle of the widget, as the window system gives it.
    static void Click(QWidget* w)
    {
        QWindow* window = w->window()->windowHandle();
        const QPoint at = w->rect().center();
        const QPointF local = w->mapTo(w->window(), at);
        const QPointF global = w->mapToGlobal(at);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                 QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                 QEvent::MouseButtonRelease);
    }
    // A document of its own, shown with the keyboard focus in its editor at its start.
    CSourceEditor* ShowDocument(const char* name, QString* path)
    {
        *path = WriteFile(dir.filePath(QLatin1String(name)), "int e;\n");
        Run(ID_FILE_OPEN, {*path});
        CSourceEditor* editor = source->GetEditor();
        Main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Main));
        editor->setFocus();
        editor->SetCursorTextPos(QPoint(0, 0));
        EXPECT_TRUE(apptest::WaitFor([editor] { return editor->hasFocus(); }));
        return editor;
    }
};

class TypedOnTest : public KeysToTheQuestion, public ::testing::WithParamInterface<TYPED_ON>
{};

TEST_P(TypedOnTest, NoKeyIsLostToTheQuestion)
{
    const TYPED_ON t = GetParam();
    SetTarget(HALTED);
    QString path;
    CSourceEditor* editor = ShowDocument("typed.c", &path);
    ASSERT_TRUE(editor->hasFocus());

    const bool held = t.Text.size() == 1;
    const int keys = held ? 1 + t.Repeats : int(t.Text.size());
    const ulong step = held ? 30 : 150;
    // Well after any key an earlier test gave.
    const ulong start = CHeldInput::GetLastKeyPressTime() + 100000;
    auto give = [&](QWindow* window, int i) {
        Key(window, start + ulong(i) * step, held ? t.Text[0] : t.Text[i], held && i > 0, !held || i == keys - 1);
    };
    QStringList asked;
    bool shown = false;
    GUI_SetDialogHook([&](QDialog* d) {
        asked << d->findChild<QLabel*>(QStringLiteral("labelMessage"))->text();
        // Asked again (the fault this test is for): refused at once.
        if (asked.size() > 1)
            return int(QDialog::Rejected);
        // Once it is up, the keys typed on reach it, and then the user clicks.
        QTimer::singleShot(0, d, [&, d] {
            shown = d->isVisible();
            for (int i = 1 + t.ToTheMain; i < keys; ++i)
                give(d->windowHandle(), i);
            auto* buttons = d->findChild<QDialogButtonBox*>();
            Click(buttons->button(t.Yes ? QDialogButtonBox::Yes : QDialogButtonBox::No));
            // End, after a pause: once the cursor is at the end of the line, every key before it has come.
            Key(Main->windowHandle(), start + ulong(keys) * step + 5000, Qt::Key_End, QString());
        });
        return d->exec();
    });
    const auto restore = qScopeGuard([this] { apptest::AnswerDialogs(&answer, &dialogs, true); });
    for (int i = 0; i <= t.ToTheMain; ++i)
        give(Main->windowHandle(), i);

    const QString original = QStringLiteral("int e;\n");
    const QString typed = held ? QString(keys, t.Text[0]) : t.Text;
    const QString expected = t.Yes ? typed + original : original;
    const QPoint end(int(expected.indexOf(QLatin1Char('\n'))), 0);
    EXPECT_TRUE(apptest::WaitFor([&] { return editor->GetCursorTextPos() == end; }, 20000))
        << "the keys did not all come: cursor at " << editor->GetCursorTextPos().x();
    EXPECT_EQ(source->GetDocText(path), expected);
    EXPECT_TRUE(shown) << "the question never came up";
    ASSERT_EQ(asked.size(), 1) << asked.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("You are about to edit this document."))) << asked[0].toStdString();
    EXPECT_EQ(source->IsDocumentModified(source->DocIdOf(path)), t.Yes);
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedOnTest,
                         ::testing::Values(TYPED_ON{"TextYes", QStringLiteral("/* edited here */"), 0, 5, true},
                                           TYPED_ON{"TextNo", QStringLiteral("/* edited here */"), 0, 5, false},
                                           // Y and N are the question's keys: typed on, they are text.
                                           TYPED_ON{"YesAndNoTyped", QStringLiteral("/* yes or no */"), 0, 3, true},
                                           TYPED_ON{"HeldKeyYes", QStringLiteral("x"), 20, 6, true},
                                           TYPED_ON{"HeldKeyNo", QStringLiteral("x"), 20, 6, false}),
                         [](const ::testing::TestParamInfo<TYPED_ON>& info) { return info.param.Name; });

// After No, keys typed into the document while other work runs (its progress dialog up) wait for the work and are
// handed over afterwards: typed after the answer, they ask again, once. Yes then applies them all, No drops them
// all.
class LaterWorkTest : public KeysToTheQuestion, public ::testing::WithParamInterface<bool>
{};

TEST_P(LaterWorkTest, KeysTypedDuringLaterWorkAskAgain)
{
    const bool yes = GetParam();
    SetTarget(HALTED);
    QString path;
    CSourceEditor* editor = ShowDocument("later.c", &path);
    ASSERT_TRUE(editor->hasFocus());
    const ulong start = CHeldInput::GetLastKeyPressTime() + 100000;
    QStringList asked;
    int answered = 0;
    GUI_SetDialogHook([&](QDialog* d) {
        asked << d->findChild<QLabel*>(QStringLiteral("labelMessage"))->text();
        const bool first = asked.size() == 1;
        QTimer::singleShot(0, d, [d, first, yes] {
            auto* buttons = d->findChild<QDialogButtonBox*>();
            Click(buttons->button(first || !yes ? QDialogButtonBox::No : QDialogButtonBox::Yes));
        });
        const int result = d->exec();
        ++answered;
        return result;
    });
    const auto restore = qScopeGuard([this] {
        apptest::AnswerDialogs(&answer, &dialogs, true);
        CLongWork::SetShowDelay(1000);
    });
    Key(Main->windowHandle(), start, Qt::Key_A, QStringLiteral("a"));
    ASSERT_TRUE(apptest::WaitFor([&] { return answered == 1; })) << "the question did not come";

    // The work ends once the keys typed during it have reached the application (and wait).
    std::promise<void> held;
    bool given = false;
    QTimer give;
    QObject::connect(&give, &QTimer::timeout, [&] {
        if (!given && apptest::LongWorkDialog()) {
            Key(Main->windowHandle(), start + 3000, Qt::Key_B, QStringLiteral("b"));
            Key(Main->windowHandle(), start + 3150, Qt::Key_C, QStringLiteral("c"));
            given = true;
        } else if (given && CHeldInput::GetLastKeyPressTime() == start + 3150) {
            give.stop();
            held.set_value();
        }
    });
    give.start(10);
    CLongWork::SetShowDelay(0);
    {
        CLongWork work(QStringLiteral("Working"));
        std::future<void> done = held.get_future();
        EXPECT_TRUE(work.RunElsewhere([&done] { done.wait_for(std::chrono::seconds(60)); }));
    }
    EXPECT_TRUE(given) << "the progress dialog never came up";

    const QString expected = yes ? QStringLiteral("bcint e;\n") : QStringLiteral("int e;\n");
    EXPECT_TRUE(apptest::WaitFor([&] { return answered == 2 && source->GetDocText(path) == expected; }, 20000))
        << "asked " << asked.size() << " times, text " << source->GetDocText(path).toStdString();
    // A key after the keys handed over: every one before it has come.
    Key(Main->windowHandle(), start + 9000, Qt::Key_End, QString());
    EXPECT_TRUE(apptest::WaitFor([&] { return editor->GetCursorTextPos().x() == int(expected.indexOf(u'\n')); }));
    EXPECT_EQ(source->GetDocText(path), expected);
    EXPECT_EQ(asked.size(), 2) << asked.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(source->IsDocumentModified(source->DocIdOf(path)), yes);
}

INSTANTIATE_TEST_SUITE_P(Answers, LaterWorkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Yes" : "No");
                         });

TEST_F(Documents, DebugStartAsksAboutModifiedSources)
{
    Run(ID_FILE_OPEN, {Demo("main.c")});
    Type(QStringLiteral("m"));
    answer = 0;
    const int connects = Calls("Connect");
    ACTION_Perform(ID_DEBUG_START);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("Source files have been modified"))) << dialogs[0].toStdString();
    apptest::Wait(100);
    EXPECT_FALSE(dev->IsConnected());
    EXPECT_EQ(Calls("Connect"), connects);
}

} // namespace

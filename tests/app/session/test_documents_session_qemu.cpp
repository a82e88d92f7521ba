// Source documents in the real main window on the demo program in QEMU: an edited document keeps its
// breakpoint marks and its side-bar clicks still set and clear breakpoints on the device; the source files
// window opens a file by Return and by double click; a program built on another machine shows its sources
// in the source and disassembly windows once the files are located (the lines checked against
// arm-none-eabi-addr2line and the located file, the console counting it); a file another program changes is
// read again when the application gets the focus back, or asked about when edited; the notice that a file no
// longer matches the program compares content; File > Open starts in the project's folder; the focused
// window's current tab is readable; the question about unsaved documents comes before a program or project open,
// and its Cancel keeps everything.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/console/consolewindow.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/treeview.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>

using namespace sessiontest;

namespace {

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const std::string g_MovedElf = TAVRIN_FIRMWARE_DIR "/demo-moved.elf";
const QString g_DemoSources = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo");

int Id(const char* objectName) { return ACTION_FindIdByObjectName(QString::fromLatin1(objectName)); }

// The demo's sources copied into a folder of the test.
QString CopySources(const QTemporaryDir& dir)
{
    for (const QString& name : QDir(g_DemoSources).entryList(QDir::Files))
        QFile::copy(g_DemoSources + QLatin1Char('/') + name, dir.filePath(name));
    return dir.path();
}

// The 1-based line of the first line of the text that holds the piece; 0 when none.
int LineWith(const QString& text, const QString& piece)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(piece))
            return i + 1;
    return 0;
}

// Another program replaces the file, as editors save: a new file renamed over the old one.
void ReplaceFile(const QString& path, const QString& text)
{
    const QString next = path + QStringLiteral(".new");
    QFile f(next);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "path:line" of an address by arm-none-eabi-addr2line.
QString Addr2Line(const std::string& elf, U32 addr)
{
    QProcess p;
    p.start(QStringLiteral("arm-none-eabi-addr2line"),
            {QStringLiteral("-e"), QString::fromStdString(elf), QStringLiteral("0x") + QString::number(addr, 16)});
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().section(QLatin1Char(' '), 0, 0);
}

class DocumentsSession : public CSessionSuite
{
protected:
    void TearDown() override
    {
        // The edits of a test are dropped without a question, so that no checkout file changes.
        GUI_SetDialogHook([](QDialog* d) {
            auto* box = d->findChild<QDialogButtonBox*>();
            QPushButton* no = box ? box->button(QDialogButtonBox::No) : nullptr;
            if (!no)
                return AnswerWithDefaultButton(d);
            no->click();
            return d->result();
        });
        Main->GetSourceWindow()->NotifyUserCloseAll();
        GUI_SetDialogHook(AnswerWithDefaultButton);
        CSessionSuite::TearDown();
    }
    // The demo project on the program built elsewhere, written under the name; empty when it cannot be.
    static QString MovedProject(const QString& name)
    {
        QFile demo(DemoProject());
        const QString project = WorkDir().filePath(name);
        QFile f(project);
        if (!demo.open(QIODevice::ReadOnly) || !f.open(QIODevice::WriteOnly))
            return QString();
        const QByteArray text = QString::fromUtf8(demo.readAll())
                                    .replace(QStringLiteral("/demo.elf"), QStringLiteral("/demo-moved.elf"))
                                    .toUtf8();
        return f.write(text) == text.size() ? project : QString();
    }
    // The user locates main.c from the source files window: Return on its row, the file dialog answering the path.
    static void LocateMainC(const QString& path)
    {
        static QString s_Chosen;
        s_Chosen = path;
        CSourceFilesWindow::SetLocateHook(
            [](QWidget*, const QString&, const QString&, const QString&) { return s_Chosen; });
        CSourceFilesWindow* files = SourceFiles();
        const bool listed = apptest::WaitFor([files] { return files->GetFilesModel()->NumFiles() > 0; }, 10000);
        const bool selected = listed && SelectFile(files, QStringLiteral("main.c")).isValid();
        if (selected)
            QTest::keyClick(files->GetView(), Qt::Key_Return);
        CSourceFilesWindow::SetLocateHook(nullptr);
        ASSERT_TRUE(listed) << "the source files window lists nothing";
        ASSERT_TRUE(selected) << "main.c is not listed";
    }
    // The side bar's row of the line, scrolled into the middle of the view first.
    static int VisibleRow(CSourceWindow* w, int line)
    {
        CSourceEditor* editor = w->GetEditor();
        const int row = editor->GetRowOfLine(line);
        editor->EnsureTextLineVisible(row, editor->GetVisibleRowCount() / 2);
        w->UpdateSidebarIcons();
        return row - editor->GetFirstVisibleRow();
    }
    static void ClickSideBar(CSourceWindow* w, int line)
    {
        const int h = w->GetSideBar()->RowHeight;
        QTest::mouseClick(w->GetSideBar(), Qt::LeftButton, Qt::NoModifier, QPoint(4, VisibleRow(w, line) * h + h / 2));
    }
    static int IconOfLine(CSourceWindow* w, int line) { return w->GetSideBar()->GetFirstIcon(VisibleRow(w, line)); }
    // The application loses the focus to another program, which does the work, and gets it back.
    static void Outside(const std::function<void()>& work)
    {
        QApplication::setActiveWindow(nullptr);
        work();
        QApplication::setActiveWindow(Main);
        ASSERT_EQ(QApplication::activeWindow(), Main);
    }
    // The demo's main.c copied into a folder of the test and shown in the source window.
    struct MAIN_COPY
    {
        QTemporaryDir Dir;
        QString Path;
        QString Text;
    };
    static void ShowMainCopy(MAIN_COPY* copy)
    {
        CSourceWindow* window = Main->GetSourceWindow();
        copy->Path = QDir(CopySources(copy->Dir)).filePath(QStringLiteral("main.c"));
        window->CloseAll();
        window->Open(copy->Path);
        copy->Text = window->GetDocText(copy->Path);
        ASSERT_FALSE(copy->Text.isEmpty());
    }
    static CSourceFilesWindow* SourceFiles()
    {
        auto* files = qobject_cast<CSourceFilesWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE_FILES));
        if (files)
            Main->ShowWindow(files, true);
        return files;
    }
    // Makes the file's row of the source files window current; its index in the view.
    static QModelIndex SelectFile(CSourceFilesWindow* files, const QString& name)
    {
        CSourceFilesDataModel* model = files->GetFilesModel();
        for (int row = 0; row < model->NumFiles(); ++row)
            if (model->GetFile(row).sFileName == name) {
                const QModelIndex index = files->MapFromSource(model->index(row, SRCFILE_COL_FILE));
                files->GetView()->setCurrentIndex(index);
                return index;
            }
        return QModelIndex();
    }
};

TEST_F(DocumentsSession, AnEditedDocumentKeepsItsBreakpointMarksAndSideBarClicks)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    CSourceWindow* window = Main->GetSourceWindow();
    // A copy of main.c stands for the program's file, so that the checkout is never touched.
    QTemporaryDir dir;
    const QString path = QDir(CopySources(dir)).filePath(QStringLiteral("main.c"));
    window->CloseAll();
    window->Open(path);
    ASSERT_EQ(window->GetActiveFile()->Path, path);
    const QString text = window->GetDocText(path);
    const int area = LineWith(text, QStringLiteral("result += shape_area(shape);"));
    const int factorial = LineWith(text, QStringLiteral("result += factorial("));
    ASSERT_GT(area, 0);
    ASSERT_GT(factorial, 0);
    const U32 id = U32(window->GetActiveDocId());
    const U32 areaAddr = U32(ELFAPI_GetAddrBySrcLoc(CSrcLoc(id, U32(area))));
    const U32 factorialAddr = U32(ELFAPI_GetAddrBySrcLoc(CSrcLoc(id, U32(factorial))));
    ASSERT_EQ(Addr2Line(g_DemoElf, areaAddr).section(QLatin1Char(':'), -1).toInt(), area);

    ClickSideBar(window, area);
    ASSERT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(areaAddr); }, 10000));
    EXPECT_EQ(IconOfLine(window, area), int(SIDEBAR_ICON_BP_ON));
    EXPECT_EQ(IconOfLine(window, factorial), int(SIDEBAR_ICON_HAS_CODE));

    // An edit during the session, agreed to when asked; the line count stays.
    QStringList asked;
    GUI_SetDialogHook([&asked](QDialog* d) {
        asked << d->windowTitle();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
        return d->result();
    });
    window->GetEditor()->SetCursorTextPos(QPoint(0, 0));
    QTest::keyClicks(window->GetEditor(), QStringLiteral("//"));
    GUI_SetDialogHook(AnswerWithDefaultButton);
    ASSERT_EQ(asked.size(), 1) << "asked once for the document";
    ASSERT_TRUE(window->GetEditor()->IsDocumentModified(id));
    EXPECT_EQ(IconOfLine(window, area), int(SIDEBAR_ICON_BP_ON)) << "the mark stays";
    EXPECT_EQ(IconOfLine(window, factorial), 0) << "no has-code dots while edited";

    // Clicks still set and clear breakpoints, as the device's list shows.
    ClickSideBar(window, factorial);
    EXPECT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(factorialAddr); }, 10000));
    EXPECT_EQ(IconOfLine(window, factorial), int(SIDEBAR_ICON_BP_ON));
    ClickSideBar(window, area);
    EXPECT_TRUE(apptest::WaitFor([&] { return !DeviceHasBreakpoint(areaAddr); }, 10000));
    EXPECT_EQ(IconOfLine(window, area), 0);
    ClickSideBar(window, factorial);
    EXPECT_TRUE(apptest::WaitFor([&] { return !DeviceHasBreakpoint(factorialAddr); }, 10000));
    SaveScreenshot(Main, QStringLiteral("documents_edited_marks"));
}

TEST_F(DocumentsSession, TheSourceFilesWindowOpensAFileByReturnAndDoubleClick)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceFilesWindow* files = SourceFiles();
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(apptest::WaitFor([files] { return files->GetFilesModel()->NumFiles() > 0; }, 10000));

    window->CloseAll();
    ASSERT_TRUE(SelectFile(files, QStringLiteral("maths.c")).isValid());
    QTest::keyClick(files->GetView(), Qt::Key_Return);
    ASSERT_NE(window->GetActiveFile(), nullptr);
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("maths.c"));
    EXPECT_EQ(window->GetActiveFile()->Path, g_DemoSources + QStringLiteral("/maths.c"));

    const QModelIndex shapes = SelectFile(files, QStringLiteral("shapes.c"));
    ASSERT_TRUE(shapes.isValid());
    const QRect cell = files->GetView()->visualRect(shapes);
    QTest::mouseDClick(files->GetView()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("shapes.c"));
    EXPECT_EQ(window->GetFilePaths().size(), 2);
}

TEST_F(DocumentsSession, AProgramBuiltElsewhereShowsItsSourcesOnceLocated)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    ASSERT_TRUE(QProcess::execute(QStringLiteral("arm-none-eabi-addr2line"), {QStringLiteral("--version")}) == 0);
    ASSERT_TRUE(OpenProgram(MovedProject(QStringLiteral("moved.vdebug")), g_MovedElf));
    const U32 mainAddr = NmAddress(g_MovedElf, "main");
    const QString recorded = Addr2Line(g_MovedElf, mainAddr).section(QLatin1Char(':'), 0, -2);
    const int mainLine = Addr2Line(g_MovedElf, mainAddr).section(QLatin1Char(':'), -1).toInt();
    ASSERT_TRUE(recorded.startsWith(QStringLiteral("/build-host/tavrin/"))) << recorded.toStdString();
    ASSERT_FALSE(QFileInfo::exists(recorded));

    // Not found yet: Show.Source says so, the disassembly has only the line's place.
    const int showSource = Id("actionShowSource"), showDisassembly = Id("actionShowDisassembly");
    EXPECT_EQ(apptest::RunCommand(showSource, {QStringLiteral("main")}).Text,
              QStringLiteral("file not found: ") + recorded);
    auto* disassembly = qobject_cast<CDisassemblyWindow*>(Main->GetFixedWindow(CMainWindow::WIN_DISASSEMBLY));
    ASSERT_NE(disassembly, nullptr);
    Main->ShowWindow(disassembly, false);
    apptest::RunCommand(showDisassembly, {QStringLiteral("main")});
    auto rowsBefore = [&] {
        QStringList rows;
        const int row = disassembly->GetRowOfAddr(mainAddr);
        for (int r = row - 1; r >= 0 && disassembly->GetAddrOfRow(r) == mainAddr; --r)
            rows << disassembly->GetLines().Lines[size_t(r)].Text;
        return rows;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return disassembly->GetRowOfAddr(mainAddr) >= 0; }, 10000));
    EXPECT_TRUE(rowsBefore().contains(QStringLiteral("main.c , Line ") + QString::number(mainLine)))
        << rowsBefore().join(QLatin1Char('|')).toStdString();

    // The user locates main.c from the source files window.
    QTemporaryDir checkout;
    const QString located = QDir(CopySources(checkout)).filePath(QStringLiteral("main.c"));
    ASSERT_NO_FATAL_FAILURE(LocateMainC(located));
    EXPECT_TRUE(SourceFiles()->GetFilesModel()->FindByName(QStringLiteral("main.c")).bExists);
    // The console counts it in words that fit one file.
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(apptest::WaitFor(
        [console] { return console->GetLines().contains(QStringLiteral("1 source file path resolved")); }, 5000))
        << console->GetLines().join(QLatin1Char('\n')).toStdString();

    // Show.Source opens the located file at main's line; the disassembly shows that line's text.
    EXPECT_EQ(apptest::RunCommand(showSource, {QStringLiteral("main")}).Text, QString());
    CSourceWindow* window = Main->GetSourceWindow();
    ASSERT_NE(window->GetActiveFile(), nullptr);
    EXPECT_EQ(window->GetActiveFile()->Path, located);
    QFile file(located);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString lineText = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).value(mainLine - 1).trimmed();
    ASSERT_FALSE(lineText.isEmpty());
    // The disassembly already showing main takes the text in without being asked again.
    EXPECT_TRUE(apptest::WaitFor([&] { return rowsBefore().contains(lineText); }, 10000))
        << lineText.toStdString() << " in " << rowsBefore().join(QLatin1Char('|')).toStdString();
    SaveScreenshot(Main, QStringLiteral("documents_located_sources"));
}

// Halted in a file that is not found, the source window shows the stand-in; once the user locates the file,
// it opens at the PC's line, with the cursor there, not at its first line.
TEST_F(DocumentsSession, AFileLocatedWhileHaltedInItOpensAtThePcLine)
{
    ASSERT_TRUE(OpenProgram(MovedProject(QStringLiteral("moved-halted.vdebug")), g_MovedElf));
    ASSERT_TRUE(StartDebugging());
    const U32 pc = U32(CDevice::Instance()->GetPC());
    const QString where = Addr2Line(g_MovedElf, pc);
    ASSERT_TRUE(where.contains(QStringLiteral("/main.c:"))) << where.toStdString();
    const int pcLine = where.section(QLatin1Char(':'), -1).section(QLatin1Char(' '), 0, 0).toInt();
    ASSERT_GT(pcLine, 40) << "the line must lie beyond the first screen for the test to tell";
    CSourceWindow* window = Main->GetSourceWindow();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->GetActiveFile() && !window->GetActiveFile()->Exists; }))
        << "no stand-in for the missing file";

    QTemporaryDir checkout;
    const QString located = QDir(CopySources(checkout)).filePath(QStringLiteral("main.c"));
    ASSERT_NO_FATAL_FAILURE(LocateMainC(located));

    ASSERT_TRUE(apptest::WaitFor([&] {
        return window->GetActiveFile() && window->GetActiveFile()->Path == located && window->GetActiveFile()->Exists;
    })) << "the located file is not shown";
    CSourceEditor* editor = window->GetEditor();
    const int row = editor->GetPcRow();
    EXPECT_EQ(row, editor->GetRowOfLine(pcLine));
    EXPECT_EQ(editor->GetCursorTextPos().y(), row);
    EXPECT_GE(row, editor->GetFirstVisibleRow());
    EXPECT_LT(row, editor->GetFirstVisibleRow() + editor->GetVisibleRowCount());
}

// Another program changes an open file while the application has no focus: an unedited document is read again
// when the focus comes back, where its cursor was; an edited one is asked about, No keeping the edits (and not
// asking again for the same change), Yes reading the file.
TEST_F(DocumentsSession, AFileChangedOutsideIsReadAgainOnFocusOrAskedAboutWhenEdited)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    MAIN_COPY copy;
    ASSERT_NO_FATAL_FAILURE(ShowMainCopy(&copy));
    const QString &path = copy.Path, &original = copy.Text;
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceEditor* editor = window->GetEditor();
    const U32 id = U32(window->GetActiveDocId());
    int answer = 1;
    QStringList asked;
    apptest::AnswerDialogs(&answer, &asked);

    editor->SetCursorTextPos(QPoint(3, 12));
    const QString first = original + QStringLiteral("/* changed outside */\n");
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, first); }));
    EXPECT_EQ(window->GetDocText(path), first);
    EXPECT_EQ(editor->GetText(), first) << "the editor shows the file's text";
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(3, 12));
    EXPECT_EQ(asked, QStringList()) << "an unedited document is read without a question";

    Main->activateWindow();
    editor->setFocus();
    editor->SetCursorTextPos(QPoint(0, 0));
    QTest::keyClicks(editor, QStringLiteral("//"));
    ASSERT_TRUE(editor->IsDocumentModified(id));
    const QString second = original + QStringLiteral("/* changed again */\n");
    answer = 0;
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, second); }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Reload Document?")});
    EXPECT_TRUE(editor->GetText().startsWith(QStringLiteral("//"))) << "No keeps the edits";
    EXPECT_EQ(ReadFile(path), second.toUtf8()) << "and the file";
    ASSERT_NO_FATAL_FAILURE(Outside([] {}));
    EXPECT_EQ(asked.size(), 1) << "asked once for one change";

    const QString third = original + QStringLiteral("/* and again */\n");
    answer = 1;
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, third); }));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(editor->GetText(), third) << "Yes reads the file";
    EXPECT_FALSE(editor->IsDocumentModified(id));
    EXPECT_EQ(window->GetTabBar()->tabText(window->GetTabBar()->currentIndex()), QStringLiteral("main.c"));
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

// The notice that a source file no longer matches the program comes at a halt in it: not when the file was only
// saved again with the text the program was built from (newer, the same), but when its text differs, also
// after the document was read again.
TEST_F(DocumentsSession, TheOutOfDateNoticeComparesContent)
{
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    MAIN_COPY copy;
    ASSERT_NO_FATAL_FAILURE(ShowMainCopy(&copy));
    const QString &path = copy.Path, &original = copy.Text;
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceEditor* editor = window->GetEditor();
    int answer = 1;
    QStringList seen;
    apptest::AnswerDialogs(&answer, &seen, true);
    auto notices = [&seen] { return seen.filter(QStringLiteral("no longer matches")).size(); };
    auto stepOver = [&] {
        const U64 before = device->GetPC();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_F10);
        return apptest::WaitFor(
            [&] { return device->IsHalted() && device->GetPC() != before && window->GetPcAddr() == device->GetPC(); },
            20000);
    };

    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    editor->setFocus();
    editor->SetCursorTextPos(QPoint(0, 0));
    QTest::keyClick(editor, Qt::Key_X);
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(ReadFile(path), (QStringLiteral("x") + original).toUtf8());
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(ReadFile(path), original.toUtf8()) << "saved back with the text the program was built from";
    ASSERT_TRUE(stepOver());
    EXPECT_EQ(notices(), 0) << seen.join(QLatin1Char('\n')).toStdString();

    const QString changed = original + QStringLiteral("/* changed outside */\n");
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, changed); }));
    ASSERT_EQ(window->GetDocText(path), changed);
    ASSERT_TRUE(stepOver());
    EXPECT_EQ(notices(), 1) << seen.join(QLatin1Char('\n')).toStdString();
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

// The notice that a source file no longer matches the program comes once per document: at the first halt after the
// file changed, not at the halts after it, nor after the program was opened again (as after a build) and the file
// changed once more.
TEST_F(DocumentsSession, TheOutOfDateNoticeComesOncePerDocument)
{
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    MAIN_COPY copy;
    ASSERT_NO_FATAL_FAILURE(ShowMainCopy(&copy));
    const QString &path = copy.Path, &original = copy.Text;
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceEditor* editor = window->GetEditor();
    int answer = 1;
    QStringList seen;
    apptest::AnswerDialogs(&answer, &seen, true);
    auto notices = [&seen] { return seen.filter(QStringLiteral("no longer matches")).size(); };
    auto stepOver = [&] {
        const U64 before = device->GetPC();
        Main->activateWindow();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_F10);
        return apptest::WaitFor(
            [&] { return device->IsHalted() && device->GetPC() != before && window->GetPcAddr() == device->GetPC(); },
            20000);
    };

    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, original + QStringLiteral("/* changed */\n")); }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stepOver()) << i;
    EXPECT_EQ(notices(), 1) << seen.join(QLatin1Char('\n')).toStdString();

    // File.Open of the same program downloads it again and halts at main.
    const U32 main = NmAddress(g_DemoElf, "main");
    ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(QString::fromStdString(g_DemoElf)));
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            return device->IsHalted() && device->IsStartComplete() && device->GetPC() == main &&
                   window->GetPcAddr() == main && !QApplication::overrideCursor();
        },
        60000))
        << "pc " << device->GetPC();
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(path, original + QStringLiteral("/* changed again */\n")); }));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(stepOver()) << i;
    EXPECT_TRUE(window->IsDocumentModified(window->DocIdOf(path))) << "the file differs from the program again";
    EXPECT_EQ(notices(), 1) << seen.join(QLatin1Char('\n')).toStdString();
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

// While the notice that a source file no longer matches the program is up, the status bar already tells the halt
// that brought it: its reason and place, as they read once the notice is answered, not those of the step before.
TEST_F(DocumentsSession, TheOutOfDateNoticeComesWithTheNewHaltInTheStatusBar)
{
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    MAIN_COPY copy;
    ASSERT_NO_FATAL_FAILURE(ShowMainCopy(&copy));
    CSourceWindow* window = Main->GetSourceWindow();
    CSourceEditor* editor = window->GetEditor();
    auto* bar = Main->findChild<CStatusBar*>();
    ASSERT_NE(bar, nullptr);
    const auto shown = [bar] {
        return bar->GetStatusLabel()->text() + QLatin1Char('|') + bar->GetWindowStatusLabel()->text();
    };
    QString before;
    QStringList atNotice;
    GUI_SetDialogHook([&](QDialog* d) {
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("no longer matches"))) {
                // The box's own event loop runs while it is up: the status bar shows what it was told by then.
                apptest::WaitFor([&] { return shown() != before; }, 5000);
                atNotice.append(shown());
            }
        return AnswerWithDefaultButton(d);
    });
    const auto step = [&](Qt::Key key) {
        const U64 from = device->GetPC();
        Main->activateWindow();
        editor->setFocus();
        QTest::keyClick(editor, key);
        return apptest::WaitFor(
            [&] {
                return device->IsHalted() && device->GetPC() != from && window->GetPcAddr() == device->GetPC() &&
                       GetDeviceEventCount() == 0;
            },
            20000);
    };
    // Another reason and another line before: the step into, the step over from there.
    ASSERT_TRUE(step(Qt::Key_F11));
    ASSERT_TRUE(
        apptest::WaitFor([&] { return shown().startsWith(QStringLiteral("CPU halted: step into done|")); }, 5000))
        << shown().toStdString();
    before = shown();
    ASSERT_NO_FATAL_FAILURE(Outside([&] { ReplaceFile(copy.Path, copy.Text + QStringLiteral("/* changed */\n")); }));
    ASSERT_TRUE(step(Qt::Key_F10));
    ASSERT_TRUE(
        apptest::WaitFor([&] { return shown().startsWith(QStringLiteral("CPU halted: step over done|")); }, 5000))
        << shown().toStdString();
    ASSERT_EQ(atNotice.size(), 1);
    EXPECT_EQ(atNotice[0].toStdString(), shown().toStdString()) << "before: " << before.toStdString();
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

// File > Open asks in the project's folder, however the project was opened (here as from the command line or the
// recent list, which leave no folder chosen in a dialog): its program and sources lie there.
TEST_F(DocumentsSession, FileOpenStartsInTheProjectsFolder)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    QStringList dirs;
    GUI_SetFileDialogHook([&dirs](bool, QWidget*, const QString&, const QString& dir, const QString&) {
        dirs << dir;
        return QString();
    });
    QAction* open = Main->Form.A(QStringLiteral("actionFileOpen"));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(Main->Form.M(QStringLiteral("menuFile"))->actions().contains(open));
    open->trigger();
    GUI_SetFileDialogHook(nullptr);
    EXPECT_EQ(dirs, QStringList{QFileInfo(DemoProject()).absolutePath()});
}

// While the source window has the focus its current tab is drawn in the colour table's highlight colours, with
// the name standing out from the tab (not white on a light tab).
TEST_F(DocumentsSession, TheFocusedWindowsCurrentTabIsReadable)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    CSourceWindow* window = Main->GetSourceWindow();
    window->ShowProgramEntryPoint();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    window->GetEditor()->setFocus();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->HasFocus(); }));
    QTabBar* bar = window->GetTabBar();
    apptest::Wait(100);
    const QImage tab = bar->grab(bar->tabRect(bar->currentIndex())).toImage();
    SaveScreenshot(bar, QStringLiteral("documents_focused_tab"));
    // The tab's own colour is the one most of its pixels have; the name's pixels are the ones furthest from it.
    QHash<QRgb, int> counts;
    for (int y = 0; y < tab.height(); ++y)
        for (int x = 0; x < tab.width(); ++x)
            ++counts[tab.pixel(x, y) | 0xFF000000u];
    QRgb fill = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(fill))
            fill = it.key();
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double contrast = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double a = luminance(fill) + 0.05, b = luminance(it.key()) + 0.05;
        contrast = std::max(contrast, std::max(a, b) / std::min(a, b));
    }
    EXPECT_GE(contrast, 3.0) << "the name on its tab";
    EXPECT_TRUE(fill == (GUI_GetColor(COLOR_SELECTION_HIGHLIGHT).rgb() | 0xFF000000u))
        << "the tab in the highlight colour: " << QColor(fill).name().toStdString();
}

// An edited document during a session while another program or project is opened or a new project is made, through
// the File menu, the console, the recent programs: the documents' question comes before anything of the open (after
// "Close this Session?", before the session is stopped). When it is asked, the program, its breakpoint, the functions
// listed, the session and the `*` on the tab are as they were. Cancel keeps them all and the document with its edit;
// No drops the edit and Yes saves it, and the program is opened, the document closed with the one before.
enum OPEN_BY
{
    PROGRAM_BY_FILE_MENU,
    PROGRAM_BY_CONSOLE_LINE,
    PROGRAM_BY_RECENT_PROGRAMS,
    PROJECT_BY_CONSOLE_LINE,
    NEW_PROJECT_BY_FILE_MENU,
};

struct DOCUMENTS_QUESTION_CASE
{
    const char* Name;
    OPEN_BY By;
    QDialogButtonBox::StandardButton Answer;
};

void PrintTo(const DOCUMENTS_QUESTION_CASE& c, std::ostream* os) { *os << c.Name; }

class DocumentsQuestionSession : public DocumentsSession, public ::testing::WithParamInterface<DOCUMENTS_QUESTION_CASE>
{};

TEST_P(DocumentsQuestionSession, ComesBeforeTheOpenAndItsCancelKeepsEverything)
{
    const DOCUMENTS_QUESTION_CASE c = GetParam();
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    const QString demo = QString::fromStdString(g_DemoElf),
                  values = QStringLiteral(TAVRIN_FIRMWARE_DIR "/values-dwarf5.elf");
    const QString otherProject =
        WriteBoardProject(QStringLiteral("values-board.vdebug"), values.toStdString(), QString());
    ASSERT_FALSE(otherProject.isEmpty());
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    const U32 demoStep = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(demoStep, 0u);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (0x%1)").arg(demoStep, 0, 16)), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(demoStep); }, 10000));
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    const int functionCount = functions->GetFuncModel()->NumItems();
    ASSERT_GT(functionCount, 10);

    // The edit, agreed to at the editing question.
    MAIN_COPY copy;
    ShowMainCopy(&copy);
    CSourceWindow* window = Main->GetSourceWindow();
    window->GetEditor()->SetCursorTextPos(QPoint(0, 0));
    QTest::keyClicks(window->GetEditor(), QStringLiteral("//"));
    const QString edited = window->GetDocText(copy.Path);
    ASSERT_EQ(edited, QStringLiteral("//") + copy.Text);
    const auto tab = [window, &copy] {
        const int index = window->GetTabNumber(copy.Path);
        return index < 0 ? QString() : window->GetTabBar()->tabText(index);
    };
    ASSERT_TRUE(tab().endsWith(u'*')) << tab().toStdString();
    CProject* project = CProject::Instance();
    const QString projectPath = project->GetFilePath();
    ASSERT_EQ(project->GetDataFilePath(), demo);

    // What stood when the documents' question came.
    struct STATE
    {
        QString Program, Tab;
        bool Connected = false, Breakpoint = false;
        int Functions = 0;
    } atQuestion;
    QStringList asked;
    GUI_SetDialogHook([&](QDialog* d) {
        const QString title = d->windowTitle().trimmed();
        asked << title;
        if (title != QLatin1String("Save Document Changes?"))
            return AnswerWithDefaultButton(d);
        atQuestion = {ELFAPI_GetProgramFileName(), tab(), CDevice::Instance()->IsConnected(),
                      DeviceHasBreakpoint(demoStep), functions->GetFuncModel()->NumItems()};
        d->findChild<QDialogButtonBox*>()->button(c.Answer)->click();
        return d->result();
    });
    GUI_SetFileDialogHook([&values](bool, QWidget*, const QString&, const QString&, const QString&) { return values; });
    // The File menu's entries (New > Project sits in a submenu).
    const auto menuEntry = [](const char* name) {
        QAction* action = Main->Form.A(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    };
    switch (c.By) {
    case PROGRAM_BY_FILE_MENU:
        if (QAction* open = menuEntry("actionFileOpen"))
            open->trigger();
        break;
    case PROGRAM_BY_CONSOLE_LINE: ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(values)); break;
    case PROGRAM_BY_RECENT_PROGRAMS: {
        Main->SetRecentPrograms({values, demo});
        QAction* entry = nullptr;
        for (QAction* a : Main->Form.M(QStringLiteral("menuFileRecentPrograms"))->actions())
            if (a->data().toString() == values)
                entry = a;
        ASSERT_NE(entry, nullptr) << "the recent programs list no " << values.toStdString();
        entry->trigger();
        break;
    }
    case PROJECT_BY_CONSOLE_LINE: ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(otherProject)); break;
    case NEW_PROJECT_BY_FILE_MENU:
        if (QAction* project = menuEntry("actionFileNewProject"))
            project->trigger();
        break;
    }
    GUI_SetFileDialogHook(nullptr);

    const bool session = c.By == PROJECT_BY_CONSOLE_LINE || c.By == NEW_PROJECT_BY_FILE_MENU;
    const qsizetype question = asked.indexOf(QStringLiteral("Save Document Changes?"));
    ASSERT_GE(question, 0) << asked.join(u'|').toStdString();
    EXPECT_EQ(asked.count(QStringLiteral("Save Document Changes?")), 1) << asked.join(u'|').toStdString();
    if (session) {
        EXPECT_EQ(asked.indexOf(QStringLiteral("Stop Debugging")), 0) << asked.join(u'|').toStdString();
    }
    EXPECT_EQ(atQuestion.Program, demo);
    EXPECT_TRUE(atQuestion.Connected) << "the session was stopped before the question";
    EXPECT_TRUE(atQuestion.Breakpoint);
    EXPECT_EQ(atQuestion.Functions, functionCount);
    EXPECT_TRUE(atQuestion.Tab.endsWith(u'*')) << atQuestion.Tab.toStdString();

    if (c.Answer == QDialogButtonBox::Cancel) {
        apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
        EXPECT_EQ(ELFAPI_GetProgramFileName(), demo);
        EXPECT_TRUE(CDevice::Instance()->IsConnected());
        EXPECT_TRUE(DeviceHasBreakpoint(demoStep));
        EXPECT_EQ(functions->GetFuncModel()->NumItems(), functionCount);
        EXPECT_EQ(project->GetFilePath(), projectPath);
        EXPECT_EQ(project->GetDataFilePath(), demo);
        EXPECT_EQ(window->GetDocText(copy.Path), edited);
        EXPECT_TRUE(tab().endsWith(u'*')) << tab().toStdString();
        EXPECT_EQ(QString::fromUtf8(ReadFile(copy.Path)), copy.Text);
    } else {
        EXPECT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == values; }, 30000));
        EXPECT_TRUE(apptest::WaitFor([&] { return window->GetTabNumber(copy.Path) < 0; }))
            << "the document answered for stays open";
        EXPECT_EQ(QString::fromUtf8(ReadFile(copy.Path)), c.Answer == QDialogButtonBox::Yes ? edited : copy.Text);
    }
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

INSTANTIATE_TEST_SUITE_P(
    Opens, DocumentsQuestionSession,
    ::testing::Values(
        DOCUMENTS_QUESTION_CASE{"ProgramByFileMenuCancelled", PROGRAM_BY_FILE_MENU, QDialogButtonBox::Cancel},
        DOCUMENTS_QUESTION_CASE{"ProgramByConsoleCancelled", PROGRAM_BY_CONSOLE_LINE, QDialogButtonBox::Cancel},
        DOCUMENTS_QUESTION_CASE{"ProgramByRecentProgramsDropped", PROGRAM_BY_RECENT_PROGRAMS, QDialogButtonBox::No},
        DOCUMENTS_QUESTION_CASE{"ProgramByFileMenuSaved", PROGRAM_BY_FILE_MENU, QDialogButtonBox::Yes},
        DOCUMENTS_QUESTION_CASE{"ProjectByConsoleCancelled", PROJECT_BY_CONSOLE_LINE, QDialogButtonBox::Cancel},
        DOCUMENTS_QUESTION_CASE{"NewProjectByFileMenuCancelled", NEW_PROJECT_BY_FILE_MENU, QDialogButtonBox::Cancel}),
    [](const ::testing::TestParamInfo<DOCUMENTS_QUESTION_CASE>& info) { return info.param.Name; });

} // namespace

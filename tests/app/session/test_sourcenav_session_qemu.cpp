// Source navigation in the real main window on the demo program in QEMU: the value tool tips of a global and
// of a local at a halt show what gdb-multiarch prints, a local of a function that is not running shows no
// tip, a register operand of an expanded line's instruction row shows the register's tip, the functions
// window lists what arm-none-eabi-nm lists with its instruction counts, Find.Function shows a function,
// and Find In Files lists in the find results window what grep lists over the program's files.
// Screenshots go to build/screenshots/sourcenav_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/treeview.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/findresultsview.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/functionswindow.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// What gdb prints for each expression at the first stop at addr.
QStringList GdbPrint(U32 addr, const QStringList& exprs)
{
    std::string cmds = "break *" + std::to_string(addr) + "\ncontinue\n";
    for (const QString& e : exprs)
        cmds += "printf \"VALUE \"\noutput " + e.toStdString() + "\necho \\n\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        QStringList values;
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("VALUE ")))
                values << line.mid(6);
        }
        if (values.size() == exprs.size())
            return values;
    }
    return {};
}

class SourceNavSession : public CSessionSuite
{
protected:
    // The demo project loaded and halted at its start in QEMU.
    void StartDemo()
    {
        ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
        ASSERT_TRUE(StartDebugging());
    }
    static void Screenshot(QWidget* widget, const char* name)
    {
        SaveScreenshot(widget, QStringLiteral("sourcenav_") + QLatin1String(name));
    }
    // The viewport point over the first occurrence of word on the 1-based line; (-1, -1) when not shown.
    static QPoint PointOver(CSourceEditor* e, int line, const QString& word)
    {
        const int row = e->GetRowOfLine(line);
        const int col = int(e->GetLineText(line - 1).indexOf(word));
        if (row < 0 || col < 0)
            return QPoint(-1, -1);
        e->EnsureTextLineVisible(row, 3);
        const int y = (row - e->GetFirstVisibleRow()) * e->GetRowHeight() + e->GetRowHeight() / 2;
        for (int x = 0; x < e->viewport()->width(); ++x)
            if (e->GetTextPosAt(QPoint(x, y)) == QPoint(col + 1, row))
                return QPoint(x, y);
        return QPoint(-1, -1);
    }
    // The first 1-based line of the document that holds text.
    static int LineOf(CSourceEditor* e, const QString& text)
    {
        for (int l = 0; l < e->GetLineCount(); ++l)
            if (e->GetLineText(l).contains(text))
                return l + 1;
        return -1;
    }
};

TEST_F(SourceNavSession, ValueTipsFunctionsAndFindFunction)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    const U32 stepAddr = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(stepAddr, 0u);
    const QStringList gdb = GdbPrint(
        stepAddr, {QStringLiteral("g_last_checksum"), QStringLiteral("iteration"), QStringLiteral("g_counter")});
    ASSERT_EQ(gdb.size(), 3) << "gdb-multiarch printed nothing";

    ASSERT_NO_FATAL_FAILURE(StartDemo());
    CDevice* device = CDevice::Instance();
    device->SetBreakpointAsync(stepAddr, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(300);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == stepAddr; }, 30000))
        << std::hex << device->GetPC();
    CSourceWindow* window = CSourceWindow::Instance();
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetPcAddr() == stepAddr; }, 10000));
    CSourceEditor* editor = window->GetEditor();
    window->activateWindow();
    window->SetActive(true);

    // The header bar follows the PC into demo_step.
    EXPECT_EQ(window->GetSymbolBox()->currentText(), QStringLiteral("demo_step"));

    const struct
    {
        const char* Line; // text of the line hovered
        const char* Word;
        QString Gdb;
    } tips[] = {
        {"g_last_checksum = shapes_checksum();", "g_last_checksum", gdb[0]},
        {"local_table[i] = g_table[(iteration + (uint32_t)i) % DEMO_TABLE_LEN];", "iteration", gdb[1]},
        {"total += demo_step(g_counter);", "g_counter", gdb[2]},
    };
    for (const auto& t : tips) {
        const int line = LineOf(editor, QString::fromLatin1(t.Line));
        ASSERT_GT(line, 0) << t.Line;
        const QPoint p = PointOver(editor, line, QString::fromLatin1(t.Word));
        ASSERT_GE(p.x(), 0) << t.Word;
        // The halt's frame is read after the halt is reported: the tip of a local waits for it.
        ASSERT_TRUE(apptest::WaitFor([&] { return window->ShowValueToolTip(p); }, 10000)) << t.Word;
        // Digit groups as the tip shows them ("22 077") read as gdb prints them.
        static const QRegularExpression groups(QStringLiteral("(?<=\\d)[ ,\u2008](?=\\d{3})"));
        const QString text = window->GetValueTipText().remove(groups);
        const QRegularExpression value(QStringLiteral("(^|[^0-9A-Za-z_])") + QRegularExpression::escape(t.Gdb) +
                                       QStringLiteral("($|[^0-9A-Za-z_])"));
        EXPECT_TRUE(value.match(text).hasMatch())
            << t.Word << ": tip \"" << text.toStdString() << "\" gdb " << t.Gdb.toStdString();
    }
    Screenshot(Main, "value_tip");

    // An instruction row of an expanded line: its register operand shows the register's tip, through the
    // disassembly window.
    const int callLine = LineOf(editor, QStringLiteral("total += demo_step(g_counter);"));
    ASSERT_GT(callLine, 0);
    editor->ExpandLine(callLine, true);
    QPoint regPoint(-1, -1);
    QString reg;
    static const QRegularExpression regOperand(QStringLiteral("^\\S+\\s+(R\\d+)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    for (int row = editor->GetRowOfLine(callLine) + 1;
         row < editor->GetRowCount() && editor->GetRow(row).Kind == CSourceEditor::ROW_KIND_INST && reg.isEmpty();
         ++row) {
        const U32 addr = editor->GetRow(row).Addr;
        const int prefix = int(CSourceEditor::FormatInstPrefix(addr).size());
        const QRegularExpressionMatch m = regOperand.match(editor->GetRowText(row).mid(prefix));
        if (!m.hasMatch())
            continue;
        reg = m.captured(1);
        editor->EnsureTextLineVisible(row, 3);
        const qreal w = editor->GetCharWidth();
        regPoint = QPoint(int(editor->GetTextStartX() - editor->horizontalScrollBar()->value() +
                              (CSourceEditor::INST_ROW_INDENT + prefix + m.capturedStart(1) + 0.5) * w),
                          (row - editor->GetFirstVisibleRow()) * editor->GetRowHeight() + editor->GetRowHeight() / 2);
    }
    ASSERT_FALSE(reg.isEmpty()) << "no register operand in the call's instructions";
    CToolTip::Instance()->Clear();
    EXPECT_TRUE(window->ShowValueToolTip(regPoint)) << reg.toStdString();
    EXPECT_EQ(CToolTip::Instance()->Text, reg.toUpper());
    editor->ExpandLine(callLine, false);

    // A local of a function that is not running: no tip.
    const int rateLine = LineOf(editor, QStringLiteral("SYSTICK_LOAD = CPU_CLOCK_HZ / rate_hz - 1u;"));
    ASSERT_GT(rateLine, 0);
    const QPoint rate = PointOver(editor, rateLine, QStringLiteral("rate_hz"));
    ASSERT_GE(rate.x(), 0);
    EXPECT_FALSE(window->ShowValueToolTip(rate)) << window->GetValueTipText().toStdString();

    // The functions window lists nm's functions.
    auto* functions = Main->findChild<CFunctionsWindow*>();
    ASSERT_NE(functions, nullptr) << "the functions window is a dock of the main window";
    if (auto* dock = qobject_cast<QDockWidget*>(functions->parentWidget()))
        dock->show();
    // Its list was loaded when the program opened, before the program's code was analysed: the counts are
    // there all the same.
    for (const char* name : {"main", "demo_step"}) {
        const FUNC_ITEM* item =
            functions->GetFuncModel()->GetTopItem(functions->GetFuncModel()->FindByName(QString::fromLatin1(name)));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_GT(functions->GetFuncModel()->GetInstCount(*item), 0) << name;
    }
    functions->Reload();
    for (const char* name : {"main", "demo_step", "SysTick_Handler", "shape_area", "factorial"}) {
        const int row = functions->GetFuncModel()->FindByName(QString::fromLatin1(name));
        ASSERT_GE(row, 0) << name;
        EXPECT_EQ(functions->GetFuncModel()->GetTopItem(row)->Addr, NmAddress(g_DemoElf, name)) << name;
        EXPECT_GT(functions->GetFuncModel()->GetTopItem(row)->InstCount, 0) << name;
    }
    // The breakpoint on demo_step marks its row.
    EXPECT_TRUE(functions->GetFuncModel()
                    ->GetTopItem(functions->GetFuncModel()->FindByName(QStringLiteral("demo_step")))
                    ->BpMark);

    // Find.Function main: the functions window selects it and the source window shows its line.
    const int findFunc = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionFindFunc")));
    ASSERT_GE(findFunc, 0);
    ACTION_Perform(findFunc, QStringLiteral("main"));
    ASSERT_NE(functions->GetCurrentFunc(), nullptr);
    EXPECT_EQ(functions->GetCurrentFunc()->Name, QStringLiteral("main"));
    const int mainLine = LineOf(editor, QStringLiteral("int main(void)"));
    EXPECT_EQ(editor->GetRow(editor->GetCursorTextPos().y()).Line + 1, mainLine);

    // The source files window lists the program's files.
    auto* files = Main->findChild<CSourceFilesWindow*>();
    ASSERT_NE(files, nullptr);
    if (auto* dock = qobject_cast<QDockWidget*>(files->parentWidget()))
        dock->show();
    // Its list was read when the program opened, before the program's code was analysed: the instruction
    // count is there all the same, and a reload counts the same.
    const QString insts =
        files->GetFilesModel()->CellText(files->GetFilesModel()->FindByName(QStringLiteral("main.c")), 3);
    EXPECT_FALSE(insts.isEmpty());
    files->Reload();
    EXPECT_EQ(files->GetFilesModel()->CellText(files->GetFilesModel()->FindByName(QStringLiteral("main.c")), 1),
              QStringLiteral("compiled"));
    EXPECT_EQ(files->GetFilesModel()->CellText(files->GetFilesModel()->FindByName(QStringLiteral("main.c")), 3), insts);
    Screenshot(Main, "windows");
}

TEST_F(SourceNavSession, FindInFilesIntoTheResultsWindow)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    ASSERT_NO_FATAL_FAILURE(StartDemo());

    // Find.TextInFiles from the command table shows the dialog over the project's files.
    const int findInFiles = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionFindTextInFiles")));
    ASSERT_GE(findInFiles, 0);
    ACTION_Perform(findInFiles, QStringLiteral("g_counter"));
    CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    ASSERT_TRUE(apptest::WaitFor([dialog] { return dialog->isVisible(); }, 5000));
    EXPECT_EQ(dialog->parentWidget(), Main);
    EXPECT_EQ(dialog->GetLookIn(), 2);
    const QStringList files = dialog->GetSearchList();
    ASSERT_FALSE(files.isEmpty());
    Screenshot(dialog, "find_dialog");

    // Find All: the results window is the main window's dock.
    dialog->findChild<QPushButton*>(QStringLiteral("buttonFindAll"))->click();
    EXPECT_FALSE(dialog->isVisible());
    auto* results = Main->findChild<CFindResultsWindow*>();
    ASSERT_NE(results, nullptr) << "the find results window is a dock of the main window";
    EXPECT_EQ(results, CFindResultsWindow::Instance());
    auto* dock = qobject_cast<QDockWidget*>(results->parentWidget());
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isVisible());

    // The same file, line and text as grep over the same files.
    QSet<QString> ours;
    for (int i = 0; i < results->GetMatchCount(); ++i) {
        const CFindResultsWindow::MATCH& m = results->GetMatch(i);
        ours.insert(m.Path + QLatin1Char(':') + QString::number(m.LineNumber) + QLatin1Char(':') + m.Text);
    }
    QProcess grep;
    grep.start(QStringLiteral("grep"),
               QStringList{QStringLiteral("-nHF"), QStringLiteral("-e"), QStringLiteral("g_counter")} + files);
    ASSERT_TRUE(grep.waitForFinished(30000));
    QSet<QString> theirs;
    for (const QString& line : QString::fromUtf8(grep.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!line.isEmpty())
            theirs.insert(line);
    ASSERT_FALSE(theirs.isEmpty());
    EXPECT_EQ(ours, theirs);
    const QStringList text = results->GetEditor()->ToPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(text.first(), QStringLiteral("Find all 'g_counter', Show filepaths, Current Project"));
    EXPECT_EQ(text.last(), QStringLiteral("Matching Lines: ") + QString::number(results->GetMatchCount()));

    // Show.NextResult walks the list: the source window shows each match selected.
    const int nextResult = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionShowNextResult")));
    ASSERT_GE(nextResult, 0);
    CSourceWindow* window = CSourceWindow::Instance();
    // Find All leaves the cursor after the count line: the first step wraps to the header.
    ACTION_Perform(nextResult);
    EXPECT_EQ(results->GetCurrentMatch(), -1);
    for (int i = 0; i < 2; ++i) {
        ACTION_Perform(nextResult);
        EXPECT_EQ(results->GetCurrentMatch(), i);
        const CFindResultsWindow::MATCH& m = results->GetMatch(i);
        ASSERT_NE(window->GetActiveFile(), nullptr);
        EXPECT_EQ(window->GetActiveFile()->Path, m.Path);
        EXPECT_EQ(window->GetEditor()->GetSelectedText(), QStringLiteral("g_counter"));
        const int row = window->GetEditor()->GetCursorTextPos().y();
        EXPECT_EQ(window->GetEditor()->GetRow(row).Line + 1, m.LineNumber);
    }
    Screenshot(Main, "find_results");

    // The dialog's Find Next searches on from the editor's cursor.
    const QPoint before = window->GetEditor()->GetCursorTextPos();
    dialog->findChild<QPushButton*>(QStringLiteral("buttonFindNext"))->click();
    EXPECT_EQ(window->GetEditor()->GetSelectedText(), QStringLiteral("g_counter"));
    EXPECT_NE(window->GetEditor()->GetCursorTextPos(), before);

    // Find.Text: the quick find opens over the editor in Text mode with the selected word, one row per
    // occurrence in the document, and previews the current one.
    const QString docPath = window->GetActiveFile()->Path;
    const QPoint saved = window->GetEditor()->GetCursorTextPos();
    window->GetEditor()->SetCursorTextPos(saved);
    const int findText = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionFindText")));
    ASSERT_GE(findText, 0);
    window->GetEditor()->setFocus();
    window->GetEditor()->SelectTextRange(QPoint(saved.x() - 9, saved.y()), 9);
    ACTION_Perform(findText);
    CQuickFindWidget* popup = CQuickFindWidget::Instance();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(apptest::WaitFor([popup] { return popup->isVisible(); }, 5000));
    EXPECT_EQ(popup->GetMode(), QF_TEXT);
    EXPECT_EQ(popup->GetLineEdit()->text(), QStringLiteral("g_counter"));
    QProcess count;
    count.start(QStringLiteral("grep"), {QStringLiteral("-oF"), QStringLiteral("g_counter"), docPath});
    ASSERT_TRUE(count.waitForFinished(30000));
    EXPECT_EQ(popup->GetMatchTexts().size(),
              QString::fromUtf8(count.readAllStandardOutput()).count(QStringLiteral("g_counter")));
    EXPECT_EQ(window->GetEditor()->GetSelectedText(), QStringLiteral("g_counter"));
    apptest::Wait(300);
    popup->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/sourcenav_quick_find.png"));
    // Escape closes it and puts the editor back.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(popup->GetLineEdit(), &escape);
    ASSERT_TRUE(apptest::WaitFor([] { return CQuickFindWidget::Instance() == nullptr; }, 5000));

    // Find.Function without a name: the popup over the program's functions.
    const int findFunc = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionFindFunc")));
    ACTION_Perform(findFunc);
    popup = CQuickFindWidget::Instance();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetMode(), QF_FUNCTION);
    popup->GetLineEdit()->setText(QStringLiteral("demo_s"));
    EXPECT_EQ(popup->GetMatchTexts().value(0), QStringLiteral("demo_step"));
    QApplication::sendEvent(popup->GetLineEdit(), &escape);
    ASSERT_TRUE(apptest::WaitFor([] { return CQuickFindWidget::Instance() == nullptr; }, 5000));
}

// The status bar's line and column follow the source cursor wherever a command puts it, as a user reads them
// there: Show.Definition from the editor and from the functions list (which keeps the focus and has no text of
// its own), and a double click on a find result. Each is the place of the name in its file: the cursor at the end
// of the name selected.
TEST_F(SourceNavSession, StatusLineAndColumnFollowShowDefinitionAndFindResults)
{
    ASSERT_TRUE(MissingSessionTools().empty()) << MissingSessionTools();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    Main->activateWindow();
    ASSERT_TRUE(apptest::WaitFor([] { return Main->isActiveWindow(); }));
    QLabel* status = CStatusBar::Instance()->GetWindowStatusLabel();
    CSourceWindow* source = CSourceWindow::Instance();
    // "Ln L  Ch C" for the end of the name in the 1-based line of that text.
    auto at = [](int line, const QString& text, const QString& name) {
        const int column = int(text.indexOf(name));
        return column < 0 ? QString() : QStringLiteral("Ln %1  Ch %2").arg(line).arg(column + int(name.size()) + 1);
    };
    // The definition's line in the file: the one that starts with its type and holds the name and its "(".
    auto definition = [&at](const QString& file, const QString& name) {
        QFile f(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/") + file);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        const QRegularExpression head(QStringLiteral("^\\w.*\\b") + name + QStringLiteral("\\("));
        for (int i = 0; i < lines.size(); ++i)
            if (head.match(lines[i]).hasMatch())
                return at(i + 1, lines[i], name);
        return QString();
    };
    const int showDefinition = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionShowDefinition")));
    ASSERT_GE(showDefinition, 0);

    // Show.Definition (F12) of a call's name clicked in the editor.
    CSourceEditor* editor = source->GetEditor();
    const QString callee = QStringLiteral("fibonacci");
    const QPoint call = PointOver(editor, LineOf(editor, QStringLiteral("fibonacci(iteration")), callee);
    ASSERT_NE(call, QPoint(-1, -1));
    QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, editor->viewport()->mapTo(Main, call));
    ASSERT_TRUE(apptest::WaitFor([&] { return source->HasFocus() && ACTION_IsEnabled(showDefinition); }));
    QTest::keyClick(Main->windowHandle(), Qt::Key_F12);
    ASSERT_TRUE(apptest::WaitFor([&] { return editor->GetSelectedText() == callee; }));
    QString expected = definition(QStringLiteral("maths.c"), callee);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(apptest::WaitFor([&] { return status->text() == expected; }))
        << status->text().toStdString() << " for " << expected.toStdString();

    // A function double-clicked in the functions list shows its source; the list keeps the focus.
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    Main->ShowWindow(functions, true);
    ASSERT_TRUE(apptest::WaitFor([functions] { return functions->HasFocus(); }));
    const QString function = QStringLiteral("shape_area");
    QAbstractItemView* list = functions->GetView();
    QModelIndex row;
    for (int r = 0; r < list->model()->rowCount() && !row.isValid(); ++r)
        if (list->model()->index(r, 0).data().toString() == function)
            row = list->model()->index(r, 0);
    ASSERT_TRUE(row.isValid());
    list->scrollTo(row);
    const QPoint cell = list->viewport()->mapTo(Main, list->visualRect(row).center());
    QTest::mouseDClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, cell);
    ASSERT_TRUE(apptest::WaitFor([&] { return editor->GetSelectedText() == function; }));
    EXPECT_TRUE(functions->HasFocus());
    expected = definition(QStringLiteral("shapes.c"), function);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(apptest::WaitFor([&] { return status->text() == expected; }))
        << status->text().toStdString() << " for " << expected.toStdString();

    // A find result double-clicked in the results window, through the window system.
    const int findInFiles = ACTION_GetIdOfQAction(Main->findChild<QAction*>(QStringLiteral("actionFindTextInFiles")));
    ASSERT_GE(findInFiles, 0);
    const QString word = QStringLiteral("point_distance2");
    ACTION_Perform(findInFiles, word);
    CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    ASSERT_TRUE(apptest::WaitFor([dialog] { return dialog->isVisible(); }, 5000));
    dialog->findChild<QPushButton*>(QStringLiteral("buttonFindAll"))->click();
    CFindResultsWindow* results = CFindResultsWindow::Instance();
    ASSERT_NE(results, nullptr);
    ASSERT_GE(results->GetMatchCount(), 2);
    const CFindResultsWindow::MATCH match = results->GetMatch(1);
    expected = at(match.LineNumber, match.Text, word);
    ASSERT_FALSE(expected.isEmpty());
    CFindResultsView* view = results->GetEditor();
    view->SetCursorPos(QPoint(0, 2)); // the header line, then one line per match
    ASSERT_TRUE(apptest::WaitFor([view] { return view->isVisible(); }));
    const QPoint point = view->viewport()->mapTo(Main, view->CursorRect().center() + QPoint(20, 0));
    QTest::mouseDClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
    ASSERT_TRUE(apptest::WaitFor([&] { return source->GetEditor()->GetSelectedText() == word; }));
    EXPECT_EQ(results->GetCurrentMatch(), 1);
    ASSERT_NE(source->GetActiveFile(), nullptr);
    EXPECT_EQ(source->GetActiveFile()->Path, match.Path);
    EXPECT_TRUE(apptest::WaitFor([&] { return status->text() == expected; }))
        << status->text().toStdString() << " for " << expected.toStdString();
}

} // namespace

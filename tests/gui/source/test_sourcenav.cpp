// Source navigation offscreen: find in the editor, tokens under the pointer, the header bar over the C++
// fixture, the context menus, and the functions and source files windows over the demo program against
// arm-none-eabi-nm.
#include "gui_test_util.h"

#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString Fw(const char* name) { return QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QString::fromLatin1(name); }

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList Texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// ---- find in the editor ----

struct FIND_CASE
{
    const char* Name;
    QString Text;
    QPoint From;
    bool Case;
    bool Word;
    bool Backward;
    bool Found;
    QPoint At; // start of the selected match (column, row)
};

TEST(SourceEditorFind, Cases)
{
    const QString text = QStringLiteral("int counter;\n"
                                        "void count(int Counter) {\n"
                                        "    counter += Counter; // a[i] \\d \u00e4\u4e2d\n"
                                        "}\n");
    const FIND_CASE cases[] = {
        {"forward from start", QStringLiteral("counter"), {0, 0}, false, false, false, true, {4, 0}},
        {"forward skips the cursor's own start", QStringLiteral("count"), {5, 0}, false, false, false, true, {5, 1}},
        {"case sensitive", QStringLiteral("Counter"), {0, 0}, true, false, false, true, {15, 1}},
        {"whole word skips count in counter", QStringLiteral("count"), {0, 0}, false, true, false, true, {5, 1}},
        {"wraps to the top", QStringLiteral("int"), {0, 2}, false, false, false, true, {0, 0}},
        {"backward", QStringLiteral("counter"), {0, 2}, true, false, true, true, {4, 0}},
        {"backward wraps to the end", QStringLiteral("Counter"), {0, 0}, true, false, true, true, {15, 2}},
        {"unbalanced bracket is literal", QStringLiteral("a[i"), {0, 0}, false, false, false, true, {27, 2}},
        {"backslash is literal", QStringLiteral("\\d"), {0, 0}, false, false, false, true, {32, 2}},
        {"non-Latin-1", QStringLiteral("\u4e2d"), {0, 0}, false, false, false, true, {36, 2}},
        {"absent", QStringLiteral("nothing"), {0, 0}, false, false, false, false, {}},
        {"empty text never matches", QString(), {0, 0}, false, false, false, false, {}},
        {"10,000 characters", QString(10000, QLatin1Char('x')), {0, 0}, false, false, false, false, {}},
    };
    CSourceEditor editor;
    editor.resize(400, 300);
    editor.SetDocument(1, QString(), text);
    for (const FIND_CASE& c : cases) {
        editor.ClearSelection();
        const bool found = editor.FindText(c.Text, c.From, c.Case, c.Word, c.Backward);
        EXPECT_EQ(found, c.Found) << c.Name;
        if (found && c.Found) {
            EXPECT_EQ(editor.GetSelectedText(), editor.GetLineText(c.At.y()).mid(c.At.x(), c.Text.size())) << c.Name;
            EXPECT_EQ(editor.GetCursorTextPos(), QPoint(c.At.x() + int(c.Text.size()), c.At.y())) << c.Name;
        }
    }
}

TEST(SourceEditorFind, TokensUnderThePointer)
{
    CSourceEditor editor;
    editor.SetDocument(1, QString(), QStringLiteral("  s.pos.x = p->next->v + arr[i];  "));
    const struct
    {
        int Col;
        bool Expr;
        const char* Token;
    } cases[] = {
        {8, true, "s.pos.x"},     {8, false, "x"},       {5, true, "s.pos"}, {2, true, "s"},
        {21, true, "p->next->v"}, {16, true, "p->next"}, {1, true, ""},      {9, true, "s.pos.x"},
        {11, true, ""},           {29, true, "i"},       {26, true, "arr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor.GetTokenAt(QPoint(c.Col, 0), c.Expr), QString::fromLatin1(c.Token)) << c.Col;
}

// ---- the window over a program ----

class SourceNav : public ::testing::Test
{
protected:
    std::unique_ptr<CSourceWindow> window;
    QTemporaryDir dir;

    void SetUp() override
    {
        window = std::make_unique<CSourceWindow>();
        window->resize(700, 400);
    }
    void TearDown() override
    {
        window.reset();
        ELFAPI_Deinit();
    }
    QStringList Items(QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    QString SrcPath(const char* name)
    {
        const int index = ELFAPI_GetSrcFileIndex(QString::fromLatin1(name));
        return index == -1 ? QString() : ELFAPI_GetSrcFilePath(U32(index));
    }
};

TEST_F(SourceNav, HeaderBarOverTheCppProgram)
{
    ASSERT_EQ(ELFAPI_Init(Fw("cpp-dwarf5.elf")), 0);
    const QString geometry = SrcPath("geometry.cpp");
    const QString main = SrcPath("main.cpp");
    ASSERT_TRUE(QFileInfo(geometry).isFile())
        << geometry.toStdString() << " of " << ELFAPI_GetSrcFileNames().join(QLatin1Char(' ')).toStdString();
    window->Open(geometry);
    QComboBox* scope = window->GetScopeBox();
    QComboBox* symbols = window->GetSymbolBox();
    // Scopes: each class or namespace once, "File Scope" first.
    const QStringList scopes = Items(scope);
    ASSERT_FALSE(scopes.isEmpty());
    EXPECT_EQ(scopes.first(), QStringLiteral("File Scope"));
    EXPECT_EQ(scopes.count(QStringLiteral("geometry")), 1);
    EXPECT_TRUE(scopes.contains(QStringLiteral("Rect"))) << scopes.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(scope->isEnabled());
    const QStringList all = Items(symbols);
    EXPECT_TRUE(all.contains(QStringLiteral("area")));
    // Two functions of one name (the overrides of area) are both listed.
    EXPECT_GE(all.count(QStringLiteral("area")), 2);

    // A class scope narrows the list; "File Scope" gives all back.
    scope->setCurrentIndex(scope->findText(QStringLiteral("Rect")));
    window->OnComboBoxScopeIndexChanged();
    const QStringList rect = Items(symbols);
    EXPECT_LT(rect.size(), all.size());
    EXPECT_TRUE(rect.contains(QStringLiteral("area")));
    symbols->setCurrentIndex(symbols->findText(QStringLiteral("area")));
    window->OnComboBoxSymbolsIndexChanged();
    EXPECT_GT(window->GetEditor()->GetCursorTextPos().y(), 0);

    // Another document and back: the choices come back.
    window->Open(main);
    EXPECT_EQ(scope->currentText(), QStringLiteral("File Scope"));
    window->Open(geometry);
    EXPECT_EQ(scope->currentText(), QStringLiteral("Rect"));
    EXPECT_EQ(symbols->currentText(), QStringLiteral("area"));
    EXPECT_EQ(Items(symbols), rect);
    scope->setCurrentIndex(0);
    window->OnComboBoxScopeIndexChanged();
    EXPECT_EQ(Items(symbols), all);

    // Not a function: nothing changes.
    const QString before = symbols->currentText();
    window->SetHeaderBarSelection(0);
    EXPECT_EQ(symbols->currentText(), before);

    // Unlocked the bar hides; locked it shows.
    window->SetHeaderBarLocked(false);
    EXPECT_TRUE(window->GetHeaderBar()->isHidden());
    window->SetHeaderBarLocked(true);
    EXPECT_FALSE(window->GetHeaderBar()->isHidden());
}

TEST_F(SourceNav, HeaderBarOfAFileWithoutFunctions)
{
    const QString path = dir.filePath(QStringLiteral("plain.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("int x;\n");
    f.close();
    window->Open(path);
    EXPECT_EQ(Items(window->GetScopeBox()), QStringList{QStringLiteral("File Scope")});
    EXPECT_EQ(window->GetSymbolBox()->count(), 0);
    EXPECT_FALSE(window->GetScopeBox()->isEnabled());
    EXPECT_FALSE(window->GetSymbolBox()->isEnabled());
}

TEST_F(SourceNav, EditorAndSideBarMenus)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    const QString main = SrcPath("main.c");
    window->Open(main);
    CSourceEditor* editor = window->GetEditor();
    int codeLine = -1, blankLine = -1;
    for (int line = 1; line <= editor->GetLineCount() && (codeLine < 0 || blankLine < 0); ++line) {
        if (editor->LineHasCode(line) && codeLine < 0)
            codeLine = line;
        if (editor->GetLineText(line - 1).trimmed().isEmpty() && blankLine < 0)
            blankLine = line;
    }
    ASSERT_GT(codeLine, 0) << main.toStdString() << " lines " << editor->GetLineCount();
    ASSERT_GT(blankLine, 0);

    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(codeLine)));
    std::unique_ptr<QMenu> menu(window->CreateEditorMenu());
    QStringList t = Texts(menu.get());
    EXPECT_TRUE(t.contains(QStringLiteral("Open Incl&ude File")));
    EXPECT_TRUE(t.contains(QStringLiteral("Set Ne&xt Statement")) || t.contains(QStringLiteral("Set &Next Statement")));
    EXPECT_TRUE(t.contains(QStringLiteral("E&xpand Line")));
    EXPECT_TRUE(t.contains(QStringLiteral("Select &All")));
    EXPECT_FALSE(t.contains(QStringLiteral("C&ollapse Line")));

    // A line without code has neither line entry.
    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(blankLine)));
    menu.reset(window->CreateEditorMenu());
    t = Texts(menu.get());
    EXPECT_FALSE(t.contains(QStringLiteral("E&xpand Line")));
    EXPECT_FALSE(t.contains(QStringLiteral("C&ollapse Line")));

    // The side bar on a row without code: no breakpoint entries.
    menu.reset(window->CreateSideBarMenu(editor->GetRowOfLine(blankLine)));
    for (const QString& text : Texts(menu.get()))
        EXPECT_FALSE(text.contains(QStringLiteral("Breakpoint"))) << text.toStdString();
}

TEST_F(SourceNav, FindInTheDocumentAndItsMessage)
{
    const QString path = dir.filePath(QStringLiteral("f.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("alpha beta\nbeta gamma\n");
    f.close();
    window->Open(path);
    window->SetFindText(QStringLiteral("beta"));
    window->FindNext();
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(10, 0));
    window->FindNext();
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(4, 1));
    // Backward from a selection starts before it, so the selected match is not found again.
    window->FindPrev();
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(10, 0));
    window->SetFindText(QStringLiteral("zeta"));
    EXPECT_FALSE(window->FindInDocument(QStringLiteral("zeta"), false));
    const int id = SOURCE_ActionId("actionSrcFindNext");
    ASSERT_GE(id, 0);
    EXPECT_EQ(ACTION_GetResult(id), QStringLiteral("no occurence of \"zeta\" found."));
    // Under the cursor: the word itself.
    window->GetEditor()->SetCursorTextPos(QPoint(7, 1));
    window->FindNextUnderCursor();
    EXPECT_EQ(window->GetFindText(), QStringLiteral("gamma"));
}

TEST_F(SourceNav, NextDocumentWrapsAndHeaderCounterpart)
{
    QDir().mkpath(dir.path());
    for (const char* name : {"a.c", "a.h", "b.c"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    window->Open(dir.filePath(QStringLiteral("a.c")));
    window->Open(dir.filePath(QStringLiteral("b.c")));
    EXPECT_EQ(window->GetCounterpartPath(dir.filePath(QStringLiteral("a.c"))), dir.filePath(QStringLiteral("a.h")));
    EXPECT_EQ(window->GetCounterpartPath(dir.filePath(QStringLiteral("a.h"))), dir.filePath(QStringLiteral("a.c")));
    EXPECT_TRUE(window->GetCounterpartPath(dir.filePath(QStringLiteral("b.c"))).isEmpty());
    const int last = window->GetTabBar()->count() - 1;
    window->GetTabBar()->setCurrentIndex(last);
    window->ShowNextDocument();
    EXPECT_EQ(window->GetTabBar()->currentIndex(), 0);
}

// ---- functions and source files ----

struct NM_ROW
{
    U32 Addr;
    U32 Size;
};

// Function symbols with a size: name -> (address without the Thumb bit, size).
QMultiHash<QString, NM_ROW> NmFunctions(const QString& elf)
{
    QMultiHash<QString, NM_ROW> out;
    for (const QString& line :
         Run(QStringLiteral("arm-none-eabi-nm"), {QStringLiteral("-S"), elf}).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() == 4 && (f[2] == QLatin1String("T") || f[2] == QLatin1String("t")))
            out.insert(f[3], NM_ROW{U32(f[0].toUInt(nullptr, 16) & ~1u), U32(f[1].toUInt(nullptr, 16))});
    }
    return out;
}

TEST(FunctionsWindow, RowsAgreeWithNm)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    CFunctionsWindow window;
    QAbstractItemModelTester tester(window.GetFuncModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.Reload();
    CFunctionsDataModel* model = window.GetFuncModel();
    ASSERT_GT(model->NumItems(), 5);
    const QMultiHash<QString, NM_ROW> nm = NmFunctions(Fw("demo.elf"));
    int compared = 0;
    for (int i = 0; i < model->NumItems(); ++i) {
        const FUNC_ITEM* item = model->GetTopItem(i);
        if (!nm.contains(item->Name) || item->Size == 0)
            continue;
        bool match = false;
        for (const NM_ROW& r : nm.values(item->Name))
            match = match || (r.Addr == item->Addr && r.Size == item->Size);
        EXPECT_TRUE(match) << item->Name.toStdString() << std::hex << " " << item->Addr << " " << item->Size << " nm "
                           << nm.value(item->Name).Addr << " " << nm.value(item->Name).Size;
        ++compared;
    }
    EXPECT_GE(compared, 5);
    for (const char* name : {"main", "demo_step", "SysTick_Handler"})
        EXPECT_GE(model->FindByName(QString::fromLatin1(name)), 0) << name;
    EXPECT_EQ(model->headerData(FUNC_COL_INSTS, Qt::Horizontal).toString(), QStringLiteral("#Insts"));

    // An enabled breakpoint marks its function; a disabled one marks nothing.
    const FUNC_ITEM* main = model->GetTopItem(model->FindByName(QStringLiteral("main")));
    CDevice* device = CDevice::Instance();
    device->BpListInsert(main->Addr + 2, BP_STATE_OFF, BP_TYPE_ANY);
    model->UpdateBreakpointMarks();
    EXPECT_FALSE(main->BpMark);
    device->ClearAllBreakpoints();
    device->BpListInsert(main->Addr + 2, BP_STATE_ON, BP_TYPE_ANY);
    model->UpdateBreakpointMarks();
    EXPECT_TRUE(main->BpMark);
    device->BpListRemove(device->BpListFind(main->Addr + 2));
    model->UpdateBreakpointMarks();
    EXPECT_FALSE(main->BpMark);

    EXPECT_TRUE(window.SelectFunction(QStringLiteral("main")));
    EXPECT_EQ(window.GetCurrentFunc(), main);
    EXPECT_FALSE(window.SelectFunction(QStringLiteral("no_such_function")));
    ELFAPI_Deinit();
}

TEST(FunctionsWindow, InlineExpansionsOfTheOptimisedProgram)
{
    ASSERT_EQ(ELFAPI_Init(Fw("c-O2-dwarf5.elf")), 0);
    CFunctionsWindow window;
    QAbstractItemModelTester tester(window.GetFuncModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.Reload();
    CFunctionsDataModel* model = window.GetFuncModel();
    int children = 0;
    for (int i = 0; i < model->NumItems(); ++i) {
        const FUNC_ITEM* item = model->GetTopItem(i);
        for (const auto& c : item->Children) {
            ++children;
            EXPECT_TRUE(model->CellText(*c, FUNC_COL_NAME).startsWith(QStringLiteral("inlined in:  ")));
            EXPECT_GT(c->Size, 0u);
            EXPECT_EQ(c->Parent, item);
        }
    }
    EXPECT_GT(children, 0);
    EXPECT_FALSE(model->IsFlat());
    ELFAPI_Deinit();
}

TEST(SourceFilesWindow, FilesOfTheProgram)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    CSourceFilesWindow window;
    QAbstractItemModelTester tester(window.GetFilesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.Reload();
    CSourceFilesDataModel* model = window.GetFilesModel();
    ASSERT_GT(model->NumFiles(), 0);
    for (int i = 0; i < model->NumFiles(); ++i)
        EXPECT_FALSE(model->GetFile(i).sPath.endsWith(QStringLiteral("<built-in>")));
    const CSrcFile& main = model->FindByName(QStringLiteral("main.c"));
    ASSERT_FALSE(main.sPath.isEmpty());
    EXPECT_TRUE(main.bExists);
    EXPECT_EQ(model->CellText(main, SRCFILE_COL_STATUS), QStringLiteral("compiled"));
    const CSrcFile& header = model->FindByName(QStringLiteral("demo.h"));
    if (!header.sPath.isEmpty()) {
        EXPECT_EQ(model->CellText(header, SRCFILE_COL_STATUS), QStringLiteral("included"));
    }
    EXPECT_EQ(model->GetFilePaths().size(), model->NumFiles());
    ELFAPI_Deinit();
}

TEST(SourceFilesWindow, LocateFileAddsTheAlias)
{
    CSourceFilesWindow window;
    static QString asked;
    CSourceFilesWindow::SetLocateHook([](QWidget*, const QString& caption, const QString&, const QString& filter) {
        asked = caption + QLatin1Char('|') + filter;
        return QString();
    });
    EXPECT_FALSE(window.LocateFile(QStringLiteral("/nowhere/missing.c")));
    EXPECT_EQ(asked, QStringLiteral("Locate File|Source Files (*.c)"));
    EXPECT_FALSE(window.LocateFile(QString()));
    CSourceFilesWindow::SetLocateHook(nullptr);
}

} // namespace

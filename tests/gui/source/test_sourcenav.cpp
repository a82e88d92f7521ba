// Source navigation offscreen: find in the editor, tokens under the pointer, the header bar over the C++
// fixture, the context menus, and the functions and source files windows over the demo program against
// arm-none-eabi-nm.
#include "gui_test_util.h"

#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "device/plugincore.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/treeview.h"
#include "gui/framework/windowservices.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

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

// The ARM core support plugin loaded for the test's scope; Analyse reads the open program's code as the
// main window does once the program is open.
class CCorePlugin
{
public:
    CCorePlugin()
    {
        DeviceCore_Install(nullptr);
        CORE_SetAskForPlugin(false);
        Ok = CORE_InitForCore(0x030000FF) >= 0;
    }
    ~CCorePlugin()
    {
        Disasm::ClearCaches();
        Core::ClearAnalysisCaches();
        Core::Deinit();
        DeviceCore_Uninstall();
    }
    static void Analyse()
    {
        Core::ClearAnalysisCaches();
        Core::AnalyzeProgram();
        Disasm::ClearCaches();
    }
    bool Ok = false;
};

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
    // Opens the demo's main.c (the core plugin must be loaded) and expands its call of demo_step; its line
    // number, or -1.
    int OpenDemoAndExpandTheStepCall()
    {
        if (ELFAPI_Init(Fw("demo.elf")) != 0)
            return -1;
        CCorePlugin::Analyse();
        window->Open(SrcPath("main.c"));
        CSourceEditor* editor = window->GetEditor();
        for (int l = 0; l < editor->GetLineCount(); ++l)
            if (editor->GetLineText(l).contains(QStringLiteral("total += demo_step(g_counter);"))) {
                editor->ExpandLine(l + 1, true);
                return l + 1;
            }
        return -1;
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

    // Another document and back: the choices come back. The boxes' size hints stay, for the bar and the windows
    // around it not to be laid out again at each step into another file.
    const QSize scopeHint = scope->sizeHint(), symbolsHint = symbols->sizeHint();
    window->Open(main);
    EXPECT_NE(Items(symbols), all);
    EXPECT_EQ(scope->sizeHint(), scopeHint);
    EXPECT_EQ(symbols->sizeHint(), symbolsHint);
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

// The program's entry is shown where main.c defines main (the line gdb lists for it), not at startup code's
// extern prototype of main, and the header bar names main there instead of the file's first function.
TEST_F(SourceNav, ProgramEntryPointShowsMainAndTheHeaderBarNamesIt)
{
    const QString listing =
        ::Run(QStringLiteral("gdb-multiarch"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                                QStringLiteral("info functions ^main$"), Fw("demo.elf")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("File [^\\n]*/main\\.c:\\n(\\d+):")).match(listing);
    ASSERT_TRUE(m.hasMatch()) << listing.toStdString();
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    window->ShowProgramEntryPoint();
    ASSERT_NE(window->GetActiveFile(), nullptr);
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("main.c"));
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos().y() + 1, m.captured(1).toInt());
    QComboBox* symbols = window->GetSymbolBox();
    ASSERT_GT(symbols->findText(QStringLiteral("main")), 0) << "main is not the first function of its file";
    EXPECT_EQ(symbols->currentText(), QStringLiteral("main"));
}

// A function shown at its definition (Show Source of the functions window, Go To Definition) is the one the
// header bar names, not the function its document named before nor the first of the file; also one of many of
// a C++ file, and one shown after another file's. Functions made from the same lines (a template's instances)
// cannot be told apart by a line: any of them is right there. A unit's static initialisation made by the compiler
// is not named by the line its code carries (a function's last line), that line's function is.
TEST_F(SourceNav, AFunctionShownIsTheOneTheHeaderBarNames)
{
    CCorePlugin core; // the program's code is read as the main window reads it, Thumb addresses aligned
    ASSERT_TRUE(core.Ok);
    for (const char* program : {"demo.elf", "cpp-dwarf5.elf"}) {
        ASSERT_EQ(ELFAPI_Init(Fw(program)), 0) << program;
        QMultiHash<QString, QString> namesOfLines; // file:first-last -> the functions made from those lines
        auto linesOf = [](ELF_SYM_HANDLE f) {
            CSrcLoc first, last;
            ELFAPI_GetFuncSrcSpan(f, first, last);
            return QStringLiteral("%1:%2-%3").arg(first.FileIndex).arg(first.Line).arg(last.Line);
        };
        const QList<ELF_SYM_HANDLE> funcs = ELFAPI_GetFuncs();
        for (ELF_SYM_HANDLE f : funcs)
            namesOfLines.insert(linesOf(f), ELFAPI_GetSymName(f));
        int shown = 0;
        for (ELF_SYM_HANDLE f : funcs) {
            const CSrcLoc loc = ELFAPI_GetFuncSrcLoc(f);
            const QString name = ELFAPI_GetSymName(f);
            if (!loc.IsValid() || !QFileInfo(loc.GetFilePath()).isFile() || name.startsWith(u"_GLOBAL__sub_I") ||
                name.contains(u"__static_initialization_and_destruction"))
                continue;
            window->SelectSrcLoc(loc);
            ASSERT_NE(window->GetActiveFile(), nullptr);
            const QStringList names = namesOfLines.values(linesOf(f));
            EXPECT_TRUE(names.contains(window->GetSymbolBox()->currentText()))
                << program << ": " << loc.ToString().toStdString() << " shows "
                << window->GetSymbolBox()->currentText().toStdString() << " for " << names.join(u',').toStdString();
            shown += names.size() == 1;
        }
        EXPECT_GT(shown, 10) << program;
        window = std::make_unique<CSourceWindow>();
        ELFAPI_Deinit();
    }
}

// In optimised programs the header bar lists the functions that exist only inlined, and a line shown names the
// function it belongs to: an inlined one's own lines name it, a call of it names the caller (also where the call's
// line shares its address with the inlined code), and a line whose only code is a static constructor's names the
// function around it, never the constructor.
TEST_F(SourceNav, HeaderBarNamesTheFunctionOfALineOfOptimisedCode)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok);
    const struct
    {
        const char* file;
        int line;
        const char* func;
    } cases[] = {
        {"motor.cpp", 14, "Pid"},       {"motor.cpp", 18, "set_target"}, {"motor.cpp", 24, "update"},
        {"motor.cpp", 27, "update"},    {"motor.cpp", 33, "step"},       {"motor.cpp", 38, "step"},
        {"motor.cpp", 41, "last"},      {"motor.cpp", 60, "motor_run"},  {"motor.cpp", 63, "motor_run"},
        {"motor.cpp", 69, "motor_run"}, {"main.c", 28, "filter"},        {"main.c", 34, "record"},
        {"main.c", 42, "smooth_once"},  {"main.c", 53, "main"},
    };
    for (const char* program : {"inlined-O2-dwarf5.elf", "inlined-Os-dwarf4.elf"}) {
        ASSERT_EQ(ELFAPI_Init(Fw(program)), 0) << program;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << program << " " << c.file << ":" << c.line);
            const QString path = SrcPath(c.file);
            ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
            const int file = ELFAPI_GetSrcFileIndex(QString::fromLatin1(c.file));
            window->SelectSrcLoc(CSrcLoc(U32(file), U32(c.line)));
            QComboBox* symbols = window->GetSymbolBox();
            EXPECT_TRUE(Items(symbols).contains(QString::fromLatin1(c.func)))
                << Items(symbols).join(u',').toStdString();
            EXPECT_EQ(symbols->currentText().toStdString(), c.func);
        }
        window = std::make_unique<CSourceWindow>();
        ELFAPI_Deinit();
    }
}

// A global's definition line without code names no function, also where it lies between two globals whose
// constructor expansions follow one another in the static initialisation (the first's ends on the code of the
// second's call); the constructor's own line, a global constructed by it and a closing brace whose rows are all an
// epilogue's name theirs.
TEST_F(SourceNav, TheFunctionBoxOfAGlobalsDefinitionLineNamesNone)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok);
    QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/braces/braces.cpp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList text = QString::fromUtf8(file.readAll()).split(u'\n');
    const auto lineOf = [&](const char* t) { return int(text.indexOf(QString::fromLatin1(t))) + 1; };
    const struct
    {
        int line;
        const char* func;
    } cases[] = {
        {lineOf("        g_trace = value;"), "Meter"},
        {lineOf("int32_t g_scale = 5;"), ""},
        {lineOf("    int32_t value;"), ""},
        {lineOf("    return keep;") + 1, "on_stop"},
    };
    for (const char* program : {"braces-O2-dwarf5.elf", "braces-Os-dwarf4.elf"}) {
        ASSERT_EQ(ELFAPI_Init(Fw(program)), 0) << program;
        const int fileIndex = ELFAPI_GetSrcFileIndex(QStringLiteral("braces.cpp"));
        ASSERT_GE(fileIndex, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << program << " braces.cpp:" << c.line);
            ASSERT_GT(c.line, 0);
            window->SelectSrcLoc(CSrcLoc(U32(fileIndex), U32(c.line)));
            EXPECT_EQ(window->GetSymbolBox()->currentText().toStdString(), c.func);
        }
        window = std::make_unique<CSourceWindow>();
        ELFAPI_Deinit();
    }
}

// At a halt the function box names frame 0's function (the innermost at the PC, as the Call Stack names it) also
// where the compiler made it: the lambda's operator(), out of line at -O0 and inlined into smooth at -O2, and the
// static initialisation, which the box lists as __static_initialization_and_destruction_0 at -O0, not by its
// mangled symbol.
TEST_F(SourceNav, TheFunctionBoxAtAHaltInWhatTheCompilerMade)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok);
    for (const char* program : {"optcpp-O0-dwarf5.elf", "optcpp-O2-dwarf5.elf"}) {
        SCOPED_TRACE(program);
        ASSERT_EQ(ELFAPI_Init(Fw(program)), 0);
        window->Open(SrcPath("optcpp.cpp"));
        QComboBox* symbols = window->GetSymbolBox();
        EXPECT_FALSE(Items(symbols).contains(QStringLiteral("_Z41__static_initialization_and_destruction_0ii")))
            << Items(symbols).join(u',').toStdString();
        int lambda = 0, init = 0;
        for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
            const CAddrRange r = ELFAPI_GetAddrRange(f);
            for (I64 a = r.Addr; a >= 0 && U64(a) < r.GetEnd(); a = ELFAPI_GetNextLineTableAddr(U32(a))) {
                const QString name = ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(U32(a), false));
                const bool isLambda = name == QLatin1String("operator()");
                const bool isInit = name == QLatin1String("__static_initialization_and_destruction_0");
                if (!isLambda && !isInit)
                    continue;
                lambda += isLambda;
                init += isInit;
                window->Update(U32(a));
                EXPECT_EQ(symbols->currentText().toStdString(), name.toStdString()) << std::hex << "0x" << a;
            }
        }
        EXPECT_GT(lambda, 0);
        EXPECT_EQ(init > 0, QByteArray(program).contains("-O0"));
        window = std::make_unique<CSourceWindow>();
        ELFAPI_Deinit();
    }
}

TEST_F(SourceNav, EditorAndSideBarMenus)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    // The line actions work with the expansion boxes shown.
    const U64 indicators = SysVars::GetValueByIndex(PREF_SHOW_EXP_IDNICATORS);
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), 1, false);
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
    EXPECT_TRUE(t.contains(QStringLiteral("Set Ne&xt Statement")));
    EXPECT_TRUE(t.contains(QStringLiteral("E&xpand Line")));
    EXPECT_TRUE(t.contains(QStringLiteral("Select &All")));
    EXPECT_FALSE(t.contains(QStringLiteral("C&ollapse Line")));
    EXPECT_EQ(t.mid(t.size() - 2),
              QStringList({QStringLiteral("&Execution Counters"), QStringLiteral("&Instruction Encodings")}));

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

    // A right click on the code line while the cursor is on the blank one: the menu and its commands act on
    // the line clicked.
    const int h = editor->GetRowHeight();
    editor->EnsureTextLineVisible(editor->GetRowOfLine(codeLine), 1);
    const int y = (editor->GetRowOfLine(codeLine) - editor->GetFirstVisibleRow()) * h + h / 2;
    QTest::mouseClick(editor->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(editor->GetTextStartX() + 4, y));
    EXPECT_EQ(editor->GetCursorTextPos().y(), editor->GetRowOfLine(codeLine));
    EXPECT_EQ(window->GetRunToCursorArg(), QStringLiteral("main.c:") + QString::number(codeLine));
    menu.reset(window->CreateEditorMenu());
    t = Texts(menu.get());
    EXPECT_TRUE(t.contains(QStringLiteral("E&xpand All")));
    EXPECT_FALSE(t.contains(QStringLiteral("C&ollapse All"))) << "nothing is expanded";
    // The line numbers submenu: one checked entry per frequency, the preference's.
    QMenu* numbers = nullptr;
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == QStringLiteral("Line Number&s"))
            numbers = a->menu();
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(Texts(numbers), (QStringList{"Off", "Current Line", "All Lines", "Every 5 Lines", "Every 10 Lines"}));
    for (QAction* a : numbers->actions())
        EXPECT_EQ(a->isChecked(), a->data().toULongLong() == SysVars::GetValueByIndex(PREF_LINE_NUMBER_FREQ))
            << a->text().toStdString();
    QAction* expand = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("E&xpand Line"))
            expand = a;
    ASSERT_NE(expand, nullptr);
    expand->trigger();
    EXPECT_TRUE(editor->IsLineExpanded(editor->GetDocId(), codeLine)) << "the line clicked";
    EXPECT_FALSE(editor->IsLineExpanded(editor->GetDocId(), blankLine));
    menu.reset(window->CreateEditorMenu());
    t = Texts(menu.get());
    EXPECT_TRUE(t.contains(QStringLiteral("C&ollapse Line")));
    EXPECT_TRUE(t.contains(QStringLiteral("C&ollapse All")));
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), indicators, false);
}

// Clicks, double clicks and located jumps leave points on the trail; Alt+Left and Alt+Right walk it without
// adding to it; a new point goes to the end.
TEST_F(SourceNav, ObservationTrailFromClicksAndJumps)
{
    const QString path = dir.filePath(QStringLiteral("trail.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 60; ++i)
        f.write(QByteArray("line ") + QByteArray::number(i) + "\n");
    f.close();
    window->Open(path);
    CSourceEditor* editor = window->GetEditor();
    const int h = editor->GetRowHeight();
    auto line = [&] { return editor->GetRow(editor->GetCursorTextPos().y()).Line + 1; };
    auto click = [&](int lineNo, bool twice) {
        editor->EnsureTextLineVisible(lineNo - 1, 1);
        const QPoint p(editor->GetTextStartX() + 4, (lineNo - 1 - editor->GetFirstVisibleRow()) * h + h / 2);
        if (twice)
            QTest::mouseDClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        else
            QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    };
    auto lines = [&] {
        QList<int> out;
        for (const CSourceWindow::OBSV_POINT& p : window->GetObsvPoints())
            out << int(p.Line);
        return out;
    };
    QAction* back = window->findChild<QAction*>(QStringLiteral("actionSrcShowPrevObsvPoint"));
    QAction* forward = window->findChild<QAction*>(QStringLiteral("actionSrcShowNextObsvPoint"));
    ASSERT_TRUE(back && forward);

    click(3, false);
    click(3, true);
    click(7, false);
    window->SelectSrcLoc(CSrcLoc(U32(window->GetActiveDocId()), 50), 0, true, true);
    EXPECT_EQ(lines(), (QList<int>{3, 7, 50})) << "the same line twice is one point";
    EXPECT_EQ(window->GetObsvPointIndex(), 2);
    const struct
    {
        QAction* action;
        int index;
        int line;
    } walk[] = {{back, 1, 7}, {back, 0, 3}, {back, 0, 3}, {forward, 1, 7}, {forward, 2, 50}, {forward, 2, 50}};
    for (const auto& w : walk) {
        w.action->trigger();
        EXPECT_EQ(window->GetObsvPointIndex(), w.index) << w.line;
        EXPECT_EQ(line(), w.line);
    }
    back->trigger();
    back->trigger();
    click(20, false);
    EXPECT_EQ(lines(), (QList<int>{3, 7, 50, 20})) << "appended at the end, not after the current point";
    EXPECT_EQ(window->GetObsvPointIndex(), 3);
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

// ---- mouse: zoom, text drag, register tips ----

void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The viewport point over a column of a row.
QPoint PointAt(CSourceEditor* e, QPoint textPos)
{
    const int y = (textPos.y() - e->GetFirstVisibleRow()) * e->GetRowHeight() + e->GetRowHeight() / 2;
    for (int x = 0; x < e->viewport()->width(); ++x)
        if (e->GetTextPosAt(QPoint(x, y)) == textPos)
            return QPoint(x, y);
    return QPoint(-1, -1);
}

// Only the expansion box column toggles a line's expansion: line numbers and the gap before the text place
// the cursor at the row's start and drop the selection; a double click on a box toggles twice.
TEST_F(SourceNav, MarginClicksToggleOnlyInTheBoxColumn)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    const U64 indicators = SysVars::GetValueByIndex(PREF_SHOW_EXP_IDNICATORS);
    window->Open(SrcPath("main.c"));
    CSourceEditor* editor = window->GetEditor();
    QWidget* canvas = editor->viewport();
    int codeLine = -1;
    for (int line = 1; line <= editor->GetLineCount() && codeLine < 0; ++line)
        if (editor->LineHasCode(line) && editor->LineHasCode(line + 1))
            codeLine = line;
    ASSERT_GT(codeLine, 0);
    const int row = editor->GetRowOfLine(codeLine), other = editor->GetRowOfLine(codeLine + 1);
    const int n = editor->GetNumberColumnWidth(), h = editor->GetRowHeight();
    const struct
    {
        const char* what;
        int x;
        bool boxes;
        bool twice;
        bool expanded;
    } cases[] = {
        {"line number", 2, true, false, false},
        {"box", n + h / 2, true, false, true},
        {"box, double click", n + h / 2, true, true, false},
        {"between the box and the text", n + h + 1, true, false, false},
        {"box column without boxes", n + h / 2, false, false, false},
    };
    for (const auto& c : cases) {
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), c.boxes ? 1 : 0, false);
        editor->ExpandLine(codeLine, false);
        editor->EnsureTextLineVisible(row, 1);
        editor->SelectTextRange(QPoint(1, other), 3);
        const QString selected = editor->GetSelectedText();
        const QPoint cursor = editor->GetCursorTextPos();
        const QPoint p(c.x, (row - editor->GetFirstVisibleRow()) * h + h / 2);
        Mouse(canvas, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        Mouse(canvas, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        if (c.twice) {
            Mouse(canvas, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
            Mouse(canvas, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        }
        EXPECT_EQ(editor->IsLineExpanded(editor->GetDocId(), codeLine), c.expanded) << c.what;
        const bool toggles = c.boxes && c.x == n + h / 2;
        EXPECT_EQ(editor->GetCursorTextPos(), toggles ? cursor : QPoint(0, row)) << c.what;
        EXPECT_EQ(editor->GetSelectedText(), toggles ? selected : QString()) << c.what;
    }
    editor->ExpandLine(codeLine, false);
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), indicators, false);
}

TEST_F(SourceNav, CtrlWheelZoomsTheSourceFont)
{
    const QFont before = GUI_GetFont(FONT_SRC_CODE);
    QWidget* canvas = window->GetEditor()->viewport();
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(10, 10), canvas->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &e);
        return window->GetEditor()->font().pointSize();
    };
    QFont font = before;
    font.setPointSize(8);
    window->SetFont(FONT_SRC_CODE, font);
    const int rowHeight = window->GetEditor()->GetRowHeight();
    EXPECT_EQ(wheel(-120, Qt::ControlModifier), 7);
    EXPECT_EQ(GUI_GetFont(FONT_SRC_CODE).pointSize(), 7);
    EXPECT_LE(window->GetEditor()->GetRowHeight(), rowHeight);
    EXPECT_EQ(wheel(240, Qt::ControlModifier), 9);
    // Without Ctrl the wheel scrolls; the size stays.
    EXPECT_EQ(wheel(-120, Qt::NoModifier), 9);
    font.setPointSize(1);
    window->SetFont(FONT_SRC_CODE, font);
    EXPECT_EQ(wheel(-120, Qt::ControlModifier), 1);
    QFont restore = before;
    GUI_SetFont(FONT_SRC_CODE, restore, false);
    window->SetFont(FONT_SRC_CODE, restore);
}

TEST_F(SourceNav, TextDragOfTheSelectedWord)
{
    const QString path = dir.filePath(QStringLiteral("drag.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("int value;\nint other = value + 1;\n");
    f.close();
    window->show();
    window->Open(path);
    CSourceEditor* editor = window->GetEditor();
    static QString dragged;
    static QSize picture;
    static int drags = 0;
    CSourceWindow::SetDragExecHook([](QDrag* drag) {
        dragged = drag->mimeData()->text();
        picture = drag->pixmap().size();
        ++drags;
        delete drag;
    });
    drags = 0;
    QWidget* canvas = editor->viewport();
    editor->SelectTextRange(QPoint(12, 1), 5);
    ASSERT_EQ(editor->GetSelectedText(), QStringLiteral("value"));
    const QPoint on = PointAt(editor, QPoint(14, 1));
    ASSERT_GE(on.x(), 0);
    // A press on the selected word keeps the selection; moving 30 pixels with the button held drags it.
    Mouse(canvas, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(editor->GetSelectedText(), QStringLiteral("value"));
    Mouse(canvas, QEvent::MouseMove, on + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(dragged, QStringLiteral("value"));
    EXPECT_EQ(picture, QSize(GUI_GetTextWidth(FONT_SRC_CODE, QStringLiteral("value")) + 8,
                             GUI_GetFontLineHeight(FONT_SRC_CODE) + 3));
    Mouse(canvas, QEvent::MouseButtonRelease, on + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);

    // A press and release without moving puts the cursor there; a press off the selection drags nothing.
    editor->SelectTextRange(QPoint(12, 1), 5);
    Mouse(canvas, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, on, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(editor->HasSelection());
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(14, 1));
    editor->SelectTextRange(QPoint(12, 1), 5);
    const QPoint off = PointAt(editor, QPoint(5, 1));
    Mouse(canvas, QEvent::MouseButtonPress, off, Qt::LeftButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseMove, off + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, off + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drags, 1);
    CSourceWindow::SetDragExecHook(nullptr);
}

// Stands in for the register windows: "R3" is a register.
class CRegisterTipDouble : public IRegisterService
{
public:
    int GetRegIndex(const QString&) override { return -1; }
    bool GetRegValue(const QString&, U64*) override { return false; }
    void ShowRegister(int) override {}
    bool ShowRegisterTooltip(const QString& name) override
    {
        Asked << name;
        return name == QLatin1String("R3");
    }
    QStringList Asked;
};

TEST_F(SourceNav, RegisterNamesShowTheRegisterTip)
{
    const QString path = dir.filePath(QStringLiteral("regs.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("R3 = nothing;\n");
    f.close();
    window->show();
    window->Open(path);
    CRegisterTipDouble registers;
    WINSVC_SetRegisters(&registers);
    CSourceEditor* editor = window->GetEditor();
    EXPECT_TRUE(window->ShowValueToolTip(PointAt(editor, QPoint(1, 0))));
    EXPECT_EQ(registers.Asked, QStringList{QStringLiteral("R3")});
    // Not a register and no symbol: no tip.
    EXPECT_FALSE(window->ShowValueToolTip(PointAt(editor, QPoint(7, 0))));
    WINSVC_SetRegisters(nullptr);
}

// A selection shows the tip of what it selects while the pointer is near it, and nothing elsewhere (not the tip
// of the word under the pointer); a release that leaves a selection starts the tip's delay, so that a word
// selected by a double click shows its value without another move of the mouse.
TEST_F(SourceNav, ASelectionShowsItsTipNearItOnly)
{
    const QString path = dir.filePath(QStringLiteral("sel.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("R3 = nothing;\nR4 = more;\n");
    f.close();
    window->show();
    window->Open(path);
    CRegisterTipDouble registers;
    WINSVC_SetRegisters(&registers);
    CSourceEditor* editor = window->GetEditor();
    editor->SelectTextRange(QPoint(0, 0), 2);
    EXPECT_TRUE(window->ShowValueToolTip(PointAt(editor, QPoint(1, 0))));
    EXPECT_TRUE(window->ShowValueToolTip(PointAt(editor, QPoint(3, 0)))) << "within 8 pixels of the selection";
    EXPECT_FALSE(window->ShowValueToolTip(PointAt(editor, QPoint(8, 1))));
    EXPECT_EQ(registers.Asked, QStringList({QStringLiteral("R3"), QStringLiteral("R3")}));
    WINSVC_SetRegisters(nullptr);

    auto* timer = window->findChild<QTimer*>(QStringLiteral("tooltipDelayTimer"));
    ASSERT_NE(timer, nullptr);
    const QPoint word = PointAt(editor, QPoint(6, 0));
    QWidget* canvas = editor->viewport();
    Mouse(canvas, QEvent::MouseButtonPress, word, Qt::LeftButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(timer->isActive()) << "a click selects nothing";
    Mouse(canvas, QEvent::MouseButtonDblClick, word, Qt::LeftButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(editor->GetSelectedText(), QStringLiteral("nothing"));
    EXPECT_TRUE(timer->isActive());
    timer->stop();
}

// The header bar (and the boxes on it) open its one-entry menu once per request.
TEST_F(SourceNav, TheHeaderBarMenuOpensOnce)
{
    window->SetHeaderBarLocked(true);
    window->show();
    QStringList shown;
    GUI_SetMenuHook([&shown](QMenu* menu, const QPoint&) -> QAction* {
        shown << Texts(menu).join(QLatin1Char(','));
        return nullptr;
    });
    // An enabled box, as in a file with classes.
    window->GetScopeBox()->setEnabled(true);
    for (QWidget* target :
         {static_cast<QWidget*>(window->GetHeaderBar()), static_cast<QWidget*>(window->GetScopeBox())}) {
        shown.clear();
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &e);
        EXPECT_EQ(shown, QStringList{QStringLiteral("Loc&k Header Bar")}) << target->objectName().toStdString();
    }
    GUI_SetMenuHook(nullptr);
}

// A right click on a line while the window has not got its focus back (a dialog just closed) still tells the
// other windows that line: the menu's breakpoint and tracepoint commands act on it, not on the line selected
// before.
TEST_F(SourceNav, TheEditorMenuActsOnTheLineClickedAlsoWithoutFocus)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    window->Open(SrcPath("main.c"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    CSourceEditor* editor = window->GetEditor();
    editor->SetCursorTextPos(QPoint(0, 2));
    QSignalSpy selected(window.get(), &CWindow::SrcLocSelected);
    int menus = 0;
    GUI_SetMenuHook([&menus](QMenu*, const QPoint&) -> QAction* {
        ++menus;
        return nullptr;
    });
    const int row = 9;
    const QPoint at(editor->GetTextStartX() + 4, (row - editor->GetFirstVisibleRow()) * editor->GetRowHeight() + 2);
    QTest::mousePress(editor->viewport(), Qt::RightButton, {}, at);
    ASSERT_FALSE(window->HasFocus()) << "the case of a window without focus";
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
    QApplication::sendEvent(editor->viewport(), &e);
    QTest::mouseRelease(editor->viewport(), Qt::RightButton, {}, at);
    GUI_SetMenuHook(nullptr);
    EXPECT_GE(menus, 1);
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(selected.last().at(0).value<CSrcLoc>().Line, U32(editor->GetRow(row).Line + 1));
}

// Copy copies what is selected now: a jump that drops the selection and Select All from the editor's menu
// hand their selection to the command as a selection made with the keys does.
TEST_F(SourceNav, CopyFollowsEverySelectionChange)
{
    const QString path = dir.filePath(QStringLiteral("copy.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("int a;\nint b;\n");
    f.close();
    // The command's action as the main window links it.
    static QWidget* holder = nullptr;
    if (!holder) {
        holder = new QWidget;
        auto* action = new QAction(holder);
        action->setObjectName(QStringLiteral("actionEditCopy"));
        holder->addAction(action);
        ACTION_LinkWidgetActions(holder);
    }
    window->Open(path);
    CSourceEditor* editor = window->GetEditor();
    const int copy = SOURCE_ActionId("actionEditCopy");
    ASSERT_GE(copy, 0);
    editor->SetCursorTextPos(QPoint(0, 0));
    for (int i = 0; i < 3; ++i) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
        QApplication::sendEvent(editor, &e);
    }
    EXPECT_EQ(ACTION_GetArgs(copy), QStringList{QStringLiteral("int")});
    window->SelectSrcLoc(CSrcLoc(editor->GetDocId(), 2), 0, false);
    EXPECT_FALSE(editor->HasSelection());
    EXPECT_EQ(ACTION_GetArgs(copy).value(0), QString()) << "the jump dropped the selection";
    std::unique_ptr<QMenu> menu(window->CreateEditorMenu());
    QAction* all = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Select &All"))
            all = a;
    ASSERT_NE(all, nullptr);
    all->trigger();
    EXPECT_EQ(ACTION_GetArgs(copy), QStringList{QStringLiteral("int a;\nint b;\n")});
}

// The window's actions show the texts of the commands they stand for.
TEST_F(SourceNav, ActionTexts)
{
    const struct
    {
        const char* name;
        const char* text;
    } actions[] = {
        {"actionSrcShowPC", "Go To &PC"},
        {"actionSrcBreakOnChange", "Break on &Change"},
        {"actionSrcSetNextStmnt", "Set Ne&xt Statement"},
        {"actionSrcSetNextPC", "Set Ne&xt PC"},
        {"actionSrcRunToCursor", "&Run To Cursor"},
        {"actionSrcShowNextObsvPoint", "Next O&bservation Point"},
        {"actionSrcShowPrevObsvPoint", "Previous O&bservation Point"},
        {"actionSrcLockHeaderBar", "Loc&k Header Bar"},
    };
    for (const auto& a : actions) {
        auto* action = window->findChild<QAction*>(QString::fromLatin1(a.name));
        ASSERT_NE(action, nullptr) << a.name;
        EXPECT_EQ(action->text(), QString::fromLatin1(a.text)) << a.name;
    }
}

// After all lines were expanded or collapsed the cursor's row is in view again; losing the focus takes away
// the highlights in the selection colour.
TEST_F(SourceNav, AllLinesExpandedOrCollapsedKeepTheCursorInView)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok);
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    CCorePlugin::Analyse();
    window->show();
    window->Open(SrcPath("main.c"));
    CSourceEditor* editor = window->GetEditor();
    int lastCode = -1;
    for (int line = editor->GetLineCount(); line >= 1 && lastCode < 0; --line)
        if (editor->LineHasCode(line))
            lastCode = line;
    ASSERT_GT(lastCode, 0);
    auto inView = [editor] {
        const int v = editor->GetCursorTextPos().y() - editor->GetFirstVisibleRow();
        return v >= 0 && v < editor->GetVisibleRowCount();
    };
    for (bool expand : {true, false}) {
        editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(lastCode)));
        editor->ScrollToRow(editor->GetRowOfLine(lastCode), true);
        ASSERT_TRUE(inView());
        if (expand)
            window->ExpandAll();
        else
            window->CollapseAll();
        EXPECT_EQ(editor->GetRow(editor->GetCursorTextPos().y()).Line, lastCode - 1) << expand;
        EXPECT_TRUE(inView()) << expand;
    }

    const QColor selection = GUI_GetSelectionColor(true);
    editor->SetLineHighlight(CSrcLoc(editor->GetDocId(), U32(lastCode)), selection);
    window->OnFocusChanged(false);
    EXPECT_FALSE(editor->GetLineHighlight(lastCode).isValid());
}

// Choosing a position of the recorded history on an expanded line puts the cursor on its instruction row,
// and the status text follows it.
TEST_F(SourceNav, HistoryPositionOnAnInstructionRowMovesTheStatusText)
{
    struct TraceDouble : IGuiInstrTrace
    {
        std::vector<U32> words;
        U64 GetItemCount() override { return words.size(); }
        U32 GetItemWord(U64 k) override { return words.at(k); }
    } trace;
    CCorePlugin core;
    ASSERT_TRUE(core.Ok) << "the ARM core support plugin did not load";
    const int line = OpenDemoAndExpandTheStepCall();
    ASSERT_GT(line, 0);
    CSourceEditor* editor = window->GetEditor();
    const int firstInst = editor->GetRowOfLine(line) + 1;
    ASSERT_EQ(editor->GetRow(firstInst).Kind, CSourceEditor::ROW_KIND_INST);
    const int lastInst = firstInst + int(editor->GetSrcLocInstAddrs(CSrcLoc(editor->GetDocId(), U32(line))).size()) - 1;
    trace.words = {editor->GetRow(firstInst).Addr, editor->GetRow(lastInst).Addr};
    GUIHOST_SetInstrTrace(&trace);
    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(line) - 1));
    QSignalSpy status(window.get(), SIGNAL(StatusTextChanged()));
    for (const int index : {1, 2}) {
        const int row = index == 1 ? firstInst : lastInst;
        status.clear();
        GUI_SetSelectedInstIndex(index);
        window->OnBacktraceSelectionChanged(index);
        EXPECT_EQ(editor->GetCursorTextPos(), QPoint(0, row)) << index;
        EXPECT_EQ(status.count(), 1) << index;
        const QString where =
            ::Run(QStringLiteral("arm-none-eabi-addr2line"),
                  {QStringLiteral("-e"), Fw("demo.elf"), QString::number(editor->GetRow(row).Addr, 16)});
        EXPECT_EQ(window->GetStatusText(),
                  QStringLiteral("Ln %1  Ch 1")
                      .arg(where.trimmed().section(QLatin1Char(':'), -1).section(QLatin1Char(' '), 0, 0)))
            << index << " " << where.toStdString();
    }
    GUI_SetSelectedInstIndex(-1);
    GUIHOST_SetInstrTrace(nullptr);
}

// Records what the source window hands the disassembly window for an instruction row's tip.
class CInstTipRecorder : public IDisassemblyService
{
public:
    void ShowAddress(U64) override {}
    bool IsEmpty() override { return false; }
    void StepInst() override {}
    void StepOverInst() override {}
    bool ShowInstTooltip(U64 addr, QPoint pos, const QString& word, qreal charWidth) override
    {
        ++Calls;
        Addr = addr;
        Column = int(pos.x() / charWidth);
        Word = word;
        return true;
    }
    bool ExportToFile(const QString&, QString*) override { return false; }
    QString AskExportFile(QString*) override { return QString(); }
    int Calls = 0;
    U64 Addr = 0;
    int Column = -1;
    QString Word;
};

// An expanded line's instruction rows hand the word under the pointer and its column in the instruction's
// own text to the disassembly window; the address column and blanks hand over nothing.
TEST_F(SourceNav, InstructionRowTipsGoToTheDisassembly)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok) << "the ARM core support plugin did not load";
    window->show();
    const int line = OpenDemoAndExpandTheStepCall();
    ASSERT_GT(line, 0) << SrcPath("main.c").toStdString();
    CSourceEditor* editor = window->GetEditor();
    const int row = editor->GetRowOfLine(line) + 1;
    ASSERT_EQ(editor->GetRow(row).Kind, CSourceEditor::ROW_KIND_INST);
    // Scrolled sideways, so that the scroll offset counts.
    editor->horizontalScrollBar()->setValue(std::min(editor->horizontalScrollBar()->maximum(), 5));
    const U32 addr = editor->GetRow(row).Addr;
    const QString rowText = editor->GetRowText(row);
    const int prefix = int(CSourceEditor::FormatInstPrefix(addr).size());
    const QString inst = Disasm::GetInstText(addr);
    ASSERT_TRUE(rowText.mid(prefix).startsWith(inst.section(QLatin1Char(';'), 0, 0).trimmed()))
        << rowText.toStdString() << " | " << inst.toStdString();
    const int operand = int(inst.indexOf(QRegularExpression(QStringLiteral("\\s\\w"))) + 1);
    ASSERT_GT(operand, 0) << inst.toStdString();
    const QString operandWord = inst.mid(operand).section(QRegularExpression(QStringLiteral("\\W")), 0, 0);
    const QString mnemonic = inst.section(QRegularExpression(QStringLiteral("\\W")), 0, 0);

    editor->EnsureTextLineVisible(row, 3);
    const qreal w = editor->GetCharWidth();
    auto point = [&](int column) {
        const int y = (row - editor->GetFirstVisibleRow()) * editor->GetRowHeight() + editor->GetRowHeight() / 2;
        return QPoint(int(editor->GetTextStartX() + (CSourceEditor::INST_ROW_INDENT + column + 0.5) * w -
                          editor->horizontalScrollBar()->value()),
                      y);
    };
    CInstTipRecorder disasm;
    WINSVC_SetDisassembly(&disasm);
    const struct
    {
        const char* Name;
        int RowColumn;
        bool Asked;
        int InstColumn;
        QString Word;
    } cases[] = {
        {"operand", prefix + operand, true, operand, operandWord},
        {"operand's last character", prefix + operand + int(operandWord.size()) - 1, true,
         operand + int(operandWord.size()) - 1, operandWord},
        {"mnemonic", prefix, true, 0, mnemonic},
        {"address", 1, false, -1, {}},
        {"blank after the mnemonic", prefix + int(mnemonic.size()), false, -1, {}},
    };
    for (const auto& c : cases) {
        // A click in the left part of a drawn character puts the caret before it.
        const QPoint left = point(c.RowColumn) - QPoint(int(w / 4), 0);
        EXPECT_EQ(editor->GetTextPosAt(left), QPoint(c.RowColumn, row)) << c.Name;
        disasm.Calls = 0;
        EXPECT_EQ(window->ShowValueToolTip(point(c.RowColumn)), c.Asked) << c.Name;
        EXPECT_EQ(disasm.Calls, c.Asked ? 1 : 0) << c.Name;
        if (disasm.Calls) {
            EXPECT_EQ(disasm.Addr, addr) << c.Name;
            EXPECT_EQ(disasm.Column, c.InstColumn) << c.Name;
            EXPECT_EQ(disasm.Word, c.Word) << c.Name;
        }
    }
    WINSVC_SetDisassembly(nullptr);
    // Without a disassembly window an instruction row shows no tip.
    EXPECT_FALSE(window->ShowValueToolTip(point(prefix + operand)));
}

// Records what the source window asks of the breakpoint window.
class CShiftRecorder : public guitest::CBreakpointServiceStub
{
public:
    void ShiftSrcBreakpoints(const CSrcLoc& loc, int delta) override
    {
        Shifts << QString::number(loc.Line) + QLatin1Char(':') + (delta > 0 ? QStringLiteral("+") : QString()) +
                      QString::number(delta);
        File = loc.FileIndex;
    }
    QStringList Shifts;
    U32 File = 0;
};

TEST_F(SourceNav, InsertedAndRemovedLinesMoveTheBreakpointsBelow)
{
    const QString path = dir.filePath(QStringLiteral("edit.c"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a\nb\nc\nd\ne\n");
    f.close();
    window->Open(path);
    CShiftRecorder bps;
    WINSVC_SetBreakpoints(&bps);
    CSourceEditor* editor = window->GetEditor();
    // Enter at the start of line 3: line 3 and below move down one.
    editor->SetCursorTextPos(QPoint(0, 2));
    editor->InsertText(QStringLiteral("\n"));
    // Typing on a line moves nothing.
    editor->InsertText(QStringLiteral("x"));
    // Two lines pasted at the start of line 2.
    editor->SetCursorTextPos(QPoint(0, 1));
    editor->InsertText(QStringLiteral("p\nq\n"));
    // Backspace at the start of line 5 joins it to line 4: line 5 and below move up.
    editor->SetCursorTextPos(QPoint(0, 4));
    editor->DeleteBackward();
    // Undo of the two pasted lines.
    editor->Undo();
    editor->Undo();
    EXPECT_EQ(bps.Shifts, (QStringList{QStringLiteral("3:+1"), QStringLiteral("2:+2"), QStringLiteral("5:-1"),
                                       QStringLiteral("4:+1"), QStringLiteral("4:-2")}));
    EXPECT_EQ(bps.File, editor->GetDocId());
    WINSVC_SetBreakpoints(nullptr);
}

// Breakpoints and tracepoints as the breakpoint window would answer for them.
class CMarksDouble : public CShiftRecorder
{
public:
    CBreakpoint GetBreakpointByAddr(U32 addr) override { return ByAddr.value(addr); }
    CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc& loc) override
    {
        return loc.FileIndex == Src.SrcLoc.FileIndex && loc.Line == Src.SrcLoc.Line ? Src : CBreakpoint();
    }
    QList<CBreakpoint> GetCodeBreakpoints() override { return Code; }
    QList<TP> GetTracepoints() override { return Tps; }
    QHash<U32, CBreakpoint> ByAddr;
    CBreakpoint Src;
    QList<CBreakpoint> Code;
    QList<TP> Tps;
};

// What the side bar shows in its icon column for a row's marks: the icon resources' pixmaps at the scaled
// size, centred in the row; the start/stop marks in a box 1.6 rows wide, over the first mark.
QImage ExpectedIconColumn(const CSideBar* bar, const QSize& size, const QList<std::pair<int, int>>& rowIcons)
{
    static const QHash<int, const char*> names = {{1, "breakpoint-11.png"}, {2, "breakpoint-clear-11.png"},
                                                  {3, "breakpoint-17.png"}, {4, "breakpoint-disabled-17.png"},
                                                  {5, "tracepoint-12.png"}, {6, "tracepoint-disabled-12.png"},
                                                  {7, "tracepoint-17.png"}, {8, "tracepoint-disabled-16.png"},
                                                  {9, "grey-dot-17.png"},   {12, "play-12.png"},
                                                  {13, "stop-12.png"}};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(GUI_GetBaseColor());
    QPainter p(&image);
    p.fillRect(0, 0, bar->GetIconColumnWidth(), size.height(), GUI_GetMixedBaseColor());
    const int rh = bar->RowHeight;
    for (int r = 0; r < rowIcons.size(); ++r)
        for (const int id : {rowIcons[r].first, rowIcons[r].second}) {
            if (!names.contains(id))
                continue;
            const QPixmap pm = GUI_GetPixmap(QString::fromLatin1(names[id]), bar->ActiveLook)
                                   .scaled(bar->GetScaledSize(id), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_FALSE(pm.isNull()) << names[id];
            const int box = id >= 12 ? rh * 8 / 5 : rh;
            p.drawPixmap(
                QPointF(std::lround((box - pm.width()) * 0.5), std::lround((box - pm.height()) * 0.5) + r * rh), pm);
        }
    return image.convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ by more than a rounding step.
int DifferingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                 std::abs(qBlue(p) - qBlue(q)) > 2;
        }
    return n;
}

// The side bar's two icons of an expanded line's source row and its first two instruction rows for each kind
// of breakpoint and tracepoint: set on the line, set on an address, on, disabled, mixed; as marks and as the
// pixels of the icon resources.
TEST_F(SourceNav, SideBarMarksOfBreakpointsAndTracepoints)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok) << "the ARM core support plugin did not load";
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    CCorePlugin::Analyse();
    window->show();
    window->Open(SrcPath("main.c"));
    CSourceEditor* editor = window->GetEditor();
    const U32 file = editor->GetDocId();
    // A line of at least two instructions that all lie on it.
    int line = -1;
    QList<U32> addrs;
    for (int l = 1; l <= editor->GetLineCount() && line < 0; ++l) {
        addrs = editor->GetSrcLocInstAddrs(CSrcLoc(file, U32(l)));
        bool own = addrs.size() >= 2;
        for (U32 a : addrs)
            own =
                own && ELFAPI_GetLastSrcLocByAddr(a).Line == U32(l) && ELFAPI_GetLastSrcLocByAddr(a).FileIndex == file;
        if (own)
            line = l;
    }
    ASSERT_GT(line, 0);
    editor->ExpandLine(line, true);
    const int row = editor->GetRowOfLine(line);
    editor->EnsureTextLineVisible(row, 2);
    ASSERT_EQ(editor->GetRowOfAddr(addrs[0]), row + 1);
    ASSERT_EQ(editor->GetRowOfAddr(addrs[1]), row + 2);
    const CSrcLoc loc(file, U32(line));
    auto bp = [&](int state, bool derived, bool onLine, U32 addr) {
        CBreakpoint b;
        b.State = state;
        b.Derived = derived;
        b.Addr = addr;
        if (onLine)
            b.SrcLoc = loc;
        return b;
    };
    auto tp = [&](int state, int op, bool onLine, U32 addr) {
        TP t{};
        t.State = U8(state);
        t.Op = U8(op);
        t.Addr = addr;
        t.Flags = onLine ? TP_FLAG_FROM_SRCLOC : 0;
        return t;
    };
    const U32 a0 = addrs[0], a1 = addrs[1];
    const struct
    {
        const char* what;
        std::function<void(CMarksDouble&)> set;
        int icons[3][2]; // source row, first and second instruction rows
    } cases[] = {
        {"line breakpoint on",
         [&](CMarksDouble& d) {
             d.Src = bp(BP_STATE_ON, false, true, a0);
             d.ByAddr[a0] = bp(BP_STATE_ON, true, true, a0);
         },
         {{1, 0}, {3, 0}, {9, 0}}},
        {"line breakpoint disabled",
         [&](CMarksDouble& d) {
             d.Src = bp(BP_STATE_DISABLED, false, true, a0);
             d.ByAddr[a0] = bp(BP_STATE_DISABLED, true, true, a0);
         },
         {{2, 0}, {4, 0}, {9, 0}}},
        {"line breakpoint mixed",
         [&](CMarksDouble& d) { d.Src = bp(BP_STATE_MIXED, false, true, a0); },
         {{1, 0}, {9, 0}, {9, 0}}},
        {"address breakpoint inside the line",
         [&](CMarksDouble& d) {
             d.ByAddr[a1] = bp(BP_STATE_ON, false, false, a1);
             d.Code << d.ByAddr[a1];
         },
         {{3, 0}, {9, 0}, {1, 0}}},
        {"start tracepoint on the line",
         [&](CMarksDouble& d) { d.Tps << tp(BP_STATE_ON, TP_OP_START_TRACE, true, a0); },
         {{5, 12}, {7, 0}, {9, 0}}},
        {"stop tracepoint on an address",
         [&](CMarksDouble& d) { d.Tps << tp(BP_STATE_ON, TP_OP_STOP_TRACE, false, a1); },
         {{7, 0}, {9, 0}, {5, 13}}},
        {"start tracepoint on the line disabled",
         [&](CMarksDouble& d) { d.Tps << tp(BP_STATE_DISABLED, TP_OP_START_TRACE, true, a0); },
         {{6, 12}, {8, 0}, {9, 0}}},
        {"none", [](CMarksDouble&) {}, {{9, 0}, {9, 0}, {9, 0}}},
    };
    for (const auto& c : cases) {
        CMarksDouble marks;
        c.set(marks);
        WINSVC_SetBreakpoints(&marks);
        window->UpdateSidebarIcons();
        CSideBar* bar = window->GetSideBar();
        const int first = row - editor->GetFirstVisibleRow();
        QList<std::pair<int, int>> shown(first);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bar->GetFirstIcon(first + i), c.icons[i][0]) << c.what << " row " << i;
            EXPECT_EQ(bar->GetSecondIcon(first + i), c.icons[i][1]) << c.what << " row " << i;
            shown.append({c.icons[i][0], c.icons[i][1]});
        }
        const QImage got = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.devicePixelRatio(), 1.0);
        const QImage want = ExpectedIconColumn(bar, got.size(), shown);
        const QRect band(0, first * bar->RowHeight, bar->GetIconColumnWidth(), 3 * bar->RowHeight);
        EXPECT_EQ(DifferingPixels(got, want, band), 0) << c.what;
        WINSVC_SetBreakpoints(nullptr);
    }
}

// The include line under the cursor names the file to open when the program has it; headers offer their
// implementation file. A text found in a location's line gives its column.
TEST_F(SourceNav, IncludeAndHeaderActionsFollowTheCursor)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    ASSERT_NE(ELFAPI_GetSrcFileIndex(QStringLiteral("demo.h")), -1) << "the demo's header is a file of the program";
    const QString main = SrcPath("main.c");
    window->Open(main);
    CSourceEditor* editor = window->GetEditor();
    QAction* include = window->findChild<QAction*>(QStringLiteral("actionSrcOpenIncludeFile"));
    QAction* header = window->findChild<QAction*>(QStringLiteral("actionSrcGotoHeaderFile"));
    ASSERT_TRUE(include && header);
    const int demoLine = int(editor->GetText().split(QLatin1Char('\n')).indexOf(QStringLiteral("#include \"demo.h\"")));
    ASSERT_GE(demoLine, 0);
    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(demoLine + 1)));
    window->UpdateActions();
    EXPECT_EQ(include->text(), QStringLiteral("Open demo.h"));
    EXPECT_TRUE(include->isVisible() && include->isEnabled());
    std::unique_ptr<QMenu> menu(window->CreateEditorMenu());
    EXPECT_EQ(header->text(), QStringLiteral("Go To &Header File"));
    include->trigger();
    EXPECT_EQ(QFileInfo(window->GetActiveFile()->Path).fileName(), QStringLiteral("demo.h"));
    menu.reset(window->CreateEditorMenu());
    EXPECT_EQ(header->text(), QStringLiteral("Go To &Implementation File"));

    // A line that includes nothing of the program.
    window->Open(main);
    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(demoLine + 4)));
    window->UpdateActions();
    EXPECT_EQ(include->text(), QStringLiteral("Open Incl&ude File"));
    EXPECT_FALSE(include->isVisible());

    const U32 id = U32(window->GetActiveDocId());
    CSrcLoc loc(id, U32(demoLine + 1));
    EXPECT_TRUE(window->ResolveSrcLineColumn(loc, QStringLiteral("demo")));
    EXPECT_EQ(loc.Column, 10u);
    loc.Column = 5;
    EXPECT_TRUE(window->ResolveSrcLineColumn(loc, QStringLiteral("demo")));
    EXPECT_EQ(loc.Column, 4u) << "a location's own column counts from 1";
    EXPECT_FALSE(window->ResolveSrcLineColumn(loc, QStringLiteral("absent")));
    EXPECT_EQ(loc.Column, 4u);
}

TEST_F(SourceNav, SymbolCommandsOfOtherWindowsFollowTheCursor)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    // The commands' actions as the main window links them.
    static QWidget* holder = nullptr;
    if (!holder) {
        holder = new QWidget;
        for (const char* name : {"actionWatchAdd", "actionShowData", "actionShowCallGraph", "actionShowDisassembly"}) {
            auto* action = new QAction(holder);
            action->setObjectName(QString::fromLatin1(name));
            holder->addAction(action);
        }
        ACTION_LinkWidgetActions(holder);
    }
    const int watch = SOURCE_ActionId("actionWatchAdd");
    const int disasm = SOURCE_ActionId("actionShowDisassembly");
    ASSERT_TRUE(watch >= 0 && disasm >= 0);
    window->Open(SrcPath("main.c"));
    CSourceEditor* editor = window->GetEditor();
    int mainLine = -1;
    for (int l = 0; l < editor->GetLineCount() && mainLine < 0; ++l)
        if (editor->GetLineText(l).startsWith(QStringLiteral("int main(void)")))
            mainLine = l;
    ASSERT_GE(mainLine, 0);
    // On main: the word, as the cursor's scope names it, is the subject of the symbol commands. The line
    // has no code (gcc puts main's entry on the brace below): nothing to disassemble.
    editor->SetCursorTextPos(QPoint(6, editor->GetRowOfLine(mainLine + 1)));
    window->UpdateActions();
    ASSERT_EQ(ACTION_GetArgs(watch).size(), 1);
    EXPECT_TRUE(ACTION_GetArgs(watch)[0].endsWith(QStringLiteral("main"))) << ACTION_GetArgs(watch)[0].toStdString();
    EXPECT_TRUE(ACTION_GetQAction(watch)->isVisible());
    EXPECT_TRUE(ACTION_IsEnabled(watch));
    EXPECT_FALSE(ACTION_GetQAction(disasm)->isVisible());
    EXPECT_TRUE(ACTION_GetArgs(disasm).isEmpty());
    // On the brace: no word to act on; Show.Disassembly takes the line's first instruction, nm's main.
    editor->SetCursorTextPos(QPoint(0, editor->GetRowOfLine(mainLine + 2)));
    window->UpdateActions();
    EXPECT_TRUE(ACTION_GetArgs(watch).isEmpty());
    EXPECT_FALSE(ACTION_GetQAction(watch)->isVisible());
    EXPECT_FALSE(ACTION_IsEnabled(watch));
    QString nmMain;
    for (const QString& line : ::Run(QStringLiteral("arm-none-eabi-nm"), {Fw("demo.elf")}).split(QLatin1Char('\n')))
        if (line.endsWith(QStringLiteral(" T main")))
            nmMain = line.section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(nmMain.isEmpty());
    const QString arg = ACTION_GetArgs(disasm).value(0);
    EXPECT_TRUE(arg.startsWith(QStringLiteral("0x")) && arg.size() == 10) << arg.toStdString();
    EXPECT_EQ(arg.toUInt(nullptr, 16), nmMain.toUInt(nullptr, 16) & ~1u) << arg.toStdString();
    EXPECT_TRUE(ACTION_GetQAction(disasm)->isVisible());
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

    // A reload marks its own items of a breakpoint set before, and a removal then unmarks them.
    const U32 addr = main->Addr + 2;
    device->BpListInsert(addr, BP_STATE_ON, BP_TYPE_ANY);
    window.Reload();
    const FUNC_ITEM* reloaded = model->GetTopItem(model->FindByName(QStringLiteral("main")));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(reloaded->BpMark);
    device->BpListRemove(device->BpListFind(addr));
    model->UpdateBreakpointMarks();
    EXPECT_FALSE(reloaded->BpMark);
    ELFAPI_Deinit();
}

// Instructions per function as arm-none-eabi-objdump -d lists them: instruction lines (data lines such
// as ".word" left out) in [address, address + size) of each function symbol of arm-none-eabi-nm -S.
QHash<QString, int> ObjdumpCounts(const QString& elf)
{
    QList<U32> insts;
    static const QRegularExpression instLine(QStringLiteral("^\\s*([0-9a-f]+):\\s+[a-z]"));
    for (const QString& line :
         Run(QStringLiteral("arm-none-eabi-objdump"), {QStringLiteral("-d"), QStringLiteral("--no-show-raw-insn"), elf})
             .split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = instLine.match(line);
        if (m.hasMatch())
            insts << U32(m.captured(1).toUInt(nullptr, 16));
    }
    QHash<QString, int> out;
    const QMultiHash<QString, NM_ROW> nm = NmFunctions(elf);
    for (auto it = nm.cbegin(); it != nm.cend(); ++it) {
        int n = 0;
        for (U32 a : insts)
            n += a >= it.value().Addr && U64(a) < U64(it.value().Addr) + it.value().Size;
        out.insert(it.key() + QLatin1Char('@') + QString::number(it.value().Addr, 16), n);
    }
    return out;
}

// #Insts equals objdump's count for every function with code, although the list was loaded before the
// program's code was analysed (as the main window opens a program); a function that also has inline
// expansions counts its own code.
TEST(FunctionsWindow, InstructionCountsAgreeWithObjdump)
{
    CCorePlugin core;
    ASSERT_TRUE(core.Ok) << "the ARM core support plugin did not load";
    for (const char* elf : {"demo.elf", "c-O2-dwarf5.elf", "cpp-dwarf5.elf"}) {
        const QHash<QString, int> objdump = ObjdumpCounts(Fw(elf));
        ASSERT_FALSE(objdump.isEmpty()) << elf;
        ASSERT_EQ(ELFAPI_Init(Fw(elf)), 0) << elf;
        Core::ClearAnalysisCaches();
        Disasm::ClearCaches();
        CFunctionsWindow window;
        window.Reload();
        CCorePlugin::Analyse();
        CFunctionsDataModel* model = window.GetFuncModel();
        int compared = 0, withChildren = 0;
        for (int i = 0; i < model->NumItems(); ++i) {
            const FUNC_ITEM* item = model->GetTopItem(i);
            const auto it = objdump.constFind(item->Name + QLatin1Char('@') + QString::number(item->Addr, 16));
            if (item->Size == 0 || it == objdump.constEnd())
                continue;
            EXPECT_EQ(model->CellText(*item, FUNC_COL_INSTS).toStdString(),
                      TextUtil::FormatInt(it.value(), true).toStdString())
                << elf << " " << item->Name.toStdString();
            EXPECT_EQ(model->data(model->index(i, FUNC_COL_INSTS), ROLE_SORT_VALUE).toInt(), it.value())
                << elf << " " << item->Name.toStdString();
            ++compared;
            withChildren += !item->Children.empty();
        }
        EXPECT_GE(compared, 5) << elf;
        if (QLatin1String(elf) == QLatin1String("c-O2-dwarf5.elf")) {
            EXPECT_GT(withChildren, 0) << "no function with code of its own and inline expansions";
        }
        ELFAPI_Deinit();
    }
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

TEST(FunctionsWindow, ClassNamesPreference)
{
    ASSERT_EQ(ELFAPI_Init(Fw("cpp-dwarf5.elf")), 0);
    CFunctionsWindow window;
    window.Reload();
    CFunctionsDataModel* model = window.GetFuncModel();
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < model->NumItems(); ++i)
            out << model->CellText(*model->GetTopItem(i), FUNC_COL_NAME);
        return out;
    };
    EXPECT_FALSE(window.GetDisplayClassNames());
    EXPECT_FALSE(names().contains(QStringLiteral("Rect::area")));
    // Member functions get their class; free functions stay as they are.
    window.SetPreference(PREF_PREFIX_FUNC_CLASS_NAMES, 1);
    EXPECT_TRUE(window.GetDisplayClassNames());
    const QStringList prefixed = names();
    EXPECT_TRUE(prefixed.contains(QStringLiteral("Rect::area"))) << prefixed.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(prefixed.contains(QStringLiteral("Circle::area")));
    EXPECT_TRUE(prefixed.contains(QStringLiteral("total_area")));
    window.SetPreference(PREF_PREFIX_FUNC_CLASS_NAMES, 0);
    EXPECT_TRUE(names().contains(QStringLiteral("area")));
    ELFAPI_Deinit();
}

// The list read ahead with its sort by name, as a program's open reads it on its loading thread, shows the rows of
// the list read by the window itself in the same order: sorted by name either way, by other columns (rows that
// compare equal keep the order of the sort before), and filtered.
TEST(FunctionsWindow, ListReadAheadShowsTheSameRows)
{
    const struct
    {
        const char* Elf;
        bool Qualified;
    } cases[] = {{"c-O2-dwarf5.elf", false}, {"cpp-dwarf5.elf", true}, {"cpp-dwarf5.elf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Elf) + (c.Qualified ? " qualified" : ""));
        ASSERT_EQ(ELFAPI_Init(Fw(c.Elf)), 0);
        CFunctionsWindow own, ahead;
        QAbstractItemModelTester tester(ahead.GetFuncModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (CFunctionsWindow* w : {&own, &ahead}) {
            w->SetDisplayClassNames(c.Qualified);
            w->SetSortingEnabled(true);
            w->GetView()->sortByColumn(FUNC_COL_NAME, Qt::AscendingOrder);
        }
        own.Reload();
        ahead.GetFuncModel()->SetPrepared(CFunctionsDataModel::ReadFunctions(nullptr, true, c.Qualified));
        ahead.Reload();
        ASSERT_NE(ahead.GetFuncModel()->GetSortPlaces(FUNC_COL_NAME), nullptr);
        // Every row as the view shows it, children under their parent.
        auto rows = [](CFunctionsWindow& w) {
            QStringList out;
            CSortFilter* proxy = w.GetProxy();
            for (int r = 0; r < proxy->rowCount(); ++r) {
                const QModelIndex top = proxy->index(r, FUNC_COL_NAME);
                out << top.data().toString() + QLatin1Char('@') + top.siblingAtColumn(FUNC_COL_ADDR).data().toString();
                for (int k = 0; k < proxy->rowCount(top); ++k)
                    out << QStringLiteral("  ") + proxy->index(k, FUNC_COL_ADDR, top).data().toString();
            }
            return out;
        };
        const QStringList byName = rows(own);
        ASSERT_GT(byName.size(), 5);
        EXPECT_EQ(rows(ahead), byName);
        const struct
        {
            int Column;
            Qt::SortOrder Order;
        } sorts[] = {{FUNC_COL_NAME, Qt::DescendingOrder},
                     {FUNC_COL_SIZE, Qt::AscendingOrder},
                     {FUNC_COL_ADDR, Qt::DescendingOrder},
                     {FUNC_COL_NAME, Qt::AscendingOrder}};
        for (const auto& sort : sorts) {
            own.GetView()->sortByColumn(sort.Column, sort.Order);
            ahead.GetView()->sortByColumn(sort.Column, sort.Order);
            EXPECT_EQ(rows(ahead), rows(own)) << "column " << sort.Column << " order " << sort.Order;
        }
        own.GetProxy()->SetColumnFilter(FUNC_COL_NAME, QStringLiteral("*a*"));
        ahead.GetProxy()->SetColumnFilter(FUNC_COL_NAME, QStringLiteral("*a*"));
        EXPECT_LT(rows(own).size(), byName.size());
        EXPECT_EQ(rows(ahead), rows(own));
        ELFAPI_Deinit();
    }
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

// The list read ahead, as a program's open reads it on its loading thread, shows what the window's own read shows.
// Read before the file finder's settings changed (an alias added), it is read again: the file shows its alias.
TEST(SourceFilesWindow, ListReadAheadShowsTheSameRowsUnlessTheFindersSettingsChanged)
{
    ASSERT_EQ(ELFAPI_Init(Fw("demo.elf")), 0);
    CFileFinder* finder = CFileFinder::Instance();
    CSourceFilesWindow own, ahead;
    QAbstractItemModelTester tester(ahead.GetFilesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto rows = [](CSourceFilesWindow& w) {
        QStringList out;
        const QAbstractItemModel* shown = w.GetView()->model();
        for (int r = 0; r < shown->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < SRCFILE_NUM_COLS; ++c)
                cells << shown->index(r, c).data().toString();
            out << cells.join(u'|');
        }
        return out;
    };
    own.Reload();
    ahead.GetFilesModel()->SetPrepared(CSourceFilesDataModel::ReadFiles(finder->GetLookup()));
    ahead.Reload();
    ASSERT_GT(own.GetFilesModel()->NumFiles(), 1);
    EXPECT_EQ(rows(ahead), rows(own));

    const QString main = ahead.GetFilesModel()->FindByName(QStringLiteral("main.c")).sPath;
    ASSERT_FALSE(main.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString renamed = dir.filePath(QStringLiteral("renamed.c"));
    ASSERT_TRUE(QFile::copy(main, renamed));
    ahead.GetFilesModel()->SetPrepared(CSourceFilesDataModel::ReadFiles(finder->GetLookup()));
    finder->AddFileAlias(main, renamed);
    ahead.Reload();
    const CSourceFilesDataModel* files = ahead.GetFilesModel();
    EXPECT_EQ(files->CellText(files->FindByPath(main), SRCFILE_COL_FILE), QStringLiteral("renamed.c"));
    own.Reload();
    EXPECT_EQ(rows(ahead), rows(own));
    finder->Reset();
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

/*
 * Covers the text side of commands: splitting a typed line into name and arguments, reading
 * prototypes, resolving aliases, formatting a command line from stored arguments and printing the
 * help table. Pure parsing needs no actions, while formatting and line lookup go through the data
 * of linked actions, so those tests use a fixture that links every row. Formatting also depends on
 * a source location rewriter, which is global and has to be removed after use.
 */
#include "script/commandline.h"

#include "foundation/scriptconst.h"

#include "qtenv.h"

#include <gtest/gtest.h>

namespace {

constexpr int ID_DEBUG_HALT = 38;
constexpr int ID_UTIL_SLEEP = 59;
constexpr int ID_WINDOW_CLOSE_ALL = 89;
constexpr int ID_PROJECT_SET_TIF_SPEED = 114;
constexpr int ID_SHOW_SOURCE = 141;
constexpr int ID_SHOW_INST_TRACE = 146;
constexpr int ID_BREAK_SET_ON_SRC = 159;
constexpr int ID_BREAK_SET = 172;
constexpr int ID_BREAK_EDIT = 179;
constexpr int ID_EDIT_REFRESH_RATE = 20;

// Returns the display text of a named script constant, so the formatting test need not repeat that
// text. The list has to be built before it is counted or read. An unknown name gives an empty
// string, which the caller has to rule out.
QString ConstText(const char* name)
{
    ScriptConst::BuildList();
    for (int i = 0; i < ScriptConst::GetCount(); ++i)
        if (qstrcmp(ScriptConst::GetAt(i)->sName, name) == 0)
            return QString::fromLatin1(ScriptConst::GetAt(i)->sText);
    return QString();
}

// Every row of the table linked to an enabled action.
class AllLinked : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Line lookup and formatting keep arguments in the action's data, so a row without an
        // action could not take part in these tests.
        for (int id = 0; id < ACTION_COUNT; ++id)
            m_actions.Add(id);
        m_actions.Link();
    }
    LinkedActions m_actions;
};

} // namespace

// A name before a bracket needs at least two characters: "ab (" is accepted, "x (1);" is not.
// Without a bracket the name ends at the first blank, and leading blanks are skipped.
TEST(CommandLine, ParseCommandName)
{
    const struct
    {
        const char* text;
        const char* name;
        bool ok;
    } cases[] = {
        {"__api__ int File.Open (const char* sFileName);", "File.Open", true},
        {"Util.Sleep(100);", "Util.Sleep", true},
        {"Profile.Export   (\"a\", 1);", "Profile.Export", true},
        {"Debug.Halt", "Debug.Halt", true},
        {"  Show.Line 12", "Show.Line", true},
        {" ab (", "ab", true},
        {"a(1);", "", false},
        {"x (1);", "", false},
        {"(1);", "", false},
        {"   (1);", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the parser does not
        // write the flag.
        bool ok = !c.ok;
        EXPECT_EQ(ACTION_ParseCommandName(c.text, &ok), c.name) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    EXPECT_EQ(ACTION_ParseCommandName("Debug.Halt();"), "Debug.Halt");
}

// Brackets choose the separator: commas inside them, single blanks without them. A ^ stands for
// that separator within an argument, so it becomes a comma in the first form and a blank in the
// second. Two blanks in a row therefore enclose an empty argument, while trailing blanks after a
// bare name give none.
TEST(CommandLine, ParseArgList)
{
    const struct
    {
        const char* text;
        QStringList args;
    } cases[] = {
        {"File.Load (\"a, b.bin\", 0x100);", {"a, b.bin", "0x100"}},
        {"Edit.Color(1,  \"red\" )", {"1", "red"}},
        {"Window.Add (a,,b)", {"a", "", "b"}},
        {"Util.Log (\"x^y\")", {"x,y"}},
        {"Show.Line 12 \"a b\" c", {"12", "a b", "c"}},
        {"Show.Line 1  2", {"1", "", "2"}},
        {"Util.Log x^y", {"x y"}},
        {"__api__ int Debug.Halt (void);", {}},
        {"Debug.Halt (VOID);", {}},
        {"Debug.Halt ();", {}},
        {"Debug.Halt (;", {}},
        {"Debug.Halt", {}},
        {"Debug.Halt   ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(ACTION_ParseArgList(c.text, &ok), c.args) << c.text;
        // Holds even for empty text: having no arguments counts as success here, unlike a missing
        // name in ACTION_ParseCommandName.
        EXPECT_TRUE(ok);
    }
}

TEST(CommandLine, ParameterCounts)
{
    const struct
    {
        int id;
        int count;
    } cases[] = {{ID_WINDOW_CLOSE_ALL, 0}, {157, 0}, {218, 0}, {ID_DEBUG_HALT, 0},
                 {ID_BREAK_EDIT, 7},       {164, 6}, {259, 1}, {50, 0},
                 {ACTION_COUNT, 0},        {-1, 0}};
    // Row 50 has no prototype and the last two ids lie outside the table; all three count as
    // taking no parameters. Row 259 counts one although its prototype has no closing semicolon.
    for (const auto& c : cases)
        EXPECT_EQ(ACTION_GetParamCount(c.id), c.count) << c.id;
    EXPECT_EQ(ACTION_GetPrototype(ID_UTIL_SLEEP), "__api__ int Util.Sleep (int ms);");
    EXPECT_EQ(ACTION_GetCommandName(259), "Source.OpenIncludeFile");
    EXPECT_TRUE(ACTION_GetCommandName(50).isEmpty());
}

TEST(CommandLine, StringParameters)
{
    // Unlinked and unknown rows take every parameter for text.
    EXPECT_TRUE(ACTION_IsStringParam(ID_UTIL_SLEEP, 0));
    EXPECT_TRUE(ACTION_IsStringParam(1000, 0));
    // Linked only after the first two checks, because the answer changes with the link: from here
    // on the type in the prototype decides.
    LinkedActions actions;
    actions.Add(ID_UTIL_SLEEP);
    actions.Add(168);
    actions.Add(ID_BREAK_EDIT);
    actions.Link();
    EXPECT_FALSE(ACTION_IsStringParam(ID_UTIL_SLEEP, 0));
    EXPECT_TRUE(ACTION_IsStringParam(168, 0));  // unsigned char* sSymbolName
    // The pointer makes a parameter text, not the word char: "unsigned char*" is a string,
    // "unsigned char" a number. An index past the list is not text either, once the row is linked.
    EXPECT_FALSE(ACTION_IsStringParam(168, 1)); // unsigned char AccessType
    EXPECT_FALSE(ACTION_IsStringParam(168, 9)); // beyond the list
    EXPECT_TRUE(ACTION_IsStringParam(ID_BREAK_EDIT, 6));
    EXPECT_FALSE(ACTION_IsStringParam(ID_BREAK_EDIT, 3));
}

TEST(CommandLine, Aliases)
{
    const struct
    {
        int id;
        const char* alias;
    } cases[] = {
        {ID_SHOW_INST_TRACE, "View.InstrTrace"},
        {ID_BREAK_EDIT, "Edit.Break"},
        {111, "Project.SetPeripheralFile"},
        {92, "Window.SetNumberBase"},
        {57, "Help.Manual"},
        {30, "Edit.Preferences"},
        {2, ""},
        {50, ""},
        {ACTION_COUNT, ""},
    };
    // The alias is the other name of the pair, whichever side the command itself stands on.
    // Commands without a pair, rows without a prototype and unknown ids give an empty text.
    for (const auto& c : cases)
        EXPECT_EQ(ACTION_GetAliasName(c.id), c.alias) << c.id;
    EXPECT_EQ(ACTION_GetAliasPrototype(ID_SHOW_SOURCE), "__api__ int View.Source (const char* sAny);");
    // Thirty characters cover the replaced name and the start of the parameter list, which shows
    // that the rest of the prototype is carried over.
    EXPECT_EQ(ACTION_GetAliasPrototype(ID_BREAK_EDIT).left(30), "__api__ int Edit.Break (unsign");
    EXPECT_TRUE(ACTION_GetAliasPrototype(2).isEmpty());
}

TEST(CommandLine, FindIdByNameAndFilter)
{
    EXPECT_EQ(ACTION_FindIdByName("Break.Set"), ID_BREAK_SET);
    // Exact match only: neither case nor aliases are resolved here. ACTION_FindCommandForLine is
    // the lookup that accepts both.
    EXPECT_EQ(ACTION_FindIdByName("break.set"), -1);
    EXPECT_EQ(ACTION_FindIdByName("View.Source"), -1);
    EXPECT_EQ(ACTION_FindIdByName(""), -1);
    EXPECT_EQ(ACTION_FilterCommandNames({"Project.SetDevice (\"X\");", "// comment", "Util.Sleep(5);", "nothing"}),
              QStringList({"Project.SetDevice", "Util.Sleep"}));
}

TEST_F(AllLinked, FormatCommandLines)
{
    // An empty return means that the text stays as it is, which the 0:0 case relies on. This
    // rewriter would also answer for "/src/main.c:12", yet that line is expected unchanged, so
    // text without line and column never gets replaced.
    ACTION_SetSrcLocRewriter([](const QString& text) {
        return text.startsWith("/src/main.c:") && text != "/src/main.c:0:0" ? QString("main.c:12:3") : QString();
    });
    const QString freqText = ConstText("FREQ_4_MHZ");
    // If the constant were missing, the case built from it would compare meaningless text, so the
    // test stops here.
    ASSERT_FALSE(freqText.isEmpty());
    const struct
    {
        int id;
        QStringList args;
        // Text parameters are quoted, and quotes already present are not doubled. For numbers, a
        // constant's text turns into its name and a frequency into plain hertz, so "12 kHz"
        // becomes 12000. Hex, octal and unknown words stay as typed. A blank stands before the
        // bracket only if there are arguments.
        QString line;
    } cases[] = {
        {ID_UTIL_SLEEP, {"100"}, "Util.Sleep (100);"},
        {ID_DEBUG_HALT, {}, "Debug.Halt();"},
        {ID_PROJECT_SET_TIF_SPEED, {"4 MHz"}, "Project.SetTIFSpeed (\"4 MHz\");"},
        {ID_EDIT_REFRESH_RATE, {"x", freqText}, "Edit.RefreshRate (\"x\", FREQ_4_MHZ);"},
        {ID_EDIT_REFRESH_RATE, {"x", "Automatic"}, "Edit.RefreshRate (\"x\", AW_ANY);"},
        {ID_EDIT_REFRESH_RATE, {"x", "12 kHz"}, "Edit.RefreshRate (\"x\", 12000);"},
        {ID_EDIT_REFRESH_RATE, {"x", "0x10"}, "Edit.RefreshRate (\"x\", 0x10);"},
        {ID_EDIT_REFRESH_RATE, {"x", "017"}, "Edit.RefreshRate (\"x\", 017);"},
        {ID_EDIT_REFRESH_RATE, {"x", "abc"}, "Edit.RefreshRate (\"x\", abc);"},
        {ID_BREAK_SET_ON_SRC, {"/src/main.c:12:3"}, "Break.SetOnSrc (\"main.c:12:3\");"},
        {ID_BREAK_SET_ON_SRC, {"/src/main.c:0:0"}, "Break.SetOnSrc (\"/src/main.c:0:0\");"},
        {ID_BREAK_SET_ON_SRC, {"/src/main.c:12"}, "Break.SetOnSrc (\"/src/main.c:12\");"},
        {ID_BREAK_SET_ON_SRC, {"\"main\""}, "Break.SetOnSrc (\"main\");"},
    };
    for (const auto& c : cases) {
        ACTION_SetArgs(c.id, c.args);
        EXPECT_EQ(ACTION_GetCommandLine(c.id), c.line) << c.line.toStdString();
        ACTION_ResetArgs(c.id);
    }
    // The rewriter is global and would otherwise alter lines formatted by later tests.
    ACTION_SetSrcLocRewriter(nullptr);
    // No command name, no line; a row whose arguments were cleared formats without them.
    EXPECT_TRUE(ACTION_GetCommandLine(50).isEmpty());
    EXPECT_TRUE(ACTION_GetCommandLine(ACTION_COUNT).isEmpty());
    ACTION_ClearArgs(ID_UTIL_SLEEP);
    EXPECT_EQ(ACTION_GetCommandLine(ID_UTIL_SLEEP), "Util.Sleep();");
}

TEST_F(AllLinked, FindCommandForLine)
{
    const struct
    {
        const char* line;
        // ACTION_COUNT marks lines that must not be found; it is also the id of the sentinel row
        // that comes back for them.
        int id;
        QStringList args;
    } cases[] = {
        {"view.source main", ID_SHOW_SOURCE, {"main"}},
        {"SHOW.SOURCE(\"main.c:3\");", ID_SHOW_SOURCE, {"main.c:3"}},
        {"Edit.Break (\"a\", \"\", 0, 0, \"\", \"\", \"\")", ID_BREAK_EDIT, {"a", "", "0", "0", "", "", ""}},
        {"Break.Set", ID_BREAK_SET, {}},
        {"Break.Set 1 2", ID_BREAK_SET, {"1", "2"}},
        {"Debug.Halt()", ID_DEBUG_HALT, {}},
        {"View.InstTrace", ACTION_COUNT, {}},
        {"Trace x", ACTION_COUNT, {}},
        {"Trace.Add x", ACTION_COUNT, {}},
        {"No.Such (1)", ACTION_COUNT, {}},
        {"x(1)", ACTION_COUNT, {}},
        {"", ACTION_COUNT, {}},
    };
    for (const auto& c : cases) {
        // Set to the wrong answer beforehand, so that a flag left unwritten is noticed.
        bool ok = c.id >= ACTION_COUNT;
        // Returns a copy of the row and, as a side effect, stores the parsed arguments in the
        // linked action, ready for it to be triggered.
        const ACTION_ROW row = ACTION_FindCommandForLine(c.line, &ok);
        EXPECT_EQ(row.Id, static_cast<U32>(c.id)) << c.line;
        EXPECT_EQ(ok, c.id < ACTION_COUNT) << c.line;
        if (c.id < ACTION_COUNT) {
            EXPECT_EQ(row.pAction, ACTION_GetQAction(c.id));
            // A line without arguments leaves invalid data rather than an empty list, so arguments
            // from an earlier line for the same command cannot linger.
            EXPECT_EQ(row.pAction->data().isValid(), !c.args.isEmpty()) << c.line;
            EXPECT_EQ(row.pAction->data().toStringList(), c.args) << c.line;
        }
    }
    // Typed arguments are stored as parsed, not cleaned.
    const QString grouped = QString("0x2000") + QChar(0x2008) + "0000";
    // The grouping space U+2008 does not split the argument as an ordinary blank would. The null
    // pointer shows that the success flag is optional.
    ACTION_FindCommandForLine("Break.Set " + grouped, nullptr);
    EXPECT_EQ(ACTION_GetQAction(ID_BREAK_SET)->data().toStringList(), QStringList({grouped}));
}

TEST_F(AllLinked, HelpTable)
{
    const QStringList lines = ACTION_PrintHelpTable();
    // Four heading lines plus at least one command; the fixed indexes below rely on it.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QString(150, '-'));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Command                      Arguments                  Hotkey              Description");
    EXPECT_EQ(lines[3], QString(150, '-'));
    const QString fileOpen = "File.Open                    File                       Ctrl+O              " +
                             ACTION_FindRow(2)->sDescription;
    EXPECT_TRUE(lines.contains(fileOpen));
    QStringList names;
    // Skips the heading and takes the text up to the first blank, which is the command name as
    // long as the name leaves room in its column.
    for (int i = 4; i < lines.size(); ++i)
        names << lines[i].section(' ', 0, 0);
    // Row 15 has a prototype but no console flag, so a prototype alone does not bring a command
    // into the table.
    EXPECT_FALSE(names.contains("Edit.Copy"));
    EXPECT_FALSE(names.contains("Watch.Add"));
    EXPECT_TRUE(names.contains("File.SelectInExplorer"));
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_LT(names.indexOf("Window.Add"), names.indexOf("Window.Clear"));
    // Every prototype row with the console flag, once each.
    int listed = 0;
    for (int id = 0; id < ACTION_COUNT; ++id)
        listed += ACTION_FindRow(id)->bShowInConsole && !ACTION_FindRow(id)->sPrototype.isEmpty();
    // Equal only because the fixture links every row; commands that are not linked are left out,
    // as the next test shows.
    EXPECT_EQ(names.size(), listed);
    // A long name runs on into the next column without a separator.
    const QString setSync = "PowerGraph.SetSynchronizationOn/Off";
    // The name is 29 characters long and fills its column exactly, so the argument text On/Off
    // follows directly. Such a line cannot be split at blanks.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(setSync); }));
}

TEST(CommandLine, HelpTableListsOnlyLinkedCommands)
{
    LinkedActions actions;
    actions.Add(ID_DEBUG_HALT);
    actions.Add(15); // Edit.Copy: not shown on the console
    actions.Link();
    const QStringList lines = ACTION_PrintHelpTable();
    // Four heading lines and one command: Edit.Copy is linked too but stays out for lack of the
    // console flag.
    ASSERT_EQ(lines.size(), 5);
    // Debug.Halt has no argument names, so that column is filled with blanks and the hotkey still
    // starts in its own place.
    EXPECT_TRUE(lines[4].startsWith("Debug.Halt                                              Ctrl+F5"));
}

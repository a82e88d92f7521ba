/*
 * Pins down the contents and layout of the static action table: ids, flags, prototypes, script
 * entries, system variable ties, break states and alias lists. Most tests walk the rows from 0 to
 * ACTION_COUNT and compare totals or single rows with literal values, so an edit of the table
 * shows up as a changed number here. Ids outside the table lead to a sentinel row, which one
 * helper checks field by field. Only the binding test writes to the table, and it restores the row
 * afterwards.
 */
#include "script/actiontable.h"
#include "script/commandline.h"

#include <QKeySequence>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Spells the flags of a row as letters in the fixed order C, R, V, D, so each combination has
// exactly one text and can serve as a map key; no flags give an empty text.
QString FlagText(const ACTION_ROW& row)
{
    QString text;
    if (row.bShowInConsole)
        text += 'C';
    if (row.bRepeatable)
        text += 'R';
    if (row.bRawArgs)
        text += 'V';
    if (row.bEchoWhenDone)
        text += 'D';
    return text;
}

void ExpectSentinel(int id)
{
    const ACTION_ROW row = ACTION_GetRow(id);
    EXPECT_EQ(row.Id, 377u) << id;
    // The flags cannot be negative, so a sum of 0 means that each of the four is clear.
    EXPECT_EQ(row.bShowInConsole + row.bRepeatable + row.bRawArgs + row.bEchoWhenDone, 0) << id;
    EXPECT_EQ(row.sScriptEntry, nullptr) << id;
    EXPECT_EQ(row.pfnScript, nullptr) << id;
    for (const QString* text :
         {&row.sHotkey, &row.sPrototype, &row.sArgNames, &row.sDescription, &row.sToolTip, &row.sObjectName})
        EXPECT_TRUE(text->isEmpty()) << id;
    EXPECT_EQ(row.pAction, nullptr) << id;
    // Differs from an ordinary row without a system variable, which holds ACTION_NO_SYSVAR (88)
    // here.
    EXPECT_EQ(row.SysVarIndex, 0u) << id;
}

} // namespace

TEST(ActionTable, EveryIdEqualsItsRowIndex)
{
    const ACTION_ROW* first = ACTION_FindRow(0);
    for (int id = 0; id < ACTION_COUNT; ++id) {
        // Comparing addresses shows that the rows lie in one array indexed by id, so lookup by id
        // needs no search.
        EXPECT_EQ(ACTION_FindRow(id), first + id) << id;
        EXPECT_EQ(ACTION_FindRow(id)->Id, static_cast<U32>(id));
    }
}

TEST(ActionTable, UnknownIdsGiveTheSentinel)
{
    // Covers the first index past the end, both signs and the smallest int.
    for (int id : {377, -1, 1000, INT32_MIN})
        ExpectSentinel(id);
}

TEST(ActionTable, CountsOfPrototypesEntriesAndFlags)
{
    int prototypes = 0, entries = 0;
    std::map<QString, int> flags;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW& row = *ACTION_FindRow(id);
        prototypes += !row.sPrototype.isEmpty();
        entries += row.sScriptEntry != nullptr;
        // A script entry needs a prototype to be registered under.
        if (row.sScriptEntry) {
            // Together with the two totals this fixes the difference: 192 prototypes less 184
            // entries leaves eight commands that scripts cannot call.
            EXPECT_FALSE(row.sPrototype.isEmpty()) << id;
        }
        ++flags[FlagText(row)];
    }
    EXPECT_EQ(prototypes, 192);
    EXPECT_EQ(entries, 184);
    // The combination without any flag holds 154 rows.
    const std::map<QString, int> expected = {{"", 154}, {"C", 103}, {"CR", 91}, {"CD", 17},
                                             {"R", 6},  {"CRD", 5}, {"VD", 1}};
    // The seven counts add up to the 377 rows (154+103+91+17+6+5+1). Comparing whole maps also
    // fails on a combination not listed, so raw arguments occur in one row only, and there
    // together with the echo flag.
    EXPECT_EQ(flags, expected);
}

TEST(ActionTable, FlagBytesFormOneLittleEndianWord)
{
    const struct
    {
        int id;
        // The lowest byte is bShowInConsole and the highest bEchoWhenDone. Row 2 has the first two
        // flags set, giving 0x00000101; row 15 has the last two, giving 0x01010000.
        U32 word;
    } cases[] = {{2, 0x00000101}, {0, 0x01000001}, {15, 0x01010000}, {16, 0x01000101}, {50, 0}, {225, 0x100}};
    for (const auto& c : cases) {
        const ACTION_ROW* row = ACTION_FindRow(c.id);
        const U8 bytes[4] = {row->bShowInConsole, row->bRepeatable, row->bRawArgs, row->bEchoWhenDone};
        EXPECT_EQ(&row->bRepeatable, &row->bShowInConsole + 1);
        EXPECT_EQ(&row->bEchoWhenDone, &row->bShowInConsole + 3);
        U32 word = 0;
        // Copies four bytes starting at the first flag, so the flags must stay adjacent and in
        // this order. The expected words hold on a little-endian machine.
        std::memcpy(&word, &row->bShowInConsole, sizeof word);
        EXPECT_EQ(word, c.word) << c.id;
        EXPECT_EQ(std::memcmp(bytes, &row->bShowInConsole, 4), 0);
    }
}

TEST(ActionTable, RowsAreWellFormed)
{
    QSet<QString> objectNames, commandNames;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW& row = *ACTION_FindRow(id);
        EXPECT_TRUE(row.sObjectName.startsWith("action")) << id;
        // Compared in lower case because linking ignores case: two names that differ only in case
        // would claim the same action.
        EXPECT_FALSE(objectNames.contains(row.sObjectName.toLower())) << row.sObjectName.toStdString();
        objectNames.insert(row.sObjectName.toLower());
        EXPECT_FALSE(row.sDescription.isEmpty()) << id;
        EXPECT_FALSE(row.sToolTip.isEmpty()) << id;
        // Function pointers are filled in at run time by ACTION_BindScriptEntry, so the table
        // itself has to start without any.
        EXPECT_EQ(row.pfnScript, nullptr) << id;
        if (!row.sHotkey.isEmpty()) {
            // A text that QKeySequence cannot read would yield an empty sequence and leave the
            // command without its key.
            EXPECT_FALSE(QKeySequence(row.sHotkey).isEmpty()) << row.sHotkey.toStdString();
        }
        if (row.sPrototype.isEmpty()) {
            EXPECT_TRUE(row.sArgNames.isEmpty()) << id;
            // The command name is taken from the prototype, so the remaining checks mean nothing
            // for a row that has none.
            continue;
        }
        EXPECT_TRUE(row.sPrototype.startsWith("__api__ int ")) << id;
        const QString name = ACTION_GetCommandName(id);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z]+\\.[A-Za-z0-9]+$").match(name).hasMatch()) << id;
        // Lookup by name returns a single id, so a second row with the same name could not be
        // reached through it.
        EXPECT_FALSE(commandNames.contains(name)) << name.toStdString();
        commandNames.insert(name);
        // Commands with parameters name them for the help table.
        EXPECT_EQ(ACTION_GetParamCount(id) == 0, row.sArgNames.isEmpty()) << id;
    }
}

// Spacing before the bracket varies, row 180 has a doubled blank and row 259 lacks the closing
// semicolon. The parsers in the command line code have to cope with these texts as they stand.
TEST(ActionTable, PrototypesKeepTheirIrregularText)
{
    const struct
    {
        int id;
        const char* prototype;
    } cases[] = {
        {23, "__api__ int Find.Text(const char* sFindWhat);"},
        {89, "__api__ int Window.CloseAll ();"},
        {180, "__api__ int Break.EditOnData (unsigned int Addr, unsigned int AddrMask,  unsigned char AccessType, "
              "unsigned char AccessSize, unsigned int MatchValue, unsigned int ValueMask);"},
        {212, "__api__ int Profile.Export   (const char* sFilterStr, int Options);"},
        {213, "__api__ int Profile.ExportCSV(const char* sFilterStr, int Format, int Options);"},
        {259, "__api__ int Source.OpenIncludeFile(const char* sFileName)"},
        {258, "__api__ int Break.OnChange(const char* sSymbol);"},
        {294, "__api__ int PowerGraph.SetSynchronization (int On);"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ACTION_FindRow(c.id)->sPrototype, QString(c.prototype)) << c.id;
}

// Entry names are stored text and not built by a rule: row 199 lacks the Gen ending that the other
// listed ones have. Binding compares this text, so a changed spelling would leave the command
// unbound.
TEST(ActionTable, ScriptEntryNames)
{
    const struct
    {
        int id;
        const char* entry;
    } cases[] = {
        {2, "VAPI::FileOpenGen"},
        {25, "VAPI::FindSrcFileGen"},
        {26, "VAPI::FindFuncGen"},
        {44, "VAPI::DebugSetNextStmntGen"},
        {184, "VAPI::BreakSetCommandOnAddrGen"},
        {195, "VAPI::TargetSaveMemoryGen"},
        {199, "VAPI::TargetSetFPU"},
        {64, "VAPI::OSAddContextSwitchSymbolGen"},
        {294, "VAPI::PowerGraphSetSynchronizationGen"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ACTION_FindRow(c.id)->sScriptEntry, c.entry) << c.id;
    // Prototypes without an entry: the console knows them, scripts do not.
    for (int id : {9, 15, 225, 226, 227, 258, 259, 286}) {
        EXPECT_EQ(ACTION_FindRow(id)->sScriptEntry, nullptr) << id;
        EXPECT_FALSE(ACTION_FindRow(id)->sPrototype.isEmpty()) << id;
    }
}

TEST(ActionTable, BindScriptEntry)
{
    // Clears the binding when the test ends, even after a failure, since other tests expect the
    // pointer to be null in whatever order they run. It writes the field directly because binding
    // a null function is refused.
    struct Restore
    {
        ~Restore() { ACTION_FindRow(2)->pfnScript = nullptr; }
    } restore;
    const ACTION_SCRIPT_FN fn = [] { return 7; };
    // The result tells whether a row was bound: 1 for the match, 0 for an unknown name, a null
    // function or a null name.
    EXPECT_EQ(ACTION_BindScriptEntry("VAPI::FileOpenGen", fn), 1);
    EXPECT_EQ(ACTION_FindRow(2)->pfnScript, fn);
    EXPECT_EQ(ACTION_BindScriptEntry("VAPI::NoSuchGen", fn), 0);
    EXPECT_EQ(ACTION_BindScriptEntry("VAPI::FileOpenGen", nullptr), 0);
    EXPECT_EQ(ACTION_BindScriptEntry(nullptr, fn), 0);
    // The failed calls must not have written to the sentinel row, which every unknown id shares.
    EXPECT_EQ(ACTION_FindRow(ACTION_COUNT)->pfnScript, nullptr);
}

TEST(ActionTable, SystemVariableTies)
{
    const std::map<int, U32> tied = {{46, VAR_RESET_MODE},   {47, VAR_CONNECT_MODE},     {118, VAR_SEMIHOSTING_ENABLED},
                                     {120, VAR_MBX_ENABLED}, {129, VAR_BREAKPOINT_TYPE}, {138, VAR_MEM_ZONE_RUNNING},
                                     {197, VAR_ACCESS_WIDTH}};
    EXPECT_EQ(ACTION_NO_SYSVAR, 88u);
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const auto it = tied.find(id);
        // Rows not in the map must hold ACTION_NO_SYSVAR rather than 0, so a new tie has to be
        // entered above as well.
        EXPECT_EQ(ACTION_FindRow(id)->SysVarIndex, it == tied.end() ? ACTION_NO_SYSVAR : it->second) << id;
    }
}

TEST(ActionTable, BreakStates)
{
    std::map<int, int> states;
    for (int id : {159, 162, 164, 166, 168, 170, 172, 175})
        states[id] = 1;
    for (int id : {161, 165, 169, 174})
        states[id] = 0;
    for (int id : {163, 167, 171, 176})
        states[id] = 3;
    // Runs one id beyond each end of the table, so out-of-range ids are shown to give 5 just like
    // rows without a break state.
    for (int id = -1; id <= ACTION_COUNT; ++id) {
        const auto it = states.find(id);
        EXPECT_EQ(ACTION_GetBreakState(id), it == states.end() ? 5 : it->second) << id;
    }
}

TEST(ActionTable, AliasTables)
{
    EXPECT_STREQ(ACTION_NameAliases[0].sFirst, "Trace");
    EXPECT_STREQ(ACTION_NameAliases[16].sFirst, "View.InstrTrace");
    EXPECT_STREQ(ACTION_NameAliases[28].sSecond, "Show.PrevResult");
    int known = 0;
    // Either side of a pair may be the real command name, so a pair counts as known if one of its
    // two names is found. That gives 28 of the 29 pairs.
    for (const ACTION_NAME_ALIAS& alias : ACTION_NameAliases)
        known += ACTION_FindIdByName(alias.sFirst) >= 0 || ACTION_FindIdByName(alias.sSecond) >= 0;
    // Only the pair "Trace" / "Trace.Add" names no command of the table.
    EXPECT_EQ(known, 28);
    EXPECT_STREQ(ACTION_HotkeyAliases[3].sHotkey, "Ctrl+F5");
    EXPECT_STREQ(ACTION_HotkeyAliases[3].sAltHotkey, "F6");
}

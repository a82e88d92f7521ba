/*
 * Exercises the registry that joins Qt actions to the rows of the action table: linking and
 * unlinking, performing commands, arguments, results and alternative hotkeys. The fixture installs
 * a recording console, links actions through handlers that log the arguments they receive, and
 * removes the console again at the end. Arguments and results belong to the linked action, so
 * tests link a command before they set anything on it. The registry is shared by the whole
 * process, which is why links, the console provider and the message handler have to be undone
 * within each test.
 */
#include "script/actionregistry.h"
#include "script/commandline.h"

#include "qtenv.h"

#include <QAction>
#include <QKeySequence>

#include <gtest/gtest.h>

namespace {

// Ids are row indexes of the action table, so inserting or removing a row shifts the ones behind
// it and these numbers have to follow.
constexpr int ID_FILE_OPEN = 2;
constexpr int ID_FILE_OPEN_RECENT = 3;
constexpr int ID_FILE_LOAD = 4;
constexpr int ID_FILE_SAVE_PROJECT_AS = 11;
constexpr int ID_EDIT_COPY = 15;
constexpr int ID_DEBUG_STOP = 33;
constexpr int ID_DEBUG_CONTINUE = 37;
constexpr int ID_DEBUG_HALT = 38;
constexpr int ID_DEBUG_IS_HALTED = 49;

// Stands in for the console and turns each disabled-command notice into one comparable line. The
// text is cut down to the command name first, so a bare name and a full command line record the
// same entry.
class ConsoleDouble : public IActionConsole
{
public:
    void PrintCommandDisabled(const QString& nameOrLine) override
    {
        lines << ACTION_ParseCommandName(nameOrLine) + ": Command disabled";
    }
    QStringList lines;
};

// A linked command whose handler records the arguments it saw and may store a result.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The provider captures the fixture, so it must not outlive it; TearDown replaces it with
        // a null provider before the fixture is destroyed.
        ACTION_SetConsoleProvider([this] { return &m_console; });
    }
    void TearDown() override { ACTION_SetConsoleProvider(nullptr); }
    // Adds an action for the row, links it and connects the recorder. An empty handler is allowed:
    // the arguments are still logged, and the command then stores no result of its own.
    QAction* LinkWithHandler(int id, std::function<void()> handler = {}, bool enabled = true)
    {
        QAction* action = m_actions.Add(id, enabled);
        m_actions.Link();
        QObject::connect(action, &QAction::triggered, [this, id, handler] {
            // Logged before the handler runs, so nothing the handler does to the arguments changes
            // the record. ACTION_GetArgs returns cleaned text, so the log can differ from what the
            // action's data holds.
            seen << ACTION_GetArgs(id);
            if (handler)
                handler();
        });
        return action;
    }

    ConsoleDouble m_console;
    LinkedActions m_actions;
    // Gets one entry per triggered run, so its size counts runs and an empty list proves that no
    // handler was reached.
    QList<QStringList> seen;
};

} // namespace

TEST_F(RegistryTest, LinkingTakesTheRowsTextsAndIgnoresCase)
{
    // The object name selects the row. Only its case differs from the table's name, and the F7 set
    // on the next line must give way to the row's Ctrl+O.
    QAction* action = m_actions.AddNamed("ACTIONFILEOPEN");
    action->setShortcut(QKeySequence("F7"));
    QAction* noHotkey = m_actions.Add(ID_FILE_OPEN_RECENT); // a row without hotkey
    noHotkey->setShortcut(QKeySequence("F7"));
    QAction* disabled = m_actions.Add(ID_DEBUG_HALT, false);
    m_actions.Link();

    EXPECT_EQ(ACTION_GetQAction(ID_FILE_OPEN), action);
    EXPECT_EQ(ACTION_GetIdOfQAction(action), ID_FILE_OPEN);
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(action->statusTip(), ACTION_FindRow(ID_FILE_OPEN)->sDescription);
    // The hotkey is appended to the tooltip in brackets; a row without one keeps the plain table
    // text, as checked for the second action below.
    EXPECT_EQ(action->toolTip(), ACTION_FindRow(ID_FILE_OPEN)->sToolTip + " (Ctrl+O)");
    EXPECT_TRUE(ACTION_IsEnabled(ID_FILE_OPEN));
    // An empty hotkey clears the form's shortcut.
    EXPECT_TRUE(noHotkey->shortcut().isEmpty());
    EXPECT_EQ(noHotkey->toolTip(), ACTION_FindRow(ID_FILE_OPEN_RECENT)->sToolTip);
    EXPECT_FALSE(ACTION_IsEnabled(ID_DEBUG_HALT));
    EXPECT_FALSE(disabled->isEnabled());

    // Failed lookups answer -1 for an id and null for an action. ACTION_COUNT is the first id past
    // the table.
    EXPECT_EQ(ACTION_GetIdOfQAction(nullptr), -1);
    EXPECT_EQ(ACTION_GetQAction(ACTION_COUNT), nullptr);
    EXPECT_EQ(ACTION_GetHotkey(ID_FILE_OPEN), "Ctrl+O");
}

TEST_F(RegistryTest, HotkeyOfAnUnlinkedRowIsEmpty)
{
    EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), nullptr);
    // Row 38 has a hotkey in the table, Ctrl+F5, yet the query stays empty as long as no action is
    // linked to the row.
    EXPECT_TRUE(ACTION_GetHotkey(ID_DEBUG_HALT).isEmpty());
    EXPECT_TRUE(ACTION_GetHotkey(-1).isEmpty());
    EXPECT_FALSE(ACTION_IsEnabled(ID_DEBUG_HALT));
}

TEST_F(RegistryTest, UnlinkedNamesAreCollectedOnceAndReportedSorted)
{
    m_actions.AddNamed("actionZzzUnknown");
    m_actions.AddNamed("actionAaaUnknown");
    m_actions.AddNamed(QString()); // nameless actions are not reported
    m_actions.Link();
    // Linking the same owner again, and then a second owner with the same unknown name, must not
    // add a second entry.
    m_actions.Link();
    LinkedActions other;
    other.AddNamed("actionZzzUnknown");
    other.Link();

    // The list keeps the order in which the names were met, Zzz before Aaa; sorting takes place
    // only in ACTION_ReportUnlinked. Names from other tests may be in it too, so only the ones
    // added here are checked.
    const QStringList names = ACTION_GetUnlinkedNames();
    EXPECT_EQ(names.count("actionZzzUnknown"), 1);
    EXPECT_EQ(names.count("actionAaaUnknown"), 1);
    EXPECT_FALSE(names.contains(QString()));
    EXPECT_LT(names.indexOf("actionZzzUnknown"), names.indexOf("actionAaaUnknown"));

    // The message handler is a plain function pointer, so its lambda cannot capture and has to
    // write to a static. Being static, the list survives a repeated run and needs clearing first.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
    ACTION_ReportUnlinked();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the handler installed for later tests.
    qInstallMessageHandler(previous);
    const int a = warnings.indexOf("Unknown GUI action could not be linked: \"actionAaaUnknown\"");
    const int z = warnings.indexOf("Unknown GUI action could not be linked: \"actionZzzUnknown\"");
    // indexOf gives -1 for a missing text, and -1 would pass the order check below as the smaller
    // index, so both warnings are first required to exist.
    ASSERT_GE(a, 0);
    ASSERT_GE(z, 0);
    EXPECT_LT(a, z);
}

TEST_F(RegistryTest, UnlinkingAndDeletingForgetTheAction)
{
    {
        LinkedActions window;
        QAction* action = window.Add(ID_DEBUG_HALT);
        window.Link();
        EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), action);
        // Unlinking has to clear both directions: the row forgets its action, and the action,
        // which still exists here, no longer maps to an id.
        ACTION_UnlinkWidgetActions(window.Owner());
        EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), nullptr);
        EXPECT_EQ(ACTION_GetIdOfQAction(action), -1);
    }
    // Unlinking a window leaves the row to the action of another window linked after it.
    {
        LinkedActions first, second;
        first.Add(ID_DEBUG_HALT);
        first.Link();
        QAction* later = second.Add(ID_DEBUG_HALT);
        second.Link();
        // By now the row points at the action of the second window. Clearing it by id alone would
        // cut that live link, so unlinking may only release rows that still hold the window's own
        // action.
        ACTION_UnlinkWidgetActions(first.Owner());
        EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), later);
        EXPECT_EQ(ACTION_GetIdOfQAction(later), ID_DEBUG_HALT);
    }
    // Both holders have gone out of scope, and the row must be free again.
    EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), nullptr);
    // A window that deletes its actions without unlinking leaves no dangling row behind.
    auto* owner = new QObject;
    auto* action = new QAction(owner);
    action->setObjectName("actionDebugHalt");
    ACTION_LinkWidgetActions(owner);
    EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), action);
    // Deleting a QObject deletes its children, so the action dies without any unlink call. The row
    // must be emptied by then, or the trigger below would use a freed pointer.
    delete owner;
    EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_HALT), nullptr);
    EXPECT_EQ(ACTION_Trigger(ID_DEBUG_HALT), -1);
}

TEST_F(RegistryTest, PerformStartsEveryInvocationAfresh)
{
    bool store = true;
    LinkWithHandler(ID_DEBUG_IS_HALTED, [&] {
        ACTION_SetResult(ID_DEBUG_IS_HALTED, "done");
        if (store)
            ACTION_SetResultValue(ID_DEBUG_IS_HALTED, 42);
    });
    // Invalid variants are skipped rather than passed as empty text, so the handler sees one
    // argument, "x". The return value is the number stored by ACTION_SetResultValue.
    EXPECT_EQ(ACTION_Perform(ID_DEBUG_IS_HALTED, QVariant(), QVariant("x")), 42);
    EXPECT_EQ(ACTION_GetResult(ID_DEBUG_IS_HALTED), "done");
    // Nobody reset the arguments or the result, yet the next perform sees neither.
    store = false;
    // The handler stores only the text this time. A return of 0 instead of 42 shows that the value
    // of the previous run was dropped before the handler started.
    EXPECT_EQ(ACTION_Perform(ID_DEBUG_IS_HALTED), 0);
    // The gap in the middle closes up: 5, invalid, "b" arrives as the two texts "5" and "b".
    EXPECT_EQ(ACTION_Perform(ID_DEBUG_IS_HALTED, QVariant(5), QVariant(), QVariant("b")), 0);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], QStringList({"x"}));
    EXPECT_EQ(seen[1], QStringList());
    EXPECT_EQ(seen[2], QStringList({"5", "b"}));
    // Texts pass unchanged: no quote or separator cleaning.
    EXPECT_EQ(ACTION_GetQAction(ID_DEBUG_IS_HALTED)->data().toStringList(), QStringList({"5", "b"}));
}

TEST_F(RegistryTest, PerformOfUnknownDisabledOrUnlinkedCommands)
{
    LinkWithHandler(ID_DEBUG_CONTINUE, {}, false);
    // Ids outside the table fail with -1 and print nothing, since there is no command name to
    // report. A known command that is disabled or unlinked also returns -1 but does leave a
    // console line.
    EXPECT_EQ(ACTION_Perform(500, QVariant("a")), -1);
    EXPECT_EQ(ACTION_Trigger(500), -1);
    EXPECT_EQ(ACTION_TriggerWithArgs(-1, {"a"}), -1);
    EXPECT_TRUE(m_console.lines.isEmpty());

    EXPECT_EQ(ACTION_Perform(ID_DEBUG_CONTINUE), -1);
    EXPECT_EQ(m_console.lines, QStringList({"Debug.Continue: Command disabled"}));
    EXPECT_TRUE(seen.isEmpty());

    m_console.lines.clear();
    EXPECT_EQ(ACTION_Perform(ID_DEBUG_HALT), -1); // not linked at all
    EXPECT_EQ(m_console.lines, QStringList({"Debug.Halt: Command disabled"}));
}

TEST_F(RegistryTest, PerformableCommandRunsWhileItsMenuEntryIsDisabled)
{
    QAction* action = LinkWithHandler(ID_DEBUG_STOP, [] { ACTION_SetResultValue(ID_DEBUG_STOP, 3); });
    // Goes past the registry and greys out only the Qt action. The performable state stays on, and
    // that state decides whether the command runs.
    action->setEnabled(false);
    EXPECT_TRUE(ACTION_IsEnabled(ID_DEBUG_STOP));
    EXPECT_EQ(ACTION_Perform(ID_DEBUG_STOP), 3);
    EXPECT_EQ(seen.size(), 1);

    // ACTION_EnableAction changes the performable state as well, so from here on the command is
    // refused.
    ACTION_EnableAction(action, false);
    EXPECT_FALSE(ACTION_IsEnabled(ID_DEBUG_STOP));
    EXPECT_EQ(ACTION_Trigger(ID_DEBUG_STOP), -1);
    ACTION_EnableAction(action, true);
    EXPECT_TRUE(action->isEnabled());
    // The handler stores 3 again, but ACTION_TriggerWithArgs reports only that the command ran: 0
    // for done, -1 for refused. ACTION_Perform is the call that hands back the stored value.
    EXPECT_EQ(ACTION_TriggerWithArgs(ID_DEBUG_STOP, {"1"}), 0);
    EXPECT_EQ(seen.last(), QStringList({"1"}));
}

// The value set last is remembered per action, to skip sets that change nothing: it follows every change, and an
// action made where a destroyed one lay starts afresh.
TEST_F(RegistryTest, PerformableFollowsEverySetOfEachAction)
{
    // Placement new puts both actions at the same address, which an ordinary allocation would not
    // guarantee. The storage needs the alignment of QAction, and each object needs an explicit
    // destructor call instead of delete.
    alignas(QAction) unsigned char place[sizeof(QAction)];
    auto* first = new (place) QAction;
    // The sequence holds repeated values as well as changes, so a skipped set and a real one are
    // both checked against the value read back.
    for (bool performable : {true, true, false, false, true}) {
        ACTION_SetPerformable(first, performable);
        EXPECT_EQ(ACTION_IsPerformable(first), performable);
    }
    first->~QAction();
    auto* second = new (place) QAction;
    EXPECT_FALSE(ACTION_IsPerformable(second));
    ACTION_SetPerformable(second, true);
    EXPECT_TRUE(ACTION_IsPerformable(second)) << "set though the destroyed action there had the same value";
    second->~QAction();
}

TEST_F(RegistryTest, PerformListSkipsDisabledCommands)
{
    LinkWithHandler(ID_DEBUG_IS_HALTED, [] { ACTION_SetResultValue(ID_DEBUG_IS_HALTED, 1); });
    LinkWithHandler(ID_DEBUG_CONTINUE, {}, false);
    LinkWithHandler(ID_DEBUG_STOP);
    ACTION_SetArgs(ID_DEBUG_STOP, {"kept"});
    // Only commands that ran add a value: 1 from the first and 0 from the last, which stores none.
    // The disabled id 37 and the unknown id 500 leave no placeholder, so results cannot be matched
    // to ids by position.
    EXPECT_EQ(ACTION_PerformList({ID_DEBUG_IS_HALTED, ID_DEBUG_CONTINUE, 500, ID_DEBUG_STOP}), QList<I64>({1, 0}));
    EXPECT_TRUE(m_console.lines.isEmpty());
    EXPECT_EQ(seen.last(), QStringList({"kept"})) << "a listed command keeps the arguments set for it";
}

TEST_F(RegistryTest, ArgumentsFromVariants)
{
    LinkWithHandler(ID_EDIT_COPY);
    LinkWithHandler(ID_FILE_LOAD);
    // U+2008 is a narrow space used here to group digits. The text also carries its own double
    // quotes, so both kinds of cleaning can be seen.
    const QString grouped = QString("\"0x2000") + QChar(0x2008) + "0000\"";
    // Row 15 has bRawArgs set, so quotes and group separator are stored untouched; only the
    // invalid variant is dropped.
    ACTION_SetArgsFromVariants(ID_EDIT_COPY, QVariant(), grouped, QVariant(7));
    EXPECT_EQ(ACTION_GetQAction(ID_EDIT_COPY)->data().toStringList(), QStringList({grouped, "7"}));
    // Without bRawArgs the enclosing quotes and the separator go before storing. A quote inside
    // the text stays in the data and is removed only when ACTION_GetArgs reads it.
    ACTION_SetArgsFromVariants(ID_FILE_LOAD, "\"a.bin\"", grouped, "in\"side");
    EXPECT_EQ(ACTION_GetQAction(ID_FILE_LOAD)->data().toStringList(), QStringList({"a.bin", "0x20000000", "in\"side"}));
    // Handlers never see double quotes, wherever they stand.
    EXPECT_EQ(ACTION_GetArgs(ID_FILE_LOAD), QStringList({"a.bin", "0x20000000", "inside"}));
    // No variants at all still store an empty list, which is valid data and differs from an action
    // that never got a list.
    ACTION_SetArgsFromVariants(ID_FILE_LOAD);
    EXPECT_TRUE(ACTION_GetQAction(ID_FILE_LOAD)->data().isValid());
    EXPECT_TRUE(ACTION_GetArgs(ID_FILE_LOAD).isEmpty());
    EXPECT_TRUE(ACTION_GetArgs(ID_DEBUG_HALT).isEmpty());
    // One call takes off a single enclosing pair, so doubled quotes leave one pair behind.
    EXPECT_EQ(ACTION_CleanArg("\"\"x\"\""), "\"x\"");
}

TEST_F(RegistryTest, ResultTextKeepsTheDetailOnlyForSeveralArguments)
{
    LinkWithHandler(ID_FILE_LOAD);
    const struct
    {
        QStringList args;
        const char* detail;
        const char* result;
    } cases[] = {
        {{"a.bin", "zz"}, "zz", "invalid parameter: zz"},
        {{"a.bin"}, "a.bin", "invalid parameter"},
        {{}, "x", "invalid parameter"},
        {{"a", "b"}, "", "invalid parameter"},
    };
    for (const auto& c : cases) {
        ACTION_SetArgs(ID_FILE_LOAD, c.args);
        // The detail is appended only if the command has more than one argument and the detail is
        // not empty. With a single argument it is clear which one was meant.
        ACTION_SetResult(ID_FILE_LOAD, "invalid parameter", c.detail);
        EXPECT_EQ(ACTION_GetResult(ID_FILE_LOAD), c.result);
    }
    ACTION_SetResult(ID_DEBUG_HALT, "ignored");
    EXPECT_TRUE(ACTION_GetResult(ID_DEBUG_HALT).isEmpty());
}

TEST_F(RegistryTest, ArgumentCountChecks)
{
    LinkWithHandler(ID_DEBUG_HALT);
    LinkWithHandler(ID_FILE_LOAD);
    LinkWithHandler(ID_FILE_SAVE_PROJECT_AS);
    const struct
    {
        int id;
        QStringList args;
        // With -1 the count must equal that of the prototype: File.Load takes two, so one argument
        // fails and two pass. With 0 fewer are accepted, but more than the prototype has still
        // fail, as the three arguments show.
        int minimum;
        bool ok;
    } cases[] = {
        {ID_DEBUG_HALT, {}, -1, true},
        {ID_DEBUG_HALT, {"1"}, -1, false},
        {ID_FILE_LOAD, {"a.bin"}, -1, false},
        {ID_FILE_LOAD, {"a.bin", "0"}, -1, true},
        {ID_FILE_LOAD, {"a", "b", "c"}, 0, false},
        {ID_FILE_SAVE_PROJECT_AS, {}, 0, true},
        {ID_FILE_SAVE_PROJECT_AS, {"p.vdebug"}, 0, true},
    };
    for (const auto& c : cases) {
        // Also drops the stored result, so the complaint of the third case is not carried into the
        // fourth, which uses the same row and expects an empty text.
        ACTION_ResetArgs(c.id);
        ACTION_SetArgs(c.id, c.args);
        EXPECT_EQ(ACTION_CheckArgCount(c.id, c.minimum), c.ok) << c.id << " " << c.args.size();
        EXPECT_EQ(ACTION_GetResult(c.id), c.ok ? "" : "wrong parameter count") << c.id;
    }
    EXPECT_TRUE(ACTION_CheckArgCount(ID_DEBUG_CONTINUE, -1)); // unlinked
}

TEST_F(RegistryTest, SingleArgument)
{
    LinkWithHandler(ID_FILE_OPEN);
    EXPECT_TRUE(ACTION_GetArg(ID_FILE_OPEN).isEmpty()); // no list stored: no complaint
    EXPECT_TRUE(ACTION_GetResult(ID_FILE_OPEN).isEmpty());
    ACTION_SetArgs(ID_FILE_OPEN, {"\"app.elf\""});
    EXPECT_EQ(ACTION_GetArg(ID_FILE_OPEN), "app.elf");
    ACTION_SetArgs(ID_FILE_OPEN, {"a", "b"});
    // With two arguments there is no single one to return: the answer is empty and the error goes
    // into the result, whereas a missing list gives an empty answer without an error.
    EXPECT_TRUE(ACTION_GetArg(ID_FILE_OPEN).isEmpty());
    EXPECT_EQ(ACTION_GetResult(ID_FILE_OPEN), "wrong parameter count");
    EXPECT_TRUE(ACTION_GetArg(ID_DEBUG_HALT).isEmpty());
}

TEST_F(RegistryTest, ClearedAndResetArguments)
{
    LinkWithHandler(ID_FILE_OPEN);
    ACTION_SetArgs(ID_FILE_OPEN, {"a"});
    ACTION_SetResult(ID_FILE_OPEN, "failed");
    EXPECT_FALSE(ACTION_AreArgsCleared(ID_FILE_OPEN));
    // Clearing differs from resetting: it marks the arguments as deliberately empty and keeps that
    // mark until ACTION_ResetArgs makes the data invalid and removes the result too. It returns
    // the action, or null for an unlinked row.
    EXPECT_EQ(ACTION_ClearArgs(ID_FILE_OPEN), ACTION_GetQAction(ID_FILE_OPEN));
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_FILE_OPEN));
    EXPECT_TRUE(ACTION_GetArgs(ID_FILE_OPEN).isEmpty());
    ACTION_ResetArgs(ID_FILE_OPEN);
    EXPECT_FALSE(ACTION_AreArgsCleared(ID_FILE_OPEN));
    EXPECT_FALSE(ACTION_GetQAction(ID_FILE_OPEN)->data().isValid());
    EXPECT_TRUE(ACTION_GetResult(ID_FILE_OPEN).isEmpty());
    EXPECT_EQ(ACTION_ClearArgs(ID_DEBUG_HALT), nullptr);
    EXPECT_FALSE(ACTION_AreArgsCleared(ID_DEBUG_HALT));
}

TEST_F(RegistryTest, AlternativeHotkeys)
{
    EXPECT_EQ(ACTION_GetAltHotkey("Ctrl+F5"), "F6");
    EXPECT_EQ(ACTION_GetAltHotkey("+"), "=");
    // The lookup is case-sensitive and runs one way, from the main hotkey to its alternative.
    EXPECT_TRUE(ACTION_GetAltHotkey("ctrl+f5").isEmpty());
    EXPECT_TRUE(ACTION_GetAltHotkey("F6").isEmpty());
    const struct
    {
        const char* key;
        QList<int> ids;
    } cases[] = {
        {"F6", {38}}, {"Alt+=", {229, 249, 277}}, {"=", {350, 365}}, {"Ctrl+=", {248}}, {"Ctrl+F5", {}},
    };
    for (const auto& c : cases) {
        QList<int> ids;
        for (const ACTION_ROW& row : ACTION_FindRowsByAltHotkey(c.key))
            ids << static_cast<int>(row.Id);
        // Rows come back in ascending id order, and several may share one alternative. Ctrl+F5
        // finds nothing because it is a main hotkey, not an alternative.
        EXPECT_EQ(ids, c.ids) << c.key;
    }
}

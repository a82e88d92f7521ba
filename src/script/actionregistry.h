#pragma once
// The command registry: links the rows of the command table to the QAction objects of the user
// interface and performs commands through them. A command's arguments travel as the action's data
// (an invalid QVariant = none, a QStringList = the argument texts, the integer 0 = cleared by the
// handler), its result text as the action's whatsThis and its numeric result in a process-wide map.
// A command may be performed when its action carries the "performable" property, which can differ
// from the action's enabled state (a command may stay performable while its menu entry is greyed).
// GUI thread only.
#include "script/actiontable.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QAction;
class QObject;

// Name of the dynamic bool property that marks a command's action as performable.
extern const char* const ACTION_PERFORMABLE_PROPERTY;
// Sets only the performable mark; ACTION_EnableAction sets the mark and the enabled state together.
void ACTION_SetPerformable(QAction* action, bool performable);
bool ACTION_IsPerformable(const QAction* action);
void ACTION_EnableAction(QAction* action, bool enabled);

// The console as the registry needs it: it reports commands that cannot run now. The console
// registers a provider that creates it on first use.
class IActionConsole
{
public:
    virtual ~IActionConsole() = default;
    // Prints the command name of the text, ": " and "Command disabled" in the error colour.
    virtual void PrintCommandDisabled(const QString& nameOrLine) = 0;
    // Runs a line as if it was typed on the command line: 1 when the command ran, else 0.
    virtual int ExecuteCommandLine(const QString& line);
};
void ACTION_SetConsoleProvider(std::function<IActionConsole*()> provider);
// Runs a command line through the console, as if typed there (without a console the command runs alone).
// The command's id when it ran, -1 when the line names no command or the command cannot run now.
int ACTION_ExecuteCommandLine(const QString& line);

// Linking
void ACTION_LinkWidgetActions(QObject* widget);
void ACTION_LinkAction(int id, QAction* action);
void ACTION_UnlinkWidgetActions(QObject* widget);
QStringList ACTION_GetUnlinkedNames();
void ACTION_ReportUnlinked();
QAction* ACTION_GetQAction(int id);
int ACTION_GetIdOfQAction(QAction* action);
// The id of the row whose actions carry the object name; -1 when no row does.
int ACTION_FindIdByObjectName(const QString& name);
QString ACTION_GetHotkey(int id);
bool ACTION_IsEnabled(int id);

// Arguments
void ACTION_SetArgs(int id, const QStringList& args);
void ACTION_SetArgsFromVariants(int id, const QVariant& a0 = QVariant(), const QVariant& a1 = QVariant(),
                                const QVariant& a2 = QVariant(), const QVariant& a3 = QVariant(),
                                const QVariant& a4 = QVariant(), const QVariant& a5 = QVariant(),
                                const QVariant& a6 = QVariant(), const QVariant& a7 = QVariant());
QString ACTION_CleanArg(const QString& text);
QStringList ACTION_GetArgs(int id);
QString ACTION_GetArg(int id);
// minCount -1 stands for the prototype's parameter count.
bool ACTION_CheckArgCount(int id, int minCount);
QAction* ACTION_ClearArgs(int id);
bool ACTION_AreArgsCleared(int id);
void ACTION_ResetArgs(int id);

// Results
void ACTION_SetResult(int id, const QString& text, const QString& detail = QString());
// The handler did not carry the command out (why: its result text): a command echoed when done is not echoed, only
// its result line says it was refused. Reset with the arguments.
void ACTION_Refuse(int id, const QString& why);
bool ACTION_IsRefused(int id);
// A new invocation of the action's command begins: the result text and refusal of the one before no longer stand.
void ACTION_ClearRefusal(QAction* action);
QString ACTION_GetResult(int id);
void ACTION_SetResultValue(int id, I64 value);
I64 ACTION_GetResultValue(int id);

// Performing
int ACTION_Trigger(int id);
// True while a command runs through the registry (a script, the console, another command's code), not from its menu
// entry, tool button or key: its result text is the answer, no dialog of its own is wanted.
bool ACTION_IsRunAsCommand();
int ACTION_TriggerWithArgs(int id, const QStringList& args);
// Stores the valid variants' texts as the arguments (none: no arguments) and clears the result text
// and value of the previous invocation, triggers the command and gives the numeric result it left
// (0 when it left none), or -1 when the command could not be triggered.
I64 ACTION_Perform(int id, const QVariant& a0 = QVariant(), const QVariant& a1 = QVariant(),
                   const QVariant& a2 = QVariant(), const QVariant& a3 = QVariant(), const QVariant& a4 = QVariant(),
                   const QVariant& a5 = QVariant(), const QVariant& a6 = QVariant(), const QVariant& a7 = QVariant());
// Performs every enabled command of the list with the arguments set for it beforehand; their results.
QList<I64> ACTION_PerformList(const QList<int>& ids);
// Sets a preference or a system variable through the command table (Edit.Preference, Edit.SysVar), the value
// given as its row's value text; false for an index outside the variable table.
bool ACTION_EditPreference(int index, I64 value, bool bSetSaved, bool bKeepArgs);
bool ACTION_EditSysVar(int index, I64 value, bool bKeepArgs);

// Hotkey aliases
QString ACTION_GetAltHotkey(const QString& hotkey);
QList<ACTION_ROW> ACTION_FindRowsByAltHotkey(const QString& key);

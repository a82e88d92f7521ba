/*
 * Turns GUI actions into commands with an id, arguments and results. Linking an action stores it
 * in its table row, after which the id leads to the QAction; its data() carries the arguments and
 * its whatsThis() the result text, while numeric results sit in a hash keyed by id.
 * ACTION_Perform, ACTION_TriggerWithArgs and ACTION_PerformList all end in ACTION_Trigger, which
 * fires the triggered() signal. Arguments must therefore be set before the trigger and results
 * read after it. Whether a command may run depends on the "performable" property, not on the
 * action's enabled flag.
 */
#include "script/actionregistry.h"
#include "script/commandline.h"

#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QAction>
#include <QDebug>
#include <QHash>
#include <QKeySequence>

#include <algorithm>

// Dynamic property kept apart from QAction's enabled flag, so that a command can run while its
// menu entry is greyed. An action on which it was never set counts as not performable.
const char* const ACTION_PERFORMABLE_PROPERTY = "performable";

namespace {

// Marks an invocation whose handler refused to carry it out.
const char* const kRefusedProperty = "refused";

// The reverse of the rows' pAction. An action linked under several ids keeps only the last one
// here.
QHash<QAction*, int>& _ActionIds()
{
    static QHash<QAction*, int> ids;
    return ids;
}

QHash<int, I64>& _ResultValues()
{
    static QHash<int, I64> values;
    return values;
}

// Commands in progress through ACTION_Trigger.
int& _CommandDepth()
{
    // A counter, not a flag: a command that triggers another goes 1, 2, 1, and still counts as
    // running after the inner one returns.
    static int depth = 0;
    return depth;
}

QStringList& _UnlinkedNames()
{
    static QStringList names;
    return names;
}

// The provider is asked anew at each use, so the console may come and go; an unset provider and a
// null answer both mean there is no console.
std::function<IActionConsole*()>& _ConsoleProvider()
{
    static std::function<IActionConsole*()> provider;
    return provider;
}

// The cast folds both bounds into one test: -1 becomes 4294967295 and fails.
bool _IsValidId(int id) { return static_cast<unsigned>(id) < static_cast<unsigned>(ACTION_COUNT); }

// First row (id order) whose objectName equals the name without regard to case; -1 when none.
int _FindIdByObjectName(const QString& name)
{
    if (name.isEmpty())
        return -1;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const QString& rowName = ACTION_FindRow(id)->sObjectName;
        if (!rowName.isEmpty() && rowName.compare(name, Qt::CaseInsensitive) == 0)
            return id;
    }
    return -1;
}

// Gives a newly linked action its performable property; without it ACTION_Trigger would refuse the
// action even though it is enabled.
void _SyncPerformable(QAction* action) { ACTION_EnableAction(action, action->isEnabled()); }

// A window may delete its actions without unlinking them; forget them then so that no row keeps a
// dangling action.
void _OnActionDestroyed(QAction* action)
{
    // When destroyed() arrives the QAction part is already gone, so the pointer may only be
    // compared or used as a key, not dereferenced.
    _ActionIds().remove(action);
    for (int id = 0; id < ACTION_COUNT; ++id) {
        ACTION_ROW* row = ACTION_FindRow(id);
        if (row->pAction == action)
            row->pAction = nullptr;
    }
}

QStringList _VariantTexts(std::initializer_list<const QVariant*> variants)
{
    QStringList texts;
    // Invalid variants are left out and later ones close up: a first and a third argument give a
    // list of two. A valid empty string stays as an argument.
    for (const QVariant* v : variants)
        if (v->isValid())
            texts.append(v->toString());
    return texts;
}

} // namespace

void ACTION_SetPerformable(QAction* action, bool performable)
{
    if (!action)
        return;
    // The main window sets it on some two hundred actions at every halt, nearly always to what it already is;
    // a property set by name costs more than this look-up.
    // Lives to the end of the process: an action destroyed during the static destructors still finds it.
    static auto* given = new QHash<const QAction*, bool>;
    // The comparison is with the remembered value, not the property itself. Code that sets the
    // property directly leaves this entry stale, and a later call with the remembered value would
    // then change nothing.
    const auto it = given->constFind(action);
    if (it != given->cend() && *it == performable)
        return;
    // Connected once, at the first entry. The entry must go with the action, since a new action at
    // the same address would inherit it and might never get its property written.
    if (it == given->cend())
        QObject::connect(action, &QObject::destroyed, [action] { given->remove(action); });
    given->insert(action, performable);
    action->setProperty(ACTION_PERFORMABLE_PROPERTY, performable);
}

bool ACTION_IsPerformable(const QAction* action)
{
    return action && action->property(ACTION_PERFORMABLE_PROPERTY).toBool();
}

// Moves both flags together; where they are to differ, ACTION_SetPerformable has to be called
// after this.
void ACTION_EnableAction(QAction* action, bool enabled)
{
    if (!action)
        return;
    ACTION_SetPerformable(action, enabled);
    action->setEnabled(enabled);
}

void ACTION_SetConsoleProvider(std::function<IActionConsole*()> provider) { _ConsoleProvider() = std::move(provider); }

// The default answer 0 counts as failure, because ACTION_ExecuteCommandLine takes only 1 as
// success.
int IActionConsole::ExecuteCommandLine(const QString&) { return 0; }

int ACTION_ExecuteCommandLine(const QString& line)
{
    bool found = false;
    const ACTION_ROW row = ACTION_FindCommandForLine(line, &found);
    const int id = int(row.Id);
    IActionConsole* console = _ConsoleProvider() ? _ConsoleProvider()() : nullptr;
    // With a console the whole line goes to it, and the id is returned only if it answers 1 and
    // the line also matched a row.
    if (console)
        return console->ExecuteCommandLine(line) == 1 && found ? id : -1;
    if (!found)
        return -1;
    if (row.pAction)
        row.pAction->setWhatsThis(QString()); // the result of this run only
    return ACTION_Trigger(id) == 0 ? id : -1;
}

// Searches all descendants of the widget, but not the widget itself, and matches object names
// without regard to case. Names that match no row are collected once each for
// ACTION_ReportUnlinked.
void ACTION_LinkWidgetActions(QObject* widget)
{
    if (!widget)
        return;
    const QList<QAction*> actions = widget->findChildren<QAction*>();
    for (QAction* action : actions) {
        const QString name = action->objectName();
        const int id = _FindIdByObjectName(name);
        if (id >= 0) {
            ACTION_LinkAction(id, action);
            _SyncPerformable(ACTION_FindRow(id)->pAction);
        } else if (!name.isEmpty() && !_UnlinkedNames().contains(name))
            _UnlinkedNames().append(name);
    }
}

void ACTION_LinkAction(int id, QAction* action)
{
    if (!action || !_IsValidId(id))
        return;
    ACTION_ROW* row = ACTION_FindRow(id);
    action->setShortcut(QKeySequence(row->sHotkey));
    action->setStatusTip(row->sDescription);
    QString tip = row->sToolTip;
    // With tooltip "Run" and hotkey "F5" the action shows "Run (F5)"; a row without a hotkey adds
    // nothing.
    if (!action->shortcut().isEmpty())
        tip += " (" + action->shortcut().toString(QKeySequence::PortableText) + ")";
    action->setToolTip(tip);
    row->pAction = action;
    // Has to be tested before the insert below, or the action would always be found and never be
    // connected.
    if (!_ActionIds().contains(action))
        QObject::connect(action, &QObject::destroyed, [action]() { _OnActionDestroyed(action); });
    _ActionIds().insert(action, id);
    _SyncPerformable(action);
}

// Finds each row by object name again, so an action renamed to an unknown name since linking stays
// linked. Shortcut and tips remain on the action.
void ACTION_UnlinkWidgetActions(QObject* widget)
{
    if (!widget)
        return;
    const QList<QAction*> actions = widget->findChildren<QAction*>();
    for (QAction* action : actions) {
        const int id = _FindIdByObjectName(action->objectName());
        if (id < 0)
            continue;
        // A row that another window's action was linked to later keeps that action.
        ACTION_ROW* row = ACTION_FindRow(id);
        if (row->pAction == action)
            row->pAction = nullptr;
        _ActionIds().remove(action);
    }
}

QStringList ACTION_GetUnlinkedNames() { return _UnlinkedNames(); }

void ACTION_ReportUnlinked()
{
    // Sorts a copy; the collected names are kept, so a second call reports them again.
    QStringList names = _UnlinkedNames();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        qWarning().nospace() << "Unknown GUI action could not be linked: " << name;
}

QAction* ACTION_GetQAction(int id) { return ACTION_FindRow(id)->pAction; }

int ACTION_GetIdOfQAction(QAction* action) { return _ActionIds().value(action, -1); }

// Unlike the look-up used for linking, this one respects case.
int ACTION_FindIdByObjectName(const QString& name)
{
    // The rows' names never change, and windows look commands up on every halt: a table built once.
    static const QHash<QString, int> ids = [] {
        QHash<QString, int> byName;
        for (int id = ACTION_COUNT - 1; id >= 0; --id)
            byName.insert(ACTION_FindRow(id)->sObjectName, id); // the first row of a name wins
        return byName;
    }();
    return ids.value(name, -1);
}

// Empty until an action is linked, even if the row has a hotkey.
QString ACTION_GetHotkey(int id)
{
    const ACTION_ROW* row = ACTION_FindRow(id);
    if (!_IsValidId(id) || !row->pAction)
        return QString();
    return row->sHotkey;
}

bool ACTION_IsEnabled(int id) { return ACTION_IsPerformable(ACTION_GetQAction(id)); }

void ACTION_SetArgs(int id, const QStringList& args)
{
    if (QAction* action = ACTION_GetQAction(id))
        action->setData(QVariant(args));
}

void ACTION_SetArgsFromVariants(int id, const QVariant& a0, const QVariant& a1, const QVariant& a2, const QVariant& a3,
                                const QVariant& a4, const QVariant& a5, const QVariant& a6, const QVariant& a7)
{
    QStringList args = _VariantTexts({&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7});
    // Rows with bRawArgs get the texts as given. ACTION_Perform does no such cleaning for any row.
    if (!ACTION_FindRow(id)->bRawArgs)
        for (QString& arg : args)
            arg = ACTION_CleanArg(arg);
    ACTION_SetArgs(id, args);
}

QString ACTION_CleanArg(const QString& text)
{
    QString clean = text;
    clean.remove(QChar(0x2008)); // digit-group separator of the value displays
    return TextUtil::Unquote(clean);
}

QStringList ACTION_GetArgs(int id)
{
    const QAction* action = ACTION_GetQAction(id);
    // Unset arguments and the integer 0 left by ACTION_ClearArgs both read as no arguments. Quotes
    // are stripped from the returned copy only.
    if (!action || action->data().typeId() != QMetaType::QStringList)
        return QStringList();
    QStringList args = action->data().toStringList();
    for (QString& arg : args)
        arg.remove(QLatin1Char('"'));
    return args;
}

// Expects exactly one argument. An empty list or several set an error result, whereas an action
// holding no list at all gives an empty string and leaves the result alone.
QString ACTION_GetArg(int id)
{
    const QAction* action = ACTION_GetQAction(id);
    if (!action) {
        LOG_WarnMsg("failed to get GUI element of action with ID " + QString::number(id));
        return QString();
    }
    if (action->data().typeId() != QMetaType::QStringList)
        return QString();
    const QStringList args = ACTION_GetArgs(id);
    if (args.size() != 1) {
        ACTION_SetResult(id, "wrong parameter count");
        return QString();
    }
    return args.first();
}

bool ACTION_CheckArgCount(int id, int minCount)
{
    if (!ACTION_GetQAction(id))
        return true;
    const int n = ACTION_GetArgs(id).size();
    const int p = ACTION_GetParamCount(id);
    // With three parameters, a minCount of 1 accepts one to three arguments, and -1 accepts
    // exactly three.
    if (minCount == -1)
        minCount = p;
    if (n < minCount || n > p) {
        ACTION_SetResult(id, "wrong parameter count");
        return false;
    }
    return true;
}

// Stores the integer 0 as a mark that ACTION_AreArgsCleared can tell from both an argument list
// and the invalid value set by ACTION_ResetArgs.
QAction* ACTION_ClearArgs(int id)
{
    QAction* action = ACTION_GetQAction(id);
    if (action)
        action->setData(QVariant(0));
    return action;
}

bool ACTION_AreArgsCleared(int id)
{
    const QAction* action = ACTION_GetQAction(id);
    if (!action)
        return false;
    const QVariant data = action->data();
    // The type test is needed because an invalid variant also converts to 0.
    return data.typeId() == QMetaType::Int && data.toInt() == 0;
}

void ACTION_ResetArgs(int id)
{
    if (QAction* action = ACTION_GetQAction(id)) {
        action->setData(QVariant());
        ACTION_ClearRefusal(action);
    }
}

void ACTION_SetResult(int id, const QString& text, const QString& detail)
{
    QAction* action = ACTION_GetQAction(id);
    if (!action)
        return;
    // For two arguments, "bad value" with detail "Size" becomes "bad value: Size"; with one
    // argument or none the detail is dropped.
    if (ACTION_GetArgs(id).size() > 1 && !detail.isEmpty())
        action->setWhatsThis(text + ": " + detail);
    else
        action->setWhatsThis(text);
}

// The mark does not change what ACTION_Trigger returns, which is still 0; callers learn of the
// refusal through ACTION_IsRefused. It stays until ACTION_ClearRefusal removes it.
void ACTION_Refuse(int id, const QString& why)
{
    ACTION_SetResult(id, why);
    if (QAction* action = ACTION_GetQAction(id))
        action->setProperty(kRefusedProperty, true);
}

bool ACTION_IsRefused(int id)
{
    const QAction* action = ACTION_GetQAction(id);
    return action && action->property(kRefusedProperty).toBool();
}

void ACTION_ClearRefusal(QAction* action)
{
    if (!action)
        return;
    action->setWhatsThis(QString());
    // Setting an invalid variant removes a dynamic property.
    action->setProperty(kRefusedProperty, QVariant());
}

QString ACTION_GetResult(int id)
{
    const QAction* action = ACTION_GetQAction(id);
    return action ? action->whatsThis() : QString();
}

void ACTION_SetResultValue(int id, I64 value) { _ResultValues().insert(id, value); }

I64 ACTION_GetResultValue(int id) { return _ResultValues().value(id, 0); }

// Returns 0 once the signal was sent, whatever the handler made of it, and -1 when nothing was
// triggered.
int ACTION_Trigger(int id)
{
    if (!_IsValidId(id))
        return -1;
    // This also stops ids without a linked action, so the pointer used below is not null.
    if (!ACTION_IsEnabled(id)) {
        if (_ConsoleProvider())
            if (IActionConsole* console = _ConsoleProvider()())
                console->PrintCommandDisabled(ACTION_GetCommandName(id));
        return -1;
    }
    QAction* action = ACTION_GetQAction(id);
    ++_CommandDepth();
    // QAction::trigger() does nothing on a disabled action, hence the direct signal. A checkable
    // action is not toggled that way and reports its present state.
    if (action->isEnabled())
        action->trigger();
    else
        emit action->triggered(action->isChecked()); // performable while its menu entry is disabled
    --_CommandDepth();
    return 0;
}

// False for a handler started by a menu click outside any command, since that does not pass
// through ACTION_Trigger.
bool ACTION_IsRunAsCommand() { return _CommandDepth() > 0; }

// Leaves the result text, result value and refusal mark of an earlier run in place, unlike
// ACTION_Perform.
int ACTION_TriggerWithArgs(int id, const QStringList& args)
{
    if (!_IsValidId(id))
        return -1;
    ACTION_SetArgs(id, args);
    return ACTION_Trigger(id);
}

I64 ACTION_Perform(int id, const QVariant& a0, const QVariant& a1, const QVariant& a2, const QVariant& a3,
                   const QVariant& a4, const QVariant& a5, const QVariant& a6, const QVariant& a7)
{
    if (!_IsValidId(id))
        return -1;
    const QStringList args = _VariantTexts({&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7});
    // Every perform starts afresh: arguments, result text and result value of an earlier invocation
    // that nobody reset must not be taken for this one's.
    if (QAction* action = ACTION_GetQAction(id)) {
        // Without arguments the data becomes invalid rather than an empty list, which
        // ACTION_GetArg would report as a wrong parameter count.
        action->setData(args.isEmpty() ? QVariant() : QVariant(args));
        ACTION_ClearRefusal(action);
    }
    // A command that cannot run keeps its last result value.
    if (ACTION_IsEnabled(id))
        _ResultValues().remove(id);
    // The caller cannot tell this -1 from a result value of -1.
    if (ACTION_Trigger(id) < 0)
        return -1;
    return ACTION_GetResultValue(id);
}

QList<I64> ACTION_PerformList(const QList<int>& ids)
{
    QList<I64> results;
    for (int id : ids) {
        // Skipped commands leave no entry: of three ids with one not performable, two results come
        // back, so positions need not match. The test comes just before each run, so an earlier
        // command can affect whether a later one runs.
        if (!ACTION_IsEnabled(id))
            continue;
        // The arguments the caller set travel with the command; only the earlier result goes.
        if (QAction* action = ACTION_GetQAction(id))
            action->setWhatsThis(QString());
        _ResultValues().remove(id);
        results.append(ACTION_Trigger(id) < 0 ? -1 : ACTION_GetResultValue(id));
    }
    return results;
}

QString ACTION_GetAltHotkey(const QString& hotkey)
{
    for (const ACTION_HOTKEY_ALIAS& alias : ACTION_HotkeyAliases)
        if (hotkey == QLatin1String(alias.sHotkey))
            return QString::fromLatin1(alias.sAltHotkey);
    return QString();
}

QList<ACTION_ROW> ACTION_FindRowsByAltHotkey(const QString& key)
{
    QList<ACTION_ROW> rows;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        const QString alt = ACTION_GetAltHotkey(row->sHotkey);
        // Without the empty test, an empty key would match every row that has no alternative
        // hotkey.
        if (!alt.isEmpty() && alt == key)
            rows.append(*row);
    }
    return rows;
}

namespace {

// These go to ACTION_Perform as row ids and must follow any renumbering of the action table.
constexpr int ID_EDIT_PREFERENCE = 16;
constexpr int ID_EDIT_SYSVAR = 17;

// True means only that the index exists; the outcome of the command is not passed on.
bool _EditVar(int id, int index, I64 value, const QVariant& extra1, const QVariant& extra2)
{
    if (U32(index) >= U32(SYSVAR_COUNT))
        return false;
    const SYSVAR_DESC* row = SysVars::GetRow(index);
    QString text = SysVars::GetValueText(row, U64(value));
    // A value without a text of its own is passed in decimal, so 5 becomes "5".
    if (text.isEmpty())
        text = QString::number(value);
    ACTION_Perform(id, QString::fromLatin1(row->sName), text, extra1, extra2);
    return true;
}

} // namespace

bool ACTION_EditPreference(int index, I64 value, bool bSetSaved, bool bKeepArgs)
{
    return _EditVar(ID_EDIT_PREFERENCE, index, value, bSetSaved, bKeepArgs);
}

bool ACTION_EditSysVar(int index, I64 value, bool bKeepArgs)
{
    // The invalid last variant is dropped, so this command gets three arguments where
    // ACTION_EditPreference passes four. The flag travels as the text "true" or "false".
    return _EditVar(ID_EDIT_SYSVAR, index, value, bKeepArgs, {});
}

/*
 * Converts between rows of the command table and command lines. A typed line is split into name
 * and arguments, the row is chosen by name or alias and then by argument count, and the arguments
 * are stored as the data of its action. The other way round, stored arguments are written out
 * according to the parameter types in the row's prototype. Prototypes pass through the same two
 * parsers as typed lines, so a change to either parser affects both uses.
 */
#include "script/commandline.h"
#include "script/actionregistry.h"

#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"

#include <QAction>

#include <map>

namespace {

// A local static exists from the first call on, so the rewriter can be set even during static
// initialisation.
ACTION_SRCLOC_REWRITER& _SrcLocRewriter()
{
    static ACTION_SRCLOC_REWRITER rewriter;
    return rewriter;
}

QString _PadTo(QString text, int column)
{
    while (text.size() < column)
        text += QLatin1Char(' ');
    return text;
}

// A numeric argument as the command line writes it: the name of a script constant, a number as
// typed, or a frequency in Hz.
QString _FormatNumericArg(const QString& arg)
{
    // Held in a variable because the lookups below read its buffer through a raw pointer.
    const QByteArray bytes = arg.toLatin1();
    if (const SCRIPT_CONST* c = ScriptConst::Find(bytes.constData()))
        return QString::fromLatin1(c->sName);
    // Tested before the speed parser so that plain digits come back exactly as typed.
    if (TextUtil::IsUnsignedNumber(arg))
        return arg;
    const int hz = ScriptConst::ParseSpeed(bytes.constData());
    if (hz != -1)
        return QString::number(hz);
    return arg;
}

QString _FormatTextArg(const QString& arg)
{
    QString text = arg;
    // Two colons mark a location such as main.c:12:3. The rewriter is tested as well, since
    // calling an empty std::function throws.
    if (text.count(QLatin1Char(':')) == 2 && _SrcLocRewriter()) {
        const QString loc = _SrcLocRewriter()(text);
        if (!loc.isEmpty())
            text = loc;
    }
    return TextUtil::Quote(text);
}

} // namespace

void ACTION_SetSrcLocRewriter(ACTION_SRCLOC_REWRITER rewriter) { _SrcLocRewriter() = std::move(rewriter); }

// With a parenthesis the name is the last word before it, which drops return type and prefix:
// "__api__ int File.Open (const char* sFileName);" gives s = 12, e = 20 and "File.Open". Without
// one it is the first word.
QString ACTION_ParseCommandName(const QString& text, bool* pOk)
{
    if (pOk)
        *pOk = false;
    if (text.isEmpty())
        return QString();
    const int paren = text.indexOf(QLatin1Char('('));
    if (paren < 0) {
        if (pOk)
            *pOk = true;
        return TextUtil::GetFirstWord(text);
    }
    int e = paren - 1;
    while (e > 0 && text.at(e).isSpace())
        --e;
    // Nothing usable stands before the parenthesis; a name needs two characters, so "f()" fails
    // here with e = 0.
    if (e <= 0)
        return QString();
    // Without a blank, lastIndexOf gives -1 and the name starts at 0.
    const int s = text.lastIndexOf(QLatin1Char(' '), e) + 1;
    if (s >= e)
        return QString();
    if (pOk)
        *pOk = true;
    return text.mid(s, e - s + 1);
}

QStringList ACTION_ParseArgList(const QString& text, bool* pOk)
{
    if (pOk)
        *pOk = true;
    QString list;
    QChar sep;
    const int open = text.indexOf(QLatin1Char('('));
    if (open >= 0) {
        // The last closing parenthesis ends the list, so arguments may contain some themselves.
        // The test below covers "()" and also a missing one, where close is -1.
        const int close = text.lastIndexOf(QLatin1Char(')'));
        if (close <= open + 1)
            return QStringList();
        list = text.mid(open + 1, close - open - 1);
        sep = QLatin1Char(',');
    } else {
        const int blank = text.indexOf(QLatin1Char(' '));
        if (blank < 0)
            return QStringList();
        list = text.mid(blank + 1).trimmed();
        // Trailing blanks after a bare name are no empty argument, as "()" is none.
        if (list.isEmpty())
            return QStringList();
        sep = QLatin1Char(' ');
    }
    // Separators inside double quotes belong to the argument.
    bool inQuotes = false;
    // Quoted separators are masked so that the split passes over them: "a,b",2 becomes "a^b",2,
    // splits into two parts, and the comma returns in the loop below.
    for (QChar& c : list) {
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        else if (inQuotes && c == sep)
            c = QLatin1Char('^');
    }
    // Empty parts are kept so that later arguments hold their position: (1,,3) gives three.
    QStringList parts = list.split(sep, Qt::KeepEmptyParts);
    for (QString& part : parts)
        part = TextUtil::Unquote(part.replace(QLatin1Char('^'), sep).trimmed());
    // A prototype's "(void)" thus counts as no parameters, matching a line typed with "()".
    if (parts.size() == 1 && parts.first().toLower() == QLatin1String("void"))
        return QStringList();
    return parts;
}

QString ACTION_GetCommandName(int id)
{
    const QString& prototype = ACTION_FindRow(id)->sPrototype;
    return prototype.isEmpty() ? QString() : ACTION_ParseCommandName(prototype);
}

QString ACTION_GetPrototype(int id) { return ACTION_FindRow(id)->sPrototype; }

int ACTION_GetParamCount(int id)
{
    const QString& prototype = ACTION_FindRow(id)->sPrototype;
    return prototype.isEmpty() ? 0 : ACTION_ParseArgList(prototype).size();
}

// Without a linked action the answer is true. An index past the last parameter yields an empty
// declaration and so false.
bool ACTION_IsStringParam(int id, int paramIndex)
{
    const ACTION_ROW* row = ACTION_FindRow(id);
    if (row->Id >= static_cast<U32>(ACTION_COUNT) || !row->pAction)
        return true;
    const QString decl = ACTION_ParseArgList(row->sPrototype).value(paramIndex);
    return decl.contains(QLatin1String("char")) && decl.contains(QLatin1Char('*'));
}

QString ACTION_GetAliasName(int id)
{
    const QString name = ACTION_GetCommandName(id);
    if (name.isEmpty())
        return QString();
    // Pairs work in both directions: "Trace.Add" gives "Trace" and the reverse. The first match
    // ends the search.
    for (const ACTION_NAME_ALIAS& alias : ACTION_NameAliases) {
        if (name.compare(QLatin1String(alias.sFirst), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(alias.sSecond);
        if (name.compare(QLatin1String(alias.sSecond), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(alias.sFirst);
    }
    return QString();
}

QString ACTION_GetAliasPrototype(int id)
{
    const QString alias = ACTION_GetAliasName(id);
    if (alias.isEmpty())
        return QString();
    return ACTION_GetPrototype(id).replace(ACTION_GetCommandName(id), alias, Qt::CaseSensitive);
}

// Matches the exact case and ignores aliases, unlike ACTION_FindCommandForLine; among rows sharing
// a name the lowest id wins.
int ACTION_FindIdByName(const QString& name)
{
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const QString rowName = ACTION_GetCommandName(id);
        if (!rowName.isEmpty() && rowName == name)
            return id;
    }
    return -1;
}

QStringList ACTION_FilterCommandNames(const QStringList& texts)
{
    QStringList names;
    for (const QString& text : texts) {
        const QString name = ACTION_ParseCommandName(text);
        if (ACTION_FindIdByName(name) >= 0)
            names.append(name);
    }
    return names;
}

QString ACTION_FormatCommandLine(ACTION_ROW row)
{
    const QString name = ACTION_GetCommandName(static_cast<int>(row.Id));
    if (name.isEmpty())
        return QString();
    QStringList args;
    // Data of another type, such as the integer 0 left by a handler, means no arguments, and the
    // line ends in "();".
    if (row.pAction && row.pAction->data().typeId() == QMetaType::QStringList) {
        args = ACTION_GetArgs(static_cast<int>(row.Id));
        for (int i = 0; i < args.size(); ++i)
            args[i] = ACTION_IsStringParam(static_cast<int>(row.Id), i) ? _FormatTextArg(args[i])
                                                                        : _FormatNumericArg(args[i]);
    }
    const QString joined = args.join(QLatin1String(", "));
    if (joined.isEmpty())
        return name + "();";
    return name + " (" + joined + ");";
}

QString ACTION_GetCommandLine(int id) { return ACTION_FormatCommandLine(ACTION_GetRow(id)); }

// Has a side effect: the line's arguments replace those stored in the found row's action, ready
// for triggering it.
ACTION_ROW ACTION_FindCommandForLine(const QString& line, bool* pOk)
{
    if (pOk)
        *pOk = false;
    bool nameOk = false;
    const QString name = ACTION_ParseCommandName(line, &nameOk);
    if (!nameOk)
        return ACTION_GetRow(ACTION_COUNT);
    const QStringList args = ACTION_ParseArgList(line);
    // Keyed by parameter count to tell overloads apart; for equal counts the higher id overwrites
    // the lower.
    std::map<int, int> idByParamCount;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const QString rowName = ACTION_GetCommandName(id);
        if (rowName.isEmpty())
            continue;
        if (rowName.compare(name, Qt::CaseInsensitive) == 0 ||
            ACTION_GetAliasName(id).compare(name, Qt::CaseInsensitive) == 0)
            idByParamCount[ACTION_GetParamCount(id)] = id;
    }
    int id = ACTION_COUNT;
    // An exact count wins, else the overload with the most parameters: two arguments against
    // overloads of one and three select the three.
    if (auto it = idByParamCount.find(static_cast<int>(args.size())); it != idByParamCount.end())
        id = it->second;
    else if (!idByParamCount.empty())
        id = idByParamCount.rbegin()->second;
    ACTION_ROW* row = ACTION_FindRow(id);
    // An invalid variant clears arguments left by an earlier call. The sentinel has no action, so
    // an unknown name stores nothing.
    if (row->pAction)
        row->pAction->setData(args.isEmpty() ? QVariant() : QVariant(args));
    // True even if the row has no linked action; callers that need one must check pAction.
    if (pOk)
        *pOk = id < ACTION_COUNT;
    return *row;
}

QStringList ACTION_PrintHelpTable()
{
    // The map sorts the lines by name and keeps one per name, so the overload with the highest id
    // is listed.
    std::map<QString, QString> lineByName;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW row = ACTION_GetRow(id);
        // Unlinked rows are left out, so the table is complete only after the actions are linked.
        if (row.Id >= static_cast<U32>(ACTION_COUNT) || !row.pAction || !row.bShowInConsole)
            continue;
        const QString name = ACTION_ParseCommandName(row.sPrototype);
        if (name.isEmpty())
            continue;
        QString line = _PadTo(name, 29) + row.sArgNames;
        line = _PadTo(line, 56) + row.sHotkey.trimmed();
        line = _PadTo(line, 76) + row.sDescription.trimmed();
        lineByName[name] = line;
    }
    const QString rule(150, QLatin1Char('-'));
    QStringList lines;
    lines << rule << QString() << _PadTo(_PadTo(_PadTo("Command", 29) + "Arguments", 56) + "Hotkey", 76) + "Description"
          << rule;
    for (const auto& entry : lineByName)
        lines << entry.second;
    return lines;
}

#include "foundation/userfile.h"

#include "foundation/fileutil.h"
#include "foundation/textutil.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString _KeyOf(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

// A line of one item that the windows keep a list of (a breakpoint line may stand in quotes).
bool _IsItemLine(const QString& line)
{
    static const QSet<QString> kinds{QStringLiteral("Breakpoint"),        QStringLiteral("DataBreakpoint"),
                                     QStringLiteral("Tracepoint"),        QStringLiteral("OpenDocument"),
                                     QStringLiteral("WatchedExpression"), QStringLiteral("GraphedExpression")};
    QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('"')))
        t.remove(0, 1);
    return kinds.contains(_KeyOf(t).trimmed());
}

// A line written as one quoted text, without its quotes.
QString _Unwrapped(const QString& line)
{
    QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return t;
}

// Items are split at the "," outside double quotes: a quoted value may hold "," and "=" (and an escaped quote).
QStringList _Items(const QString& unwrapped) { return TextUtil::SplitOutsideQuotes(unwrapped, u',', true); }

// The item a line describes: its kind and the value that names it (a document's path, else the first value:
// a breakpoint's location, a watched expression).
QString _ItemOf(const QString& line)
{
    const QStringList items = _Items(_Unwrapped(line));
    const QString kind = _KeyOf(items.first()).trimmed();
    QString name = items.first().mid(items.first().indexOf(QLatin1Char('=')) + 1).trimmed();
    if (kind == QLatin1String("OpenDocument"))
        for (const QString& i : std::as_const(items))
            if (_KeyOf(i).trimmed() == QLatin1String("FilePath"))
                name = i.mid(i.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return kind + QLatin1Char('=') + name;
}

// An item line's fields: key and value of each of its items, in the line's order.
struct ITEM_FIELDS
{
    QStringList Keys;
    QHash<QString, QString> Values;
};

// False when the line is no list of distinct key=value items (a value whose quotes the split cannot follow).
bool _FieldsOf(const QString& line, ITEM_FIELDS* fields)
{
    for (const QString& item : _Items(_Unwrapped(line))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = item.left(eq).trimmed();
        if (eq < 0 || key.isEmpty() || fields->Values.contains(key))
            return false;
        fields->Keys.append(key);
        fields->Values.insert(key, item.mid(eq + 1).trimmed());
    }
    return true;
}

// One item that both writers changed since base: each field as the writer of the later change has it, a field
// this session changed (set, changed or left out, a default the writers do not write) as ours has it, every
// other as theirs has it. The line as ours or theirs has it when it ends up equal to one; otherwise the
// fields in ours' order, those ours lacks after their predecessors in theirs. Ours when a line cannot be
// taken apart.
QString _MergeItem(const QString& base, const QString& theirs, const QString& ours)
{
    ITEM_FIELDS b, t, o;
    if (!_FieldsOf(base, &b) || !_FieldsOf(theirs, &t) || !_FieldsOf(ours, &o))
        return ours;
    QStringList keys = o.Keys;
    for (qsizetype i = 0; i < t.Keys.size(); ++i) {
        if (keys.contains(t.Keys[i]))
            continue;
        qsizetype at = keys.size();
        for (qsizetype j = i - 1; j >= 0; --j)
            if (const qsizetype p = keys.indexOf(t.Keys[j]); p >= 0) {
                at = p + 1;
                break;
            }
        keys.insert(at, t.Keys[i]);
    }
    QHash<QString, QString> merged;
    QStringList items;
    for (const QString& key : std::as_const(keys)) {
        const bool ourChange =
            o.Values.contains(key) != b.Values.contains(key) || o.Values.value(key) != b.Values.value(key);
        const ITEM_FIELDS& from = ourChange ? o : t;
        if (!from.Values.contains(key))
            continue;
        merged.insert(key, from.Values.value(key));
        items.append(key + QLatin1Char('=') + from.Values.value(key));
    }
    if (merged == o.Values)
        return ours;
    if (merged == t.Values)
        return theirs;
    return items.join(QStringLiteral(", "));
}

} // namespace

CUserFile::CUserFile(const QString& path)
    : _Path(path)
{
    const QString text = FileUtil::ReadTextFile(path);
    if (!text.isEmpty())
        _Lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

CUserFile::~CUserFile() = default;

QStringList CUserFile::GetLines(const QString& prefix) const
{
    if (prefix.isEmpty())
        return _Lines;
    QStringList lines;
    for (const QString& line : _Lines)
        if (line.startsWith(prefix, Qt::CaseSensitive))
            lines.append(line);
    return lines;
}

QString CUserFile::GetLine(int index) const
{
    if (index < 0 || index >= _Lines.size())
        return QString();
    return _Lines.at(index);
}

QString CUserFile::GetValue(int lineIndex, const QString& key) const
{
    if (lineIndex < 0 || lineIndex >= _Lines.size())
        return QString();
    const QStringList items = _Lines.at(lineIndex).split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& item : items)
        if (item.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return item.section(QLatin1Char('='), 1, 1);
    return QString();
}

void SortLinesByKey(QStringList& lines)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QString& a, const QString& b) { return _KeyOf(a) < _KeyOf(b); });
}

QStringList MergeUserFileLines(const QStringList& base, const QStringList& theirs, const QStringList& ours)
{
    // Each item line by the item it describes; an item that a list holds more than once (two data breakpoints
    // on one address, say) is told apart by its whole line, as no item of it can be matched alone.
    QHash<QString, int> counts[3];
    const QStringList* lists[3] = {&base, &theirs, &ours};
    for (int k = 0; k < 3; ++k)
        for (const QString& line : *lists[k])
            if (_IsItemLine(line))
                ++counts[k][_ItemOf(line)];
    auto idOf = [&counts](const QString& line) {
        const QString item = _ItemOf(line);
        for (const QHash<QString, int>& c : counts)
            if (c.value(item) > 1)
                return line;
        return item;
    };
    QHash<QString, QString> baseLines, theirLines;
    for (const QString& line : base)
        if (_IsItemLine(line))
            baseLines.insert(idOf(line), line);
    for (const QString& line : theirs)
        if (_IsItemLine(line))
            theirLines.insert(idOf(line), line);
    // Per item: the other's line where this session left the item as it was read; this session's where the other
    // left it so or removed it, or where it is new; field by field where both changed it (this session's change
    // is the later one: it is written now). An item this session removed stays removed.
    QStringList lines;
    QSet<QString> ourItems;
    for (const QString& line : ours) {
        if (!_IsItemLine(line)) {
            lines.append(line);
            continue;
        }
        const QString id = idOf(line);
        ourItems.insert(id);
        const auto before = baseLines.constFind(id);
        const auto other = theirLines.constFind(id);
        if (before == baseLines.cend())
            lines.append(line);
        else if (*before == line) {
            if (other != theirLines.cend())
                lines.append(*other);
        } else if (other != theirLines.cend() && *other != *before)
            lines.append(_MergeItem(*before, *other, line));
        else
            lines.append(line);
    }
    for (const QString& line : theirs) {
        if (!_IsItemLine(line))
            continue;
        const QString id = idOf(line);
        if (!ourItems.contains(id) && !baseLines.contains(id)) {
            lines.append(line);
            ourItems.insert(id);
        }
    }
    SortLinesByKey(lines);
    return lines;
}

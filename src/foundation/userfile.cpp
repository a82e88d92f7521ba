#include "foundation/userfile.h"

#include "foundation/fileutil.h"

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
    const QSet<QString> inBase(base.begin(), base.end());
    const QSet<QString> inTheirs(theirs.begin(), theirs.end());
    QStringList lines;
    for (const QString& line : ours)
        if (!_IsItemLine(line) || !inBase.contains(line) || inTheirs.contains(line))
            lines.append(line);
    QSet<QString> have(lines.begin(), lines.end());
    for (const QString& line : theirs)
        if (_IsItemLine(line) && !inBase.contains(line) && !have.contains(line)) {
            lines.append(line);
            have.insert(line);
        }
    SortLinesByKey(lines);
    return lines;
}

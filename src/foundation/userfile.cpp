#include "foundation/userfile.h"

#include "foundation/fileutil.h"

#include <algorithm>

namespace {

QString _KeyOf(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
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

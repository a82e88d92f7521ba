#include "gui/source/findtext.h"

#include <algorithm>
#include <cstring>

QString FIND_WildcardToRegExp(const QString& pattern)
{
    QString out;
    out.reserve(pattern.size() * 2);
    const int n = int(pattern.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('*')) {
            // Runs of stars are one star: fewer nested repeats to backtrack over.
            while (i + 1 < n && pattern[i + 1] == QLatin1Char('*'))
                ++i;
            out += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            out += QLatin1Char('.');
        } else if (c == QLatin1Char('\\') && i + 1 < n) {
            out += QRegularExpression::escape(QString(pattern[++i]));
        } else if (c == QLatin1Char('[')) {
            // A set ends at the first "]" after its optional negation and a leading "]".
            int j = i + 1;
            if (j < n && (pattern[j] == QLatin1Char('!') || pattern[j] == QLatin1Char('^')))
                ++j;
            if (j < n && pattern[j] == QLatin1Char(']'))
                ++j;
            while (j < n && pattern[j] != QLatin1Char(']'))
                ++j;
            if (j >= n) {
                out += QLatin1String("\\[");
                continue;
            }
            QString set = QStringLiteral("[");
            int k = i + 1;
            bool negated = false;
            if (pattern[k] == QLatin1Char('!') || pattern[k] == QLatin1Char('^')) {
                set += QLatin1Char('^');
                negated = true;
                ++k;
            }
            for (; k < j; ++k) {
                const QChar s = pattern[k];
                // Only "-" keeps its meaning inside the set; everything else is literal.
                if (s == QLatin1Char('\\') || s == QLatin1Char('[') || s == QLatin1Char(']') || s == QLatin1Char('^'))
                    set += QLatin1Char('\\');
                set += s;
            }
            // A line never holds a line break: no match may take one, so a whole text can be searched at once.
            if (negated)
                set += QLatin1String("\\n");
            set += QLatin1Char(']');
            out += set;
            i = j;
        } else {
            out += QRegularExpression::escape(QString(c));
        }
    }
    return out;
}

int FIND_After(const QString& text, int at)
{
    const int next = at + 1;
    return next < text.size() && text[next].isLowSurrogate() && text[at].isHighSurrogate() ? next + 1 : next;
}

QRegularExpression FIND_BuildRegExp(const QString& text, bool wholeWord, bool matchCase, bool wildcard, bool minimal)
{
    QString pattern;
    if (wildcard)
        pattern = FIND_WildcardToRegExp(text);
    else if (wholeWord)
        pattern = QStringLiteral("\\b(") + QRegularExpression::escape(text) + QStringLiteral(")\\b");
    else
        pattern = QRegularExpression::escape(text);
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!matchCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    if (minimal)
        options |= QRegularExpression::InvertedGreedinessOption;
    QRegularExpression re(pattern, options);
    // A set such as "[z-a]" is not a valid expression: such a text finds nothing rather than failing.
    if (!re.isValid())
        re = QRegularExpression(QRegularExpression::escape(text), options);
    return re;
}

namespace {

int _IndexIn(const QRegularExpression& re, const QString& text, int from, int* length,
             QRegularExpression::MatchOptions options)
{
    const int n = int(text.size());
    while (from <= n) {
        const QRegularExpressionMatch m = re.match(text, std::max(0, from), QRegularExpression::NormalMatch, options);
        if (!m.hasMatch())
            return -1;
        const int at = int(m.capturedStart());
        if (m.capturedLength() > 0) {
            *length = int(m.capturedLength());
            return at;
        }
        from = FIND_After(text, at);
    }
    return -1;
}

} // namespace

int FIND_IndexIn(const QRegularExpression& re, const QString& text, int from, int* length)
{
    return _IndexIn(re, text, from, length, QRegularExpression::NoMatchOption);
}

int FIND_LastIndexIn(const QRegularExpression& re, const QString& text, int from, int* length)
{
    const int n = int(text.size());
    if (from < 0 || from > n)
        from = n;
    // Forwards from match to match: the cost follows the matches, not the line's length.
    int last = -1;
    int len = 0;
    for (int at = FIND_IndexIn(re, text, 0, &len); at >= 0 && at <= from;
         at = FIND_IndexIn(re, text, FIND_After(text, at), &len)) {
        last = at;
        *length = len;
    }
    return last;
}

int FIND_InLines(const QRegularExpression& re, const QStringList& lines, QPoint* pos, bool backward)
{
    const int count = int(lines.size());
    if (count == 0)
        return 0;
    int y = std::clamp(pos->y(), 0, count - 1);
    int x = pos->x();
    int length = 0;
    while (backward ? y >= 0 : y < count) {
        int at;
        if (backward)
            at = x == -1  ? FIND_LastIndexIn(re, lines[y], -1, &length)
                 : x <= 0 ? -1
                          : FIND_LastIndexIn(re, lines[y], std::min(x - 1, int(lines[y].size())), &length);
        else
            at = FIND_IndexIn(re, lines[y], std::max(0, x), &length);
        if (at >= 0) {
            *pos = QPoint(at, y);
            return length;
        }
        y += backward ? -1 : 1;
        x = backward ? -1 : 0;
    }
    return 0;
}

namespace {

// The next line feed in [from, to), -1 when none. memchr finds its low byte many units at a time; a unit
// that only shares that byte is skipped.
qsizetype _NextLF(const char16_t* p, qsizetype from, qsizetype to)
{
    const auto* base = reinterpret_cast<const unsigned char*>(p);
    while (from < to) {
        const void* hit = std::memchr(base + 2 * from, 0x0A, size_t(2 * (to - from)));
        if (!hit)
            return -1;
        const qsizetype byte = static_cast<const unsigned char*>(hit) - base;
        const qsizetype unit = byte / 2;
        if (p[unit] == u'\n')
            return unit;
        from = unit + 1;
    }
    return -1;
}

} // namespace

QList<FIND_HIT> FIND_AllInText(const QRegularExpression& re, const QString& text, QStringList* lineTexts)
{
    QList<FIND_HIT> hits;
    const char16_t* p = QStringView(text).utf16();
    const qsizetype n = text.size();
    int line = 0;
    qsizetype lineStart = 0;
    qsizetype lineEnd = -1; // end of the line of the last hit; -1 before the first
    QString lineText;
    int length = 0;
    // Each search would otherwise check the whole text's UTF-16 again; checked once here instead (the check
    // keeps a broken surrogate pair away from the matcher). Latin-1 text, most sources, has no pairs at all.
    const QRegularExpression::MatchOptions options =
        QtPrivate::isLatin1(QStringView(text)) || QStringView(text).isValidUtf16()
            ? QRegularExpression::DontCheckSubjectStringMatchOption
            : QRegularExpression::NoMatchOption;
    // One search per match over the whole text: per-line searches cost a call for every line.
    for (int at = _IndexIn(re, text, 0, &length, options); at >= 0;
         at = _IndexIn(re, text, FIND_After(text, at), &length, options)) {
        if (at > lineEnd) {
            for (qsizetype nl = _NextLF(p, std::max<qsizetype>(lineStart, lineEnd), at); nl >= 0;
                 nl = _NextLF(p, nl + 1, at)) {
                ++line;
                lineStart = nl + 1;
            }
            lineEnd = _NextLF(p, at, n);
            if (lineEnd < 0)
                lineEnd = n;
            if (lineTexts)
                lineText = text.mid(lineStart, lineEnd - lineStart);
        }
        // Only a find text with a line break in it can match one; a line never holds such a match.
        if (at + length > lineEnd)
            continue;
        hits.append({QPoint(int(at - lineStart), line), length});
        if (lineTexts)
            lineTexts->append(lineText);
    }
    return hits;
}

namespace {

bool _IsAscii(const char* p, qsizetype n)
{
    qsizetype i = 0;
    // 64 bytes at a time, eight in a word: any high bit is a byte outside ASCII.
    for (; i + 64 <= n; i += 64) {
        quint64 any = 0;
        for (int k = 0; k < 64; k += 8) {
            quint64 w;
            std::memcpy(&w, p + i + k, 8);
            any |= w;
        }
        if (any & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

// A word character of the pattern's "\b" in ASCII text.
bool _IsAsciiWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char _AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

} // namespace

bool FIND_AllInAsciiBytes(const QByteArray& bytes, const QString& text, bool wholeWord, bool matchCase,
                          QList<FIND_HIT>* hits, QList<FIND_SPAN>* lines)
{
    if (text.isEmpty() || !QtPrivate::isAscii(QStringView(text)) || text.contains(QLatin1Char('\n')))
        return false;
    // The decoder drops a UTF-8 byte-order mark; positions count from after it.
    const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const char* data = bytes.constData() + skip;
    const qsizetype n = bytes.size() - skip;
    // A carriage return ends a line too once decoded: such files take the decoded road.
    if (!_IsAscii(data, n) || std::memchr(data, '\r', size_t(n)))
        return false;
    QByteArray needle = text.toLatin1();
    QByteArray folded;
    const char* hay = data;
    if (!matchCase) {
        for (char& c : needle)
            c = _AsciiLower(c);
        folded.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            folded[i] = _AsciiLower(data[i]);
        hay = folded.constData();
    }
    const qsizetype m = needle.size();
    int line = 0;
    qsizetype lineStart = 0;
    qsizetype lineEnd = -1; // end of the line of the last hit; -1 before the first
    // Every start counts, overlapping matches included, as the search of the text lists them.
    for (qsizetype from = 0; from + m <= n;) {
        // glibc's memmem: a third faster than a Boyer-Moore-Horspool search on source text.
        const auto* found =
            static_cast<const char*>(memmem(hay + from, size_t(n - from), needle.constData(), size_t(m)));
        if (!found)
            break;
        const qsizetype at = found - hay;
        from = at + 1;
        if (wholeWord) {
            // "\b" on both ends: a word character on exactly one side of each.
            const bool beforeWord = at > 0 && _IsAsciiWordChar(data[at - 1]);
            const bool afterWord = at + m < n && _IsAsciiWordChar(data[at + m]);
            if (beforeWord == _IsAsciiWordChar(data[at]) || afterWord == _IsAsciiWordChar(data[at + m - 1]))
                continue;
        }
        if (at > lineEnd) {
            for (const char* nl = static_cast<const char*>(
                     std::memchr(data + std::max(lineStart, lineEnd), '\n', size_t(at - std::max(lineStart, lineEnd))));
                 nl; nl = static_cast<const char*>(std::memchr(nl + 1, '\n', size_t(data + at - nl - 1)))) {
                ++line;
                lineStart = nl - data + 1;
            }
            const void* end = std::memchr(data + at, '\n', size_t(n - at));
            lineEnd = end ? static_cast<const char*>(end) - data : n;
        }
        hits->append({QPoint(int(at - lineStart), line), int(m)});
        if (lines)
            lines->append({skip + lineStart, lineEnd - lineStart});
    }
    return true;
}

QList<FIND_HIT> FIND_AllInLines(const QRegularExpression& re, const QStringList& lines)
{
    QList<FIND_HIT> hits;
    for (int i = 0; i < lines.size(); ++i) {
        int length = 0;
        // Every start column counts, so overlapping matches are all listed.
        for (int at = FIND_IndexIn(re, lines[i], 0, &length); at >= 0;
             at = FIND_IndexIn(re, lines[i], FIND_After(lines[i], at), &length))
            hits.append({QPoint(at, i), length});
    }
    return hits;
}

/*
 * Helpers for text, for lists of address ranges and memory blocks, and for reading a piece of an
 * open source document. Most functions work on their arguments alone and may be called in any
 * order; several build on each other, as text hashing goes through the 8-bit conversion to the
 * byte hash, wrapping through the word splitter, and the symbol test through the bracket remover.
 * Word and expression bounds share one scan with different character tests. State that outlives a
 * call is the per-thread ring of conversion buffers and a letter table built on first use.
 */
#include "foundation/textutil.h"

#include "foundation/hostif.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace TextUtil {

namespace {

const U64 ADDR_SPACE_END = 0x100000000ull;

// A size that reaches the whole 32-bit space cannot be stored in a U32; keep it non-empty.
U32 ClampSize(U64 size) { return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (U32)size; }

// Values that DetectLineEndings returns and ConvertLineEndings accepts, so the numbers are part of
// the interface. EOL_NONE stands for mixed line ends; converting to it leaves the text as it is.
enum
{
    EOL_WIN = 0,
    EOL_UNIX = 1,
    EOL_MAC = 2,
    EOL_NONE = 3
};

bool IsIdentChar(QChar c)
{
    ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
}

// The "#" lets a preprocessor word such as #include be picked as a whole.
bool IsWordChar(QChar c) { return IsIdentChar(c) || c == u'#'; }

// Leftwards the scan also passes member access, scope and index characters, so the owner of a
// member is taken along. The forward test is narrower, so that the expression ends with the name
// at the position.
bool IsExprCharBackward(QChar c)
{
    if (IsIdentChar(c))
        return true;
    switch (c.unicode()) {
    case '[':
    case ']':
    case '-':
    case '>':
    case '.':
    case ':': return true;
    default: return false;
    }
}

bool IsExprCharForward(QChar c) { return IsIdentChar(c) || c == u']'; }

// Scans left from pos - 1 and right from pos, so a position just behind a word still finds it. In
// "foo bar" with pos 5, i stops at the space at 3 and a at 7, giving start 4 and length 7 - 3 - 1
// = 3. With no accepted character on either side, or with pos outside the text, the length is 0.
template <class Backward, class Forward>
void GetBounds(const QString& text, int pos, int* pStart, int* pLength, Backward back, Forward fwd)
{
    const int len = text.size();
    int i = pos - 1 < 0 ? 0 : pos - 1;
    while (i >= 0 && i < len && back(text.at(i)))
        --i;
    int a = pos;
    while (a >= 0 && a < len && fwd(text.at(a)))
        ++a;
    *pStart = i + 1;
    *pLength = i < a ? a - i - 1 : 0;
}

U32 HashBytes(const char* p)
{
    U32 h = 5381;
    // The cast through signed char makes bytes from 0x80 up count as negative on every platform,
    // whatever the sign of plain char; without it the same text could hash differently. The sum
    // wraps at 32 bits. "a" gives 5381 * 33 + 97 = 177670.
    for (; *p; ++p)
        h = h * 33u + (U32)(I32)(signed char)*p;
    return h;
}

// One ring per thread: a pointer handed out stays valid for 16 further conversions of its own
// thread, and threads never overwrite each other's texts.
struct AsciiRing
{
    QByteArray Slots[16];
    // The slot handed out last; ToAscii advances it before use, so the first conversion fills slot
    // 1.
    int Index = 0;
};
thread_local AsciiRing t_asciiRing;

} // namespace

// ---------------------------------------------------------------- address ranges and data blocks

void MergeRanges(QAddrRanges& ranges, U32 gap)
{
    if (ranges.isEmpty())
        return;
    // The single pass below compares each range with the current merged end only, which needs
    // ascending start addresses.
    if (ranges.size() > 1)
        std::sort(ranges.begin(), ranges.end(),
                  [](const CAddrRange& a, const CAddrRange& b) { return a.Addr < b.Addr; });
    QAddrRanges merged;
    qsizetype i = 0;
    const qsizetype n = ranges.size();
    while (i < n) {
        const U64 start = ranges[i].Addr;
        U64 end = ranges[i].GetEnd();
        ++i;
        // Ends are 64-bit, so neither a range that reaches the top of the address space nor the
        // added gap wraps. With gap 8, a range ending at 0x110 takes in one starting at 0x118;
        // with gap 0, touching ranges still join.
        while (i < n && (U64)ranges[i].Addr <= end + gap) {
            // A range lying inside an earlier one may end sooner, so the end must not move back.
            end = std::max(end, ranges[i].GetEnd());
            ++i;
        }
        merged.append(CAddrRange((U32)start, ClampSize(end - start)));
    }
    ranges = merged;
}

// Sweeps over all starts and ends in address order, counting how many ranges of each list cover
// the current address. Output is open while first covers it and second does not. First 0 to 10
// minus second 4 to 6 opens at 0, closes at 4 with size 4, opens again at 6 and closes at 10.
// Overlapping or touching ranges of first come out joined.
QAddrRanges SubtractRanges(const QAddrRanges& first, const QAddrRanges& second)
{
    QList<U64> seq[4]; // first starts, first ends, second starts, second ends
    for (const CAddrRange& r : first) {
        seq[0].append(r.Addr);
        seq[1].append(r.GetEnd());
    }
    for (const CAddrRange& r : second) {
        seq[2].append(r.Addr);
        seq[3].append(r.GetEnd());
    }
    // Sorting starts and ends separately loses which end belongs to which start, but the sweep
    // needs only the counts.
    for (QList<U64>& s : seq)
        std::sort(s.begin(), s.end());

    QAddrRanges out;
    qsizetype pos[4] = {0, 0, 0, 0};
    int count1 = 0, count2 = 0;
    bool open = false;
    for (;;) {
        // On equal addresses a start is taken before an end of the same list, so touching ranges
        // do not drop the count to 0 between them. An end of first also comes before an end of
        // second, so no piece opens where both stop.
        int pick = -1;
        for (int k = 0; k < 4; ++k) {
            if (pos[k] < seq[k].size() && (pick < 0 || seq[k][pos[k]] < seq[pick][pos[pick]]))
                pick = k; // strict "<" keeps the earlier sequence on equal values
        }
        if (pick < 0)
            break;
        const U64 x = seq[pick][pos[pick]++];
        switch (pick) {
        case 0: ++count1; break;
        case 1: --count1; break;
        case 2: ++count2; break;
        default: --count2; break;
        }
        if (count1 >= 1 && count2 == 0) {
            if (!open) {
                // When a range of second starts exactly where a piece opened, that piece was
                // closed with size 0; it is dropped here, as the next one opens.
                if (!out.isEmpty() && out.last().NumBytes == 0)
                    out.removeLast();
                out.append(CAddrRange((U32)x, 0));
                open = true;
            }
        } else if (open) {
            out.last().NumBytes = ClampSize(x - out.last().Addr);
            open = false;
        }
    }
    return out;
}

int RangesToArray(const QAddrRanges& ranges, U32** ppPairs)
{
    const qsizetype n = ranges.size();
    // At least one byte is requested because malloc(0) may return null, which would make an empty
    // list look like a failed allocation.
    U32* pairs = (U32*)std::malloc(std::max<size_t>(1, (size_t)n * 2 * sizeof(U32)));
    if (pairs) {
        for (qsizetype i = 0; i < n; ++i) {
            pairs[2 * i] = ranges[i].Addr;
            // A range that reaches the end of the 32-bit space has end 0x100000000, which is
            // stored as 0.
            pairs[2 * i + 1] = (U32)ranges[i].GetEnd();
        }
    }
    if (ppPairs)
        *ppPairs = pairs;
    else
        std::free(pairs);
    // The count is returned even if the allocation failed, so a caller has to check the pointer
    // before reading pairs.
    return (int)n;
}

bool CompareBlockAddr(const CMemBlock& a, const CMemBlock& b) { return a.Addr < b.Addr; }

// Joins blocks that overlap or touch into one block with a single buffer; unlike MergeRanges it
// bridges no gap. Bytes are copied in address order, so where blocks overlap, the one with the
// higher start wins. For equal starts the winner is unspecified, since std::sort is not stable.
void MergeDataBlocks(QMemBlocks& blocks)
{
    if (blocks.isEmpty())
        return;
    std::sort(blocks.begin(), blocks.end(), CompareBlockAddr);
    QMemBlocks merged;
    qsizetype i = 0;
    const qsizetype n = blocks.size();
    while (i < n) {
        const qsizetype first = i;
        const U64 start = blocks[i].Addr;
        U64 end = CAddrRange::GetEnd(blocks[i].Addr, blocks[i].NumBytes);
        ++i;
        while (i < n && (U64)blocks[i].Addr <= end) {
            end = std::max(end, CAddrRange::GetEnd(blocks[i].Addr, blocks[i].NumBytes));
            ++i;
        }
        // Zero filling defines the bytes of a block whose Data is shorter than its NumBytes.
        QByteArray buffer((qsizetype)(end - start), '\0');
        for (qsizetype k = first; k < i; ++k) {
            const CMemBlock& b = blocks[k];
            const U64 offset = b.Addr - start;
            const U64 room = end - start - offset;
            // Copies no more than the block claims, than its data holds, and than fits behind the
            // offset in the buffer.
            const qsizetype num = (qsizetype)std::min<U64>({(U64)b.NumBytes, (U64)b.Data.size(), room});
            if (num > 0)
                std::memcpy(buffer.data() + offset, b.Data.constData(), (size_t)num);
        }
        CMemBlock block;
        block.Addr = (U32)start;
        block.NumBytes = (U32)buffer.size();
        // The merged block keeps the distance between address and run address of its lowest block;
        // those of the other blocks are not consulted.
        block.RunAddr = (U32)start - (blocks[first].Addr - blocks[first].RunAddr);
        block.Data = buffer;
        merged.append(block);
    }
    blocks = merged;
}

// ---------------------------------------------------------------- quoting

QString Unquote(const QString& text)
{
    // Each end is handled on its own and loses at most one quote: "abc with only an opening quote
    // becomes abc, and a single quote character becomes empty.
    QString s = text;
    if (s.startsWith(u'"'))
        s.remove(0, 1);
    if (s.endsWith(u'"'))
        s.chop(1);
    return s;
}

// Removing outer quotes first means that quoting twice gives the same result as quoting once.
QString Quote(const QString& text) { return u'"' + Unquote(text) + u'"'; }

QString QuoteIfNeeded(const QString& text)
{
    // Only a space calls for quotes; a tab or other white space does not.
    if (text.isEmpty() || !text.contains(u' '))
        return text;
    if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
        return text;
    return Quote(text);
}

QString CsvField(const QString& text, bool always)
{
    const bool needs = text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r');
    if (!always && !needs)
        return text;
    QString inner = text;
    // Without this step, enclosing quotes would be doubled as content. The text "a" in quotes
    // stays "a" with always set, but becomes """a""" without it.
    if (always && inner.size() >= 2 && inner.startsWith(u'"') && inner.endsWith(u'"'))
        inner = inner.mid(1, inner.size() - 2);
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString Parenthesize(const QString& text)
{
    if (text.isEmpty())
        return text;
    return u'(' + text + u')';
}

// ---------------------------------------------------------------- conversions and filters

void CopyCString(char* dst, size_t size, const char* src)
{
    if (!dst || !size)
        return;
    // strncpy pads a short text with zeros but writes no terminator when the text fills size - 1
    // bytes, hence the explicit zero in the last byte.
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = 0;
}

const char* ToAscii(const QString& text, bool nullIfEmpty)
{
    if (text.isEmpty())
        return nullIfEmpty ? nullptr : "";
    AsciiRing& ring = t_asciiRing;
    ring.Index = (ring.Index + 1) % 16;
    QByteArray& slot = ring.Slots[ring.Index];
    const qsizetype n = text.size();
    slot.resize(n); // keeps the slot's buffer when it is large enough
    char* dst = slot.data();
    const QChar* src = text.constData();
    // Works per UTF-16 unit, so a character outside the basic plane gives two "?". QByteArray
    // keeps a zero behind its n bytes, which makes the result a C string.
    for (qsizetype i = 0; i < n; ++i) {
        ushort u = src[i].unicode();
        dst[i] = u > 0xFF ? '?' : (char)u;
    }
    return slot.constData();
}

QString DecodeText(const QByteArray& bytes)
{
    QTextStream stream(bytes, QIODevice::ReadOnly);
    // UTF-8 is the default; a byte order mark at the start overrides it, since detection is on.
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(true);
    return stream.readAll();
}

QString RemoveControlChars(const QString& text)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        ushort u = c.unicode();
        char b = u > 0xFF ? '?' : (char)u;
        unsigned char ub = (unsigned char)b;
        // The range test sees the converted byte: a character above U+00FF stays as "?", while
        // U+007F to U+00FF is dropped. ToPlainAscii differs: it drops everything non-ASCII and
        // keeps control characters.
        if ((ub >= 0x20 && ub <= 0x7E) || ub == 9 || ub == 10 || ub == 13)
            kept.append(b);
    }
    return QString::fromLatin1(kept);
}

QString ToPlainAscii(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() < 0x80)
            out.append(c);
    return out;
}

bool IsIdentifierText(const QString& text)
{
    // all_of is true for an empty range, so empty text needs its own answer. A leading digit is
    // accepted.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), IsIdentChar);
}

bool IsSymbolExpression(const QString& text)
{
    // Index contents go first, so they may hold anything: "a[i+1]->b.c" shrinks to "abc" and
    // passes. A lone "-" or ">" remains and makes the test fail.
    QString s = RemoveEnclosed(text, QStringLiteral("[]"));
    s.remove(QStringLiteral("->"));
    s.remove(u'.');
    return IsIdentifierText(s.trimmed());
}

// ---------------------------------------------------------------- positions and bounds

QString GetFirstWord(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i >= n)
        return QString();
    // Any white space is skipped in front, but only a space ends the word; a tab inside it is
    // kept.
    qsizetype e = text.indexOf(u' ', i + 1);
    if (e < 0)
        e = n;
    return text.mid(i, e - i);
}

void GetWordBounds(const QString& text, int pos, int* pStart, int* pLength)
{
    GetBounds(text, pos, pStart, pLength, IsWordChar, IsWordChar);
}

// In "p->item.x" with pos 4 the left scan runs to the start and the right one stops at the dot,
// giving start 0 and length 7, "p->item".
void GetExprBounds(const QString& text, int pos, int* pStart, int* pLength)
{
    GetBounds(text, pos, pStart, pLength, IsExprCharBackward, IsExprCharForward);
}

void GetIncludePathBounds(const QString& text, int pos, int* pStart, int* pLength)
{
    *pStart = -1;
    *pLength = 0;
    if (text.isEmpty() || pos < 0)
        return;
    // Clamped because pos may stand behind the last character. A newline found at lineStart does
    // no harm, as it is no delimiter.
    const int from = std::min<int>(pos, text.size() - 1);
    int lineStart = (int)text.lastIndexOf(u'\n', from);
    if (lineStart < 0)
        lineStart = 0;
    const int c = IndexOfAny(text, QStringLiteral("\"<"), lineStart);
    if (c < 0)
        return;
    // For "#include <a.h>" c is 9 and d is 13, so the path starts at 10 with length 3. Without
    // both delimiters the results stay -1 and 0.
    const int d = IndexOfAny(text, QStringLiteral("\">"), c + 1);
    if (d < 0 || c >= d)
        return;
    *pStart = c + 1;
    *pLength = d - c - 1;
}

int IndexOfAny(const QString& text, const QString& chars, int from)
{
    for (qsizetype i = std::max(from, 0); i < text.size(); ++i)
        if (chars.contains(text.at(i)))
            return (int)i;
    return -1;
}

// pos must lie behind the opening brace, which depth 1 already counts. In "{a{b}c}" with pos 1 the
// depth goes to 2, back to 1 at index 4, and to 0 at index 6, the result. Braces in strings and
// comments count too.
int FindMatchingBrace(const QString& text, int pos)
{
    if (pos < 0 || pos > text.size())
        return -1;
    int depth = 1;
    for (qsizetype i = pos; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c == u'{')
            ++depth;
        else if (c == u'}' && --depth == 0)
            return (int)i;
    }
    return -1;
}

int GetIndexOfColumn(QStringView line, int column, int tabWidth)
{
    if (column < 1)
        return 0;
    qsizetype taken = 0;
    I64 filled = 0;
    while (filled < column && taken < line.size()) {
        // A tab adds the full tabWidth wherever it stands, matching ExpandTabs. With width 4,
        // column 5 of "\tab" gives index 2; a column inside the tab gives the index behind it.
        filled += line.at(taken) == u'\t' ? tabWidth : 1;
        ++taken;
    }
    return (int)taken;
}

QString ExpandTabs(const QString& text, int width)
{
    // Same run of spaces as the C modules' space helper (none for <= 0, at most 1023).
    const QString spaces(std::clamp(width, 0, 1023), u' ');
    QString out = text;
    out.replace(u'\t', spaces);
    return out;
}

// ---------------------------------------------------------------- line ends

int DetectLineEndings(const QString& text)
{
    int found = -1;
    qsizetype p = 0;
    for (int k = 0; k < 10; ++k) {
        // Starting at p + 1 keeps lf at 1 or more, so reading lf - 1 is valid; a newline at index
        // 0 is not examined. At most ten newlines are sampled. Text in which none is found reports
        // EOL_MAC, even if it has no line end at all.
        qsizetype lf = text.indexOf(u'\n', p + 1);
        if (lf < 0)
            return found < 0 ? EOL_MAC : found;
        int kind = text.at(lf - 1) == u'\r' ? EOL_WIN : EOL_UNIX;
        if (found >= 0 && kind != found)
            return EOL_NONE;
        found = kind;
        p = lf;
    }
    return found;
}

QString ConvertLineEndings(const QString& text, int format)
{
    QString s = text;
    switch (format) {
    case EOL_WIN:
        // Pairs are reduced before single CRs; the other way round, each CR LF would turn into two
        // line ends. Going through plain LF also lets mixed input come out uniform.
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(u'\r', u'\n');
        s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return s;
    case EOL_UNIX:
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(u'\r', u'\n');
        return s;
    case EOL_MAC:
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
        s.replace(u'\n', u'\r');
        return s;
    default: return s;
    }
}

QList<int> GetNewlinePositions(const QString& text)
{
    QList<int> out;
    if (text.isEmpty())
        return out;
    // The -1 acts as a newline before the text, so line k, counted from 0, starts at entry k plus
    // 1. "ab\ncd" gives -1 and 2, hence line starts 0 and 3.
    out.append(-1);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'\n')
            out.append((int)i);
    return out;
}

// ---------------------------------------------------------------- editing

QString RemoveEnclosed(const QString& text, const QString& delimiters)
{
    // Any two successive delimiters form a pair, without regard to nesting or which is which:
    // "a[b[1]]" with "[]" loses "[b[" and then "]]", leaving "a1". A last unpaired delimiter
    // stays.
    QString s = text;
    for (;;) {
        int a = IndexOfAny(s, delimiters, 0);
        if (a < 0)
            break;
        int b = IndexOfAny(s, delimiters, a + 1);
        if (b < 0)
            break;
        s.remove(a, b - a + 1);
    }
    return s;
}

QStringList SplitWords(const QString& text) { return text.simplified().split(u' ', Qt::SkipEmptyParts); }

QStringList SplitOutsideQuotes(const QString& text, QChar sep, bool escapes)
{
    QStringList parts;
    QString part;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Both characters are copied at once, so an escaped quote never reaches the toggle below.
        if (escapes && quoted && c == u'\\' && i + 1 < text.size()) {
            part.append(c);
            part.append(text.at(++i));
            continue;
        }
        if (c == u'"')
            quoted = !quoted;
        if (c == sep && !quoted) {
            parts.append(part);
            part.clear();
        } else {
            part.append(c);
        }
    }
    // Appended even when empty, so the result has at least one part and callers may take the
    // first. Quotes stay in the parts, and an unclosed quote keeps the rest together.
    parts.append(part);
    return parts;
}

QStringList WrapText(const QString& text)
{
    const int maxLen = 46;
    const QStringList words = SplitWords(text);
    QStringList lines;
    if (words.isEmpty()) {
        lines.append(QString());
        return lines;
    }
    lines.append(words.first());
    // Characters left on the current line. A word longer than the limit is not cut; it makes room
    // negative, which forces the next word onto a new line.
    qsizetype room = maxLen - words.first().size();
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& w = words[i];
        // The extra 1 is the joining space: after 40 characters 6 are left, and a word of 5 just
        // fits.
        if (room < w.size() + 1) {
            lines.append(w);
            room = maxLen - w.size();
        } else {
            lines.last() += u' ' + w;
            room -= w.size() + 1;
        }
    }
    return lines;
}

void SortCaseInsensitive(QStringList& list)
{
    // Equal lower-case forms come out later-input-first.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
}

void RemoveMatchingLines(QStringList& lines, const QStringList& patterns)
{
    QList<QRegularExpression> res;
    for (const QString& p : patterns)
        res.append(QRegularExpression(p));
    lines.removeIf([&res](const QString& line) {
        const QString t = line.trimmed();
        // A pattern may match anywhere in the trimmed line unless it is anchored. Invalid patterns
        // are skipped, while an empty one matches and so removes every line.
        for (const QRegularExpression& re : res)
            if (re.isValid() && re.match(t).hasMatch())
                return true;
        return false;
    });
}

int IndentLines(QStringList& lines)
{
    for (QString& line : lines)
        if (!line.isEmpty())
            line = QStringLiteral("  ") + line.trimmed();
    return (int)lines.size();
}

void PrependLines(QStringList& lines, const QStringList& head) { lines = head + lines; }

QList<U32> ToU32List(const QList<QVariant>& values)
{
    QList<U32> out;
    out.reserve(values.size());
    for (const QVariant& v : values) {
        bool ok = false;
        U32 u = 0;
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            // Script numbers arrive as doubles; addresses above 2^31 must survive.
            double d = v.toDouble();
            // Checked before the cast, because converting an out-of-range double to an integer is
            // undefined. NaN fails the comparison too. Fractions are cut: 3.9 gives 3.
            ok = d >= 0 && d <= 4294967295.0;
            u = ok ? (U32)(U64)d : 0;
        } else {
            u = v.toUInt(&ok);
        }
        // Failed values become 0 instead of being left out, so output positions match input
        // positions.
        out.append(ok ? u : 0);
    }
    return out;
}

// ---------------------------------------------------------------- hashes

U32 HashText(const QString& text)
{
    if (text.isEmpty())
        return 5381;
    // Takes one slot of the calling thread's ring. Characters above U+00FF all hash as "?", so
    // texts differing only there collide.
    return HashBytes(ToAscii(text));
}

// Null gives 0, whereas an empty string gives the start value 5381.
U32 HashCString(const char* text) { return text ? HashBytes(text) : 0; }

const QHash<char, float>& GetLetterFrequencies()
{
    // Built once; a concurrent first call waits for the table instead of seeing it half-built.
    static const QHash<char, float> table = [] {
        QHash<char, float> h;
        // Keys are lower-case letters only, so capitals are not found. The values add up to about
        // 100.
        const struct
        {
            char c;
            float f;
        } rows[] = {
            {'a', 8.167f}, {'b', 1.492f}, {'c', 2.782f}, {'d', 4.253f}, {'e', 12.702f}, {'f', 2.282f}, {'g', 2.015f},
            {'h', 6.094f}, {'i', 6.966f}, {'j', 0.153f}, {'k', 0.772f}, {'l', 4.025f},  {'m', 2.406f}, {'n', 6.749f},
            {'o', 7.507f}, {'p', 1.929f}, {'q', 0.095f}, {'r', 5.987f}, {'s', 6.327f},  {'t', 9.056f}, {'u', 2.758f},
            {'v', 0.978f}, {'w', 2.361f}, {'x', 0.150f}, {'y', 1.974f}, {'z', 0.074f},
        };
        for (const auto& r : rows)
            h.insert(r.c, r.f);
        return h;
    }();
    return table;
}

// ---------------------------------------------------------------- source text

QString GetSourceTextAt(const QString& path, int a, int b)
{
    ISourceDocuments* docs = HOST_GetSourceDocuments();
    if (!docs)
        return QString();
    const HOST_SRC_DOCUMENT doc = docs->GetFile(path);
    if (!doc.IsOpen)
        return QString();
    const int len = (int)doc.Text.size();
    // Exactly -1 is special; any other negative offset is clipped to 0. With 10 characters,
    // offsets 8 and 20 give the last two. Reversed offsets give an empty text.
    const int start = a == -1 ? 0 : std::clamp(a, 0, len);
    const int end = b == -1 ? len : std::clamp(b, 0, len);
    if (end <= start)
        return QString();
    return doc.Text.mid(start, end - start);
}

} // namespace TextUtil

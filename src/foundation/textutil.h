#pragma once
// Text utilities shared by the whole program: quoting, 8-bit conversions for C interfaces,
// word and expression bounds, line ends, line-list editing, hashes, and the normalisation of
// address-range and memory-block lists. (Number formatting and parsing live in numfmt.h.)
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

namespace TextUtil {

// Address ranges and data blocks
void MergeRanges(QAddrRanges& ranges, U32 gap);
QAddrRanges SubtractRanges(const QAddrRanges& first, const QAddrRanges& second);
// malloc'ed {start, end} U32 pairs (end = low 32 bits of the range end); caller frees. Returns the count.
int RangesToArray(const QAddrRanges& ranges, U32** ppPairs);
void MergeDataBlocks(QMemBlocks& blocks);
bool CompareBlockAddr(const CMemBlock& a, const CMemBlock& b);

// Quoting
QString Quote(const QString& text);
QString QuoteIfNeeded(const QString& text);
// A CSV field as RFC 4180 wants it: quoted (inner quotes doubled) when always is set or it holds a comma, a
// quote or a line break; with always, quotes that already enclosed the text are not its own.
QString CsvField(const QString& text, bool always);
QString Unquote(const QString& text);
QString Parenthesize(const QString& text);

// 8-bit form (Latin-1, "?" above U+00FF) in the calling thread's ring of 16 buffers. The pointer
// stays valid for 16 further conversions in the same thread; never free it. A null or empty text
// gives null when nullIfEmpty is set, else a static empty string, and uses no buffer.
const char* ToAscii(const QString& text, bool nullIfEmpty = false);
// Copies a C string into a fixed buffer of size bytes, cut to fit and always terminated; null copies as "".
void CopyCString(char* dst, size_t size, const char* src);
QString DecodeText(const QByteArray& bytes);
QString RemoveControlChars(const QString& text);
QString ToPlainAscii(const QString& text);
bool IsIdentifierText(const QString& text);
bool IsSymbolExpression(const QString& text);

// Positions and bounds (out-parameters are written on every return)
QString GetFirstWord(const QString& text);
void GetWordBounds(const QString& text, int pos, int* pStart, int* pLength);
void GetExprBounds(const QString& text, int pos, int* pStart, int* pLength);
void GetIncludePathBounds(const QString& text, int pos, int* pStart, int* pLength);
int IndexOfAny(const QString& text, const QString& chars, int from);
int FindMatchingBrace(const QString& text, int pos);
int GetIndexOfColumn(QStringView line, int column, int tabWidth);
QString ExpandTabs(const QString& text, int width);

// Line ends (formats: 0 CR LF, 1 LF, 2 CR, 3 mixed)
int DetectLineEndings(const QString& text);
QString ConvertLineEndings(const QString& text, int format);
QList<int> GetNewlinePositions(const QString& text);

// Editing
QString RemoveEnclosed(const QString& text, const QString& delimiters);
QStringList SplitWords(const QString& text);
// Splits at sep where it is not inside double quotes, so that a quoted value may hold sep. With escapes, a
// backslash inside quotes takes the next character as it is (a quote it escapes does not end the value).
QStringList SplitOutsideQuotes(const QString& text, QChar sep, bool escapes = false);
QStringList WrapText(const QString& text);
void SortCaseInsensitive(QStringList& list);
void RemoveMatchingLines(QStringList& lines, const QStringList& patterns);
int IndentLines(QStringList& lines);
void PrependLines(QStringList& lines, const QStringList& head);

template <class Key>
void IncrementAllValues(QHash<Key, I32>& map)
{
    map.detach();
    for (auto it = map.begin(); it != map.end(); ++it)
        ++it.value();
}

QList<U32> ToU32List(const QList<QVariant>& values);

// Hashes: h = 5381, h = h * 33 + (signed char)c
U32 HashText(const QString& text);
U32 HashCString(const char* text);

const QHash<char, float>& GetLetterFrequencies();

// Source text of the open document of path from offset a up to, not including, offset b,
// clipped to the text; -1 for a means from the start, -1 for b to the end.
QString GetSourceTextAt(const QString& path, int a, int b);

// The source text between two locations of one file (a source location type with
// GetFilePath and GetTextOffset).
template <class SrcLoc>
QString GetSourceText(const SrcLoc& from, const SrcLoc& to)
{
    return GetSourceTextAt(from.GetFilePath(), from.GetTextOffset(), to.GetTextOffset());
}

} // namespace TextUtil

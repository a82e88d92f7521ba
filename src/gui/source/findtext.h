#pragma once
// Text search over a document's display lines: the pattern built from the find options, the next or
// previous match from a text position, and every match of a document. Users type the find text, so any
// text builds a pattern that finds or fails cleanly. GUI-independent; any thread.
#include "foundation/types.h"

#include <QList>
#include <QPoint>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// One display line of a document: a source line, or an inline instruction row of the source line.
struct FIND_LINE
{
    QString Text;
    int Line = 0;      // 0-based source line (an instruction row: the line it belongs to)
    bool Inst = false; // an instruction row
    U32 Addr = 0;      // instruction rows: the instruction's address
};

// One match: column and display-line index, and the matched length (always 1 or more).
struct FIND_HIT
{
    QPoint Pos;
    int Length = 0;
};

// Where a hit's line lies in the searched bytes: first byte and length, line end excluded.
struct FIND_SPAN
{
    qsizetype Start = 0;
    qsizetype Length = 0;
};

// Shell-style wildcards ("*", "?", "[...]", "[!...]", "\" escapes the next character) as a regular
// expression. "*" also matches "/"; an unbalanced "[" stands for itself.
QString FIND_WildcardToRegExp(const QString& pattern);

// The search pattern of a find text: wildcard when asked (whole word then has no effect), else the
// literal text, within word boundaries when whole word is set. minimal makes the wildcards match as little
// as they can (the quick find).
QRegularExpression FIND_BuildRegExp(const QString& text, bool wholeWord, bool matchCase, bool wildcard,
                                    bool minimal = false);

// Where the search after a match at at goes on: the next character, never the second half of a surrogate
// pair (a search started there finds nothing more in the line).
int FIND_After(const QString& text, int at);

// The match of the pattern that starts first at or after column from of the text; -1 when none. A
// zero-length match counts as none.
int FIND_IndexIn(const QRegularExpression& re, const QString& text, int from, int* length);
// The match that starts last at or before column from (from -1: the end of the text); -1 when none.
int FIND_LastIndexIn(const QRegularExpression& re, const QString& text, int from, int* length);

// The next (backward: the previous) match from a text position in the lines: forwards a match may start
// at the position, backwards it must start before it. On a match the position moves to its start and the
// result is its length; else 0 and the position stays.
int FIND_InLines(const QRegularExpression& re, const QStringList& lines, QPoint* pos, bool backward);

// Every match of every line, overlapping ones included, in line and column order.
QList<FIND_HIT> FIND_AllInLines(const QRegularExpression& re, const QStringList& lines);
// The same over a text whose lines are separated by "\n" (positions are column and line index); the text of
// each hit's line is appended to lineTexts when given.
QList<FIND_HIT> FIND_AllInText(const QRegularExpression& re, const QString& text, QStringList* lineTexts = nullptr);
// The same for a literal find text (no wildcards) straight over a file's bytes, without decoding them: what
// FIND_AllInText finds in the decoded text. Only for ASCII text in ASCII bytes (a UTF-8 byte-order mark
// aside) with "\n" line ends, where bytes and characters are one to one; false for anything else, for the
// caller to decode the bytes and search the text. Each hit's line is appended to lines when given (as a span
// of the bytes: no string per line).
bool FIND_AllInAsciiBytes(const QByteArray& bytes, const QString& text, bool wholeWord, bool matchCase,
                          QList<FIND_HIT>* hits, QList<FIND_SPAN>* lines);

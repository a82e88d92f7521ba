/*
 * Scans script text by moving one shared cursor forward over blanks, comments, string literals and
 * whole function bodies, counting lines on the way. SkipBlanks is the base step: SkipBody repeats
 * it before each character it examines, so comments are gone before braces are counted, and it
 * hands string literals to ScanString. The name, keyword and integer readers work on a plain
 * pointer without line bookkeeping, since nothing they match contains a line end.
 */
#include "script/vscript_lexer.h"

namespace ScrLex {

namespace {

// The cursor must still stand on the LF, because the next line starts one byte after it; callers
// step past it afterwards.
inline void _NewLine(Cursor& c)
{
    ++c.Line;
    c.pLineStart = c.pPos + 1;
}

// Cursor at "/*": moves past the closing "*/", counting lines.
SKIP_RESULT _SkipBlockComment(Cursor& c)
{
    c.pPos += 2;
    for (;;) {
        const char ch = *c.pPos;
        if (ch == 0)
            return SKIP_OPEN_COMMENT;
        if (ch == '*' && c.pPos[1] == '/') {
            c.pPos += 2;
            return SKIP_OK;
        }
        if (ch == '\n')
            _NewLine(c);
        ++c.pPos;
    }
}

void _SkipLineComment(Cursor& c)
{
    while (*c.pPos && *c.pPos != '\n' && *c.pPos != '\r')
        ++c.pPos;
}

} // namespace

SKIP_RESULT SkipBlanks(Cursor& c)
{
    for (;;) {
        const char ch = *c.pPos;
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++c.pPos;
        } else if (ch == '\n') {
            _NewLine(c);
            ++c.pPos;
        } else if (ch == '/' && c.pPos[1] == '/') {
            _SkipLineComment(c);
        } else if (ch == '/' && c.pPos[1] == '*') {
            if (_SkipBlockComment(c) != SKIP_OK)
                return SKIP_OPEN_COMMENT;
        } else {
            return SKIP_OK;
        }
    }
}

int NameLength(const char* p)
{
    if (!IsNameStart(*p))
        return 0;
    int n = 1;
    while (IsNameChar(p[n]))
        ++n;
    return n;
}

bool IsKeyword(const char* p, const char* keyword)
{
    int i = 0;
    for (; keyword[i]; ++i)
        if (p[i] != keyword[i])
            return false;
    // For the keyword "int", the text "int(" matches, but "integer" and "int.x" do not.
    return !IsNameChar(p[i]);
}

bool ReadInteger(const char*& p, I64* pValue, bool allowMinus)
{
    const char* s = p;
    bool negative = false;
    if (allowMinus && *s == '-' && IsDigit(s[1])) {
        negative = true;
        ++s;
    }
    if (!IsDigit(*s))
        return false;
    U64 v = 0;
    if (s[0] == '0' && s[1] == 'x') {
        if (!IsHexDigit(s[2]))
            return false;
        s += 2;
        while (IsHexDigit(*s)) {
            const char ch = *s++;
            // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', which gives 5 + 10 =
            // 15.
            const unsigned d = IsDigit(ch) ? unsigned(ch - '0') : unsigned((ch | 0x20) - 'a' + 10);
            v = (v << 4) | d;
        }
    } else {
        while (IsDigit(*s))
            v = v * 10 + U64(*s++ - '0');
    }
    *pValue = I64(negative ? U64(0) - v : v);
    p = s;
    return true;
}

STRING_RESULT ScanString(Cursor& c, const char** ppStart, int* pLength)
{
    const char* s = c.pPos + 1;
    const char* e = s;
    while (*e && *e != '"' && *e != '\n')
        ++e;
    if (*e != '"') {
        c.pPos = e;
        return STRING_ILLEGAL;
    }
    *ppStart = s;
    *pLength = int(e - s);
    c.pPos = e + 1;
    return STRING_OK;
}

BODY_RESULT SkipBody(Cursor& c)
{
    long depth = 0;
    for (;;) {
        if (SkipBlanks(c) != SKIP_OK)
            return BODY_OPEN_COMMENT;
        const char ch = *c.pPos;
        if (ch == 0)
            return BODY_EOF;
        if (ch == '"') {
            const char* start;
            int length;
            if (ScanString(c, &start, &length) != STRING_OK)
                return BODY_BAD_STRING;
            // ScanString has already moved past the closing quote, so the advance at the end of
            // the loop must not run.
            continue;
        }
        if (ch == '{') {
            ++depth;
        } else if (ch == '}') {
            if (--depth == 0) {
                ++c.pPos;
                return BODY_OK;
            }
        }
        ++c.pPos;
    }
}

} // namespace ScrLex

#pragma once
// Character classes and token scanners of the project script language. They work on a NUL-terminated
// byte string and never read past its terminating NUL. Everything the language gives meaning to is
// ASCII; other bytes only stand inside comments and string literals.
#include "foundation/types.h"

namespace ScrLex {

// A reading position with its line bookkeeping (lines count from 1, each LF adds one).
struct Cursor
{
    const char* pPos;
    const char* pLineStart;
    int Line;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
// "." continues a name, so "Target.ReadU32" is one name.
inline bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

enum SKIP_RESULT
{
    SKIP_OK,
    SKIP_OPEN_COMMENT
};
// Skips blanks (space, tab, CR, LF), line comments and block comments. An unclosed block comment
// leaves the cursor at the end of the text.
SKIP_RESULT SkipBlanks(Cursor& c);

// Length of the name starting at p; 0 when p does not start a name.
int NameLength(const char* p);
// True when p starts with the keyword and the keyword is not the beginning of a longer name.
bool IsKeyword(const char* p, const char* keyword);

// Reads an integer literal at p: decimal digits, or "0x" and at least one hex digit ("0X" is the
// literal 0 followed by the name "X..."). The value wraps in 64 bits. A minus sign directly before
// the digits is taken when allowMinus is set. False (p unchanged) when p starts no literal.
bool ReadInteger(const char*& p, I64* pValue, bool allowMinus);

enum STRING_RESULT
{
    STRING_OK,
    STRING_ILLEGAL
};
// Scans a string literal whose opening quote is at the cursor: any bytes but LF and NUL up to the
// closing quote; there are no escapes. On success the cursor stands after the closing quote and
// the content is [*ppStart, *ppStart + *pLength). On failure the cursor stands at the LF or NUL.
STRING_RESULT ScanString(Cursor& c, const char** ppStart, int* pLength);

enum BODY_RESULT
{
    BODY_OK,
    BODY_EOF,
    BODY_OPEN_COMMENT,
    BODY_BAD_STRING
};
// Skips a function body whose "{" is at the cursor by counting braces. Braces inside comments and
// string literals do not count. On success the cursor stands after the closing "}".
BODY_RESULT SkipBody(Cursor& c);

} // namespace ScrLex

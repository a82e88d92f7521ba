// The lexer of the script compiler: character classes, keywords, token names, and the scanning of
// comments, operators, names, numbers and string literals.
#include "rtos/engine/escompiler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Flags that combine in one U8 per character. The letter e has C_LOWER, C_EXP and C_HEX, 1 + 32 +
// 64 = 97; the digit 7 has C_DIGIT, C_HEX and C_OCT, 8 + 64 + 128 = 200. The eight flags fill the
// byte, so a ninth needs a wider table.
enum CharClass
{
    C_LOWER = 1,
    C_UPPER = 2,
    C_IDSYM = 4,
    C_DIGIT = 8,
    C_SIGN = 16,
    C_EXP = 32,
    C_HEX = 64,
    C_OCT = 128,
};

struct Keyword
{
    const char* text;
    int code;
};

const Keyword KEYWORDS[] = {
    {"this", T_THIS},       {"typeof", T_TYPEOF},     {"delete", T_DELETE},
    {"void", T_VOID},       {"while", T_WHILE},       {"for", T_FOR},
    {"break", T_BREAK},     {"continue", T_CONTINUE}, {"with", T_WITH},
    {"return", T_RETURN},   {"function", T_FUNCTION}, {"var", T_VAR},
    {"if", T_IF},           {"else", T_ELSE},         {"in", T_IN},
    {"new", T_NEW},         {"case", T_CASE},         {"default", T_DEFAULT},
    {"switch", T_SWITCH},   {"true", T_TRUE},         {"false", T_FALSE},
    {"null", T_NULL},       {"catch", T_CATCH},       {"class", T_CLASS},
    {"const", T_CONST},     {"debugger", T_DEBUGGER}, {"do", T_DO},
    {"enum", T_ENUM},       {"export", T_EXPORT},     {"extends", T_EXTENDS},
    {"finally", T_FINALLY}, {"import", T_IMPORT},     {"super", T_SUPER},
    {"throw", T_THROW},     {"try", T_TRY},
};

// The keyword map and the character classes are the same for every compiler; made once.
struct LexTables
{
    QHash<QString, int> keywords;
    U8 charClass[256];
    LexTables()
    {
        for (const Keyword& k : KEYWORDS)
            keywords.insert(QString::fromLatin1(k.text), k.code);
        // Characters 128 to 255 get no flags, so outside strings and comments an accented Latin-1
        // letter is an unknown character.
        for (int c = 0; c < 256; ++c) {
            U8 bits = 0;
            if (c >= 'a' && c <= 'z')
                bits |= C_LOWER;
            if (c >= 'A' && c <= 'Z')
                bits |= C_UPPER;
            if (c == '$' || c == '_')
                bits |= C_IDSYM;
            if (c >= '0' && c <= '9')
                bits |= C_DIGIT | C_HEX;
            if (c == '+' || c == '-')
                bits |= C_SIGN;
            if (c == 'e' || c == 'E')
                bits |= C_EXP;
            if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                bits |= C_HEX;
            if (c >= '0' && c <= '7')
                bits |= C_OCT;
            charClass[c] = bits;
        }
    }
};

const LexTables& _Tables()
{
    static const LexTables tables;
    return tables;
}

} // namespace

ESCompiler::ESCompiler(ESContext* cx)
    : keywords(_Tables().keywords)
    , charClass(_Tables().charClass)
    , context(cx)
{}

// Clearing pushback matters as much as position: a token peeked from the previous text would
// otherwise be handed out first. sourceLength is a cached copy and must change together with
// source.
void ESCompiler::SetSource(const QString& text)
{
    source = text;
    sourceLength = text.size();
    position = 0;
    line = 1;
    pushback = -1;
    functionDepth = 0;
    withDepth = 0;
    newlineBefore = false;
}

// Gives the wording for error messages. Codes below 128 are the characters themselves, as the
// scanner returns ; or + as its own token. Each table is indexed by the distance from the first
// code of its range, so its order must follow the enum: T_ANDASSIGN gives entry 0.
QString ESCompiler::TokenName(int code)
{
    static const char* const OPERATORS[] = {
        "&=", "|=",  "^=",  "<<=", ">>=", ">>>=", "+=", "-=", "*=", "/=",  "%=", "||",
        "&&", "===", "!==", "==",  "!=",  "<=",   ">=", "<<", ">>", ">>>", "++", "--"};
    static const char* const KEYWORDS_1[] = {"this",     "typeof", "delete", "void",     "while", "for", "break",
                                             "continue", "with",   "return", "function", "var",   "if",  "else",
                                             "in",       "new",    "case",   "default",  "switch"};
    static const char* const NODES[] = {"#line",   "#col",  "++",     "--",       "-",         "+",         "call",
                                        "newcall", "forin", "forvar", "forvarin", "arrayinit", "objectinit"};
    static const char* const KEYWORDS_2[] = {"catch",   "class",   "const",  "debugger", "do",    "enum", "export",
                                             "extends", "finally", "import", "super",    "throw", "try"};
    static const char* const TRIES[] = {"try-catch", "try-finally", "try-catch-finally"};
    if (code >= 0 && code < 128)
        return QString(QChar(code));
    if (code == T_EOF)
        return QStringLiteral("end of input");
    if (code >= T_ANDASSIGN && code <= T_DEC)
        return QString::fromLatin1(OPERATORS[code - T_ANDASSIGN]);
    if (code == T_NUMBER)
        return QStringLiteral("a number");
    if (code >= 154 && code <= 157)
        return QString::number(code - 154);
    if (code == T_IDENT)
        return QStringLiteral("an identifier");
    if (code == T_STRING)
        return QStringLiteral("a string");
    if (code >= T_THIS && code <= T_SWITCH)
        return QString::fromLatin1(KEYWORDS_1[code - T_THIS]);
    if (code >= N_LINE && code <= N_OBJECTINIT)
        return QString::fromLatin1(NODES[code - N_LINE]);
    if (code >= T_CATCH && code <= T_TRY)
        return QString::fromLatin1(KEYWORDS_2[code - T_CATCH]);
    if (code >= N_TRYCATCH && code <= N_TRYCATCHFINALLY)
        return QString::fromLatin1(TRIES[code - N_TRYCATCH]);
    return QStringLiteral("token<%1>").arg(code);
}

// The line is recorded first because the throw does not come back. The scanners count on that:
// after a failed bounds check they would otherwise read past the end of source.
void ESCompiler::SyntaxError(const QString& message)
{
    context->currentLine = U32(line);
    context->ThrowSyntaxError(message);
}

int ESCompiler::AddConstant(double value)
{
    // The lexer makes no -0, so equal values have equal bits; NaN equals nothing and always gets an entry.
    std::vector<double>& c = code->constants;
    // Constants belong to one function, so the same number used in two functions gets an entry in
    // each.
    QHash<U64, int>& index = m_ConstantIndex[code];
    U64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (!std::isnan(value)) {
        const auto it = index.constFind(bits);
        if (it != index.constEnd())
            return *it;
    }
    // The lookup above comes first, so a full table still accepts numbers it already holds.
    if (c.size() >= size_t(ES_OPERAND_LIMIT))
        SyntaxError(QStringLiteral("too many number constants in one function (limit 65536)"));
    c.push_back(value);
    index.insert(bits, int(c.size()) - 1);
    return int(c.size()) - 1;
}

// Scans one token ahead and keeps it. Afterwards position, line, newlineBefore, tokenAtom and
// tokenValue may already describe the peeked token, so read what the current token needs before
// peeking.
int ESCompiler::PeekToken()
{
    if (pushback < 0)
        pushback = NextToken();
    return pushback;
}

int ESCompiler::NextToken()
{
    // A held token is handed out without resetting newlineBefore, which still tells whether a line
    // break came before it.
    if (pushback >= 0) {
        const int t = pushback;
        pushback = -1;
        return t;
    }
    newlineBefore = false;
    return _ScanToken();
}

void ESCompiler::Expect(int wanted)
{
    const int found = NextToken();
    if (found != wanted)
        SyntaxError(QStringLiteral("expected ") + TokenName(wanted) + QStringLiteral(" found ") + TokenName(found));
}

// Leaves position on the first character of the next token with atEnd false, or sets atEnd when
// the text runs out. It loops because spaces and comments can alternate.
void ESCompiler::_SkipSpaceAndComments(bool& atEnd)
{
    for (;;) {
        if (position >= sourceLength) {
            atEnd = true;
            return;
        }
        const char16_t c = source[position].unicode();
        if (c == u'\t' || c == u'\v' || c == u'\f' || c == 26 || c == u' ') {
            ++position;
        } else if (c == u'\n') {
            ++line;
            newlineBefore = true;
            ++position;
        } else if (c == u'\r') {
            // A carriage return marks a line break without counting it, so CR LF advances line by
            // 1, through the LF.
            newlineBefore = true;
            ++position;
        } else if (c == u'/' && position + 1 < sourceLength && source[position + 1] == u'/') {
            position += 2;
            // Stops in front of the line end, so the next round of the loop counts it and sets
            // newlineBefore.
            while (position < sourceLength && source[position] != u'\n' && source[position] != u'\r')
                ++position;
        } else if (c == u'/' && position + 1 < sourceLength && source[position + 1] == u'*') {
            // Both opening characters are skipped first, so the star that opens the comment cannot
            // also close it.
            position += 2;
            for (;;) {
                if (position >= sourceLength) {
                    atEnd = true; // an unterminated comment ends the input
                    return;
                }
                if (source[position] == u'*' && position + 1 < sourceLength && source[position + 1] == u'/') {
                    position += 2;
                    break;
                }
                if (source[position] == u'\n')
                    ++line;
                ++position;
            }
        } else {
            atEnd = false;
            return;
        }
    }
}

int ESCompiler::_ScanToken()
{
    bool atEnd = false;
    _SkipSpaceAndComments(atEnd);
    if (atEnd)
        return T_EOF;
    const char16_t c = source[position].unicode();
    // Answers 0 past the end, which matches no operator character, so the lookahead below needs no
    // bounds checks of its own.
    auto at = [this](qsizetype i) -> char16_t { return i < sourceLength ? source[i].unicode() : 0; };
    const char16_t c1 = at(position + 1);
    const char16_t c2 = at(position + 2);
    const char16_t c3 = at(position + 3);
    auto take = [this](int n, int token) {
        position += n;
        return token;
    };
    switch (c) {
    case u'!':
        if (c1 == u'=')
            return c2 == u'=' ? take(3, T_NOTIDENTITY) : take(2, T_NE);
        return take(1, '!');
    case u'%': return c1 == u'=' ? take(2, T_MODASSIGN) : take(1, '%');
    case u'&':
        if (c1 == u'=')
            return take(2, T_ANDASSIGN);
        return c1 == u'&' ? take(2, T_ANDAND) : take(1, '&');
    case u'*': return c1 == u'=' ? take(2, T_MULASSIGN) : take(1, '*');
    case u'+':
        if (c1 == u'=')
            return take(2, T_ADDASSIGN);
        return c1 == u'+' ? take(2, T_INC) : take(1, '+');
    case u'-':
        if (c1 == u'=')
            return take(2, T_SUBASSIGN);
        return c1 == u'-' ? take(2, T_DEC) : take(1, '-');
    // Comments were skipped before this point, so a slash here is an operator.
    case u'/': return c1 == u'=' ? take(2, T_DIVASSIGN) : take(1, '/');
    case u'<':
        if (c1 == u'=')
            return take(2, T_LE);
        if (c1 == u'<')
            return c2 == u'=' ? take(3, T_SHLASSIGN) : take(2, T_SHL);
        return take(1, '<');
    case u'=':
        if (c1 == u'=')
            return c2 == u'=' ? take(3, T_IDENTITY) : take(2, T_EQ);
        return take(1, '=');
    case u'>':
        if (c1 == u'=')
            return take(2, T_GE);
        // The longest form has to win: >>>= takes 4 characters, >>> and >>= take 3, and >> takes
        // 2. Testing a short form first would split the longer ones into several tokens.
        if (c1 == u'>') {
            if (c2 == u'=')
                return take(3, T_SHRASSIGN);
            if (c2 == u'>')
                return c3 == u'=' ? take(4, T_USHRASSIGN) : take(3, T_USHR);
            return take(2, T_SHR);
        }
        return take(1, '>');
    case u'^': return c1 == u'=' ? take(2, T_XORASSIGN) : take(1, '^');
    case u'|':
        if (c1 == u'=')
            return take(2, T_ORASSIGN);
        return c1 == u'|' ? take(2, T_OROR) : take(1, '|');
    case u'(':
    case u')':
    case u',':
    case u':':
    case u';':
    case u'?':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u'~': return take(1, int(c));
    case u'"':
    case u'\'': ++position; return _ScanString(QChar(c));
    default: break;
    }
    // The comparison with 256 must come before the lookup, since charClass has 256 entries and a
    // character can be as large as 65535.
    if (c < 256 && (charClass[c] & C_DIGIT))
        return _ScanNumber();
    if (c == u'.') {
        // A digit must follow, so .5 is a number while the point in a.b is a token of its own.
        if (c1 < 256 && (charClass[c1] & C_DIGIT))
            return _ScanNumber();
        return take(1, '.');
    }
    if (c < 256 && (charClass[c] & (C_LOWER | C_UPPER | C_IDSYM))) {
        const qsizetype start = position;
        while (position < sourceLength) {
            const char16_t d = source[position].unicode();
            if (d >= 256 || !(charClass[d] & (C_LOWER | C_UPPER | C_IDSYM | C_DIGIT)))
                break;
            ++position;
        }
        const QString name = source.mid(start, position - start);
        // The whole name is looked up, so inner is not taken for the keyword in. After a keyword
        // tokenAtom keeps its earlier value.
        const auto k = keywords.constFind(name);
        if (k != keywords.constEnd())
            return *k;
        tokenAtom = ESAtom::Intern(name);
        return T_IDENT;
    }
    SyntaxError(QStringLiteral("unknown character '%1'").arg(QChar(c)));
}

// Runs a state machine over the characters, then converts the range it accepted. tokenValue
// receives an index into the function's constants, not the number itself. A leading 0 selects
// octal or, with x, hexadecimal, unless a point follows it.
int ESCompiler::_ScanNumber()
{
    enum State
    {
        DEC,
        FRAC,
        EXP,
        SIGN,
        EXPDIG,
        OCT,
        HEX
    };
    const qsizetype start = position;
    auto at = [this](qsizetype i) -> char16_t { return i < sourceLength ? source[i].unicode() : 0; };
    auto is = [this](char16_t ch, int bits) { return ch < 256 && (charClass[ch] & bits); };
    State state = DEC;
    double value = 0;
    const char16_t c = at(position);
    if (c == u'.') {
        state = FRAC;
        ++position;
    } else if (c == u'0') {
        const char16_t n = at(position + 1);
        if (position + 1 >= sourceLength) {
            ++position;
            tokenValue = AddConstant(0);
            return T_NUMBER;
        }
        if (n == u'.') {
            state = FRAC;
            position += 2;
        } else if (n == u'x' || n == u'X') {
            state = HEX;
            position += 2;
        } else {
            // position stays on the 0, which counts as the first octal digit: a lone 0 gives 0,
            // and 010 gives 8.
            state = OCT;
        }
    }
    qsizetype valueEnd = -1;
    for (;;) {
        const char16_t d = at(position);
        if (position >= sourceLength)
            break;
        // A break inside the switch leaves only the switch, with go still true, so the character
        // is consumed at the end of the round. 1.5e3 passes through DEC, FRAC, EXP and EXPDIG.
        bool go = true;
        switch (state) {
        case DEC:
            if (is(d, C_DIGIT))
                break;
            if (is(d, C_EXP)) {
                valueEnd = position;
                state = EXP;
            } else if (d == u'.') {
                state = FRAC;
            } else {
                go = false;
            }
            break;
        case FRAC:
            if (is(d, C_DIGIT))
                break;
            if (is(d, C_EXP)) {
                valueEnd = position;
                state = EXP;
            } else {
                go = false;
            }
            break;
        case EXP:
            if (is(d, C_SIGN))
                state = SIGN;
            else if (is(d, C_DIGIT))
                state = EXPDIG;
            else
                go = false;
            break;
        case SIGN:
            if (is(d, C_DIGIT))
                state = EXPDIG;
            else
                go = false;
            break;
        case EXPDIG: go = is(d, C_DIGIT); break;
        case OCT: go = is(d, C_OCT); break;
        case HEX: go = is(d, C_HEX); break;
        }
        if (!go)
            break;
        ++position;
    }
    if (state == OCT || state == HEX) {
        const qsizetype digitsFrom = state == HEX ? start + 2 : start;
        if (state == HEX && position == digitsFrom) {
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            const int radix = state == HEX ? 16 : 8;
            // The sum is a double, so a long literal loses low digits instead of wrapping round.
            // Setting bit 0x20 makes a letter lower case, so for 0x1F the value is 1, then 1 * 16
            // + 15 = 31.
            for (qsizetype i = digitsFrom; i < position; ++i) {
                const char16_t d = source[i].unicode();
                const int digit = d <= u'9' ? d - u'0' : (d | 0x20) - u'a' + 10;
                value = value * radix + digit;
            }
        }
    } else {
        // An exponent without digits is left out of the value, though its characters stay
        // consumed. For 1e+ at the start of the text, valueEnd is 1, so strtod sees just 1, while
        // position is 3.
        const qsizetype end = (state == EXP || state == SIGN) ? valueEnd : position;
        const QByteArray text = source.mid(start, end - start).toLatin1();
        value = std::strtod(text.constData(), nullptr);
    }
    tokenValue = AddConstant(value);
    return T_NUMBER;
}

QChar ESCompiler::_ScanEscape()
{
    // position is at the character after the backslash
    if (position >= sourceLength)
        SyntaxError(QStringLiteral("end of file in string constant"));
    const char16_t c = source[position].unicode();
    ++position;
    auto hexDigit = [this](qsizetype i) -> int {
        if (i >= sourceLength)
            return -1;
        const char16_t d = source[i].unicode();
        if (d >= u'0' && d <= u'9')
            return d - u'0';
        if (d >= u'a' && d <= u'f')
            return d - u'a' + 10;
        if (d >= u'A' && d <= u'F')
            return d - u'A' + 10;
        return -1;
    };
    auto octDigit = [this](qsizetype i) -> int {
        if (i >= sourceLength)
            return -1;
        const char16_t d = source[i].unicode();
        return d >= u'0' && d <= u'7' ? d - u'0' : -1;
    };
    switch (c) {
    case u'b': return QChar(8);
    case u'f': return QChar(12);
    case u'n': return QChar(10);
    case u'r': return QChar(13);
    case u't': return QChar(9);
    case u'u':
    case u'x': {
        const int n = c == u'u' ? 4 : 2;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const int d = hexDigit(position + i);
            if (d < 0)
                SyntaxError(QStringLiteral("malformed hex escape sequence"));
            v = v * 16 + d;
        }
        position += n;
        return QChar(char16_t(v));
    }
    default: break;
    }
    if (c >= u'0' && c <= u'7') {
        int v = c - u'0';
        const int d2 = octDigit(position);
        if (d2 >= 0) {
            v = v * 8 + d2;
            ++position;
            const int d3 = octDigit(position);
            // A third digit is taken only while the result fits a byte, at most 31 * 8 + 7 = 255.
            // So \377 gives 255, while \400 stops at 4 * 8 + 0 = 32 and leaves the last 0 as
            // ordinary text.
            if (v <= 31 && d3 >= 0) {
                v = v * 8 + d3;
                ++position;
            }
        }
        return QChar(char16_t(v));
    }
    return QChar(c); // quotes, backslash and every other character stand for themselves
}

// Starts behind the opening quote and consumes the closing one. The other kind of quote is
// ordinary text. tokenAtom receives the text with its escapes already resolved.
int ESCompiler::_ScanString(QChar quote)
{
    QString text;
    for (;;) {
        if (position >= sourceLength)
            SyntaxError(QStringLiteral("end of file in string constant"));
        const QChar c = source[position];
        if (c == quote) {
            ++position;
            break;
        }
        if (c == u'\n' || c == u'\r')
            SyntaxError(QStringLiteral("newline in string constant"));
        // _ScanEscape expects position behind the backslash. It consumes an escaped quote itself,
        // so that quote does not reach the closing test above.
        ++position;
        if (c == u'\\')
            text.append(_ScanEscape());
        else
            text.append(c);
    }
    tokenAtom = ESAtom::Intern(text);
    return T_STRING;
}

// Looks for a colon in the raw text and consumes it only when found; otherwise position stays put.
// Only blanks are skipped, so a line break or comment before the colon gives false. Call it with
// no token peeked, because position would already be behind that token.
bool ESCompiler::_LabelFollows()
{
    qsizetype i = position;
    while (i < sourceLength) {
        const char16_t c = source[i].unicode();
        if (c != u' ' && c != u'\t' && c != u'\v' && c != u'\f')
            break;
        ++i;
    }
    if (i < sourceLength && source[i] == u':') {
        position = i + 1;
        return true;
    }
    return false;
}

#include "expr/exprtoken.h"

#include "foundation/numfmt.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct OP_ROW
{
    const char* Text;
    I32 Id;
    U8 Binary;
    U8 LeftToRight;
    I32 Precedence;
};

// The order matters: both look-ups take the first row that matches, so "++" and "--" by text are the
// postfix rows and the prefix rows are reached by id only.
const OP_ROW _aOps[EXPR_NUM_OPERATORS] = {
    {"::", 36, 1, 1, 1}, {"++", 1, 0, 1, 2},   {"--", 2, 0, 1, 2},      {"[", 28, 1, 1, 2},  {"]", 29, 0, 0, 2},
    {"[]", 27, 1, 1, 2}, {".", 33, 1, 1, 2},   {"->", 32, 1, 1, 2},     {"(", 37, 0, 1, 2},  {")", 38, 0, 1, 2},
    {"$", 34, 1, 1, 3},  {"@", 30, 0, 0, 3},   {"++", 3, 0, 1, 4},      {"--", 4, 0, 1, 4},  {"~", 12, 0, 0, 4},
    {"!", 20, 0, 0, 4},  {"`", 31, 0, 0, 4},   {"sizeof", 35, 0, 0, 4}, {"#", 5, 0, 0, 4},   {"'", 6, 0, 0, 4},
    {"*", 9, 1, 1, 5},   {"/", 10, 1, 1, 5},   {"%", 11, 1, 1, 5},      {"+", 7, 1, 1, 6},   {"-", 8, 1, 1, 6},
    {"<<", 16, 1, 1, 7}, {">>", 17, 1, 1, 7},  {"<", 23, 1, 1, 8},      {"<=", 25, 1, 1, 8}, {">", 24, 1, 1, 8},
    {">=", 26, 1, 1, 8}, {"==", 21, 1, 1, 9},  {"!=", 22, 1, 1, 9},     {"&", 13, 1, 1, 10}, {"^", 15, 1, 1, 11},
    {"|", 14, 1, 1, 12}, {"&&", 18, 1, 1, 13}, {"||", 19, 1, 1, 14},
};

// The table as tokens, and both look-ups filled once: no cache changes after start-up, so look-ups are
// safe from any thread. Every parse and evaluation step asks for the row of a token text many times over, so
// the text look-up compares the units of a short text, taken as one number, with the rows' instead of hashing
// the text.
struct OP_TABLE
{
    CExprToken Rows[EXPR_NUM_OPERATORS];
    CExprToken None;
    int ById[EXPR_NUM_OPERATORS + 1];

    OP_TABLE()
    {
        std::fill(std::begin(ById), std::end(ById), -1);
        for (int i = 0; i < EXPR_NUM_OPERATORS; ++i) {
            CExprToken& t = Rows[i];
            t.iId = _aOps[i].Id;
            t.bBinary = _aOps[i].Binary;
            t.bLeftToRight = _aOps[i].LeftToRight;
            t.iPrecedence = _aOps[i].Precedence;
            t.sText = QString::fromLatin1(_aOps[i].Text);
            if (ById[t.iId] < 0)
                ById[t.iId] = i;
            const char* text = _aOps[i].Text;
            const size_t n = std::strlen(text);
            Keys[i] = n > 2 ? ~U64(0) : _Key(text[0], n == 2 ? char16_t(U8(text[1])) : 0, n);
            if (n > 2 && SizeofRow < 0)
                SizeofRow = i;
        }
    }

    // The first row with exactly this text, -1 when none.
    int FindText(QStringView text) const
    {
        const qsizetype n = text.size();
        const char16_t* u = text.utf16();
        if (n == 6)
            return text == QLatin1String("sizeof") ? SizeofRow : -1;
        if (n == 0 || n > 2)
            return -1;
        const U64 key = _Key(u[0], n == 2 ? u[1] : 0, size_t(n));
        for (int i = 0; i < EXPR_NUM_OPERATORS; ++i)
            if (Keys[i] == key)
                return i;
        return -1;
    }

    // A text of one or two units as a number, for FindText; all ones for "sizeof".
    static U64 _Key(char16_t first, char16_t second, size_t n) { return U64(first) | U64(second) << 16 | U64(n) << 32; }
    U64 Keys[EXPR_NUM_OPERATORS];
    int SizeofRow = -1;
};

const OP_TABLE& _Table()
{
    static const OP_TABLE table;
    return table;
}

void _CopyRow(CExprToken& to, const CExprToken& from)
{
    to.iId = from.iId;
    to.bBinary = from.bBinary;
    to.bLeftToRight = from.bLeftToRight;
    to.iPrecedence = from.iPrecedence;
    to.sText = from.sText;
}

bool _IsNumberChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || u == 'X' || u == 'x' || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f') ||
           u == '.' || u == ',' || u == '-' || u == '+';
}

bool _IsAsciiLetter(char16_t u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }

} // namespace

CExprToken::CExprToken(int id)
{
    const OP_TABLE& t = _Table();
    if (id >= 0 && id <= EXPR_NUM_OPERATORS && t.ById[id] >= 0)
        _CopyRow(*this, t.Rows[t.ById[id]]);
}

CExprToken::CExprToken(const QString& text)
{
    const OP_TABLE& t = _Table();
    if (const int row = t.FindText(text); row >= 0)
        _CopyRow(*this, t.Rows[row]);
}

CExprToken::CExprToken(const CExprToken& other) { _CopyRow(*this, other); }

CExprToken& CExprToken::operator=(const CExprToken& other)
{
    if (this != &other) {
        _CopyRow(*this, other);
        lReadRanges.clear();
        ReadContext = CTokenInfo();
    }
    return *this;
}

const CExprToken& CExprToken::FindRow(QStringView text)
{
    const OP_TABLE& t = _Table();
    const int row = t.FindText(text);
    return row >= 0 ? t.Rows[row] : t.None;
}

const CExprToken& CExprToken::GetRow(int row)
{
    const OP_TABLE& t = _Table();
    return row >= 0 && row < EXPR_NUM_OPERATORS ? t.Rows[row] : t.None;
}

int _GetNextToken(const QString& text, int& pos, QString& token)
{
    token.clear();
    if (pos < 0)
        pos = 0;
    const int n = int(text.size());
    while (pos < n && text.at(pos) == QLatin1Char(' '))
        ++pos;
    if (pos >= n)
        return -1;
    const QChar c = text.at(pos);
    if (c.isNumber()) {
        const int start = pos;
        const bool hex = pos + 1 < n && c == QLatin1Char('0') &&
                         (text.at(pos + 1) == QLatin1Char('x') || text.at(pos + 1) == QLatin1Char('X'));
        while (pos < n && _IsNumberChar(text.at(pos))) {
            // A sign belongs to a number only as its decimal exponent's ("1e+5"); anywhere else it is the
            // operator that follows the number ("n*2+1").
            const QChar ch = text.at(pos);
            if ((ch == QLatin1Char('+') || ch == QLatin1Char('-')) &&
                (hex || pos == start || (text.at(pos - 1) != QLatin1Char('e') && text.at(pos - 1) != QLatin1Char('E'))))
                break;
            ++pos;
        }
        while (pos < n && QStringLiteral("lLuU").contains(text.at(pos)))
            ++pos;
        token = text.mid(start, pos - start);
        return TextUtil::IsNumber(token, true) ? 0 : -2;
    }
    const char16_t u = c.unicode();
    if (_IsAsciiLetter(u) || u == '_') {
        const int start = pos;
        while (pos < n) {
            const char16_t v = text.at(pos).unicode();
            if (!_IsAsciiLetter(v) && !(v >= '0' && v <= '9') && v != '_')
                break;
            ++pos;
        }
        token = text.mid(start, pos - start);
        return 0;
    }
    // An operator's token is its row's text, shared rather than cut from the expression.
    const OP_TABLE& table = _Table();
    for (const int width : {2, 1}) {
        const int row = table.FindText(QStringView(text).mid(pos, width));
        if (row >= 0) {
            token = table.Rows[row].sText;
            pos += width;
            return 0;
        }
    }
    return -2;
}

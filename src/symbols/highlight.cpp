/*
 * Splits one line of source, assembly or disassembly text into coloured spans, and reduces C type
 * names to short forms and meta type ids. HighlightLine is a character-by-character state machine
 * whose state goes back to the caller, so a block comment left open on one line continues on the
 * next when lines are fed in order. Disassembly lines go to HighlightAsmLine, which also needs the
 * register names, mnemonic column and host set beforehand through the setters. Those three
 * settings are shared between threads under one mutex. FillHighlightGaps then turns the sparse
 * spans into a gapless cover of the line.
 */
#include "symbols/highlight.h"

#include "foundation/numfmt.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

namespace {

// The caller stores these values between lines and starts with ST_NONE, which is zero.
// HighlightLine sets 1 to 7 and HighlightAsmLine 8 to 10. The two groups must not mix:
// HighlightLine has no case for 8 to 10, so outside disassembly such a state would keep any token
// from starting.
enum
{
    ST_NONE = 0,
    ST_BLOCK_COMMENT = 1,
    ST_LINE_COMMENT = 2,
    ST_SEMICOLON_COMMENT = 3,
    ST_WORD = 4,
    ST_STRING = 5,
    ST_INCLUDE_PATH = 6,
    ST_DIRECTIVE = 7,
    ST_IMMEDIATE = 8,
    ST_ASM_WORD = 9,
    ST_SYMBOL_REF = 10,
};

// Used while no host is set.
constexpr U32 kDefaultMaxMnemonicLength = 8;

QMutex g_Mutex; // register names and host: the registers window may rebuild them while a view paints
QStringList g_RegisterNames;
int g_MnemonicColumn = 0;
// Borrowed, never deleted here; null until SetHighlightHost is called.
IHighlightHost* g_Host = nullptr;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only, so an accented Latin-1 letter ends a word.
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

bool IsDelimiter(char c)
{
    switch (c) {
    case '(':
    case ')':
    case ',':
    case ' ':
    case '*':
    case '[':
    case ']':
    case '\t':
    case ';':
    case ':':
    case '}':
    case '{':
    case '>':
    case '<': return true;
    default: return false;
    }
}

// The two lists run in parallel: kinds[k] belongs to spans[k], so both must grow together.
void Add(QList<CHighlightSpan>& spans, QList<I32>& kinds, int start, int length, int kind)
{
    spans.append(CHighlightSpan{start, length});
    kinds.append(kind);
}

bool IsKeyword(const QByteArray& word) { return TextUtil::GetCKeywords().contains(QString::fromLatin1(word)); }
bool IsDirective(const QByteArray& word)
{
    return TextUtil::GetPreprocessorWords().contains(QString::fromLatin1(word));
}

// The host is called with the mutex held. Its GetMaxMnemonicLength must therefore not call the
// setters or getters below, which would deadlock on this non-recursive mutex. In return, once
// SetHighlightHost has replaced a host, no call into the old one is still running.
U32 MaxMnemonicLength()
{
    QMutexLocker lock(&g_Mutex);
    return g_Host ? g_Host->GetMaxMnemonicLength() : kDefaultMaxMnemonicLength;
}

// Kind of a finished word of a disassembly line.
int AsmWordKind(const QByteArray& word, int start, int column, U32 maxLen, const QStringList& regs)
{
    // Registers are tested first, so a register name inside the mnemonic column still counts as a
    // register. The comparison ignores case.
    if (regs.contains(QString::fromLatin1(word), Qt::CaseInsensitive))
        return HL_REGISTER;
    // The word's start decides, not its end. With column 10 and maxLen 8, starts 10 to 17 give a
    // mnemonic and 18 gives a symbol. The sum is made in 64 bits because int plus U32 would be
    // computed unsigned and could wrap.
    if (start >= column && I64(start) < I64(column) + I64(maxLen))
        return HL_MNEMONIC;
    return HL_SYMBOL;
}

// Accepts decimal and hexadecimal digits, the x of a prefix, signs and separators, without
// checking their order. In "#-0x10]" the span is the six characters before the bracket.
bool IsImmediateChar(char c)
{
    return IsDigit(c) || c == 'X' || c == 'x' || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '.' ||
           c == ',' || c == '-' || c == '+';
}

// A letter after any other character, such as a digit, starts no word, which keeps 0x1f from
// yielding one. The dot makes "b.eq" two words, "b" and "eq".
bool StartsAsmWordAfter(char c)
{
    return c == '[' || c == ' ' || c == '{' || c == ',' || c == '(' || c == '-' || c == '.' || c == '=';
}

} // namespace

namespace TextUtil {

// The range test must precede the narrowing to char: U+0128 would otherwise be cut to 0x28 and
// pass for an opening parenthesis.
bool IsWordDelimiter(QChar c) { return c.unicode() < 0x80 && IsDelimiter(char(c.unicode())); }

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Besides language keywords it holds uchar, uint, ulong and ushort, the names ShortenCTypeName
// produces, so shortened types are coloured as keywords too.
const QStringList& GetCKeywords()
{
    static const QStringList list = {"alignas",
                                     "alignof",
                                     "and",
                                     "and_eq",
                                     "asm",
                                     "auto",
                                     "bitand",
                                     "bitor",
                                     "bool",
                                     "break",
                                     "case",
                                     "catch",
                                     "char",
                                     "char16_t",
                                     "char32_t",
                                     "class",
                                     "compl",
                                     "const",
                                     "const_cast",
                                     "constexpr",
                                     "continue",
                                     "decltype",
                                     "default",
                                     "delete",
                                     "do",
                                     "double",
                                     "dynamic_cast",
                                     "else",
                                     "enum",
                                     "explicit",
                                     "export",
                                     "extern",
                                     "false",
                                     "final",
                                     "float",
                                     "for",
                                     "friend",
                                     "goto",
                                     "if",
                                     "inline",
                                     "int",
                                     "long",
                                     "mutable",
                                     "namespace",
                                     "new",
                                     "noexcept",
                                     "not",
                                     "not_eq",
                                     "null",
                                     "nullptr",
                                     "operator",
                                     "or",
                                     "or_eq",
                                     "override",
                                     "private",
                                     "protected",
                                     "public",
                                     "register",
                                     "reinterpret_cast",
                                     "return",
                                     "short",
                                     "signed",
                                     "sizeof",
                                     "static",
                                     "static_assert",
                                     "static_cast",
                                     "struct",
                                     "switch",
                                     "template",
                                     "this",
                                     "thread_local",
                                     "throw",
                                     "true",
                                     "try",
                                     "typedef",
                                     "typeid",
                                     "typename",
                                     "uchar",
                                     "uint",
                                     "ulong",
                                     "union",
                                     "unsigned",
                                     "ushort",
                                     "using",
                                     "virtual",
                                     "void",
                                     "volatile",
                                     "wchar_t",
                                     "while",
                                     "xor",
                                     "xor_eq"};
    return list;
}

const QStringList& GetPreprocessorWords()
{
    static const QStringList list = {"#include", "#define", "#undef", "#if",   "#ifdef", "#ifndef",
                                     "#error",   "#pragma", "#else",  "#elif", "#endif"};
    return list;
}

// Replaces the contents of spans and kinds. On entry state is what the previous line left; on
// return it is what the next line must be given. Spans come out in ascending order without
// overlap, and plain text gets none.
void HighlightLine(int language, const QString& line, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32& state)
{
    spans.clear();
    kinds.clear();
    if (language == HL_LANG_DISASM) {
        // Each disassembly line stands alone, so whatever state came in is dropped.
        state = ST_NONE;
        HighlightAsmLine(line, spans, kinds, state);
        return;
    }
    // In other languages every finished word is an ordinary word.
    const bool keywords = language == HL_LANG_C || language == HL_LANG_CPP;
    // One byte per UTF-16 unit, so an offset in s is also an offset in line.
    const QByteArray s = line.toLatin1();
    const int n = int(s.size());
    // Start of the current token. Zero is right for a token carried over from the previous line,
    // which covers this one from its first character.
    int b = 0;
    // Kind of the token that ended at the current character. It lets the start tests below tell a
    // closing character from an opening one.
    int prev = ST_NONE;
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        switch (state) {
        case ST_BLOCK_COMMENT:
            if (i >= 1 && s[i - 1] == '*' && c == '/') {
                Add(spans, kinds, b, i - b + 1, HL_COMMENT);
                state = ST_NONE;
                prev = ST_BLOCK_COMMENT;
                continue; // the '/' closes the comment and starts nothing
            }
            break;
        case ST_LINE_COMMENT:
        case ST_SEMICOLON_COMMENT:
            if (c == '\n') {
                Add(spans, kinds, b, i - b + 1, HL_COMMENT);
                prev = state;
                state = ST_NONE;
            }
            break;
        case ST_STRING:
            if (c == '"' && (i == 0 || s[i - 1] != '\\')) {
                Add(spans, kinds, b, i - b + 1, HL_STRING);
                state = ST_NONE;
                // The same quote goes on to the start tests below; without this mark it would open
                // a new string at once.
                prev = ST_STRING;
            }
            break;
        case ST_INCLUDE_PATH:
            if (c == '>') {
                Add(spans, kinds, b, i - b + 1, HL_STRING);
                state = ST_NONE;
                prev = ST_INCLUDE_PATH;
            }
            break;
        case ST_WORD:
            if (!IsWordChar(c)) {
                state = ST_NONE;
                // The character after the word matters too: a keyword counts only when a delimiter
                // follows.
                if (keywords && IsDelimiter(c) && i - b < 14 && IsKeyword(s.mid(b, i - b))) {
                    Add(spans, kinds, b, i - b, HL_KEYWORD);
                    prev = ST_WORD;
                } else {
                    Add(spans, kinds, b, i - b, HL_WORD);
                    prev = ST_NONE;
                }
            }
            break;
        case ST_DIRECTIVE:
            if (!IsLetter(c) && c != '_') {
                state = ST_NONE;
                prev = ST_NONE;
                // The length test spares long tokens the list lookup; the longest directive
                // listed, #include, has 8 characters.
                if (i - b < 10 && IsDirective(s.mid(b, i - b))) {
                    Add(spans, kinds, b, i - b, HL_DIRECTIVE);
                    prev = ST_DIRECTIVE;
                }
            }
            break;
        default: break;
        }
        // A token that has just ended left ST_NONE, so its ending character is tested as a start
        // as well. In "a//b" the first slash ends the word and opens the comment.
        if (state != ST_NONE)
            continue;
        // A token may start here.
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            state = ST_LINE_COMMENT;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            state = ST_BLOCK_COMMENT;
        } else if (c == ';' && language == HL_LANG_ASM) {
            // Only assembly has this comment form; in C a semicolon is just a delimiter.
            state = ST_SEMICOLON_COMMENT;
        } else if (c == '"' && (i == 0 || s[i - 1] != '\'') && prev != ST_STRING) {
            // A quote right after an apostrophe is a character literal, not the start of a string.
            state = ST_STRING;
        } else if (c == '<' && prev == ST_DIRECTIVE) {
            state = ST_INCLUDE_PATH;
        } else if (c == '#') {
            state = ST_DIRECTIVE;
        } else if ((IsLetter(c) || c == '_') && (i == 0 || IsDelimiter(s[i - 1]))) {
            // The delimiter required before a word keeps the letters of a number such as 0xFF from
            // starting one.
            state = ST_WORD;
        } else {
            // Skips the assignment to b below, and forgets prev so that it affects one character
            // only.
            prev = ST_NONE;
            continue;
        }
        b = i;
    }
    // The end of the line.
    switch (state) {
    // The state is kept, so the next line begins inside the comment. An empty line within a
    // comment gives a span of length zero.
    case ST_BLOCK_COMMENT: Add(spans, kinds, b, n - b, HL_COMMENT); break;
    case ST_LINE_COMMENT:
    case ST_SEMICOLON_COMMENT:
        Add(spans, kinds, b, n - b, HL_COMMENT);
        // These comments end with the line even when the text has no newline character.
        state = ST_NONE;
        break;
    case ST_STRING:
    case ST_INCLUDE_PATH: Add(spans, kinds, b, n - b, HL_STRING); break;
    case ST_WORD:
        state = ST_NONE;
        if (keywords && IsKeyword(s.mid(b, n - b)))
            Add(spans, kinds, b, n - b, HL_KEYWORD);
        break;
    case ST_DIRECTIVE:
        state = ST_NONE;
        if (IsDirective(s.mid(b, n - b)))
            Add(spans, kinds, b, n - b, HL_DIRECTIVE);
        break;
    default: break;
    }
}

// Uses the passed state for a token already open at the first character, and always returns
// ST_NONE, so nothing carries over to the next line.
void HighlightAsmLine(const QString& line, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32& state)
{
    spans.clear();
    kinds.clear();
    // The settings are copied before the loop, each under its own short lock, so the scan runs
    // unlocked. The lock cannot be held around these calls because each takes it itself.
    const QStringList regs = GetRegisterNames();
    const int column = GetMnemonicColumn();
    const U32 maxLen = MaxMnemonicLength();
    const QByteArray s = line.toLatin1();
    const int n = int(s.size());
    // Only the disassembly states carry meaning here.
    if (state != ST_IMMEDIATE && state != ST_ASM_WORD && state != ST_SYMBOL_REF)
        state = ST_NONE;
    int b = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        if (state == ST_SYMBOL_REF) {
            if (c == '>') {
                // The span includes both angle brackets.
                Add(spans, kinds, b, i - b + 1, HL_SYMBOL);
                state = ST_NONE;
            }
        } else if (state == ST_IMMEDIATE) {
            if (!IsImmediateChar(c)) {
                Add(spans, kinds, b, i - b, HL_IMMEDIATE);
                state = ST_NONE;
            }
        } else if (state == ST_ASM_WORD) {
            if (!IsWordChar(c)) {
                // The ending character is not part of the word, and is tested below as a possible
                // start of the next token.
                Add(spans, kinds, b, i - b, AsmWordKind(s.mid(b, i - b), b, column, maxLen, regs));
                state = ST_NONE;
            }
        }
        if (state != ST_NONE)
            continue;
        // Moves along with every idle character; b is read only while a token is open, when this
        // line is not reached.
        b = i;
        if (c == '<')
            state = ST_SYMBOL_REF;
        else if (c == '#')
            state = ST_IMMEDIATE;
        else if ((IsLetter(c) || c == '_') && (i == 0 || StartsAsmWordAfter(s[i - 1])))
            state = ST_ASM_WORD;
    }
    // A token still open when the text runs out reaches to the end of the line.
    if (state == ST_SYMBOL_REF)
        Add(spans, kinds, b, n - b, HL_SYMBOL);
    else if (state == ST_IMMEDIATE)
        Add(spans, kinds, b, n - b, HL_IMMEDIATE);
    else if (state == ST_ASM_WORD)
        Add(spans, kinds, b, n - b, AsmWordKind(s.mid(b, n - b), b, column, maxLen, regs));
    state = ST_NONE;
}

// Expects spans in ascending order without overlap, as HighlightLine leaves them. For a line of 10
// characters with one span at 3 of length 2, the result is 0 to 2 plain, the span, then 5 to 9
// plain.
void FillHighlightGaps(QList<CHighlightSpan>& spans, QList<I32>& kinds, int lineLength)
{
    // Even an empty line gets one plain span, so the result is never empty. kinds must be empty
    // here too, or the lists no longer match.
    if (spans.isEmpty()) {
        spans.append(CHighlightSpan{0, lineLength});
        kinds.append(HL_PLAIN);
        return;
    }
    QList<CHighlightSpan> outSpans;
    QList<I32> outKinds;
    int end = 0;
    for (qsizetype k = 0; k < spans.size(); ++k) {
        const CHighlightSpan& sp = spans[k];
        if (sp.start > end) {
            outSpans.append(CHighlightSpan{end, sp.start - end});
            outKinds.append(HL_PLAIN);
        }
        outSpans.append(sp);
        // A span without a matching kind is shown as plain text.
        outKinds.append(k < kinds.size() ? kinds[k] : HL_PLAIN);
        end = sp.start + sp.length;
    }
    if (end < lineLength) {
        outSpans.append(CHighlightSpan{end, lineLength - end});
        outKinds.append(HL_PLAIN);
    }
    // Written back only now, because the loop reads spans while the new list grows.
    spans = outSpans;
    kinds = outKinds;
}

QString ShortenCTypeName(const QString& type)
{
    // Order matters. The unsigned rules come before the signed ones because "unsigned char"
    // contains "signed char", and "short unsigned int" must be met before "unsigned int" takes its
    // last two words.
    static const char* const rules[][2] = {
        {"unsigned char", "uchar"},
        {"short unsigned int", "ushort"},
        {"unsigned short int", "ushort"},
        {"unsigned short", "ushort"},
        {"unsigned int", "uint"},
        {"long unsigned int", "ulong"},
        {"unsigned long long int", "long ulong"},
        {"unsigned long long", "long ulong"},
        {"unsigned long int", "ulong"},
        {"unsigned long", "ulong"},
        {"long uint", "ulong"},
        {"long long unsigned int", "long ulong"},
        {"signed char", "char"},
        {"short signed int", "short"},
        {"signed short int", "short"},
        {"signed short", "short"},
        {"short int", "short"},
        {"signed int", "int"},
        {"long signed int", "long"},
        {"signed long int", "long"},
        {"signed long", "long"},
        {"long int", "long"},
        {"long long signed int", "long long"},
        {"signed long long int", "long long"},
        {"signed long long", "long long"},
        {"long long int", "long long"},
    };
    // Every type text a program's first views show comes through here: a rule is applied only where its text
    // occurs (a replacement sets up a matcher even where there is nothing to replace).
    QString text = type;
    // Each rule works on what the earlier ones left. "long long unsigned int" first becomes "long
    // long uint" and then, by the "long uint" rule, "long ulong".
    for (const auto& rule : rules)
        if (text.contains(QLatin1String(rule[0]), Qt::CaseSensitive))
            text.replace(QLatin1String(rule[0]), QLatin1String(rule[1]), Qt::CaseSensitive);
    return text;
}

// Drops qualifiers, shortens the name and compares only how it ends, so "const char *" is a
// pointer whatever it points to. "unsigned int const" becomes "uint" and gives MT_UINT. Returns 0
// when no ending matches.
int GetMetaTypeOfCType(const QString& type)
{
    QString text = type;
    for (const char* qualifier : {"const", "volatile", "register", "static"})
        text.remove(QLatin1String(qualifier), Qt::CaseSensitive);
    // Removing a trailing qualifier ("int const") leaves blanks that would hide the base type.
    text = ShortenCTypeName(text).trimmed();
    // The first match wins, so a longer ending must stand before one it contains: uint before int,
    // "long ulong" before ulong, and ulong before long.
    static const struct
    {
        const char* ending;
        int id;
    } endings[] = {
        {"bool", MT_BOOL},
        {"_Bool", MT_BOOL},
        {"uchar", MT_UCHAR},
        {"char", MT_CHAR},
        {"ushort", MT_USHORT},
        {"short", MT_SHORT},
        {"long ulong", MT_ULONGLONG},
        {"long long", MT_LONGLONG},
        {"uint", MT_UINT},
        {"ulong", MT_ULONG},
        {"int", MT_INT},
        {"long", MT_LONG},
        {"float", MT_FLOAT},
        {"double", MT_DOUBLE},
        {"*", MT_VOIDSTAR},
    };
    for (const auto& e : endings)
        if (text.endsWith(QLatin1String(e.ending), Qt::CaseSensitive))
            return e.id;
    return 0;
}

void SetRegisterNames(const QStringList& names)
{
    QMutexLocker lock(&g_Mutex);
    g_RegisterNames = names;
}

QStringList GetRegisterNames()
{
    QMutexLocker lock(&g_Mutex);
    // The copy is made under the lock, so a later SetRegisterNames does not change a list already
    // handed out.
    return g_RegisterNames;
}

void SetMnemonicColumn(int column)
{
    QMutexLocker lock(&g_Mutex);
    g_MnemonicColumn = column;
}

int GetMnemonicColumn()
{
    QMutexLocker lock(&g_Mutex);
    return g_MnemonicColumn;
}

// The host must outlive its registration; pass null before destroying it, which brings back the
// default mnemonic length.
void SetHighlightHost(IHighlightHost* host)
{
    QMutexLocker lock(&g_Mutex);
    g_Host = host;
}

} // namespace TextUtil

// Coloured spans of C, assembler and disassembly lines, gap filling, and C type-name shortening.
#include "symbols/highlight.h"

#include "foundation/numfmt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The spans of a line as "text:kind" items, in order.
std::string Render(const QString& line, const QList<CHighlightSpan>& spans, const QList<I32>& kinds)
{
    std::string out;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        // The separator goes in before each item but the first, so a line without spans renders as
        // an empty string, which is what the rows with "" expect.
        if (!out.empty())
            out += ' ';
        // A missing kind prints as -1, so a kinds list shorter than the spans fails the comparison
        // instead of reading past its end. Surplus kinds go unnoticed, because the loop runs over
        // the spans.
        out +=
            "[" + line.mid(spans[i].start, spans[i].length).toStdString() + "]:" + std::to_string(kinds.value(i, -1));
    }
    return out;
}

struct LINE_CASE
{
    // Selects the rules: 1 and 2 colour C keywords, 3 takes ';' as the start of a comment, and 0
    // has no keywords.
    int language;
    const char* line;
    // What the previous line left open. The rows show 1 for a block comment, 5 for a string and 6
    // for an include name in angle brackets; 0 means nothing is open.
    int stateIn;
    // Expected Render output. In these rows kind 1 is a comment, 2 a string, 3 a keyword, 4 a
    // preprocessor word and 5 another word.
    const char* spans;
    int stateOut;
};

TEST(Highlight, SourceLines)
{
    const LINE_CASE cases[] = {
        {1, "if(x)", 0, "[if]:3 [x]:5", 0},
        {1, "return x;", 0, "[return]:3 [x]:5", 0},
        {1, "if+1", 0, "[if]:5", 0}, // '+' is no word delimiter
        {1, "x1", 0, "", 0},         // a word at the end is coloured only as a keyword
        {1, "int", 0, "[int]:3", 0},
        {2, "auto p = nullptr", 0, "[auto]:3 [p]:5 [nullptr]:3", 0},
        {1, "a = \"x\\\"y\"; // c", 0, "[a]:5 [\"x\\\"y\"]:2 [// c]:1", 0},
        {1, "c = '\"';", 0, "[c]:5", 0}, // a quote after a single quote starts no string
        {1, "/* begin", 0, "[/* begin]:1", 1},
        {1, "end */ x", 1, "[end */]:1", 0},
        {1, "x /* c */ y", 0, "[x]:5 [/* c */]:1", 0},
        {1, "\"abc", 0, "[\"abc]:2", 5},
        {1, "def\" x", 5, "[def\"]:2", 0},
        {3, "; note", 0, "[; note]:1", 0},
        {1, "; note", 0, "", 0},
        {3, "mov r0 ; c", 0, "[mov]:5 [r0]:5 [; c]:1", 0},
        {1, "#include<stdio.h>", 0, "[#include]:4 [<stdio.h>]:2", 0},
        {1, "#include <stdio.h>", 0, "[#include]:4 [stdio]:5", 0},
        {1, "#include<abc", 0, "[#include]:4 [<abc]:2", 6},
        {1, "#define X 1", 0, "[#define]:4 [X]:5", 0},
        {1, "#pragma", 0, "[#pragma]:4", 0},
        {1, "#foo bar", 0, "", 0},
        {0, "int x;", 0, "[int]:5 [x]:5", 0}, // another language: no keywords
        {1, "", 1, "[]:1", 1},
    };
    for (const LINE_CASE& c : cases) {
        // Both lists start with a stale entry, so a row passes only if HighlightLine replaces
        // their contents instead of appending.
        QList<CHighlightSpan> spans{{9, 9}};
        QList<I32> kinds{9};
        // The state is passed in and out through one variable, hence the copy of the constant
        // row's value.
        I32 state = c.stateIn;
        const QString line = QString::fromLatin1(c.line);
        TextUtil::HighlightLine(c.language, line, spans, kinds, state);
        EXPECT_EQ(Render(line, spans, kinds), c.spans) << c.language << " '" << c.line << "'";
        EXPECT_EQ(state, c.stateOut) << c.language << " '" << c.line << "'";
    }
}

// The host's answer decides how far from the mnemonic column a word still counts as a mnemonic.
class FixedMnemonicLength : public IHighlightHost
{
public:
    U32 length;
    explicit FixedMnemonicLength(U32 n)
        : length(n)
    {}
    U32 GetMaxMnemonicLength() override { return length; }
};

struct ASM_CASE
{
    // Column where the mnemonic starts. Words before it get kind 7: with 20, F7FF at column 10 is
    // 7 and BL at column 20 is 6.
    int column;
    // In "b r0, x" the x stands at column 6: within the default 8 it gets kind 6, with a maximum
    // of 2 it gets kind 7.
    U32 maxMnemonic; // 0: no host (the default of 8)
    const char* line;
    const char* spans;
};

TEST(Highlight, DisassemblyLines)
{
    // The names are upper case while the lines hold "r0" and "pc", so these rows also need a match
    // that ignores case.
    TextUtil::SetRegisterNames({"R0", "R1", "SP", "LR", "PC"});
    const ASM_CASE cases[] = {
        {0, 0, "ldr r0, [pc, #16] <main+4>", "[ldr]:6 [r0]:9 [pc]:9 [#16]:8 [<main+4>]:7"},
        {0, 0, "mov r1, #0x1F", "[mov]:6 [r1]:9 [#0x1F]:8"},
        {0, 0, "ldr r0, =value", "[ldr]:6 [r0]:9 [value]:7"}, // outside the mnemonic columns
        {0, 0, "b r0, x", "[b]:6 [r0]:9 [x]:6"},
        {0, 2, "b r0, x", "[b]:6 [r0]:9 [x]:7"},
        {0, 0, "bl <foo", "[bl]:6 [<foo]:7"},
        {0, 0, "x:y", "[x]:6"}, // ':' starts no word
        {10, 0, "00000100  BL        <cg_top>", "[BL]:6 [<cg_top>]:7"},
        {20, 0, "00000100  F7FF FF54 BL <f>", "[F7FF]:7 [FF54]:7 [BL]:6 [<f>]:7"},
    };
    for (const ASM_CASE& c : cases) {
        FixedMnemonicLength host(c.maxMnemonic);
        // The host lives for one pass of the loop, so the pointer must be set again before each
        // highlighting call.
        TextUtil::SetHighlightHost(c.maxMnemonic ? &host : nullptr);
        TextUtil::SetMnemonicColumn(c.column);
        const QString line = QString::fromLatin1(c.line);
        QList<CHighlightSpan> spans;
        QList<I32> kinds;
        I32 state = 0;
        TextUtil::HighlightAsmLine(line, spans, kinds, state);
        EXPECT_EQ(Render(line, spans, kinds), c.spans) << c.line;
        EXPECT_EQ(state, 0);
        // The disassembly language of the line form ignores a carried state.
        state = 1;
        // The lists still hold the spans of the direct call, so this call must replace them to
        // give the same text.
        TextUtil::HighlightLine(4, line, spans, kinds, state);
        EXPECT_EQ(Render(line, spans, kinds), c.spans) << c.line;
        EXPECT_EQ(state, 0);
    }
    // These settings are shared and outlast the test. The host pointer must go because its object
    // died with the loop, and the column and names would change later results.
    TextUtil::SetHighlightHost(nullptr);
    TextUtil::SetMnemonicColumn(0);
    TextUtil::SetRegisterNames({});
    // Without register names a register is an operand word.
    QList<CHighlightSpan> spans;
    QList<I32> kinds;
    I32 state = 0;
    // With column 0 and the default length of 8, r0 at column 4 now gets kind 6 and pc at column 9
    // gets kind 7.
    TextUtil::HighlightAsmLine("ldr r0, [pc, #16] <main+4>", spans, kinds, state);
    EXPECT_EQ(Render("ldr r0, [pc, #16] <main+4>", spans, kinds), "[ldr]:6 [r0]:6 [pc]:7 [#16]:8 [<main+4>]:7");
}

// After filling, the spans cover the line from 0 to its length without a hole, and the kinds stay
// parallel to them. A span {2, 3} in a line of 10 gains {0, 2} before and {5, 5} after it, both of
// kind 0. An empty line still gets one span of length 0.
TEST(Highlight, GapsAreFilledWithPlainSpans)
{
    struct
    {
        QList<CHighlightSpan> spans;
        QList<I32> kinds;
        int length;
        QList<CHighlightSpan> outSpans;
        QList<I32> outKinds;
    } cases[] = {
        {{}, {}, 5, {{0, 5}}, {0}},
        {{}, {}, 0, {{0, 0}}, {0}},
        {{{2, 3}}, {3}, 10, {{0, 2}, {2, 3}, {5, 5}}, {0, 3, 0}},
        {{{0, 2}, {2, 2}}, {1, 3}, 4, {{0, 2}, {2, 2}}, {1, 3}},
        {{{0, 2}, {5, 1}}, {1, 5}, 6, {{0, 2}, {2, 3}, {5, 1}}, {1, 0, 5}},
    };
    // The reference is not const because the call edits the row's own lists in place.
    for (auto& c : cases) {
        TextUtil::FillHighlightGaps(c.spans, c.kinds, c.length);
        EXPECT_EQ(c.spans, c.outSpans);
        EXPECT_EQ(c.kinds, c.outKinds);
    }
}

TEST(Highlight, WordDelimitersAndWordLists)
{
    // The std::string keeps the literal's closing null character out of the loop.
    for (char c : std::string("(), *[]\t;:}{><"))
        EXPECT_TRUE(TextUtil::IsWordDelimiter(QChar(c))) << int(c);
    for (char c : std::string("+-=.#_a0\"'/"))
        EXPECT_FALSE(TextUtil::IsWordDelimiter(QChar(c))) << c;
    // The low byte of 0x2028 is 0x28, which is '(', so a lookup that cut the character to eight
    // bits would wrongly accept it.
    EXPECT_FALSE(TextUtil::IsWordDelimiter(QChar(0x2028)));
    // The exact count catches a word added or lost that the single lookups below would miss; a
    // deliberate change to the list must update it.
    EXPECT_EQ(TextUtil::GetCKeywords().size(), 91);
    EXPECT_TRUE(TextUtil::GetCKeywords().contains("xor_eq"));
    EXPECT_TRUE(TextUtil::GetCKeywords().contains("uchar"));
    // Lookup respects case: "int" is a keyword, "Int" is not.
    EXPECT_FALSE(TextUtil::GetCKeywords().contains("Int"));
    EXPECT_EQ(TextUtil::GetPreprocessorWords().size(), 11);
    EXPECT_TRUE(TextUtil::GetPreprocessorWords().contains("#elif"));
}

TEST(CTypeNames, Shortening)
{
    // Each pair is the input and its short form. Long names contain shorter ones, so the order of
    // replacement matters: "unsigned long long" must become "long ulong", not "ulong long". Text
    // around the name stays, as in "unsigned char[4]", and names in another case are left alone.
    const char* cases[][2] = {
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
        {"const unsigned char *", "const uchar *"},
        {"unsigned char[4]", "uchar[4]"},
        {"Unsigned Char", "Unsigned Char"},
        {"struct point", "struct point"},
    };
    for (auto& c : cases)
        EXPECT_EQ(TextUtil::ShortenCTypeName(c[0]).toStdString(), c[1]) << c[0];
}

// The id comes from the type's text alone. Qualifiers and storage words are skipped, a pointer
// gives MT_VOIDSTAR whatever it points to, and "long double" shares the id of double.
TEST(CTypeNames, BaseTypeIds)
{
    const struct
    {
        const char* type;
        // 0 stands for a type without a base id, such as a struct or a typedef name like uint32_t,
        // which is not resolved.
        int id;
    } cases[] = {
        {"const volatile unsigned int", MT_UINT},
        {"char *", MT_VOIDSTAR},
        {"unsigned long long", MT_ULONGLONG},
        {"long double", MT_DOUBLE},
        {"struct s", 0},
        {"_Bool", MT_BOOL},
        {"bool", MT_BOOL},
        {"unsigned char", MT_UCHAR},
        {"signed char", MT_CHAR},
        {"short unsigned int", MT_USHORT},
        {"short int", MT_SHORT},
        {"long long int", MT_LONGLONG},
        {"long unsigned int", MT_ULONG},
        {"int", MT_INT},
        {"long int", MT_LONG},
        {"static const float", MT_FLOAT},
        {"register int", MT_INT},
        {"int const", MT_INT}, // a trailing qualifier leaves no blank behind
        {"const char * const", MT_VOIDSTAR},
        {"uint32_t", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(TextUtil::GetMetaTypeOfCType(c.type), c.id) << c.type;
}

} // namespace

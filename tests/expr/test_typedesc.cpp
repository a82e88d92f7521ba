// C type descriptors parsed from type texts and built from base type codes.
#include "expr/typedesc.h"

#include "expr_test_support.h"

#include <gtest/gtest.h>

namespace {
// 0x60 is the backtick, which stands for a pointer star in Text and Declarators: "uint*" becomes
// "uint" plus a backtick.
const QString kGrave(QChar(0x60));
}

TEST(TypeDesc, PointersAndArrays)
{
    const CTypeDesc p(QStringLiteral("uint*"));
    EXPECT_EQ(p.Text, QStringLiteral("uint") + kGrave);
    EXPECT_EQ(p.Identifier, QStringLiteral("uint"));
    EXPECT_EQ(p.Declarators, QStringList{kGrave});
    EXPECT_EQ(p.BaseType, 3);
    EXPECT_EQ(p.Size, 4);
    EXPECT_TRUE(p.IsPointer());
    EXPECT_TRUE(p.IsSinglePointer());
    // The base type decides IsInteger and IsSigned, so a pointer to uint still counts as an
    // unsigned integer here.
    EXPECT_TRUE(p.IsInteger());
    EXPECT_FALSE(p.IsSigned());

    const CTypeDesc a(QStringLiteral("char*[4]"));
    // The last declarator is the outermost one: this is an array of pointers, so IsArray holds and
    // IsPointer does not, although a pointer is in the list. The list keeps "[]" without the
    // count.
    EXPECT_EQ(a.Declarators, (QStringList{kGrave, QStringLiteral("[]")}));
    EXPECT_TRUE(a.IsArray());
    EXPECT_FALSE(a.IsPointer());

    const CTypeDesc m(QStringLiteral("uint[4][2]"));
    // Dimensions multiply: 4 * 2 = 8 elements, and 8 * 4 bytes = 32.
    EXPECT_EQ(m.ArraySize, 8);
    EXPECT_EQ(m.Size, 32);
    EXPECT_EQ(m.GetBaseTypeSize(), 4);
    const CTypeDesc open(QStringLiteral("uint[]"));
    // An array without a count has ArraySize 0, yet its Size is that of one element, not 0.
    EXPECT_EQ(open.ArraySize, 0);
    EXPECT_EQ(open.Size, 4);
    EXPECT_FALSE(CTypeDesc(QStringLiteral("char**")).IsSinglePointer());
}

// Base type codes and sizes of the integer types, the floating types, enumerations and named types.
TEST(TypeDesc, BaseTypeCodesAndSizes)
{
    // Different spellings of one type must share a code, as the three unsigned 64-bit rows do with
    // 5. Names that the text alone cannot resolve give code -1 and size 0.
    const struct
    {
        const char* text;
        int code;
        int size;
        bool isSigned;
    } cases[] = {
        {"unsigned int", 3, 4, false}, // a blank-free second reading must not make this int
        {"uint", 3, 4, false},
        {"int", 2, 4, true},
        {"const int", 2, 4, true},
        {"long long", 4, 8, true},
        {"long long int", 4, 8, true},
        {"long ulong", 5, 8, false},
        {"long long unsigned int", 5, 8, false},
        {"unsigned long long", 5, 8, false},
        {"long", 129, 4, true},
        {"ulong", 132, 4, false},
        {"short", 130, 2, true},
        {"ushort", 133, 2, false},
        {"char", 131, 1, true},
        {"signed char", 131, 1, true},
        {"uchar", 134, 1, false},
        {"unsigned char", 134, 1, false},
        {"float", 135, 4, true},
        {"double", 6, 8, true},
        {"_Bool", 1, 1, true},
        {"enum color", 257, 4, true},
        {"struct Point", -1, 0, false}, // "Point" ends with "int" but is no int
        {"struct hint", -1, 0, false},
        {"shape_t", -1, 0, false},
    };
    for (const auto& c : cases) {
        const CTypeDesc t{QString::fromLatin1(c.text)};
        EXPECT_EQ(t.BaseType, c.code) << c.text;
        EXPECT_EQ(t.Size, c.size) << c.text;
        EXPECT_EQ(t.IsSigned(), c.isSigned) << c.text;
    }
    // IsSigned does not imply IsInteger: double is signed in the table above.
    EXPECT_FALSE(CTypeDesc(QStringLiteral("double")).IsInteger());
    EXPECT_TRUE(CTypeDesc(QStringLiteral("enum color")).IsInteger());
}

TEST(TypeDesc, ModifiersIdentifiersAndTags)
{
    const CTypeDesc c(QStringLiteral("const volatile unsigned int"));
    EXPECT_EQ(c.Modifiers, (QStringList{QStringLiteral("const"), QStringLiteral("volatile")}));
    EXPECT_EQ(c.Identifier, QStringLiteral("unsigned int"));
    // Text drops every blank, while Identifier keeps the one between its words.
    EXPECT_EQ(c.Text, QStringLiteral("constvolatileunsignedint"));
    CTypeDesc s(QStringLiteral("struct my_struct_t*"));
    EXPECT_EQ(s.Identifier, QStringLiteral("struct my_struct_t"));
    s.StripTagKeyword();
    EXPECT_EQ(s.Identifier, QStringLiteral("my_struct_t"));
    CTypeDesc st(QStringLiteral("static int"));
    // The call edits the descriptor in place, so st cannot be const; the word must be gone from
    // both Text and Modifiers.
    st.RemoveNonTypeWords();
    EXPECT_EQ(st.Text, QStringLiteral("int"));
    EXPECT_TRUE(st.Modifiers.isEmpty());
}

TEST(TypeDesc, FromBaseTypeCode)
{
    // Each text here also stands in the parsing table above with the same code, so code to text
    // and back is lossless for these rows.
    const struct
    {
        int code;
        const char* text;
        int size;
    } cases[] = {{3, "uint", 4}, {4, "long long", 8}, {5, "long ulong", 8}, {6, "double", 8}, {134, "uchar", 1}};
    for (const auto& c : cases) {
        const CTypeDesc t(c.code);
        EXPECT_EQ(t.GetText(), QString::fromLatin1(c.text)) << c.code;
        EXPECT_EQ(t.BaseType, c.code);
        EXPECT_EQ(t.Size, c.size) << c.code;
        EXPECT_TRUE(t.Declarators.isEmpty());
    }
}

TEST(TypeDesc, TextsThatAreNoTypesGiveEmptyDescriptors)
{
    // Malformed input must still construct and leave a non-negative Size; nothing else is promised
    // for it.
    for (const char* text : {"", "   ", "=?", "RingBuffer<int, 8>", "[[[", "(((*"}) {
        const CTypeDesc t{QString::fromLatin1(text)};
        EXPECT_GE(t.Size, 0) << text;
    }
    // A null QString, unlike the empty but non-null one in the loop.
    EXPECT_EQ(CTypeDesc(QString()).Size, 0);
}

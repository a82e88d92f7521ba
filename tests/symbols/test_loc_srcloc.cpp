// Source locations: descriptors, addresses and symbol expressions parsed into locations, their texts, and
// their lines and offsets in the source window's documents.
#include "symbols/srcloc.h"
#include "symbols/symfuncs.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include "test_loc_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace loctest;

namespace {

// ---------------------------------------------------------------- without a program

TEST(LocSrcLoc, DescriptorsWithoutProgram)
{
    ELFAPI_Deinit();
    struct Row
    {
        const char* text;
        CSrcLoc loc;
    };
    const Row rows[] = {
        {"12:345", {12, 345, 0, 0}},
        {" 12 : 345 : 7 ", {12, 345, 7, 0}},
        {"0x10:010:0x2", {16, 8, 2, 0}}, // automatic base: hexadecimal and octal
        {"12:abc", {0, 0, 0, 3}},
        {"12:", {0, 0, 0, 3}},
        {"12:-5", {0, 0, 0, 3}},
        {"12:345:x", {12, 345, 0, 0}},      // a bad column is dropped (with a warning)
        {"12:345:7:9", {12, 345, 7, 0}},    // further parts are ignored
        {"C:/src/main.c:10", {0, 0, 0, 3}}, // a drive letter's colon splits the path
        {"main.c:10", {0, 0, 0, 2}},        // no program: no file of that name
        {"ns::f:10", {0, 0, 0, 2}},         // "::" does not split
        {"xyz", {0, 0, 0, 1}},              // neither descriptor nor number
        {"12", {0, 0, 0, 4}},               // a number without line information
        {"", {0, 0, 0, 1}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CSrcLoc::Parse(r.text, false), r.loc) << r.text;

    // Symbols allowed: a text that is not a valid descriptor is a symbol without line information.
    EXPECT_EQ(CSrcLoc::Parse("xyz", true), CSrcLoc(0, 0, 0, 5));
    EXPECT_EQ(CSrcLoc::Parse("12", true), CSrcLoc(0, 0, 0, 5));
    EXPECT_EQ(CSrcLoc::Parse("12:345", true), CSrcLoc(12, 345, 0, 0));

    const CSrcLoc loc(12, 345, 7, 0);
    EXPECT_EQ(loc.GetDescriptor(), "12: 345: 7");
    EXPECT_EQ(CSrcLoc::Parse(loc.GetDescriptor(), false), loc);
    EXPECT_EQ(CSrcLoc(0xFFFFFFFEu, 1, 0, 0).GetDescriptor(), "4294967294: 1: 0");
    EXPECT_EQ(CSrcLoc::Parse("4294967294: 1: 0", false), CSrcLoc(0xFFFFFFFEu, 1, 0, 0));
    // Without a program no file has a path, so there is no text.
    EXPECT_EQ(loc.ToString(), "");
    EXPECT_EQ(loc.GetFilePath(), "");
}

TEST(LocSrcLoc, ValidityAndErrorTexts)
{
    EXPECT_TRUE(CSrcLoc(1, 1).IsValid());
    EXPECT_FALSE(CSrcLoc().IsValid());
    EXPECT_FALSE(CSrcLoc(0xFFFFFFFFu, 1).IsValid());
    EXPECT_FALSE(CSrcLoc(1, 0xFFFFFFFFu).IsValid());
    EXPECT_FALSE(CSrcLoc(1, 0).IsValid());
    const char* texts[] = {"",
                           "not a valid source location descriptor",
                           "invalid file number or not an ELF source file path",
                           "invlaid line number",
                           "address without source line information",
                           "symbol without source line information",
                           ""};
    for (U32 e = 0; e < 7; ++e)
        EXPECT_EQ(CSrcLoc(0, 0, 0, e).GetErrorText(), QString::fromLatin1(texts[e])) << e;
}

// ---------------------------------------------------------------- with the demo program

class LocSrcLocDemo : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(Load("demo.elf"));
        mainC = (U32)ELFAPI_GetSrcFileIndex("main.c");
        mainPath = ELFAPI_GetSrcFilePath(mainC);
        ASSERT_TRUE(mainPath.endsWith("/demo/main.c"));
    }
    U32 mainC = 0;
    QString mainPath;
};

TEST_F(LocSrcLocDemo, FilesByNameAndTexts)
{
    EXPECT_EQ(CSrcLoc::Parse("main.c:10", false), CSrcLoc(mainC, 10, 0, 0));
    EXPECT_EQ(CSrcLoc::Parse(mainPath + ":10:3", false), CSrcLoc(mainC, 10, 3, 0));
    const CSrcLoc unknown = CSrcLoc::Parse("nosuch.c:10", false);
    EXPECT_EQ(unknown, CSrcLoc(0, 0, 0, 2));
    EXPECT_EQ(unknown.GetErrorText(), "invalid file number or not an ELF source file path");

    EXPECT_EQ(CSrcLoc(mainC, 345, 0, 0).ToString(), "main.c:345");
    EXPECT_EQ(CSrcLoc(mainC, 345, 7, 0).ToString(), "main.c:345:7");
    EXPECT_EQ(CSrcLoc(mainC, 0, 7, 0).ToString(), "");
    EXPECT_EQ(CSrcLoc(12, 345, 0, 0).ToString(), ""); // a number that is no file of the program
    EXPECT_EQ(CSrcLoc(mainC, 1).GetFilePath(), mainPath);
    // A numeric file is taken as it stands.
    EXPECT_EQ(CSrcLoc::Parse(QStringLiteral("%1:5").arg(mainC), false), CSrcLoc(mainC, 5, 0, 0));
}

// Addresses give their first line, as addr2line and gdb name it.
TEST_F(LocSrcLocDemo, AddressesAgreeWithAddr2line)
{
    for (const char* text : {"5dc", "0x5e6", "42c", "5DC"}) {
        SCOPED_TRACE(text);
        const U32 addr = QString(text).toUInt(nullptr, 16);
        const QString out =
            QString::fromStdString(elftest::RunCommand("arm-none-eabi-addr2line -e " + elftest::Fixture("demo.elf") +
                                                       " " + QString::number(addr, 16).toStdString()));
        const QString expected = out.trimmed().section(QLatin1Char(' '), 0, 0); // "path:line"
        const CSrcLoc loc = CSrcLoc::Parse(text, false);
        ASSERT_TRUE(loc.IsValid());
        EXPECT_EQ(loc.Error, 0u);
        EXPECT_EQ(loc.GetFilePath() + ":" + QString::number(loc.Line), expected);
    }
    // Data and addresses outside the program have no line.
    EXPECT_EQ(CSrcLoc::Parse("20000090", false), CSrcLoc(0, 0, 0, 4));
    EXPECT_EQ(CSrcLoc::Parse("20000090", false).GetErrorText(), "address without source line information");
    EXPECT_EQ(CSrcLoc::Parse("20000090", true), CSrcLoc(0, 0, 0, 5));
}

// Symbol expressions go through the expression evaluator; the symbol wins over an address.
TEST_F(LocSrcLocDemo, SymbolExpressions)
{
    FakeEvaluator eval;
    EvaluatorGuard guard(&eval);
    const ELF_SYM_HANDLE counter = Global("g_counter");
    const ELF_SYM_HANDLE checksum = Global("checksum");
    eval.Symbols.insert("g_counter", counter);
    eval.Symbols.insert("5dc", checksum); // a text that is also the address of main
    eval.Symbols.insert("g_nothing", 0);

    const CSrcLoc counterLoc = ELFAPI_GetSymFileLine(counter);
    ASSERT_TRUE(counterLoc.IsValid());
    EXPECT_EQ(CSrcLoc::Parse("g_counter", true), counterLoc);
    EXPECT_EQ(CSrcLoc::Parse("5dc", true), ELFAPI_GetSymFileLine(checksum));
    EXPECT_NE(CSrcLoc::Parse("5dc", true), CSrcLoc::Parse("5dc", false));
    EXPECT_EQ(CSrcLoc::Parse("g_nothing", true), CSrcLoc(0, 0, 0, 5));
    EXPECT_EQ(CSrcLoc::Parse("g_nothing", true).GetErrorText(), "symbol without source line information");

    // Without symbols, and for descriptors, the evaluator is not asked.
    eval.Asked.clear();
    EXPECT_EQ(CSrcLoc::Parse("g_counter", false), CSrcLoc(0, 0, 0, 1));
    EXPECT_EQ(CSrcLoc::Parse("main.c:10", true), CSrcLoc(mainC, 10, 0, 0));
    EXPECT_EQ(CSrcLoc::Parse("main.c:abc", true), CSrcLoc(0, 0, 0, 3));
    EXPECT_TRUE(eval.Asked.isEmpty());
}

// An address inside a function where the line table gives no line stands for the function's own location.
TEST_F(LocSrcLocDemo, AddressWithoutLineGivesItsFunction)
{
    ELFAPI_Deinit();
    ASSERT_TRUE(Load("c-O2-dwarf5.elf"));
    U32 found = 0;
    ELF_SYM_HANDLE func = 0;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        for (U32 a = r.Addr; a < r.Addr + r.NumBytes && !found; a += 2)
            if (!ELFAPI_GetFirstSrcLocByAddr(a).IsValid() && ELFAPI_GetFuncByAddr(a, true)) {
                found = a;
                func = ELFAPI_GetFuncByAddr(a, true);
            }
        if (found)
            break;
    }
    ASSERT_NE(found, 0u);
    const CSrcLoc loc = CSrcLoc::Parse(QString::number(found, 16), false);
    ASSERT_TRUE(loc.IsValid());
    EXPECT_EQ(loc, ELFAPI_GetSymFileLine(func));
    // That line of the source declares the function.
    QFile file(loc.GetFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_LE(loc.Line, (U32)lines.size());
    EXPECT_TRUE(lines[loc.Line - 1].contains(ELFAPI_GetSymName(func) + "(")) << lines[loc.Line - 1].toStdString();
}

// Lines and offsets come from the source window's open document of the file.
TEST_F(LocSrcLocDemo, DocumentsLinesAndOffsets)
{
    const CSrcLoc line1(mainC, 1, 1);
    EXPECT_FALSE(line1.GetDocument(true).IsOpen); // no source window
    EXPECT_EQ(line1.GetTextOffset(), -1);
    EXPECT_EQ(line1.GetLineText(), "");

    FakeSourceWindow window;
    SourceWindowGuard guard(&window);
    window.Texts.insert(mainPath, "ab\ncde\n\nfghi");
    // Not open: GetDocument(false) leaves it closed; GetDocument(true) opens the file (it exists on disk)
    // without showing it, once.
    EXPECT_FALSE(line1.GetDocument(false).IsOpen);
    EXPECT_TRUE(window.Opened.isEmpty());
    ASSERT_TRUE(ELFAPI_IsSrcFileFound(mainC));
    EXPECT_TRUE(line1.GetDocument(true).IsOpen);
    EXPECT_TRUE(line1.GetDocument(true).IsOpen);
    EXPECT_EQ(window.Opened, QStringList{mainPath + " 2 -1"});

    struct Row
    {
        U32 line, column;
        int offset;
        const char* text;
    };
    const Row rows[] = {
        {1, 1, 0, "ab"},  {1, 3, 2, "ab"},    {2, 2, 4, "cde"},
        {3, 1, 7, ""},    {4, 4, 11, "fghi"}, {4, 99, 11, "fghi"}, // clipped to the last character
        {2, 0, 3, "cde"},                                          // no column: the start of the line
        {5, 1, -1, ""},                                            // beyond the last line
        {0, 1, 0, ""},
    };
    for (const Row& r : rows) {
        const CSrcLoc loc(mainC, r.line, r.column);
        EXPECT_EQ(loc.GetTextOffset(), r.offset) << r.line << ":" << r.column;
        EXPECT_EQ(loc.GetLineText(), QString::fromLatin1(r.text)) << r.line;
    }
    // A file that is not open has no document, line or offset.
    const int mathsC = ELFAPI_GetSrcFileIndex("maths.c");
    EXPECT_EQ(CSrcLoc((U32)mathsC, 1, 1).GetTextOffset(), -1);
    EXPECT_EQ(CSrcLoc((U32)mathsC, 1, 1).GetLineText(), "");
}

// A file that is not on disk is not opened (newlib's sources were compiled elsewhere).
TEST_F(LocSrcLocDemo, MissingFileIsNotOpened)
{
    ELFAPI_Deinit();
    ASSERT_TRUE(Load("newlib-dwarf5.elf"));
    U32 missing = 0;
    for (U32 index : ELFAPI_GetSrcFileIndices())
        if (!ELFAPI_IsSrcFileFound(index)) {
            missing = index;
            break;
        }
    ASSERT_NE(missing, 0u);
    FakeSourceWindow window;
    SourceWindowGuard guard(&window);
    window.Texts.insert(ELFAPI_GetSrcFilePath(missing), "text");
    EXPECT_FALSE(CSrcLoc(missing, 1, 1).GetDocument(true).IsOpen);
    EXPECT_TRUE(window.Opened.isEmpty());
}

} // namespace

// Source file bytes: decoding, line-end formats and encodings found, and the round trip that writes back
// exactly what was read.
#include "gui/source/srcdocument.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Decodes each case, then encodes the resulting text with the format, encoding and line ends that
// decoding found, so a wrong guess in any of them shows up as changed bytes.
TEST(SrcDocument, LoadThenSaveIsByteIdentical)
{
    const struct
    {
        const char* name;
        // Cases with zero bytes pass an explicit length, because QByteArray built from a plain C
        // string stops at the first zero. Some literals are split after a hex escape, as "\xFE"
        // followed by "a" would otherwise be read as one longer escape.
        QByteArray bytes;
        // Input without any line end, such as the empty file, is expected to count as LF.
        int eol;
        // Latin-1 is the expected fallback: E9 followed by a space is no valid UTF-8, and the odd
        // case has a UTF-16 mark but 3 bytes after it, which is not a whole number of 2-byte
        // units.
        int encoding;
    } cases[] = {
        {"lf", "int a;\nint b;\n", EOL_FORMAT_UNIX, SRC_ENCODING_UTF8},
        {"crlf", "int a;\r\nint b;\r\n", EOL_FORMAT_WIN, SRC_ENCODING_UTF8},
        {"cr only", "a\rb\rc", EOL_FORMAT_MAC, SRC_ENCODING_UTF8},
        {"mixed", "a\r\nb\nc\rd\r\n", EOL_FORMAT_MIXED, SRC_ENCODING_UTF8},
        {"utf-8 bom", "\xEF\xBB\xBF// \xC3\xA4\n", EOL_FORMAT_UNIX, SRC_ENCODING_UTF8_BOM},
        {"latin-1", "// caf\xE9 \xFF\n", EOL_FORMAT_UNIX, SRC_ENCODING_LATIN1},
        {"utf-16le",
         QByteArray("\xFF\xFE"
                    "a\0\n\0",
                    6),
         EOL_FORMAT_UNIX, SRC_ENCODING_UTF16LE},
        {"utf-16be", QByteArray("\xFE\xFF\0a\0\r\0\n", 8), EOL_FORMAT_WIN, SRC_ENCODING_UTF16BE},
        {"odd utf-16",
         QByteArray("\xFF\xFE"
                    "a\0\n",
                    5),
         EOL_FORMAT_UNIX, SRC_ENCODING_LATIN1},
        {"binary",
         QByteArray("\x7F"
                    "ELF\0\0\x01\x02\r\n\x80\xFE",
                    12),
         EOL_FORMAT_WIN, SRC_ENCODING_LATIN1},
        {"utf-16 with a mark in the text",
         QByteArray("\xFF\xFE\xFF\xFE"
                    "a\0",
                    6),
         EOL_FORMAT_UNIX, SRC_ENCODING_UTF16LE},
        {"utf-16 lone surrogate",
         QByteArray("\xFF\xFE\x00\xD8"
                    "a\0",
                    6),
         EOL_FORMAT_UNIX, SRC_ENCODING_UTF16LE},
        {"empty", "", EOL_FORMAT_UNIX, SRC_ENCODING_UTF8},
    };
    for (const auto& c : cases) {
        const SRC_TEXT t = SRCDOC_Decode(c.bytes);
        EXPECT_EQ(t.EolFormat, c.eol) << c.name;
        EXPECT_EQ(t.Encoding, c.encoding) << c.name;
        // The text holds LF only, so the CRs of the mixed case can come back only through
        // LineEnds.
        EXPECT_FALSE(t.Text.contains(QLatin1Char('\r'))) << c.name;
        EXPECT_EQ(SRCDOC_Encode(t.Text, t.EolFormat, t.Encoding, t.LineEnds), c.bytes) << c.name;
    }
}

TEST(SrcDocument, LineEndChoiceAndUnencodableText)
{
    const SRC_TEXT t = SRCDOC_Decode("a\r\nb\nc");
    // Without the list of line ends, the chosen format applies to every line, even though the
    // source was mixed.
    EXPECT_EQ(SRCDOC_Encode(t.Text, EOL_FORMAT_WIN, t.Encoding), QByteArray("a\r\nb\r\nc"));
    EXPECT_EQ(SRCDOC_Encode(t.Text, EOL_FORMAT_MAC, t.Encoding), QByteArray("a\rb\rc"));
    // An added line of a mixed file gets LF; the original lines keep their own ends.
    EXPECT_EQ(SRCDOC_Encode(t.Text + QStringLiteral("\nd"), EOL_FORMAT_MIXED, t.Encoding, t.LineEnds),
              QByteArray("a\r\nb\nc\nd"));
    EXPECT_TRUE(SRCDOC_CanEncode(QStringLiteral("caf\u00E9"), SRC_ENCODING_LATIN1));
    // Latin-1 ends at U+00FF, so U+00E9 fits and the euro sign U+20AC does not.
    EXPECT_FALSE(SRCDOC_CanEncode(QStringLiteral("\u20AC"), SRC_ENCODING_LATIN1));
}

TEST(SrcDocument, WritesAtomicallyAndReportsFailures)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.c");
    QString error;
    ASSERT_TRUE(SRCDOC_WriteFile(path, "abc", &error));
    QByteArray back;
    ASSERT_TRUE(SRCDOC_ReadFile(path, &back, &error));
    EXPECT_EQ(back, QByteArray("abc"));
    // The parent directory does not exist, so the write has to fail and leave a message in error.
    EXPECT_FALSE(SRCDOC_WriteFile(dir.path() + QStringLiteral("/no/such/dir/f.c"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(SRCDOC_ReadFile(dir.path(), &back, &error)) << "a directory is not read";
}

} // namespace

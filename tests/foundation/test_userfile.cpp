/*
 * Tests reading a text file as numbered lines of comma-separated key=value items, and sorting such
 * lines by key. The fixture tests pass CUserFile a path in a temporary directory and compare what
 * it returns; a missing file, line or key gives an empty result. The sorting test works on lists
 * in memory.
 */
#include "foundation/userfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UserFile : public ::testing::Test
{
protected:
    // The file name is fixed, so a second call in one test replaces the first content. QFile
    // closes on return, so the bytes are on disk before a reader opens the path.
    QString Write(const QByteArray& bytes)
    {
        const QString path = _Dir.path() + "/project.vdebug.user";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir _Dir;
};

} // namespace

TEST_F(UserFile, MissingAndEmptyFilesHaveNoLines)
{
    for (const QString& path : {_Dir.path() + "/missing.user", Write("")}) {
        CUserFile file(path);
        EXPECT_TRUE(file.GetLines(QString()).isEmpty());
        EXPECT_EQ(file.GetLine(0), QString());
        EXPECT_EQ(file.GetValue(0, "w"), QString());
    }
}

TEST_F(UserFile, LinesKeepEmptyOnesAndLineEndsBecomeLineFeeds)
{
    CUserFile file(Write("OpenWindow=Memory, x=10\r\n\r\nOpenToolbar=Debug\nOpenWindow=Watch\n"));
    const QStringList all = file.GetLines(QString());
    // The final line feed starts a fifth, empty line, so index 4 is the last valid one and
    // GetLine(5) is past the end.
    EXPECT_EQ(all, QStringList({"OpenWindow=Memory, x=10", "", "OpenToolbar=Debug", "OpenWindow=Watch", ""}));
    EXPECT_EQ(file.GetLines("OpenWindow"), QStringList({"OpenWindow=Memory, x=10", "OpenWindow=Watch"}));
    EXPECT_TRUE(file.GetLines("openwindow").isEmpty()); // prefix is case-sensitive
    EXPECT_EQ(file.GetLine(2), "OpenToolbar=Debug");
    EXPECT_EQ(file.GetLine(5), QString());
    EXPECT_EQ(file.GetLine(-1), QString());
}

TEST_F(UserFile, ValuesByKey)
{
    CUserFile file(Write("OpenWindow=Memory, x=10, w=300\n"
                         "Name=a=b, Flag, Key2=\n"
                         " Key=Value ,key=lower\n"));
    const struct
    {
        int Line;
        const char* sKey;
        const char* sValue;
    } aCase[] = {
        {0, "w", "300"},
        {0, "x", "10"},
        {0, "y", ""}, // the window name contains a y, but no item has that key
        {0, "OpenWindow", "Memory"},
        {1, "Name", "a"}, // up to the next "="
        {1, "Key2", ""},
        {1, "Flag", ""},
        {2, "Key", "Value "}, // key trimmed, value kept as written
        {2, "key", "lower"},  // case-sensitive keys
        {3, "w", ""},         // line past the end
        {-1, "w", ""},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(file.GetValue(c.Line, c.sKey), QString::fromLatin1(c.sValue)) << c.Line << " " << c.sKey;
}

TEST(SortLinesByKey, StableByCharacterCode)
{
    QStringList lines = {"b=1", "a=2", "b=0", "c", "B=5", "a b=3", "b=1=x"};
    SortLinesByKey(lines);
    // Upper case sorts before lower case, and "a" before the longer "a b". The three lines with
    // key "b" keep their input order, whatever their values.
    EXPECT_EQ(lines, QStringList({"B=5", "a=2", "a b=3", "b=1", "b=0", "b=1=x", "c"}));
    QStringList empty;
    SortLinesByKey(empty);
    EXPECT_TRUE(empty.isEmpty());
}

// Event function table and the generated text of a new project file.
#include "script/projecttext.h"

#include "script/vscript.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The File.Open line sits between two others, so the built text cannot keep the input order: the
// first such line moves into the user section, behind Project.SetHostIF.
const QStringList kLines = {
    "Project.SetDevice (\"STM32F407IE\");",
    "File.Open (\"$(ProjectDir)/Output/Debug/Exe/app.elf\");",
    "Project.SetHostIF (\"USB\", \"123456789\");",
};

TEST(ProjectText, NewProjectMatchesGoldenText)
{
    QFile golden(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/script/golden/new_project.vdebug"));
    // Opened without QIODevice::Text, so line endings are compared as stored: a golden file saved
    // with CRLF would not match the '\n' endings of the built text.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(golden.readAll());
    const QString text = VScript::BuildProjectText(kLines);
    EXPECT_EQ(text.toStdString(), expected.toStdString());
}

TEST(ProjectText, NewProjectIsAValidScriptWithOnlyOnProjectLoad)
{
    ASSERT_EQ(VScript::LoadText(VScript::BuildProjectText({})), 0) << VScript::GetErrorText().toStdString();
    // Ids start at 1. An event such as BeforeTargetReset has a commented-out default body, which
    // must not count as a definition.
    for (unsigned id = 1; id <= SCRIPT_EVENT_COUNT; ++id)
        EXPECT_EQ(VScript::IsEventFunctionDefined(id), id == SCRIPT_EVENT_ON_PROJECT_LOAD) << id;
    // The loaded script is shared VScript state and would otherwise still be there for the tests
    // that run later.
    VScript::Reset();
}

TEST(ProjectText, CommentBlocksAreSeventyColumns)
{
    for (unsigned id = 1; id <= SCRIPT_EVENT_COUNT; ++id) {
        const SCRIPT_EVENT* row = VScript::FindEventRow(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Id, int(id));
        ASSERT_TRUE(row->sHeader.endsWith('\n'));
        // chopped(1) drops the final newline; with it, split would give an extra empty line whose
        // size 0 fails the check for 70.
        for (const QString& line : row->sHeader.chopped(1).split('\n'))
            EXPECT_EQ(line.size(), 70) << id << ": " << line.toStdString();
        // The quote count serves as a yes or no: one quote or more means 68 columns, none means
        // 70.
        for (const QString& line : row->sTemplate.chopped(1).split('\n'))
            EXPECT_EQ(line.size(), line.count('"') ? 68 : 70) << id << ": " << line.toStdString();
    }
}

TEST(ProjectText, EventRows)
{
    EXPECT_EQ(VScript::GetEventFunctionPrototype(1), "OnProjectLoad");
    EXPECT_EQ(VScript::GetEventFunctionPrototype(15), "BeforeTargetResume");
    EXPECT_EQ(VScript::FindEventRow(14)->sPrototype, "void AfterTargetHalt (void);");
    // 0 lies below the first id, 16 just past the last, and 0xFFFFFFFF is what -1 becomes as
    // unsigned.
    for (unsigned id : {0u, 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VScript::FindEventRow(id), nullptr);
        EXPECT_TRUE(VScript::GetEventFunctionPrototype(id).isEmpty());
        EXPECT_TRUE(VScript::GetDefaultEventBody(id).isEmpty());
        EXPECT_TRUE(VScript::GetEventFunctionText(id, kLines).isEmpty());
    }
    EXPECT_TRUE(VScript::GetDefaultEventBody(3).startsWith("//void BeforeTargetReset (void) {"));
}

TEST(ProjectText, UserSettingsLine)
{
    struct Case
    {
        QStringList Lines;
        int UserLine;
    };
    // The first match wins, upper and lower case differ, and -1 means that no line matched.
    const Case cases[] = {
        {{"A ();", "File.Open (\"a.elf\");", "B ();"}, 1},
        {{"File.Open (\"a.elf\");", "File.Open (\"b.elf\");"}, 0},
        {{"A ();", "File.OpenRecent (1);"}, 1}, // part of a longer name counts
        {{"A ();", "file.open (\"a.elf\");"}, -1},
        {{}, -1},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(VScript::FindUserSettingsLine(tc.Lines), tc.UserLine) << tc.Lines.join(' ').toStdString();

    // Only the line at index 1 moves to the user section; the second File.Open stays among the
    // dialog lines in its order.
    EXPECT_EQ(VScript::BuildOnProjectLoad({"A ();", "File.Open (\"a\");", "File.Open (\"b\");"}),
              "void OnProjectLoad (void) {\n  //\n  // Dialog-generated settings\n  //\n"
              "  A ();\n  File.Open (\"b\");\n  //\n  // User settings\n  //\n  File.Open (\"a\");\n}\n");
    // Without a File.Open line both markers are still written, and nothing follows the user
    // marker.
    EXPECT_EQ(VScript::BuildOnProjectLoad({"A ();"}), "void OnProjectLoad (void) {\n" +
                                                          VScript::GetDialogSectionMarker() + "  A ();\n" +
                                                          VScript::GetUserSectionMarker() + "}\n");
}

} // namespace

// Syntax colours by token kind, read from the colour table at each call.
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "gui/framework/syntaxcolor.h"

#include <gtest/gtest.h>

namespace {

// Compares GetSyntaxColor with the colour table for token kinds 0 to 9, overriding two entries on
// the way to show that a change counts at the next call and that plain kinds ignore the syntax
// text entry.
TEST(SyntaxColor, KindsMapToTheirColourEntries)
{
    const struct
    {
        int kind, color;
    } cases[] = {{1, COLOR_SYNTAX_COMMENT},   {2, COLOR_SYNTAX_STRING},   {3, COLOR_SYNTAX_KEYWORD},
                 {4, COLOR_SYNTAX_DIRECTIVE}, {6, COLOR_SYNTAX_MNEMONIC}, {7, COLOR_SYNTAX_LABEL},
                 {8, COLOR_SYNTAX_IMMEDIATE}, {9, COLOR_SYNTAX_REGISTER}};
    for (const auto& c : cases)
        EXPECT_EQ(GetSyntaxColor(c.kind), GUI_GetColor(c.color)) << c.kind;
    // Without this override the two text entries could hold equal colours, and kinds 0 and 5 would
    // pass whichever one they read.
    GUI_SetColor(COLOR_SYNTAX_TEXT, QColor(1, 2, 3), false);
    EXPECT_EQ(GetSyntaxColor(0), GUI_GetTextColor(true));
    EXPECT_EQ(GetSyntaxColor(5), GUI_GetTextColor(true)) << "not the syntax text colour";
    GUI_ResetColor(COLOR_SYNTAX_TEXT);
    GUI_SetColor(COLOR_SYNTAX_COMMENT, QColor(10, 20, 30), false);
    EXPECT_EQ(GetSyntaxColor(1), QColor(10, 20, 30));
    GUI_ResetColor(COLOR_SYNTAX_COMMENT);
}

} // namespace

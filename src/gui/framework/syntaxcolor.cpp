/*
 * Picks a token's colour by its number in one switch; numbers without a case, such as 0, 5 or
 * anything above 9, get the ordinary text colour instead of failing.
 */
#include "gui/framework/syntaxcolor.h"

#include "gui/framework/colors.h"
#include "gui/framework/palette.h"

QColor GetSyntaxColor(int kind)
{
    switch (kind) {
    case 1: return GUI_GetColor(COLOR_SYNTAX_COMMENT);
    case 2: return GUI_GetColor(COLOR_SYNTAX_STRING);
    case 3: return GUI_GetColor(COLOR_SYNTAX_KEYWORD);
    case 4: return GUI_GetColor(COLOR_SYNTAX_DIRECTIVE);
    case 6: return GUI_GetColor(COLOR_SYNTAX_MNEMONIC);
    case 7: return GUI_GetColor(COLOR_SYNTAX_LABEL);
    case 8: return GUI_GetColor(COLOR_SYNTAX_IMMEDIATE);
    case 9: return GUI_GetColor(COLOR_SYNTAX_REGISTER);
    default: return GUI_GetTextColor(true);
    }
}

#pragma once
// The 40 application colours: their defaults, the colours in force (what windows draw with) and the
// colours stored at exit. Placeholder defaults stand for colours of the application palette; the first
// reset of such a colour resolves it once, and from then on the resolved value is its default.
// GUI thread only; plain tables, no locks.
#include "foundation/types.h"

#include <QColor>
#include <QString>

enum GUI_COLOR_ID
{
    COLOR_ASM_BACKG = 0,
    COLOR_ASM_LABEL_BACKG = 1,
    COLOR_CALL_SITE_ACTIVE = 2,
    COLOR_CALL_SITE_INACTIVE = 3,
    COLOR_CHANGE_LEVEL_1_BG = 4,
    COLOR_CHANGE_LEVEL_2_BG = 5,
    COLOR_CHANGE_LEVEL_3_BG = 6,
    COLOR_CHANGE_LEVEL_1_FG = 7,
    COLOR_CHANGE_LEVEL_2_FG = 8,
    COLOR_CHANGE_LEVEL_3_FG = 9,
    COLOR_EXEC_PROFILE_GOOD_INSTR = 10,
    COLOR_EXEC_PROFILE_BAD_INSTR = 11,
    COLOR_LOGGING_SCRIPT = 12,
    COLOR_LOGGING_USER = 13,
    COLOR_LOGGING_ERROR = 14,
    COLOR_LOGGING_VANTLE = 15,
    COLOR_PC_ACTIVE = 16,
    COLOR_PC_INACTIVE = 17,
    COLOR_PC_BACKTRACE = 18,
    COLOR_PROGRESS_BAR_PROGRESS = 19,
    COLOR_PROGRESS_BAR_REMAINING = 20,
    COLOR_SELECTION_HIGHLIGHT = 21,
    COLOR_SELECTION_HIGHLIGHT_TEXT = 22,
    COLOR_SELECTION_SRC_VIEWER = 23,
    COLOR_SYNTAX_REGISTER = 24,
    COLOR_SYNTAX_LABEL = 25,
    COLOR_SYNTAX_MNEMONIC = 26,
    COLOR_SYNTAX_IMMEDIATE = 27,
    COLOR_SYNTAX_KEYWORD = 28,
    COLOR_SYNTAX_DIRECTIVE = 29,
    COLOR_SYNTAX_STRING = 30,
    COLOR_SYNTAX_COMMENT = 31,
    COLOR_SYNTAX_TEXT = 32,
    COLOR_SYMBOL_GLOBAL_VAR = 33,
    COLOR_SYMBOL_LOCAL_VAR = 34,
    COLOR_SYMBOL_CONSTANT = 35,
    COLOR_SYMBOL_MEMBER = 36,
    COLOR_SYMBOL_FUNCTION = 37,
    COLOR_TABLE_GRID_LINES = 38,
    COLOR_TABLE_FILTER_MATCH = 39,
    GUI_NUM_COLORS = 40,
};

// One row of a colour table. Texts are constants of the default table; an empty row has empty texts.
struct GUI_COLOR_ROW
{
    int Id;
    U32 Color; // 0xAARRGGBB
    const char* sName;
    const char* sLabel;
    const char* sDescription;
};

// The default row of an id (its placeholder resolved once it was reset); an empty row (id -1, colour 0,
// empty texts) outside 0..39.
GUI_COLOR_ROW GUI_GetColorRow(int id);
// The colour in force; black outside 0..39.
QColor GUI_GetColor(int id);
// The stored colour (what is saved); black outside 0..39.
QColor GUI_GetStoredColor(int id);
// The default colour; black outside 0..39.
QColor GUI_GetDefaultColor(int id);
bool GUI_IsColorModified(int id); // colour in force differs from the default
QColor GUI_GetHighlightColor(bool active);
QColor GUI_GetAltHighlightColor(bool active);
QColor GUI_GetKindColor(int level, bool foreground);
void GUI_SetColor(int id, const QColor& color, bool store);
// The colour in force of COLOR_LOGGING_ERROR as ARGB, safe from any thread: the program log's error colour.
QRgb GUI_GetLogErrorColor();
void GUI_ResetColor(int id);
// A number in C notation within 0..39, else the first row whose name, or else label, matches without
// regard to case; -1 when none.
int GUI_ColorIdFromText(const QString& text);
// "#rrggbb" of a colour (the text form of Edit.Color and of the settings store).
QString GUI_ColorToText(const QColor& color);
// A "#" form or a colour keyword; invalid colour otherwise.
QColor GUI_ParseColorText(const QString& text);

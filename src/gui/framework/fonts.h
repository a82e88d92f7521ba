#pragma once
// The 11 application fonts: defaults derived from one another (a change of FONT_APP moves every font that
// follows it), the user fonts set over them, which of those are saved, their text form, and the caches of
// metrics that painting code asks for on every paint. GUI thread only; no locks.
//
// Weights in texts and style codes are the 0..99 scale (50 normal, 75 bold); they are mapped to
// QFont::Weight only where a QFont is made or read (GUI_WeightToQt, GUI_WeightFromQt).
#include <QFont>
#include <QFontMetrics>
#include <QString>

enum GUI_FONT_ID
{
    FONT_APP = 0,
    FONT_APP_MONO = 1,
    FONT_ASM_CODE = 2,
    FONT_CONSOLE = 3,
    FONT_EXEC_CNT_ASM = 4,
    FONT_EXEC_CNT_SRC = 5,
    FONT_ITEM_NAME = 6,
    FONT_ITEM_VALUE = 7,
    FONT_LINE_NUMBERS = 8,
    FONT_SRC_CODE = 9,
    FONT_TABLE_HEADER = 10,
    GUI_NUM_FONTS = 11,
};

struct GUI_FONT_ROW
{
    int Id;
    const char* sName;
    const char* sLabel;
    const char* sDescription;
};

// The row of an id; an empty row (id -1, empty texts) outside 0..10.
GUI_FONT_ROW GUI_GetFontRow(int id);

const QFont& GUI_GetFont(int id);
const QFont& GUI_GetDefaultFont(int id);
void GUI_SetFont(int id, const QFont& font, bool store);
void GUI_ResetFont(int id);
bool GUI_HasUserFont(int id);
bool GUI_IsFontStored(int id);
int GUI_FontIdFromText(const QString& text);
QFont* GUI_GetNormalFont();
QFont GUI_MatchFont(const QFont& font);
bool GUI_FontsDiffer(const QFont& a, const QFont& b);
bool GUI_IsFixedPitchFamily(const QString& family);

// Text form "Family,  10pt,  Bold".
QString GUI_FontToText(int id);
QString GUI_FontToText(const QFont& font);
QFont GUI_ParseFontText(const QString& text, bool* valid);
QString GUI_ComposeFontText(const QString& family, int pointSize, const QString& style);
// code = weight (0..99) * 4 + 1 when italic.
QString GUI_StyleFromWeight(int code);
int GUI_WeightFromStyle(const QString& style);
QFont::Weight GUI_WeightToQt(int weight);
int GUI_WeightFromQt(int qtWeight);

QFontMetrics* GUI_GetFontMetrics(int id);
int GUI_GetTextWidth(int id, const QString& text);
int GUI_GetFontLineHeight(int id);
int GUI_GetAvgCharWidth();
int GUI_GetStrokeWidth(const QFont& font);
void GUI_ClearFontMetrics();
void GUI_ClearFontCache();
// Every user font, stored mark, cached default and metrics of the ids 0..10.
void GUI_ResetAllFonts();

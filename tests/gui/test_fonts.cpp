// The font table: text form, derived defaults, user fonts and their store marks, caches.
#include "gui_test_util.h"

#include "gui/framework/colorsfonts.h"
#include "gui/framework/fonts.h"

#include "foundation/appsettings.h"

#include <QApplication>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

// Checks the font table: reading and writing fonts as text, defaults derived from the application
// font, which user fonts are saved, and the cached metrics. A user font overrides the derived
// default of its id, and a separate mark decides whether it goes to the settings store. The table,
// the application font and the store are shared by the process, so the fixture resets the table
// around each test and restores the rest. Settings keys are made of this group list and the row's
// sName.
const QStringList FONT_GROUPS = {"AppData", "Preferences", "Fonts"};

// Builds a fixed-pitch font, so that the tests can vary size and weight alone.
QFont Mono(int size, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"), size);
    font.setBold(bold);
    return font;
}

class FontTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Setting FONT_APP also changes the application's own font, so the original is kept for
        // TearDown.
        m_AppFont = QApplication::font();
        GUI_ResetFontsAndColors();
    }
    void TearDown() override
    {
        for (int id = 0; id < GUI_NUM_FONTS; ++id)
            AppSettings::Remove(AppSettings::MakeKey(FONT_GROUPS, GUI_GetFontRow(id).sName));
        GUI_ResetFontsAndColors();
        // Put back last, so that it stands whatever the reset did to the application font.
        QApplication::setFont(m_AppFont);
    }
    QFont m_AppFont;
};

TEST_F(FontTable, ParseFontText)
{
    // A valid text has exactly three fields: family, size and style. The size runs from 1 to 59
    // and may carry a lower-case "pt", so "9" passes and "10PT" fails. The weight comes from the
    // words of the style: Light gives 25, Normal 50, Medium 63 and Bold 75, and ExtraBlack counts
    // as 75 too. Italic and Oblique both set italic, and the style text itself is kept as the
    // style name.
    const struct
    {
        const char* text;
        bool valid;
        const char* family;
        int size;
        int weight; // 0..99
        bool italic;
        const char* style;
    } cases[] = {
        {"Consolas,  10pt,  Bold", true, "Consolas", 10, 75, false, "Bold"},
        {"\"DejaVu Sans\", 12pt, Bold Italic", true, "DejaVu Sans", 12, 75, true, "Bold Italic"},
        {"Courier,9,Light Oblique", true, "Courier", 9, 25, true, "Light Oblique"},
        {"Courier, 59pt, Medium", true, "Courier", 59, 63, false, "Medium"},
        {"Courier, 1pt, Normal", true, "Courier", 1, 50, false, "Normal"},
        {"Courier, 8pt, ExtraBlack", true, "Courier", 8, 75, false, "ExtraBlack"},
        {"Courier, 0pt, Normal", false, nullptr, 0, 0, false, nullptr},
        {"Courier, 60pt, Normal", false, nullptr, 0, 0, false, nullptr},
        {"Courier, 10PT, Normal", false, nullptr, 0, 0, false, nullptr},
        {"Courier, -3pt, Normal", false, nullptr, 0, 0, false, nullptr},
        {"Courier, 10pt", false, nullptr, 0, 0, false, nullptr},
        {"Courier, 10pt, Bold, extra", false, nullptr, 0, 0, false, nullptr},
        {"", false, nullptr, 0, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as true so that an invalid text passes only if the parser really sets it to
        // false.
        bool valid = true;
        const QFont font = GUI_ParseFontText(c.text, &valid);
        EXPECT_EQ(valid, c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(font.family(), c.family);
        EXPECT_EQ(font.pointSize(), c.size);
        EXPECT_EQ(GUI_WeightFromQt(font.weight()), c.weight);
        EXPECT_EQ(font.italic(), c.italic);
        EXPECT_EQ(font.styleName(), c.style);
    }
}

TEST_F(FontTable, TextForms)
{
    EXPECT_EQ(GUI_ComposeFontText("Consolas", 10, "Bold"), "Consolas,  10pt,  Bold");
    const struct
    {
        // The code is the weight times 4, plus 1 for italic: 75 * 4 + 1 = 301 gives "Bold Italic".
        // Any weight above 50 counts as bold, so 51 * 4 = 204 gives "Bold", while a light weight
        // is not named: 25 * 4 + 1 = 101 gives just "Italic".
        int code;
        const char* style;
    } styles[] = {{50 * 4, "Normal"},          {75 * 4, "Bold"}, {50 * 4 + 1, "Italic"},
                  {75 * 4 + 1, "Bold Italic"}, {51 * 4, "Bold"}, {25 * 4 + 1, "Italic"}};
    for (const auto& s : styles)
        EXPECT_EQ(GUI_StyleFromWeight(s.code), s.style) << s.code;
    GUI_SetFont(FONT_SRC_CODE, Mono(11, true), false);
    EXPECT_EQ(GUI_FontToText(FONT_SRC_CODE), "DejaVu Sans Mono,  11pt,  Bold");
    bool valid = false;
    // The text has to lead back to an equal font, since this is the form in which fonts are saved
    // and loaded.
    EXPECT_FALSE(GUI_FontsDiffer(GUI_ParseFontText(GUI_FontToText(FONT_SRC_CODE), &valid), Mono(11, true)));
    EXPECT_TRUE(valid);
    // Id 11 is one past the last font, yet the result is still a complete text with the Normal
    // style, not an empty one.
    EXPECT_TRUE(GUI_FontToText(11).endsWith(",  Normal"));
    // Weights of the 0..99 scale map to Qt's and back.
    for (int weight : {25, 50, 63, 75})
        EXPECT_EQ(GUI_WeightFromQt(GUI_WeightToQt(weight)), weight);
    // Compared with Qt's names because the numbers behind them depend on the Qt version.
    EXPECT_EQ(GUI_WeightToQt(75), QFont::Bold);
    EXPECT_EQ(GUI_WeightToQt(50), QFont::Normal);
}

TEST_F(FontTable, IdFromText)
{
    // Labels, row names and numbers all lead to an id, without regard to case for the texts. The
    // ids run from 0 to 10, so "0xA" is the last one and "11" gives -1.
    const struct
    {
        const char* text;
        int id;
    } cases[] = {{"Text", FONT_APP},
                 {"value", FONT_APP_MONO},
                 {"Execution Counters", FONT_EXEC_CNT_ASM},
                 {"FONT_SRC_CODE", 9},
                 {"font_table_header", 10},
                 {"0xA", 10},
                 {"11", -1},
                 {"Line Numbers", FONT_LINE_NUMBERS},
                 {"nothing", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(GUI_FontIdFromText(c.text), c.id) << c.text;
}

// FONT_APP moves every default derived from it unless that font has a user font.
TEST_F(FontTable, DerivedDefaultsFollowTheApplicationFont)
{
    EXPECT_EQ(GUI_GetFont(FONT_APP).pointSize(), 8);
    EXPECT_TRUE(GUI_IsFixedPitchFamily(QFontInfo(GUI_GetFont(FONT_APP_MONO)).family()));
    // Set before the application font changes, so the check at the end can show that a user font
    // stays at 15 points while the derived defaults move to 13.
    GUI_SetFont(FONT_ITEM_VALUE, Mono(15), false);
    QFont app(QStringLiteral("DejaVu Serif"), 13);
    GUI_SetFont(FONT_APP, app, false);
    EXPECT_EQ(QApplication::font().family(), "DejaVu Serif");
    for (int id : {FONT_CONSOLE, FONT_ITEM_NAME, FONT_TABLE_HEADER})
        EXPECT_FALSE(GUI_FontsDiffer(GUI_GetFont(id), app)) << id;
    // These defaults take only the size of the application font and keep a fixed-pitch family.
    // QFontInfo tells which font is really used, not just which was asked for.
    for (int id : {FONT_APP_MONO, FONT_ASM_CODE, FONT_SRC_CODE, FONT_LINE_NUMBERS, FONT_EXEC_CNT_ASM}) {
        EXPECT_EQ(QFontInfo(GUI_GetFont(id)).pointSize(), 13) << id;
        EXPECT_TRUE(GUI_IsFixedPitchFamily(QFontInfo(GUI_GetFont(id)).family())) << id;
    }
    EXPECT_EQ(GUI_GetFont(FONT_ITEM_VALUE).pointSize(), 15);
}

// A font equal to its default is no user font; Edit.Font (no store) is not saved unless marked earlier.
TEST_F(FontTable, UserFontsAndStoreMarks)
{
    GUI_SetFont(FONT_CONSOLE, Mono(12), true);
    EXPECT_TRUE(GUI_HasUserFont(FONT_CONSOLE));
    EXPECT_TRUE(GUI_IsFontStored(FONT_CONSOLE));
    GUI_SetFont(FONT_CONSOLE, Mono(14), false); // the mark stays
    EXPECT_TRUE(GUI_IsFontStored(FONT_CONSOLE));
    GUI_SetFont(FONT_ASM_CODE, Mono(14), false);
    EXPECT_TRUE(GUI_HasUserFont(FONT_ASM_CODE));
    EXPECT_FALSE(GUI_IsFontStored(FONT_ASM_CODE));
    // Plants an old entry. The font is then set and put back to its default, which clears both the
    // user font and its mark, so saving has to remove the entry.
    AppSettings::SetValue(FONT_GROUPS, "FONT_ITEM_NAME", "stale");
    GUI_SetFont(FONT_ITEM_NAME, Mono(12), true);
    GUI_SetFont(FONT_ITEM_NAME, GUI_GetDefaultFont(FONT_ITEM_NAME), true);
    EXPECT_FALSE(GUI_HasUserFont(FONT_ITEM_NAME));
    EXPECT_FALSE(GUI_IsFontStored(FONT_ITEM_NAME));
    GUI_SetFont(11, Mono(12), true); // ignored
    GUI_SaveColorsAndFonts();
    // A marked font is saved as it is now, 14 points, not as the 12 points it had when it was
    // marked. Colours differ here: they are saved as the stored colour.
    EXPECT_EQ(AppSettings::GetValue(FONT_GROUPS, "FONT_CONSOLE").toString(), "DejaVu Sans Mono,  14pt,  Normal");
    EXPECT_FALSE(AppSettings::Contains(FONT_GROUPS, "FONT_ASM_CODE"));
    EXPECT_FALSE(AppSettings::Contains(FONT_GROUPS, "FONT_ITEM_NAME"));
}

TEST_F(FontTable, LoadIgnoresInvalidTexts)
{
    AppSettings::SetValue(FONT_GROUPS, "FONT_CONSOLE", "DejaVu Sans Mono,  12pt,  Bold");
    // 60 points is one above the largest size, and the text below lacks its style. Both are
    // skipped, and those fonts keep their defaults.
    AppSettings::SetValue(FONT_GROUPS, "FONT_SRC_CODE", "DejaVu Sans Mono,  60pt,  Bold");
    AppSettings::SetValue(FONT_GROUPS, "FONT_ITEM_NAME", "DejaVu Sans Mono, 12pt");
    GUI_LoadColorsAndFonts();
    EXPECT_EQ(GUI_GetFont(FONT_CONSOLE).pointSize(), 12);
    // A loaded font counts as stored, so the next save writes it again.
    EXPECT_TRUE(GUI_IsFontStored(FONT_CONSOLE));
    EXPECT_FALSE(GUI_HasUserFont(FONT_SRC_CODE));
    EXPECT_FALSE(GUI_HasUserFont(FONT_ITEM_NAME));
}

TEST_F(FontTable, MetricsCaches)
{
    QFontMetrics* metrics = GUI_GetFontMetrics(FONT_ITEM_NAME);
    ASSERT_NE(metrics, nullptr);
    // The same pointer comes back, so the metrics are kept between calls and belong to the table,
    // not to the caller.
    EXPECT_EQ(GUI_GetFontMetrics(FONT_ITEM_NAME), metrics);
    EXPECT_EQ(&GUI_GetDefaultFont(FONT_CONSOLE), &GUI_GetDefaultFont(FONT_CONSOLE));
    EXPECT_EQ(GUI_GetTextWidth(FONT_ITEM_NAME, "abc"), metrics->horizontalAdvance("abc"));
    EXPECT_EQ(GUI_GetFontLineHeight(FONT_ITEM_NAME), qMax(metrics->height(), metrics->lineSpacing()));
    const int average = GUI_GetAvgCharWidth();
    EXPECT_GT(average, 0);
    // The + 1 also admits an average equal to the width of "W", as in a font where all characters
    // are equally wide.
    EXPECT_LT(average, metrics->horizontalAdvance("W") + 1);
    // Ids outside 0..10 give null or 0 and do not fall back to some other font.
    for (int id : {11, -1, 100}) {
        EXPECT_EQ(GUI_GetFontMetrics(id), nullptr);
        EXPECT_EQ(GUI_GetTextWidth(id, "abc"), 0);
        EXPECT_EQ(GUI_GetFontLineHeight(id), 0);
    }
    // Copied before the change, because the metrics pointer must not be used once the caches are
    // dropped.
    const int height = metrics->height();
    GUI_SetFont(FONT_ITEM_NAME, Mono(20), false); // a change drops the caches
    EXPECT_GT(GUI_GetFontLineHeight(FONT_ITEM_NAME), height);
    // The average width grows with FONT_ITEM_NAME, so it has to be worked out again when that font
    // changes.
    EXPECT_GT(GUI_GetAvgCharWidth(), average);
}

TEST_F(FontTable, StrokeWidth)
{
    QFont thin = Mono(10), thick = Mono(40, true);
    // Even a thin, small font gives at least 1, so a line drawn with this width stays visible.
    EXPECT_GE(GUI_GetStrokeWidth(thin), 1);
    EXPECT_GT(GUI_GetStrokeWidth(thick), GUI_GetStrokeWidth(thin));
}

TEST_F(FontTable, MatchFontKeepsFixedPitchFamilies)
{
    EXPECT_EQ(GUI_MatchFont(QFont("Courier New", 11)).family(), "Courier New");
    // A fixed-pitch family is returned exactly as written, lower case included. Only the
    // proportional font below is replaced, and it keeps its size.
    EXPECT_EQ(GUI_MatchFont(QFont("dejavu sans mono", 11)).family(), "dejavu sans mono");
    const QFont match = GUI_MatchFont(QFont("DejaVu Sans", 11));
    EXPECT_TRUE(QFontInfo(match).fixedPitch()) << QFontInfo(match).family().toStdString();
    EXPECT_EQ(match.pointSize(), 11);
}

} // namespace

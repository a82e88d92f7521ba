// The colour table: ids from texts, placeholders resolved from the palette once, the arrows that follow
// the PC colours, and saving and loading through the settings store.
#include "gui_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"

#include "foundation/appsettings.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Exercises the colour table through its public functions, from looking up ids and rows to
// setting, saving, loading and drawing with the colours. The table, the application palette and
// the settings store are shared by the whole process, so each test runs between a reset of the
// table and a clean-up of all three. A settings key is made of this group list and the row's
// sName. Setting a colour puts it in force at once, while the stored colour changes only on
// request, and it is the stored one that saving writes and loading brings back.
const QStringList COLOR_GROUPS = {"AppData", "Preferences", "Colors"};

class ColorTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept because setting the selection highlight colour writes to the application's palette,
        // which outlives the test.
        m_Palette = QApplication::palette();
        GUI_ResetFontsAndColors();
    }
    void TearDown() override
    {
        QApplication::setPalette(m_Palette);
        // The key names come from the rows themselves, so an entry that a test wrote for any id
        // goes away before the next test loads or saves.
        for (int id = 0; id < GUI_NUM_COLORS; ++id)
            AppSettings::Remove(AppSettings::MakeKey(COLOR_GROUPS, GUI_GetColorRow(id).sName));
        GUI_ResetFontsAndColors();
    }
    QPalette m_Palette;
};

TEST_F(ColorTable, IdFromText)
{
    // Numbers follow the C prefixes: "0x10" is hexadecimal and "020" octal, 2 * 8 = 16. Labels and
    // row names match without regard to case. The last id is 39, so "40" gives -1, as do negative
    // numbers, unknown texts and the empty text, which must not end up as id 0.
    const struct
    {
        const char* text;
        int id;
    } cases[] = {
        {"0x10", 16},
        {"16", 16},
        {"020", 16},
        {"pc line", 16},
        {"PC Line", 16},
        {"COLOR_PC_ACTIVE", 16},
        {"color_pc_active", 16},
        {"pc line (inactive)", 17},
        {"39", 39},
        {"0", 0},
        {"40", -1},
        {"-1", -1},
        {"", -1},
        {"no such colour", -1},
        {"Syntax Keyword", 28},
        {"Selection Background", 21},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GUI_ColorIdFromText(c.text), c.id) << c.text;
}

TEST_F(ColorTable, RowsAndDefaults)
{
    const GUI_COLOR_ROW pc = GUI_GetColorRow(COLOR_PC_ACTIVE);
    EXPECT_STREQ(pc.sName, "COLOR_PC_ACTIVE");
    EXPECT_STREQ(pc.sLabel, "PC Line");
    EXPECT_STREQ(pc.sDescription, "Program counter highlight");
    // The value is ARGB with the alpha byte first, so 0xFF77FF6D is an opaque colour with red
    // 0x77, green 0xFF and blue 0x6D.
    EXPECT_EQ(GUI_GetColor(COLOR_PC_ACTIVE).rgba(), 0xFF77FF6Du);
    EXPECT_EQ(GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgba(), 0xFFCC0000u);
    // Ids just outside 0..39 and far outside give an empty row whose raw colour is 0, while
    // GUI_GetColor answers opaque black for the same ids.
    for (int id : {-1, 40, 1000}) {
        const GUI_COLOR_ROW empty = GUI_GetColorRow(id);
        EXPECT_STREQ(empty.sName, "");
        EXPECT_EQ(empty.Color, 0u);
        EXPECT_EQ(GUI_GetColor(id), QColor(Qt::black)) << id;
    }
    // Kinds 2 and 3 pick the rows of their change level, with true for the foreground and false
    // for the background. Kind 0 falls back to the normal text colour, and kind 4 lies past the
    // levels and has a transparent background.
    EXPECT_EQ(GUI_GetKindColor(2, true), GUI_GetColor(COLOR_CHANGE_LEVEL_2_FG));
    EXPECT_EQ(GUI_GetKindColor(3, false), GUI_GetColor(COLOR_CHANGE_LEVEL_3_BG));
    EXPECT_EQ(GUI_GetKindColor(0, true), GUI_GetTextColor(true));
    EXPECT_EQ(GUI_GetKindColor(4, false), QColor(Qt::transparent));
}

// Placeholders take the palette's colours at their first reset and keep them when the palette changes.
TEST_F(ColorTable, PlaceholdersResolvedOnce)
{
    // The placeholders may have been resolved in an earlier test's reset. Comparing with the
    // present palette still works because TearDown puts the same palette back each time.
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(GUI_GetColor(COLOR_CHANGE_LEVEL_1_BG), palette.color(QPalette::Active, QPalette::Base));
    EXPECT_EQ(GUI_GetColor(COLOR_LOGGING_USER), palette.color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(GUI_GetColor(COLOR_SELECTION_HIGHLIGHT), palette.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(GUI_GetColor(COLOR_SELECTION_HIGHLIGHT_TEXT), palette.color(QPalette::Active, QPalette::HighlightedText));
    // The grid colour is no palette role of its own but Base shifted by 40, and the default holds
    // this resolved colour too.
    const QColor grid = GUI_ShiftColor(palette.color(QPalette::Active, QPalette::Base), 40);
    EXPECT_EQ(GUI_GetColor(COLOR_TABLE_GRID_LINES), grid);
    EXPECT_EQ(GUI_GetDefaultColor(COLOR_TABLE_GRID_LINES), grid);

    QPalette dark = palette;
    dark.setColor(QPalette::Active, QPalette::Base, QColor(10, 20, 30));
    QApplication::setPalette(dark);
    // This reset sees a different Base, yet the grid keeps the colour from the first one. Default
    // and current colour must stay equal, or the row would count as modified and be saved.
    GUI_ResetFontsAndColors();
    EXPECT_EQ(GUI_GetColor(COLOR_TABLE_GRID_LINES), grid);
    EXPECT_FALSE(GUI_IsColorModified(COLOR_TABLE_GRID_LINES));
}

TEST_F(ColorTable, SetColorIsOpaqueAndStoresOnRequest)
{
    // The alpha of 50 is dropped, so the colour in force is 0xFF010203. With false as the last
    // argument the stored colour stays at the default.
    GUI_SetColor(COLOR_PC_BACKTRACE, QColor(1, 2, 3, 50), false);
    EXPECT_EQ(GUI_GetColor(COLOR_PC_BACKTRACE).rgba(), 0xFF010203u);
    EXPECT_EQ(GUI_GetStoredColor(COLOR_PC_BACKTRACE), GUI_GetDefaultColor(COLOR_PC_BACKTRACE));
    GUI_SetColor(COLOR_PC_BACKTRACE, QColor(4, 5, 6), true);
    EXPECT_EQ(GUI_GetStoredColor(COLOR_PC_BACKTRACE), QColor(4, 5, 6));
    GUI_SetColor(40, Qt::red, true); // ignored
    // The selection highlight is also passed on to the application's palette, where widgets pick
    // it up.
    GUI_SetColor(COLOR_SELECTION_HIGHLIGHT, QColor(0x12, 0x34, 0x56), false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Highlight), QColor(0x12, 0x34, 0x56));
    GUI_ResetColor(COLOR_PC_BACKTRACE);
    EXPECT_FALSE(GUI_IsColorModified(COLOR_PC_BACKTRACE));
}

// Saved: only colours that differ from their default, as the stored colour's text; a colour that does not
// parse loads as opaque black.
TEST_F(ColorTable, SaveThenLoadThroughTheStore)
{
    GUI_SetColor(COLOR_PC_ACTIVE, QColor(0x11, 0x22, 0x33), true);
    GUI_SetColor(COLOR_SYNTAX_KEYWORD, QColor(0x44, 0x55, 0x66), false); // in force, not stored
    GUI_SetColor(COLOR_SYNTAX_STRING, QColor(0x01, 0x01, 0x01), true);
    GUI_SetColor(COLOR_SYNTAX_STRING, GUI_GetDefaultColor(COLOR_SYNTAX_STRING), false); // back to default
    // Plants an old entry for a colour that is back at its default. Saving has to remove it, or
    // the next load would bring it back.
    AppSettings::SetValue(COLOR_GROUPS, "COLOR_SYNTAX_STRING", "#abcdef");
    GUI_SaveColorsAndFonts();
    EXPECT_EQ(AppSettings::GetValue(COLOR_GROUPS, "COLOR_PC_ACTIVE").toString(), "#112233");
    // The keyword colour in force differs from its default, so it is written, but as the text of
    // the stored colour, which is still the default.
    EXPECT_EQ(AppSettings::GetValue(COLOR_GROUPS, "COLOR_SYNTAX_KEYWORD").toString(),
              GUI_ColorToText(GUI_GetDefaultColor(COLOR_SYNTAX_KEYWORD)));
    EXPECT_FALSE(AppSettings::Contains(COLOR_GROUPS, "COLOR_SYNTAX_STRING"));
    EXPECT_FALSE(AppSettings::Contains(COLOR_GROUPS, "COLOR_ASM_BACKG"));
    ASSERT_TRUE(AppSettings::Save());

    // Only the copy in memory loses the key. Load must bring it back from what Save wrote, which
    // the later check of COLOR_PC_ACTIVE relies on.
    AppSettings::Remove(AppSettings::MakeKey(COLOR_GROUPS, "COLOR_PC_ACTIVE"));
    ASSERT_TRUE(AppSettings::Load());
    {
        // A separate QSettings object reads the entry past AppSettings and shows that the groups
        // are joined by slashes into one key.
        QSettings store("Corvane", "Tavrin");
        EXPECT_EQ(store.value("AppData/Preferences/Colors/COLOR_PC_ACTIVE").toString(), "#112233");
    }
    AppSettings::SetValue(COLOR_GROUPS, "COLOR_ASM_BACKG", "not a colour");
    // Colour names are accepted as well as the "#rrggbb" form.
    AppSettings::SetValue(COLOR_GROUPS, "COLOR_PC_INACTIVE", "red");
    GUI_ResetFontsAndColors();
    GUI_LoadColorsAndFonts();
    EXPECT_EQ(GUI_GetColor(COLOR_PC_ACTIVE), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(GUI_GetStoredColor(COLOR_PC_ACTIVE), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(GUI_GetColor(COLOR_ASM_BACKG).rgba(), 0xFF000000u);
    EXPECT_EQ(GUI_GetColor(COLOR_PC_INACTIVE), QColor(Qt::red));
    EXPECT_EQ(GUI_GetColor(COLOR_SYNTAX_COMMENT), GUI_GetDefaultColor(COLOR_SYNTAX_COMMENT));
}

// The next request for a PC arrow after a change of its colour is drawn in the new colour.
TEST_F(ColorTable, PcArrowFollowsItsColour)
{
    // Returns the hue of the first fully opaque pixel, row by row. Partly transparent pixels are
    // passed over, and -2 marks an image without an opaque pixel, since hsvHue() itself gives -1
    // for greys.
    auto opaqueHue = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    return QColor(image.pixel(x, y)).hsvHue();
        return -2;
    };
    const QPixmap& active = GUI_GetPixmap("arrow-pc.png", true);
    const QPixmap& inactive = GUI_GetPixmap("arrow-pc.png", false);
    ASSERT_FALSE(active.isNull());
    EXPECT_NE(active.cacheKey(), inactive.cacheKey());
    // One degree of hue is allowed for rounding in the 8-bit channels.
    EXPECT_NEAR(opaqueHue(active), GUI_GetColor(COLOR_PC_ACTIVE).hsvHue(), 1);
    EXPECT_NEAR(opaqueHue(inactive), GUI_GetColor(COLOR_PC_INACTIVE).hsvHue(), 1);

    GUI_SetColor(COLOR_PC_ACTIVE, QColor(0x20, 0x40, 0xFF), false);
    // Both arrow sizes must follow the change, while the inactive arrow keeps its own colour. The
    // pixmaps are requested anew here instead of using the references taken before the change.
    EXPECT_NEAR(opaqueHue(GUI_GetPixmap("arrow-pc.png", true)), QColor(0x20, 0x40, 0xFF).hsvHue(), 1);
    EXPECT_NEAR(opaqueHue(GUI_GetPixmap("arrow-pc-12.png", true)), QColor(0x20, 0x40, 0xFF).hsvHue(), 1);
    EXPECT_NEAR(opaqueHue(GUI_GetPixmap("arrow-pc.png", false)), GUI_GetColor(COLOR_PC_INACTIVE).hsvHue(), 1);
    GUI_SetColor(COLOR_CALL_SITE_ACTIVE, QColor(0xFF, 0x00, 0x00), false);
    EXPECT_NEAR(opaqueHue(GUI_GetPixmap("arrow-pc-yellow.png", true)), 0, 1);
}

} // namespace

/*
 * Holds the application colours in three tables indexed by colour id: the defaults, the colours in
 * force and the stored ones. The last two are filled from the defaults on first use; a set changes
 * the colour in force and, if asked, the stored one, while a reset writes all three. Defaults that
 * stand for palette colours become real colours at their reset. Setting a colour also updates what
 * depends on it: the application palette for the selection colours, the cached PC arrows, and an
 * atomic copy of the error colour for other threads.
 */
#include "gui/framework/colors.h"

#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/rowlookup.h"

#include <QApplication>
#include <QPalette>

#include <atomic>

namespace {

// Placeholder defaults: colours of the application palette, resolved at the first reset.
constexpr U32 PLACEHOLDER_BASE = 0xFF000001;
// The placeholders are themselves legal, nearly black colours. A real default must not use
// 0xFF000001 to 0xFF000005, or _Resolve would swap it for a palette colour.
constexpr U32 PLACEHOLDER_TEXT = 0xFF000002;
constexpr U32 PLACEHOLDER_HIGHLIGHT = 0xFF000003;
constexpr U32 PLACEHOLDER_HIGHLIGHTED_TEXT = 0xFF000004;
constexpr U32 PLACEHOLDER_GRID = 0xFF000005;

// The default table; placeholders are replaced here by their resolved value.
GUI_COLOR_ROW g_Defaults[GUI_NUM_COLORS] = {
    {COLOR_ASM_BACKG, 0xFFF8FFFF, "COLOR_ASM_BACKG", "Background", "Disassembly window background color"},
    {COLOR_ASM_LABEL_BACKG, 0xFFE5F1FF, "COLOR_ASM_LABEL_BACKG", "Label Background",
     "Color used for highlighting disassembly labels"},
    {COLOR_CALL_SITE_ACTIVE, 0xFFFFFCD6, "COLOR_CALL_SITE_ACTIVE", "Callsite Line", "Callsite highlight"},
    {COLOR_CALL_SITE_INACTIVE, 0xFFFFFCD6, "COLOR_CALL_SITE_INACTIVE", "Callsite Line (Inactive)",
     "Callsite highlight, inactive window"},
    {COLOR_CHANGE_LEVEL_1_BG, PLACEHOLDER_BASE, "COLOR_CHANGE_LEVEL_1_BG", "Change Level 1 Fill Color",
     "Change Level 1 background color"},
    {COLOR_CHANGE_LEVEL_2_BG, PLACEHOLDER_BASE, "COLOR_CHANGE_LEVEL_2_BG", "Change Level 2 Fill Color",
     "Change Level 2 background color"},
    {COLOR_CHANGE_LEVEL_3_BG, PLACEHOLDER_BASE, "COLOR_CHANGE_LEVEL_3_BG", "Change Level 3 Fill Color",
     "Change Level 3 background color"},
    {COLOR_CHANGE_LEVEL_1_FG, 0xFFFF0000, "COLOR_CHANGE_LEVEL_1_FG", "Change Level 1 Text Color",
     "Change Level 1 foreground color"},
    {COLOR_CHANGE_LEVEL_2_FG, 0xFFAA0000, "COLOR_CHANGE_LEVEL_2_FG", "Change Level 2 Text Color",
     "Change Level 2 foreground color"},
    {COLOR_CHANGE_LEVEL_3_FG, 0xFF770000, "COLOR_CHANGE_LEVEL_3_FG", "Change Level 3 Text Color",
     "Change Level 3 foreground color"},
    {COLOR_EXEC_PROFILE_GOOD_INSTR, 0xFFE3FFC1, "COLOR_EXEC_PROFILE_GOOD_INSTR", "Execution Profile - Good Instruction",
     "Execution Profile - good instruction"},
    {COLOR_EXEC_PROFILE_BAD_INSTR, 0xFFFFD700, "COLOR_EXEC_PROFILE_BAD_INSTR", "Execution Profile - Bad Instruction",
     "Execution Profile - bad instruction"},
    {COLOR_LOGGING_SCRIPT, 0xFF009900, "COLOR_LOGGING_SCRIPT", "Console Text (Script)",
     "Color used for script event logging"},
    {COLOR_LOGGING_USER, PLACEHOLDER_TEXT, "COLOR_LOGGING_USER", "Console Text (User)",
     "Color used for user event logging"},
    {COLOR_LOGGING_ERROR, 0xFFB22222, "COLOR_LOGGING_ERROR", "Console Text (Error)", "Color used for error logging"},
    {COLOR_LOGGING_VANTLE, 0xFF00008B, "COLOR_LOGGING_VANTLE", "Console Text (Vantle)",
     "Color used for Vantle logging"},
    {COLOR_PC_ACTIVE, 0xFF77FF6D, "COLOR_PC_ACTIVE", "PC Line", "Program counter highlight"},
    {COLOR_PC_INACTIVE, 0xFFE3FFC1, "COLOR_PC_INACTIVE", "PC Line (Inactive)",
     "Program counter highlight, inactive window"},
    {COLOR_PC_BACKTRACE, 0xFFFFFF00, "COLOR_PC_BACKTRACE", "PC Backtrace Highlight", "PC backtrace highlight"},
    {COLOR_PROGRESS_BAR_PROGRESS, 0xFFF7FFE4, "COLOR_PROGRESS_BAR_PROGRESS", "Progress Bar Progress",
     "Color used for rendering the progress slice of a p-bar"},
    {COLOR_PROGRESS_BAR_REMAINING, PLACEHOLDER_BASE, "COLOR_PROGRESS_BAR_REMAINING", "Progress Bar Remaining",
     "Color used for rendering the remaining slice of a p-bar"},
    {COLOR_SELECTION_HIGHLIGHT, PLACEHOLDER_HIGHLIGHT, "COLOR_SELECTION_HIGHLIGHT", "Selection Background",
     "Selection Background"},
    {COLOR_SELECTION_HIGHLIGHT_TEXT, PLACEHOLDER_HIGHLIGHTED_TEXT, "COLOR_SELECTION_HIGHLIGHT_TEXT",
     "Selection Foreground", "Selection Foreground"},
    {COLOR_SELECTION_SRC_VIEWER, 0xFFE0E0E0, "COLOR_SELECTION_SRC_VIEWER", "Cursor Line", "Cursor Line Background"},
    {COLOR_SYNTAX_REGISTER, 0xFF00008B, "COLOR_SYNTAX_REGISTER", "Syntax Register",
     "Syntax color of register names in the disassembly window"},
    {COLOR_SYNTAX_LABEL, 0xFF000000, "COLOR_SYNTAX_LABEL", "Syntax Label",
     "Syntax color of labels in the disassembly window"},
    {COLOR_SYNTAX_MNEMONIC, 0xFF8B008B, "COLOR_SYNTAX_MNEMONIC", "Syntax Mnemonic",
     "Syntax color of mnemonics in the disassembly window"},
    {COLOR_SYNTAX_IMMEDIATE, 0xFF8B0000, "COLOR_SYNTAX_IMMEDIATE", "Syntax Immediate",
     "Syntax color of immediate values in the disassembly window"},
    {COLOR_SYNTAX_KEYWORD, 0xFF0000FA, "COLOR_SYNTAX_KEYWORD", "Syntax Keyword", "Syntax color of C keywords"},
    {COLOR_SYNTAX_DIRECTIVE, 0xFF0000FA, "COLOR_SYNTAX_DIRECTIVE", "Syntax Directive", "Syntax color of C directives"},
    {COLOR_SYNTAX_STRING, 0xFFB22222, "COLOR_SYNTAX_STRING", "Syntax String", "Syntax color of source code strings"},
    {COLOR_SYNTAX_COMMENT, 0xFF008000, "COLOR_SYNTAX_COMMENT", "Syntax Comment", "Syntax color of C comments"},
    {COLOR_SYNTAX_TEXT, 0xFF000000, "COLOR_SYNTAX_TEXT", "Syntax Text", "Source code text color"},
    {COLOR_SYMBOL_GLOBAL_VAR, 0xFF64005C, "COLOR_SYMBOL_GLOBAL_VAR", "Symbol Icon Global Variable",
     "Color used for rendering icons of global variables"},
    {COLOR_SYMBOL_LOCAL_VAR, 0xFF64005C, "COLOR_SYMBOL_LOCAL_VAR", "Symbol Icon Local Variable",
     "Color used for rendering icons of local variables"},
    {COLOR_SYMBOL_CONSTANT, 0xFF000000, "COLOR_SYMBOL_CONSTANT", "Symbol Icon Constant",
     "Color used for rendering icons of constants"},
    {COLOR_SYMBOL_MEMBER, 0xFF000000, "COLOR_SYMBOL_MEMBER", "Symbol Icon Member",
     "Color used for rendering icons of symbol members"},
    {COLOR_SYMBOL_FUNCTION, 0xFF000000, "COLOR_SYMBOL_FUNCTION", "Symbol Icon Function",
     "Color used for rendering icons of functions"},
    {COLOR_TABLE_GRID_LINES, PLACEHOLDER_GRID, "COLOR_TABLE_GRID_LINES", "Table Grid Lines", "Table grid line color"},
    {COLOR_TABLE_FILTER_MATCH, 0xFFCC0000, "COLOR_TABLE_FILTER_MATCH", "Text Filter Match", "Text Filter Match"},
};

// Both runtime tables start as copies of the defaults.
U32 g_Current[GUI_NUM_COLORS] = {};
// Both runtime tables are zero until _EnsureInitialised has run, so the public functions that read
// or write them call it first. This one differs from g_Current after a GUI_SetColor with store
// false.
U32 g_Stored[GUI_NUM_COLORS] = {};
bool g_Initialised = false;
// The error colour in force, for the program log, which may write from any thread; the tables belong to the
// GUI thread.
std::atomic<U32> g_LogErrorColor{g_Defaults[COLOR_LOGGING_ERROR].Color};

bool _IsValid(int id) { return id >= 0 && id < GUI_NUM_COLORS; }

// Call it after g_Current has been written, because it copies from there. For an id other than the
// error colour it does nothing, so callers need not check.
void _Publish(int id)
{
    if (id == COLOR_LOGGING_ERROR)
        g_LogErrorColor.store(g_Current[id]);
}

void _EnsureInitialised()
{
    if (g_Initialised)
        return;
    g_Initialised = true;
    // Placeholders are copied as they stand, without asking the palette; GUI_ResetColor is the
    // step that resolves them.
    for (int id = 0; id < GUI_NUM_COLORS; ++id)
        g_Current[id] = g_Stored[id] = g_Defaults[id].Color;
    _Publish(COLOR_LOGGING_ERROR);
}

// The palette colour a placeholder stands for; the value itself when it is none.
U32 _Resolve(U32 value)
{
    // Reads the application palette as it is now, including selection colours that GUI_SetColor
    // has put there. The rgb() calls below force alpha to 0xFF, as in the table.
    const QPalette palette = QGuiApplication::palette();
    switch (value) {
    case PLACEHOLDER_BASE: return palette.color(QPalette::Active, QPalette::Base).rgb();
    case PLACEHOLDER_TEXT: return palette.color(QPalette::Active, QPalette::Text).rgb();
    case PLACEHOLDER_HIGHLIGHT: return palette.color(QPalette::Active, QPalette::Highlight).rgb();
    case PLACEHOLDER_HIGHLIGHTED_TEXT: return palette.color(QPalette::Active, QPalette::HighlightedText).rgb();
    // The grid has no palette role of its own here, so its colour is derived from the Base colour.
    case PLACEHOLDER_GRID: return GUI_ShiftColor(palette.color(QPalette::Active, QPalette::Base), 40).rgb();
    default: return value;
    }
}

// The PC arrows that show a colour are drawn again at their next request.
void _DropArrowPixmaps(int id)
{
    const char* const pcArrows[] = {"arrow-pc.png", "arrow-pc-12.png"};
    const char* const callSiteArrows[] = {"arrow-pc-yellow.png", "arrow-pc-yellow-12.png"};
    // Each arrow exists in an active and an inactive variant, and only the one showing this colour
    // is dropped. COLOR_PC_INACTIVE, for example, drops both sizes of the PC arrow with active
    // false.
    const bool active = id == COLOR_PC_ACTIVE || id == COLOR_CALL_SITE_ACTIVE;
    const char* const* names = nullptr;
    if (id == COLOR_PC_ACTIVE || id == COLOR_PC_INACTIVE)
        names = pcArrows;
    else if (id == COLOR_CALL_SITE_ACTIVE || id == COLOR_CALL_SITE_INACTIVE)
        names = callSiteArrows;
    if (!names)
        return;
    for (int i = 0; i < 2; ++i)
        GUI_DropPixmap(QString::fromLatin1(names[i]), active);
}

} // namespace

GUI_COLOR_ROW GUI_GetColorRow(int id)
{
    // The texts are empty strings rather than null, so callers can convert them without a check;
    // the id -1 marks the row as unknown.
    if (!_IsValid(id))
        return GUI_COLOR_ROW{-1, 0, "", "", ""};
    // The id is used directly as the index, so the rows of g_Defaults must stand in the order of
    // the ids.
    return g_Defaults[id];
}

QColor GUI_GetColor(int id)
{
    _EnsureInitialised();
    return _IsValid(id) ? QColor::fromRgba(g_Current[id]) : QColor(Qt::black);
}

QColor GUI_GetStoredColor(int id)
{
    _EnsureInitialised();
    return _IsValid(id) ? QColor::fromRgba(g_Stored[id]) : QColor(Qt::black);
}

// Needs no initialisation, as the default table is filled statically. For a placeholder colour the
// result is the placeholder value until the first reset of that id.
QColor GUI_GetDefaultColor(int id) { return _IsValid(id) ? QColor::fromRgba(g_Defaults[id].Color) : QColor(Qt::black); }

// Compares with the default as it stands now. Both sides are opaque values, so alpha cannot make
// equal colours differ; setting a colour back to its default by hand also counts as unmodified.
bool GUI_IsColorModified(int id)
{
    _EnsureInitialised();
    return _IsValid(id) && g_Current[id] != g_Defaults[id].Color;
}

QColor GUI_GetHighlightColor(bool active) { return GUI_GetColor(active ? COLOR_PC_ACTIVE : COLOR_PC_INACTIVE); }

QColor GUI_GetAltHighlightColor(bool active)
{
    return GUI_GetColor(active ? COLOR_CALL_SITE_ACTIVE : COLOR_CALL_SITE_INACTIVE);
}

// Level 2 in the background gives COLOR_CHANGE_LEVEL_1_BG + 1, so the three ids of each group must
// stay consecutive. Outside 1 to 3 the colours are neutral: the normal text colour, or a
// transparent fill.
QColor GUI_GetKindColor(int level, bool foreground)
{
    if (level >= 1 && level <= 3)
        return GUI_GetColor((foreground ? COLOR_CHANGE_LEVEL_1_FG : COLOR_CHANGE_LEVEL_1_BG) + level - 1);
    return foreground ? GUI_GetTextColor(true) : QColor(Qt::transparent);
}

void GUI_SetColor(int id, const QColor& color, bool store)
{
    if (!_IsValid(id))
        return;
    _EnsureInitialised();
    // Widgets that Qt paints itself take their selection colours from the palette, so these two
    // ids are written there too. Only the Active group changes.
    if (id == COLOR_SELECTION_HIGHLIGHT || id == COLOR_SELECTION_HIGHLIGHT_TEXT) {
        QPalette palette = QApplication::palette();
        palette.setBrush(QPalette::Active,
                         id == COLOR_SELECTION_HIGHLIGHT ? QPalette::Highlight : QPalette::HighlightedText,
                         QBrush(color));
        QApplication::setPalette(palette);
    }
    _DropArrowPixmaps(id);
    // Any transparency is lost here: a colour with alpha 0x80 is kept with 0xFF. An invalid QColor
    // comes out as opaque black.
    const U32 value = color.rgb(); // opaque
    g_Current[id] = value;
    if (store)
        g_Stored[id] = value;
    _Publish(id);
}

void GUI_ResetColor(int id)
{
    if (!_IsValid(id))
        return;
    _EnsureInitialised();
    const U32 value = _Resolve(g_Defaults[id].Color);
    // Overwriting the default replaces a placeholder for good: a later reset returns this same
    // colour even if the palette has changed since. With all three tables equal,
    // GUI_IsColorModified is false afterwards. The palette and the arrow pixmaps are left alone;
    // GUI_SetColor handles those.
    g_Defaults[id].Color = g_Current[id] = g_Stored[id] = value;
    _Publish(id);
}

// May be called from any thread, so it reads only the atomic and must not touch the tables or
// start their initialisation. The atomic starts with the table's default and is valid before the
// first use of the tables.
QRgb GUI_GetLogErrorColor() { return QRgb(g_LogErrorColor.load()); }

int GUI_ColorIdFromText(const QString& text) { return GUI_RowIdFromText(text, g_Defaults); }

// Gives "#rrggbb" without alpha, which loses nothing for table colours, as they are opaque.
QString GUI_ColorToText(const QColor& color) { return color.name(QColor::HexRgb); }

// Text that Qt cannot read gives an invalid QColor, so the caller has to test isValid();
// GUI_SetColor does not.
QColor GUI_ParseColorText(const QString& text) { return QColor::fromString(text); }

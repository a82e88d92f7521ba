/*
 * Carries the colour and font tables to and from the settings store, one entry per row under the
 * row's name. Loading parses each text and passes it to the table's setter, and saving turns the
 * table's values back into text. A font without a usable entry keeps what its table held before
 * the load, so defaults have to be in place by then.
 */
#include "gui/framework/colorsfonts.h"

#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"

#include "foundation/appsettings.h"

namespace {

QStringList _ColorGroups()
{
    return {QStringLiteral("AppData"), QStringLiteral("Preferences"), QStringLiteral("Colors")};
}

QStringList _FontGroups()
{
    return {QStringLiteral("AppData"), QStringLiteral("Preferences"), QStringLiteral("Fonts")};
}

} // namespace

void GUI_ResetFontsAndColors()
{
    GUI_ResetAllFonts();
    for (int id = 0; id < GUI_NUM_COLORS; ++id)
        GUI_ResetColor(id);
    GUI_SetBacktracePosSelected(false);
}

void GUI_LoadColorsAndFonts()
{
    for (int id = 0; id < GUI_NUM_COLORS; ++id) {
        const QString key = QString::fromLatin1(GUI_GetColorRow(id).sName);
        // The default goes in as text, so a missing entry takes the same way through the parser as
        // a saved one.
        const QString text =
            AppSettings::GetValue(_ColorGroups(), key, GUI_ColorToText(GUI_GetDefaultColor(id))).toString();
        QColor color = GUI_ParseColorText(text);
        if (!color.isValid())
            color = Qt::black;
        GUI_SetColor(id, color, true);
    }
    for (int id = 0; id < GUI_NUM_FONTS; ++id) {
        const QString key = QString::fromLatin1(GUI_GetFontRow(id).sName);
        // No default text is offered here: a missing entry leaves the font alone.
        if (!AppSettings::Contains(_FontGroups(), key))
            continue;
        bool valid = false;
        const QFont font = GUI_ParseFontText(AppSettings::GetValue(_FontGroups(), key).toString(), &valid);
        if (valid)
            GUI_SetFont(id, font, true);
    }
}

void GUI_SaveColorsAndFonts()
{
    for (int id = 0; id < GUI_NUM_COLORS; ++id) {
        const QString key = QString::fromLatin1(GUI_GetColorRow(id).sName);
        // An unmodified colour loses its entry, so the next load falls back to the default.
        if (GUI_IsColorModified(id))
            AppSettings::SetValue(_ColorGroups(), key, GUI_ColorToText(GUI_GetStoredColor(id)));
        else
            AppSettings::Remove(AppSettings::MakeKey(_ColorGroups(), key));
    }
    for (int id = 0; id < GUI_NUM_FONTS; ++id) {
        const QString key = QString::fromLatin1(GUI_GetFontRow(id).sName);
        if (GUI_IsFontStored(id) && GUI_HasUserFont(id))
            AppSettings::SetValue(_FontGroups(), key, GUI_FontToText(id));
        else
            AppSettings::Remove(AppSettings::MakeKey(_FontGroups(), key));
    }
}

#pragma once
// The colour and font tables as a whole: reset at the user-interface set-up, loaded from and saved to the
// settings groups "AppData", "Preferences", "Colors" and "Fonts" under the rows' names. Only what differs
// from the defaults is saved; stored texts are outside input (a colour that does not parse loads as black,
// an invalid font text is ignored).
void GUI_ResetFontsAndColors();
void GUI_LoadColorsAndFonts();
void GUI_SaveColorsAndFonts();

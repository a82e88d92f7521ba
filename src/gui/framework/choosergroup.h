#pragma once
// The form that the colour box and the font box share: a flat group box holding a list of one preference
// page's entries and a chooser panel with the current value, a button for the platform dialog and a reset
// button.
#include <QString>

class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QToolButton;

// The kind's part of the object names ("Color": comboBoxColor, frameColorChooser, editBoxColor,
// buttonSelectColor, buttonResetColor) and its texts and icons.
struct GUI_CHOOSER_SPEC
{
    const char* sKind;
    const char* sSelectIcon;
    int SelectIconSize; // 0: the button's default
    const char* sResetText;
};

struct GUI_CHOOSER_FORM
{
    QFrame* FrameOuter;
    QComboBox* Combo;
    QFrame* FrameChooser;
    QLineEdit* Edit;
    QToolButton* ButtonSelect;
    QToolButton* ButtonReset;
};

GUI_CHOOSER_FORM GUI_BuildChooserForm(QGroupBox* box, const GUI_CHOOSER_SPEC& spec);
// The outer frame as high as a line of FONT_APP with room, or as the list, whichever is higher.
void GUI_FitChooserHeight(QFrame* frameOuter, QComboBox* combo);

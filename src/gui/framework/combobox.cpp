/*
 * Tracks popup closings in one process-wide mark that its first reader clears, so a mark answers
 * for one Escape at most.
 */
#include "gui/framework/combobox.h"

namespace {
bool g_EscapeUsedUp = false;
} // namespace

CComboBox::CComboBox(QWidget* parent)
    : QComboBox(parent)
{}

void CComboBox::showPopup()
{
    m_PopupOpened = true;
    QComboBox::showPopup();
}

void CComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // The flag is never cleared again, so it screens out just the hide calls that precede the
    // first showPopup().
    if (m_PopupOpened) {
        setFocus();
        GUI_SetEscapeUsedUp(true);
    }
}

void GUI_SetEscapeUsedUp(bool usedUp) { g_EscapeUsedUp = usedUp; }

bool GUI_TakeEscapeUsedUp()
{
    const bool usedUp = g_EscapeUsedUp;
    g_EscapeUsedUp = false;
    return usedUp;
}

QStringList GUI_GetComboItemTexts(QComboBox* box)
{
    QStringList texts;
    if (!box)
        return texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

#pragma once
// The combo box of several windows and dialogs: after its popup list closes it takes the focus back and
// marks the Escape that closed the list as used up, so that the main window does not act on it too.
#include <QComboBox>
#include <QStringList>

class CComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit CComboBox(QWidget* parent = nullptr);
    void showPopup() override;
    void hidePopup() override;
    bool WasPopupOpened() const { return m_PopupOpened; }

private:
    bool m_PopupOpened = false;
};

// The process-wide mark that the next Escape was used up by a closed popup; the main window's Escape
// handling reads and clears it.
void GUI_SetEscapeUsedUp(bool usedUp);
// The mark, cleared by reading.
bool GUI_TakeEscapeUsedUp();

// The texts of all items in order; empty for a null box.
QStringList GUI_GetComboItemTexts(QComboBox* box);

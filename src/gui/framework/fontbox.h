#pragma once
// The font chooser of the preferences: a list of one page's fonts (changed ones in bold), the font's
// text, a button for the font dialog and one that resets the font to its default. A change takes effect
// through the command Edit.Font and is saved at exit.
#include <QGroupBox>
#include <QList>

class QComboBox;
class QFrame;
class QLineEdit;
class QToolButton;

class CFontBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit CFontBox(QWidget* parent = nullptr);

    void SetFontIds(const QList<int>& ids);
    int GetCurrentFontId() const;
    void SetFont(int id, const QFont& font);

    QFrame* frameOuter;
    QComboBox* comboBoxFont;
    QFrame* frameFontChooser;
    QLineEdit* editBoxFont;
    QToolButton* buttonSelectFont;
    QToolButton* buttonResetFont;

public slots:
    void OnButtonSelectFontClicked();
    void OnButtonResetFontClicked();
    void OnCurrentFontChanged();
};

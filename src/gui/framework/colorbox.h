#pragma once
// The group box with which the preferences let the user pick application colours: a list of one page's
// colours by label (changed ones in bold), a swatch, a button for the colour dialog and one that resets the
// colour to its default. A change takes effect at once through the command Edit.Color and is saved at exit.
#include <QGroupBox>
#include <QList>

class QComboBox;
class QFrame;
class QLineEdit;
class QToolButton;

class CColorBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit CColorBox(QWidget* parent = nullptr);

    void SetColors(const QList<int>& ids);
    int GetCurrentId() const;
    void SetColor(int id, const QColor& color);

    QFrame* frameOuter;
    QComboBox* comboBoxColor;
    QFrame* frameColorChooser;
    QLineEdit* editBoxColor;
    QToolButton* buttonSelectColor;
    QToolButton* buttonResetColor;

public slots:
    void OnButtonSelectColorClicked();
    void OnButtonResetColorClicked();
    void OnCurrentColorChanged();
};

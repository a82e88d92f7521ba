#pragma once
// The one-line input dialog: a labelled line edit or combo box with an optional help text, OK and
// Cancel. GetText and GetComboText answer a null string when the dialog was cancelled (Cancel or Escape)
// and the entered text, possibly empty but never null, when it was accepted.
#include "gui/framework/dialog.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

class CInputDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CInputDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetTitle(const QString& text);
    void SetLabel(const QString& label);
    void SetValue(const QString& text);
    void SetHelpText(const QString& text);
    QString GetText();
    QString GetComboText();
    QSize sizeHint() const override;
    // The least width that shows the window title whole.
    int GetTitleWidth() const;

    // The form's widgets, which callers reach directly.
    QFrame* frameOuter;
    QGroupBox* groupBox;
    QFrame* frame;
    QLineEdit* lineEdit;
    QComboBox* comboBox;
    QFrame* frameHelp;
    QFrame* frame_2;
    QPlainTextEdit* editHelp;
    QCheckBox* checkBox;
    QFrame* frameButtons;
    QDialogButtonBox* buttonBox;

signals:
    void TextValueChanged(QString text);

public slots:
    void OnTextValueChanged(QString text);
    void OnAcceptButtonClicked();
    void OnRejectButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplySizes();
    void Place();
};

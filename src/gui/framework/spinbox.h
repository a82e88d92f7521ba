#pragma once
// An integer spin box whose digit groups follow the decimal block separator preference.
#include <QSpinBox>

class CSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override;
    // The shown separators are not the locale's: typed text is read without them.
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// Text without the separator of the preference (what the locale reads back).
QString GUI_UngroupDecimalText(const QString& text);
// The locale's grouped text of a value with its group commas replaced by the separator that the
// preference PREF_DEC_BLOCK_SEPARATOR selects (None removes them).
QString GUI_GroupDecimalText(const QString& localeText);

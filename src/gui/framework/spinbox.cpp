/*
 * Number text shown in the spin box is grouped with the preferred separator, and typed text is
 * stripped of grouping before the base class checks or reads it.
 */
#include "gui/framework/spinbox.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"

QString GUI_GroupDecimalText(const QString& localeText)
{
    const QChar sep = TextUtil::BlockSeparatorOfChoice(int(SysVars::GetValueByIndex(PREF_DEC_BLOCK_SEPARATOR)));
    return TextUtil::ApplyGroupSeparator(localeText, true, sep);
}

QString GUI_UngroupDecimalText(const QString& text)
{
    const QChar sep = TextUtil::BlockSeparatorOfChoice(int(SysVars::GetValueByIndex(PREF_DEC_BLOCK_SEPARATOR)));
    QString plain = text;
    if (!sep.isNull())
        plain.remove(sep);
    // Commas go whatever the preference is, so with a space chosen both "12 345" and "12,345" read
    // as 12345.
    return plain.remove(QLatin1Char(','));
}

QString CSpinBox::textFromValue(int value) const { return GUI_GroupDecimalText(locale().toString(value)); }

int CSpinBox::valueFromText(const QString& text) const { return QSpinBox::valueFromText(GUI_UngroupDecimalText(text)); }

QValidator::State CSpinBox::validate(QString& input, int& pos) const
{
    // The stripped text is a copy, so validation leaves the user's text and cursor alone.
    QString plain = GUI_UngroupDecimalText(input);
    int plainPos = qMin(pos, int(plain.size()));
    return QSpinBox::validate(plain, plainPos);
}

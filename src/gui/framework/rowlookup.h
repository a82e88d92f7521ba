#pragma once
// The look-up that the colour and font tables share: a table row named by a text.
#include <QString>

// The text read as an integer in C notation (decimal, "0x" hexadecimal, leading "0" octal) within 0..N-1;
// else the first row, in id order, whose name or label equals the text without regard to case; -1 when none.
// Rows have the fields Id, sName and sLabel.
template <class Row, int N>
int GUI_RowIdFromText(const QString& text, const Row (&rows)[N])
{
    bool ok = false;
    const int number = text.toInt(&ok, 0);
    if (ok && number >= 0 && number < N)
        return number;
    for (const Row& row : rows)
        if (text.compare(QLatin1String(row.sName), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String(row.sLabel), Qt::CaseInsensitive) == 0)
            return row.Id;
    return -1;
}

#pragma once
// The colour of a highlighter token kind (HIGHLIGHT_KIND): one table for the source editor, the disassembly
// and the table windows, read from the run-time colour table at each call.
#include <QColor>

QColor GetSyntaxColor(int kind);

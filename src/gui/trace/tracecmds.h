#pragma once
// What the trace settings dialogs share: which setting commands a dialog produces, the delay texts, and
// running command lines through the console. GUI thread only.
#include <QString>
#include <QStringList>

// Which setting commands a settings dialog produces.
enum CMD_SELECT_MODES
{
    CMD_SELECT_ALL = 0,
    CMD_SELECT_CHANGED = 1,     // values that differ from the system variables: to apply them
    CMD_SELECT_NON_DEFAULT = 2, // settings off their defaults: for the project file
};

constexpr int TRACE_DEFAULT_DELAY_PS = 2000;

// A data line delay in ps as "+2.00 ns" (spaced) or "+2.00ns".
QString TRACE_FormatDelay(int ps, bool spaced);

// Runs the lines one after the other through the console. The lines that did not run or whose command
// left an error result; empty when all succeeded. Each failure is named in the log.
QStringList TRACE_ExecuteCommandLines(const QStringList& lines);

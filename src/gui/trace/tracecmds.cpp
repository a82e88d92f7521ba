/*
 * Turns delays into signed nanosecond text and runs command lines in order, collecting those that
 * fail.
 */
#include "gui/trace/tracecmds.h"

#include "foundation/log.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

QString TRACE_FormatDelay(int ps, bool spaced)
{
    // Zero gets no sign and a negative number brings its own: -500 gives -0.50.
    QString text = ps > 0 ? QStringLiteral("+") : QString();
    text += QString::number(float(ps) / 1000.0f, 'f', 2);
    text += spaced ? QStringLiteral(" ns") : QStringLiteral("ns");
    return text;
}

QStringList TRACE_ExecuteCommandLines(const QStringList& lines)
{
    QStringList failed;
    for (const QString& line : lines) {
        const int id = ACTION_ExecuteCommandLine(line);
        const QString result = id < 0 ? QStringLiteral("not run") : ACTION_GetResult(id);
        // An empty result is success; a failure does not stop the lines after it.
        if (id >= 0 && result.isEmpty())
            continue;
        failed.append(line);
        LOG_ErrorMsg(ACTION_ParseCommandName(line) + QStringLiteral(" failed: ") + result);
    }
    return failed;
}

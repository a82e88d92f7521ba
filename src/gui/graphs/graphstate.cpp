/*
 * Translates between the state of a graph window and the text kept for it. A key name is turned
 * into an id, and the id selects the widget or action to read from or write to through the set of
 * targets the window passes in, in which a missing target is tolerated. Graphed expressions have a
 * line format of their own, written and read by a pair of functions that must agree on key names
 * and quoting. The last function picks a default path for exported data.
 */
#include "gui/graphs/graphstate.h"

#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/combobox.h"
#include "gui/graphs/graphwidget.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTabWidget>

namespace {

struct KEY_NAME
{
    int id;
    const char* name;
};

// Saved values are found again by these names, compared with case, so a value stored under a name
// that is no longer listed gets -1 from GRAPHSTATE_GetKeyId.
const KEY_NAME g_Keys[] = {
    {STATE_KEY_VISIBLE_TAB, "VisibleTab"},     {STATE_KEY_SAMPLING_FREQ, "SamplingFreq"},
    {STATE_KEY_CLEAR_EVENT, "ClearEvent"},     {STATE_KEY_LEGEND_SHOWN, "LegendShown"},
    {STATE_KEY_TOOLBAR_SHOWN, "ToolbarShown"}, {STATE_KEY_UNIFORM_SAMPLE_SPACING, "UniformSampleSpacing"},
    {STATE_KEY_SHOW_AVERAGE, "ShowAverage"},   {STATE_KEY_PIN_CURSOR, "PinCursor"},
    {STATE_KEY_TIME_PER_DIV, "TimePerDiv"},
};

const QString g_KeyExpr = QStringLiteral("GraphedExpression");

QString _OnOff(const QAction* a) { return a && a->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); }

// The action takes the state and its window reacts as to a click.
void _SetChecked(QAction* a, const QString& value)
{
    if (!a)
        return;
    a->setChecked(TextUtil::ParseBool(value));
    // QAction::setChecked emits toggled but not triggered, so the signal is sent by hand to reach
    // slots connected to it. The state is read back from the action, because one that is not
    // checkable stays unchecked.
    a->triggered(a->isChecked());
}

// Accepts the number with or without quotes. Text that is no decimal number, or one too large for
// an int, gives 0 and not an error.
int _ParseInt(const QString& text)
{
    bool ok = false;
    const int n = TextUtil::Unquote(text.trimmed()).toInt(&ok, 10);
    return ok ? n : 0;
}

// Items of a line split at the "," outside double quotes, so that a quoted value may hold "," and "=".
QStringList _SplitItems(const QString& line) { return TextUtil::SplitOutsideQuotes(line, u','); }

} // namespace

int GRAPHSTATE_GetKeyId(const QString& name)
{
    for (const KEY_NAME& k : g_Keys)
        if (name == QLatin1String(k.name))
            return k.id;
    return -1;
}

QString GRAPHSTATE_GetKeyName(int id)
{
    for (const KEY_NAME& k : g_Keys)
        if (k.id == id)
            return QLatin1String(k.name);
    return QString();
}

QString GRAPHSTATE_GetClearEventText(int index)
{
    // The numbers are the positions in the clear-event combo, so its entries must keep the order
    // resume, reset, never. GRAPHSTATE_ParseClearEvent is the inverse and has to change along with
    // this.
    switch (index) {
    case 1: return QStringLiteral("RESET");
    case 2: return QStringLiteral("NEVER");
    default: return QStringLiteral("RESUME");
    }
}

int GRAPHSTATE_ParseClearEvent(const QString& text)
{
    if (text == QLatin1String("RESET"))
        return 1;
    if (text == QLatin1String("NEVER"))
        return 2;
    // Empty, unknown or differently cased text falls back to clearing on resume.
    return 0;
}

QString GRAPHSTATE_GetValueText(const GRAPH_STATE_TARGETS& t, int id)
{
    CGraphWidget* g = t.graph;
    // A missing widget or action yields a fixed stand-by value, such as tab 0 or cursor percent
    // -1, so the caller still gets text for the key.
    switch (id) {
    case STATE_KEY_VISIBLE_TAB: return QString::number(t.tabs ? t.tabs->currentIndex() : 0);
    case STATE_KEY_SAMPLING_FREQ: return TextUtil::FormatFrequency(g ? g->GetSamplingFreq() : 1);
    case STATE_KEY_CLEAR_EVENT:
        return GRAPHSTATE_GetClearEventText(g && g->ClearEventCombo() ? g->ClearEventCombo()->currentIndex() : 0);
    case STATE_KEY_LEGEND_SHOWN: return _OnOff(t.showLegend);
    case STATE_KEY_TOOLBAR_SHOWN: return _OnOff(t.showToolbar);
    case STATE_KEY_UNIFORM_SAMPLE_SPACING: return _OnOff(t.uniformSpacing);
    case STATE_KEY_PIN_CURSOR: return QString::number(g ? g->View().cursorPercent : -1);
    case STATE_KEY_TIME_PER_DIV: return QString::number(g ? qint64(CGraphWidget::TimeScaleToUs(g->GetTimeScale())) : 0);
    default: return QString();
    }
}

// The result tells whether the id is handled here, not whether anything changed: with a missing
// target the value is dropped and the answer is still true.
bool GRAPHSTATE_SetValue(const GRAPH_STATE_TARGETS& t, int id, const QString& value)
{
    CGraphWidget* g = t.graph;
    switch (id) {
    case STATE_KEY_VISIBLE_TAB:
        // A saved index may not fit the tabs present: with two tabs, "7" selects index 1 and "-3"
        // index 0.
        if (t.tabs)
            t.tabs->setCurrentIndex(qBound(0, _ParseInt(value), t.tabs->count() - 1));
        return true;
    case STATE_KEY_SAMPLING_FREQ:
        if (g)
            g->SetSamplingFreq(TextUtil::ParseFrequency(TextUtil::Unquote(value.trimmed())));
        return true;
    case STATE_KEY_CLEAR_EVENT:
        if (g && g->ClearEventCombo())
            g->ClearEventCombo()->setCurrentIndex(GRAPHSTATE_ParseClearEvent(value.trimmed()));
        return true;
    case STATE_KEY_LEGEND_SHOWN: _SetChecked(t.showLegend, value); return true;
    case STATE_KEY_TOOLBAR_SHOWN: _SetChecked(t.showToolbar, value); return true;
    case STATE_KEY_UNIFORM_SAMPLE_SPACING: _SetChecked(t.uniformSpacing, value); return true;
    case STATE_KEY_PIN_CURSOR:
        if (g)
            g->SetCursorPercent(_ParseInt(value));
        return true;
    case STATE_KEY_TIME_PER_DIV:
        if (g)
            g->SetTimeScale(CGraphWidget::TimeScaleFromUs(_ParseInt(value)));
        return true;
    default: return false;
    }
}

// Format 0 and an empty zone mean no setting and are left out, so a plain expression gives a line
// with a single item. Expression and zone are quoted because they may hold the "," and "=" that
// the reader splits at.
QString GRAPHSTATE_WriteGraphedExpr(const GRAPHED_EXPR& e)
{
    QString line = g_KeyExpr + u'=' + TextUtil::Quote(e.expression);
    if (e.displayFormat != 0)
        line += QStringLiteral(", DisplayFormat=") + QLatin1String(ScriptConst::GetDisplayFormatName(e.displayFormat));
    if (!e.memZone.isEmpty())
        line += QStringLiteral(", MemoryZone=") + TextUtil::Quote(e.memZone);
    return line;
}

QList<GRAPHED_EXPR> GRAPHSTATE_ReadGraphedExprs(const QStringList& lines)
{
    QList<GRAPHED_EXPR> out;
    for (const QString& line : lines) {
        // The key must open the line and be followed directly by "=", so other state lines, and
        // indented ones, are skipped.
        if (!line.startsWith(g_KeyExpr + u'='))
            continue;
        GRAPHED_EXPR e;
        for (const QString& item : _SplitItems(line)) {
            // The key ends at the first "="; the value is the rest, quoted or not.
            const int eq = int(item.indexOf(u'='));
            // MemoryZone="A=B" is cut at its first "=" into the key MemoryZone and the value A=B.
            // An item without "=" becomes a key with an empty value, and an unknown key is
            // ignored.
            const QString key = TextUtil::Unquote((eq < 0 ? item : item.left(eq)).trimmed());
            const QString value = eq < 0 ? QString() : TextUtil::Unquote(item.mid(eq + 1).trimmed());
            if (key == g_KeyExpr)
                e.expression = value;
            else if (key == QLatin1String("DisplayFormat")) {
                const I64 format = ScriptConst::GetValue(value);
                // A negative result is not taken over, so the format stays as it was and the
                // expression is still read.
                if (format >= 0)
                    e.displayFormat = int(format);
            } else if (key == QLatin1String("MemoryZone"))
                e.memZone = value;
        }
        // Each matching line adds one entry, even if its expression is empty, so callers have to
        // expect that.
        out.append(e);
    }
    return out;
}

QString GRAPH_GetDefaultExportPath(const QString& dir, const QString& base)
{
    const QString name = base + TextUtil::FormatDateShort(QDate::currentDate()) + QStringLiteral(".csv");
    const QString path = (dir.isEmpty() ? QDir::homePath() : dir) + u'/' + name;
    // This test must come before the trial: opening for writing would empty an existing export,
    // and the removal after it would delete the file.
    if (QFile::exists(path))
        return path;
    // A trial file tells whether the directory takes the export; it is removed again.
    QFile trial(path);
    if (trial.open(QIODevice::WriteOnly)) {
        trial.close();
        trial.remove();
        return path;
    }
    // If the directory refuses the file, the bare name is returned, which leaves the choice of
    // directory open.
    return name;
}

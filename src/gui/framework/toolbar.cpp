/*
 * Writes a tool bar's place as one line of text and reads such a line back into m_State, where
 * GetStateValue finds it; reading moves no bar. A floating bar is described by its pixels, a
 * docked one by its rank among the distinct positions of the visible bars, so the ranks depend on
 * which bars are visible at the time. Both directions share the key names and their order.
 */
#include "gui/framework/toolbar.h"

#include "gui/framework/widgetutil.h"

#include "foundation/textutil.h"
#include "script/actionregistry.h"

#include <QCloseEvent>

#include <algorithm>

namespace {

constexpr int ACTION_ID_TOOLBAR_CLOSE = 103;

// Indexed by STATE_KEY, so the order must match the enum.
const char* const g_KeyNames[CToolBar::NUM_STATE_KEYS] = {"OpenToolbar", "Floating", "x", "y"};

// Sorted without duplicates, so that an index in the result is a rank: the y values 30, 0, 30
// become 0, 30, and y = 30 is row 1.
QList<int> _Distinct(QList<int> values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

QList<CToolBar*> _VisibleToolBars()
{
    QList<CToolBar*> visible;
    const QList<CToolBar*> bars = CToolBar::FindToolBars();
    for (CToolBar* bar : bars)
        if (bar->isVisible())
            visible.append(bar);
    return visible;
}

// Reads a decimal int; 0 when the text is no number.
int _ToInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

CToolBar::CToolBar(QWidget* parent)
    : QToolBar(parent)
{}

// The tool bar stays open: the command's handler decides, so that a click, a console line and a script
// take the same road.
void CToolBar::closeEvent(QCloseEvent* event)
{
    event->ignore();
    ACTION_Perform(ACTION_ID_TOOLBAR_CLOSE, windowTitle());
}

// A null bar gives an empty line. With visible bars docked at (0,0), (0,30) and (200,30), the last
// one is written as x=1, y=1. A docked bar gets -1 for a position that no visible bar has.
void CToolBar::GetStateText(QToolBar* bar, QString& line)
{
    line.clear();
    if (!bar)
        return;
    const bool floating = bar->isFloating();
    const QPoint pos = bar->pos();
    const QString texts[NUM_STATE_KEYS] = {
        TextUtil::Quote(bar->windowTitle()),
        floating ? QStringLiteral("1") : QStringLiteral("0"),
        QString::number(floating ? pos.x() : GetColumnIndex(pos.x(), pos.y())),
        QString::number(floating ? pos.y() : GetRowIndex(pos.y())),
    };
    for (int key = 0; key < NUM_STATE_KEYS; ++key) {
        line += QLatin1String(g_KeyNames[key]) + QLatin1Char('=') + texts[key];
        if (key < NUM_STATE_KEYS - 1)
            line += QStringLiteral(", ");
    }
}

// The line comes from the user file, which anyone may have edited: unknown items are skipped, numbers that
// do not read count as 0, and a line that does not begin with this tool bar's title changes nothing.
bool CToolBar::ApplyStateText(const QString& text)
{
    QString line = text;
    qsizetype comment = line.indexOf(QLatin1String("//"));
    if (comment < 0)
        comment = line.indexOf(QLatin1Char('#'));
    if (comment >= 0)
        line.truncate(comment);
    QStringList items = line.split(QLatin1Char(','));
    for (QString& item : items)
        item = item.trimmed();

    // Matches by prefix; the four names begin with different letters, so an item fits one at most.
    auto keyOf = [](const QString& item) {
        for (int key = 0; key < NUM_STATE_KEYS; ++key)
            if (item.startsWith(QLatin1String(g_KeyNames[key])))
                return key;
        return -1;
    };
    // An item without '=' is its own value, so a bare "Floating" reads as no number and means
    // docked.
    auto valueOf = [](const QString& item) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        return TextUtil::Unquote(eq < 0 ? item : item.mid(eq + 1));
    };
    auto storedValue = [](int key, const QString& value) {
        switch (key) {
        case KEY_OPEN_TOOLBAR: return int(TextUtil::HashText(value));
        case KEY_FLOATING: return _ToInt(value) != 0 ? FLOATING : DOCKED;
        default: return _ToInt(value);
        }
    };

    // Splitting an empty line still gives one empty item, so first() is valid and the line is
    // refused here.
    const int firstKey = keyOf(items.first());
    // The title's hash is kept as an int; the cast back to U32 restores it for the comparison.
    if (firstKey < 0 ||
        U32(storedValue(firstKey, valueOf(items.first()))) != TextUtil::HashText(TextUtil::Unquote(windowTitle())))
        return false;
    // Keys missing from the line read as 0 afterwards, and for a repeated key the last item
    // counts.
    std::fill(std::begin(m_State), std::end(m_State), 0);
    for (const QString& item : items) {
        const int key = keyOf(item);
        if (key >= 0)
            m_State[key] = storedValue(key, valueOf(item));
    }
    return true;
}

int CToolBar::GetStateValue(int key) const { return key >= 0 && key < NUM_STATE_KEYS ? m_State[key] : 0; }

QList<CToolBar*> CToolBar::FindToolBars()
{
    QWidget* main = GUI_GetMainWindow();
    return main ? main->findChildren<CToolBar*>() : QList<CToolBar*>();
}

QList<int> CToolBar::GetRowPositions()
{
    QList<int> ys;
    for (CToolBar* bar : _VisibleToolBars())
        ys.append(bar->pos().y());
    return _Distinct(ys);
}

// -1 when no visible bar has this y.
int CToolBar::GetRowIndex(int y) { return int(GetRowPositions().indexOf(y)); }

QList<int> CToolBar::GetColumnPositions(int y)
{
    // A y of -1 takes the bars of all rows.
    QList<int> xs;
    for (CToolBar* bar : _VisibleToolBars())
        if (y == -1 || bar->pos().y() == y)
            xs.append(bar->pos().x());
    return _Distinct(xs);
}

int CToolBar::GetColumnIndex(int x, int y) { return int(GetColumnPositions(y).indexOf(x)); }

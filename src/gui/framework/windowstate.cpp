// The window state text: one line per open window in the project's user file, e.g.
//   OpenWindow="Memory 1", DockArea=BOTTOM, x=0, y=1, w=400, h=220, FilterBarShown=0
// Producing a line reads the live layout of the dock frame; applying a line only fills the window's stored
// values, from which the main window places the frames. Lines come from a file anyone may edit: unknown keys
// are skipped, values that do not read count as 0.
#include "gui/framework/dockwindow.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/window.h"

#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "foundation/userfile.h"

namespace {

// Converts a window's layout to one line of key=value text and back. For writing, GetStateText
// walks the ids of GetStateKeys and takes each text from the live dock frame. For reading,
// RestoreWindowState finds the window's line by name or alias, and ApplyStateText splits it and
// passes each pair to SetStateValue, which fills m_StoredState. Both directions share this table
// of ids and key names, and GetStateValue serves either the live or the stored side.
struct STATE_KEY
{
    // Also the index into m_StoredState, so SetStateValue accepts it only below STATE_NUM_VALUES.
    int Id;
    const char* sName;
};

// These spellings are what user files contain; after a rename, existing lines lose that value
// because the old key is no longer found.
const STATE_KEY g_StateKeys[] = {
    {STATE_KEY_OPEN_WINDOW, "OpenWindow"},
    {STATE_KEY_DOCK_AREA, "DockArea"},
    {STATE_KEY_X, "x"},
    {STATE_KEY_Y, "y"},
    {STATE_KEY_W, "w"},
    {STATE_KEY_H, "h"},
    {STATE_KEY_FILTER_BAR_SHOWN, "FilterBarShown"},
    {STATE_KEY_DISPLAY_FORMAT, "DisplayFormat"},
};

// Any other area gives empty text, which makes GetStateText leave the key out. ParseStateValue
// must keep recognising these words.
QString _DockAreaName(int area)
{
    switch (area) {
    case DOCK_AREA_LEFT: return QStringLiteral("LEFT");
    case DOCK_AREA_RIGHT: return QStringLiteral("RIGHT");
    case DOCK_AREA_BOTTOM: return QStringLiteral("BOTTOM");
    case DOCK_AREA_FLOATING: return QStringLiteral("FLOATING");
    default: return QString();
    }
}

// The frame whose geometry stands for this one: itself, or for a tab hidden behind another (negative
// position on that axis) the shown tab of its group; null when no member of the group is shown.
QWidget* _PlacedFrame(QDockWidget* frame, bool horizontal)
{
    const QRect g = frame->frameGeometry();
    if ((horizontal ? g.x() : g.y()) >= 0)
        return frame;
    return CDockWindow::GetVisibleTabSibling(frame);
}

} // namespace

// The order is also the order in the written line. The window name has to come first, because
// FindStateEntry only considers lines that start with its key.
QList<int> CWindow::GetStateKeys() { return {0, 1, 2, 3, 4, 5, 6}; }

int CWindow::GetStateKeyId(QString name)
{
    // The comparison is case-sensitive: "X" does not match "x" and gives -1, which SetStateValue
    // rejects.
    for (const STATE_KEY& key : g_StateKeys)
        if (name == QLatin1String(key.sName))
            return key.Id;
    return -1;
}

QString CWindow::GetStateKeyName(int id)
{
    for (const STATE_KEY& key : g_StateKeys)
        if (key.Id == id)
            return QLatin1String(key.sName);
    return QString();
}

QString CWindow::GetStateValueText(int id)
{
    switch (id) {
    case STATE_KEY_OPEN_WINDOW: return QLatin1Char('"') + GetName() + QLatin1Char('"');
    case STATE_KEY_DOCK_AREA: return _DockAreaName(GetStateValue(id, false));
    case STATE_KEY_X:
    case STATE_KEY_Y:
    case STATE_KEY_W:
    case STATE_KEY_H: return QString::number(GetStateValue(id, false));
    case STATE_KEY_FILTER_BAR_SHOWN: return GetStateValue(id, false) ? QStringLiteral("1") : QStringLiteral("0");
    default: return QString();
    }
}

int CWindow::GetStateValue(int id, bool stored)
{
    // The stored side needs no dock; an id outside the array reads as 0.
    if (stored)
        return id >= 0 && id < STATE_NUM_VALUES ? m_StoredState[id] : 0;
    CDockWindow* dock = GetDock();
    if (!dock)
        return 0;
    switch (id) {
    case STATE_KEY_DOCK_AREA: return CDockWindow::GetDockArea(dock);
    case STATE_KEY_X:
    case STATE_KEY_Y: {
        const bool horizontal = id == STATE_KEY_X;
        // A floating window reports coordinates, a docked one a column or row index computed from
        // its pixel position. The same key therefore means different things depending on the dock
        // area.
        if (dock->isFloating())
            return horizontal ? CDockWindow::GetFloatingX(dock) : CDockWindow::GetFloatingY(dock);
        QWidget* placed = _PlacedFrame(dock, horizontal);
        // With no shown tab in the group the position falls back to 0. The area still comes from
        // the window's own dock, not from the sibling.
        const int position = placed ? (horizontal ? placed->frameGeometry().x() : placed->frameGeometry().y()) : 0;
        const int area = CDockWindow::GetDockArea(dock);
        return horizontal ? CDockWindow::GetColumnIndex(area, position) : CDockWindow::GetRowIndex(area, position);
    }
    case STATE_KEY_W:
    case STATE_KEY_H: {
        QWidget* placed = _PlacedFrame(dock, id == STATE_KEY_W);
        if (!placed)
            return 0;
        return id == STATE_KEY_W ? placed->geometry().width() : placed->geometry().height();
    }
    case STATE_KEY_FILTER_BAR_SHOWN: return TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN) ? 1 : 0;
    default: return 0;
    }
}

// An excluded key is not simply dropped: GetStateText carries its old value over from the file.
bool CWindow::IsStateKeyExcluded(int id) { return id >= 1 && id <= 5 && GUI_IsSessionInfoExcluded(1); }

// True means the key is known, not that the value was readable: x=abc stores 0 and still returns
// true.
bool CWindow::SetStateValue(QString name, QString value)
{
    const int id = GetStateKeyId(name);
    if (id < 0 || id >= STATE_NUM_VALUES)
        return false;
    const int parsed = ParseStateValue(id, value);
    // The filter bar flag takes effect on the window at once, whereas the other values only wait
    // in m_StoredState.
    if (id == STATE_KEY_FILTER_BAR_SHOWN)
        SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, parsed != 0);
    m_StoredState[id] = parsed;
    return true;
}

int CWindow::ParseStateValue(int id, QString text)
{
    const QString value = TextUtil::Unquote(text);
    switch (id) {
    // The slot holds an int, so the name is kept as a hash; finding a window's line compares the
    // text itself.
    case STATE_KEY_OPEN_WINDOW: return int(TextUtil::HashText(value));
    case STATE_KEY_DOCK_AREA: {
        const QString lower = value.toLower();
        // These are substring tests, so their order decides: "bottom left" gives DOCK_AREA_BOTTOM.
        if (lower.contains(QLatin1String("bottom")))
            return DOCK_AREA_BOTTOM;
        if (lower.contains(QLatin1String("left")))
            return DOCK_AREA_LEFT;
        if (lower.contains(QLatin1String("right")))
            return DOCK_AREA_RIGHT;
        if (lower.contains(QLatin1String("floating")))
            return DOCK_AREA_FLOATING;
        return DOCK_AREA_NONE;
    }
    case STATE_KEY_FILTER_BAR_SHOWN: return TextUtil::ParseBool(value) ? 1 : 0;
    default: {
        bool ok = false;
        // Base 10 only: "-4" gives -4, while "0x10", "12.5" and empty text fail and give 0.
        const int number = value.toInt(&ok, 10);
        return ok ? number : 0;
    }
    }
}

// Applying a line sets only the keys it names, so values from an earlier line remain until they
// are cleared here.
void CWindow::ClearStoredState()
{
    for (int& value : m_StoredState)
        value = 0;
}

// The result is a line index for GetValue and GetLine, valid only while the file's lines stay
// unchanged. The first match wins, whether by name or by alias.
int CWindow::FindStateEntry(CUserFile* file)
{
    if (!file)
        return -1;
    const QString key = GetStateKeyName(STATE_KEY_OPEN_WINDOW);
    const QString name = GetName();
    const QStringList aliases = GetAliasNames();
    const QStringList lines = file->GetLines(QString());
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(key))
            continue;
        const QString value = TextUtil::Unquote(file->GetValue(i, key));
        if (value == name || aliases.contains(value))
            return i;
    }
    return -1;
}

void CWindow::RestoreWindowState(CUserFile* file)
{
    const int index = FindStateEntry(file);
    if (index >= 0)
        ApplyStateText(this, file->GetLine(index));
}

QString CWindow::GetStateText(CUserFile* file)
{
    if (!IsOpen())
        return QString();
    // A null file gives -1 here, which also keeps the loop below from dereferencing it.
    const int oldLine = FindStateEntry(file);
    QString line;
    const QList<int> keys = GetStateKeys();
    for (int id : keys) {
        const QString name = GetStateKeyName(id);
        QString value;
        if (IsStateKeyExcluded(id))
            value = oldLine >= 0 ? file->GetValue(oldLine, name) : QString();
        else
            value = GetStateValueText(id);
        // Covers ids without text and excluded keys that have no old value, so no bare "DockArea="
        // is written.
        if (value.isEmpty())
            continue;
        if (!line.isEmpty())
            line += QStringLiteral(", ");
        line += name + QLatin1Char('=') + value;
    }
    return line;
}

// Returns how many items were accepted: "x=5, foo=1, y=2" gives 2.
int CWindow::ApplyStateText(CWindow* window, const QString& line)
{
    if (!window)
        return 0;
    int accepted = 0;
    const QStringList items = line.split(QLatin1Char(','));
    for (const QString& item : items) {
        const int first = item.indexOf(QLatin1Char('='));
        // An item without '=' is all key and goes on with an empty value, so a lone "x" sets x to
        // 0.
        const QString key = (first < 0 ? item : item.left(first)).trimmed();
        QString value;
        if (first >= 0) {
            const int second = item.indexOf(QLatin1Char('='), first + 1);
            // The value ends at a second '=': for "x=5=7" first is 1 and second is 3, so one
            // character, "5", is taken. Without a second one, -1 takes the rest.
            value = item.mid(first + 1, second < 0 ? -1 : second - first - 1).trimmed();
        }
        if (window->SetStateValue(key, value))
            ++accepted;
    }
    return accepted;
}

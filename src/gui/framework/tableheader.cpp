/*
 * Turns a header's layout into one line of text and back. GetStateText writes the line and stores
 * the names of the present columns in the settings; RestoreState reads a line into m_Restored
 * without touching the sections, and ApplyState then carries m_Restored over to them. Columns are
 * matched by name, so the model must already have its columns when a line is read. A GetStateText
 * call before ApplyState would record newly added columns as known, and ApplyState would no longer
 * pick them out as added.
 */
#include "gui/framework/tableheader.h"

#include "gui/framework/fonts.h"
#include "gui/framework/modelviewwindow.h"

#include "foundation/appsettings.h"
#include "foundation/textutil.h"

#include <QStringList>

#include <utility>

namespace {

enum
{
    KEY_TABLE_HEADER = 0,
    KEY_SORT_COL = 1,
    KEY_SORT_ORDER = 2,
    KEY_VISIBLE_COLS = 3,
    KEY_COL_WIDTHS = 4,
    NUM_KEYS = 5,
};

// Indexed by the KEY_ values above, so both lists must keep the same order. RestoreState takes the
// first name that a part starts with, so no name may be the beginning of a later one.
const char* const g_KeyNames[NUM_KEYS] = {"TableHeader", "SortCol", "SortOrder", "VisibleCols", "ColWidths"};

// Climbs the parent chain to the nearest enclosing window, since the header usually sits inside a
// view and not directly in the window. Gives null for a null header or when no such parent exists.
CModelViewWindow* _OwnerWindow(const QWidget* header)
{
    for (QWidget* w = header ? header->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* window = qobject_cast<CModelViewWindow*>(w))
            return window;
    return nullptr;
}

// The entries of a "[a;b;c]" list value, at most 32.
QStringList _ListEntries(QString value)
{
    value.remove(QLatin1Char('['));
    value.remove(QLatin1Char(']'));
    QStringList entries = value.split(QLatin1Char(';'));
    // The callers fill arrays of MAX_SAVED_COLUMNS without a bounds check of their own; this cap
    // keeps them within range.
    while (entries.size() > CTableHeader::MAX_SAVED_COLUMNS)
        entries.removeLast();
    return entries;
}

} // namespace

CTableHeader::CTableHeader(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsMovable(true);
    setFont(GUI_GetFont(FONT_TABLE_HEADER));
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setDefaultSectionSize(26);
    setSortIndicatorShown(true);
    setSortIndicator(0, Qt::AscendingOrder);
    setStretchLastSection(true);
    setFixedHeight(GUI_GetFontLineHeight(FONT_TABLE_HEADER) + 7);
}

// The second argument is the hidden state: true hides the section, false shows it. The signal
// carries the opposite value, and is sent even when the state was already the same.
void CTableHeader::SetSectionVisible(int section, bool hidden)
{
    setSectionHidden(section, hidden);
    emit SectionVisibilityChanged(section, !hidden);
}

// The name under which the layout is saved: the enclosing window's, unless SetOwnName(true) was
// called or there is no such window, when the header's object name is used. RestoreState compares
// against it, so it must be the same when saving and when restoring.
QString CTableHeader::GetStateName() const
{
    if (!m_OwnName)
        if (CModelViewWindow* window = _OwnerWindow(this))
            return window->GetName();
    return objectName();
}

QString CTableHeader::GetSectionName(int section) const
{
    if (!model())
        return QString();
    const QString name = model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    // The saved line and FindSection both get their names here, so a renamed column is still found
    // again on restore.
    if (name == QLatin1String("Function") && GetStateName() == QLatin1String("Code Profile"))
        return QStringLiteral("File / Function");
    return name;
}

int CTableHeader::FindSection(const QString& name) const
{
    for (int section = 0; section < count(); ++section)
        if (GetSectionName(section) == name)
            return section;
    return -1;
}

// Gives the logical index of the visible column at a position counted from 0. With A, a hidden B
// and C from left to right, position 1 passes A, counts B as hidden and stops at C; 1 + 1 is
// visual index 2, which is C. A position past the last visible column gives -1.
int CTableHeader::VisibleToLogical(QHeaderView* header, int position)
{
    if (!header)
        return -1;
    int hidden = 0;
    int visible = 0;
    for (int v = 0; v < header->count(); ++v) {
        if (header->isSectionHidden(header->logicalIndex(v))) {
            ++hidden;
        } else if (position >= 0 && ++visible > position) {
            break;
        }
    }
    return header->logicalIndex(position + hidden);
}

// The reverse of VisibleToLogical: the visual index less the hidden sections up to it. In the
// example of A, hidden B and C, C has visual index 2 and one hidden section before it, giving 1.
int CTableHeader::LogicalToVisible(QHeaderView* header, int section)
{
    if (!header)
        return -1;
    int v = header->visualIndex(section);
    // An unknown section is taken as standing after the last one, so the result is the number of
    // visible columns.
    if (v < 0)
        v = header->count();
    int hidden = 0;
    for (int i = 0; i <= v && i < header->count(); ++i)
        if (header->isSectionHidden(header->logicalIndex(i)))
            ++hidden;
    return v - hidden;
}

QString CTableHeader::GetStateText()
{
    const QString name = GetStateName();
    // When the sort section has no name, "None" is written; on restore it normally matches no
    // column and the sort column stays 0.
    QString sortName = GetSectionName(sortIndicatorSection());
    if (sortName.isEmpty())
        sortName = QStringLiteral("None");

    QStringList columns;
    // With tracking on, only visible columns are listed, from left to right, so the list also
    // carries their order. Otherwise the first 32 sections are listed in logical order, hidden
    // ones included.
    if (m_TrackVisibleColumns) {
        const int visible = qMin(count() - hiddenSectionCount(), MAX_SAVED_COLUMNS);
        for (int i = 0; i < visible; ++i)
            columns.append(TextUtil::Quote(GetSectionName(VisibleToLogical(this, i))));
    } else {
        for (int section = 0; section < qMin(count(), int(MAX_SAVED_COLUMNS)); ++section)
            columns.append(TextUtil::Quote(GetSectionName(section)));
    }
    // Widths follow the left-to-right order of the visible columns, the same order as the tracked
    // column list, because ApplyState pairs the two lists by position.
    QStringList widths;
    for (int v = 0; v < count() && widths.size() < MAX_SAVED_COLUMNS; ++v) {
        const int section = logicalIndex(v);
        if (!isSectionHidden(section))
            widths.append(QString::number(sectionSize(section)));
    }

    // Every column is recorded here, hidden ones too and without the limit of 32: a column the
    // user hid must count as known, or ApplyState would take it for a new one and show it again.
    QStringList names;
    for (int section = 0; section < count(); ++section)
        names.append(GetSectionName(section));
    AppSettings::SetValue({QStringLiteral("AppData"), name}, QStringLiteral("ColNames"), names);

    return QStringLiteral("TableHeader=") + TextUtil::Quote(name) + QStringLiteral(", SortCol=") +
           TextUtil::Quote(sortName) + QStringLiteral(", SortOrder=") +
           TextUtil::Quote(sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral("ASCENDING")
                                                                      : QStringLiteral("DESCENDING")) +
           QStringLiteral(", VisibleCols=[") + columns.join(QLatin1Char(';')) + QStringLiteral("], ColWidths=[") +
           widths.join(QLatin1Char(';')) + QLatin1Char(']');
}

// Header texts come from the user file: a text for another header is refused without a change, names that
// match no column are dropped, numbers that do not read are dropped, and at most 32 entries are read.
bool CTableHeader::RestoreState(const QString& text)
{
    QString line = text;
    int cut = int(line.indexOf(QStringLiteral("//")));
    if (cut < 0)
        cut = int(line.indexOf(QStringLiteral("$$")));
    // Anything from the comment mark on is dropped; "$$" is looked for only when there is no "//".
    if (cut >= 0)
        line.truncate(cut);
    const QStringList parts = line.split(QLatin1Char(','));
    CModelViewWindow* window = _OwnerWindow(this);
    bool first = true;
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        int key = -1;
        for (int k = 0; k < NUM_KEYS && key < 0; ++k)
            if (part.startsWith(QLatin1String(g_KeyNames[k])))
                key = k;
        const int eq = int(part.indexOf(QLatin1Char('=')));
        const QString value = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
        // The first part must name this header. Until that check passes m_Restored is untouched,
        // so a line meant for another header leaves an earlier state in place; afterwards the
        // state starts from defaults.
        if (first) {
            first = false;
            if (key != KEY_TABLE_HEADER ||
                TextUtil::HashText(TextUtil::Unquote(value)) != TextUtil::HashText(GetStateName()))
                return false;
            m_Restored = RESTORED_STATE();
        }
        switch (key) {
        case KEY_TABLE_HEADER: m_Restored.NameHash = int(TextUtil::HashText(TextUtil::Unquote(value))); break;
        case KEY_SORT_COL: {
            const int section = FindSection(TextUtil::Unquote(value));
            if (section >= 0)
                m_Restored.SortColumn = section;
            break;
        }
        // "DESCENDING" does not contain "ASCENDING", so the test tells the two apart; any other
        // text counts as descending.
        case KEY_SORT_ORDER: m_Restored.SortOrder = value.toUpper().contains(QLatin1String("ASCENDING")) ? 0 : 1; break;
        case KEY_VISIBLE_COLS: {
            int n = 0;
            int sections[MAX_SAVED_COLUMNS] = {};
            for (const QString& entry : _ListEntries(value)) {
                const int section = FindSection(TextUtil::Unquote(entry.trimmed()));
                // Columns the window does not show are dropped as well, so the list may end up
                // shorter than the saved one.
                if (section < 0 || (window && !window->IsColumnShown(section)))
                    continue;
                sections[n++] = section;
            }
            if (n > 0) {
                m_Restored.VisibleCount = n;
                std::copy(sections, sections + n, m_Restored.VisibleColumns);
            }
            break;
        }
        case KEY_COL_WIDTHS: {
            int n = 0;
            int widths[MAX_SAVED_COLUMNS] = {};
            for (const QString& entry : _ListEntries(value)) {
                bool ok = false;
                const int width = entry.trimmed().toInt(&ok, 10);
                // Widths below 28 become 27, for example 10 gives 27 while 28 stays. A stored 0
                // therefore means only that no width was read, which ApplyState relies on.
                if (ok)
                    widths[n++] = width < 28 ? 27 : width;
            }
            if (n > 0)
                std::copy(widths, widths + n, m_Restored.ColumnWidths);
            break;
        }
        default: break;
        }
    }
    if (IsStateValid())
        return true;
    // A line for this header without a usable column leaves an empty state, not a half-filled one.
    m_Restored = RESTORED_STATE();
    return false;
}

// A state needs at least one visible column, and each must exist in the header as it is now.
// ApplyState asks again because the number of columns may have changed since the line was read.
bool CTableHeader::IsStateValid() const
{
    if (m_Restored.VisibleCount < 1)
        return false;
    for (int i = 0; i < m_Restored.VisibleCount; ++i)
        if (m_Restored.VisibleColumns[i] < 0 || m_Restored.VisibleColumns[i] >= count())
            return false;
    return true;
}

void CTableHeader::ApplyState()
{
    if (!IsStateValid())
        return;
    const QString name = GetStateName();
    const QStringList groups{QStringLiteral("AppData"), name};
    const bool haveNames = AppSettings::Contains(groups, QStringLiteral("ColNames"));
    const QStringList known = AppSettings::GetValue(groups, QStringLiteral("ColNames")).toStringList();
    QList<int> added;
    for (int section = 0; section < count(); ++section) {
        const QString sectionName = GetSectionName(section);
        // Columns missing from the recorded names are new since the last save. When no names were
        // recorded, only a column called "Auto" is treated as new.
        if (haveNames ? !known.contains(sectionName) : sectionName == QLatin1String("Auto"))
            added.append(section);
    }

    // Everything is hidden first, then the saved and the new columns are shown, so a column in
    // neither list ends up hidden. Listeners get a signal for each step.
    for (int section = 0; section < count(); ++section)
        SetSectionVisible(section, true);
    for (int i = 0; i < m_Restored.VisibleCount; ++i)
        SetSectionVisible(m_Restored.VisibleColumns[i], false);
    for (int section : std::as_const(added))
        SetSectionVisible(section, false);

    setSectionsMovable(true);
    for (int i = 0; i < m_Restored.VisibleCount; ++i) {
        const int width = m_Restored.ColumnWidths[i];
        resizeSection(m_Restored.VisibleColumns[i], width == 0 ? 100 : width);
    }

    // The saved order, restored whole: neighbouring visible columns out of order are swapped until none
    // is left. A column not in the saved list counts as -1 and goes before the saved ones.
    auto savedRank = [this](int section) {
        for (int i = 0; i < m_Restored.VisibleCount; ++i)
            if (m_Restored.VisibleColumns[i] == section)
                return i;
        return -1;
    };
    const int visible = count() - hiddenSectionCount();
    // Each pass makes at most one swap. Ranks 2, 0, 1 become 0, 2, 1 and then 0, 1, 2, and a third
    // pass finds nothing to do. Each swap removes one misordered pair and there are fewer than
    // visible x visible pairs, so the limit does not cut a sort short.
    for (int pass = 0; pass <= visible * visible; ++pass) {
        bool swapped = false;
        for (int j = 0; j + 1 < visible && !swapped; ++j) {
            const int a = VisibleToLogical(this, j);
            const int b = VisibleToLogical(this, j + 1);
            if (savedRank(a) > savedRank(b)) {
                swapSections(visualIndex(a), visualIndex(b));
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }

    // The sort order is applied only while the indicator is shown, so a window without sorting
    // does not get sorted by a restored layout.
    if (CModelViewWindow* window = _OwnerWindow(this))
        if (!window->IsSortingEnabled())
            setSortIndicatorShown(false);
    if (isSortIndicatorShown())
        setSortIndicator(m_Restored.SortColumn, m_Restored.SortOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

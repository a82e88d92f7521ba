/*
 * Stores, scrolls, paints and edits the caret of a read-only line list. New lines go through
 * Append, which keeps an end caret at the end and refreshes the scroll ranges. Keys and mouse
 * events work out a text position and hand it to SetCursorPos, which clamps it, scrolls it into
 * view, repaints and signals. Positions count characters of the raw line; tabs are expanded only
 * for measuring and painting. The widest line's column count is gathered while appending, because
 * UpdateScrollBars does not walk the lines.
 */
#include "gui/source/findresultsview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int MARGIN = 4;
constexpr int TAB_STOP = 8;

// Tab stops count from the start of the given text, so callers pass a line from its column 0.
// "ab\tc" gets 8 - 2 = 6 spaces and puts c at column 8; a tab already on a stop adds a full 8.
QString ExpandTabs(QStringView text)
{
    if (!text.contains(u'\t'))
        return text.toString();
    QString out;
    out.reserve(text.size() + TAB_STOP);
    for (const QChar c : text) {
        if (c == u'\t')
            out.append(QString(TAB_STOP - out.size() % TAB_STOP, u' '));
        else
            out.append(c);
    }
    return out;
}

// Text order, line first and column second. The anchor may lie on either side of the caret, so
// selection code sorts the two with this.
bool Before(QPoint a, QPoint b) { return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x()); }

} // namespace

int CFindResultsView::DisplayLength(QStringView text, int startColumn)
{
    // Most lines hold no tab: the search for one is far cheaper than the walk.
    if (!text.contains(u'\t'))
        return startColumn + int(text.size());
    int n = startColumn;
    // A tab jumps to the next stop: from startColumn 3, "\tx" goes to (3 / 8 + 1) * 8 = 8 and ends
    // at 9.
    for (const QChar c : text)
        n = c == u'\t' ? (n / TAB_STOP + 1) * TAB_STOP : n + 1;
    return n;
}

CFindResultsView::CFindResultsView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    // Without a focus policy the view would get no key events, and the caret is painted only with
    // focus.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBars();
}

void CFindResultsView::Clear()
{
    m_Lines.clear();
    m_MaxColumns = 0;
    const bool moved = m_Cursor != QPoint(0, 0);
    // Caret and anchor go back together; a leftover anchor would count as a selection in lines
    // that are gone.
    m_Cursor = m_Anchor = QPoint(0, 0);
    UpdateScrollBars();
    viewport()->update();
    if (moved)
        emit CursorPositionChanged();
}

void CFindResultsView::Append(const std::function<void()>& add)
{
    // Both end tests must run before the lines change, since the end moves with them. An empty
    // view has its end at (0, 0), so a caret there follows the new text. If only the caret is at
    // the end, the selection grows with the append.
    const bool cursorAtEnd = IsAtEnd();
    const bool anchorAtEnd = m_Anchor == GetEndPos();
    // As in a text editor, text written into an empty view takes its one empty line.
    if (IsEmpty())
        m_Lines.clear();
    add();
    if (anchorAtEnd)
        m_Anchor = GetEndPos();
    if (cursorAtEnd)
        m_Cursor = GetEndPos();
    // The ranges are renewed before the signal, so a slot that scrolls to the new end is not held
    // back by the old maximum. Append itself does not scroll to the new lines.
    UpdateScrollBars();
    viewport()->update();
    if (cursorAtEnd)
        emit CursorPositionChanged();
}

void CFindResultsView::AppendLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    Append([&] {
        m_Lines.reserve(m_Lines.size() + size_t(lines.size()));
        for (const QString& line : lines) {
            m_Lines.push_back({line, -1});
            m_MaxColumns = std::max(m_MaxColumns, DisplayLength(line));
        }
    });
}

// Item texts are not measured here, hence the caller's maxColumns; too small a value cuts the
// horizontal range short. Keeping an end caret still asks for the last line's text, so the items
// must be readable through m_ItemText before this is called.
void CFindResultsView::AppendItems(int first, int count, int maxColumns)
{
    if (count <= 0 || !m_ItemText)
        return;
    Append([&] {
        m_Lines.reserve(m_Lines.size() + size_t(count));
        for (int i = 0; i < count; ++i)
            m_Lines.push_back({QString(), first + i});
        m_MaxColumns = std::max(m_MaxColumns, maxColumns);
    });
}

bool CFindResultsView::IsEmpty() const { return m_Lines.empty() || (m_Lines.size() == 1 && GetLine(0).isEmpty()); }

// An item's text is made anew on each call, so loops should fetch it once. The text function must
// stay set, and the item numbers valid, while item lines are in the list. A line out of range
// gives an empty string, which callers rely on for an empty view.
QString CFindResultsView::GetLine(int line) const
{
    if (line < 0 || line >= GetLineCount())
        return QString();
    const LINE& l = m_Lines[size_t(line)];
    return l.Item < 0 ? l.Text : m_ItemText(l.Item);
}

QString CFindResultsView::ToPlainText() const
{
    QStringList lines;
    lines.reserve(GetLineCount());
    for (int i = 0; i < GetLineCount(); ++i)
        lines << GetLine(i);
    return lines.join(QLatin1Char('\n'));
}

QPoint CFindResultsView::GetEndPos() const
{
    if (m_Lines.empty())
        return QPoint(0, 0);
    return QPoint(int(GetLine(GetLineCount() - 1).size()), GetLineCount() - 1);
}

void CFindResultsView::SetCursorPos(QPoint pos, bool keepAnchor)
{
    // The line is clamped first because the column limit depends on it. With no lines this ends at
    // (0, 0).
    const int line = std::clamp(pos.y(), 0, std::max(0, GetLineCount() - 1));
    pos = QPoint(std::clamp(pos.x(), 0, int(GetLine(line).size())), line);
    const QPoint anchor = keepAnchor ? m_Anchor : pos;
    // Nothing changed means no scrolling either, even if the caret is scrolled out of view.
    if (pos == m_Cursor && anchor == m_Anchor)
        return;
    // Dropping or extending a selection without moving the caret repaints but sends no signal. The
    // signal goes out last, when position and scrolling are settled.
    const bool moved = pos != m_Cursor;
    m_Cursor = pos;
    m_Anchor = anchor;
    EnsureCursorVisible();
    viewport()->update();
    if (moved)
        emit CursorPositionChanged();
}

QString CFindResultsView::GetSelectedText() const
{
    if (!HasSelection())
        return QString();
    const QPoint from = Before(m_Anchor, m_Cursor) ? m_Anchor : m_Cursor;
    const QPoint to = Before(m_Anchor, m_Cursor) ? m_Cursor : m_Anchor;
    if (from.y() == to.y())
        return GetLine(from.y()).mid(from.x(), to.x() - from.x());
    QString text = GetLine(from.y()).mid(from.x());
    for (int line = from.y() + 1; line < to.y(); ++line)
        text += QLatin1Char('\n') + GetLine(line);
    text += QLatin1Char('\n') + GetLine(to.y()).left(to.x());
    return text;
}

// The caret goes to the end without scrolling, so the visible part stays where it is.
void CFindResultsView::SelectAll()
{
    m_Anchor = QPoint(0, 0);
    const bool moved = m_Cursor != GetEndPos();
    m_Cursor = GetEndPos();
    viewport()->update();
    if (moved)
        emit CursorPositionChanged();
}

void CFindResultsView::Copy() const
{
    if (HasSelection())
        QApplication::clipboard()->setText(GetSelectedText());
}

// At least 1, as the height is used as a divisor.
int CFindResultsView::LineHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

// Counts whole lines only: a height of 100 with 15-pixel lines gives 96 / 15 = 6. At least 1, so
// paging moves even in a tiny window.
int CFindResultsView::VisibleLineCount() const { return std::max(1, (viewport()->height() - MARGIN) / LineHeight()); }

// Measures the expanded prefix as one string, so a tab's width follows from the text before it. A
// column past the line's end gives the end's x.
qreal CFindResultsView::ColumnX(int line, int column) const
{
    const QString text = GetLine(line);
    column = std::clamp(column, 0, int(text.size()));
    return QFontMetricsF(font()).horizontalAdvance(ExpandTabs(QStringView(text).left(column)));
}

QPoint CFindResultsView::PosAt(QPoint point) const
{
    if (m_Lines.empty())
        return QPoint(0, 0);
    // Integer division rounds toward zero, so a point slightly above the text would give row 0.
    // Such a point is taken as row -1 instead, which lets a drag above the top edge scroll up a
    // line at a time.
    const int row = (point.y() - MARGIN / 2) / LineHeight();
    const int line =
        std::clamp(verticalScrollBar()->value() + (point.y() < MARGIN / 2 ? -1 : row), 0, GetLineCount() - 1);
    const qreal x = point.x() - MARGIN + horizontalScrollBar()->value();
    // The first column whose middle lies right of x; a bisection keeps a long line's click cheap.
    int lo = 0, hi = int(GetLine(line).size());
    // With characters 7 wide and x = 9 in a 3-character line: column 1 has its middle at 10.5, so
    // hi becomes 1; column 0 has 3.5, so lo becomes 1. The click lands on column 1.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if ((ColumnX(line, mid) + ColumnX(line, mid + 1)) / 2 < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return QPoint(lo, line);
}

QRect CFindResultsView::CursorRect() const
{
    const int y = (m_Cursor.y() - verticalScrollBar()->value()) * LineHeight() + MARGIN / 2;
    const int x = m_Lines.empty() ? MARGIN : int(ColumnX(m_Cursor.y(), m_Cursor.x())) + MARGIN;
    return QRect(x - horizontalScrollBar()->value(), y, 1, LineHeight());
}

void CFindResultsView::SetLineHighlight(const QColor& bg, const QColor& fg)
{
    m_LineBg = bg;
    m_LineFg = fg;
    viewport()->update();
}

void CFindResultsView::ScrollToBottomLeft()
{
    // Moves the view only, not the caret.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
}

void CFindResultsView::EnsureCursorVisible()
{
    QScrollBar* v = verticalScrollBar();
    const int visible = VisibleLineCount();
    if (m_Cursor.y() < v->value())
        v->setValue(m_Cursor.y());
    else if (m_Cursor.y() >= v->value() + visible)
        v->setValue(m_Cursor.y() - visible + 1);
    if (m_Lines.empty())
        return;
    QScrollBar* h = horizontalScrollBar();
    const int x = int(ColumnX(m_Cursor.y(), m_Cursor.x()));
    const int width = viewport()->width() - 2 * MARGIN;
    if (x < h->value())
        h->setValue(x);
    else if (x > h->value() + width)
        h->setValue(x - width);
}

void CFindResultsView::UpdateScrollBars()
{
    const int visible = VisibleLineCount();
    // The maximum is the top line that puts the last line at the bottom: 50 lines with 10 visible
    // give 40. Shrinking the range also pulls the current value back into it.
    verticalScrollBar()->setRange(0, std::max(0, GetLineCount() - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    // The window's font is the fixed-pitch console font: the widest line is its character count.
    const int textWidth = int(m_MaxColumns * QFontMetricsF(font()).horizontalAdvance(QLatin1Char('x'))) + 2 * MARGIN;
    horizontalScrollBar()->setRange(0, std::max(0, textWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(QFontMetrics(font()).averageCharWidth() * 2);
}

QMenu* CFindResultsView::CreateStandardContextMenu(QWidget* parent)
{
    // The key names after the tab are display text only and register no shortcut; the keys
    // themselves are handled in event and keyPressEvent. Enabled states are fixed here, so the
    // menu has to be made anew for each showing.
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(QIcon::fromTheme(QStringLiteral("edit-copy")),
                                    tr("&Copy") + QLatin1Char('\t') +
                                        QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
                                    this, &CFindResultsView::Copy);
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(QIcon::fromTheme(QStringLiteral("edit-select-all")),
                                   tr("Select All") + QLatin1Char('\t') +
                                       QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText),
                                   this, &CFindResultsView::SelectAll);
    all->setObjectName(QStringLiteral("select-all"));
    all->setEnabled(!m_Lines.empty());
    return menu;
}

bool CFindResultsView::event(QEvent* event)
{
    // Copy and Select All belong to the view while it has the focus, not to a window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // keyPressEvent then handles.
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::FontChange) {
        // Line height and character width feed both scroll ranges.
        UpdateScrollBars();
    }
    return QAbstractScrollArea::event(event);
}

void CFindResultsView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    const int height = LineHeight();
    const int ascent = QFontMetrics(font()).ascent();
    const int first = verticalScrollBar()->value();
    // One line more than fits whole, for the partly visible line at the bottom. With no lines,
    // last is -1 and the loop does not run.
    const int last = std::min(GetLineCount() - 1, first + VisibleLineCount());
    const int left = MARGIN - horizontalScrollBar()->value();
    const int width = viewport()->width();
    const bool focused = hasFocus();
    const QPoint from = Before(m_Anchor, m_Cursor) ? m_Anchor : m_Cursor;
    const QPoint to = Before(m_Anchor, m_Cursor) ? m_Cursor : m_Anchor;
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    for (int line = first; line <= last; ++line) {
        const int top = (line - first) * height + MARGIN / 2;
        const QString raw = GetLine(line);
        const QString text = ExpandTabs(raw);
        QColor fg = pal.color(QPalette::Text);
        // The highlight goes under the text, and the selection is painted over both.
        if (line == m_Cursor.y() && m_LineBg.isValid()) {
            p.fillRect(QRect(0, top, width, height), m_LineBg);
            if (m_LineFg.isValid())
                fg = m_LineFg;
        }
        p.setPen(fg);
        p.drawText(left, top + ascent, text);
        // The selection is filled over the text already drawn, then the whole line is drawn again
        // at the same origin, clipped to the selection. The letters thus line up exactly and only
        // their colour changes.
        if (HasSelection() && line >= from.y() && line <= to.y()) {
            const int x0 = line == from.y() ? int(ColumnX(line, from.x())) : 0;
            // A selected line end shows as a little more than the text, as a text editor marks it.
            const int x1 =
                line == to.y() ? int(ColumnX(line, to.x())) : int(ColumnX(line, int(raw.size()))) + height / 3;
            const QRect sel(left + x0, top, x1 - x0, height);
            p.fillRect(sel, pal.color(group, QPalette::Highlight));
            p.save();
            p.setClipRect(sel);
            p.setPen(pal.color(group, QPalette::HighlightedText));
            p.drawText(left, top + ascent, text);
            p.restore();
        }
    }
    if (focused) {
        const QRect caret = CursorRect();
        p.fillRect(caret, pal.color(QPalette::Text));
    }
}

void CFindResultsView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The visible line count and the viewport width both enter the ranges.
    UpdateScrollBars();
}

void CFindResultsView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // The cases only propose a position, which may lie outside the text. The column is not
    // remembered: going up from column 20 through a 5-character line leaves the caret at column 5
    // from there on.
    QPoint pos = m_Cursor;
    const int page = VisibleLineCount();
    switch (event->key()) {
    case Qt::Key_Up: pos.ry() -= 1; break;
    case Qt::Key_Down: pos.ry() += 1; break;
    case Qt::Key_PageUp: pos.ry() -= page; break;
    case Qt::Key_PageDown: pos.ry() += page; break;
    case Qt::Key_Left:
        if (pos.x() > 0)
            pos.rx() -= 1;
        else if (pos.y() > 0)
            pos = QPoint(int(GetLine(pos.y() - 1).size()), pos.y() - 1);
        break;
    case Qt::Key_Right:
        if (pos.x() < GetLine(pos.y()).size())
            pos.rx() += 1;
        else if (pos.y() + 1 < GetLineCount())
            pos = QPoint(0, pos.y() + 1);
        break;
    case Qt::Key_Home: pos = ctrl ? QPoint(0, 0) : QPoint(0, pos.y()); break;
    case Qt::Key_End: pos = ctrl ? GetEndPos() : QPoint(int(GetLine(pos.y()).size()), pos.y()); break;
    default:
        // Return and the rest go on to the window.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Up on the first line goes to the start of the text and Down on the last line to its end, as
    // does paging past either end.
    if (pos.y() < 0)
        pos = QPoint(0, 0);
    else if (pos.y() >= GetLineCount())
        pos = GetEndPos();
    SetCursorPos(pos, shift);
}

void CFindResultsView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons leave caret and selection alone, so a right click keeps the selection for the
    // menu's Copy.
    if (event->button() == Qt::LeftButton)
        SetCursorPos(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void CFindResultsView::mouseMoveEvent(QMouseEvent* event)
{
    // Keeping the anchor set by the press is what makes a drag select.
    if (event->buttons() & Qt::LeftButton)
        SetCursorPos(PosAt(event->position().toPoint()), true);
}

// Releases of other buttons are ignored and so pass on to the parent widget.
void CFindResultsView::mouseReleaseEvent(QMouseEvent* event) { event->setAccepted(event->button() == Qt::LeftButton); }

void CFindResultsView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret and the selection colours depend on the focus, so the viewport must be repainted
    // on each change.
    viewport()->update();
}

void CFindResultsView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

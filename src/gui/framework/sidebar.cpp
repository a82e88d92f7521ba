/*
 * Paints the narrow column beside a row-based view: an icon or two per row and, when switched on,
 * a colour and an execution count taken from the profile. The owner feeds it by row number through
 * SetIcons and SetRowRanges, and paintEvent turns that state into pixels, with the width
 * recomputed first. Icons pass through two maps: LoadIcons fills Pixmaps, and ScaleIcons derives
 * ScaledPixmaps, which is what painting uses, so ScaleIcons has to follow LoadIcons and any change
 * of row height. Two timers work beside this: one repaints while the profile grows, the other
 * shows a row's profile as a tooltip once the pointer rests.
 */
#include "gui/framework/sidebar.h"

#include "foundation/numfmt.h"
#include "gui/framework/execprofile.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/tooltip.h"
#include "symbols/symsrclines.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>

#include <cmath>
#include <utility>

namespace {

// Indexed by icon id, so the order is fixed: PaintIcons and ScaleIcons test the same numbers. Id 0
// stands for no icon and has no file.
const char* const ICON_NAMES[14] = {nullptr,
                                    "breakpoint-11.png",
                                    "breakpoint-clear-11.png",
                                    "breakpoint-17.png",
                                    "breakpoint-disabled-17.png",
                                    "tracepoint-12.png",
                                    "tracepoint-disabled-12.png",
                                    "tracepoint-17.png",
                                    "tracepoint-disabled-16.png",
                                    "grey-dot-17.png",
                                    "arrow-pc-yellow-12.png",
                                    "arrow-pc-12.png",
                                    "play-12.png",
                                    "stop-12.png"};

// A mark drawn here for an icon the resources do not hold, so that no mark silently disappears.
QPixmap _DrawnIcon(int id)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c;
    switch (id) {
    case SIDEBAR_ICON_BP_ON:
    case SIDEBAR_ICON_BP_ON_OTHER: c = QColor(0xE0, 0x20, 0x20); break;
    case SIDEBAR_ICON_BP_DISABLED:
    case SIDEBAR_ICON_BP_DISABLED_OTHER: c = QColor(0xF0, 0xA0, 0xA0); break;
    case SIDEBAR_ICON_TP_ON:
    case SIDEBAR_ICON_TP_ON_OTHER: c = QColor(0x20, 0x80, 0xE0); break;
    case SIDEBAR_ICON_TP_DISABLED:
    case SIDEBAR_ICON_TP_DISABLED_OTHER: c = QColor(0xA0, 0xC8, 0xF0); break;
    case SIDEBAR_ICON_TRACE_START: c = QColor(0x20, 0xA0, 0x20); break;
    case SIDEBAR_ICON_TRACE_STOP: c = QColor(0x80, 0x80, 0x80); break;
    // Ids without a case of their own, SIDEBAR_ICON_HAS_CODE among them, come out grey.
    default: c = QColor(0xB0, 0xB0, 0xB0); break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The code dot is 6 pixels wide and centred in the 16 (5 + 6 + 5); the other marks fill all
    // but a one-pixel border.
    if (id == SIDEBAR_ICON_HAS_CODE)
        p.drawEllipse(QRectF(5, 5, 6, 6));
    else
        p.drawEllipse(QRectF(1, 1, 14, 14));
    return pm;
}

// Halves go away from zero: 2.5 gives 3, and -2.5 gives -3 for an icon larger than its row.
int _Round(double v) { return int(std::lround(v)); }

// Shared by every side bar: the profile total at the last repaint tick and the ticks left to repaint.
U64 g_LastTotalFetchCount = 0;
int g_RepaintCountdown = 0;

// End of a row range; 0 when it reaches 2^32.
U32 _RangeEnd(const CSideBar::RANGE& r) { return U64(r.Start) + r.Size >= (U64(1) << 32) ? 0 : r.Start + r.Size; }

QString _Percent(double value)
{
    return QStringLiteral("%1").arg(value, 0, 'f', 1, QLatin1Char(' ')) + QLatin1Char('%');
}

} // namespace

CSideBar::CSideBar(QWidget* parent)
    : QWidget(parent)
{
    // The nearest main window above the parent, looked up while constructing; IsDisassemblyOwner
    // decides by it how rows are marked. It stays unset here when there is none.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* mw = qobject_cast<QMainWindow*>(w)) {
            OwnerWindow = mw;
            break;
        }
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would come only while a button is held, and no tooltip would
    // start on hovering.
    setAttribute(Qt::WA_MouseTracking);
    setFont(GUI_GetFont(FONT_APP_MONO));
    LoadIcons();
    UpdateTimer = new CTimer(this);
    UpdateTimer->setInterval(200);
    connect(UpdateTimer, &QTimer::timeout, this, &CSideBar::OnUpdateTimerTimeout);
    ToolTipDelayTimer = new CTimer(this);
    ToolTipDelayTimer->setInterval(250);
    ToolTipDelayTimer->setSingleShot(true);
    connect(ToolTipDelayTimer, &QTimer::timeout, this, &CSideBar::OnToolTipDelayTimerTimeout);
}

void CSideBar::Clear()
{
    FirstColumnIcons.clear();
    RowRanges.clear();
    CoveringRange = RANGE();
    update();
}

// Refills the unscaled icons only. A changed ActiveLook becomes visible after ScaleIcons has run
// again.
void CSideBar::LoadIcons()
{
    static const int order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 12, 13};
    Pixmaps.clear();
    for (int id : order) {
        QPixmap pm = GUI_GetPixmap(QString::fromLatin1(ICON_NAMES[id]), ActiveLook);
        Pixmaps.insert(id, pm.isNull() ? _DrawnIcon(id) : pm);
    }
    update();
}

QPixmap CSideBar::_ScaleIcon(int id, int size) const
{
    const QPixmap pm = Pixmaps.value(id);
    // Only the width is compared. A size of zero or less, as before a row height is known, leaves
    // the icon unscaled.
    if (pm.width() == size || size <= 0)
        return pm;
    return pm.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void CSideBar::ScaleIcons(int h)
{
    // Three size rules, by icon id, keep some icons off certain sizes. For h = 10, ids 5 to 8
    // become 11 pixels, 12 and 13 become 12, and the rest 10; for h = 14 the rest become 12 and
    // the others 14.
    const int a = (h >= 12 && h <= 16) ? 12 : h;
    const int b = (h == 9 || h == 10) ? 11 : h;
    const int c = (h >= 9 && h <= 11) ? 12 : h;
    ScaledPixmaps.clear();
    for (int id = 1; id <= 13; ++id) {
        const int size = (id >= 5 && id <= 8) ? b : (id >= 12 ? c : a);
        ScaledPixmaps.insert(id, _ScaleIcon(id, size));
    }
    update();
}

// Owners hand over every visible row's icons after each halt: only the rows whose icons changed are repainted
// (a step moves the PC arrow over two rows).
void CSideBar::SetIcons(const QList<int>& rows, const QList<int>& firstIds, const QList<int>& secondIds)
{
    // Taking the old maps out leaves the members empty, so a row missing from the new lists loses
    // its icon, and the old state remains for the comparison below.
    const QMap<int, int> firstBefore = std::exchange(FirstColumnIcons, {});
    const QMap<int, int> secondBefore = std::exchange(SecondColumnIcons, {});
    // Lists of different length leave both columns empty. The second list may be shorter: rows
    // past its end get no second icon.
    if (rows.size() == firstIds.size()) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            FirstColumnIcons.insert(rows[i], firstIds[i]);
            if (i < secondIds.size())
                SecondColumnIcons.insert(rows[i], secondIds[i]);
        }
    }
    // With a new row height the pixels on screen belong to other row positions, so repainting
    // single rows would leave stale ones.
    if (RowHeight <= 0 || RowHeight != IconsRowHeight) {
        IconsRowHeight = RowHeight;
        update();
        return;
    }
    QSet<int> changed;
    // A missing row reads as 0, the same as no icon. One pass sees only the keys of its first map,
    // hence both directions: an arrow moving from row 4 to row 5 may be found at 4 by the first
    // pass and at 5 by the second.
    const auto compare = [&changed](const QMap<int, int>& a, const QMap<int, int>& b) {
        for (auto it = a.constBegin(); it != a.constEnd(); ++it)
            if (b.value(it.key()) != it.value())
                changed.insert(it.key());
    };
    compare(firstBefore, FirstColumnIcons);
    compare(FirstColumnIcons, firstBefore);
    compare(secondBefore, SecondColumnIcons);
    compare(SecondColumnIcons, secondBefore);
    // The trace marks are drawn over more than their row (see PaintIcons): the next row too.
    const int tall = RowHeight * 8 / 5;
    // At a row height of 15 the tall square is 24, so 25 pixels are repainted from the row's top,
    // ten of them in the next row.
    for (int row : changed)
        update(0, row * RowHeight, width(), std::max(RowHeight, tall + 1));
}

void CSideBar::SetRowRanges(const QList<int>& rows, const QList<U32>& starts, const QList<U32>& ends)
{
    // Lists that do not match are ignored and the former ranges stay.
    if (rows.size() != starts.size() || rows.size() != ends.size())
        return;
    CoveringRange = RANGE();
    RowRanges.clear();
    RowRanges.reserve(int(rows.size() * 4 / 3));
    bool first = true;
    U64 lo = 0, hi = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const U32 start = starts[i];
        // This start value means that the row has no address.
        if (start == 0xFFFFFFFFu)
            continue;
        // An end at or before the start gives size 0. The row keeps its address and can still show
        // a count, but IsRowMarked and the tooltip treat it differently.
        const U32 size = ends[i] > start ? ends[i] - start : 0;
        if (start == 0 && size == 0)
            continue;
        RowRanges.insert(rows[i], {start, size});
        if (first) {
            lo = start;
            hi = U64(start) + size;
            first = false;
        } else {
            lo = std::min<U64>(lo, start);
            hi = std::max<U64>(hi, U64(start) + size);
        }
    }
    // From the lowest start to the highest end, gaps included: 0x100..0x104 and 0x200..0x202 give
    // start 0x100 and size 0x102. PaintCounters draws nothing while this size is 0.
    if (!first)
        CoveringRange = {U32(lo), U32(std::min<U64>(hi - lo, 0xFFFFFFFFu))};
    // Only the counter column draws the ranges.
    if (ShowCounters)
        update();
}

void CSideBar::SetCounterFont(const QFont& font)
{
    setFont(font);
    // UpdateWidth and PaintCounters lay out the numbers by this width, so it has to change
    // together with the font.
    DigitWidth = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
}

int CSideBar::GetMaxCounterDigits() const
{
    int digits = 1;
    const int rows = GetRowCount();
    for (auto it = RowRanges.constBegin(); it != RowRanges.constEnd(); ++it) {
        // Ranges of rows outside the visible ones must not widen the column.
        if (it.key() < 0 || it.key() >= rows || it.value().Start == 0xFFFFFFFFu)
            continue;
        const U64 count = EXECPROF_GetExecCount(it.value().Start);
        int d = 1;
        for (U64 c = count; c >= 10; c /= 10)
            ++d;
        digits = std::max(digits, d);
    }
    // At least 1, even with no ranges, and at most 17, which bounds the column's width.
    return std::min(digits, 17);
}

bool CSideBar::IsDisassemblyOwner() const
{
    // Decided by the window's object name: renaming that window changes the marking and shading of
    // its rows.
    return OwnerWindow && OwnerWindow->objectName() == QLatin1String("DisassemblyWindow");
}

bool CSideBar::IsRowMarked(int row) const
{
    // The mark has two meanings. In the disassembly it is a row without a range, such as a label;
    // elsewhere it is a row whose range is not empty.
    const auto it = RowRanges.constFind(row);
    if (IsDisassemblyOwner())
        return it == RowRanges.constEnd();
    return it != RowRanges.constEnd() && it.value().Size != 0;
}

void CSideBar::UpdateWidth()
{
    int w = GetIconColumnWidth();
    if (ShowCounters) {
        const int d = GetMaxCounterDigits();
        // The digits, half a digit for each gap between groups of three, and half a digit at
        // either side. Seven digits of 8 pixels take 56 + (2 + 2) * 4 = 72.
        if (d > 0)
            w += d * DigitWidth + ((d - 1) / 3 + 2) * (DigitWidth / 2);
    }
    // This runs in every paint, so the layout is touched only when the width really differs.
    if (FixedWidth != w || width() != w) {
        FixedWidth = w;
        setFixedWidth(w);
    }
}

void CSideBar::DrawIcon(int id, int x, int y, QPainter* painter)
{
    const auto it = ScaledPixmaps.constFind(id);
    if (it != ScaledPixmaps.constEnd())
        painter->drawPixmap(QPointF(x, y), it.value());
}

void CSideBar::mousePressEvent(QMouseEvent* event)
{
    // Before the row height is set there is no row to name, and the division below would be by
    // zero.
    if (RowHeight <= 0)
        return;
    const int y = int(event->position().y());
    // A position above the widget counts as row 0. The row is not checked against the row count,
    // so a click below the last row reports a higher number.
    emit MouseClicked(int(unsigned(std::max(0, y)) / unsigned(RowHeight)), int(event->button()));
}

// Starting a running timer restarts it, so the tooltip waits until the pointer has rested for the
// whole interval.
void CSideBar::mouseMoveEvent(QMouseEvent*) { ToolTipDelayTimer->start(); }

void CSideBar::leaveEvent(QEvent*) { CToolTip::Instance()->Hide(); }

void CSideBar::OnUpdateTimerTimeout()
{
    // The counters keep repainting for ten ticks after the profile last grew.
    const U64 total = EXECPROF_GetTotalFetchCount();
    // The tick that sees a new total repaints and uses up one of the ten; nine more follow if the
    // total stays put, then ticks return early.
    if (total != g_LastTotalFetchCount)
        g_RepaintCountdown = 10;
    else if (g_RepaintCountdown < 1) {
        g_LastTotalFetchCount = total;
        return;
    }
    update();
    --g_RepaintCountdown;
    g_LastTotalFetchCount = total;
}

void CSideBar::OnToolTipDelayTimerTimeout()
{
    // The pointer may have left since the timer was started, and leaveEvent does not stop the
    // timer, so the position is read afresh.
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!rect().contains(p)) {
        CToolTip::Instance()->Hide();
        return;
    }
    if (EXECPROF_GetTotalFetchCount() == 0)
        return;
    ShowRowToolTip(p);
}

void CSideBar::ShowRowToolTip(const QPoint& p)
{
    CToolTip* tip = CToolTip::Instance();
    const int row = RowHeight > 0 ? p.y() / RowHeight : -1;
    const RANGE range = RowRanges.value(row);
    const U32 start = range.Start;
    const U32 end = _RangeEnd(range);
    if (start == 0xFFFFFFFFu || (start == 0 && range.Size == 0)) {
        tip->Hide();
        return;
    }
    // The counters of the row's first instruction only.
    const U64 fetched = EXECPROF_GetFetchCount(start, start);
    // Limited to the fetches so that the unsigned subtraction below cannot wrap. With 200 fetched
    // and 50 not executed, 150 were executed: 75.0% and 25.0%.
    const U64 notExecuted = std::min(fetched, EXECPROF_GetNotExecCount(start, start));
    const U64 executed = fetched - notExecuted;
    const U64 total = EXECPROF_GetTotalFetchCount();
    const double execPct = fetched ? double(executed) * 100.0 / double(fetched) : 0.0;
    const double notExecPct = fetched ? double(notExecuted) * 100.0 / double(fetched) : 0.0;
    const double load = fetched && total ? double(fetched) * 100.0 / double(total) : 0.0;
    const QStringList labels = {QStringLiteral("Fetched"), QStringLiteral("Executed"), QStringLiteral("Not-Executed"),
                                QStringLiteral("Load")};
    const QStringList values = {
        TextUtil::FormatU64(fetched, true),
        TextUtil::FormatU64(executed, true) + QStringLiteral(" (") + _Percent(execPct) + QLatin1Char(')'),
        TextUtil::FormatU64(notExecuted, true) + QStringLiteral(" (") + _Percent(notExecPct) + QLatin1Char(')'),
        _Percent(load)};
    // Start equals end for a row with an address but no size; it is named by its address, others
    // by their source location.
    const QString where =
        start == end ? TextUtil::FormatHex(start, 8, true, true) : ELFAPI_GetFirstSrcLocByAddr(start).ToString();
    tip->SetTitle(QStringLiteral("Execution Profile for\n ") + where);
    tip->SetItems(labels, values);
    tip->ShowAt(mapToGlobal(p), 0);
}

void CSideBar::paintEvent(QPaintEvent*)
{
    // Comes first because the counter background and the numbers are placed by FixedWidth.
    UpdateWidth();
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GUI_GetBaseColor());
    painter.drawRect(rect());
    if (ShowCounters) {
        painter.setBrush(GUI_GetMixedBaseColor().lighter(106));
        painter.drawRect(GetIconColumnWidth(), 0, FixedWidth - GetIconColumnWidth(), height());
        PaintCounters(painter);
    }
    // Painted after the counters, whose row colours start at the left edge: the icon column's
    // background covers them there. Without icons the colours stay visible across the full width.
    if (ShowIcons) {
        painter.setBrush(GUI_GetMixedBaseColor());
        painter.drawRect(0, 0, GetIconColumnWidth(), height());
        PaintIcons(painter);
    }
}

CSideBar::COUNTER CSideBar::GetRowCounter(int r) const
{
    COUNTER c;
    c.Marked = IsRowMarked(r);
    const auto it = RowRanges.constFind(r);
    if (IsDisassemblyOwner() && c.Marked) {
        // Rows between instructions (labels, source lines) get a shade and no count.
        c.Color = GUI_ShiftColor(GUI_GetBaseColor(), 15).rgba();
        return c;
    }
    // Outside the disassembly a row without a range keeps the default counter, without a count.
    if (it == RowRanges.constEnd())
        return c;
    c.Color = EXECPROF_GetRangeColor(it.value().Start, _RangeEnd(it.value()));
    // A range starting at address 0 gets its colour but no number.
    if (ShowCounters && it.value().Start != 0) {
        c.HasCount = true;
        c.Count = EXECPROF_GetExecCount(it.value().Start);
    }
    return c;
}

void CSideBar::PaintCounters(QPainter& painter)
{
    if (CoveringRange.Size == 0)
        return;
    const int rh = RowHeight;
    const int rows = GetRowCount();
    // Half a digit stays free at either side, matching UpdateWidth. In its example of 72 pixels
    // the text runs from 4 to 67 within the counter column, which is 64 pixels: seven digits and
    // two gaps.
    const int x0 = DigitWidth / 2 + GetIconColumnWidth();
    const int x1 = FixedWidth - 1 - DigitWidth / 2;
    for (int r = 0; r < rows; ++r) {
        const COUNTER c = GetRowCounter(r);
        if (c.Color != EXECPROF_NO_COLOR) {
            painter.setPen(Qt::transparent);
            painter.setBrush(QColor::fromRgba(c.Color));
            painter.drawRect(0, r * rh, width(), rh);
        }
        if (!c.HasCount)
            continue;
        const QColor pen = GUI_GetTextColor(false);
        painter.setPen(c.Marked ? pen.lighter(110) : pen);
        painter.setFont(font());
        GUI_DrawText(c.Count, &painter, QRect(QPoint(x0, r * rh), QPoint(x1, rh * (r + 1) - 1)), DigitWidth, c.Marked);
    }
    // paintEvent draws the icon column's background next and would otherwise outline it with the
    // text pen.
    painter.setPen(Qt::NoPen);
}

void CSideBar::PaintIcons(QPainter& painter)
{
    const int rh = RowHeight;
    const int rows = GetRowCount();
    for (int r = 0; r < rows; ++r) {
        // A row without an entry reads as 0 and draws nothing; ids beyond 9 are not drawn in this
        // column.
        const int a = FirstColumnIcons.value(r);
        if (a >= 1 && a <= 9) {
            const QPixmap& pm = ScaledPixmaps[a];
            // Centred in a square of the row's height at the left edge: a 12-pixel icon in a
            // 17-pixel row is set in by 2.5, rounded to 3.
            painter.drawPixmap(QPointF(_Round((rh - pm.width()) * 0.5), _Round((rh - pm.height()) * 0.5) + r * rh), pm);
        }
        const int b = SecondColumnIcons.value(r);
        // These share the square of the first icon and are drawn after it, so they lie on top of a
        // breakpoint mark.
        if (b == 10 || b == 11) {
            const QPixmap& pm = ScaledPixmaps[b];
            painter.drawPixmap(QPointF(_Round((rh - pm.width()) * 0.5), _Round((rh - pm.height()) * 0.5) + r * rh), pm);
        } else if (b == 12 || b == 13) {
            const QPixmap& pm = ScaledPixmaps[b];
            // Centring in a square of 8/5 the row height moves the mark right and down. At a row
            // height of 15 the square is 24, and a 15-pixel mark starts 5 pixels in and reaches 5
            // pixels into the next row, which SetIcons allows for when it repaints.
            const int c = rh * 8 / 5;
            painter.drawPixmap(QPointF(_Round((c - pm.width()) * 0.5), _Round((c - pm.height()) * 0.5) + r * rh), pm);
        }
    }
}

// The memory window's navigation: cursor keys, pages, mouse selection, wheel and scroll bar.
#include "gui/memory/memorywindow.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "gui/framework/combobox.h"
#include "gui/framework/textedit.h"
#include "gui/framework/timer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// One past the last 32-bit address. It needs 64 bits, and so do sums compared with it: cast to U32
// it would become 0.
const U64 kTop = 0x100000000ull;
// Carries wheel movement from one event to the next, so that small deltas add up until they make a
// whole line.
float g_WheelAccumulator = 0;

} // namespace

// Also resets m_PressPos, so a caller that still needs the press position has to set it again
// afterwards.
void CMemoryWindow::ClearSelection()
{
    m_SelLength = 0;
    m_SelAnchor = 0;
    m_SelEnd = 0;
    m_Selecting = false;
    m_PressPos = QPoint();
    m_SelBuf.Free();
}

void CMemoryWindow::SetSelection(U32 addr, U32 count)
{
    ClearSelection();
    if (count) {
        m_SelAnchor = addr;
        // m_SelEnd is the last selected byte, not one past it: address 0x100 with count 4 ends at
        // 0x103. The 64-bit sum is capped so that a range reaching the top doesn't wrap round to
        // low addresses.
        m_SelEnd = U32(std::min<U64>(U64(addr) + count - 1, 0xFFFFFFFFull));
        m_SelLength = count;
        _UpdateSelectionBuffer();
    }
    Repaint();
}

// Moves the cursor and queues the row it leaves and the row it enters for repainting. The old row
// has to be worked out before m_Cursor is overwritten. Nibble 0 is the first hex digit of the
// byte, 1 the second. The address is taken as given, so callers do their own range checks.
void CMemoryWindow::_SetCursor(U32 addr, int nibble)
{
    const MEMVIEW_GEOM g = GetGeom();
    if (g.Bpl) {
        m_RowsToRepaint.insert(int((m_Cursor - g.BufStart) / g.Bpl));
        m_RowsToRepaint.insert(int((addr - g.BufStart) / g.Bpl));
    }
    m_Cursor = addr;
    m_CursorNibble = nibble;
    textEditor->viewport()->update();
    _UpdateTitle();
    UpdateActions();
}

// The two lists run in parallel, one entry in each per step, and must be changed together. A
// repeated view start adds nothing, and the entry already there keeps its older cursor.
void CMemoryWindow::_PushHistory(U32 viewStart, U32 cursor)
{
    if (!m_HistAddrs.isEmpty() && m_HistAddrs.last() == viewStart)
        return;
    m_HistAddrs.append(viewStart);
    m_HistCursors.append(cursor);
}

// ---------------------------------------------------------------- keys

void CMemoryWindow::OnEditorKeyPressed(QKeyEvent* event)
{
    // Non-zero while a line scroll started by _ScrollLines is pending; keys pressed in that time
    // are dropped.
    if (m_Scrolling)
        return;
    m_LastKey = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Paste) || (ctrl && event->key() == Qt::Key_V)) {
        OnKeyPastePressed();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home: OnHomeKeyPressed(event); break;
    case Qt::Key_End: OnEndKeyPressed(event); break;
    case Qt::Key_PageUp: OnKeyPageUpPressed(event); break;
    case Qt::Key_PageDown: OnKeyPageDownPressed(event); break;
    case Qt::Key_Shift:
        // Pressing Shift drops the old selection and anchors a new one at the cursor. The length
        // of 1 tells _ExtendSelection that an anchor exists, so the following cursor keys keep it.
        m_SelAnchor = m_SelEnd = m_Cursor;
        m_SelLength = 1;
        m_Selecting = false;
        break;
    case Qt::Key_Left: OnKeyLeftPressed(event); break;
    case Qt::Key_Up: OnKeyUpPressed(event); break;
    case Qt::Key_Right: OnKeyRightPressed(event); break;
    case Qt::Key_Down: OnKeyDownPressed(event); break;
    // Returns rather than breaks, so typing with Shift held doesn't extend the selection.
    default: OnKeyOtherPressed(event); return;
    }
    // The handlers above have already moved the cursor, so the selection can now follow it. Shift
    // alone moves nothing, and extending here would widen its one byte to a whole item.
    if (event->key() != Qt::Key_Shift)
        _ExtendSelection();
}

void CMemoryWindow::_ExtendSelection()
{
    // Asks for the present keyboard state, not the one stored with the event. Without Shift the
    // selection stays as it was.
    if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier))
        return;
    if (m_SelLength == 0)
        m_SelAnchor = m_Cursor;
    m_SelEnd = m_Cursor;
    _SnapSelection();
    // The selection may have changed on more rows than the two queued by _SetCursor, so the queue
    // is dropped and the whole viewport updated.
    m_RowsToRepaint.clear();
    textEditor->viewport()->update();
}

void CMemoryWindow::OnEditorKeyReleased(QKeyEvent* event)
{
    // A held key also sends auto-repeat releases. Skipping them means the page is requested once,
    // when the key really comes up, and not at every repeat.
    if (event->isAutoRepeat())
        return;
    if (event->key() == Qt::Key_PageUp)
        OnKeyPageUpReleased();
    else if (event->key() == Qt::Key_PageDown)
        OnKeyPageDownReleased();
    UpdateActions();
}

void CMemoryWindow::OnKeyPageUpReleased()
{
    if (IsVisible() && IsEnabled())
        _RequestMemory(m_Buf.Addr, GetVisibleByteCount());
}

// By now the view has its new start, so the direction of paging no longer matters and the same
// request serves both keys.
void CMemoryWindow::OnKeyPageDownReleased() { OnKeyPageUpReleased(); }

// Returns true when the key is used up; eventFilter passes this on, so Escape never reaches the
// box while other keys do.
bool CMemoryWindow::OnAddrBoxKeyPressed(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    textEditor->viewport()->setFocus();
    return true;
}

void CMemoryWindow::OnHomeKeyPressed(QKeyEvent* event)
{
    if (!IsVisible() || !IsEnabled())
        return;
    if (event && (event->modifiers() & Qt::ControlModifier)) {
        _GoToAddress(0, true, false);
        Repaint();
        return;
    }
    const U32 bpl = GetBytesPerLine();
    // Goes to the highest byte of the row's first item, which a little-endian view shows first.
    // With 16-byte rows and 4-byte items, 0x1236 gives 0x1230 + 3 = 0x1233.
    if (bpl)
        _SetCursor(m_Cursor - m_Cursor % bpl + m_ItemSize - 1, 0);
}

void CMemoryWindow::_GoToEnd()
{
    _GoToAddress(U32(kTop - GetVisibleByteCount()), true, false);
    // The lowest byte of the last item, second digit: 0xFFFFFFFC for 4-byte items.
    _SetCursor(U32(kTop - m_ItemSize), 1);
    Repaint();
}

void CMemoryWindow::OnEndKeyPressed(QKeyEvent* event)
{
    if (!IsVisible() || !IsEnabled())
        return;
    if (event && (event->modifiers() & Qt::ControlModifier)) {
        _GoToEnd();
        return;
    }
    const U32 bpl = GetBytesPerLine();
    // Comes down to row start + bpl - m_ItemSize, the lowest byte of the row's last item. With
    // 16-byte rows and 4-byte items, 0x1236 gives 0x123C.
    if (bpl)
        _SetCursor(m_Cursor + bpl - 1 - m_Cursor % bpl - m_ItemSize + 1, 1);
}

void CMemoryWindow::OnKeyPageUpPressed(QKeyEvent*)
{
    if (IsVisible() && IsEnabled())
        _PageUp();
}

void CMemoryWindow::OnKeyPageDownPressed(QKeyEvent*)
{
    if (IsVisible() && IsEnabled())
        _PageDown();
}

void CMemoryWindow::_PageUp()
{
    if (m_LH <= 0)
        return;
    // Counts whole rows only: a 500 pixel viewport with 16 pixel lines gives 31 rows, or 496 bytes
    // at 16 per row.
    const U64 d = U64(textEditor->viewport()->height() / m_LH) * GetBytesPerLine();
    const U32 start = U32(m_Buf.Addr > d ? m_Buf.Addr - d : 0);
    if (start == m_Buf.Addr)
        return;
    // The cursor moves as far as the view and so keeps its place on screen, unless one of them is
    // stopped at 0.
    m_Cursor = U32(m_Cursor > d ? m_Cursor - d : 0);
    // Reads for the page being left are dropped before the jump; cancelling after it could also
    // drop reads the jump has started.
    CDeviceDataManager::Instance()->CancelMemReads();
    _GoToAddress(start, false, false);
}

void CMemoryWindow::_PageDown()
{
    if (m_LH <= 0)
        return;
    const U64 d = U64(textEditor->viewport()->height() / m_LH) * GetBytesPerLine();
    const U32 start = U32(std::min<U64>(U64(m_Buf.Addr) + d, 0xFFFFFFFFull));
    if (start == m_Buf.Addr)
        return;
    // A cursor that would pass the top of the address space stays where it is.
    if (U64(m_Cursor) + d < kTop)
        m_Cursor = U32(m_Cursor + d);
    CDeviceDataManager::Instance()->CancelMemReads();
    _GoToAddress(start, false, false);
}

void CMemoryWindow::OnKeyLeftPressed(QKeyEvent* event)
{
    if (!IsVisible() || !IsEnabled())
        return;
    if (event && (event->modifiers() & Qt::AltModifier))
        OnActionGoBackTriggered();
    else
        _CursorLeft();
}

void CMemoryWindow::OnKeyUpPressed(QKeyEvent*)
{
    if (IsVisible() && IsEnabled())
        _CursorUp();
}

void CMemoryWindow::OnKeyRightPressed(QKeyEvent*)
{
    if (IsVisible() && IsEnabled())
        _CursorRight();
}

void CMemoryWindow::OnKeyDownPressed(QKeyEvent*)
{
    if (IsVisible() && IsEnabled())
        _CursorDown();
}

void CMemoryWindow::_CursorUp()
{
    const U32 bpl = GetBytesPerLine();
    if (!bpl)
        return;
    const U32 row = (m_Cursor - m_Buf.Addr) / bpl;
    // With the cursor above the buffer start the unsigned subtraction for row has wrapped, so row
    // counts only together with the first test.
    if (m_Cursor >= m_Buf.Addr && row > 0)
        _SetCursor(m_Cursor >= bpl ? m_Cursor - bpl : 0, m_CursorNibble);
    else
        _ScrollLines(1);
}

void CMemoryWindow::_CursorDown()
{
    const U32 bpl = GetBytesPerLine();
    if (!bpl)
        return;
    // Signed, so a cursor above the view gives a negative row and simply steps down instead of
    // wrapping to a huge row number.
    const I64 row = (I64(m_Cursor) - I64(m_Buf.Addr)) / bpl;
    // Keeps the cursor off the last counted line. With 20 visible lines it steps from row 17 to
    // 18, and from row 18 on the view scrolls instead.
    if (row < I64(GetVisibleLineCount()) - 2)
        _SetCursor(U32(std::min<U64>(U64(m_Cursor) + bpl, 0xFFFFFFFFull)), m_CursorNibble);
    else
        _ScrollLines(-1);
}

// Moves by character in the text column and by digit in the hex part, where the next byte depends
// on the display order. At the end of the buffer the view scrolls one line, unless the buffer
// already reaches the top of memory.
void CMemoryWindow::_CursorRight()
{
    const U32 bpl = GetBytesPerLine();
    if (!bpl)
        return;
    const U64 end = std::min<U64>(U64(m_Buf.Addr) + m_Buf.NumBytes, kTop);
    if (m_CursorInText) {
        if (U64(m_Cursor) + bpl + 1 < end)
            _SetCursor(m_Cursor + 1, m_CursorNibble);
        else if (end < kTop && !m_Scrolling) {
            // The cursor is put one row above its target, the distance the view is about to
            // scroll. With 16-byte rows and end 0x1100, a step right from 0x10EF sets 0x10E0, one
            // row short of 0x10F0.
            _SetCursor(U32(end - 2 * bpl), m_CursorNibble);
            _ScrollLines(-1);
        }
        return;
    }
    if (m_CursorNibble == 0) {
        _SetCursor(m_Cursor, 1);
        return;
    }
    const MEMVIEW_GEOM g = GetGeom();
    const U32 n = m_ItemSize;
    U64 next;
    // Little-endian items run from the highest byte down. For 4-byte items at 0x100 the order is
    // 0x103, 0x102, 0x101, 0x100, and then 0x107 of the next item.
    if (m_BigEndian)
        next = U64(m_Cursor) + 1;
    else if (MEMVIEW_AlignToItem(g, m_Cursor) == m_Cursor)
        next = U64(m_Cursor) + 2 * n - 1; // lowest byte shown last: on to the next item's highest
    else
        next = U64(m_Cursor) - 1;
    if (next < end)
        _SetCursor(U32(next), 0);
    else if (end < kTop && !m_Scrolling) {
        _SetCursor(U32(next - bpl), 0);
        _ScrollLines(-1);
    }
}

// Mirror of _CursorRight: from the second digit to the first, then to the second digit of the byte
// shown before it.
void CMemoryWindow::_CursorLeft()
{
    const U32 bpl = GetBytesPerLine();
    if (!bpl)
        return;
    if (m_CursorInText) {
        if (m_Buf.Addr < m_Cursor)
            _SetCursor(m_Cursor - 1, m_CursorNibble);
        else if (m_Buf.Addr > 0 && !m_Scrolling) {
            // With 16-byte rows and the view at 0x1000, this sets 0x100F, one row below the target
            // 0xFFF, to match the line scrolled next.
            _SetCursor(m_Cursor + bpl - 1, m_CursorNibble);
            _ScrollLines(1);
        }
        return;
    }
    if (m_CursorNibble == 1) {
        _SetCursor(m_Cursor, 0);
        return;
    }
    const MEMVIEW_GEOM g = GetGeom();
    const U32 n = m_ItemSize;
    // Signed, because stepping back from the first item can go below zero: from byte 3 of a 4-byte
    // little-endian item at address 0 it gives -4.
    I64 prev;
    if (m_BigEndian)
        prev = I64(m_Cursor) - 1;
    else if (MEMVIEW_AlignToItem(g, m_Cursor) + n - 1 == m_Cursor)
        prev = I64(m_Cursor) + 1 - 2 * I64(n); // highest byte shown first: back to the previous item's lowest
    else
        prev = I64(m_Cursor) + 1;
    if (I64(m_Buf.Addr) < prev + I64(n))
        _SetCursor(U32(prev), 1);
    else if (m_Buf.Addr > 0 && !m_Scrolling) {
        _SetCursor(U32(prev + bpl), 1);
        _ScrollLines(1);
    }
}

// ---------------------------------------------------------------- scrolling

void CMemoryWindow::_ScrollLines(int k)
{
    const U32 visible = GetVisibleByteCount();
    const U32 bpl = GetBytesPerLine();
    if (m_Scrolling || visible == 0 || bpl == 0 || k == 0)
        return;
    _ResetOverlay();
    const U64 end = std::min<U64>(U64(m_Buf.Addr) + m_Buf.NumBytes, kTop);
    const U32 lines = GetVisibleLineCount();
    if (k < 0) {
        const U64 room = (kTop - end) / bpl;
        const U64 m = std::min<U64>(U64(-k), room);
        // Less than one full row is left above the buffer, so the view is placed against the top
        // of the address space.
        if (room == 0) {
            _GoToAddress(U32(kTop - visible), false, false);
            return;
        }
        if (m > lines) {
            _GoToAddress(U32(end), false, false);
            return;
        }
        m_Scrolling = -int(m);
        m_ViewStart = U32(m_Buf.Addr + m * bpl);
        _RequestMemory(U32(end), U32(m * bpl));
    } else {
        const U64 room = m_Buf.Addr / bpl;
        const U64 m = std::min<U64>(U64(k), room);
        // Less than one row lies before the buffer, for example a view starting at 8 with 16-byte
        // rows, so the view goes straight to 0.
        if (room == 0) {
            _SetCursor(MEMVIEW_GetLineStart(GetGeom(), m_Cursor), m_CursorNibble);
            _GoToAddress(0, false, false);
            return;
        }
        const U32 start = U32(m_Buf.Addr - m * bpl);
        if (m > lines) {
            _GoToAddress(start, false, false);
            return;
        }
        m_Scrolling = int(m);
        m_ViewStart = start;
        _RequestMemory(start, U32(m * bpl));
    }
}

void CMemoryWindow::wheelEvent(QWheelEvent* event)
{
    if (!IsEnabled())
        return;
    const QPoint d = event->angleDelta();
    g_WheelAccumulator += float(d.y() ? d.y() : d.x());
    if (d.y() == 0)
        return;
    // Qt gives the angle in eighths of a degree. A usual notch of 120 is 15 degrees and makes 3
    // lines; a fine delta of 40 makes one.
    const float x = g_WheelAccumulator * 0.125f / 15.0f * 3.0f;
    if (std::abs(x) >= 1.0f) {
        // The fraction cut off by int(x) is dropped as well: 60 units give 1.5, scroll one line
        // and leave nothing over.
        g_WheelAccumulator = 0;
        _ScrollLines(int(x));
    }
    event->accept();
}

void CMemoryWindow::OnScrollbarActionTriggered(int action)
{
    const int lines = int(GetVisibleLineCount());
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: _ScrollLines(-1); break;
    case QAbstractSlider::SliderSingleStepSub: _ScrollLines(1); break;
    // One line less than a page, so neighbouring views share a row. "Add" means higher addresses,
    // hence the negative count.
    case QAbstractSlider::SliderPageStepAdd: _ScrollLines(1 - lines); break;
    case QAbstractSlider::SliderPageStepSub: _ScrollLines(lines - 1); break;
    case QAbstractSlider::SliderMove: OnSliderMoved(qobject_cast<QAbstractSlider*>(sender())); break;
    default: break;
    }
}

void CMemoryWindow::OnSliderMoved(QAbstractSlider* slider)
{
    // sender() may be null or not a slider, in which case the cast gives null and the window's own
    // scroll bar is used.
    if (!slider)
        slider = scrollBar;
    if (slider->isSliderDown()) {
        m_SliderAction = QAbstractSlider::SliderMove;
        m_ScrollDelayTimer->start();
        OnScrollActionDelayTimeout();
    } else {
        // Sets the slider position back to the current value, as no drag is under way.
        slider->setValue(slider->value());
    }
}

void CMemoryWindow::OnScrollActionDelayTimeout()
{
    if (m_SliderAction != QAbstractSlider::SliderMove)
        return;
    const U32 bpl = GetBytesPerLine();
    if (!bpl)
        return;
    const I64 p = scrollBar->sliderPosition();
    // The bar's signed range is shifted to start at address 0: position -2147483647 is 0, position
    // 0 is 0x7FFFFFFF. The sum is done in 64 bits because it would overflow an int.
    U64 a = U64(p + 2147483647);
    a -= a % bpl;
    // Makes up for the rounding down near the top. With 0x100 visible bytes and 16-byte rows,
    // 0xFFFFFEF0 becomes 0xFFFFFF00, the start of the last full view.
    if (a >= kTop - GetVisibleByteCount() - bpl)
        a += bpl;
    _GoToAddress(U32(std::min<U64>(a, 0xFFFFFFFFull)), true, false);
    Repaint();
}

// ---------------------------------------------------------------- mouse and selection

void CMemoryWindow::_SetCursorToCell(int row, int col)
{
    const MEMVIEW_GEOM g = GetGeom();
    // Row or column -1 comes from _CellRow and _CellCol for points outside the grid; the cursor
    // then stays put.
    if (!g.Bpl || row < 0 || col < 0)
        return;
    m_CursorInText = col >= MEMVIEW_GetTextColumnStart(g);
    _SetCursor(MEMVIEW_GetAddressAt(g, row, col), MEMVIEW_GetNibbleAt(g, col));
}

static int _CellRow(int y, int lh) { return lh ? y / lh : -1; }
// Left of the margin, or without a character width, the result is -1. With margin 4 and width 8, x
// = 20 is column 2.
static int _CellCol(int x, int margin, int cw) { return cw && x >= margin ? (x - margin) / cw : -1; }

void CMemoryWindow::OnMouseButtonPressed(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !IsEnabled() || IsEmpty())
        return;
    const QPoint pos = event->position().toPoint();
    m_PressPos = pos;
    ClearSelection();
    // Set again because ClearSelection has just reset it; OnMouseMoved measures the drag from
    // here.
    m_PressPos = pos;
    _SetCursorToCell(_CellRow(pos.y(), m_LH), _CellCol(pos.x(), m_Margin, m_CW));
    Repaint();
}

void CMemoryWindow::OnMouseMoved(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !IsEnabled())
        return;
    const QPoint pos = event->position().toPoint();
    const int row = _CellRow(pos.y(), m_LH), col = _CellCol(pos.x(), m_Margin, m_CW);
    if (m_Selecting) {
        _SetCursorToCell(row, col);
        m_SelEnd = m_Cursor;
        _SnapSelection();
        // A drag starts once the horizontal and vertical distances add up to more than 5 pixels,
        // so a slightly shaky click doesn't select anything.
        Repaint();
    } else if ((pos - m_PressPos).manhattanLength() > 5) {
        _StartMouseSelection();
    }
}

void CMemoryWindow::_StartMouseSelection()
{
    m_Selecting = true;
    const MEMVIEW_GEOM g = GetGeom();
    // Anchored where the button went down, not where the pointer is now, so the cells crossed
    // before the drag was recognised are included.
    m_SelAnchor = m_SelEnd =
        MEMVIEW_GetAddressAt(g, _CellRow(m_PressPos.y(), m_LH), _CellCol(m_PressPos.x(), m_Margin, m_CW));
    _SnapSelection();
    m_AutoScrollTimer->start();
}

void CMemoryWindow::OnMouseButtonReleased(QMouseEvent*)
{
    m_AutoScrollTimer->stop();
    m_Selecting = false;
    UpdateActions();
}

void CMemoryWindow::OnAutoScrollSelectionTimerTimeout()
{
    if (!m_Selecting)
        return;
    // The pointer is polled because one held still outside the viewport sends no move events, yet
    // scrolling has to go on.
    const QPoint pos = textEditor->viewport()->mapFromGlobal(QCursor::pos());
    const int row = _CellRow(pos.y(), m_LH), col = qMax(0, _CellCol(pos.x(), m_Margin, m_CW));
    if (pos.y() > textEditor->viewport()->height()) {
        m_SelEnd = MEMVIEW_GetAddressAt(GetGeom(), row, col);
        _ScrollLines(-1);
    } else if (pos.y() < 0) {
        m_SelEnd = MEMVIEW_GetAddressAt(GetGeom(), 0, col);
        _ScrollLines(1);
    }
}

// Widens the selection to whole items in either direction. With 4-byte items, 0x105 to 0x10A
// becomes 0x104 to 0x10B, 8 bytes. Both ends are aligned anew on every call, since the anchor must
// be the low byte of its item when selecting forwards and the high byte backwards; that keeps its
// item selected when the drag crosses it.
void CMemoryWindow::_SnapSelection()
{
    const MEMVIEW_GEOM g = GetGeom();
    const U32 n = m_ItemSize;
    if (m_SelEnd < m_SelAnchor) {
        m_SelAnchor = MEMVIEW_AlignToItem(g, m_SelAnchor) + n - 1;
        m_SelEnd = MEMVIEW_AlignToItem(g, m_SelEnd);
    } else {
        m_SelEnd = MEMVIEW_AlignToItem(g, m_SelEnd) + n - 1;
        m_SelAnchor = MEMVIEW_AlignToItem(g, m_SelAnchor);
    }
    // Both ends are included, hence the + 1. The signed 64-bit difference also works for a
    // backward selection.
    m_SelLength = U32(std::abs(I64(m_SelEnd) - I64(m_SelAnchor)) + 1);
    _UpdateSelectionBuffer();
}

// Sets the buffer's range to the whole rows that touch the selection; no bytes are read here. With
// rows starting at multiples of 16, 0x1234 to 0x1251 gives start 0x1230 and 0x30 bytes.
void CMemoryWindow::_UpdateSelectionBuffer()
{
    const MEMVIEW_GEOM g = GetGeom();
    m_SelBuf.Free();
    if (!g.Bpl || !m_SelLength)
        return;
    const U32 lo = std::min(m_SelAnchor, m_SelEnd), hi = std::max(m_SelAnchor, m_SelEnd);
    const U32 start = MEMVIEW_GetLineStart(g, lo);
    const U64 end = std::min<U64>(U64(MEMVIEW_GetLineStart(g, hi)) + g.Bpl, kTop);
    m_SelBuf.Addr = start;
    m_SelBuf.NumBytes = U32(end - start);
}

// ---------------------------------------------------------------- event filter

void CMemoryWindow::showEvent(QShowEvent* event)
{
    CWindow::showEvent(event);
    m_UpdateTimer->start();
}

// Returning true keeps an event from the watched widget, false lets the widget handle it too.
// Cases that break go on to the base class filter.
bool CMemoryWindow::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* vp = textEditor ? textEditor->viewport() : nullptr;
    switch (event->type()) {
    case QEvent::Paint:
        if (watched == vp)
            m_PaintRegion = static_cast<QPaintEvent*>(event)->region();
        break;
    case QEvent::MouseButtonPress:
        if (watched == vp) {
            OnMouseButtonPressed(static_cast<QMouseEvent*>(event));
            return false;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (watched == vp) {
            OnMouseButtonReleased(static_cast<QMouseEvent*>(event));
            return false;
        }
        break;
    case QEvent::MouseMove:
        if (watched == vp) {
            OnMouseMoved(static_cast<QMouseEvent*>(event));
            return false;
        }
        break;
    case QEvent::KeyPress:
        if (watched == textEditor || watched == vp) {
            OnEditorKeyPressed(static_cast<QKeyEvent*>(event));
            return true; // the editor itself has nothing to do with keys
        }
        // The combo box's line edit is a widget of its own and can receive the keys, so both are
        // checked.
        if (m_AddrBox && (watched == m_AddrBox || watched == m_AddrBox->lineEdit()))
            return OnAddrBoxKeyPressed(static_cast<QKeyEvent*>(event));
        break;
    case QEvent::KeyRelease:
        if (watched == textEditor || watched == vp)
            OnEditorKeyReleased(static_cast<QKeyEvent*>(event));
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (watched == textEditor || watched == vp || watched == m_AddrBox || watched == m_RefreshBox)
            Repaint();
        break;
    case QEvent::Wheel:
        if (watched == vp || watched == textEditor) {
            wheelEvent(static_cast<QWheelEvent*>(event));
            // Swallowed, so that the editor doesn't scroll its own contents on top of
            // _ScrollLines.
            return true;
        }
        break;
    case QEvent::DragEnter:
        if ((m_AddrBox && watched == m_AddrBox->lineEdit()) || watched == textEditor || watched == vp) {
            OnDragEnter(static_cast<QDragEnterEvent*>(event));
            return true;
        }
        break;
    case QEvent::Drop:
        if (m_AddrBox && watched == m_AddrBox->lineEdit()) {
            // The line edit still gets the drop, because false is returned below; clearing it
            // first keeps dropped text from mixing with the old address.
            m_AddrBox->lineEdit()->clear();
            OnDragDrop(static_cast<QDropEvent*>(event));
            return false;
        }
        if (watched == textEditor || watched == vp) {
            OnDragDrop(static_cast<QDropEvent*>(event));
            return true;
        }
        break;
    default: break;
    }
    return CWindow::eventFilter(watched, event);
}

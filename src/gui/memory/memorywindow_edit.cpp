// The memory window's in-place editing and writes.
#include "gui/memory/memorywindow.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/combobox.h"
#include "gui/framework/fonts.h"
#include "gui/framework/textedit.h"
#include "gui/framework/timer.h"

#include <QKeyEvent>

#include <algorithm>
#include <vector>

// ---------------------------------------------------------------- the overlay

CEditOverlay::CEditOverlay(QWidget* parent)
    : QLineEdit(parent)
{
    setStyleSheet(QStringLiteral("QLineEdit {border: 1px solid dark gray; border-radius: 0px;}"));
    // Only a starting limit: SetDigitCount replaces it by the digit count of the item before each
    // edit.
    setMaxLength(255);
    connect(this, &QLineEdit::editingFinished, this, &CEditOverlay::OnEditingFinished);
    connect(this, &QLineEdit::cursorPositionChanged, this, &CEditOverlay::OnCursorPosChanged);
    connect(this, &QLineEdit::textEdited, this, &CEditOverlay::OnTextChanged);
    // The overlay filters its own events, so OnKeyPressed sees a key before the line edit handles
    // it and can close the editor first.
    installEventFilter(this);
    setFont(GUI_GetFont(FONT_APP));
    hide();
}

// Clears the result of the last edit, the item address included, so SetItemAddr has to come after
// it. The two overflow members are left to SetDigitCount.
void CEditOverlay::Reset()
{
    m_Accepted = false;
    m_SavedText.clear();
    m_ItemAddr = 0;
}

// Hiding ends the editing as losing the focus would; it counts once.
void CEditOverlay::Close()
{
    // m_Closing stays set until the next showEvent, so Closed is emitted once per showing and a
    // hidden overlay ignores keys, cursor moves and text changes.
    if (m_Closing)
        return;
    // Hiding may lose the focus and report editingFinished: that report is ignored.
    m_Closing = true;
    hide();
    emit Closed();
}

// Prepares the overlay for an item of n digits. The mask of n times "H" admits hexadecimal digits
// only and makes typing replace digits rather than insert them; a 4-byte item gets n = 8.
void CEditOverlay::SetDigitCount(int n)
{
    Reset();
    // A reopened editor must not inherit the last digit of the previous item as typed.
    m_Overflow = false;
    m_OverflowText.clear();
    setInputMask(QString(n, QLatin1Char('H')));
    setMaxLength(n);
}

void CEditOverlay::showEvent(QShowEvent* event)
{
    // Opens the handlers again after the last close. What is set before show() on a closed overlay
    // therefore passes without any reaction.
    m_Closing = false;
    QLineEdit::showEvent(event);
}

bool CEditOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        OnKeyPressed(key);
        // Only Escape is swallowed. Enter goes on to the line edit, which then reports
        // editingFinished, but m_Closing is already set and OnEditingFinished drops it.
        return key->key() == Qt::Key_Escape;
    }
    return QLineEdit::eventFilter(watched, event);
}

void CEditOverlay::OnKeyPressed(QKeyEvent* event)
{
    if (m_Closing)
        return;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
        m_Accepted = false;
        // OnItemEditingFinished goes on to the next item only with an overflow text, so clearing
        // it makes these keys end the editing here.
        m_OverflowText.clear();
        Close();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_Accepted = true;
        m_OverflowText.clear();
        Close();
        break;
    default: break;
    }
}

// The way out when the focus goes elsewhere. m_Accepted is not set here, so an item left half
// typed is not written.
void CEditOverlay::OnEditingFinished()
{
    if (m_Closing)
        return;
    m_Closing = true;
    hide();
    emit Closed();
}

// Notes that the last digit has been filled. With 2 digits, typing the second moves the cursor
// from 1 to 2: the text is kept, m_Overflow is set and the cursor goes back to 1, where a further
// digit can still be typed.
void CEditOverlay::OnCursorPosChanged(int oldPos, int newPos)
{
    if (m_Closing)
        return;
    const int len = maxLength();
    if (oldPos == len - 1 && newPos == len) {
        m_SavedText = text();
        m_Overflow = true;
        // This reports a move from len to len - 1, which matches neither branch, so m_Overflow
        // survives it.
        setCursorPosition(len - 1);
    } else if (newPos > oldPos) {
        m_Overflow = false;
    }
}

// Catches the digit typed after a full item. The line edit reports the text before the cursor
// move, so at the first last digit m_Overflow is still unset; at the next one it is set, the saved
// text is put back and the changed text, ending in the new digit, is kept for the next item.
void CEditOverlay::OnTextChanged(const QString& text)
{
    if (m_Closing)
        return;
    if (cursorPosition() == maxLength() && m_Overflow) {
        if (!m_SavedText.isEmpty())
            setText(m_SavedText);
        m_Accepted = false;
        m_OverflowText = text;
        Close();
    }
}

// ---------------------------------------------------------------- typing

void CMemoryWindow::OnKeyOtherPressed(QKeyEvent* event)
{
    CDevice* dev = CDevice::Instance();
    if (m_ReadPending || !IsVisible() || !IsEnabled() || !dev->IsConnected())
        return;
    const bool backspace = event->key() == Qt::Key_Backspace;
    const QString text = event->text();
    // In the text column a key writes one whole byte at once, without the overlay. Backspace
    // writes a zero byte and steps left.
    if (m_CursorInText) {
        if (text.isEmpty() && !backspace)
            return;
        const QChar c = backspace ? QChar(0) : text[0];
        // One byte takes one character, so codes above 255 are refused, as are control and other
        // unprintable characters.
        if (!backspace && (c.unicode() < 32 || c.unicode() > 255 || !c.isPrint()))
            return;
        const U8 byte = U8(c.unicode());
        m_PendingEdits.append(CMemBlock(m_Cursor, 1, QByteArray(1, char(byte)), QByteArray()));
        U8 state = 0;
        U8 value = byte;
        const QByteArray zone = _ZoneBytes();
        // Hands the typed byte in as a finished read with state 0, so the window has it before the
        // device is written.
        OnDeviceReadMemDone(m_Cursor, 1, _ZonePtr(zone), &value, &state);
        if (backspace)
            _CursorLeft();
        else
            _CursorRight();
        // Edits collect in m_PendingEdits until the timer fires and then go out together.
        m_EditUpdateTimer->start(500);
        return;
    }
    bool hex = false;
    text.toUInt(&hex, 16);
    if ((hex && text.size() == 1) || backspace) {
        // Typing over a selection overwrites its first item from its first digit, as it overwrites selected
        // text: the selection is what the user points at, wherever the cursor ended within it.
        if (m_SelLength > 0 && !backspace) {
            const U32 first = std::min(m_SelAnchor, m_SelEnd);
            ClearSelection();
            _SetCursor(first, 0);
        }
        _StartItemEdit(m_Cursor, m_CursorNibble, text);
    }
}

// Opens the overlay over the item that holds addr, with the typed digit already in place. Nothing
// happens without a line geometry or a typed character.
void CMemoryWindow::_StartItemEdit(U32 addr, int nibble, const QString& typed)
{
    const MEMVIEW_GEOM g = GetGeom();
    if (!g.Bpl || typed.isEmpty())
        return;
    const U32 n = m_ItemSize;
    const U32 item = MEMVIEW_AlignToItem(g, addr);
    const U32 d = MEMVIEW_GetByteDisplayIndex(g, addr);
    const int row = int((item - g.BufStart) / g.Bpl);
    // Takes the column back to the item's leftmost digit: if its first byte is shown at index 3,
    // that byte starts 6 columns further right.
    const int col = MEMVIEW_GetItemColumn(g, item, 0) - int(2 * MEMVIEW_GetByteDisplayIndex(g, item));
    const int width = int((n * m_CW + 4 + 2) * 2 + 1);
    m_Overlay->resize(width, m_LH + 4);
    // Must come before the text, the flag and the address are set, since it resets them.
    m_Overlay->SetDigitCount(int(2 * n));
    // The digit's place in the item: the second nibble of the byte shown at index 1 gives 1 + 2 *
    // 1 = 3.
    const int p = nibble + int(2 * d);
    U32 value = 0;
    QString text;
    if (MEMVIEW_GetItemValue(g, m_Buf, item, &value)) {
        text = TextUtil::FormatHex(value, int(2 * n), false, false).toUpper();
        text[p] = typed[0];
    } else {
        text = typed;
    }
    m_Overlay->setText(text);
    m_Overlay->SetAccepted(false);
    m_Overlay->SetItemAddr(item);
    // OnItemEditingFinished computes row and column back from this position, so both must use the
    // same margin and cell size.
    m_Overlay->move(col * m_CW + m_Margin, row * m_LH);
    m_Overlay->show();
    // Once shown (a closed overlay ignores its cursor): a digit typed on the item's last digit has filled
    // it, and passing from the last digit to the end marks that (the overlay's own rule), so the next digit
    // runs on into the next item instead of being lost.
    m_Overlay->setCursorPosition(p);
    m_Overlay->setCursorPosition(p + 1);
    m_Overlay->setFocus();
}

// Takes over the overlay's result: places the cursor, queues the write if the item was accepted or
// filled, and reopens the overlay on the next item if a digit ran over.
void CMemoryWindow::OnItemEditingFinished()
{
    m_RowsToRepaint.clear();
    textEditor->viewport()->repaint();
    const U32 n = m_ItemSize;
    if (!m_Overlay || !m_LH || !m_CW || !n)
        return;
    // Moving the focus below must not count as an address entered in the address box;
    // OnAddrBoxEditingFinished ignores calls while this is false.
    m_AddrBoxLive = false;
    const MEMVIEW_GEOM g = GetGeom();
    const QString o = m_Overlay->GetOverflowText();
    const int p = m_Overlay->cursorPosition();
    const int row = m_Overlay->y() / m_LH;
    const int col = (m_Overlay->x() - m_Margin) / m_CW;
    const U32 item = MEMVIEW_AlignToItem(g, MEMVIEW_GetAddressAt(g, row, col));
    // The byte shown first in the next item. If bytes are shown in reverse, item 0x1000 with n = 4
    // gives 0x1004 + 3 = 0x1007.
    const U32 next = item + n + MEMVIEW_GetByteDisplayIndex(g, item + n);
    const bool overflow = m_Overlay->IsOverflow();
    if (overflow && !o.isEmpty())
        m_Cursor = next;
    else
        m_Cursor = MEMVIEW_GetAddressAt(g, row, col + p);
    m_CursorNibble = MEMVIEW_GetNibbleAt(g, col + p);
    if (HasFocus() || m_Overlay->hasFocus())
        textEditor->viewport()->setFocus();
    if (m_Overlay->IsAccepted() || overflow) {
        bool ok = false;
        const U32 v = m_Overlay->text().toUInt(&ok, 16);
        // A text that is not hexadecimal (a Backspace left a blank) writes nothing rather than all ones.
        if (ok && m_Overlay->text().size() == int(2 * n)) {
            QByteArray bytes(int(n), 0);
            for (U32 i = 0; i < n; ++i) {
                // Memory in address order: a typed item goes out in the target's byte order.
                const U32 shift = m_BigEndian ? 8 * (n - 1 - i) : 8 * i;
                bytes[int(i)] = char((v >> shift) & 0xFF);
            }
            m_PendingEdits.append(CMemBlock(item, n, bytes, QByteArray(int(n), 0)));
            m_EditUpdateTimer->start(500);
            QByteArray states(int(n), 0);
            const QByteArray zone = _ZoneBytes();
            OnDeviceReadMemDone(item, n, _ZonePtr(zone), reinterpret_cast<U8*>(bytes.data()),
                                reinterpret_cast<U8*>(states.data()));
            _MarkChanged(item, n);
        }
    }
    if (overflow && !o.isEmpty())
        _StartItemEdit(next, 0, o.right(1));
    m_AddrBoxLive = true;
    Repaint();
}

// ---------------------------------------------------------------- writes

namespace {

// A multiple write's {start, end} pairs (end 0 at the top of the address space) and its data in the same
// order.
void _JoinBlocks(const QMemBlocks& blocks, std::vector<U32>* pairs, QByteArray* data)
{
    for (const CMemBlock& b : blocks) {
        pairs->push_back(b.Addr);
        // Summed in 64 bits and then cut: 0xFFFFFFF0 with 16 bytes gives end 0.
        pairs->push_back(U32(U64(b.Addr) + b.NumBytes));
        // Each block must hold at least NumBytes bytes, or the data of the blocks after it would
        // shift against their pairs.
        data->append(b.Data.left(int(b.NumBytes)));
    }
}

} // namespace

// Sends the collected edits as one write. The list is emptied first, so edits made from now on
// belong to the next batch.
void CMemoryWindow::OnEditUpdateTimerTimeout()
{
    QMemBlocks blocks = m_PendingEdits;
    m_PendingEdits.clear();
    TextUtil::MergeDataBlocks(blocks);
    if (blocks.isEmpty())
        return;
    U32 flags = 0x28;
    if (!CDevice::Instance()->IsBMAAvailable())
        flags |= 0x10;
    std::vector<U32> pairs;
    QByteArray data;
    _JoinBlocks(blocks, &pairs, &data);
    const QByteArray zone = _ZoneBytes();
    CDeviceDataManager::Instance()->WriteMemMultipleAsync(U32(blocks.size()), pairs.data(), U32(data.size()),
                                                          reinterpret_cast<const U8*>(data.constData()), 0,
                                                          I8(m_AccessWidth), flags, _ZonePtr(zone));
}

void CMemoryWindow::_WriteMem(U32 addr, U32 count, const QByteArray& data, U32 bpl, U8 width, const QString& zone)
{
    if (!count)
        return;
    // An empty zone name is passed on as a null pointer, here and in WriteMemBlocks.
    const QByteArray z = zone.toLatin1();
    CDeviceDataManager::Instance()->WriteMemAsync(addr, count, reinterpret_cast<const U8*>(data.constData()), bpl,
                                                  I8(width), 0x28, z.isEmpty() ? nullptr : z.constData());
}

void CMemoryWindow::WriteMemBlocks(QMemBlocks& blocks, const QString& zone)
{
    if (blocks.isEmpty())
        return;
    CDevice* dev = CDevice::Instance();
    const DEVICE_SETTINGS s = dev->GetSettings();
    // The chunk size follows the interface speed: 100000 Hz gives 16000, 400000 Hz gives 32000,
    // and above 500000 Hz it stays -1, passed on as 0xFFFFFFFF. The setting 0xFFFF takes 16000
    // without asking for the speed.
    I64 chunk = -1;
    if (s.Speed == 0xFFFF)
        chunk = 16000;
    else {
        const U64 hz = dev->GetTIFSpeed();
        chunk = hz <= 50000 ? 8000 : hz <= 100000 ? 16000 : hz <= 500000 ? 32000 : -1;
    }
    const U32 flags = dev->IsBMAAvailable() ? 0 : 0x10;
    std::vector<U32> pairs;
    QByteArray data;
    _JoinBlocks(blocks, &pairs, &data);
    const QByteArray z = zone.toLatin1();
    CDeviceDataManager::Instance()->WriteMemMultipleAsync(U32(blocks.size()), pairs.data(), U32(data.size()),
                                                          reinterpret_cast<const U8*>(data.constData()), U32(chunk), 0,
                                                          flags, z.isEmpty() ? nullptr : z.constData());
}

// Marks written addresses outside the buffer as changed; those inside it are left alone. Writes of
// more than 33 bytes are not marked.
void CMemoryWindow::OnDeviceWriteMemDone(U32 addr, U32 count, U8*)
{
    if (count > 33)
        return;
    for (U32 i = 0; i < count; ++i) {
        const U32 a = addr + i;
        if (!m_Buf.pData || a < m_Buf.Addr || U64(a) >= U64(m_Buf.Addr) + m_Buf.NumBytes)
            m_Changes[a] = 1;
    }
}

void CMemoryWindow::OnDeviceWriteMemMultipleDone(U32 count, U32* addrs, U8* data)
{
    // Unsigned subtraction also holds for end 0: 0 - 0xFFFFFFF0 is 16 bytes.
    for (U32 i = 0; addrs && i < count; ++i)
        OnDeviceWriteMemDone(addrs[2 * i], addrs[2 * i + 1] - addrs[2 * i], data);
}

void CMemoryWindow::OnDeviceWriteMemFailed(U32, U32, U8*) {}

void CMemoryWindow::OnDeviceWriteAccess(bool reg)
{
    // Reads the whole buffer again after a memory write; register writes do not concern this
    // window.
    if (!reg && IsOpen() && m_Buf.pData)
        _RequestMemory(m_Buf.Addr, m_Buf.NumBytes);
}

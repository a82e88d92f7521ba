// The memory window's go-to, address box, Go Back, periodic refresh dialog, context menu, copy and paste,
// file save, settings and window state.
#include "gui/memory/memorywindow.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/combobox.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/textedit.h"
#include "gui/framework/timer.h"
#include "gui/framework/widgetutil.h"
#include "gui/memory/memorydialog.h"
#include "script/actionregistry.h"
#include "symbols/symsrclines.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QToolBar>

#include <algorithm>
#include <cstring>

namespace {

// The ID_ values name actions for the ACTION_ functions and the COPY_ values say what becomes of a
// finished read. COPY_SAVE shares the read path with the clipboard kinds but ends in a file, so
// _RunCopy has no case for it.
enum
{
    ID_SHOW_DATA = 139,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DISASSEMBLY = 144,
    ID_FILL_MEMORY = 194,
    ID_SAVE_MEMORY = 195,
    ID_LOAD_MEMORY = 196,
    STATE_KEY_EDITOR_ADDRESS = 10,
    COPY_SAVE = 0,
    COPY_TEXT = 1,
    COPY_HEX = 2,
    COPY_BINARY = 3,
    COPY_C_INIT = 4,
};

// One past the last 32-bit address, which only fits in 64 bits.
const U64 kTop = 0x100000000ull;

// Turns a menu text such as "&Go To..." into the dialog title "Go To". The action keeps its own
// text, since text() returns a copy.
QString _PlainText(const QAction* a) { return a->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")); }

// An address text as hexadecimal: an optional "0x" and hexadecimal digits.
bool _IsHexText(const QString& text)
{
    // "0x20" and "20" pass, and so does a name made only of hexadecimal digits, such as "add";
    // "main" and a bare "0x" do not.
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    if (t.isEmpty())
        return false;
    bool ok = false;
    t.toULongLong(&ok, 16);
    return ok;
}

// Brings hexadecimal addresses to one spelling, "0x2000abcd" to "0x2000ABCD", keeping the small x.
// Symbols and expressions are returned unchanged, because their case may matter.
QString _NormalizeAddrText(const QString& text)
{
    if (!_IsHexText(text))
        return text;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x")))
        return QStringLiteral("0x") + t.mid(2).toUpper();
    return t.toUpper();
}

} // namespace

// ---------------------------------------------------------------- go to

QStringList CMemoryWindow::GetAddrBoxItems() const { return GUI_GetComboItemTexts(m_AddrBox); }

// Replaces the list without the box acting on it: m_AddrBoxLive and the signal blocker are both
// off duty meanwhile. Clearing also empties the line edit, so its text is saved before and put
// back after.
void CMemoryWindow::_SetAddrBoxItems(const QStringList& items)
{
    const bool live = m_AddrBoxLive;
    m_AddrBoxLive = false;
    const QString current = m_AddrBox->lineEdit()->text();
    {
        const QSignalBlocker block(m_AddrBox);
        m_AddrBox->clear();
        for (const QString& t : items)
            m_AddrBox->addItem(_NormalizeAddrText(t));
        m_AddrBox->lineEdit()->setText(current);
    }
    // Puts back the earlier value rather than true, so a caller that had switched the box off
    // keeps it off.
    m_AddrBoxLive = live;
}

// Puts a text at the front of the history. One already listed moves up; otherwise the oldest entry
// leaves once there are ten, so the list does not grow beyond that here.
void CMemoryWindow::_AddAddrBoxItem(const QString& text)
{
    // Set first, because _SetAddrBoxItems keeps whatever text the line edit holds.
    m_AddrBox->lineEdit()->setText(_NormalizeAddrText(text));
    QStringList items = GetAddrBoxItems();
    if (items.contains(text))
        items.removeAll(text);
    else if (items.size() > 9)
        items.removeLast();
    items.prepend(text);
    _SetAddrBoxItems(items);
}

void CMemoryWindow::OnAddrBoxEditingFinished()
{
    // While the list is dropped down the user is still choosing, so that is not yet an entered
    // address.
    if (!m_AddrBoxLive || m_AddrBox->view()->isVisible())
        return;
    textEditor->viewport()->setFocus();
    const QString text = m_AddrBox->lineEdit()->text();
    // The text enters the history whether or not it can be evaluated.
    _AddAddrBoxItem(text);
    U64 addr = 0;
    U32 size = 0;
    if (_EvalAddrText(text, &addr, &size)) {
        _GoToAddress(U32(addr), true, true);
        // Drops the old selection before a range selects its own bytes: "0x20000000,1024" selects
        // 1024 bytes, while a plain address leaves nothing selected.
        ClearSelection();
        if (size)
            SetSelection(U32(addr), size);
    }
    Repaint();
}

// Asks for an address. The proposed value is a selected 4-byte word if the buffer holds it, else
// the item at the cursor if items are 4 bytes wide, else the last input.
QString CMemoryWindow::_ShowGoToDialog()
{
    CInputDialog dlg(this);
    dlg.SetTitle(_PlainText(actionMemoryGotoAddress));
    dlg.setWindowIcon(actionMemoryGotoAddress->icon());
    dlg.SetLabel(QStringLiteral("Memory Location") + QLatin1Char(':'));
    dlg.SetHelpText(QStringLiteral("Address:        \t\t e.g.  0x20000000\nAddress Range:  \t e.g.  0x20000000,1024\n"
                                   "Symbol:         \t\t e.g.  main\nRegister:       \t\t e.g.  R13\n"
                                   "Expression:     \t\t e.g.  (MyStruct*)0x20000000"));
    // A selected word or the item at the cursor proposes itself as a pointer to follow.
    QString value = m_LastInput;
    const MEMVIEW_GEOM g = GetGeom();
    U32 v = 0;
    const U32 lo = std::min(m_SelAnchor, m_SelEnd);
    // The ends are compared in 64 bits, since a selection at 0xFFFFFFFC would wrap to 0 in 32.
    if (m_SelLength == 4 && m_Buf.pData && lo >= m_Buf.Addr && U64(lo) + 4 <= U64(m_Buf.Addr) + m_Buf.NumBytes) {
        // Copied bytewise because a selection may start at any address, aligned or not.
        std::memcpy(&v, m_Buf.pData + (lo - m_Buf.Addr), 4);
        value = TextUtil::FormatHex(v, 8, true);
    } else if (m_ItemSize == 4) {
        // An item without a readable value is proposed as 0xFFFFFFFF.
        if (!MEMVIEW_GetItemValue(g, m_Buf, MEMVIEW_AlignToItem(g, m_Cursor), &v))
            v = 0xFFFFFFFFu;
        value = TextUtil::FormatHex(v, 8, true);
    }
    dlg.SetValue(value);
    return dlg.GetText();
}

// Serves both a script and the user. A string list in the action's data holds the script's
// arguments and skips the dialog; the same data carries the answer back, an error text for a wrong
// count or 0 for a cancelled dialog.
void CMemoryWindow::OnActionGotoAddressTriggered()
{
    QString text;
    const QVariant data = actionMemoryGotoAddress->data();
    if (data.typeId() == QMetaType::QStringList) {
        const QStringList args = data.toStringList();
        if (args.size() != 1) {
            actionMemoryGotoAddress->setData(QStringLiteral("wrong parameter count"));
            return;
        }
        text = args.first();
    } else {
        text = _ShowGoToDialog();
        if (text.isEmpty()) {
            actionMemoryGotoAddress->setData(0);
            return;
        }
        // Only what the user typed is proposed again next time; script arguments are not kept
        // here.
        m_LastInput = text;
    }
    if (text.isEmpty())
        return;
    // This also puts the text into the line edit, from where OnAddrBoxEditingFinished reads it, so
    // the order matters.
    _AddAddrBoxItem(text);
    OnAddrBoxEditingFinished();
}

// Evaluates the address box again so that the view follows an expression whose value changes, such
// as R13. Plain numbers are skipped, since they cannot move.
void CMemoryWindow::_FollowAddrBox()
{
    const QString text = m_AddrBox->lineEdit()->text();
    if (text.isEmpty() || TextUtil::IsNumber(text, false) || _IsHexText(text))
        return;
    U64 addr = 0;
    U32 size = 0;
    // A result equal to the current view start ends here too, and leaves cursor and selection as
    // they are.
    if (!_EvalAddrText(text, &addr, &size) || U32(addr) == m_ViewStart)
        return;
    _GoToAddress(U32(addr), true, false);
    if (size)
        SetSelection(U32(addr), size);
}

// Treats dropped text like an address typed into the box, but without adding it to the history.
// The drop is accepted only if the text can be evaluated.
void CMemoryWindow::OnDragDrop(QDropEvent* event)
{
    if (!event || !event->mimeData())
        return;
    const QString text = TextUtil::ToPlainAscii(event->mimeData()->text());
    U64 addr = 0;
    U32 size = 0;
    if (!_EvalAddrText(text, &addr, &size))
        return;
    _GoToAddress(U32(addr), true, true);
    if (size)
        SetSelection(U32(addr), size);
    event->acceptProposedAction();
}

// Returns to the latest remembered place. The two lists run in parallel, one cursor for each
// address, so whoever changes one must change the other; only the first is tested for being empty.
void CMemoryWindow::OnActionGoBackTriggered()
{
    if (!m_HistAddrs.isEmpty()) {
        const U64 addr = m_HistAddrs.takeLast();
        const U64 cursor = m_HistCursors.takeLast();
        _GoToAddress(U32(addr), true, false);
        // Comes after the jump, so that the remembered cursor is the one that stays.
        _SetCursor(U32(cursor), 0);
        Repaint();
    }
    UpdateActions();
    toolBar->update();
}

// ---------------------------------------------------------------- periodic refresh dialog

QString CMemoryWindow::_ShowRefreshDialog()
{
    CInputDialog dlg(this);
    dlg.SetTitle(_PlainText(actionMemoryAutoRefresh));
    dlg.setWindowIcon(actionMemoryAutoRefresh->icon());
    dlg.SetLabel(QStringLiteral("Interval"));
    dlg.comboBox->clear();
    dlg.comboBox->addItems(GUI_GetComboItemTexts(m_RefreshBox));
    const int ms = m_AutoRefreshTimer->isActive() || m_RefreshPeriod ? m_RefreshPeriod : 0;
    // The last entry stands for no periodic refresh and is also taken for periods above 5000.
    int index = m_RefreshBox->count() - 1;
    // These must match the first six entries of the refresh box in order. A period in between
    // takes the next longer one: 300 stops at 500, index 2.
    const int limits[] = {100, 200, 500, 1000, 2000, 5000};
    if (ms > 0)
        for (int i = 0; i < 6; ++i)
            if (ms <= limits[i]) {
                index = i;
                break;
            }
    dlg.comboBox->setCurrentIndex(index);
    return dlg.GetComboText();
}

// Takes its text from script arguments or from the dialog, as the go-to action does, and applies
// it through the refresh box. An empty text leaves the rate unchanged.
void CMemoryWindow::OnActionAutoRefreshTriggered()
{
    QString text;
    const QVariant data = actionMemoryAutoRefresh->data();
    if (data.typeId() == QMetaType::QStringList) {
        const QStringList args = data.toStringList();
        if (args.size() != 1) {
            actionMemoryAutoRefresh->setData(QStringLiteral("wrong parameter count"));
            return;
        }
        text = args.first();
    } else {
        text = _ShowRefreshDialog();
    }
    if (!text.isEmpty()) {
        // A text that matches no entry falls back to the last one.
        int index = m_RefreshBox->count() - 1;
        for (int i = 0; i < m_RefreshBox->count(); ++i)
            if (m_RefreshBox->itemText(i).trimmed().compare(text.trimmed(), Qt::CaseInsensitive) == 0)
                index = i;
        // Setting an index that is already current reports no change, so the handler is called
        // directly to apply the rate again.
        if (index == m_RefreshBox->currentIndex())
            OnRefreshRateChanged();
        else
            m_RefreshBox->setCurrentIndex(index);
    }
    _UpdateTitle();
}

// ---------------------------------------------------------------- tool bar and context menu

void CMemoryWindow::_SetToolbarShown(bool shown)
{
    // The check mark holds the user's wish and is what _SaveSettings stores; the tool bar itself
    // also stays hidden while the central widget is.
    actionMemoryShowToolbar->setChecked(shown);
    toolBar->setVisible(shown && centralwidget->isVisible());
    if (m_Buf.pData)
        m_UpdateTimer->start();
}

void CMemoryWindow::OnActionShowToolbarTriggered()
{
    m_AddrBox->lineEdit()->setText(TextUtil::FormatHex(m_Buf.Addr));
    _SetToolbarShown(actionMemoryShowToolbar->isChecked());
}

// Offers the value at the cursor as an address to show elsewhere. Without a readable item the
// three actions are hidden; the source action also needs a source location for that value.
void CMemoryWindow::_UpdateShowActions()
{
    const MEMVIEW_GEOM g = GetGeom();
    U32 v = 0;
    const bool has = g.Bpl && MEMVIEW_GetItemValue(g, m_Buf, MEMVIEW_AlignToItem(g, m_Cursor), &v);
    for (const int id : {ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY, ID_SHOW_DATA}) {
        QAction* a = ACTION_GetQAction(id);
        if (!a)
            continue;
        // The actions carry the value as their argument, so it must be refreshed before the menu
        // is opened.
        if (has)
            ACTION_SetArgsFromVariants(id, TextUtil::FormatHex(v, 8, true));
        a->setVisible(has && (id != ID_SHOW_SOURCE || ELFAPI_HasSrcLoc(v)));
    }
}

void CMemoryWindow::_AddMemZoneMenu(QMenu* menu)
{
    CDevice* dev = CDevice::Instance();
    if (!dev->IsConnected())
        return;
    // At most 16 zones are listed.
    const QStringList zones = dev->GetMemZones().mid(0, 16);
    if (zones.isEmpty())
        return;
    QMenu* sub = menu->addMenu(QStringLiteral("Memory &Zone"));
    for (const QString& z : zones) {
        // The label has a leading blank, so the action's text is not the bare zone name.
        QAction* a = sub->addAction(QLatin1Char(' ') + z);
        a->setCheckable(true);
        a->setChecked(IsSameMemZone(z, m_Zone));
    }
    connect(sub, &QMenu::triggered, this, &CMemoryWindow::OnMemZoneMenuActionTriggered);
}

void CMemoryWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty())
        return;
    // Must precede the building of the menu, which reads the enabled state of the copy and Go Back
    // actions.
    UpdateActions();
    CPopupMenu menu(this);
    menu.addAction(actionMemoryCopy);
    QMenu* special = menu.addMenu(QStringLiteral("Copy &Special"));
    special->addActions({actionMemoryCopyText, actionMemoryCopyHex, actionMemoryCopyIntList, actionMemoryCopyBinary});
    special->setEnabled(actionMemoryCopy->isEnabled());
    menu.addSeparator();
    for (const int id : {ID_SHOW_SOURCE, ID_SHOW_DISASSEMBLY, ID_SHOW_DATA})
        if (QAction* a = ACTION_GetQAction(id))
            menu.addAction(a);
    menu.addSeparator();
    menu.addActions({actionMemoryView1ByteItems, actionMemoryView2ByteItems, actionMemoryView4ByteItems});
    menu.addSeparator();
    menu.addActions({actionMemoryAccess1ByteItems, actionMemoryAccess2ByteItems, actionMemoryAccess4ByteItems});
    _AddMemZoneMenu(&menu);
    menu.addSeparator();
    menu.addActions({actionMemoryFill, actionMemorySave, actionMemoryLoad});
    menu.addSeparator();
    if (actionMemoryGoBack->isEnabled())
        menu.addAction(actionMemoryGoBack);
    menu.addActions({actionMemoryGotoAddress, actionMemoryAutoRefresh});
    menu.addSeparator();
    menu.addAction(actionMemoryShowToolbar);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
    // Exec returns when the menu is closed; OnToolbarChevronClicked needs that moment.
    m_MenuClosedAt = QDateTime::currentMSecsSinceEpoch();
}

void CMemoryWindow::OnToolbarChevronClicked()
{
    // The click that closes the menu may land on the chevron and would open it again at once, so
    // clicks up to 500 ms after closing are ignored.
    if (QDateTime::currentMSecsSinceEpoch() - m_MenuClosedAt < 501)
        return;
    OnContextMenuRequested(mapFromGlobal(QCursor::pos()));
}

// ---------------------------------------------------------------- copy

void CMemoryWindow::_StartCopy(int kind)
{
    // Copying reads the selected memory afresh. This only notes what is wanted and asks for it;
    // the clipboard is filled when _TakeCopyReadResult gets the answer.
    if (!m_SelLength || !m_SelBuf.NumBytes)
        return;
    m_CopyKind = kind;
    m_CopyAddr = m_SelBuf.Addr;
    m_CopyCount = m_SelBuf.NumBytes;
    m_CopyZone = m_Zone;
    // Set before the request, so that the answer finds the copy pending. There is one such slot,
    // so a new copy or save replaces one that still waits.
    m_CopyPending = 1;
    _RequestMemory(m_CopyAddr, m_CopyCount);
}

void CMemoryWindow::OnActionCopyTriggered() { _StartCopy(COPY_HEX); }
void CMemoryWindow::OnActionCopyHexTriggered() { _StartCopy(COPY_HEX); }
void CMemoryWindow::OnActionCopyTextTriggered() { _StartCopy(COPY_TEXT); }
void CMemoryWindow::OnActionCopyBinaryTriggered() { _StartCopy(COPY_BINARY); }
void CMemoryWindow::OnActionCopyIntListTriggered() { _StartCopy(COPY_C_INIT); }

// Claims a finished read if it answers the pending copy or save. False means the read belongs to
// someone else; true means it has been dealt with, even if it failed.
bool CMemoryWindow::_TakeCopyReadResult(U32 addr, U32 count, const char* zone, const U8* data, const U8* states)
{
    // Address, count and zone must all match, since ordinary reads of the view arrive while a copy
    // is waiting.
    if (!m_CopyPending || addr != m_CopyAddr || count != m_CopyCount ||
        !IsSameMemZone(zone ? QString::fromLatin1(zone) : QString(), m_CopyZone))
        return false;
    m_CopyPending = 0;
    m_ReadPending = false;
    if (m_CopyKind == COPY_SAVE) {
        // Unreadable bytes must not land in the file as data.
        for (U32 i = 0; i < count; ++i)
            if (states[i] != 0) {
                _ReportUnreadable(addr, count);
                return true;
            }
        QString reason;
        if (!FileUtil::WriteFileBytes(m_CopyFile, QByteArray(reinterpret_cast<const char*>(data), qsizetype(count)),
                                      &reason))
            LOG_ErrorMsg(QStringLiteral("Could not write the file ") + m_CopyFile + QStringLiteral(": ") + reason);
        return true;
    }
    // The selection buffer takes the fresh bytes and states, because the text functions below
    // format from it and not from the read result.
    m_SelBuf.Free();
    m_SelBuf.Addr = addr;
    m_SelBuf.Resize(count);
    std::memcpy(m_SelBuf.pData, data, count);
    std::memcpy(m_SelBuf.pStatus, states, count);
    bool failed = false;
    // Only state 1 counts as failed here, while saving refuses any state but 0. Hex and text
    // copies go on despite a failed byte; a binary copy stops.
    for (U32 i = 0; i < count && !failed; ++i)
        failed = states[i] == 1;
    if (failed && m_CopyKind == COPY_BINARY) {
        // Raw bytes have no way to show that a byte could not be read.
        _ReportUnreadable(addr, count);
        return true;
    }
    _RunCopy(m_CopyKind);
    return true;
}

void CMemoryWindow::_ReportUnreadable(U32 addr, U32 count)
{
    // Shows both ends inclusive: 0x1000 with 16 bytes reads 0x1000-0x100F.
    const QString range =
        TextUtil::FormatHex(addr, 8, true) + QLatin1Char('-') + TextUtil::FormatHex(U64(addr) + count - 1, 8, true);
    if (m_CopyKind == COPY_SAVE)
        LOG_ErrorMsg(
            QStringLiteral("Could not save memory to %1: the range %2 could not be read").arg(m_CopyFile, range));
    else
        LOG_ErrorMsg(QStringLiteral("Copy action could not be performed: the range %1 could not be read").arg(range));
}

// Fills one mime object in the wanted format. The clipboard takes it over in setMimeData, so each
// path that returns before that has to delete it.
void CMemoryWindow::_RunCopy(int kind)
{
    auto* mime = new QMimeData;
    QString message;
    switch (kind) {
    case COPY_HEX:
        mime->setText(_GetSelectionHexText());
        message = QStringLiteral("hex");
        break;
    case COPY_TEXT:
        // The lines are joined into one, so the breaks of the view do not end up in the copied
        // text.
        mime->setText(_GetSelectionText().remove(QLatin1Char('\n')));
        message = QStringLiteral("text");
        break;
    case COPY_BINARY: {
        const QByteArray bytes = _GetSelectionBytes();
        if (bytes.isEmpty()) {
            qWarning("Copy action could not be performed: no data to copy");
            delete mime;
            return;
        }
        // _PasteMimeData looks for the same type, so copied bytes can be pasted back unchanged.
        mime->setData(QStringLiteral("application/octet-stream"), bytes);
        message = QStringLiteral("binary");
        break;
    }
    case COPY_C_INIT: {
        QString error;
        const QString text = _GetSelectionCInitializer(&error);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            delete mime;
            return;
        }
        mime->setData(QStringLiteral("text/plain"), text.toLatin1());
        message = QStringLiteral("hex as C initializer");
        break;
    }
    default: delete mime; return;
    }
    QApplication::clipboard()->setMimeData(mime);
    LOG_InfoMsg(QStringLiteral("Memory selection copied to the clipboard (format=%1)").arg(message));
}

// The per-line texts of the selection, cut to the selected bytes on the first and last line.
static QStringList _SelectionLines(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U32 lo, U32 hi, bool items)
{
    QStringList lines;
    if (!g.Bpl)
        return lines;
    const U32 n = g.ItemSize;
    // lo and hi are the first and last selected byte, both inclusive. The line addresses are 64
    // bits wide, so stepping past the last line at the top of memory ends the loop instead of
    // wrapping to 0.
    const U64 first = MEMVIEW_GetLineStart(g, lo);
    const U64 last = MEMVIEW_GetLineStart(g, hi);
    for (U64 a = first; a <= last; a += g.Bpl) {
        QString t = items ? MEMVIEW_FormatItems(g, buf, a) : MEMVIEW_FormatText(g, buf, a);
        // Takes off the one character after the last item, so that the cut below counts from a
        // digit.
        if (items)
            t.chop(1);
        // Unselected bytes after hi on the last line and before lo on the first. With 16 bytes
        // from 0x1000, lo 0x1004 and hi 0x100B, both are 4.
        const U32 u = a == last ? U32(a + g.Bpl - 1 - hi) : 0;
        const U32 s = a == first ? U32(lo - a) : 0;
        if (items) {
            // Each byte has two digits, each item a separator and each group of 8 bytes one more.
            // Four 1-byte items take 8 + 0 + 4 = 12 characters, cut here from the end and below
            // from the front; a selection within one line gets both cuts.
            t.chop(int(2 * u + u / 8 + u / n));
            t = t.mid(int(s / n + s / 8 + 2 * s));
        } else {
            // The text column has one character per byte.
            t.chop(int(u));
            t = t.mid(int(s));
        }
        lines.append(t);
    }
    return lines;
}

QString CMemoryWindow::_GetSelectionHexText()
{
    if (!m_SelLength)
        return QString();
    MEMVIEW_GEOM g = GetGeom();
    // Only this local copy of the geometry is moved to the selection buffer; the view keeps its
    // own.
    g.BufStart = m_SelBuf.Addr;
    return _SelectionLines(g, m_SelBuf, std::min(m_SelAnchor, m_SelEnd), std::max(m_SelAnchor, m_SelEnd), true)
        .join(QLatin1Char('\n'));
}

QString CMemoryWindow::_GetSelectionText()
{
    if (!m_SelLength)
        return QString();
    MEMVIEW_GEOM g = GetGeom();
    g.BufStart = m_SelBuf.Addr;
    return _SelectionLines(g, m_SelBuf, std::min(m_SelAnchor, m_SelEnd), std::max(m_SelAnchor, m_SelEnd), false)
        .join(QLatin1Char('\n'));
}

// Returns the selected bytes, or nothing unless the selection buffer holds the whole range;
// callers take the empty result as a failure.
QByteArray CMemoryWindow::_GetSelectionBytes()
{
    const U32 lo = std::min(m_SelAnchor, m_SelEnd);
    if (!m_SelLength || !m_SelBuf.pData || lo < m_SelBuf.Addr ||
        U64(lo) + m_SelLength > U64(m_SelBuf.Addr) + m_SelBuf.NumBytes)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(m_SelBuf.pData + (lo - m_SelBuf.Addr)), int(m_SelLength));
}

// Writes the selection as C numbers of the current item size. On failure the text is empty and
// *error says why; *error is not touched on success, so the caller passes it in empty.
QString CMemoryWindow::_GetSelectionCInitializer(QString* error)
{
    const QByteArray bytes = _GetSelectionBytes();
    if (bytes.isEmpty()) {
        *error = QStringLiteral("Copy action could not be performed: no data to copy");
        return QString();
    }
    const U32 n = m_ItemSize;
    // Zero would divide below, and more than 8 bytes do not fit the 64-bit value.
    if (n == 0 || n > 8) {
        *error = QStringLiteral("Copy action could not performed: invalid item size");
        return QString();
    }
    // At least one, since it is used as a divisor.
    const U32 perLine = std::max<U32>(GetBytesPerLine() / n, 1);
    // Bytes that do not fill a last item are left out: 10 bytes in items of 4 give 2 numbers.
    const U32 count = U32(bytes.size()) / n;
    QString text;
    for (U32 i = 0; i < count; ++i) {
        U64 v = 0;
        // The byte at the lowest address becomes the least significant: 78 56 34 12 gives
        // 0x12345678.
        for (U32 k = 0; k < n; ++k)
            v |= U64(U8(bytes[int(i * n + k)])) << (8 * k);
        text += QLatin1String(TextUtil::FormatHexC(v, int(2 * n), true));
        // With 16 bytes per line and 4-byte items, every fourth number ends a line. A last number
        // that ends a full line keeps its comma, which C allows in an initializer.
        if ((i + 1) % perLine == 0)
            text += QStringLiteral(",\n");
        else if (i + 1 < count)
            text += QStringLiteral(", ");
    }
    return text;
}

// ---------------------------------------------------------------- paste

void CMemoryWindow::OnActionPasteTriggered() { _PasteMimeData(QApplication::clipboard()->mimeData()); }

void CMemoryWindow::OnKeyPastePressed() { OnActionPasteTriggered(); }

// Writes the clipboard's bytes to memory. Text is taken as characters and not read as hexadecimal,
// so "12" writes 0x31 0x32; it goes first when both types are present.
void CMemoryWindow::_PasteMimeData(const QMimeData* mime)
{
    if (!mime || mime->formats().isEmpty())
        return;
    QByteArray bytes;
    if (mime->hasFormat(QStringLiteral("text/plain")))
        bytes = mime->data(QStringLiteral("text/plain"));
    else if (mime->hasFormat(QStringLiteral("application/octet-stream")))
        bytes = mime->data(QStringLiteral("application/octet-stream"));
    else {
        qWarning("Cannot paste clipboard contents: unsupported content type");
        return;
    }
    if (bytes.isEmpty())
        return;
    // Writing starts at the beginning of the item under the cursor, even if the cursor is on a
    // later byte.
    _WriteMem(MEMVIEW_AlignToItem(GetGeom(), m_Cursor), U32(bytes.size()), bytes, GetBytesPerLine(), U8(m_AccessWidth),
              m_Zone);
}

// ---------------------------------------------------------------- file actions

bool CMemoryWindow::_GetSelectionOrViewRange(U32* addr, U32* count)
{
    // Gives the selection or, without one, the visible bytes from the cursor on; a cursor outside
    // the view yields the whole view. A range that reaches 0x100000000 comes back with count 0 and
    // false.
    U64 a, c;
    if (m_SelLength) {
        a = std::min(m_SelAnchor, m_SelEnd);
        c = m_SelLength;
    } else {
        a = m_ViewStart;
        c = GetVisibleByteCount();
        if (m_Cursor >= a && U64(m_Cursor) < a + c) {
            // The count must be taken before the start moves: view 0x1000 with 0x100 bytes and
            // cursor 0x1040 leaves 0xC0.
            c = a + c - m_Cursor;
            a = m_Cursor;
        }
    }
    *addr = U32(a);
    *count = a + c >= kTop ? 0 : U32(c);
    return *count != 0;
}

// Starts the read for a save and returns. The file is written later in _TakeCopyReadResult, which
// recognizes the answer by the fields set here, so they are set before the read is issued.
void CMemoryWindow::SaveToFileAsync(const QString& file, U32 addr, U32 count, const QString& zone)
{
    CDevice* dev = CDevice::Instance();
    if (!dev->IsConnected())
        return;
    m_CopyPending = 1;
    m_CopyKind = COPY_SAVE;
    m_CopyFile = file;
    m_CopyZone = zone;
    m_CopyAddr = addr;
    m_CopyCount = count;
    const QByteArray z = zone.toLatin1();
    U32 flags = 0x8;
    if (!dev->IsBMAAvailable())
        flags |= 0x10;
    CDeviceDataManager::Instance()->ReadMemAsync(this, addr, count, z.isEmpty() ? nullptr : z.constData(),
                                                 GetBytesPerLine(), I8(m_AccessWidth), flags);
}

void CMemoryWindow::OnActionFillTriggered()
{
    U32 addr = 0, count = 0;
    // The result is not checked: with no usable range the dialog simply opens with 0 bytes.
    _GetSelectionOrViewRange(&addr, &count);
    auto* dlg = new CGenericMemoryDialog(GUI_GetMainWindow());
    dlg->Mode = MEMORY_DIALOG_FILL;
    dlg->SetGenericValue(QStringLiteral("0"));
    dlg->SetStartAddress(addr);
    dlg->SetNumBytes(count);
    GUI_ExecDialog(dlg);
    // Other results change nothing. The fill value is read as hexadecimal, with or without "0x",
    // and a text that is no number fills with 0.
    if (dlg->GetResult() == 1) {
        bool ok = false;
        const U32 value = dlg->GetGenericValue().trimmed().toUInt(&ok, 16);
        ACTION_Perform(ID_FILL_MEMORY, TextUtil::FormatHex(dlg->GetStartAddress(), 8, true),
                       TextUtil::FormatHex(dlg->GetNumBytes(), 0, true), TextUtil::FormatHex(ok ? value : 0, 0, true),
                       m_Zone);
    }
    delete dlg;
}

// Asks for a file and an address and passes both to the load action with the current zone. The
// number of bytes is not asked for.
void CMemoryWindow::OnActionLoadTriggered()
{
    U32 addr = 0, count = 0;
    _GetSelectionOrViewRange(&addr, &count);
    auto* dlg = new CGenericMemoryDialog(GUI_GetMainWindow());
    dlg->SetStartAddress(addr);
    dlg->Mode = MEMORY_DIALOG_LOAD;
    dlg->SetGenericValue(dlg->GetLoadPath());
    GUI_ExecDialog(dlg);
    if (dlg->GetResult() == 1)
        ACTION_Perform(ID_LOAD_MEMORY, dlg->GetGenericValue(), TextUtil::FormatHex(dlg->GetStartAddress(), 8, true),
                       m_Zone);
    delete dlg;
}

void CMemoryWindow::OnActionSaveTriggered()
{
    U32 addr = 0, count = 0;
    _GetSelectionOrViewRange(&addr, &count);
    auto* dlg = new CGenericMemoryDialog(GUI_GetMainWindow());
    dlg->Mode = MEMORY_DIALOG_SAVE;
    dlg->SetGenericValue(dlg->GetSavePath());
    dlg->SetStartAddress(addr);
    dlg->SetNumBytes(count);
    GUI_ExecDialog(dlg);
    if (dlg->GetResult() == 1)
        ACTION_Perform(ID_SAVE_MEMORY, dlg->GetGenericValue(), TextUtil::FormatHex(dlg->GetStartAddress(), 8, true),
                       TextUtil::FormatHex(dlg->GetNumBytes(), 0, true), m_Zone);
    delete dlg;
}

// ---------------------------------------------------------------- settings and window state

void CMemoryWindow::_LoadSettings()
{
    // The settings are grouped by object name, so windows with different names keep their own.
    // _SaveSettings must use the same groups and keys.
    const QStringList groups = {QStringLiteral("AppData"), objectName()};
    // The values go through the setters rather than straight into the members, so the window is
    // brought in line with them.
    _SetItemSize(AppSettings::GetValue(groups, QStringLiteral("Bytes Per Item"), 1).toUInt());
    _SetAccessWidth(AppSettings::GetValue(groups, QStringLiteral("Access Width"), 0).toUInt());
    _SetToolbarShown(AppSettings::GetValue(groups, QStringLiteral("Show Toolbar"), true).toBool());
    _SetAddrBoxItems(AppSettings::GetValue(groups, QStringLiteral("Address Box Items"), QStringList()).toStringList());
    m_LastInput = AppSettings::GetValue(groups, QStringLiteral("Last Input Text"), QStringLiteral("0")).toString();
}

void CMemoryWindow::_SaveSettings()
{
    const QStringList groups = {QStringLiteral("AppData"), objectName()};
    // Keeps the address last shown at the front of the history. It has to run before the items are
    // stored below.
    _AddAddrBoxItem(TextUtil::FormatHex(m_Buf.Addr));
    AppSettings::SetValue(groups, QStringLiteral("Bytes Per Item"), m_ItemSize);
    AppSettings::SetValue(groups, QStringLiteral("Access Width"), m_AccessWidth);
    AppSettings::SetValue(groups, QStringLiteral("Last Input Text"), m_LastInput);
    AppSettings::SetValue(groups, QStringLiteral("Show Toolbar"), actionMemoryShowToolbar->isChecked());
    AppSettings::SetValue(groups, QStringLiteral("Address Box Items"), GetAddrBoxItems());
}

bool CMemoryWindow::IsMemoryWindowState(const QString& text)
{
    // Compares only the beginning, with the quote still open, so a numbered name such as "Memory
    // 1" matches too.
    return text.startsWith(QStringLiteral("OpenWindow=\"Memory"));
}

// Adds the window's own key to those of the base class. The functions below handle this key and
// pass the others on to CWindow.
QList<int> CMemoryWindow::GetStateKeys() { return CWindow::GetStateKeys() << STATE_KEY_EDITOR_ADDRESS; }

int CMemoryWindow::GetStateKeyId(QString name)
{
    return name == QLatin1String("EditorAddress") ? int(STATE_KEY_EDITOR_ADDRESS) : CWindow::GetStateKeyId(name);
}

QString CMemoryWindow::GetStateKeyName(int id)
{
    return id == STATE_KEY_EDITOR_ADDRESS ? QStringLiteral("EditorAddress") : CWindow::GetStateKeyName(id);
}

QString CMemoryWindow::GetStateValueText(int id)
{
    // Stores the start of the view, not the cursor, with a "0x" prefix that SetStateValue takes
    // off again.
    if (id == STATE_KEY_EDITOR_ADDRESS)
        return TextUtil::FormatHex(m_ViewStart, 0, true);
    return CWindow::GetStateValueText(id);
}

bool CMemoryWindow::SetStateValue(QString name, QString value)
{
    if (name != QLatin1String("EditorAddress"))
        return CWindow::SetStateValue(name, value);
    // The value may be quoted and may lack the prefix; it is read as hexadecimal in either case.
    QString t = TextUtil::Unquote(value).trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const qulonglong addr = t.toULongLong(&ok, 16);
    // Larger values are refused, because the cast below would cut 0x100000010 to 0x10 and go to
    // the wrong place.
    if (!ok || t.isEmpty() || addr > 0xFFFFFFFFull)
        return false;
    _GoToAddress(U32(addr), true, false);
    _UpdateTitle();
    return true;
}

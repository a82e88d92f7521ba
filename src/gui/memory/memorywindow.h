/*
 * Declares a window that shows target memory and the small line edit it lays over one item for
 * typing a new value. User input comes in through the slots, moves the view, cursor or selection,
 * and leads to requests for address ranges. The answers come back through the device event
 * overrides, which serve both the view and a pending copy or save. Because requests and answers
 * are separate calls, what is under way is kept in members between them. Edits go the other way:
 * they are gathered in the window first and written to the target later.
 */
#pragma once
// CMemoryWindow: target memory as a hex dump of 1-, 2- or 4-byte items with a text column. It never reads
// the target itself: it asks the data manager for address ranges and receives the bytes, with a state per
// byte, through OnDeviceReadMemDone (at once when cached, else when the device thread has read them).
// Edits are collected and written 500 ms after the last one in one job. GUI thread only.
#include "gui/memory/memlayout.h"

#include "foundation/valuetypes.h"
#include "gui/framework/glyphtable.h"
#include "gui/framework/window.h"
#include "symbols/elf.h"

#include <QHash>
#include <QLineEdit>
#include <QRegion>
#include <QSet>
#include <QVector>

#include <functional>

// Only pointers to these classes appear below, so their names are enough here. A source file that
// calls into one of them must include its header. QLineEdit is included in full because
// CEditOverlay derives from it.
class CComboBox;
class CTextEdit;
class CTimer;
class QAbstractSlider;
class QMenu;
class QMimeData;
class QScrollBar;
class QToolBar;

// The in-place editor of one item: typing past its last digit commits and reopens on the next item.
class CEditOverlay : public QLineEdit
{
    Q_OBJECT
public:
    explicit CEditOverlay(QWidget* parent);
    void Reset();
    // In hex an item takes two digits per byte, so 1, 2 and 4 bytes need 2, 4 and 8 digits.
    void SetDigitCount(int n);
    // Hides the editor and ends the editing (once).
    void Close();
    // Reading does not clear the stored text, and the two flags below behave the same way, so an
    // old result stays visible until something resets it.
    QString GetOverflowText() const { return m_OverflowText; }
    bool IsAccepted() const { return m_Accepted; }
    bool IsOverflow() const { return m_Overflow; }
    // Only sets the flag. It neither commits the text nor closes the editor.
    void SetAccepted(bool on) { m_Accepted = on; }
    U32 GetItemAddr() const { return m_ItemAddr; }
    // Only stores the address. The widget is not moved and its text is not reloaded by this call.
    void SetItemAddr(U32 addr) { m_ItemAddr = addr; }

signals:
    // Carries no data, so a receiver that wants the outcome has to ask the overlay for its
    // address, text and flags.
    void Closed();

public slots:
    void showEvent(QShowEvent* event) override;
    // Returning true keeps the event from the watched object, false lets it through. Qt calls this
    // just for objects on which the overlay was installed as event filter.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnEditingFinished();
    void OnCursorPosChanged(int oldPos, int newPos);
    // QLineEdit emits textChanged for setText() as well as for typing, so a slot tied to it also
    // runs when code fills in the text.
    void OnTextChanged(const QString& text);
    void OnKeyPressed(QKeyEvent* event);

private:
    QString m_SavedText;
    bool m_Accepted = false;
    bool m_Overflow = false;
    // Hiding a line edit that has the focus takes the focus away, which can emit editingFinished
    // while Close is still running. Ending the editing once has to hold across such a nested call
    // too.
    bool m_Closing = false;
    QString m_OverflowText;
    // 0 is a valid target address as well as the start value, so it cannot be used to mean "no
    // item".
    U32 m_ItemAddr = 0;
};

class CMemoryWindow : public CWindow
{
    Q_OBJECT
public:
    // Resolves a go-to text (address, range, symbol, expression, register) to a location and a byte count;
    // the main window installs its Show commands' resolver.
    using LOC_RESOLVER = std::function<bool(const QString& text, ELF_SYM_LOC& loc, U32& size)>;
    // Static, so one resolver serves all memory windows. Whatever the function object captures by
    // reference must live as long as it stays installed.
    static void SetLocResolver(LOC_RESOLVER resolver);

    CMemoryWindow(QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CMemoryWindow() override;

    // Live windows in creation order (the main window's numbering).
    static QList<CMemoryWindow*> Instances();
    static int GetInstanceCount();
    // A saved window-state text of a memory window.
    static bool IsMemoryWindowState(const QString& text);
    // Writes blocks (a data file's contents) in one job, in chunks that suit the interface speed.
    static void WriteMemBlocks(QMemBlocks& blocks, const QString& zone);
    // The address a go-to text gives; size receives the byte count it names (0 for a plain address).
    static bool _EvalAddrText(const QString& text, U64* addr, U32* size);

    // The form.
    QAction* actionMemoryView1ByteItems;
    // These public form pointers have no initializer, unlike the private widget pointers, which
    // start as null. They must not be read, not even to test for null, before they have been
    // assigned.
    QAction* actionMemoryView2ByteItems;
    QAction* actionMemoryView4ByteItems;
    // Access width is a setting apart from the item size, with its own field and setter: one says
    // how bytes are grouped on screen, the other how the target is accessed.
    QAction* actionMemoryAccess1ByteItems;
    QAction* actionMemoryAccess2ByteItems;
    QAction* actionMemoryAccess4ByteItems;
    QAction* actionMemoryFill;
    QAction* actionMemoryLoad;
    QAction* actionMemorySave;
    QAction* actionMemoryGotoAddress;
    QAction* actionMemoryAutoRefresh;
    QAction* actionMemoryShowToolbar;
    QAction* actionMemoryCopy;
    QAction* actionMemoryPaste;
    QAction* actionMemoryCopyText;
    QAction* actionMemoryCopyHex;
    QAction* actionMemoryCopyBinary;
    QAction* actionMemoryCopyIntList;
    QAction* actionMemoryGoBack;
    QWidget* centralwidget;
    CTextEdit* textEditor;
    // A scroll bar counts in int, up to 2147483647, while a U32 address space has 4294967296
    // bytes. Its value therefore cannot be a plain byte address over the whole range. Counted in
    // lines of 16 bytes there are 268435456 steps, which fit.
    QScrollBar* scrollBar;
    QToolBar* toolBar;

    // Navigation and reads.
    void _GoToAddress(U32 addr, bool setCursor, bool addToHistory);
    void ClearSelection();
    void SetSelection(U32 addr, U32 count);
    void SaveToFileAsync(const QString& file, U32 addr, U32 count, const QString& zone);
    // Cached bytes are delivered at once, so OnDeviceReadMemDone can run before this call returns.
    // Set whatever that handler relies on before calling, not after.
    void _RequestMemory(U32 start, U32 count);
    void _RequestView();
    void _ScrollLines(int k);
    void _CursorLeft();
    void _CursorRight();
    void _CursorUp();
    void _CursorDown();
    void _SetCursor(U32 addr, int nibble);
    void _SetItemSize(U32 size);
    void _SetAccessWidth(U32 width);
    void _SetRefreshInterval(int ms);
    // width is a U8 while m_AccessWidth is a U32. The values 0, 1, 2 and 4 pass unchanged, but 256
    // would arrive as 0.
    void _WriteMem(U32 addr, U32 count, const QByteArray& data, U32 bpl, U8 width, const QString& zone);
    void _StartItemEdit(U32 addr, int nibble, const QString& typed);
    void _AddAddrBoxItem(const QString& text);
    void _FollowAddrBox();
    void _AgeChanges();
    void _ClearChanges();
    void _MarkChanged(U32 addr, U32 count);
    bool _TakeCopyReadResult(U32 addr, U32 count, const char* zone, const U8* data, const U8* states);
    QString _GetSelectionHexText();
    QString _GetSelectionText();
    QByteArray _GetSelectionBytes();
    // Has its own way to report why there is no result, which the other selection getters lack:
    // they can only return something empty.
    QString _GetSelectionCInitializer(QString* error);
    void _PasteMimeData(const QMimeData* mime);

    // Inspection (tests, the session and the service).
    U32 GetViewStart() const { return m_ViewStart; }
    U32 GetCursor() const { return m_Cursor; }
    int GetCursorNibble() const { return m_CursorNibble; }
    bool IsCursorInText() const { return m_CursorInText; }
    U32 GetItemSize() const { return m_ItemSize; }
    U32 GetAccessWidth() const { return m_AccessWidth; }
    U32 GetBytesPerLine() const;
    U32 GetVisibleLineCount() const;
    U32 GetVisibleByteCount() const;
    int GetCharWidth() const { return m_CW; }
    int GetLineHeight() const { return m_LH; }
    // Gives the window's own buffer, not a copy, so later changes show through and the reference
    // ends with the window. Copy it to compare two moments.
    const CMemBuffer& GetViewBuffer() const { return m_Buf; }
    QString GetLineText(int row) const;
    MEMVIEW_GEOM GetGeom() const;
    // A byte without an entry has level 0, so unchanged bytes need no entry. value() does not
    // insert one, as operator[] would.
    U8 GetChangeLevel(U32 addr) const { return m_Changes.value(addr, 0); }
    U32 GetSelectionAnchor() const { return m_SelAnchor; }
    U32 GetSelectionEnd() const { return m_SelEnd; }
    U32 GetSelectionLength() const { return m_SelLength; }
    int GetRefreshPeriod() const { return m_RefreshPeriod; }
    bool IsReadPending() const { return m_ReadPending; }
    // Any nonzero value counts as pending, negative ones included.
    bool IsScrollPending() const { return m_Scrolling != 0; }
    QString GetMemZone() const { return m_Zone; }
    void SetMemZone(const QString& zone);
    QStringList GetAddrBoxItems() const;
    QList<U64> GetHistory() const { return m_HistAddrs; }
    // Can be null, since the member starts that way.
    CEditOverlay* GetEditOverlay() const { return m_Overlay; }
    CComboBox* GetAddrBox() const { return m_AddrBox; }
    CComboBox* GetRefreshBox() const { return m_RefreshBox; }
    QMemBlocks GetPendingEdits() const { return m_PendingEdits; }
    bool IsBigEndian() const { return m_BigEndian; }
    // Only stores the flag. Text already on screen is not repainted by this call.
    void SetBigEndian(bool big) { m_BigEndian = big; }

    // CWindow
    void Clear() override;
    void Repaint() override;
    // Forgets the bytes read so far (after a reset or a download) and repaints.
    void DropCachedMemory();
    void Update(U32 pc) override;
    void SetFont(int id, QFont& font) override;
    void SetPreference(int id, I64 value) override;
    void SetEnabled(bool enabled) override;
    void SetActive(bool active) override;
    void SetName(QString name) override;
    void CancelOperation() override;
    QString GetDisplayName() override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    bool IsMatched(QString name) override;
    bool IsEmpty() override;
    bool IsEscapeKeyOpActive() override;
    bool IsBackgrMemAccRequired() override;
    void SetContentVisible(bool visible) override;
    void UpdateActions() override;
    void ConnectSignals() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The state functions belong together: ids lead to names and value texts, and SetStateValue
    // takes a value back by name. A new key has to be known to all of them, or it would be saved
    // and not restored.
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;

    // Device events.
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceRunToSymbolDone(U32 pc) override;
    void OnDeviceStepped(U32 pc) override;
    // status runs parallel to data: entry i of both belongs to addr + i. For 4 bytes read at
    // 0x100, status[3] tells about 0x103.
    void OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status) override;
    void OnDeviceReadMemFailed(U32 addr, U32 count, const char* zone) override;
    void OnDeviceConfigParamChanged(int id, int value) override;
    void OnDeviceWriteMemDone(U32 addr, U32 count, U8* data) override;
    void OnDeviceWriteMemFailed(U32 addr, U32 count, U8* data) override;
    void OnDeviceWriteMemMultipleDone(U32 count, U32* addrs, U8* data) override;
    void OnDeviceWriteAccess(bool reg) override;

public slots:
    bool OnPaint(QWidget* widget) override;
    virtual void OnMouseButtonPressed(QMouseEvent* event);
    virtual void OnMouseButtonReleased(QMouseEvent* event);
    virtual void OnMouseMoved(QMouseEvent* event);
    virtual void OnEditorKeyPressed(QKeyEvent* event);
    // While a key is held down, auto-repeat can deliver release events too, marked by
    // isAutoRepeat(). A release event alone does not prove that the key is up.
    virtual void OnEditorKeyReleased(QKeyEvent* event);
    virtual bool OnAddrBoxKeyPressed(QKeyEvent* event);
    virtual void OnKeyUpPressed(QKeyEvent* event);
    virtual void OnKeyDownPressed(QKeyEvent* event);
    virtual void OnKeyRightPressed(QKeyEvent* event);
    virtual void OnKeyLeftPressed(QKeyEvent* event);
    virtual void OnKeyPageUpPressed(QKeyEvent* event);
    virtual void OnKeyPageDownPressed(QKeyEvent* event);
    virtual void OnHomeKeyPressed(QKeyEvent* event);
    virtual void OnEndKeyPressed(QKeyEvent* event);
    virtual void OnKeyPastePressed();
    virtual void OnKeyOtherPressed(QKeyEvent* event);
    // Gets no event, so whether the release was an auto-repeat has to be settled by the caller.
    virtual void OnKeyPageUpReleased();
    virtual void OnKeyPageDownReleased();
    virtual void OnActionPasteTriggered();
    virtual void OnAddrBoxEditingFinished();
    virtual void OnRefreshRateChanged();
    virtual void OnItemFormatChanged();
    virtual void OnItemEditingFinished();
    void OnSizeChanged(int width, int height) override;
    // QAbstractSlider emits actionTriggered when sliderPosition has already moved but value has
    // not yet followed. Inside such a slot the new place is sliderPosition(), and value() is still
    // the old one.
    virtual void OnScrollbarActionTriggered(int action);
    virtual void OnSliderMoved(QAbstractSlider* slider);
    void OnContextMenuRequested(QPoint pos) override;
    void OnActivationChanged(bool active) override;
    // One slot without arguments for a choice of three sizes, so the chosen one has to be found
    // from the actions or the sender.
    virtual void OnActionViewFormatTriggered();
    virtual void OnActionAccessWidthTriggered();
    virtual void OnActionGotoAddressTriggered();
    virtual void OnActionFillTriggered();
    virtual void OnActionLoadTriggered();
    virtual void OnActionSaveTriggered();
    virtual void OnActionAutoRefreshTriggered();
    virtual void OnActionShowToolbarTriggered();
    virtual void OnActionCopyTriggered();
    virtual void OnActionCopyHexTriggered();
    virtual void OnActionCopyTextTriggered();
    virtual void OnActionCopyBinaryTriggered();
    virtual void OnActionCopyIntListTriggered();
    virtual void OnActionGoBackTriggered();
    virtual void OnAutoUpdateTimerTimeout();
    virtual void OnEditUpdateTimerTimeout();
    virtual void OnScrollActionDelayTimeout();
    virtual void OnAutoScrollSelectionTimerTimeout();
    virtual void OnMemZoneMenuActionTriggered(QAction* action);
    virtual void OnUpdateTimerTimeout();
    void OnSysVarChanged(int index, I64 value) override;
    void OnFlagChanged(WINDOW_FLAGS flags, bool on) override;
    void OnProjectFileClosed(QString path) override;
    virtual void OnToolbarChevronClicked();
    void OnDragDrop(QDropEvent* event) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _InitForm();
    void _InitWindow();
    void _CreateAddrBox();
    void _CreateRefreshBox();
    void _SetToolbarTabOrder();
    void _SetEditorMinimumWidth();
    void _SetToolbarHeight();
    void _SetAddrBoxWidth();
    void _SetAddrBoxItems(const QStringList& items);
    void _SetToolbarShown(bool shown);
    void _UpdateTitle();
    void _UpdateShowActions();
    void _LoadSettings();
    void _SaveSettings();
    void _PushHistory(U32 viewStart, U32 cursor);
    void _ResetOverlay();
    U32 _ResizeToVisible();
    void _PageUp();
    void _PageDown();
    void _GoToEnd();
    void _ExtendSelection();
    void _SnapSelection();
    void _UpdateSelectionBuffer();
    void _StartMouseSelection();
    void _SetCursorToCell(int row, int col);
    // A byte range touches whole rows. With the view at 0x1000 and 16 bytes per line, 2 bytes at
    // 0x100F touch rows 0 and 1.
    void _MarkRows(U32 addr, U32 count);
    void _DrawRow(QPainter& p, int row, bool focus);
    void _MoveRows(int rows);
    void _SwitchOffAutoRefresh();
    void _AddMemZoneMenu(QMenu* menu);
    // Bytes that are not cached arrive only after the device thread has read them, so a copy
    // cannot always finish in the call that starts it. The kind has to survive until then.
    void _StartCopy(int kind);
    void _RunCopy(int kind);
    // The error of a copy or a save whose range could not be read completely.
    void _ReportUnreadable(U32 addr, U32 count);
    QString _ShowGoToDialog();
    QString _ShowRefreshDialog();
    bool _GetSelectionOrViewRange(U32* addr, U32* count);
    QByteArray _ZoneBytes() const;
    // The pointer is tied to the array passed in. Keep the result of _ZoneBytes in a named
    // variable while the pointer is in use, because a temporary is gone at the end of the
    // statement.
    const char* _ZonePtr(const QByteArray& bytes) const;
    U32 _BufEnd64Low() const;
    // 64 bits wide because the end of a range at the top of memory does not fit in a U32:
    // 0xFFFFFFF0 + 0x10 is 0x100000000, which would wrap to 0 and break comparisons.
    U64 _BufEnd() const;
    bool _SelectionOnRow(int row, U32* s, U32* u) const;

    CComboBox* m_AddrBox = nullptr;
    CComboBox* m_RefreshBox = nullptr;
    CTimer* m_AutoRefreshTimer = nullptr;
    // The delay counts from the last edit, so edits at 0, 300 and 600 ms are written together at
    // 1100 ms.
    CTimer* m_EditUpdateTimer = nullptr;
    CTimer* m_UpdateTimer = nullptr;
    CTimer* m_ScrollDelayTimer = nullptr;
    CTimer* m_TitleTimer = nullptr; // the title after line scrolls
    CTimer* m_AutoScrollTimer = nullptr;
    // A set, so a row marked several times before a repaint is held once. It has no order.
    QSet<int> m_RowsToRepaint;
    // Has meaning only during that event, so drawing code called at other times must not rely on
    // it.
    QRegion m_PaintRegion; // of the paint event being handled
    QHash<U32, U8> m_Changes;
    // The history is kept in two lists, and _PushHistory takes a value for each. Add and remove
    // entries in both together, or view starts and cursors no longer match.
    QList<U64> m_HistAddrs;
    QList<U64> m_HistCursors;
    QString m_LastInput = QStringLiteral("0");
    QString m_Zone;
    // Until these are written the target still has the old values, so bytes read in the meantime
    // do not contain the edits.
    QMemBlocks m_PendingEdits;
    U32 m_ItemSize = 1;
    // Starts at 0, which is none of the widths 1, 2 and 4 that the actions offer. Code that
    // divides by it or steps with it must deal with 0 first.
    U32 m_AccessWidth = 0;
    CMemBuffer m_Buf;
    CMemBuffer m_ResumeSnapshot;
    CEditOverlay* m_Overlay = nullptr;
    CGlyphTable m_Glyphs;
    // GetCharWidth and GetLineHeight return these two. Both start at 0, so no pixel size may be
    // divided by them before they are set.
    int m_CW = 0;
    int m_LH = 0;
    int m_Margin = 2;
    int m_RefreshPeriod = 0;
    U32 m_ViewStart = 0;
    U32 m_Cursor = 0;
    int m_CursorNibble = 0;
    bool m_CursorInText = false;
    // Anchor, end and length are stored separately, and their getters do not derive one from
    // another. Code that changes one has to keep the others in step.
    U32 m_SelAnchor = 0;
    U32 m_SelEnd = 0;
    U32 m_SelLength = 0;
    bool m_Selecting = false;
    QPoint m_PressPos;
    CMemBuffer m_SelBuf;
    int m_Scrolling = 0;
    bool m_ReadPending = false;
    bool m_SkipChangeMarking = false;
    bool m_BigEndian = false;
    bool m_AddrBoxLive = true;
    int m_SliderAction = 0;
    int m_LastKey = 0;
    qint64 m_MenuClosedAt = 0;
    QString m_Title;
    // The pending copy or file-save read.
    int m_CopyPending = 0;
    int m_CopyKind = 0;
    QString m_CopyFile;
    // Kept apart from m_Zone, which SetMemZone can change while the read is still under way.
    QString m_CopyZone;
    // A read answer names its address, count and zone but not who asked. The stored range is what
    // can tell the answer to a copy from one meant for the view.
    U32 m_CopyAddr = 0;
    U32 m_CopyCount = 0;
};

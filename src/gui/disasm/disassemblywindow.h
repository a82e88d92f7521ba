#pragma once
// CDisassemblyWindow: the machine code around the PC or any address, with label and source rows, encodings,
// aligned comments and the PC row; a side bar with breakpoint, tracepoint and PC marks; Go To, Go To PC,
// Set Next PC, Run To Cursor, and the instruction steps of the command handlers. It paints its rows itself
// onto the viewport of an empty text area, from a line buffer that grows up and down while the view
// scrolls. One window in the process; GUI thread only.
#include "gui/disasm/disasmlines.h"
#include "gui/framework/window.h"
#include "gui/framework/windowservices.h"

#include "foundation/types.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>

#include <vector>

class CSideBar;
class QAction;
class QFrame;
class QKeyEvent;
class QPlainTextEdit;
class QScrollBar;
class QTimer;
class QWheelEvent;

class CDisassemblyWindow : public CWindow, public IDisassemblyService
{
    Q_OBJECT
public:
    explicit CDisassemblyWindow(QWidget* parent = nullptr);
    ~CDisassemblyWindow() override;

    // The window built last; null when none exists.
    static CDisassemblyWindow* Instance();

    // ---- line model ----
    void GoToAddress(I64 addr);
    void ShowAddress(I64 addr, bool emitSelection, bool force, bool align);
    void ShowPC(U32 pc);
    void Rearrange();
    void Arrange(U32 start, U32 end);
    void SetCursorRow(int row, bool emitSelection, bool ensureVisible);
    void EnsureRowVisible(int row);
    int GetRowOfAddr(U32 addr) const { return DISASM_GetRowOfAddr(m_Lines, addr); }
    I64 GetAddrOfRow(int row) const;
    I64 GetTopAddr() const { return GetAddrOfRow(m_TopRow); }
    I64 GetFirstAddr() const { return GetAddrOfRow(0); }
    I64 GetLastAddr() const { return GetAddrOfRow(m_Lines.Size() - 1); }
    bool IsHeaderRow(int row) const { return DISASM_IsHeaderRow(m_Lines, row); }
    int GetVisibleRowCount() const;
    const DISASM_LINE_BLOCK& GetLines() const { return m_Lines; }
    int GetTopRow() const { return m_TopRow; }
    int GetCursorRow() const { return m_CursorRow; }
    I64 GetPcAddr() const { return m_PcAddr; }
    void SetTopRow(int row);
    // Runs the pending buffer extensions now (the do-work timer's ticks) until nothing is missing.
    void CompletePendingWork();

    // ---- texts ----
    QString GetRowText(U32 addr) const;
    QString GetSelectedText() const;
    // The word under a point of the text area that a hover tip explains: an operand or a comment word of
    // an instruction row (never the mnemonic); empty elsewhere.
    QString GetToolTipWordAt(QPoint pos) const;
    // Shows the register or symbol tool tip of the word at the global position; false when it has none.
    bool ShowSymbolToolTip(const QString& word, QPoint globalPos);
    // The rows (relative to the top row) marked as call sites of the caller frames at the last paint.
    const QSet<int>& GetCallSiteRows() const { return m_CallSiteRows; }
    QColor GetRowBackgroundForTests(int row) { return GetRowBackground(row); }
    // Selection from the anchor to the moving end, each (column, row of the buffer).
    void SetSelection(QPoint anchor, QPoint end);

    // ---- commands ----
    void ShowProgramEntryPoint();
    // The program file was read again: the view is built anew at the place it showed before.
    void RefreshAtCurrentPosition();
    void StepInst() override;
    void StepOverInst() override;
    void UpdateSidebar();
    CSideBar* GetSideBar() const { return m_SideBar; }
    QPlainTextEdit* GetTextArea() const { return m_Editor; }

    // ---- IDisassemblyService ----
    void ShowAddress(U64 addr) override { ShowAddress(I64(addr), true, true, true); }
    bool IsEmpty() override;
    bool ShowInstTooltip(U64 addr, QPoint pos, const QString& word, qreal charWidth) override;
    bool ExportToFile(const QString& path, QString* error) override;
    QString AskExportFile(QString* error) override;

    // ---- CWindow ----
    QString GetName() const override { return QStringLiteral("Disassembly"); }
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    void Clear() override;
    void Repaint() override;
    void Update(U32 pc) override;
    void SetFont(int id, QFont& font) override;
    void SetColor(int id, QColor& color) override;
    void SetPreference(int id, I64 value) override;
    // The window state's own key: "ExecCountersShown", the execution counters' preference.
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;
    void SetActive(bool active) override;
    void UpdateActions() override;
    void CancelOperation() override;
    bool IsEscapeKeyOpActive() override { return HasSelection(); }
    bool OnPaint(QWidget* widget) override;
    void OnSizeChanged(int width, int height) override;
    void OnContextMenuRequested(QPoint pos) override;
    void OnGuiInitComplete() override;
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;
    void OnPluginUnloaded(QString path, PLUGIN_TYPES kind) override;
    void OnDataFileOpened(QString path) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceExecModeChanged(U32 mode) override;
    void OnDeviceBPStateChanged() override;
    void OnDeviceTPStateChanged() override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceStopInstTraceDone() override;
    void OnCallStackUnwinded() override;

    // The Go To dialog's question (tests replace it): the entered text, empty when cancelled.
    typedef QString (*ASK_LOCATION_FUNC)(QWidget* parent, const QString& title, const QString& preset);
    static void SetAskLocationHook(ASK_LOCATION_FUNC func);

signals:
    void ResetExecCounters();

public slots:
    void ScheduleRepaintAll();
    void OnDoWorkTimerTimeout();
    void OnSidebarClicked(int row, int button);
    void OnActionGotoAddressTriggered();
    void OnActionShowPCTriggered();
    void OnActionSetNextPCTriggered();
    void OnActionRunToCursorTriggered();
    void OnActionShowCodeProfileTriggered();
    void OnSideBarContextMenuRequested(QPoint pos);

private:
    bool HasSelection() const { return m_SelAnchor != m_SelEnd && m_SelAnchor.x() != m_SelEnd.x(); }
    bool ShowsHeaders() const;
    void OnDisassArangeDone(U32 start, U32 end);
    void OnDisassArangeFailed(U32 start, U32 end);
    int FindHeaderAbove(int row) const;
    int HeaderBlockStart(int row) const;
    bool IsRowShown(int row) const;
    void MarkRowDirty(int row);
    void RequestRepaint();
    void UpdateVertScrollBar();
    void UpdateHorzScrollBar();
    int HorzScrollMaximum() const;
    bool HorzScrollBarOutdated() const;
    // Pixel width of a row; an instruction row's width needs its columns as PaintInstRow counts them.
    int RowWidth(int row, int instColumns) const;
    // Widens m_WidestLine to the rows in view and sets the horizontal scroll bar by it before they are painted.
    void FitHorzScrollBar();
    // Emits InstSelected, counted in m_Selections.
    void SelectInst(I64 addr);
    // Selects addr unless the selections made since the count `since` ended with it.
    void SelectInstOnce(I64 addr, int since);
    void AfterTopRowChange();
    void CreateActions();
    bool OnKeyPressed(QKeyEvent* event);
    void OnArrowOrPageKey(int delta, bool page);
    void OnEditorClicked(QPoint pos, int button);
    void OnMouseWheelScrolled(QWheelEvent* event);
    void OnVertScrollbarActionTriggered(int action);
    void PerformAtCursor(const char* objectName);

    // ---- painting ----
    QColor GetDefaultBackground();
    QColor GetRowBackground(int row);
    QColor GetRowForeground(int row);
    QColor GetColorOfValue(U32 value) const;
    int PaintInstRow(QPainter& painter, QRect rect, U32 addr, bool plain);
    // Columns of an instruction row whose text (comment aligned) is alignedText.
    int InstColumns(const QString& alignedText) const;
    void DrawHighlightedText(QPainter& painter, const QString& text, QRect rect);
    bool IsHalted() const;
    void UpdateCallSiteRows();
    void OnHover(QPoint pos);

    CSideBar* m_SideBar = nullptr;
    QPlainTextEdit* m_Editor = nullptr;
    QScrollBar* m_ScrollBar = nullptr;
    QScrollBar* m_ScrollBarH = nullptr;
    QFrame* m_FrameH = nullptr;
    QTimer* m_DoWorkTimer = nullptr;
    // The window's own actions by object name, looked up once: UpdateActions runs at every halt.
    QHash<QString, QPointer<QAction>> m_ActionsByName;
    QAction* FindAction(const char* name);
    QSet<int> m_Dirty;
    DISASM_LINE_BLOCK m_Lines;
    std::vector<U32> m_Addrs;
    int m_TopRow = 0;
    int m_WidestLine = 0;
    int m_CursorRow = -100;
    I64 m_PendingCursorAddr = -1;
    int m_Selections = 0;
    I64 m_LastSelection = -1;
    QString m_LastInputText = QStringLiteral("0");
    int m_Direction = 0;
    int m_LineHeight = 0;
    I64 m_PcAddr = -1;
    I64 m_SavedTopAddr = -1;
    I64 m_TopAddrBeforeOpen = -1; // the top row's address when the last program file was opened
    int m_CharWidth = 0;
    int m_WheelRemainder = 0; // wheel angle not yet turned into rows
    QPoint m_SelAnchor;       // (column, row)
    QPoint m_SelEnd;
    QColor m_DefaultBackground;
    QSet<int> m_CallSiteRows;
};

// Builds the window's service registration: the main window's command handlers reach the disassembly
// window through it. Null unregisters.
void DISASM_RegisterServices(CDisassemblyWindow* window);

#pragma once
// CSourceWindow: the source viewer. It shows the program's source files as documents in tabs, follows the
// PC after every halt (PC line, side-bar arrow, scrolling), steps on source level, runs to the cursor,
// sets the next statement, and edits and saves files. Documents are kept by document id: the symbol
// model's source-file index, or an id of the window's own for a file the model does not know.
// GUI thread only.
#include "gui/framework/window.h"
#include "gui/source/findtext.h"
#include "gui/source/srcdocument.h"

#include "foundation/types.h"
#include "symbols/srcloc.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class CSideBar;
struct EDIT_EVENT;
class CSourceEditor;
class QAction;
class QComboBox;
class QDrag;
class QWheelEvent;
class QFileSystemWatcher;
class QFrame;
class QMenu;
class QTabBar;
class QTimer;
class QToolButton;

enum DOC_OPEN_MODES
{
    DOC_OPEN_SHOW = 0,
    DOC_OPEN_ADD = 1,
    DOC_OPEN_LOAD = 2,
};

class CSourceWindow : public CWindow
{
    Q_OBJECT
public:
    struct DOC
    {
        U32 Id = 0;
        QString Path;
        QString FileName;
        bool Exists = false;
        bool Loaded = false; // the file's text was read
        SRC_TEXT Src;
        int FirstLine = 0;
        QPoint Cursor;
        // The file as last read or written, or as last seen changed: a change on disk is noticed by size
        // and time, then told by content.
        qint64 DiskSize = -1;
        qint64 DiskTime = -1;
        int DiskHash = 0;
        // The file's content when the program was loaded: the sources it was built from.
        int BuildHash = 0;
        // Header bar texts chosen last in this document.
        QString ScopeText;
        QString SymbolText;
    };
    struct OBSV_POINT
    {
        U32 DocId = 0;
        U32 Line = 0;
        U32 Column = 0;
        U32 Reserved = 0;
        int HScroll = 0;
        int VScroll = 0;
    };

    explicit CSourceWindow(QWidget* parent = nullptr);
    ~CSourceWindow() override;

    // The window built last (the main window builds one); null when none exists.
    static CSourceWindow* Instance();

    CSourceEditor* GetEditor() const { return m_Editor; }
    CSideBar* GetSideBar() const { return m_SideBar; }
    QTabBar* GetTabBar() const { return m_TabBar; }
    QToolButton* GetTabBarButton() const { return m_TabBarButton; }

    // ---- documents ----
    void Open(const QString& path, int mode = DOC_OPEN_SHOW, int firstLine = -1, QPoint cursor = QPoint());
    void Close(const QString& path);
    void CloseAll();
    // Closes every document but the active one.
    void CloseAllButThis();
    void CloseAllUneditedDocuments();
    // 0 nothing asked or No, 1 Yes (saved), 2 Cancel (nothing closed).
    int NotifyUserClose(const QString& path);
    int NotifyUserCloseAll();
    int NotifyUserCloseAllButThis();
    // The question of NotifyUserCloseAll with every document kept open, as an exit needs until the user file
    // has listed them: Yes saves the edits, No drops them (the documents show their files as they are now), so that
    // neither is asked about again. 0 nothing asked or No, 1 Yes, 2 Cancel or a save that failed (nothing
    // dropped).
    int AskSaveAllKeepOpen();
    // The program's open closes the documents (another program than the one they were shown with; the same one
    // built again keeps them).
    bool ClosesDocumentsFor(const QString& programPath) const;
    void Save(const QString& path);
    // False when the file could not be written (the user was told; the document stays unsaved). With
    // `error`, the log line is left to the caller, which gets its text there: a command reports it after its
    // own echo.
    bool SaveDocument(U32 id, QString* error = nullptr);
    void SaveAll();
    void ReopenResolvedDocuments();
    void ResetFileSaveStates();
    bool HasDocumentWithUnsavedChanges() const;
    bool HasModifiedDocument() const { return !m_FileSaveStates.isEmpty(); }
    QStringList GetDocsWithUnsavedChangesFileNames() const;
    U32 GetFileCount() const { return U32(m_Documents.size()); }
    int GetTabNumber(const QString& path) const;
    QString GetTabPath(int index) const;
    // The document of a path (see GetTabNumber for how paths match); null when none is loaded.
    const DOC* GetFile(const QString& path) const;
    const DOC* GetActiveFile() const
    {
        const auto it = m_ActiveDocId < 0 ? m_Documents.constEnd() : m_Documents.constFind(U32(m_ActiveDocId));
        return it == m_Documents.constEnd() ? nullptr : &it.value();
    }
    int GetActiveDocId() const { return m_ActiveDocId < 0 ? -1 : int(m_ActiveDocId); }
    // The document's current text (edit buffer, else the loaded text); null when not loaded.
    QString GetDocText(const QString& path) const;
    QStringList GetFilePaths() const;
    bool IsOpen(const QString& path) const;
    // The paths of the tabs, in tab order.
    QStringList GetOpenDocs() const;
    // A line of a loaded document as read (without its line feed); empty when not loaded or beyond its end.
    QString GetFileTextLine(const CSrcLoc& loc) const;
    // A line of the document the editor shows, with its edits; empty for another document.
    QString GetActiveDocTextLine(const CSrcLoc& loc) const;
    // The document id of a path: the symbol model's file index, else an id of this window's own.
    U32 DocIdOf(const QString& path);
    // The document no longer matches the file the program was built from: it has unsaved edits, or its
    // file's content differs from the one at the program's load (saved or changed by another program).
    bool IsDocumentModified(U32 id) const;
    // Documents whose files another program changed: read again when they have no unsaved edits, else
    // after the user agreed to drop the edits. A file is read only when its size or time changed.
    void ReloadChangedDocuments();
    void SetShowDocOutOfDateNotifications(bool on) { m_ShowDocOutOfDateNotifications = on; }
    // Tells the user once per document that it no longer matches the program.
    void NotifyIfSourceChanged(U32 id);

    // ---- document tab bar ----
    // The tab bar never scrolls: a current tab that would lie behind the drop-down button moves to the front.
    void KeepCurrentTabVisible();
    // Swaps tab i with the first tab.
    void MoveTabToFront(int index);
    void UpdateDocTabBar();
    // The current tab bold in the highlight colour while the window has the focus.
    void UpdateDocTabBarHighlights();
    void UpdateDocTabBarTexts();
    // The menu of all tabs under the drop-down button; the chosen tab becomes current.
    void OnTabBarArrowButtonPressed();
    // A right click makes the tab under the point current.
    void OnTabBarClicked(QPoint pos, int button);
    void OnTabBarContextMenuRequested(QPoint pos);
    void OnSizeChanged(int width, int height) override;
    void OnFocusChanged(bool focus) override;

    // ---- window state ----
    // Shows the documents again (after a change of how instructions are shown), keeping tabs and edits.
    void Refresh();
    void SaveState();
    void RestoreState();

    // ---- PC and locations ----
    void Update(U32 pc) override;
    void ClearPC();
    CSrcLoc GetPcLoc() const { return m_PcLoc; }
    U32 GetPcAddr() const { return m_PcAddr; }
    void SelectPcLine();
    // Go To PC: through the command Show.PCLine, which the console then shows as it shows the menu's.
    void OnActionShowPCTriggered();
    // The PC's line, recorded on the observation trail.
    void ViewPC();
    void SetAutoExpandPcLine(bool on) { m_AutoExpandPcLine = on; }
    // Puts the column of text found in the location's line into the location (its own column, less one,
    // when it has one); false when the line does not hold the text.
    bool ResolveSrcLineColumn(CSrcLoc& loc, const QString& text) const;
    void OnBacktraceSelectionChanged(I64 index) override;
    // Selects the line of the program's main function; nothing without one.
    void ShowProgramEntryPoint();
    void SelectSrcLoc(const CSrcLoc& loc, int length = 0, bool focus = true, bool record = false);
    void SelectNextObsvPoint();
    void SelectPrevObsvPoint();
    QList<OBSV_POINT> GetObsvPoints() const { return m_ObsvPoints; }
    int GetObsvPointIndex() const { return m_ObsvPointIndex; }
    void HighlightPcLine();
    void HighlightCallSites();
    void OnCallFrameEvaluated(int frame) override;
    void OnCallStackUnwinded() override;
    void ScrollToPc(bool quarter);
    void EnsurePcVisible(bool center);
    void ExpandPcLine();
    // Row of the PC: its instruction row, else its source row; -1 when the active document does not show it.
    int GetPcRow() const;
    // The editor has no cursor until a click, a jump or the first movement key (which starts at the PC).
    void RemoveCursor();

    // ---- stepping and debugging actions ----
    void StepIntoAsync();
    void StepOverAsync();
    void StepOutAsync();
    void RunToCursor();
    void SetNextStatement();
    void SetNextInstruction();
    // The argument text of Debug.RunTo for the cursor row; empty when the row is not usable.
    QString GetRunToCursorArg() const;
    // A data breakpoint on writes to the symbol pre-set as the argument of Break.OnChange.
    void BreakOnChange();

    // The PC line, the call sites and the side bar's marks set again; only the rows whose look changed are
    // repainted.
    void UpdateMarks();

    // ---- side bar ----
    void UpdateSidebarIcons();
    // The address range of every visible row: a source row spans the first code block of its line, an
    // instruction row is the empty range at its address.
    void UpdateSidebarRowAddrs();
    // Hands the active document's code ranges to the code profile, which then reads their counters.
    void UpdateCodeProfile();

    // ---- header bar ----
    QComboBox* GetScopeBox() const { return m_ScopeBox; }
    QComboBox* GetSymbolBox() const { return m_SymbolBox; }
    QFrame* GetHeaderBar() const { return m_HeaderBar; }
    void InitHeaderBar(U32 docId);
    // Selects a function in the symbol box without moving the editor.
    void SetHeaderBarSelection(ELF_SYM_HANDLE handle);
    void OnComboBoxScopeIndexChanged();
    void OnComboBoxSymbolsIndexChanged();
    void SetHeaderBarVisible(bool visible);
    void SetHeaderBarLocked(bool locked);
    // Without a locked bar, the tabs start right of the side bar's icon column.
    void AdjustHeaderBarLeftMargin();
    void OnActionLockHeaderBarTriggered();
    void OnHeaderBarUpdateTimerTimeout();

    // ---- context menus ----
    // The editor's context menu for its cursor row, filled but not run; the caller deletes it.
    QMenu* CreateEditorMenu();
    QMenu* CreateSideBarMenu(int row);
    // The "Line Number&s" submenu: one checkable entry per frequency; the caller owns it.
    QMenu* CreateLineNumbersMenu(QWidget* parent);
    void OnActionLineNumberFreqTriggered(QAction* action);
    // The editor's cursor row; the PC's row while the editor has no cursor.
    int GetCursorOrPcRow() const;
    void OnGuiInitComplete() override;
    void OnContextMenuRequested(QPoint pos) override;
    void OnSideBarContextMenuRequested(QPoint pos);
    void OnHeaderBarContextMenuRequested(QPoint pos);
    // Hands a request in window coordinates to the tab bar, side bar, header bar or editor under it.
    void ShowContextMenu(QPoint pos) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;

    // ---- value tool tips ----
    // Shows the value tool tip of what lies under a viewport point; false when there is none (the tip hides).
    bool ShowValueToolTip(const QPoint& viewportPos);
    // The tip shown last: its title and its "label: value" rows, one a line; empty after a hidden one.
    QString GetValueTipText() const { return m_ValueTip; }

    // ---- text drag and zoom ----
    // The drag of the selected word: a picture of it and, as text, its name in the cursor's scope. The
    // caller runs it.
    QDrag* CreateTextDrag(const QString& word);
    // Runs a started drag; tests replace it (a real drag waits for the pointer).
    typedef void (*DRAG_EXEC_FUNC)(QDrag* drag);
    static void SetDragExecHook(DRAG_EXEC_FUNC func);
    // Ctrl + wheel: the source font one point larger or smaller per notch, at least 1 point.
    bool OnMouseWheelScrolled(QWheelEvent* event);

    // ---- find and navigation ----
    // Finds the text in the active document from the cursor; false (and the result text set) when absent.
    bool FindInDocument(const QString& text, bool backward);
    void FindNext();
    void FindPrev();
    void FindNextUnderCursor();
    // The find text and options are the Find In Files dialog's: F3 searches what the dialog would.
    QString GetFindText() const;
    void SetFindText(const QString& text);
    void SetFindOptions(bool caseSensitive, bool wholeWord);
    // The lines a search sees in a document: its text lines, with the instruction rows the editor shows
    // for it when withAsm is set and it is the document shown. Read from the file when not open.
    QList<FIND_LINE> GetDocTextLines(const QString& path, bool withAsm) const;
    static QList<FIND_LINE> ReadDocTextLines(const QString& path);
    // Shows the document and selects length characters at (column, 0-based source line), or in the
    // instruction row of addr when it is not -1 and shown.
    void SelectTextIn(const QString& path, QPoint pos, int length, qint64 addr = -1);
    void ShowNextDocument();
    void OpenIncludeFile();
    // The file named by the include line under the cursor; empty on another line.
    QString GetFileNameUnderCursor() const;
    // "Open <name>" for a file of the program named under the cursor (hidden otherwise); with withHeader
    // also the header or implementation counterpart of the active document.
    void UpdateIncludeFileActions(bool withHeader);
    void GotoHeaderFile();
    // Asks for a line number and performs Show.Line with it; nothing when cancelled.
    void GotoLine();
    // The header of an implementation file or the implementation of a header, among the program's files
    // and beside the document; empty when none.
    QString GetCounterpartPath(const QString& path) const;

    // ---- CWindow ----
    QString GetName() const override { return QStringLiteral("Source"); }
    QString GetStatusText() override;
    bool IsEmpty() override { return m_Documents.isEmpty(); }
    bool IsVisible() override { return true; }
    void Clear() override { CloseAll(); }
    void Repaint() override;
    void SetActive(bool active) override;
    void ExpandAll() override;
    void CollapseAll() override;
    void SelectAll();
    void UpdateActions() override;
    void SetPreference(int id, I64 value) override;
    // Escape drops the editor's selection.
    bool IsEscapeKeyOpActive() override;
    void CancelOperation() override;
    void SetFont(int id, QFont& font) override;
    void OnDataFileOpened(QString path) override;
    // The open documents as "OpenDocument" lines before the window's own state line.
    QString GetStateText(CUserFile* file) override;
    void RestoreWindowState(CUserFile* file) override;
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;
    // One "OpenDocument" line read: false when it names no path or line.
    static bool ParseOpenDocumentLine(const QString& line, QString* path, int* firstLine);
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    void SetColor(int id, QColor& color) override;

    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceBPStateChanged() override;
    void OnDeviceTPStateChanged() override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceStopInstTraceDone() override;

    // Message hooks (tests replace them): the save-error notice.
    typedef void (*SAVE_ERROR_FUNC)(const QString& path, const QString& reason);
    static void SetSaveErrorHook(SAVE_ERROR_FUNC func);
    // The line-end question for a file of mixed line ends: the chosen format (0..2), -1 to keep them.
    typedef int (*EOL_QUESTION_FUNC)(QWidget* parent);
    static void SetEolQuestionHook(EOL_QUESTION_FUNC func);

signals:
    void ResetExecCounters();
    void DocumentStateChanged(U32 docId, bool modified);

private slots:
    void OnTabIndexChanged(int index);
    void OnTabCloseRequested(int index);
    void OnTabMoved(int from, int to);
    void OnCursorPositionChanged();
    void OnDocumentStateChanged(U32 docId, bool modified);
    void OnTextSelectionChanged();
    // Breakpoints below inserted or removed lines move with their text.
    void OnDocumentEdited(const EDIT_EVENT& event);
    void OnSidebarClicked(int row, int button);
    void OnLineExpansionStateToggled(int line);

private:
    void ShowDocument(U32 id);
    // Tells the other windows the cursor's line (or instruction), which their commands then act on.
    void _SelectCursorRow();
    // The header bar names the function that holds the line of the active document, when one does.
    void _SelectHeaderBarFuncAt(U32 line);
    bool _IsSelectedCallSite(int editorRow) const;
    void SourceStep(int jobType);
    void ShowPcLoc(const CSrcLoc& loc);
    void LoadText(DOC& doc);
    // Notes the file's size, time and content hash as read or written and watches it for changes.
    void StampFile(DOC& doc, int hash);
    void OnWatchedFileChanged(const QString& path);
    void UnwatchFile(U32 id, const QString& path);
    void SetUpTabBar(QWidget* parent);
    // Asks about the unsaved documents but the one kept (none: every document) and saves them on Yes;
    // the answer, 2 when the user cancelled or a save failed.
    int AskSaveDocuments(I64 keptId);
    void RecordObsvPoint(U32 column, U32 line);
    void RecordClickedObsvPoint(const QPoint& viewportPos);
    void ShowObsvPoint(const OBSV_POINT& point);
    bool IsHalted() const;
    void SyncSideBar();
    void CreateActions();
    void OnShowInstEncodingsTriggered();
    void OnActionShowCodeProfileTriggered();
    QFrame* CreateHeaderBar(QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void AddNavActions();

    QTabBar* m_TabBar = nullptr;
    QToolButton* m_TabBarButton = nullptr;
    CSideBar* m_SideBar = nullptr;
    CSourceEditor* m_Editor = nullptr;
    QHash<U32, DOC> m_Documents;
    QHash<U32, bool> m_FileSaveStates;
    QHash<U32, bool> m_OutOfDateNotified;
    QList<DOC> m_SavedDocs;
    // Side bar ranges of source lines by (document id << 32 | line): the line table does not change while
    // a program is loaded.
    QHash<U64, QPair<U32, U32>> m_LineRanges;
    // Whether a document's file changed on disk since it was read, by document id: known until the watcher
    // reports a change of the file (a halt then asks the file system nothing).
    QFileSystemWatcher* m_DiskWatcher = nullptr;
    mutable QHash<U32, bool> m_DiskModified;
    int m_SavedTabIndex = -1;
    bool m_ShowDocOutOfDateNotifications = true;
    QHash<QString, U32> m_OwnIds;
    U32 m_NextOwnId = 0x40000000u;
    QList<OBSV_POINT> m_ObsvPoints;
    int m_ObsvPointIndex = 0;
    CSrcLoc m_PcLoc;
    U32 m_PcAddr = 0;
    I64 m_ActiveDocId = -1;
    bool m_PendingScrollToPc = false;
    bool m_PendingCursorToPc = false;
    bool m_AutoExpandPcLine = false;
    bool m_Switching = false;
    bool m_CheckingDisk = false;
    QFrame* m_HeaderBar = nullptr;
    QComboBox* m_ScopeBox = nullptr;
    QComboBox* m_SymbolBox = nullptr;
    QTimer* m_HeaderBarTimer = nullptr;
    QWidget* m_HeaderSpacer = nullptr;
    QTimer* m_TooltipTimer = nullptr;
    // Runs the dialog's search from the cursor of the active document.
    bool FindFromCursor(bool backward);
    bool m_ContextMenuOpen = false;
    QString m_ValueTip;
    bool ShowInstToolTip(const QPoint& p, int row);
    // A press on the selected word arms a drag of it; the next release or a started drag disarms it.
    bool m_DragPending = false;
    QString m_DragText;
    QPoint m_DragStartPos;
};

// Creates the source window's adapters for the services the command handlers and the lower layers call,
// and registers them for the window; null unregisters.
void SOURCE_RegisterServices(CSourceWindow* window);

// The command table's id of an action object name; -1 when no row has it.
int SOURCE_ActionId(const char* objectName);

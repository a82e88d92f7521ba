#pragma once
// CModelViewWindow: the base of every table and tree window (breakpoints, call stack, call graph, code
// profile, data graph, functions, globals, locals, registers, source files, symbols, watch). A CTableModel
// shown through a CSortFilter proxy in a CTreeView with the CTableHeader, optionally inside a filter bar;
// per-column settings and automatic widths; lazy item updates (only the items the update mode selects and
// that are not current are asked, coalesced by a 10 ms timer, retried by a 1000 ms scroll watchdog, never
// while a step is queued); change marks that age by one level per step and end when the target runs;
// expansion, keys, mouse, drag and per-item display formats; tree-state backups per id.
//
// A subclass creates the model and the view, calls SetView and SetModel and describes its columns.
// GUI thread only.
#include "gui/framework/timer.h"
#include "gui/framework/window.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPersistentModelIndex>

#include <climits>

class CFilterHeaderView;
class CItemDelegate;
class CSortFilter;
class CTableModel;
class CTreeView;
class QDrag;
class QHeaderView;
class QKeyEvent;
class QMouseEvent;

// A tree state kept under a backup id.
struct TREE_STATE_BACKUP
{
    QHash<U32, U8> ExpandedItems;
    int HScroll = -1;
    int VScroll = -1;
    QList<int> ColumnWidths;
    QList<int> CurrentPath;
    int CurrentColumn = -1;
    int SortColumn = 0;
    bool SortAscending = true;
    U64 RecordedAt = 0; // the collapses counted when its expanded items were last recorded
};

// Bits of RestoreState's flags: each leaves one aspect as it is.
enum TREE_RESTORE_FLAGS : U32
{
    TREE_RESTORE_KEEP_WIDTHS = 0x01,
    TREE_RESTORE_KEEP_EXPANDED = 0x02,
    TREE_RESTORE_KEEP_SCROLL = 0x04,
    TREE_RESTORE_KEEP_SORT = 0x08,
    TREE_RESTORE_KEEP_CURRENT = 0x10,
};

class CModelViewWindow : public CWindow
{
    Q_OBJECT
public:
    CModelViewWindow(QWidget* parent = nullptr, const QString& name = QString(),
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~CModelViewWindow() override;

    QAction* actionExpandAll;
    QAction* actionCollapseAll;
    QAction* actionDisplayAsBinary;
    QAction* actionDisplayAsDec;
    QAction* actionDisplayAsHex;
    QAction* actionDisplayAsChar;
    QAction* actionRefreshItem;
    QAction* actionRefreshAll;
    QAction* actionToggleFilterBar;

    // ---- CWindow operations ----
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Clear() override;
    void Repaint() override;
    void Update(U32 pc) override;
    void SetFont(int id, QFont& font) override;
    void SetPreference(int id, I64 value) override;
    void ShowContextMenu(QPoint pos) override;
    void SetSrcLanguage(ELF_SRC_LANG language) override;
    void SetEnabled(bool enabled) override;
    void SetActive(bool active) override;
    void ScrollToTop() override;
    void ScrollToBottom() override;
    void ScrollBy(int dx, int dy) override;
    void ApplyEditFocus() override;
    void ClearStateBackup() override;
    void BackupState(int id) override;
    void RestoreState(int id, U32 flags = 0) override;
    void ExpandAll() override;
    void CollapseAll() override;
    void SetDisplayFormat(int format) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    bool IsEmpty() override;
    bool IsVisible() override;
    void OnDragEnter(QDragEnterEvent* event) override;
    void AddDisplayFormatMenu(QPoint pos, QMenu* menu) override;
    void UpdateActions() override;
    void ConnectSignals() override;

    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceWriteAccess(bool reg) override;

    // ---- own virtual operations ----
    virtual bool IsFlatList();
    virtual bool IsAllExpanded();
    virtual bool IsAllCollapsed();
    virtual bool IsCurrentItem(const QModelIndex& index);
    virtual bool IsEditedItem(const QModelIndex& index);
    virtual bool IsItemExpanded(const QModelIndex& index);
    virtual bool IsItemVisible(const QModelIndex& a, const QModelIndex& b = QModelIndex());
    virtual bool IsItemSelected(const QModelIndex& index);
    virtual bool IsSortable();
    virtual bool IsSortingEnabled();
    virtual bool HasEditRow();
    virtual bool IsFilterBarShown();
    virtual bool IsColumnShown(int column);
    virtual bool IsColumnOptionSet(int column);
    virtual void Reload();
    virtual bool IsItemEnabled(const QModelIndex& index);
    virtual U8 GetColumnOption(int column);
    virtual void AddDisplayFormatActions();
    virtual void InvalidateValues();
    virtual void FixNarrowColumns();
    virtual void InvalidateTexts();
    virtual void UpdateViewport();
    virtual void ClearItemCaches(const QModelIndex& index, bool descendants, bool self);
    virtual void ResizeColumns(bool force);
    virtual void ResizeColumn(int column, bool force, int mode);
    virtual void UpdateItems();
    virtual QByteArray SaveHeaderState();
    virtual bool RestoreHeaderState(const QByteArray& state);
    // The column widths were restored (a saved header): the rows shown no longer widen them.
    void KeepColumnWidths()
    {
        m_FitColumnsPending = false;
        m_LastColumnAsked = {};
    }
    // A layout that starts anew: the rows shown widen the columns again, as at the first start.
    void FitColumnsAgain();
    // The columns follow what the window shows (the user has not sized them, no saved header was restored).
    bool FitsColumns() const { return m_FitColumnsPending; }
    // The width of the window that shows every shown column whole at its fitted width.
    int GetColumnsWidth();
    virtual void SetFilterBarShown(bool shown);
    virtual void SetSortIndicator(int column, int ascending);
    virtual void SetItemUpdateMode(int mode);
    virtual int GetItemUpdateMode();
    virtual bool IsItemUpdateRequired(const QModelIndex& index);
    virtual void SetColumnOption(int column, U8 option);
    virtual void SetView(CTreeView* view, bool withFilterBar);
    virtual void SetFilterHeaderView(CFilterHeaderView* bar);
    virtual void SetFilterCellFocus(int column);
    virtual void SetModel(CTableModel* model, CSortFilter* proxy = nullptr);
    virtual void SetSortingEnabled(bool enabled);
    virtual void SetEditRow(bool on);
    virtual void SetDelegateOption(int option);
    virtual void SetColumnVisible(int column, bool visible, bool resizeNow);
    virtual void SetColumnShown(int column, bool shown);
    virtual void SetColumnOptionFlag(int column, bool editable);
    virtual void SetColumnFlags(int column, U8 flags);
    virtual void SetColumnName(int column, const QString& name);
    virtual void SetIndentation(int indentation);
    virtual void SetDelegateColumns(bool horizontal, bool vertical);
    virtual void SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool descendants, bool self);
    virtual bool IsResizeOnExpand(const QModelIndex& index);
    virtual bool IsResizeOnCollapse(const QModelIndex& index);
    virtual U8 GetItemChangeState(const QModelIndex& index);
    virtual U8 GetItemDisplayFormat(const QModelIndex& index);
    virtual U8 GetColumnDisplayFormat(int column);
    virtual QColor GetItemForeground(const QModelIndex& index);
    virtual QColor GetItemBackground(const QModelIndex& index);
    virtual QSize GetSectionSizeHint(int section);
    virtual QSize GetItemSizeHint(const QModelIndex& index);
    virtual QFont GetColumnFont(int column);
    virtual U8 GetColumnFlags(int column);
    virtual int GetLastVisibleColumn();
    virtual int GetSortColumn();
    virtual int GetSortOrder();
    virtual QString GetColumnName(int column);
    virtual QString GetColumnTitle(int column);
    virtual int GetColumnWidth(int column);
    virtual void SetDelegateColumnOption(int column, int kind);
    virtual void SetColumnByteOption(int column, U8 rule);
    virtual int GetIndentation();
    virtual int GetRowCount(bool withEditRow);
    virtual int GetColumnCount();
    virtual int GetVisibleRowCount();
    virtual int GetVisibleColumnCount();
    virtual void SelectVisibleRow(int n);
    virtual void SetCurrentItem(const QModelIndex& index);
    virtual void ExpandItem(const QModelIndex& index);
    virtual void ExpandTopLevelItems();
    virtual void _ClearCurrentItem();
    virtual void ClearCurrentItem();
    virtual void ScrollToItem(const QModelIndex& index, int hint);
    virtual QRect GetContentRect();
    virtual QRect GetHeaderRect();
    virtual QModelIndex MapToSource(const QModelIndex& index);
    virtual QModelIndex MapFromSource(const QModelIndex& index);
    virtual QModelIndex GetNextSibling(const QModelIndex& index);
    virtual QModelIndex GetTopLevelItem(int row);
    virtual QModelIndex GetRootParent(const QModelIndex& index);
    virtual QModelIndex GetPrevItem(const QModelIndex& index);
    virtual QModelIndex GetNextItem(const QModelIndex& index);
    virtual QModelIndex GetItemAtOffset(const QModelIndex& index, int n);
    virtual QModelIndex GetItemAbove(const QModelIndex& index);
    virtual QModelIndex GetItemBelow(const QModelIndex& index);
    virtual QModelIndexList GetRowTexts(const QModelIndex& index);
    virtual QModelIndex GetIndexAt(const QPoint& pos);
    virtual QModelIndex FindItemByText(const QString& text, Qt::CaseSensitivity cs);
    virtual QModelIndex FindItemByPointer(const void* pointer);
    virtual QModelIndex FindBestMatchingItem(int column, const QString& text);
    virtual QModelIndex FindItemByName(int column, const QString& text);
    virtual QModelIndex GetCurrentIndex(int column = -1);
    virtual QModelIndex GetItemByPath(int column, const QList<int>& path);
    virtual QModelIndexList GetShownItems(int column, bool mapToSource);
    virtual QModelIndexList GetVisibleItems(int column);
    virtual QModelIndexList GetItemsToUpdate(int column);
    virtual QModelIndexList GetChildItems(const QModelIndex& parent, bool intoExpanded, bool intoAll);
    virtual void AddItemDisplayFormatMenu(QPoint pos, QMenu* menu);
    virtual QDrag* StartItemDrag(const QModelIndex& index);
    // The items of Window.Add, Window.Insert and Window.Remove. Windows that take items (TakesItems) override
    // these; the others do nothing. AddItem and InsertItem answer why an item was refused (the user has been
    // told), empty when it was taken; InsertItem adds by default.
    virtual bool TakesItems();
    virtual QString AddItem(QString text);
    virtual QString InsertItem(QString text, QString before);
    virtual void RemoveItem(QString text);

    // ---- helpers (not virtual) ----
    void AddExpandCollapseActions(QMenu* menu);
    bool ToggleCheckState(const QModelIndex& index);
    void ForgetExpandedItems();
    QList<int> GetItemPath(const QModelIndex& index);
    int GetHeaderTextWidth(int column);
    int GetDecorationWidth(const QModelIndex& index);

    CTreeView* GetView() const { return m_View; }
    QHeaderView* GetHeader() const { return m_Header; }
    CTableModel* GetModel() const { return m_Model; }
    CSortFilter* GetProxy() const { return m_Proxy; }
    CFilterHeaderView* GetFilterBar() const { return m_FilterBar; }
    CItemDelegate* GetDelegate() const;
    CTimer* GetUpdateTimer() const { return m_UpdateTimer; }
    CTimer* GetWatchdogTimer() const { return m_WatchdogTimer; }
    int GetRowHeight() const { return m_RowHeight; }
    int GetNavigationKey() const { return m_NavigationKey; }
    int GetFittedWidth(int column) const { return m_FittedWidths.value(column, 0); }
    const TREE_STATE_BACKUP* GetStateBackup(int id) const { return m_Backups.value(id, nullptr); }
    // The point in the view a drag of an item starts from.
    void SetPressPos(const QPoint& pos) { m_PressPos = pos; }
    // The rows in view were asked for their values of the step being delivered (a window that follows the unwound
    // stack asks before its own notice of the step): that notice then leaves them asked.
    void NoteRowsAskedForStep();

signals:
    // The columns were widened to what the window shows.
    void ColumnsFitted();

public slots:
    virtual void OnActionExpandAllTriggered();
    virtual void OnActionCollapseAllTriggered();
    virtual void OnActionRefreshItemTriggered();
    virtual void OnActionRefreshAllTriggered();
    virtual void OnActionToggleFilterBarTriggered();
    virtual void OnKeyPressed(QKeyEvent* event);
    virtual void OnKeyPlusPressed();
    virtual void OnKeyMinusPressed();
    virtual void OnUpdateTimerTimeout();
    virtual void OnWatchdogTimerTimeout();
    virtual void OnMouseMoved(QMouseEvent* event);
    virtual void OnContentAreaClicked(QMouseEvent* event);
    virtual void OnTableAreaDoubleClicked(QMouseEvent* event);
    virtual void OnItemClicked(QModelIndex index);
    virtual void OnItemDoubleClicked(QModelIndex index);
    virtual void OnItemActivated(QModelIndex index);
    virtual void OnItemDisplayFormatActionTriggered();
    virtual void OnItemAboutToExpand(QModelIndex index);
    virtual void OnItemAboutToCollapse(QModelIndex index);
    virtual void OnItemExpanded(QModelIndex index);
    virtual void OnItemCollapsed(QModelIndex index);
    virtual void OnSelectionChanged(QModelIndex current, QModelIndex previous);
    virtual void OnDataChanged(QModelIndex topLeft, QModelIndex bottomRight);
    void OnContentChanged() override;
    virtual void OnScrollBarValueChanged();
    virtual void OnHeaderContextMenuRequested(QPoint pos);
    virtual void OnColumnResized(int column);
    virtual void OnSortIndicatorChanged(int column, Qt::SortOrder order);
    virtual void OnHeaderContextMenuActionTriggered();
    void OnFocusChanged(bool focus) override;
    void OnFlagChanged(WINDOW_FLAGS flags, bool on) override;
    void OnVisibilityChanged(bool visible) override;
    virtual void OnTableHeaderColDividerDoubleClicked(int column);

private:
    // Until the user takes the columns in hand (or a saved header is restored), the columns widen to what
    // the window shows: widths set before the rows and their values came fit only the header texts.
    void _ScheduleColumnFit();
    void _ScheduleColumnFitFor(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void _ScheduleFit();
    void _FitColumnsToContents();
    void _ResizeColumns(bool force, int first, int last);
    // The index of a column in the row at y of the viewport, also when the column lies outside it.
    QModelIndex _IndexAtRow(int x, int y, int column) const;
    // Records the items expanded and forgets those collapsed since the backup's last record, without a walk of
    // every row (a long list held the GUI thread for seconds).
    void RecordExpanded(TREE_STATE_BACKUP* backup);
    void _NoteExpanded(const QModelIndex& index);
    void _NoteCollapsed(const QModelIndex& index);
    void RestoreExpanded(TREE_STATE_BACKUP* backup, const QModelIndex& index, int depth);
    U32 GetItemKey(const QModelIndex& index);
    void AgeChangeStates(int steps);
    // The marks' aging for a step, once per step: from the step's notice, or from a value notice of the stop
    // after it that comes first (another window's reaction to the step made this one read).
    void _AgeForStep(bool fromValueNotice);
    QModelIndex FirstDisplayedIndex(int column);

    CFilterHeaderView* m_FilterBar = nullptr;
    QHeaderView* m_Header = nullptr;
    CTreeView* m_View = nullptr;
    CTableModel* m_Model = nullptr;
    CSortFilter* m_Proxy = nullptr;
    CTimer* m_UpdateTimer = nullptr;
    bool m_UpdateQueued = false; // the first update after a quiet spell, on its way as a queued call
    CTimer* m_WatchdogTimer = nullptr;
    QMap<int, U8> m_ColumnOptions;
    QMap<int, int> m_FittedWidths;
    QMap<int, U8> m_ColumnFlags;
    QMap<int, U8> m_WidthRules;
    QMap<int, QString> m_ColumnNames;
    QMap<int, U8> m_HiddenColumns;
    QMap<int, U8> m_EditableColumns;
    QMap<int, TREE_STATE_BACKUP*> m_Backups;
    // Items of the source model expanded since they were last seen collapsed; the keys of collapsed items with
    // the count of collapses at their last.
    QList<QPersistentModelIndex> m_ExpandedSeen;
    QHash<U32, U64> m_Collapsed;
    U64 m_Collapses = 0;
    int m_NavigationKey = -1;
    int m_ItemUpdateMode = 0;
    U64 m_StepsAged = 0;            // the delivered steps counted when the marks last aged for one
    bool m_AgedAheadOfStep = false; // aged by a value notice before the step's own notice came
    U64 m_StepAsked = ~U64(0);      // the delivered steps counted when the rows were asked ahead of the notice
    QPoint m_PressPos;
    int m_RowHeight = 0;
    int m_Indentation = 14;
    bool m_FitColumnsPending = true;
    bool m_FitScheduled = false;
    bool m_FitHeld = false; // a fit asked while the view was hidden behind the empty panel
    // What the scheduled fit widens: every column, or the columns of the cells changed since the last fit.
    bool m_FitAllColumns = false;
    int m_FitFirstColumn = INT_MAX;
    int m_FitLastColumn = -1;
    // The width the stretched last column was last asked for (the header keeps it as the column's least width),
    // while no one else sized the columns since: asked again, Qt would shrink the column, repaint the rows from
    // there and stretch it back.
    struct SLastColumnAsked
    {
        int Column = -1;
        int Width = -1;
    } m_LastColumnAsked;
    // The name and the value columns' item fonts as GetColumnFont gives them, and what they were made of.
    struct SItemFont
    {
        bool Valid = false;
        QFont Source, View, Font;
    };
    SItemFont m_ItemFonts[2];
    // A column title's advance in the header's font, as last measured: fitting the columns after every change of
    // the rows would shape the titles again each time.
    struct SHeaderText
    {
        QString Title;
        QFont Font;
        int Advance = 0;
    };
    QHash<int, SHeaderText> m_HeaderTexts;
};

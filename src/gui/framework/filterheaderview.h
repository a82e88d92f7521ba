#pragma once
// CFilterHeaderView: the filter bar of a model-view window. It wraps the window's tree view and puts a row of
// filter cells (one per visible column) between the column header and the rows; a column on the right holds
// the tree's vertical scroll bar over the full height. The text typed into a cell goes to the window's
// CSortFilter while the user types; the cells follow the header's widths, order and visibility and the
// tree's horizontal scrolling. Layout work waits for a 10 ms single-shot timer, so a burst of header
// signals costs a few passes. The context menu offers "Clear &All Filters" and "&Set Filter...".
// GUI thread only.
#include "gui/framework/itemdelegate.h"
#include "gui/framework/timer.h"

#include <QScrollBar>
#include <QWidget>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QScrollArea;
class QTableWidget;
class QTreeView;
class QVBoxLayout;

class CFilterHeaderItemDelegate : public CItemDelegate
{
    Q_OBJECT
public:
    explicit CFilterHeaderItemDelegate(QAbstractItemView* view);
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool ShowEditorContextMenu(QLineEdit* editor, const QPoint& point) override;
};

class CFilterHeaderViewVerticalScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit CFilterHeaderViewVerticalScrollBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

class CFilterHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit CFilterHeaderView(QWidget* parent = nullptr);
    ~CFilterHeaderView() override;

    void AttachView(QTreeView* view);
    void UpdateFonts();
    void UpdateVisibility();
    QAbstractItemModel* GetSourceModel() const;
    void EditCell(int cell);
    void SetFilterBarWanted(bool wanted) { m_Wanted = wanted; }
    bool IsFilterBarWanted() const { return m_Wanted; }
    QTreeView* GetTreeView() const { return m_TreeView; }
    CTimer* GetTimer() const { return m_Timer; }
    // The shown text of a cell (tests).
    QString GetCellText(int cell) const;
    bool AreCellsVisible() const;

    // The form.
    QGridLayout* gridLayout;
    QFrame* frameTableHeader;
    QVBoxLayout* verticalLayout_4;
    QVBoxLayout* layoutTableHeader;
    QFrame* frameFilterBar;
    QVBoxLayout* verticalLayout_2;
    QScrollArea* scrollAreaFilterBar;
    QWidget* scrollAreaWidgetContents;
    QVBoxLayout* verticalLayout_3;
    QTableWidget* filterBarWidget;
    QFrame* frameTableView;
    QVBoxLayout* layout;
    QVBoxLayout* layoutTableView;
    QFrame* frameVerticalScrollBar;
    QVBoxLayout* verticalLayout;
    QVBoxLayout* layoutVerticalScrollBar;

public slots:
    void OnSectionLayoutChanged();
    void OnSectionCountChanged();
    void OnSectionVisibilityChanged(int section, bool visible);
    void OnHScrollBarValueChanged(int value);
    void OnHScrollBarRangeChanged();
    void OnVScrollBarRangeChanged();
    void OnFilterCellEditorClosed(QWidget* editor, QAbstractItemDelegate::EndEditHint hint);
    void OnFilterCellClicked(int row, int column);
    void OnFilterBarContextMenuRequested(QPoint pos);
    bool OnTreeViewKeyPressed(QKeyEvent* event);
    bool OnFilterBarKeyPressed(QKeyEvent* event);
    void OnFilterBarTextChanged(QString text);
    void OnDataModelReset();
    void OnTimerTimeout();
    void OnActionClearAllFiltersTriggered();
    void OnActionSetFilterTriggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetupForm();
    void RequestLayout(int passes);
    void RequestScrollBar(int passes);
    void StartTimer();
    void LayoutCells();
    void RefreshCellTexts();
    void AdjustScrollBarFrame();
    void RunFilterDialog();
    void ApplyCurrentCell();
    void ApplyCellText(int cell, QString text);
    void ClearFilters();
    void MakeTopLeftCurrent();
    void StartEditing(int cell);

    CTimer* m_Timer = nullptr;
    CFilterHeaderItemDelegate* m_Delegate = nullptr;
    QTreeView* m_TreeView = nullptr;
    int m_MenuColumn = -1;
    int m_PressCell = -1; // the cell that was current when the mouse was pressed
    bool m_Wanted = false;
    bool m_UpdatingCells = false;
    bool m_DialogPending = false;
    bool m_EditorSubmitted = false;
    bool m_EditorReverted = false;
    int m_LayoutPasses = 0;
    int m_ScrollBarPasses = 0;
};

#pragma once
// CTreeView: the view of every model-view window. The program's table header, its own expand boxes,
// expansion by a click in the branch area (Qt's own expansion handling is off), tool tips through the
// application's tool tip, and signals that announce an expansion or collapse before it happens, so that the
// window marks the item expanded before the model is asked for children.
// CListView: a list view whose size hint follows its row count (the quick-find match list).
#include <QListView>
#include <QModelIndex>
#include <QSize>
#include <QTreeView>

class CTreeView : public QTreeView
{
    Q_OBJECT
public:
    CTreeView(QWidget* parent = nullptr, bool sorting = false);

    QModelIndex GetEditIndex() const { return m_EditedIndex; }
    bool IsEditing() const { return m_Editing; }
    void SetEditOnPress(int on) { m_EditOnPress = on; }
    int GetEditOnPress() const { return m_EditOnPress; }

    // The geometry of the expand box of a branch rectangle (inclusive coordinates).
    static QRect GetExpandBoxRect(const QRect& branch);
    // The row shown below an item, in the item's column, as the index at the point one row height below the
    // centre of the item's rectangle would give it, but without working out either. False when that does not
    // hold (rows of another height, a hidden or too narrow column, spanned rows); the caller asks by point.
    bool GetRowBelow(const QModelIndex& index, int height, QModelIndex* below) const;
    // How far an item shown in the view is indented in its column, as visualRect places it, without looking the
    // item up among the rows laid out (a search through a long list).
    int GetItemIndent(const QModelIndex& index) const;
    // Records that rows may span their first column, which GetRowBelow cannot follow.
    void setFirstColumnSpanned(int row, const QModelIndex& parent, bool span);
    // While held, the rows inserted are not laid out: the view goes on showing the rows it had laid out. A long
    // list filled in slices is otherwise laid out whole again at every turn of the event loop. The release lays
    // it out once when rows came meanwhile.
    void HoldLayout(bool hold);
    void doItemsLayout() override;

signals:
    void AboutToExpand(QModelIndex index);
    void AboutToCollapse(QModelIndex index);

public slots:
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void editorDestroyed(QObject* editor) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    // Lays out top-level rows appended after every row laid out, leaving the rows before as they are: Qt lays
    // out the whole list again for any insert, which for a long list filled in slices holds the GUI thread for
    // most of a second at every slice. False when the insert is not such an append (Qt's layout then runs).
    bool AppendTopLevelRows(const QModelIndex& parent, int start, int end);
    // Toggles an item pressed in its branch area; true when it did.
    bool ToggleInBranchArea(const QPoint& pos);

    bool m_Spanned = false;
    bool m_LayoutHeld = false;
    bool m_LayoutPending = false; // a layout was asked for while held
    int m_EditOnPress = 0;
    QModelIndex m_EditedIndex;
    bool m_Editing = false;
};

class CListView : public QListView
{
    Q_OBJECT
public:
    explicit CListView(QWidget* parent = nullptr);

    QSize sizeHint() const override { return m_SizeHint; }
    void setModel(QAbstractItemModel* model) override;
    void SetVisibleRows(int rows) { m_VisibleRows = rows; }
    int GetVisibleRows() const { return m_VisibleRows; }

public slots:
    void OnLayoutChanged();
    void UpdateSizeHint();

private:
    int m_VisibleRows = 10;
    QSize m_SizeHint{0, 0};
};

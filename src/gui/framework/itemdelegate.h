#pragma once
// CItemDelegate: draws and edits the cells of the model-view windows. Grid lines, coloured segments inside a
// cell's text (the parts that match the filter bar, or parts a window marks), C or assembler syntax colours
// for columns that have a syntax kind, the check box moved to its column's side, no focus frame, and the
// context menu of its line-edit editors. Segments are keyed by the source item, so they survive sorting and
// filtering. GUI thread only.
#include <QItemDelegate>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QMultiHash>
#include <QPalette>
#include <QRgb>

class CModelViewWindow;
class QAbstractItemView;
class QLineEdit;
class QSortFilterProxyModel;

struct TEXT_SEGMENT
{
    int Start = 0;
    int Length = 0;
    QRgb Color = 0;
};

class CItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit CItemDelegate(QAbstractItemView* view);
    ~CItemDelegate() override;

    // True while an editor carries a cell's value (the filter bar defers its layout meanwhile).
    static bool ItemEditorActive;

    void AddSegment(const QModelIndex& sourceIndex, const TEXT_SEGMENT& segment);
    void AddSegments(const QModelIndex& sourceIndex, const QList<TEXT_SEGMENT>& segments);
    void ClearSegments();
    // The segments of a source cell, newest first.
    QList<TEXT_SEGMENT> GetSegments(const QModelIndex& sourceIndex) const;
    void SetColumnSyntaxKind(int column, int kind);
    void SetDecorationPosition(int column, int position);
    QModelIndex MapToSource(const QModelIndex& viewIndex) const;
    static int GetItemKey(const QModelIndex& sourceIndex);

    virtual bool ShowEditorContextMenu(QLineEdit* editor, const QPoint& point);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    QAbstractItemView* GetView() const { return m_View; }
    CModelViewWindow* GetWindow() const { return m_Window; }

    bool EditRow = false;
    bool VerticalGridLine = true;
    bool HorizontalGridLines = true;
    bool SyntaxColouring = false;
    int TextMargin = 4;
    QColor GridColor;

signals:
    void editorTextChanged(QString text);
    void editorContextMenuRequested(QLineEdit* editor, QPoint point);

public slots:
    void OnEditorContextMenuRequested(QPoint point);

protected:
    void drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                     const QString& text) const override;
    void drawDecoration(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                        const QPixmap& pixmap) const override;
    void drawFocus(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect) const override;
    void drawCheck(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                   Qt::CheckState state) const override;
    void DrawGridLines(QPainter* painter, const QRect& rect) const;
    // The option a cell is painted with: the item's font, no focus frame, the column's decoration side.
    QStyleOptionViewItem CellOption(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Paints a cell of one line of text as QItemDelegate would, without measuring the text; false for other cells.
    bool PaintTextCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The palette with the text colour set, as a cell of that colour paints with it.
    QPalette TextPalette(const QPalette& palette, const QColor& color) const;
    int GetDecorationPosition(int column) const;

private:
    QAbstractItemView* m_View = nullptr;
    mutable QSortFilterProxyModel* m_Proxy = nullptr;
    // The cell being painted, for drawDisplay.
    mutable QModelIndex m_PaintIndex;
    CModelViewWindow* m_Window = nullptr;
    QMap<int, int> m_DecorationPositions;
    QMap<int, int> m_SyntaxKinds;
    QMultiHash<int, TEXT_SEGMENT> m_Segments;
    // The palettes TextPalette made, by text colour, for the palette they were made from.
    mutable QHash<quint64, QPalette> m_TextPalettes;
    mutable bool m_TextPaletteValid = false;
    mutable qint64 m_TextPaletteBase = 0;
    mutable quint64 m_TextPaletteMask = 0;
};

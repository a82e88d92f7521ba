#pragma once
// CFindResultsView: a read-only list of text lines for the find results window. A Find All can write tens
// of thousands of lines; a text document lays out a block per line, so the lines are kept as a plain list,
// the result lines only as item numbers whose text the window makes when asked, and only the visible lines
// are painted. The caret and the selection work as in a read-only text editor:
// mouse and keyboard selection, copy, select all. Positions are (column, line). GUI thread only.
#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QMenu;

class CFindResultsView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit CFindResultsView(QWidget* parent = nullptr);

    // The columns a text takes when it starts at startColumn, tabs expanded.
    static int DisplayLength(QStringView text, int startColumn = 0);

    void Clear();
    // Appends lines at the end; a caret at the end stays at the end, as in a text editor.
    void AppendLines(const QStringList& lines);
    // The text of an item's line, for AppendItems.
    void SetItemText(std::function<QString(int item)> text) { m_ItemText = std::move(text); }
    // Appends the lines of items first to first + count - 1; maxColumns is the widest one's length with
    // tabs expanded (for the horizontal scroll range).
    void AppendItems(int first, int count, int maxColumns);
    int GetLineCount() const { return int(m_Lines.size()); }
    QString GetLine(int line) const;
    // No text: no line, or one empty line.
    bool IsEmpty() const;
    // The lines joined with "\n".
    QString ToPlainText() const;

    QPoint GetCursorPos() const { return m_Cursor; }
    int GetCursorLine() const { return m_Cursor.y(); }
    // Moves the caret (clamped into the text); keepAnchor extends the selection.
    void SetCursorPos(QPoint pos, bool keepAnchor = false);
    QPoint GetEndPos() const;
    bool IsAtStart() const { return m_Cursor == QPoint(0, 0); }
    bool IsAtEnd() const { return m_Cursor == GetEndPos(); }
    bool HasSelection() const { return m_Anchor != m_Cursor; }
    QString GetSelectedText() const;
    void SelectAll();
    void Copy() const;
    // The text position under a point of the viewport.
    QPoint PosAt(QPoint point) const;
    // The caret's rectangle in viewport coordinates.
    QRect CursorRect() const;
    // A highlight over the caret's whole line in these colours; off when bg is invalid.
    void SetLineHighlight(const QColor& bg, const QColor& fg);
    void ScrollToBottomLeft();
    void EnsureCursorVisible();
    // Copy, a separator and Select All, as a read-only text editor's menu has them; the caller deletes it.
    QMenu* CreateStandardContextMenu(QWidget* parent);

signals:
    void CursorPositionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int LineHeight() const;
    int VisibleLineCount() const;
    // The x of a column of a line, from the text's left edge (tabs expanded).
    qreal ColumnX(int line, int column) const;
    void UpdateScrollBars();
    // Appends through add, keeping a caret or an anchor at the end at the end.
    void Append(const std::function<void()>& add);

    struct LINE
    {
        QString Text;
        int Item = -1; // >= 0: the text is the item's
    };
    std::vector<LINE> m_Lines;
    std::function<QString(int)> m_ItemText;
    QPoint m_Cursor;
    QPoint m_Anchor;
    int m_MaxColumns = 0; // the widest line in characters, tabs expanded: the horizontal range
    QColor m_LineBg;
    QColor m_LineFg;
};

#pragma once
// CTableWidget: a table of millions of rows (the sample lists of the power and data graphs) without one item
// per row. A QTableWidget supplies the column header and the viewport but holds no row; the widget paints
// the visible rows itself, asking its source model for those rows only, and keeps one selected row, the
// cursor, reported by RowSelected. Ctrl+G goes to the row of a time; Export writes the whole source as CSV
// (RFC 4180, UTF-8, CR LF). The source is not owned. GUI thread only.
#include "foundation/types.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractItemModel;
class QAction;
class QContextMenuEvent;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QMouseEvent;
class QScrollBar;
class QTableWidget;
class QVBoxLayout;
class QWheelEvent;

// A source that finds the row of a time of any size. The role channel (index(t, 54)) passes the time as an
// int row and so ends at 2^31 microseconds (35.8 minutes); a source that implements this interface is asked
// with the full time instead.
class ITimeRowLookup
{
public:
    virtual ~ITimeRowLookup() = default;
    virtual U64 GetRowAtTime(I64 microseconds) const = 0;
};

class CTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CTableWidget(QWidget* parent = nullptr);
    ~CTableWidget() override;

    QAction* actionGotoTime;
    QAction* actionExport;
    QHBoxLayout* horizontalLayout;
    QTableWidget* table;
    QFrame* frameScrollbar;
    QVBoxLayout* verticalLayout;
    QScrollBar* verticalScrollBar;

    QString ExportPath;
    QString ExportProgressText;
    QString ExportDoneText; // "###" stands for the file's absolute path
    std::function<void(int from, int to, const QString& text)> ExportStartCallback;
    std::function<void()> ExportEndCallback;
    std::function<void(int done)> ExportStepCallback;

    void SetModel(QAbstractItemModel* source);
    QAbstractItemModel* GetModel() const { return m_Source; }
    void SetFont(const QFont& font);
    void UpdateHeaderFont();
    U64 GetRowCount() const;
    QString GetColumnTitle(int column) const;
    int GetVisibleRowCount() const;
    void ScrollToRow(I64 row);
    void SelectRow(U64 row, bool notify);
    void MoveCursor(I64 delta);
    U64 GetCurrentRow() const;
    I64 GetCursorOffset() const { return m_CursorOffset; }
    int GetRowHeight() const { return m_RowHeight; }

    // Go To Time after the dialog: goes to the row of the entered time.
    void GoToTime(const QString& text);
    // Writes the source to the file; false (with a logged error naming the file and the reason, also in
    // *error) when it cannot be written.
    bool ExportToFile(const QString& path, QString* error = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void RowSelected(U64 row);

public slots:
    void OnMouseButtonPressed(QMouseEvent* event);
    void OnMouseWheelScrolled(QWheelEvent* event);
    void OnKeyPressed(QKeyEvent* event);
    void OnRowSelected(U64 row);
    void OnScrollbarValueChanged();
    void OnContextMenuRequested(QContextMenuEvent* event);
    void OnViewportRowClicked(int row);
    void OnActionGotoTimeTriggered();
    void OnActionExportTriggered();
    void OnDataChanged();
    void OnPaint();

private:
    void RebuildColumns();
    void ApplyColumnWidths();
    void UpdateScrollRange();
    // Sets the scroll bar without RowSelected (its updates off is the mark the slot reads).
    void SetScrollValueQuietly(int value);

    QAbstractItemModel* m_Source = nullptr;
    int m_RowHeight = 0;
    I64 m_CursorOffset = -1;
};

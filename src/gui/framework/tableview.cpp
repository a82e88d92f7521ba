#include "gui/framework/tableview.h"

#include <QComboBox>
#include <QMouseEvent>

// The cursor follows the mouse over the cells, so the viewport sees moves without a button held.
CTableView::CTableView(QWidget* parent)
    : QTableView(parent)
{
    viewport()->setMouseTracking(true);
}

void CTableView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_EditOnPress && model()) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (model()->flags(index) & Qt::ItemIsEditable)
            edit(index);
    }
    QAbstractItemView::mousePressEvent(event);
}

// A text cursor over cells that take typing; an arrow elsewhere, also over cells showing a combo box.
void CTableView::mouseMoveEvent(QMouseEvent* event)
{
    if (model()) {
        const QModelIndex index = indexAt(event->position().toPoint());
        const bool typing =
            (model()->flags(index) & Qt::ItemIsEditable) && !qobject_cast<QComboBox*>(indexWidget(index));
        const Qt::CursorShape shape = typing ? Qt::IBeamCursor : Qt::ArrowCursor;
        if (viewport()->cursor().shape() != shape)
            viewport()->setCursor(shape);
    }
    QAbstractItemView::mouseMoveEvent(event);
}

void CTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool hadFocus = editor && editor->hasFocus();
    if (hint != QAbstractItemDelegate::SubmitModelCache)
        QAbstractItemView::closeEditor(editor, hint);
    if (hadFocus && model())
        edit(model()->index(0, 1));
}

// The code profile delegate: two-part texts of source-line cells.
#include "gui/profile/codeprofileitemdelegate.h"

#include "gui/framework/palette.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

// Draws the text of a code profile cell, splitting a marked cell into a dimmed leading part and
// the remaining text. drawDisplay sends marked cells without the selection background to
// DrawDisplayText and hands the others to CItemDelegate. DrawDisplayText itself falls back to
// CItemDelegate when it finds no space to split at.
CCodeProfileItemDelegate::CCodeProfileItemDelegate(QAbstractItemView* view)
    : CItemDelegate(view)
{}

void CCodeProfileItemDelegate::drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                           const QString& text) const
{
    const QModelIndex index = GetView() ? GetView()->indexAt(rect.topLeft()) : QModelIndex();
    // The cell is found again from its position because drawDisplay gets no index. With the
    // selection background it is drawn whole, without the dimmed part.
    if (index.data(Qt::BackgroundRole) == QVariant(GUI_GetSelectionColor(true))) {
        CItemDelegate::drawDisplay(painter, option, rect, text);
        return;
    }
    if (option.palette.brush(QPalette::Text).color() == QColor(0, 0, 1, 255)) {
        DrawDisplayText(painter, option, rect, text);
        return;
    }
    CItemDelegate::drawDisplay(painter, option, rect, text);
}

void CCodeProfileItemDelegate::DrawDisplayText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                               const QString& text) const
{
    // The space must lie within the first ten characters. "123 x = 1;" gives a = 3, so "123" is
    // dimmed and " x = 1;" follows, its space forming the gap.
    const int a = text.left(10).indexOf(QLatin1Char(' '));
    if (a < 0) {
        CItemDelegate::drawDisplay(painter, option, rect, text);
        return;
    }
    const QString first = text.left(a);
    QRect firstRect = rect.adjusted(4, 0, 0, 0);
    painter->save();
    painter->setPen(GUI_ShiftColor(GUI_GetTextColor(true), 120));
    int align = Qt::AlignLeft | Qt::AlignVCenter;
    if (option.displayAlignment & Qt::AlignRight) {
        align = Qt::AlignRight | Qt::AlignVCenter;
        firstRect.setRight(firstRect.right() - TextMargin);
    }
    QApplication::style()->drawItemText(painter, firstRect, align, option.palette, true, first, QPalette::NoRole);
    painter->restore();
    const QRect restRect = rect.adjusted(QFontMetrics(option.font).horizontalAdvance(first) + 4, 0, 0, 0);
    CItemDelegate::drawDisplay(painter, option, restRect, text.mid(a));
}

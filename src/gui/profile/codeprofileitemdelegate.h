#pragma once
// CCodeProfileItemDelegate: draws a source-line cell of the code profile's "Function" column in two parts,
// the line number dimmed and the source text as usual. The model marks such cells with the text colour
// RGB (0, 0, 1), which is never drawn.
#include "gui/framework/itemdelegate.h"

class CCodeProfileItemDelegate : public CItemDelegate
{
    Q_OBJECT
public:
    explicit CCodeProfileItemDelegate(QAbstractItemView* view);

    virtual void DrawDisplayText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                 const QString& text) const;

protected:
    void drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                     const QString& text) const override;
};

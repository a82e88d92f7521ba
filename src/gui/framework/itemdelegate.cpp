#include "gui/framework/itemdelegate.h"

#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/tablemodel.h"

#include "symbols/highlight.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QtMath>

#include <optional>

bool CItemDelegate::ItemEditorActive = false;

namespace {

CModelViewWindow* _OwnerWindow(QWidget* view)
{
    CWindow* window = CWindow::FindParentWindow(view);
    return qobject_cast<CModelViewWindow*>(window);
}

} // namespace

CItemDelegate::CItemDelegate(QAbstractItemView* view)
    : QItemDelegate(view)
    , m_View(view)
{
    m_Proxy = view ? qobject_cast<QSortFilterProxyModel*>(view->model()) : nullptr;
    m_Window = _OwnerWindow(view);
    // An editor closed without committing never reaches setModelData; the flag must not stay set.
    connect(this, &QAbstractItemDelegate::closeEditor, this, [] { ItemEditorActive = false; });
}

CItemDelegate::~CItemDelegate() = default;

void CItemDelegate::AddSegment(const QModelIndex& sourceIndex, const TEXT_SEGMENT& segment)
{
    m_Proxy = m_View ? qobject_cast<QSortFilterProxyModel*>(m_View->model()) : nullptr;
    if (!sourceIndex.isValid())
        return;
    m_Segments.insert(GetItemKey(sourceIndex), segment);
}

void CItemDelegate::AddSegments(const QModelIndex& sourceIndex, const QList<TEXT_SEGMENT>& segments)
{
    for (const TEXT_SEGMENT& segment : segments)
        AddSegment(sourceIndex, segment);
}

void CItemDelegate::ClearSegments() { m_Segments.clear(); }

QList<TEXT_SEGMENT> CItemDelegate::GetSegments(const QModelIndex& sourceIndex) const
{
    return sourceIndex.isValid() ? m_Segments.values(GetItemKey(sourceIndex)) : QList<TEXT_SEGMENT>();
}

void CItemDelegate::SetColumnSyntaxKind(int column, int kind) { m_SyntaxKinds.insert(column, kind); }

void CItemDelegate::SetDecorationPosition(int column, int position) { m_DecorationPositions.insert(column, position); }

int CItemDelegate::GetDecorationPosition(int column) const { return m_DecorationPositions.value(column, 0); }

QModelIndex CItemDelegate::MapToSource(const QModelIndex& viewIndex) const
{
    m_Proxy = m_View ? qobject_cast<QSortFilterProxyModel*>(m_View->model()) : nullptr;
    return m_Proxy && viewIndex.isValid() ? m_Proxy->mapToSource(viewIndex) : QModelIndex();
}

int CItemDelegate::GetItemKey(const QModelIndex& sourceIndex)
{
    return int(sourceIndex.data(ROLE_ITEM_HASH).toUInt() * 31u + U32(sourceIndex.column()) + 22103u);
}

bool CItemDelegate::ShowEditorContextMenu(QLineEdit* editor, const QPoint& point)
{
    if (!editor)
        return false;
    QMenu* menu = editor->createStandardContextMenu();
    if (menu && !menu->isEmpty())
        CPopupMenu::Exec(menu, editor->mapToGlobal(point));
    delete menu;
    return true;
}

void CItemDelegate::OnEditorContextMenuRequested(QPoint point)
{
    auto* editor = qobject_cast<QLineEdit*>(sender());
    if (!ShowEditorContextMenu(editor, point))
        emit editorContextMenuRequested(editor, point);
}

QStyleOptionViewItem CItemDelegate::CellOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem copy = option;
    // The item's font as the option's: Qt then resolves it against itself without making a new one.
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid())
        copy.font = font.value<QFont>();
    copy.state &= ~QStyle::State_HasFocus;
    copy.showDecorationSelected = false;
    copy.decorationPosition =
        GetDecorationPosition(index.column()) == 1 ? QStyleOptionViewItem::Right : QStyleOptionViewItem::Left;
    copy.decorationAlignment = Qt::AlignCenter;
    return copy;
}

void CItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!m_View || !m_View->model())
        return;
    const QStyleOptionViewItem copy = CellOption(option, index);
    // drawDisplay gets only a rectangle; the cell is handed on rather than found again by a hit test.
    m_PaintIndex = index;
    if (!PaintTextCell(painter, copy, index))
        QItemDelegate::paint(painter, copy, index);
    m_PaintIndex = QModelIndex();
    painter->save();
    painter->setPen(GUI_GetColor(COLOR_TABLE_GRID_LINES));
    painter->setBrush(Qt::transparent);
    DrawGridLines(painter, m_View->visualRect(index).translated(0, -1));
    painter->restore();
}

namespace {

// One line of printable ASCII: each font has its glyphs, so the line is as high as the font itself.
bool _IsPlainLine(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

} // namespace

// QItemDelegate lays a cell's text out twice: once to size the text's rectangle, once to draw it. Where that
// rectangle does not follow the text's width (a text cell without decoration or check box, aligned left or right,
// one line in the font's own glyphs), it is worked out here as Qt does, from the font's height alone: the
// rectangle as high as the line (ascent and descent) and centred in the cell, from the cell's edge on the
// alignment's side. False when the cell is not such a cell; Qt paints it then.
bool CItemDelegate::PaintTextCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.typeId() != QMetaType::QString || option.direction != Qt::LeftToRight ||
        index.data(Qt::DecorationRole).isValid() || index.data(Qt::CheckStateRole).isValid())
        return false;
    const QString text = value.toString();
    if (!_IsPlainLine(text))
        return false;
    // The options as QItemDelegate sets them from the item; the text colour goes into a palette kept per colour,
    // where setting it would copy the palette for every cell.
    QStyleOptionViewItem opt = option;
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid()) {
        opt.font = font.value<QFont>().resolve(opt.font);
        opt.fontMetrics = QFontMetrics(opt.font);
    }
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    if (alignment.isValid())
        opt.displayAlignment = Qt::Alignment(alignment.toInt());
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (foreground.typeId() == QMetaType::QColor && foreground.value<QColor>().spec() == QColor::Rgb)
        opt.palette = TextPalette(option.palette, foreground.value<QColor>());
    else if (foreground.canConvert<QBrush>())
        opt.palette.setBrush(QPalette::Text, foreground.value<QBrush>());
    opt.styleObject = nullptr;
    const Qt::Alignment horizontal = opt.displayAlignment & Qt::AlignHorizontal_Mask;
    if ((horizontal != Qt::AlignLeft && horizontal != Qt::AlignRight) || opt.showDecorationSelected ||
        (opt.displayAlignment & Qt::AlignVertical_Mask & ~Qt::AlignVCenter) ||
        (opt.features & QStyleOptionViewItem::WrapText))
        return false;
    // Coloured parts are placed from the rectangle's left edge, which for right-aligned text follows its width.
    if (horizontal == Qt::AlignRight && (!m_Segments.isEmpty() || m_SyntaxKinds.value(index.column(), 0) != 0))
        return false;
    // The text is drawn from the rectangle's edge on the alignment's side, never clipped to the other edge: the
    // rectangle reaches across the cell here.
    QRect textRect(0, 0, opt.rect.width(), qCeil(QFontMetricsF(opt.font).height()));
    QRect checkRect;
    QRect decorationRect;
    doLayout(opt, &checkRect, &decorationRect, &textRect, false);
    painter->save();
    if (hasClipping())
        painter->setClipRect(opt.rect);
    drawBackground(painter, opt, index);
    drawDisplay(painter, opt, textRect, text);
    drawFocus(painter, opt, textRect);
    painter->restore();
    return true;
}

QPalette CItemDelegate::TextPalette(const QPalette& palette, const QColor& color) const
{
    if (!m_TextPaletteValid || palette.cacheKey() != m_TextPaletteBase || palette.resolveMask() != m_TextPaletteMask) {
        m_TextPalettes.clear();
        m_TextPaletteValid = true;
        m_TextPaletteBase = palette.cacheKey();
        m_TextPaletteMask = palette.resolveMask();
    }
    const quint64 key = color.rgba64();
    auto it = m_TextPalettes.find(key);
    if (it == m_TextPalettes.end()) {
        QPalette made = palette;
        made.setBrush(QPalette::Text, QBrush(color));
        it = m_TextPalettes.insert(key, made);
    }
    return it.value();
}

void CItemDelegate::DrawGridLines(QPainter* painter, const QRect& rect) const
{
    if (VerticalGridLine) {
        if (GridColor.isValid())
            painter->setPen(GridColor.lighter(210));
        if (m_View && m_View->viewport())
            painter->drawLine(rect.topRight(), rect.bottomRight());
    }
    if (HorizontalGridLines) {
        if (GridColor.isValid())
            painter->setPen(GridColor);
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->drawLine(rect.bottomLeft() + QPoint(0, 1), rect.bottomRight() + QPoint(0, 1));
    }
}

void CItemDelegate::drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                const QString& text) const
{
    if (!painter)
        return;
    painter->setFont(option.font);
    const QModelIndex viewIndex = m_PaintIndex.isValid() ? m_PaintIndex
                                  : m_View               ? m_View->indexAt(rect.topLeft())
                                                         : QModelIndex();
    const QColor textColor = option.palette.color(QPalette::Text);
    const QList<TEXT_SEGMENT> segments =
        m_Segments.isEmpty() ? QList<TEXT_SEGMENT>() : GetSegments(MapToSource(viewIndex));
    const int syntaxKind = viewIndex.isValid() ? m_SyntaxKinds.value(viewIndex.column(), 0) : 0;
    const QColor background = viewIndex.isValid() ? viewIndex.data(Qt::BackgroundRole).value<QColor>() : QColor();
    const bool selectionLook = viewIndex.isValid() && background == GUI_GetSelectionColor(true);

    QRect textRect = rect;
    int alignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (option.displayAlignment & Qt::AlignRight) {
        textRect.setRight(textRect.right() - TextMargin);
        alignment = Qt::AlignRight | Qt::AlignVCenter;
    }
    QStyle* style = QApplication::style();
    // Only spans and segments are measured; a plain cell needs no metrics.
    std::optional<QFontMetrics> metrics;
    auto advance = [&](const QString& part) {
        if (!metrics)
            metrics.emplace(option.font);
        return metrics->horizontalAdvance(part);
    };
    auto drawText = [&](const QRect& r, const QString& part) {
        style->drawItemText(painter, r, alignment, option.palette, true, part, QPalette::NoRole);
    };

    if (SyntaxColouring && syntaxKind != 0 && textColor.red() < 10 && textColor.green() < 10 && textColor.blue() < 10 &&
        !selectionLook) {
        QList<CHighlightSpan> spans;
        QList<I32> kinds;
        I32 state = HL_STATE_NONE;
        TextUtil::HighlightLine(syntaxKind, text, spans, kinds, state);
        TextUtil::FillHighlightGaps(spans, kinds, int(text.size()));
        for (qsizetype i = 0; i < spans.size(); ++i) {
            const CHighlightSpan& span = spans[i];
            painter->setPen(GUIHOST_GetSyntaxColor(i < kinds.size() ? kinds[i] : 0));
            QRect r = textRect;
            r.setLeft(rect.left() + advance(text.left(span.start)) + 4);
            drawText(r, text.mid(span.start, span.length));
        }
    } else {
        painter->setPen(selectionLook ? GUI_GetSelectionTextColor(true) : textColor);
        QRect r = textRect;
        r.setLeft(rect.left() + TextMargin);
        drawText(r, text);
        if (selectionLook)
            return;
    }

    for (const TEXT_SEGMENT& segment : segments) {
        const int w1 = advance(text.left(segment.Start));
        const int w2 = advance(text.mid(segment.Start, segment.Length));
        const QRect r(rect.left() + w1 + 4, rect.top(), w2, rect.height());
        if (background.isValid())
            painter->fillRect(r, background);
        painter->setPen(QColor::fromRgba(segment.Color));
        style->drawItemText(painter, r, alignment, option.palette, true, text.mid(segment.Start, segment.Length),
                            QPalette::NoRole);
    }
}

void CItemDelegate::drawDecoration(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                   const QPixmap& pixmap) const
{
    QStyleOptionViewItem copy = option;
    copy.state &= ~QStyle::State_Selected;
    copy.showDecorationSelected = false;
    QItemDelegate::drawDecoration(painter, copy, rect, pixmap);
}

void CItemDelegate::drawFocus(QPainter*, const QStyleOptionViewItem&, const QRect&) const {}

// The check box sits 5 pixels left of Qt's place, or at the cell's right end for a column with its
// decoration on the right.
static int _CheckShift(const QStyleOptionViewItem& option, bool right)
{
    if (!right)
        return -5;
    return option.rect.right() - option.rect.left() - option.decorationSize.width() - 4;
}

void CItemDelegate::drawCheck(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                              Qt::CheckState state) const
{
    const bool right = option.decorationPosition != QStyleOptionViewItem::Left;
    QItemDelegate::drawCheck(painter, option, rect.translated(_CheckShift(option, right), 0), state);
}

bool CItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    QStyleOptionViewItem copy = option;
    copy.rect.translate(_CheckShift(option, GetDecorationPosition(index.column()) == 1), 0);
    return QItemDelegate::editorEvent(event, model, copy, index);
}

QWidget* CItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QWidget* editor = QItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        auto* self = const_cast<CItemDelegate*>(this);
        line->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(line, &QWidget::customContextMenuRequested, self, &CItemDelegate::OnEditorContextMenuRequested);
        connect(line, &QLineEdit::textChanged, self, &CItemDelegate::editorTextChanged);
    }
    return editor;
}

void CItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    ItemEditorActive = true;
    QItemDelegate::setEditorData(editor, index);
}

void CItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    ItemEditorActive = false;
    QItemDelegate::setModelData(editor, model, index);
}

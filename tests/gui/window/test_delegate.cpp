// Cells as the item delegate draws them, read back as pixels: grid lines, the filter match, the change levels
// and the current row in their colours, while a target connection exists (the fake probe library, attached)
// and after it ends.
#include "fake_fixture.h"
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/palette.h"
#include "gui/framework/sortfilter.h"

#include <QHeaderView>
#include <QPainter>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

class Cells : public devtest::DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        window = std::make_unique<CTestModelWindow>(nullptr, true, false, 3);
        window->SetColumnOption(1, 1);
        window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
        model = window->Model;
        model->Answer = CTestModel::ANSWER_NONE;
        model->Reset([&] {
            for (int i = 0; i < 6; ++i)
                model->Add({QStringLiteral("row%1").arg(i), QStringLiteral("%1").arg(i * 11), "x"}, nullptr, i);
        });
        window->resize(420, 240);
        window->show();
        window->NotifyContentChanged();
        window->SetSortingEnabled(false);
        guitest::Wait(10);
    }
    void TearDown() override
    {
        window.reset();
        DeviceFake::TearDown();
    }
    // A pixel inside a cell, away from its text and its grid lines.
    QRgb Background(const QImage& image, int row, int column)
    {
        const QRect cell = window->View->visualRect(window->GetProxy()->index(row, column));
        return image.pixel(cell.right() - 3, cell.center().y());
    }
    QImage Grab() { return guitest::Grab(window->View->viewport()); }
    std::unique_ptr<CTestModelWindow> window;
    CTestModel* model = nullptr;
};

// Pixels of the area in the hue of the colour (text is smoothed, so its pixels blend with the background).
int Count(const QImage& image, const QRect& area, QRgb color)
{
    const QColor target(color);
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            n += c.saturation() > 150 && qAbs(c.hue() - target.hue()) < 10 ? 1 : 0;
        }
    return n;
}

// The delegate with Qt's own way of painting a cell (the text laid out to size its rectangle) beside its own.
class CBothWaysDelegate : public CItemDelegate
{
public:
    using CItemDelegate::CItemDelegate;
    using CItemDelegate::PaintTextCell;
    // What CItemDelegate::paint hands Qt's painting.
    void PaintByQt(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QItemDelegate::paint(painter, CellOption(option, index), index);
    }
};

} // namespace

// A cell of one line of text is painted without measuring its text, to the same pixels as Qt's own painting:
// left- and right-aligned, marked, current, empty, wider than its cell. Other texts are left to Qt.
TEST_F(Cells, TextCellsPaintAsQtLaysThemOut)
{
    ConnectOk(CM_ATTACH);
    window->SetColumnFlags(2, COLUMN_FLAG_DEC); // right-aligned
    window->View->header()->resizeSection(0, 60);
    const struct
    {
        const char* text;
        bool plain;
    } cases[] = {
        {"row1", true},          {"", true},
        {"0x2000FFF0", true},    {"a text far wider than its narrow cell", true},
        {" spaced  out ", true}, {"\xc3\xa9t\xc3\xa9", false},
        {"two\nlines", false},   {"tab\there", false},
    };
    model->setData(model->index(1, 0), 2, ROLE_CHANGE_STATE);
    window->SetCurrentItem(window->GetProxy()->index(3, 0));
    CBothWaysDelegate delegate(window->View);
    for (const auto& c : cases) {
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 3; ++column) {
                model->NodeOf(model->index(row, 0))->Texts[column] = QString::fromUtf8(c.text);
                const QModelIndex index = window->GetProxy()->index(row, column);
                QStyleOptionViewItem option;
                option.initFrom(window->View->viewport());
                option.widget = window->View;
                option.rect = window->View->visualRect(index);
                option.font = window->View->font();
                option.fontMetrics = QFontMetrics(option.font);
                option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
                option.decorationSize = QSize(16, 16);
                QImage ours(window->View->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
                QImage qts = ours;
                ours.fill(Qt::white);
                qts.fill(Qt::white);
                bool painted = false;
                {
                    QPainter p(&ours);
                    painted = delegate.PaintTextCell(&p, option, index);
                }
                {
                    QPainter p(&qts);
                    delegate.PaintByQt(&p, option, index);
                }
                EXPECT_EQ(painted, c.plain) << c.text;
                if (painted) {
                    EXPECT_TRUE(ours == qts) << "\"" << c.text << "\" row " << row << " column " << column;
                }
            }
        }
    }
}

TEST_F(Cells, ChangeLevelsAndSelectionInTheirColours)
{
    ConnectOk(CM_ATTACH);
    for (int level = 1; level <= 4; ++level)
        model->setData(model->index(level, 0), level, ROLE_CHANGE_STATE);
    window->SetCurrentItem(window->GetProxy()->index(5, 0));
    const QImage image = Grab();
    for (int level = 1; level <= 3; ++level) {
        EXPECT_EQ(Background(image, level, 1), GUI_GetKindColor(level, false).rgb()) << level;
        EXPECT_EQ(model->index(level, 1).data(Qt::ForegroundRole).value<QColor>(), GUI_GetKindColor(level, true));
    }
    EXPECT_EQ(Background(image, 4, 1), GUI_GetBaseColor().rgb()) << "level 4 shows no mark";
    EXPECT_EQ(Background(image, 1, 2), GUI_GetBaseColor().rgb()) << "a column without change highlighting";
    EXPECT_EQ(Background(image, 5, 1), GUI_GetSelectionColor(window->HasFocus()).rgb()) << "the current row";
    EXPECT_EQ(model->index(5, 1).data(Qt::ForegroundRole).value<QColor>(),
              GUI_GetSelectionTextColor(window->HasFocus()));

    // An inactive window shows its values dimmed and unmarked.
    window->SetActive(false);
    EXPECT_EQ(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), GUI_GetTextColor(false));
    EXPECT_EQ(Background(Grab(), 1, 1), GUI_GetBaseColor().rgb());
    window->SetActive(true);

    // Without a connection there are no marks.
    dev->DisconnectAsync();
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
    EXPECT_EQ(Background(Grab(), 1, 1), GUI_GetBaseColor().rgb());
}

TEST_F(Cells, GridLinesAndFilterMatches)
{
    const QModelIndex cell = window->GetProxy()->index(2, 0);
    const QRect r = window->View->visualRect(cell);
    QImage image = Grab();
    const QRgb grid = GUI_GetColor(COLOR_TABLE_GRID_LINES).rgb();
    EXPECT_EQ(image.pixel(r.right(), r.center().y()), grid) << "the vertical line at the cell's right edge";
    EXPECT_EQ(image.pixel(r.center().x() + 20, r.bottom()), grid) << "the horizontal line between rows";
    const QRgb match = GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgb();
    EXPECT_EQ(Count(image, r, match), 0);

    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->GetProxy()->SetColumnFilter(0, QStringLiteral("*ow*"));
    image = Grab();
    EXPECT_GT(Count(image, window->View->visualRect(window->GetProxy()->index(2, 0)), match), 0)
        << "the matched part of the text in the match colour";

    // Without grid flags no lines are drawn.
    window->SetDelegateColumns(false, false);
    window->GetProxy()->SetColumnFilter(0, QString());
    image = Grab();
    EXPECT_NE(image.pixel(r.right(), r.center().y()), grid);
}

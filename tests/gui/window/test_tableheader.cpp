// The table header's state line: the round trip of visible columns, order, widths and sort, texts for another
// window, comments, widths and names that no longer fit, columns that came later, and the conversions
// between logical sections and visible positions.
#include "window_test_util.h"

#include "gui/framework/tableheader.h"

#include "foundation/appsettings.h"

#include <QHeaderView>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// Tests that pass a state text between windows must give them equal names, because the header
// writes the window's name into the text and refuses one that carries another name. The caller
// owns the window and must keep it alive while using the pointer from Header().
std::unique_ptr<CTestModelWindow> MakeWindow(const QString& name, int columns)
{
    auto window = std::make_unique<CTestModelWindow>(nullptr, true, false, columns);
    window->SetName(name);
    window->resize(900, 300);
    window->show();
    window->Model->Reset([&] { window->Model->Add({"row"}); });
    return window;
}

CTableHeader* Header(CTestModelWindow* window) { return static_cast<CTableHeader*>(window->GetHeader()); }

// Walks the visual positions from left to right and maps each to its logical section, because
// hidden state and header text are asked for by logical section. With visual order 3 0 1 2 and
// section 1 hidden, the result is Col3, Col0, Col2.
QStringList VisibleOrder(QHeaderView* header)
{
    QStringList names;
    for (int v = 0; v < header->count(); ++v) {
        const int section = header->logicalIndex(v);
        if (!header->isSectionHidden(section))
            names.append(header->model()->headerData(section, Qt::Horizontal).toString());
    }
    return names;
}

} // namespace

TEST(TableHeader, StateTextRoundTrip)
{
    auto window = MakeWindow(QStringLiteral("Locals"), 4);
    CTableHeader* header = Header(window.get());
    // Passing true hides the section: Col1 is missing from the expected VisibleCols.
    header->SetSectionVisible(1, true);
    // moveSection() takes visual positions, so section 3 is converted first; the order becomes 3 0
    // 1 2.
    header->moveSection(header->visualIndex(3), 0);
    // resizeSection() takes logical sections, while ColWidths follows the visible order: 120
    // belongs to Col3, which now stands first, and 95 to Col0.
    header->resizeSection(3, 120);
    header->resizeSection(0, 95);
    header->setSortIndicator(2, Qt::DescendingOrder);
    const QString text = header->GetStateText();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "TableHeader=\"Locals\", SortCol=\"Col2\", SortOrder=\"DESCENDING\", VisibleCols=[\"Col3\";\"Col0\";\"Col2\"], "
        "ColWidths=[120;95;")))
        << text.toStdString();

    auto fresh = MakeWindow(QStringLiteral("Locals"), 4);
    CTableHeader* other = Header(fresh.get());
    fresh->SetSortingEnabled(true);
    // RestoreState() reads the text into the restored state and ApplyState() carries it over to
    // the sections, so both are needed, in this order.
    ASSERT_TRUE(other->RestoreState(text));
    other->ApplyState();
    EXPECT_EQ(VisibleOrder(other), (QStringList{"Col3", "Col0", "Col2"}));
    EXPECT_TRUE(other->isSectionHidden(1));
    EXPECT_EQ(other->sectionSize(3), 120);
    EXPECT_EQ(other->sectionSize(0), 95);
    EXPECT_EQ(other->sortIndicatorSection(), 2);
    EXPECT_EQ(other->sortIndicatorOrder(), Qt::DescendingOrder);
    // The names of all sections are kept for the columns that come later.
    EXPECT_EQ(AppSettings::GetValue({"AppData", "Locals"}, QStringLiteral("ColNames")).toStringList(),
              (QStringList{"Col0", "Col1", "Col2", "Col3"}));
}

// Every column of a saved order comes back, however far it moved.
TEST(TableHeader, ApplyStateRestoresTheWholeOrder)
{
    // In a reversed order the outer columns travel columns - 1 positions, and each move shifts the
    // sections in between. Several sizes expose an order that is right only for the first few
    // columns.
    for (int columns : {3, 5, 8}) {
        auto window = MakeWindow(QStringLiteral("Order%1").arg(columns), columns);
        QStringList reversed;
        for (int c = columns - 1; c >= 0; --c)
            reversed.append(QStringLiteral("\"Col%1\"").arg(c));
        const QString text = QStringLiteral("TableHeader=\"Order%1\", VisibleCols=[%2]")
                                 .arg(columns)
                                 .arg(reversed.join(QLatin1Char(';')));
        CTableHeader* header = Header(window.get());
        ASSERT_TRUE(header->RestoreState(text));
        header->ApplyState();
        QStringList expected;
        for (const QString& name : reversed)
            expected.append(QString(name).remove(QLatin1Char('"')));
        EXPECT_EQ(VisibleOrder(header), expected) << columns;
    }
}

TEST(TableHeader, RefusedAndTrimmedTexts)
{
    auto window = MakeWindow(QStringLiteral("Watch 1"), 3);
    CTableHeader* header = Header(window.get());
    // The cases run in order on one header, so the checks after the loop see the state left by the
    // last one. TableHeader must come first and match the window's name, and at least one listed
    // column must exist. Quotes are optional, and a trailing comment or junk after the list causes
    // no refusal.
    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"TableHeader=\"Other\", VisibleCols=[\"Col0\"]", false},
        {"VisibleCols=[\"Col0\"], TableHeader=\"Watch 1\"", false},
        {"TableHeader=\"Watch 1\", VisibleCols=[\"Gone\"]", false},
        {"TableHeader=\"Watch 1\"", false},
        {"", false},
        {"TableHeader=Watch 1, VisibleCols=[Col1;Col0]", true},
        {"TableHeader=\"Watch 1\", VisibleCols=[\"Col0\"] // VisibleCols=[\"Gone\"]", true},
        {"TableHeader=\"Watch 1\", VisibleCols=[\"Col0\"]$$, junk", true},
        {"TableHeader=\"Watch 1\", ColWidths=[1;2], VisibleCols=[\"Col2\";\"Col0\";\"Gone\"]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header->RestoreState(QString::fromLatin1(c.text)), c.accepted) << c.text;
    EXPECT_EQ(header->GetRestoredState().VisibleCount, 2) << "the unknown name is dropped";
    // A refused text leaves the state as it was.
    EXPECT_FALSE(header->RestoreState(QStringLiteral("TableHeader=\"Other\", VisibleCols=[\"Col1\"]")));
    // Index 2 is Col2, the first column of the last accepted case; had the refused text been taken
    // over, it would be 1.
    EXPECT_EQ(header->GetRestoredState().VisibleColumns[0], 2);
    // A text that leaves no column clears it.
    EXPECT_FALSE(header->RestoreState(QStringLiteral("TableHeader=\"Watch 1\", VisibleCols=[]")));
    EXPECT_FALSE(header->IsStateValid());
}

TEST(TableHeader, WidthsAndSortColumnThatDoNotFit)
{
    auto window = MakeWindow(QStringLiteral("Globals"), 3);
    // An empty header text leaves section 1 without a name to save, so sorting by it is written as
    // None.
    window->Model->Headers[1] = QString();
    window->SetSortingEnabled(true);
    CTableHeader* header = Header(window.get());
    header->setSortIndicator(1, Qt::AscendingOrder);
    EXPECT_TRUE(header->GetStateText().contains(QStringLiteral("SortCol=\"None\"")));
    ASSERT_TRUE(header->RestoreState(
        QStringLiteral("TableHeader=\"Globals\", SortCol=\"None\", SortOrder=\"descending\", VisibleCols=[\"Col0\";"
                       "\"Col2\"], ColWidths=[10;x;0]")));
    EXPECT_EQ(header->GetRestoredState().SortColumn, 0) << "None matches no section";
    EXPECT_EQ(header->GetRestoredState().SortOrder, 1);
    // Entries that are not numbers are dropped; widths below 28 read as 27.
    EXPECT_EQ(header->GetRestoredState().ColumnWidths[0], 27);
    // With x dropped, the third entry moves up: the 0 becomes the second width and is raised to
    // 27.
    EXPECT_EQ(header->GetRestoredState().ColumnWidths[1], 27);
    header->ApplyState();
    EXPECT_EQ(header->sectionSize(0), 27);
    // This text has no ColWidths. Section 0 does not keep the 27 applied before but goes to 100.
    ASSERT_TRUE(header->RestoreState(QStringLiteral("TableHeader=\"Globals\", VisibleCols=[\"Col0\";\"Col2\"]")));
    header->ApplyState();
    EXPECT_EQ(header->sectionSize(0), 100) << "a missing width";
}

TEST(TableHeader, SavesAtMost32Columns)
{
    auto window = MakeWindow(QStringLiteral("Wide"), 40);
    const QString text = Header(window.get())->GetStateText();
    const QString cols = text.section(QStringLiteral("VisibleCols=["), 1).section(QLatin1Char(']'), 0, 0);
    const QString widths = text.section(QStringLiteral("ColWidths=["), 1).section(QLatin1Char(']'), 0, 0);
    EXPECT_EQ(cols.split(QLatin1Char(';')).size(), 32);
    EXPECT_EQ(widths.split(QLatin1Char(';')).size(), 32);
    // An oversized list reads no more than 32 entries.
    QStringList many;
    // The first 32 entries are Col0 to Col31, all different and all known, so the count of 32
    // comes from the limit and not from dropped names.
    for (int i = 0; i < 1000; ++i)
        many.append(QStringLiteral("\"Col%1\"").arg(i % 40));
    CTableHeader* header = Header(window.get());
    ASSERT_TRUE(header->RestoreState(QStringLiteral("TableHeader=\"Wide\", VisibleCols=[%1]").arg(many.join(';'))));
    EXPECT_EQ(header->GetRestoredState().VisibleCount, 32);
}

TEST(TableHeader, ColumnsAddedLaterAreShown)
{
    auto window = MakeWindow(QStringLiteral("Later"), 4);
    CTableHeader* header = Header(window.get());
    AppSettings::SetValue({"AppData", "Later"}, QStringLiteral("ColNames"), QStringList{"Col0", "Col1", "Col2"});
    // Col0 and Col2 are among the stored names but not listed here, so they stay hidden. Col3 is
    // in neither place, so it counts as new and is shown.
    ASSERT_TRUE(header->RestoreState(QStringLiteral("TableHeader=\"Later\", VisibleCols=[\"Col1\"]")));
    header->ApplyState();
    EXPECT_EQ(VisibleOrder(header), (QStringList{"Col3", "Col1"})) << "new columns go before the saved ones";

    // Without stored names a column named Auto counts as new; a column the window never shows is dropped.
    auto other = MakeWindow(QStringLiteral("NoNames"), 3);
    other->Model->Headers[2] = QStringLiteral("Auto");
    // The window rules out section 1, so Col1 stays away although the saved text lists it.
    other->SetColumnShown(1, false);
    CTableHeader* h = Header(other.get());
    ASSERT_TRUE(h->RestoreState(QStringLiteral("TableHeader=\"NoNames\", VisibleCols=[\"Col0\";\"Col1\"]")));
    h->ApplyState();
    EXPECT_EQ(VisibleOrder(h), (QStringList{"Auto", "Col0"}));
}

TEST(TableHeader, CodeProfileNamesItsFunctionColumn)
{
    auto window = MakeWindow(QStringLiteral("Code Profile"), 2);
    window->Model->Headers[1] = QStringLiteral("Function");
    CTableHeader* header = Header(window.get());
    // The model calls the column Function, but the header answers with a longer name. Saving and
    // finding must agree on that name, or a saved text would not find its column again.
    EXPECT_EQ(header->GetSectionName(1), QStringLiteral("File / Function"));
    EXPECT_EQ(header->FindSection(QStringLiteral("File / Function")), 1);
    EXPECT_TRUE(header->GetStateText().contains(QStringLiteral("\"File / Function\"")));
}

TEST(TableHeader, VisiblePositions)
{
    auto window = MakeWindow(QStringLiteral("Positions"), 5);
    CTableHeader* header = Header(window.get());
    header->SetSectionVisible(1, true);
    header->moveSection(header->visualIndex(4), 0); // visual order 4 0 1 2 3, 1 hidden
    const int logical[] = {4, 0, 2, 3};
    // Visible positions skip hidden sections, so they can differ from visual indexes: section 2
    // stands at visual index 3 but at visible position 2.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(CTableHeader::VisibleToLogical(header, i), logical[i]) << i;
        EXPECT_EQ(CTableHeader::LogicalToVisible(header, logical[i]), i) << i;
    }
    EXPECT_EQ(CTableHeader::VisibleToLogical(header, 4), -1);
}

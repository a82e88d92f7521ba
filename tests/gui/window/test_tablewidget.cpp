// The virtual-scroll table over millions of rows: only the rows in view are asked for, the cursor walks and the
// page scrolls, Go To Time (also beyond 32 bits of microseconds), and the CSV export (RFC 4180, UTF-8, an
// error naming a file that cannot be written).
#include "window_test_util.h"

#include "fsize_limit.h"
#include "gui_test_util.h"

#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/tablewidget.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

using namespace wintest;

namespace {

// Samples: row r at time r x UsPerRow microseconds; cells "r:c".
class CSampleSource : public QAbstractTableModel
{
public:
    CSampleSource(int rows, int columns)
        : Rows(rows)
        , Columns(columns)
    {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : Rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : Columns; }
    // createIndex skips the range check of the base class, which would return an invalid index for
    // a column or row outside the table. In a table of 1000 rows, row 1500000 with the look-up
    // column still gives a valid index, and data() reads the time back from its row(). The row is
    // an int, so this channel ends at 2147483647 microseconds.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override
    {
        // The time look-up: the row argument carries a time, whatever the row count.
        if (column == ROLE_ROW_AT_TIME && !parent.isValid())
            return createIndex(row, column);
        return QAbstractTableModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        // This check comes before the cell roles because the row of such an index is a time and
        // not a table row.
        if (index.column() == ROLE_ROW_AT_TIME)
            return role == ROLE_ROW_AT_TIME ? QVariant::fromValue(RowOf(I64(index.row()))) : QVariant();
        // The second cell of the first row gives the time of the last row: 100000 rows at 1000 µs
        // give 99999000. The case "-2s" in GoToTime expects the row two seconds before that time.
        if (role == ROLE_SORT_VALUE && index.row() == 0 && index.column() == 1)
            return QVariant::fromValue(U64(Rows - 1) * UsPerRow);
        if (role == Qt::DisplayRole) {
            // Counts requests and not distinct cells, so a cell asked for twice in one paint
            // counts twice.
            ++DisplayCalls;
            // QList::value returns a default for an index out of range, so a source with no Texts
            // falls through both look-ups to the built text, such as "2:1" for row 2, column 1.
            return Texts.value(index.row())
                .value(index.column(), QStringLiteral("%1:%2").arg(index.row()).arg(index.column()));
        }
        // A cell without an export text gives an empty string here, and the export is then
        // expected to write the display text.
        if (role == ROLE_EXPORT_TEXT)
            return ExportTexts.value(index.row()).value(index.column());
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return QVariant();
        switch (role) {
        case Qt::DisplayRole: return Titles.value(section, QStringLiteral("T%1").arg(section));
        case Qt::SizeHintRole: return QSize(60 + 10 * section, 20);
        // The int() encloses the whole conditional, so the variant holds a plain int for both the
        // combined flags and the single one.
        case Qt::TextAlignmentRole: return int(section == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft);
        case ROLE_EXPORT_TEXT: return ExportTitles.value(section);
        default: return QVariant();
        }
    }
    // Rounds down to a row, then clamps into the table: 1500000 µs give row 1500, and a time past
    // the end gives the last row. UsPerRow is cast to I64 to keep the division signed; as an
    // unsigned division, a negative time would turn into a huge one and land on the last row
    // instead of row 0.
    U64 RowOf(I64 us) const { return U64(qBound(I64(0), us / I64(UsPerRow), I64(Rows - 1))); }
    // Rows must change between the two reset calls, so that attached views and the model tester
    // read the new count when the reset ends.
    void Grow(int rows)
    {
        beginResetModel();
        Rows = rows;
        endResetModel();
    }

    int Rows;
    int Columns;
    U64 UsPerRow = 1000;
    QStringList Titles, ExportTitles;
    QList<QStringList> Texts, ExportTexts;
    mutable int DisplayCalls = 0;
};

// A source that takes the full time.
class CFullTimeSource : public CSampleSource, public ITimeRowLookup
{
public:
    using CSampleSource::CSampleSource;
    // Notes the time before the look-up clamps it, so that a test can see the exact 64-bit value
    // the widget passed.
    U64 GetRowAtTime(I64 us) const override
    {
        Asked = us;
        return RowOf(us);
    }
    mutable I64 Asked = -1;
};

class TableWidget : public ::testing::Test
{
protected:
    // A second call replaces the widget, which ends the old one while its source is still alive in
    // the test body. The new widget has its model and size before it is shown and painted.
    void Make(CSampleSource* source)
    {
        widget = std::make_unique<CTableWidget>();
        widget->SetModel(source);
        widget->SetFont(GUI_GetFont(FONT_ITEM_VALUE));
        widget->resize(400, 300);
        widget->show();
        guitest::Wait(10);
        guitest::Grab(widget.get()); // the first paint sets the scroll range
    }
    // Fetched anew on each use, since a pointer kept across a second Make would dangle.
    QScrollBar* Bar() { return widget->verticalScrollBar; }
    std::unique_ptr<CTableWidget> widget;
};

} // namespace

TEST_F(TableWidget, PaintsOnlyTheRowsInView)
{
    {
        CSampleSource small(500, 3);
        // Qt's own tester checks the model first, so that a broken source is not taken for a
        // widget error. Grow runs inside the block to put the reset under the same checks.
        QAbstractItemModelTester tester(&small, QAbstractItemModelTester::FailureReportingMode::Fatal);
        small.Grow(1000);
    }
    CSampleSource source(10000000, 3);
    Make(&source);
    EXPECT_EQ(widget->table->rowCount(), 0) << "the inner table holds no row";
    EXPECT_EQ(widget->table->columnCount(), 3);
    EXPECT_EQ(widget->table->horizontalHeaderItem(1)->text(), QStringLiteral("T1"));
    const int visible = widget->GetVisibleRowCount();
    ASSERT_GT(visible, 3);
    // The bar's value is the top row, so the range ends one page before the row count: with 20
    // visible rows the maximum is 9999980.
    EXPECT_EQ(Bar()->maximum(), 10000000 - visible);
    for (int top : {0, 5000000, 10000000 - visible}) {
        Bar()->setValue(top);
        // Reset after the scroll, so that only the cells asked for by the grab below are counted.
        source.DisplayCalls = 0;
        guitest::Grab(widget->table->viewport());
        EXPECT_GT(source.DisplayCalls, 0);
        // One row more than the page is allowed, for a row cut off at the bottom edge. With 20
        // visible rows and 3 columns the limit is 63 calls, wherever the page stands.
        EXPECT_LE(source.DisplayCalls, (visible + 1) * 3) << top;
    }
}

TEST_F(TableWidget, CursorWalksThenThePageScrolls)
{
    CSampleSource source(1000, 2);
    Make(&source);
    const int visible = widget->GetVisibleRowCount();
    const int half = visible / 2;
    QSignalSpy selected(widget.get(), &CTableWidget::RowSelected);
    EXPECT_EQ(Bar()->value(), Bar()->maximum()) << "a new table follows its end";
    Bar()->setValue(0);
    widget->SelectRow(0, false);
    // The cursor offset counts from the top of the page, and the current row is the bar's value
    // plus that offset. With 20 visible rows, ten presses take the offset from 0 to 10 with the
    // bar at 0; the eleventh leaves the offset at 10 and moves the bar to 1, which makes row 11
    // current.
    for (int i = 0; i < half; ++i)
        PressKey(widget.get(), Qt::Key_Down);
    EXPECT_EQ(widget->GetCursorOffset(), half);
    EXPECT_EQ(Bar()->value(), 0);
    PressKey(widget.get(), Qt::Key_Down);
    EXPECT_EQ(widget->GetCursorOffset(), half) << "now the page scrolls under the cursor";
    EXPECT_EQ(Bar()->value(), 1);
    EXPECT_EQ(widget->GetCurrentRow(), U64(half + 1));
    EXPECT_EQ(selected.last().at(0).toULongLong(), U64(half + 1));
    PressKey(widget.get(), Qt::Key_End);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    EXPECT_EQ(widget->GetCurrentRow(), 999u);
    // Page Up less than a page from the start: the bar goes to 0, the cursor up by a page at most.
    Bar()->setValue(3);
    // Top row 3 plus offset 2 is row 5, so there is less than a page above the cursor.
    widget->SelectRow(3 + 2, false);
    PressKey(widget.get(), Qt::Key_PageUp);
    EXPECT_EQ(Bar()->value(), 0);
    EXPECT_EQ(widget->GetCursorOffset(), 0);
    // A click below the last row makes that page row current.
    const QPoint below(10, (visible - 1) * widget->GetRowHeight() + 2);
    // The point lies two pixels into the last row of the page: with 20 visible rows of 20 pixels,
    // y is 382. The bar is at 0 after Page Up, so the page row and the table row are the same
    // number below.
    QMouseEvent press(QEvent::MouseButtonPress, below, widget->table->viewport()->mapToGlobal(below), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget->table->viewport(), &press);
    EXPECT_EQ(widget->GetCursorOffset(), visible - 1);
    EXPECT_EQ(selected.last().at(0).toULongLong(), U64(visible - 1));
}

TEST_F(TableWidget, ShortAndEmptyTables)
{
    CSampleSource source(3, 2);
    Make(&source);
    EXPECT_EQ(Bar()->maximum(), 0);
    EXPECT_TRUE(widget->frameScrollbar->isHidden());
    // The count is limited by the rows of the model, not by the room: the same widget size shows
    // more than three rows of a longer table.
    EXPECT_EQ(widget->GetVisibleRowCount(), 3);
    widget->SelectRow(0, false);
    for (int i = 0; i < 5; ++i)
        PressKey(widget.get(), Qt::Key_Down);
    EXPECT_EQ(widget->GetCurrentRow(), 2u) << "it stops at the last row";
    // A table that grows with its bar at the end stays at the end.
    source.Grow(500);
    guitest::Grab(widget->table->viewport());
    // With three rows the bar stood at 0, which was also its maximum, so it counts as being at the
    // end. After the growth it has to move to 500 less a page.
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    // Rules out that both values above are still 0.
    EXPECT_GT(Bar()->maximum(), 0);

    CSampleSource none(0, 2);
    Make(&none);
    EXPECT_EQ(widget->GetVisibleRowCount(), 0);
    EXPECT_TRUE(widget->frameScrollbar->isHidden());
    // The row is read first and compared later, so the test does not fix which number an empty
    // table reports.
    const U64 row = widget->GetCurrentRow();
    PressKey(widget.get(), Qt::Key_Down);
    EXPECT_EQ(widget->GetCurrentRow(), row) << "keys do nothing";
    QStringList entries;
    // Records the entries and returns null, so that no action is chosen.
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            entries.append(a->text());
        return nullptr;
    });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(widget.get(), &menu);
    // The hook holds a reference to a local list, so it must be gone before the test ends.
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(entries, (QStringList{"&Go To Time...", "&Export..."}));
}

TEST_F(TableWidget, GoToTime)
{
    CSampleSource source(100000, 2); // 100 s of samples, one per millisecond
    Make(&source);
    CLogCapture log;
    const struct
    {
        const char* text;
        U64 row;
    } cases[] = {
        {"1.5", 1500}, {"-2s", 97999}, {"letters", 0}, {"250ms", 250}, {"  40 s", 40000}, {"1e9", 99999},
    };
    // A number without a unit counts as seconds: 1.5 s are 1500000 µs, row 1500. A negative time
    // counts back from the last row's time, 99999000 - 2000000 = 97999000 µs, row 97999. Text
    // without a number goes to row 0, and 1e9 seconds stop at the last row.
    for (const auto& c : cases) {
        widget->GoToTime(QString::fromLatin1(c.text));
        EXPECT_EQ(widget->GetCurrentRow(), c.row) << c.text;
    }
    // 200 s back from an end at 99.999 s lies before the start. The row expected below is the one
    // left by the last case of the loop.
    widget->GoToTime(QStringLiteral("-200s"));
    EXPECT_TRUE(log.Has(QStringLiteral("Go To Time: input value out of bounds: -200s")));
    EXPECT_EQ(widget->GetCurrentRow(), 99999u) << "nothing else happens";

    // Through the dialog: Cancel changes nothing; the entered time goes to its row.
    widget->SelectRow(7, false);
    {
        guitest::CDialogAnswer cancel([](QDialog*) { return 2; });
        widget->actionGotoTime->trigger();
        EXPECT_EQ(cancel.Count, 1);
    }
    // No case above ends on row 7, so a look-up with a leftover time would show.
    EXPECT_EQ(widget->GetCurrentRow(), 7u);
    guitest::CDialogAnswer enter([](QDialog* dialog) {
        auto* input = static_cast<CInputDialog*>(dialog);
        EXPECT_EQ(input->windowTitle(), QStringLiteral(" Go To Time"));
        // The text must be in place before the accept handler runs, or the handler would find the
        // old text.
        input->lineEdit->setText(QStringLiteral("3s"));
        input->OnAcceptButtonClicked();
        return 1;
    });
    widget->actionGotoTime->trigger();
    EXPECT_EQ(widget->GetCurrentRow(), 3000u);
}

// 2^31 microseconds are 35.8 minutes: a later time must not wrap to an early row.
TEST_F(TableWidget, GoToTimeBeyondThirtyTwoBits)
{
    CFullTimeSource full(3000000, 2); // one row per millisecond: 50 minutes
    Make(&full);
    widget->GoToTime(QStringLiteral("2700s"));
    // 2700000000 is above the largest int, 2147483647; cut to 32 bits it would be -1594967296,
    // which clamps to row 0.
    EXPECT_EQ(full.Asked, Q_INT64_C(2700000000));
    EXPECT_EQ(widget->GetCurrentRow(), 2700000u);

    // This source has no ITimeRowLookup, so the time has to pass through the int row of index().
    CSampleSource roles(3000000, 2);
    Make(&roles);
    widget->GoToTime(QStringLiteral("2700s"));
    // A time clipped to the largest int would give row 2147483, so this also tells a clipped time
    // from the last row.
    EXPECT_EQ(widget->GetCurrentRow(), 2999999u) << "beyond the role channel: the last row";
    // 2000000000 µs still fit an int, so the role channel finds the exact row.
    widget->GoToTime(QStringLiteral("2000s"));
    EXPECT_EQ(widget->GetCurrentRow(), 2000000u);
}

TEST_F(TableWidget, ExportsCsv)
{
    QTemporaryDir dir;
    CSampleSource source(1, 2);
    // The spaces around the first title must go in the file. Its export title is empty, so the
    // display title is used, while the second export title replaces "Value, mA".
    source.Titles = QStringList{" Time ", "Value, mA"};
    source.ExportTitles = QStringList{"", "Current \"mA\""};
    // The comma forces quotes, and the µ takes two bytes in UTF-8. The text with the line break
    // must not reach the file, since that cell has an export text.
    source.Texts = {{QStringLiteral("1,5 µs"), QStringLiteral("line\nbreak")}};
    source.ExportTexts = {{QString(), QStringLiteral("plain")}};
    Make(&source);
    widget->ExportDoneText = QStringLiteral("data graph data exported to: ###");
    QList<int> steps;
    int started = -1, ended = 0;
    widget->ExportStartCallback = [&](int from, int to, const QString&) { started = to - from; };
    widget->ExportStepCallback = [&](int done) { steps.append(done); };
    widget->ExportEndCallback = [&] { ++ended; };
    CLogCapture log;
    QString asked;
    const QString first = dir.filePath(QStringLiteral("first.csv"));
    GUI_SetFileDialogHook(
        [&](bool save, QWidget*, const QString& caption, const QString& start, const QString& filter) {
            EXPECT_TRUE(save);
            EXPECT_EQ(caption, QStringLiteral("CSV Export"));
            EXPECT_EQ(filter, QStringLiteral("CSV file (*.csv)"));
            asked = start;
            return first;
        });
    widget->ExportPath = dir.path();
    widget->actionExport->trigger();
    EXPECT_EQ(asked, dir.path());
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is read without text mode, so the line ends are compared as CR LF. Quotes inside a
    // field are doubled and the field is quoted; the comparison also shows that no byte order mark
    // is written.
    EXPECT_EQ(bytes, QStringLiteral("Time,\"Current \"\"mA\"\"\"\r\n\"1,5 µs\",plain\r\n").toUtf8());
    EXPECT_EQ(started, 2);
    EXPECT_EQ(steps, (QList<int>{0, 1}));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(log.Has(QStringLiteral("exported to: ") + QFileInfo(first).absoluteFilePath()));
    EXPECT_EQ(widget->ExportPath, first);
    // The template must keep its ###; with the first path filled in for good, the second export
    // would report the wrong file.
    EXPECT_EQ(widget->ExportDoneText, QStringLiteral("data graph data exported to: ###"));

    // A second export names its own file; a file that cannot be written is named in an error, in the console
    // and, since the export was started from a dialog, in a box.
    QStringList boxes;
    // Other dialogs are answered too, but only message boxes are recorded, as title and text with
    // a bar between them.
    guitest::CDialogAnswer answer([&boxes](QDialog* d) {
        if (auto* box = qobject_cast<CMessageBox*>(d))
            boxes << box->windowTitle().trimmed() + QLatin1Char('|') + box->GetMessageLabel()->text();
        return 0;
    });
    log.Lines.clear();
    const QString second = dir.filePath(QStringLiteral("second.csv"));
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString&, const QString&, const QString&) { return second; });
    widget->actionExport->trigger();
    EXPECT_TRUE(log.Has(second));
    // The missing parent folder makes the open fail even for a user with root rights, whom
    // permission bits would not stop.
    const QString blocked = dir.filePath(QStringLiteral("missing/dir/third.csv"));
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString&, const QString&, const QString&) { return blocked; });
    log.Lines.clear();
    widget->actionExport->trigger();
    EXPECT_TRUE(log.Has(QStringLiteral("cannot write ") + blocked));
    EXPECT_FALSE(log.Has(QStringLiteral("exported to")));
    EXPECT_FALSE(QFile::exists(blocked));
    // The list was in place before the second export, so one entry also means that a successful
    // export opens no box.
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("File Not Written|CSV export: cannot write ") + blocked))
        << boxes[0].toStdString();
    GUI_SetFileDialogHook([](bool, QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    widget->actionExport->trigger(); // Cancel
    // An empty file name means Cancel and leaves the path alone, whereas the failed export before
    // it did store its path.
    EXPECT_EQ(widget->ExportPath, blocked);

    // A disk that fills during the export: the earlier file stays, and the error says why.
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString&, const QString&, const QString&) { return first; });
    log.Lines.clear();
    {
        testfs::CFileSizeLimit full(16);
        ASSERT_TRUE(full.IsSet());
        widget->actionExport->trigger();
    }
    // EFBIG is the system's error for a write past the file size limit; qt_error_string gives the
    // same wording as the system the test runs on.
    const QString reason = QStringLiteral("cannot write ") + first + QStringLiteral(": ") + qt_error_string(EFBIG);
    EXPECT_TRUE(log.Has(reason)) << log.Lines.join('|').toStdString();
    ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[1].endsWith(reason)) << boxes[1].toStdString();
    EXPECT_FALSE(log.Has(QStringLiteral("exported to")));
    QFile again(first);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // An export that emptied its target before writing would fail here.
    EXPECT_EQ(again.readAll(), bytes);
    GUI_SetFileDialogHook(nullptr);
}

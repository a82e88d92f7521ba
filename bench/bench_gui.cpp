// The model-view stack and the virtual-scroll table at the sizes users reach: a page paint and a wheel step
// of a 10^7-row table (cells asked per paint, memory against a small table), one pass of item updates over
// 10^4 and 10^5 rows in each update mode, filtering and sorting 10^5 rows against a plain
// QSortFilterProxyModel over the same rows, and the column fit of 10^5 rows with the read of their longest texts.
// Offscreen, Fusion, DejaVu fonts as in the tests.
#include "bench.h"

#include "gui/framework/fonts.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/tablewidget.h"
#include "gui/framework/treeview.h"

#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"

#include <QApplication>
#include <QFont>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Resident memory of the process in KiB.
long ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples computed from the row: nothing stored per row, so the widget's own memory shows.
class CSamples : public QAbstractTableModel
{
public:
    explicit CSamples(int rows)
        : m_Rows(rows)
    {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_Rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        ++Cells;
        return QString::number(qint64(index.row()) * (index.column() + 1));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        return orientation == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(QStringLiteral("C%1").arg(section))
                                                                        : QVariant();
    }
    mutable long Cells = 0;

private:
    int m_Rows;
};

// A flat table of rows: a name and a value; every update answers at once.
class CRows : public CTableModel
{
public:
    CRows(QObject* owner, int rows)
        : CTableModel(owner)
    {
        for (int r = 0; r < rows; ++r) {
            // Distinct names as in a real list: rows of one name share one identity and its caches.
            const unsigned mixed = unsigned(r) * 2654435761u;
            m_Names.append(QStringLiteral("item_%1").arg((unsigned(r) * 7919u) % 100000u, 5, 10, QLatin1Char('0')));
            m_Values.append(qint64(mixed % 1000003u));
        }
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_Names.size());
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? QVariant(m_Names[index.row()])
                                       : QVariant(QString::number(m_Values[index.row()]));
        case ROLE_SORT_VALUE: return QVariant(m_Values[index.row()]); // also in column 0, whose item is compared
        default: return CTableModel::data(index, role);
        }
    }
    int UpdateItem(const QModelIndex& index) override
    {
        setData(index, 1, ROLE_UPDATE_STATE);
        return 1;
    }

private:
    QStringList m_Names;
    QList<qint64> m_Values;
};

class CRowsWindow : public CModelViewWindow
{
public:
    CRowsWindow(int rows)
        : CModelViewWindow(nullptr, QStringLiteral("Rows"))
    {
        View = new CTreeView(this, false);
        SetView(View, false);
        setCentralWidget(View);
        Model = new CRows(this, rows);
        SetModel(Model);
        SetColumnFlags(0, COLUMN_FLAG_TEXT);
        SetColumnFlags(1, COLUMN_FLAG_NUMBER);
        resize(800, 600);
        show();
        QApplication::processEvents();
    }
    CTreeView* View;
    CRows* Model;
};

// Resident memory taken by a shown and painted table over a source of the given rows; the source holds
// nothing per row.
long TableMemory(CSamples* source, std::unique_ptr<CTableWidget>* keep = nullptr)
{
    const long before = ResidentKiB();
    auto widget = std::make_unique<CTableWidget>();
    widget->SetModel(source);
    widget->SetFont(GUI_GetFont(FONT_ITEM_VALUE));
    widget->resize(800, 600);
    widget->show();
    QApplication::processEvents();
    widget->table->viewport()->repaint();
    const long used = ResidentKiB() - before;
    if (keep)
        *keep = std::move(widget);
    return used;
}

void VirtualTable()
{
    CSamples warmUp(1000); // fonts, style and the painting machinery on first use
    TableMemory(&warmUp);
    CSamples smallSource(1000);
    const long small = TableMemory(&smallSource);
    CSamples source(10000000);
    std::unique_ptr<CTableWidget> widget;
    const long large = TableMemory(&source, &widget);
    QWidget* viewport = widget->table->viewport();
    const int visible = widget->GetVisibleRowCount();
    widget->verticalScrollBar->setValue(5000000);
    source.Cells = 0;
    viewport->repaint();
    const long cells = source.Cells;

    const int rounds = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        viewport->repaint();
    const double page = Ms(t0) / rounds;
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        viewport->repaint();
    }
    const double wheel = Ms(t0) / rounds;
    bench::Report("gui_tablewidget_1e7_cells_per_paint", double(cells), "cells");
    bench::Report("gui_tablewidget_1e7_cells_allowed", double((visible + 1) * 3), "cells");
    bench::Report("gui_tablewidget_1e7_page_paint", page, "ms");
    bench::Report("gui_tablewidget_1e7_wheel_step", wheel, "ms");
    bench::Report("gui_tablewidget_1e3_memory", double(small), "KiB");
    bench::Report("gui_tablewidget_1e7_memory", double(large), "KiB");
}

// Update passes in each mode; sorted by value, rows next to each other in the view are scattered in the model.
void UpdatePasses(int rows, bool sorted)
{
    CRowsWindow window(rows);
    if (sorted) {
        window.SetSortingEnabled(true);
        window.GetProxy()->sort(1, Qt::AscendingOrder);
        QApplication::processEvents();
    }
    for (int mode : {0, 1, 2}) {
        window.SetItemUpdateMode(mode);
        const int rounds = mode == 0 ? 200 : 5;
        double total = 0;
        for (int i = 0; i < rounds; ++i) {
            window.Model->ClearCache(CACHE_UPDATE_STATE);
            const auto t0 = Clock::now();
            window.UpdateItems();
            total += Ms(t0);
        }
        char name[64];
        std::snprintf(name, sizeof name, "gui_update_items_%s%s_mode%d", rows == 10000 ? "1e4" : "1e5",
                      sorted ? "_sorted" : "", mode);
        bench::Report(name, total / rounds, "ms");
    }
}

// Filter then sort, in the window's proxy and in a plain proxy over the same model, in rounds that alternate which
// goes first; the ratio of each round.
void FilterAndSort()
{
    const int rows = 100000;
    CRowsWindow window(rows);
    CSortFilter* proxy = window.GetProxy();
    // The plain proxy feeds a plain tree view of the same size, as the window's proxy feeds its view.
    QSortFilterProxyModel plain;
    plain.setSourceModel(window.Model);
    plain.setFilterKeyColumn(0);
    plain.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QTreeView plainView;
    plainView.setUniformRowHeights(true);
    plainView.setModel(&plain);
    plainView.resize(800, 600);
    plainView.show();
    QApplication::processEvents();

    int kept = 0, plainKept = 0;
    auto ours = [&](std::vector<double>* filter, std::vector<double>* numbers, std::vector<double>* texts) {
        window.SetSortingEnabled(false);
        auto t0 = Clock::now();
        proxy->SetColumnFilter(0, QStringLiteral("*12*"));
        kept = proxy->rowCount();
        filter->push_back(Ms(t0));
        proxy->SetColumnFilter(0, QString());
        window.SetSortingEnabled(true);
        // Enabling sorting invalidates the proxy, which sorts again when its rows are next asked for: done here,
        // so that the time below is the numeric sort's alone.
        proxy->rowCount();
        t0 = Clock::now();
        proxy->sort(1, Qt::AscendingOrder);
        numbers->push_back(Ms(t0));
        t0 = Clock::now();
        proxy->sort(0, Qt::DescendingOrder);
        texts->push_back(Ms(t0));
    };
    auto theirs = [&](std::vector<double>* filter, std::vector<double>* numbers, std::vector<double>* texts) {
        plain.sort(-1);
        auto t0 = Clock::now();
        plain.setFilterWildcard(QStringLiteral("*12*"));
        plainKept = plain.rowCount();
        filter->push_back(Ms(t0));
        plain.setFilterWildcard(QString());
        plain.setSortRole(ROLE_SORT_VALUE);
        t0 = Clock::now();
        plain.sort(1, Qt::AscendingOrder);
        numbers->push_back(Ms(t0));
        plain.setSortRole(Qt::DisplayRole);
        plain.setSortCaseSensitivity(Qt::CaseInsensitive);
        t0 = Clock::now();
        plain.sort(0, Qt::DescendingOrder);
        texts->push_back(Ms(t0));
    };
    std::vector<double> filter, numbers, texts, plainFilter, plainNumbers, plainTexts;
    for (int round = 0; round < 5; ++round) {
        if (round % 2 == 0) {
            ours(&filter, &numbers, &texts);
            theirs(&plainFilter, &plainNumbers, &plainTexts);
        } else {
            theirs(&plainFilter, &plainNumbers, &plainTexts);
            ours(&filter, &numbers, &texts);
        }
    }
    bench::Report("gui_plainproxy_1e5_filter_rows_kept", plainKept, "rows");
    bench::Report("gui_sortfilter_1e5_filter_rows_kept", kept, "rows");
    bench::ReportSpread("gui_sortfilter_1e5_filter", filter, "ms");
    bench::ReportSpread("gui_sortfilter_1e5_sort_numbers", numbers, "ms");
    bench::ReportSpread("gui_sortfilter_1e5_sort_texts", texts, "ms");
    bench::ReportSpread("gui_plainproxy_1e5_filter", plainFilter, "ms");
    bench::ReportSpread("gui_plainproxy_1e5_sort_numbers", plainNumbers, "ms");
    bench::ReportSpread("gui_plainproxy_1e5_sort_texts", plainTexts, "ms");
    bench::ReportRatios("gui_sortfilter_1e5_filter_ratio", bench::Ratios(filter, plainFilter));
    bench::ReportRatios("gui_sortfilter_1e5_sort_numbers_ratio", bench::Ratios(numbers, plainNumbers));
    bench::ReportRatios("gui_sortfilter_1e5_sort_texts_ratio", bench::Ratios(texts, plainTexts));
    bench::Report("gui_sortfilter_load_average", bench::LoadAverage(), "");
}

// A column fit of a list of 10^5 rows whose model keeps no longest text of its own: the rows' texts read once
// after a reset (the longest of each column, which stands for the rows a fit does not lay out), and a fit of
// all columns with them known.
void ColumnFit()
{
    CRowsWindow window(100000);
    std::vector<double> read, fit;
    for (int round = 0; round < 5; ++round) {
        window.Model->Refresh(); // a reset: the texts are read again
        auto t0 = Clock::now();
        for (int column = 0; column < 2; ++column)
            window.Model->headerData(column, Qt::Horizontal, ROLE_LONGEST_TEXT);
        read.push_back(Ms(t0));
        QApplication::processEvents();
        t0 = Clock::now();
        window.ResizeColumns(true);
        fit.push_back(Ms(t0));
    }
    bench::ReportSpread("gui_longest_texts_1e5_read", read, "ms");
    bench::ReportSpread("gui_column_fit_1e5", fit, "ms");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    HOST_SetGuiThread();
    CDeviceEventWorker worker;
    CDevice::SetLibraryPath(QString::fromLocal8Bit(FAKE_VANTLE_PATH));
    CDevice::Instance();

    // A section name on the command line runs that section alone (for profiling).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("table"))
        VirtualTable();
    if (wanted("update1e4"))
        UpdatePasses(10000, false);
    if (wanted("update1e5"))
        UpdatePasses(100000, false);
    if (wanted("fit"))
        ColumnFit();
    if (wanted("sorted1e4"))
        UpdatePasses(10000, true);
    if (wanted("sorted1e5"))
        UpdatePasses(100000, true);
    if (wanted("sort"))
        FilterAndSort();

    CDevice::Instance()->StopThread();
    return 0;
}

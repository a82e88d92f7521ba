#pragma once
// CPowerTraceDataModel: the power sample store as a table of one row per sample for the power graph's
// sample list. It keeps no rows: every cell is computed from the store when the view asks, so ten million
// samples cost nothing here. Times are shown relative to the newest sample. GUI thread only.
#include "gui/framework/tablewidget.h"

#include <QAbstractTableModel>

class CPowerTraceDataModel : public QAbstractTableModel, public ITimeRowLookup
{
    Q_OBJECT
public:
    explicit CPowerTraceDataModel(QObject* parent = nullptr);

    // Length of the moving average column in samples; 0 drops the column.
    void SetSampleAverage(int samples);
    int GetSampleAverage() const { return m_Average; }
    // Rows were appended or the store was emptied.
    void Update();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The sample at the time (us) or the last one before it; the first row for a time before all.
    U64 GetRowAtTime(I64 microseconds) const override;

private:
    int m_Average = 0;
    int m_Rows = 0; // what the view was last told
};

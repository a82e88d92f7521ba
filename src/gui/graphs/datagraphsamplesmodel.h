#pragma once
// CDataGraphSamplesDataModel: the data graph's samples as a table, one row per sampled record (row 0 the
// oldest kept): its index, its time relative to the newest record and one column per expression. The model
// keeps the records' times; the values come from the graph's curves when the view asks (a curve keeps a run of
// equal values as its ends only, so it cannot count the records itself). GUI thread only.
#include "gui/framework/tablewidget.h"
#include "gui/graphs/graphdata.h"

#include <QAbstractTableModel>

class CGraphWidget;

class CDataGraphSamplesDataModel : public QAbstractTableModel, public ITimeRowLookup
{
    Q_OBJECT
public:
    explicit CDataGraphSamplesDataModel(CGraphWidget* graph, QObject* parent = nullptr);

    // A record sampled at the time (us); false, with nothing kept, when the time is not after the newest one.
    bool AppendRecord(U64 time);
    // Drops the oldest records beyond max.
    void KeepNewest(size_t max);
    void ClearRecords();
    // Rows were appended, the store was emptied or the expressions changed.
    void Update();
    // The time (us) of a row; 0 outside the table.
    U64 GetSampleTime(U64 row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    U64 GetRowAtTime(I64 microseconds) const override;

private:
    CGraphWidget* m_Graph;
    CSampleChunks<U64> m_Times;
    int m_Rows = 0;
    int m_Columns = 2;
};

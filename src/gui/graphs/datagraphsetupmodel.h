#pragma once
// CDataGraphSetupDataModel: the data graph's expressions on the model-view stack, one row each with its
// type, latest value and the statistics of its curve, and an edit row at the end where the user types a new
// expression (or edits one in place). The model checks each expression, keeps the merged target ranges the
// sampling reads, and formats values in the row's display format. Additions and removals the user makes in
// the list go through the command table (Window.Add, Window.Remove), as every other way of adding does.
// GUI thread only.
#include "expr/expression.h"
#include "gui/framework/tablemodel.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CDataGraphWindow;

enum
{
    DATAGRAPH_COL_EXPRESSION = 0,
    DATAGRAPH_COL_TYPE = 1,
    DATAGRAPH_COL_VALUE = 2,
    DATAGRAPH_COL_MIN = 3,
    DATAGRAPH_COL_MAX = 4,
    DATAGRAPH_COL_AVERAGE = 5,
    DATAGRAPH_COL_CHANGES = 6,
    DATAGRAPH_COL_MIN_CHANGE = 7,
    DATAGRAPH_COL_MAX_CHANGE = 8,
    DATAGRAPH_NUM_COLS = 9,
};

class CDataGraphSetupDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CDataGraphSetupDataModel(CDataGraphWindow* owner);
    ~CDataGraphSetupDataModel() override;

    // One graphed expression: the evaluated expression, the target ranges its evaluation read, and the
    // settings the user file keeps for it.
    struct EXPRESSION
    {
        CExpression Expr;
        QAddrRanges Ranges;
        int DisplayFormat = 0; // chosen by the user; 0 none
        QString MemZone;
        // The value read from the halted target when the expression was added or its curve was last found
        // empty: what the row shows until its curve has a sample.
        std::optional<double> ReadValue;
    };

    // Parses, evaluates and checks the text and appends it; the refusal text, empty when it was appended (with
    // report, a refusal is also logged). The merged ranges are not rebuilt.
    QString AddExpression(const QString& text, bool report = true);
    // Adds each text in order inside one model reset, then rebuilds the ranges; the refusal texts.
    QStringList AddExpressions(const QStringList& texts, bool report = true);
    // Removes the row's expression (nothing for a row outside the list) and rebuilds the ranges.
    void RemoveExpression(int row);
    // First row whose text is the text (case-sensitive); -1 when none.
    int FindExpression(const QString& text) const;
    int GetExpressionCount() const { return int(m_Expressions.size()); }
    // The row's expression; a shared empty one outside the list.
    CExpression& GetExpression(int row);
    EXPRESSION* GetEntry(int row);
    // The union of the ranges the expressions read, sorted and merged.
    QAddrRanges GetAddrRanges() const { return m_AddrRanges; }
    // The kind of the row's result (meta-type numbers of base types, 128 pointers); 3 outside the list.
    int GetValueType(int row) const;
    // The value in the row's type and display format; empty outside the list.
    QString FormatValue(int row, double value, bool grouped) const;
    // Reads the value of every expression whose curve holds no sample yet from the target (halted), so that
    // the rows show what the expressions hold now.
    void ReadUnsampledValues();

    void Clear() override;
    void Refresh() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The window while it is one: its destructor releases the model, whose view still asks it while hiding.
    CDataGraphWindow* Window() const { return GetOwner() ? m_Window : nullptr; }
    bool HasEditRow() const;
    double Stat(int row, int kind) const;
    // Value, Min and Max: the curve's, or the value read while the curve holds no sample.
    double ShownStat(int row, int kind) const;
    QString CellText(int row, int column) const;
    void RebuildRanges();

    CDataGraphWindow* m_Window;
    std::vector<std::unique_ptr<EXPRESSION>> m_Expressions;
    QAddrRanges m_AddrRanges;
};

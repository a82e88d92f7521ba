#pragma once
// CSortFilter: the proxy of every model-view window between its CTableModel and its tree view. Sort rules
// chosen by the source model's object name (symbols, functions, source files, code profile, call graph,
// call stack, or by column flags), one filter per column typed into the filter bar or the filter dialog, and
// the hook that asks the model to update an item when the view is about to paint it.
//
// Filter text syntax (top-level rows only; a row whose cell keeps last passes that column):
//   text columns (flag 0x1): a pattern matched without regard to case; only a star at the start or the end
//     means something: *p* and p contain p, *p ends with p, p* starts with p;
//   number columns (flag 0x4): a-b, <=v, >=v, >v, <v or v; integers read in the column's radix, floating
//     point with unit suffixes. A text that does not read rejects every row.
// GUI thread only.
#include "foundation/types.h"

#include <QList>
#include <QMap>
#include <QRgb>
#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

class CItemDelegate;
class CTableModel;
class QTreeView;

struct COLUMN_FILTER
{
    bool Active = false;
    int IsRange = 0;
    int Radix = 0;
    int ColumnFlags = 0;
    double Max = 0;
    double Min = 0;
    QString Text;
};

class CSortFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    CSortFilter(QTreeView* view, CTableModel* model);

    void SetColumnFilter(int column, QString text);
    QString GetColumnFilterText(int column) const;
    COLUMN_FILTER GetColumnFilter(int column) const;
    bool GetColumnFilterRange(int column, double& min, double& max) const;
    void SetColumnFilterRecord(int column, const COLUMN_FILTER& filter);
    void ClearColumnFilters();
    void Refilter();
    bool HasColumnFilters() const { return !m_Filters.isEmpty(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void setSourceModel(QAbstractItemModel* model) override;
    CTableModel* GetTableModel() const { return m_Model; }
    QTreeView* GetView() const { return m_View; }

    // The order of texts in a text column: as compared without case.
    static bool TextKeyLess(const QString& left, const QString& right);
    // A text pattern against a text: whether it matches, and where (the filter bar's colouring).
    static bool MatchPattern(const QString& pattern, const QString& text, int* position, int* length);
    // Parses a range expression for a column of the flags and radix; false when a value does not read.
    static bool ParseRange(const QString& text, int columnFlags, int radix, double* min, double* max);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

    int GetSourceColumnFlags(int column) const;
    int GetSourceRadix(int column) const;
    bool TextLess(const QModelIndex& left, const QModelIndex& right) const;
    bool NumericLess(const QModelIndex& left, const QModelIndex& right, bool symbolsTieBreak) const;
    bool SymbolsLess(const QModelIndex& left, const QModelIndex& right) const;
    bool FunctionsLess(const QModelIndex& left, const QModelIndex& right) const;
    bool SourceFilesLess(const QModelIndex& left, const QModelIndex& right) const;
    bool CodeProfileLess(const QModelIndex& left, const QModelIndex& right) const;
    bool CallGraphLess(const QModelIndex& left, const QModelIndex& right) const;
    bool ByColumnFlagsLess(const QModelIndex& left, const QModelIndex& right) const;
    // An item that comes first in both sort orders.
    bool FirstInBothOrders(bool leftFirst) const;
    // Items in a fixed order of their rows whatever the header shows.
    bool FixedOrder(int leftRow, int rightRow) const;
    CItemDelegate* GetDelegate() const;

private:
    // The sort rules a source model's name chooses.
    enum SORT_RULES
    {
        SORT_BY_COLUMN_FLAGS,
        SORT_SYMBOLS,
        SORT_FUNCTIONS,
        SORT_SOURCE_FILES,
        SORT_CODE_PROFILE,
        SORT_CALL_GRAPH,
        SORT_CALL_STACK,
    };
    // A row's number keys: its sort value and, read only when a comparison falls back to it, its text read as
    // a number.
    struct SSortNumber
    {
        bool Valid = false;
        bool IsDouble = false;
        I64 Int = 0;
        double Double = 0;
    };
    struct SSortTextNumber
    {
        bool Read = false;
        bool Empty = false;
        bool IsInt = false;
        bool IsDouble = false;
        I64 Int = 0;
        double Double = 0;
    };
    // What one sort reads of the sort column's rows under one parent, once per row: texts of ASCII only are
    // kept folded to lower case and compared as they are, others compared as Qt compares without case. Each
    // key lives in its own array, sized when first used: a comparison touches only the keys it compares,
    // which keeps a sort of many rows within the caches.
    struct SSortTexts
    {
        bool Active = false;
        int Column = -1;
        int ColumnFlags = 0;
        QModelIndex Parent;
        size_t Rows = 0;
        // The keys every comparison of a number column reads, side by side.
        struct SKey
        {
            I64 Int = 0;
            uchar Flags = 0; // SORT_KEY_* bits
        };
        std::vector<SKey> Keys;
        std::vector<QString> Texts;
        std::vector<uchar> Kinds; // 0 not read, 1 ASCII folded, 2 as read
        std::vector<double> Doubles;
        std::vector<SSortTextNumber> TextNumbers;
    };
    // The filters of the columns as one filtering pass uses them.
    struct SColumnPass
    {
        int Column = 0;
        int Flags = 0;
        int Mode = 0;
        QString Core;
        const COLUMN_FILTER* Filter = nullptr;
    };
    struct SFilterPass
    {
        bool Active = false;
        CItemDelegate* Delegate = nullptr;
        QRgb MatchColor = 0;
        std::vector<SColumnPass> Columns;
    };
    SFilterPass PrepareFilters() const;
    // The keys of a sort of the column are read once per row from now on, until dropped.
    void BeginSortKeys(int column) const;
    void DropSortKeys() const;
    static SORT_RULES RulesOf(const QString& modelName);
    // The kept text of a row; whether TextLess may use them for the two items.
    const QString& SortText(const QModelIndex& index, bool* folded) const;
    bool HasSortTexts(const QModelIndex& left, const QModelIndex& right) const;
    bool SortKeepLast(const QModelIndex& index) const;
    // The number keys of a row: kept for the sort column during a sort, else read now; the value as a floating
    // point number only withDouble.
    SSortNumber SortNumber(const QModelIndex& index, bool cached, bool withDouble) const;
    // The row's text read as a number, kept alike.
    SSortTextNumber SortTextNumber(const QModelIndex& index, bool cached) const;
    int SortColumnFlags(int column) const;
    // A number column of a flat rule whose top-level rows all have whole-number sort values and none stays
    // last: every row's place worked out once from keys read in one pass, so that each comparison of the sort
    // reads two places. Empty when the comparisons decide row by row.
    void RankTopLevelNumbers(int column);

    SORT_RULES m_Rules = SORT_BY_COLUMN_FLAGS;
    SFilterPass m_Pass;
    mutable SSortTexts m_SortTexts;
    mutable bool m_KeyDropQueued = false;
    QList<QMetaObject::Connection> m_KeyDrops;
    std::vector<int> m_Ranks;
    QMap<int, COLUMN_FILTER> m_Filters;
    QTreeView* m_View = nullptr;
    CTableModel* m_Model = nullptr;
};

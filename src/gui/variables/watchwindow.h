#pragma once
// The "Watched Data" window: C expressions, evaluated again at each halt and frame change and, for rows
// with a refresh rate, 1, 2 or 5 times a second while the target runs. The list, with each row's rate,
// display format and memory zone, is kept in the project's user file.
#include "expr/expression.h"
#include "gui/framework/windowservices.h"
#include "gui/variables/symbolswindow.h"

#include <QHash>
#include <QList>
#include <QTimer>

class CUserFile;
class QKeyEvent;

// One watch line of the user file.
struct WATCH_LIST_ENTRY
{
    int RefreshRate = 0;
    int DisplayFormat = 0;
    QString Expression;
    QString MemZone;
};

// The watched data window's model: the watched expressions, parsed once and kept one per top-level row in
// row order, and after them, while the view has an edit row, the row that takes a new expression.
class CWatchDataModel : public CSymbolsDataModel
{
    Q_OBJECT
public:
    explicit CWatchDataModel(QObject* owner);

    int NumExpressions() const { return int(m_Expressions.size()); }
    QString GetExpressionText(int row) const
    {
        return row >= 0 && row < NumExpressions() ? m_Expressions[row].GetText() : QString();
    }
    void InsertExpression(int row, const QString& text);
    void RemoveExpression(int row);
    // The row's expression evaluated again in the current scope: the result (an empty symbol when there is
    // none) is named by the expression text. Why it has no value is kept for the row.
    CSymbol EvaluateRow(int row);
    bool IsEditRow(const QModelIndex& index) const;
    // Whether the row's last evaluation took an operand from the selected frame (a local, a parameter, a
    // register of the frame).
    bool UsesLocals(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The edit row adds its text through Window.Add; an expression edited in place is renamed.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void Clear() override;

protected:
    QString GetRowFailure(int topRow) const override { return m_Failures.value(topRow); }

private:
    bool _HasEditRow() const;

    QList<CExpression> m_Expressions;
    QStringList m_Failures; // per expression: why its last evaluation gave no value
};

class CWatchWindow : public CSymbolsWindow, public IWatchService
{
    Q_OBJECT
public:
    explicit CWatchWindow(QWidget* parent);
    ~CWatchWindow() override;

    // The user file's watch lines of rows; the records of watch lines (other lines skipped).
    static QString WriteWatchLine(const WATCH_LIST_ENTRY& entry);
    static QList<WATCH_LIST_ENTRY> ReadWatchList(const QStringList& lines);
    QList<WATCH_LIST_ENTRY> GetEntries() const { return m_Rows; }

    CWatchDataModel* GetWatchModel() const { return m_WatchModel; }
    bool HasLocalSymbols() override { return true; }
    // While a new halt's stack is unwound, the rows that take locals show no value: their operands are still
    // the earlier frame's.
    bool IsRowStale(int topRow) const override;
    // While the view has an edit row the window is never empty: the edit row takes the first expression.
    bool IsEmpty() override;
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No variables watched"); }
    void Clear() override;
    void Update(U32 pc) override;
    QString GetStateText(CUserFile* file) override;
    void RestoreWindowState(CUserFile* file) override;
    // The backup keeps the watch list with each row's settings, the restore builds the rows from it again:
    // the list outlives a Clear in between, also while the window is closed.
    void BackupState(int id) override;
    void RestoreState(int id, U32 flags = 0) override;
    // Display All As: the rows' own formats give way to the window's, as the items' do.
    void SetDisplayFormat(int format) override;

    // 1, 2 or 5 Hz (a rate is quantized to the nearest of them at or below it, 0 stops); false without row.
    bool SetItemRefreshRate(const QString& expression, int hz);
    bool SetItemMemZone(const QString& expression, const QString& zone);
    bool SetItemDisplayFormat(const QString& expression, int format);
    // IWatchService
    bool SetRefreshRate(const QString& expression, int hz) override { return SetItemRefreshRate(expression, hz); }
    bool SetMemZone(const QString& expression, const QString& zone) override
    {
        return SetItemMemZone(expression, zone);
    }
    bool HasWatch(const QString& expression) override { return _RowOf(expression.trimmed()) >= 0; }
    // Evaluates every row again (values read now).
    void Reevaluate();
    // The settings of a row as the user file keeps them (a format chosen from the menu included).
    WATCH_LIST_ENTRY GetEntry(int row) const;

    bool TakesItems() override { return true; }

public slots:
    // Every text is taken (an expression that does not evaluate shows why in its row): no refusal.
    QString AddItem(QString text) override;
    // Window.Insert: the text takes the place of the row of the expression before; a text watched already
    // swaps places with it.
    QString InsertItem(QString text, QString before) override;
    void RemoveItem(QString text) override;
    // An expression edited in its row: the old one goes, the new one is added at the end.
    void SetItemText(const QModelIndex& index, const QString& text);
    void OnCallFrameEvaluated(int frame) override;
    void OnCallStackUnwinded() override;
    // The list belongs to the project: the next project starts from its own user file.
    void OnProjectFileClosed(QString path) override
    {
        Clear();
        CSymbolsWindow::OnProjectFileClosed(path);
    }

public:
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    // The Refresh column and the rate and zone menus follow the probe's background memory access.
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceConfigParamChanged(int id, int value) override;

    void OnContextMenuRequested(QPoint pos) override;

protected:
    // A printable key on the list starts a new expression in the edit row with that key.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _StartsExpression(const QKeyEvent* key);
    bool _IsOnEditRow();
    void _EditNewExpression(QKeyEvent* key);
    int _RowOf(const QString& expression) const;
    // A row with its settings at a position; the row taken out, its settings answered.
    void _InsertRow(int row, const WATCH_LIST_ENTRY& entry);
    WATCH_LIST_ENTRY _TakeRow(int row);
    int _TopIndexRow(QModelIndex index) const;
    void _AddRateAndZoneMenus(QMenu* menu, int row);
    // The symbol a row shows for its expression evaluated now.
    CSymbol _EvaluateNewRow(int row);
    void _EvaluateRows(const QList<int>& rows);
    void _SyncTexts();
    void _OnRefreshTick();
    void _UpdateTimer();
    // Shown exactly while the probe reads memory in the background, itself or by halting the target.
    void _UpdateRefreshColumn();

    CWatchDataModel* m_WatchModel = nullptr;
    QList<WATCH_LIST_ENTRY> m_Rows;
    QHash<int, QList<WATCH_LIST_ENTRY>> m_BackedUpRows;
    QTimer m_RefreshTimer;
    int m_Tick = 0;
};

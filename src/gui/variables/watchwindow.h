#pragma once
// The "Watched Data" window: C expressions, evaluated again at each halt and frame change and, for rows
// with a refresh rate, 1, 2 or 5 times a second while the target runs. The list, with each row's rate,
// display format and memory zone, is kept in the project's user file.
#include "gui/framework/windowservices.h"
#include "gui/variables/symbolswindow.h"

#include <QList>
#include <QTimer>

class CUserFile;

// One watch line of the user file.
struct WATCH_LIST_ENTRY
{
    int RefreshRate = 0;
    int DisplayFormat = 0;
    QString Expression;
    QString MemZone;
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

    bool HasLocalSymbols() override { return true; }
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No variables watched"); }
    void Clear() override;
    void Update(U32 pc) override;
    QString GetStateText(CUserFile* file) override;
    void RestoreWindowState(CUserFile* file) override;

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

public slots:
    void AddItem(QString text);
    void InsertItem(QString text, QString before);
    void RemoveItem(QString text);
    void OnCallFrameEvaluated(int frame) override;
    void OnCallStackUnwinded() override;
    // The list belongs to the project: the next project starts from its own user file.
    void OnProjectFileClosed(QString) override { Clear(); }

public:
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;

protected:
    void AddContextEntries(QMenu* menu, const QModelIndex& current) override;

private:
    int _RowOf(const QString& expression) const;
    int _TopIndexRow(QModelIndex index) const;
    void _EvaluateRow(int row);
    void _SyncTexts();
    void _OnRefreshTick();
    void _UpdateTimer();

    QList<WATCH_LIST_ENTRY> m_Rows;
    QTimer m_RefreshTimer;
    int m_Tick = 0;
};

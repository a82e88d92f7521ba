#pragma once
// The "OS" window: the task list an RTOS awareness script fills after every halt (one list view per name
// the script asks for, "Task List" first), the running task found and the task states coloured.
#include "gui/framework/window.h"
#include "rtos/taskview.h"

#include <QMap>
#include <QPixmap>

class QSplitter;
class QTreeWidget;

// States the window tells apart, in the order of the state patterns after the title pattern.
enum OS_TASK_STATES
{
    OS_STATE_READY = 0,
    OS_STATE_RUNNING = 1,
    OS_STATE_WAITING = 2,
    OS_STATE_OTHER = 3,
};

class COSWindow : public CWindow, public IRtosTaskView
{
    Q_OBJECT
public:
    explicit COSWindow(QWidget* parent);
    ~COSWindow() override;
    static COSWindow* instance;

    QString GetName() const override;
    bool IsEmpty() override;
    void Clear() override;
    // Runs the script's "update" (unless hidden and not forced) and finds the running task.
    void UpdateContent(bool force);

    int GetRunningRow() const { return m_RunningRow; }
    // The row of the task list whose name cell is the name; -1 when there is none.
    int FindTaskRow(const QString& name);
    QTreeWidget* GetListWidget(const QString& name) const { return m_Lists.value(name); }
    // The state of a state text by the current list's patterns.
    int GetStateOf(const QString& text) const;
    static QColor StateColor(int state);

    // IRtosTaskView
    int CreateListView(const QString& name, bool defaultColumns) override;
    int ShowListView(const QString& name, bool shown) override;
    bool IsListViewVisible(const QString& name) override;
    int SetCurrentListView(const QString& name) override;
    QString GetFirstListView() override;
    int GetRowCount() override;
    int AddRow() override;
    int SetValue(int row, int column, const QString& text) override;
    int RemoveAllColumns() override;
    int AddColumn(const QString& title) override;
    int SetSortByNumber(const QString& column, bool on) override;
    void SetStatePatterns(const QList<QRegularExpression>& patterns) override;
    void SetTaskRegRef(int row, U32 ref) override;
    void SetTaskRegisters(const QList<U32>& regs) override;
    QString GetValue(int row, int column) override;
    int GetColumnCount() override;
    int GetColumnIndex(const QString& title) override;
    int RemoveColumn(int index) override;
    int RemoveRow(int row) override;
    int SetColumnWidth(int column, int width) override;
    int SetSelectedRow(int row) override;
    U32 GetNameHash() override;

protected:
    // A window that becomes visible shows the tasks of the current halt.
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* _Current() const { return m_Lists.value(m_Current); }
    void _ColourStates(QTreeWidget* list);

    QSplitter* m_Splitter;
    QMap<QString, QTreeWidget*> m_Lists;
    QMap<QString, QList<QRegularExpression>> m_Patterns;
    QString m_Current;
    QMap<int, U32> m_TaskRegRefs;
    QList<U32> m_TaskRegisters;
    int m_RunningRow = -1;
};

// The main window's RTOS entry points (script side).
bool RTOS_IsLoaded();
void RTOS_Unload();
// Loads the script and runs its "init"; 0 when it loaded.
int RTOS_LoadScript(const QString& path);
// Loads a native plugin and runs its OnInit; false with the host's error text.
bool RTOS_LoadPlugin(const QString& path, QString* error);
// After a halt: a native plugin hears of the session's start, then the task window updates.
void RTOS_AfterHalt();
// Before the target disconnects.
void RTOS_OnDebugEnd();

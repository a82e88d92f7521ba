#pragma once
// The "OS" window: the task list an RTOS awareness script fills after every halt (one list view per name
// the script asks for, "Task List" first), the running task found and the task states coloured.
#include "gui/framework/guihostif.h"
#include "gui/framework/window.h"
#include "rtos/taskview.h"

#include <QMap>
#include <QPixmap>

#include <functional>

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

// What the rest of the debugger reads of a task row.
struct CTaskInfo
{
    U32 handle = 0; // the ID text as a hexadecimal number, else row + 1
    U32 regRef = 0;
    QString name;
    QString state;
};

// Loads a task's saved registers (core register order, states 0 valid) as frame 0 of the call stack and
// shows it again; empty values give frame 0 back to the CPU. The application registers it.
using RTOS_TASK_CONTEXT_HOOK = std::function<void(const QList<U64>& values, const QList<U8>& states)>;
void RTOS_SetTaskContextHook(RTOS_TASK_CONTEXT_HOOK hook);

class COSWindow : public CWindow, public IRtosTaskView, public IGuiRtosTasks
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
    int GetSelectedRow() const { return m_SelectedRow; }
    CTaskInfo GetTaskInfo(int row);
    // Whether the call stack shows the CPU's registers (no task with a register set of its own selected).
    bool IsCpuContextSelected() const;
    // Shows the task of the row (negative: the running one) as frame 0; 0, or -1 when neither the script
    // nor the native plugin delivers its registers (nothing shown changes then).
    int SelectTask(int row);
    // What a double click or Return on a task row does.
    void ActivateTaskRow(int row);
    // IGuiRtosTasks
    U64 GetActiveTaskHandle() override { return m_ActiveTaskHandle; }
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
    int SetIcon(int row, int column, const QString& iconName) override;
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
    // The CPU moves on: its own registers are frame 0 again.
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    // "&Refresh", for a script "Reload &Plugin" and "&Edit Script", and with several lists one entry each
    // to show or hide it.
    void OnContextMenuRequested(QPoint pos) override;

private:
    QTreeWidget* _Current() const { return m_Lists.value(m_Current); }
    int _ScriptTaskRegs(QList<U64>* values, QList<U8>* states);
    int _PluginTaskRegs(U32 handle, QList<U64>* values, QList<U8>* states);
    void _RestoreCpuContext();
    void _ColourStates(QTreeWidget* list);

    QSplitter* m_Splitter;
    QMap<QString, QTreeWidget*> m_Lists;
    QMap<QString, QList<QRegularExpression>> m_Patterns;
    QString m_Current;
    QMap<int, U32> m_TaskRegRefs;
    QList<U32> m_TaskRegisters;
    int m_RunningRow = -1;
    int m_SelectedRow = -1;
    U64 m_ActiveTaskHandle = 0;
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

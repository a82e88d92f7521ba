#pragma once
// The "OS" window: the task list an RTOS awareness plugin fills after every halt (one list view per name the
// plugin asks for, "Task List" first), the running task found, the task states coloured and a task's saved
// registers shown as the call stack's frame 0 on activation.
#include "gui/framework/guihostif.h"
#include "rtos/pluginwindow.h"
#include "rtos/taskview.h"

#include <QMap>
#include <QPixmap>
#include <QRegularExpression>

#include <functional>

class COSWindow;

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

// A task list: its state column coloured by the state patterns, the task whose registers are shown marked
// in its first column.
class CTaskDataModel : public CPluginDataModel
{
    Q_OBJECT
public:
    CTaskDataModel(CTreeView* view, COSWindow* window);

    // [0] recognises the state column's title, [1] ready, [2] running, [3] waiting; made case-insensitive.
    void SetStatePatterns(const QList<QRegularExpression>& patterns);
    const QList<QRegularExpression>& GetStatePatterns() const { return m_Patterns; }
    // The column whose title matches the title pattern; -1 when none does.
    int GetStateColumn() const;
    // The state of a state text by the patterns (OS_STATE_OTHER without patterns).
    int GetStateOf(const QString& text) const;
    QPixmap GetCellIcon(int row, int column) const override;
    void ReleaseWindow() override;

private:
    COSWindow* m_OSWindow;
    QList<QRegularExpression> m_Patterns;
};

// Loads a task's saved registers (core register order, states 0 valid) as frame 0 of the call stack and
// shows it again; empty values give frame 0 back to the CPU. The application registers it.
using RTOS_TASK_CONTEXT_HOOK = std::function<void(const QList<U64>& values, const QList<U8>& states)>;
void RTOS_SetTaskContextHook(RTOS_TASK_CONTEXT_HOOK hook);

class COSWindow : public CPluginWindow, public IRtosTaskView, public IGuiRtosTasks
{
    Q_OBJECT
public:
    explicit COSWindow(QWidget* parent);
    ~COSWindow() override;
    static COSWindow* instance;

    QString GetName() const override;
    bool IsEmpty() override;
    void Clear() override;
    void SetColor(int id, QColor& color) override;
    // Runs the plugin's update (unless hidden and not forced) and finds the running task.
    void UpdateContent(bool force) override;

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
    // The state of a state text by the current list's patterns.
    int GetStateOf(const QString& text) const;
    static QColor StateColor(int state);
    // The swatch of a state: square for the state column, rounded for the marker of the shown task.
    const QPixmap& GetStatePixmap(int state, bool rounded) const;

    // ---- the plugin window's list operations, also those of IRtosTaskView ----
    CTreeView* GetFirstListView() override;
    int CreateListView(const QString& name, bool defaultColumns) override;
    int AddColumn(const QString& title) override;
    int AddRow() override { return CPluginWindow::AddRow(); }
    int ShowListView(const QString& name, bool shown) override { return CPluginWindow::ShowListView(name, shown); }
    bool IsListViewVisible(const QString& name) override { return CPluginWindow::IsListViewVisible(name); }
    int SetCurrentListView(const QString& name) override { return CPluginWindow::SetCurrentListView(name); }
    int GetRowCount() override { return CPluginWindow::GetRowCount(); }
    int SetValue(int row, int column, const QString& text) override
    {
        return CPluginWindow::SetValue(row, column, text);
    }
    int SetIcon(int row, int column, const QString& iconName) override
    {
        return CPluginWindow::SetIcon(row, column, iconName);
    }
    int RemoveAllColumns() override { return CPluginWindow::RemoveAllColumns(); }
    int SetSortByNumber(const QString& column, bool on) override { return CPluginWindow::SetSortByNumber(column, on); }
    QString GetCellText(int row, int column) override { return CPluginWindow::GetCellText(row, column); }
    int GetColumnCount() override { return CPluginWindow::GetColumnCount(); }
    int GetColumnIndex(const QString& title) override { return CPluginWindow::GetColumnIndex(title); }
    int RemoveColumn(int index) override { return CPluginWindow::RemoveColumn(index); }
    int RemoveRow(int row) override { return CPluginWindow::RemoveRow(row); }
    int SetColumnWidth(int column, int width) override { return CPluginWindow::SetColumnWidth(column, width); }
    int SetSelectedRow(int row) override { return CPluginWindow::SetSelectedRow(row); }
    U32 GetNameHash() override { return CPluginWindow::GetNameHash(); }
    int ExecCommand(const QString& command, const QVariant& first = QVariant(), const QVariant& second = QVariant(),
                    const QVariant& third = QVariant()) override
    {
        return CPluginWindow::ExecCommand(command, first, second, third);
    }
    // IRtosTaskView only
    QString GetFirstListViewName() override;
    void SetStatePatterns(const QList<QRegularExpression>& patterns) override;
    void SetTaskRegRef(int row, U32 ref) override;
    void SetTaskRegisters(const QList<U32>& regs) override;

    // The task window's interface: its slots in this order.
public slots:
    // The CPU moves on: its own registers are frame 0 again.
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnItemActivated(QObject* view, const QModelIndex& index) override;
    // "&Refresh", for a script "Reload &Plugin" and "&Edit Script", and with several lists one entry each
    // to show or hide it.
    void OnContextMenuRequested(QPoint pos) override;
    // Any entry of the menu: a list's entry shows or hides that list first; every entry refreshes.
    void OnMenuActionTriggered(QAction* action);
    // Opens the RTOS script in a source view.
    void OnActionEditTriggered();
    void OnActionRefreshTriggered();
    // Loads the RTOS script again.
    void OnActionReloadTriggered();

protected:
    // A window that becomes visible shows the tasks of the current halt.
    void showEvent(QShowEvent* event) override;

private:
    CTaskDataModel* _TaskModel() const;
    int _ScriptTaskRegs(QList<U64>* values, QList<U8>* states);
    int _PluginTaskRegs(U32 handle, QList<U64>* values, QList<U8>* states);
    void _RestoreCpuContext();
    // The handle a task's context is known by while it is shown.
    U64 _ContextHandle(int row);
    void _MakeStatePixmaps();
    // Widens the state column to its texts and their swatches; never narrows it.
    void _FitStateColumn();

    QMap<int, U32> m_TaskRegRefs;
    QList<U32> m_TaskRegisters;
    int m_RunningRow = -1;
    int m_SelectedRow = -1;
    U64 m_ActiveTaskHandle = 0;
    QPixmap m_StatePixmaps[2][4]; // square, rounded; by OS_TASK_STATES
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

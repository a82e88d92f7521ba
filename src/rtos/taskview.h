#pragma once
// What the script host objects need of the task window: list views with text rows, columns, state
// colour patterns and the register sets of task rows. The task window registers itself while it exists;
// tests register doubles. Rows and columns act on the current list view.
#include "foundation/types.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

// Runs one text command of the task lists ("SetValue", "SetIcon", "AddColumn", "RemoveColumn",
// "SetColumnWidth", "SetSelectedRow", "AddRow", "RemoveRow"; any case; arguments row first, then column) on
// a view with the list operations of those names. 0 when a command ran, -1 for any other command text.
template <class VIEW>
int RTOS_DispatchListCommand(VIEW& view, const QString& command, const QVariant& first, const QVariant& second,
                             const QVariant& third)
{
    const auto is = [&command](const char* name) {
        return command.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("SetValue"))
        view.SetValue(first.toInt(), second.toInt(), third.toString());
    else if (is("SetIcon"))
        view.SetIcon(first.toInt(), second.toInt(), third.toString());
    else if (is("AddColumn"))
        view.AddColumn(first.toString());
    else if (is("RemoveColumn"))
        view.RemoveColumn(first.toInt());
    else if (is("SetColumnWidth"))
        view.SetColumnWidth(first.toInt(), second.toInt());
    else if (is("SetSelectedRow"))
        view.SetSelectedRow(first.toInt());
    else if (is("AddRow"))
        view.AddRow();
    else if (is("RemoveRow"))
        view.RemoveRow(first.toInt());
    else
        return -1;
    return 0;
}

class IRtosTaskView
{
public:
    virtual ~IRtosTaskView() = default;
    virtual void Clear() = 0;
    virtual int CreateListView(const QString& name, bool defaultColumns) = 0;
    virtual int ShowListView(const QString& name, bool shown) = 0;
    virtual bool IsListViewVisible(const QString& name) = 0;
    // 0 when a list view of that name exists and is now current, else -1.
    virtual int SetCurrentListView(const QString& name) = 0;
    virtual QString GetFirstListViewName() = 0; // empty when there is none
    virtual int GetRowCount() = 0;
    virtual int AddRow() = 0;
    virtual int SetValue(int row, int column, const QString& text) = 0;
    // The cell's icon: one of the program's icons by file name; -1 for a cell that does not exist.
    virtual int SetIcon(int, int, const QString&) { return -1; }
    virtual int RemoveAllColumns() = 0;
    virtual int AddColumn(const QString& title) = 0;
    virtual int SetSortByNumber(const QString& column, bool on) = 0;
    virtual void SetStatePatterns(const QList<QRegularExpression>& patterns) = 0;
    virtual void SetTaskRegRef(int row, U32 ref) = 0;
    // The saved registers of the task being activated (empty: the CPU's own).
    virtual void SetTaskRegisters(const QList<U32>& regs) = 0;
    // What native plugins use besides: cells read back, columns looked up, rows and columns removed.
    virtual QString GetCellText(int row, int column) = 0;
    virtual int GetColumnCount() = 0;
    virtual int GetColumnIndex(const QString& title) = 0;
    virtual int RemoveColumn(int index) = 0;
    virtual int RemoveRow(int row) = 0;
    virtual int SetColumnWidth(int column, int width) = 0;
    virtual int SetSelectedRow(int row) = 0;
    // The handle native plugins address the window by.
    virtual U32 GetNameHash() = 0;
    // The text commands of native plugins (RTOS_DispatchListCommand); -1 when refused: an unknown command, or
    // a call from a thread other than the GUI thread.
    virtual int ExecCommand(const QString& command, const QVariant& first = QVariant(),
                            const QVariant& second = QVariant(), const QVariant& third = QVariant()) = 0;
};

// Null unregisters; the view must outlive its registration.
void RTOS_SetTaskView(IRtosTaskView* view);
IRtosTaskView* RTOS_GetTaskView(); // null when there is no task window

// The task list hook and the task filter.
#include "gui/breakpoints/bptasks.h"

namespace {

// Created at first use, so a hook may be registered before this unit's own statics exist.
BP_TASK_LIST_HOOK& _Hook()
{
    static BP_TASK_LIST_HOOK hook;
    return hook;
}

} // namespace

void BPWIN_SetTaskListHook(BP_TASK_LIST_HOOK hook) { _Hook() = std::move(hook); }

bool BPWIN_GetTaskList(BP_TASK_LIST* list)
{
    *list = BP_TASK_LIST();
    // Without a registered hook the list stays empty and the answer is false.
    return _Hook() && _Hook()(list);
}

bool BPWIN_IsTaskMatch(const QString& task, const BP_TASK_LIST& list)
{
    if (task.isEmpty())
        return true;
    // With no known running task, a set filter matches nothing.
    if (list.RunningRow < 0 || list.RunningRow >= list.Tasks.size())
        return false;
    // C notation: "0x" hexadecimal, a leading 0 octal, else decimal.
    bool number = false;
    // "010" asks for handle 8; a task named "12" is never looked up by name.
    U64 wanted = task.trimmed().toULongLong(&number, 0);
    if (!number) {
        int row = -1;
        for (int r = 0; r < list.Tasks.size() && row < 0; ++r)
            if (list.Tasks[r].Name == task)
                row = r;
        if (row < 0)
            return false;
        wanted = list.Tasks[row].Handle;
    }
    return wanted == list.Tasks[list.RunningRow].Handle;
}

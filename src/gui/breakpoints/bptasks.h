#pragma once
// The RTOS task list as the breakpoints see it: the task filter of a breakpoint and the task entries of the
// properties dialog. The task window lives in a higher layer; the application registers a hook that reads it.
#include "foundation/types.h"

#include <QList>
#include <QString>

#include <functional>

struct BP_TASK
{
    U32 Handle = 0;
    QString Name;
};

struct BP_TASK_LIST
{
    QList<BP_TASK> Tasks;
    int RunningRow = -1; // the task that owns the CPU at the halt
    int ActiveRow = -1;  // the task whose registers the debugger shows
};

// Fills the list from the task window, updated first; false while there is no task list (no task window or
// no RTOS awareness loaded).
using BP_TASK_LIST_HOOK = std::function<bool(BP_TASK_LIST* list)>;
void BPWIN_SetTaskListHook(BP_TASK_LIST_HOOK hook);
bool BPWIN_GetTaskList(BP_TASK_LIST* list);

// Whether a halt stands under the task filter: a number names a task handle, anything else the first task
// of that name; the halt stands when that task runs. A name that no task has matches no task.
bool BPWIN_IsTaskMatch(const QString& task, const BP_TASK_LIST& list);
